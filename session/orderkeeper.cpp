#include "session/orderkeeper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryFile>

#include <optional>
#include <utility>
#include <vector>

#include "order/cp950.h"
#include "order/sheet.h"
#include "session/receipt.h"
#include "transfer/orderrun.h"

namespace session {
namespace {

// The open order goes to disk this long after the first change since it
// last went, so typing writes it once, not at every key.
constexpr int kKeepDelayMs = 1000;

// A window writes who it is into its lock as it makes it: a lock that names
// nobody this long after it was made is left over.
constexpr qint64 kUnnamedLockSeconds = 10;

// The host name QLockFile writes into its lock files: on Windows the
// COMPUTERNAME variable (it resolves no name there), else the host name.
QString LockHostName() {
#ifdef _WIN32
  return qEnvironmentVariable("COMPUTERNAME");
#else
  return QSysInfo::machineHostName();
#endif
}

// Why nothing can be written into `folder`, as the system says it.
QString WriteProblem(const QString& folder) {
  QTemporaryFile probe(folder + QStringLiteral("/XXXXXX.probe"));
  if (!probe.open()) return probe.errorString();
  if (probe.write(QByteArray(64, 'x')) != 64 || !probe.flush()) return probe.errorString();
  return QStringLiteral("原因不明");
}

}  // namespace

OrderKeeper::OrderKeeper(OpenOrder& order, std::function<qint64()> inFlight, QObject* parent)
    : QObject(parent),
      order_(order),
      inFlight_(std::move(inFlight)),
      lock_(keep::KeptOrderFile() + QStringLiteral(".lock")) {
  delay_.setSingleShot(true);
  delay_.setInterval(kKeepDelayMs);
  connect(&delay_, &QTimer::timeout, this, [this] { Submit(); });
}

OrderKeeper::~OrderKeeper() {
  delay_.stop();
  // What is still to be written goes to disk before the keeper goes.
  if (!writer_) return;
  writer_.reset();
  --KeepersHere();
}

int& OrderKeeper::KeepersHere() {
  static int keepers = 0;
  return keepers;
}

OrderKeeper::Lock OrderKeeper::TakeLock() {
  if (writer_) return Lock::kTaken;
  transfer::RemoveLeftOverDetails();
  const QString lockFile = keep::KeptOrderFile() + QStringLiteral(".lock");
  const QString folder = QFileInfo(lockFile).path();
  const auto cannot = [this](const QString& problem) {
    lockProblem_ = problem;
    return Lock::kCannotMake;
  };
  if (!QDir().mkpath(folder))
    return cannot(QStringLiteral("無法建立資料夾 %1").arg(QDir::toNativeSeparators(folder)));
  // Who holds a lock is read from it: a FIFO there would hold the window up.
  if (const keep::Standing standing = keep::WhatStandsAt(lockFile);
      standing.exists && !standing.regular)
    return cannot(QStringLiteral("%1 是%2, 不是一般檔案")
                      .arg(QDir::toNativeSeparators(lockFile), standing.what));
  lock_.setStaleLockTime(0);
  bool locked = lock_.tryLock(0);
  qint64 pid = 0;
  QString host;
  QString application;
  if (!locked && lock_.error() == QLockFile::LockFailedError && KeepersHere() == 0 &&
      lock_.getLockInfo(&pid, &host, &application) && pid == QCoreApplication::applicationPid() &&
      host == LockHostName()) {
    // The lock names this very process, yet no keeper of it holds it: it
    // was left by a program that had the same process id (Wine gives a new
    // session's programs the ids of the last one).
    lock_.removeStaleLockFile();
    locked = lock_.tryLock(0);
  }
  if (!locked && lock_.error() == QLockFile::LockFailedError &&
      !lock_.getLockInfo(&pid, &host, &application) &&
      QFileInfo(lockFile).lastModified().secsTo(QDateTime::currentDateTime()) >
          kUnnamedLockSeconds) {
    // A lock that names no program holds nothing: it was cut short when a
    // program stopped or the disk was full.
    lock_.removeStaleLockFile();
    locked = lock_.tryLock(0);
  }
  if (!locked && lock_.error() == QLockFile::LockFailedError) return Lock::kHeldElsewhere;
  if (!locked)
    return cannot(QStringLiteral("無法在 %1 建立檔案 (%2)")
                      .arg(QDir::toNativeSeparators(folder), WriteProblem(folder)));
  ++KeepersHere();
  // A write that fails is told on this thread.
  writer_ = std::make_unique<keep::Writer>([this](const QString& error) {
    QMetaObject::invokeMethod(
        this,
        [this, error] {
          if (std::exchange(failureTold_, true)) return;
          emit failed(error);
        },
        Qt::QueuedConnection);
  });
  return Lock::kTaken;
}

OrderKeeper::Found OrderKeeper::FindKept() const {
  Found found;
  found.file = keep::KeptOrderFile();
  if (!keep::WhatStandsAt(found.file).exists) return found;
  // Read without ever waiting: a FIFO or device put there is not read.
  bool notRegular = false;
  const std::optional<QByteArray> bytes =
      keep::ReadRegularFile(found.file, &found.error, &notRegular);
  if (!bytes) {
    found.kind = notRegular ? Found::Kind::kNotAFile : Found::Kind::kCannotRead;
    if (notRegular) found.aside = keep::SetAside();
    return found;
  }
  try {
    found.order = keep::Parse(*bytes);
    found.kind = Found::Kind::kOrder;
  } catch (const keep::Unreadable& error) {
    found.kind = Found::Kind::kDamaged;
    found.error = QString::fromUtf8(error.what());
    found.aside = keep::SetAside();
    return found;
  }
  // The kept order is not taken at its word: only regular files go, and
  // receipts go only into a folder the program made for them.
  keep::Order& order = found.order;
  std::vector<keep::Entry> kept;
  kept.reserve(order.entries.size());
  for (keep::Entry& entry : order.entries) {
    const keep::Standing standing = keep::WhatStandsAt(entry.path);
    if (!standing.exists || standing.regular) {
      kept.push_back(std::move(entry));
      continue;
    }
    found.leftOut << QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(entry.path),
                                                   standing.what);
    if (order.inFlight == entry.id) order.inFlight = 0;
    // Where the shop has its line, it is told that the file does not come,
    // as when the customer takes a file out.
    if (entry.described) {
      keep::Withdrawn& withdrawn = order.withdrawn.emplace_back();
      withdrawn.id = entry.id;
      withdrawn.name = entry.remoteName.empty()
                           ? order::BareName(order::Utf8ToCp950(
                                 QDir::toNativeSeparators(entry.path).toStdString()))
                           : entry.remoteName;
      withdrawn.cells = entry.cells;
      withdrawn.options = entry.options;
    }
  }
  order.entries = std::move(kept);
  if (!order.receiptFolder.isEmpty() && !receipt::IsReceiptFolder(order.receiptFolder)) {
    // A receipt folder of the program's that is gone gets a new one silently.
    const QString receipts = QDir::cleanPath(receipt::ReceiptsFolder());
    const QFileInfo folder(QDir::cleanPath(order.receiptFolder));
    if (folder.exists() || folder.path() != receipts)
      found.refusedReceiptFolder = order.receiptFolder;
    order.receiptFolder.clear();
  }
  return found;
}

void OrderKeeper::SetAside() const {
  keep::SetAside();
}

void OrderKeeper::Schedule() {
  if (writer_ && settled_ && !delay_.isActive()) delay_.start();
}

void OrderKeeper::Submit() {
  delay_.stop();
  if (!writer_ || !settled_) return;
  // An order with no file waiting and no notice to send is complete (or
  // was never begun).
  if (order_.Files().Count() == 0 && order_.Withdrawals().empty())
    writer_->Remove();
  else
    writer_->Save(order_.ToKept(inFlight_()));
}

void OrderKeeper::Flush() {
  Submit();
  if (writer_) writer_->Flush();
}

}  // namespace session
