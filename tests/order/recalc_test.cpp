/*
 * Checks how a line of the order sheet is computed, by RecalcLine from the typed cells and by
 * ChooseMaterial from the price list. The fixture holds a sheet with one file line; a test writes
 * cells as text, runs one of the two methods and compares the cells and the columns handed to the
 * callback. Results are written step by step, area before total and material before price, so an
 * error part way leaves the earlier cells new and the later ones old. Many tests therefore put
 * recognisable old values in place first.
 */
#include <gtest/gtest.h>
#include "pricelist.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "order/convert.h"
#include "order/cp950.h"
#include "order/sheet.h"
#include "order/tables.h"

namespace {

using order::ConversionError;
using order::OrderSheet;
using order::RangeError;
using namespace std::string_literals;

// Cells and range messages hold code page 950 bytes while the literals here are UTF-8, so an
// expected Chinese text has to pass through this first.
std::string Cp(const char* utf8) {
  return order::Utf8ToCp950(utf8);
}

// Counts the cell writes the sheet reports.
class WriteCounter : public order::SheetObserver {
 public:
  void CellChanged(int col, int row) override { writes.push_back({col, row}); }
  std::vector<std::pair<int, int>> writes;
};

// One order line on a fresh sheet, as the window makes it.
class LineTest : public testing::Test {
 protected:
  // AddFileLine also fills in a material, one copy and a unit price of 50, so a test that needs
  // other values there must set them itself.
  void SetUp() override {
    sheet.InitSheet();
    sheet.AddFileLine("photo.jpg", 1);
  }

  // Stores the texts as typed, valid or not; nothing is computed before RecalcLine runs, which
  // lets the tables hold bad input.
  void SetLine(const std::string& width, const std::string& height, const std::string& copies,
               const std::string& unitPrice) {
    sheet.SetCell(order::kColWidth, 1, width);
    sheet.SetCell(order::kColHeight, 1, height);
    sheet.SetCell(order::kColCopies, 1, copies);
    sheet.SetCell(order::kColUnitPrice, 1, unitPrice);
  }

  // Area and total from an earlier computation.
  void SetOld(const std::string& area, const std::string& total) {
    sheet.SetCell(order::kColArea, 1, area);
    sheet.SetCell(order::kColTotal, 1, total);
  }

  const std::string& Area() const { return sheet.Cell(order::kColArea, 1); }
  const std::string& Total() const { return sheet.Cell(order::kColTotal, 1); }

  OrderSheet sheet;
};

struct Example {
  const char* width;
  const char* height;
  const char* copies;
  const char* unitPrice;
  const char* area;
  const char* total;
};

// The area is width times height times copies over 900, plus 0.9, cut to a whole number; the total
// is that area times the unit price. 60 x 91 gives 6.07 + 0.9 = 6.97, so 6, while 60 x 92 gives
// 6.13 + 0.9 = 7.03, so 7. For -60 x 90 it is -6 + 0.9 = -5.1, so -5.
const Example kExamples[] = {
    {"60", "90", "1", "50", "6", "300"},
    {"60", "91", "1", "50", "6", "300"},
    {"60", "92", "1", "50", "7", "350"},
    {"30", "33", "1", "50", "2", "100"},    // exactly 1.1 才 rounds up
    {"3", "210", "3", "50", "3", "150"},    // 2.1 才: plain double gives 2
    {"30", "273", "1", "50", "10", "500"},  // 9.1 才: an extended 0.9 gives 9
    {"60", "91", "3", "50", "19", "950"},   // rounded per line, not per copy
    {"5", "5", "1", "50", "0", "0"},
    {"42", "59.4", "1", "50", "3", "150"},
    {"30.5", "30", "1", "50", "1", "50"},
    {"100", "100", "2", "80", "23", "1840"},
    {"-60", "90", "1", "50", "-5", "-250"},       // truncated toward zero
    {"183", "633", "10", "50", "1287", "64350"},  // exactly 1287.1 才
    // Exactly 988.1 才; the order of the steps gives 988 where the exact rule
    // would give 989.
    {"61.5", "964", "15", "50", "988", "49400"},
    {"+60", "9e1", "+1", "+50", "6", "300"},
    {"60.0", "0.9E2", "01", "050", "6", "300"},
};

TEST_F(LineTest, WorkedExamples) {
  for (const Example& e : kExamples) {
    SCOPED_TRACE(std::string(e.width) + " x " + e.height + " x " + e.copies + " at " + e.unitPrice);
    SetLine(e.width, e.height, e.copies, e.unitPrice);
    // Neither text is a number, so the line fails here if the computation ever reads its own
    // earlier results.
    SetOld("old", "old");
    sheet.RecalcLine(1);
    EXPECT_EQ(Area(), e.area);
    EXPECT_EQ(Total(), e.total);
  }
}

// For sizes in whole and half centimetres and areas below 1000 才, the steps
// agree with the exact rule: w * h * c / 900 + 0.9, truncated.
TEST_F(LineTest, HalfCentimetreSizesFollowTheExactRule) {
  sheet.SetCell(order::kColUnitPrice, 1, "1");
  for (int c = 1; c <= 3; ++c) {
    for (int a = 1; a <= 160; ++a) {                           // width in half centimetres
      for (int b = a; b <= 160; ++b) {                         // height in half centimetres
        // Both sides are in half centimetres, so 900 cm² become 3600 and the added 0.9 becomes
        // 3240. That keeps the expected value in exact integers: 60 x 91 cm is 120 * 182 = 21840,
        // and (21840 + 3240) / 3600 is 6.
        const std::int64_t product = std::int64_t{a} * b * c;  // 3600 per 才
        const std::int64_t expected = (product + 3240) / 3600;
        const auto half = [](int v) { return std::to_string(v / 2) + (v % 2 ? ".5" : ""); };
        sheet.SetCell(order::kColWidth, 1, half(a));
        sheet.SetCell(order::kColHeight, 1, half(b));
        sheet.SetCell(order::kColCopies, 1, std::to_string(c));
        sheet.RecalcLine(1);
        // ASSERT stops at the first mismatch; the loops make 38640 comparisons, and one wrong step
        // could otherwise flood the output.
        ASSERT_EQ(Area(), std::to_string(expected)) << half(a) << " x " << half(b) << " x " << c;
      }
    }
  }
}

TEST_F(LineTest, StopsWithoutChangingAnythingWhenHeightWidthOrCopiesIsEmpty) {
  // The other cells do not convert, to show that nothing is read.
  const Example kGuarded[] = {
      {"abc", "", "x", "y", nullptr, nullptr},
      {"", "abc", "x", "y", nullptr, nullptr},
      {"abc", "def", "", "y", nullptr, nullptr},
      {"60", "90", "", "50", nullptr, nullptr},
  };
  for (const Example& e : kGuarded) {
    SCOPED_TRACE("["s + e.width + "] [" + e.height + "] [" + e.copies + "]");
    SetLine(e.width, e.height, e.copies, e.unitPrice);
    SetOld("7", "350");
    // Attached after the cells are filled, so it sees the writes of RecalcLine alone. It lives for
    // one round of the loop and must be detached before it goes away.
    WriteCounter counter;
    sheet.SetObserver(&counter);
    std::vector<int> shown;
    EXPECT_NO_THROW(sheet.RecalcLine(1, [&](int col) { shown.push_back(col); }));
    sheet.SetObserver(nullptr);
    EXPECT_TRUE(counter.writes.empty());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(Area(), "7");
    EXPECT_EQ(Total(), "350");
  }
}

struct Failure {
  const char* width;
  const char* height;
  const char* copies;
  const char* unitPrice;
  std::string message;
  const char* area;   // after the failure
  const char* total;  // after the failure
  std::vector<int> shown;
};

// 9O and 5O end in the letter O, not a zero. An exponent is accepted in width and height but not
// in the integer cells, so 1e2 fails as a unit price. Where the area does get written it is 6,
// which differs from the old 7 and so shows the write.
const Failure kFailures[] = {
    // Width is read first, then height, then copies.
    {"abc", "x", "y", "50", "'abc' is not a valid floating point value", "7", "350", {}},
    {"60,5", "90", "1", "50", "'60,5' is not a valid floating point value", "7", "350", {}},
    {"60", "9O", "y", "50", "'9O' is not a valid floating point value", "7", "350", {}},
    {"60", "90", "1.5", "50", "'1.5' is not a valid integer value", "7", "350", {}},
    {"60", "90", " 1", "50", "' 1' is not a valid integer value", "7", "350", {}},
    // A bad unit price leaves the new area and the old total.
    {"60", "90", "1", "5O", "'5O' is not a valid integer value", "6", "350", {order::kColArea}},
    {"60", "90", "1", "1e2", "'1e2' is not a valid integer value", "6", "350", {order::kColArea}},
};

TEST_F(LineTest, ConversionErrorsLeaveTheCellsWrittenBeforeThem) {
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.message);
    SetLine(f.width, f.height, f.copies, f.unitPrice);
    SetOld("7", "350");
    std::vector<int> shown;
    try {
      sheet.RecalcLine(1, [&](int col) { shown.push_back(col); });
      ADD_FAILURE() << "no error";
    } catch (const ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), f.message);
    }
    EXPECT_EQ(Area(), f.area);
    EXPECT_EQ(Total(), f.total);
    EXPECT_EQ(shown, f.shown);
  }
}

// An empty unit price ends the work after the area without an error: 60 x 92 gives the new area 7,
// while the total of 300 stays although it no longer matches.
TEST_F(LineTest, WithoutUnitPriceWritesTheAreaAndKeepsTheTotal) {
  SetLine("60", "92", "1", "");
  SetOld("6", "300");
  std::vector<int> shown;
  sheet.RecalcLine(1, [&](int col) { shown.push_back(col); });
  EXPECT_EQ(Area(), "7");
  EXPECT_EQ(Total(), "300");
  EXPECT_EQ(shown, std::vector<int>{order::kColArea});
}

// Each entry reads column:area/total as seen from inside the callback. When column 6 is reported
// the total is still the old 300; 7 * 50 = 350 is there once column 8 is reported.
TEST_F(LineTest, ShowsTheAreaBeforeTheTotalIsWritten) {
  SetLine("60", "92", "1", "50");
  SetOld("6", "300");
  std::vector<std::string> seen;
  sheet.RecalcLine(
      1, [&](int col) { seen.push_back(std::to_string(col) + ":" + Area() + "/" + Total()); });
  EXPECT_EQ(seen, (std::vector<std::string>{"6:7/300", "8:7/350"}));
}

TEST_F(LineTest, WritesOnlyAreaAndTotal) {
  SetLine("60", "92", "1", "50");
  WriteCounter counter;
  sheet.SetObserver(&counter);
  sheet.RecalcLine(1);
  sheet.SetObserver(nullptr);
  EXPECT_EQ(counter.writes,
            (std::vector<std::pair<int, int>>{{order::kColArea, 1}, {order::kColTotal, 1}}));
}

// The list price of this material is 60. If the name were looked up, the total would turn into 19
// * 60 = 1140 instead of staying 950.
TEST_F(LineTest, TypingAMaterialChangesNoValue) {
  SetLine("60", "91", "3", "50");
  sheet.RecalcLine(1);
  sheet.SetCell(order::kColMaterial, 1, Cp("珍珠畫布"));
  sheet.RecalcLine(1);
  EXPECT_EQ(Area(), "19");
  EXPECT_EQ(Total(), "950");
  EXPECT_EQ(sheet.Cell(order::kColUnitPrice, 1), "50");
}

TEST_F(LineTest, RecalculatesASpareRow) {
  sheet.SetCell(order::kColWidth, 9, "60");
  sheet.SetCell(order::kColHeight, 9, "90");
  sheet.SetCell(order::kColCopies, 9, "2");
  sheet.SetCell(order::kColUnitPrice, 9, "40");
  sheet.RecalcLine(9);
  EXPECT_EQ(sheet.Cell(order::kColArea, 9), "12");
  EXPECT_EQ(sheet.Cell(order::kColTotal, 9), "480");
}

// Row 0 holds the titles and is no line; RowCount() is one past the last row.
TEST_F(LineTest, RejectsRowsOutsideTheSheet) {
  EXPECT_THROW(sheet.RecalcLine(0), std::out_of_range);
  EXPECT_THROW(sheet.RecalcLine(sheet.RowCount()), std::out_of_range);
  EXPECT_THROW(sheet.RecalcLine(-1), std::out_of_range);
}

// With kAreaRange nothing has been written yet and both old cells stay; with kTotalRange the new
// area is already in place and the total alone is old.
enum class Outcome { kOk, kAreaRange, kTotalRange };

struct RangeCase {
  const char* width;
  const char* height;
  const char* copies;
  const char* unitPrice;
  Outcome outcome;
  const char* area;
  const char* total;
};

// 1932735281850 cm² is 2147483646.5 才, so 1 cm wide it makes the largest
// area; 2147483647.5 才 is one too many.
const RangeCase kRangeCases[] = {
    {"1932735281850", "1", "1", "1", Outcome::kOk, "2147483647", "2147483647"},
    {"1932735282750", "1", "1", "1", Outcome::kAreaRange, "7", "350"},
    {"-1932735284550", "1", "1", "1", Outcome::kOk, "-2147483648", "-2147483648"},
    {"-1932735285000", "1", "1", "1", Outcome::kAreaRange, "7", "350"},
    {"1000000", "1000000", "10", "1", Outcome::kAreaRange, "7", "350"},
    {"1e4000", "1e4000", "1", "1", Outcome::kAreaRange, "7", "350"},  // infinite
    {"1e4000", "1e4000", "0", "1", Outcome::kAreaRange, "7", "350"},  // not a number
    {"30000", "30000", "1", "2147", Outcome::kOk, "1000000", "2147000000"},
    {"30000", "30000", "1", "2148", Outcome::kTotalRange, "1000000", "350"},
    {"1932735281850", "1", "1", "2", Outcome::kTotalRange, "2147483647", "350"},
    {"-1932735284550", "1", "1", "-1", Outcome::kTotalRange, "-2147483648", "350"},
};

// Area and total are each checked against the signed 32-bit range. 30000 x 30000 cm is an area of
// 1000000; at 2147 the total of 2147000000 fits, at 2148 it passes 2147483647. The smallest area
// times -1 is 2147483648, one too many.
TEST_F(LineTest, AreasAndTotalsBeyondThirtyTwoBits) {
  const std::string areaMessage = Cp("才數超出可計算的範圍");
  const std::string totalMessage = Cp("總價超出可計算的範圍");
  for (const RangeCase& r : kRangeCases) {
    SCOPED_TRACE(std::string(r.width) + " x " + r.height + " x " + r.copies + " at " + r.unitPrice);
    SetLine(r.width, r.height, r.copies, r.unitPrice);
    SetOld("7", "350");
    try {
      sheet.RecalcLine(1);
      EXPECT_EQ(r.outcome, Outcome::kOk);
    } catch (const RangeError& e) {
      EXPECT_EQ(std::string(e.what()),
                r.outcome == Outcome::kAreaRange ? areaMessage : totalMessage);
      // The choice of message above treats every outcome but kAreaRange as a total error, so a
      // throw where none is expected has to be caught by this line.
      EXPECT_NE(r.outcome, Outcome::kOk);
    }
    EXPECT_EQ(Area(), r.area);
    EXPECT_EQ(Total(), r.total);
  }
}

TEST(RangeErrorTest, IsAnOrderError) {
  order::OrderSheet sheet;
  sheet.SetCell(order::kColWidth, 1, "1e4000");
  sheet.SetCell(order::kColHeight, 1, "1e4000");
  sheet.SetCell(order::kColCopies, 1, "1");
  EXPECT_THROW(sheet.RecalcLine(1), order::OrderError);
}

const auto& kPriceList = kExpectedMaterials;

// The area is set to 3 by hand and is the factor for each total, so the first entry at 30 gives
// 90. The old total is no number, which shows that it is overwritten without being read.
TEST_F(LineTest, ChoosingEachMaterialSetsNamePriceAndTotal) {
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(kPriceList[i].name);
    SetOld("3", "old");
    sheet.ChooseMaterial(1, i);
    EXPECT_EQ(sheet.Cell(order::kColMaterial, 1), Cp(kPriceList[i].name));
    EXPECT_EQ(sheet.Cell(order::kColUnitPrice, 1), std::to_string(kPriceList[i].price));
    EXPECT_EQ(Total(), std::to_string(3 * kPriceList[i].price));
    EXPECT_EQ(Area(), "3");
  }
}

struct ChoiceCase {
  const char* name;
  const char* area;   // column 6 before
  const char* total;  // column 8 before
  int index;
  const char* material;
  const char* unitPrice;
  const char* totalAfter;
  std::string error;  // empty when none
  // Columns handed to the callback, in order: 4 material, 7 unit price, 8 total. An 8 is missing
  // where no total was written.
  std::vector<int> shown;
};

// Name and price are written before the area is looked at, so a bad area still leaves both of them
// new. An empty area ends the work quietly, one that is no whole number raises a conversion error,
// and 2147483647 * 18 raises the range error; in these cases the old total stays.
TEST_F(LineTest, ChooseMaterial) {
  const std::vector<ChoiceCase> cases = {
      {"first entry on a new line", "", "", 0, "噴墨紙", "30", "", "", {4, 7}},
      {"outdoor canvas at six", "6", "300", 15, "戶外帆布", "18", "108", "", {4, 7, 8}},
      {"no area keeps the total", "", "999", 11, "防水油畫布", "80", "999", "", {4, 7}},
      {"negative area", "-5", "", 2, "相紙冷裱", "50", "-250", "", {4, 7, 8}},
      {"area typed by hand",
       "abc",
       "300",
       3,
       "戶外相紙冷裱UV",
       "55",
       "300",
       "'abc' is not a valid integer value",
       {4, 7}},
      {"fractional area",
       "6.5",
       "300",
       1,
       "相紙",
       "40",
       "300",
       "'6.5' is not a valid integer value",
       {4, 7}},
      {"total too large",
       "2147483647",
       "300",
       15,
       "戶外帆布",
       "18",
       "300",
       Cp("總價超出可計算的範圍"),
       {4, 7}},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetOld(c.area, c.total);
    sheet.SetCell(order::kColMaterial, 1, "before");
    std::vector<int> shown;
    try {
      sheet.ChooseMaterial(1, c.index, [&](int col) { shown.push_back(col); });
      EXPECT_EQ(c.error, "");
    } catch (const order::OrderError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_EQ(sheet.Cell(order::kColMaterial, 1), Cp(c.material));
    EXPECT_EQ(sheet.Cell(order::kColUnitPrice, 1), c.unitPrice);
    EXPECT_EQ(Area(), c.area);
    EXPECT_EQ(Total(), c.totalAfter);
    EXPECT_EQ(shown, c.shown);
  }
}

// Each entry reads column:unit price/total. The first still shows the 50 that AddFileLine put
// there; then the price is 18, and last the total is 6 * 18 = 108.
TEST_F(LineTest, ChooseMaterialShowsEachCellRightAfterWritingIt) {
  SetOld("6", "300");
  std::vector<std::string> seen;
  sheet.ChooseMaterial(1, 15, [&](int col) {
    seen.push_back(std::to_string(col) + ":" + sheet.Cell(order::kColUnitPrice, 1) + "/" + Total());
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"4:50/300", "7:18/300", "8:18/108"}));
}

TEST_F(LineTest, AHandTypedMaterialKeepsPriceAndTotal) {
  SetLine("60", "90", "1", "50");
  sheet.RecalcLine(1);
  sheet.SetCell(order::kColMaterial, 1, Cp("珍珠畫布"));
  EXPECT_EQ(sheet.Cell(order::kColUnitPrice, 1), "50");
  EXPECT_EQ(Total(), "300");
}

// The row has no area yet, so the total stays empty. The callback is left out here, as it is
// optional.
TEST_F(LineTest, ChoosesAMaterialOnASpareRow) {
  sheet.ChooseMaterial(8, 4);
  EXPECT_EQ(sheet.Cell(order::kColMaterial, 8), Cp("背膠紙冷裱"));
  EXPECT_EQ(sheet.Cell(order::kColUnitPrice, 8), "60");
  EXPECT_EQ(sheet.Cell(order::kColTotal, 8), "");
}

// Index 16 is the end record of the material table: it exists in memory but is no choice. The
// index is checked before the first write, so a refused call leaves the line as it was.
TEST_F(LineTest, RejectsAnEntryOutsideTheChooser) {
  for (int i : {-1, 16, 17, 100}) {
    SCOPED_TRACE(i);
    WriteCounter counter;
    sheet.SetObserver(&counter);
    EXPECT_THROW(sheet.ChooseMaterial(1, i), std::out_of_range);
    sheet.SetObserver(nullptr);
    EXPECT_TRUE(counter.writes.empty());
  }
  EXPECT_THROW(sheet.ChooseMaterial(0, 0), std::out_of_range);
}

}  // namespace
