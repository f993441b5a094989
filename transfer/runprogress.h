#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

// The progress of a whole order run, beside the percentage of the file in
// flight: the share of the run's bytes sent, the speed and the time left.
// The speed is measured over at least a second and smoothed, so a burst or a
// pause of the line moves the time left gradually instead of making it jump.
namespace transfer {

class RunProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The least time a speed is measured over.
  static constexpr std::chrono::milliseconds kSampleInterval{1000};
  // The weight of a new measurement in the smoothed speed.
  static constexpr double kSmoothing = 0.3;
  // A smoothed speed below this is none: the speed of a line that stopped
  // falls towards 0 but never reaches it, and would promise days.
  static constexpr double kLeastBytesPerSecond = 512;
  // A time left beyond this is no forecast: none is given.
  static constexpr std::int64_t kMostSecondsLeft = 100 * 3600;

  // A run of `totalBytes` (all its files), starting now; on the steady clock
  // or a test's own.
  explicit RunProgress(std::int64_t totalBytes);
  RunProgress(std::int64_t totalBytes, Clock clock);

  // So far `bytes` of the run are sent (the confirmed files and what went of
  // the one in flight). Also called while nothing moves, so the speed falls.
  void Sent(std::int64_t bytes);

  std::int64_t TotalBytes() const { return total_; }
  std::int64_t SentBytes() const { return sent_; }
  // Of the whole run, truncated, 0 to 100 (100 for a run of no bytes).
  int Percent() const;
  // Bytes per second, smoothed (0 below kLeastBytesPerSecond); nothing until
  // a first interval is measured.
  std::optional<double> BytesPerSecond() const;
  // Seconds until the last byte at the smoothed speed, rounded up; nothing
  // while the speed is unknown or 0, or beyond kMostSecondsLeft.
  std::optional<std::int64_t> SecondsLeft() const;

 private:
  Clock clock_;
  std::int64_t total_;
  std::int64_t sent_ = 0;
  std::chrono::steady_clock::time_point sampleStart_;
  std::int64_t sampleBytes_ = 0;
  std::optional<double> speed_;
};

}  // namespace transfer
