// What the window shows of the whole order: its total, the progress of the
// whole run, and the room a larger window gives the waiting list and the grid.
#include <QAccessible>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>
#include <numeric>
#include <optional>

#include "order/convert.h"
#include "order/sheet.h"
#include "session/readable.h"
#include "transfer/runprogress.h"
#include "ui/ftp.h"
#include "ui/ftp_p.h"

using namespace form1;

namespace {

// The designed width of the window's client area (the form's).
constexpr int kDesignedWidth = 798;
// Controls left of this stay where they are when the window widens; the
// customer fields and the finishing group right of it move with its right edge.
constexpr int kRightColumnX = 430;
// Controls from this line down move with the waiting list's bottom edge.
constexpr int kBelowListY = 150;
// Of the height a taller window gives, the waiting list takes this share and
// the grid the rest.
constexpr int kListShareDivisor = 3;
// The grid's panel at the start size.
constexpr int kPanelHeight = 132;
// The run's progress line is written at most this often, and screen readers
// are told of it at most this often.
constexpr qint64 kRunLineMs = 500;
constexpr qint64 kAnnounceMs = 5000;
// A new file is named in the line at once, unless the line was written less
// than this ago: then it is named when the line is next drawn (the window
// draws it at most fifty times a second). Small files can go out hundreds a
// second, and laying the line's text out for each cost more than sending it.
constexpr qint64 kRunLineNewFileMs = 20;

}  // namespace

// --- the order's total --------------------------------------------------------

void TForm1::ScheduleOrderTotal() {
  // Many changes at once (files added, a line applied to all) are summed once.
  if (!totalTimer_.isActive()) totalTimer_.start();
}

void TForm1::ShowOrderTotal() {
  // During a run the lines the shop has are emptied as their details go out:
  // the total shown is the order's as the run started.
  if (run_.Active()) return;
  const session::OpenOrder::Total total = order_.OrderTotal();
  const qint64 area = total.area;
  const qint64 price = total.price;
  const int unpriced = total.unpriced;
  QString text =
      QStringLiteral("合計: %1 才, %2 元").arg(session::Grouped(area), session::Grouped(price));
  if (unpriced > 0) text += QStringLiteral("; %1 個檔案尚未計價").arg(unpriced);
  LbOrderTotal->setText(text);
  // A screen reader reads the total under the label's name.
  LbOrderTotal->setAccessibleDescription(text);
}

// --- the whole run's progress -------------------------------------------------

void TForm1::StartRunProgress() {
  runCurrentId_ = 0;
  runShownAtMs_ = -1;
  runAnnouncedAtMs_ = -1;
  runLineStale_ = false;
  RunProgressBar->setRange(0, 100);
  RunProgressBar->setValue(0);
  RunProgressBar->show();
  LbRunProgress->show();
  ShowRunProgress();
}

void TForm1::TrackRunProgress() {
  // A new file in flight: the line names it at its next drawing.
  if (run_.InFlight() != runCurrentId_) {
    runCurrentId_ = run_.InFlight();
    runLineStale_ = true;
  }
  run_.TrackProgress();
  const int percent = run_.Measure()->Percent();
  if (RunProgressBar->value() != percent) RunProgressBar->setValue(percent);
}

void TForm1::ShowRunProgress() {
  if (run_.Measure() == nullptr) return;
  TrackRunProgress();
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const qint64 since = runShownAtMs_ >= 0 ? now - runShownAtMs_ : kRunLineMs;
  if (since < (runLineStale_ ? kRunLineNewFileMs : kRunLineMs)) return;
  WriteRunLine(now);
}

void TForm1::FlushRunProgress() {
  if (run_.Measure() == nullptr || (run_.InFlight() == runCurrentId_ && !runLineStale_)) return;
  TrackRunProgress();
  WriteRunLine(QDateTime::currentMSecsSinceEpoch());
}

void TForm1::WriteRunLine(qint64 now) {
  runShownAtMs_ = now;
  runLineStale_ = false;
  const transfer::RunProgress& measure = *run_.Measure();
  const int percent = measure.Percent();
  // The file in flight, or the next to go.
  const int place = std::min(run_.FilesDone() + 1, run_.FilesInRun());
  QString speed = QStringLiteral("計算速度中");
  if (const std::optional<double> bytesPerSecond = measure.BytesPerSecond()) {
    speed = session::SpeedText(*bytesPerSecond);
    if (const std::optional<std::int64_t> left = measure.SecondsLeft())
      speed += QStringLiteral("  ") + session::TimeLeftText(*left);
  }
  const QString figures = QStringLiteral("  全部 %1%  %2").arg(percent).arg(speed);
  QString name = runCurrentId_ != 0 ? run_.CurrentFile() : QString();
  // The file's name gives way, so the figures always show whole.
  const QString head = QStringLiteral("%1/%2 ").arg(place).arg(run_.FilesInRun());
  const QFontMetrics metrics = LbRunProgress->fontMetrics();
  const int room =
      std::max(LbRunProgress->width() - metrics.horizontalAdvance(head + figures) - 2, 0);
  // Fitted again only when the name, its room or the font (and its
  // resolution) changed: the figures change at every writing, the name once
  // a file.
  FittedName& fitted = runLineName_;
  const QString font = LbRunProgress->font().key() + QLatin1Char('@') +
                       QString::number(LbRunProgress->logicalDpiY());
  if (fitted.room != room || fitted.name != name || fitted.font != font) {
    fitted.fitted = metrics.elidedText(name, Qt::ElideMiddle, room);
    fitted.name = name;
    fitted.room = room;
    fitted.font = font;
  }
  const QString text = head + fitted.fitted + figures;
  if (LbRunProgress->text() != text) LbRunProgress->setText(text);
  if (runAnnouncedAtMs_ < 0 || now - runAnnouncedAtMs_ >= kAnnounceMs) {
    runAnnouncedAtMs_ = now;
    LbRunProgress->setAccessibleName(QStringLiteral("整體進度 ") + text);
  }
}

void TForm1::EndRunProgress() {
  // Hidden with its last words: a screen reader hears no more of it, and the
  // status says how the run ended.
  LbRunProgress->hide();
  RunProgressBar->hide();
}

// --- a window that grows ------------------------------------------------------

void TForm1::LayOutForSize() {
  const int dx = std::max(0, width() - kDesignedWidth);
  const int dy = startClientHeight_ > 0 ? std::max(0, height() - startClientHeight_) : 0;
  const int listGrow = dy / kListShareDivisor;
  for (const auto& [widget, designed] : designedPlaces_) {
    QRect place = designed;
    if (widget == ListBox1) {
      place.setSize(designed.size() + QSize(dx, listGrow));
    } else if (widget == LbLineNote) {
      place.translate(0, listGrow);
      place.setWidth(designed.width() + dx);
    } else {
      if (designed.left() >= kRightColumnX) place.translate(dx, 0);
      if (designed.top() >= kBelowListY) place.translate(0, listGrow);
    }
    if (widget->geometry() != place) widget->setGeometry(place);
  }
  const int panelHeight = kPanelHeight + dy - listGrow;
  Panel1->setGeometry(0, TabSheet1->height() - panelHeight, TabSheet1->width(), panelHeight);
  StringGrid1->setGeometry(1, 1, Panel1->width() - 2, Panel1->height() - 2);
  StretchColumns();
}

void TForm1::StretchColumns() {
  const int points = GridFontPointSize();
  int designed = 0;
  int units = 0;
  for (int col = 1; col < order::kColumnCount; ++col) {
    designed += points * order::ColumnTable[col].width;
    units += order::ColumnTable[col].width;
  }
  // The room beside the row numbers, less a vertical scroll bar's width
  // whether or not one shows (so showing one never hides a column).
  const int room = StringGrid1->width() - 2 * StringGrid1->frameWidth() -
                   StringGrid1->verticalHeader()->width() -
                   StringGrid1->verticalScrollBar()->sizeHint().width();
  const int extra = std::max(0, room - designed);
  int given = 0;
  for (int col = 1; col < order::kColumnCount; ++col) {
    const int width = points * order::ColumnTable[col].width;
    const int share = extra * order::ColumnTable[col].width / units;
    given += share;
    // The last column takes what the rounding left.
    const int last = col == order::kColumnCount - 1 ? extra - given : 0;
    if (StringGrid1->columnWidth(col - 1) != width + share + last)
      StringGrid1->setColumnWidth(col - 1, width + share + last);
  }
}
