#include "session/orderkeeper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <utility>

#include "transfer/orderrun.h"

namespace session {
namespace {

// The open order goes to disk this long after the first change since it
// last went, so typing writes it once, not at every key.
constexpr int kKeepDelayMs = 1000;

// The host name QLockFile writes into its lock files: on Windows the
// COMPUTERNAME variable (it resolves no name there), else the host name.
QString LockHostName() {
#ifdef _WIN32
  return qEnvironmentVariable("COMPUTERNAME");
#else
  return QSysInfo::machineHostName();
#endif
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

bool OrderKeeper::TakeLock() {
  if (writer_) return true;
  transfer::RemoveLeftOverDetails();
  QDir().mkpath(QFileInfo(keep::KeptOrderFile()).path());
  lock_.setStaleLockTime(0);
  bool locked = lock_.tryLock(0);
  qint64 pid = 0;
  QString host;
  QString application;
  if (!locked && KeepersHere() == 0 && lock_.getLockInfo(&pid, &host, &application) &&
      pid == QCoreApplication::applicationPid() && host == LockHostName()) {
    // The lock names this very process, yet no keeper of it holds it: it
    // was left by a program that had the same process id (Wine gives a new
    // session's programs the ids of the last one).
    lock_.removeStaleLockFile();
    locked = lock_.tryLock(0);
  }
  if (!locked) return false;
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
  return true;
}

OrderKeeper::Found OrderKeeper::FindKept() const {
  Found found;
  QFile file(keep::KeptOrderFile());
  found.file = file.fileName();
  if (!file.exists()) return found;
  if (!file.open(QIODevice::ReadOnly)) {
    found.kind = Found::Kind::kCannotRead;
    found.error = file.errorString();
    return found;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  try {
    found.order = keep::Parse(bytes);
    found.kind = Found::Kind::kOrder;
  } catch (const keep::Unreadable& error) {
    found.kind = Found::Kind::kDamaged;
    found.error = QString::fromUtf8(error.what());
    found.aside = keep::SetAside();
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
