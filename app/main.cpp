#include <QApplication>
#include <QMessageBox>

#include <exception>

#include "cp950.h"
#include "ftp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Lumaro"));
  QApplication::setApplicationName(QStringLiteral("online-output"));
  // The application's title "線上輸出" is given to every message box itself: as
  // Qt's display name it would be appended to the window caption.
  try {
    TForm1 form;
    form.show();
    app.exec();
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QStringLiteral("線上輸出"),
                          QString::fromStdString(order::Cp950ToUtf8(error.what())));
    return 1;
  }
  return 0;
}
