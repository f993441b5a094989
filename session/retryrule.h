#pragma once

#include <chrono>
#include <functional>

#include "transfer/ftperror.h"

// When the run tries again by itself: a connection that was lost (a reset,
// a time-out, a 421, a stall past its limit) is waited out with growing
// pauses, for a while; a refusal of the server, the customer's 中斷上傳 and
// a local file's problem are not.
namespace session {

class RetryRule {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // How long an outage is tried through before the run gives up.
  static constexpr std::chrono::minutes kGiveUpAfter{10};

  // On the steady clock, or a test's own.
  RetryRule();
  explicit RetryRule(Clock clock);

  // Whether a failure of this kind loses the connection (and so is worth
  // waiting out). `duringOutage`: the run is already trying again, so a
  // server that cannot be reached yet is part of the same outage.
  static bool IsLostConnection(transfer::FtpErrorKind kind, bool duringOutage);
  // The pause before attempt `attempt` (1, 2, ...): 5, 15, 30, 60 s, then
  // every 60 s.
  static std::chrono::seconds Pause(int attempt);

  // A failure of `kind`: true with the pause before the next attempt when
  // the run tries again, false when it gives up (or the kind is not one to
  // retry). Each call is one more attempt of the same outage.
  bool NextAttempt(transfer::FtpErrorKind kind, std::chrono::seconds* pause);
  // The outage is over (the run got through): the next failure starts anew.
  void Recovered();

  bool InOutage() const { return attempts_ > 0; }
  int Attempts() const { return attempts_; }

 private:
  Clock clock_;
  int attempts_ = 0;
  std::chrono::steady_clock::time_point began_;
};

}  // namespace session
