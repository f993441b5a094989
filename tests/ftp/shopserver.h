#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "inbox.h"

// One of Debian's FTP servers that shops run (vsftpd, proftpd, pure-ftpd),
// set up as the README tells a shop: an upload-only inbox for one account,
// files arriving read-only, no overwriting, failed uploads removed where the
// server can. It runs on 127.0.0.1 (or Options::address) on free ports outside
// the kernel's ephemeral range, with a private configuration in a temporary
// folder, for the account that scripts/ftp-servers made.
//
//   ShopServer server({ShopServer::Kind::kVsftpd});
//   if (!server.Start(&error)) ...       // needs root and scripts/ftp-servers
//   ... upload to server.Port() as server.User() / server.Password() ...
//   server.InboxFileSize("a.jpg")
class ShopServer final {
 public:
  enum class Kind { kVsftpd, kProftpd, kPureFtpd };
  struct Options {
    Kind kind = Kind::kVsftpd;
    // Logins and data only over TLS, with this PEM certificate and key (the
    // servers' own TLS defaults otherwise: TLS 1.2 and 1.3, session reuse
    // required on data connections where the server has it). vsftpd needs an
    // RSA key for TLS 1.2: its default ciphers are ECDHE-RSA only.
    QString tlsCertFile;
    QString tlsKeyFile;
    // Greater than 0: uploads are taken in at most this many bytes a second
    // (for a test that must stop one mid-file).
    qint64 maxRateBytesPerSecond = 0;
    // Greater than 0: the inbox is a disk of this size (a tmpfs), for a
    // test of the shop's disk running full.
    qint64 inboxBytes = 0;
    // The loopback address the server listens on and takes its data
    // connections from, passive and active alike: another than 127.0.0.1
    // (LoopbackLine::ServerAddress()) lets a test's rules catch every packet
    // of the server's connections by address.
    QString address = QStringLiteral("127.0.0.1");
  };

  explicit ShopServer(Options options);
  ~ShopServer();
  ShopServer(const ShopServer&) = delete;
  ShopServer& operator=(const ShopServer&) = delete;

  static QString Name(Kind kind);
  // Empty when the servers can be started here; else why not (not root, no
  // scripts/ftp-servers run).
  static QString Unavailable();

  // Starts the server and waits (bounded) until it takes connections.
  bool Start(QString* error);
  void Stop();
  // Stops it and starts it again, on another port, with `options` and the
  // same inbox.
  bool Restart(Options options, QString* error);

  QString Host() const { return options_.address; }
  quint16 Port() const { return port_; }
  QString User() const { return user_; }
  QString Password() const { return password_; }

  // The inbox disk (Options::inboxBytes) made this size: room again.
  bool GrowInbox(qint64 bytes);
  // Stops (true) or resumes (false) the server and its logins' processes:
  // a stalled server that reads nothing and answers nothing.
  void Freeze(bool frozen);

  QString InboxDir() const { return inbox_; }
  QList<QByteArray> InboxNames() const;
  bool InboxFile(const QByteArray& rawName, QByteArray* content = nullptr) const;
  qint64 InboxFileSize(const QByteArray& rawName) const;
  // The server's own log so far, and its TLS log where it keeps one apart
  // (for failure messages).
  QByteArray Log() const;

 private:
  bool WriteConfiguration(QString* error);
  // The folder the inbox's files are read from: the inbox itself, or under
  // Wine a mirror of it under names Windows can hold (inbox::WindowsName).
  QString InboxView() const;

  Options options_;
  QTemporaryDir dir_;
  QString inbox_;
  QString user_;
  QString password_;
  quint16 port_ = 0;
  bool inboxMounted_ = false;
  QProcess process_;
#ifdef _WIN32
  // Under Wine: the Linux host program's control folder and what it said.
  bool TakeReady(const QByteArray& text, QString* error);
  QByteArray Command(const QByteArray& command);
  QString control_;
  int commands_ = 0;
  bool running_ = false;
#endif
};

inline QString ShopServer::Name(Kind kind) {
  switch (kind) {
    case Kind::kVsftpd:
      return QStringLiteral("vsftpd");
    case Kind::kProftpd:
      return QStringLiteral("proftpd");
    case Kind::kPureFtpd:
      return QStringLiteral("pure-ftpd");
  }
  return {};
}

#ifndef _WIN32
inline QString ShopServer::InboxView() const {
  return inbox_;
}
#endif

inline QList<QByteArray> ShopServer::InboxNames() const {
  return inbox::Names(InboxView());
}

inline bool ShopServer::InboxFile(const QByteArray& rawName, QByteArray* content) const {
  return inbox::File(InboxView(), rawName, content);
}

inline qint64 ShopServer::InboxFileSize(const QByteArray& rawName) const {
  return inbox::FileSize(InboxView(), rawName);
}
