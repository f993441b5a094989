#include "shopserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMultiHash>
#include <QRandomGenerator>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "inbox.h"

namespace {

// Where scripts/ftp-servers put the servers and the account.
QString Cache() {
  // An empty variable counts as unset.
  const QByteArray set = qgetenv("FTP_SERVERS_CACHE");
  return set.isEmpty() ? QStringLiteral("/var/cache/online-output/ftp-servers")
                       : QString::fromLocal8Bit(set);
}

// "user password", as scripts/ftp-servers wrote it.
bool ReadAccount(QString* user, QString* password) {
  QFile file(Cache() + QStringLiteral("/account"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Exactly two fields are accepted, so a password with a blank in it fails here, and the caller's
  // strings stay untouched.
  const QList<QByteArray> parts = file.readAll().trimmed().split(' ');
  if (parts.size() != 2) return false;
  *user = QString::fromLatin1(parts[0]);
  *password = QString::fromLatin1(parts[1]);
  return true;
}

sockaddr_in SocketAddress(const QString& host, quint16 port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr) != 1)
    address.sin_addr.s_addr = htonl(INADDR_NONE);
  return address;
}

// The control port and the passive data ports after it.
constexpr int kPorts = 21;

// The ports the kernel hands out to connections that bind no port of their
// own (/proc/sys/net/ipv4/ip_local_port_range).
std::pair<int, int> EphemeralPorts() {
  QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
  if (file.open(QIODevice::ReadOnly)) {
    const QList<QByteArray> words = file.readAll().simplified().split(' ');
    bool lowOk = false;
    bool highOk = false;
    const int low = words.value(0).toInt(&lowOk);
    const int high = words.value(1).toInt(&highOk);
    if (lowOk && highOk && low <= high) return {low, high};
  }
  return {32768, 60999};
}

// 0 when a server can bind `port` of `host` now, as the servers bind (with
// SO_REUSEADDR); else the errno of the refusal.
int BindRefusal(const QString& host, quint16 port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = SocketAddress(host, port);
  const int refusal =
      ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  ::close(s);
  return refusal;
}

// The first of kPorts ports of `host` in a row that a server can bind now.
// They are taken outside the ephemeral ports: a client's socket keeps its
// ephemeral port through TIME_WAIT, and such a port cannot be bound again even
// with SO_REUSEADDR, so a machine that has just made thousands of short
// connections has few runs of free ports there; and no outgoing connection
// takes one of these ports between this probe and the server's bind. 0 and
// what was tried in *tried when there is none.
quint16 FreePortRange(const QString& host, QString* tried) {
  const auto [ephemeralLow, ephemeralHigh] = EphemeralPorts();
  // Starts of runs that end below the ephemeral ports or begin above them;
  // above 10000, clear of the ports services commonly listen on.
  QList<std::pair<int, int>> starts;
  if (ephemeralLow - kPorts >= 10000) starts.append({10000, ephemeralLow - kPorts});
  if (ephemeralHigh + 1 <= 65535 - kPorts + 1)
    starts.append({std::max(ephemeralHigh + 1, 10000), 65535 - kPorts + 1});
  // The kernel's ephemeral ports cover everything: probe among them all the same.
  if (starts.isEmpty()) starts.append({10000, 65535 - kPorts + 1});
  qint64 choices = 0;
  for (const auto& [low, high] : starts) choices += high - low + 1;

  constexpr int kAttempts = 200;
  int refusedPort = 0;
  int refusal = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    qint64 pick = QRandomGenerator::global()->bounded(choices);
    int first = 0;
    for (const auto& [low, high] : starts) {
      if (pick <= high - low) {
        first = low + static_cast<int>(pick);
        break;
      }
      pick -= high - low + 1;
    }
    bool allFree = true;
    for (int p = first; p < first + kPorts && allFree; ++p) {
      if (const int why = BindRefusal(host, static_cast<quint16>(p)); why != 0) {
        allFree = false;
        refusedPort = p;
        refusal = why;
      }
    }
    if (allFree) return static_cast<quint16>(first);
  }
  QStringList ranges;
  for (const auto& [low, high] : starts)
    ranges << QStringLiteral("%1-%2").arg(low).arg(high + kPorts - 1);
  *tried = QStringLiteral(
               "no %1 free ports in a row on %2: %3 random runs tried in %4 (the kernel's "
               "ephemeral ports are %5-%6); the last refused was %7: %8")
               .arg(kPorts)
               .arg(host)
               .arg(kAttempts)
               .arg(ranges.join(QStringLiteral(", ")))
               .arg(ephemeralLow)
               .arg(ephemeralHigh)
               .arg(refusedPort)
               .arg(QString::fromLocal8Bit(std::strerror(refusal)));
  return 0;
}

bool Listening(const QString& host, quint16 port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = SocketAddress(host, port);
  const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return up;
}

bool WriteFile(const QString& path, const QByteArray& text, QString* error) {
  QFile file(path);
  // A short write counts as a failure too, not only a file that cannot be opened.
  if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size()) return true;
  *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
  return false;
}

// Runs `program` with `input` on its standard input; false and the reason
// when it does not end well within 30 s. Its output goes to `output` if set.
bool Run(const QString& program, const QStringList& arguments, const QByteArray& input,
         QString* error, QByteArray* output = nullptr) {
  QProcess process;
  // A caller that wants the output gets standard output alone, so that a warning cannot end up in
  // the hash. Otherwise both streams are merged, for the failure message.
  process.setProcessChannelMode(output ? QProcess::SeparateChannels : QProcess::MergedChannels);
  process.start(program, arguments);
  process.write(input);
  // The end of input lets a program finish that reads until there is no more.
  process.closeWriteChannel();
  if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
      process.exitCode() == 0) {
    if (output) *output = process.readAllStandardOutput();
    return true;
  }
  *error = program + QStringLiteral(" failed: ") +
           QString::fromLocal8Bit(process.readAllStandardError() + process.readAllStandardOutput());
  return false;
}

// Puts a SHA-512 crypt hash of `password` in place of the one pure-pw wrote
// into the password file `path` (one user). pure-pw's argon2id takes seconds
// of CPU at every login, and the tests log in dozens of times; pure-ftpd
// checks any crypt(3) hash the same way.
bool UseQuickPasswordHash(const QString& path, const QString& password, QString* error) {
  // The password goes in on standard input, not as an argument, so the process list does not show
  // it.
  QByteArray hash;
  if (!Run(QStringLiteral("openssl"),
           {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-stdin")},
           password.toUtf8() + '\n', error, &hash))
    return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read ") + path;
    return false;
  }
  // The entry is a line of fields joined by colons, with the hash as the second: "shop:<old
  // hash>:1001:..." becomes "shop:$6$...:1001:...". A crypt hash holds no colon, so joining the
  // fields again keeps the others in place.
  QList<QByteArray> fields = file.readAll().trimmed().split(':');
  file.close();
  // Checked before the file is touched: an entry too short to have a hash field, or output that is
  // no SHA-512 crypt hash, leaves it as it was.
  if (fields.size() < 3 || !hash.trimmed().startsWith("$6$")) {
    *error = QStringLiteral("unexpected pure-pw entry or hash in ") + path;
    return false;
  }
  fields[1] = hash.trimmed();
  return WriteFile(path, fields.join(':') + '\n', error);
}

}  // namespace

// The modifier runs in the child between fork and exec. setsid makes the server the leader of a
// new process group whose number is its own pid, which is what lets Stop signal the group as -pid
// without hitting the test process. inbox_ is only a path here; Start makes the folder.
ShopServer::ShopServer(Options options) : options_(std::move(options)) {
  inbox_ = dir_.filePath(QStringLiteral("inbox"));
  // The servers' own processes run as the account; they reach only the inbox.
  // The server goes with the test process, also when that is killed (a
  // test run stopped by hand or by its time limit).
  process_.setChildProcessModifier([] {
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  });
  process_.setProcessChannelMode(QProcess::MergedChannels);
}

// The order matters. Stopped processes must run again before they can act on SIGTERM, and the
// tmpfs must be unmounted before its mount point can be removed; MNT_DETACH does that even if
// something still has it open. The inbox is removed here by raw names, before the temporary
// folder's own destructor runs, since Qt cannot name every file in it.
ShopServer::~ShopServer() {
  Freeze(false);
  Stop();
  if (inboxMounted_) ::umount2(QFile::encodeName(inbox_).constData(), MNT_DETACH);
  inbox::RemoveAll(inbox_);
}

// Remounting changes the size limit and keeps the files, so uploads can go on in the same inbox.
// The flags are given again because a remount sets them anew. False when the inbox is a plain
// folder.
bool ShopServer::GrowInbox(qint64 bytes) {
  if (!inboxMounted_) return false;
  const QByteArray size = "size=" + QByteArray::number(bytes);
  return ::mount(nullptr, QFile::encodeName(inbox_).constData(), nullptr,
                 MS_REMOUNT | MS_NOSUID | MS_NODEV, size.constData()) == 0;
}

namespace {

// The processes descended from `root` (its children, theirs, ...), from
// /proc: vsftpd makes each login's process the leader of a session of its
// own, so the server's process group does not hold them.
QList<pid_t> Descendants(pid_t root) {
  // One pass over /proc collects parent and child pairs; the walk afterwards needs no more file
  // reads.
  QMultiHash<pid_t, pid_t> children;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = entry.toInt(&number);
    // Skips entries of /proc that are no processes, such as "self" or "sys".
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    // A process may end between the listing and this open; it is simply left out.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // "pid (comm) state ppid ...": the command may hold blanks and brackets.
    const QByteArray line = stat.readAll();
    // Counting starts after the last closing bracket. "812 (my (x) d) S 700 ..." leaves "S 700
    // ...", so fields[0] is the state and fields[1] the parent, 700.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1) children.insert(static_cast<pid_t>(fields[1].toInt()), pid);
  }
  QList<pid_t> found;
  QList<pid_t> next = {root};
  // Goes level by level: each child found is queued to have its own children looked up. `root`
  // itself is not in the result. The cap ends the walk even if entries read at different moments
  // should form a loop.
  while (!next.isEmpty() && found.size() < 10000) {
    const pid_t parent = next.takeFirst();
    for (const pid_t child : children.values(parent)) {
      found << child;
      next << child;
    }
  }
  return found;
}

}  // namespace

// Does nothing when no server runs, so the destructor may call it at any time. The list of
// processes is complete before the first signal goes out, and the server itself is signalled
// first.
void ShopServer::Freeze(bool frozen) {
  if (process_.state() == QProcess::NotRunning) return;
  const auto root = static_cast<pid_t>(process_.processId());
  for (const pid_t pid : QList<pid_t>{root} + Descendants(root))
    ::kill(pid, frozen ? SIGSTOP : SIGCONT);
}

// Root is needed for the tmpfs mount and for giving the inbox to another account. Start asks this
// first, and a test can ask it beforehand to skip itself.
QString ShopServer::Unavailable() {
  if (::geteuid() != 0) return QStringLiteral("the shops' FTP servers need root");
  QString user;
  QString password;
  if (!ReadAccount(&user, &password))
    return QStringLiteral("no account in %1: run scripts/ftp-servers").arg(Cache());
  return {};
}

bool ShopServer::WriteConfiguration(QString* error) {
  const QString dir = dir_.path();
  const bool tls = !options_.tlsCertFile.isEmpty();
  const QString passive = QStringLiteral("%1 %2").arg(port_ + 1).arg(port_ + 20);
  switch (options_.kind) {
    case Kind::kVsftpd: {
      // The README's vsftpd set-up, on this port, logging the protocol.
      QDir().mkpath(dir + QStringLiteral("/user_conf"));
      QDir().mkpath(dir + QStringLiteral("/empty"));
      QByteArray conf = QStringLiteral(
                            "listen=YES\nlisten_address=%5\npasv_address=%5\nlisten_port=%1\n"
                            "background=NO\nanonymous_enable=NO\nlocal_enable=YES\n"
                            "write_enable=YES\nchroot_local_user=YES\n"
                            "allow_writeable_chroot=YES\nuser_config_dir=%2/user_conf\n"
                            "delete_failed_uploads=YES\npasv_min_port=%3\npasv_max_port=%4\n"
                            "pam_service_name=vsftpd\nsecure_chroot_dir=%2/empty\n"
                            "seccomp_sandbox=NO\nconnect_from_port_20=NO\n"
                            "log_ftp_protocol=YES\nxferlog_enable=YES\n"
                            "xferlog_std_format=NO\nvsftpd_log_file=%2/ftp.log\n")
                            .arg(port_)
                            .arg(dir)
                            .arg(port_ + 1)
                            .arg(port_ + 20)
                            .arg(options_.address)
                            .toUtf8();
      if (options_.maxRateBytesPerSecond > 0)
        conf += "local_max_rate=" + QByteArray::number(options_.maxRateBytesPerSecond) + '\n';
      if (tls) {
        conf += QStringLiteral(
                    "ssl_enable=YES\nrsa_cert_file=%1\nrsa_private_key_file=%2\n"
                    "force_local_logins_ssl=YES\nforce_local_data_ssl=YES\n")
                    .arg(options_.tlsCertFile, options_.tlsKeyFile)
                    .toUtf8();
      }
      const QByteArray user =
          QStringLiteral(
              "local_root=%1\n"
              "cmds_allowed=USER,PASS,PWD,TYPE,PORT,EPRT,PASV,EPSV,STOR,SIZE,QUIT,NOOP,"
              "FEAT,SYST,OPTS,AUTH,PBSZ,PROT\n"
              "dirlist_enable=NO\ndownload_enable=NO\nfile_open_mode=0444\nlocal_umask=0337\n")
              .arg(inbox_)
              .toUtf8();
      return WriteFile(dir + QStringLiteral("/vsftpd.conf"), conf, error) &&
             WriteFile(dir + QStringLiteral("/user_conf/") + user_, user, error);
    }
    case Kind::kProftpd: {
      const QString root = Cache() + QStringLiteral("/proftpd");
      QString tlsBlock;
      if (tls) {
        tlsBlock = QStringLiteral(
                       "LoadModule mod_tls.c\n<IfModule mod_tls.c>\nTLSEngine on\n"
                       "TLSRequired on\nTLSRSACertificateFile %1\n"
                       "TLSRSACertificateKeyFile %2\nTLSLog %3/tls.log\n</IfModule>\n")
                       .arg(options_.tlsCertFile, options_.tlsKeyFile, dir);
      }
      const QByteArray conf =
          QStringLiteral(
              "ModulePath %1/usr/lib/proftpd\nModuleControlsACLs insmod,rmmod allow user root\n"
              "%2ServerType standalone\nSocketBindTight on\nDefaultAddress %8\n"
              "Port %3\nPassivePorts %4\nUser nobody\nGroup nogroup\nUseIPv6 off\n"
              "RequireValidShell off\nAuthOrder mod_auth_pam.c* mod_auth_unix.c\n"
              "DefaultRoot %5\nPidFile %6/proftpd.pid\nScoreboardFile %6/proftpd.scoreboard\n"
              "DelayTable none\nWtmpLog off\nSystemLog %6/system.log\n"
              "ExtendedLog %6/ftp.log ALL\n"
              "AllowOverwrite off\nDeleteAbortedStores on\nUmask 0337\n%7"
              "<Directory %5>\n"
              "  <Limit READ DIRS RNFR RNTO DELE MKD XMKD RMD XRMD SITE>\n    DenyAll\n"
              "  </Limit>\n  <Limit SIZE>\n    AllowAll\n  </Limit>\n"
              "</Directory>\n")
              .arg(root, tlsBlock)
              .arg(port_)
              .arg(passive, inbox_, dir,
                   options_.maxRateBytesPerSecond > 0
                       ? QStringLiteral("TransferRate STOR %1\n")
                             .arg(static_cast<double>(options_.maxRateBytesPerSecond) / 1024.0)
                       : QString(),
                   options_.address)
              .toUtf8();
      return WriteFile(dir + QStringLiteral("/proftpd.conf"), conf, error);
    }
    case Kind::kPureFtpd: {
      // A virtual user of pure-ftpd's own password file, mapped to the account.
      const QString bin = Cache() + QStringLiteral("/pure-ftpd/usr/bin/pure-pw");
      const QString passwd = dir + QStringLiteral("/pureftpd.passwd");
      const QByteArray twice = (password_ + u'\n' + password_ + u'\n').toUtf8();
      QFile::remove(passwd);  // from a start before
      QFile::remove(dir + QStringLiteral("/pureftpd.pdb"));
      return Run(bin,
                 {QStringLiteral("useradd"), user_, QStringLiteral("-u"), user_,
                  QStringLiteral("-d"), inbox_, QStringLiteral("-f"), passwd},
                 twice, error) &&
             UseQuickPasswordHash(passwd, password_, error) &&
             Run(bin,
                 {QStringLiteral("mkdb"), dir + QStringLiteral("/pureftpd.pdb"),
                  QStringLiteral("-f"), passwd},
                 {}, error);
    }
  }
  return false;
}

bool ShopServer::Start(QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = why + QStringLiteral("\n") + QString::fromLocal8Bit(Log());
    Stop();
    return false;
  };
  if (const QString why = Unavailable(); !why.isEmpty()) return fail(why);
  if (!dir_.isValid()) return fail(QStringLiteral("no temporary folder"));
  ReadAccount(&user_, &password_);
  const passwd* account = ::getpwnam(user_.toLatin1().constData());
  if (account == nullptr) return fail(QStringLiteral("no account ") + user_);
  // The account's processes pass through the folder to the inbox it owns.
  QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                         QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther);
  QDir().mkpath(inbox_);
  if (options_.inboxBytes > 0 && !inboxMounted_) {
    const QByteArray size = "size=" + QByteArray::number(options_.inboxBytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(inbox_).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                size.constData()) != 0)
      return fail(QStringLiteral("cannot mount a small disk on the inbox"));
    inboxMounted_ = true;
  }
  if (::chown(QFile::encodeName(inbox_).constData(), account->pw_uid, account->pw_gid) != 0)
    return fail(QStringLiteral("cannot give the inbox to ") + user_);
  QString tried;
  port_ = FreePortRange(options_.address, &tried);
  if (port_ == 0) return fail(tried);
  QString why;
  if (!WriteConfiguration(&why)) return fail(why);

  const QString dir = dir_.path();
  switch (options_.kind) {
    case Kind::kVsftpd:
      process_.start(QStringLiteral("/usr/sbin/vsftpd"), {dir + QStringLiteral("/vsftpd.conf")});
      break;
    case Kind::kProftpd:
      process_.start(
          Cache() + QStringLiteral("/proftpd/usr/sbin/proftpd"),
          {QStringLiteral("-n"), QStringLiteral("-c"), dir + QStringLiteral("/proftpd.conf")});
      break;
    case Kind::kPureFtpd: {
      // -E no anonymous, -j no home to make, -K no deleting or renaming, -R no
      // chmod, -U 337:337 files read-only for the account, -H no reverse
      // look-up of the customer's address (seconds without a name server).
      QStringList arguments{QStringLiteral("-S"),
                            QStringLiteral("%1,%2").arg(options_.address).arg(port_),
                            QStringLiteral("-l"),
                            QStringLiteral("puredb:") + dir + QStringLiteral("/pureftpd.pdb"),
                            QStringLiteral("-E"),
                            QStringLiteral("-H"),
                            QStringLiteral("-j"),
                            QStringLiteral("-K"),
                            QStringLiteral("-R"),
                            QStringLiteral("-U"),
                            QStringLiteral("337:337"),
                            QStringLiteral("-p"),
                            QStringLiteral("%1:%2").arg(port_ + 1).arg(port_ + 20),
                            QStringLiteral("-O"),
                            QStringLiteral("clf:") + dir + QStringLiteral("/ftp.log")};
      if (options_.maxRateBytesPerSecond > 0) {
        const qint64 kilobytes = std::max<qint64>(1, options_.maxRateBytesPerSecond / 1024);
        arguments << QStringLiteral("-T") << QString::number(kilobytes);
      }
      if (!options_.tlsCertFile.isEmpty()) {
        QFile pem(dir + QStringLiteral("/server.pem"));
        QFile key(options_.tlsKeyFile);
        QFile cert(options_.tlsCertFile);
        if (!pem.open(QIODevice::WriteOnly) || !key.open(QIODevice::ReadOnly) ||
            !cert.open(QIODevice::ReadOnly))
          return fail(QStringLiteral("cannot write the server's PEM file"));
        pem.write(key.readAll() + cert.readAll());
        pem.close();
        arguments << QStringLiteral("-Y") << QStringLiteral("2") << QStringLiteral("-2")
                  << pem.fileName();
      }
      process_.start(Cache() + QStringLiteral("/pure-ftpd/usr/sbin/pure-ftpd"), arguments);
      break;
    }
  }
  if (!process_.waitForStarted(20000)) return fail(QStringLiteral("cannot start the server"));
  const QDeadlineTimer deadline(20000);
  while (!Listening(options_.address, port_)) {
    if (process_.state() == QProcess::NotRunning || deadline.hasExpired())
      return fail(Name(options_.kind) + QStringLiteral(" does not listen: ") +
                  QString::fromLocal8Bit(process_.readAll()));
    QThread::msleep(20);
  }
  return true;
}

// The inbox and its files outlast the restart because the temporary folder and the mount belong to
// the object, not to one run. If the new start fails, the server stays stopped and options_ holds
// the new options.
bool ShopServer::Restart(Options options, QString* error) {
  Stop();
  options_ = std::move(options);
  return Start(error);
}

void ShopServer::Stop() {
  if (process_.state() == QProcess::NotRunning) return;
  // A process held by SIGSTOP would not act on SIGTERM until it is resumed, and the wait below
  // would run its full 5 s.
  Freeze(false);
  // The server and the processes it forked for each login.
  const auto group = static_cast<pid_t>(process_.processId());
  ::kill(-group, SIGTERM);
  // `group` was read beforehand because processId() is 0 once the process has ended, and kill(0)
  // would hit the test's own group. The server's end does not prove that its children ended, hence
  // the SIGKILL to the group after this block as well.
  if (!process_.waitForFinished(5000)) {
    ::kill(-group, SIGKILL);
    process_.waitForFinished(5000);
  }
  ::kill(-group, SIGKILL);
}

QByteArray ShopServer::Log() const {
  QByteArray log;
  // proftpd tells why it refused a TLS handshake in its TLS log only.
  for (const QString& name : {QStringLiteral("ftp.log"), QStringLiteral("tls.log")}) {
    QFile file(dir_.filePath(name));
    // A file that is not there adds nothing, so the log can be asked for before the first start or
    // without TLS.
    if (file.open(QIODevice::ReadOnly)) log += file.readAll();
  }
  return log;
}
