#pragma once

// The start-up harnesses' application: when the first window has been
// exposed (and so drawn), it prints the time since the launch and quits.
// The driver passes the launch time in BENCH_LAUNCH_NS, read from
// CLOCK_MONOTONIC just before it starts the process. The steps on the way
// (main entered: the libraries loaded; the application made; marks set by
// the harness) are printed too, to tell where the time goes.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "benchutil.h"

class StartupApplication final : public QApplication {
 public:
  StartupApplication(int& argc, char** argv, double mainEntered)
      : QApplication(argc, argv), launched_(LaunchTime()) {
    Mark("main", mainEntered);
    Mark("application");
    // A window that never shows still ends the process.
    QTimer::singleShot(30000, this, [] { QCoreApplication::exit(1); });
  }

  // Notes how long after the launch the start-up reached `step`.
  void Mark(const std::string& step, double at = bench::Now()) { marks_.emplace_back(step, at); }

  bool notify(QObject* receiver, QEvent* event) override {
    const bool handled = QApplication::notify(receiver, event);
    // The expose event is handled by drawing the window: after it, the
    // window is on the screen.
    if (!reported_ && event->type() == QEvent::Expose) {
      const auto* window = qobject_cast<QWindow*>(receiver);
      if (window && window->isExposed()) Report();
    }
    return handled;
  }

 private:
  // The launch time given by the driver; negative when it gave none.
  static double LaunchTime() {
    const char* launch = std::getenv("BENCH_LAUNCH_NS");
    return launch ? static_cast<double>(std::strtoll(launch, nullptr, 10)) * 1e-9 : -1.0;
  }

  void Report() {
    reported_ = true;
    const double now = bench::Now();
    bench::JsonLine line;
    line.Add("ok", launched_ >= 0).Add("shown_ms", (now - launched_) * 1000);
    for (const auto& [step, at] : marks_) line.Add(step + "_ms", (at - launched_) * 1000);
    line.Print();
    QTimer::singleShot(0, this, [] { QCoreApplication::quit(); });
  }

  const double launched_;
  std::vector<std::pair<std::string, double>> marks_;
  bool reported_ = false;
};
