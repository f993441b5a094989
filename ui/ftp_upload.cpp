// The window's side of the order run (session::OrderRun): the status line,
// the FTP client's events, what the run shows while it sends, and the
// buttons.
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
#include "transfer/orderrun.h"
#include "ui/ftp.h"
#include "ui/ftp_p.h"
#include "ui/seams.h"
#include "ui/sheetmodel.h"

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
    parts_.push_back({widget, std::move(shown), QVariant(), false});
  }

 private:
  struct Part {
    QWidget* widget;
    std::function<QVariant()> shown;
    QVariant drawn;        // invalid until first drawn
    bool drawNow = false;  // at this tick
  };

  void Paint() {
    if (beforePaint_) beforePaint_();
    // Only the parts to draw are let draw, and only they are held again
    // after: a part that shows what it showed is left as it is.
    QWidget* last = nullptr;
    for (Part& part : parts_) {
      part.drawNow = false;
      if (part.shown) {
        QVariant now = part.shown();
        if (part.drawn.isValid() && now == part.drawn) continue;
        part.drawn = std::move(now);
      }
      // Enabling updates marks the widget for drawing; the last one's repaint
      // draws them all in one pass.
      part.drawNow = true;
      part.widget->setUpdatesEnabled(true);
      last = part.widget;
    }
    if (last == nullptr) return;
    last->repaint();
    for (Part& part : parts_) {
      if (part.drawNow) part.widget->setUpdatesEnabled(false);
    }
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

// A wait past its notice: what is awaited, how long, and how long until its
// limit ends it.
QString StallText(const transfer::SendWait& wait) {
  using For = transfer::SendWait::For;
  const qint64 waited = wait.ms / 1000;
  const qint64 left = std::max<qint64>(0, (wait.limitMs - wait.ms + 999) / 1000);
  switch (wait.what) {
    case For::kReply:
      return QStringLiteral("等待輸出中心回應 %1 秒, %2 秒後重新連線").arg(waited).arg(left);
    case For::kDataConnection:
      // At the limit the run goes on in passive mode.
      return QStringLiteral("等待輸出中心的資料連線 %1 秒, %2 秒後改用被動模式")
          .arg(waited)
          .arg(left);
    case For::kData:
      return QStringLiteral("傳送停滯 %1 秒, %2 秒後重新連線").arg(waited).arg(left);
    case For::kFinalReply:
      return QStringLiteral("等待輸出中心確認 %1 秒, %2 秒後重新連線").arg(waited).arg(left);
    case For::kNothing:
      break;
  }
  return {};
}

}  // namespace

struct TForm1::RunView {
  // The percentage can change thousands of times a second; the status line
  // takes every text at once (a screen reader hears each), and is drawn at
  // most fifty times a second.
  explicit RunView(TForm1* window)
      : statusPainting(kStatusPaintMs, [window] { window->FlushRunProgress(); }) {}
  ~RunView() {
    if (!list) return;
    list->setItemDelegate(delegate);
    delete oneSize;
    list->setUniformItemSizes(uniformSizes);
    list->doItemsLayout();
  }
  RunView(const RunView&) = delete;
  RunView& operator=(const RunView&) = delete;

  PaintThrottle statusPainting;
  QTimer stallWatch;
  bool stallShown = false;
  // While the files go out.
  std::unique_ptr<PaintThrottle> listPainting;
  QListWidget* list = nullptr;
  bool uniformSizes = false;
  QAbstractItemDelegate* delegate = nullptr;
  OneSizeDelegate* oneSize = nullptr;
};

void TForm1::RunViewDeleter::operator()(RunView* view) const {
  delete view;
}

void TForm1::CloseConnection() {
  Connected = false;
  // Files going out on the extra logins stop with NMFTP1's.
  if (lanes_.LoginsSending() > 0) lanes_.Abort();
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
  ExitButton->setEnabled(true);
  if (run_.Active()) {
    // The run stops at once and gives the buttons back as it ends, so a
    // press of "開始上傳" never meets a run still going.
    run_.Abort();
    return;
  }
  AbortRequested = true;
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
  // The file going out first in list order (NMFTP1's own where it sends alone).
  const std::int64_t total = lanes_.BytesTotal();
  if (total > 0)
    SetStatus(QString::number(transfer::FtpClient::Percent(lanes_.BytesSent(), total)) +
              QLatin1Char('%'));
  ShowRunProgress();
}

// --- the run's signals --------------------------------------------------------

void TForm1::BindRun() {
  // What the run does to the order's lines shows in the fields and the grid.
  connect(&order_, &session::OpenOrder::linesEmptied, this, [this] {
    RunGuarded([this] {
      for (QCheckBox* box : CheckBoxes) box->setChecked(false);
      StringGrid1Click();
    });
  });
  connect(&order_, &session::OpenOrder::linesBack, this,
          [this] { RunGuarded([this] { StringGrid1Click(); }); });
  connect(&order_, &session::OpenOrder::linesAtShop, this, [this] {
    RunGuarded([this] {
      // The shop has these lines now: a restart must not describe them again.
      SubmitKeep();
      ShowLineState();
    });
  });
  // The receipt's lines of the files a look of the client confirmed are
  // written together, before anything else of the look (the next file's
  // figures, the run's end) and before the kept order can be written without
  // those files.
  connect(&lanes_, &transfer::SendLanes::filesConfirmed, this,
          [this] { order_.Receipt().Flush(); });
  // Files going out on the extra logins report as NMFTP1's do.
  connect(&lanes_, &transfer::SendLanes::otherProgressed, this,
          [this] { RunGuarded([this] { NMFTP1PacketSent(); }); });
  connect(&run_, &session::OrderRun::status, this,
          [this](const QString& text) { SetStatus(text); });
  connect(&run_, &session::OrderRun::phaseChanged, this,
          [this](session::OrderRun::Phase phase) { RunGuarded([&] { RunPhaseChanged(phase); }); });
  connect(&run_, &session::OrderRun::question, this, [this](const QString& text) {
    // Answered after the signal: the run goes on from its own step.
    const bool accepted = seams::Ask(this, text);
    // 取消 to what the order lacks: the customer is taken to the first one.
    if (!accepted && run_.GetPhase() == session::OrderRun::Phase::kConfirming &&
        !run_.Concerns().empty())
      RunGuarded([this] { GoToConcern(run_.Concerns().front()); });
    QMetaObject::invokeMethod(
        this, [this, accepted] { run_.Answer(accepted); }, Qt::QueuedConnection);
  });
  connect(&run_, &session::OrderRun::filesStarting, this,
          [this] { RunGuarded([this] { StartFilesView(); }); });
  connect(&run_, &session::OrderRun::finished, this,
          [this] { RunGuarded([this] { RunFinished(); }); });
}

void TForm1::StartUploadClick() {
  // One run at a time: a click while a run waits on the network does nothing.
  if (run_.Active()) return;
  run_.Start(order_, ftpSettings_);
}

void TForm1::GoToConcern(const session::OrderConcern& concern) {
  using Field = session::OrderConcern::Field;
  PageControl1->setCurrentWidget(TabSheet1);
  QWidget* target = nullptr;
  if (concern.field == Field::kName || concern.field == Field::kTelephone) {
    target = concern.field == Field::kName ? Edit1 : Edit3;
  } else {
    MoveGridToRow(concern.row);
    StringGrid1Click();
    if (concern.field == Field::kUnitPrice) {
      // The unit price has no field of its own to type into: its cell.
      StringGrid1->setCurrentIndex(model_->IndexOf(order::kColUnitPrice, concern.row));
      target = StringGrid1;
    } else {
      target = concern.field == Field::kHeight   ? Edit6
               : concern.field == Field::kCopies ? Edit8
                                                 : Edit5;
    }
  }
  // After the box has given the focus back and the grid and the list have
  // moved (a screen reader hears of each), the field takes it, and is
  // announced, also where it had it before the question.
  QTimer::singleShot(0, target, [target] {
    if (target->hasFocus()) target->clearFocus();
    target->setFocus(Qt::OtherFocusReason);
    if (auto* field = qobject_cast<QLineEdit*>(target)) field->selectAll();
  });
}

void TForm1::RunPhaseChanged(session::OrderRun::Phase phase) {
  using Phase = session::OrderRun::Phase;
  if (phase == Phase::kCheckingNames) {
    // A run that fails leaves them disabled: only "中斷上傳" gives them
    // back, so the customer sees the failure before pressing again.
    SetRunButtonsEnabled(false);
  } else if (phase == Phase::kSendingDetails || phase == Phase::kReplacements) {
    if (!runView_) StartRunView();
  } else if (phase == Phase::kFiles) {
    if (!runView_) StartRunView();
  }
}

void TForm1::StartRunView() {
  runView_.reset(new RunView(this));
  runView_->statusPainting.Add(LbStatus, [this] { return LabelShown(LbStatus); });
  // A send whose data does not move says so, with the time left before the
  // client gives up; once data moves again the percentage comes back.
  runView_->stallWatch.setInterval(kStallWatchMs);
  connect(&runView_->stallWatch, &QTimer::timeout, this, [this] {
    // Once the run logs out (or waits to log in again) its status is the
    // run's own: neither a wait nor the percentage of the last send.
    using Phase = session::OrderRun::Phase;
    const Phase phase = run_.GetPhase();
    if (phase != Phase::kSendingDetails && phase != Phase::kReplacements && phase != Phase::kFiles)
      return;
    // The whole run's speed falls while nothing moves.
    ShowRunProgress();
    const transfer::SendWait wait = lanes_.CurrentWait();
    if (wait.what != transfer::SendWait::For::kNothing && wait.ms >= ftpSettings_.stallNoticeMs) {
      // Each wait counts down to the limit that ends it; at the limit the
      // connection is given up and the run logs in again.
      SetStatus(StallText(wait));
      runView_->stallShown = true;
    } else if (runView_->stallShown) {
      runView_->stallShown = false;
      NMFTP1PacketSent();
    }
  });
  runView_->stallWatch.start();
}

void TForm1::StartFilesView() {
  if (!runView_) StartRunView();
  runView_->listPainting = std::make_unique<PaintThrottle>(kListPaintMs);
  runView_->listPainting->Add(ListBox1);
  // The list is laid out again after every file sent; its entries are one
  // line each, so it may take them as one size meanwhile, measured once.
  runView_->list = ListBox1;
  runView_->uniformSizes = ListBox1->uniformItemSizes();
  runView_->delegate = ListBox1->itemDelegate();
  runView_->oneSize = new OneSizeDelegate(ListBox1);
  ListBox1->setItemDelegate(runView_->oneSize);
  ListBox1->setUniformItemSizes(true);
  StartRunProgress();
  // The whole run's line and bar take every figure at once and are drawn
  // with the status line.
  runView_->statusPainting.Add(LbRunProgress, [this] { return LabelShown(LbRunProgress); });
  runView_->statusPainting.Add(RunProgressBar, [this] {
    return QVariantList{RunProgressBar->value(), RunProgressBar->isVisible()};
  });
}

void TForm1::RunFinished() {
  using Phase = session::OrderRun::Phase;
  runView_.reset();
  const Phase phase = run_.GetPhase();
  if (phase == Phase::kDone || phase == Phase::kCanceled || phase == Phase::kAborted)
    SetRunButtonsEnabled(true);
  if (phase == Phase::kDone && run_.SentToTheEnd() && ListBox1->count() == 0)
    TellWhereTheReceiptIs();
  if (closing_) return;
  // A run that failed after its login does not go on showing the percentage
  // or the stall of the send that failed.
  if (phase == Phase::kFailed && LbStatus->text() != QStringLiteral("連線失敗"))
    SetStatus(QStringLiteral("傳送失敗"));
  // However the run ended, the lines of the files it sent go, so each line
  // stands again by its waiting file; the open order is kept as it is now.
  EndRunProgress();
  ScheduleOrderTotal();
  order_.DropSentLines();
  StringGrid1Click();
  SubmitKeep();
  if (const std::exception_ptr failure = run_.Failure()) std::rethrow_exception(failure);
}

void TForm1::TellWhereTheReceiptIs() {
  // Said in the note under the fields, where it stays until the next file is
  // added: a box would take the focus from where the customer works.
  receiptNote_.clear();
  const receipt::Receipt::Closing closing = order_.Receipt().Finish();
  if (!closing.folder.isEmpty())
    receiptNote_ = QStringLiteral("訂單已全部送達輸出中心; 收據 (輸出明細與已送達的檔案清單) 在 ") +
                   QDir::toNativeSeparators(closing.folder);
  if (const QStringList notified = order_.TakeNotified(); !notified.isEmpty())
    receiptNote_ +=
        QStringLiteral("; 已通知輸出中心不會送達: ") + notified.join(QStringLiteral(", "));
  if (!closing.error.isEmpty())
    receiptNote_ += (receiptNote_.isEmpty() ? QString() : QStringLiteral("; ")) +
                    QStringLiteral("收據有部分無法寫入: ") + closing.error;
  ShowLineState();
}
