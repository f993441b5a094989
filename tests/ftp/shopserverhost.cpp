// Runs one of the shops' FTP servers (ShopServer) for a test that cannot
// start it itself: a Windows test under Wine starts this Linux program by its
// path and talks to it through files in a control folder, as Wine gives a
// Linux program none of the Windows process's standard streams.
//
//   shop_server_host CONTROL KIND TLS_CERT TLS_KEY MAX_RATE INBOX_BYTES ADDRESS
//
// KIND is vsftpd, proftpd or pure-ftpd; an empty TLS_CERT means plain FTP.
// Once the server takes connections, CONTROL/ready holds its port, user,
// password and inbox folder, a line each (CONTROL/failed the reason when it
// cannot start). Then each file CONTROL/command-N ("freeze 1", "freeze 0",
// "grow BYTES", "restart KIND TLS_CERT TLS_KEY MAX_RATE INBOX_BYTES ADDRESS", "log",
// "mirror": CONTROL/mirror made to hold the inbox's files under names Windows
// can hold) is answered in CONTROL/result-N. The server stops and this program ends
// when CONTROL/stop appears or CONTROL goes, and after half an hour at most.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSaveFile>
#include <QThread>

#include <cstdio>

#include "inbox.h"
#include "shopserver.h"

namespace {

bool Put(const QString& path, const QByteArray& text) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

bool ParseOptions(const QStringList& words, ShopServer::Options* options) {
  if (words.size() != 6) return false;
  const QString& kind = words[0];
  if (kind == QLatin1String("vsftpd")) {
    options->kind = ShopServer::Kind::kVsftpd;
  } else if (kind == QLatin1String("proftpd")) {
    options->kind = ShopServer::Kind::kProftpd;
  } else if (kind == QLatin1String("pure-ftpd")) {
    options->kind = ShopServer::Kind::kPureFtpd;
  } else {
    return false;
  }
  options->tlsCertFile = words[1] == QLatin1String("-") ? QString() : words[1];
  options->tlsKeyFile = words[2] == QLatin1String("-") ? QString() : words[2];
  bool rateOk = false;
  bool bytesOk = false;
  options->maxRateBytesPerSecond = words[3].toLongLong(&rateOk);
  options->inboxBytes = words[4].toLongLong(&bytesOk);
  options->address = words[5];
  return rateOk && bytesOk;
}

QByteArray Ready(const ShopServer& server) {
  return QByteArray::number(server.Port()) + '\n' + server.User().toUtf8() + '\n' +
         server.Password().toUtf8() + '\n' + server.InboxDir().toUtf8() + '\n';
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Started from Wine, argv[0] is a Windows path ("Z:\\...\\shop_server_host"):
  // as the application name it would put backslashes into the temporary
  // folder's name, which the Windows side reads as separators.
  QCoreApplication::setApplicationName(QStringLiteral("shop_server_host"));
  const QStringList args = app.arguments().mid(1);
  if (args.size() != 7) {
    std::fprintf(stderr,
                 "usage: shop_server_host CONTROL KIND TLS_CERT TLS_KEY MAX_RATE INBOX_BYTES "
                 "ADDRESS\n");
    return 2;
  }
  const QString control = args[0];
  ShopServer::Options options;
  if (!ParseOptions(args.mid(1), &options)) {
    Put(control + QStringLiteral("/failed"), "bad options\n");
    return 2;
  }
  ShopServer server(options);
  QString error;
  if (!server.Start(&error)) {
    Put(control + QStringLiteral("/failed"), error.toUtf8() + '\n');
    return 1;
  }
  Put(control + QStringLiteral("/ready"), Ready(server));

  const QDeadlineTimer lifetime(30 * 60 * 1000);
  int next = 1;
  while (!lifetime.hasExpired() && QFile::exists(control) &&
         !QFile::exists(control + QStringLiteral("/stop"))) {
    QFile command(control + QStringLiteral("/command-%1").arg(next));
    if (!command.open(QIODevice::ReadOnly)) {
      QThread::msleep(20);
      continue;
    }
    const QStringList words =
        QString::fromUtf8(command.readAll().trimmed()).split(QLatin1Char(' '));
    QByteArray result = "ok\n";
    if (words.value(0) == QLatin1String("freeze")) {
      server.Freeze(words.value(1) == QLatin1String("1"));
    } else if (words.value(0) == QLatin1String("grow")) {
      if (!server.GrowInbox(words.value(1).toLongLong())) result = "failed\n";
    } else if (words.value(0) == QLatin1String("restart")) {
      ShopServer::Options again;
      if (!ParseOptions(words.mid(1), &again)) {
        result = "failed: bad options\n";
      } else if (!server.Restart(again, &error)) {
        result = "failed: " + error.toUtf8() + '\n';
      } else {
        result = "ok\n" + Ready(server);
      }
    } else if (words.value(0) == QLatin1String("mirror")) {
      if (!inbox::Mirror(server.InboxDir(), control + QStringLiteral("/mirror")))
        result = "failed\n";
    } else if (words.value(0) == QLatin1String("log")) {
      result = "ok\n" + server.Log();
    } else {
      result = "failed: unknown command\n";
    }
    Put(control + QStringLiteral("/result-%1").arg(next), result);
    ++next;
  }
  server.Stop();
  return 0;
}
