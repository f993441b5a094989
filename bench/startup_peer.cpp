// The fair peer of startup_window: a window of the window's size built in
// code, in a program that loads libcurl and sets it up as the window's FTP
// client does. 67 widgets, as the window has: two tabs; on the first 21
// labels, 13 line edits, 8 buttons, a group box of 15 check boxes, two lists,
// a table and a progress bar; on the second a memo. The same faces (the
// form's face, the pages' Ming face at 13 px), and about as many different
// Chinese characters drawn at the start (about 180). Measured the same way
// (startup.h).
#include <curl/curl.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "startup.h"

namespace {

QString U(const char* text) {
  return QString::fromUtf8(text);
}

// The first tab's texts: what a customer reads when the window opens.
constexpr const char* kLabels[] = {"客戶名稱",
                                   "聯絡電話",
                                   "電子郵件",
                                   "統一編號",
                                   "送貨地址與取件方式",
                                   "檔案名稱",
                                   "輸出材質",
                                   "寬度（公分）",
                                   "高度（公分）",
                                   "張數",
                                   "每才單價",
                                   "本項小計",
                                   "訂單總金額",
                                   "備註事項",
                                   "待傳檔案",
                                   "已傳檔案",
                                   "傳送狀態：",
                                   "請先填寫資料再挑選圖檔",
                                   "營業時間週一至週六早上九點到晚上七點，假日休息",
                                   "如有疑問請來電洽詢服務人員或親臨門市",
                                   "傳完後我們會寄確認信到您的信箱"};
constexpr const char* kButtons[] = {"加入圖檔",       "移除選取", "開始送出", "停止傳送",
                                    "測試伺服器連線", "清除明細", "儲存設定", "關閉"};
constexpr const char* kChecks[] = {"霧膜",   "亮膜",   "雙面裱", "合板",   "硬卡",
                                   "立架",   "室內旗", "戶外旗", "穿孔",   "鋁邊",
                                   "塑膠邊", "綁繩",   "木軸",   "金屬軸", "背膠貼"};
constexpr const char* kColumns[] = {"序", "圖檔", "材料", "寬", "高", "份數", "金額", "加工"};

}  // namespace

int main(int argc, char** argv) {
  const double entered = bench::Now();
  StartupApplication app(argc, argv, entered);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  QWidget window;
  QFont pageFont;
  pageFont.setFamilies(
      {QStringLiteral("新細明體"), QStringLiteral("PMingLiU"), QStringLiteral("AR PL UMing TW")});
  pageFont.setPixelSize(13);
  window.setFont(pageFont);
  window.setWindowTitle(U("輸出訂單上傳"));

  auto* tabs = new QTabWidget(&window);
  tabs->setFont(pageFont);
  auto* order = new QWidget;
  auto* usage = new QWidget;
  tabs->addTab(order, U("訂單"));
  tabs->addTab(usage, U("說明"));

  auto* grid = new QGridLayout(order);
  int row = 0;
  for (const char* text : kLabels) {
    grid->addWidget(new QLabel(U(text), order), row % 11, (row / 11) * 2);
    ++row;
  }
  for (int i = 0; i < 13; ++i) {
    auto* edit = new QLineEdit(order);
    if (i == 9) edit->setText(QStringLiteral("1"));
    grid->addWidget(edit, i % 11, 1 + (i / 11) * 2);
  }
  auto* buttons = new QHBoxLayout;
  for (const char* text : kButtons) buttons->addWidget(new QPushButton(U(text), order));
  grid->addLayout(buttons, 11, 0, 1, 4);

  auto* finishing = new QGroupBox(U("後續加工"), order);
  auto* boxes = new QGridLayout(finishing);
  int box = 0;
  for (const char* text : kChecks) {
    boxes->addWidget(new QCheckBox(U(text), finishing), box / 5, box % 5);
    ++box;
  }
  grid->addWidget(finishing, 12, 0, 1, 4);

  auto* waiting = new QListWidget(order);
  auto* sent = new QListWidget(order);
  grid->addWidget(waiting, 0, 4, 6, 1);
  grid->addWidget(sent, 6, 4, 6, 1);

  auto* table = new QTableWidget(3, 8, order);
  QStringList headers;
  for (const char* text : kColumns) headers << U(text);
  table->setHorizontalHeaderLabels(headers);
  table->setItem(0, 2, new QTableWidgetItem(U("相片紙")));
  table->setItem(1, 2, new QTableWidgetItem(U("布旗（防水）")));
  table->setItem(2, 2, new QTableWidgetItem(U("背膠海報（大型）")));
  grid->addWidget(table, 13, 0, 1, 5);

  auto* progress = new QProgressBar(order);
  progress->setRange(0, 100);
  grid->addWidget(progress, 14, 0, 1, 5);

  auto* usageLayout = new QVBoxLayout(usage);
  auto* memo = new QPlainTextEdit(usage);
  memo->setReadOnly(true);
  memo->setPlainText(
      U("一、填好客戶資料。\n二、加入要輸出的圖檔，逐一選擇材質與尺寸。\n"
        "三、按下開始送出，等候狀態顯示完成。\n四、傳送中可隨時停止，下次再繼續。"));
  usageLayout->addWidget(memo);

  auto* outer = new QVBoxLayout(&window);
  outer->addWidget(tabs);
  QFont formFont(QStringLiteral("MS Sans Serif"));
  formFont.setPixelSize(11);
  window.setFont(formFont);
  app.Mark("constructed");
  window.show();
  app.Mark("show_called");
  const int code = app.exec();
  curl_global_cleanup();
  return code;
}
