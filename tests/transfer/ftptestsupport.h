#pragma once

// What the FTP client's tests share: the client's settings for a test server,
// local files to send, their content, and the server's command log with the
// run-dependent PORT address masked.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ftpserverfixture.h"
#include "transfer/ftpclient.h"

namespace ftptest {

using Lines = std::vector<std::string>;

// Starts `server` or fails the test at once with the reason.
#define START_SERVER(server)                                              \
  do {                                                                    \
    QString startError;                                                   \
    ASSERT_TRUE((server).Start(&startError)) << startError.toStdString(); \
  } while (false)

// Server options with `faults` as the server's --fault takes them.
inline FtpServerProcess::Options ServerOptions(QStringList faults = {}) {
  FtpServerProcess::Options options;
  options.faults = std::move(faults);
  return options;
}

// The message of the FtpError that `call` throws, or "" when none.
inline std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const transfer::FtpError& error) {
    return error.what();
  }
  return {};
}

// Runs the event loop until `condition` holds, or fails the test saying what
// it waited for.
#define WAIT_FOR(condition, what)                                               \
  ASSERT_TRUE(ProcessEventsUntil([&] { return static_cast<bool>(condition); })) \
      << "timed out after " << kStateTimeoutMs / 1000 << " s waiting for: " << (what)

// The server's address and account, with short limits so that a broken case
// ends soon.
inline transfer::FtpSettings SettingsFor(const FtpServerProcess& server) {
  transfer::FtpSettings settings;
  settings.host = server.Host().toStdString();
  settings.port = server.Port();
  settings.user = server.User().toStdString();
  settings.password = server.Password().toStdString();
  settings.connectTimeoutMs = 5000;
  settings.replyTimeoutMs = 10000;
  settings.acceptTimeoutMs = 10000;
  settings.stallTimeoutMs = 20000;
  return settings;
}

// The first 256 bytes are 0..255 in order, the rest is pseudo-random, so a
// lost, doubled or reordered block shows.
inline QByteArray TestContent(qsizetype size) {
  QByteArray content(size, '\0');
  std::mt19937 random(12345);
  for (qsizetype i = 0; i < size; ++i) {
    content[i] = static_cast<char>(i < 256 ? i : static_cast<int>(random() & 0xFF));
  }
  return content;
}

// Files written into a temporary folder that goes with the object.
class LocalFiles {
 public:
  // `name` is a native (UTF-8) file name; any characters are fine.
  std::filesystem::path Write(const std::string& name, const QByteArray& content) {
    const std::filesystem::path path =
        std::filesystem::path(dir_.path().toStdString()) / std::filesystem::path(name);
    std::ofstream out(path, std::ios::binary);
    out.write(content.constData(), content.size());
    return path;
  }

 private:
  QTemporaryDir dir_;
};

// The command lines with the address of PORT replaced by "*", which differs
// from run to run.
inline Lines Shape(const QList<QByteArray>& commands) {
  Lines shape;
  for (const QByteArray& line : commands)
    shape.push_back(line.startsWith("PORT ") ? std::string("PORT *") : line.toStdString());
  return shape;
}

inline Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace ftptest
