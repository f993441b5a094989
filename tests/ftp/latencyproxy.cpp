/*
 * Runs a Python script as a process of its own that forwards connections with a delay, and learns
 * which port it listens on. Normally the port arrives as a line on its standard output and a kill
 * ends it; in a Windows build it is started detached, and the port and the stop request are files
 * in a control folder. Start has to succeed before the port means anything, and its failures go
 * through Stop. The connection count comes from the log file named on the script's command line.
 */
#include "latencyproxy.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include "ftpserverfixture.h"

#include <utility>

LatencyProxy::LatencyProxy(Options options) : options_(std::move(options)) {
#ifdef _WIN32
  // Under Wine, as FtpServerProcess does: Linux's python by its path on Z:.
  process_.setProgram(QStringLiteral("Z:/usr/bin/python3"));
#else
  process_.setProgram(QStringLiteral("/usr/bin/python3"));
#endif
  // Standard output carries the PORT line that Start parses; error text mixed into it would break
  // that, and is read separately for the failure message.
  process_.setProcessChannelMode(QProcess::SeparateChannels);
}

LatencyProxy::~LatencyProxy() {
  Stop();
}

bool LatencyProxy::Start(QString* error, int startTimeoutMs) {
  auto fail = [&](const QString& why) {
    if (error)
      *error = why + QStringLiteral(" ") + QString::fromLocal8Bit(process_.readAllStandardError());
    Stop();
    return false;
  };
  if (!dir_.isValid()) return fail(QStringLiteral("no temporary folder: ") + dir_.errorString());
  QStringList arguments{QStringLiteral(LATENCY_PROXY_SCRIPT),
                        QStringLiteral("--to"),
                        QString::number(options_.targetPort),
                        QStringLiteral("--delay-ms"),
                        QString::number(options_.delayMs),
                        QStringLiteral("--log"),
                        ServerPath(dir_.filePath(QStringLiteral("connections.log"))),
                        QStringLiteral("--lifetime"),
                        QString::number(options_.lifetimeSeconds)};
#ifdef _WIN32
  // Wine gives the Linux program no standard streams: the port and the stop
  // go through a control folder.
  const QString control = dir_.filePath(QStringLiteral("control"));
  QDir().mkpath(control);
  arguments << QStringLiteral("--control") << ServerPath(control);
  if (!QProcess::startDetached(process_.program(), arguments))
    return fail(QStringLiteral("cannot start the proxy"));
  // From here Stop must write the stop file: process_ itself was never started, so there is
  // nothing to kill through it.
  startedThroughFiles_ = true;
  QByteArray text;
  if (!ProcessEventsUntil(
          [&] {
            QFile file(control + QStringLiteral("/port"));
            if (!file.open(QIODevice::ReadOnly)) return false;
            text = file.readAll();
            return true;
          },
          startTimeoutMs))
    return fail(QStringLiteral("no port within %1 ms.").arg(startTimeoutMs));
  port_ = static_cast<quint16>(text.trimmed().toUInt());
  return port_ != 0;
#endif
  process_.setArguments(arguments);
  // Write open: the proxy ends when its stdin does.
  process_.start(QIODevice::ReadWrite);
  if (!process_.waitForStarted(startTimeoutMs))
    return fail(QStringLiteral("cannot start the proxy: ") + process_.errorString());

  const QDeadlineTimer deadline(startTimeoutMs);
  QByteArray out;
  while (!deadline.hasExpired()) {
    // The line may come in pieces, such as "PORT 40" and "123\n", so it is parsed only once the
    // newline is there.
    out += process_.readAllStandardOutput();
    const qsizetype end = out.indexOf('\n');
    if (end >= 0) {
      const QByteArray line = out.left(end).trimmed();
      bool ok = false;
      // "PORT 40123" gives 40123; another first line leaves `ok` false and fails the start.
      const uint port = line.startsWith("PORT ") ? line.mid(5).toUInt(&ok) : 0;
      if (!ok || port == 0 || port > 65535)
        return fail(QStringLiteral("unexpected first line: ") + QString::fromLatin1(line));
      port_ = static_cast<quint16>(port);
      return true;
    }
    if (process_.state() == QProcess::NotRunning)
      return fail(QStringLiteral("the proxy ended before telling its port."));
    // Waits in slices of at most 200 ms, so that a proxy that ended or a passed deadline is
    // noticed soon.
    process_.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 200)));
  }
  return fail(QStringLiteral("no port within %1 ms.").arg(startTimeoutMs));
}

void LatencyProxy::Stop() {
  if (startedThroughFiles_) {
    // Cleared first, so a second Stop, such as the destructor's after an explicit one, finds
    // process_ not running and returns.
    startedThroughFiles_ = false;
    QFile stop(dir_.filePath(QStringLiteral("control/stop")));
    stop.open(QIODevice::WriteOnly);
    return;
  }
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(5000);
}

int LatencyProxy::Connections() const {
  QFile file(dir_.filePath(QStringLiteral("connections.log")));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  // Counted with the newline, so a line still being written does not count yet. A log that cannot
  // be opened counts as no connections.
  return static_cast<int>(file.readAll().count("accepted\n"));
}
