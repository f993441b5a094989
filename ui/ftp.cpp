#include "ui/ftp.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <climits>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>

#include "order/convert.h"
#include "order/cp950.h"
#include "transfer/orderdetails.h"
#include "ui/customerdetails.h"
#include "ui/seams.h"
#include "ui/sheetmodel.h"
#include "ui/shopsettings.h"

TForm1* Form1 = nullptr;

namespace {

QString FromCp(const std::string& cp950) {
  return QString::fromStdString(order::Cp950ToUtf8(cp950));
}

std::string ToCp(const QString& text) {
  return order::Utf8ToCp950(text.toStdString());
}

// The FTP client's messages are ASCII, a local path in UTF-8 or the server's
// reply line, which a server in Taiwan may well write in code page 950.
QString FromFtp(const char* message) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8(QByteArrayView(message));
  return utf8.hasError() ? FromCp(message) : text;
}

std::filesystem::path NativePath(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(path.toStdString());
#endif
}

// Item data of a waiting-list entry: the file's path and a number that tells
// the entry apart from any other, also from one of the same path.
constexpr int kPathRole = Qt::UserRole;
constexpr int kEntryIdRole = Qt::UserRole + 1;
// Set once the server confirmed an order details file that holds the entry's
// line: a later run sends the file without describing it again.
constexpr int kDescribedRole = Qt::UserRole + 2;

// Design sizes of the window and of the grid's panel.
constexpr int kClientWidth = 798;
constexpr int kClientHeight = 479;
constexpr int kPanelTop = 319;
constexpr int kPanelHeight = 132;
constexpr int kPanelWidth = 790;
constexpr int kHeightMargin = 60;
constexpr int kRowHeight = 24;
// Longest server reply shown in an error box, in characters.
constexpr int kMaxReplyChars = 400;

// The usage text of the second tab, line by line.
const char* const kUsageLines[] = {
    "注意!!!!",
    "本網站設有客戶檔案保護, 同一檔名不能重複傳送,",
    "若有傳送失敗要重傳時, 請修改檔名再傳.",
    "",
    "",
    "",
    "",
    "操作步驟:",
    "(1) 請確定是在上網狀態",
    "(2) 加入檔案",
    "    待傳區可看見要傳送的檔案",
    "(3) 填寫輸出明細",
    "    要製作的檔案尺寸大小,材質,份數填寫清楚",
    "(4) 開始上傳",
    "    狀態列會顯示百分比直到完成   ",
    "(5) 結束",
    "",
    "注意事項:",
    " 1.檔案傳送:採FTP方式傳送",
    " 2.本程式可傳送大檔案,時間長短依據網路的速度決定",
    "",
    "後加工補充說明:",
    "1.裱雙面每才加15元",
    "2.裱合成板每才加20元",
    "3.塑膠軸每組100元(限90公分以內)",
    "4.鋁軸每組300元/250元/200元(120公分/90公分/60公分)",
    "5.鐵腳架每支200元",
    "6.其他請來電洽詢",
    " ",
    " ",
};

// A label's place as designed. It grows from its left edge to show its
// text; where that would run under the field beside it, it grows to the left
// instead, ending where it ended (or before the field).
constexpr char kDesignedPlace[] = "designedPlace";

void FitLabel(QLabel* label) {
  QString text = label->text();
  while (text.endsWith(QLatin1Char(' '))) text.chop(1);  // trailing blanks need no room
  const int needed = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin();
  const QRect designed = label->property(kDesignedPlace).toRect();
  QRect place(designed.left(), designed.top(), std::max(designed.width(), needed),
              designed.height());
  {
    // The nearest control or label to the right on the label's line.
    int obstacle = INT_MAX;
    for (QObject* child : label->parentWidget()->children()) {
      auto* widget = qobject_cast<QWidget*>(child);
      if (!widget || widget == label || widget->isHidden()) continue;
      const QVariant otherDesigned = widget->property(kDesignedPlace);
      const QRect other = otherDesigned.isValid() ? otherDesigned.toRect() : widget->geometry();
      if (other.bottom() >= designed.top() && other.top() <= designed.bottom() &&
          other.left() > designed.left())
        obstacle = std::min(obstacle, other.left());
    }
    if (designed.left() + needed > obstacle) {
      const int right = std::min(designed.left() + designed.width(), obstacle);
      place = QRect(right - needed, designed.top(), needed, designed.height());
    } else if (place.left() + place.width() > obstacle) {
      place.setWidth(obstacle - place.left());  // the blank end of the label
    }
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

struct CheckBoxPlace {
  int left, top, width, height;
};
// Places of CheckBox20 .. CheckBox34 within the finishing group.
constexpr CheckBoxPlace kCheckBoxPlaces[order::kOptionCount] = {
    {8, 24, 49, 17},   {94, 24, 49, 17},  {171, 24, 57, 17}, {8, 48, 72, 17},   {94, 48, 67, 17},
    {171, 48, 57, 17}, {8, 70, 71, 17},   {94, 70, 67, 17},  {171, 70, 55, 17}, {8, 91, 65, 17},
    {94, 91, 67, 17},  {171, 93, 57, 16}, {8, 112, 81, 17},  {94, 112, 75, 17}, {171, 112, 73, 17},
};
// Keyboard order within the finishing group, as option numbers.
constexpr int kCheckBoxTabOrder[order::kOptionCount] = {2,  14, 3,  4, 6,  7, 8, 9,
                                                        10, 12, 13, 5, 11, 1, 0};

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

// ---------------------------------------------------------------------------
// TStringGrid

TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent) {
  setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::DoubleClicked);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setTabKeyNavigation(false);
  setShowGrid(true);
  setFrameShape(QFrame::Box);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setSectionsMovable(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setFixedHeight(kRowHeight);
  verticalHeader()->setSectionsClickable(false);
  verticalHeader()->setSectionsMovable(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  verticalHeader()->setHighlightSections(false);
  verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TStringGrid::mousePressEvent(QMouseEvent* event) {
  const QModelIndex pressed = indexAt(event->position().toPoint());
  const int rowBefore = currentIndex().row();
  QTableView::mousePressEvent(event);
  // A left press on a cell is a click; any other press that moved the
  // current row (the right or middle button) runs the refresh all the same,
  // so the fields always show the line that typing changes.
  if ((event->button() == Qt::LeftButton && pressed.isValid()) || currentIndex().row() != rowBefore)
    emit Click();
}

void TStringGrid::mouseMoveEvent(QMouseEvent* event) {
  const int rowBefore = currentIndex().row();
  QTableView::mouseMoveEvent(event);
  // A drag across rows moves the current cell with it.
  if (currentIndex().row() != rowBefore) emit Click();
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
  const QModelIndex before = currentIndex();
  QTableView::keyPressEvent(event);
  if (currentIndex() != before) emit Click();
}

void TStringGrid::keyReleaseEvent(QKeyEvent* event) {
  QTableView::keyReleaseEvent(event);
  emit KeyUp();
}

void TStringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (current.isValid() && current.row() != previous.row())
    emit CurrentRowMoved(SheetModel::SheetRow(current));
}

// ---------------------------------------------------------------------------
// CellEditorDelegate

CellEditorDelegate::CellEditorDelegate(TStringGrid* grid)
    : QStyledItemDelegate(grid), grid_(grid) {}

QWidget* CellEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    line->setFrame(false);
    // The cell holds the editor's text after every change.
    connect(line, &QLineEdit::textEdited, this,
            [this, line] { emit const_cast<CellEditorDelegate*>(this)->commitData(line); });
  }
  return editor;
}

void CellEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // Writing the same text back would move the cursor to the end while typing.
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    const QString text = index.data(Qt::EditRole).toString();
    if (line->text() != text) line->setText(text);
    return;
  }
  QStyledItemDelegate::setEditorData(editor, index);
}

bool CellEditorDelegate::eventFilter(QObject* object, QEvent* event) {
  const bool handled = QStyledItemDelegate::eventFilter(object, event);
  if (event->type() == QEvent::KeyRelease) emit grid_->KeyUp();
  return handled;
}

// ---------------------------------------------------------------------------
// TForm1

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  Form1 = this;
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromUtf8(shop::kBrand) + QStringLiteral("線上輸出") + QLatin1Char('(') +
                 QString::fromUtf8(shop::kTelephone) + QLatin1Char(')'));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  ftpSettings_.host = shop::kFtpHost;
  ftpSettings_.port = shop::kFtpPort;
  ftpSettings_.user = shop::kFtpUser;
  ftpSettings_.password = shop::kFtpPassword;
  ftpSettings_.tls = shop::kFtpTls;
  ftpSettings_.caFile = shop::kFtpCaFile;

  QFont formFont(QStringLiteral("MS Sans Serif"));
  formFont.setPixelSize(11);
  setFont(formFont);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  QFont pageFont;
  // Windows has 新細明體 (PMingLiU); Linux has the Ming face of AR PL UMing.
  pageFont.setFamilies(
      {QStringLiteral("新細明體"), QStringLiteral("PMingLiU"), QStringLiteral("AR PL UMing TW")});
  pageFont.setPixelSize(13);
  PageControl1->setFont(pageFont);
  PageControl1->setGeometry(0, 0, kClientWidth, kClientHeight);

  NMFTP1 = new transfer::FtpClient(this);
  NMFTP1->setObjectName(QStringLiteral("NMFTP1"));

  BuildOrderTab();
  for (QLabel* label : TabSheet1->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (label->property(kDesignedPlace).isValid()) FitLabel(label);
  }
  BuildUsageTab();
  BuildTabOrder();
  BindEvents();
  resize(kClientWidth, kClientHeight);
  Guard([this] { FormCreate(); });
}

TForm1::~TForm1() {
  closing_ = true;
  // The controls go before the sheet they show.
  delete PageControl1;
  delete model_;
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildOrderTab() {
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  PageControl1->addTab(TabSheet1, QStringLiteral("線上輸出"));
  QWidget* page = TabSheet1;

  auto label = [page](QLabel*& field, const char* name, const char* text, int x, int y, int w,
                      int h) {
    field = new QLabel(QString::fromUtf8(text), page);
    field->setObjectName(QString::fromLatin1(name));
    field->setGeometry(x, y, w, h);
    field->setProperty(kDesignedPlace, QRect(x, y, w, h));
  };
  auto button = [page](QPushButton*& field, const char* name, const char* text, int x, int y, int w,
                       int h) {
    field = new QPushButton(QString::fromUtf8(text), page);
    field->setObjectName(QString::fromLatin1(name));
    field->setGeometry(x, y, w, h);
  };
  auto edit = [page](QLineEdit*& field, const char* name, int x, int y, int w, int h,
                     bool enabled = true) {
    field = new QLineEdit(page);
    field->setObjectName(QString::fromLatin1(name));
    field->setGeometry(x, y, w, h);
    field->setEnabled(enabled);
    KeepCp950(field);
  };

  label(Label4, "Label4", "待傳檔案   ", 110, 8, 61, 13);
  ListBox1 = new QListWidget(page);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->setGeometry(106, 24, 322, 129);
  ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  // One line per entry: the list need not measure every entry as it grows.
  ListBox1->setUniformItemSizes(true);
  label(Label3, "Label3", "狀態:  ", 227, 8, 35, 13);
  label(LbStatus, "LbStatus", "等待傳送", 262, 8, 52, 13);
  button(AddFiles, "AddFiles", "加入檔案", 7, 27, 89, 25);
  button(FilesCancel, "FilesCancel", "取消檔案", 7, 52, 89, 25);
  button(StartUpload, "StartUpload", "開始上傳", 7, 77, 89, 25);
  button(AbortFtp, "AbortFtp", "中斷上傳", 7, 102, 89, 24);
  button(ExitButton, "ExitButton", "離開", 7, 132, 89, 20);
  label(Label1, "Label1", "目前檔案:  ", 12, 173, 61, 13);
  edit(Edit13, "Edit13", 68, 167, 361, 21, false);
  label(Label5, "Label5", "輸出尺寸:", 16, 197, 55, 13);
  label(Label8, "Label8", "寬", 70, 197, 13, 13);
  edit(Edit5, "Edit5", 84, 192, 41, 21);
  label(Label10, "Label10", "高", 135, 196, 13, 13);
  edit(Edit6, "Edit6", 149, 192, 41, 21);
  label(Label12, "Label12", "公分", 196, 196, 26, 13);
  label(Label13, "Label13", "輸出材質:", 16, 221, 55, 13);
  edit(Edit7, "Edit7", 71, 216, 274, 21);
  button(Button2, "Button2", "更換輸出材質", 344, 214, 89, 25);
  label(Label17, "Label17", "份數:", 40, 245, 29, 13);
  edit(Edit8, "Edit8", 70, 242, 39, 21);
  label(Label14, "Label14", "才數:", 116, 246, 29, 13);
  edit(Edit9, "Edit9", 147, 242, 42, 21, false);
  label(Label15, "Label15", "才", 195, 246, 13, 13);
  label(Label16, "Label16", "單價:", 226, 246, 29, 13);
  edit(Edit10, "Edit10", 256, 242, 63, 21, false);
  label(Label18, "Label18", "總價:", 332, 246, 29, 13);
  edit(Edit11, "Edit11", 362, 242, 68, 21, false);
  label(Label20, "Label20", "後加工:", 28, 271, 42, 13);
  edit(Edit14, "Edit14", 69, 268, 252, 21);
  button(Button1, "Button1", "套用全部", 355, 270, 75, 25);
  label(Label7, "Label7", "姓名  ", 436, 32, 32, 13);
  edit(Edit1, "Edit1", 465, 27, 151, 21);
  label(Label9, "Label9", "電話  ", 436, 62, 32, 13);
  edit(Edit3, "Edit3", 466, 55, 151, 21);
  label(Label11, "Label11", "地址  ", 436, 86, 32, 13);
  edit(Edit4, "Edit4", 466, 82, 231, 21);
  label(Label19, "Label19", "備註", 436, 113, 26, 13);
  edit(Edit12, "Edit12", 466, 109, 230, 21);

  GroupBox1 = new QGroupBox(QStringLiteral("後加工(有些加工需額外收費)"), page);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(448, 162, 249, 137);
  // A narrower gap between box and caption lets every caption show whole
  // within the designed columns.
  auto* compactBoxes = new CompactCheckBoxStyle;
  compactBoxes->setParent(GroupBox1);
  for (int k = 0; k < order::kOptionCount; ++k) {
    const order::FinishingOption& option = order::FinishingOptions[k];
    auto* box = new QCheckBox(FromCp(option.caption), GroupBox1);
    box->setObjectName(QStringLiteral("CheckBox%1").arg(20 + k));
    const CheckBoxPlace& place = kCheckBoxPlaces[k];
    box->setGeometry(place.left, place.top, place.width, place.height);
    box->setStyle(compactBoxes);
    if (option.hint[0] != '\0') box->setToolTip(FromCp(option.hint));
    CheckBoxes[static_cast<std::size_t>(k)] = box;
  }
  // A box widens to show its caption whole, up to the next box of its row or
  // the group's edge; it never covers a neighbour.
  for (int k = 0; k < order::kOptionCount; ++k) {
    const CheckBoxPlace& place = kCheckBoxPlaces[k];
    int room = GroupBox1->width() - 2 - place.left;
    for (const CheckBoxPlace& other : kCheckBoxPlaces) {
      if (other.left > place.left && std::abs(other.top - place.top) <= 3)
        room = std::min(room, other.left - place.left);
    }
    QCheckBox* box = CheckBoxes[static_cast<std::size_t>(k)];
    box->resize(std::max(place.width, std::min(box->sizeHint().width(), room)), place.height);
  }

  ListBox2 = new QListWidget(page);
  ListBox2->setObjectName(QStringLiteral("ListBox2"));
  ListBox2->setGeometry(440, 152, 185, 257);
  ListBox2->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox2->hide();

  Panel1 = new QFrame(page);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, kPanelTop, kPanelWidth, kPanelHeight);
  StringGrid1 = new TStringGrid(Panel1);
  StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
  StringGrid1->setGeometry(1, 1, kPanelWidth - 2, kPanelHeight - 2);
  model_ = new SheetModel(sheet_, this);
  StringGrid1->setModel(model_);
  StringGrid1->setItemDelegate(new CellEditorDelegate(StringGrid1));
  StringGrid1->setCurrentIndex(model_->IndexOf(1, 1));
  ListBox2->raise();

  // The panel stays at the bottom of the tab, as wide as the tab; the grid fills it.
  page->installEventFilter(this);
}

void TForm1::BuildUsageTab() {
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  PageControl1->addTab(TabSheet2, QStringLiteral("使用說明"));
  Memo2 = new QPlainTextEdit(TabSheet2);
  Memo2->setObjectName(QStringLiteral("Memo2"));
  Memo2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QStringList lines;
  for (const char* line : kUsageLines) lines << QString::fromUtf8(line);
  Memo2->setPlainText(lines.join(QLatin1Char('\n')));
  TabSheet2->installEventFilter(this);
  PageControl1->setCurrentIndex(0);
}

void TForm1::BuildTabOrder() {
  QList<QWidget*> chain = {ListBox1, AddFiles,    FilesCancel, StartUpload, ExitButton,
                           AbortFtp, StringGrid1, Edit1,       Edit3,       Edit4,
                           Edit5,    Edit6,       Edit7,       Edit8,       Edit9,
                           Edit10,   Edit11,      Edit12,      GroupBox1};
  for (int k : kCheckBoxTabOrder) chain << CheckBoxes[static_cast<std::size_t>(k)];
  chain << Edit13 << Button1 << Edit14 << Button2 << ListBox2;
  for (qsizetype i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain[i], chain[i + 1]);
}

void TForm1::BindEvents() {
  connect(AddFiles, &QPushButton::clicked, this, [this] { Guard([this] { AddFilesClick(); }); });
  connect(FilesCancel, &QPushButton::clicked, this,
          [this] { Guard([this] { FilesCancelClick(); }); });
  connect(Button1, &QPushButton::clicked, this, [this] { Guard([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Guard([this] { Button2Click(); }); });
  connect(StartUpload, &QPushButton::clicked, this,
          [this] { Guard([this] { StartUploadClick(); }); });
  connect(AbortFtp, &QPushButton::clicked, this, [this] { Guard([this] { AbortFtpClick(); }); });
  connect(ExitButton, &QPushButton::clicked, this,
          [this] { Guard([this] { ExitButtonClick(); }); });

  // A selection the user makes in the waiting list, by mouse or keyboard, is
  // its click; one made by the program is not. A press on the entry that
  // already was selected changes no selection and still counts as a click.
  connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] {
    if (listSelectionFromProgram_) return;
    Guard([this] { ListBox1Click(); });
  });
  connect(ListBox1, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    if (ListBox1->row(item) != entryBeforePress_) return;
    Guard([this] { ListBox1Click(); });
  });
  ListBox1->viewport()->installEventFilter(this);
  // A click chooses; so does Enter (through the event filter). Item
  // activation is not used: styles that activate on a single click would run
  // the choice twice.
  connect(ListBox2, &QListWidget::itemClicked, this,
          [this] { Guard([this] { ListBox2Click(); }); });
  ListBox2->installEventFilter(this);

  connect(StringGrid1, &TStringGrid::Click, this,
          [this] { Guard([this] { StringGrid1Click(); }); });
  connect(StringGrid1, &TStringGrid::KeyUp, this,
          [this] { Guard([this] { StringGrid1KeyUp(); }); });
  connect(StringGrid1, &TStringGrid::CurrentRowMoved, this, [this](int row) {
    syncingFromGrid_ = true;
    sheet_.SetCurrentRow(row);
    syncingFromGrid_ = false;
  });
  // An operation that makes another row current runs the refresh at that moment.
  connect(model_, &SheetModel::currentRowChanged, this, [this](int row) {
    if (syncingFromGrid_) return;
    if (addingFiles_) {
      // Adding many files: the grid moves and the fields refresh once, at the end.
      pendingCurrentRow_ = row;
      return;
    }
    MoveGridToRow(row);
    StringGrid1Click();
  });

  for (QLineEdit* field : {Edit5, Edit6, Edit7, Edit8}) field->installEventFilter(this);

  for (int k = 0; k < order::kOptionCount; ++k) {
    connect(CheckBoxes[static_cast<std::size_t>(k)], &QCheckBox::toggled, this,
            [this, k] { Guard([this, k] { CheckBoxClick(k); }); });
  }

  connect(NMFTP1, &transfer::FtpClient::OnConnect, this, [this] { NMFTP1Connect(); });
  connect(NMFTP1, &transfer::FtpClient::OnConnectionFailed, this,
          [this] { NMFTP1ConnectionFailed(); });
  connect(NMFTP1, &transfer::FtpClient::OnPacketSent, this, [this] { NMFTP1PacketSent(); });
}

template <class Handler>
void TForm1::Guard(Handler&& handler) {
  try {
    handler();
  } catch (const transfer::FtpError& error) {
    // A server's reply can be long (or hostile): the box shows its start.
    QString text = FromFtp(error.what());
    if (text.size() > kMaxReplyChars) text = text.left(kMaxReplyChars) + QChar(0x2026);
    ShowErrorBox(text);
  } catch (const std::exception& error) {
    ShowErrorBox(FromCp(error.what()));
  } catch (...) {
    ShowErrorBox(QStringLiteral("Unknown error"));
  }
}

void TForm1::ShowErrorBox(const QString& text) {
  if (closing_) return;
  // While an order run waits on the network, a box that waited for the
  // customer would hold the run up: it is shown without waiting.
  if (running_)
    seams::ShowErrorWithoutWaiting(this, text);
  else
    seams::ShowError(this, text);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == TabSheet1) {
    Panel1->setGeometry(0, TabSheet1->height() - kPanelHeight, TabSheet1->width(), kPanelHeight);
    StringGrid1->setGeometry(1, 1, Panel1->width() - 2, Panel1->height() - 2);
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
  } else if (event->type() == QEvent::KeyRelease) {
    if (watched == Edit5) Guard([this] { Edit5KeyUp(); });
    if (watched == Edit6) Guard([this] { Edit6KeyUp(); });
    if (watched == Edit7) Guard([this] { Edit7KeyUp(); });
    if (watched == Edit8) Guard([this] { Edit8KeyUp(); });
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!centred_) {
    centred_ = true;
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
      resize(width(), height() - frame);
    }
  }
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PageControl1->setGeometry(rect());
}

void TForm1::closeEvent(QCloseEvent* event) {
  closing_ = true;
  // Closing during a run stops the transfer; otherwise nothing is sent or saved.
  if (running_) NMFTP1->Disconnect();
  event->accept();
}

// --- start-up and exit -------------------------------------------------------

void TForm1::FormCreate() {
  ClearFinishing();
  StringGrid1Click();
  // Outer height: the bottom of the grid's panel plus 60 pixels.
  const int frame = frameGeometry().height() - geometry().height();
  resize(width(), Panel1->y() + Panel1->height() + kHeightMargin - frame);
  const CustomerDetails details = LoadCustomerDetails();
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
}

void TForm1::ExitButtonClick() {
  Connected = false;
  NMFTP1->Disconnect();
  if (!SaveCustomerDetails({ToCp(Edit1->text()), ToCp(Edit3->text()), ToCp(Edit4->text())})) {
    // The window closes all the same; the customer learns why the details
    // will not be there next time.
    seams::ShowError(this,
                     QStringLiteral("無法儲存客戶資料(姓名、電話、地址)到 ") +
                         QDir::toNativeSeparators(QString::fromStdString(CustomerDetailsFile())));
  }
  closing_ = true;
  close();
}

// --- line editor ---------------------------------------------------------------

std::string TForm1::CurrentCell(int col) const {
  return sheet_.Cell(col, sheet_.CurrentRow());
}

void TForm1::SetCurrentCell(int col, const QLineEdit* field) {
  sheet_.SetCell(col, sheet_.CurrentRow(), ToCp(field->text()));
}

int TForm1::SelectedEntry() const {
  const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
  return selected.isEmpty() ? -1 : ListBox1->row(selected.first());
}

void TForm1::SelectEntrySilently(int entry) {
  listSelectionFromProgram_ = true;
  if (entry >= 0 && entry < ListBox1->count())
    ListBox1->setCurrentRow(entry, QItemSelectionModel::ClearAndSelect);
  else
    ListBox1->clearSelection();
  listSelectionFromProgram_ = false;
}

void TForm1::MoveGridToRow(int row) {
  const QModelIndex current = StringGrid1->currentIndex();
  const int col = current.isValid() ? SheetModel::SheetCol(current) : 1;
  syncingFromGrid_ = true;
  StringGrid1->setCurrentIndex(model_->IndexOf(col, row));
  syncingFromGrid_ = false;
}

void TForm1::StringGrid1Click() {
  const int row = sheet_.CurrentRow();
  QLineEdit* const fields[] = {Edit13, Edit5, Edit6, Edit7, Edit8, Edit9, Edit10, Edit11, Edit14};
  for (int col = 1; col < order::kColumnCount; ++col)
    fields[col - 1]->setText(FromCp(sheet_.Cell(col, row)));
  if (ListBox1->count() == 0) return;
  // A spare row has no entry: the waiting list then shows no selection.
  SelectEntrySilently(row - 1);
  const order::FinishStates states = sheet_.LoadFinishing(row);
  for (int k = 0; k < order::kOptionCount; ++k)
    CheckBoxes[static_cast<std::size_t>(k)]->setChecked(states[static_cast<std::size_t>(k)]);
  CheckBoxClick(0);
}

void TForm1::CheckBoxClick(int option) {
  const int row = sheet_.CurrentRow();
  sheet_.SetFinishFlag(row, option, CheckBoxes[static_cast<std::size_t>(option)]->isChecked());
  Edit14->setText(FromCp(sheet_.Cell(order::kColFinishing, row)));
}

void TForm1::ClearFinishing() {
  for (QCheckBox* box : CheckBoxes) box->setChecked(false);
  sheet_.ClearFinishing();
}

void TForm1::AddFilesClick() {
  const QStringList chosen = seams::GetOpenFileNames(this);
  QStringList refused;
  // Each new line becomes current, which moves the grid and refreshes the
  // detail fields. Nothing is drawn in between, so for many files that is
  // done once, for the last line, and each line gets only what the refresh
  // would have written into the sheet: its finishing text from its options.
  addingFiles_ = true;
  pendingCurrentRow_ = -1;
  const auto showCurrentLine = [this] {
    addingFiles_ = false;
    const int row = std::exchange(pendingCurrentRow_, -1);
    if (row < 0) return;
    MoveGridToRow(row);
    StringGrid1Click();
  };
  try {
    AddChosenFiles(chosen, refused);
  } catch (...) {
    showCurrentLine();
    throw;
  }
  showCurrentLine();
  if (!refused.isEmpty()) {
    ShowErrorBox(QStringLiteral("下列檔案的檔名無法以繁體中文(Big5)傳送, 請修改檔名後再加入:\n") +
                 refused.join(QLatin1Char('\n')));
  }
}

void TForm1::AddChosenFiles(const QStringList& chosen, QStringList& refused) {
  for (const QString& file : chosen) {
    const QString path = QDir::toNativeSeparators(file);
    // The name travels to the shop in code page 950; one it cannot hold is refused.
    if (!order::CanEncodeCp950(QFileInfo(file).fileName().toStdString())) {
      refused << path;
      continue;
    }
    auto* entry = new QListWidgetItem(path);
    entry->setData(kPathRole, file);
    entry->setData(kEntryIdRole, ++lastEntryId_);
    ListBox1->addItem(entry);
    const int line = ListBox1->count();
    const order::AddedDefaults written = sheet_.AddFileLine(ToCp(path), line);
    sheet_.RenderFinishing(line);
    Edit13->setText(FromCp(sheet_.Cell(order::kColFile, line)));
    if (written.material) Edit7->setText(FromCp(sheet_.Cell(order::kColMaterial, line)));
    if (written.copies) Edit8->setText(FromCp(sheet_.Cell(order::kColCopies, line)));
    if (written.unitPrice) Edit10->setText(FromCp(sheet_.Cell(order::kColUnitPrice, line)));
  }
}

void TForm1::FilesCancelClick() {
  const int lines = ListBox1->count();
  int entry = SelectedEntry();
  if (entry < 0) entry = sheet_.CurrentRow() - 1;
  if (entry + 1 > lines) return;
  listSelectionFromProgram_ = true;
  delete ListBox1->takeItem(entry);
  listSelectionFromProgram_ = false;
  sheet_.RemoveLine(entry + 1, lines);
  StringGrid1Click();
}

void TForm1::Button1Click() {
  const int entry = SelectedEntry();
  if (ListBox1->count() == 0 || entry < 0) return;
  sheet_.ApplyLineToAll(entry + 1, ListBox1->count());
}

void TForm1::Button2Click() {
  ListBox2->show();
  ListBox2->raise();
}

void TForm1::ShowWrittenCell(int col) {
  const QString text = FromCp(CurrentCell(col));
  switch (col) {
    case order::kColMaterial:
      Edit7->setText(text);
      break;
    case order::kColArea:
      Edit9->setText(text);
      break;
    case order::kColUnitPrice:
      Edit10->setText(text);
      break;
    case order::kColTotal:
      Edit11->setText(text);
      break;
    default:
      break;
  }
}

void TForm1::ListBox2Click() {
  const int entry = ListBox2->currentRow();
  if (entry < 0) return;
  sheet_.ChooseMaterial(sheet_.CurrentRow(), entry, [this](int col) { ShowWrittenCell(col); });
  ListBox2->hide();
}

void TForm1::ListBox1Click() {
  if (ListBox1->count() == 0) return;
  const int entry = SelectedEntry();
  if (entry < 0) return;
  sheet_.SetCurrentRow(entry + 1);
  StringGrid1Click();
}

void TForm1::RecalcCurrentLine() {
  sheet_.RecalcLine(sheet_.CurrentRow(), [this](int col) { ShowWrittenCell(col); });
}

void TForm1::StringGrid1KeyUp() {
  const QModelIndex current = StringGrid1->currentIndex();
  if (!current.isValid()) return;
  const int col = SheetModel::SheetCol(current);
  if (col == order::kColWidth) Edit5->setText(FromCp(CurrentCell(col)));
  if (col == order::kColHeight) Edit6->setText(FromCp(CurrentCell(col)));
  if (col == order::kColCopies) Edit8->setText(FromCp(CurrentCell(col)));
  if (CurrentCell(col).empty()) return;
  RecalcCurrentLine();
}

void TForm1::Edit5KeyUp() {
  SetCurrentCell(order::kColWidth, Edit5);
  RecalcCurrentLine();
}

void TForm1::Edit6KeyUp() {
  SetCurrentCell(order::kColHeight, Edit6);
  Edit5KeyUp();
}

void TForm1::Edit7KeyUp() {
  SetCurrentCell(order::kColMaterial, Edit7);
}

void TForm1::Edit8KeyUp() {
  SetCurrentCell(order::kColCopies, Edit8);
  Edit5KeyUp();
}

// --- order upload --------------------------------------------------------------

void TForm1::SetRunButtonsEnabled(bool enabled) {
  AddFiles->setEnabled(enabled);
  FilesCancel->setEnabled(enabled);
  StartUpload->setEnabled(enabled);
}

void TForm1::SetStatus(const QString& text) {
  LbStatus->setText(text);
  FitLabel(LbStatus);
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
  SetStatus(QStringLiteral("連線失敗"));
}

void TForm1::NMFTP1PacketSent() {
  const std::int64_t total = NMFTP1->BytesTotal();
  if (total <= 0) return;
  SetStatus(QString::number(transfer::FtpClient::Percent(NMFTP1->BytesSent(), total)) +
            QLatin1Char('%'));
}

int TForm1::EntryRow(const QVariant& id) const {
  for (int row = 0; row < ListBox1->count(); ++row) {
    if (ListBox1->item(row)->data(kEntryIdRole) == id) return row;
  }
  return -1;
}

void TForm1::SendOrderDetails(const std::string& startStamp, const std::vector<QVariant>& ids,
                              const std::vector<int>& rows) {
  SetStatus(QStringLiteral("傳送輸出明細"));
  // The order details file goes into a private folder that is removed with the run.
  QTemporaryDir folder;
  if (!folder.isValid())
    throw transfer::DetailsFileError(
        ToCp(QStringLiteral("無法建立暫存資料夾: ") + folder.errorString()));
  const transfer::SheetSnapshot before = transfer::TakeSnapshot(sheet_, rows);
  const transfer::OrderTexts texts{ToCp(Label19->text()), ToCp(Edit12->text()), ToCp(Edit1->text()),
                                   ToCp(Edit3->text()), ToCp(Edit4->text())};
  const std::filesystem::path details = transfer::WriteOrderDetails(
      sheet_, rows, ToCp(ListBox1->item(rows.front() - 1)->text()), texts, startStamp,
      [] { return transfer::MakeTimeStamp(seams::LocalNow()); },
      std::filesystem::path(folder.path().toStdString()));
  for (QCheckBox* box : CheckBoxes) box->setChecked(false);
  StringGrid1Click();

  try {
    NMFTP1->Upload(details, details.filename().string());
  } catch (...) {
    // The shop has nothing of these lines: give them back to their entries,
    // wherever those stand now (files may have been cancelled meanwhile).
    std::vector<int> rowsNow;
    for (const QVariant& id : ids) {
      const int row = EntryRow(id);
      rowsNow.push_back(row < 0 ? -1 : row + 1);
    }
    transfer::RestoreSnapshot(sheet_, before, rowsNow);
    StringGrid1Click();
    throw;
  }
  for (const QVariant& id : ids) {
    if (const int row = EntryRow(id); row >= 0) ListBox1->item(row)->setData(kDescribedRole, true);
  }
  std::error_code ignored;
  std::filesystem::remove(details, ignored);
}

void TForm1::StartUploadClick() {
  // One run at a time: a click while a run waits on the network does nothing.
  if (running_) return;
  running_ = true;
  struct RunEnd {
    bool& running;
    ~RunEnd() { running = false; }
  } runEnd{running_};

  AbortRequested = false;
  const std::string startStamp = transfer::MakeTimeStamp(seams::LocalNow());
  if (!Connected) {
    ConnectFtpClick();
    // The client reports the login before Connect returns; without it there is no connection.
    if (!Connected) {
      seams::ShowMessage(this, QStringLiteral("無法連線!!"));
      return;
    }
  }
  if (ListBox1->count() == 0) return;

  FileCount = ListBox1->count();
  SetRunButtonsEnabled(false);
  SetStatus(QStringLiteral("傳檔中"));

  // An order whose details already reached the shop is continued: only the
  // lines of entries added since are described, in a file of their own, so
  // the shop's copy is never replaced by emptied lines.
  std::vector<QVariant> newIds;
  std::vector<int> newRows;
  for (int entry = 0; entry < ListBox1->count(); ++entry) {
    const QListWidgetItem* item = ListBox1->item(entry);
    if (item->data(kDescribedRole).toBool()) continue;
    newIds.push_back(item->data(kEntryIdRole));
    newRows.push_back(entry + 1);
  }
  if (!newIds.empty()) SendOrderDetails(startStamp, newIds, newRows);
  SetStatus(QStringLiteral("傳檔中"));

  // Small files can go out hundreds a second; redrawing the waiting list after
  // each one would cost the window more than the sending. While the loop
  // runs, the list is redrawn ten times a second.
  ListBox1->setUpdatesEnabled(false);
  QTimer redraw;
  redraw.setInterval(100);
  connect(&redraw, &QTimer::timeout, ListBox1, [this] {
    ListBox1->setUpdatesEnabled(true);
    ListBox1->repaint();
    ListBox1->setUpdatesEnabled(false);
  });
  redraw.start();
  const auto redrawAlways = qScopeGuard([this] { ListBox1->setUpdatesEnabled(true); });
  for (;;) {
    // The next entry whose line the shop has; entries added during the run
    // wait for a run that describes them.
    const QListWidgetItem* entry = nullptr;
    for (int row = 0; row < ListBox1->count() && !entry; ++row) {
      if (ListBox1->item(row)->data(kDescribedRole).toBool()) entry = ListBox1->item(row);
    }
    if (!entry) break;
    if (AbortRequested) {
      AbortRequested = false;
      break;
    }
    const QVariant id = entry->data(kEntryIdRole);
    NMFTP1->Upload(NativePath(entry->data(kPathRole).toString()),
                   order::BareName(ToCp(entry->text())));
    // Remove the entry that was sent, wherever it stands now (the list can
    // change while the upload waits).
    if (const int row = EntryRow(id); row >= 0) {
      listSelectionFromProgram_ = true;
      delete ListBox1->takeItem(row);
      listSelectionFromProgram_ = false;
    }
  }
  if (AbortRequested) AbortRequested = false;
  SetRunButtonsEnabled(true);
  SetStatus(QStringLiteral("傳送完畢"));
  Connected = false;
  NMFTP1->Disconnect();
}
