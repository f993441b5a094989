// The waiting list as the order's files show in it, files dropped onto the
// window, and the print size each file's image proposes for its line.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>

#include "ui/ftp.h"
#include "ui/ftp_p.h"
#include "ui/sheetmodel.h"

using namespace form1;

namespace {

// The most files one dropped folder adds (its subfolders included).
constexpr int kMaxFolderFiles = 10000;

bool CarriesLocalFiles(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls()) return false;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) return true;
  return false;
}

// The local files a drop carries, in its order; a folder gives the files
// within it and its subfolders, by name. What is neither a file nor a folder
// (a pipe, a device, a socket) goes into `notFiles`.
QStringList DroppedFiles(const QMimeData* mime, QStringList* notFiles) {
  QStringList files;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (info.isDir()) {
      QStringList inside;
      QDirIterator walk(path, QDir::Files, QDirIterator::Subdirectories);
      while (walk.hasNext() && inside.size() < kMaxFolderFiles) inside << walk.next();
      inside.sort(Qt::CaseInsensitive);
      files << inside;
    } else if (info.isFile()) {
      files << path;
    } else if (info.exists()) {
      *notFiles << QDir::toNativeSeparators(path);
    }
  }
  return files;
}

// Fields and the usage text take dropped text themselves; a drag of files
// over them is the window's.
class FileDropFilter final : public QObject {
 public:
  explicit FileDropFilter(TForm1* window) : QObject(window), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
      return QObject::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event);
    if (!CarriesLocalFiles(drop->mimeData())) return false;
    if (!window_->TakesFileDrag(drop->mimeData())) {
      drop->ignore();
      return true;
    }
    drop->acceptProposedAction();
    if (type == QEvent::Drop) window_->DropFiles(drop->mimeData());
    return true;
  }

 private:
  TForm1* window_;
};

}  // namespace

void TForm1::SetUpFileDrops() {
  setAcceptDrops(true);
  auto* filter = new FileDropFilter(this);
  for (QLineEdit* field : findChildren<QLineEdit*>()) field->installEventFilter(filter);
  Memo2->viewport()->installEventFilter(filter);
}

bool TForm1::TakesFileDrag(const QMimeData* mime) const {
  // As "加入檔案": not while a run has it disabled.
  return AddFiles->isEnabled() && CarriesLocalFiles(mime);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (TakesFileDrag(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
  if (TakesFileDrag(event->mimeData()))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TForm1::dropEvent(QDropEvent* event) {
  if (!TakesFileDrag(event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  DropFiles(event->mimeData());
}

void TForm1::DropFiles(const QMimeData* mime) {
  QStringList notFiles;
  const QStringList files = DroppedFiles(mime, &notFiles);
  // Added once the drop is over: an error box must not hold up the program
  // the files were dragged from.
  QMetaObject::invokeMethod(
      this,
      [this, files, notFiles] {
        RunGuarded([this, &files] { AddFilesFrom(files); });
        if (!notFiles.isEmpty()) {
          ShowErrorBox(QStringLiteral("下列項目不是檔案 (例如管道或裝置), 無法傳送, 沒有加入:\n") +
                       notFiles.join(QLatin1Char('\n')));
        }
      },
      Qt::QueuedConnection);
}

void TForm1::MirrorWaitingFiles() {
  // The list holds each file's text only; what the order knows of the file
  // is the model's. Removals are quiet, as the list's own selection signals
  // would otherwise run the refresh for a row that is going.
  const session::WaitingFiles& files = order_.Files();
  connect(&files, &QAbstractItemModel::rowsInserted, this,
          [this, &files](const QModelIndex&, int first, int last) {
            QStringList texts;
            for (int i = first; i <= last; ++i) texts << QDir::toNativeSeparators(files.At(i).path);
            ListBox1->insertItems(first, texts);
          });
  connect(&files, &QAbstractItemModel::rowsRemoved, this,
          [this](const QModelIndex&, int first, int last) {
            const QSignalBlocker quiet(ListBox1);
            for (int i = last; i >= first; --i) delete ListBox1->takeItem(i);
          });
}

QStringList TForm1::ProposedSize(int row) {
  return order_.ProposedSize(row);
}

void TForm1::ShowProposedSize() {
  const int row = sheet_.CurrentRow();
  const QStringList proposal = ProposedSize(row);
  const bool open =
      sheet_.Cell(order::kColWidth, row).empty() || sheet_.Cell(order::kColHeight, row).empty();
  // Greyed in the empty fields (and cells) until accepted or typed over.
  Edit5->setPlaceholderText(proposal.isEmpty() ? QString() : proposal[0]);
  Edit6->setPlaceholderText(proposal.isEmpty() ? QString() : proposal[1]);
  const QString said =
      proposal.isEmpty()
          ? QString()
          : QStringLiteral("依圖檔解析度 %3 dpi 建議 寬 %1 × 高 %2 公分, 尚未採用, 不計價")
                .arg(proposal[0], proposal[1], proposal[2]);
  Edit5->setAccessibleDescription(said);
  Edit6->setAccessibleDescription(said);
  AcceptSize->setAccessibleDescription(said);
  AcceptSize->setVisible(!proposal.isEmpty() && open);
}

void TForm1::DropProposalOnceSized(int row) {
  if (!order_.DropProposalOnceSized(row)) return;
  model_->RowsChanged(row, row);
  ShowProposedSize();
}

void TForm1::AcceptSizeClick() {
  const int row = sheet_.CurrentRow();
  const QStringList proposal = ProposedSize(row);
  if (proposal.isEmpty()) return;
  // What the customer typed stays; the proposal fills what is empty.
  if (sheet_.Cell(order::kColWidth, row).empty())
    sheet_.SetCell(order::kColWidth, row, ToCp(proposal[0]));
  if (sheet_.Cell(order::kColHeight, row).empty())
    sheet_.SetCell(order::kColHeight, row, ToCp(proposal[1]));
  Edit5->setText(FromCp(sheet_.Cell(order::kColWidth, row)));
  Edit6->setText(FromCp(sheet_.Cell(order::kColHeight, row)));
  DropProposalOnceSized(row);
  RecalcCurrentLine();
}
