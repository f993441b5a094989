// The whole run's progress on a clock the test moves: the share of bytes,
// a speed measured over a second at least and smoothed, the time left.

#include "transfer/runprogress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace {

using std::chrono::milliseconds;
using transfer::RunProgress;

constexpr std::int64_t kMB = 1000 * 1000;

class RunProgressTest : public ::testing::Test {
 protected:
  void Pass(milliseconds time) { now_ += time; }
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  RunProgress::Clock clock_ = [this] { return now_; };
};

TEST_F(RunProgressTest, PercentOfTheWholeRunByBytes) {
  RunProgress run(5 * 28 * kMB, clock_);
  EXPECT_EQ(run.Percent(), 0);
  run.Sent(28 * kMB + 14 * kMB);  // one file confirmed, half the second
  EXPECT_EQ(run.Percent(), 30);
  run.Sent(5 * 28 * kMB);
  EXPECT_EQ(run.Percent(), 100);
  run.Sent(6 * 28 * kMB);  // a file that grew: never above the whole
  EXPECT_EQ(run.Percent(), 100);
  EXPECT_EQ(RunProgress(0, clock_).Percent(), 100);
}

TEST_F(RunProgressTest, SpeedIsUnknownUntilASecondIsMeasured) {
  RunProgress run(100 * kMB, clock_);
  Pass(milliseconds(999));
  run.Sent(2 * kMB);
  EXPECT_FALSE(run.BytesPerSecond());
  EXPECT_FALSE(run.SecondsLeft());
  Pass(milliseconds(1));
  run.Sent(2 * kMB);
  ASSERT_TRUE(run.BytesPerSecond());
  EXPECT_DOUBLE_EQ(*run.BytesPerSecond(), 2.0 * kMB);
  EXPECT_EQ(run.SecondsLeft(), 49);  // 98 MB at 2 MB/s
}

TEST_F(RunProgressTest, SpeedIsSmoothedSoTheTimeLeftDoesNotJump) {
  // A steady 2 MB/s line, then one second in which nothing moves, then a
  // burst: the speed moves by a third of each change, not all of it.
  RunProgress run(100 * kMB, clock_);
  std::int64_t sent = 0;
  for (int second = 0; second < 5; ++second) {
    Pass(milliseconds(1000));
    sent += 2 * kMB;
    run.Sent(sent);
  }
  EXPECT_DOUBLE_EQ(*run.BytesPerSecond(), 2.0 * kMB);
  const std::int64_t before = *run.SecondsLeft();
  EXPECT_EQ(before, 45);
  // Calls within the second measure nothing yet.
  Pass(milliseconds(250));
  run.Sent(sent);
  EXPECT_DOUBLE_EQ(*run.BytesPerSecond(), 2.0 * kMB);
  Pass(milliseconds(750));
  run.Sent(sent);
  EXPECT_DOUBLE_EQ(*run.BytesPerSecond(), 0.7 * 2.0 * kMB);
  EXPECT_GT(*run.SecondsLeft(), before);
  EXPECT_LT(*run.SecondsLeft(), 2 * before);  // not the jump to "never"
  Pass(milliseconds(1000));
  sent += 6 * kMB;
  run.Sent(sent);
  EXPECT_DOUBLE_EQ(*run.BytesPerSecond(), 0.3 * 6.0 * kMB + 0.7 * 0.7 * 2.0 * kMB);
}

TEST_F(RunProgressTest, ALineThatStopsEndsInNoSpeedAndNoTimeLeftNeverInDays) {
  // 1 GB at 122 KB/s, then the line stops for good: the smoothed speed
  // falls, the time left grows for a while and then is not given; it never
  // promises days, and the speed ends at 0.
  constexpr std::int64_t kTotal = 1000 * kMB;
  RunProgress run(kTotal, clock_);
  std::int64_t sent = 0;
  for (int second = 0; second < 10; ++second) {
    Pass(milliseconds(1000));
    sent += 122 * 1024;
    run.Sent(sent);
  }
  ASSERT_TRUE(run.SecondsLeft());
  for (int second = 0; second < 120; ++second) {
    Pass(milliseconds(1000));
    run.Sent(sent);
    if (const std::optional<std::int64_t> left = run.SecondsLeft()) {
      EXPECT_LE(*left, RunProgress::kMostSecondsLeft) << "after " << second + 1 << " s";
    }
  }
  EXPECT_DOUBLE_EQ(*run.BytesPerSecond(), 0.0);
  EXPECT_FALSE(run.SecondsLeft());
}

TEST_F(RunProgressTest, TheLastBytesAtASpeedTooSmallToShowHaveNoTimeLeft) {
  // A few bytes left at under half a KB/s (shown as "0 KB/s"): no "1 s".
  RunProgress run(10 * kMB, clock_);
  Pass(milliseconds(1000));
  run.Sent(10 * kMB - 300);
  Pass(milliseconds(1000));
  run.Sent(10 * kMB - 100);
  for (int second = 0; second < 40; ++second) {
    Pass(milliseconds(1000));
    run.Sent(10 * kMB - 100);
  }
  EXPECT_DOUBLE_EQ(*run.BytesPerSecond(), 0.0);
  EXPECT_FALSE(run.SecondsLeft());
}

TEST_F(RunProgressTest, NoTimeLeftWhileNothingEverMoved) {
  RunProgress run(10 * kMB, clock_);
  Pass(milliseconds(3000));
  run.Sent(0);
  EXPECT_DOUBLE_EQ(*run.BytesPerSecond(), 0.0);
  EXPECT_FALSE(run.SecondsLeft());
}

}  // namespace
