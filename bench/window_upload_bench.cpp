// The real window, headless, as a customer uses it. Prints one JSON line.
//
//   window_upload_bench upload HOST PORT USER FILE...   (password in BENCH_FTP_PASSWORD)
//     adds the files through "加入檔案" and clicks "開始上傳"; times the run from
//     the click to the status "傳送完畢", with the process's CPU time, the
//     longest gap between the ticks of a 10 ms timer, the longest interval
//     between percentages shown, and the peak resident memory against the
//     figure just before the click.
//   window_upload_bench add FOLDER COUNT
//     adds COUNT files (FOLDER/img00000.jpg, ...) in one "加入檔案" and times it.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "benchutil.h"
#include "ui/ftp.h"
#include "ui/seams.h"

namespace {

const QString kDone = QStringLiteral("傳送完畢");

// A moment on the GUI thread: the wall clock, the thread's own CPU time and
// its time spent waiting for a core, so that a long wait shows whether the
// thread worked, or was ready but the machine gave it no core.
struct Moment {
  double wall = -1;
  double cpu = 0;
  double queued = 0;
};

Moment MomentNow() {
  return {bench::Now(), bench::ThreadCpu(), bench::ThreadRunQueueWait()};
}

// The longest interval between successive moments (its length, when it
// ended, the GUI thread's CPU time and wait for a core in it), and the
// longest one once the wait for a core is taken off.
struct Interval {
  double length = 0;
  double end = 0;
  double cpu = 0;
  double queued = 0;
  double lengthLessQueued = 0;
};

Interval LongestInterval(const std::vector<Moment>& moments) {
  Interval longest;
  for (std::size_t i = 1; i < moments.size(); ++i) {
    const Moment& a = moments[i - 1];
    const Moment& b = moments[i];
    const double length = b.wall - a.wall;
    if (length > longest.length) {
      longest.length = length;
      longest.end = b.wall;
      longest.cpu = b.cpu - a.cpu;
      longest.queued = b.queued - a.queued;
    }
    longest.lengthLessQueued = std::max(longest.lengthLessQueued, length - (b.queued - a.queued));
  }
  return longest;
}

// Follows the status label: every change of its text (checked at each event
// the application delivers, so also inside the run's waits), and every
// percentage the window shows (the window's own handler of the progress
// report runs before ours, so the label already holds the new figure).
class StatusWatch final : public QObject {
 public:
  StatusWatch(TForm1& window) : label_(window.LbStatus), last_(label_->text()) {
    percentTimes.reserve(1 << 16);
    QObject::connect(window.NMFTP1, &transfer::FtpClient::OnPacketSent, this, [this] {
      if (label_->text().endsWith(QLatin1Char('%'))) percentTimes.push_back(MomentNow());
      Check();
    });
    qApp->installEventFilter(this);
  }
  ~StatusWatch() override { qApp->removeEventFilter(this); }

  void Check() {
    const QString text = label_->text();
    if (text == last_) return;
    last_ = text;
    if (text == kDone && done.wall < 0) done = MomentNow();
  }

  // When "傳送完畢" was first seen; a negative time: not yet.
  Moment done;
  std::vector<Moment> percentTimes;

 protected:
  bool eventFilter(QObject*, QEvent*) override {
    Check();
    return false;
  }

 private:
  QLabel* label_;
  QString last_;
};

// Ticks every 10 ms on the GUI thread; a late tick shows the thread was busy.
class TickRecorder final : public QObject {
 public:
  TickRecorder() {
    ticks.reserve(1 << 16);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { ticks.push_back(MomentNow()); });
    timer_.start();
  }
  // The longest interval between `from`, the ticks in between and `to`.
  Interval LongestGap(const Moment& from, const Moment& to) const {
    std::vector<Moment> moments{from};
    for (const Moment& tick : ticks) {
      if (tick.wall > from.wall && tick.wall < to.wall) moments.push_back(tick);
    }
    moments.push_back(to);
    return LongestInterval(moments);
  }

  std::vector<Moment> ticks;

 private:
  QTimer timer_;
};

bool ShowWindow(TForm1& window) {
  window.show();
  return QTest::qWaitForWindowExposed(&window);
}

int Upload(int argc, char** argv, QStringList& boxes) {
  if (argc < 6) return 2;
  transfer::FtpSettings settings;
  settings.host = argv[2];
  settings.port = std::atoi(argv[3]);
  settings.user = argv[4];
  settings.password = bench::FtpPassword();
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

  StatusWatch status(window);
  TickRecorder ticks;
  const bench::Cpu cpuBefore = bench::ProcessCpu();
  const Moment start = MomentNow();
  QTest::mouseClick(window.StartUpload, Qt::LeftButton);
  const Moment returned = MomentNow();
  const bench::Cpu cpuAfter = bench::ProcessCpu();
  status.Check();
  const long peakHwm = bench::StatusKiB("VmHWM");

  const bool done = status.done.wall >= 0;
  const bool ok = done && boxes.isEmpty() && window.ListBox1->count() == 0;
  // "傳送完畢" is set just before the logout; it was seen at the next event
  // or, at the latest, when the click returned.
  const Moment end = done && status.done.wall < returned.wall ? status.done : returned;
  const auto& percents = status.percentTimes;
  // Where the longest waits ended, from the click, tells a stall at the
  // start, between files or in the middle of the data apart; the GUI
  // thread's CPU time and wait for a core in them tell the program's work
  // from a busy machine.
  const Interval guiGap = ticks.LongestGap(start, end);
  const Interval percentGap = LongestInterval(percents);
  const auto ms = [](double seconds) { return seconds * 1000; };
  bench::JsonLine result;
  result.Add("ok", ok)
      .Add("files", static_cast<long>(files.size()))
      .Add("bytes", bytes)
      .Add("wall_s", end.wall - start.wall)
      .Add("user_s", cpuAfter.user - cpuBefore.user)
      .Add("sys_s", cpuAfter.system - cpuBefore.system)
      .Add("gui_thread_cpu_s", end.cpu - start.cpu)
      .Add("gui_gap_ms", ms(guiGap.length))
      .Add("gui_gap_end_ms", ms(guiGap.end - start.wall))
      .Add("gui_gap_cpu_ms", ms(guiGap.cpu))
      .Add("gui_gap_queued_ms", ms(guiGap.queued))
      .Add("gui_gap_less_queued_ms", ms(guiGap.lengthLessQueued))
      .Add("ticks", static_cast<long>(ticks.ticks.size()))
      .Add("percent_updates", static_cast<long>(percents.size()))
      .Add("percent_gap_ms", ms(percentGap.length))
      .Add("percent_gap_end_ms", percentGap.length > 0 ? ms(percentGap.end - start.wall) : -1.0)
      .Add("first_percent_ms", percents.empty() ? -1.0 : ms(percents.front().wall - start.wall))
      .Add("peak_reset", peakReset)
      .Add("idle_rss_kib", idleRss)
      .Add("idle_hwm_kib", idleHwm)
      .Add("peak_hwm_kib", peakHwm)
      .Add("status", window.LbStatus->text().toStdString());
  if (!boxes.isEmpty()) result.Add("error", boxes.join(QLatin1Char('\n')).toStdString());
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
  const double start = bench::Now();
  QTest::mouseClick(window.AddFiles, Qt::LeftButton);
  const double clicked = bench::Now();
  // What the click left to do: the list and the grid drawn anew.
  QCoreApplication::processEvents();
  const double end = bench::Now();
  const bool ok = window.ListBox1->count() == count && boxes.isEmpty();
  bench::JsonLine()
      .Add("ok", ok)
      .Add("files", count)
      .Add("add_ms", (end - start) * 1000)
      .Add("click_ms", (clicked - start) * 1000)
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
  // An order kept by an earlier window of the run is not continued.
  seams::SetQuestionHandler([](const QString&) { return false; });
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
