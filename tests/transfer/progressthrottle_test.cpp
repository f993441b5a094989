// How often progress reaches the window, on a clock the test moves by hand:
// whole percents, at most every 20 ms but the last block, and one report on
// its way at a time carrying the latest figures.

#include "transfer/progressthrottle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using std::chrono::milliseconds;
using transfer::Progress;
using transfer::ProgressMailbox;
using transfer::ProgressThrottle;

constexpr int kLongestPollMs = 100;

class ProgressThrottleTest : public ::testing::Test {
 protected:
  void Pass(std::chrono::microseconds time) { now_ += time; }

  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  ProgressThrottle throttle_{[this] { return now_; }};
};

TEST_F(ProgressThrottleTest, ReportsWhenTheWholePercentChangesAndTwentyMillisecondsPassed) {
  throttle_.StartFile();
  EXPECT_TRUE(throttle_.BlockHandedOver(0, 1000, false));  // 0%: the first figures of the file
  Pass(milliseconds(50));
  EXPECT_FALSE(throttle_.BlockHandedOver(9, 1000, false));  // still 0%
  EXPECT_TRUE(throttle_.BlockHandedOver(10, 1000, false));  // 1%
  Pass(milliseconds(19));
  EXPECT_FALSE(throttle_.BlockHandedOver(20, 1000, false));  // 2%, but too soon
  Pass(milliseconds(1));
  EXPECT_TRUE(throttle_.BlockHandedOver(30, 1000, false));  // 3%, 20 ms on
}

TEST_F(ProgressThrottleTest, HeldBackReportIsDueOnceTwentyMillisecondsPassed) {
  throttle_.StartFile();
  EXPECT_TRUE(throttle_.BlockHandedOver(10, 1000, false));
  Pass(milliseconds(5));
  EXPECT_FALSE(throttle_.BlockHandedOver(20, 1000, false));
  EXPECT_FALSE(throttle_.HeldBackDue(20, 1000));
  Pass(milliseconds(14));
  EXPECT_FALSE(throttle_.HeldBackDue(20, 1000));
  Pass(milliseconds(1));
  EXPECT_TRUE(throttle_.HeldBackDue(25, 1000));
  // Sent once; the percentage it showed is not due again.
  Pass(milliseconds(100));
  EXPECT_FALSE(throttle_.HeldBackDue(25, 1000));
  EXPECT_FALSE(throttle_.BlockHandedOver(29, 1000, false));
}

TEST_F(ProgressThrottleTest, NothingChangedNothingDue) {
  throttle_.StartFile();
  Pass(milliseconds(100));
  EXPECT_FALSE(throttle_.HeldBackDue(0, 1000));
  EXPECT_EQ(throttle_.PollTimeoutMs(kLongestPollMs), kLongestPollMs);
}

TEST_F(ProgressThrottleTest, LastBlockIsAlwaysReported) {
  throttle_.StartFile();
  EXPECT_TRUE(throttle_.BlockHandedOver(999, 1000, false));  // 99%
  EXPECT_TRUE(throttle_.BlockHandedOver(1000, 1000, true));  // at once
  // A one-block file: its only report is the last, right after the file before.
  throttle_.StartFile();
  EXPECT_TRUE(throttle_.BlockHandedOver(1, 1, true));
  // The last block reports even without a new percentage.
  throttle_.StartFile();
  Pass(milliseconds(20));
  EXPECT_TRUE(throttle_.BlockHandedOver(995, 1000, false));  // 99%
  EXPECT_TRUE(throttle_.BlockHandedOver(999, 1000, true));   // 99%, the last block
}

// The 20 ms run on from the last report of the file before; a new file's
// first percentage is due even when it equals the last one reported.
TEST_F(ProgressThrottleTest, NewFileKeepsTheIntervalButForgetsThePercentage) {
  throttle_.StartFile();
  EXPECT_TRUE(throttle_.BlockHandedOver(32, 100, false));
  throttle_.StartFile();
  Pass(milliseconds(10));
  EXPECT_FALSE(throttle_.BlockHandedOver(32, 100, false));
  Pass(milliseconds(10));
  EXPECT_TRUE(throttle_.HeldBackDue(32, 100));
}

TEST_F(ProgressThrottleTest, PollTimeoutShrinksWhileAReportIsDue) {
  throttle_.StartFile();
  EXPECT_EQ(throttle_.PollTimeoutMs(kLongestPollMs), kLongestPollMs);
  EXPECT_TRUE(throttle_.BlockHandedOver(10, 1000, false));
  EXPECT_EQ(throttle_.PollTimeoutMs(kLongestPollMs), kLongestPollMs);  // nothing held back
  Pass(milliseconds(5));
  EXPECT_FALSE(throttle_.BlockHandedOver(20, 1000, false));
  // 15 ms left: the poll ends just after the report is due.
  EXPECT_EQ(throttle_.PollTimeoutMs(kLongestPollMs), 16);
  EXPECT_EQ(throttle_.PollTimeoutMs(10), 10);
  Pass(std::chrono::microseconds(500));
  EXPECT_EQ(throttle_.PollTimeoutMs(kLongestPollMs), 15);  // 14.5 ms left
  Pass(std::chrono::microseconds(14500));
  EXPECT_EQ(throttle_.PollTimeoutMs(kLongestPollMs), 1);  // due now
  Pass(milliseconds(30));
  EXPECT_EQ(throttle_.PollTimeoutMs(kLongestPollMs), 1);  // overdue
  EXPECT_TRUE(throttle_.HeldBackDue(20, 1000));
  EXPECT_EQ(throttle_.PollTimeoutMs(kLongestPollMs), kLongestPollMs);
}

TEST(ProgressMailboxTest, OneReportOnItsWayCarriesTheLatestFigures) {
  ProgressMailbox mailbox;
  EXPECT_TRUE(mailbox.Put({65536, 200000}));    // queue a report
  EXPECT_FALSE(mailbox.Put({132768, 200000}));  // the queued one will show these
  EXPECT_FALSE(mailbox.Put({197232, 200000}));
  const Progress taken = mailbox.Take();
  EXPECT_EQ(taken.sent, 197232);
  EXPECT_EQ(taken.total, 200000);
  // Taken: the next figures need a report of their own.
  EXPECT_TRUE(mailbox.Put({200000, 200000}));
  EXPECT_EQ(mailbox.Take().sent, 200000);
}

TEST(ProgressMailboxTest, FiguresOfTheNextUploadNeverReplaceTheLastOfTheOneBefore) {
  ProgressMailbox mailbox;
  EXPECT_TRUE(mailbox.Put({1000, 1000, 1}));  // the last figures of upload 1
  EXPECT_FALSE(mailbox.Put({64, 500, 2}));    // upload 2 began meanwhile
  EXPECT_FALSE(mailbox.Put({128, 500, 2}));
  bool another = false;
  const Progress first = mailbox.Take(&another);
  EXPECT_EQ(first.upload, 1u);
  EXPECT_EQ(first.sent, 1000);
  // Upload 2's latest figures wait for the report the caller queues now.
  ASSERT_TRUE(another);
  EXPECT_FALSE(mailbox.Put({256, 500, 2}));
  const Progress second = mailbox.Take(&another);
  EXPECT_FALSE(another);
  EXPECT_EQ(second.upload, 2u);
  EXPECT_EQ(second.sent, 256);
  EXPECT_TRUE(mailbox.Put({500, 500, 2}));
}

TEST(PercentTest, KeepsLargeCountsExact) {
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  constexpr std::int64_t kMax = INT64_MAX;
  const struct {
    std::int64_t sent;
    std::int64_t total;
    int percent;
  } cases[] = {
      {0, 100, 0},
      {1, 3, 33},
      {2, 3, 66},
      {65536, 200000, 32},
      {200000, 200000, 100},
      {3 * kGiB, 5 * kGiB, 60},
      {5 * kGiB - 1, 5 * kGiB, 99},
      {5 * kGiB, 5 * kGiB, 100},
      {4 * kGiB + 65536, 4 * kGiB + 131072, 99},
      {kMax / 2, kMax, 49},
      {kMax, kMax, 100},
      {5, 0, 0},
      {-1, 100, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transfer::Percent(c.sent, c.total), c.percent) << c.sent << " / " << c.total;
}

}  // namespace
