// Fuzzes the order details writer with an order sheet of fuzzed lines and
// cells and fuzzed window texts: the file must be the table of row 0 and the
// order's lines (lines 1 to fileCount, or the given rows in their order), each
// cell padded with blanks to its column's width (at least one blank), then the
// remark, customer and period lines, all ended by CR LF.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzcheck.h"
#include "order/sheet.h"
#include "order/tables.h"
#include "transfer/orderdetails.h"

namespace {

constexpr int kMaxFiles = 24;
constexpr int kMaxCellWrites = 256;
constexpr std::size_t kMaxText = 48;

// Reads `expected` at `pos` of `file` and moves past it.
void Expect(const std::string& file, std::size_t& pos, std::string_view expected) {
  FUZZ_CHECK(std::string_view(file).substr(pos, expected.size()) == expected);
  pos += expected.size();
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  try {
    order::OrderSheet sheet;
    sheet.InitSheet();
    const int fileCount = in.ConsumeIntegralInRange(0, kMaxFiles);
    // Lines are added the way the window adds files, so the sheet grows.
    for (int n = 1; n <= fileCount; ++n)
      sheet.AddFileLine(in.ConsumeRandomLengthString(kMaxText), n);
    FUZZ_CHECK(sheet.RowCount() > fileCount);

    // Either the first fileCount lines, or rows of the sheet in any order.
    const bool byRows = in.ConsumeBool();
    std::vector<int> rows;
    if (byRows) {
      const int n = in.ConsumeIntegralInRange(0, kMaxFiles);
      for (int k = 0; k < n; ++k)
        rows.push_back(in.ConsumeIntegralInRange(1, sheet.RowCount() - 1));
    } else {
      for (int row = 1; row <= fileCount; ++row) rows.push_back(row);
      FUZZ_CHECK(transfer::FirstRows(fileCount) == rows);
    }

    transfer::OrderTexts texts;
    texts.remarkCaption = in.ConsumeRandomLengthString(kMaxText);
    texts.remark = in.ConsumeRandomLengthString(kMaxText);
    texts.name = in.ConsumeRandomLengthString(kMaxText);
    texts.telephone = in.ConsumeRandomLengthString(kMaxText);
    texts.address = in.ConsumeRandomLengthString(kMaxText);
    const std::string startStamp = in.ConsumeRandomLengthString(kMaxText);
    const std::string endStamp = in.ConsumeRandomLengthString(kMaxText);

    // The rest of the input overwrites cells, the title row included.
    for (int k = 0; k < kMaxCellWrites && in.remaining_bytes() > 0; ++k) {
      const int col = in.ConsumeIntegralInRange(0, order::kColumnCount - 1);
      const int row = in.ConsumeIntegralInRange(0, sheet.RowCount() - 1);
      sheet.SetCell(col, row, in.ConsumeRandomLengthString(kMaxText));
    }

    int endStampCalls = 0;
    const auto stamp = [&] {
      ++endStampCalls;
      return endStamp;
    };
    const std::string file = transfer::ComposeOrderDetails(sheet, rows, texts, startStamp, stamp);
    FUZZ_CHECK(endStampCalls == 1);

    // Read the file back piece by piece.
    std::size_t pos = 0;
    bool lineBreakInText = HasLineBreak(texts.remarkCaption) || HasLineBreak(texts.remark) ||
                           HasLineBreak(texts.name) || HasLineBreak(texts.telephone) ||
                           HasLineBreak(texts.address) || HasLineBreak(startStamp) ||
                           HasLineBreak(endStamp);
    std::vector<int> tableRows{0};
    tableRows.insert(tableRows.end(), rows.begin(), rows.end());
    for (const int row : tableRows) {
      const std::size_t lineStart = pos;
      for (int col = 0; col < order::kColumnCount; ++col) {
        const std::string& cell = sheet.Cell(col, row);
        lineBreakInText = lineBreakInText || HasLineBreak(cell);
        Expect(file, pos, cell);
        const auto width = static_cast<std::size_t>(order::ColumnTable[col].width);
        const std::size_t blanks = cell.size() < width ? width - cell.size() : 1;
        Expect(file, pos, std::string(blanks, ' '));
      }
      Expect(file, pos, "\r\n");
      FUZZ_CHECK(transfer::ComposeSheetLine(sheet, row) == file.substr(lineStart, pos - lineStart));
    }
    Expect(file, pos, texts.remarkCaption + ": " + texts.remark + "\r\n");
    Expect(file, pos, texts.name + " " + texts.telephone + " " + texts.address + "\r\n");
    Expect(file, pos, "From " + startStamp + " to " + endStamp + "\r\n");
    FUZZ_CHECK(pos == file.size());

    // Without line breaks in the texts, the file is one line per order line
    // and four more (fileCount + 4 for the first lines), each ended by CR LF,
    // and no CR or LF stands elsewhere.
    if (!lineBreakInText) {
      std::size_t lines = 0;
      std::size_t begin = 0;
      while (begin < file.size()) {
        const std::size_t end = file.find("\r\n", begin);
        FUZZ_CHECK(end != std::string::npos);
        FUZZ_CHECK(!HasLineBreak(std::string_view(file).substr(begin, end - begin)));
        ++lines;
        begin = end + 2;
      }
      FUZZ_CHECK(lines == rows.size() + 4);
    }
  } catch (const std::exception& e) {
    FUZZ_UNEXPECTED(e);
  }
  return 0;
}
