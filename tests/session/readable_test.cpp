// Numbers as the window shows them: grouped digits, speeds and the time
// left, from nothing to the absurd.
#include "session/readable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "order/sheet.h"
#include "session/cp950text.h"

namespace {

// The minus sign is not counted as a digit, so -1450 gives "-1,450". The smallest qint64 has no
// positive counterpart, so grouping must not rely on negating the value first.
TEST(ReadableTest, GroupedPutsACommaBetweenEachThreeDigits) {
  const struct {
    qint64 value;
    const char* shown;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-1450, "-1,450"},
      {123456789, "123,456,789"},
      {std::numeric_limits<qint64>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(session::Grouped(c.value), QString::fromUtf8(c.shown));
}

// A cell is grouped only if its column is area or total and its text is digits with at most a
// leading minus; "+5000" and an empty cell come back unchanged.
TEST(ReadableTest, OnlyAreasAndTotalsOfPlainDigitsAreGrouped) {
  const struct {
    int col;
    const char* cell;
    const char* shown;
  } cases[] = {
      {order::kColArea, "12345", "12,345"},
      {order::kColTotal, "-29000", "-29,000"},
      {order::kColTotal, "617250", "617,250"},
      {order::kColTotal, "+5000", "+5000"},
      {order::kColTotal, "", ""},
      {order::kColUnitPrice, "5000", "5000"},
      {order::kColWidth, "12000", "12000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session::ShownCell(c.col, c.cell), QString::fromUtf8(c.shown)) << c.cell;
}

// Seconds round up to the next five: 61 gives 1 分 5 秒. The unrounded value picks the form, so 599
// shows 10 分 0 秒 but 600 drops the seconds, and 3599 shows 60 分, not an hour.
TEST(ReadableTest, TimeLeftIsRoundedForAPersonAndBounded) {
  const struct {
    qint64 seconds;
    const char* shown;
  } cases[] = {
      {0, "約剩 1 秒"},
      {-3, "約剩 1 秒"},
      {3, "約剩 5 秒"},
      {61, "約剩 1 分 5 秒"},
      {599, "約剩 10 分 0 秒"},
      {600, "約剩 10 分"},
      {3599, "約剩 60 分"},
      {3600, "約剩 1 小時 0 分"},
      {86400, "約剩 24 小時 0 分"},
      {86401, "約剩超過 1 天"},
      {std::numeric_limits<qint64>::max(), "約剩超過 1 天"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session::TimeLeftText(c.seconds), QString::fromUtf8(c.shown)) << c.seconds;
}

TEST(ReadableTest, SpeedIsInKilobytesOrMegabytes) {
  EXPECT_EQ(session::SpeedText(0), QStringLiteral("0 KB/s"));
  EXPECT_EQ(session::SpeedText(122 * 1024.0), QStringLiteral("122 KB/s"));
  // Units step by 1024: 1,572,864 bytes a second is 1.5 MB/s.
  EXPECT_EQ(session::SpeedText(1.5 * 1024 * 1024), QStringLiteral("1.5 MB/s"));
}

}  // namespace
