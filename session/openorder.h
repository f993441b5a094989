#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "order/sheet.h"
#include "session/cp950text.h"
#include "session/keptorder.h"
#include "session/orderrun.h"
#include "session/receipt.h"
#include "session/waitingfiles.h"
#include "transfer/orderdetails.h"

// The open order: its lines (the order sheet), the waiting files, the
// remark, and the receipt of what of it reached the shop. The window shows
// and edits it; the order run sends it (RunOrder); the kept order is made
// from it.
namespace session {

// What the order details files say above the lines, besides the remark
// (code page 950): the window's title line and the customer's details.
struct OrderHeader {
  std::string title;
  std::string name;
  std::string telephone;
  std::string address;
};

class OpenOrder final : public QObject, public RunOrder {
  Q_OBJECT

 public:
  explicit OpenOrder(receipt::Receipt::Clock clock, QObject* parent = nullptr);

  // Where the order details files take their header from (the window's fields).
  void SetHeaderSource(std::function<OrderHeader()> header) { header_ = std::move(header); }

  order::OrderSheet& Sheet() { return sheet_; }
  const order::OrderSheet& Sheet() const { return sheet_; }
  WaitingFiles& Files() { return files_; }
  const WaitingFiles& Files() const { return files_; }
  receipt::Receipt& Receipt() { return receipt_; }

  // The remark (code page 950).
  const std::string& Remark() const { return remark_; }
  void SetRemark(std::string remark);

  // What adding files did: the last line each default went into (0: none),
  // and the chosen files whose names code page 950 cannot hold (refused).
  struct Added {
    int lastLine = 0;
    int lastMaterial = 0;
    int lastCopies = 0;
    int lastUnitPrice = 0;
    QStringList refused;
  };
  // Appends the chosen files to the waiting list and their lines to the
  // sheet, each line with its defaults and finishing text; a line without a
  // size proposes one from its image when it is first shown.
  Added AddFiles(const QStringList& chosen);
  // Takes entry `entry` and its line out of the order. Where the shop has
  // its line already, the next run tells the shop the file will not come.
  void Cancel(int entry);
  // The names of the files withdrawn whose notice reached the shop since
  // the last call.
  QStringList TakeNotified();
  // Gives every other line that takes edits the line of entry `entry`.
  void ApplyToAll(int entry);

  // The entry whose line sheet row `row` holds (-1: none), and back. They
  // differ from row - 1 while a run has sent files whose lines are still in
  // the sheet (they go when the run ends).
  int EntryOfRow(int row) const;
  int RowOfEntry(int entry) const;
  // Whether sheet row `row` takes edits: a spare row, or the line of a
  // waiting file whose line the shop does not have yet. Lines the shop has,
  // and those of files sent while their run goes on, take none.
  bool LineTakesEdits(int row) const;
  // The line the shop has of sheet row `row`'s file, where it has one.
  const ShopLine* ShopLineOfRow(int row) const;

  // The size proposed from the image of sheet row `row`'s file (width,
  // height, dpi; empty: none). Read from the image when first asked.
  QStringList ProposedSize(int row);
  // Once the line has a width or height of the customer's, its proposal
  // goes; true when a shown proposal went.
  bool DropProposalOnceSized(int row);

  // The file of entry `entry` reached the shop: it leaves the waiting list;
  // its line stays until DropSentLines (removing lines one by one would move
  // every line below, once per file).
  void FileSent(int entry);
  // Removes the lines of the files sent; true when there were any.
  bool DropSentLines();

  // The order's total over every waiting file's line (the line the shop has
  // where it has one): 才, price, and the files whose line has no price.
  struct Total {
    qint64 area = 0;
    qint64 price = 0;
    int unpriced = 0;
  };
  Total OrderTotal() const;

  // The open order as it is kept, and back. FromKept appends the kept
  // entries and lines to this (empty) order; it returns the paths (native
  // separators) of files no longer where they were.
  // `inFlight`: the entry whose upload has begun (0: none).
  keep::Order ToKept(qint64 inFlight) const;
  QStringList FromKept(const keep::Order& kept);

  // RunOrder: the order as the run sends it.
  std::vector<PlanEntry> Entries() const override;
  std::vector<Withdrawal> Withdrawals() const override;
  void LeaveWhole(qint64 id) override;
  void Rename(qint64 id, const std::string& name, bool described) override;
  std::unique_ptr<transfer::OrderDetailsFile> WriteDetails(const std::string& detailsFirst,
                                                           const std::string& startStamp,
                                                           std::vector<qint64>* ids) override;
  void Described(const std::vector<qint64>& ids,
                 const transfer::OrderDetailsFile& details) override;
  void NotDescribed(const std::vector<qint64>& ids,
                    const transfer::OrderDetailsFile& details) override;
  std::unique_ptr<transfer::OrderDetailsFile> WriteReplacement(
      const Replacement& replacement, const std::string& startStamp) override;
  void Replaced(const Replacement& replacement) override;
  std::vector<RunFile> FilesToSend() const override;
  std::optional<RunFile> FirstUnreadable(std::string* why) const override;
  std::vector<OrderConcern> Concerns() const override;
  void Sent(qint64 id) override;
  void MarkUnconfirmed(qint64 id) override;

 signals:
  // Something of the order that is kept changed (not the sheet's cells: the
  // sheet's view tells of those).
  void changed();
  // The lines of an order details file were emptied as it goes out (their
  // options too), or given back after it failed.
  void linesEmptied();
  void linesBack();
  // The shop confirmed an order details file: those lines are the shop's now.
  void linesAtShop();

 private:
  // Takes the entry and its line out (the shop is told nothing).
  void RemoveEntry(int entry);
  // A short order details file of one line: `name`, with the line the shop
  // has where there is one, and `remark`.
  std::unique_ptr<transfer::OrderDetailsFile> WriteShortDetails(
      const std::string& name, const std::optional<ShopLine>& shopLine,
      const std::string& detailsFirst, const QString& remark, const std::string& startStamp);

  order::OrderSheet sheet_;
  WaitingFiles files_;
  receipt::Receipt receipt_;
  std::string remark_;
  std::function<OrderHeader()> header_;
  receipt::Receipt::Clock clock_;
  qint64 lastEntryId_ = 0;
  // Sheet rows (ascending) of the files sent whose lines are still there.
  std::vector<int> sentRows_;
  // Files taken out after the shop got their lines, until their notice
  // reaches the shop.
  std::vector<keep::Withdrawn> withdrawn_;
  QStringList notified_;
};

}  // namespace session
