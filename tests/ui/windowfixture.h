#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "order/cp950.h"
#include "ui/customermessage.h"
#include "ui/ftp.h"
#include "ui/seams.h"
#include "ui/sheetmodel.h"

// The real main window, shown headless, with its own empty config folder,
// the error and message boxes and the questions recorded instead of shown.
class WindowFixture {
 public:
  // `home`: the folder of the customer's per-user files (customer details,
  // kept order, receipts); empty: a new empty one.
  explicit WindowFixture(const QString& home = {}) {
    home_ = home.isEmpty() ? ownHome_.path() : home;
    UseHome(home_);
    seams::SetBoxHandler([this](const QString& text, bool error) {
      if (!error) {
        messages << text;
        return;
      }
      // An error box: the customer's reading (if any) above the error's own
      // words; `errors` gets the words, `leads` the reading.
      const qsizetype at = text.indexOf(form1::kDetailsCaption);
      leads << (at < 0 ? QString() : text.left(at));
      errors << (at < 0 ? text : text.mid(at + form1::kDetailsCaption.size()));
    });
    seams::SetQuestionHandler([this](const QString& text) {
      if (text.startsWith(kCheckLead)) {
        checks << text;
        return checkAnswer;
      }
      questions << text;
      return answer;
    });
    Start();
  }
  ~WindowFixture() {
    window_.reset();
    seams::SetBoxHandler(nullptr);
    seams::SetQuestionHandler(nullptr);
    seams::SetClock(nullptr);
  }

  TForm1& Window() { return *window_; }
  // Where the receipts of orders go (the Documents folder).
  QString Documents() const { return DocumentsOf(home_); }
  static QString DocumentsOf(const QString& home) {
#ifdef _WIN32
    Q_UNUSED(home);
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#else
    return home + QStringLiteral("/Documents");
#endif
  }

  // The program's per-user folders go under `home`: config/ (customer
  // details), data/ (the kept order), Documents/ (receipts). On Windows they
  // are Windows' own (WIN.INI, the application data and Documents folders
  // of the Wine prefix): the first window of another home finds them emptied.
  static void UseHome(const QString& home) {
#ifdef _WIN32
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QFile marker(data + QStringLiteral("/test-home"));
    if (!marker.open(QIODevice::ReadOnly) || marker.readAll() != home.toUtf8()) {
      marker.close();
      QDir(data).removeRecursively();
      QDir(DocumentsOf(home) + QStringLiteral("/線上輸出訂單")).removeRecursively();
      WriteProfileStringA("Lumaro", nullptr, nullptr);
      QDir().mkpath(data);
      if (!marker.open(QIODevice::WriteOnly) || marker.write(home.toUtf8()) < 0)
        qFatal("cannot write %s", qPrintable(marker.fileName()));
    }
    return;
#endif
    QDir().mkpath(home + QStringLiteral("/config"));
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
    QFile dirs(home + QStringLiteral("/config/user-dirs.dirs"));
    if (!dirs.open(QIODevice::WriteOnly) ||
        dirs.write("XDG_DOCUMENTS_DIR=\"" + home.toUtf8() + "/Documents\"\n") < 0)
      qFatal("cannot write user-dirs.dirs");
  }

  // Closes the window (if still open) and starts a new one, as at the next start.
  void Restart() {
    window_.reset();
    Start();
  }

  template <class T>
  T* Find(const char* name) {
    T* widget = window_->findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no control %s", name);
    return widget;
  }
  QLineEdit* Edit(const char* name) {
    return Find<QLineEdit>(name);
  }

  QString Cell(int col, int row) {
    return QString::fromStdString(order::Cp950ToUtf8(window_->Sheet().Cell(col, row)));
  }
  // Text typed into a grid cell by the program (no event fires).
  void SetSheetCell(int col, int row, const QString& text) {
    window_->Sheet().SetCell(col, row, order::Utf8ToCp950(text.toStdString()));
  }

  // "加入檔案" with these files chosen in the dialog (none: cancelled).
  void AddFiles(const QStringList& files) {
    seams::SetNextOpenFileNames(files);
    QTest::mouseClick(Find<QWidget>("AddFiles"), Qt::LeftButton);
  }
  // Types `text` key by key, also characters that have no key of their own.
  static void Type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
      QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
  // A mouse press on grid cell (col, row) of the sheet.
  void ClickCell(int col, int row) {
    TStringGrid* grid = window_->StringGrid1;
    const QModelIndex index = grid->model()->index(row - 1, col - 1);
    grid->scrollTo(index);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
  }
  // A mouse click on waiting-list entry `entry` (from 0).
  void ClickEntry(int entry) {
    QListWidget* list = window_->ListBox1;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(entry)).center());
  }

  QStringList errors;
  // What each error box told the customer to do, in Chinese ("" for none).
  QStringList leads;
  QStringList messages;
  // The questions asked (the names the shop holds already, a kept order),
  // each answered with `answer`.
  QStringList questions;
  bool answer = true;
  // The questions before an order goes (what it lacks), answered with
  // `checkAnswer`: by default it goes as it is.
  inline static const QString kCheckLead = QStringLiteral("送出前請確認");
  QStringList checks;
  bool checkAnswer = true;

 private:
  void Start() {
    window_ = std::make_unique<TForm1>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // A kept order is offered right after the window shows.
    QTRY_VERIFY_WITH_TIMEOUT(window_->KeptOrderSettled(), 120000);
  }

  QTemporaryDir ownHome_;
  QString home_;
  std::unique_ptr<TForm1> window_;
};
