#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "ftpserverfixture.h"
#include "order/cp950.h"
#include "session/keptorder.h"
#include "session/receipt.h"
#include "session/receipts.h"
#include "ui/customerdetails.h"
#include "ui/ftp_records.h"
#include "uploadfixture.h"
#include "window_test.h"
#include "windowfixture.h"
#include "workedexample.h"

namespace {

void SetClock(std::vector<std::tm> stamps) {
  auto next = std::make_shared<std::size_t>(0);
  seams::SetClock([stamps, next] { return stamps[std::min((*next)++, stamps.size() - 1)]; });
}

std::tm Tm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

}  // namespace

void UploadRunTest::init() {
  up = new UploadFixture;
}

void UploadRunTest::cleanup() {
  const QStringList timeouts = up->timeouts;
  delete up;
  up = nullptr;
  QVERIFY2(timeouts.isEmpty(), qPrintable(timeouts.join(u'\n')));
}

void UploadTest::orderArrivesByteForByte() {
  auto server = StartServer();
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  const QString poster = up->Image("poster.jpg", 300000);
  const QString banner = up->Image("banner.tif", 12345);
  fx.AddFiles({poster, banner});
  fx.ClickEntry(0);
  QTest::keyClicks(fx.Edit("Edit5"), "60");
  QTest::keyClicks(fx.Edit("Edit6"), "90");
  QTest::mouseClick(up->W().CheckBoxes[0], Qt::LeftButton);
  fx.ClickEntry(1);
  QTest::keyClicks(fx.Edit("Edit5"), "120");
  QTest::keyClicks(fx.Edit("Edit6"), "45");
  fx.Edit("Edit8")->selectAll();
  QTest::keyClicks(fx.Edit("Edit8"), "2");
  fx.Edit("Edit12")->setText(QStringLiteral("急件"));
  fx.Edit("Edit1")->setText(QStringLiteral("客戶甲"));
  fx.Edit("Edit3")->setText(QStringLiteral("02-555-123"));
  fx.Edit("Edit4")->setText(QStringLiteral("台北市"));
  SetClock({Tm(2011, 3, 5, 9, 7, 5), Tm(2011, 3, 5, 9, 7, 9)});
  up->Start();

  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QByteArray content;
  QVERIFY(server->InboxFile("$poster.jpg.txt", &content));
  QCOMPARE(content.toStdString(), WorkedExampleOrderDetails());
  QVERIFY(server->InboxFile("poster.jpg", &content));
  QCOMPARE(content, UploadFixture::Content(poster));
  QVERIFY(server->InboxFile("banner.tif", &content));
  QCOMPARE(content, UploadFixture::Content(banner));
  // The files on the first login, in list order; the shop's sizes of the
  // images on the second, asked while they go.
  const std::map<int, QList<QByteArray>> byConnection = server->CommandsByConnection();
  QCOMPARE(byConnection.size(), std::size_t{2});
  const QList<QByteArray> expected = {
      "USER upload", "PASS ****",       "PORT", "STOR $poster.jpg.txt", "PORT", "STOR poster.jpg",
      "PORT",        "STOR banner.tif", "QUIT"};
  QCOMPARE(RunCommands(byConnection.at(1)), expected);
  const QList<QByteArray> sizes = {"USER upload",     "PASS ****",       "PWD", "TYPE I",
                                   "SIZE poster.jpg", "SIZE banner.tif", "QUIT"};
  QCOMPARE(byConnection.at(2), sizes);
  TForm1& w = up->W();
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  QCOMPARE(w.ListBox1->count(), 0);
  QVERIFY(!w.Connected);
  for (QPushButton* button : {w.AddFiles, w.FilesCancel, w.StartUpload, w.AbortFtp, w.ExitButton})
    QVERIFY(button->isEnabled());
  for (int row = 1; row <= 2; ++row)
    for (int col = 1; col < 10; ++col) QCOMPARE(fx.Cell(col, row), QString());
  for (QCheckBox* box : w.CheckBoxes) QVERIFY(!box->isChecked());
  QVERIFY(up->TmpIsEmpty());
  // Originals stay where they were.
  QVERIFY(QFile::exists(poster));
}

void UploadTest::filesGoSideBySideWhereTheShopAllowsIt() {
  // Four logins at once: the order details file first and alone, then the
  // files over the four, each whole; the receipt and the waiting list
  // follow list order, the records tab shows every file going out, and the
  // whole run's bar only grows. The first image stops midway until the
  // others have arrived beside it.
  FtpServerProcess::Options options;
  options.faults = QStringList{QStringLiteral("mid-data f1.jpg=<pause>")};
  auto server = StartServer(options);
  up->UseServer(*server, 60000, [](transfer::FtpSettings& s) { s.connections = 4; });
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  QStringList names;
  QStringList paths;
  for (int k = 1; k <= 8; ++k) {
    names << QStringLiteral("f%1.jpg").arg(k);
    paths << up->Image(names.last(), 150000 + 1000 * k);
  }
  fx.AddFiles(paths);
  for (int k = 0; k < names.size(); ++k) up->TypeSize(k, "10", "10");
  QList<int> bar;
  QStringList left;
  QString folder;
  QStringList shownWhilePaused;
  bool released = false;
  QObject context;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &context, [&] {
    if (!w.RunProgressBar->isVisible()) return;
    if (bar.isEmpty() || bar.last() != w.RunProgressBar->value()) bar << w.RunProgressBar->value();
    if (!w.ReceiptFolder().isEmpty()) folder = w.ReceiptFolder();
    // The waiting list loses files from its top only.
    QStringList now;
    for (int row = 0; row < w.ListBox1->count(); ++row)
      now << QFileInfo(w.ListBox1->item(row)->text()).fileName();
    if (now != names.mid(names.size() - now.size())) left << now.join(u' ');
    // While f1 waits, the others go and arrive beside it: once the records
    // tab shows all eight going (those the shop has at 100%), f1 goes on.
    if (released || !server->HasEvent("paused f1.jpg")) return;
    const QAbstractItemModel* records = w.TabSheet3->RecordsFiles->model();
    QStringList states;
    for (int row = 0; row < records->rowCount(); ++row)
      states << records->index(row, 1).data().toString();
    if (states.filter(QStringLiteral("傳送中 100%")).size() < 7) return;
    shownWhilePaused = states;
    released = true;
    server->Release();
  });
  watch.start(5);
  up->Start();
  watch.stop();

  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  QCOMPARE(w.ListBox1->count(), 0);
  for (int k = 0; k < names.size(); ++k) {
    QByteArray content;
    QVERIFY(server->InboxFile(names[k].toUtf8(), &content));
    QCOMPARE(content, UploadFixture::Content(paths[k]));
  }
  QCOMPARE(server->FileLogins(), 4);
  // Nothing of an image was asked for before the order details file was
  // whole at the shop.
  const QList<QByteArray> events = server->Events();
  const auto stored = std::find(events.begin(), events.end(), QByteArray("stored $f1.jpg.txt"));
  QVERIFY(stored != events.end());
  for (auto e = events.begin(); e != stored; ++e)
    QVERIFY2(!(e->startsWith("command ") && e->contains(" STOR f")), e->constData());
  QVERIFY2(left.isEmpty(), qPrintable(left.join(u'\n')));
  QVERIFY(released);
  QVERIFY2(shownWhilePaused.first().startsWith(QStringLiteral("傳送中 ")) &&
               shownWhilePaused.first() != QStringLiteral("傳送中 100%"),
           qPrintable(shownWhilePaused.join(u' ')));
  QVERIFY(std::is_sorted(bar.cbegin(), bar.cend()));
  QVERIFY(std::any_of(bar.cbegin(), bar.cend(), [](int v) { return v > 0 && v < 100; }));
  const receipt::List list = receipt::ReadList(folder);
  QStringList listed;
  for (const auto& file : list.files) listed << file.name;
  QCOMPARE(listed, QStringList{QStringLiteral("$f1.jpg.txt")} + names);
}

void UploadTest::abortReachesEveryLoginSendingSideBySide() {
  // 中斷上傳 while four files go side by side stops every one of them: the
  // files the shop has not confirmed stay waiting, and the next run sends
  // them, each whole and once.
  FtpServerProcess::Options options;
  options.faults = QStringList{QStringLiteral("mid-data#4=<pause>")};
  options.deleteIncomplete = true;
  auto server = StartServer(options);
  // Passive: the test server makes a file at STOR, before an active data
  // connection has come; one stopped in between would stay empty there.
  up->UseServer(*server, 60000, [](transfer::FtpSettings& s) {
    s.connections = 4;
    s.passive = true;
  });
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  QStringList paths;
  for (int k = 1; k <= 6; ++k) paths << up->Image(QStringLiteral("f%1.jpg").arg(k), 200000);
  fx.AddFiles(paths);
  for (int k = 0; k < paths.size(); ++k) up->TypeSize(k, "10", "10");
  QObject context;
  bool pressed = false;
  QObject::connect(&w.Run(), &session::OrderRun::phaseChanged, &context, [&] {
    if (pressed || w.Run().GetPhase() != session::OrderRun::Phase::kFiles) return;
    pressed = true;
    QTimer::singleShot(0, &context, [&] {
      if (!ProcessEventsUntil([&] { return server->HasEvent("paused "); })) return;
      QTest::mouseClick(w.AbortFtp, Qt::LeftButton);
    });
  });
  up->Start();
  QCOMPARE(w.LbStatus->text(), QStringLiteral("已中斷上傳"));
  QVERIFY(w.ListBox1->count() > 0);
  QVERIFY(w.ListBox1->count() <= 6);
  // The paused upload reads on and meets its reset; what broke off is
  // removed, as the shops' servers do.
  server->Release();
  QVERIFY(ProcessEventsUntil([&] {
    for (const QString& path : paths) {
      const qint64 size = server->InboxFileSize(QFileInfo(path).fileName().toUtf8());
      if (size != -1 && size != 200000) return false;
    }
    return true;
  }));
  // The next run: what the shop holds whole leaves, the rest goes.
  up->Start();
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  QCOMPARE(w.ListBox1->count(), 0);
  for (const QString& path : paths)
    QCOMPARE(server->InboxFileSize(QFileInfo(path).fileName().toUtf8()), 200000);
  std::map<QByteArray, int> stores;
  for (const QByteArray& command : server->Commands())
    if (command.startsWith("STOR f")) ++stores[command];
  for (const auto& [command, count] : stores) QVERIFY2(count <= 2, command.constData());
}

void UploadTest::orderThatLacksSomethingAsksFirst_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("height");  // of the second line
  QTest::addColumn<bool>("send");       // the answer: 確定
  QTest::addColumn<QString>("asked");   // "" for no question
  QTest::addColumn<QString>("focus");   // where 取消 takes the customer
  QTest::newRow("complete") << QStringLiteral("客戶甲") << QStringLiteral("45") << true << QString()
                            << QString();
  QTest::newRow("unsized, 取消") << QStringLiteral("客戶甲") << QString() << false
                                 << QStringLiteral("第 2 列 b.jpg: 高沒有填")
                                 << QStringLiteral("Edit6");
  QTest::newRow("unsized, 確定") << QStringLiteral("客戶甲") << QString() << true
                                 << QStringLiteral("第 2 列 b.jpg: 高沒有填") << QString();
  QTest::newRow("first start's name, 取消")
      << QStringLiteral("請務必填寫") << QStringLiteral("45") << false
      << QStringLiteral("姓名沒有填") << QStringLiteral("Edit1");
}

// An order that lacks a size, a price or the customer's details asks once
// before anything goes: 確定 sends it as it is, 取消 sends nothing, logs in
// for nothing, and shows the first thing named.
void UploadTest::orderThatLacksSomethingAsksFirst() {
  QFETCH(QString, name);
  QFETCH(QString, height);
  QFETCH(bool, send);
  QFETCH(QString, asked);
  QFETCH(QString, focus);
  auto server = StartServer();
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  fx.AddFiles({up->Image("a.jpg", 1000), up->Image("b.jpg", 2000)});
  up->TypeSize(0, "60", "90");
  up->TypeSize(1, "120", "");
  fx.Edit("Edit6")->clear();
  QTest::keyClicks(fx.Edit("Edit6"), height.toLatin1().constData());
  fx.Edit("Edit1")->setText(name);
  fx.Edit("Edit3")->setText(QStringLiteral("02-555-123"));
  fx.ClickEntry(0);
  fx.checkAnswer = send;
  up->Start();
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  if (asked.isEmpty()) {
    QVERIFY2(fx.checks.isEmpty(), qPrintable(fx.checks.join('\n')));
  } else {
    QCOMPARE(fx.checks.size(), 1);
    QVERIFY2(fx.checks[0].contains(QStringLiteral("\n• ") + asked + QLatin1Char('\n')),
             qPrintable(fx.checks[0]));
  }
  TForm1& w = up->W();
  if (send) {
    QByteArray details;
    QVERIFY(server->InboxFile("$a.jpg.txt", &details));
    QCOMPARE(server->InboxFileSize("b.jpg"), 2000);
    QCOMPARE(w.ListBox1->count(), 0);
    return;
  }
  QVERIFY(RunCommands(*server).isEmpty());
  QVERIFY(server->InboxNames().isEmpty());
  QCOMPARE(w.ListBox1->count(), 2);
  QCOMPARE(w.LbStatus->text(), QStringLiteral("已取消上傳"));
  for (QPushButton* button : {w.AddFiles, w.FilesCancel, w.StartUpload})
    QVERIFY(button->isEnabled());
  QCOMPARE(QApplication::focusWidget(), fx.Edit(focus.toLatin1().constData()));
  if (focus == QStringLiteral("Edit6")) QCOMPARE(w.Sheet().CurrentRow(), 2);
}

// b.jpg fails after the shop got the order list naming it; the customer
// takes it out: the next 開始上傳 sends a notice (its line, a remark that it
// will not come and is not to be printed), also after a restart, and the
// customer reads that the shop was told.
void UploadTest::fileTakenOutAfterTheShopHasItsLineIsToldToTheShop() {
  FtpServerProcess::Options options;
  options.faults = QStringList{QStringLiteral("STOR b.jpg=553 Not allowed")};
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  fx.AddFiles({up->Image("a.jpg", 1000), up->Image("b.jpg", 2000)});
  up->TypeSize(0, "60", "90");
  up->TypeSize(1, "120", "45");
  up->Start();
  QCOMPARE(fx.errors, QStringList{QStringLiteral("553 Not allowed")});
  TForm1& w = up->W();
  QCOMPARE(w.ListBox1->count(), 1);
  QTest::mouseClick(w.AbortFtp, Qt::LeftButton);
  fx.ClickEntry(0);
  QTest::mouseClick(w.FilesCancel, Qt::LeftButton);
  QCOMPARE(w.ListBox1->count(), 0);
  QVERIFY2(w.LbLineNote->text().contains(QStringLiteral("會通知輸出中心此檔不會送達")),
           qPrintable(w.LbLineNote->text()));
  // Kept until the shop is told, also with no file waiting.
  w.KeepOrderNow();
  fx.Restart();
  QCOMPARE(fx.questions.size(), 1);
  QVERIFY2(fx.questions[0].contains(QStringLiteral("1 個取消的檔案尚未通知輸出中心")),
           qPrintable(fx.questions[0]));
  up->UseServer(*server);
  fx.errors.clear();
  up->Start();
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QByteArray notice;
  QVERIFY(server->InboxFile("$b.jpg.txt", &notice));
  const QString text = QString::fromStdString(order::Cp950ToUtf8(notice.toStdString()));
  QVERIFY2(text.contains(QStringLiteral("客戶已取消 b.jpg: 此檔不會送達")), qPrintable(text));
  QVERIFY2(text.contains(QStringLiteral("b.jpg")) && text.contains(QStringLiteral(" 120 ")),
           qPrintable(text));
  QVERIFY(!server->InboxFile("b.jpg"));
  TForm1& again = up->W();
  QVERIFY2(again.LbLineNote->text().contains(QStringLiteral("已通知輸出中心不會送達: b.jpg")),
           qPrintable(again.LbLineNote->text()));
  // Told once: the next run has nothing to say.
  const qsizetype stores = server->Commands().count("STOR $b.jpg.txt");
  up->Start();
  QCOMPARE(server->Commands().count("STOR $b.jpg.txt"), stores);
}

void UploadTest::secondOrderConnectsAgain() {
  auto server = StartServer();
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  fx.AddFiles({up->Image("one.jpg", 1000)});
  up->Start();
  fx.AddFiles({up->Image("two.jpg", 2000)});
  up->Start();
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  const QList<QByteArray> expected = {
      "USER upload", "PASS ****", "PORT", "STOR $one.jpg.txt", "PORT", "STOR one.jpg", "QUIT",
      "USER upload", "PASS ****", "PORT", "STOR $two.jpg.txt", "PORT", "STOR two.jpg", "QUIT"};
  QCOMPARE(RunCommands(*server), expected);
  QCOMPARE(server->InboxFileSize("two.jpg"), 2000);
}

void UploadTest::emptyWaitingListOnlyConnects() {
  auto server = StartServer();
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  up->Start();
  TForm1& w = up->W();
  QVERIFY(w.Connected);
  QCOMPARE(w.LbStatus->text(), QStringLiteral("等待傳送"));
  QCOMPARE(RunCommands(*server), (QList<QByteArray>{"USER upload", "PASS ****"}));
  QVERIFY(server->InboxNames().isEmpty());
  // The next run uses the open connection.
  fx.AddFiles({up->Image("a.jpg", 10)});
  up->Start();
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QCOMPARE(RunCommands(*server),
           (QList<QByteArray>{"USER upload", "PASS ****", "PORT", "STOR $a.jpg.txt", "PORT",
                              "STOR a.jpg", "QUIT"}));
}

void UploadTest::zeroByteFileAndSameBareNames() {
  // Two files of one bare name: the second goes under a free name, which the
  // customer accepts and the order details file lists.
  auto server = StartServer();
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  const QString empty = up->Image("x/same.jpg", 0);
  const QString full = up->Image("y/same.jpg", 70000);
  fx.AddFiles({empty, full});
  up->Start();
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QCOMPARE(fx.questions.size(), 1);
  QVERIFY2(fx.questions.first().contains(QStringLiteral("same.jpg  →  same(2).jpg")),
           qPrintable(fx.questions.first()));
  const QList<QByteArray> commands = RunCommands(*server);
  QCOMPARE(commands.count("STOR same.jpg"), 1);
  QCOMPARE(commands.count("STOR same(2).jpg"), 1);
  // The free name was checked before anything was sent.
  const QList<QByteArray> all = server->Commands();
  QVERIFY(all.contains("SIZE same(2).jpg"));
  QVERIFY(all.indexOf("SIZE same(2).jpg") < all.indexOf("STOR $same.jpg.txt"));
  QCOMPARE(server->InboxFileSize("same.jpg"), 0);
  QCOMPARE(server->InboxFileSize("same(2).jpg"), 70000);
  QByteArray details;
  QVERIFY(server->InboxFile("$same.jpg.txt", &details));
  QVERIFY(details.contains(" same.jpg "));
  QVERIFY(details.contains(" same(2).jpg "));
  QCOMPARE(up->W().ListBox1->count(), 0);
  QCOMPARE(up->W().LbStatus->text(), QStringLiteral("傳送完畢"));
}

void UploadTest::loginRefused() {
  FtpServerProcess::Options options;
  options.refuseLogin = true;
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  const QString file = up->Image("a.jpg", 10);
  fx.AddFiles({file});
  QTest::keyClicks(fx.Edit("Edit5"), "60");
  up->Start();
  TForm1& w = up->W();
  QCOMPARE(w.LbStatus->text(), QStringLiteral("連線失敗"));
  QCOMPARE(fx.errors.size(), 1);
  QVERIFY2(fx.errors.first().startsWith(QStringLiteral("530")), qPrintable(fx.errors.first()));
  QVERIFY(!w.Connected);
  QCOMPARE(w.ListBox1->count(), 1);
  QCOMPARE(fx.Cell(2, 1), QStringLiteral("60"));
  for (QPushButton* button : {w.AddFiles, w.FilesCancel, w.StartUpload})
    QVERIFY(button->isEnabled());
  QVERIFY(up->TmpIsEmpty());
}

void UploadTest::storRefusedKeepsUnsentFiles() {
  // The second waiting file has gone from the disk: found before anything
  // goes (the shop's list would name a file that never comes), so nothing
  // is sent and every file stays in the list; once it is taken out, the
  // others go.
  auto server = StartServer();
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  const QString first = up->Image("first.jpg", 100);
  const QString gone = up->Image("gone.jpg", 100);
  const QString last = up->Image("last.jpg", 100);
  fx.AddFiles({first, gone, last});
  QFile::remove(gone);
  up->Start();
  TForm1& w = up->W();
  QCOMPARE(fx.errors.size(), 1);
  QVERIFY2(fx.leads.first().contains(QStringLiteral("「gone.jpg」")), qPrintable(fx.leads.first()));
  QCOMPARE(w.ListBox1->count(), 3);
  QCOMPARE(w.ListBox1->item(1)->text(), QDir::toNativeSeparators(gone));
  QVERIFY(server->InboxNames().isEmpty());
  QVERIFY(!server->Commands().contains("USER upload"));
  // Nothing began: the buttons stay as they were.
  QVERIFY(w.StartUpload->isEnabled());
  // The customer takes the missing file out and sends the rest.
  fx.ClickEntry(1);
  QTest::mouseClick(w.FilesCancel, Qt::LeftButton);
  QCOMPARE(w.ListBox1->count(), 2);
  fx.errors.clear();
  up->Start();
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
  QCOMPARE(w.ListBox1->count(), 0);
  QCOMPARE(server->InboxFileSize("first.jpg"), 100);
  QCOMPARE(server->InboxFileSize("last.jpg"), 100);
  QByteArray details;
  QVERIFY(server->InboxFile("$first.jpg.txt", &details));
  QVERIFY2(!details.contains("gone.jpg"), details.constData());
  QVERIFY(up->TmpIsEmpty());
}

void UploadTest::detailsUploadFailureGivesTheOrderBack() {
  // The refusal comes in code page 950, as a server in Taiwan may write it.
  FtpServerProcess::Options options;
  options.refuseStoreInBig5 = true;
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  fx.AddFiles({up->Image("a.jpg", 10), up->Image("b.jpg", 10)});
  QTest::keyClicks(fx.Edit("Edit5"), "60");
  QTest::keyClicks(fx.Edit("Edit6"), "90");
  QTest::mouseClick(up->W().CheckBoxes[4], Qt::LeftButton);
  up->Start();
  TForm1& w = up->W();
  QCOMPARE(fx.errors, QStringList{QStringLiteral("552 磁碟空間不足")});
  QCOMPARE(w.ListBox1->count(), 2);
  QCOMPARE(fx.Cell(1, 1), QStringLiteral("a.jpg"));
  QCOMPARE(fx.Cell(1, 2), QStringLiteral("b.jpg"));
  QCOMPARE(fx.Cell(6, 2), QStringLiteral("6"));
  QCOMPARE(fx.Cell(9, 2), QStringLiteral("貼卡紙 "));
  QVERIFY(w.CheckBoxes[4]->isChecked());
  QVERIFY(up->TmpIsEmpty());
  QVERIFY(!w.StartUpload->isEnabled());
}

void UploadTest::abortDuringUpload() {
  // The server stops reading big.jpg after 1 MiB; the file is far larger
  // than the socket buffers take, so the abort comes mid-file.
  FtpServerProcess::Options options;
  options.midDataAfterBytes = 1 << 20;
  options.faults = QStringList{QStringLiteral("mid-data#1=<pause>")};
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  const qint64 size = 24000000;
  const QString big = up->Image("big.jpg", size);
  const QString next = up->Image("next.jpg", 10);
  fx.AddFiles({big, next});
  TForm1& w = up->W();
  bool buttonsDuringRun = true;
  const auto abort = When(
      QStringLiteral("big.jpg paused at the server and a percentage shown"),
      [&] { return server->HasEvent("paused big.jpg") && w.LbStatus->text().endsWith('%'); },
      [&] {
        buttonsDuringRun = w.AddFiles->isEnabled() || w.StartUpload->isEnabled();
        QTest::mouseClick(w.AbortFtp, Qt::LeftButton);
      });
  up->Start();
  QVERIFY(!buttonsDuringRun);
  // The customer's own abort is no error; the run is over when the buttons
  // come back.
  QCOMPARE(fx.errors, QStringList());
  QCOMPARE(w.LbStatus->text(), QStringLiteral("已中斷上傳"));
  QCOMPARE(w.ListBox1->count(), 2);
  QCOMPARE(w.ListBox1->item(0)->text(), QDir::toNativeSeparators(big));
  QVERIFY(!w.Connected);
  QVERIFY(w.StartUpload->isEnabled());
  QVERIFY(server->InboxFileSize("big.jpg") < size);
  QVERIFY(up->TmpIsEmpty());
  // The abort does not carry over: the next run sends everything. This
  // server keeps what came of big.jpg (as pure-ftpd does), so big.jpg goes
  // under a free name, with a short order details file for its line.
  fx.errors.clear();
  up->Start();
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QCOMPARE(fx.questions.size(), 1);
  QVERIFY2(fx.questions.first().contains(QStringLiteral("big.jpg  →  big(2).jpg")),
           qPrintable(fx.questions.first()));
  QCOMPARE(server->InboxFileSize("big(2).jpg"), size);
  QVERIFY(server->InboxFile("$big(2).jpg.txt"));
  QCOMPARE(server->InboxFileSize("next.jpg"), 10);
  QCOMPARE(w.ListBox1->count(), 0);
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
}

void UploadTest::dataConnectionNeverOpensThenAbort() {
#ifdef _WIN32
  // The test servers run only under Wine, where libcurl's worker stays
  // blocked in a send() once the server never opens the data connection.
  QSKIP("under Wine, libcurl's send() never returns while the data connection is awaited");
#endif
  FtpServerProcess::Options options;
  options.noDataConnection = true;
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  fx.AddFiles({up->Image("a.jpg", 10)});
  QTest::keyClicks(fx.Edit("Edit5"), "30");
  TForm1& w = up->W();
  QString statusWhileWaiting;
  const auto abort = When(
      QStringLiteral("STOR at the server"), [&] { return Received(*server, "STOR"); },
      [&] {
        statusWhileWaiting = w.LbStatus->text();
        QTest::mouseClick(w.AbortFtp, Qt::LeftButton);
      });
  up->Start();
  QCOMPARE(statusWhileWaiting, QStringLiteral("傳送輸出明細"));
  QCOMPARE(fx.errors, QStringList());
  QCOMPARE(w.LbStatus->text(), QStringLiteral("已中斷上傳"));
  QCOMPARE(w.ListBox1->count(), 1);
  QCOMPARE(fx.Cell(2, 1), QStringLiteral("30"));
  QVERIFY(w.StartUpload->isEnabled());
  QVERIFY(up->TmpIsEmpty());
}

namespace {

// A server that stops reading an upload after 1 MiB, until Release().
std::unique_ptr<FtpServerProcess> PausingServer() {
  FtpServerProcess::Options options;
  options.midDataAfterBytes = 1 << 20;
  options.faults = QStringList{QStringLiteral("mid-data#1=<pause>")};
  return StartServer(options);
}

// Far larger than the loopback sockets buffer: a paused upload of it stops mid-file.
constexpr qint64 kBigImage = 24000000;

}  // namespace

void UploadTest::leavingDuringRunEndsCleanly_data() {
  QTest::addColumn<bool>("throughExit");
  QTest::addColumn<QString>("savedName");
  QTest::addColumn<int>("connections");
  QTest::newRow("離開 saves the customer details") << true << QStringLiteral("王小明") << 1;
  QTest::newRow("the close box stops too, but saves nothing")
      << false << QStringLiteral("請務必填寫") << 1;
  QTest::newRow("離開 while files go side by side") << true << QStringLiteral("王小明") << 4;
}

void UploadTest::leavingDuringRunEndsCleanly() {
  QFETCH(bool, throughExit);
  QFETCH(QString, savedName);
  QFETCH(int, connections);
  auto server = PausingServer();
  up->UseServer(*server, 60000,
                [connections](transfer::FtpSettings& s) { s.connections = connections; });
  WindowFixture& fx = *up->window;
  // Side by side, the first file to reach the pause stops; the others go on.
  QStringList files{up->Image("big.jpg", kBigImage)};
  if (connections > 1) files << up->Image("b.jpg", kBigImage) << up->Image("c.jpg", kBigImage);
  fx.AddFiles(files);
  fx.Edit("Edit1")->setText(QStringLiteral("王小明"));
  TForm1& w = up->W();
  const auto leave = When(
      QStringLiteral("a file paused at the server"), [&] { return server->HasEvent("paused "); },
      [&] {
        if (throughExit)
          QTest::mouseClick(w.ExitButton, Qt::LeftButton);
        else
          w.close();
      });
  up->Start();
  QVERIFY(!w.isVisible());
  // Either way the connection is closed, and the window knows it.
  QVERIFY(!w.NMFTP1->IsConnected());
  QVERIFY(!w.Connected);
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QCOMPARE(QString::fromStdString(order::Cp950ToUtf8(LoadCustomerDetails().name)), savedName);
  qint64 cut = 0;
  for (const QString& file : files)
    cut += server->InboxFileSize(QFileInfo(file).fileName().toUtf8()) < kBigImage ? 1 : 0;
  QVERIFY(cut >= 1);
  QVERIFY(up->TmpIsEmpty());
}

namespace {

// The CR LF lines of an order details file.
QList<QByteArray> DetailsLines(const QByteArray& content) {
  QList<QByteArray> lines = content.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// After a run that failed once the order details file had reached the shop:
// a file is added, its size typed, and the run is tried again. The shop's
// first order details file stays as it was; the added file gets one of its
// own; every file arrives.
void ContinueTheOrder(FtpServerProcess& server, const QByteArray& firstOrder,
                      const QStringList& files, const QString& cutFile = QString()) {
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  const QString added = up->Image("c.jpg", 300);
  fx.AddFiles({added});
  up->TypeSize(w.ListBox1->count() - 1, "30", "60");
  fx.errors.clear();
  up->Start();
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  QCOMPARE(w.ListBox1->count(), 0);

  const QList<QByteArray> commands = server.Commands();
  QCOMPARE(commands.count("STOR $a.jpg.txt"), 1);
  QByteArray content;
  QVERIFY(server.InboxFile("$a.jpg.txt", &content));
  QCOMPARE(content, firstOrder);
  // Only the added line is described, beside the header, remark, customer and period.
  QVERIFY(server.InboxFile("$c.jpg.txt", &content));
  const QList<QByteArray> lines = DetailsLines(content);
  QCOMPARE(lines.size(), 5);
  QVERIFY2(lines[1].startsWith("3 c.jpg "), lines[1].constData());
  QVERIFY2(lines[1].contains(" 30 ") && lines[1].contains(" 60 "), lines[1].constData());
  // A file cut at the shop by the failed run goes under a free name.
  for (const QString& file : files + QStringList{added}) {
    QString name = QFileInfo(file).fileName();
    if (file == cutFile) name = QFileInfo(file).completeBaseName() + QStringLiteral("(2).jpg");
    QVERIFY2(server.InboxFile(name.toUtf8(), &content), qPrintable(name));
    QCOMPARE(content, UploadFixture::Content(file));
  }
  QCOMPARE(fx.questions.size(), cutFile.isEmpty() ? 0 : 1);
  QVERIFY(up->TmpIsEmpty());
}

}  // namespace

void UploadTest::retryAfterRefusedFileKeepsTheShopsOrder() {
  // The first image is refused once (the order details file was the first STOR).
  FtpServerProcess::Options options;
  options.faults = QStringList{QStringLiteral("STOR#2=553 Not allowed")};
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  const QStringList files{up->Image("a.jpg", 1000), up->Image("b.jpg", 2000)};
  fx.AddFiles(files);
  up->TypeSize(0, "60", "90");
  up->TypeSize(1, "120", "45");
  up->Start();
  QCOMPARE(fx.errors, QStringList{QStringLiteral("553 Not allowed")});
  QByteArray firstOrder;
  QVERIFY(server->InboxFile("$a.jpg.txt", &firstOrder));
  QVERIFY(firstOrder.contains(" 60 ") && firstOrder.contains(" 120 "));
  QCOMPARE(w.ListBox1->count(), 2);
  // "中斷上傳" gives the buttons back, as after every failed run.
  QTest::mouseClick(w.AbortFtp, Qt::LeftButton);
  ContinueTheOrder(*server, firstOrder, files);
}

void UploadTest::retryAfterTheServerEndedTheIdleLoginGoesAtTheFirstPress() {
  // A run fails (the image refused once) and leaves its login; the server
  // ends it while the customer puts things right ("421 Control connection
  // timed out" and closed). The next press logs in again by itself.
  FtpServerProcess::Options options;
  options.faults = QStringList{QStringLiteral("STOR#2=553 Not allowed")};
  options.idleTimeoutSeconds = 2;
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  const QStringList files{up->Image("a.jpg", 1000), up->Image("b.jpg", 2000)};
  fx.AddFiles(files);
  up->Start();
  QCOMPARE(fx.errors, QStringList{QStringLiteral("553 Not allowed")});
  QVERIFY(w.Connected);
  QTRY_VERIFY_WITH_TIMEOUT(server->HasEvent("idle-closed"), kStateTimeoutMs);
  QTest::mouseClick(w.AbortFtp, Qt::LeftButton);
  fx.errors.clear();
  // At once: no pause before the new login.
  bool paused = false;
  QObject context;
  QObject::connect(&w.Run(), &session::OrderRun::phaseChanged, &context,
                   [&](session::OrderRun::Phase phase) {
                     paused = paused || phase == session::OrderRun::Phase::kWaitingToRetry;
                   });
  up->Start();
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
  QVERIFY(!paused);
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  QCOMPARE(w.ListBox1->count(), 0);
  QCOMPARE(server->InboxFileSize("a.jpg"), 1000);
  QCOMPARE(server->InboxFileSize("b.jpg"), 2000);
  QCOMPARE(server->FileLogins(), 2);
}

void UploadTest::runAfterAbortMidFileSendsNoSecondOrder() {
  auto server = PausingServer();
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  const QStringList files{up->Image("a.jpg", kBigImage), up->Image("b.jpg", 2000)};
  fx.AddFiles(files);
  up->TypeSize(0, "60", "90");
  up->TypeSize(1, "120", "45");
  const auto abort = When(
      QStringLiteral("a.jpg paused at the server and a percentage shown"),
      [&] { return server->HasEvent("paused a.jpg") && w.LbStatus->text().endsWith('%'); },
      [&] { QTest::mouseClick(w.AbortFtp, Qt::LeftButton); });
  up->Start();
  QCOMPARE(fx.errors, QStringList());
  QByteArray firstOrder;
  QVERIFY(server->InboxFile("$a.jpg.txt", &firstOrder));
  QCOMPARE(w.ListBox1->count(), 2);
  ContinueTheOrder(*server, firstOrder, files, files[0]);
}

void UploadTest::cancelledFileDuringDetailsReplyKeepsLinesWithTheirFiles() {
  // The order details file has gone out whole; its final reply is held. The
  // customer aborts: the run ends at once and gives the lines back, and the
  // customer cancels the first file.
  FtpServerProcess::Options options;
  options.holdFinalReply = true;
  options.faults = QStringList{QStringLiteral("after-data=451 Local error")};
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  const QString a = up->Image("a.jpg", 10);
  const QString b = up->Image("b.jpg", 10);
  const QString c = up->Image("c.jpg", 10);
  fx.AddFiles({a, b, c});
  up->TypeSize(0, "10", "10");
  up->TypeSize(1, "20", "20");
  up->TypeSize(2, "30", "30");
  QTest::mouseClick(w.CheckBoxes[3], Qt::LeftButton);  // line 3's option
  const auto cancel = When(
      QStringLiteral("the final reply to $a.jpg.txt held"),
      [&] { return server->HasEvent("held $a.jpg.txt"); },
      [&] {
        // The files cannot change while the run goes on.
        fx.ClickEntry(0);
        QTest::mouseClick(w.FilesCancel, Qt::LeftButton);
        QTest::mouseClick(w.AbortFtp, Qt::LeftButton);
        server->Release();
      });
  up->Start();
  // The abort ended the wait for the final reply; no error box for it.
  QCOMPARE(fx.errors, QStringList());
  QCOMPARE(w.ListBox1->count(), 3);
  fx.ClickEntry(0);
  QTest::mouseClick(w.FilesCancel, Qt::LeftButton);
  QCOMPARE(w.ListBox1->count(), 2);
  QCOMPARE(w.ListBox1->item(0)->text(), QDir::toNativeSeparators(b));
  QCOMPARE(w.ListBox1->item(1)->text(), QDir::toNativeSeparators(c));
  QCOMPARE(fx.Cell(1, 1), QStringLiteral("b.jpg"));
  QCOMPARE(fx.Cell(2, 1), QStringLiteral("20"));
  QCOMPARE(fx.Cell(1, 2), QStringLiteral("c.jpg"));
  QCOMPARE(fx.Cell(2, 2), QStringLiteral("30"));
  QCOMPARE(w.Sheet().LoadFinishing(2)[3], true);
  QCOMPARE(w.Sheet().LoadFinishing(1)[3], false);
  QCOMPARE(fx.Cell(1, 3), QString());
  QVERIFY(up->TmpIsEmpty());
}

void UploadTest::errorBoxDuringRunDoesNotHoldItUp() {
  // Real boxes for this test: the recording seam never waits, so it could
  // not show a box holding the run up.
  seams::SetBoxHandler(nullptr);
  auto server = PausingServer();
  up->UseServer(*server);
  TForm1& w = up->W();
  up->window->AddFiles({up->Image("a.jpg", kBigImage), up->Image("b.jpg", 1000)});
  const auto openErrorBoxes = [] {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget);
          box && box->isVisible() && box->icon() == QMessageBox::Critical)
        boxes << box;
    }
    return boxes;
  };
  // The open order cannot be kept (a folder stands where its file belongs):
  // the error box comes once the shop has the order details. The server
  // reads on from the first image only once the box is open.
  QVERIFY(QDir().mkpath(keep::KeptOrderFile()));
  const auto goOn = When(
      QStringLiteral("a.jpg paused at the server and the error box open"),
      [&] { return server->HasEvent("paused a.jpg") && !openErrorBoxes().isEmpty(); },
      [&] { server->Release(); });
  // A box that held the run up would keep the run from ending: it is closed
  // when the wait for the end runs out, and the time-out fails the test.
  const auto unblock = When(
      QStringLiteral("the run to end while the error box is open"),
      [&] { return w.LbStatus->text() == QStringLiteral("傳送完畢"); },
      [&] {
        if (w.LbStatus->text() == QStringLiteral("傳送完畢")) return;
        for (QMessageBox* box : openErrorBoxes()) box->close();
      });
  up->Start();
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  QCOMPARE(server->InboxFileSize("b.jpg"), 1000);
  const QList<QMessageBox*> boxes = openErrorBoxes();
  QCOMPARE(boxes.size(), 1);
  QCOMPARE(boxes.first()->windowTitle(), QStringLiteral("線上輸出"));
  QVERIFY2(boxes.first()->text().startsWith(QStringLiteral("無法保存未完成的訂單")),
           qPrintable(boxes.first()->text()));
  boxes.first()->close();
}

void UploadTest::refusalIsShownWholeButShort_data() {
  QTest::addColumn<QString>("reply");  // as the test server's fault rule writes it
  QTest::addColumn<QString>("shown");
  QTest::newRow("every line of a multi-line reply")
      << QStringLiteral("553-Could not create file.\\n The name is taken.\\n553 Not allowed")
      << QStringLiteral("553-Could not create file.\n The name is taken.\n553 Not allowed");
  QTest::newRow("a long reply is cut at 400 characters")
      << QStringLiteral("550 ") + QString(1000, QLatin1Char('y'))
      << QStringLiteral("550 ") + QString(396, QLatin1Char('y')) + QChar(0x2026);
  QTest::newRow("exactly 400 characters are shown whole")
      << QStringLiteral("550 ") + QString(396, QLatin1Char('z'))
      << QStringLiteral("550 ") + QString(396, QLatin1Char('z'));
}

void UploadTest::refusalIsShownWholeButShort() {
  QFETCH(QString, reply);
  QFETCH(QString, shown);
  FtpServerProcess::Options options;
  options.faults = QStringList{QStringLiteral("STOR=") + reply};
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  fx.AddFiles({up->Image("a.jpg", 10)});
  up->Start();
  QCOMPARE(fx.errors, QStringList{shown});
  QCOMPARE(up->W().ListBox1->count(), 1);
  QVERIFY(up->TmpIsEmpty());
}

void UploadTest::waitIsShownWithTheTimeLeft_data() {
  QTest::addColumn<QStringList>("faults");
  QTest::addColumn<bool>("holdFinalReply");
  QTest::addColumn<bool>("passive");
  QTest::addColumn<qint64>("size");
  // The server's event once the wait has begun.
  QTest::addColumn<QString>("held");
  QTest::addColumn<QString>("shape");
  // The limit the countdown runs to, in seconds.
  QTest::addColumn<int>("limit");
  const int stallLimit = transfer::FtpSettings{}.stallTimeoutMs / 1000;
  QTest::newRow("the server stops reading mid-file: a stall, to the stall limit")
      << QStringList{QStringLiteral("mid-data#1=<pause>")} << false << false << kBigImage
      << QStringLiteral("paused a.jpg")
      << QStringLiteral("^傳送停滯 (\\d+) 秒, (\\d+) 秒後重新連線$") << stallLimit;
  QTest::newRow("every byte sent, the final reply held: to the reply limit")
      << QStringList() << true << false << qint64{5000} << QStringLiteral("held a.jpg")
      << QStringLiteral("^等待輸出中心確認 (\\d+) 秒, (\\d+) 秒後重新連線$") << 60;
  // Passive: the data connection is up before STOR; the reply to it is a
  // reply wait, not a stall. QUIT gets no reply: while the run waits for it
  // the status stays 傳送完畢 (the wait's watch once put the percentage back).
  QTest::newRow("the reply to STOR held before any data: to the reply limit")
      << QStringList{QStringLiteral("STOR a.jpg=<hold>"), QStringLiteral("QUIT=<none>")} << false
      << true << qint64{5000} << QStringLiteral("held STOR")
      << QStringLiteral("^等待輸出中心回應 (\\d+) 秒, (\\d+) 秒後重新連線$") << 60;
}

void UploadTest::waitIsShownWithTheTimeLeft() {
  // The send waits: the status says for what, how long it has waited, and
  // counts down to the limit that ends the wait; the server goes on, and the
  // send ends as usual.
  QFETCH(QStringList, faults);
  QFETCH(bool, holdFinalReply);
  QFETCH(bool, passive);
  QFETCH(qint64, size);
  QFETCH(QString, held);
  QFETCH(QString, shape);
  QFETCH(int, limit);
  FtpServerProcess::Options options;
  options.midDataAfterBytes = 1 << 20;
  options.faults = faults;
  options.holdFinalReply = holdFinalReply;
  auto server = StartServer(options);
  up->UseServer(*server, 60000, [&](transfer::FtpSettings& settings) {
    settings.stallNoticeMs = 300;
    settings.passive = passive;
  });
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  fx.AddFiles({up->Image("a.jpg", size)});
  const QRegularExpression expected(shape);
  QString waitText;
  bool detailsReleased = false;
  const auto release = When(
      held + QStringLiteral(" at the server and the wait shown"),
      [&] {
        // The order details file's final reply is held too: released at once.
        if (!detailsReleased && server->HasEvent("held $a.jpg.txt")) {
          detailsReleased = true;
          server->Release();
        }
        return server->HasEvent(held.toUtf8()) && expected.match(w.LbStatus->text()).hasMatch();
      },
      [&] {
        waitText = w.LbStatus->text();
        server->Release();
      });
  up->Start();
  const QRegularExpressionMatch match = expected.match(waitText);
  QVERIFY2(match.hasMatch(), qPrintable(waitText));
  QVERIFY(match.captured(2).toInt() <= limit);
  QVERIFY(match.captured(1).toInt() + match.captured(2).toInt() >= limit - 1);
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  QCOMPARE(server->InboxFileSize("a.jpg"), size);
}

void UploadTest::wholeRunProgressShowsFileSpeedAndTimeLeft() {
  // Three files over a line of 2 MB/s, each larger than what the loopback
  // sockets buffer: under the status, which keeps the
  // percentage of the file in flight, a line of its own tells which file
  // goes and where it stands, the whole run's percentage, the speed and the
  // time left, and a bar shows the whole run.
  FtpServerProcess::Options options;
  options.throttleBytesPerSecond = 2 * 1000 * 1000;
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  constexpr qint64 kSize = 8 * 1000 * 1000;
  fx.AddFiles({up->Image("a.jpg", kSize), up->Image("b.jpg", kSize), up->Image("c.jpg", kSize)});
  QCOMPARE(w.RunProgressBar->accessibleName(), QStringLiteral("整體進度"));
  QVERIFY(!w.LbRunProgress->isVisible() && !w.RunProgressBar->isVisible());

  QStringList lines;
  QStringList statuses;
  QList<int> bar;
  QList<qint64> announcedAt;
  QString announced = w.LbRunProgress->accessibleName();
  QElapsedTimer clock;
  clock.start();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
    if (!w.LbRunProgress->isVisible()) return;
    if (lines.isEmpty() || lines.last() != w.LbRunProgress->text())
      lines << w.LbRunProgress->text();
    if (statuses.isEmpty() || statuses.last() != w.LbStatus->text()) statuses << w.LbStatus->text();
    if (bar.isEmpty() || bar.last() != w.RunProgressBar->value()) bar << w.RunProgressBar->value();
    if (w.LbRunProgress->accessibleName() != announced) {
      announced = w.LbRunProgress->accessibleName();
      announcedAt << clock.elapsed();
    }
  });
  watch.start(10);
  up->Start();
  watch.stop();

  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    QCOMPARE(server->InboxFileSize(QByteArray(name)), kSize);
  QVERIFY(!w.LbRunProgress->isVisible() && !w.RunProgressBar->isVisible());

  const QString seen = lines.join(QLatin1Char('\n'));
  // Each file with its place.
  for (const QString& place :
       {QStringLiteral("1/3 a.jpg"), QStringLiteral("2/3 b.jpg"), QStringLiteral("3/3 c.jpg")}) {
    QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                         [&](const QString& line) { return line.startsWith(place); }),
             qPrintable(place + QStringLiteral(" not in:\n") + seen));
  }
  // The whole run's percentage only grows; speed and time left show once measured.
  const QRegularExpression shape(
      QStringLiteral("^\\d/3 (\\S+)?  全部 (\\d+)%  (計算速度中|[\\d.]+ [KM]B/s(  約剩 .+)?)$"));
  int last = -1;
  bool measured = false;
  for (const QString& line : lines) {
    const QRegularExpressionMatch match = shape.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(seen));
    QVERIFY2(match.captured(2).toInt() >= last, qPrintable(seen));
    last = match.captured(2).toInt();
    if (last > 0 && last < 100 && match.captured(3).contains(QStringLiteral("約剩")))
      measured = true;
  }
  QVERIFY2(measured, qPrintable(seen));
  QVERIFY(std::is_sorted(bar.cbegin(), bar.cend()));
  QVERIFY(std::any_of(bar.cbegin(), bar.cend(), [](int v) { return v > 0 && v < 100; }));
  // The status keeps the percentage of the file in flight.
  QVERIFY2(std::any_of(statuses.cbegin(), statuses.cend(),
                       [](const QString& s) {
                         return QRegularExpression(QStringLiteral("^\\d+%$")).match(s).hasMatch();
                       }),
           qPrintable(statuses.join(' ')));
  // Screen readers hear the line at most every five seconds.
  QVERIFY(!announcedAt.isEmpty());
  for (qsizetype i = 1; i < announcedAt.size(); ++i)
    QVERIFY2(announcedAt[i] - announcedAt[i - 1] >= 4900,
             qPrintable(QString::number(announcedAt[i])));
}

void UploadTest::receiptListsEachConfirmedFileBeforeTheNextLook() {
  // Files confirmed at one look of the client are listed in the receipt
  // together: before the window handles anything after that look (its
  // drawing, the next look, any queued call), every file that has left the
  // waiting list is in the receipt's list on disk, and at the run's end
  // every file is, in the order sent. The window is held up in its first
  // report of a file until the shop has the third, so a look confirms
  // several files at once.
  auto server = StartServer();
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  const QStringList names = {QStringLiteral("f1.jpg"), QStringLiteral("f2.jpg"),
                             QStringLiteral("f3.jpg"), QStringLiteral("f4.jpg"),
                             QStringLiteral("f5.jpg")};
  QStringList paths;
  for (int k = 0; k < names.size(); ++k)
    paths << up->Image(names[k], k == 0 ? 300000 : 5000 + 1000 * k);
  fx.AddFiles(paths);
  for (int k = 0; k < names.size(); ++k) up->TypeSize(k, "10", "10");

  // The receipt's folder, kept: the window lets go of it as the order
  // completes.
  QString folder;
  const auto listed = [&w, &folder] {
    QStringList files;
    if (!w.ReceiptFolder().isEmpty()) folder = w.ReceiptFolder();
    QFile list(folder + QLatin1Char('/') + receipt::ListName());
    if (folder.isEmpty() || !list.open(QIODevice::ReadOnly)) return files;
    for (const QByteArray& line : list.readAll().split('\n')) {
      const QList<QByteArray> parts = line.split('\t');
      if (parts.size() == 3 && !parts[1].startsWith('$')) files << QString::fromUtf8(parts[1]);
    }
    return files;
  };
  struct Watch final : QObject {
    std::function<void()> check;
    bool eventFilter(QObject*, QEvent* event) override {
      // Timer events and queued calls come from the event loop only, never
      // from inside a look.
      if (event->type() == QEvent::Timer || event->type() == QEvent::MetaCall) check();
      return false;
    }
  } watch;
  int lastCount = -1;
  int checks = 0;
  QStringList lapses;
  watch.check = [&] {
    if (!w.Run().Active() || w.ListBox1->count() == lastCount) return;
    lastCount = w.ListBox1->count();
    QStringList left = names;
    for (int row = 0; row < w.ListBox1->count(); ++row)
      left.removeAll(QFileInfo(w.ListBox1->item(row)->text()).fileName());
    const QStringList inReceipt = listed();
    ++checks;
    for (const QString& name : left)
      if (!inReceipt.contains(name))
        lapses << name + QStringLiteral(" not yet in ") + inReceipt.join(u' ');
  };
  bool heldUp = false;
  QObject context;
  QObject::connect(w.NMFTP1, &transfer::FtpClient::OnPacketSent, &context, [&] {
    if (heldUp || w.NMFTP1->BytesTotal() != 300000) return;
    heldUp = true;
    QVERIFY(server->WaitForEventBlocking("received f3.jpg", kStateTimeoutMs));
  });
  QStringList atTheEnd;
  QObject::connect(&w.Run(), &session::OrderRun::finished, &context, [&] { atTheEnd = listed(); });
  qApp->installEventFilter(&watch);
  up->Start();
  qApp->removeEventFilter(&watch);

  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  QVERIFY(heldUp);
  QVERIFY2(lapses.isEmpty(), qPrintable(lapses.join(u'\n')));
  // The list was looked at while files left it, not only at the end.
  QVERIFY2(checks >= 2, qPrintable(QString::number(checks)));
  QCOMPARE(atTheEnd, names);
}

void UploadTest::runLineFitsTheNameAgainWhenItsRoomChanges() {
  // A name too long for the run's line gives way in its middle, so the
  // figures show whole; when the line gets narrower during the send, the
  // next line fits the name to the smaller room.
  FtpServerProcess::Options options;
  options.throttleBytesPerSecond = 1000 * 1000;
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  const QString name = QStringLiteral(
      "a-very-long-poster-name-for-the-banner-over-the-front-door-of-the-shop-final.jpg");
  fx.AddFiles({up->Image(name, 3 * 1000 * 1000)});
  QLabel* const line = w.LbRunProgress;
  // The name as the line shows it, or "" where the line is not a file's.
  const auto shownName = [line] {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^1/1 (.*)  全部 ")).match(line->text());
    return match.hasMatch() ? match.captured(1) : QString();
  };
  const auto fits = [line] {
    return line->fontMetrics().horizontalAdvance(line->text()) <= line->width();
  };
  QString wide;
  QString narrow;
  bool wideFits = false;
  bool narrowFits = false;
  int narrowWidth = 0;
  QString atNarrowing;
  std::unique_ptr<QObject> narrowed;
  auto named = When(
      QStringLiteral("the run's line naming the file"),
      [&] { return line->isVisible() && !shownName().isEmpty(); },
      [&] {
        wide = shownName();
        wideFits = fits();
        narrowWidth = line->width() * 3 / 4;
        line->resize(narrowWidth, line->height());
        atNarrowing = line->text();
        // The line is written again at least every half second while the
        // file goes.
        narrowed = When(
            QStringLiteral("a line written after the narrowing"),
            [&] { return line->text() != atNarrowing; },
            [&] {
              narrow = shownName();
              narrowFits = fits();
              w.AbortFtp->click();
            });
      });
  up->Start();

  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
  QVERIFY2(wide.contains(u'…') && wideFits, qPrintable(wide));
  QVERIFY2(!narrow.isEmpty() && narrow.contains(u'…') && narrowFits,
           qPrintable(narrow + QStringLiteral(" in ") + QString::number(narrowWidth)));
  QVERIFY2(narrow.size() < wide.size(), qPrintable(wide + u'\n' + narrow));
}
