#include <QApplication>
#include <QTest>

#include "window_test.h"

// Runs every window test class in one application, headless.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Lumaro"));
  QApplication::setApplicationName(QStringLiteral("online-output"));
  int failed = 0;
  {
    WindowTest test;
    failed += QTest::qExec(&test, argc, argv);
  }
  {
    UploadTest test;
    failed += QTest::qExec(&test, argc, argv);
  }
  {
    UploadFaultTest test;
    failed += QTest::qExec(&test, argc, argv);
  }
  return failed == 0 ? 0 : 1;
}
