// ShopServer for the Windows build of the tests, run under Wine: the Linux
// program shop_server_host (tests/ftp/shopserverhost.cpp, from the Linux
// build) runs the server and answers through files in a control folder; the
// inbox is read through Wine's drive Z:, the Linux root.
#include "shopserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QThread>

#include "ftpserverfixture.h"
#include "inbox.h"

namespace {

QString HostProgram() {
  return QStringLiteral("Z:") + QStringLiteral(SHOP_SERVER_HOST);
}

QStringList OptionWords(const ShopServer::Options& options) {
  auto path = [](const QString& file) {
    return file.isEmpty() ? QStringLiteral("-") : ServerPath(file);
  };
  return {ShopServer::Name(options.kind),
          path(options.tlsCertFile),
          path(options.tlsKeyFile),
          QString::number(options.maxRateBytesPerSecond),
          QString::number(options.inboxBytes),
          options.address};
}

// Waits (bounded) for a file the host writes whole, and reads it.
bool AwaitFile(const QString& path, QByteArray* text, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    QFile file(path);
    // The host's QSaveFile renames a finished file into place, so one that opens is complete.
    if (file.open(QIODevice::ReadOnly)) {
      *text = file.readAll();
      return true;
    }
    // Checked after the attempt, so a timeout of 0 still tries once.
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
}

}  // namespace

ShopServer::ShopServer(Options options) : options_(std::move(options)) {}

ShopServer::~ShopServer() {
  Stop();
}

QString ShopServer::Unavailable() {
  if (QStringLiteral(SHOP_SERVER_HOST).isEmpty() || !QFile::exists(HostProgram()))
    return QStringLiteral("no shop_server_host from the Linux build (SHOP_SERVER_HOST)");
  if (!QFile::exists(QStringLiteral("Z:/var/cache/online-output/ftp-servers/account")))
    return QStringLiteral("no account of scripts/ftp-servers");
  return {};
}

bool ShopServer::TakeReady(const QByteArray& text, QString* error) {
  const QList<QByteArray> lines = text.split('\n');
  bool ok = false;
  const uint port = lines.value(0).toUInt(&ok);
  // The range is checked before the cast to quint16, which would turn 65536 into 0; the size check
  // covers lines[1] to lines[3] below.
  if (lines.size() < 4 || !ok || port == 0 || port > 65535) {
    if (error) *error = QStringLiteral("unexpected answer of shop_server_host: ") + text;
    return false;
  }
  port_ = static_cast<quint16>(port);
  user_ = QString::fromUtf8(lines[1]);
  password_ = QString::fromUtf8(lines[2]);
  inbox_ = QStringLiteral("Z:") + QString::fromUtf8(lines[3]);
  return true;
}

bool ShopServer::Start(QString* error) {
  if (!dir_.isValid()) {
    if (error) *error = QStringLiteral("no temporary folder");
    return false;
  }
  control_ = dir_.filePath(QStringLiteral("control"));
  QDir().mkpath(control_);
  // Each new host process counts its commands from 1 again.
  commands_ = 0;
  if (!QProcess::startDetached(HostProgram(),
                               QStringList{ServerPath(control_)} + OptionWords(options_))) {
    if (error) *error = QStringLiteral("cannot start ") + HostProgram();
    return false;
  }
  // Set before the host has answered, so that Stop() on a timeout, or the destructor after an
  // unreadable answer, still writes the stop file.
  running_ = true;
  const QDeadlineTimer deadline(120000);
  QByteArray text;
  while (!deadline.hasExpired()) {
    // The 50 ms wait here paces the loop; the look for "failed" does not wait.
    if (AwaitFile(control_ + QStringLiteral("/ready"), &text, 50)) return TakeReady(text, error);
    if (AwaitFile(control_ + QStringLiteral("/failed"), &text, 0)) {
      // A host that wrote "failed" exits by itself, so it needs no stop file.
      running_ = false;
      if (error) *error = QString::fromUtf8(text);
      return false;
    }
  }
  Stop();
  if (error) *error = QStringLiteral("shop_server_host did not start the server in time");
  return false;
}

QByteArray ShopServer::Command(const QByteArray& command) {
  if (!running_) return "failed: not running\n";
  // The first command is number 1, and the host looks only for the next number in turn.
  const QString number = QString::number(++commands_);
  // The command appears under its name only at commit(), so the polling host cannot read half a
  // line.
  QSaveFile file(control_ + QStringLiteral("/command-") + number);
  if (!file.open(QIODevice::WriteOnly) || file.write(command + '\n') < 0 || !file.commit())
    return "failed: cannot write the command\n";
  QByteArray result;
  if (!AwaitFile(control_ + QStringLiteral("/result-") + number, &result, 120000))
    return "failed: no answer\n";
  return result;
}

bool ShopServer::Restart(Options options, QString* error) {
  options_ = std::move(options);
  const QByteArray result =
      Command("restart " + OptionWords(options_).join(QLatin1Char(' ')).toUtf8());
  if (!result.startsWith("ok\n")) {
    if (error) *error = QString::fromUtf8(result);
    return false;
  }
  // Without its leading "ok\n" the answer has the same lines as the ready file: port, user,
  // password, inbox.
  return TakeReady(result.mid(3), error);
}

void ShopServer::Stop() {
  if (!running_) return;
  // Cleared first, so a second call, such as the destructor's, does nothing and later commands
  // fail at once.
  running_ = false;
  QFile stop(control_ + QStringLiteral("/stop"));
  // The host checks only that the file exists, so it stays empty.
  stop.open(QIODevice::WriteOnly);
  stop.close();
  // The host stops the server and goes; its port stops taking connections. No
  // wait here: the next server gets a free port of its own.
}

bool ShopServer::GrowInbox(qint64 bytes) {
  return Command("grow " + QByteArray::number(bytes)).startsWith("ok");
}

void ShopServer::Freeze(bool frozen) {
  Command(frozen ? "freeze 1" : "freeze 0");
}

// Each call has the host make the mirror again, so files that arrived since the last call show up.
// The const_cast is there because Command() changes commands_; the ShopServer object itself must
// therefore not be declared const.
QString ShopServer::InboxView() const {
  const QString mirror = control_ + QStringLiteral("/mirror");
  if (!const_cast<ShopServer*>(this)->Command("mirror").startsWith("ok")) return {};
  return mirror;
}

QByteArray ShopServer::Log() const {
  return const_cast<ShopServer*>(this)->Command("log").mid(3);
}
