#include <QApplication>
#include <QMessageBox>
#include <QWindow>

#include <exception>

#ifdef _WIN32
#include <windows.h>
#endif

#include "order/cp950.h"
#include "ui/ftp.h"
#include "ui/translations.h"

namespace {

// Ends the event loop once `window` is on the screen. Used only when the
// environment sets ONLINE_OUTPUT_EXIT_WHEN_SHOWN, by the package check, to know
// that the installed program starts and shows its window.
class QuitWhenExposed final : public QObject {
 public:
  explicit QuitWhenExposed(QWindow* window) : QObject(window) {
    window->installEventFilter(this);
    if (window->isExposed()) Quit();
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) Quit();
    return false;
  }

 private:
  static void Quit() {
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  }
};

#ifdef _WIN32
// Wine's ntdll exports wine_get_version; Windows' own does not.
bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Qt draws text on Windows with glyphs that GDI renders. Wine's GDI renders
  // antialiased glyphs from the outlines alone and never takes a font's
  // hand-drawn bitmaps, so the thin strokes of a Ming face such as AR PL UMing
  // (which asks for greyscale at every size) come out pale grey. Under Wine
  // the text goes through DirectWrite instead, which Wine renders dark and
  // sharp; on Windows GDI stays, as in every Qt program. A platform the user
  // chose is left alone.
  if (RunsUnderWine() && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "windows:fontengine=directwrite");
#endif
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Lumaro"));
  QApplication::setApplicationName(QStringLiteral("online-output"));
  // The desktop entry's name, so that a desktop shows the window with its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.lumaro.OnlineOutput"));
  // Qt's own texts (file dialog, context menus) in Traditional Chinese.
  translations::LoadQtTranslations();
  // The application's title "線上輸出" is given to every message box itself: as
  // Qt's display name it would be appended to the window caption.
  try {
    TForm1 form;
    form.show();
    if (qEnvironmentVariableIsSet("ONLINE_OUTPUT_EXIT_WHEN_SHOWN")) {
      new QuitWhenExposed(form.windowHandle());
    }
    app.exec();
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QStringLiteral("線上輸出"),
                          QString::fromStdString(order::Cp950ToUtf8(error.what())));
    return 1;
  }
  return 0;
}
