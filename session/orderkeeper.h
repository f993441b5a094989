#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

#include "session/keptorder.h"
#include "session/openorder.h"

// Keeps the open order on disk while the program runs: shortly after each
// change, on a writer thread, removed once no file waits. One window keeps
// it (a lock file); a second window works without. At start-up it finds the
// order an earlier run kept, for the window to offer.
namespace session {

class OrderKeeper final : public QObject {
  Q_OBJECT

 public:
  // `inFlight` names the entry whose upload has begun (0: none) when the
  // order is written.
  OrderKeeper(OpenOrder& order, std::function<qint64()> inFlight, QObject* parent = nullptr);
  // Writes what is still to be written first.
  ~OrderKeeper() override;
  OrderKeeper(const OrderKeeper&) = delete;
  OrderKeeper& operator=(const OrderKeeper&) = delete;

  // Takes the lock: kHeldElsewhere where another window of the program
  // keeps its order (a lock left by a program that no longer runs is taken
  // over), kCannotMake where no lock can be made there (the folder cannot be
  // written, or something other than a file stands at the lock's place):
  // LockProblem() says what. Removes the temporary folders of order details
  // files killed runs left (they hold a customer's details) first.
  enum class Lock { kTaken, kHeldElsewhere, kCannotMake };
  Lock TakeLock();
  // What kept the lock from being made (for kCannotMake).
  const QString& LockProblem() const { return lockProblem_; }
  bool Keeping() const { return writer_ != nullptr; }

  // What an earlier run left.
  struct Found {
    enum class Kind {
      kNothing,
      kCannotRead,  // the file is there but cannot be read: `error`
      kDamaged,     // not a kept order of this format: `error`, moved to `aside`
      kNotAFile,    // not a regular file: `error` says what it is, moved to `aside`
      kOrder,       // `order`
    };
    Kind kind = Kind::kNothing;
    QString file;
    QString error;
    QString aside;
    // Of an order, as it may be continued: an entry whose path is not a
    // regular file (a FIFO, a folder, a device) is left out (the shop is
    // told where it has its line), and a receipt folder that is not one of
    // the program's is not used.
    keep::Order order;
    // The paths left out, each with what it is.
    QStringList leftOut;
    // The receipt folder the kept order named, where it was not used.
    QString refusedReceiptFolder;
  };
  Found FindKept() const;
  // The kept order goes to the folder of orders set aside (the customer
  // starts a new one).
  void SetAside() const;

  // From now on the order is kept (once the window settled what was found).
  void Settle() { settled_ = true; }
  bool Settled() const { return settled_; }
  // The order changed: it is kept shortly.
  void Schedule();
  // Hands the order to the writer now (removes it when no file waits).
  void Submit();
  // Submits and waits until it is written (before the window closes).
  void Flush();

 signals:
  // A write failed (said once, on the keeper's thread).
  void failed(const QString& error);

 private:
  // How many keepers of this process hold the lock.
  static int& KeepersHere();

  OpenOrder& order_;
  std::function<qint64()> inFlight_;
  QLockFile lock_;
  QString lockProblem_;
  bool settled_ = false;
  bool failureTold_ = false;
  QTimer delay_;
  std::unique_ptr<keep::Writer> writer_;
};

}  // namespace session
