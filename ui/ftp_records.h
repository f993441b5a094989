#pragma once

#include <QString>
#include <QWidget>

#include <set>
#include <string>

#include "session/receipts.h"

class QLabel;
class QPushButton;
class QShowEvent;
class QTableView;
class FileStatesModel;
class PastOrdersModel;

namespace session {
class OpenOrder;
class OrderRun;
}  // namespace session
namespace transfer {
class SendLanes;
}  // namespace transfer

// The tab "傳送紀錄": every file of the open order with its state (等待,
// 傳送中 n%, 已送達 with its bytes and time, 失敗 with the reason, 重試中),
// the whole order's total including what the shop has already, and the
// past orders from their receipts, with a button that opens a receipt's
// folder. It only shows: nothing in it changes the order.
//
// It follows the order and the run by their signals; while files go out it
// changes the one row whose file changed, and the percentage only when it
// moved (the client reports at most every 20 ms).
class RecordsTab final : public QWidget {
  Q_OBJECT

 public:
  RecordsTab(session::OpenOrder& order, session::OrderRun& run, transfer::SendLanes& client,
             QWidget* parent);
  ~RecordsTab() override;

  QLabel* LbRecordsFiles = nullptr;
  QTableView* RecordsFiles = nullptr;
  QLabel* LbRecordsTotal = nullptr;
  QLabel* LbRecordsRun = nullptr;
  QLabel* LbRecordsPast = nullptr;
  QTableView* RecordsPastOrders = nullptr;
  QPushButton* OpenReceiptFolder = nullptr;

  // The folder of the open order's receipt, also once the order is
  // complete (until a new order begins); "" while nothing reached the shop.
  const QString& OrderFolder() const { return folder_; }
  // Reads the past orders again (done whenever the tab is shown and after a
  // run, while it shows).
  void RefreshPastOrders();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BindOrder();
  void BindRun();
  // The rows of a receipt read anew: the files it lists, then the waiting ones.
  void Rebuild();
  // The open order's receipt folder, as soon as it has one.
  void FollowFolder();
  void RunStarted();
  void FileChanged();
  void Progress();
  void RunEnded();
  // `atRunStart`: the run has just begun and has emptied no line yet.
  void ShowTotal(bool atRunStart = false);
  void OpenFolderClick();
  void UpdateButton();

  session::OpenOrder& order_;
  session::OrderRun& run_;
  transfer::SendLanes& client_;
  FileStatesModel* files_ = nullptr;
  PastOrdersModel* past_ = nullptr;
  QString folder_;
  // What the receipt of folder_ holds of the order's lines (read when the
  // folder is found and after each run).
  receipt::PastOrder atShop_;
  // The file the run sends, as the tab last heard.
  qint64 inFlight_ = 0;
  // Its size as it went out (-1: unknown).
  qint64 inFlightBytes_ = -1;
  // The file whose send broke off and that the run sends again.
  qint64 retrying_ = 0;
  bool runActive_ = false;
};
