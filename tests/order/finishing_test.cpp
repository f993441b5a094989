/*
 * Checks the finishing options of an OrderSheet, kept per line in two forms: flag bytes in a slot
 * and a code page 950 text in the finishing cell. SetFinishFlag changes a flag and rewrites the
 * text, LoadFinishing reads the flags back, and RenderFinishing rebuilds the text from them. The
 * fixture starts with four file lines without options. The later tests follow both forms through
 * removing a line, applying one to all and clearing the sheet, and check that bad indexes change
 * nothing.
 */
#include "order/finishing.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "order/cp950.h"
#include "order/sheet.h"

namespace {

using order::FinishStates;
using order::OrderSheet;

// The sheet stores code page 950 bytes while the literals here are UTF-8, so expected texts have
// to pass through this first.
std::string Cp(const char* utf8) {
  return order::Utf8ToCp950(utf8);
}

struct OptionText {
  const char* caption;
  const char* hint;
};

// The position in this table is the option number that SetFinishFlag takes, so the rows must not
// be reordered.
const OptionText kOptions[order::kOptionCount] = {
    {"霧面", ""},
    {"亮面", ""},
    {"裱雙面", "每才加15元"},
    {"貼合成板", "每才20元"},
    {"貼卡紙", "每才20元"},
    {"加腳架", "每支250元"},
    {"室內布條", ""},
    {"室外布條", ""},
    {"打洞", ""},
    {"加鋁框", "請洽詢價格"},
    {"加塑膠框", "請洽詢價格"},
    {"車繩子", ""},
    {"加塑膠掛軸", "每組100元"},
    {"加鋁掛軸", "每30公分100元"},
    {"正面背膠", "每才加15元"},
};

// Positions in kOptions; 8, for example, is the row 打洞. They have to move along if the table
// changes.
constexpr int kMatt = 0;
constexpr int kBothSides = 2;
constexpr int kStand = 5;
constexpr int kHoles = 8;
constexpr int kFrontAdhesive = 14;

TEST(FinishingOptionsTest, CaptionsAndHintsInOptionOrder) {
  for (int k = 0; k < order::kOptionCount; ++k) {
    SCOPED_TRACE(kOptions[k].caption);
    EXPECT_EQ(order::Cp950ToUtf8(order::FinishingOptions[k].caption), kOptions[k].caption);
    EXPECT_EQ(order::Cp950ToUtf8(order::FinishingOptions[k].hint), kOptions[k].hint);
    // Compares the raw bytes as well, since the check above sees only the decoded text.
    EXPECT_EQ(std::string(order::FinishingOptions[k].caption), Cp(kOptions[k].caption));
  }
}

class FinishingTest : public testing::Test {
 protected:
  void SetUp() override {
    // AddFileLine leaves the flags of its row alone, so it is this call that guarantees lines
    // without options.
    sheet.ClearFinishing();
    sheet.InitSheet();
    for (int n = 1; n <= lines; ++n)
      sheet.AddFileLine(std::string("f") + std::to_string(n) + ".jpg", n);
  }

  const std::string& Text(int n) const { return sheet.Cell(order::kColFinishing, n); }
  // Builds the full set of states with just the given options on, so comparing with it also proves
  // that the others are off.
  FinishStates Only(std::initializer_list<int> ks) const {
    FinishStates states{};
    for (int k : ks) states[static_cast<std::size_t>(k)] = true;
    return states;
  }

  OrderSheet sheet;
  const int lines = 4;
};

TEST_F(FinishingTest, TextFollowsOptionOrderNotClickOrderWithABlankAfterEach) {
  sheet.SetFinishFlag(1, kHoles, true);
  EXPECT_EQ(Text(1), Cp("打洞 "));
  // Option 0 is set after option 8 but comes first in the text. The blank follows the last caption
  // too.
  sheet.SetFinishFlag(1, kMatt, true);
  EXPECT_EQ(Text(1), Cp("霧面 打洞 "));
  EXPECT_EQ(sheet.LoadFinishing(1), Only({kMatt, kHoles}));
}

TEST_F(FinishingTest, AllFifteenOptions) {
  std::string expected;
  // Set from last to first, so the expected text can only come from the option order.
  for (int k = order::kOptionCount - 1; k >= 0; --k) sheet.SetFinishFlag(2, k, true);
  for (const OptionText& option : kOptions) expected += Cp(option.caption) + " ";
  EXPECT_EQ(Text(2), expected);
  FinishStates all;
  all.fill(true);
  EXPECT_EQ(sheet.LoadFinishing(2), all);
  // Bytes 15 to 19 hold no option.
  for (int b = order::kOptionCount; b < order::kSlotBytes; ++b)
    EXPECT_EQ(sheet.Slot(2)[static_cast<std::size_t>(b)], 0);
}

TEST_F(FinishingTest, UncheckingTheOnlyOptionEmptiesTheText) {
  sheet.SetFinishFlag(1, kStand, true);
  EXPECT_EQ(sheet.Slot(1)[kStand], 1);
  sheet.SetFinishFlag(1, kStand, false);
  EXPECT_EQ(Text(1), "");
  EXPECT_EQ(sheet.Slot(1), order::FinishSlot{});
  EXPECT_EQ(sheet.LoadFinishing(1), FinishStates{});
}

TEST_F(FinishingTest, SettingAnOptionTwiceKeepsItOnce) {
  sheet.SetFinishFlag(1, kBothSides, true);
  sheet.SetFinishFlag(1, kBothSides, true);
  EXPECT_EQ(Text(1), Cp("裱雙面 "));
  // The byte stays 1; it is a flag, not a count of clicks.
  EXPECT_EQ(sheet.Slot(1)[kBothSides], 1);
}

TEST_F(FinishingTest, OptionsChangeNeitherAreaNorTotal) {
  sheet.SetCell(order::kColWidth, 1, "60");
  sheet.SetCell(order::kColHeight, 1, "90");
  sheet.RecalcLine(1);
  // The hints of both options name a surcharge, yet the total must stay at 300. It is checked
  // right after the flags are set and again after a recalculation, which might otherwise pick them
  // up.
  sheet.SetFinishFlag(1, kFrontAdhesive, true);
  sheet.SetFinishFlag(1, kBothSides, true);
  EXPECT_EQ(sheet.Cell(order::kColArea, 1), "6");
  EXPECT_EQ(sheet.Cell(order::kColTotal, 1), "300");
  sheet.RecalcLine(1);
  EXPECT_EQ(sheet.Cell(order::kColArea, 1), "6");
  EXPECT_EQ(sheet.Cell(order::kColTotal, 1), "300");
}

TEST_F(FinishingTest, RenderingReplacesTextTypedByHandAndReturnsIt) {
  sheet.SetFinishFlag(3, kHoles, true);
  sheet.SetCell(order::kColFinishing, 3, "typed");
  EXPECT_EQ(sheet.RenderFinishing(3), Cp("打洞 "));
  EXPECT_EQ(Text(3), Cp("打洞 "));
  sheet.SetCell(order::kColFinishing, 4, "typed");
  EXPECT_EQ(sheet.RenderFinishing(4), "");
}

TEST_F(FinishingTest, SetFinishFlagWritesOnlyTheFinishingText) {
  struct Recorder : order::SheetObserver {
    void CellChanged(int col, int row) override { cells.push_back({col, row}); }
    std::vector<std::pair<int, int>> cells;
  } recorder;
  // Attached only now, so the writes made by SetUp() are not recorded.
  sheet.SetObserver(&recorder);
  sheet.SetFinishFlag(2, kHoles, true);
  // The sheet outlives the local recorder, so it must be detached before the test returns.
  sheet.SetObserver(nullptr);
  EXPECT_EQ(recorder.cells, (std::vector<std::pair<int, int>>{{order::kColFinishing, 2}}));
  for (int n : {1, 3, 4}) EXPECT_EQ(sheet.Slot(n), order::FinishSlot{}) << n;
}

TEST_F(FinishingTest, EachLineKeepsItsOwnOptions) {
  sheet.SetFinishFlag(1, kMatt, true);
  sheet.SetFinishFlag(2, kHoles, true);
  EXPECT_EQ(sheet.LoadFinishing(2), Only({kHoles}));
  EXPECT_EQ(sheet.LoadFinishing(1), Only({kMatt}));
  EXPECT_EQ(sheet.RenderFinishing(1), Cp("霧面 "));
  EXPECT_EQ(sheet.RenderFinishing(2), Cp("打洞 "));
  EXPECT_EQ(sheet.LoadFinishing(3), FinishStates{});
}

TEST_F(FinishingTest, RemovingALineMovesTheOptionsWithTheLines) {
  // Line n gets option n, so the option found after the removal tells which line it came from: 1,
  // 3, 4, then none.
  sheet.SetFinishFlag(1, 1, true);
  sheet.SetFinishFlag(2, 2, true);
  sheet.SetFinishFlag(3, 3, true);
  sheet.SetFinishFlag(4, 4, true);
  sheet.RemoveLine(2, lines);
  EXPECT_EQ(sheet.LoadFinishing(1), Only({1}));
  EXPECT_EQ(sheet.LoadFinishing(2), Only({3}));
  EXPECT_EQ(sheet.LoadFinishing(3), Only({4}));
  EXPECT_EQ(sheet.LoadFinishing(4), FinishStates{});
  EXPECT_EQ(Text(2), Cp("貼合成板 "));
  EXPECT_EQ(Text(3), Cp("貼卡紙 "));
  EXPECT_EQ(Text(4), "");
  // Rendering again from the flags gives the same text, so flags and text moved together.
  EXPECT_EQ(sheet.RenderFinishing(2), Cp("貼合成板 "));
}

TEST_F(FinishingTest, ApplyingALineToAllCopiesItsOptions) {
  sheet.SetFinishFlag(1, kStand, true);
  sheet.SetFinishFlag(3, kMatt, true);
  sheet.SetFinishFlag(3, kFrontAdhesive, true);
  sheet.ApplyLineToAll(3, lines);
  for (int n = 1; n <= lines; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Text(n), Cp("霧面 正面背膠 "));
    EXPECT_EQ(sheet.LoadFinishing(n), Only({kMatt, kFrontAdhesive}));
    EXPECT_EQ(sheet.RenderFinishing(n), Cp("霧面 正面背膠 "));
  }
}

TEST_F(FinishingTest, AfterAnOrderIsSentANewLineHasNoOptions) {
  for (int n = 1; n <= lines; ++n) sheet.SetFinishFlag(n, n, true);
  sheet.SetFinishFlag(9, kMatt, true);  // a spare row
  for (int n = 1; n <= lines; ++n) sheet.ClearLine(n);
  // The loop above clears only the four lines in use; the flag on row 9 is left to this call.
  sheet.ClearFinishing();
  for (int n = 0; n < sheet.SlotCount(); ++n) ASSERT_EQ(sheet.Slot(n), order::FinishSlot{}) << n;
  sheet.AddFileLine("next.jpg", 1);
  EXPECT_EQ(sheet.LoadFinishing(1), FinishStates{});
  EXPECT_EQ(sheet.RenderFinishing(1), "");
}

TEST_F(FinishingTest, ANewLineOnASpareRowKeepsOptionsSetThere) {
  sheet.SetFinishFlag(5, kHoles, true);
  // Adding a file does not reset the flags of its row, so options of an earlier order have to be
  // cleared with ClearFinishing().
  sheet.AddFileLine("f5.jpg", 5);
  EXPECT_EQ(sheet.LoadFinishing(5), Only({kHoles}));
}

TEST_F(FinishingTest, ClearFinishingZeroesSlotsBeyondFifty) {
  for (int n = lines + 1; n <= 60; ++n) sheet.AddFileLine("x.jpg", n);
  sheet.SetFinishFlag(60, kHoles, true);
  // Makes sure the flag really was set, or the check after clearing would prove nothing.
  EXPECT_EQ(sheet.LoadFinishing(60), Only({kHoles}));
  sheet.ClearFinishing();
  EXPECT_EQ(sheet.LoadFinishing(60), FinishStates{});
}

TEST_F(FinishingTest, RejectsOptionsAndLinesThatDoNotExist) {
  EXPECT_THROW(sheet.SetFinishFlag(1, -1, true), std::out_of_range);
  EXPECT_THROW(sheet.SetFinishFlag(1, order::kOptionCount, true), std::out_of_range);
  EXPECT_THROW(sheet.SetFinishFlag(0, 0, true), std::out_of_range);
  EXPECT_THROW(sheet.SetFinishFlag(sheet.RowCount(), 0, true), std::out_of_range);
  EXPECT_THROW(sheet.RenderFinishing(sheet.RowCount()), std::out_of_range);
  EXPECT_THROW(sheet.LoadFinishing(sheet.SlotCount()), std::out_of_range);
  // A refused call must throw before it writes, so no slot may hold a flag now.
  for (int n = 0; n < sheet.SlotCount(); ++n) ASSERT_EQ(sheet.Slot(n), order::FinishSlot{}) << n;
}

}  // namespace
