// The peer of startup_window: the smallest Qt Widgets program, one empty
// window, measured the same way (startup.h).
#include <QWidget>

#include "startup.h"

int main(int argc, char** argv) {
  const double entered = bench::Now();
  StartupApplication app(argc, argv, entered);
  QWidget window;
  app.Mark("constructed");
  window.show();
  app.Mark("show_called");
  return app.exec();
}
