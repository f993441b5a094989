#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "order/cp950.h"
#include "ui/customermessage.h"
#include "ui/ftp.h"
#include "ui/seams.h"
#include "ui/sheetmodel.h"

// The real main window, shown headless, with its own empty config folder,
// the error and message boxes and the questions recorded instead of shown.
class WindowFixture {
 public:
  WindowFixture() {
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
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
  QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }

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
  // The questions asked (the names the shop holds already), each answered
  // with `answer`.
  QStringList questions;
  bool answer = true;

 private:
  void Start() {
    window_ = std::make_unique<TForm1>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  QTemporaryDir config_;
  std::unique_ptr<TForm1> window_;
};
