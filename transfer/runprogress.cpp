/*
 * Turns a running byte count into a percentage, a smoothed speed and a time left. Sent() feeds the
 * figures, and the getters derive their answers from what it stored.
 */
#include "transfer/runprogress.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "transfer/progressthrottle.h"

namespace transfer {

RunProgress::RunProgress(std::int64_t totalBytes)
    : RunProgress(totalBytes, [] { return std::chrono::steady_clock::now(); }) {}

RunProgress::RunProgress(std::int64_t totalBytes, Clock clock)
    : clock_(std::move(clock)), total_(std::max<std::int64_t>(0, totalBytes)) {
  sampleStart_ = clock_();
}

void RunProgress::Sent(std::int64_t bytes) {
  sent_ = std::clamp<std::int64_t>(bytes, 0, total_);
  const auto now = clock_();
  const auto elapsed = now - sampleStart_;
  // A call inside the interval updates sent_ but keeps the sample's start, so its bytes count in
  // the next measurement.
  if (elapsed < kSampleInterval) return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double measured =
      static_cast<double>(std::max<std::int64_t>(0, sent_ - sampleBytes_)) / seconds;
  // With 1000 B/s so far and 2000 measured: 0.3 * 2000 + 0.7 * 1000 = 1300. The first measurement
  // is taken as it is.
  speed_ = speed_ ? kSmoothing * measured + (1 - kSmoothing) * *speed_ : measured;
  sampleStart_ = now;
  sampleBytes_ = sent_;
}

int RunProgress::Percent() const {
  if (total_ == 0) return 100;
  return transfer::Percent(sent_, total_);
}

std::optional<double> RunProgress::BytesPerSecond() const {
  if (speed_ && *speed_ < kLeastBytesPerSecond) return 0.0;
  return speed_;
}

std::optional<std::int64_t> RunProgress::SecondsLeft() const {
  const std::optional<double> speed = BytesPerSecond();
  if (!speed || *speed <= 0) return std::nullopt;
  const double seconds = std::ceil(static_cast<double>(total_ - sent_) / *speed);
  // Compared as a double, before the cast, so a huge value cannot overflow the integer.
  if (seconds > static_cast<double>(kMostSecondsLeft)) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

}  // namespace transfer
