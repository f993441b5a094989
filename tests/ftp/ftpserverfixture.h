#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>

// The limit of every wait for a state in the tests: far more than any state
// takes to come on a machine busy with other builds. A wait that runs out
// fails and says what it waited for.
inline constexpr int kStateTimeoutMs = 120000;

// Runs the event loop until `condition` holds (checked every 10 ms); false
// when `timeoutMs` passed first.
bool ProcessEventsUntil(const std::function<bool()>& condition, int timeoutMs = kStateTimeoutMs);

// The path a Linux program started by this test names `path` by: the path
// itself on Linux; under Wine, the Linux file behind the Windows path.
QString ServerPath(const QString& path);

// A real FTP server on 127.0.0.1 (or Options::address) for tests: tests/ftp/ftpserver.py
// (pyftpdlib) run by /usr/bin/python3 on a free port, serving a temporary inbox folder to one user
// with write permission, logging every command line it receives.
//
//   FtpServerProcess server;                 // or FtpServerProcess server(options)
//   if (!server.Start(&error)) ...           // waits at most 20 s for the port
//   settings.host = server.Host().toStdString();   // "127.0.0.1"
//   settings.port = server.Port();
//   settings.user = server.User().toStdString();
//   settings.password = server.Password().toStdString();
//   ... upload ...
//   server.InboxFile("name") / server.Commands()
//
// The destructor kills the server. The server also exits by itself when this
// process goes away (its stdin ends) and after Options::lifetimeSeconds.
//
// Tests wait for states, never for times: the server logs what it did
// (Events(): an upload paused at a "mid-data...=<pause>" rule, a final reply
// held, the bytes a data connection brought, an idle login closed), and a
// paused upload or a held reply goes on only when the test calls Release().
// Needs Qt Core only, so GoogleTest and Qt Test tests can both use it.
class FtpServerProcess final {
 public:
  struct Options {
    QString user = QStringLiteral("upload");
    // Empty: a random password is made; read it with Password().
    QString password;
    // PASS is answered "530 Login incorrect.".
    bool refuseLogin = false;
    // STOR is answered "552 Disk full".
    bool refuseStore = false;
    // STOR is answered "552 磁碟空間不足" written in code page 950.
    bool refuseStoreInBig5 = false;
    // The control connection is closed, without a reply, when STOR arrives.
    bool closeAtStore = false;
    // PORT is answered 200 but the server never opens the data connection, so
    // STOR waits for it.
    bool noDataConnection = false;
    // Not empty: the server opens its active data connections from this
    // loopback address ("127.0.0.2"), not from the one the client reaches.
    QString activeFrom;
    // Connections are accepted but never greeted.
    bool silentGreeting = false;
    // Greater than 0: uploads are received at most this many bytes a second.
    qint64 throttleBytesPerSecond = 0;
    // With a throttle, greater than 0: the data connections' receive buffer,
    // so what the server has not read stays with the client as on a slow line.
    int receiveBufferBytes = 0;
    // Replies in place of the normal ones, "WHEN[#N][ NAME]=REPLY" as the
    // server's --fault takes them: "STOR b.jpg=553 Not allowed",
    // "greeting=421 Too many users", "after-data#1=451 Local error".
    QStringList faults;
    // Greater than 0: an idle control connection is told "421 ..." and closed.
    double idleTimeoutSeconds = 0;
    // Greater than 0: the final reply of a STOR comes this much later.
    double afterDataDelaySeconds = 0;
    // The final reply of every STOR (normal or an after-data fault) waits
    // until Release(); the event "held NAME #K" says it waits.
    bool holdFinalReply = false;
    // Where a "mid-data" fault strikes: once an upload has brought this many
    // bytes ("mid-data#1=426 Aborted", "mid-data#1=<none>", "mid-data=<close>",
    // "mid-data b.jpg=<pause>": stop reading until Release()).
    qint64 midDataAfterBytes = 0;
    // Uploads are counted, not stored: the inbox gets "<name>.count" holding
    // the number of bytes received (see InboxCount).
    bool discardUploads = false;
    // An upload that fails leaves nothing in the inbox (the event "deleted
    // NAME" says it went), as the shops' servers are set up.
    bool deleteIncomplete = false;
    // Not empty: the server speaks FTPS with this PEM certificate and key.
    QString tlsCertFile;
    // With a certificate: plain control and data connections are refused.
    bool tlsRequired = false;
    // The server exits by itself after this many seconds: a last resort for
    // a test process that hangs, far beyond what any test takes on a busy
    // machine.
    int lifetimeSeconds = 1800;
    // The loopback address the server listens on and takes its data
    // connections from: another than 127.0.0.1 (LoopbackLine::ServerAddress())
    // lets a test's rules catch every packet of the server's by address.
    QString address = QStringLiteral("127.0.0.1");
  };

  FtpServerProcess();
  explicit FtpServerProcess(Options options);
  ~FtpServerProcess();

  FtpServerProcess(const FtpServerProcess&) = delete;
  FtpServerProcess& operator=(const FtpServerProcess&) = delete;

  // Starts the server and waits (at most startTimeoutMs) for its port. On
  // failure returns false, puts the reason into *error and stops the process.
  bool Start(QString* error = nullptr, int startTimeoutMs = 20000);
  // Kills the server and waits for it to end (bounded). Safe to call twice.
  void Stop();
  bool IsRunning() const;

  QString Host() const { return options_.address; }
  quint16 Port() const { return port_; }
  QString User() const { return options_.user; }
  QString Password() const { return options_.password; }

  // The folder the user's uploads land in (owned and removed by this object).
  QString InboxDir() const;
  // The names in the inbox as raw bytes (code page 950 names stay exact).
  QList<QByteArray> InboxNames() const;
  // True and the content when the inbox holds a file with these raw name bytes.
  bool InboxFile(const QByteArray& rawName, QByteArray* content = nullptr) const;
  // The size of that file, or -1 when there is none.
  qint64 InboxFileSize(const QByteArray& rawName) const;
  // With discardUploads: the number of bytes an upload under these name bytes
  // brought, or -1 when none ended.
  qint64 InboxCount(const QByteArray& rawName) const;

  // The command lines the server received so far, in order, as raw bytes
  // without the line end ("USER upload", "PASS ****", "STOR <name bytes>").
  // A CR or LF inside a received line appears as the two characters \r or \n.
  QList<QByteArray> Commands() const;
  // What the server did so far, a line each (see tests/ftp/ftpserver.py):
  // "paused NAME BYTES #K", "held NAME #K", "received NAME BYTES",
  // "stored NAME", "idle-closed".
  QList<QByteArray> Events() const;
  // The logins that sent files: control connections with USER that asked
  // for a data connection (the client's second login, which only asks
  // sizes, is not counted).
  int FileLogins() const;
  // The commands of each control connection, by the order the server
  // accepted them (from 1), as in Commands().
  std::map<int, QList<QByteArray>> CommandsByConnection() const;
  // True when an event line starts with `prefix`.
  bool HasEvent(const QByteArray& prefix) const;
  // Lets the oldest paused upload or held reply that still waits go on.
  void Release();
  // Waits until an event line starts with `prefix`, polling the log and
  // sleeping: for a caller that must hold its thread (a test that keeps the
  // window busy). True when one came within timeoutMs.
  bool WaitForEventBlocking(const QByteArray& prefix, int timeoutMs) const;

  // Whatever the server wrote to stderr so far (for failure messages).
  QByteArray ErrorOutput();

 private:
  QStringList Arguments() const;
  bool StartThroughFiles(QString* error, int startTimeoutMs);

  Options options_;
  QTemporaryDir dir_;
  QString inbox_;
  QString logPath_;
  QString eventsPath_;
  QString releasePath_;
  QString controlPath_;
  bool startedThroughFiles_ = false;
  int released_ = 0;
  QProcess process_;
  quint16 port_ = 0;
};
