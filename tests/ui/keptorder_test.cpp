// The open order kept across a crash or a restart, edits that land where
// they are shown, the receipt, and the question before leaving.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLockFile>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#endif

#include "ftpserverfixture.h"
#include "session/keptorder.h"
#include "session/receipt.h"
#include "ui/customerdetails.h"
#include "uploadfixture.h"
#include "window_test.h"
#include "windowfixture.h"

namespace {

WindowFixture* fx = nullptr;

std::string Cp(const QString& text) {
  return order::Utf8ToCp950(text.toStdString());
}

// Columns 1 to 9 of a line, as the customer would type them.
std::vector<std::string> Line(const QString& file, const char* width, const char* height,
                              const QString& material, const char* copies, const char* area,
                              const char* price, const char* total, const QString& finishing) {
  return {Cp(file), width, height, Cp(material), copies, area, price, total, Cp(finishing)};
}

order::FinishStates Options(std::initializer_list<int> ticked) {
  order::FinishStates states{};
  for (const int k : ticked) states[static_cast<std::size_t>(k)] = true;
  return states;
}

// An image file that exists (the kept order's files are looked for).
QString Touch(const QTemporaryDir& folder, const QString& name) {
  const QString path = folder.path() + QLatin1Char('/') + name;
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write("image") != 5)
    qFatal("cannot write %s", qPrintable(path));
  return path;
}

void WriteKept(const QByteArray& bytes) {
  const QString path = keep::KeptOrderFile();
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    qFatal("cannot write %s", qPrintable(path));
}

keep::Order ReadKept() {
  QFile file(keep::KeptOrderFile());
  if (!file.open(QIODevice::ReadOnly)) return {};
  return keep::Parse(file.readAll());
}

QStringList SetAside() {
  return QDir(QFileInfo(keep::KeptOrderFile()).path() + QStringLiteral("/set-aside"))
      .entryList(QDir::Files);
}

#ifndef _WIN32
bool IsFifo(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// A FIFO made at `path` that counts who opens it for reading: each such open
// lets this one's open for writing through, and it writes nothing, so a
// reader finds it empty. It follows the FIFO where it is moved to. Bounded;
// its end lets a last open of its own through.
class FifoWatch {
 public:
  explicit FifoWatch(const QString& path) {
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
      qFatal("cannot make a FIFO at %s", qPrintable(path));
    // The FIFO itself, not its name: opening this opens neither end.
    fifo_ = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fifo_ < 0) qFatal("cannot hold %s", qPrintable(path));
    thread_ = std::thread([this] {
      for (int i = 0; i < 64; ++i) {
        const int fd = ::open(Reopen().constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        ::close(fd);
        if (done_) return;
        ++opened_;
      }
    });
  }
  ~FifoWatch() {
    done_ = true;
    const int reader = ::open(Reopen().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (reader >= 0) ::close(reader);
    ::close(fifo_);
  }
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;

  int Opened() const { return opened_; }

 private:
  QByteArray Reopen() const { return "/proc/self/fd/" + QByteArray::number(fifo_); }

  int fifo_ = -1;
  std::atomic<bool> done_{false};
  std::atomic<int> opened_{0};
  std::thread thread_;
};

// A folder this process cannot write: its write bits off, and where that is
// not enough (root), immutable. Put back at the end.
class Unwritable {
 public:
  explicit Unwritable(const QString& folder) : folder_(folder) {
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
#ifdef __linux__
    if (!Made()) {
      immutable_ =
          ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      int flags = 0;
      if (immutable_ >= 0 && ::ioctl(immutable_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        ::ioctl(immutable_, FS_IOC_SETFLAGS, &flags);
      }
    }
#endif
  }
  ~Unwritable() {
#ifdef __linux__
    int flags = 0;
    if (immutable_ >= 0 && ::ioctl(immutable_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(immutable_, FS_IOC_SETFLAGS, &flags);
    }
    if (immutable_ >= 0) ::close(immutable_);
#endif
    QFile::setPermissions(folder_,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;

  // Whether a file can no longer be made in it.
  bool Made() const {
    QFile probe(folder_ + QStringLiteral("/probe"));
    if (!probe.open(QIODevice::WriteOnly)) return true;
    probe.remove();
    return false;
  }

 private:
  QString folder_;
  int immutable_ = -1;
};
#endif

bool SameEntry(const keep::Entry& a, const keep::Entry& b) {
  return a.path == b.path && a.id == b.id && a.described == b.described &&
         a.unconfirmed == b.unconfirmed && a.remoteName == b.remoteName && a.cells == b.cells &&
         a.options == b.options;
}

}  // namespace

Q_DECLARE_METATYPE(keep::Order)

void KeptOrderTest::init() {
  fx = new WindowFixture;
}

void KeptOrderTest::cleanup() {
  delete fx;
  fx = nullptr;
}

void KeptOrderTest::keptOrderComesBackAsItWas_data() {
  QTest::addColumn<keep::Order>("kept");
  static QTemporaryDir images;
  const QString a = Touch(images, QStringLiteral("a.jpg"));
  const QString b = Touch(images, QStringLiteral("海報.jpg"));
  const QString c = Touch(images, QStringLiteral("c.tif"));

  keep::Order one;
  one.entries.push_back({a,
                         1,
                         false,
                         false,
                         {},
                         Line("a.jpg", "60", "90", QStringLiteral("相紙冷裱"), "1", "6", "50",
                              "300", QStringLiteral("霧面 打洞 ")),
                         Options({0, 8})});
  one.remark = Cp(QStringLiteral("急件, 週五取"));
  one.lastEntryId = 1;
  QTest::newRow("one line, its options and the remark") << one;

  // The shop has the first two lines; the second was on its way and goes
  // under a free name the customer accepted; the third was added since.
  keep::Order marks;
  marks.entries.push_back(
      {a,
       3,
       true,
       false,
       {},
       Line("a.jpg", "60", "92", QStringLiteral("相紙冷裱"), "1", "7", "50", "350", QString()),
       Options({})});
  marks.entries.push_back({b, 5, true, true, Cp(QStringLiteral("海報(2).jpg")),
                           Line("海報(2).jpg", "120", "180", QStringLiteral("背膠PP"), "2", "48",
                                "60", "2880", QStringLiteral("亮面 ")),
                           Options({1})});
  marks.entries.push_back({c,
                           6,
                           false,
                           false,
                           {},
                           Line("c.tif", "", "", QString(), "1", "", "50", "", QString()),
                           Options({})});
  marks.lastEntryId = 7;
  marks.inFlight = 5;
  marks.currentRow = 3;
  QTest::newRow("described marks, the file in flight, a free name") << marks;

  keep::Order many;
  for (int n = 1; n <= 10000; ++n) {
    many.entries.push_back(
        {n % 2 ? a : c,
         n,
         n <= 4000,
         false,
         {},
         Line(QStringLiteral("f%1.jpg").arg(n), "60", "90", QStringLiteral("相紙冷裱"), "1", "6",
              "50", "300", QStringLiteral("打洞 ")),
         Options({8})});
  }
  many.lastEntryId = 10000;
  many.currentRow = 9000;
  QTest::newRow("10,000 lines") << many;
}

void KeptOrderTest::keptOrderComesBackAsItWas() {
  QFETCH(keep::Order, kept);
  QString error;
  QVERIFY2(keep::Save(kept, &error), qPrintable(error));
  fx->Restart();
  QCOMPARE(fx->questions.size(), 1);
  QVERIFY2(fx->questions.first().contains(
               QStringLiteral("還有 %1 個檔案尚未傳送完畢").arg(kept.entries.size())),
           qPrintable(fx->questions.first()));
  QVERIFY(fx->errors.isEmpty());

  TForm1& w = fx->Window();
  QCOMPARE(w.ListBox1->count(), static_cast<int>(kept.entries.size()));
  QCOMPARE(fx->Edit("Edit12")->text(), QString::fromStdString(order::Cp950ToUtf8(kept.remark)));
  QCOMPARE(w.Sheet().CurrentRow(), kept.currentRow);
  for (int i = 0; i < static_cast<int>(kept.entries.size()); i += i < 10 ? 1 : 997) {
    const keep::Entry& e = kept.entries[static_cast<std::size_t>(i)];
    QCOMPARE(w.ListBox1->item(i)->text(), QDir::toNativeSeparators(e.path));
    // A line the shop has stays empty and takes no edits; any other is back whole.
    for (int col = 1; col <= 9; ++col) {
      const std::string expected =
          e.described ? std::string() : e.cells[static_cast<std::size_t>(col - 1)];
      QCOMPARE(w.Sheet().Cell(col, i + 1), expected);
    }
    QCOMPARE(w.Sheet().LoadFinishing(i + 1), e.described ? order::FinishStates{} : e.options);
    QCOMPARE(w.LineTakesEdits(i + 1), !e.described);
  }
  // Kept again, it is what it was; lines the shop has now wait for the
  // shop's word on whether their files arrived whole, and nothing is in flight.
  w.KeepOrderNow();
  const keep::Order again = ReadKept();
  QCOMPARE(again.entries.size(), kept.entries.size());
  for (std::size_t i = 0; i < kept.entries.size(); ++i) {
    keep::Entry expected = kept.entries[i];
    expected.unconfirmed = expected.described;
    QVERIFY2(SameEntry(again.entries[i], expected), qPrintable(QString::number(i)));
  }
  QCOMPARE(again.remark, kept.remark);
  QCOMPARE(again.lastEntryId, kept.lastEntryId);
  QCOMPARE(again.inFlight, 0);
  QCOMPARE(again.currentRow, kept.currentRow);
}

void KeptOrderTest::typedOrderIsKeptAndOfferedAtTheNextStart_data() {
  QTest::addColumn<bool>("continueIt");
  QTest::newRow("確定: the order comes back") << true;
  QTest::newRow("取消: it is set aside") << false;
}

void KeptOrderTest::typedOrderIsKeptAndOfferedAtTheNextStart() {
  QFETCH(bool, continueIt);
  TForm1& w = fx->Window();
  QTemporaryDir images;
  fx->AddFiles({Touch(images, "a.jpg"), Touch(images, "b.jpg")});
  fx->ClickEntry(0);
  QTest::keyClicks(fx->Edit("Edit5"), "60");
  QTest::keyClicks(fx->Edit("Edit6"), "90");
  QTest::mouseClick(w.CheckBoxes[8], Qt::LeftButton);
  QTest::keyClicks(fx->Edit("Edit12"), "rush");
  // Kept shortly after the changes, without any run or exit.
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(keep::KeptOrderFile()) && ReadKept().remark == "rush",
                           kStateTimeoutMs);
  // The program is killed: the window goes without its close handler.
  fx->answer = continueIt;
  fx->Restart();
  QCOMPARE(fx->questions.size(), 1);
  QVERIFY(fx->questions.first().contains(QStringLiteral("還有 2 個檔案")));
  TForm1& again = fx->Window();
  if (!continueIt) {
    QCOMPARE(again.ListBox1->count(), 0);
    QCOMPARE(SetAside().size(), 1);
    QVERIFY(!QFileInfo::exists(keep::KeptOrderFile()));
    return;
  }
  QCOMPARE(again.ListBox1->count(), 2);
  QCOMPARE(fx->Cell(2, 1), QStringLiteral("60"));
  QCOMPARE(fx->Cell(6, 1), QStringLiteral("6"));
  QCOMPARE(fx->Cell(8, 1), QStringLiteral("300"));
  QCOMPARE(fx->Cell(9, 1), QStringLiteral("打洞 "));
  QCOMPARE(fx->Cell(1, 2), QStringLiteral("b.jpg"));
  QCOMPARE(fx->Edit("Edit12")->text(), QStringLiteral("rush"));
  // New files after it get new ids: nothing mixes with the kept entries.
  fx->AddFiles({Touch(images, "c.jpg")});
  again.KeepOrderNow();
  const keep::Order kept = ReadKept();
  QCOMPARE(kept.entries.size(), 3u);
  QVERIFY(kept.entries[2].id > std::max(kept.entries[0].id, kept.entries[1].id));
}

void KeptOrderTest::unreadableKeptOrderIsSetAside_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("reason");
  keep::Order good;
  good.entries.push_back(
      {QStringLiteral("/img/a.jpg"), 1, false, false, {}, std::vector<std::string>(9), {}});
  good.lastEntryId = 1;
  const QByteArray valid = keep::Compose(good);
  QTest::newRow("cut short") << valid.left(valid.size() / 2) << QStringLiteral("損壞");
  QTest::newRow("not JSON") << QByteArray("\x00\xff garbage", 10) << QStringLiteral("損壞");
  QTest::newRow("another format") << QByteArray(valid).replace("\"format\":1", "\"format\":99")
                                  << QStringLiteral("其他版本");
  QTest::newRow("a line with eight cells")
      << QByteArray(valid).replace("[\"\",", "[") << QStringLiteral("損壞");
  QTest::newRow("an id beyond the last one")
      << QByteArray(valid).replace("\"lastEntryId\":1", "\"lastEntryId\":0")
      << QStringLiteral("損壞");
  QTest::newRow("options that are not 0 or 1")
      << QByteArray(valid).replace("000000000000000", "00000000000000x") << QStringLiteral("損壞");
  QTest::newRow("a path that is not absolute")
      << QByteArray(valid).replace("\"/img/a.jpg\"", "\"img/a.jpg\"") << QStringLiteral("損壞");
  QTest::newRow("a name at the shop that leads to another folder")
      << QByteArray(valid).replace("\"remoteName\":\"\"", "\"remoteName\":\"../a.jpg\"")
      << QStringLiteral("損壞");
}

void KeptOrderTest::unreadableKeptOrderIsSetAside() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, reason);
  WriteKept(bytes);
  fx->Restart();
  QVERIFY(fx->questions.isEmpty());
  QCOMPARE(fx->errors.size(), 1);
  QVERIFY2(fx->errors.first().startsWith(QStringLiteral("無法繼續上次未完成的訂單")) &&
               fx->errors.first().contains(reason),
           qPrintable(fx->errors.first()));
  QCOMPARE(fx->Window().ListBox1->count(), 0);
  QCOMPARE(SetAside().size(), 1);
  QVERIFY2(fx->errors.first().contains(SetAside().first()), qPrintable(fx->errors.first()));
  // The window works on: a new order is kept in its place.
  fx->AddFiles({QStringLiteral("/img/b.jpg")});
  fx->Window().KeepOrderNow();
  QCOMPARE(ReadKept().entries.size(), 1u);
}

void KeptOrderTest::movedFilesAreReported() {
  QTemporaryDir images;
  keep::Order kept;
  kept.entries.push_back(
      {Touch(images, "here.jpg"), 1, false, false, {}, std::vector<std::string>(9), {}});
  kept.entries.push_back({images.path() + QStringLiteral("/gone.jpg"),
                          2,
                          true,
                          false,
                          {},
                          std::vector<std::string>(9),
                          {}});
  kept.lastEntryId = 2;
  QVERIFY(keep::Save(kept, nullptr));
  fx->Restart();
  QCOMPARE(fx->Window().ListBox1->count(), 2);
  QCOMPARE(fx->errors.size(), 1);
  QVERIFY2(fx->errors.first().contains(QStringLiteral("已不在原來的位置")) &&
               fx->errors.first().contains(QStringLiteral("gone.jpg")) &&
               !fx->errors.first().contains(QStringLiteral("here.jpg")),
           qPrintable(fx->errors.first()));
}

void KeptOrderTest::linesTheShopHasTakeNoEditsSpareRowsDo() {
  QTemporaryDir images;
  keep::Order kept;
  kept.entries.push_back(
      {Touch(images, "sent.jpg"),
       1,
       true,
       false,
       {},
       Line("sent.jpg", "60", "92", QStringLiteral("相紙冷裱"), "1", "7", "50", "350", QString()),
       {}});
  kept.entries.push_back(
      {Touch(images, "open.jpg"),
       2,
       false,
       false,
       {},
       Line("open.jpg", "30", "40", QStringLiteral("相紙冷裱"), "2", "3", "50", "150", QString()),
       {}});
  kept.lastEntryId = 2;
  QVERIFY(keep::Save(kept, nullptr));
  fx->Restart();
  TForm1& w = fx->Window();

  // The line the shop has: read-only, the note gives what the shop has.
  fx->ClickEntry(0);
  QCOMPARE(w.Sheet().CurrentRow(), 1);
  QVERIFY(fx->Edit("Edit5")->isReadOnly());
  QVERIFY(!w.CheckBoxes[0]->isEnabled());
  QVERIFY(w.LbLineNote->isVisible());
  QVERIFY2(w.LbLineNote->text().contains(QStringLiteral("寬 60 × 高 92 公分, 相紙冷裱, 1 份")),
           qPrintable(w.LbLineNote->text()));
  QTest::keyClicks(fx->Edit("Edit5"), "120");
  QVERIFY(
      !(w.StringGrid1->model()->flags(w.StringGrid1->model()->index(0, 1)) & Qt::ItemIsEditable));
  // "套用全部" from the open line leaves it alone too.
  fx->ClickEntry(1);
  QVERIFY(!fx->Edit("Edit5")->isReadOnly());
  QVERIFY(!w.LbLineNote->isVisible());
  QTest::mouseClick(w.Button1, Qt::LeftButton);
  for (int col = 1; col <= 9; ++col) QCOMPARE(fx->Cell(col, 1), QString());
  QCOMPARE(w.Sheet().LoadFinishing(1), order::FinishStates{});

  // A spare row takes typing, a tick and a material; the file added to it
  // later keeps them and gets the defaults only where a cell is empty.
  fx->ClickCell(2, 5);
  QCOMPARE(w.Sheet().CurrentRow(), 5);
  QVERIFY(!fx->Edit("Edit6")->isReadOnly());
  QVERIFY(w.CheckBoxes[3]->isEnabled());
  QVERIFY2(!w.LbLineNote->isVisible(), qPrintable(w.LbLineNote->text()));
  QTest::keyClicks(fx->Edit("Edit6"), "180");
  QTest::keyClicks(w.StringGrid1, "9");
  QTest::keyClicks(QApplication::focusWidget(), "9");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTest::mouseClick(w.CheckBoxes[3], Qt::LeftButton);
  QTest::mouseClick(w.Button2, Qt::LeftButton);
  QListWidget* chooser = w.ListBox2;
  QVERIFY(chooser->isVisible());
  QTest::mouseClick(chooser->viewport(), Qt::LeftButton, {},
                    chooser->visualItemRect(chooser->item(0)).center());
  QCOMPARE(fx->Cell(2, 5), QStringLiteral("99"));
  QCOMPARE(fx->Cell(3, 5), QStringLiteral("180"));
  QCOMPARE(fx->Cell(4, 5), QStringLiteral("噴墨紙"));
  QCOMPARE(fx->Cell(7, 5), QStringLiteral("30"));
  QVERIFY(w.Sheet().LoadFinishing(5)[3]);
  QVERIFY(!fx->Cell(9, 5).isEmpty());
  const QString finishing = fx->Cell(9, 5);
  fx->AddFiles({Touch(images, "new1.jpg"), Touch(images, "new2.jpg"), Touch(images, "new3.jpg")});
  QCOMPARE(fx->Cell(1, 5), QStringLiteral("new3.jpg"));
  QCOMPARE(fx->Cell(2, 5), QStringLiteral("99"));
  QCOMPARE(fx->Cell(3, 5), QStringLiteral("180"));
  QCOMPARE(fx->Cell(4, 5), QStringLiteral("噴墨紙"));
  QCOMPARE(fx->Cell(5, 5), QStringLiteral("1"));
  QCOMPARE(fx->Cell(7, 5), QStringLiteral("30"));
  QCOMPARE(fx->Cell(9, 5), finishing);
  QVERIFY(w.Sheet().LoadFinishing(5)[3]);
  // The rows before it had nothing typed: the defaults alone.
  QCOMPARE(fx->Cell(2, 3), QString());
  QCOMPARE(fx->Cell(4, 3), QStringLiteral("相紙冷裱"));
  QCOMPARE(w.Sheet().LoadFinishing(3), order::FinishStates{});
  QVERIFY(fx->errors.isEmpty());
}

void KeptOrderTest::everyChangeOfADetailFieldReachesTheLine_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("way");
  for (const char* field : {"Edit5", "Edit6", "Edit7", "Edit8"}) {
    for (const char* way : {"menu paste", "middle button", "drop", "menu undo"})
      QTest::addRow("%s by %s", field, way)
          << QString::fromLatin1(field) << QString::fromLatin1(way);
  }
}

void KeptOrderTest::everyChangeOfADetailFieldReachesTheLine() {
  QFETCH(QString, field);
  QFETCH(QString, way);
  const struct {
    const char* name;
    int col;
    const char* value;
  } kFields[] = {{"Edit5", 2, "60"}, {"Edit6", 3, "90"}, {"Edit7", 4, "PP"}, {"Edit8", 5, "2"}};
  fx->AddFiles({QStringLiteral("/img/a.jpg")});
  // The other fields are typed; the one under test is emptied (the line
  // keeps its value) and gets its text another way.
  for (const auto& f : kFields) {
    fx->Edit(f.name)->clear();
    if (field != QLatin1String(f.name)) QTest::keyClicks(fx->Edit(f.name), f.value);
  }
  QLineEdit* edit = fx->Edit(field.toLatin1().constData());
  int col = 0;
  QString value;
  for (const auto& f : kFields) {
    if (field == QLatin1String(f.name)) {
      col = f.col;
      value = QString::fromLatin1(f.value);
    }
  }
  // A menu action by its text, Qt's, in Chinese where Qt's translation is loaded.
  const auto menuAction = [edit](const char* text) {
    const QString translated = QCoreApplication::translate("QLineEdit", text);
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    for (QAction* action : menu->actions()) {
      if (action->text().startsWith(translated)) {
        action->trigger();
        return true;
      }
    }
    return false;
  };
  if (way == QLatin1String("menu paste")) {
    QApplication::clipboard()->setText(value);
    QVERIFY(menuAction("&Paste"));
  } else if (way == QLatin1String("middle button")) {
    if (!QApplication::clipboard()->supportsSelection())
      QSKIP("this platform has no selection to paste with the middle button");
    QApplication::clipboard()->setText(value, QClipboard::Selection);
    QTest::mouseClick(edit, Qt::MiddleButton, {}, edit->rect().center());
  } else if (way == QLatin1String("drop")) {
    QMimeData data;
    data.setText(value);
    const QPoint at = edit->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &drop);
  } else {
    // Typed, cleared by the menu's "Select All" and "Delete", then undone.
    edit->clear();
    QTest::keyClicks(edit, value);
    QVERIFY(menuAction("Select All"));
    QVERIFY(menuAction("Delete"));
    QCOMPARE(fx->Cell(col, 1), QString());
    QVERIFY(menuAction("&Undo"));
  }
  QCOMPARE(edit->text(), value);
  QCOMPARE(fx->Cell(col, 1), value);
  if (col != 4) {
    // 60 x 90 cm, 2 copies: 12 才 at 50.
    QCOMPARE(fx->Cell(6, 1), QStringLiteral("12"));
    QCOMPARE(fx->Cell(8, 1), QStringLiteral("600"));
    QCOMPARE(fx->Edit("Edit11")->text(), QStringLiteral("600"));
  }
  QVERIFY(fx->errors.isEmpty());
}

void KeptOrderTest::leavingWithFilesWaitingNeverAsks_data() {
  QTest::addColumn<bool>("byExitButton");
  QTest::newRow("離開") << true;
  QTest::newRow("close box") << false;
}

// Closing is never refused nor questioned; the order is kept and offered at
// the next start; only 離開 saves the customer details.
void KeptOrderTest::leavingWithFilesWaitingNeverAsks() {
  QFETCH(bool, byExitButton);
  fx->AddFiles({QStringLiteral("/img/a.jpg"), QStringLiteral("/img/b.jpg")});
  QLineEdit* name = fx->Edit("Edit1");
  name->selectAll();
  WindowFixture::Type(name, QStringLiteral("陳大文"));
  fx->answer = false;
  if (byExitButton)
    QTest::mouseClick(fx->Window().ExitButton, Qt::LeftButton);
  else
    QVERIFY(fx->Window().close());
  QVERIFY2(fx->questions.isEmpty(), qPrintable(fx->questions.join(QLatin1Char('\n'))));
  QVERIFY(!fx->Window().isVisible());
  QCOMPARE(ReadKept().entries.size(), 2u);
  fx->answer = true;
  fx->Restart();
  QCOMPARE(fx->questions.size(), 1);
  QVERIFY2(fx->questions.first().contains(QStringLiteral("上次的訂單還有 2 個檔案")),
           qPrintable(fx->questions.first()));
  QCOMPARE(fx->Window().ListBox1->count(), 2);
  QCOMPARE(fx->Edit("Edit1")->text() == QStringLiteral("陳大文"), byExitButton);
}

void KeptOrderTest::aSecondWindowKeepsNothing() {
  fx->AddFiles({QStringLiteral("/img/first.jpg")});
  fx->Window().KeepOrderNow();
  {
    TForm1 second;
    second.show();
    QTRY_VERIFY_WITH_TIMEOUT(second.KeptOrderSettled(), kStateTimeoutMs);
    QCOMPARE(fx->messages.size(), 1);
    QVERIFY2(fx->messages.first().contains(QStringLiteral("另一個線上輸出視窗已開啟")),
             qPrintable(fx->messages.first()));
    // It neither offers nor overwrites the first window's order.
    QVERIFY(fx->questions.isEmpty());
    seams::SetNextOpenFileNames({QStringLiteral("/img/a.jpg"), QStringLiteral("/img/b.jpg")});
    QTest::mouseClick(second.AddFiles, Qt::LeftButton);
    second.KeepOrderNow();
    second.close();
  }
  const keep::Order kept = ReadKept();
  QCOMPARE(kept.entries.size(), 1u);
  QCOMPARE(kept.entries.front().path, QStringLiteral("/img/first.jpg"));
}

void KeptOrderTest::aLockNamingThisProcessButHeldByNoWindowIsTakenOver() {
  // Wine hands a new session's programs the process ids of the last one: a
  // program killed there leaves a lock that names the next program's id.
  QTemporaryDir home;
  delete fx;
  fx = new WindowFixture(home.path());
  fx->AddFiles({QStringLiteral("/img/first.jpg")});
  fx->Window().KeepOrderNow();
  delete fx;
  fx = nullptr;
  // A lock of this process that nothing holds, as a killed program leaves
  // it: a copy of a lock taken elsewhere.
  const QString lockFile = keep::KeptOrderFile() + QStringLiteral(".lock");
  {
    QLockFile elsewhere(home.filePath(QStringLiteral("elsewhere.lock")));
    QVERIFY(elsewhere.tryLock(0));
    QVERIFY(QFile::copy(home.filePath(QStringLiteral("elsewhere.lock")), lockFile));
  }
  qint64 pid = 0;
  QString host;
  QString application;
  QLockFile left(lockFile);
  QVERIFY(left.getLockInfo(&pid, &host, &application));
  QCOMPARE(pid, QCoreApplication::applicationPid());
  fx = new WindowFixture(home.path());
  // This window keeps the order: no word of another window, and the kept
  // order is offered.
  QVERIFY2(fx->messages.isEmpty(), fx->messages.join(QLatin1Char('\n')).toUtf8().constData());
  QCOMPARE(fx->questions.size(), 1);
}

void KeptOrderTest::leftOverDetailsOfEndedRunsAreRemoved() {
  QTemporaryDir temp;
  QProcess ended;
#ifdef _WIN32
  ended.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("exit")});
#else
  ended.start(QStringLiteral("true"), {});
#endif
  QVERIFY(ended.waitForStarted());
  const qint64 deadPid = ended.processId();
  QVERIFY(ended.waitForFinished());
  const QString dead =
      temp.path() + QStringLiteral("/online-output-details-%1-a1B2c3").arg(deadPid);
  const QString mine =
      temp.path() +
      QStringLiteral("/online-output-details-%1-x9Y8z7").arg(QCoreApplication::applicationPid());
  const QString other = temp.path() + QStringLiteral("/someone-else-%1").arg(deadPid);
  for (const QString& folder : {dead, mine, other}) {
    QVERIFY(QDir().mkpath(folder));
    QFile details(folder + QStringLiteral("/$a.jpg.txt"));
    QVERIFY(details.open(QIODevice::WriteOnly));
    details.write("name tel address\r\n");
  }
#ifdef _WIN32
  const char* const tempVariable = "TMP";  // GetTempPath's first choice
#else
  const char* const tempVariable = "TMPDIR";
#endif
  const QByteArray saved = qgetenv(tempVariable);
  qputenv(tempVariable, QDir::toNativeSeparators(temp.path()).toUtf8());
  fx->Restart();
  qputenv(tempVariable, saved);
  QVERIFY(!QFileInfo::exists(dead));
  QVERIFY(QFileInfo::exists(mine));
  QVERIFY(QFileInfo::exists(other));
}

#ifndef _WIN32
namespace {

// The window's next start happens in a home of the test's own, set up first.
void LeaveHome(const QTemporaryDir& home) {
  delete fx;
  fx = nullptr;
  WindowFixture::UseHome(home.path());
}

}  // namespace
#endif

void KeptOrderTest::aFifoWhereTheProgramKeepsItsFilesIsNotWaitedOn_data() {
  QTest::addColumn<QString>("which");
  QTest::newRow("the kept order") << QStringLiteral("order");
  QTest::newRow("the kept order's lock") << QStringLiteral("order lock");
  QTest::newRow("the customer details") << QStringLiteral("details");
  QTest::newRow("the customer details' lock") << QStringLiteral("details lock");
}

// Nothing opens it to read it: the window starts and closes, says what
// stands there and leaves it where the program would have written.
void KeptOrderTest::aFifoWhereTheProgramKeepsItsFilesIsNotWaitedOn() {
#ifdef _WIN32
  QSKIP("Windows has no FIFOs in its file system");
#else
  QFETCH(QString, which);
  QTemporaryDir home;
  LeaveHome(home);
  const QString details = QString::fromStdString(CustomerDetailsFile());
  const QString path = which == QLatin1String("order")        ? keep::KeptOrderFile()
                       : which == QLatin1String("order lock") ? keep::KeptOrderFile() + ".lock"
                       : which == QLatin1String("details")    ? details
                                                              : details + ".lock";
  QVERIFY(QDir().mkpath(QFileInfo(path).path()));
  const FifoWatch fifo(path);
  fx = new WindowFixture(home.path());
  QCOMPARE(fifo.Opened(), 0);
  const QString fifoWords = QDir::toNativeSeparators(path) + QStringLiteral(" 是具名管道 (FIFO)");
  const QString said = (fx->messages + fx->errors).join(QLatin1Char('\n'));
  if (which == QLatin1String("order")) {
    QCOMPARE(fx->errors.size(), 1);
    QVERIFY2(fx->errors.first().startsWith(QStringLiteral("上次未完成的訂單 ") + fifoWords),
             qPrintable(said));
    // Moved aside as it is; the window keeps its own order in its place.
    const QDir asideFolder(QFileInfo(path).path() + QStringLiteral("/set-aside"));
    const QStringList aside = asideFolder.entryList(QDir::Files | QDir::System);
    QCOMPARE(aside.size(), 1);
    QVERIFY(IsFifo(asideFolder.filePath(aside.first())));
    QVERIFY2(
        fx->errors.first().contains(QDir::toNativeSeparators(asideFolder.filePath(aside.first()))),
        qPrintable(said));
    fx->AddFiles({QStringLiteral("/img/a.jpg")});
    fx->Window().KeepOrderNow();
    QCOMPARE(ReadKept().entries.size(), 1u);
  } else if (which == QLatin1String("order lock")) {
    QCOMPARE(fx->errors.size(), 1);
    QVERIFY2(fx->errors.first().startsWith(QStringLiteral("無法保留這個視窗的訂單")) &&
                 fx->errors.first().contains(fifoWords),
             qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("另一個")), qPrintable(said));
  } else if (which == QLatin1String("details")) {
    QCOMPARE(fx->messages.size(), 1);
    QVERIFY2(fx->messages.first().startsWith(QStringLiteral("客戶資料檔 ") +
                                             QDir::toNativeSeparators(path)) &&
                 fx->messages.first().contains(QStringLiteral("具名管道 (FIFO)")),
             qPrintable(said));
    QCOMPARE(fx->Edit("Edit1")->text(), QStringLiteral("請務必填寫"));
  } else {
    QVERIFY2(said.isEmpty(), qPrintable(said));
  }
  // 離開 writes the customer details: not into a FIFO.
  fx->errors.clear();
  QTest::mouseClick(fx->Find<QPushButton>("ExitButton"), Qt::LeftButton);
  QVERIFY(!fx->Window().isVisible());
  QCOMPARE(fifo.Opened(), 0);
  if (which.startsWith(QLatin1String("details"))) {
    QCOMPARE(fx->errors.size(), 1);
    QVERIFY2(fx->errors.first().startsWith(QStringLiteral("無法儲存客戶資料")) &&
                 fx->errors.first().contains(which == QLatin1String("details")
                                                 ? QStringLiteral("具名管道 (FIFO)")
                                                 : fifoWords),
             qPrintable(fx->errors.join(QLatin1Char('\n'))));
  } else {
    QVERIFY2(fx->errors.isEmpty(), qPrintable(fx->errors.join(QLatin1Char('\n'))));
  }
  if (which != QLatin1String("order")) QVERIFY(IsFifo(path));
  delete fx;
  fx = nullptr;
#endif
}

void KeptOrderTest::aLockThatCannotBeMadeIsSaidAsSuch_data() {
  QTest::addColumn<bool>("fileInTheWay");
  QTest::newRow("the data folder cannot be written") << false;
  QTest::newRow("a file stands where the data folder belongs") << true;
}

// Not "another window is open": what happened, where, and what it means.
void KeptOrderTest::aLockThatCannotBeMadeIsSaidAsSuch() {
#ifdef _WIN32
  QSKIP("the window's per-user folders under Wine are the prefix's own");
#else
  QFETCH(bool, fileInTheWay);
  QTemporaryDir home;
  LeaveHome(home);
  const QString folder = QFileInfo(keep::KeptOrderFile()).path();
  std::optional<Unwritable> unwritable;
  if (fileInTheWay) {
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
  } else {
    QVERIFY(QDir().mkpath(folder));
    unwritable.emplace(folder);
    if (!unwritable->Made()) QSKIP("no folder this process cannot write can be made here");
  }
  fx = new WindowFixture(home.path());
  QVERIFY2(fx->messages.isEmpty(), qPrintable(fx->messages.join(QLatin1Char('\n'))));
  QCOMPARE(fx->errors.size(), 1);
  QVERIFY2(fx->errors.first().startsWith(QStringLiteral("無法保留這個視窗的訂單: ")) &&
               fx->errors.first().contains(QDir::toNativeSeparators(folder)) &&
               fx->errors.first().contains(fileInTheWay ? QStringLiteral("無法建立資料夾")
                                                        : QStringLiteral("無法在")),
           qPrintable(fx->errors.first()));
  // The window works on, keeping nothing and saying nothing more.
  fx->AddFiles({QStringLiteral("/img/a.jpg")});
  fx->Window().KeepOrderNow();
  QVERIFY(!QFileInfo(keep::KeptOrderFile()).isFile());
  QCOMPARE(fx->errors.size(), 1);
  delete fx;
  fx = nullptr;
#endif
}

// An empty lock, as a program stopped while making it leaves one (or one
// that had no room to write who it is): no window holds it, so none is said
// to be open; this one keeps its order. One made just now may be a window's
// on its way: that one is left alone.
void KeptOrderTest::aLockThatNamesNoProgramIsTakenOver() {
  QTemporaryDir home;
  delete fx;
  fx = nullptr;
  WindowFixture::UseHome(home.path());
  keep::Order kept;
  kept.entries.push_back(
      {Touch(home, QStringLiteral("a.jpg")), 1, false, false, {}, std::vector<std::string>(9), {}});
  kept.lastEntryId = 1;
  QVERIFY(keep::Save(kept, nullptr));
  const QString lockFile = keep::KeptOrderFile() + QStringLiteral(".lock");
  {
    QFile lock(lockFile);
    QVERIFY(lock.open(QIODevice::WriteOnly));
    QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                             QFileDevice::FileModificationTime));
  }
  fx = new WindowFixture(home.path());
  QVERIFY2(fx->messages.isEmpty(), qPrintable(fx->messages.join(QLatin1Char('\n'))));
  QVERIFY2(fx->errors.isEmpty(), qPrintable(fx->errors.join(QLatin1Char('\n'))));
  QCOMPARE(fx->questions.size(), 1);
  QCOMPARE(fx->Window().ListBox1->count(), 1);
  qint64 pid = 0;
  QString host;
  QString application;
  QVERIFY(QLockFile(lockFile).getLockInfo(&pid, &host, &application));
  QCOMPARE(pid, QCoreApplication::applicationPid());
  delete fx;
  fx = nullptr;

  // Made just now: a window may be writing it; this one does not keep.
  {
    QFile lock(lockFile);
    QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
  }
  fx = new WindowFixture(home.path());
  QCOMPARE(fx->messages.size(), 1);
  QVERIFY2(fx->messages.first().contains(QStringLiteral("另一個線上輸出視窗已開啟")),
           qPrintable(fx->messages.first()));
  delete fx;
  fx = nullptr;
}

void KeptOrderTest::theQuestionNamesTheFilesAndOnlyRegularFilesGo_data() {
  QTest::addColumn<QStringList>("kinds");
  QTest::newRow("a FIFO, a folder the shop has the line of, a moved file")
      << QStringList{"file", "fifo", "folder", "moved"};
  QStringList fifteen;
  for (int n = 0; n < 15; ++n) fifteen << QStringLiteral("file");
  QTest::newRow("fifteen files: twelve named, and how many more") << fifteen;
  QTest::newRow("a FIFO alone: nothing to continue") << QStringList{"fifo"};
}

// The question at the start names what would go; what is not a regular
// file (a FIFO, a folder) is left out and named; the shop is told of a line
// it has whose file does not come.
void KeptOrderTest::theQuestionNamesTheFilesAndOnlyRegularFilesGo() {
#ifdef _WIN32
  QSKIP("Windows has no FIFOs in its file system");
#else
  QFETCH(QStringList, kinds);
  QTemporaryDir images;
  keep::Order kept;
  QStringList go;
  QStringList leftOut;
  std::vector<std::unique_ptr<FifoWatch> > fifos;
  qint64 folderId = 0;
  for (int n = 0; n < kinds.size(); ++n) {
    const QString& kind = kinds[n];
    QString path = images.path() + QStringLiteral("/%1%2.jpg").arg(kind).arg(n);
    if (kind == QLatin1String("file")) path = Touch(images, QStringLiteral("file%1.jpg").arg(n));
    if (kind == QLatin1String("fifo")) fifos.push_back(std::make_unique<FifoWatch>(path));
    if (kind == QLatin1String("folder")) QVERIFY(QDir().mkpath(path));
    const bool described = kind == QLatin1String("folder");
    if (described) folderId = n + 1;
    kept.entries.push_back({path,
                            n + 1,
                            described,
                            false,
                            {},
                            Line(QFileInfo(path).fileName(), "60", "90", QStringLiteral("相紙冷裱"),
                                 "1", "6", "50", "300", QString()),
                            {}});
    (kind == QLatin1String("fifo") || kind == QLatin1String("folder") ? leftOut : go) << path;
  }
  kept.lastEntryId = kinds.size();
  QVERIFY(keep::Save(kept, nullptr));
  fx->Restart();
  for (const auto& fifo : fifos) QCOMPARE(fifo->Opened(), 0);
  TForm1& w = fx->Window();
  if (go.isEmpty()) {
    QVERIFY2(fx->questions.isEmpty(), qPrintable(fx->questions.join(QLatin1Char('\n'))));
    QCOMPARE(fx->messages.size(), 1);
    QVERIFY2(fx->messages.first().contains(QStringLiteral("都不是一般檔案")) &&
                 fx->messages.first().contains(QDir::toNativeSeparators(leftOut.first()) +
                                               QStringLiteral(" (具名管道 (FIFO))")),
             qPrintable(fx->messages.first()));
    QCOMPARE(w.ListBox1->count(), 0);
    QCOMPARE(SetAside().size(), 1);
    return;
  }
  QCOMPARE(fx->questions.size(), 1);
  const QString question = fx->questions.first();
  QVERIFY2(question.contains(QStringLiteral("還有 %1 個檔案尚未傳送完畢").arg(go.size())),
           qPrintable(question));
  for (int n = 0; n < go.size(); ++n)
    QVERIFY2(question.contains(QStringLiteral("• ") + QDir::toNativeSeparators(go[n]) + '\n') ==
                 (n < 12),
             qPrintable(question));
  QVERIFY2(
      question.contains(QStringLiteral("• 還有 %1 個\n").arg(go.size() - 12)) == (go.size() > 12),
      qPrintable(question));
  for (const QString& path : leftOut) {
    const QString what =
        QFileInfo(path).isDir() ? QStringLiteral("資料夾") : QStringLiteral("具名管道 (FIFO)");
    QVERIFY2(
        question.contains(QStringLiteral("• %1 (%2)").arg(QDir::toNativeSeparators(path), what)),
        qPrintable(question));
  }
  // 確定: the files go, the rest is gone from the order; the line the shop
  // has of the folder becomes a notice for the shop.
  QCOMPARE(w.ListBox1->count(), go.size());
  for (int n = 0; n < go.size(); ++n)
    QCOMPARE(w.ListBox1->item(n)->text(), QDir::toNativeSeparators(go[n]));
  w.KeepOrderNow();
  const keep::Order again = ReadKept();
  QCOMPARE(static_cast<qsizetype>(again.entries.size()), go.size());
  for (int n = 0; n < go.size(); ++n)
    QCOMPARE(again.entries[static_cast<std::size_t>(n)].path, go[n]);
  QCOMPARE(again.withdrawn.size(), folderId > 0 ? 1u : 0u);
  if (folderId > 0) {
    QCOMPARE(again.withdrawn.front().id, folderId);
    QCOMPARE(again.withdrawn.front().name, Cp(QStringLiteral("folder2.jpg")));
  }
  for (const auto& fifo : fifos) QCOMPARE(fifo->Opened(), 0);
#endif
}

void KeptOrderTest::aKeptReceiptFolderIsUsedOnlyWhereTheProgramMadeIt_data() {
  QTest::addColumn<QString>("where");
  QTest::newRow("a folder elsewhere") << QStringLiteral("elsewhere");
  QTest::newRow("a link in the receipts folder to a folder elsewhere") << QStringLiteral("link");
  QTest::newRow("the receipts folder itself") << QStringLiteral("receipts");
  QTest::newRow("a folder inside a receipt folder") << QStringLiteral("nested");
  QTest::newRow("a receipt folder of the program's") << QStringLiteral("own");
}

// The question says where the receipt will not go; the order continued
// keeps a receipt folder only where the program made one.
void KeptOrderTest::aKeptReceiptFolderIsUsedOnlyWhereTheProgramMadeIt() {
  QFETCH(QString, where);
  QTemporaryDir images;
  QTemporaryDir elsewhere;
  const QString receipts = receipt::ReceiptsFolder();
  const QString own = receipts + QStringLiteral("/2026-12-31 10-00-00");
  QVERIFY(QDir().mkpath(own));
  QString folder = elsewhere.path();
  if (where == QLatin1String("link")) {
    folder = receipts + QStringLiteral("/2026-12-31 11-00-00");
    QVERIFY(QFile::link(elsewhere.path(), folder));
  } else if (where == QLatin1String("receipts")) {
    folder = receipts;
  } else if (where == QLatin1String("nested")) {
    folder = own + QStringLiteral("/inner");
    QVERIFY(QDir().mkpath(folder));
  } else if (where == QLatin1String("own")) {
    folder = own;
  }
  keep::Order kept;
  kept.entries.push_back({Touch(images, QStringLiteral("a.jpg")),
                          1,
                          true,
                          false,
                          {},
                          std::vector<std::string>(9),
                          {}});
  kept.lastEntryId = 1;
  kept.receiptFolder = folder;
  QVERIFY(keep::Save(kept, nullptr));
  fx->Restart();
  QCOMPARE(fx->questions.size(), 1);
  const bool used = where == QLatin1String("own");
  const QString note =
      QStringLiteral("上次的收據資料夾 %1 不是本程式在 %2 建立的資料夾")
          .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(receipts));
  QVERIFY2(fx->questions.first().contains(note) == !used, qPrintable(fx->questions.first()));
  fx->Window().KeepOrderNow();
  QCOMPARE(ReadKept().receiptFolder, used ? folder : QString());
  QVERIFY(QDir(elsewhere.path()).isEmpty());
}

// ---------------------------------------------------------------------------

namespace {

// The receipt folder of the order just completed, from the note under the
// fields, and checked against what the shop holds: every order details file
// byte for byte, every file listed with its size.
void CheckReceipt(const FtpServerProcess& server, const QStringList& expectedNames) {
  TForm1& w = up->W();
  const QString note = w.LbLineNote->text();
  const qsizetype at = note.indexOf(QStringLiteral("收據 (輸出明細與已送達的檔案清單) 在 "));
  QVERIFY2(at >= 0, qPrintable(note));
  const QString folder =
      note.mid(at + QStringLiteral("收據 (輸出明細與已送達的檔案清單) 在 ").size());
  QVERIFY2(folder.startsWith(QDir::toNativeSeparators(up->window->Documents())),
           qPrintable(folder));
  QFile list(folder + QLatin1Char('/') + receipt::ListName());
  QVERIFY(list.open(QIODevice::ReadOnly));
  const QByteArray bytes = list.readAll();
  QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));  // Notepad reads it as UTF-8
  QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
  lines.removeFirst();
  if (lines.last().isEmpty()) lines.removeLast();
  QStringList names;
  for (const QString& line : lines) {
    const QStringList parts = line.split(QLatin1Char('\t'));
    QCOMPARE(parts.size(), 3);
    const QByteArray raw = order::Utf8ToCp950(parts[1].toStdString()).c_str();
    QCOMPARE(parts[2].toLongLong(), server.InboxFileSize(raw));
    names << parts[1];
    if (parts[1].startsWith(QLatin1Char('$'))) {
      QByteArray atShop;
      QVERIFY(server.InboxFile(raw, &atShop));
      QCOMPARE(UploadFixture::Content(folder + QLatin1Char('/') + parts[1]), atShop);
    }
  }
  QCOMPARE(names, expectedNames);
  // No file of the receipt holds the password.
  QVERIFY(!server.Password().isEmpty());
  for (const QString& file : QDir(folder).entryList(QDir::Files))
    QVERIFY(!UploadFixture::Content(folder + QLatin1Char('/') + file)
                 .contains(server.Password().toUtf8()));
}

}  // namespace

void OrderSurvivesTest::killedRunContinuesAfterTheRestart() {
#ifdef _WIN32
  // The helper's window needs per-user folders of its own (HOME): on Windows
  // they are the Wine prefix's, which this test's own window holds.
  QSKIP("the window helper cannot have per-user folders of its own under Wine");
#endif
  FtpServerProcess::Options options;
  options.deleteIncomplete = true;
  options.midDataAfterBytes = 1 << 20;
  options.faults = QStringList{QStringLiteral("mid-data#1 b.jpg=<pause>")};
  auto server = StartServer(options);
  const QString a = up->Image("a.jpg", 5000);
  const QString b = up->Image("b.jpg", 24000000);
  const QString c = up->Image("c.jpg", 7000);
  // The customer's folders outlive the first window's process and the second window.
  const QString home = up->root.path() + QStringLiteral("/home");
  QProcess helper;
  helper.setProcessChannelMode(QProcess::ForwardedChannels);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("TMPDIR"), up->tmp);
  helper.setProcessEnvironment(env);
  helper.start(QStringLiteral(WINDOW_HELPER), {home, QString::number(server->Port()),
                                               server->User(), server->Password(), a, b, c});
  QVERIFY(helper.waitForStarted());
  // Killed while the second file is on its way, as a crash would end it.
  QVERIFY(ProcessEventsUntil([&] { return server->HasEvent("paused b.jpg"); }));
  // Once the kept order no longer holds a.jpg (kept a second after it went).
  const QString keptFile = home + QStringLiteral("/data/Lumaro/online-output/open-order.json");
  QVERIFY(ProcessEventsUntil([&] {
    QFile file(keptFile);
    return file.open(QIODevice::ReadOnly) && !file.readAll().contains("a.jpg\",\"id\"");
  }));
  helper.kill();
  QVERIFY(helper.waitForFinished());
  server->Release();
  QVERIFY(ProcessEventsUntil([&] { return server->HasEvent("deleted b.jpg"); }));
  QVERIFY(server->InboxFileSize("a.jpg") == 5000);

  // The next start: the order is offered and continued.
  up->window.reset();
  up->window = std::make_unique<WindowFixture>(home);
  WindowFixture& fx2 = *up->window;
  QCOMPARE(fx2.questions.size(), 1);
  QVERIFY2(fx2.questions.first().contains(QStringLiteral("輸出明細已送達輸出中心")),
           qPrintable(fx2.questions.first()));
  // c.jpg, the last file added, is the current line again, in its place
  // now that a.jpg's line has gone; the note tells what the shop has of it.
  QCOMPARE(up->W().ListBox1->count(), 2);
  QCOMPARE(up->W().Sheet().CurrentRow(), 2);
  QVERIFY2(up->W().LbLineNote->text().contains(QStringLiteral("(未填尺寸, 相紙冷裱, 1 份)")),
           qPrintable(up->W().LbLineNote->text()));
  up->UseServer(*server);
  up->Start();
  QCOMPARE(up->W().LbStatus->text(), QStringLiteral("傳送完畢"));
  QVERIFY2(fx2.errors.isEmpty(), qPrintable(fx2.errors.join(u'\n')));
  // a.jpg was found whole at the shop: no new name was asked for.
  QCOMPARE(fx2.questions.size(), 1);
  QCOMPARE(up->W().ListBox1->count(), 0);
  // Every file whole, the order details once, with one line per file.
  QCOMPARE(server->InboxFileSize("a.jpg"), 5000);
  QCOMPARE(UploadFixture::Content(server->InboxDir() + QStringLiteral("/b.jpg")),
           UploadFixture::Content(b));
  QCOMPARE(server->InboxFileSize("c.jpg"), 7000);
  QStringList names;
  for (const QByteArray& name : server->InboxNames()) names << QString::fromLatin1(name);
  names.sort();
  QCOMPARE(names, (QStringList{"$a.jpg.txt", "a.jpg", "b.jpg", "c.jpg"}));
  QByteArray details;
  QVERIFY(server->InboxFile("$a.jpg.txt", &details));
  QCOMPARE(details.count("\r\n"), 1 + 3 + 3);
  int detailsSends = 0;
  for (const QByteArray& line : server->Commands()) detailsSends += line == "STOR $a.jpg.txt";
  QCOMPARE(detailsSends, 1);
  // The kept order is gone with the order; the receipt lists it all.
  QVERIFY(!QFileInfo::exists(keep::KeptOrderFile()));
  CheckReceipt(*server, {"$a.jpg.txt", "a.jpg", "b.jpg", "c.jpg"});
}

void OrderSurvivesTest::editAfterAFailedRunIsRefusedAndNewFilesStartBare() {
  FtpServerProcess::Options options;
  options.faults = QStringList{QStringLiteral("STOR#3 b.jpg=553 Could not create file.")};
  auto server = StartServer(options);
  up->UseServer(*server);
  WindowFixture& fx = *up->window;
  TForm1& w = up->W();
  fx.AddFiles({up->Image("a.jpg", 3000), up->Image("b.jpg", 4000), up->Image("c.jpg", 5000)});
  for (int entry = 0; entry < 3; ++entry) up->TypeSize(entry, "60", "92");
  up->Start();
  QCOMPARE(fx.errors.size(), 1);
  QTest::mouseClick(w.AbortFtp, Qt::LeftButton);

  // b and c wait; their lines are at the shop. An edit of b is refused and
  // the note says what the shop has and whom to call.
  QCOMPARE(w.ListBox1->count(), 2);
  fx.ClickEntry(0);
  QVERIFY(fx.Edit("Edit5")->isReadOnly());
  QVERIFY2(w.LbLineNote->text().contains(QStringLiteral("寬 60 × 高 92 公分")) &&
               w.LbLineNote->text().contains(QStringLiteral("來電")),
           qPrintable(w.LbLineNote->text()));
  QTest::keyClicks(fx.Edit("Edit5"), "120");
  QTest::keyClicks(fx.Edit("Edit8"), "2");
  for (int row = 1; row < w.Sheet().RowCount(); ++row)
    for (int col = 1; col <= 9; ++col) QCOMPARE(fx.Cell(col, row), QString());

  // A file added now starts with the defaults only, on the row after b and c.
  fx.AddFiles({up->Image("d.jpg", 6000)});
  QCOMPARE(fx.Cell(1, 3), QStringLiteral("d.jpg"));
  QCOMPARE(fx.Cell(2, 3), QString());
  QCOMPARE(fx.Cell(5, 3), QStringLiteral("1"));
  QCOMPARE(fx.Cell(6, 3), QString());
  up->TypeSize(2, "30", "30");
  up->Start();
  QCOMPARE(w.LbStatus->text(), QStringLiteral("傳送完畢"));
  QCOMPARE(fx.errors.size(), 1);
  // The shop's copy of b is what was sent first; d has a file of its own.
  QByteArray first;
  QVERIFY(server->InboxFile("$a.jpg.txt", &first));
  QVERIFY(first.contains("b.jpg                         60     92"));
  QVERIFY(!first.contains("120"));
  QByteArray second;
  QVERIFY(server->InboxFile("$d.jpg.txt", &second));
  QCOMPARE(second.count("d.jpg"), 1);
  QVERIFY(second.contains("d.jpg                         30     30"));
  QVERIFY(!second.contains("b.jpg"));
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) QVERIFY(server->InboxFile(name));
  CheckReceipt(*server, {"$a.jpg.txt", "a.jpg", "$d.jpg.txt", "b.jpg", "c.jpg", "d.jpg"});
}

// A kept order that names a FIFO among its files and a receipt folder
// elsewhere: continued and sent, the shop gets the order list and the
// regular file only, the FIFO is never opened, and the receipt is under
// Documents, with nothing written elsewhere.
void OrderSurvivesTest::aKeptOrderPointingElsewhereSendsOnlyItsFilesAndKeepsTheReceiptAtHome() {
#ifdef _WIN32
  QSKIP("Windows has no FIFOs in its file system");
#else
  auto server = StartServer();
  const QString a = up->Image("a.jpg", 3000);
  const QString pipe = up->root.path() + QStringLiteral("/images/pipe.jpg");
  const FifoWatch fifo(pipe);
  QTemporaryDir elsewhere;
  keep::Order kept;
  kept.entries.push_back(
      {a,
       1,
       false,
       false,
       {},
       Line("a.jpg", "60", "90", QStringLiteral("相紙冷裱"), "1", "6", "50", "300", QString()),
       {}});
  kept.entries.push_back(
      {pipe,
       2,
       false,
       false,
       {},
       Line("pipe.jpg", "60", "90", QStringLiteral("相紙冷裱"), "1", "6", "50", "300", QString()),
       {}});
  kept.lastEntryId = 2;
  kept.receiptFolder = elsewhere.path();
  QVERIFY(keep::Save(kept, nullptr));
  WindowFixture& fx = *up->window;
  fx.Restart();
  QCOMPARE(fx.questions.size(), 1);
  QCOMPARE(up->W().ListBox1->count(), 1);
  up->UseServer(*server);
  up->Start();
  QCOMPARE(up->W().LbStatus->text(), QStringLiteral("傳送完畢"));
  QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join(u'\n')));
  QCOMPARE(fifo.Opened(), 0);
  QStringList names;
  for (const QByteArray& name : server->InboxNames()) names << QString::fromLatin1(name);
  names.sort();
  QCOMPARE(names, (QStringList{"$a.jpg.txt", "a.jpg"}));
  QByteArray details;
  QVERIFY(server->InboxFile("$a.jpg.txt", &details));
  QVERIFY(!details.contains("pipe.jpg"));
  CheckReceipt(*server, {"$a.jpg.txt", "a.jpg"});
  QVERIFY(QDir(elsewhere.path()).isEmpty());
#endif
}
