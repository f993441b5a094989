// The order run: the order details file, then every waiting file, with the
// status line and the FTP client's events.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "order/sheet.h"
#include "transfer/nameclash.h"
#include "transfer/orderrun.h"
#include "ui/ftp.h"
#include "ui/ftp_p.h"
#include "ui/receipt.h"
#include "ui/seams.h"

using namespace form1;

namespace {

// While it lives, its widgets are drawn at most once per `intervalMs`, in
// one pass, and only those whose shown state changed since they were last
// drawn: their own updates are off and a timer draws them. Small files can
// go out hundreds a second; drawing the waiting list and the percentage
// after every change would cost the window more than the sending.
class PaintThrottle {
 public:
  // `beforePaint` runs at each tick, before anything is drawn.
  explicit PaintThrottle(int intervalMs, std::function<void()> beforePaint = {})
      : beforePaint_(std::move(beforePaint)) {
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Paint(); });
    timer_.start();
  }
  ~PaintThrottle() {
    for (Part& part : parts_) part.widget->setUpdatesEnabled(true);
  }
  PaintThrottle(const PaintThrottle&) = delete;
  PaintThrottle& operator=(const PaintThrottle&) = delete;

  // `shown` gives what the widget shows (its text and place, its value); a
  // widget without it is drawn at every tick.
  void Add(QWidget* widget, std::function<QVariant()> shown = {}) {
    widget->setUpdatesEnabled(false);
    parts_.push_back({widget, std::move(shown), QVariant()});
  }

 private:
  struct Part {
    QWidget* widget;
    std::function<QVariant()> shown;
    QVariant drawn;  // invalid until first drawn
  };

  void Paint() {
    if (beforePaint_) beforePaint_();
    QWidget* last = nullptr;
    for (Part& part : parts_) {
      if (part.shown) {
        QVariant now = part.shown();
        if (part.drawn.isValid() && now == part.drawn) continue;
        part.drawn = std::move(now);
      }
      // Enabling updates marks the widget for drawing; the last one's repaint
      // draws them all in one pass.
      part.widget->setUpdatesEnabled(true);
      last = part.widget;
    }
    if (last != nullptr) last->repaint();
    for (Part& part : parts_) part.widget->setUpdatesEnabled(false);
  }

  std::function<void()> beforePaint_;
  std::vector<Part> parts_;
  QTimer timer_;
};

// Gives every entry the size of the first it measures. The waiting list
// takes its entries as one size while files go out and is laid out again
// after each file sent; measuring the first entry's text each time cost more
// than the rest of that layout.
class OneSizeDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!size_.isValid()) size_ = QStyledItemDelegate::sizeHint(option, index);
    return size_;
  }

 private:
  mutable QSize size_;
};

// What a label shows: its text where it stands.
QVariant LabelShown(const QLabel* label) {
  return QVariantList{label->text(), label->geometry(), label->isVisible()};
}

// The status line is drawn at most fifty times a second, the waiting list ten
// times, while files go out.
constexpr int kStatusPaintMs = 20;
constexpr int kListPaintMs = 100;
// How often a run looks whether its data still moves.
constexpr int kStallWatchMs = 250;

}  // namespace

void TForm1::CloseConnection() {
  Connected = false;
  NMFTP1->Disconnect();
}

void TForm1::SetRunButtonsEnabled(bool enabled) {
  AddFiles->setEnabled(enabled);
  FilesCancel->setEnabled(enabled);
  StartUpload->setEnabled(enabled);
}

void TForm1::ConnectFtpClick() {
  if (Connected) return;
  NMFTP1->SetSettings(ftpSettings_);
  NMFTP1->Connect();
}

void TForm1::AbortFtpClick() {
  AbortRequested = true;
  ExitButton->setEnabled(true);
  if (run_ == RunState::kSending) {
    // The run stops at once and gives the buttons back as it ends, so a
    // press of "開始上傳" never meets a run still going.
    customerAborted_ = true;
    NMFTP1->Abort();
    return;
  }
  SetRunButtonsEnabled(true);
  NMFTP1->Abort();
}

void TForm1::NMFTP1Connect() {
  Connected = true;
}

void TForm1::NMFTP1ConnectionFailed() {
  Connected = false;
  SetStatus(QStringLiteral("連線失敗"));
}

void TForm1::NMFTP1PacketSent() {
  const std::int64_t total = NMFTP1->BytesTotal();
  if (total > 0)
    SetStatus(QString::number(transfer::FtpClient::Percent(NMFTP1->BytesSent(), total)) +
              QLatin1Char('%'));
  ShowRunProgress();
}

int TForm1::EntryRow(qint64 id) const {
  for (int row = 0; row < ListBox1->count(); ++row) {
    if (ListBox1->item(row)->data(kEntryIdRole).toLongLong() == id) return row;
  }
  return -1;
}

QHash<qint64, int> TForm1::EntryRows() const {
  QHash<qint64, int> rows;
  rows.reserve(ListBox1->count());
  for (int row = 0; row < ListBox1->count(); ++row)
    rows.insert(ListBox1->item(row)->data(kEntryIdRole).toLongLong(), row);
  return rows;
}

std::string TForm1::RemoteNameOf(int row) const {
  const QListWidgetItem* entry = ListBox1->item(row);
  const QVariant chosen = entry->data(kRemoteNameRole);
  if (chosen.isValid()) return chosen.toByteArray().toStdString();
  return order::BareName(ToCp(entry->text()));
}

namespace {

QString ClashLine(const std::string& oldName, const std::string& newName,
                  transfer::NameOutcome::Kind kind, bool details) {
  QString why = kind == transfer::NameOutcome::Kind::kTwiceInOrder
                    ? QStringLiteral("本次訂單中檔名重複")
                    : QStringLiteral("輸出中心已有同名檔案");
  if (details) why = QStringLiteral("輸出明細, ") + why;
  return QStringLiteral("  %1  →  %2  (%3)").arg(FromCp(oldName), FromCp(newName), why);
}

// "$" + X + ".txt" -> X.
std::string DetailsFirstOf(const std::string& detailsName) {
  return detailsName.substr(1, detailsName.size() - 5);
}

}  // namespace

bool TForm1::SettleNames(std::string& detailsFirst, std::vector<Replacement>& replacements) {
  using Kind = transfer::NameOutcome::Kind;
  const auto sizesAtShop = [this](const std::vector<std::string>& names) {
    return NMFTP1->SizesAtShop(names);
  };
  std::vector<qint64> ids;
  std::vector<transfer::NameRequest> requests;
  for (int row = 0; row < ListBox1->count(); ++row) {
    const QListWidgetItem* entry = ListBox1->item(row);
    const QFileInfo file(entry->data(kPathRole).toString());
    ids.push_back(entry->data(kEntryIdRole).toLongLong());
    requests.push_back({RemoteNameOf(row), file.exists() ? file.size() : -1,
                        entry->data(kUnconfirmedRole).toBool(), transfer::kNameColumnBytes});
  }
  const std::vector<transfer::NameOutcome> files = transfer::PlanNames(requests, {}, sizesAtShop);

  // Files the shop holds whole (their upload was cut off from its final
  // reply): they are sent.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].kind != Kind::kAlreadyWhole) continue;
    if (const int row = EntryRow(ids[i]); row >= 0) {
      const int lines = ListBox1->count();
      {
        const QSignalBlocker quiet(ListBox1);
        delete ListBox1->takeItem(row);
      }
      // Its (emptied) line goes with it, so the lines still follow the list.
      sheet_.RemoveLine(row + 1, lines);
      ReceiptFile(files[i].name, requests[i].localSize, true);
    }
    describedLines_.erase(ids[i]);
  }

  // The order details files: the order's (named after its first new line's
  // file) and one per line the shop has under a name that changes.
  // Where each entry stands now, looked up once: an order can hold
  // thousands of files.
  QHash<qint64, int> rowOf = EntryRows();
  std::set<std::string> taken;
  for (const transfer::NameOutcome& outcome : files) taken.insert(outcome.name);
  std::vector<transfer::NameRequest> detailsRequests;
  std::vector<int> detailsOf;  // the index in `files`, or -1 for the order's
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int row = rowOf.value(ids[i], -1);
    if (row < 0 || ListBox1->item(row)->data(kDescribedRole).toBool()) continue;
    detailsRequests.push_back({"$" + files[i].name + ".txt", -1, false, 255});
    detailsOf.push_back(-1);
    break;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int row = rowOf.value(ids[i], -1);
    if (row < 0 || !ListBox1->item(row)->data(kDescribedRole).toBool()) continue;
    if (files[i].kind != Kind::kAtShop && files[i].kind != Kind::kTwiceInOrder) continue;
    detailsRequests.push_back({"$" + files[i].name + ".txt", -1, false, 255});
    detailsOf.push_back(static_cast<int>(i));
  }
  const std::vector<transfer::NameOutcome> details =
      transfer::PlanNames(detailsRequests, taken, sizesAtShop);

  QStringList lines;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].kind == Kind::kAtShop || files[i].kind == Kind::kTwiceInOrder)
      lines << ClashLine(requests[i].name, files[i].name, files[i].kind, false);
  }
  for (std::size_t k = 0; k < details.size(); ++k) {
    if (details[k].kind != Kind::kFree)
      lines << ClashLine(detailsRequests[k].name, details[k].name, details[k].kind, true);
  }
  if (!lines.isEmpty()) {
    const QString question =
        QStringLiteral(
            "下列檔名已在輸出中心, 或在本次訂單中重複; 以原檔名上傳會被拒絕或印錯檔案:\n\n") +
        lines.join(u'\n') +
        QStringLiteral(
            "\n\n按「確定」改用右邊的新檔名上傳 (訂單明細也列新檔名); "
            "按「取消」則不上傳任何檔案。");
    if (!seams::Ask(this, question)) return false;
  }

  // Accepted: the free names go into the entries and, for lines the shop
  // does not have yet, into the order lines.
  rowOf = EntryRows();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].kind != Kind::kAtShop && files[i].kind != Kind::kTwiceInOrder) continue;
    const int row = rowOf.value(ids[i], -1);
    if (row < 0) continue;
    QListWidgetItem* entry = ListBox1->item(row);
    entry->setData(kRemoteNameRole, QByteArray::fromStdString(files[i].name));
    entry->setData(kUnconfirmedRole, false);
    if (!entry->data(kDescribedRole).toBool()) sheet_.SetCell(1, row + 1, files[i].name);
  }
  for (std::size_t k = 0; k < details.size(); ++k) {
    if (detailsOf[k] < 0) {
      detailsFirst = DetailsFirstOf(details[k].name);
      continue;
    }
    const auto i = static_cast<std::size_t>(detailsOf[k]);
    replacements.push_back(
        {ids[i], requests[i].name, files[i].name, DetailsFirstOf(details[k].name)});
  }
  return true;
}

void TForm1::SendReplacement(const Replacement& replacement, const std::string& startStamp) {
  const auto kept = describedLines_.find(replacement.id);
  order::OrderSheet line;
  line.InitSheet();
  line.AddFileLine(replacement.newName, 1);
  if (kept != describedLines_.end()) line.RestoreSnapshot(kept->second, {1});
  line.SetCell(1, 1, replacement.newName);
  transfer::OrderDetailsJob job;
  job.rows = {1};
  job.firstPath = replacement.detailsFirst;
  job.texts = {ToCp(Label19->text()),
               ToCp(QStringLiteral("本檔取代 %1 (該檔未完整, 請勿輸出), 請輸出 %2")
                        .arg(FromCp(replacement.oldName), FromCp(replacement.newName))),
               ToCp(Edit1->text()), ToCp(Edit3->text()), ToCp(Edit4->text())};
  job.startStamp = startStamp;
  job.endStamp = [] { return transfer::MakeTimeStamp(seams::LocalNow()); };
  job.confirmed = [this, name = transfer::OrderDetailsName(job.firstPath)](
                      const std::filesystem::path& file) { ReceiptDetails(file, name); };
  transfer::SendOrderDetails(*NMFTP1, line, job, {}, [] { return std::vector<int>{1}; });
  if (kept != describedLines_.end() && !kept->second.cells.empty() &&
      !kept->second.cells.front().empty())
    kept->second.cells.front().front() = replacement.newName;
}

void TForm1::StartUploadClick() {
  // One run at a time: a click while a run waits on the network does nothing.
  if (run_ != RunState::kIdle) return;
  run_ = RunState::kSending;
  customerAborted_ = false;
  runFile_.clear();
  const auto runEnd = qScopeGuard([this] {
    receipt::CloseList();
    if (run_ == RunState::kSending) run_ = RunState::kIdle;
    if (run_ == RunState::kClosing) return;
    // However the run ended, the lines of the files it sent go, so each line
    // stands again by its waiting file; the open order is kept as it is now.
    inFlight_ = 0;
    try {
      EndRunProgress();
      ScheduleOrderTotal();
      DropSentLines();
      StringGrid1Click();
      SubmitKeep();
    } catch (const std::exception& error) {
      ShowErrorBox(QString::fromUtf8(error.what()));
    }
  });
  try {
    SendOrder();
  } catch (const transfer::FtpError&) {
    // The customer's own "中斷上傳" is no error: the run is over, the buttons
    // come back, and the files not confirmed wait for the next run.
    if (!customerAborted_) throw;
  }
  if (customerAborted_) {
    AbortRequested = false;
    SetRunButtonsEnabled(true);
    SetStatus(QStringLiteral("已中斷上傳"));
    CloseConnection();
  }
}

void TForm1::SendOrder() {
  AbortRequested = false;
  const std::string startStamp = transfer::MakeTimeStamp(seams::LocalNow());
  // Connect returns logged in (NMFTP1Connect has set Connected) or throws;
  // there is no login to wait for after it.
  if (!Connected) ConnectFtpClick();
  if (ListBox1->count() == 0) return;

  // A run that fails leaves them disabled: the error ends this handler, and
  // only "中斷上傳" gives them back, so the customer sees the failure before
  // pressing again. No scope guard here on purpose.
  SetRunButtonsEnabled(false);

  // Nothing goes before the names are settled with the customer.
  SetStatus(QStringLiteral("檢查檔名"));
  std::string detailsFirst;
  std::vector<Replacement> replacements;
  if (!SettleNames(detailsFirst, replacements)) {
    SetRunButtonsEnabled(true);
    SetStatus(QStringLiteral("已取消上傳"));
    CloseConnection();
    return;
  }
  if (ListBox1->count() == 0) {
    SetRunButtonsEnabled(true);
    SetStatus(QStringLiteral("傳送完畢"));
    CloseConnection();
    return;
  }
  SetStatus(QStringLiteral("傳檔中"));
  // The percentage can change thousands of times a second; the status line
  // takes every text at once (a screen reader hears each), and is drawn at
  // most fifty times a second.
  PaintThrottle statusPainting(kStatusPaintMs, [this] { FlushRunProgress(); });
  statusPainting.Add(LbStatus, [this] { return LabelShown(LbStatus); });
  // A send whose data does not move says so, with the time left before the
  // client gives up; once data moves again the percentage comes back.
  QTimer stallWatch;
  stallWatch.setInterval(kStallWatchMs);
  bool stallShown = false;
  connect(&stallWatch, &QTimer::timeout, this, [this, &stallShown] {
    // The whole run's speed falls while nothing moves.
    ShowRunProgress();
    const std::int64_t still = NMFTP1->MsWithoutProgress();
    if (still >= ftpSettings_.stallNoticeMs) {
      const std::int64_t left =
          std::max<std::int64_t>(0, (ftpSettings_.stallTimeoutMs - still + 999) / 1000);
      SetStatus(QStringLiteral("傳送停滯 %1 秒, %2 秒後放棄").arg(still / 1000).arg(left));
      stallShown = true;
    } else if (stallShown) {
      stallShown = false;
      NMFTP1PacketSent();
    }
  });
  stallWatch.start();

  // An order whose details already reached the shop is continued: only the
  // lines of entries added since are described, in a file of their own, so
  // the shop's copy is never replaced by emptied lines.
  std::vector<qint64> newIds;
  transfer::OrderDetailsJob details;
  for (int entry = 0; entry < ListBox1->count(); ++entry) {
    const QListWidgetItem* item = ListBox1->item(entry);
    if (item->data(kDescribedRole).toBool()) continue;
    newIds.push_back(item->data(kEntryIdRole).toLongLong());
    details.rows.push_back(entry + 1);
  }
  if (!newIds.empty()) {
    SetStatus(QStringLiteral("傳送輸出明細"));
    details.firstPath = !detailsFirst.empty()
                            ? detailsFirst
                            : ToCp(ListBox1->item(details.rows.front() - 1)->text());
    details.texts = {ToCp(Label19->text()), ToCp(Edit12->text()), ToCp(Edit1->text()),
                     ToCp(Edit3->text()), ToCp(Edit4->text())};
    details.startStamp = startStamp;
    details.endStamp = [] { return transfer::MakeTimeStamp(seams::LocalNow()); };
    const auto refresh = [this] {
      for (QCheckBox* box : CheckBoxes) box->setChecked(false);
      StringGrid1Click();
    };
    // Where the entries stand once the send is over.
    const auto rowsNow = [this, &newIds] {
      std::vector<int> rows;
      const QHash<qint64, int> rowOf = EntryRows();
      for (const qint64 id : newIds) rows.push_back(rowOf.value(id, -1) + 1);
      return rows;
    };
    details.confirmed = [this, name = transfer::OrderDetailsName(details.firstPath)](
                            const std::filesystem::path& file) { ReceiptDetails(file, name); };
    const order::OrderSheet::Snapshot lines = sheet_.TakeSnapshot(details.rows);
    runFile_ = FromCp(transfer::OrderDetailsName(details.firstPath));
    try {
      transfer::SendOrderDetails(*NMFTP1, sheet_, details, refresh, rowsNow);
    } catch (...) {
      StringGrid1Click();
      throw;
    }
    const QHash<qint64, int> rowOf = EntryRows();
    for (std::size_t k = 0; k < newIds.size(); ++k) {
      if (const int row = rowOf.value(newIds[k], -1); row >= 0)
        ListBox1->item(row)->setData(kDescribedRole, true);
      order::OrderSheet::Snapshot line;
      line.cells.push_back(lines.cells[k]);
      line.options.push_back(lines.options[k]);
      describedLines_[newIds[k]] = std::move(line);
    }
    // The shop has these lines now: a restart must not describe them again.
    SubmitKeep();
    ShowLineState();
  }
  // Lines the shop has under names that changed: each gets its short order
  // details file under the new name before its file goes.
  for (const Replacement& replacement : replacements) {
    SetStatus(QStringLiteral("傳送輸出明細"));
    runFile_ = FromCp("$" + replacement.detailsFirst + ".txt");
    SendReplacement(replacement, startStamp);
  }
  SetStatus(QStringLiteral("傳檔中"));

  PaintThrottle listPainting(kListPaintMs);
  listPainting.Add(ListBox1);
  // The list is laid out again after every file sent; its entries are one
  // line each, so it may take them as one size meanwhile, measured once.
  const bool uniformSizes = ListBox1->uniformItemSizes();
  QAbstractItemDelegate* const delegate = ListBox1->itemDelegate();
  auto* oneSize = new OneSizeDelegate(ListBox1);
  ListBox1->setItemDelegate(oneSize);
  ListBox1->setUniformItemSizes(true);
  const auto sizesBack = qScopeGuard([this, uniformSizes, delegate, oneSize] {
    ListBox1->setItemDelegate(delegate);
    delete oneSize;
    ListBox1->setUniformItemSizes(uniformSizes);
    ListBox1->doItemsLayout();
  });
  StartRunProgress();
  // The whole run's line and bar take every figure at once and are drawn
  // with the status line.
  statusPainting.Add(LbRunProgress, [this] { return LabelShown(LbRunProgress); });
  statusPainting.Add(RunProgressBar, [this] {
    return QVariantList{RunProgressBar->value(), RunProgressBar->isVisible()};
  });
  // "中斷上傳" pressed while nothing was going out (between two sends of
  // order details files) stops the run before the files.
  if (std::exchange(AbortRequested, false)) return;
  // The files whose lines the shop has, in list order; entries added during
  // the run wait for a run that describes them. Nothing else changes the
  // list while the files go out: its buttons are off.
  std::vector<transfer::WaitingFile> files;
  for (int row = 0; row < ListBox1->count(); ++row) {
    const QListWidgetItem* entry = ListBox1->item(row);
    if (!entry->data(kDescribedRole).toBool()) continue;
    files.push_back({entry->data(kEntryIdRole).toLongLong(),
                     NativePath(entry->data(kPathRole).toString()), RemoteNameOf(row)});
  }
  // The file going out, as far as this thread knows: the first not confirmed.
  std::size_t confirmed = 0;
  const auto goingOut = [this, &files, &confirmed] {
    if (confirmed < files.size()) {
      inFlight_ = files[confirmed].id;
      runFile_ = FromCp(files[confirmed].remoteName);
    } else {
      inFlight_ = 0;
    }
  };
  goingOut();
  try {
    // Remove the entry that was sent, wherever it stands now.
    transfer::SendWaitingFiles(*NMFTP1, files, [&](std::int64_t id) {
      describedLines_.erase(id);
      if (const int row = EntryRow(id); row >= 0) {
        ReceiptFile(files[confirmed].remoteName, NMFTP1->BytesTotal());
        // Its line stays until the run ends: removing lines one by one
        // would move every line below, once per file.
        const int line = RowOfEntry(row);
        sentRows_.insert(std::lower_bound(sentRows_.begin(), sentRows_.end(), line), line);
        const QSignalBlocker quiet(ListBox1);
        delete ListBox1->takeItem(row);
      }
      ++confirmed;
      goingOut();
      ScheduleKeep();
    });
  } catch (const transfer::FtpError&) {
    // Cut off from its final reply, the file may be whole at the shop: the
    // next run asks the shop before it sends it again.
    if (confirmed < files.size()) {
      if (const int row = EntryRow(files[confirmed].id);
          row >= 0 && NMFTP1->LastUploadUnconfirmed())
        ListBox1->item(row)->setData(kUnconfirmedRole, true);
    }
    throw;
  }
  if (customerAborted_) return;
  AbortRequested = false;
  SetRunButtonsEnabled(true);
  SetStatus(QStringLiteral("傳送完畢"));
  CloseConnection();
  if (ListBox1->count() == 0) TellWhereTheReceiptIs();
}

void TForm1::TellWhereTheReceiptIs() {
  // Said in the note under the fields, where it stays until the next file is
  // added: a box would take the focus from where the customer works.
  receiptNote_.clear();
  const QString folder = std::exchange(receiptFolder_, {});
  const QString error = std::exchange(receiptError_, {});
  if (!folder.isEmpty())
    receiptNote_ = QStringLiteral("訂單已全部送達輸出中心; 收據 (輸出明細與已送達的檔案清單) 在 ") +
                   QDir::toNativeSeparators(folder);
  if (!error.isEmpty())
    receiptNote_ += (receiptNote_.isEmpty() ? QString() : QStringLiteral("; ")) +
                    QStringLiteral("收據有部分無法寫入: ") + error;
  ShowLineState();
}
