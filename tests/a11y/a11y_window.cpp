// The order window as the accessibility test drives it: the program's own
// window, talking to the test's FTP server on 127.0.0.1, with the files the
// next "加入檔案" chooses given by the test instead of a file dialog.
//
// Environment:
//   A11Y_FTP_PORT      the test server's port on 127.0.0.1
//   A11Y_FTP_USER      its user
//   A11Y_FTP_PASSWORD  its password
//   A11Y_OPEN_FILES    what "加入檔案" chooses: a path a line; a blank line
//                      ends the choice of one press and starts the next
// Every other setting (config folder, display, D-Bus) is the test's.
#include <QApplication>
#include <QPushButton>
#include <QStringList>

#include <memory>

#include "ui/ftp.h"
#include "ui/seams.h"
#include "ui/translations.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Lumaro"));
  QApplication::setApplicationName(QStringLiteral("online-output"));
  translations::LoadQtTranslations();

  TForm1 form;
  transfer::FtpSettings settings;
  settings.host = "127.0.0.1";
  settings.port = qEnvironmentVariableIntValue("A11Y_FTP_PORT");
  settings.user = qEnvironmentVariable("A11Y_FTP_USER").toStdString();
  settings.password = qEnvironmentVariable("A11Y_FTP_PASSWORD").toStdString();
  // A test that goes wrong ends in seconds, not in the minutes a customer's line may need.
  settings.connectTimeoutMs = 5000;
  settings.replyTimeoutMs = 10000;
  settings.acceptTimeoutMs = 10000;
  settings.stallTimeoutMs = 10000;
  form.SetFtpSettings(settings);
  // One choice for each press, in turn; after the last, the dialog is cancelled.
  auto choices = std::make_shared<QStringList>(
      qEnvironmentVariable("A11Y_OPEN_FILES").split(QStringLiteral("\n\n"), Qt::SkipEmptyParts));
  const auto armNextChoice = [choices] {
    seams::SetNextOpenFileNames(
        choices->isEmpty() ? QStringList()
                           : choices->takeFirst().split(QLatin1Char('\n'), Qt::SkipEmptyParts));
  };
  armNextChoice();
  // The window's own handler has run (it was connected first): the next press gets the next choice.
  QObject::connect(form.AddFiles, &QPushButton::clicked, &form, armNextChoice);

  form.show();
  // On a desktop the window manager makes the new window active; the test's
  // bare X server has none, so the window asks for the keyboard itself.
  form.activateWindow();
  return app.exec();
}
