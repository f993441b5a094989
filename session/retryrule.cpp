#include "session/retryrule.h"

#include <utility>

namespace session {

RetryRule::RetryRule() : RetryRule([] { return std::chrono::steady_clock::now(); }) {}

RetryRule::RetryRule(Clock clock) : clock_(std::move(clock)) {}

bool RetryRule::IsLostConnection(transfer::FtpErrorKind kind, bool duringOutage) {
  using Kind = transfer::FtpErrorKind;
  switch (kind) {
    case Kind::kConnectionLost:
    case Kind::kStalled:
    case Kind::kNotConnected:
      return true;
    // Before the run got through once, a server that cannot be reached is
    // told at once; during an outage it is the outage.
    case Kind::kCannotConnect:
    case Kind::kConnectTimedOut:
      return duringOutage;
    default:
      return false;
  }
}

std::chrono::seconds RetryRule::Pause(int attempt) {
  using std::chrono::seconds;
  switch (attempt) {
    case 1:
      return seconds(5);
    case 2:
      return seconds(15);
    case 3:
      return seconds(30);
    default:
      return seconds(60);
  }
}

bool RetryRule::NextAttempt(transfer::FtpErrorKind kind, std::chrono::seconds* pause) {
  if (!IsLostConnection(kind, InOutage())) return false;
  const auto now = clock_();
  if (attempts_ == 0) began_ = now;
  // Tried for the whole limit: no more.
  if (now - began_ >= kGiveUpAfter) return false;
  ++attempts_;
  *pause = Pause(attempts_);
  return true;
}

void RetryRule::Recovered() {
  attempts_ = 0;
}

}  // namespace session
