// The real window, headless, as a customer uses it. Prints one JSON line.
//
//   window_upload_bench upload HOST PORT USER FILE...   (password in BENCH_FTP_PASSWORD)
//     adds the files through "加入檔案" and clicks "開始上傳"; times the run from
//     the click to the status "傳送完畢" (TLS and the data connections as the
//     build sets them, FTP_TLS and FTP_DATA; overrides in benchftp.h), with
//     the process's CPU time (less the
//     harness's sampler thread), the longest time the GUI thread was awake
//     without handling an event, how long the status line stood still while
//     data moved, and the peak resident memory against the figure just
//     before the click.
//   window_upload_bench add FOLDER COUNT
//     adds COUNT files (FOLDER/img00000.jpg, ...) in one "加入檔案" and times
//     it (wall and GUI-thread CPU), then the End key in the waiting list.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "benchftp.h"
#include "benchutil.h"
#include "ui/ftp.h"
#include "ui/seams.h"

namespace {

const QString kDone = QStringLiteral("傳送完畢");
// A sample of the sampler thread; data that has not moved for this long counts as stalled.
constexpr int kSampleMs = 5;
constexpr std::int64_t kStalledMs = 50;
// A run that has not ended by then fails (BENCH_RUN_TIMEOUT_S sets it).
constexpr int kRunTimeoutS = 900;

// Watches the GUI thread from inside its event loop, with the vDSO clock only
// (no system call per event): the longest stretch in which the thread was
// neither asleep in its event loop nor dispatching an event (a click would
// have waited that long), every change of the status label's text (checked
// at each event the application delivers, so also inside the run's waits),
// and every percentage the window shows (the window's own handler of the
// progress report runs before ours, so the label already holds the figure).
class GuiWatch final : public QObject {
 public:
  struct Stretch {
    double from = 0;
    double to = 0;
    double Length() const { return to - from; }
  };

  explicit GuiWatch(TForm1& window) : label_(window.LbStatus), text_(label_->text()) {
    changes.reserve(1 << 16);
    percentTimes.reserve(1 << 16);
    auto* dispatcher = QAbstractEventDispatcher::instance();
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      Mark(bench::Now());
      asleep_ = true;
    });
    QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, this,
                     [this] { Mark(bench::Now()); });
    QObject::connect(window.NMFTP1, &transfer::FtpClient::OnPacketSent, this, [this] {
      const double now = bench::Now();
      if (label_->text().endsWith(QLatin1Char('%'))) percentTimes.push_back(now);
      Check(now);
    });
    qApp->installEventFilter(this);
  }
  ~GuiWatch() override { qApp->removeEventFilter(this); }

  void Start(double at) {
    watching_ = true;
    asleep_ = false;
    last_ = at;
    changes.push_back(at);
  }
  void Stop(double at) {
    Check(at);
    Mark(at);
    watching_ = false;
  }

  // When "傳送完畢" was first seen; negative: not yet.
  double done = -1;
  // The longest stretch without an event on a GUI thread that was awake.
  Stretch longest;
  // When the status text changed, from the start on.
  std::vector<double> changes;
  std::vector<double> percentTimes;

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    const double now = bench::Now();
    Mark(now);
    Check(now);
    return false;
  }

 private:
  void Mark(double now) {
    if (watching_ && !asleep_ && now - last_ > longest.Length()) longest = {last_, now};
    last_ = now;
    asleep_ = false;
  }
  void Check(double now) {
    if (!watching_) return;
    const QString text = label_->text();
    if (text == text_) return;
    text_ = text;
    changes.push_back(now);
    // BENCH_STATUS_LOG=1: each status that is not a percentage, on stderr,
    // to follow a run over a line by hand.
    static const bool log = std::getenv("BENCH_STATUS_LOG") != nullptr;
    if (log && !text.endsWith(QLatin1Char('%')))
      std::fprintf(stderr, "status %.3f %s\n", now, text.toUtf8().constData());
    if (text == kDone && done < 0) done = now;
  }

  QLabel* label_;
  QString text_;
  bool watching_ = false;
  bool asleep_ = false;
  double last_ = 0;
};

// A thread of the harness that every kSampleMs notes the GUI thread's time on
// a core and waiting for one, and how long the client's data has not moved.
// Its own CPU time is taken off the window's figures.
class Sampler {
 public:
  struct Sample {
    double at = 0;
    bench::SchedStat gui;
    std::int64_t stillMs = 0;
  };

  Sampler(const transfer::FtpClient& client, long guiThread) {
    samples_.reserve(1 << 17);
    thread_ = std::thread([this, &client, guiThread] {
      const double cpuStart = bench::ThreadCpu();
      const bench::SchedStatReader gui(guiThread);
      std::unique_lock lock(mutex_);
      while (!stop_) {
        samples_.push_back({bench::Now(), gui.Read(), client.MsWithoutProgress()});
        wake_.wait_for(lock, std::chrono::milliseconds(kSampleMs), [this] { return stop_; });
      }
      samples_.push_back({bench::Now(), gui.Read(), client.MsWithoutProgress()});
      ownCpu_ = bench::ThreadCpu() - cpuStart;
    });
  }
  ~Sampler() { Stop(); }

  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // After Stop.
  double OwnCpu() const { return ownCpu_; }

  // The GUI thread's figures at `at`, interpolated between the samples.
  bench::SchedStat GuiAt(double at) const {
    for (std::size_t i = 1; i < samples_.size(); ++i) {
      const Sample& a = samples_[i - 1];
      const Sample& b = samples_[i];
      if (b.at < at) continue;
      const double f = b.at > a.at ? std::clamp((at - a.at) / (b.at - a.at), 0.0, 1.0) : 1.0;
      return {a.gui.running + f * (b.gui.running - a.gui.running),
              a.gui.waiting + f * (b.gui.waiting - a.gui.waiting)};
    }
    return samples_.empty() ? bench::SchedStat{} : samples_.back().gui;
  }

  // How long within [from, to] the data had not moved for kStalledMs or more.
  double StalledWithin(double from, double to) const {
    double stalled = 0;
    for (std::size_t i = 1; i < samples_.size(); ++i) {
      const Sample& a = samples_[i - 1];
      const Sample& b = samples_[i];
      if (b.stillMs < kStalledMs) continue;
      stalled += std::max(0.0, std::min(b.at, to) - std::max(a.at, from));
    }
    return stalled;
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<Sample> samples_;
  double ownCpu_ = 0;
};

// The longest interval between successive times (its length and end).
std::pair<double, double> LongestInterval(const std::vector<double>& times) {
  double length = 0;
  double end = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (times[i] - times[i - 1] > length) {
      length = times[i] - times[i - 1];
      end = times[i];
    }
  }
  return {length, end};
}

// Notes whether 開始上傳 was turned off and when it was turned on again.
class EnabledWatch final : public QObject {
 public:
  EnabledWatch(QWidget* button, std::function<void()> enabled)
      : button_(button), enabled_(std::move(enabled)) {
    button_->installEventFilter(this);
  }
  ~EnabledWatch() override { button_->removeEventFilter(this); }

  bool sawDisabled = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange) {
      if (!button_->isEnabled()) sawDisabled = true;
      if (button_->isEnabled()) enabled_();
    }
    return false;
  }

 private:
  QWidget* button_;
  std::function<void()> enabled_;
};

// Waits, handling events, until the order run that a click on 開始上傳 began
// has ended: 開始上傳 is enabled again, and the status reads "傳送完畢", an
// error box was shown, or 開始上傳 was seen turned off (a run that ended
// otherwise). Works whether the click returned at once (the run goes on in
// the event loop) or only when the run was over. False when the run has not
// ended within `timeoutS`.
bool WaitForRunEnd(TForm1& window, const QStringList& boxes, int timeoutS) {
  QEventLoop loop;
  bool sawDisabled = !window.StartUpload->isEnabled();
  const auto ended = [&] {
    if (!window.StartUpload->isEnabled()) {
      sawDisabled = true;
      return false;
    }
    return window.LbStatus->text() == kDone || !boxes.isEmpty() || sawDisabled;
  };
  if (ended()) return true;
  const EnabledWatch watch(window.StartUpload, [&] {
    if (ended()) loop.quit();
  });
  // A box may come after the button is enabled; the status too, in a run
  // that sets it late. A look every 20 ms is enough to stop waiting: the
  // time of the end is taken where the status changed (GuiWatch).
  QTimer look;
  look.setInterval(20);
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    sawDisabled = sawDisabled || watch.sawDisabled;
    if (ended()) loop.quit();
  });
  look.start();
  QTimer::singleShot(timeoutS * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  sawDisabled = sawDisabled || watch.sawDisabled;
  return ended();
}

bool ShowWindow(TForm1& window) {
  window.show();
  return QTest::qWaitForWindowExposed(&window);
}

int Upload(int argc, char** argv, QStringList& boxes) {
  if (argc < 6) return 2;
  transfer::FtpSettings settings;
  std::string settingsError;
  if (!bench::HarnessFtpSettings(argv[2], std::atoi(argv[3]), argv[4], &settings, &settingsError)) {
    bench::JsonLine().Add("ok", false).Add("error", settingsError).Print();
    return 1;
  }
  const int timeoutS = qEnvironmentVariableIsSet("BENCH_RUN_TIMEOUT_S")
                           ? qEnvironmentVariableIntValue("BENCH_RUN_TIMEOUT_S")
                           : kRunTimeoutS;
  QStringList files;
  double bytes = 0;
  for (int i = 5; i < argc; ++i) {
    files << QString::fromLocal8Bit(argv[i]);
    bytes += static_cast<double>(std::filesystem::file_size(argv[i]));
  }

  TForm1 window;
  window.SetFtpSettings(settings);
  if (!ShowWindow(window)) return 1;
  seams::SetNextOpenFileNames(files);
  QTest::mouseClick(window.AddFiles, Qt::LeftButton);
  QCoreApplication::processEvents();
  if (window.ListBox1->count() != files.size()) {
    bench::JsonLine().Add("ok", false).Add("error", std::string("files not added")).Print();
    return 1;
  }

  // The idle figure: what the window holds with its files listed, just
  // before the click. The peak is counted from here.
  const bool peakReset = bench::ResetPeakMemory();
  const long idleRss = bench::StatusKiB("VmRSS");
  const long idleHwm = bench::StatusKiB("VmHWM");

  GuiWatch watch(window);
  const long guiThread = bench::ThreadId();
  const bench::Cpu cpuBefore = bench::ProcessCpu();
  Sampler sampler(*window.NMFTP1, guiThread);
  const double guiCpuBefore = bench::ThreadCpu();
  const double startEpoch = bench::EpochNow();
  const double start = bench::Now();
  watch.Start(start);
  QTest::mouseClick(window.StartUpload, Qt::LeftButton);
  const double returned = bench::Now();
  const bool ended = WaitForRunEnd(window, boxes, timeoutS);
  const double waited = bench::Now();
  watch.Stop(waited);
  const double guiCpuAfter = bench::ThreadCpu();
  sampler.Stop();
  const bench::Cpu cpuAfter = bench::ProcessCpu();
  const long peakHwm = bench::StatusKiB("VmHWM");

  const bool done = watch.done >= 0;
  const bool ok = ended && done && boxes.isEmpty() && window.ListBox1->count() == 0;
  // "傳送完畢" is set just before the logout; it was seen at the next event
  // or, at the latest, when the wait for the end of the run began.
  const double end = done ? watch.done : waited;
  // The longest wait of the GUI thread, and what it was made of: the thread
  // working, or ready while the machine gave it no core (from the sampler).
  const GuiWatch::Stretch gap = watch.longest;
  const bench::SchedStat gapFrom = sampler.GuiAt(gap.from);
  const bench::SchedStat gapTo = sampler.GuiAt(gap.to);
  const double gapQueued = std::max(0.0, gapTo.waiting - gapFrom.waiting);
  // The status line while data moved: the longest time between two of its
  // texts, from the first percentage to the end, less the time in it when the
  // data did not move (the server or the machine held it up).
  const auto& percents = watch.percentTimes;
  double stillWhileMoving = 0;
  double stillWhileMovingEnd = -1;
  if (!percents.empty()) {
    std::vector<double> changes;
    for (const double at : watch.changes) {
      if (at >= percents.front() && at <= end) changes.push_back(at);
    }
    for (std::size_t i = 1; i < changes.size(); ++i) {
      const double moving =
          changes[i] - changes[i - 1] - sampler.StalledWithin(changes[i - 1], changes[i]);
      if (moving > stillWhileMoving) {
        stillWhileMoving = moving;
        stillWhileMovingEnd = changes[i];
      }
    }
  }
  const auto [percentGap, percentGapEnd] = LongestInterval(percents);
  const auto ms = [](double seconds) { return seconds * 1000; };
  // The sampler is the harness's work: its CPU time is taken off.
  const double harnessCpu = sampler.OwnCpu();
  bench::JsonLine result;
  bench::AddFtpMode(result, settings);
  result.Add("ok", ok)
      .Add("files", static_cast<long>(files.size()))
      .Add("bytes", bytes)
      .Add("wall_s", end - start)
      .Add("click_ms", ms(returned - start))
      .Add("click_epoch_s", startEpoch)
      .Add("user_s", cpuAfter.user - cpuBefore.user)
      .Add("sys_s", cpuAfter.system - cpuBefore.system)
      .Add("harness_cpu_s", harnessCpu)
      .Add("cpu_s",
           cpuAfter.user - cpuBefore.user + cpuAfter.system - cpuBefore.system - harnessCpu)
      .Add("gui_thread_cpu_s", guiCpuAfter - guiCpuBefore)
      .Add("gui_gap_ms", ms(gap.Length()))
      .Add("gui_gap_end_ms", ms(gap.to - start))
      .Add("gui_gap_cpu_ms", ms(std::max(0.0, gapTo.running - gapFrom.running)))
      .Add("gui_gap_queued_ms", ms(gapQueued))
      .Add("gui_gap_less_queued_ms", ms(std::max(0.0, gap.Length() - gapQueued)))
      .Add("percent_updates", static_cast<long>(percents.size()))
      .Add("percent_gap_ms", ms(percentGap))
      .Add("percent_gap_end_ms", percentGap > 0 ? ms(percentGapEnd - start) : -1.0)
      .Add("status_still_moving_ms", ms(stillWhileMoving))
      .Add("status_still_moving_end_ms",
           stillWhileMovingEnd >= 0 ? ms(stillWhileMovingEnd - start) : -1.0)
      .Add("first_percent_ms", percents.empty() ? -1.0 : ms(percents.front() - start))
      .Add("peak_reset", peakReset)
      .Add("idle_rss_kib", idleRss)
      .Add("idle_hwm_kib", idleHwm)
      .Add("peak_hwm_kib", peakHwm)
      .Add("status", window.LbStatus->text().toStdString());
  if (!boxes.isEmpty()) {
    result.Add("error", boxes.join(QLatin1Char('\n')).toStdString());
  } else if (!ended) {
    result.Add("error", "the run had not ended after " + std::to_string(timeoutS) + " s");
  }
  result.Print();
  return ok ? 0 : 1;
}

int AddFiles(int argc, char** argv, QStringList& boxes) {
  if (argc != 4) return 2;
  const QString folder = QString::fromLocal8Bit(argv[2]);
  const int count = std::atoi(argv[3]);
  QStringList names;
  names.reserve(count);
  for (int i = 0; i < count; ++i)
    names << folder + QStringLiteral("/img%1.jpg").arg(i, 5, 10, QLatin1Char('0'));

  TForm1 window;
  if (!ShowWindow(window)) return 1;
  seams::SetNextOpenFileNames(names);
  const double cpuStart = bench::ThreadCpu();
  const double start = bench::Now();
  QTest::mouseClick(window.AddFiles, Qt::LeftButton);
  const double clicked = bench::Now();
  // What the click left to do: the list and the grid drawn anew.
  QCoreApplication::processEvents();
  const double end = bench::Now();
  const double cpuEnd = bench::ThreadCpu();
  bool ok = window.ListBox1->count() == count && boxes.isEmpty();

  // Still usable: the last entry chosen with the End key in the waiting list
  // (the grid goes to its line and the fields show it), until drawn.
  window.ListBox1->setFocus();
  window.ListBox1->setCurrentRow(0);
  QCoreApplication::processEvents();
  const double keyStart = bench::Now();
  QTest::keyClick(window.ListBox1, Qt::Key_End);
  QCoreApplication::processEvents();
  const double keyEnd = bench::Now();
  const QModelIndex current = window.StringGrid1->currentIndex();
  if (qEnvironmentVariableIsSet("GRAB")) {
    window.grab().save(qEnvironmentVariable("GRAB"));
    window.StringGrid1->scrollToTop();
    QCoreApplication::processEvents();
    window.grab().save(qEnvironmentVariable("GRAB") + ".top.png");
  }
  ok = ok && window.ListBox1->currentRow() == count - 1 && current.row() == count - 1;
  bench::JsonLine()
      .Add("ok", ok)
      .Add("files", count)
      .Add("add_ms", (end - start) * 1000)
      .Add("click_ms", (clicked - start) * 1000)
      .Add("add_gui_cpu_ms", (cpuEnd - cpuStart) * 1000)
      .Add("last_entry_ms", (keyEnd - keyStart) * 1000)
      .Print();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir config;
  // Every per-user folder (customer details, the kept order, receipts) is
  // under this one.
  qputenv("HOME", config.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  qputenv("XDG_DATA_HOME", config.path().toUtf8());
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Lumaro"));
  QApplication::setApplicationName(QStringLiteral("online-output"));
  QStringList boxes;
  // Error boxes fail the run; the information box at the end of an order
  // (where its receipt is) does not.
  seams::SetBoxHandler([&boxes](const QString& text, bool error) {
    if (error) boxes << text;
  });
  // An order kept by an earlier window of the run is not continued; the
  // order the benchmark sends goes as it is (its lines have no size).
  seams::SetQuestionHandler(
      [](const QString& text) { return text.startsWith(QStringLiteral("送出前請確認")); });
  const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
  int code = 2;
  if (mode == QLatin1String("upload")) code = Upload(argc, argv, boxes);
  if (mode == QLatin1String("add")) code = AddFiles(argc, argv, boxes);
  if (code == 2) {
    std::fprintf(stderr,
                 "usage: %s upload HOST PORT USER FILE...\n"
                 "       %s add FOLDER COUNT\n",
                 argv[0], argv[0]);
  }
  seams::SetBoxHandler(nullptr);
  return code;
}
