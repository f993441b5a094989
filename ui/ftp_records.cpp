// The tab "傳送紀錄": the open order's files with their states, the whole
// order's total, and the past orders from their receipts.
#include "ui/ftp_records.h"

#include <QAbstractTableModel>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

#include <charconv>
#include <ctime>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "order/convert.h"
#include "order/sheet.h"
#include "session/openorder.h"
#include "session/orderrun.h"
#include "session/readable.h"
#include "session/receipt.h"
#include "transfer/ftpclient.h"
#include "transfer/ftperror.h"
#include "transfer/orderdetails.h"
#include "transfer/sendlanes.h"
#include "ui/customermessage.h"
#include "ui/ftp_p.h"
#include "ui/seams.h"

using namespace form1;

namespace {

enum class State { kWaiting, kSending, kArrived, kFailed, kRetrying };

QString Now() {
  const std::tm now = seams::LocalNow();
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &now);
  return QString::fromLatin1(text);
}

std::optional<qint64> Whole(const std::string& cell) {
  qint64 value = 0;
  const char* end = cell.data() + cell.size();
  const auto [at, error] = std::from_chars(cell.data(), end, value);
  if (cell.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

// What a failed run tells the customer, in Chinese where the failure has a
// reading (the error box's lead), else the failure's own words.
QString FailureText(const std::exception_ptr& failure, const QString& file) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const transfer::FtpError& error) {
    const QString lead = CustomerLead(error, file);
    if (!lead.isEmpty()) return lead;
    return QString::fromStdString(error.Lead()) + FromCp(error.Reply()) +
           QString::fromStdString(error.Tail());
  } catch (const order::OrderError& error) {
    return FromCp(error.what());
  } catch (const transfer::DetailsFileError& error) {
    return FromCp(error.what());
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
  }
  return QStringLiteral("不明的錯誤");
}

}  // namespace

// The open order's files, one row each: those the shop has (listed in the
// receipt or seen arriving) and those waiting. Rows are found by entry id,
// so a change touches its row alone.
class FileStatesModel final : public QAbstractTableModel {
 public:
  enum Column { kName, kState, kDetail, kColumns };

  struct Row {
    qint64 id = 0;  // the waiting entry (0: a file known from the receipt only)
    QString name;
    QString path;
    State state = State::kWaiting;
    int percent = 0;
    QString detail;
  };

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : kColumns;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::ToolTipRole) {
      if (index.column() == kName) return QDir::toNativeSeparators(row.path);
      if (index.column() == kDetail) return row.detail;
      return {};
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    switch (index.column()) {
      case kName:
        return row.name;
      case kState:
        return StateText(row);
      case kDetail:
        return row.detail;
      default:
        return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
      return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
      case kName:
        return QStringLiteral("檔名");
      case kState:
        return QStringLiteral("狀態");
      case kDetail:
        return QStringLiteral("說明");
      default:
        return {};
    }
  }

  static QString StateText(const Row& row) {
    switch (row.state) {
      case State::kWaiting:
        return QStringLiteral("等待");
      case State::kSending:
        return QStringLiteral("傳送中 %1%").arg(row.percent);
      case State::kArrived:
        return QStringLiteral("已送達");
      case State::kFailed:
        return QStringLiteral("失敗");
      case State::kRetrying:
        return QStringLiteral("重試中");
    }
    return {};
  }

  void Reset(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    Reindex();
    endResetModel();
  }
  void Append(std::vector<Row> rows) {
    if (rows.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (Row& row : rows) {
      index_.insert(row.id, static_cast<int>(rows_.size()));
      rows_.push_back(std::move(row));
    }
    endInsertRows();
  }
  void Remove(qint64 id) {
    const int at = index_.value(id, -1);
    if (at < 0) return;
    beginRemoveRows({}, at, at);
    rows_.erase(rows_.begin() + at);
    Reindex();
    endRemoveRows();
  }
  // The rows of files the shop has go (a new order begins).
  void DropArrived() {
    std::vector<Row> kept;
    for (Row& row : rows_)
      if (row.state != State::kArrived) kept.push_back(std::move(row));
    if (kept.size() != rows_.size()) Reset(std::move(kept));
  }

  const Row* Find(qint64 id) const {
    const int at = index_.value(id, -1);
    return at < 0 ? nullptr : &rows_[static_cast<std::size_t>(at)];
  }
  void Set(qint64 id, State state, QString detail = {}) {
    const int at = index_.value(id, -1);
    if (at < 0) return;
    Row& row = rows_[static_cast<std::size_t>(at)];
    if (row.state == state && row.detail == detail &&
        (state != State::kSending || row.percent == 0))
      return;
    row.state = state;
    row.percent = 0;
    row.detail = std::move(detail);
    emit dataChanged(index(at, kState), index(at, kDetail));
  }
  // Only a percentage that moved is told: the view draws that cell alone.
  void SetPercent(qint64 id, int percent) {
    const int at = index_.value(id, -1);
    if (at < 0) return;
    Row& row = rows_[static_cast<std::size_t>(at)];
    if (row.state != State::kSending || row.percent == percent) return;
    row.percent = percent;
    emit dataChanged(index(at, kState), index(at, kState));
  }
  void SetName(qint64 id, const QString& name) {
    const int at = index_.value(id, -1);
    if (at < 0 || rows_[static_cast<std::size_t>(at)].name == name) return;
    rows_[static_cast<std::size_t>(at)].name = name;
    emit dataChanged(index(at, kName), index(at, kName));
  }
  // Every row in `from` goes to `to`, but `except`.
  void Replace(State from, State to, qint64 except = 0) {
    for (const Row& row : rows_)
      if (row.state == from && row.id != except && row.id != 0) Set(row.id, to);
  }

 private:
  void Reindex() {
    index_.clear();
    for (std::size_t k = 0; k < rows_.size(); ++k)
      if (rows_[k].id != 0) index_.insert(rows_[k].id, static_cast<int>(k));
  }

  std::vector<Row> rows_;
  QHash<qint64, int> index_;
};

// The past orders, newest first.
class PastOrdersModel final : public QAbstractTableModel {
 public:
  enum Column { kDate, kFiles, kArea, kPrice, kReceipt, kColumns };

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(orders_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : kColumns;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const receipt::PastOrder& order = orders_[static_cast<std::size_t>(index.row())];
    if (role == Qt::ToolTipRole) return QDir::toNativeSeparators(order.folder);
    if (role == Qt::TextAlignmentRole && index.column() != kDate && index.column() != kReceipt)
      return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    switch (index.column()) {
      case kDate:
        return order.date.isEmpty() ? QFileInfo(order.folder).fileName() : order.date;
      case kFiles:
        return static_cast<qulonglong>(order.files.size());
      case kArea:
        return session::Grouped(order.total.area);
      case kPrice:
        return session::Grouped(order.total.price);
      case kReceipt: {
        QString text = order.problems.isEmpty() ? QStringLiteral("完整")
                                                : QStringLiteral("收據不完整: ") +
                                                      order.problems.join(QStringLiteral("; "));
        if (order.total.unpriced > 0)
          text += QStringLiteral("; %1 個檔案未計價").arg(order.total.unpriced);
        return text;
      }
      default:
        return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
      return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
      case kDate:
        return QStringLiteral("日期");
      case kFiles:
        return QStringLiteral("檔案");
      case kArea:
        return QStringLiteral("才");
      case kPrice:
        return QStringLiteral("元");
      case kReceipt:
        return QStringLiteral("收據");
      default:
        return {};
    }
  }

  void Reset(std::vector<receipt::PastOrder> orders) {
    beginResetModel();
    orders_ = std::move(orders);
    endResetModel();
  }
  const receipt::PastOrder& At(int row) const { return orders_.at(static_cast<std::size_t>(row)); }

 private:
  std::vector<receipt::PastOrder> orders_;
};

namespace {

QTableView* MakeTable(QWidget* parent, const QString& name, const QString& accessibleName) {
  auto* table = new QTableView(parent);
  table->setObjectName(name);
  table->setAccessibleName(accessibleName);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setWordWrap(false);
  table->verticalHeader()->hide();
  // One line a row, of one height: thousands of rows cost no measuring.
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  table->horizontalHeader()->setStretchLastSection(true);
  return table;
}

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setAccessibleName(text);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

RecordsTab::RecordsTab(session::OpenOrder& order, session::OrderRun& run,
                       transfer::SendLanes& client, QWidget* parent)
    : QWidget(parent), order_(order), run_(run), client_(client) {
  setObjectName(QStringLiteral("TabSheet3"));
  setAccessibleName(QStringLiteral("傳送紀錄"));
  files_ = new FileStatesModel(this);
  past_ = new PastOrdersModel(this);

  LbRecordsFiles =
      MakeLabel(this, QStringLiteral("LbRecordsFiles"), QStringLiteral("本訂單的檔案"));
  RecordsFiles = MakeTable(this, QStringLiteral("RecordsFiles"), QStringLiteral("本訂單的檔案"));
  RecordsFiles->setModel(files_);
  RecordsFiles->setColumnWidth(FileStatesModel::kName, 220);
  RecordsFiles->setColumnWidth(FileStatesModel::kState, 90);
  LbRecordsFiles->setBuddy(RecordsFiles);
  LbRecordsTotal = MakeLabel(this, QStringLiteral("LbRecordsTotal"), QStringLiteral("本訂單合計"));
  LbRecordsRun = MakeLabel(this, QStringLiteral("LbRecordsRun"), QStringLiteral("傳送狀態"));
  LbRecordsRun->setWordWrap(true);
  LbRecordsPast = MakeLabel(this, QStringLiteral("LbRecordsPast"), QStringLiteral("過去的訂單"));
  RecordsPastOrders =
      MakeTable(this, QStringLiteral("RecordsPastOrders"), QStringLiteral("過去的訂單"));
  RecordsPastOrders->setModel(past_);
  RecordsPastOrders->setColumnWidth(PastOrdersModel::kDate, 150);
  LbRecordsPast->setBuddy(RecordsPastOrders);
  OpenReceiptFolder = new QPushButton(QStringLiteral("開啟收據資料夾"), this);
  OpenReceiptFolder->setObjectName(QStringLiteral("OpenReceiptFolder"));
  OpenReceiptFolder->setAccessibleName(QStringLiteral("開啟收據資料夾"));
  OpenReceiptFolder->setAccessibleDescription(
      QStringLiteral("在檔案管理員開啟所選的過去訂單的收據資料夾; 沒有選取時, 開啟本訂單的"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LbRecordsFiles);
  layout->addWidget(RecordsFiles, 3);
  layout->addWidget(LbRecordsTotal);
  layout->addWidget(LbRecordsRun);
  layout->addWidget(LbRecordsPast);
  layout->addWidget(RecordsPastOrders, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OpenReceiptFolder);
  layout->addLayout(buttons);

  connect(OpenReceiptFolder, &QPushButton::clicked, this, [this] { OpenFolderClick(); });
  connect(RecordsPastOrders->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { UpdateButton(); });
  BindOrder();
  BindRun();
  Rebuild();
  ShowTotal();
  LbRecordsRun->setText(QStringLiteral("等待傳送"));
  UpdateButton();
}

RecordsTab::~RecordsTab() = default;

void RecordsTab::BindOrder() {
  session::WaitingFiles& waiting = order_.Files();
  connect(&waiting, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) {
            const session::WaitingFiles& files = order_.Files();
            // The first file of an order after one that is complete (its
            // receipt done with): a new order begins.
            if (first == 0 && last + 1 == files.Count() && order_.Receipt().Folder().isEmpty() &&
                !run_.Active()) {
              files_->DropArrived();
              folder_.clear();
              atShop_ = {};
              UpdateButton();
            }
            std::vector<FileStatesModel::Row> rows;
            rows.reserve(static_cast<std::size_t>(last - first + 1));
            for (int entry = first; entry <= last; ++entry) {
              const session::FileEntry& file = files.At(entry);
              rows.push_back({file.id, FromCp(files.RemoteName(entry)), file.path, State::kWaiting,
                              0, QString()});
            }
            files_->Append(std::move(rows));
            ShowTotal();
          });
  connect(&waiting, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int first, int last) {
            const session::WaitingFiles& files = order_.Files();
            for (int entry = first; entry <= last; ++entry) {
              const session::FileEntry& file = files.At(entry);
              if (!run_.Active()) {
                // Taken out of the order by the customer.
                files_->Remove(file.id);
                continue;
              }
              // During a run a file leaves the list once the shop has it.
              const qint64 bytes =
                  file.id == inFlight_ ? inFlightBytes_ : QFileInfo(file.path).size();
              files_->Set(file.id, State::kArrived,
                          QStringLiteral("%1 位元組, %2").arg(session::Grouped(bytes), Now()));
              if (retrying_ == file.id) retrying_ = 0;
            }
            FollowFolder();
          });
  connect(&waiting, &QAbstractItemModel::rowsRemoved, this, [this] { ShowTotal(); });
  connect(&waiting, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            // A free name accepted for a file.
            const session::WaitingFiles& files = order_.Files();
            for (int entry = topLeft.row(); entry <= bottomRight.row(); ++entry)
              files_->SetName(files.At(entry).id, FromCp(files.RemoteName(entry)));
          });
  connect(&order_, &session::OpenOrder::changed, this, [this] { FollowFolder(); });
  connect(&order_, &session::OpenOrder::linesAtShop, this, [this] { FollowFolder(); });
}

void RecordsTab::BindRun() {
  connect(&run_, &session::OrderRun::phaseChanged, this, [this](session::OrderRun::Phase phase) {
    using Phase = session::OrderRun::Phase;
    if (run_.Active() && !runActive_) RunStarted();
    if (phase == Phase::kWaitingToRetry || phase == Phase::kSettling) {
      LbRecordsRun->setText(QStringLiteral("重試中: ") + run_.CurrentFile());
      // Files that went out beside the one that broke off wait again.
      files_->Replace(State::kSending, State::kWaiting);
    }
  });
  connect(&run_, &session::OrderRun::status, this, [this](const QString& text) {
    using Phase = session::OrderRun::Phase;
    const Phase phase = run_.GetPhase();
    const bool retrying = phase == Phase::kWaitingToRetry || phase == Phase::kSettling;
    LbRecordsRun->setText((retrying ? QStringLiteral("重試中: ") : QString()) + text);
    if (retrying && retrying_ != 0) files_->Set(retrying_, State::kRetrying, text);
  });
  connect(&run_, &session::OrderRun::fileChanged, this, [this] { FileChanged(); });
  connect(&client_, &transfer::SendLanes::packetSent, this, [this] { Progress(); });
  connect(&run_, &session::OrderRun::finished, this, [this] { RunEnded(); });
}

void RecordsTab::RunStarted() {
  // The lines as the run finds them, before any of them is emptied: the
  // total of the order while it goes (the tab may not have been shown
  // since the sheet last changed).
  ShowTotal(true);
  runActive_ = true;
  inFlight_ = 0;
  retrying_ = 0;
  // The files that failed are sent again by this run.
  files_->Replace(State::kFailed, State::kRetrying);
  LbRecordsRun->setText(QStringLiteral("連線中"));
}

void RecordsTab::FileChanged() {
  const qint64 now = run_.InFlight();
  // The file that went out broke off and is still waiting: the run logs in
  // again and sends it again.
  if (inFlight_ != 0 && inFlight_ != now && order_.Files().IndexOf(inFlight_) >= 0) {
    retrying_ = inFlight_;
    files_->Set(retrying_, State::kRetrying, QStringLiteral("連線中斷, 重新連線後再傳"));
  }
  inFlight_ = now;
  inFlightBytes_ = -1;
  if (now != 0) {
    if (retrying_ == now) retrying_ = 0;
    files_->Set(now, State::kSending);
    if (const int entry = order_.Files().IndexOf(now); entry >= 0)
      inFlightBytes_ = QFileInfo(order_.Files().At(entry).path).size();
  }
  FollowFolder();
}

void RecordsTab::Progress() {
  if (inFlight_ == 0 || run_.InFlight() != inFlight_) return;
  // A last report of the file before may come once the next is in flight:
  // only the counts of an upload of this file's size are its own.
  const std::int64_t total = client_.BytesTotal();
  if (total > 0 && total == inFlightBytes_)
    files_->SetPercent(inFlight_, transfer::FtpClient::Percent(client_.BytesSent(), total));
  // Files going out beside it, on logins of their own: each with its own
  // percentage (one the shop has whole waits at 100% for those before it).
  for (const transfer::SendLanes::Going& going : client_.FilesGoing()) {
    const qint64 id = run_.IdOfFile(going.index);
    if (id == 0 || id == inFlight_) continue;
    const FileStatesModel::Row* row = files_->Find(id);
    if (row == nullptr) continue;
    if (row->state != State::kSending) files_->Set(id, State::kSending);
    if (going.total > 0)
      files_->SetPercent(id, transfer::FtpClient::Percent(going.sent, going.total));
  }
}

void RecordsTab::RunEnded() {
  using Phase = session::OrderRun::Phase;
  runActive_ = false;
  const Phase phase = run_.GetPhase();
  qint64 failed = 0;
  if (phase == Phase::kFailed) {
    const QString reason = FailureText(run_.Failure(), run_.CurrentFile());
    // The file that failed: the one in flight, or the one the run named
    // (a file that could not be read before anything went).
    const session::WaitingFiles& files = order_.Files();
    if (inFlight_ != 0 && files.IndexOf(inFlight_) >= 0) failed = inFlight_;
    const std::string name = ToCp(run_.CurrentFile());
    for (int entry = 0; failed == 0 && entry < files.Count(); ++entry)
      if (files.RemoteName(entry) == name) failed = files.At(entry).id;
    if (failed != 0) files_->Set(failed, State::kFailed, reason);
    LbRecordsRun->setText(QStringLiteral("傳送失敗: ") + reason);
  } else if (phase == Phase::kDone) {
    LbRecordsRun->setText(QStringLiteral("傳送完畢"));
  } else if (phase == Phase::kAborted) {
    LbRecordsRun->setText(QStringLiteral("已中斷上傳"));
  } else if (phase == Phase::kCanceled) {
    LbRecordsRun->setText(QStringLiteral("已取消上傳"));
  }
  files_->Replace(State::kSending, State::kWaiting, failed);
  files_->Replace(State::kRetrying, State::kWaiting, failed);
  inFlight_ = 0;
  retrying_ = 0;
  FollowFolder();
  if (!folder_.isEmpty()) atShop_ = receipt::ReadReceipt(folder_);
  ShowTotal();
  if (isVisible()) RefreshPastOrders();
}

void RecordsTab::FollowFolder() {
  const QString& folder = order_.Receipt().Folder();
  if (folder.isEmpty() || folder == folder_) return;
  folder_ = folder;
  UpdateButton();
  // During a run the rows follow what arrives; an order brought back from
  // an earlier run is read from its receipt.
  if (run_.Active()) return;
  Rebuild();
  ShowTotal();
}

void RecordsTab::Rebuild() {
  std::vector<FileStatesModel::Row> rows;
  const session::WaitingFiles& files = order_.Files();
  std::set<QString> waiting;
  for (int entry = 0; entry < files.Count(); ++entry)
    waiting.insert(FromCp(files.RemoteName(entry)));
  atShop_ = folder_.isEmpty() ? receipt::PastOrder{} : receipt::ReadReceipt(folder_);
  for (const receipt::ListedFile& file : atShop_.files) {
    // A file still waiting is shown as waiting (the run asks the shop what
    // it holds of it).
    if (waiting.count(file.name) != 0) continue;
    rows.push_back({0, file.name, QString(), State::kArrived, 0,
                    QStringLiteral("%1 位元組, %2").arg(session::Grouped(file.bytes), file.time)});
  }
  for (int entry = 0; entry < files.Count(); ++entry) {
    const session::FileEntry& file = files.At(entry);
    rows.push_back(
        {file.id, FromCp(files.RemoteName(entry)), file.path, State::kWaiting, 0, QString()});
  }
  files_->Reset(std::move(rows));
}

void RecordsTab::ShowTotal(bool atRunStart) {
  // During a run the lines being sent are emptied before the shop confirms
  // them: the total stays as the run found it.
  if (run_.Active() && !atRunStart) return;
  qint64 area = atShop_.total.area;
  qint64 price = atShop_.total.price;
  int unpriced = atShop_.total.unpriced;
  const session::WaitingFiles& files = order_.Files();
  const order::OrderSheet& sheet = order_.Sheet();
  for (int entry = 0; entry < files.Count(); ++entry) {
    const session::FileEntry& file = files.At(entry);
    std::string areaCell;
    std::string totalCell;
    if (file.described && file.shopLine) {
      // Counted with the receipt's lines where the receipt holds it.
      if (atShop_.lineNames.count(file.shopLine->cells[order::kColFile - 1]) != 0) continue;
      areaCell = file.shopLine->cells[order::kColArea - 1];
      totalCell = file.shopLine->cells[order::kColTotal - 1];
    } else {
      const int row = order_.RowOfEntry(entry);
      areaCell = sheet.Cell(order::kColArea, row);
      totalCell = sheet.Cell(order::kColTotal, row);
    }
    const std::optional<qint64> lineArea = Whole(areaCell);
    const std::optional<qint64> lineTotal = Whole(totalCell);
    if (!lineArea || !lineTotal) {
      ++unpriced;
      continue;
    }
    area += *lineArea;
    price += *lineTotal;
  }
  QString text = QStringLiteral("本訂單合計: %1 才, %2 元")
                     .arg(session::Grouped(area), session::Grouped(price));
  if (atShop_.total.lines > 0)
    text += QStringLiteral(" (已在輸出中心: %1 才, %2 元)")
                .arg(session::Grouped(atShop_.total.area), session::Grouped(atShop_.total.price));
  if (unpriced > 0) text += QStringLiteral("; %1 個檔案尚未計價").arg(unpriced);
  LbRecordsTotal->setText(text);
  LbRecordsTotal->setAccessibleDescription(text);
}

void RecordsTab::RefreshPastOrders() {
  past_->Reset(receipt::ReadReceipts());
  UpdateButton();
}

void RecordsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The sheet may have changed while another tab showed.
  ShowTotal();
  RefreshPastOrders();
}

void RecordsTab::UpdateButton() {
  OpenReceiptFolder->setEnabled(RecordsPastOrders->selectionModel()->hasSelection() ||
                                !folder_.isEmpty());
}

void RecordsTab::OpenFolderClick() {
  const QModelIndexList selected = RecordsPastOrders->selectionModel()->selectedRows();
  const QString folder = selected.isEmpty() ? folder_ : past_->At(selected.first().row()).folder;
  if (folder.isEmpty()) return;
  if (!QFileInfo(folder).isDir()) {
    seams::ShowError(
        window(), QStringLiteral("收據資料夾 %1 已不存在。").arg(QDir::toNativeSeparators(folder)));
    return;
  }
  if (!seams::OpenFolder(folder))
    seams::ShowError(
        window(), QStringLiteral("無法開啟收據資料夾 %1。").arg(QDir::toNativeSeparators(folder)));
}
