// Which failures the run waits out, its pauses and its limit, on a clock
// the test moves.

#include "session/retryrule.h"

#include <gtest/gtest.h>

namespace {

using Kind = transfer::FtpErrorKind;
using session::RetryRule;
using std::chrono::seconds;

TEST(RetryRuleTest, OnlyALostConnectionIsWaitedOut) {
  const struct {
    Kind kind;
    bool first;   // as the first failure
    bool during;  // during an outage
  } cases[] = {
      {Kind::kConnectionLost, true, true},   {Kind::kStalled, true, true},
      {Kind::kNotConnected, true, true},     {Kind::kCannotConnect, false, true},
      {Kind::kConnectTimedOut, false, true}, {Kind::kRefused, false, false},
      {Kind::kDiskFull, false, false},       {Kind::kServerRefused, false, false},
      {Kind::kStopped, false, false},        {Kind::kLocalUnreadable, false, false},
      {Kind::kLocalChanged, false, false},   {Kind::kLoginRefused, false, false},
      {Kind::kTlsFailed, false, false},      {Kind::kCutAtShop, false, false},
      {Kind::kBadRemoteName, false, false},  {Kind::kProtocol, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryRule::IsLostConnection(c.kind, false), c.first) << static_cast<int>(c.kind);
    EXPECT_EQ(RetryRule::IsLostConnection(c.kind, true), c.during) << static_cast<int>(c.kind);
  }
}

// A stranger at the active data port is no outage (the run goes passive
// instead), nor is a server that will not encrypt the data connections.
TEST(RetryRuleTest, AStrangerAtTheDataPortOrRefusedDataEncryptionIsNotWaitedOut) {
  for (const Kind kind : {Kind::kDataConnectionStranger, Kind::kDataTlsRefused}) {
    EXPECT_FALSE(RetryRule::IsLostConnection(kind, false)) << static_cast<int>(kind);
    EXPECT_FALSE(RetryRule::IsLostConnection(kind, true)) << static_cast<int>(kind);
  }
}

TEST(RetryRuleTest, PausesGrowThenStayAtAMinuteUntilTenMinutesHavePassed) {
  std::chrono::steady_clock::time_point now{};
  RetryRule rule([&] { return now; });
  std::vector<long> pauses;
  seconds pause{};
  // Each attempt fails again after its pause.
  while (rule.NextAttempt(rule.InOutage() ? Kind::kCannotConnect : Kind::kConnectionLost, &pause)) {
    pauses.push_back(static_cast<long>(pause.count()));
    now += pause;
    ASSERT_LT(pauses.size(), 100u);
  }
  ASSERT_GE(pauses.size(), 4u);
  EXPECT_EQ((std::vector<long>(pauses.begin(), pauses.begin() + 4)),
            (std::vector<long>{5, 15, 30, 60}));
  for (std::size_t i = 4; i < pauses.size(); ++i) EXPECT_EQ(pauses[i], 60);
  // At least ten minutes were tried, and not a pause more.
  long total = 0;
  for (const long p : pauses) total += p;
  EXPECT_GE(total, 600);
  EXPECT_LT(total, 660);
}

TEST(RetryRuleTest, AnOutageThatEndedStartsTheNextAnew) {
  std::chrono::steady_clock::time_point now{};
  RetryRule rule([&] { return now; });
  seconds pause{};
  ASSERT_TRUE(rule.NextAttempt(Kind::kConnectionLost, &pause));
  ASSERT_TRUE(rule.NextAttempt(Kind::kConnectionLost, &pause));
  EXPECT_EQ(pause, seconds(15));
  rule.Recovered();
  now += std::chrono::minutes(30);
  ASSERT_TRUE(rule.NextAttempt(Kind::kConnectionLost, &pause));
  EXPECT_EQ(pause, seconds(5));
  // A server out of reach at first is told at once; a refusal always is.
  RetryRule fresh([&] { return now; });
  EXPECT_FALSE(fresh.NextAttempt(Kind::kCannotConnect, &pause));
  EXPECT_FALSE(rule.NextAttempt(Kind::kRefused, &pause));
}

}  // namespace
