/*
 * Controls the traffic of one loopback address by feeding small scripts to nft and by aborting
 * sockets with ss. Start comes first: it reserves an address with a file lock, makes an nftables
 * table with two empty chains and starts a keeper process that holds the lock as well. The other
 * operations then add or flush rules and chains in that table, and give up at once while table_ is
 * empty. Run starts both tools, and Nft, TellKeeper and Reset leave the reason of a failure in
 * error_.
 */
#include "loopbackline.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace {

// Where the locks that reserve the pool's addresses are.
constexpr const char* kLockDir = "/run/lock/online-output-line";
// Start builds table names from this and RemoveOrphanTables finds them by it, so both must use the
// same text.
constexpr const char* kTablePrefix = "online_output_line_";

// Looks in PATH first, then in the system folders, as a PATH may lack the sbin ones. Empty when
// neither has the tool, which Unavailable relies on.
QString Tool(const QString& name) {
  const QString found = QStandardPaths::findExecutable(name);
  if (!found.isEmpty()) return found;
  return QStandardPaths::findExecutable(
      name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
}

// Runs `program`; its standard output, or false and the reason within 30 s.
bool Run(const QString& program, const QStringList& arguments, const QByteArray& input,
         QByteArray* output, QString* error) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(30000)) {
    *error = QStringLiteral("cannot start %1: %2").arg(program, process.errorString());
    return false;
  }
  if (!input.isEmpty()) process.write(input);
  // End of input: `nft -f -` reads its script to the end, so with the channel left open it would
  // wait until the time runs out.
  process.closeWriteChannel();
  const bool ended = process.waitForFinished(30000);
  // Filled on failure too, so a caller may find partial output there.
  if (output) *output = process.readAllStandardOutput();
  if (ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return true;
  if (!ended) process.kill();
  *error = QStringLiteral("%1 %2 failed: %3%4")
               .arg(program, arguments.join(u' '),
                    QString::fromLocal8Bit(process.readAllStandardError()),
                    input.isEmpty() ? QString() : QStringLiteral("\n") + QString::fromUtf8(input));
  return false;
}

// Signal 0 delivers nothing and only checks that the process exists; EPERM means it does, but
// belongs to somebody else.
bool Alive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Tables of lines whose process and keeper are both gone (a machine stopped
// hard in the middle of a test): their rules would catch a new line's
// packets.
void RemoveOrphanTables(const QString& nft) {
  QByteArray tables;
  QString error;
  if (!Run(nft, {QStringLiteral("list"), QStringLiteral("tables"), QStringLiteral("ip")}, {},
           &tables, &error))
    return;
  // From "table ip online_output_line_4711_2", capture 1 is the whole table name and capture 2 is
  // 4711, the process that made it.
  static const QRegularExpression name(
      QStringLiteral("table ip (%1(\\d+)_\\d+)").arg(QLatin1String(kTablePrefix)));
  for (const QRegularExpressionMatch& match : name.globalMatch(QString::fromUtf8(tables))) {
    // The process in the name decides, so tables of running tests stay, other lines of this very
    // process included.
    if (Alive(static_cast<pid_t>(match.captured(2).toInt()))) continue;
    Run(nft,
        {QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("ip"),
         match.captured(1)},
        {}, nullptr, &error);
  }
}

}  // namespace

LoopbackLine::LoopbackLine() : LoopbackLine(Options{}) {}

LoopbackLine::LoopbackLine(Options options) : options_(std::move(options)) {}

LoopbackLine::~LoopbackLine() {
  if (!table_.isEmpty()) Nft("delete table ip " + table_.toLatin1() + '\n');
  // The keeper sees its input end, deletes the table (gone already) and goes.
  if (keeperFd_ >= 0) ::close(keeperFd_);
  // Last, so that the address stays reserved while its rules may still exist. A flock belongs to
  // the open file, which the keeper shares: the address is free only when both have closed it.
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString LoopbackLine::Unavailable() {
  if (::geteuid() != 0) return QStringLiteral("a loopback line's nftables rules need root");
  if (Tool(QStringLiteral("nft")).isEmpty())
    return QStringLiteral("no nft (Debian's nftables; scripts/deps installs it)");
  if (Tool(QStringLiteral("ss")).isEmpty())
    return QStringLiteral("no ss (Debian's iproute2; scripts/deps installs it)");
  if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) return QStringLiteral("no python3");
  return {};
}

bool LoopbackLine::Start(QString* error) {
  auto fail = [&](const QString& why) {
    error_ = why;
    if (error) *error = why;
    return false;
  };
  if (const QString why = Unavailable(); !why.isEmpty()) return fail(why);
  if (!table_.isEmpty()) return fail(QStringLiteral("already started"));
  RemoveOrphanTables(Tool(QStringLiteral("nft")));

  // An address of the pool nobody else holds: the lock goes with the last
  // process that has it open (this one and its keeper).
  QDir().mkpath(QString::fromLatin1(kLockDir));
  // Starting at a place given by the process id keeps parallel tests from all trying the same
  // addresses first. With pid 1000 the offset is 238: i = 0 tries 239, i = 15 tries 254, and i =
  // 16 wraps to 1. So n takes each value from 1 to 254 once, never 0 or 255.
  const int offset = static_cast<int>(::getpid() % 254);
  for (int i = 0; i < 254 && lockFd_ < 0; ++i) {
    const int n = 1 + (offset + i) % 254;
    const QByteArray path = QByteArray(kLockDir) + "/127.0.2." + QByteArray::number(n);
    // Close-on-exec keeps nft, ss and other children from inheriting the lock and holding the
    // address. The file itself may stay behind, since only the lock marks an address as taken.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
      return fail(
          QStringLiteral("cannot open %1: %2")
              .arg(QString::fromLatin1(path), QString::fromLocal8Bit(std::strerror(errno))));
    // Each open has a lock of its own, so this also refuses an address held by another line of the
    // same process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    lockFd_ = fd;
    server_ = QStringLiteral("127.0.2.%1").arg(n);
    router_ = QStringLiteral("127.0.3.%1").arg(n);
  }
  if (lockFd_ < 0) return fail(QStringLiteral("all 254 loopback line addresses are taken"));

  // The counter tells apart the lines of one process, as the process id alone would give them the
  // same table.
  static std::atomic<int> lines{0};
  table_ = QStringLiteral("%1%2_%3").arg(QLatin1String(kTablePrefix)).arg(::getpid()).arg(++lines);
  // Drops come first of all, where a packet arrives (so its sender counts it
  // sent and lost). Priority raw: before connection tracking sees it.
  const QByteArray t = table_.toLatin1();
  // Both chains start empty and accept everything. Being separate, they let Cut and CutFor replace
  // their own rules without touching the other's.
  const QByteArray hook = "{ type filter hook prerouting priority raw; policy accept; }";
  // nft applies a script as a whole or not at all, so a failure leaves no half-made table behind.
  if (!Nft("add table ip " + t + "\nadd chain ip " + t + " cut " + hook + "\nadd chain ip " + t +
           " timedcut " + hook + "\n")) {
    const QString why = error_;
    // Without a table there is nothing for the destructor to delete, and Start may be called
    // again; it then keeps the address already locked.
    table_.clear();
    return fail(why);
  }

  // The keeper, with a pipe from this process as its input and the address
  // lock as its descriptor 3.
  int pipeFds[2];
  // Close-on-exec matters for the writing end: a keeper holding a copy of it would never see its
  // input end. The copies made by dup2 below lose the flag and so reach the keeper.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(QStringLiteral("no pipe for the keeper"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, lockFd_, 3);
  const QByteArray script = LOOPBACK_LINE_SCRIPT;
  const QByteArray lifetime = QByteArray::number(options_.lifetimeSeconds);
  const QByteArray nft = QFile::encodeName(Tool(QStringLiteral("nft")));
  const char* python = "/usr/bin/python3";
  char* argv[] = {const_cast<char*>(python),          const_cast<char*>(script.constData()),
                  const_cast<char*>(t.constData()),   const_cast<char*>(lifetime.constData()),
                  const_cast<char*>(nft.constData()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, hence strerror(spawned) and not errno.
  const int spawned = ::posix_spawn(&pid, python, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  if (spawned != 0) {
    ::close(pipeFds[1]);
    return fail(QStringLiteral("cannot start the keeper: ") +
                QString::fromLocal8Bit(std::strerror(spawned)));
  }
  keeperFd_ = pipeFds[1];
  // The keeper's first process ends as soon as it has left for a session of
  // its own.
  int status = 0;
  // Also reaps that process; a signal may interrupt the wait, which is then taken up again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(QStringLiteral("the keeper did not start"));
  return true;
}

// Every line of `script` takes effect together, so a flush followed by new rules leaves no moment
// without rules. Success does not clear an older error_.
bool LoopbackLine::Nft(const QByteArray& script, QByteArray* output) const {
  QString why;
  if (Run(Tool(QStringLiteral("nft")), {QStringLiteral("-f"), QStringLiteral("-")}, script, output,
          &why))
    return true;
  error_ = why;
  return false;
}

bool LoopbackLine::TellKeeper(const QByteArray& line) {
  const QByteArray text = line + '\n';
  // A short line into a pipe nobody else writes to goes in whole.
  if (keeperFd_ >= 0 && ::write(keeperFd_, text.constData(), static_cast<size_t>(text.size())) ==
                            static_cast<ssize_t>(text.size()))
    return true;
  error_ =
      QStringLiteral("the keeper does not listen: ") + QString::fromLocal8Bit(std::strerror(errno));
  return false;
}

namespace {

// One rule for each direction. The flush keeps repeated calls from piling up rules, and as a drop
// ends a packet's way, none is counted twice.
QByteArray DropRules(const QByteArray& table, const QByteArray& chain, const QString& address) {
  const QByteArray a = address.toLatin1();
  return "flush chain ip " + table + ' ' + chain + "\nadd rule ip " + table + ' ' + chain +
         " ip daddr " + a + " counter drop\nadd rule ip " + table + ' ' + chain + " ip saddr " + a +
         " counter drop\n";
}

}  // namespace

bool LoopbackLine::Cut() {
  if (table_.isEmpty()) return false;
  return Nft(DropRules(table_.toLatin1(), "cut", server_));
}

bool LoopbackLine::CutFor(int ms) {
  if (table_.isEmpty()) return false;
  // The rules come first, and the keeper hears of them only if they were set: CutFor(1500) sends
  // "heal-in 1500", a negative time "heal-in 0". If the message fails the result is false, but the
  // rules stay until Heal.
  return Nft(DropRules(table_.toLatin1(), "timedcut", server_)) &&
         TellKeeper("heal-in " + QByteArray::number(std::max(0, ms)));
}

bool LoopbackLine::Heal() {
  if (table_.isEmpty()) return false;
  const QByteArray t = table_.toLatin1();
  // The chains themselves stay, since a later cut flushes and fills them again. The chains of Nat
  // and DropServerConnections are not touched.
  return Nft("flush chain ip " + t + " cut\nflush chain ip " + t + " timedcut\n");
}

bool LoopbackLine::Cutting() const {
  if (table_.isEmpty()) return false;
  const QByteArray t = table_.toLatin1();
  for (const QByteArray& chain : {QByteArray("cut"), QByteArray("timedcut")}) {
    QByteArray listing;
    if (!Nft("list chain ip " + t + ' ' + chain + '\n', &listing)) return false;
    // Only a rule can match, because the chains' own policy is accept. A listing that fails also
    // answers false.
    if (listing.contains(" drop")) return true;
  }
  return false;
}

bool LoopbackLine::Reset() {
  if (table_.isEmpty()) return false;
  // The server's side of every connection not yet closed: aborting one sends
  // its peer a reset. Its listening sockets are left as they are.
  QStringList states;
  // ss takes several states as alternatives. Listening sockets are not among them, nor is
  // time-wait.
  for (const char* state :
       {"established", "syn-recv", "fin-wait-1", "fin-wait-2", "close-wait", "last-ack", "closing"})
    states << QStringLiteral("state") << QString::fromLatin1(state);
  QString why;
  const QString ss = Tool(QStringLiteral("ss"));
  // ss -K says nothing useful about sockets it cannot destroy; what is left
  // afterwards tells.
  Run(ss,
      QStringList{QStringLiteral("-K"), QStringLiteral("-t"), QStringLiteral("-n")} + states +
          QStringList{QStringLiteral("src"), server_},
      {}, nullptr, &why);
  // This second look decides the result, not the exit code of ss -K. `src` picks sockets by their
  // local address, hence the server's side only.
  const QByteArray left = Ss(states + QStringList{QStringLiteral("src"), server_});
  if (left.trimmed().isEmpty()) return true;
  error_ = QStringLiteral(
               "ss -K left connections of %1 (a kernel without "
               "CONFIG_INET_DIAG_DESTROY?): %2 %3")
               .arg(server_, QString::fromLocal8Bit(left), why);
  return false;
}

bool LoopbackLine::Nat(bool on) {
  if (table_.isEmpty()) return false;
  // A repeated call must not reach nft: it would add the rule a second time, or delete a chain
  // that is gone.
  if (on == natOn_) return true;
  // The rule rewrites the client's address only, so Cut, which matches the server's, works with
  // Nat on as well. Packets the server's address sends to itself are left alone.
  const QByteArray t = table_.toLatin1();
  const QByteArray a = server_.toLatin1();
  const bool done = on ? Nft("add chain ip " + t +
                             " nat { type nat hook postrouting priority srcnat; policy accept; }\n"
                             "add rule ip " +
                             t + " nat ip daddr " + a + " ip saddr != " + a + " snat to " +
                             router_.toLatin1() + '\n')
                       : Nft("delete chain ip " + t + " nat\n");
  // Changed only on success, so a failed switch can be tried again.
  if (done) natOn_ = on;
  return done;
}

bool LoopbackLine::DropServerConnections(bool on) {
  if (table_.isEmpty()) return false;
  if (on == inboundDropped_) return true;
  // A chain of its own, so Heal leaves it in place. Its rule has no counter, and DroppedPackets
  // does not include what it drops.
  const QByteArray t = table_.toLatin1();
  // The server's SYNs only: its replies to the client's connections carry
  // ACK as well.
  const bool done =
      on ? Nft("add chain ip " + t +
               " inbound { type filter hook prerouting priority raw; policy accept; }\n"
               "add rule ip " +
               t + " inbound ip saddr " + server_.toLatin1() +
               " tcp flags & (syn | ack) == syn drop\n")
         : Nft("delete chain ip " + t + " inbound\n");
  if (done) inboundDropped_ = on;
  return done;
}

// -H leaves out the heading line, so that empty output means no matching socket, as Reset expects.
QByteArray LoopbackLine::Ss(const QStringList& filter) const {
  QByteArray output;
  QString why;
  Run(Tool(QStringLiteral("ss")),
      QStringList{QStringLiteral("-t"), QStringLiteral("-n"), QStringLiteral("-H")} + filter, {},
      &output, &why);
  return output;
}

// Adds up the counters of the rules now in the table: "counter packets 12" and "counter packets 9"
// give 21. Flushing a chain removes its counters too, so read this before Heal or another cut.
qint64 LoopbackLine::DroppedPackets() const {
  if (table_.isEmpty()) return 0;
  QByteArray listing;
  if (!Nft("list table ip " + table_.toLatin1() + '\n', &listing)) return 0;
  static const QRegularExpression counter(QStringLiteral("counter packets (\\d+)"));
  qint64 packets = 0;
  for (const QRegularExpressionMatch& match : counter.globalMatch(QString::fromLatin1(listing)))
    packets += match.captured(1).toLongLong();
  return packets;
}
