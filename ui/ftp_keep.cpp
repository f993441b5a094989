// The open order kept on disk and offered again at the next start, and the
// receipt of what reached the shop.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QScopeGuard>
#include <QScopedValueRollback>

#include <algorithm>
#include <utility>

#include "session/keptorder.h"
#include "session/receipt.h"
#include "ui/ftp.h"
#include "ui/ftp_p.h"
#include "ui/seams.h"

using namespace form1;

keep::Order TForm1::OpenOrder() const {
  return order_.ToKept(run_.InFlight());
}

void TForm1::ScheduleKeep() {
  keeper_.Schedule();
}

void TForm1::SubmitKeep() {
  keeper_.Submit();
}

void TForm1::KeepOrderNow() {
  keeper_.Flush();
}

void TForm1::KeepFailed(const QString& error) {
  ShowErrorBox(
      QStringLiteral("無法保存未完成的訂單到 %1 (%2); 程式若中途結束, 這份訂單需要重新輸入。")
          .arg(QDir::toNativeSeparators(keep::KeptOrderFile()), error));
}

namespace {

// The start-up question names this many paths, then how many more there are.
constexpr qsizetype kNamed = 12;

QString Bullets(const QStringList& items) {
  QString text;
  for (qsizetype i = 0; i < items.size() && i < kNamed; ++i)
    text += QStringLiteral("\n• ") + items[i];
  if (items.size() > kNamed) text += QStringLiteral("\n• 還有 %1 個").arg(items.size() - kNamed);
  return text;
}

}  // namespace

void TForm1::OfferKeptOrder() {
  if (keeper_.Settled()) return;
  // However this ends, changes from now on are kept.
  const auto settled = qScopeGuard([this] { keeper_.Settle(); });
  if (!detailsProblem_.isEmpty()) seams::ShowMessage(this, std::exchange(detailsProblem_, {}));
  // Done once the window shows, so that the window is not kept waiting. One
  // window keeps the open order: a second one started meanwhile works
  // without, as does one that can make no lock.
  using Lock = session::OrderKeeper::Lock;
  switch (keeper_.TakeLock()) {
    case Lock::kTaken:
      break;
    case Lock::kHeldElsewhere:
      seams::ShowMessage(this, QStringLiteral("另一個線上輸出視窗已開啟: 這個視窗的訂單不會保留, "
                                              "請在關閉前傳送完畢。"));
      return;
    case Lock::kCannotMake:
      ShowErrorBox(
          QStringLiteral("無法保留這個視窗的訂單: %1。程式若中途結束, 這份訂單需要重新輸入; "
                         "請在關閉前傳送完畢。")
              .arg(keeper_.LockProblem()));
      return;
  }
  const session::OrderKeeper::Found found = keeper_.FindKept();
  using Kind = session::OrderKeeper::Found::Kind;
  if (found.kind == Kind::kNothing) return;
  if (found.kind == Kind::kCannotRead) {
    ShowErrorBox(QStringLiteral("無法讀取上次未完成的訂單 %1: %2")
                     .arg(QDir::toNativeSeparators(found.file), found.error));
    return;
  }
  if (found.kind == Kind::kNotAFile) {
    ShowErrorBox(
        QStringLiteral("上次未完成的訂單 %1 是%2, 不是一般檔案, 沒有讀取。\n\n%3")
            .arg(QDir::toNativeSeparators(found.file), found.error,
                 found.aside.isEmpty()
                     ? QStringLiteral("它無法移開, 仍在原處。")
                     : QStringLiteral("它已移到 %1。").arg(QDir::toNativeSeparators(found.aside))));
    return;
  }
  if (found.kind == Kind::kDamaged) {
    ShowErrorBox(QStringLiteral("無法繼續上次未完成的訂單: %1。\n\n它已移到 %2; 請重新加入檔案。")
                     .arg(found.error, QDir::toNativeSeparators(
                                           found.aside.isEmpty() ? found.file : found.aside)));
    return;
  }
  const keep::Order& kept = found.order;
  if (kept.entries.empty() && kept.withdrawn.empty() && !found.leftOut.isEmpty()) {
    // Nothing of it can go: it is set aside, and the customer learns why.
    keeper_.SetAside();
    seams::ShowMessage(this, QStringLiteral("上次未完成的訂單只有下列項目, 都不是一般檔案, "
                                            "無法傳送; 這份訂單已移到一旁:") +
                                 Bullets(found.leftOut));
    return;
  }
  int described = 0;
  for (const keep::Entry& entry : kept.entries) described += entry.described ? 1 : 0;
  QString question =
      kept.entries.empty()
          ? QStringLiteral("上次的訂單有 %1 個取消的檔案尚未通知輸出中心")
                .arg(kept.withdrawn.size())
          : QStringLiteral("上次的訂單還有 %1 個檔案尚未傳送完畢").arg(kept.entries.size());
  if (described > 0)
    question += QStringLiteral(" (其中 %1 個的輸出明細已送達輸出中心)").arg(described);
  question += QStringLiteral("。");
  if (!kept.entries.empty()) {
    QStringList paths;
    for (const keep::Entry& entry : kept.entries) paths << QDir::toNativeSeparators(entry.path);
    question += QStringLiteral("\n\n要傳送的檔案:") + Bullets(paths);
  }
  if (!found.leftOut.isEmpty())
    question += QStringLiteral("\n\n下列項目不是一般檔案, 不會傳送, 已從訂單中移除:") +
                Bullets(found.leftOut);
  if (!found.refusedReceiptFolder.isEmpty())
    question += QStringLiteral(
                    "\n\n上次的收據資料夾 %1 不是本程式在 %2 建立的資料夾, 不會寫入; "
                    "收據將放在新的資料夾。")
                    .arg(QDir::toNativeSeparators(found.refusedReceiptFolder),
                         QDir::toNativeSeparators(receipt::ReceiptsFolder()));
  question += QStringLiteral(
      "\n\n按「確定」繼續這份訂單 (再按「開始上傳」送出其餘的檔案); "
      "按「取消」則把它移到一旁, 開始新的訂單。");
  if (!seams::Ask(this, question)) {
    keeper_.SetAside();
    return;
  }
  RestoreOrder(kept);
}

void TForm1::RestoreOrder(const keep::Order& kept) {
  QStringList moved;
  {
    // As when adding files: the fields are refreshed once, at the end.
    const QScopedValueRollback adding(addingFiles_, true);
    moved = order_.FromKept(kept);
  }
  pendingCurrentRow_ = -1;
  Edit12->setText(FromCp(kept.remark));
  MoveGridToRow(sheet_.CurrentRow());
  StringGrid1Click();
  if (!moved.isEmpty()) {
    ShowErrorBox(QStringLiteral("下列檔案已不在原來的位置, 無法傳送; 請把它們放回原處, "
                                "或選取後按「取消檔案」再重新加入:\n") +
                 moved.join(QLatin1Char('\n')));
  }
}
