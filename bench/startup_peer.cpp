// The fair peer of startup_window: a window with a few Chinese labels in the
// window's fonts (the form's face, the pages' Ming face in pixels), in a
// program that loads libcurl and sets it up as the window's FTP client does.
// Measured the same way (startup.h).
#include <curl/curl.h>

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "startup.h"

int main(int argc, char** argv) {
  const double entered = bench::Now();
  StartupApplication app(argc, argv, entered);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  QWidget window;
  QFont formFont(QStringLiteral("MS Sans Serif"));
  formFont.setPixelSize(11);
  window.setFont(formFont);
  QFont pageFont;
  pageFont.setFamilies(
      {QStringLiteral("新細明體"), QStringLiteral("PMingLiU"), QStringLiteral("AR PL UMing TW")});
  pageFont.setPixelSize(13);
  auto* page = new QWidget(&window);
  page->setFont(pageFont);
  auto* layout = new QVBoxLayout(page);
  for (const char* text : {"加入檔案", "開始上傳", "中斷上傳", "待傳區", "輸出明細", "狀態"})
    layout->addWidget(new QLabel(QString::fromUtf8(text), page));
  auto* outer = new QVBoxLayout(&window);
  outer->addWidget(page);
  app.Mark("constructed");
  window.show();
  app.Mark("show_called");
  const int code = app.exec();
  curl_global_cleanup();
  return code;
}
