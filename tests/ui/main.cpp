#include <QApplication>
#include <QTest>

#include <cstring>
#include <memory>

#include "window_test.h"

// Runs one window test class, named as the first argument (each is its own
// ctest entry), or all of them in turn; the rest of the arguments go to
// QTest (a test function's name, -o, ...).
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Lumaro"));
  QApplication::setApplicationName(QStringLiteral("online-output"));
  const char* only = nullptr;
  if (argc > 1 && argv[1][0] != '-') {
    only = argv[1];
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  const auto run = [&](const char* name, auto makeTest) {
    if (only && std::strcmp(only, name) != 0) return 0;
    const auto test = makeTest();
    return QTest::qExec(test.get(), argc, argv);
  };
  int failed = 0;
  failed += run("WindowTest", [] { return std::make_unique<WindowTest>(); });
  failed += run("UploadTest", [] { return std::make_unique<UploadTest>(); });
  failed += run("UploadFaultTest", [] { return std::make_unique<UploadFaultTest>(); });
  failed += run("KeptOrderTest", [] { return std::make_unique<KeptOrderTest>(); });
  failed += run("OrderSurvivesTest", [] { return std::make_unique<OrderSurvivesTest>(); });
  failed += run("RecordsTest", [] { return std::make_unique<RecordsTest>(); });
  return failed == 0 ? 0 : 1;
}
