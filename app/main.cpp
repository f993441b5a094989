#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QTextStream>
#include <QWindow>

#include <exception>

#ifdef _WIN32
#include <windows.h>
#endif

#include "app/identity.h"
#include "order/cp950.h"
#include "order/tables.h"
#include "ui/ftp.h"
#include "ui/translations.h"

namespace {

// Ends the event loop once `window` is on the screen. Used only when the
// environment sets ONLINE_OUTPUT_EXIT_WHEN_SHOWN, by the package checks, to
// know that the installed program starts and shows its window; set to
// "report", it also writes what the shown window offers to standard output:
// the title, then the material chooser's entries, each with the unit price a
// pick of it gives (a TAB between), a line each.
class QuitWhenExposed final : public QObject {
 public:
  QuitWhenExposed(QWindow* window, const TForm1* form, bool report)
      : QObject(window), form_(form), report_(report) {
    window->installEventFilter(this);
    if (window->isExposed()) Quit();
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) Quit();
    return false;
  }

 private:
  void Quit() {
    if (report_ && !reported_) {
      reported_ = true;
      QTextStream out(stdout);
      out << form_->windowTitle() << '\n';
      const QListWidget* chooser = form_->ListBox2;
      for (int i = 0; i < chooser->count() && i < order::kMaterialRecords; ++i)
        out << chooser->item(i)->text() << '\t' << order::MaterialTable[i].price << '\n';
      out.flush();
    }
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  }

  const TForm1* form_;
  bool report_;
  bool reported_ = false;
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
  // The copy's own folders, so that two shops' copies keep their customers'
  // details and orders apart.
  QApplication::setOrganizationName(QString::fromLatin1(identity::kOrganization));
  QApplication::setApplicationName(QString::fromLatin1(identity::kApplication));
  // The desktop entry's name, so that a desktop shows the window with its icon.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(identity::kDesktopEntry));
  // Qt's own texts (file dialog, context menus) in Traditional Chinese.
  translations::LoadQtTranslations();
  // The application's title "線上輸出" is given to every message box itself: as
  // Qt's display name it would be appended to the window caption.
  try {
    TForm1 form;
    form.show();
    if (qEnvironmentVariableIsSet("ONLINE_OUTPUT_EXIT_WHEN_SHOWN")) {
      new QuitWhenExposed(form.windowHandle(), &form,
                          qgetenv("ONLINE_OUTPUT_EXIT_WHEN_SHOWN") == "report");
    }
    app.exec();
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QStringLiteral("線上輸出"),
                          QString::fromStdString(order::Cp950ToUtf8(error.what())));
    return 1;
  }
  return 0;
}
