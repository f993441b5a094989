/*
 * Limits how often upload progress passes from the worker to the GUI thread. BlockHandedOver marks
 * a report due when the percentage changes, HeldBackDue releases one that came too early, and
 * PollTimeoutMs shortens the poll to wake for it. ProgressMailbox then keeps the figures for the
 * queued report under a mutex.
 */
#include "transfer/progressthrottle.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace transfer {

int Percent(std::int64_t sent, std::int64_t total) {
  if (total <= 0 || sent <= 0) return 0;
  // Split so that sent * 100 cannot overflow for any 64-bit size.
  const std::int64_t whole = sent / total;
  const std::int64_t rest = sent % total;
  // For 7 of 9 bytes this is 700 / 9 = 77. A remainder above about 9.2e16 would overflow when
  // multiplied, so it goes through floating point.
  const std::int64_t restPercent =
      rest <= std::numeric_limits<std::int64_t>::max() / 100
          ? rest * 100 / total
          : static_cast<std::int64_t>(static_cast<long double>(rest) * 100 /
                                      static_cast<long double>(total));
  return static_cast<int>(whole * 100 + restPercent);
}

ProgressThrottle::ProgressThrottle()
    : ProgressThrottle([] { return std::chrono::steady_clock::now(); }) {}

ProgressThrottle::ProgressThrottle(Clock clock) : clock_(std::move(clock)) {}

void ProgressThrottle::StartFile() {
  // No percentage equals -1, so the first block makes a report due even at 0 percent.
  reportedPercent_ = -1;
  reportDue_ = false;
}

bool ProgressThrottle::BlockHandedOver(std::int64_t sent, std::int64_t total, bool last) {
  if (Percent(sent, total) != reportedPercent_) reportDue_ = true;
  return ReportIfDue(sent, total, last);
}

bool ProgressThrottle::HeldBackDue(std::int64_t sent, std::int64_t total) {
  return ReportIfDue(sent, total, false);
}

bool ProgressThrottle::ReportIfDue(std::int64_t sent, std::int64_t total, bool always) {
  const auto now = clock_();
  if (!always && !(reportDue_ && now - lastReport_ >= kInterval)) return false;
  reportDue_ = false;
  reportedPercent_ = Percent(sent, total);
  lastReport_ = now;
  return true;
}

int ProgressThrottle::PollTimeoutMs(int longestMs) const {
  if (!reportDue_) return longestMs;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(lastReport_ + kInterval - clock_());
  // The cast drops fractions, so 1 ms is added: with 4.6 ms left the poll sleeps 5 instead of
  // waking early. An overdue report gives 1; longestMs must be at least 1 for clamp.
  return std::clamp(static_cast<int>(left.count()) + 1, 1, longestMs);
}

bool ProgressMailbox::Put(Progress progress) {
  std::lock_guard lock(mutex_);
  if (queued_ && progress.upload != latest_.upload) {
    following_ = progress;
    return false;
  }
  latest_ = progress;
  // The old value is returned, so only the Put that finds nothing queued asks for a report.
  return !std::exchange(queued_, true);
}

Progress ProgressMailbox::Take(bool* another) {
  std::lock_guard lock(mutex_);
  const Progress taken = latest_;
  if (following_ && another) {
    // Still queued: the caller queues the report of these.
    latest_ = *std::exchange(following_, std::nullopt);
    *another = true;
    return taken;
  }
  if (following_) latest_ = *std::exchange(following_, std::nullopt);
  if (another) *another = false;
  queued_ = false;
  return taken;
}

}  // namespace transfer
