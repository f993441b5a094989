// The order run: the order details file, then every waiting file, with the
// status line and the FTP client's events.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTimer>

#include <optional>
#include <utility>

#include "order/sheet.h"
#include "transfer/orderrun.h"
#include "ui/ftp.h"
#include "ui/ftp_p.h"
#include "ui/seams.h"

using namespace form1;

namespace {

// While it lives, `widget` is drawn at most once per `intervalMs`: its own
// updates are off and a timer draws it. Small files can go out hundreds a
// second; drawing the waiting list and the percentage after every change
// would cost the window more than the sending.
class PaintThrottle {
 public:
  PaintThrottle(QWidget* widget, int intervalMs) : widget_(widget) {
    widget_->setUpdatesEnabled(false);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, widget_, [this] {
      widget_->setUpdatesEnabled(true);
      widget_->repaint();
      widget_->setUpdatesEnabled(false);
    });
    timer_.start();
  }
  ~PaintThrottle() { widget_->setUpdatesEnabled(true); }
  PaintThrottle(const PaintThrottle&) = delete;
  PaintThrottle& operator=(const PaintThrottle&) = delete;

 private:
  QWidget* widget_;
  QTimer timer_;
};

// The status line is drawn at most fifty times a second, the waiting list ten
// times, while files go out.
constexpr int kStatusPaintMs = 20;
constexpr int kListPaintMs = 100;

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
  if (total <= 0) return;
  SetStatus(QString::number(transfer::FtpClient::Percent(NMFTP1->BytesSent(), total)) +
            QLatin1Char('%'));
}

int TForm1::EntryRow(qint64 id) const {
  for (int row = 0; row < ListBox1->count(); ++row) {
    if (ListBox1->item(row)->data(kEntryIdRole).toLongLong() == id) return row;
  }
  return -1;
}

void TForm1::StartUploadClick() {
  // One run at a time: a click while a run waits on the network does nothing.
  if (run_ != RunState::kIdle) return;
  run_ = RunState::kSending;
  const auto runEnd = qScopeGuard([this] {
    if (run_ == RunState::kSending) run_ = RunState::kIdle;
  });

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
  SetStatus(QStringLiteral("傳檔中"));
  // The percentage can change thousands of times a second; the status line
  // takes every text at once (a screen reader hears each), and is drawn at
  // most fifty times a second.
  const PaintThrottle statusPainting(LbStatus, kStatusPaintMs);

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
    details.firstPath = ToCp(ListBox1->item(details.rows.front() - 1)->text());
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
      for (const qint64 id : newIds) rows.push_back(EntryRow(id) + 1);
      return rows;
    };
    try {
      transfer::SendOrderDetails(*NMFTP1, sheet_, details, refresh, rowsNow);
    } catch (...) {
      StringGrid1Click();
      throw;
    }
    for (const qint64 id : newIds) {
      if (const int row = EntryRow(id); row >= 0)
        ListBox1->item(row)->setData(kDescribedRole, true);
    }
  }
  SetStatus(QStringLiteral("傳檔中"));

  const PaintThrottle listPainting(ListBox1, kListPaintMs);
  transfer::SendWaitingFiles(
      *NMFTP1, [this] { return std::exchange(AbortRequested, false); },
      // The next entry whose line the shop has; entries added during the run
      // wait for a run that describes them.
      [this]() -> std::optional<transfer::WaitingFile> {
        for (int row = 0; row < ListBox1->count(); ++row) {
          const QListWidgetItem* entry = ListBox1->item(row);
          if (!entry->data(kDescribedRole).toBool()) continue;
          return transfer::WaitingFile{entry->data(kEntryIdRole).toLongLong(),
                                       NativePath(entry->data(kPathRole).toString()),
                                       order::BareName(ToCp(entry->text()))};
        }
        return std::nullopt;
      },
      // Remove the entry that was sent, wherever it stands now (the list can
      // change while the upload waits).
      [this](std::int64_t id) {
        if (const int row = EntryRow(id); row >= 0) {
          const QSignalBlocker quiet(ListBox1);
          delete ListBox1->takeItem(row);
        }
      });
  AbortRequested = false;
  SetRunButtonsEnabled(true);
  SetStatus(QStringLiteral("傳送完畢"));
  CloseConnection();
}
