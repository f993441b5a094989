/*
 * Puts dialogs, questions, the file manager and the clock behind plain functions that first look
 * for a replacement. Each replacement lives in a function-local static, reached through a small
 * accessor, and stays until its setter is called again; the names for the file dialog are the
 * exception and serve one call. Without a replacement the real Qt or system call runs. The message
 * boxes share one title and one way of handing the keyboard back when they close.
 */
#include "ui/seams.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <optional>
#include <utility>

namespace seams {
namespace {

const QString kAppTitle = QStringLiteral("線上輸出");

// Unset means the real dialog is shown, while a set but empty list stands for a cancelled dialog,
// so a plain QStringList could not tell the two apart.
std::optional<QStringList>& NextNames() {
  static std::optional<QStringList> names;
  return names;
}
BoxHandler& Boxes() {
  static BoxHandler handler;
  return handler;
}
QuestionHandler& Questions() {
  static QuestionHandler handler;
  return handler;
}
FolderHandler& Folders() {
  static FolderHandler handler;
  return handler;
}
std::function<std::tm()>& Clock() {
  static std::function<std::tm()> clock;
  return clock;
}

// A box takes the keyboard while it is open; when it closes, the keyboard goes
// back to the control that had it. The window is made active again itself:
// without a window manager (or with one that activates another window) the
// keyboard would be nowhere.
void GiveFocusBackWhenClosed(QMessageBox* box) {
  // Must run before the box is shown, while the focus is still where the user left it. The
  // pointers are QPointers because either widget may be destroyed while the box is open; they then
  // read as null and are skipped.
  const QPointer<QWidget> hadFocus = QApplication::focusWidget();
  const QPointer<QWidget> window = box->parentWidget() ? box->parentWidget()->window() : nullptr;
  QObject::connect(box, &QDialog::finished, box, [hadFocus, window] {
    if (window) window->activateWindow();
    if (hadFocus && hadFocus->isEnabled() && hadFocus->isVisible())
      hadFocus->setFocus(Qt::OtherFocusReason);
  });
}

void ShowBoxAndWait(QMessageBox::Icon icon, QWidget* parent, const QString& text) {
  QMessageBox box(icon, kAppTitle, text, QMessageBox::Ok, parent);
  GiveFocusBackWhenClosed(&box);
  box.exec();
}

}  // namespace

bool Ask(QWidget* parent, const QString& text) {
  if (const QuestionHandler& handler = Questions(); handler) return handler(text);
  // Closing the box with Esc or its close button counts as Cancel, so the answer is true for the
  // OK button alone.
  QMessageBox box(QMessageBox::Question, kAppTitle, text, QMessageBox::Ok | QMessageBox::Cancel,
                  parent);
  box.button(QMessageBox::Ok)->setText(QStringLiteral("確定"));
  box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
  box.setDefaultButton(QMessageBox::Ok);
  GiveFocusBackWhenClosed(&box);
  return box.exec() == QMessageBox::Ok;
}

void SetQuestionHandler(QuestionHandler handler) {
  Questions() = std::move(handler);
}

QStringList GetOpenFileNames(QWidget* parent) {
  if (auto& next = NextNames(); next) {
    QStringList names = *next;
    // Cleared once copied, so the following call shows the dialog again.
    next.reset();
    return names;
  }
  return QFileDialog::getOpenFileNames(parent, QString(), QString(),
                                       OpenFileFilters().join(QStringLiteral(";;")), nullptr,
                                       QFileDialog::Options(OpenFileOptions()));
}

QStringList OpenFileFilters() {
  // The types a shop prints, in both cases: names are told apart by case
  // outside Windows. "*" is what "*.*" means on Windows.
  QStringList patterns;
  // For example "jpg" adds "*.jpg" and "*.JPG"; the nine types give 18 patterns, joined by spaces
  // as Qt's filter form needs.
  for (const char* type : {"jpg", "jpeg", "tif", "tiff", "png", "pdf", "psd", "ai", "eps"}) {
    const QString lower = QString::fromLatin1(type);
    patterns << QStringLiteral("*.") + lower << QStringLiteral("*.") + lower.toUpper();
  }
  return {QStringLiteral("圖檔 (%1)").arg(patterns.join(QLatin1Char(' '))),
          QStringLiteral("所有檔案 (*)")};
}

// Passed as an int so that the header needs no QFileDialog; GetOpenFileNames turns it back into
// Options.
int OpenFileOptions() {
  return QFileDialog::HideNameFilterDetails;
}

void SetNextOpenFileNames(const QStringList& names) {
  NextNames() = names;
}

void ShowError(QWidget* parent, const QString& text) {
  if (Boxes()) {
    Boxes()(text, true);
    return;
  }
  ShowBoxAndWait(QMessageBox::Critical, parent, text);
}

void ShowErrorWithoutWaiting(QWidget* parent, const QString& text) {
  if (Boxes()) {
    Boxes()(text, true);
    return;
  }
  // On the heap, since open() returns at once and the box outlives this call; WA_DeleteOnClose
  // frees it when the user closes it.
  auto* box = new QMessageBox(QMessageBox::Critical, kAppTitle, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  GiveFocusBackWhenClosed(box);
  box->open();
}

void ShowMessage(QWidget* parent, const QString& text) {
  if (Boxes()) {
    Boxes()(text, false);
    return;
  }
  ShowBoxAndWait(QMessageBox::Information, parent, text);
}

// One handler covers ShowError, ShowErrorWithoutWaiting and ShowMessage; Ask has its own.
void SetBoxHandler(BoxHandler handler) {
  Boxes() = std::move(handler);
}

bool OpenFolder(const QString& folder) {
  if (const FolderHandler& handler = Folders(); handler) return handler(folder);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void SetFolderHandler(FolderHandler handler) {
  Folders() = std::move(handler);
}

std::tm LocalNow() {
  if (Clock()) return Clock()();
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  // The two functions take their arguments in opposite order; both fill the caller's struct rather
  // than a shared static one.
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

void SetClock(std::function<std::tm()> clock) {
  Clock() = std::move(clock);
}

}  // namespace seams
