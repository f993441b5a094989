// The real window in a process of its own, sending an order to a test
// server: the kept-order test kills it mid-run (SIGKILL), as a crash or a
// power cut would, and then starts the window again in its own process.
// usage: window_helper HOME PORT USER PASSWORD FILE...
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "ui/ftp.h"
#include "ui/seams.h"
#include "windowfixture.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: window_helper HOME PORT USER PASSWORD FILE...\n");
    return 2;
  }
  WindowFixture::UseHome(QString::fromLocal8Bit(argv[1]));
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Lumaro"));
  QApplication::setApplicationName(QStringLiteral("online-output"));
  seams::SetBoxHandler(
      [](const QString& text, bool) { std::fprintf(stderr, "box: %s\n", qPrintable(text)); });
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
