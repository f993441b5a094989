#include "latencyproxy.h"

#include <QDeadlineTimer>
#include <QFile>

#include <utility>

LatencyProxy::LatencyProxy(Options options) : options_(std::move(options)) {
  process_.setProgram(QStringLiteral("/usr/bin/python3"));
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
  process_.setArguments({QStringLiteral(LATENCY_PROXY_SCRIPT), QStringLiteral("--to"),
                         QString::number(options_.targetPort), QStringLiteral("--delay-ms"),
                         QString::number(options_.delayMs), QStringLiteral("--log"),
                         dir_.filePath(QStringLiteral("connections.log")),
                         QStringLiteral("--lifetime"), QString::number(options_.lifetimeSeconds)});
  // Write open: the proxy ends when its stdin does.
  process_.start(QIODevice::ReadWrite);
  if (!process_.waitForStarted(startTimeoutMs))
    return fail(QStringLiteral("cannot start the proxy: ") + process_.errorString());

  const QDeadlineTimer deadline(startTimeoutMs);
  QByteArray out;
  while (!deadline.hasExpired()) {
    out += process_.readAllStandardOutput();
    const qsizetype end = out.indexOf('\n');
    if (end >= 0) {
      const QByteArray line = out.left(end).trimmed();
      bool ok = false;
      const uint port = line.startsWith("PORT ") ? line.mid(5).toUInt(&ok) : 0;
      if (!ok || port == 0 || port > 65535)
        return fail(QStringLiteral("unexpected first line: ") + QString::fromLatin1(line));
      port_ = static_cast<quint16>(port);
      return true;
    }
    if (process_.state() == QProcess::NotRunning)
      return fail(QStringLiteral("the proxy ended before telling its port."));
    process_.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 200)));
  }
  return fail(QStringLiteral("no port within %1 ms.").arg(startTimeoutMs));
}

void LatencyProxy::Stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(5000);
}

int LatencyProxy::Connections() const {
  QFile file(dir_.filePath(QStringLiteral("connections.log")));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return static_cast<int>(file.readAll().count("accepted\n"));
}
