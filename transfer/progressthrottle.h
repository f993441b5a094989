#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

// How often an upload's progress reaches the window. The worker reports when
// the whole percentage changed, at most every kInterval but the last block of
// a file (ProgressThrottle); the reports wait for the GUI thread one at a time
// and carry the latest figures (ProgressMailbox).
namespace transfer {

// The progress as a whole percentage, sent * 100 / total truncated, 64-bit
// throughout (files of 4 GiB and more); 0 when total is not positive.
int Percent(std::int64_t sent, std::int64_t total);

// The window shows whole percents: it is woken when that number changed and
// the last report is at least kInterval old, at the latest when that much time
// has passed, and always for the last block. Many small files would otherwise
// wake it several times a millisecond, far more often than a screen shows
// anything. Worker thread only.
class ProgressThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The least time between two reports but the last of a file: the window
  // draws its status line 50 times a second.
  static constexpr std::chrono::milliseconds kInterval{20};

  // On the steady clock; a test passes a clock of its own.
  ProgressThrottle();
  explicit ProgressThrottle(Clock clock);

  // A new file: nothing of it reported yet. The time of the last report
  // stays, so the first report of a file keeps kInterval after the last
  // report of the file before.
  void StartFile();
  // A block was handed over: `sent` of `total` bytes, `last` for the file's
  // last block. True when they are to be reported now.
  bool BlockHandedOver(std::int64_t sent, std::int64_t total, bool last);
  // Between two polls: true when a report held back is due now, with the
  // current figures.
  bool HeldBackDue(std::int64_t sent, std::int64_t total);
  // How long the worker may sleep in its poll, at most `longestMs`: less
  // while a report waits.
  int PollTimeoutMs(int longestMs) const;

 private:
  bool ReportIfDue(std::int64_t sent, std::int64_t total, bool always);

  Clock clock_;
  std::chrono::steady_clock::time_point lastReport_;  // when the last report went out
  int reportedPercent_ = -1;  // the percentage of the last report of this file
  bool reportDue_ = false;    // the percentage changed since, and waits for kInterval
};

// The figures of a report; `upload` tells the uploads of one client apart.
struct Progress {
  std::int64_t sent = 0;
  std::int64_t total = 0;
  std::uint64_t upload = 0;
};

// The worker's latest figures and whether a report of them is on its way to
// the GUI thread: one report at a time is queued, and it shows the figures
// that are latest when it arrives. Figures of another upload than the queued
// report's never replace them: they wait for a report of their own.
class ProgressMailbox {
 public:
  // Worker: keeps the figures. True when no report is on its way, so the
  // caller queues one; false when the queued one will show these (or, for
  // another upload, the one `Take` asks for).
  bool Put(Progress progress);
  // GUI thread, when the queued report arrives: the latest figures; the next
  // Put queues a report again. With `another`: set when figures of the next
  // upload wait, and then the caller queues one more report for them.
  Progress Take(bool* another = nullptr);

 private:
  std::mutex mutex_;
  Progress latest_;
  std::optional<Progress> following_;
  bool queued_ = false;
};

}  // namespace transfer
