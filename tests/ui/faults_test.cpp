// The order run when the network, the server or the customer's files fail:
// each case is provoked on loopback against the real window, then the fault
// is gone and the next run shows what the first one left behind.

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <vector>

#include "session/receipt.h"
#include "uploadfixture.h"
#include "window_test.h"

namespace {

// Where the first run stops.
enum class Stop {
  kNowhere,         // it ends well: every file arrives
  kBeforeAnything,  // before the login: nothing goes
  kDetails,         // at the order details file
  kSecondImage,     // at b.jpg, after a.jpg arrived
};

// What happens to b.jpg on disk for the first run.
enum class LocalFault {
  kNone,
  kDeleted,  // it is gone before the run
  kFolder,   // a folder stands in its place
  kShrinks,  // it is cut to half while it is sent
  kGrows,    // bytes are added to it while it is sent
};

struct FaultCase {
  QStringList faults;  // the server's --fault rules
  qint64 midDataAfter = 0;
  int replyTimeoutMs = 60000;
  qint64 sizeB = 2000;
  LocalFault local = LocalFault::kNone;
  Stop stop = Stop::kNowhere;
  QString error;   // the error box's text, empty for none; "%1" stands for b.jpg's path
  int logins = 1;  // logins of the first run
  // The first run's failure came after the last byte, before the final
  // reply: the shop may hold the file whole.
  bool unconfirmed = false;
  // Where the first run ends well: the names the shop holds the order
  // details file and b.jpg under (a cut copy of this run's stays under the
  // first name).
  QString detailsAs = QStringLiteral("$a.jpg.txt");
  QString bAs = QStringLiteral("b.jpg");
};

constexpr qint64 kBig = 24000000;     // far more than the loopback sockets buffer
constexpr qint64 kMiB = 1024 * 1024;  // where a big upload is cut
// The reply limit of the cases whose server stays silent (curl counts in seconds).
constexpr int kShortReplyMs = 2000;

const QString kReplyTimedOut = QStringLiteral("Server reply timed out");
const QString kSendFailed = QStringLiteral("Failed sending data to the peer");

// The run fails with `error` where it stops.
FaultCase Fails(QStringList faults, Stop stop, QString error) {
  FaultCase c;
  c.faults = std::move(faults);
  c.stop = stop;
  c.error = std::move(error);
  return c;
}

// The login is found ended before the data: the client logs in again.
FaultCase LoginAgain(QString fault) {
  FaultCase c;
  c.faults = QStringList{std::move(fault)};
  c.logins = 2;
  return c;
}

// A mid-data fault: in the order details file after 64 bytes, in a big
// b.jpg after 1 MiB.
FaultCase CutData(QString fault, Stop stop, QString error) {
  FaultCase c = Fails(QStringList{std::move(fault)}, stop, std::move(error));
  if (stop == Stop::kDetails) {
    c.midDataAfter = 64;
  } else {
    c.midDataAfter = kMiB;
    c.sizeB = kBig;
  }
  c.replyTimeoutMs = kShortReplyMs;
  return c;
}

// The connection is lost where `fault` says: the run logs in again by itself
// (logins 2) and the order arrives in the first run, with no box.
// `cutDetails`, `cutB`: the fault leaves a cut copy at the shop (this test
// server keeps what it received, as pure-ftpd does), so that file goes
// under a free name. The server's fault holds once.
FaultCase Recovers(QString fault, Stop where, bool cutDetails, bool cutB) {
  FaultCase c = where == Stop::kNowhere ? FaultCase{} : CutData(fault, where, QString());
  c.faults = QStringList{std::move(fault)};
  c.stop = Stop::kNowhere;
  c.error.clear();
  c.logins = 2;
  if (cutDetails) c.detailsAs = QStringLiteral("$a.jpg(2).txt");
  if (cutB) c.bAs = QStringLiteral("b(2).jpg");
  return c;
}

// b.jpg fails on the customer's disk. A change during the run is made while
// the server holds b.jpg's upload at 1 MiB.
FaultCase Local(LocalFault local, QString error) {
  FaultCase c;
  c.local = local;
  c.stop = Stop::kSecondImage;
  c.error = std::move(error);
  if (local == LocalFault::kDeleted || local == LocalFault::kFolder) {
    // Found before anything goes: the shop's list never names it.
    c.stop = Stop::kBeforeAnything;
    c.logins = 0;
  }
  if (local == LocalFault::kShrinks || local == LocalFault::kGrows) {
    c.sizeB = kBig;
    c.faults = QStringList{QStringLiteral("mid-data#1 b.jpg=<pause>")};
    c.midDataAfter = kMiB;
  }
  return c;
}

// The content of an inbox file with an ASCII name, or a null array.
QByteArray InboxContent(const FtpServerProcess& server, const QString& name) {
  QFile file(server.InboxDir() + u'/' + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every cell of sheet rows 1 .. rows, with each line's finishing options.
QStringList SheetRows(int rows) {
  WindowFixture& fx = *up->window;
  QStringList cells;
  for (int row = 1; row <= rows; ++row) {
    for (int col = 1; col < 10; ++col) cells << fx.Cell(col, row);
    QString options;
    for (const bool on : up->W().Sheet().LoadFinishing(row)) options += on ? u'1' : u'0';
    cells << options;
  }
  return cells;
}

// What SheetRows shows of lines that were sent: nothing.
QStringList EmptySheetRows(int rows) {
  QStringList cells;
  for (int row = 1; row <= rows; ++row) {
    for (int col = 1; col < 10; ++col) cells << QString();
    cells << QString(order::kOptionCount, u'0');
  }
  return cells;
}

// The waiting list's paths, with Qt's separators (the list shows Windows' own).
QStringList Entries() {
  QStringList texts;
  const QListWidget* list = up->W().ListBox1;
  for (int row = 0; row < list->count(); ++row)
    texts << QDir::fromNativeSeparators(list->item(row)->text());
  return texts;
}

QList<QByteArray> Stors(const QList<QByteArray>& commands) {
  QList<QByteArray> stors;
  for (const QByteArray& line : commands)
    if (line.startsWith("STOR ")) stors << line;
  return stors;
}

int Lines(const QByteArray& content) {
  return static_cast<int>(content.count('\n'));
}

}  // namespace

Q_DECLARE_METATYPE(FaultCase)
Q_DECLARE_METATYPE(transfer::FtpErrorKind)

void UploadFaultTest::orderRunUnderFault_data() {
  QTest::addColumn<FaultCase>("c");
  const QString big5Full = QStringLiteral("552 磁碟空間不足");
  const QString longReply = QStringLiteral("550 ") + QString(100000, u'x');

  // A login the server ended before any byte of the file moved: logged in
  // again, no error.
  QTest::newRow("421 at PORT, order details") << LoginAgain(QStringLiteral("PORT#1=421 Timeout."));
  QTest::newRow("421 at PORT, image") << LoginAgain(QStringLiteral("PORT#3=421 Timeout."));
  QTest::newRow("421 at STOR, order details") << LoginAgain(QStringLiteral("STOR#1=421 Timeout."));
  QTest::newRow("421 at STOR, image") << LoginAgain(QStringLiteral("STOR#3=421 Timeout."));
  QTest::newRow("closed at PORT, image") << LoginAgain(QStringLiteral("PORT#3=<close>"));
  QTest::newRow("closed at STOR, order details") << LoginAgain(QStringLiteral("STOR#1=<close>"));

  // A lost connection after the data (421, 451): logged in again, the file
  // the shop holds whole is not sent again.
  QTest::newRow("421 after the data, order details")
      << Recovers(QStringLiteral("after-data#1=421 Service closing"), Stop::kNowhere, false, false);
  QTest::newRow("421 after the data, image")
      << Recovers(QStringLiteral("after-data#3=421 Service closing"), Stop::kNowhere, false, false);

  // Active mode refused: passive from then on, no box.
  QTest::newRow("PORT refused 500, order details")
      << Recovers(QStringLiteral("PORT#1=500 Illegal PORT command."), Stop::kNowhere, false, false);
  QTest::newRow("PORT refused 501, image")
      << Recovers(QStringLiteral("PORT#3=501 Rejected data connection to foreign address."),
                  Stop::kNowhere, false, false);

  // Refusals show the server's reply.
  QTest::newRow("STOR refused 550, order details")
      << Fails({QStringLiteral("STOR#1=550 Permission denied.")}, Stop::kDetails,
               QStringLiteral("550 Permission denied."));
  QTest::newRow("STOR refused 553, image")
      << Fails({QStringLiteral("STOR#3=553 Could not create file.")}, Stop::kSecondImage,
               QStringLiteral("553 Could not create file."));
  QTest::newRow("451 after the data, order details") << Recovers(
      QStringLiteral("after-data#1=451 Local error in processing."), Stop::kNowhere, false, false);
  QTest::newRow("451 after the data, image") << Recovers(
      QStringLiteral("after-data#3=451 Local error in processing."), Stop::kNowhere, false, false);

  // Connections dropped in the middle of the data: the cut copy stays at
  // this server, so the file goes again under a free name.
  QTest::newRow("data dropped with 426, order details")
      << Recovers(QStringLiteral("mid-data#1=426 Connection closed; transfer aborted."),
                  Stop::kDetails, true, false);
  QTest::newRow("data dropped with 426, image")
      << Recovers(QStringLiteral("mid-data#1=426 Connection closed; transfer aborted."),
                  Stop::kSecondImage, false, true);
  QTest::newRow("data dropped silently, order details")
      << Recovers(QStringLiteral("mid-data#1=<none>"), Stop::kDetails, true, false);
  QTest::newRow("data dropped silently, image")
      << Recovers(QStringLiteral("mid-data#1=<none>"), Stop::kSecondImage, false, true);
  QTest::newRow("control dropped during the data, order details")
      << Recovers(QStringLiteral("mid-data#1=<close>"), Stop::kDetails, true, false);
  QTest::newRow("control dropped during the data, image")
      << Recovers(QStringLiteral("mid-data#1=<close>"), Stop::kSecondImage, false, true);

  // No final reply after the data: the file was whole at the shop.
  {
    FaultCase c = Recovers(QStringLiteral("after-data#1=<none>"), Stop::kNowhere, false, false);
    c.replyTimeoutMs = kShortReplyMs;
    QTest::newRow("no final reply, order details") << c;
    c = Recovers(QStringLiteral("after-data#3=<none>"), Stop::kNowhere, false, false);
    c.replyTimeoutMs = kShortReplyMs;
    QTest::newRow("no final reply, image") << c;
  }

  // What a reply holds.
  QTest::newRow("reply with a NUL") << Fails({QStringLiteral("STOR#1=550 bad\\x00name")},
                                             Stop::kDetails, QStringLiteral("550 bad name"));
  QTest::newRow("reply with a bare CR")
      << Fails({QStringLiteral("STOR#3=550 bad\\rname")}, Stop::kSecondImage,
               QStringLiteral("550 bad name"));
  QTest::newRow("reply of 100 kB") << Fails({QStringLiteral("STOR#3=") + longReply},
                                            Stop::kSecondImage, longReply.left(400) + u'…');
  QTest::newRow("reply of several lines") << Fails(
      {QStringLiteral("STOR#1=553-Could not create file.\\n The name is taken.\\n553 Not allowed")},
      Stop::kDetails,
      QStringLiteral("553-Could not create file.\n The name is taken.\n553 Not allowed"));
  QTest::newRow("reply in code page 950")
      << Fails({QStringLiteral("STOR#3=552 \\xba\\xcf\\xba\\xd0\\xaa\\xc5\\xb6\\xa1\\xa4\\xa3"
                               "\\xa8\\xac")},
               Stop::kSecondImage, big5Full);

  // The customer's file.
  QTest::newRow("image deleted") << Local(
      LocalFault::kDeleted,
      QStringLiteral("Cannot open local file \"%1\": No such file or directory"));
  QTest::newRow("image replaced by a folder") << Local(
      LocalFault::kFolder, QStringLiteral("Cannot open local file \"%1\": Is a directory"));
  QTest::newRow("image shrinks while sent")
      << Local(LocalFault::kShrinks,
               QStringLiteral("Cannot read local file \"%1\": it shrank or could not be read "
                              "while it was sent"));
  QTest::newRow("image grows while sent")
      << Local(LocalFault::kGrows, QStringLiteral("The local file \"%1\" grew while it was sent; "
                                                  "it was not sent whole. Send it again."));
  {
    FaultCase c;
    c.sizeB = 0;
    QTest::newRow("empty image") << c;
  }
}

void UploadFaultTest::orderRunUnderFault() {
  QFETCH(FaultCase, c);
  FtpServerProcess::Options options;
  options.faults = c.faults;
  options.midDataAfterBytes = c.midDataAfter;
  auto server = StartServer(options);
  up->UseServer(*server, c.replyTimeoutMs);
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  // The run's pauses (before logging in again, before looking again at a cut
  // copy) last a millisecond a second here.
  w.Run().SetSecondMs(1);

  const QString a = up->Image(QStringLiteral("a.jpg"), 1000);
  const QString b = up->Image(QStringLiteral("b.jpg"), c.sizeB);
  const QString cFile = up->Image(QStringLiteral("c.jpg"), 3000);
  fx.AddFiles({a, b, cFile});
  up->TypeSize(0, "60", "90");
  up->TypeSize(1, "120", "45");
  QTest::mouseClick(w.CheckBoxes[2], Qt::LeftButton);
  up->TypeSize(2, "30", "30");
  const QStringList sheetBefore = SheetRows(3);

  if (c.local == LocalFault::kDeleted) QVERIFY(QFile::remove(b));
  if (c.local == LocalFault::kFolder) QVERIFY(QFile::remove(b) && QDir().mkdir(b));
  bool changedDuringRun = false;
  std::unique_ptr<QObject> change;
  if (c.local == LocalFault::kShrinks || c.local == LocalFault::kGrows) {
    change = When(
        QStringLiteral("b.jpg paused at the server"),
        [&] { return server->HasEvent("paused b.jpg"); },
        [&] {
          QFile file(b);
          if (c.local == LocalFault::kShrinks) {
            changedDuringRun = file.resize(c.sizeB / 2);
          } else {
            changedDuringRun =
                file.open(QIODevice::Append) && file.write(QByteArray(1000, 'g')) == 1000;
          }
          server->Release();
        });
  }
  // The sizes of the uploads that reported progress.
  std::vector<std::int64_t> reportedTotals;
  QObject context;
  QObject::connect(w.NMFTP1, &transfer::FtpClient::OnPacketSent, &context,
                   [&] { reportedTotals.push_back(w.NMFTP1->BytesTotal()); });

  up->Start();

  // --- what the first run left
  if (c.local == LocalFault::kShrinks || c.local == LocalFault::kGrows)
    QVERIFY2(changedDuringRun, "the file was not changed during the run");
  if (c.error.isEmpty()) {
    QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
  } else {
    QCOMPARE(fx.errors,
             QStringList{c.error.contains(QStringLiteral("%1")) ? c.error.arg(b) : c.error});
    // Every failure here is at a send: the box tells the customer what
    // happened to which file.
    const QString file =
        c.stop == Stop::kDetails ? QStringLiteral("「$a.jpg.txt」") : QStringLiteral("「b.jpg」");
    QVERIFY2(fx.leads.first().contains(file), qPrintable(fx.leads.first()));
    // The status no longer shows the percentage or the stall of the send
    // that failed.
    QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送失敗"));
  }
  QCOMPARE(server->FileLogins(), c.logins);
  for (const std::int64_t total : reportedTotals)
    QVERIFY2(total > 0, "a progress report for an empty upload");
  QVERIFY(up->TmpIsEmpty());

  QByteArray firstOrder;
  switch (c.stop) {
    case Stop::kNowhere:
      QCOMPARE(Entries(), QStringList());
      QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
      QCOMPARE(SheetRows(3), EmptySheetRows(3));
      QVERIFY(server->InboxFile(c.detailsAs.toUtf8(), &firstOrder));
      QCOMPARE(Lines(firstOrder), 3 + 4);
      QVERIFY(firstOrder.contains(" 120 ") && firstOrder.contains(" 30 "));
      break;
    case Stop::kBeforeAnything:
      QCOMPARE(Entries(), (QStringList{a, b, cFile}));
      QCOMPARE(SheetRows(3), sheetBefore);
      QVERIFY(server->InboxNames().isEmpty());
      break;
    case Stop::kDetails:
      QCOMPARE(Entries(), (QStringList{a, b, cFile}));
      QCOMPARE(SheetRows(3), sheetBefore);
      QCOMPARE(server->InboxFileSize("a.jpg"), -1);
      break;
    case Stop::kSecondImage:
      QCOMPARE(Entries(), (QStringList{b, cFile}));
      QCOMPARE(SheetRows(3), EmptySheetRows(3));
      QVERIFY(server->InboxFile("$a.jpg.txt", &firstOrder));
      QCOMPARE(Lines(firstOrder), 3 + 4);
      QVERIFY(firstOrder.contains(" 120 ") && firstOrder.contains(" 30 "));
      break;
  }
  if (c.stop != Stop::kDetails && c.stop != Stop::kBeforeAnything) {
    QCOMPARE(InboxContent(*server, QStringLiteral("a.jpg")), UploadFixture::Content(a));
  }
  if (c.error.isEmpty() || c.stop == Stop::kBeforeAnything) {
    // (A run that never began leaves the buttons as they were.)
    for (QPushButton* button : {w.AddFiles, w.FilesCancel, w.StartUpload})
      QVERIFY(button->isEnabled());
  } else {
    // After an error only "中斷上傳" gives the buttons back.
    for (QPushButton* button : {w.AddFiles, w.FilesCancel, w.StartUpload})
      QVERIFY(!button->isEnabled());
    QTest::mouseClick(w.AbortFtp, Qt::LeftButton);
    for (QPushButton* button : {w.AddFiles, w.FilesCancel, w.StartUpload})
      QVERIFY(button->isEnabled());
  }

  // --- the fault is gone; a file is added and the next run goes
  if (c.local == LocalFault::kDeleted || c.local == LocalFault::kFolder) {
    QDir().rmdir(b);
    up->Image(QStringLiteral("b.jpg"), c.sizeB);
  }
  const int waiting = w.ListBox1->count();
  const QString d = up->Image(QStringLiteral("d.jpg"), 4000);
  fx.AddFiles({d});
  up->TypeSize(waiting, "40", "50");
  const qsizetype commandsBefore = server->Commands().size();
  // What the failed run left at the shop under the names it used (this test
  // server keeps what it received, as pure-ftpd does): those names are taken,
  // and the retry sends under free ones after the customer's yes.
  const bool detailsLeft = server->InboxFile("$a.jpg.txt");
  const qint64 bLeft = server->InboxFileSize("b.jpg");
  QString bSentAs = c.bAs;
  fx.errors.clear();
  up->Start();

  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  QCOMPARE(Entries(), QStringList());
  QVERIFY(up->TmpIsEmpty());
  const QList<QByteArray> stors = Stors(server->Commands().mid(commandsBefore));
  QByteArray content;
  switch (c.stop) {
    case Stop::kNowhere:
      QCOMPARE(stors, (QList<QByteArray>{"STOR $d.jpg.txt", "STOR d.jpg"}));
      break;
    case Stop::kBeforeAnything:
      // One order list with every line, then every file, with no question.
      QCOMPARE(fx.questions.size(), 0);
      QCOMPARE(stors, (QList<QByteArray>{"STOR $a.jpg.txt", "STOR a.jpg", "STOR b.jpg",
                                         "STOR c.jpg", "STOR d.jpg"}));
      QVERIFY(server->InboxFile("$a.jpg.txt", &content));
      QCOMPARE(Lines(content), 4 + 4);
      break;
    case Stop::kDetails: {
      const QByteArray details = detailsLeft ? "$a.jpg(2).txt" : "$a.jpg.txt";
      QCOMPARE(fx.questions.size(), detailsLeft ? 1 : 0);
      QCOMPARE(stors, (QList<QByteArray>{"STOR " + details, "STOR a.jpg", "STOR b.jpg",
                                         "STOR c.jpg", "STOR d.jpg"}));
      // The lines given back reach the shop in the new file.
      QVERIFY(server->InboxFile(details, &content));
      QCOMPARE(Lines(content), 4 + 4);
      QVERIFY(content.contains(" 120 ") && content.contains(" 30 ") && content.contains(" 40 "));
      QVERIFY(!server->InboxFile("$d.jpg.txt"));
      break;
    }
    case Stop::kSecondImage:
      if (bLeft < 0) {
        QCOMPARE(fx.questions.size(), 0);
        QCOMPARE(stors,
                 (QList<QByteArray>{"STOR $d.jpg.txt", "STOR b.jpg", "STOR c.jpg", "STOR d.jpg"}));
      } else if (c.unconfirmed && bLeft == c.sizeB) {
        // Cut off from its final reply, b.jpg was whole at the shop: it is
        // not sent again.
        QCOMPARE(fx.questions.size(), 0);
        bSentAs.clear();
        QCOMPARE(stors, (QList<QByteArray>{"STOR $d.jpg.txt", "STOR c.jpg", "STOR d.jpg"}));
      } else {
        // The shop holds a b.jpg that failed: the file goes as b(2).jpg, and
        // the shop gets a short order details file for its line.
        QCOMPARE(fx.questions.size(), 1);
        QVERIFY2(fx.questions.first().contains(QStringLiteral("b.jpg  →  b(2).jpg")),
                 qPrintable(fx.questions.first()));
        QCOMPARE(stors, (QList<QByteArray>{"STOR $d.jpg.txt", "STOR $b(2).jpg.txt", "STOR b(2).jpg",
                                           "STOR c.jpg", "STOR d.jpg"}));
        bSentAs = QStringLiteral("b(2).jpg");
        QVERIFY(server->InboxFile("$b(2).jpg.txt", &content));
        QCOMPARE(Lines(content), 1 + 4);
        QVERIFY2(content.contains(" b(2).jpg ") && content.contains(" 120 ") &&
                     content.contains("b.jpg"),
                 content.constData());
      }
      break;
  }
  if (c.stop != Stop::kDetails && c.stop != Stop::kBeforeAnything) {
    // The shop's first order details file stays as the first run sent it;
    // the added file has one of its own.
    QVERIFY(server->InboxFile(c.detailsAs.toUtf8(), &content));
    QCOMPARE(content, firstOrder);
    QVERIFY(server->InboxFile("$d.jpg.txt", &content));
    QCOMPARE(Lines(content), 1 + 4);
    const QByteArray line = content.split('\n').value(1);
    // (b.jpg whole at the shop left the list before d.jpg's line was sent.)
    const int row = bSentAs.isEmpty() ? waiting : waiting + 1;
    QVERIFY2(line.startsWith(QByteArray::number(row) + " d.jpg "), line.constData());
  }
  for (const QString& file : {a, b, cFile, d}) {
    const QString name = file == b && !bSentAs.isEmpty() ? bSentAs : QFileInfo(file).fileName();
    QCOMPARE(server->InboxFileSize(name.toUtf8()), QFileInfo(file).size());
    QVERIFY2(InboxContent(*server, name) == UploadFixture::Content(file), qPrintable(file));
  }
}

// Past 4 GiB every size and percentage must stay 64-bit. The server counts
// the bytes instead of storing them.
void UploadFaultTest::fiveGibibyteSparseFileArrivesWhole() {
  FtpServerProcess::Options options;
  options.discardUploads = true;
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  constexpr qint64 kSize = 5LL * 1024 * 1024 * 1024;
  const QString big = up->root.path() + QStringLiteral("/images/big.jpg");
  {
    QFile file(big);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Sparse: nothing of it takes room on the disk.
    QVERIFY(file.resize(kSize));
  }
  fx.AddFiles({big});
  up->TypeSize(0, "100", "100");
  QStringList shown;
  QObject context;
  QObject::connect(w.NMFTP1, &transfer::FtpClient::OnPacketSent, &context, [&] {
    if (w.NMFTP1->BytesTotal() != kSize) return;
    if (shown.isEmpty() || shown.last() != w.LbStatus->text()) shown << w.LbStatus->text();
  });
  // 5 GiB: under Wine on a busy machine this takes minutes (110 s idle).
  up->Start(4 * kStateTimeoutMs);

  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
  QCOMPARE(server->InboxCount("big.jpg"), kSize);
  QVERIFY(server->InboxCount("$big.jpg.txt") > 0);
  QCOMPARE(Entries(), QStringList());
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  QVERIFY(!shown.isEmpty());
  QCOMPARE(shown.last(), QStringLiteral("100%"));
  int previous = -1;
  for (const QString& text : shown) {
    QVERIFY2(text.endsWith(u'%'), qPrintable(text));
    bool ok = false;
    const int percent = text.chopped(1).toInt(&ok);
    QVERIFY2(ok && percent > previous && percent <= 100, qPrintable(shown.join(u' ')));
    previous = percent;
  }
  QVERIFY(up->TmpIsEmpty());
}

void UploadFaultTest::customerReadingOfFailures_data() {
  using Kind = transfer::FtpErrorKind;
  QTest::addColumn<Kind>("kind");
  QTest::addColumn<QString>("says");
  QTest::addColumn<bool>("namesFile");
  // One row per kind: a kind without a row fails the check below.
  const auto row = [](const char* name, Kind kind, const QString& says, bool namesFile = true) {
    QTest::newRow(name) << kind << says << namesFile;
  };
  row("cannot connect", Kind::kCannotConnect, QStringLiteral("無法連線到輸出中心的伺服器"), false);
  row("no greeting", Kind::kConnectTimedOut, QStringLiteral("無法連線到輸出中心的伺服器"), false);
  row("login refused", Kind::kLoginRefused, QStringLiteral("拒絕登入"), false);
  row("no TLS", Kind::kNoTls, QStringLiteral("加密連線失敗"), false);
  row("TLS failed", Kind::kTlsFailed, QStringLiteral("加密連線失敗"), false);
  row("not connected", Kind::kNotConnected, QStringLiteral("連線中斷"));
  row("stopped", Kind::kStopped, QStringLiteral("上傳已停止"));
  row("client closed", Kind::kClientClosed, QStringLiteral("上傳已停止"));
  row("bad remote name", Kind::kBadRemoteName, QStringLiteral("檔名無法在輸出中心使用"));
  row("refused", Kind::kRefused, QStringLiteral("已有同名的檔案"));
  row("disk full", Kind::kDiskFull, QStringLiteral("磁碟空間不足"));
  row("server refused", Kind::kServerRefused, QStringLiteral("拒絕了程式的要求"));
  row("cut at the shop", Kind::kCutAtShop, QStringLiteral("不完整"));
  row("file moved", Kind::kLocalUnreadable, QStringLiteral("可能已被移動"));
  row("file changed", Kind::kLocalChanged, QStringLiteral("被修改"));
  row("stall", Kind::kStalled, QStringLiteral("網路停滯"));
  row("connection lost", Kind::kConnectionLost, QStringLiteral("連線中斷"));
  row("PORT refused", Kind::kDataConnectionRefused, QStringLiteral("無法建立資料連線"));
  row("no data connection", Kind::kDataConnectionTimedOut, QStringLiteral("無法建立資料連線"));
  row("stranger at the data port", Kind::kDataConnectionStranger,
      QStringLiteral("不是輸出中心伺服器的電腦"));
  row("data encryption refused", Kind::kDataTlsRefused,
      QStringLiteral("拒絕加密傳送檔案的連線, 沒有送出任何檔案"), false);
  row("weird reply", Kind::kProtocol, QStringLiteral("溝通時發生錯誤"));
  row("anything else", Kind::kOther, QStringLiteral("溝通時發生錯誤"));
}

void UploadFaultTest::customerReadingOfFailures() {
  QFETCH(transfer::FtpErrorKind, kind);
  QFETCH(QString, says);
  QFETCH(bool, namesFile);
  // The words are the client's own English: the reading never depends on them.
  const transfer::FtpError error(kind, "Some English words", "500 a reply", "");
  const QString reading = form1::CustomerLead(error, QStringLiteral("a.jpg"));
  QVERIFY2(reading.contains(says), qPrintable(reading));
  // A failed send names its file (a login or TLS failure has none); what to
  // do is said.
  if (namesFile) QVERIFY2(reading.contains(QStringLiteral("「a.jpg」")), qPrintable(reading));
  QVERIFY2(reading.contains(QStringLiteral("請")), qPrintable(reading));
}

void UploadFaultTest::everyKindHasAReading() {
  // Every kind, including any added later, has a reading that says what to do.
  for (int k = 0; k <= static_cast<int>(transfer::FtpErrorKind::kOther); ++k) {
    const transfer::FtpError error(static_cast<transfer::FtpErrorKind>(k), "x");
    const QString reading = form1::CustomerLead(error, QStringLiteral("a.jpg"));
    QVERIFY2(!reading.isEmpty(), qPrintable(QString::number(k)));
    QVERIFY2(reading.contains(QStringLiteral("請")), qPrintable(reading));
  }
}

namespace {

// The lines of the receipt list of the order the window just completed
// (its folder is named in the note under the fields), the first line left out.
QStringList ReceiptLines() {
  const QString note = up->W().LbLineNote->text();
  const QString before = QStringLiteral("收據 (輸出明細與已送達的檔案清單) 在 ");
  const qsizetype at = note.indexOf(before);
  if (at < 0) return {QStringLiteral("no receipt named in: ") + note};
  QFile list(QDir::fromNativeSeparators(note.mid(at + before.size())) + QLatin1Char('/') +
             receipt::ListName());
  if (!list.open(QIODevice::ReadOnly)) return {QStringLiteral("no list: ") + list.fileName()};
  QStringList lines = QString::fromUtf8(list.readAll().mid(3)).split(QStringLiteral("\r\n"));
  lines.removeFirst();
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

// FTP_TLS=try against a server that answers AUTH with a refusal (a plain
// server, or anyone on the line): the order goes, and the customer is told
// that it went in the clear, once, in the status line to the end and in the
// receipt before the files.
void UploadFaultTest::tlsRefusedOnTheWayIsToldInTheStatusAndTheReceipt() {
  auto server = StartServer();
  up->UseServer(*server, 60000,
                [](transfer::FtpSettings& settings) { settings.tls = transfer::FtpTls::kTry; });
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  fx.AddFiles({up->Image(QStringLiteral("a.jpg"), 1000), up->Image(QStringLiteral("b.jpg"), 2000)});
  up->TypeSize(0, "60", "90");
  up->TypeSize(1, "30", "30");
  QStringList statuses;
  QObject context;
  QObject::connect(&w.Run(), &session::OrderRun::status, &context,
                   [&](const QString& text) { statuses << text; });
  up->Start();

  QCOMPARE(fx.errors, QStringList());
  QCOMPARE(server->InboxFileSize("b.jpg"), 2000);
  QVERIFY(Received(*server, "AUTH TLS"));
  const QString told = QStringLiteral(
      "此次傳送未加密: 加密連線被拒絕 (輸出中心的伺服器不支援, 或線路上有人阻擋), "
      "帳號、密碼與檔案都以明文送出");
  QCOMPARE(statuses.count(told), 1);
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢 (此次傳送未加密)"));
  const QStringList lines = ReceiptLines();
  QCOMPARE(lines.size(), 4);
  QVERIFY2(lines[0].startsWith(QStringLiteral("※ ")) && lines[0].endsWith(told),
           qPrintable(lines.join(u'|')));
  for (qsizetype k = 1; k < lines.size(); ++k)
    QVERIFY2(lines[k].split(QLatin1Char('\t')).size() == 3, qPrintable(lines[k]));
}

// The server's connection back comes from 127.0.0.2, its control connection
// answers on 127.0.0.1: the window's run refuses it, sends it nothing, and
// sends the order over passive data connections instead. (The server keeps
// the empty file of the STOR that got no data; the run treats it as a cut
// copy of its own.)
void UploadFaultTest::strangerAtTheDataPortGetsNothingAndTheRunGoesPassive() {
  FtpServerProcess::Options options;
  options.activeFrom = QStringLiteral("127.0.0.2");
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  w.Run().SetSecondMs(1);
  const QString a = up->Image(QStringLiteral("a.jpg"), 100000);
  fx.AddFiles({a});
  up->TypeSize(0, "60", "90");
  up->Start();

  QCOMPARE(fx.errors, QStringList());
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  QVERIFY(w.Run().PassiveFromNowOn());
  QByteArray arrived;
  QVERIFY(server->InboxFile("a.jpg", &arrived));
  QVERIFY(arrived == UploadFixture::Content(a));
  // The one active data connection, the stranger's, brought nothing; the
  // passive ones brought the order.
  QList<QByteArray> received;
  for (const QByteArray& event : server->Events())
    if (event.startsWith("received ")) received << event;
  QVERIFY(!received.isEmpty());
  QCOMPARE(received.first(), QByteArray("received $a.jpg.txt 0"));
  const QList<QByteArray> commands = server->Commands();
  QCOMPARE(std::count_if(commands.begin(), commands.end(),
                         [](const QByteArray& line) { return line.startsWith("PORT "); }),
           1);
  QVERIFY(Received(*server, "EPSV") || Received(*server, "PASV"));
}
