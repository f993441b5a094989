/*
 * Checks the order sheet's storage: the fixed column and material tables, cells, row growth, the
 * current row, the finishing slots, moving and copying lines, and cutting a path to its bare name.
 * A Recorder turns observer calls into texts, so tests compare the order of writes as well as the
 * resulting cells. The sheet is told the number of lines by its caller; the SheetTest fixture
 * keeps that count in step through AddFiles and Remove. Row 0 holds titles and column 0 row
 * numbers, which stay in place when lines move. Finishing slots are stored apart from the cells
 * and have to move along with their line.
 */
#include "order/sheet.h"
#include "pricelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "order/cp950.h"
#include "order/tables.h"

namespace {

using order::OrderSheet;

std::string Cp(const char* utf8) {
  return order::Utf8ToCp950(utf8);
}

// Every observer call, in order, as text.
class Recorder : public order::SheetObserver {
 public:
  void CellChanged(int col, int row) override { Add(std::string("cell ") + Pos(col, row)); }
  // The number is the index the new row will have: a sheet of ten rows, 0 to 9, announces row 10.
  void RowAboutToBeAppended(int row) override {
    Add(std::string("growing ") + std::to_string(row));
  }
  void RowAppended(int row) override { Add(std::string("grown ") + std::to_string(row)); }
  void CurrentRowChanged(int row) override { Add(std::string("current ") + std::to_string(row)); }
  // One call stands for a whole range of rows, both ends included, in place of a call per cell.
  void RowsChanged(int first, int last) override {
    Add(std::string("rows ") + std::to_string(first) + std::string("-") + std::to_string(last));
  }

  std::vector<std::string> events;

 private:
  static std::string Pos(int col, int row) {
    return std::to_string(col) + std::string(",") + std::to_string(row);
  }
  void Add(std::string event) { events.push_back(std::move(event)); }
};

// ---- the fixed tables ----

struct ColumnText {
  const char* title;
  int width;
};

const ColumnText kColumns[] = {
    {" ", 2},    {"檔名", 30}, {"寬(cm)", 7}, {"高(cm)", 7}, {"紙質", 18},
    {"份數", 5}, {"才數", 6},  {"單價", 6},   {"總價", 6},   {"後加工", 20},
};

TEST(TablesTest, ColumnTableHoldsTitlesAndWidths) {
  for (int c = 0; c < order::kColumnCount; ++c) {
    SCOPED_TRACE(c);
    const order::ColumnRecord& record = order::ColumnTable[c];
    EXPECT_EQ(order::Cp950ToUtf8(order::FieldText(record.title)), kColumns[c].title);
    // Checked in both directions: the line above proves that the bytes read as the right text,
    // this one that they are the very bytes the encoder writes, which cells are compared with
    // elsewhere.
    EXPECT_EQ(order::FieldText(record.title), Cp(kColumns[c].title));
    EXPECT_EQ(record.width, kColumns[c].width);
    // NUL-padded to the end of the field.
    for (std::size_t i = std::strlen(record.title); i < sizeof record.title; ++i) {
      EXPECT_EQ(record.title[i], '\0');
    }
  }
}

const auto& kMaterials = kExpectedMaterials;

TEST(TablesTest, MaterialTableHoldsTheSixteenMaterialsAndAnEndRecord) {
  // Sixteen materials and the end record. ASSERT, because the lines below index the table up to
  // 16.
  ASSERT_EQ(order::kMaterialRecords, 17);
  std::size_t longest = 0;
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(kMaterials[i].name);
    const order::MaterialRecord& record = order::MaterialTable[i];
    EXPECT_EQ(order::Cp950ToUtf8(order::FieldText(record.name)), kMaterials[i].name);
    EXPECT_EQ(record.price, kMaterials[i].price);
    for (std::size_t k = std::strlen(record.name); k < sizeof record.name; ++k) {
      EXPECT_EQ(record.name[k], '\0');
    }
    longest = std::max(longest, order::FieldText(record.name).size());
  }
  // Seven characters of two bytes each and the two letters UV.
  EXPECT_EQ(longest, 16u);  // "戶外背膠紙冷裱UV"
  const order::MaterialRecord& end = order::MaterialTable[16];
  for (char b : end.name) EXPECT_EQ(b, '\0');
  EXPECT_EQ(end.price, 0);
}

// A position in this list is the index that ChooseMaterial takes, so chooser and table must keep
// the same order.
TEST(TablesTest, ChooserListsTheNamesInTableOrder) {
  const std::vector<std::string> entries = order::FillMaterialChooser();
  // ASSERT, since the loop uses the size of this list to index the expected names.
  ASSERT_EQ(entries.size(), 16u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i], Cp(kMaterials[i].name)) << i;
  }
}

// The first array has no NUL at all, so the length must come from the array itself; in the second
// the c behind the NUL must not come back.
TEST(TablesTest, FieldTextStopsAtTheFirstNulOrTheFieldEnd) {
  const char full[4] = {'a', 'b', 'c', 'd'};
  const char padded[4] = {'a', '\0', 'c', '\0'};
  EXPECT_EQ(order::FieldText(full), "abcd");
  EXPECT_EQ(order::FieldText(padded), "a");
}

// ---- a new sheet ----

TEST(NewSheetTest, HasTenEmptyRowsFiftyZeroSlotsAndLineOneCurrent) {
  const OrderSheet sheet;
  EXPECT_EQ(sheet.RowCount(), 10);
  EXPECT_EQ(sheet.CurrentRow(), 1);
  EXPECT_EQ(sheet.SlotCount(), 50);
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) EXPECT_EQ(sheet.Cell(c, r), "") << c << "," << r;
  }
  for (int n = 0; n < 50; ++n) EXPECT_EQ(sheet.Slot(n), order::FinishSlot{}) << n;
}

TEST(NewSheetTest, InitSheetWritesTitlesAndRowNumbersOnly) {
  OrderSheet sheet;
  Recorder recorder;
  // Attached before InitSheet, so its 19 writes are seen in order: ten titles from left to right,
  // then the row numbers 1 to 9.
  sheet.SetObserver(&recorder);
  sheet.InitSheet();
  for (int c = 0; c < 10; ++c) {
    EXPECT_EQ(sheet.Cell(c, 0), Cp(kColumns[c].title)) << c;
  }
  for (int r = 1; r < 10; ++r) {
    EXPECT_EQ(sheet.Cell(0, r), std::to_string(r));
    for (int c = 1; c < 10; ++c) EXPECT_EQ(sheet.Cell(c, r), "") << c << "," << r;
  }
  std::vector<std::string> expected;
  for (int c = 0; c < 10; ++c) expected.push_back(std::string("cell ") + std::to_string(c) + ",0");
  for (int r = 1; r < 10; ++r) expected.push_back(std::string("cell 0,") + std::to_string(r));
  EXPECT_EQ(recorder.events, expected);
  EXPECT_EQ(sheet.RowCount(), 10);
}

// Tries the first index beyond each edge. Row 0 can be read as a cell but is refused as a current
// row and by ClearLine, since it holds the titles. The last line shows that the refused calls left
// the current row alone.
TEST(NewSheetTest, RejectsCellsOutsideTheSheet) {
  OrderSheet sheet;
  EXPECT_THROW(sheet.Cell(10, 1), std::out_of_range);
  EXPECT_THROW(sheet.Cell(-1, 1), std::out_of_range);
  EXPECT_THROW(sheet.Cell(0, 10), std::out_of_range);
  EXPECT_THROW(sheet.Cell(0, -1), std::out_of_range);
  EXPECT_THROW(sheet.SetCell(10, 1, "x"), std::out_of_range);
  EXPECT_THROW(sheet.SetCell(1, 10, "x"), std::out_of_range);
  EXPECT_THROW(sheet.Slot(50), std::out_of_range);
  EXPECT_THROW(sheet.Slot(-1), std::out_of_range);
  EXPECT_THROW(sheet.SetCurrentRow(0), std::out_of_range);
  EXPECT_THROW(sheet.SetCurrentRow(10), std::out_of_range);
  EXPECT_THROW(sheet.ClearLine(0), std::out_of_range);
  EXPECT_THROW(sheet.ClearLine(10), std::out_of_range);
  EXPECT_EQ(sheet.CurrentRow(), 1);
}

// ---- lines ----

class SheetTest : public testing::Test {
 protected:
  void SetUp() override { sheet.InitSheet(); }

  // Adds files as the window does: line n for the n-th entry of the list.
  void AddFiles(int count) {
    // The name carries the line number at the time of adding, so after a removal a name can occur
    // twice: with eight files and one removed, the next is file8.jpg again.
    for (int i = 0; i < count; ++i) {
      ++lines;
      sheet.AddFileLine(std::string("file") + std::to_string(lines) + ".jpg", lines);
    }
  }
  void Remove(int n) {
    // RemoveLine needs the count as it was before the removal, so the fixture's own count goes
    // down afterwards.
    sheet.RemoveLine(n, lines);
    --lines;
  }

  // Columns 1 to 9 of a row, for comparing whole lines.
  std::vector<std::string> Line(int row) const {
    // Column 0 is left out because a row number belongs to the row and not to the line in it.
    // Column c therefore stands at index c - 1.
    std::vector<std::string> cells;
    for (int c = 1; c < 10; ++c) cells.push_back(sheet.Cell(c, row));
    return cells;
  }
  // Fills columns 1 to 9 of a row with texts that name the row.
  void Fill(int row) {
    // Each text names its origin, such as r3c5, so a cell that ends up in the wrong place tells
    // where it came from. Filled builds the same texts and must change together with this.
    for (int c = 1; c < 10; ++c)
      sheet.SetCell(c, row,
                    std::string("r") + std::to_string(row) + std::string("c") + std::to_string(c));
  }
  std::vector<std::string> Filled(int row) const {
    std::vector<std::string> cells;
    for (int c = 1; c < 10; ++c)
      cells.push_back(std::string("r") + std::to_string(row) + std::string("c") +
                      std::to_string(c));
    return cells;
  }

  OrderSheet sheet;
  // Number of file lines, which the sheet does not keep itself; it has to match what was added and
  // removed.
  int lines = 0;
};

TEST_F(SheetTest, TheFirstSevenFilesNeedNoGrowthThenEachFileAddsARow) {
  for (int n = 1; n <= 12; ++n) {
    AddFiles(1);
    // From seven files on the sheet has three rows more than files: the title row and two spare
    // rows below the last line. Eight files need 11 rows, twelve need 15.
    const int expectedRows = n < 8 ? 10 : n + 3;
    ASSERT_EQ(sheet.RowCount(), expectedRows) << n << " files";
    for (int r = 1; r < sheet.RowCount(); ++r) ASSERT_EQ(sheet.Cell(0, r), std::to_string(r));
  }
  EXPECT_EQ(sheet.Cell(0, 10), "10");
}

TEST_F(SheetTest, TheEighthFileGrowsTheSheetAndTellsTheObserverInOrder) {
  AddFiles(7);
  // Attached after the seventh file, so the list below holds the work for the eighth alone. Row 10
  // is the appended row, and cell 0,10 its number.
  Recorder recorder;
  sheet.SetObserver(&recorder);
  AddFiles(1);
  EXPECT_EQ(sheet.RowCount(), 11);
  // Grown first, then the new current line (the window refreshes here), then
  // the name and the defaults.
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"growing 10", "grown 10", "cell 0,10", "current 8",
                                      "cell 1,8", "cell 4,8", "cell 5,8", "cell 7,8"}));
}

TEST_F(SheetTest, TheNewCurrentLineIsShownBeforeItsNameIsWritten) {
  class Probe : public order::SheetObserver {
   public:
    explicit Probe(const OrderSheet& s) : sheet(s) {}
    void CurrentRowChanged(int row) override { nameAtChange = sheet.Cell(order::kColFile, row); }
    const OrderSheet& sheet;
    // Tells a call that found an empty name from no call at all.
    std::string nameAtChange = "not called";
  } probe(sheet);
  AddFiles(1);  // line 1 is already current
  sheet.SetObserver(&probe);
  AddFiles(1);
  EXPECT_EQ(probe.nameAtChange, "");
  EXPECT_EQ(sheet.Cell(order::kColFile, 2), "file2.jpg");
}

// Rows are not given back on removal: 8 files make 11 rows, and with 5 files left there are still
// 11. The sixth file would need 10 at most, so nothing is appended.
TEST_F(SheetTest, RemovingAndAddingDoesNotGrowWhereThereIsRoom) {
  AddFiles(8);
  ASSERT_EQ(sheet.RowCount(), 11);
  Remove(1);
  Remove(1);
  Remove(1);
  AddFiles(1);
  EXPECT_EQ(lines, 6);
  EXPECT_EQ(sheet.RowCount(), 11);
  EXPECT_EQ(sheet.Cell(order::kColFile, 6), "file6.jpg");
}

// The path is cut to its bare name. The defaults are the third entry of the price list at its
// price and one copy; the size stays empty, and with it area and total.
TEST_F(SheetTest, AddFileLineWritesNameAndDefaultsAndMakesTheLineCurrent) {
  const order::AddedDefaults added = sheet.AddFileLine("C:\\\xb9\xcf\xc0\xc9\\photo.jpg", 1);
  EXPECT_TRUE(added.material);
  EXPECT_TRUE(added.copies);
  EXPECT_TRUE(added.unitPrice);
  EXPECT_EQ(sheet.CurrentRow(), 1);
  EXPECT_EQ(sheet.Cell(order::kColFile, 1), "photo.jpg");
  EXPECT_EQ(sheet.Cell(order::kColMaterial, 1), Cp("相紙冷裱"));
  EXPECT_EQ(sheet.Cell(order::kColCopies, 1), "1");
  EXPECT_EQ(sheet.Cell(order::kColUnitPrice, 1), "50");
  for (int c : {order::kColWidth, order::kColHeight, order::kColArea, order::kColTotal,
                order::kColFinishing}) {
    EXPECT_EQ(sheet.Cell(c, 1), "") << c;
  }
  sheet.AddFileLine("b.jpg", 2);
  EXPECT_EQ(sheet.CurrentRow(), 2);
}

struct DefaultsCase {
  const char* name;
  const char* material;  // in the spare row before the file is added
  const char* copies;
  const char* unitPrice;
  // True where AddFileLine put a default in, false where it found text and kept it.
  order::AddedDefaults written;
  const char* materialAfter;
  const char* copiesAfter;
  const char* unitPriceAfter;
};

// Each of the three cells is judged by itself, by whether it is empty and not by whether its text
// makes sense: x, y and z are kept. The price does not follow a typed material either: 雙透布 is
// listed at 60, yet its line gets the default 50.
TEST_F(SheetTest, DefaultsGoOnlyIntoEmptyCells) {
  const DefaultsCase cases[] = {
      {"all empty", "", "", "", {true, true, true}, "相紙冷裱", "1", "50"},
      {"unit price typed before", "", "", "80", {true, true, false}, "相紙冷裱", "1", "80"},
      {"material typed before", "雙透布", "", "", {false, true, true}, "雙透布", "1", "50"},
      {"copies typed before", "", "3", "", {true, false, true}, "相紙冷裱", "3", "50"},
      {"all typed before", "x", "y", "z", {false, false, false}, "x", "y", "z"},
  };
  int n = 0;
  for (const DefaultsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case takes the next line of the same sheet, so the row it prepares has not been filled
    // by an earlier case.
    ++n;
    sheet.SetCell(order::kColMaterial, n, Cp(c.material));
    sheet.SetCell(order::kColCopies, n, c.copies);
    sheet.SetCell(order::kColUnitPrice, n, c.unitPrice);
    sheet.SetCell(order::kColArea, n, "area");
    sheet.SetCell(order::kColTotal, n, "total");
    Recorder recorder;
    sheet.SetObserver(&recorder);
    const order::AddedDefaults added = sheet.AddFileLine("a.jpg", n);
    sheet.SetObserver(nullptr);
    EXPECT_EQ(added.material, c.written.material);
    EXPECT_EQ(added.copies, c.written.copies);
    EXPECT_EQ(added.unitPrice, c.written.unitPrice);
    EXPECT_EQ(sheet.Cell(order::kColMaterial, n), Cp(c.materialAfter));
    EXPECT_EQ(sheet.Cell(order::kColCopies, n), c.copiesAfter);
    EXPECT_EQ(sheet.Cell(order::kColUnitPrice, n), c.unitPriceAfter);
    // Nothing is computed.
    EXPECT_EQ(sheet.Cell(order::kColArea, n), "area");
    EXPECT_EQ(sheet.Cell(order::kColTotal, n), "total");
    // Kept cells are not written at all.
    const auto count = [&](const std::string& e) {
      return std::count(recorder.events.begin(), recorder.events.end(), e);
    };
    const std::string row = std::to_string(n);
    EXPECT_EQ(count("cell 4," + row), c.written.material ? 1 : 0);
    EXPECT_EQ(count("cell 5," + row), c.written.copies ? 1 : 0);
    EXPECT_EQ(count("cell 7," + row), c.written.unitPrice ? 1 : 0);
  }
}

// The line number is checked before the sheet grows, moves its current row or writes a cell, so a
// refused call leaves no trace for the observer.
TEST_F(SheetTest, AddFileLineRejectsALineBeyondTheSheetWithoutChangingIt) {
  Recorder recorder;
  sheet.SetObserver(&recorder);
  EXPECT_THROW(sheet.AddFileLine("a.jpg", 0), std::out_of_range);
  EXPECT_THROW(sheet.AddFileLine("a.jpg", 11), std::out_of_range);
  EXPECT_THROW(sheet.AddFileLine("a.jpg", -3), std::out_of_range);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(sheet.RowCount(), 10);
}

TEST_F(SheetTest, RemovingLineTwoOfFourMovesTheFollowingLinesAndSlotsUp) {
  AddFiles(4);
  for (int n = 1; n <= 4; ++n) {
    Fill(n);
    sheet.SetFinishFlag(n, n, true);  // line n has option n
  }
  // Copies taken before the removal, since the slots themselves are about to be overwritten.
  const order::FinishSlot slot3 = sheet.Slot(3);
  const order::FinishSlot slot4 = sheet.Slot(4);
  const std::vector<std::string> line1 = Line(1);
  const std::vector<std::string> line3 = Line(3);  // with its own finishing text
  const std::vector<std::string> line4 = Line(4);
  Remove(2);
  EXPECT_EQ(Line(1), line1);
  EXPECT_EQ(sheet.Slot(1)[1], 1);
  EXPECT_EQ(Line(2), line3);
  EXPECT_EQ(Line(3), line4);
  EXPECT_EQ(Line(4), std::vector<std::string>(9));
  EXPECT_EQ(sheet.Slot(2), slot3);
  EXPECT_EQ(sheet.Slot(3), slot4);
  EXPECT_EQ(sheet.Slot(4), order::FinishSlot{});
  for (int r = 1; r < 10; ++r) EXPECT_EQ(sheet.Cell(0, r), std::to_string(r));
  EXPECT_EQ(sheet.RowCount(), 10);
}

// Removing the last line has no following line to move, so the spare row below it is copied up
// together with its options. What was typed there then stands in rows 3 and 4 both.
TEST_F(SheetTest, RemovingTheLastLineGivesItTheSpareRow) {
  AddFiles(3);
  Fill(3);
  Fill(4);  // a spare row holding text typed into it
  sheet.SetFinishFlag(4, 0, true);
  const std::vector<std::string> spare = Line(4);
  Remove(3);
  EXPECT_EQ(Line(3), spare);
  EXPECT_EQ(sheet.Slot(3)[0], 1);
  EXPECT_EQ(Line(4), spare);  // row L + 1 itself is left as it was
}

// A line number outside 1 to the line count is ignored without an error, as happens when nothing
// is selected. Row 5 is filled too, to show that the spare row is not pulled up.
TEST_F(SheetTest, RemoveLineOutsideTheLinesDoesNothing) {
  AddFiles(4);
  for (int n = 1; n <= 5; ++n) Fill(n);
  Recorder recorder;
  sheet.SetObserver(&recorder);
  sheet.RemoveLine(5, 4);
  sheet.RemoveLine(0, 4);
  sheet.RemoveLine(-1, 4);
  sheet.RemoveLine(1, 0);
  EXPECT_TRUE(recorder.events.empty());
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(Line(n), Filled(n));
}

// With nine lines the row below the last one would be row 10, which a sheet of ten rows does not
// have. The call is refused before the first cell moves.
TEST_F(SheetTest, RemoveLineRejectsALineCountTheSheetCannotHold) {
  Fill(2);
  Recorder recorder;
  sheet.SetObserver(&recorder);
  EXPECT_THROW(sheet.RemoveLine(2, 9), std::out_of_range);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(Line(2), Filled(2));
}

// Rows 2 and 3 are written in full, nine cells each from top to bottom, even where old and new
// text are both empty. Column 0 is not touched.
TEST_F(SheetTest, RemoveLineReportsEveryCellItWrites) {
  AddFiles(3);
  Recorder recorder;
  sheet.SetObserver(&recorder);
  Remove(2);
  std::vector<std::string> expected;
  for (int m = 2; m <= 3; ++m) {
    for (int c = 1; c < 10; ++c)
      expected.push_back(std::string("cell ") + std::to_string(c) + std::string(",") +
                         std::to_string(m));
  }
  EXPECT_EQ(recorder.events, expected);
}

TEST_F(SheetTest, ApplyLineTwoToAllOfThreeLines) {
  AddFiles(3);
  for (int n = 1; n <= 3; ++n) {
    Fill(n);
    // Replaces the filled file cells, because the file name is the one text that copying a line
    // must leave alone.
    sheet.SetCell(order::kColFile, n, std::string("file") + std::to_string(n) + ".jpg");
  }
  sheet.SetFinishFlag(1, 0, true);
  sheet.SetFinishFlag(2, 3, true);
  sheet.SetFinishFlag(2, 14, true);
  // Neither the source nor the first line, so a change of the current row during the copying would
  // be noticed.
  sheet.SetCurrentRow(3);
  const std::vector<std::string> source = Line(2);
  Recorder recorder;
  sheet.SetObserver(&recorder);
  sheet.ApplyLineToAll(2, 3);
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(sheet.Cell(order::kColFile, n), std::string("file") + std::to_string(n) + ".jpg");
    for (int c = 2; c < 10; ++c) EXPECT_EQ(sheet.Cell(c, n), sheet.Cell(c, 2)) << c;
    EXPECT_EQ(sheet.Slot(n), sheet.Slot(2));
    EXPECT_EQ(sheet.Cell(0, n), std::to_string(n));
  }
  EXPECT_EQ(Line(2), source);
  EXPECT_EQ(sheet.Slot(1)[0], 0);
  EXPECT_EQ(sheet.CurrentRow(), 3);
  EXPECT_EQ(Line(4), std::vector<std::string>(9));  // beyond the lines
  EXPECT_EQ(sheet.Slot(4), order::FinishSlot{});
  std::vector<std::string> expected;
  for (int m : {1, 3}) {
    for (int c = 2; c < 10; ++c)
      expected.push_back(std::string("cell ") + std::to_string(c) + std::string(",") +
                         std::to_string(m));
  }
  EXPECT_EQ(recorder.events, expected);
}

// A source outside the lines is quietly ignored, but a line count that reaches past the last row,
// 10 on a sheet of rows 0 to 9, is an error. In both cases nothing is written.
TEST_F(SheetTest, ApplyLineToAllWithoutASelectedLineDoesNothing) {
  AddFiles(3);
  for (int n = 1; n <= 3; ++n) Fill(n);
  Recorder recorder;
  sheet.SetObserver(&recorder);
  sheet.ApplyLineToAll(0, 3);
  sheet.ApplyLineToAll(4, 3);
  sheet.ApplyLineToAll(1, 0);
  EXPECT_TRUE(recorder.events.empty());
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(Line(n), Filled(n));
  EXPECT_THROW(sheet.ApplyLineToAll(1, 10), std::out_of_range);
  EXPECT_TRUE(recorder.events.empty());
}

// Clearing empties a line where it stands: the lines below do not move up, and the row number
// stays.
TEST_F(SheetTest, ClearLineEmptiesColumnsOneToNineOnly) {
  AddFiles(2);
  Fill(1);
  Fill(2);
  sheet.SetFinishFlag(1, 5, true);
  sheet.ClearLine(1);
  EXPECT_EQ(Line(1), std::vector<std::string>(9));
  EXPECT_EQ(sheet.Cell(0, 1), "1");
  EXPECT_EQ(Line(2), Filled(2));
  EXPECT_EQ(sheet.Slot(1)[5], 1);  // flags go with ClearFinishing
  EXPECT_EQ(sheet.RowCount(), 10);
}

TEST_F(SheetTest, LinesFromFiftyOnHaveSlotsOfTheirOwn) {
  AddFiles(60);
  EXPECT_EQ(sheet.RowCount(), 63);
  EXPECT_EQ(sheet.SlotCount(), 63);
  EXPECT_THROW(sheet.Slot(63), std::out_of_range);
  sheet.SetFinishFlag(49, 1, true);
  sheet.SetFinishFlag(50, 2, true);
  sheet.SetFinishFlag(55, 3, true);
  sheet.SetFinishFlag(60, 4, true);
  EXPECT_EQ(sheet.LoadFinishing(50)[2], true);
  EXPECT_EQ(sheet.LoadFinishing(55)[3], true);
  Remove(52);  // lines 53 to 60 move up
  EXPECT_EQ(sheet.Slot(49)[1], 1);
  EXPECT_EQ(sheet.Slot(50)[2], 1);
  EXPECT_EQ(sheet.Slot(54)[3], 1);
  EXPECT_EQ(sheet.Slot(55)[3], 0);
  EXPECT_EQ(sheet.Slot(59)[4], 1);
  EXPECT_EQ(sheet.Slot(60), order::FinishSlot{});
  EXPECT_EQ(sheet.Cell(order::kColFile, 54), "file55.jpg");
  sheet.ApplyLineToAll(54, lines);
  for (int n = 1; n <= lines; ++n) ASSERT_EQ(sheet.Slot(n), sheet.Slot(54)) << n;
}

TEST_F(SheetTest, CurrentRowChangesAreReportedOnlyWhenTheRowChanges) {
  Recorder recorder;
  sheet.SetObserver(&recorder);
  sheet.SetCurrentRow(1);
  sheet.SetCurrentRow(4);
  sheet.SetCurrentRow(4);
  sheet.SetCurrentRow(2);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"current 4", "current 2"}));
  EXPECT_EQ(sheet.CurrentRow(), 2);
}

TEST_F(SheetTest, EveryCellWriteIsReported) {
  Recorder recorder;
  sheet.SetObserver(&recorder);
  sheet.SetCell(3, 2, "x");
  sheet.SetCell(3, 2, "x");  // the same text again is still a write
  sheet.ClearLine(5);
  std::vector<std::string> expected = {"cell 3,2", "cell 3,2"};
  for (int c = 1; c < 10; ++c) expected.push_back(std::string("cell ") + std::to_string(c) + ",5");
  EXPECT_EQ(recorder.events, expected);
  sheet.SetObserver(nullptr);
  // With no observer attached the write must still work, and the recorder's list must not grow.
  sheet.SetCell(3, 2, "y");
  EXPECT_EQ(recorder.events.size(), expected.size());
}

// ---- bare names ----

struct BareNameCase {
  std::string path;  // code page 950
  std::string bare;
};

// Backslash, slash and colon all end a folder part, and the last of them counts. The path has to
// be read from the front, pairing each lead byte with the byte after it, because the second byte
// of some characters is 0x5C, the same as a backslash. A search backwards for that byte would cut
// 許可證.jpg inside its first character.
TEST(BareNameTest, KeepsTheBytesAfterTheLastSeparator) {
  const BareNameCase cases[] = {
      {Cp("C:\\圖檔\\許可證.jpg"), Cp("許可證.jpg")},  // 許 ends in 0x5C
      {Cp("D:\\print\\功能.jpg"), Cp("功能.jpg")},     // 功 ends in 0x5C
      {Cp("C:\\α.jpg"), Cp("α.jpg")},
      {Cp("功能.jpg"), Cp("功能.jpg")},
      {Cp("許\\a.jpg"), "a.jpg"},
      {"photo.jpg", "photo.jpg"},
      {"A:photo.jpg", "photo.jpg"},
      {"C:\\dir\\", ""},
      {"", ""},
      {"\\\\server\\share\\x.tif", "x.tif"},
      {"/home/user/pictures/x.png", "x.png"},
      {Cp("/home/使用者/圖檔/許可證.jpg"), Cp("許可證.jpg")},
      {"C:/mixed\\path/name.jpg", "name.jpg"},
      {"a\xa4", "a\xa4"},  // a lead byte at the very end stands alone
  };
  for (const BareNameCase& c : cases) {
    SCOPED_TRACE(order::Cp950ToUtf8(c.path));
    EXPECT_EQ(order::BareName(c.path), c.bare);
  }
}

// In the first two names the separator is taken as the second byte of a pair, so there is none
// left and the whole text comes back.
TEST(BareNameTest, ALeadByteHidesTheByteAfterIt) {
  // 0xA4 0x3A is no character, but the 0x3A after a lead byte is its second
  // byte all the same.
  EXPECT_EQ(order::BareName("x\xa4:y"), "x\xa4:y");
  EXPECT_EQ(order::BareName("x\xa4\\y"), "x\xa4\\y");
  EXPECT_EQ(order::BareName("x\x80\\y"), "y");  // 0x80 opens no character
}

}  // namespace

// Removing several lines at once leaves what removing them one by one
// would, except that the rows freed at the end come out empty.
struct RemoveLinesCase {
  const char* name;
  int lines;
  // In ascending order: the test takes the first entry as the lowest row that changes.
  std::vector<int> removed;
};

// Adds a parameter to the SheetTest fixture, so AddFiles, Fill and the line count work here as in
// the tests above.
class RemoveLinesTest : public SheetTest, public testing::WithParamInterface<RemoveLinesCase> {};

TEST_P(RemoveLinesTest, TheOtherLinesMoveUpInOrderWithTheirOptions) {
  const RemoveLinesCase& c = GetParam();
  AddFiles(c.lines);
  // Goes one row past the lines, so the spare row holds text and an option as well. If it were
  // pulled up as RemoveLine does, it would turn up in a freed row.
  for (int n = 1; n <= c.lines + 1; ++n) {
    Fill(n);
    sheet.SetFinishFlag(n, n % order::kOptionCount, true);
  }
  std::vector<int> kept;
  for (int n = 1; n <= c.lines; ++n) {
    if (std::find(c.removed.begin(), c.removed.end(), n) == c.removed.end()) kept.push_back(n);
  }
  const order::OrderSheet::Snapshot before = sheet.TakeSnapshot(kept);
  const std::vector<std::string> spare = Line(c.lines + 1);
  Recorder recorder;
  sheet.SetObserver(&recorder);
  sheet.RemoveLines(c.removed, c.lines);
  sheet.SetObserver(nullptr);

  std::vector<int> moved;
  for (int n = 1; n <= static_cast<int>(kept.size()); ++n) moved.push_back(n);
  const order::OrderSheet::Snapshot after = sheet.TakeSnapshot(moved);
  EXPECT_EQ(after.cells, before.cells);
  EXPECT_EQ(after.options, before.options);
  for (int n = static_cast<int>(kept.size()) + 1; n <= c.lines; ++n) {
    EXPECT_EQ(Line(n), std::vector<std::string>(9)) << n;
    EXPECT_EQ(sheet.Slot(n), order::FinishSlot{}) << n;
  }
  // The spare row after the lines and the row numbers stay as they were.
  EXPECT_EQ(Line(c.lines + 1), spare);
  for (int r = 1; r < sheet.RowCount(); ++r) EXPECT_EQ(sheet.Cell(0, r), std::to_string(r));
  // A single range call from the first removed line to the old last line, 2 to 8 in the scattered
  // case, and no call per cell as with RemoveLine.
  EXPECT_EQ(recorder.events,
            std::vector<std::string>{std::string("rows ") + std::to_string(c.removed.front()) +
                                     std::string("-") + std::to_string(c.lines)});
}

INSTANTIATE_TEST_SUITE_P(Lines, RemoveLinesTest,
                         testing::Values(RemoveLinesCase{"first", 3, {1}},
                                         RemoveLinesCase{"last", 3, {3}},
                                         RemoveLinesCase{"a prefix", 6, {1, 2, 3}},
                                         RemoveLinesCase{"scattered", 8, {2, 5, 6, 8}},
                                         RemoveLinesCase{"all", 4, {1, 2, 3, 4}}),
                         [](const testing::TestParamInfo<RemoveLinesCase>& tested) {
                           std::string name = tested.param.name;
                           // gtest allows letters, digits and underscores in the name of a
                           // parameter case, so "a prefix" becomes a_prefix.
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_F(SheetTest, ApplyLineToLeavesTheLinesNotNamed) {
  AddFiles(4);
  for (int n = 1; n <= 4; ++n) Fill(n);
  sheet.SetFinishFlag(2, 5, true);
  sheet.ApplyLineTo(2, {1, 2, 4});
  for (int n : {1, 4}) {
    for (int c = 2; c < 10; ++c) EXPECT_EQ(sheet.Cell(c, n), sheet.Cell(c, 2)) << n << "," << c;
    EXPECT_EQ(sheet.Slot(n), sheet.Slot(2)) << n;
    // Index 0 is column 1, the file name, which each target keeps.
    EXPECT_EQ(sheet.Cell(1, n), Filled(n)[0]);
  }
  EXPECT_EQ(Line(3), Filled(3));
  EXPECT_EQ(sheet.Slot(3), order::FinishSlot{});
}
