// The real window in a process of its own.
//  - Sending an order to a test server: the kept-order test kills it mid-run
//    (SIGKILL), as a crash or a power cut would, and then starts the window
//    again in its own process.
//  - With --first-paint: once the window's first drawing is done, it prints
//    the image-format plug-ins the process has loaded (their paths from
//    /proc/self/maps, a line each), then "drawn", and exits.
// usage: window_helper HOME PORT USER PASSWORD FILE...
//        window_helper --first-paint HOME
#include <QApplication>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>

#include "ui/ftp.h"
#include "ui/seams.h"
#include "windowfixture.h"

namespace {

// Once the window's first expose event has been handled (the window drawn),
// prints what --first-paint reports and ends the event loop.
class ReportWhenDrawn final : public QObject {
 public:
  explicit ReportWhenDrawn(QWindow* window) : QObject(window) {
    window->installEventFilter(this);
    done_ = window->isExposed();
    if (done_)
      QMetaObject::invokeMethod(
          this, [] { Report(); }, Qt::QueuedConnection);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!done_ && event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      done_ = true;
      // Queued: it runs after the expose event has been handled.
      QMetaObject::invokeMethod(
          this, [] { Report(); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  static void Report() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    QSet<QString> plugIns;
    if (maps.open(QIODevice::ReadOnly)) {
      for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf('/');
        if (at >= 0 && line.contains("/imageformats/"))
          plugIns.insert(QString::fromLocal8Bit(line.mid(at)));
      }
    }
    for (const QString& path : plugIns) std::printf("%s\n", qPrintable(path));
    std::printf("drawn\n");
    std::fflush(stdout);
    QCoreApplication::quit();
  }

  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const bool firstPaint = argc == 3 && QByteArray(argv[1]) == "--first-paint";
  if (!firstPaint && argc < 6) {
    std::fprintf(stderr,
                 "usage: window_helper HOME PORT USER PASSWORD FILE...\n"
                 "       window_helper --first-paint HOME\n");
    return 2;
  }
  WindowFixture::UseHome(QString::fromLocal8Bit(argv[firstPaint ? 2 : 1]));
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Lumaro"));
  QApplication::setApplicationName(QStringLiteral("online-output"));
  seams::SetBoxHandler(
      [](const QString& text, bool) { std::fprintf(stderr, "box: %s\n", qPrintable(text)); });
  if (firstPaint) {
    TForm1 window;
    window.show();
    new ReportWhenDrawn(window.windowHandle());
    return app.exec();
  }
  seams::SetQuestionHandler([](const QString&) { return true; });
  TForm1 window;
  transfer::FtpSettings settings;
  settings.host = "127.0.0.1";
  settings.port = static_cast<int>(QByteArray(argv[2]).toInt());
  settings.user = argv[3];
  settings.password = argv[4];
  window.SetFtpSettings(settings);
  window.show();
  QStringList files;
  for (int i = 5; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
  QTimer::singleShot(0, &window, [&] {
    seams::SetNextOpenFileNames(files);
    QTest::mouseClick(window.AddFiles, Qt::LeftButton);
    QTest::mouseClick(window.StartUpload, Qt::LeftButton);
  });
  return app.exec();
}
