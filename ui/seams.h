#pragma once

#include <QString>
#include <QStringList>

#include <ctime>
#include <functional>

class QWidget;

// The window's modal dialogs, the file manager and the clock, each behind
// one function that tests can replace, so that the real window runs headless
// without a person.
namespace seams {

// The file-open dialog: several files; the image files a shop prints shown
// first ("圖檔"), every file on the second filter ("所有檔案"). Returns the
// chosen paths, empty when cancelled.
QStringList GetOpenFileNames(QWidget* parent);
// The dialog's filters, in Qt's form ("圖檔 (*.jpg ...)"), in their order.
QStringList OpenFileFilters();
// The dialog's options (the filters show their names, not their patterns).
int OpenFileOptions();
// The next call of GetOpenFileNames returns `names` without showing a dialog
// (an empty list acts as a cancelled dialog).
void SetNextOpenFileNames(const QStringList& names);

// The error box titled "線上輸出" with the error icon.
void ShowError(QWidget* parent, const QString& text);
// The same box, shown window-modal without waiting for it to be closed.
void ShowErrorWithoutWaiting(QWidget* parent, const QString& text);
// The information box titled "線上輸出".
void ShowMessage(QWidget* parent, const QString& text);
// Replaces both boxes (null restores them). The handler gets the text and
// whether it is an error.
using BoxHandler = std::function<void(const QString& text, bool error)>;
void SetBoxHandler(BoxHandler handler);

// The question titled "線上輸出" with the buttons "確定" (yes) and "取消";
// true for yes.
bool Ask(QWidget* parent, const QString& text);
// Replaces the question (null restores it): the handler gets the text and
// answers.
using QuestionHandler = std::function<bool(const QString& text)>;
void SetQuestionHandler(QuestionHandler handler);

// Opens `folder` in the file manager (QDesktopServices); false when it
// could not be opened.
bool OpenFolder(const QString& folder);
// Replaces the file manager (null restores it): the handler gets the folder.
using FolderHandler = std::function<bool(const QString& folder)>;
void SetFolderHandler(FolderHandler handler);

// The local date and time.
std::tm LocalNow();
// Replaces the clock (null restores the system clock).
void SetClock(std::function<std::tm()> clock);

}  // namespace seams
