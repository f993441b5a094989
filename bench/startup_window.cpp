// Start-up of the real window, started as app/main.cpp starts it; prints the
// time from the launch to the window shown (startup.h) and exits.
#include "startup.h"
#include "ui/ftp.h"

int main(int argc, char** argv) {
  const double entered = bench::Now();
  StartupApplication app(argc, argv, entered);
  QApplication::setOrganizationName(QStringLiteral("Lumaro"));
  QApplication::setApplicationName(QStringLiteral("online-output"));
  TForm1 form;
  app.Mark("constructed");
  form.show();
  app.Mark("show_called");
  return app.exec();
}
