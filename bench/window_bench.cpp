// Times what a customer waits for in the real window, headless: adding many
// files at once, and sending a large file to an FTP server on 127.0.0.1.
//   window_bench [files] [megabytes]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ftpserverfixture.h"
#include "session/keptorder.h"
#include "ui/ftp.h"
#include "ui/seams.h"

int main(int argc, char** argv) {
  QTemporaryDir config;
  // Every per-user folder (customer details, the kept order, receipts) is
  // under this one.
  qputenv("HOME", config.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  qputenv("XDG_DATA_HOME", config.path().toUtf8());
  QApplication app(argc, argv);
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const qint64 megabytes = argc > 2 ? std::atoll(argv[2]) : 256;
  seams::SetBoxHandler(
      [](const QString& text, bool) { std::fprintf(stderr, "box: %s\n", qPrintable(text)); });
  // An order kept by an earlier window of the run is not continued.
  seams::SetQuestionHandler([](const QString&) { return false; });

  QTemporaryDir images;
  QStringList names;
  for (int i = 0; i < files; ++i) names << images.path() + QStringLiteral("/image%1.jpg").arg(i);
  {
    TForm1 window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    while (!window.KeptOrderSettled())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    seams::SetNextOpenFileNames(names);
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(window.AddFiles, Qt::LeftButton);
    QCoreApplication::processEvents();
    std::printf("add %d files at once: %lld ms\n", files, static_cast<long long>(timer.elapsed()));
    // Keeping the open order of that many lines, a second after a change:
    // the window's own part (taking the order) and the whole write on the
    // writer's thread (composed, written, flushed to the disk); medians of 7.
    const auto median = [](std::vector<qint64> times) {
      std::sort(times.begin(), times.end());
      return QStringLiteral("%1 ms (median of 7; min %2, max %3)")
          .arg(static_cast<double>(times[3]) / 1e6, 0, 'f', 2)
          .arg(static_cast<double>(times.front()) / 1e6, 0, 'f', 2)
          .arg(static_cast<double>(times.back()) / 1e6, 0, 'f', 2);
    };
    std::vector<qint64> takes;
    std::vector<qint64> writes;
    for (int run = 0; run < 7; ++run) {
      QElapsedTimer clock;
      clock.start();
      const keep::Order order = window.OpenOrder();
      takes.push_back(clock.nsecsElapsed());
      clock.restart();
      window.KeepOrderNow();
      writes.push_back(clock.nsecsElapsed());
    }
    std::printf("keep the open order of %d lines: the window's part %s; the write %s\n", files,
                qPrintable(median(takes)), qPrintable(median(writes)));
  }

  FtpServerProcess server;
  QString error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "server: %s\n", qPrintable(error));
    return 1;
  }
  const QString big = images.path() + QStringLiteral("/big.tif");
  {
    QFile file(big);
    file.open(QIODevice::WriteOnly);
    const QByteArray block(1 << 20, 'x');
    for (qint64 i = 0; i < megabytes; ++i) file.write(block);
  }
  TForm1 window;
  transfer::FtpSettings settings;
  settings.host = server.Host().toStdString();
  settings.port = server.Port();
  settings.user = server.User().toStdString();
  settings.password = server.Password().toStdString();
  window.SetFtpSettings(settings);
  window.show();
  seams::SetNextOpenFileNames({big});
  QTest::mouseClick(window.AddFiles, Qt::LeftButton);
  int reports = 0;
  QObject::connect(window.NMFTP1, &transfer::FtpClient::OnPacketSent, [&] { ++reports; });
  QElapsedTimer timer;
  timer.start();
  QTest::mouseClick(window.StartUpload, Qt::LeftButton);
  // The run goes on after the click; the window stays live meanwhile.
  if (window.Run().Active()) {
    QEventLoop loop;
    QObject::connect(&window.Run(), &session::OrderRun::finished, &loop, &QEventLoop::quit);
    loop.exec();
  }
  const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
  std::printf("send %lld MiB over loopback: %.2f s, %.0f MiB/s, %d progress reports\n",
              static_cast<long long>(megabytes), seconds, static_cast<double>(megabytes) / seconds,
              reports);
  return server.InboxFileSize("big.tif") == megabytes * (1 << 20) ? 0 : 1;
}
