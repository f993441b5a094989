// The tab 傳送紀錄 of the real window against the real test FTP server: each
// file's state through a run that fails, a restart and a run that loses its
// connection and goes on; the whole order's total; the past orders from
// their receipts on disk; the receipt folder button; the controls' names.

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableView>

#include "order/cp950.h"
#include "session/receipt.h"
#include "session/receipts.h"
#include "transfer/orderdetails.h"
#include "ui/ftp_records.h"
#include "uploadfixture.h"
#include "window_test.h"

namespace {

RecordsTab& Tab() {
  return *up->W().TabSheet3;
}

// The text of `column` of every row of a table.
QStringList Column(const QTableView* table, int column) {
  QStringList texts;
  const QAbstractItemModel* model = table->model();
  for (int row = 0; row < model->rowCount(); ++row)
    texts << model->index(row, column).data().toString();
  return texts;
}

// "name: state" of every file of the open order.
QStringList States() {
  const QStringList names = Column(Tab().RecordsFiles, 0);
  const QStringList states = Column(Tab().RecordsFiles, 1);
  QStringList rows;
  for (qsizetype k = 0; k < names.size(); ++k) rows << names[k] + QStringLiteral(": ") + states[k];
  return rows;
}

QString Detail(int row) {
  return Tab().RecordsFiles->model()->index(row, 2).data().toString();
}

void ShowTab() {
  up->W().PageControl1->setCurrentWidget(&Tab());
  QTRY_VERIFY(Tab().isVisible());
}

// Each state a row of the files' table goes through, as the view is told
// (the percentages of one send as one "傳送中").
class StateTrace {
 public:
  explicit StateTrace(int row) : row_(row) {
    const QAbstractItemModel* model = Tab().RecordsFiles->model();
    QObject::connect(model, &QAbstractItemModel::dataChanged, &context_,
                     [this, model](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                       if (row_ < topLeft.row() || row_ > bottomRight.row()) return;
                       QString state = model->index(row_, 1).data().toString();
                       if (state.startsWith(QStringLiteral("傳送中"))) {
                         percents << state;
                         state = QStringLiteral("傳送中");
                       }
                       if (states.isEmpty() || states.last() != state) states << state;
                     });
  }
  QStringList states;
  QStringList percents;

 private:
  int row_;
  QObject context_;
};

constexpr qint64 kBig = 24000000;  // far more than the loopback sockets buffer

}  // namespace

void RecordsTest::fileStatesThroughAFailureARetryAndARestart() {
  FtpServerProcess::Options options;
  // b.jpg is refused at its first STOR; at its second its data connection
  // drops after 1 MiB (the cut copy stays at this server).
  options.faults = QStringList{QStringLiteral("STOR#3 b.jpg=553 Could not create file."),
                               QStringLiteral("mid-data#1 b.jpg=426 Connection closed.")};
  options.midDataAfterBytes = 1024 * 1024;
  auto server = StartServer(options);
  up->UseServer(*server, 2000);
  WindowFixture& fx = *up->window;
  fx.AddFiles({up->Image("a.jpg", 3000), up->Image("b.jpg", kBig), up->Image("c.jpg", 5000)});
  up->TypeSize(0, "60", "90");
  up->TypeSize(1, "120", "45");
  up->TypeSize(2, "30", "30");
  // Every change of the tab's tables keeps the model contract (a breach aborts).
  using Tester = QAbstractItemModelTester;
  auto filesTester =
      std::make_unique<Tester>(Tab().RecordsFiles->model(), Tester::FailureReportingMode::Fatal);
  auto pastTester = std::make_unique<Tester>(Tab().RecordsPastOrders->model(),
                                             Tester::FailureReportingMode::Fatal);
  // A file taken out of the order leaves the tab too.
  fx.AddFiles({up->Image("x.jpg", 10)});
  QCOMPARE(States().size(), 4);
  fx.ClickEntry(3);
  QTest::mouseClick(up->W().FilesCancel, Qt::LeftButton);
  QCOMPARE(States(), (QStringList{"a.jpg: 等待", "b.jpg: 等待", "c.jpg: 等待"}));
  ShowTab();
  QCOMPARE(Tab().LbRecordsTotal->text(), QStringLiteral("本訂單合計: 13 才, 650 元"));
  QVERIFY(!Tab().OpenReceiptFolder->isEnabled());
  up->W().PageControl1->setCurrentIndex(0);

  // --- the first run: a.jpg arrives, b.jpg is refused
  StateTrace firstTrace(1);
  up->Start();
  QCOMPARE(fx.errors.size(), 1);
  QCOMPARE(States(), (QStringList{"a.jpg: 已送達", "b.jpg: 失敗", "c.jpg: 等待"}));
  const QRegularExpression arrived(
      QStringLiteral(R"(^3,000 位元組, \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)"));
  QVERIFY2(arrived.match(Detail(0)).hasMatch(), qPrintable(Detail(0)));
  // The reason is the error box's, in Chinese.
  QVERIFY(fx.leads.first().contains(QStringLiteral("「b.jpg」")));
  QCOMPARE(Detail(1), fx.leads.first());
  QCOMPARE(Tab().LbRecordsRun->text(), QStringLiteral("傳送失敗: ") + fx.leads.first());
  QCOMPARE(firstTrace.states, (QStringList{"傳送中", "失敗"}));
  const QString folder = Tab().OrderFolder();
  QVERIFY(folder.startsWith(receipt::ReceiptsFolder()));
  QTest::mouseClick(up->W().AbortFtp, Qt::LeftButton);

  // --- the next start: what reached the shop comes from the receipt
  up->W().KeepOrderNow();
  filesTester.reset();
  pastTester.reset();
  fx.Restart();
  filesTester =
      std::make_unique<Tester>(Tab().RecordsFiles->model(), Tester::FailureReportingMode::Fatal);
  pastTester = std::make_unique<Tester>(Tab().RecordsPastOrders->model(),
                                        Tester::FailureReportingMode::Fatal);
  QCOMPARE(fx.questions.size(), 1);
  QCOMPARE(States(), (QStringList{"a.jpg: 已送達", "b.jpg: 等待", "c.jpg: 等待"}));
  const receipt::List list = receipt::ReadList(folder);
  QCOMPARE(list.files.size(), 2u);  // $a.jpg.txt, a.jpg
  QCOMPARE(Detail(0), QStringLiteral("3,000 位元組, ") + list.files[1].time);
  // The window's total counts what waits; the tab's the whole order, each
  // line once (b's and c's lines are the shop's, in the receipt's copy).
  // (The window sums the order a moment after it came back.)
  QTRY_COMPARE_WITH_TIMEOUT(up->W().LbOrderTotal->text(), QStringLiteral("合計: 7 才, 350 元"),
                            kStateTimeoutMs);
  ShowTab();
  QCOMPARE(Tab().LbRecordsTotal->text(),
           QStringLiteral("本訂單合計: 13 才, 650 元 (已在輸出中心: 13 才, 650 元)"));
  QCOMPARE(Tab().OrderFolder(), folder);

  // --- the run after it: b.jpg's connection drops, the run logs in again,
  // waits for the cut copy, then sends b.jpg under a free name
  up->UseServer(*server, 2000);
  up->W().Run().SetSecondMs(1);
  fx.errors.clear();
  StateTrace trace(1);
  StateTrace traceC(2);
  // Whenever the status shows the percentage of the file in flight, its
  // row shows the same.
  int compared = 0;
  QStringList mismatches;
  QObject context;
  QObject::connect(up->W().NMFTP1, &transfer::FtpClient::OnPacketSent, &context, [&] {
    if (up->W().Run().InFlight() == 0 || !up->W().LbStatus->text().endsWith(u'%')) return;
    const bool c = up->W().Run().CurrentFile() == QStringLiteral("c.jpg");
    if (up->W().NMFTP1->BytesTotal() != (c ? 5000 : kBig)) return;
    const int row = c ? 2 : 1;
    const QString shown = Tab().RecordsFiles->model()->index(row, 1).data().toString();
    ++compared;
    if (shown != QStringLiteral("傳送中 ") + up->W().LbStatus->text())
      mismatches << shown + QStringLiteral(" / ") + up->W().LbStatus->text();
  });
  up->Start();
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
  QCOMPARE(up->W().LbStatus->text(), QStringLiteral("傳送完畢"));
  QVERIFY(server->InboxFile("b(2).jpg"));
  QCOMPARE(trace.states, (QStringList{"傳送中", "重試中", "傳送中", "已送達"}));
  QCOMPARE(traceC.states, (QStringList{"傳送中", "已送達"}));
  QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(u'\n')));
  QVERIFY(compared > 0);
  QCOMPARE(States(), (QStringList{"a.jpg: 已送達", "b(2).jpg: 已送達", "c.jpg: 已送達"}));
  QVERIFY2(Detail(2).startsWith(QStringLiteral("5,000 位元組, ")), qPrintable(Detail(2)));
  QCOMPARE(Tab().LbRecordsRun->text(), QStringLiteral("傳送完畢"));
  // b(2).jpg's short order details file names b's line again: counted once.
  QCOMPARE(Tab().LbRecordsTotal->text(),
           QStringLiteral("本訂單合計: 13 才, 650 元 (已在輸出中心: 13 才, 650 元)"));

  // --- the order among the past orders; its folder opens
  QStringList opened;
  seams::SetFolderHandler([&](const QString& path) {
    opened << path;
    return true;
  });
  const auto restore = qScopeGuard([] { seams::SetFolderHandler(nullptr); });
  const QTableView* past = Tab().RecordsPastOrders;
  QCOMPARE(Column(past, 0), QStringList{receipt::FolderDate(QFileInfo(folder).fileName())});
  QCOMPARE(Column(past, 1), QStringList{"3"});
  QCOMPARE(Column(past, 2), QStringList{"13"});
  QCOMPARE(Column(past, 3), QStringList{"650"});
  QCOMPARE(Column(past, 4), QStringList{"完整"});
  QVERIFY(Tab().OpenReceiptFolder->isEnabled());
  QTest::mouseClick(Tab().OpenReceiptFolder, Qt::LeftButton);
  QCOMPARE(opened, QStringList{folder});

  // A new order starts afresh.
  fx.AddFiles({up->Image("d.jpg", 100)});
  QCOMPARE(States(), QStringList{"d.jpg: 等待"});
  QCOMPARE(Tab().OrderFolder(), QString());
}

// Sizes typed while the tab was never shown: the total it shows while the
// run goes is the order's as the run found it.
void RecordsTest::theTotalDuringARunHasTheLastEdits() {
  auto server = StartServer();
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  fx.AddFiles({up->Image("a.jpg", 3000)});
  up->TypeSize(0, "60", "90");
  QVERIFY(!Tab().isVisible());
  QString during;
  QObject context;
  QObject::connect(&up->W().Run(), &session::OrderRun::filesStarting, &context,
                   [&] { during = Tab().LbRecordsTotal->text(); });
  up->Start();
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
  QCOMPARE(during, QStringLiteral("本訂單合計: 6 才, 300 元"));
}

void RecordsTest::pastOrdersFromTheirReceipts() {
  WindowFixture& fx = *up->window;
  const QString root = receipt::ReceiptsFolder();
  QVERIFY(root.startsWith(fx.Documents()));
  // A whole receipt: its order details copy and its list.
  const QString whole = root + QStringLiteral("/2026-12-31 10-00-00");
  QVERIFY(QDir().mkpath(whole));
  order::OrderSheet sheet;
  sheet.InitSheet();
  sheet.AddFileLine("poster.jpg", 1);
  sheet.SetCell(order::kColWidth, 1, "60");
  sheet.SetCell(order::kColHeight, 1, "90");
  sheet.RecalcLine(1);
  const std::string details = transfer::ComposeOrderDetails(
      sheet, {1}, {order::Utf8ToCp950("備註"), "", "", "", ""}, "12/31/2026  10:0:0",
      [] { return std::string("12/31/2026  10:0:1"); });
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
  };
  QVERIFY(write(whole + QStringLiteral("/$poster.jpg.txt"), QByteArray::fromStdString(details)));
  const QByteArray head = QByteArray("\xEF\xBB\xBF") + "list\r\n";
  QVERIFY(write(whole + u'/' + receipt::ListName(),
                head + "2026-12-31 10:00:00\t$poster.jpg.txt\t" +
                    QByteArray::number(static_cast<qsizetype>(details.size())) + "\r\n" +
                    "2026-12-31 10:00:02\tposter.jpg\t123456\r\n"));
  // A damaged one: a line of its list cannot be read, it has no copy.
  const QString damaged = root + QStringLiteral("/2027-01-01 08-00-00");
  QVERIFY(QDir().mkpath(damaged));
  QVERIFY(write(damaged + u'/' + receipt::ListName(),
                head + "2027-01-01 08:00:01\ta.jpg\t10\r\n" + "\xff\xfe garbage\r\n"));

  ShowTab();
  const QTableView* past = Tab().RecordsPastOrders;
  QCOMPARE(Column(past, 0), (QStringList{"2027-01-01 08:00:00", "2026-12-31 10:00:00"}));
  QCOMPARE(Column(past, 1), (QStringList{"1", "1"}));
  QCOMPARE(Column(past, 2), (QStringList{"0", "6"}));
  QCOMPARE(Column(past, 3), (QStringList{"0", "300"}));
  QCOMPARE(Column(past, 4), (QStringList{"收據不完整: " + receipt::ListName() + "第 3 行無法讀取",
                                         QStringLiteral("完整")}));

  // The button opens the selected order's folder, through the file manager's
  // seam; a folder gone or a file manager that fails is said.
  QVERIFY(!Tab().OpenReceiptFolder->isEnabled());
  struct Case {
    int row;
    bool opens;
    bool removeFirst;
    QString error;
  };
  const QList<Case> cases = {
      {1, true, false, QString()},
      {1, false, false,
       QStringLiteral("無法開啟收據資料夾 %1。").arg(QDir::toNativeSeparators(whole))},
      {0, true, true,
       QStringLiteral("收據資料夾 %1 已不存在。").arg(QDir::toNativeSeparators(damaged))},
  };
  for (const Case& c : cases) {
    QStringList opened;
    seams::SetFolderHandler([&](const QString& path) {
      opened << path;
      return c.opens;
    });
    const auto restore = qScopeGuard([] { seams::SetFolderHandler(nullptr); });
    fx.errors.clear();
    if (c.removeFirst) QVERIFY(QDir(damaged).removeRecursively());
    Tab().RecordsPastOrders->selectRow(c.row);
    QVERIFY(Tab().OpenReceiptFolder->isEnabled());
    QTest::mouseClick(Tab().OpenReceiptFolder, Qt::LeftButton);
    QCOMPARE(opened, c.removeFirst ? QStringList() : QStringList{whole});
    QCOMPARE(fx.errors, c.error.isEmpty() ? QStringList() : QStringList{c.error});
  }
}

void RecordsTest::everyControlHasAChineseName() {
  TForm1& w = up->W();
  QCOMPARE(w.PageControl1->count(), 3);
  QCOMPARE(w.PageControl1->tabText(2), QStringLiteral("傳送紀錄"));
  QCOMPARE(w.PageControl1->widget(2), static_cast<QWidget*>(w.TabSheet3));
  ShowTab();
  // What a screen reader hears for each control of the tab, the tab included.
  const auto nameOf = [](QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
  };
  const QList<std::pair<QString, QString>> expected = {
      {"TabSheet3", "傳送紀錄"},           {"LbRecordsFiles", "本訂單的檔案"},
      {"RecordsFiles", "本訂單的檔案"},    {"LbRecordsTotal", "本訂單合計"},
      {"LbRecordsRun", "傳送狀態"},        {"LbRecordsPast", "過去的訂單"},
      {"RecordsPastOrders", "過去的訂單"}, {"OpenReceiptFolder", "開啟收據資料夾"},
  };
  QList<std::pair<QString, QString>> heard{{Tab().objectName(), nameOf(&Tab())}};
  for (QWidget* control : Tab().findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    heard.push_back({control->objectName(), nameOf(control)});
  QCOMPARE(heard, expected);
  // The tables' columns are read with their titles; nothing in them takes edits.
  QCOMPARE(Tab().RecordsFiles->model()->headerData(1, Qt::Horizontal).toString(),
           QStringLiteral("狀態"));
  QCOMPARE(Tab().RecordsPastOrders->model()->headerData(3, Qt::Horizontal).toString(),
           QStringLiteral("元"));
  up->window->AddFiles({up->Image("a.jpg", 10)});
  const QModelIndex cell = Tab().RecordsFiles->model()->index(0, 0);
  QVERIFY(!(cell.flags() & Qt::ItemIsEditable));
  QCOMPARE(Tab().RecordsFiles->editTriggers(), QAbstractItemView::NoEditTriggers);
}
