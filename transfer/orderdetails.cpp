/*
 * Composes the order details text and writes it to disk. WriteOrderDetails builds the whole file
 * in memory first, through ComposeOrderDetails and ComposeSheetLine, so an exception while
 * composing leaves nothing on disk. Row 0 of the sheet supplies the titles, which is why FirstRows
 * counts from 1.
 */
#include "transfer/orderdetails.h"

#include "order/cp950.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace transfer {
namespace {

const char kCrLf[] = "\r\n";

}  // namespace

std::string MakeTimeStamp(const std::tm& local) {
  char text[64];
  // tm counts months from 0 and years from 1900: tm_mon 0 and tm_year 124 come out as month 1 and
  // year 2024.
  std::snprintf(text, sizeof text, "%d/%d/%d  %d:%d:%d", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string OrderDetailsName(std::string_view firstPath) {
  return "$" + order::BareName(firstPath) + ".txt";
}

std::string ComposeSheetLine(const order::OrderSheet& sheet, int row) {
  std::string line;
  for (int col = 0; col < order::kColumnCount; ++col) {
    const std::string& cell = sheet.Cell(col, row);
    const auto width = static_cast<std::size_t>(order::ColumnTable[col].width);
    line += cell;
    // Widths count bytes, so a double-byte character takes two. In a column of 12, a cell of 10
    // bytes gets 2 blanks; one of 12 or more is not cut but gets a single blank, and a longer one
    // shifts the cells after it.
    line.append(cell.size() < width ? width - cell.size() : 1, ' ');
  }
  line += kCrLf;
  return line;
}

std::vector<int> FirstRows(int lineCount) {
  std::vector<int> rows;
  for (int row = 1; row <= lineCount; ++row) rows.push_back(row);
  return rows;
}

std::string ComposeOrderDetails(const order::OrderSheet& sheet, const std::vector<int>& rows,
                                const OrderTexts& texts, const std::string& startStamp,
                                const std::function<std::string()>& endStamp) {
  std::string file = ComposeSheetLine(sheet, 0);
  for (const int row : rows) file += ComposeSheetLine(sheet, row);
  file += texts.remarkCaption + ": " + texts.remark + kCrLf;
  const std::string end = endStamp();
  file += texts.name + " " + texts.telephone + " " + texts.address + kCrLf;
  file += "From " + startStamp + " to " + end + kCrLf;
  return file;
}

std::filesystem::path WriteOrderDetails(const order::OrderSheet& sheet,
                                        const std::vector<int>& rows, std::string_view firstPath,
                                        const OrderTexts& texts, const std::string& startStamp,
                                        const std::function<std::string()>& endStamp,
                                        const std::filesystem::path& folder) {
  const std::string name = OrderDetailsName(firstPath);
  const std::string bytes = ComposeOrderDetails(sheet, rows, texts, startStamp, endStamp);
  // The name is code page 950 bytes; on POSIX those are the file name's bytes.
  // Windows names files in UTF-16, and reads a narrow name in the machine's
  // own code page, which need not be 950: the name is decoded first.
#ifdef _WIN32
  const std::string utf8 = order::Cp950ToUtf8(name);
  const std::filesystem::path path =
      folder / std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#else
  const std::filesystem::path path = folder / std::filesystem::path(name);
#endif
  {
    // Binary mode keeps the CR LF pairs as composed; text mode on Windows would put another CR
    // before each LF.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so an error that shows only then, such as a full
    // disk, is seen by the test below, as is a failed open.
    out.close();
    if (!out) {
      // Removal with an error_code does not throw, so a failure here cannot take the place of the
      // DetailsFileError.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      // "無法寫入輸出明細檔 " (cannot write the order details file)
      throw DetailsFileError(
          "\xB5\x4C\xAA\x6B\xBC\x67\xA4\x4A\xBF\xE9\xA5\x58\xA9\xFA\xB2\xD3\xC0"
          "\xC9 " +
          name);
    }
  }
  return path;
}

}  // namespace transfer
