#include "ui/ftp.h"

#include <qdrawutil.h>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <climits>
#include <exception>

#include "order/convert.h"
#include "order/cp950.h"
#include "order/sheet.h"
#include "session/keptorder.h"
#include "transfer/orderdetails.h"
#include "ui/customerdetails.h"
#include "ui/customermessage.h"
#include "ui/ftp_about.h"
#include "ui/ftp_p.h"
#include "ui/ftp_records.h"
#include "ui/seams.h"
#include "ui/sheetmodel.h"
#include "ui/shopsettings.h"
#include "ui/usagetext.h"

using form1::FromCp;
using form1::ToCp;

TForm1* Form1 = nullptr;

namespace {

// The outer height is the bottom of the grid's panel plus this.
constexpr int kHeightMargin = 60;
// Longest server reply shown in an error box, in characters.
constexpr int kMaxReplyChars = 400;
// The note on why a row takes no edits: under the finishing group, across
// the tab, above the grid's panel.
constexpr QRect kLineNotePlace(16, 301, 770, 13);

// A label's place as designed. It grows from its left edge to show its
// text; where that would run under the field beside it, it grows to the left
// instead, ending where it ended (or before the field).
constexpr char kDesignedPlace[] = "designedPlace";

// Where `label` may grow: its designed place and the left edge of the nearest
// control or label to its right on its line.
TForm1::LabelRoom RoomOf(const QLabel* label) {
  TForm1::LabelRoom room;
  room.designed = label->property(kDesignedPlace).toRect();
  for (QObject* child : label->parentWidget()->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget == label || widget->isHidden()) continue;
    const QVariant otherDesigned = widget->property(kDesignedPlace);
    const QRect other = otherDesigned.isValid() ? otherDesigned.toRect() : widget->geometry();
    if (other.bottom() >= room.designed.top() && other.top() <= room.designed.bottom() &&
        other.left() > room.designed.left())
      room.obstacle = std::min(room.obstacle, other.left());
  }
  return room;
}

// The width the label's text needs.
int NeededWidth(const QLabel* label) {
  QString text = label->text();
  while (text.endsWith(QLatin1Char(' '))) text.chop(1);  // trailing blanks need no room
  // As the label lays its text out: the advance rounded up, not to the
  // nearest pixel (fractional advances otherwise lose a pixel's column).
  const QRect laidOut = label->fontMetrics().boundingRect(
      QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::TextSingleLine, text);
  return laidOut.width() + 2 * label->margin();
}

void FitLabel(QLabel* label, const TForm1::LabelRoom& room, int needed) {
  const QRect& designed = room.designed;
  QRect place(designed.left(), designed.top(), std::max(designed.width(), needed),
              designed.height());
  if (designed.left() + needed > room.obstacle) {
    const int right = std::min(designed.left() + designed.width(), room.obstacle);
    place = QRect(right - needed, designed.top(), needed, designed.height());
  } else if (place.left() + place.width() > room.obstacle) {
    place.setWidth(room.obstacle - place.left());  // the blank end of the label
  }
  label->setGeometry(place);
}

// The check boxes' style with a 2-pixel gap between box and caption.
class CompactCheckBoxStyle final : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_CheckBoxLabelSpacing) return 2;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// Fusion draws a group box's frame from an image in Qt's resources. Its
// first read of an image makes QImageReader load every image-format plug-in
// (nine libraries on Debian) to ask each whether it reads PNG: a quarter of
// the window's first drawing. This style draws the frame as Fusion does, from
// the same image read by the built-in PNG reader alone. Other styles draw
// their own frames and are left to do so.
class GroupBoxFrameStyle final : public QProxyStyle {
 public:
  GroupBoxFrameStyle() : frame_(ReadFrame()) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameGroupBox && DrawFusionFrame(option, painter, widget)) return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

 private:
  static QPixmap ReadFrame() {
    QImageReader reader(
        QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png"), "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
  }

  bool DrawFusionFrame(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
    if (frame_.isNull() ||
        baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
      return false;
    // Where Fusion puts the frame's top: below the title, or just under the
    // top edge for a box with neither title nor check box.
    constexpr int kTopMargin = 3;
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    const int top = box && !box->isCheckable() && box->title().isEmpty()
                        ? kTopMargin
                        : std::max(baseStyle()->pixelMetric(PM_ExclusiveIndicatorHeight),
                                   option->fontMetrics.height()) +
                              kTopMargin;
    qDrawBorderPixmap(painter, option->rect.adjusted(0, top, 0, 0), QMargins(6, 6, 6, 6), frame_);
    return true;
  }

  const QPixmap frame_;
};

// Keeps a field's text within code page 950: a character it cannot hold
// becomes '?' as it is typed, as in the shop's other programs.
void KeepCp950(QLineEdit* field) {
  QObject::connect(field, &QLineEdit::textEdited, field, [field](const QString& text) {
    if (order::CanEncodeCp950(text.toStdString())) return;
    const int cursor = field->cursorPosition();
    field->setText(FromCp(ToCp(text)));
    field->setCursorPosition(std::min(cursor, static_cast<int>(field->text().size())));
  });
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      order_(&seams::LocalNow),
      client_(new transfer::FtpClient(this)),
      lanes_(*client_),
      run_(lanes_, order_.Receipt(), &seams::LocalNow) {
  Form1 = this;
  // Fonts in pixels, which a form cannot hold. On Windows the pages take its
  // Traditional Chinese UI face, else the Ming faces of older Windows, else
  // AR PL UMing (as under Wine with Linux's fonts); on a Windows with none of
  // them the system's default face, with the Chinese glyphs from Qt's
  // fallback faces. Linux has the Ming face of AR PL UMing. The pages' face
  // is set before the controls are made, so the texts they measure as they
  // are made are measured once, in it, and no other face is loaded for them.
  QFont pageFont;
#ifdef _WIN32
  pageFont.setFamilies({QStringLiteral("Microsoft JhengHei UI"),
                        QStringLiteral("Microsoft JhengHei"), QStringLiteral("PMingLiU"),
                        QStringLiteral("MingLiU"), QStringLiteral("AR PL UMing TW")});
#else
  pageFont.setFamilies(
      {QStringLiteral("新細明體"), QStringLiteral("PMingLiU"), QStringLiteral("AR PL UMing TW")});
#endif
  pageFont.setPixelSize(13);
  setFont(pageFont);
  setupUi(this);
  PageControl1->setFont(pageFont);
  QFont formFont(QStringLiteral("MS Sans Serif"));
  formFont.setPixelSize(11);
  setFont(formFont);
  setWindowTitle(QString::fromUtf8(shop::kBrand) + QStringLiteral("線上輸出") + QLatin1Char('(') +
                 QString::fromUtf8(shop::kTelephone) + QLatin1Char(')'));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  ftpSettings_.host = shop::kFtpHost;
  ftpSettings_.port = shop::kFtpPort;
  ftpSettings_.user = shop::kFtpUser;
  ftpSettings_.password = shop::kFtpPassword;
  ftpSettings_.tls = shop::kFtpTls;
  ftpSettings_.passive = shop::kFtpPassive;
  ftpSettings_.caPem = shop::kFtpCaPem;
  ftpSettings_.connections = shop::kFtpConnections;

  NMFTP1->setObjectName(QStringLiteral("NMFTP1"));

  SetUpControls();
  SetUpFileDrops();
  BindEvents();
  // The form holds the first two tabs; the third follows the order and its
  // run (after the window's own handlers of the run's signals).
  TabSheet3 = new RecordsTab(order_, run_, lanes_, PageControl1);
  PageControl1->addTab(TabSheet3, QStringLiteral("傳送紀錄"));
  // 關於 in the tab bar's free corner, reachable from every tab; the corner
  // takes no room from the pages.
  AboutButton = new QToolButton(PageControl1);
  AboutButton->setObjectName(QStringLiteral("AboutButton"));
  AboutButton->setText(QStringLiteral("關於"));
  AboutButton->setAccessibleName(QStringLiteral("關於"));
  AboutButton->setAutoRaise(true);
  PageControl1->setCornerWidget(AboutButton, Qt::TopRightCorner);
  connect(AboutButton, &QToolButton::clicked, this, [this] { about::ShowAbout(this); });
  Guard([this] { FormCreate(); });
  Guard([this] { ShowOrderTotal(); });

  connect(&keeper_, &session::OrderKeeper::failed, this,
          [this](const QString& error) { KeepFailed(error); });
}

TForm1::~TForm1() {
  closing_ = true;
  // The controls go before the sheet they show.
  delete PageControl1;
  delete model_;
  if (Form1 == this) Form1 = nullptr;
}

QString TForm1::CheckBoxName(int option) {
  // The form numbers the boxes from 20.
  return QStringLiteral("CheckBox%1").arg(20 + option);
}

void TForm1::SetUpControls() {
  for (int k = 0; k < order::kOptionCount; ++k) {
    CheckBoxes[static_cast<std::size_t>(k)] = GroupBox1->findChild<QCheckBox*>(CheckBoxName(k));
    // The hint as the build gives it: the shop's, or the one the form holds too.
    CheckBoxes[static_cast<std::size_t>(k)]->setToolTip(FromCp(order::FinishingOptions[k].hint));
  }
  if (const char* usage = ShopUsageText()) Memo2->setPlainText(QString::fromUtf8(usage));
  for (QLineEdit* field : TabSheet1->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
    KeepCp950(field);

  LbLineNote = new QLabel(TabSheet1);
  LbLineNote->setObjectName(QStringLiteral("LbLineNote"));
  LbLineNote->setGeometry(kLineNotePlace);
  LbLineNote->setTextFormat(Qt::PlainText);
  // The receipt's folder can be selected and copied from it.
  LbLineNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LbLineNote->hide();

  // The labels grow to show their texts whole (SetStatus does so for every status).
  for (QLabel* label : TabSheet1->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    label->setProperty(kDesignedPlace, label->geometry());
  for (QLabel* label : TabSheet1->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    FitLabel(label, RoomOf(label), NeededWidth(label));
  // Nothing on the status line moves or hides: its room is measured once.
  statusRoom_ = RoomOf(LbStatus);
  // Shown while a run sends files, and where an image proposes a size.
  LbRunProgress->setTextFormat(Qt::PlainText);
  LbRunProgress->hide();
  RunProgressBar->hide();
  AcceptSize->hide();

  // The group's frame as the style draws it, without loading image plug-ins.
  auto* frameStyle = new GroupBoxFrameStyle;
  frameStyle->setParent(GroupBox1);
  GroupBox1->setStyle(frameStyle);
  // A narrower gap between box and caption lets every caption show whole
  // within the designed columns; a box then widens to show its caption, up
  // to the next box of its row or the group's edge, never covering a neighbour.
  auto* compactBoxes = new CompactCheckBoxStyle;
  compactBoxes->setParent(GroupBox1);
  std::array<QRect, order::kOptionCount> designed;
  for (int k = 0; k < order::kOptionCount; ++k) {
    QCheckBox* box = CheckBoxes[static_cast<std::size_t>(k)];
    box->setStyle(compactBoxes);
    designed[static_cast<std::size_t>(k)] = box->geometry();
  }
  for (int k = 0; k < order::kOptionCount; ++k) {
    const QRect place = designed[static_cast<std::size_t>(k)];
    int room = GroupBox1->width() - 2 - place.left();
    for (const QRect& other : designed) {
      if (other.left() > place.left() && std::abs(other.top() - place.top()) <= 3)
        room = std::min(room, other.left() - place.left());
    }
    QCheckBox* box = CheckBoxes[static_cast<std::size_t>(k)];
    box->resize(std::max(place.width(), std::min(box->sizeHint().width(), room)), place.height());
  }

  MirrorWaitingFiles();
  order_.SetHeaderSource([this] {
    return session::OrderHeader{ToCp(Label19->text()), ToCp(Edit1->text()), ToCp(Edit3->text()),
                                ToCp(Edit4->text())};
  });
  model_ = new SheetModel(sheet_, this);
  model_->SetEditable([this](int row) { return LineTakesEdits(row); });
  model_->SetProposal([this](int row, int col) {
    if (col != order::kColWidth && col != order::kColHeight) return QString();
    const QStringList proposal = ProposedSize(row);
    return proposal.isEmpty() ? QString() : proposal[col == order::kColWidth ? 0 : 1];
  });
  StringGrid1->setModel(model_);
  StringGrid1->setItemDelegate(new CellEditorDelegate(StringGrid1));
  StringGrid1->setCurrentIndex(model_->IndexOf(1, 1));

  // The grid's panel stays at the bottom of the tab, as wide as the tab; the
  // grid fills it; the usage text fills its tab.
  TabSheet1->installEventFilter(this);
  TabSheet2->installEventFilter(this);
  // Where everything stands at the start size; a larger window moves and
  // widens from there (the status line stays, its label fits each text).
  for (QWidget* child : TabSheet1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child != Panel1 && child != LbStatus)
      designedPlaces_.emplace_back(child, child->geometry());
  }
  Memo2->setGeometry(TabSheet2->rect());
}

void TForm1::BindEvents() {
  // Every handler runs behind Guard: an error it raises is shown, never lost.
  const auto on = [this](auto* sender, auto signal, auto handler) {
    connect(sender, signal, this,
            [this, handler](auto&&...) { Guard([this, handler] { (this->*handler)(); }); });
  };
  on(AddFiles, &QPushButton::clicked, &TForm1::AddFilesClick);
  on(FilesCancel, &QPushButton::clicked, &TForm1::FilesCancelClick);
  on(Button1, &QPushButton::clicked, &TForm1::Button1Click);
  on(Button2, &QPushButton::clicked, &TForm1::Button2Click);
  on(StartUpload, &QPushButton::clicked, &TForm1::StartUploadClick);
  on(AbortFtp, &QPushButton::clicked, &TForm1::AbortFtpClick);
  on(ExitButton, &QPushButton::clicked, &TForm1::ExitButtonClick);
  on(AcceptSize, &QPushButton::clicked, &TForm1::AcceptSizeClick);

  // A selection the user makes in the waiting list, by mouse or keyboard, is
  // its click; the program selects with the list's signals blocked. A press
  // on the entry that already was selected changes no selection and still
  // counts as a click.
  on(ListBox1, &QListWidget::itemSelectionChanged, &TForm1::ListBox1Click);
  connect(ListBox1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    if (ListBox1->row(item) != entryBeforePress_) return;
    Guard([this] { ListBox1Click(); });
  });
  ListBox1->viewport()->installEventFilter(this);
  // A click chooses; so does Enter (through the event filter). Item
  // activation is not used: styles that activate on a single click would run
  // the choice twice.
  on(ListBox2, &QListWidget::itemClicked, &TForm1::ListBox2Click);
  ListBox2->installEventFilter(this);

  on(StringGrid1, &TStringGrid::Click, &TForm1::StringGrid1Click);
  on(StringGrid1, &TStringGrid::KeyUp, &TForm1::StringGrid1KeyUp);
  connect(StringGrid1, &TStringGrid::CurrentRowMoved, this, [this](int row) {
    Guard([this, row] {
      // The grid runs its own click; the sheet only follows it.
      const QScopedValueRollback following(syncingFromGrid_, true);
      sheet_.SetCurrentRow(row);
    });
  });
  // An operation that makes another row current runs the refresh at that moment.
  connect(model_, &SheetModel::currentRowChanged, this, [this](int row) {
    if (syncingFromGrid_) return;
    if (addingFiles_) {
      // Adding many files: the grid moves and the fields refresh once, at the end.
      pendingCurrentRow_ = row;
      return;
    }
    Guard([this, row] {
      MoveGridToRow(row);
      StringGrid1Click();
    });
  });

  for (QLineEdit* field : {Edit5, Edit6, Edit7, Edit8}) {
    field->installEventFilter(this);
    // A change that no key made (pasted by the menu or the middle button,
    // dropped, undone by the menu) updates the line as a typed one does; a
    // typed change is the key-up's.
    connect(field, &QLineEdit::textEdited, this, [this, field] {
      if (keyDownIn_ == field) return;
      Guard([this, field] { RunKeyUp(field); });
    });
  }
  // The open order goes to disk shortly after any change of it.
  connect(model_, &QAbstractItemModel::dataChanged, this, [this] { ScheduleKeep(); });
  connect(&order_, &session::OpenOrder::changed, this, [this] { ScheduleKeep(); });
  connect(Edit12, &QLineEdit::textChanged, this,
          [this](const QString& text) { order_.SetRemark(ToCp(text)); });
  // The remark holds at most the field's length: when typing or pasting
  // went past it, a note at the field says so (the form's tip stays as
  // designed: none).
  connect(Edit12, &QLineEdit::inputRejected, this, [this] {
    const QString said =
        QStringLiteral("備註最多 %1 個字; 超過的部分沒有加入").arg(Edit12->maxLength());
    Edit12->setAccessibleDescription(said);
    QToolTip::showText(Edit12->mapToGlobal(QPoint(0, Edit12->height())), said, Edit12);
  });
  // The order's total follows every change of the lines and of the list.
  totalTimer_.setSingleShot(true);
  totalTimer_.setInterval(0);
  connect(&totalTimer_, &QTimer::timeout, this, [this] { Guard([this] { ShowOrderTotal(); }); });
  connect(model_, &QAbstractItemModel::dataChanged, this, [this] { ScheduleOrderTotal(); });
  connect(&order_.Files(), &QAbstractItemModel::rowsInserted, this,
          [this] { ScheduleOrderTotal(); });
  connect(&order_.Files(), &QAbstractItemModel::rowsRemoved, this,
          [this] { ScheduleOrderTotal(); });

  for (int k = 0; k < order::kOptionCount; ++k) {
    connect(CheckBoxes[static_cast<std::size_t>(k)], &QCheckBox::toggled, this,
            [this, k] { Guard([this, k] { CheckBoxClick(k); }); });
  }

  on(NMFTP1, &transfer::FtpClient::OnConnect, &TForm1::NMFTP1Connect);
  on(NMFTP1, &transfer::FtpClient::OnConnectionFailed, &TForm1::NMFTP1ConnectionFailed);
  on(NMFTP1, &transfer::FtpClient::OnPacketSent, &TForm1::NMFTP1PacketSent);
  BindRun();
}

// An error's text is decoded by one rule, by what raised it:
//  - FtpError: the client's own words (lead, tail) are UTF-8, the server's
//    reply is read as code page 950 (transfer/ftperror.h);
//  - the order's own errors (order::OrderError and its kinds,
//    transfer::DetailsFileError) are code page 950, like every text of the
//    order: they quote what the customer typed;
//  - anything else (the standard library's, Qt's) is UTF-8.
template <class Handler>
void TForm1::Guard(Handler&& handler) {
  try {
    handler();
  } catch (const transfer::FtpError& error) {
    // A reply can be long (or hostile): the box shows its start.
    QString text = QString::fromStdString(error.Lead()) + FromCp(error.Reply()) +
                   QString::fromStdString(error.Tail());
    if (text.size() > kMaxReplyChars) text = text.left(kMaxReplyChars) + QChar(0x2026);
    // What it means for the customer, and what to do, above those words.
    ShowErrorBox(form1::DetailedMessage(form1::CustomerLead(error, run_.CurrentFile()), text));
  } catch (const order::OrderError& error) {
    ShowErrorBox(FromCp(error.what()));
  } catch (const transfer::DetailsFileError& error) {
    ShowErrorBox(FromCp(error.what()));
  } catch (const std::exception& error) {
    ShowErrorBox(QString::fromUtf8(error.what()));
  } catch (...) {
    ShowErrorBox(QStringLiteral("Unknown error"));
  }
}

void TForm1::RunGuarded(const std::function<void()>& handler) {
  Guard(handler);
}

void TForm1::ShowErrorBox(const QString& text) {
  if (closing_) return;
  // While an order run waits on the network, a box that waited for the
  // customer would hold the run up: it is shown without waiting.
  if (run_.Active())
    seams::ShowErrorWithoutWaiting(this, text);
  else
    seams::ShowError(this, text);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == TabSheet1) {
    LayOutForSize();
  } else if (event->type() == QEvent::Resize && watched == TabSheet2) {
    Memo2->setGeometry(TabSheet2->rect());
  } else if (event->type() == QEvent::MouseButtonPress && watched == ListBox1->viewport()) {
    entryBeforePress_ = SelectedEntry();
  } else if (event->type() == QEvent::KeyPress && watched == ListBox2) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ListBox2->currentItem()) {
      Guard([this] { ListBox2Click(); });
      return true;
    }
  } else if (event->type() == QEvent::KeyPress) {
    keyDownIn_ = watched;
  } else if (event->type() == QEvent::KeyRelease) {
    keyDownIn_ = nullptr;
    Guard([this, watched] { RunKeyUp(watched); });
  } else if (event->type() == QEvent::FocusOut) {
    keyDownIn_ = nullptr;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!centred_) {
    centred_ = true;
    // An order kept from an earlier run is offered once the window shows.
    QTimer::singleShot(0, this, [this] { Guard([this] { OfferKeptOrder(); }); });
    if (const QScreen* screen = this->screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  // The height rule counts the frame; once the frame is known, keep the outer height.
  if (!heightAdjusted_) {
    const int frame = frameGeometry().height() - geometry().height();
    if (frame > 0) {
      heightAdjusted_ = true;
      startClientHeight_ = height() - frame;
      resize(width(), height() - frame);
    }
  }
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PageControl1->setGeometry(rect());
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing is never refused: the order is kept, and the next start offers it.
  KeepOrderNow();
  // Closing during a run stops the transfer; the customer details are not saved.
  const bool sending = run_.Active();
  closing_ = true;
  if (sending) CloseConnection();
  event->accept();
}

void TForm1::SetStatus(const QString& text) {
  // The status changes up to a hundred times per file: the same text again
  // changes nothing.
  if (LbStatus->text() == text) return;
  LbStatus->setText(text);
  // Each status text is measured once: shaping "NN%" anew a hundred times a
  // file would cost more than showing it.
  auto width = statusWidths_.constFind(text);
  if (width == statusWidths_.cend()) width = statusWidths_.insert(text, NeededWidth(LbStatus));
  FitLabel(LbStatus, statusRoom_, *width);
}

// --- start-up and exit -------------------------------------------------------

void TForm1::FormCreate() {
  ClearFinishing();
  StringGrid1Click();
  const int frame = frameGeometry().height() - geometry().height();
  startClientHeight_ = Panel1->y() + Panel1->height() + kHeightMargin - frame;
  resize(width(), startClientHeight_);
  std::string problem;
  const CustomerDetails details = LoadCustomerDetails(&problem);
  if (!problem.empty()) {
    detailsProblem_ =
        QStringLiteral("客戶資料檔 %1 沒有讀取: %2; 姓名、電話、地址先用預設值。")
            .arg(QDir::toNativeSeparators(QString::fromStdString(CustomerDetailsFile())),
                 QString::fromStdString(problem));
  }
  Edit1->setText(FromCp(details.name));
  Edit3->setText(FromCp(details.telephone));
  Edit4->setText(FromCp(details.address));
  Edit12->clear();
  sheet_.InitSheet();
  ApplyColumnWidths();
  ListBox2->clear();
  for (const std::string& name : order::FillMaterialChooser()) ListBox2->addItem(FromCp(name));
}

int TForm1::GridFontPointSize() const {
  const QFontInfo info(StringGrid1->font());
  return qRound(info.pixelSize() * 72.0 / StringGrid1->logicalDpiY());
}

void TForm1::ApplyColumnWidths() {
  const int points = GridFontPointSize();
  StringGrid1->verticalHeader()->setFixedWidth(points * order::ColumnTable[0].width);
  for (int col = 1; col < order::kColumnCount; ++col)
    StringGrid1->setColumnWidth(col - 1, points * order::ColumnTable[col].width);
  StretchColumns();
}

void TForm1::ExitButtonClick() {
  KeepOrderNow();
  // From here the window closes: a run stopped by the logout is no error.
  closing_ = true;
  CloseConnection();
  std::string problem;
  if (!SaveCustomerDetails({ToCp(Edit1->text()), ToCp(Edit3->text()), ToCp(Edit4->text())},
                           &problem)) {
    // The window closes all the same; the customer learns why the details
    // will not be there next time.
    seams::ShowError(
        this,
        QStringLiteral("無法儲存客戶資料(姓名、電話、地址)到 ") +
            QDir::toNativeSeparators(QString::fromStdString(CustomerDetailsFile())) +
            (problem.empty() ? QString() : QStringLiteral(": ") + QString::fromStdString(problem)));
  }
  close();
}
