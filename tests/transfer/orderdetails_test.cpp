/*
 * Checks the text that goes with an order: its time stamps, its file name, its fixed-width table
 * lines and the whole file byte for byte. The tests fill rows of an order sheet, have the transfer
 * functions compose or write them, and compare bytes, so all widths and lengths count CP950 bytes
 * and not characters. Writing leaves the sheet unchanged; emptying the lines is a separate later
 * step, and a snapshot taken before it is what can bring them back.
 */
#include "transfer/orderdetails.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "order/cp950.h"
#include "workedexample.h"

namespace {

// Literals here are UTF-8 while the sheet and the file hold CP950, so Chinese text passes through
// this before it is stored or compared.
std::string Cp(const std::string& utf8) {
  return order::Utf8ToCp950(utf8);
}

std::string ReadAll(const std::filesystem::path& path) {
  // Binary mode keeps CR LF as two bytes on every platform; the exact comparison depends on it.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a prepared sheet and a folder named after the test, so that tests of this
// fixture do not share files.
class OrderDetailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("orderdetails-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    sheet_.InitSheet();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Fills row `n` as an entered file would. RecalcLine comes last because it works from the cells
  // set before it: 60 by 90 with 1 copy gives "6" in column 6.
  void Line(int n, const std::string& path, const std::string& w, const std::string& h,
            const std::string& copies) {
    sheet_.AddFileLine(path, n);
    sheet_.SetCell(order::kColWidth, n, w);
    sheet_.SetCell(order::kColHeight, n, h);
    sheet_.SetCell(order::kColCopies, n, copies);
    sheet_.RecalcLine(n);
  }

  std::filesystem::path folder_;
  order::OrderSheet sheet_;
};

TEST(MakeTimeStampTest, NoLeadingZeros) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* stamp;
  };
  // Numbers are not padded and two blanks part date from time; a zero itself still shows, so
  // midnight is "0:0:0".
  const Case cases[] = {
      {2011, 3, 5, 9, 7, 5, "3/5/2011  9:7:5"},
      {2012, 1, 1, 8, 5, 3, "1/1/2012  8:5:3"},
      {2026, 12, 31, 23, 59, 59, "12/31/2026  23:59:59"},
      {2000, 10, 10, 0, 0, 0, "10/10/2000  0:0:0"},
  };
  for (const Case& c : cases) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0: March 2011 is stored as 111 and 2.
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(transfer::MakeTimeStamp(t), c.stamp);
  }
}

TEST(OrderDetailsNameTest, BareNameOfTheFirstFile) {
  EXPECT_EQ(transfer::OrderDetailsName("D:\\print\\poster.jpg"), "$poster.jpg.txt");
  EXPECT_EQ(transfer::OrderDetailsName("poster.jpg"), "$poster.jpg.txt");
  // In CP950 the second byte of 功 equals '\\'. A plain search for the last backslash would cut
  // inside the character and lose the start of the name.
  EXPECT_EQ(transfer::OrderDetailsName(Cp("D:\\print\\功能.jpg")), Cp("$功能.jpg.txt"));
}

TEST_F(OrderDetailsTest, WorkedExampleByteForByte) {
  Line(1, "D:\\print\\poster.jpg", "60", "90", "1");
  sheet_.SetFinishFlag(1, 0, true);
  Line(2, "D:\\print\\banner.tif", "120", "45", "2");
  const transfer::OrderTexts texts{Cp("備註"), Cp("急件"), Cp("客戶甲"), "02-555-123",
                                   Cp("台北市")};
  int endStamps = 0;
  const std::filesystem::path path = transfer::WriteOrderDetails(
      sheet_, transfer::FirstRows(2), "D:\\print\\poster.jpg", texts, "3/5/2011  9:7:5",
      [&] {
        ++endStamps;
        return std::string("3/5/2011  9:7:9");
      },
      folder_);
  EXPECT_EQ(path, folder_ / "$poster.jpg.txt");
  // The end stamp comes from a callback, asked exactly once per file.
  EXPECT_EQ(endStamps, 1);
  const std::string expected = WorkedExampleOrderDetails();
  const std::string written = ReadAll(path);
  EXPECT_EQ(written, expected);
  // The three table lines are 107 bytes before CR LF.
  EXPECT_EQ(written.find("\r\n"), 107u);

  // Writing leaves the sheet as it was; emptying is the next step.
  EXPECT_EQ(sheet_.Cell(1, 2), "banner.tif");
  EXPECT_TRUE(sheet_.LoadFinishing(1)[0]);
  sheet_.EmptyLines(transfer::FirstRows(2));
  // The written lines are empty but for their numbers; no option is left.
  for (int row = 1; row <= 2; ++row) {
    EXPECT_EQ(sheet_.Cell(0, row), std::to_string(row));
    for (int col = 1; col < order::kColumnCount; ++col) EXPECT_EQ(sheet_.Cell(col, row), "");
  }
  // Finishing options live in slots apart from the cells, so empty cells alone would not prove
  // them gone.
  for (int n = 0; n < sheet_.SlotCount(); ++n) EXPECT_EQ(sheet_.Slot(n), order::FinishSlot{});
  // Row 0 holds the headings and must survive the emptying.
  EXPECT_EQ(sheet_.Cell(1, 0), Cp("檔名"));
}

TEST_F(OrderDetailsTest, LayoutEdgeCases) {
  struct Case {
    const char* what;
    std::string name;       // file name in column 1
    int expectedAfterName;  // blanks after column 1
    std::size_t lineLength;
  };
  const Case cases[] = {
      {"short name", "a.jpg", 25, 107},
      {"29 bytes", std::string(25, 'n') + ".jpg", 1, 107},
      {"30 bytes", std::string(26, 'n') + ".jpg", 1, 108},
      {"40 bytes", std::string(36, 'n') + ".jpg", 1, 118},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    order::OrderSheet sheet;
    sheet.InitSheet();
    sheet.AddFileLine(c.name, 1);
    sheet.SetCell(order::kColWidth, 1, "60");
    const std::string line = transfer::ComposeSheetLine(sheet, 1);
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    EXPECT_EQ(line.size() - 2, c.lineLength);
    // The row number takes the first 2 bytes, so "a.jpg" ends at offset 7 and the next column's
    // text starts at 32.
    const std::size_t afterName = 2 + c.name.size();
    EXPECT_EQ(line.find_first_not_of(' ', afterName) - afterName,
              static_cast<std::size_t>(c.expectedAfterName));
    // 相紙冷裱 (8 bytes) in column 4 is followed by 10 blanks; no finishing: 20 blanks at the end.
    const std::string material = Cp("相紙冷裱");
    const std::size_t at = line.find(material);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(line.substr(at + material.size(), 11), std::string(10, ' ') + "1");
    // 22 is the 20 blanks plus CR LF.
    EXPECT_EQ(line.substr(line.size() - 22, 20), std::string(20, ' '));
  }
}

TEST_F(OrderDetailsTest, OneFileWithEmptyTexts) {
  Line(1, "poster.jpg", "5", "5", "1");
  const transfer::OrderTexts texts{Cp("備註"), "", "", "", ""};
  const std::string file =
      transfer::ComposeOrderDetails(sheet_, transfer::FirstRows(1), texts, "1/1/2012  8:5:3",
                                    [] { return std::string("1/1/2012  8:5:4"); });
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < file.size();) {
    const std::size_t end = file.find("\r\n", start);
    // A last line without CR LF stops the test here; otherwise `end + 2` would wrap around.
    ASSERT_NE(end, std::string::npos);
    lines.push_back(file.substr(start, end - start));
    start = end + 2;
  }
  // Headings, one file line, two lines of texts and the time span.
  ASSERT_EQ(lines.size(), 5u);
  // Empty texts keep their separators: the label still has ": " and the next line is two blanks.
  EXPECT_EQ(lines[2], Cp("備註") + ": ");
  EXPECT_EQ(lines[3], "  ");
  EXPECT_EQ(lines[4], "From 1/1/2012  8:5:3 to 1/1/2012  8:5:4");
}

TEST_F(OrderDetailsTest, UnwritableFileLosesNothing) {
  Line(1, "poster.jpg", "60", "90", "1");
  sheet_.SetFinishFlag(1, 3, true);
  const transfer::OrderTexts texts{Cp("備註"), "", "", "", ""};
  // Only `folder_` exists, and opening a file for writing creates no parent folders, so the write
  // must fail.
  const std::filesystem::path missing = folder_ / "no" / "such" / "folder";
  EXPECT_THROW(transfer::WriteOrderDetails(
                   sheet_, transfer::FirstRows(1), "poster.jpg", texts, "1/1/2012  8:5:3",
                   [] { return std::string("1/1/2012  8:5:4"); }, missing),
               transfer::DetailsFileError);
  EXPECT_EQ(sheet_.Cell(1, 1), "poster.jpg");
  EXPECT_EQ(sheet_.Cell(6, 1), "6");
  EXPECT_TRUE(sheet_.LoadFinishing(1)[3]);
}

TEST_F(OrderDetailsTest, SnapshotGivesTheLinesBackWhereTheyStandNow) {
  Line(1, "a.jpg", "60", "90", "1");
  Line(2, "b.jpg", "30", "33", "2");
  Line(3, "c.jpg", "10", "10", "3");
  sheet_.SetFinishFlag(3, 14, true);
  const std::vector<int> rows = {2, 3};
  // The snapshot must precede EmptyLines, which clears both cells and options.
  const order::OrderSheet::Snapshot before = sheet_.TakeSnapshot(rows);
  const std::string lineB = transfer::ComposeSheetLine(sheet_, 2);
  const std::string lineC = transfer::ComposeSheetLine(sheet_, 3);
  sheet_.EmptyLines(rows);
  EXPECT_EQ(sheet_.Cell(1, 2), "");
  EXPECT_FALSE(sheet_.LoadFinishing(3)[14]);
  // a.jpg was cancelled meanwhile: b's line now stands in row 1, c's in row 2.
  sheet_.RemoveLine(1, 3);
  // Target rows pair with the snapshot's rows by position: old row 2 goes to 1, old row 3 to 2.
  sheet_.RestoreSnapshot(before, {1, 2});
  // The lines are alike after the row number.
  const auto number = static_cast<std::size_t>(order::ColumnTable[0].width);
  EXPECT_EQ(transfer::ComposeSheetLine(sheet_, 1).substr(number), lineB.substr(number));
  EXPECT_EQ(transfer::ComposeSheetLine(sheet_, 2).substr(number), lineC.substr(number));
  // The option set on c's old row 3 moves with it, and b gains none.
  EXPECT_TRUE(sheet_.LoadFinishing(2)[14]);
  EXPECT_FALSE(sheet_.LoadFinishing(1)[14]);
  // A line whose entry is gone (row 0) is skipped.
  sheet_.EmptyLines({1, 2});
  // b is dropped, c lands in row 1, and row 2 stays empty.
  sheet_.RestoreSnapshot(before, {0, 1});
  EXPECT_EQ(sheet_.Cell(1, 1), "c.jpg");
  EXPECT_EQ(sheet_.Cell(1, 2), "");
}

}  // namespace
