#pragma once

// What the FTP client's tests share: the client's settings for a test server,
// local files to send, their content, and the server's command log with the
// run-dependent PORT address masked.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ftpserverfixture.h"
#include "serversettings.h"
#include "transfer/ftpclient.h"

namespace ftptest {

using Lines = std::vector<std::string>;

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

// How often a client emitted each of its signals.
struct Events {
  int connect = 0;
  int connectionFailed = 0;
  int packetSent = 0;
  int failure = 0;
  int connectionRequired = 0;
};

// "<stem><n><ext>", built by appending (GCC 12 at -O3 warns of an overlap
// that is not there in "stem" + std::to_string(n)).
inline std::string Numbered(const char* stem, std::size_t n, const char* ext = "") {
  std::string name = stem;
  name += std::to_string(n);
  name += ext;
  return name;
}

// The names of a check: `count` of them, those at the `held` places uploaded
// first with as many bytes as their place.
struct NameCheck {
  std::vector<std::string> names;
  std::vector<std::optional<std::int64_t>> expected;
};
inline NameCheck NamesToCheck(std::size_t count, const std::vector<std::size_t>& held) {
  NameCheck check;
  for (std::size_t i = 0; i < count; ++i) {
    check.names.push_back(Numbered("n", i, ".jpg"));
    check.expected.emplace_back();
  }
  for (const std::size_t i : held) check.expected[i] = static_cast<std::int64_t>(i);
  return check;
}

// A check of 50,000 names (the files of a large kept order) in one go, on
// a logged-out client: the server's sizes, in their order, for the three it
// holds; the login goes on after it. `inboxHas` tells whether the server
// holds a name.
inline void ExpectFiftyThousandNamesCheckedAtOnce(
    transfer::FtpClient& client, LocalFiles& files,
    const std::function<bool(const QByteArray&)>& inboxHas) {
  client.Connect();
  NameCheck check = NamesToCheck(50000, {0, 31337, 49999});
  for (const std::size_t i : {std::size_t{0}, std::size_t{31337}, std::size_t{49999}})
    client.Upload(files.Write(Numbered("f", i), TestContent(static_cast<qsizetype>(i))),
                  check.names[i]);
  EXPECT_EQ(client.SizesAtShop(check.names), check.expected);
  client.Upload(files.Write("g", "12"), "after.jpg");
  client.Disconnect();
  EXPECT_TRUE(inboxHas("after.jpg"));
}

// What most client tests set up: a test server on loopback, a client pointed
// at it with its signals counted, and local files to send.
//
//   ASSERT_TRUE(Serve(ServerOptions({"STOR=552 Disk full"})));
//   client.Connect();
//   ... client.Upload(files.Write("a", "x"), "a.bin") ... server->Commands()
class ClientFixture {
 protected:
  ClientFixture() {
    using transfer::FtpClient;
    QObject::connect(&client, &FtpClient::OnConnect, [this] { ++events.connect; });
    QObject::connect(&client, &FtpClient::OnConnectionFailed,
                     [this] { ++events.connectionFailed; });
    QObject::connect(&client, &FtpClient::OnPacketSent, [this] { ++events.packetSent; });
    QObject::connect(&client, &FtpClient::OnFailure, [this] { ++events.failure; });
    QObject::connect(&client, &FtpClient::OnConnectionRequired,
                     [this] { ++events.connectionRequired; });
    QObject::connect(&client, &FtpClient::notEncrypted,
                     [this](bool loginToo) { notEncrypted.push_back(loginToo); });
  }

  // Starts the server with `options` and sets the client to it
  // (SettingsFor, then `adjust`).
  ::testing::AssertionResult Serve(FtpServerProcess::Options options = ServerOptions(),
                                   const std::function<void(transfer::FtpSettings&)>& adjust = {}) {
    server.emplace(std::move(options));
    QString error;
    if (!server->Start(&error))
      return ::testing::AssertionFailure()
             << "the test server did not start: " << error.toStdString();
    transfer::FtpSettings settings = SettingsFor(*server);
    if (adjust) adjust(settings);
    client.SetSettings(settings);
    return ::testing::AssertionSuccess();
  }

  std::optional<FtpServerProcess> server;
  transfer::FtpClient client;  // after the server: it goes first
  Events events;
  // Each notEncrypted the client emitted, in order: whether the login went
  // in the clear too.
  std::vector<bool> notEncrypted;
  LocalFiles files;
};

}  // namespace ftptest
