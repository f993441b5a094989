#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include "ftpserverfixture.h"
#include "serversettings.h"
#include "windowfixture.h"

// The order-run tests' fixture and helpers: the window, images on disk, a
// private temporary folder, the test FTP server.

// Each test: its own temporary folder (also the program's TMPDIR, so that a
// left-over order details file would be found), images on disk, the window.
struct UploadFixture {
  QTemporaryDir root;
  QString tmp;
  std::unique_ptr<WindowFixture> window;
  // The waits of When() that ran out, each saying what it waited for; the
  // test classes' cleanup() fails the test for them.
  QStringList timeouts;

  UploadFixture() {
    tmp = root.path() + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    QDir().mkpath(root.path() + QStringLiteral("/images"));
    window = std::make_unique<WindowFixture>();
  }

  // Writes an image file of `size` bytes under images/ (a pattern of all
  // byte values), fast also for tens of megabytes.
  QString Image(const QString& name, qint64 size) {
    const QString path = root.path() + QStringLiteral("/images/") + name;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1 << 20, Qt::Uninitialized);
    char* const bytes = block.data();
    for (qint64 at = 0; at < size; at += block.size()) {
      const qint64 n = std::min<qint64>(block.size(), size - at);
      for (qint64 i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(((at + i) * 7 + (at + i) / 256) & 0xFF);
      if (file.write(bytes, n) != n) qFatal("cannot write %s", qPrintable(path));
    }
    return path;
  }
  static QByteArray Content(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }

  // The window sends to `server`, waiting at most `replyTimeoutMs` for a
  // reply; `adjust` changes more of the settings.
  void UseServer(const FtpServerProcess& server, int replyTimeoutMs = 60000,
                 const std::function<void(transfer::FtpSettings&)>& adjust = {}) {
    transfer::FtpSettings settings = ftptest::SettingsFor(server);
    settings.replyTimeoutMs = replyTimeoutMs;
    if (adjust) adjust(settings);
    window->Window().SetFtpSettings(settings);
  }

  // Types a width and a height for waiting entry `entry` through the detail fields.
  void TypeSize(int entry, const char* width, const char* height) {
    window->ClickEntry(entry);
    window->Edit("Edit5")->clear();
    QTest::keyClicks(window->Edit("Edit5"), width);
    window->Edit("Edit6")->clear();
    QTest::keyClicks(window->Edit("Edit6"), height);
  }

  // Nothing of the run is left in the temporary folder.
  bool TmpIsEmpty() const {
    return QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
  }

  TForm1& W() { return window->Window(); }
  // "開始上傳", with the program's temporary files going to `tmp`; returns
  // once the run it starts has ended (the window stays live meanwhile).
  // `boundMs`: how long the run may take before the wait gives up (a
  // failure of the test).
  void Start(int boundMs = kStateTimeoutMs) {
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.toUtf8());
    QTest::mouseClick(W().StartUpload, Qt::LeftButton);
    if (W().Run().Active()) {
      QEventLoop loop;
      QObject::connect(&W().Run(), &session::OrderRun::finished, &loop, &QEventLoop::quit);
      QTimer bound;
      bound.setSingleShot(true);
      QObject::connect(&bound, &QTimer::timeout, &loop, [&] {
        timeouts
            << QStringLiteral("timed out after %1 s waiting for the run's end").arg(boundMs / 1000);
        loop.quit();
      });
      bound.start(boundMs);
      loop.exec();
    }
    if (saved.isEmpty())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", saved);
  }
};

// The fixture of the running test (set by the test classes' init()).
inline UploadFixture* up = nullptr;

// The commands that shape a run, in order: USER, PASS, STOR <name>, QUIT.
inline QList<QByteArray> RunCommands(const QList<QByteArray>& commands) {
  QList<QByteArray> kept;
  for (const QByteArray& line : commands) {
    if (line.startsWith("USER") || line.startsWith("PASS") || line.startsWith("STOR") ||
        line.startsWith("QUIT") || line.startsWith("PORT"))
      kept << (line.startsWith("PORT") ? QByteArray("PORT") : line);
  }
  return kept;
}
inline QList<QByteArray> RunCommands(const FtpServerProcess& server) {
  return RunCommands(server.Commands());
}

inline bool Received(const FtpServerProcess& server, const QByteArray& prefix) {
  for (const QByteArray& line : server.Commands())
    if (line.startsWith(prefix)) return true;
  return false;
}

// Does `action` once `condition` holds, checking every 10 ms while the event
// loop runs (also inside the run's waits). The check stops when the returned
// object goes, so keep it for the test's length. When the condition has not
// come within kStateTimeoutMs the action runs anyway, so that the run ends,
// and the time-out is recorded with `what` (see UploadFixture::timeouts).
[[nodiscard]] inline std::unique_ptr<QObject> When(QString what, std::function<bool()> condition,
                                                   std::function<void()> action) {
  auto timer = std::make_unique<QTimer>();
  const QDeadlineTimer deadline(kStateTimeoutMs);
  QTimer* raw = timer.get();
  QObject::connect(raw, &QTimer::timeout, raw, [=] {
    const bool met = condition();
    if (!met && !deadline.hasExpired()) return;
    raw->stop();
    if (!met && up) {
      up->timeouts << QStringLiteral("timed out after %1 s waiting for: %2")
                          .arg(kStateTimeoutMs / 1000)
                          .arg(what);
    }
    action();
  });
  timer->start(10);
  return timer;
}

inline std::unique_ptr<FtpServerProcess> StartServer(FtpServerProcess::Options options = {}) {
  auto server = std::make_unique<FtpServerProcess>(options);
  QString error;
  if (!server->Start(&error)) qFatal("FTP server did not start: %s", qPrintable(error));
  return server;
}
