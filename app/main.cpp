#include <QApplication>
#include <QMessageBox>

#include <exception>

#include "cp950.h"
#include "ftp.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Lumaro"));
  QApplication::setApplicationName(QStringLiteral("online-output"));
  QApplication::setApplicationDisplayName(QStringLiteral("線上輸出"));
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
