// The open order kept on disk and offered again at the next start, the
// receipt of what reached the shop, and the question before leaving with
// files still waiting.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSysInfo>

#include <algorithm>
#include <utility>

#include "session/keptorder.h"
#include "session/receipt.h"
#include "transfer/orderrun.h"
#include "ui/ftp.h"
#include "ui/ftp_p.h"
#include "ui/seams.h"

using namespace form1;

namespace {

// The host name QLockFile writes into its lock files: on Windows the
// COMPUTERNAME variable (it resolves no name there), else the host name.
QString LockHostName() {
#ifdef _WIN32
  return qEnvironmentVariable("COMPUTERNAME");
#else
  return QSysInfo::machineHostName();
#endif
}

}  // namespace

// How many windows of this process keep their order (hold the lock).
int& TForm1::WindowsKeepingHere() {
  static int windows = 0;
  return windows;
}

void TForm1::ScheduleKeep() {
  if (keeping_ && keptOrderSettled_ && !keepTimer_.isActive()) keepTimer_.start();
}

keep::Order TForm1::OpenOrder() const {
  keep::Order kept;
  kept.remark = ToCp(Edit12->text());
  kept.lastEntryId = lastEntryId_;
  kept.inFlight = run_.InFlight();
  // The current row as it will stand once the lines of files sent meanwhile
  // are gone.
  const int current = sheet_.CurrentRow();
  const auto sentAbove = std::lower_bound(sentRows_.begin(), sentRows_.end(), current);
  const int currentEntry = EntryOfRow(current);
  kept.currentRow = currentEntry >= 0
                        ? currentEntry + 1
                        : std::max(1, current - static_cast<int>(sentAbove - sentRows_.begin()));
  kept.receiptFolder = receipt_.Folder();
  kept.entries.reserve(static_cast<std::size_t>(ListBox1->count()));
  for (int entry = 0; entry < ListBox1->count(); ++entry) {
    const QListWidgetItem* item = ListBox1->item(entry);
    keep::Entry& e = kept.entries.emplace_back();
    e.path = item->data(kPathRole).toString();
    e.id = item->data(kEntryIdRole).toLongLong();
    e.described = item->data(kDescribedRole).toBool();
    e.unconfirmed = item->data(kUnconfirmedRole).toBool();
    if (const QVariant name = item->data(kRemoteNameRole); name.isValid())
      e.remoteName = name.toByteArray().toStdString();
    // A line the shop has is kept as the shop has it (the sheet's is empty).
    if (const auto shop = describedLines_.find(e.id);
        e.described && shop != describedLines_.end() && !shop->second.cells.empty()) {
      e.cells = shop->second.cells.front();
      e.options = shop->second.options.front();
      continue;
    }
    const int row = RowOfEntry(entry);
    for (int col = 1; col < order::kColumnCount; ++col)
      e.cells[static_cast<std::size_t>(col - 1)] = sheet_.Cell(col, row);
    e.options = sheet_.LoadFinishing(row);
  }
  return kept;
}

void TForm1::SubmitKeep() {
  keepTimer_.stop();
  if (!keepWriter_ || !keptOrderSettled_) return;
  // An order with no file waiting is complete (or was never begun).
  if (ListBox1->count() == 0)
    keepWriter_->Remove();
  else
    keepWriter_->Save(OpenOrder());
}

void TForm1::KeepOrderNow() {
  SubmitKeep();
  if (keepWriter_) keepWriter_->Flush();
}

void TForm1::KeepFailed(const QString& error) {
  if (keepFailureShown_) return;
  keepFailureShown_ = true;
  ShowErrorBox(
      QStringLiteral("無法保存未完成的訂單到 %1 (%2); 程式若中途結束, 這份訂單需要重新輸入。")
          .arg(QDir::toNativeSeparators(keep::KeptOrderFile()), error));
}

void TForm1::OfferKeptOrder() {
  if (keptOrderSettled_) return;
  // However this ends, changes from now on are kept.
  const auto settled = qScopeGuard([this] { keptOrderSettled_ = true; });
  // Done once the window shows, so that the window is not kept waiting.
  // Order details files of runs that were killed hold the customer's
  // details: they go.
  transfer::RemoveLeftOverDetails();
  // One window keeps the open order: a second one started meanwhile works
  // without. A lock left by a program that no longer runs is taken over,
  // however old; a lock of a running program never is.
  QDir().mkpath(QFileInfo(keep::KeptOrderFile()).path());
  keepLock_.setStaleLockTime(0);
  keeping_ = keepLock_.tryLock(0);
  qint64 pid = 0;
  QString host;
  QString application;
  if (!keeping_ && WindowsKeepingHere() == 0 && keepLock_.getLockInfo(&pid, &host, &application) &&
      pid == QCoreApplication::applicationPid() && host == LockHostName()) {
    // The lock names this very process, yet no window of it keeps an order:
    // it was left by a program that had the same process id (Wine gives a
    // new session's programs the ids of the last one).
    keepLock_.removeStaleLockFile();
    keeping_ = keepLock_.tryLock(0);
  }
  if (keeping_) ++WindowsKeepingHere();
  if (!keeping_) {
    seams::ShowMessage(this, QStringLiteral("另一個線上輸出視窗已開啟: 這個視窗的訂單不會保留, "
                                            "請在關閉前傳送完畢。"));
    return;
  }
  // A write that fails is told on the window's thread.
  keepWriter_ = std::make_unique<keep::Writer>([this](const QString& error) {
    QMetaObject::invokeMethod(
        this, [this, error] { KeepFailed(error); }, Qt::QueuedConnection);
  });
  QFile file(keep::KeptOrderFile());
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    ShowErrorBox(QStringLiteral("無法讀取上次未完成的訂單 %1: %2")
                     .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    return;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  keep::Order kept;
  try {
    kept = keep::Parse(bytes);
  } catch (const keep::Unreadable& error) {
    const QString aside = keep::SetAside();
    ShowErrorBox(QStringLiteral("無法繼續上次未完成的訂單: %1。\n\n它已移到 %2; 請重新加入檔案。")
                     .arg(QString::fromUtf8(error.what()),
                          QDir::toNativeSeparators(aside.isEmpty() ? file.fileName() : aside)));
    return;
  }
  int described = 0;
  for (const keep::Entry& entry : kept.entries) described += entry.described ? 1 : 0;
  QString question =
      QStringLiteral("上次的訂單還有 %1 個檔案尚未傳送完畢").arg(kept.entries.size());
  if (described > 0)
    question += QStringLiteral(" (其中 %1 個的輸出明細已送達輸出中心)").arg(described);
  question += QStringLiteral(
      "。\n\n按「確定」繼續這份訂單 (再按「開始上傳」送出其餘的檔案); "
      "按「取消」則把它移到一旁, 開始新的訂單。");
  if (!seams::Ask(this, question)) {
    keep::SetAside();
    return;
  }
  RestoreOrder(kept);
}

void TForm1::RestoreOrder(const keep::Order& kept) {
  QStringList moved;
  {
    // As when adding files: the fields are refreshed once, at the end.
    const QScopedValueRollback adding(addingFiles_, true);
    for (const keep::Entry& e : kept.entries) {
      auto* item = new QListWidgetItem(QDir::toNativeSeparators(e.path));
      item->setData(kPathRole, e.path);
      item->setData(kEntryIdRole, QVariant::fromValue<qint64>(e.id));
      // A kept line proposes no size from its image.
      item->setData(kProposedSizeRole, QStringList());
      if (!e.remoteName.empty())
        item->setData(kRemoteNameRole, QByteArray::fromStdString(e.remoteName));
      // A file of a line the shop has may have reached the shop whole after
      // the order was last kept: the next run asks the shop before it sends.
      if (e.described) {
        item->setData(kDescribedRole, true);
        item->setData(kUnconfirmedRole, true);
      }
      ListBox1->addItem(item);
      const int line = ListBox1->count();
      sheet_.AddFileLine(ToCp(QDir::toNativeSeparators(e.path)), line);
      order::OrderSheet::Snapshot snapshot;
      snapshot.cells.push_back(e.cells);
      snapshot.options.push_back(e.options);
      if (e.described) {
        sheet_.ClearLine(line);
        describedLines_[e.id] = std::move(snapshot);
      } else {
        sheet_.RestoreSnapshot(snapshot, {line});
      }
      if (!QFileInfo::exists(e.path)) moved << QDir::toNativeSeparators(e.path);
    }
  }
  pendingCurrentRow_ = -1;
  lastEntryId_ = std::max(lastEntryId_, kept.lastEntryId);
  receipt_.SetFolder(kept.receiptFolder);
  Edit12->setText(FromCp(kept.remark));
  const int row = std::min(kept.currentRow, sheet_.RowCount() - 1);
  sheet_.SetCurrentRow(row);
  MoveGridToRow(row);
  StringGrid1Click();
  if (!moved.isEmpty()) {
    ShowErrorBox(QStringLiteral("下列檔案已不在原來的位置, 無法傳送; 請把它們放回原處, "
                                "或選取後按「取消檔案」再重新加入:\n") +
                 moved.join(QLatin1Char('\n')));
  }
}

void TForm1::DropSentLines() {
  if (sentRows_.empty()) return;
  const std::vector<int> rows = std::exchange(sentRows_, {});
  sheet_.RemoveLines(rows, ListBox1->count() + static_cast<int>(rows.size()));
}

bool TForm1::MayLeave() {
  const int waiting = ListBox1->count();
  if (waiting == 0) return true;
  return seams::Ask(
      this, QStringLiteral("還有 %1 個檔案尚未傳送。訂單會保留, 下次開啟線上輸出時可以繼續。"
                           "\n\n按「確定」離開; 按「取消」留在這裡。")
                .arg(waiting));
}
