/*
 * Starts a Python FTP server for a test, learns its port and later reads what it did from the
 * files it leaves. The constructor only prepares names and folders; Start() must succeed before
 * Port() means anything, and Stop() ends the server. Control runs over the child's standard
 * streams on Linux and over files in a control folder under Wine, chosen by kThroughFiles. What
 * the server did comes back through two logs and the inbox, which are read afresh on each query,
 * while Release() signals it through a file holding a counter.
 */
#include "ftpserverfixture.h"

#include <map>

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

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// Under Wine a Windows test starts the Linux python by its path on drive Z:,
// which Wine maps to the Linux root. Wine gives a Linux program none of the
// Windows process's standard streams, so the server is told its password,
// gives its port and is stopped through files in a control folder.
constexpr const char* kPython = "Z:/usr/bin/python3";
// A plain constant rather than a macro: the functions below test it with an ordinary if, so both
// ways are compiled on either platform.
constexpr bool kThroughFiles = true;
#else
constexpr const char* kPython = "/usr/bin/python3";
constexpr bool kThroughFiles = false;
#endif

}  // namespace

// Paths handed to the script go through here, since a Linux program cannot open a Windows path.
// The files are still opened on this side under their untranslated names.
QString ServerPath(const QString& path) {
#ifdef _WIN32
  // Wine's own call that names the Linux file behind a Windows path.
  using UnixFileName = char*(__cdecl*)(const wchar_t*);
  // Looked up at run time because kernel32 has this function only under Wine; linking to it
  // directly would keep the test from loading elsewhere. The static keeps the result for later
  // calls.
  static const auto unixFileName = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixFileName) qFatal("the test FTP server runs only where Wine runs this test");
  const std::wstring wide = QDir::toNativeSeparators(QDir::cleanPath(path)).toStdWString();
  char* unix = unixFileName(wide.c_str());
  if (!unix) qFatal("Wine names no Linux file for %s", qPrintable(path));
  const QString result = QString::fromUtf8(unix);
  // The returned string lives on the process heap and belongs to the caller, so it is freed once
  // QString has copied it.
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
#else
  return path;
#endif
}

namespace {

QString RandomPassword() {
  // Characters that are easily confused (l, o, I, O, 0, 1) are left out. There is no white space
  // or line end either, so the password fits the single line it is sent on.
  static constexpr char kChars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  QString password = QStringLiteral("pw-");
  for (int i = 0; i < 16; ++i) {
    // The size less one leaves out the string's closing zero byte; bounded() in turn never returns
    // its limit.
    password += QLatin1Char(kChars[QRandomGenerator::global()->bounded(int(sizeof(kChars) - 1))]);
  }
  return password;
}

}  // namespace

bool ProcessEventsUntil(const std::function<bool()>& condition, int timeoutMs) {
  // A condition that already holds returns at once, without handling a single event.
  if (condition()) return true;
  const QDeadlineTimer deadline(timeoutMs);
  bool met = false;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    // The condition is asked before the deadline, so a state reached just as time runs out still
    // counts as met. The timer also guarantees a wake-up when no other event arrives, without
    // which the deadline could pass unnoticed.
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
  controlPath_ = dir_.filePath(QStringLiteral("control"));
  QDir().mkpath(inbox_);
  if (kThroughFiles) QDir().mkpath(controlPath_);
  process_.setProgram(QString::fromLatin1(kPython));
  // Kept apart so that error text cannot mix with the port line Start() parses from standard
  // output.
  process_.setProcessChannelMode(QProcess::SeparateChannels);
}

FtpServerProcess::~FtpServerProcess() {
  // The server is stopped first so that it does not add files to the inbox while it is being
  // emptied.
  Stop();
  // Qt cannot name files whose names are not UTF-8 (code page 950 uploads), so
  // the inbox is emptied byte-wise before the temporary folder goes.
  inbox::RemoveAll(inbox_);
}

// The script's path must stay first: StartThroughFiles() leaves it on the command line and moves
// the rest into a file. Options left at their empty, false or zero values add no argument.
QStringList FtpServerProcess::Arguments() const {
  QStringList args{QStringLiteral(FTP_SERVER_SCRIPT),
                   QStringLiteral("--root"),
                   ServerPath(inbox_),
                   QStringLiteral("--log"),
                   ServerPath(logPath_),
                   QStringLiteral("--user"),
                   options_.user,
                   QStringLiteral("--address"),
                   options_.address,
                   QStringLiteral("--events"),
                   ServerPath(eventsPath_),
                   QStringLiteral("--release"),
                   ServerPath(releasePath_),
                   QStringLiteral("--lifetime"),
                   QString::number(options_.lifetimeSeconds)};
  if (options_.refuseLogin) args << QStringLiteral("--refuse-login");
  if (options_.refuseStore) args << QStringLiteral("--refuse-store");
  if (options_.refuseStoreInBig5) args << QStringLiteral("--refuse-store-big5");
  if (options_.closeAtStore) args << QStringLiteral("--close-at-store");
  if (options_.noDataConnection) args << QStringLiteral("--no-data-connection");
  if (!options_.activeFrom.isEmpty())
    args << QStringLiteral("--active-from") << options_.activeFrom;
  if (options_.silentGreeting) args << QStringLiteral("--silent-greeting");
  if (options_.throttleBytesPerSecond > 0) {
    args << QStringLiteral("--throttle") << QString::number(options_.throttleBytesPerSecond);
    if (options_.receiveBufferBytes > 0)
      args << QStringLiteral("--receive-buffer") << QString::number(options_.receiveBufferBytes);
  }
  // Each fault gets its own flag and stays one argument, so spaces inside it, as in "STOR
  // b.jpg=553 Not allowed", need no quoting.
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
    args << QStringLiteral("--tls-cert") << ServerPath(options_.tlsCertFile);
    if (options_.tlsRequired) args << QStringLiteral("--tls-required");
  }
  if (kThroughFiles) {
    args << QStringLiteral("--control") << ServerPath(controlPath_)
         << QStringLiteral("--escape-names");
  }
  return args;
}

bool FtpServerProcess::Start(QString* error, int startTimeoutMs) {
  // The error text is collected before Stop(), and stopping here means a failed start leaves no
  // server behind for the caller to end.
  auto fail = [&](const QString& why) {
    if (error) *error = why + QStringLiteral(" ") + QString::fromLocal8Bit(ErrorOutput());
    Stop();
    return false;
  };
  // The folder was made in the constructor, which has no way to report a failure, so it is checked
  // here.
  if (!dir_.isValid()) return fail(QStringLiteral("no temporary folder:") + dir_.errorString());
  if (kThroughFiles) return StartThroughFiles(error, startTimeoutMs);
  // A second start counts as a failure too, so it also ends the server that was running.
  if (process_.state() != QProcess::NotRunning) return fail(QStringLiteral("already started"));

  // The password goes through stdin, never the command line.
  process_.setArguments(Arguments());
  process_.start(QIODevice::ReadWrite);
  if (!process_.waitForStarted(startTimeoutMs)) {
    return fail(QStringLiteral("cannot start %1: %2")
                    .arg(QString::fromLatin1(kPython), process_.errorString()));
  }
  // The write channel is left open after this: closing it would end the server's stdin, which the
  // server takes as its sign to exit.
  process_.write(options_.password.toUtf8() + '\n');
  process_.waitForBytesWritten(startTimeoutMs);

  const QDeadlineTimer deadline(startTimeoutMs);
  QByteArray out;
  while (!deadline.hasExpired()) {
    // One read may bring only part of a line, so the pieces are gathered until a line end shows
    // up.
    out += process_.readAllStandardOutput();
    const qsizetype end = out.indexOf('\n');
    if (end >= 0) {
      const QByteArray line = out.left(end).trimmed();
      bool ok = false;
      // "PORT 40123" gives 40123. Without the prefix, ok stays false and the start fails. The
      // upper limit matters because the value is narrowed to 16 bits below: 70000 would silently
      // become 4464.
      const uint port = line.startsWith("PORT ") ? line.mid(5).toUInt(&ok) : 0;
      if (!ok || port == 0 || port > 65535) {
        return fail(QStringLiteral("unexpected first line: ") + QString::fromLatin1(line));
      }
      port_ = static_cast<quint16>(port);
      return true;
    }
    // Ends the wait early when the server has died, instead of letting the whole time limit run
    // out.
    if (process_.state() == QProcess::NotRunning) {
      return fail(QStringLiteral("the server ended before telling its port."));
    }
    // Waits in slices of at most 200 ms, cut to the time left, so the process state and the
    // deadline are looked at again regularly.
    process_.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 200)));
  }
  return fail(QStringLiteral("no port within %1 ms.").arg(startTimeoutMs));
}

// The counterpart of Start() for a server without standard streams. The password and argument
// files must be complete before the launch, because the server may read them as soon as it runs;
// its port then comes back as a file.
bool FtpServerProcess::StartThroughFiles(QString* error, int startTimeoutMs) {
  auto fail = [&](const QString& why) {
    if (error) *error = why + QStringLiteral(" ") + QString::fromLocal8Bit(ErrorOutput());
    Stop();
    return false;
  };
  if (startedThroughFiles_) return fail(QStringLiteral("already started"));
  const QString portFile = controlPath_ + QStringLiteral("/port");
  // QSaveFile puts the file in place only on commit(), so a half-written password is never seen
  // under this name.
  QSaveFile password(controlPath_ + QStringLiteral("/password"));
  if (!password.open(QIODevice::WriteOnly) ||
      password.write(options_.password.toUtf8() + '\n') < 0 || !password.commit())
    return fail(QStringLiteral("cannot write the password file: ") + password.errorString());
  // The script's arguments from a file, a line each: a Windows command line
  // is too short for some faults.
  QStringList arguments = Arguments();
  // The script's path is skipped, as Python itself needs it on the command line. Line ends
  // separate the arguments, so no argument may contain one.
  QSaveFile argumentFile(controlPath_ + QStringLiteral("/arguments"));
  if (!argumentFile.open(QIODevice::WriteOnly) ||
      argumentFile.write(arguments.mid(1).join(QLatin1Char('\n')).toUtf8() + '\n') < 0 ||
      !argumentFile.commit())
    return fail(QStringLiteral("cannot write the arguments file: ") + argumentFile.errorString());
  arguments =
      QStringList{arguments.first(),
                  QLatin1Char('@') + ServerPath(controlPath_ + QStringLiteral("/arguments"))};
  // A detached process is not tied to process_, so its state and output cannot be asked there; the
  // control folder takes over that part.
  if (!QProcess::startDetached(QString::fromLatin1(kPython), arguments))
    return fail(QStringLiteral("cannot start %1").arg(QString::fromLatin1(kPython)));
  // Set before waiting for the port, so that a failure from here on makes Stop() ask the server to
  // end through the control folder.
  startedThroughFiles_ = true;
  QByteArray text;
  // Unlike the blocking wait in Start(), this runs the event loop, so other events of the test are
  // handled meanwhile. The wait ends the first time the file can be opened, and whatever it holds
  // then is taken as the answer.
  if (!ProcessEventsUntil(
          [&] {
            QFile file(portFile);
            if (!file.open(QIODevice::ReadOnly)) return false;
            text = file.readAll();
            return true;
          },
          startTimeoutMs))
    return fail(QStringLiteral("no port within %1 ms.").arg(startTimeoutMs));
  bool ok = false;
  // The file holds the bare number, without the "PORT " prefix used on standard output. An empty
  // file fails the conversion and is reported.
  const uint port = text.trimmed().toUInt(&ok);
  if (!ok || port == 0 || port > 65535)
    return fail(QStringLiteral("unexpected port file: ") + QString::fromLatin1(text));
  port_ = static_cast<quint16>(port);
  return true;
}

void FtpServerProcess::Stop() {
  if (startedThroughFiles_) {
    // Cleared first, so a second call falls through to process_, which was never started in this
    // mode, and returns.
    startedThroughFiles_ = false;
    QFile stop(controlPath_ + QStringLiteral("/stop"));
    // The file stays empty: its presence alone is the request to stop.
    stop.open(QIODevice::WriteOnly);
    stop.close();
    // Gone once the server removed its port file (bounded: it polls every 0.1 s).
    const QDeadlineTimer deadline(10000);
    while (QFile::exists(controlPath_ + QStringLiteral("/port")) && !deadline.hasExpired())
      QThread::msleep(20);
    return;
  }
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  // Collects the ended child, so that state() reports NotRunning to a later Start() or
  // IsRunning().
  process_.waitForFinished(5000);
}

bool FtpServerProcess::IsRunning() const {
  // The flag alone would miss a server that ended by itself, so the port file, which the server
  // removes when it goes, is looked for as well.
  if (kThroughFiles)
    return startedThroughFiles_ && QFile::exists(controlPath_ + QStringLiteral("/port"));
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
  // For "a.jpg" this reads "a.jpg.count"; a content of "2048" gives 2048. A missing file and one
  // that holds no number both give -1.
  if (!InboxFile(rawName + ".count", &text)) return -1;
  bool ok = false;
  const qint64 count = text.trimmed().toLongLong(&ok);
  return ok ? count : -1;
}

namespace {

// The complete lines of a log the server appends to.
QList<QByteArray> LogLines(const QString& path) {
  QFile file(path);
  // No log yet reads as no lines, so callers can poll before the server has written anything.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray all = file.readAll();
  // A line still being written has no line end yet; it is left for later.
  const qsizetype lastEnd = all.lastIndexOf('\n');
  // "a\nb\nc" is cut to "a\nb\n", which splits into a, b and an empty piece. Without any line end
  // lastIndexOf() gives -1, everything is cut, and the single empty piece that split() returns is
  // removed below.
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

std::map<int, QList<QByteArray>> FtpServerProcess::CommandsByConnection() const {
  std::map<int, QList<QByteArray>> commands;
  for (const QByteArray& event : Events()) {
    if (!event.startsWith("command ")) continue;
    // The number starts at 8, the length of "command ". In "command 2 STOR a.jpg" the next space
    // is at 9, so connection 2 gets "STOR a.jpg".
    const qsizetype space = event.indexOf(' ', 8);
    commands[event.mid(8, space - 8).toInt()].push_back(event.mid(space + 1));
  }
  return commands;
}

int FtpServerProcess::FileLogins() const {
  int logins = 0;
  for (const auto& [number, commands] : CommandsByConnection()) {
    // Both must be seen on the same connection, in whatever order. One with USER, PASV and STOR
    // counts once however many files it sends; one with USER and SIZE alone does not count.
    bool user = false;
    bool data = false;
    for (const QByteArray& command : commands) {
      user = user || command.startsWith("USER ");
      data = data || command.startsWith("PORT ") || command.startsWith("EPRT ") ||
             command == "PASV" || command == "EPSV" || command.startsWith("STOR ");
    }
    logins += user && data ? 1 : 0;
  }
  return logins;
}

// Only the start of a line is compared, so "stored a" also matches "stored a.jpg", and "#1" also
// matches "#10". Old lines stay in the log: an event from earlier in the test satisfies a later
// wait at once unless the prefix tells them apart.
bool FtpServerProcess::HasEvent(const QByteArray& prefix) const {
  for (const QByteArray& line : Events())
    if (line.startsWith(prefix)) return true;
  return false;
}

void FtpServerProcess::Release() {
  // Written whole and renamed, so the server never reads half a number.
  QSaveFile file(releasePath_);
  // The file holds the running total of releases, not a flag, so two calls in quick succession
  // leave 2 and neither is lost. A failed write ends the test here, since the server would
  // otherwise go on waiting.
  if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(++released_)) < 0 ||
      !file.commit())
    qFatal("cannot write %s", qPrintable(releasePath_));
}

// No events are handled during the wait, so the awaited state must not depend on this thread's
// event loop; use ProcessEventsUntil() where it does. The log is looked at before the deadline, so
// even a limit of 0 gets one look.
bool FtpServerProcess::WaitForEventBlocking(const QByteArray& prefix, int timeoutMs) const {
  const QDeadlineTimer deadline(timeoutMs);
  while (!HasEvent(prefix)) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(10);
  }
  return true;
}

// Through the streams, each call returns only what came since the last one, as reading empties the
// buffer. Through files, it returns the whole text each time.
QByteArray FtpServerProcess::ErrorOutput() {
  if (kThroughFiles) {
    QFile file(controlPath_ + QStringLiteral("/stderr"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  return process_.readAllStandardError();
}
