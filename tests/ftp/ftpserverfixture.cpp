#include "ftpserverfixture.h"

#include "inbox.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace {

constexpr const char* kPython = "/usr/bin/python3";

QString RandomPassword() {
  static constexpr char kChars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  QString password = QStringLiteral("pw-");
  for (int i = 0; i < 16; ++i) {
    password += QLatin1Char(kChars[QRandomGenerator::global()->bounded(int(sizeof(kChars) - 1))]);
  }
  return password;
}

}  // namespace

bool ProcessEventsUntil(const std::function<bool()>& condition, int timeoutMs) {
  if (condition()) return true;
  const QDeadlineTimer deadline(timeoutMs);
  bool met = false;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    met = condition();
    if (met || deadline.hasExpired()) loop.quit();
  });
  poll.start(10);
  loop.exec();
  return met;
}

FtpServerProcess::FtpServerProcess() : FtpServerProcess(Options{}) {}

FtpServerProcess::FtpServerProcess(Options options) : options_(std::move(options)) {
  if (options_.password.isEmpty()) options_.password = RandomPassword();
  inbox_ = dir_.filePath(QStringLiteral("inbox"));
  logPath_ = dir_.filePath(QStringLiteral("commands.log"));
  eventsPath_ = dir_.filePath(QStringLiteral("events.log"));
  releasePath_ = dir_.filePath(QStringLiteral("release"));
  QDir().mkpath(inbox_);
  process_.setProgram(QString::fromLatin1(kPython));
  process_.setProcessChannelMode(QProcess::SeparateChannels);
}

FtpServerProcess::~FtpServerProcess() {
  Stop();
  // Qt cannot name files whose names are not UTF-8 (code page 950 uploads), so
  // the inbox is emptied byte-wise before the temporary folder goes.
  inbox::RemoveAll(inbox_);
}

QStringList FtpServerProcess::Arguments() const {
  QStringList args{QStringLiteral(FTP_SERVER_SCRIPT),
                   QStringLiteral("--root"),
                   inbox_,
                   QStringLiteral("--log"),
                   logPath_,
                   QStringLiteral("--user"),
                   options_.user,
                   QStringLiteral("--events"),
                   eventsPath_,
                   QStringLiteral("--release"),
                   releasePath_,
                   QStringLiteral("--lifetime"),
                   QString::number(options_.lifetimeSeconds)};
  if (options_.refuseLogin) args << QStringLiteral("--refuse-login");
  if (options_.refuseStore) args << QStringLiteral("--refuse-store");
  if (options_.refuseStoreInBig5) args << QStringLiteral("--refuse-store-big5");
  if (options_.closeAtStore) args << QStringLiteral("--close-at-store");
  if (options_.noDataConnection) args << QStringLiteral("--no-data-connection");
  if (options_.silentGreeting) args << QStringLiteral("--silent-greeting");
  if (options_.throttleBytesPerSecond > 0) {
    args << QStringLiteral("--throttle") << QString::number(options_.throttleBytesPerSecond);
  }
  for (const QString& fault : options_.faults) args << QStringLiteral("--fault") << fault;
  if (options_.idleTimeoutSeconds > 0)
    args << QStringLiteral("--idle-timeout") << QString::number(options_.idleTimeoutSeconds);
  if (options_.afterDataDelaySeconds > 0) {
    args << QStringLiteral("--after-data-delay") << QString::number(options_.afterDataDelaySeconds);
  }
  if (options_.holdFinalReply) args << QStringLiteral("--hold-final-reply");
  if (options_.midDataAfterBytes > 0)
    args << QStringLiteral("--mid-data-after") << QString::number(options_.midDataAfterBytes);
  if (options_.discardUploads) args << QStringLiteral("--discard");
  if (options_.deleteIncomplete) args << QStringLiteral("--delete-incomplete");
  if (!options_.tlsCertFile.isEmpty()) {
    args << QStringLiteral("--tls-cert") << options_.tlsCertFile;
    if (options_.tlsRequired) args << QStringLiteral("--tls-required");
  }
  return args;
}

bool FtpServerProcess::Start(QString* error, int startTimeoutMs) {
  auto fail = [&](const QString& why) {
    if (error) *error = why + QStringLiteral(" ") + QString::fromLocal8Bit(ErrorOutput());
    Stop();
    return false;
  };
  if (!dir_.isValid()) return fail(QStringLiteral("no temporary folder:") + dir_.errorString());
  if (process_.state() != QProcess::NotRunning) return fail(QStringLiteral("already started"));

  // The password goes through stdin, never the command line.
  process_.setArguments(Arguments());
  process_.start(QIODevice::ReadWrite);
  if (!process_.waitForStarted(startTimeoutMs)) {
    return fail(QStringLiteral("cannot start %1: %2")
                    .arg(QString::fromLatin1(kPython), process_.errorString()));
  }
  process_.write(options_.password.toUtf8() + '\n');
  process_.waitForBytesWritten(startTimeoutMs);

  const QDeadlineTimer deadline(startTimeoutMs);
  QByteArray out;
  while (!deadline.hasExpired()) {
    out += process_.readAllStandardOutput();
    const qsizetype end = out.indexOf('\n');
    if (end >= 0) {
      const QByteArray line = out.left(end).trimmed();
      bool ok = false;
      const uint port = line.startsWith("PORT ") ? line.mid(5).toUInt(&ok) : 0;
      if (!ok || port == 0 || port > 65535) {
        return fail(QStringLiteral("unexpected first line: ") + QString::fromLatin1(line));
      }
      port_ = static_cast<quint16>(port);
      return true;
    }
    if (process_.state() == QProcess::NotRunning) {
      return fail(QStringLiteral("the server ended before telling its port."));
    }
    process_.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 200)));
  }
  return fail(QStringLiteral("no port within %1 ms.").arg(startTimeoutMs));
}

void FtpServerProcess::Stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(5000);
}

bool FtpServerProcess::IsRunning() const {
  return process_.state() == QProcess::Running;
}

QString FtpServerProcess::InboxDir() const {
  return inbox_;
}

QList<QByteArray> FtpServerProcess::InboxNames() const {
  return inbox::Names(inbox_);
}

bool FtpServerProcess::InboxFile(const QByteArray& rawName, QByteArray* content) const {
  return inbox::File(inbox_, rawName, content);
}

qint64 FtpServerProcess::InboxFileSize(const QByteArray& rawName) const {
  return inbox::FileSize(inbox_, rawName);
}

qint64 FtpServerProcess::InboxCount(const QByteArray& rawName) const {
  QByteArray text;
  if (!InboxFile(rawName + ".count", &text)) return -1;
  bool ok = false;
  const qint64 count = text.trimmed().toLongLong(&ok);
  return ok ? count : -1;
}

namespace {

// The complete lines of a log the server appends to.
QList<QByteArray> LogLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray all = file.readAll();
  // A line still being written has no line end yet; it is left for later.
  const qsizetype lastEnd = all.lastIndexOf('\n');
  all.truncate(lastEnd + 1);
  QList<QByteArray> lines = all.split('\n');
  lines.removeLast();  // the empty piece after the last line end
  return lines;
}

}  // namespace

QList<QByteArray> FtpServerProcess::Commands() const {
  return LogLines(logPath_);
}

QList<QByteArray> FtpServerProcess::Events() const {
  return LogLines(eventsPath_);
}

bool FtpServerProcess::HasEvent(const QByteArray& prefix) const {
  for (const QByteArray& line : Events())
    if (line.startsWith(prefix)) return true;
  return false;
}

void FtpServerProcess::Release() {
  // Written whole and renamed, so the server never reads half a number.
  QSaveFile file(releasePath_);
  if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(++released_)) < 0 ||
      !file.commit())
    qFatal("cannot write %s", qPrintable(releasePath_));
}

bool FtpServerProcess::WaitForEventBlocking(const QByteArray& prefix, int timeoutMs) const {
  const QDeadlineTimer deadline(timeoutMs);
  while (!HasEvent(prefix)) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(10);
  }
  return true;
}

QByteArray FtpServerProcess::ErrorOutput() {
  return process_.readAllStandardError();
}
