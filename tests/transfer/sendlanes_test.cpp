// A series' files side by side over several logins, against the test server
// and the servers shops run: the order they begin in, the order the run hears
// of them in, what a failure, an abort and a refused login leave.

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ftptestsupport.h"
#include "shopserver.h"
#include "testcertificates.h"
#include "transfer/sendlanes.h"

namespace {

using ftptest::LocalFiles;
using ftptest::Numbered;
using ftptest::TestContent;
using transfer::FtpClient;
using transfer::FtpError;
using transfer::FtpSettings;
using transfer::SendLanes;
using transfer::Transport;

// The lanes' closing signals, as the run hears them.
struct Heard {
  std::vector<std::size_t> sent;  // fileSent indexes, in order
  std::vector<std::int64_t> bytes;
  int confirmations = 0;  // filesConfirmed
  int done = 0;
  int loggedIn = 0;
  int closed = 0;
  std::vector<std::string> order;  // "sent N", "done", "failed", "closed"
  std::optional<FtpError> failure;
};

class SendLanesTest : public ::testing::Test {
 protected:
  SendLanesTest() {
    QObject::connect(&lanes, &Transport::loggedIn, [this] { ++heard.loggedIn; });
    QObject::connect(&lanes, &Transport::fileSent, [this](std::size_t index, std::int64_t bytes) {
      heard.sent.push_back(index);
      heard.bytes.push_back(bytes);
      heard.order.push_back("sent " + std::to_string(index));
    });
    QObject::connect(&lanes, &SendLanes::filesConfirmed, [this] { ++heard.confirmations; });
    QObject::connect(&lanes, &Transport::seriesDone, [this] {
      ++heard.done;
      heard.order.push_back("done");
    });
    QObject::connect(&lanes, &Transport::failed, [this](const FtpError& error) {
      heard.failure = error;
      heard.order.push_back("failed");
    });
    QObject::connect(&lanes, &Transport::closed, [this] {
      ++heard.closed;
      heard.order.push_back("closed");
    });
  }

  ::testing::AssertionResult Serve(FtpServerProcess::Options options, int connections) {
    server.emplace(std::move(options));
    QString error;
    if (!server->Start(&error))
      return ::testing::AssertionFailure()
             << "the test server did not start: " << error.toStdString();
    settings = ftptest::SettingsFor(*server);
    settings.connections = connections;
    return ::testing::AssertionSuccess();
  }

  void LogIn() {
    lanes.BeginConnect(settings);
    WAIT_FOR(heard.loggedIn == 1 || heard.failure, "the login");
    ASSERT_FALSE(heard.failure) << heard.failure->what();
  }

  // `count` files f0.jpg ... of `size` bytes each (the first `firstSize`).
  std::vector<Transport::File> Files(std::size_t count, qsizetype size, qsizetype firstSize) {
    std::vector<Transport::File> series;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = Numbered("f", i, ".jpg");
      contents.push_back(TestContent((i == 0 ? firstSize : size) + static_cast<qsizetype>(i)));
      series.push_back({files.Write(name, contents.back()), name});
    }
    return series;
  }

  // The files the server was asked to store, in the order the commands came.
  std::vector<std::string> Stored() const {
    std::vector<std::string> names;
    for (const QByteArray& command : server->Commands())
      if (command.startsWith("STOR ")) names.push_back(command.mid(5).toStdString());
    return names;
  }

  // The first `count` files of the series were each asked for once, and
  // each login asked for its files in list order (logins side by side ask
  // in the order their commands cross the line).
  void ExpectBegunInListOrder(std::size_t count) const {
    std::vector<std::string> stored = Stored();
    std::sort(stored.begin(), stored.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(Numbered("f", i, ".jpg"));
    EXPECT_EQ(stored, names);
    for (const auto& [connection, commands] : server->CommandsByConnection()) {
      std::vector<std::string> own;
      for (const QByteArray& command : commands)
        if (command.startsWith("STOR ")) own.push_back(command.mid(5).toStdString());
      std::vector<std::string> sorted = own;
      std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
      });
      EXPECT_EQ(own, sorted) << "login " << connection;
    }
  }

  bool Ended() const { return heard.done > 0 || heard.failure.has_value(); }

  std::optional<FtpServerProcess> server;
  FtpSettings settings;
  FtpClient first;
  SendLanes lanes{first};
  Heard heard;
  LocalFiles files;
  std::vector<QByteArray> contents;
};

std::vector<std::size_t> Upto(std::size_t count) {
  std::vector<std::size_t> indexes(count);
  for (std::size_t i = 0; i < count; ++i) indexes[i] = i;
  return indexes;
}

// However many logins, the files begin in list order, the run hears of
// each in list order once the shop has it whole, and nothing is told of a
// file while one before it still goes. With one connection the client's
// commands are exactly those of the client alone.
TEST_F(SendLanesTest, FilesBeginAndAreToldInListOrder) {
  for (const int connections : {1, 2, 4}) {
    SCOPED_TRACE("connections " + std::to_string(connections));
    heard = {};
    contents.clear();
    // The first file stops after 64 KiB until the others have arrived.
    ASSERT_TRUE(Serve(ftptest::ServerOptions({"mid-data f0.jpg=<pause>"}), connections));
    LogIn();
    const std::vector<Transport::File> series = Files(9, 70000, 300000);
    lanes.BeginSeries(series);
    WAIT_FOR(server->HasEvent("paused f0.jpg"), "the first file to stop midway");
    if (connections > 1) {
      // The others arrive and are whole at the shop; the run hears of none
      // of them while the first goes, but counts their bytes.
      std::int64_t ahead = 0;
      for (std::size_t i = 1; i < series.size(); ++i) ahead += contents[i].size();
      WAIT_FOR(lanes.BytesSentAhead() == ahead, "the other files to arrive beside it");
      EXPECT_TRUE(heard.sent.empty()) << "a file was told while the first still went";
    }
    server->Release();
    WAIT_FOR(Ended(), "the series' end");
    ASSERT_FALSE(heard.failure) << heard.failure->what();
    EXPECT_EQ(heard.sent, Upto(series.size()));
    for (std::size_t i = 0; i < series.size(); ++i) {
      EXPECT_EQ(heard.bytes[i], contents[i].size());
      QByteArray arrived;
      ASSERT_TRUE(server->InboxFile(QByteArray::fromStdString(series[i].remoteName), &arrived));
      EXPECT_TRUE(arrived == contents[i]) << series[i].remoteName;
    }
    ExpectBegunInListOrder(series.size());
    EXPECT_EQ(server->FileLogins(), connections);
    lanes.BeginDisconnect();
    WAIT_FOR(heard.closed == 1, "the log-out");
    if (connections == 1) {
      // The same files through the client alone, on a server of their own.
      FtpServerProcess alone;
      QString error;
      ASSERT_TRUE(alone.Start(&error)) << error.toStdString();
      FtpClient client;
      client.SetSettings(ftptest::SettingsFor(alone));
      client.Connect();
      client.UploadSeries(series, [](std::size_t) {});
      client.Disconnect();
      // Login by login (the second, which asks the sizes, goes beside the
      // first: their commands interleave as the line has it).
      const auto byLogin = [](const FtpServerProcess& s) {
        std::vector<ftptest::Lines> logins;
        for (const auto& [number, commands] : s.CommandsByConnection())
          logins.push_back(ftptest::Shape(commands));
        return logins;
      };
      EXPECT_EQ(byLogin(*server), byLogin(alone));
    }
  }
}

// A file that fails ends the series there once the files before it have
// ended: the run hears of those, then of the failure, and no file is begun
// after it.
TEST_F(SendLanesTest, AFailedFileEndsTheSeriesAfterThoseBeforeIt) {
  // f0, f1 and f2 stop midway, so one login goes on alone: f3, then f4,
  // which the server refuses. Were f5 begun, that login would take it.
  FtpServerProcess::Options options =
      ftptest::ServerOptions({"mid-data f0.jpg=<pause>", "mid-data f1.jpg=<pause>",
                              "mid-data f2.jpg=<pause>", "STOR f4.jpg=553 Not allowed"});
  options.deleteIncomplete = true;
  ASSERT_TRUE(Serve(options, 4));
  LogIn();
  const std::vector<Transport::File> series = Files(12, 70000, 70000);
  lanes.BeginSeries(series);
  WAIT_FOR(server->HasEvent("paused f2.jpg") && server->HasEvent("stored f3.jpg"),
           "three files to stop midway and the fourth to arrive");
  WAIT_FOR(Stored().size() == 5u, "f4 to be asked for");
  for (int k = 0; k < 3; ++k) server->Release();
  WAIT_FOR(Ended(), "the series' end");
  ASSERT_TRUE(heard.failure);
  EXPECT_NE(std::string(heard.failure->what()).find("553"), std::string::npos)
      << heard.failure->what();
  EXPECT_EQ(heard.sent, Upto(4));
  EXPECT_EQ(heard.order.back(), "failed");
  ExpectBegunInListOrder(5);
  EXPECT_TRUE(lanes.AlsoBroken().empty());
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(server->InboxFileSize(QByteArray::fromStdString(series[i].remoteName)),
              contents[i].size());
  // The extra logins are logged out with the series; the next goes again.
  heard = {};
  lanes.BeginSeries({series[4], series[5]});
  WAIT_FOR(Ended(), "a series after the failure");
  ASSERT_TRUE(heard.failure) << "f4 is refused again";
  EXPECT_TRUE(heard.sent.empty());
}

// Files after the failed one that the shop took whole beside it are not
// told to the run but named, as unconfirmed: the next name check finds
// them whole and does not send them again.
TEST_F(SendLanesTest, FilesWholeBesideAFailedOneAreNamedUnconfirmed) {
  // f0 stops midway while the second login sends every other file; then
  // f0 goes on and fails at its final reply.
  ASSERT_TRUE(Serve(
      ftptest::ServerOptions({"mid-data f0.jpg=<pause>", "after-data f0.jpg=451 Local error"}), 2));
  LogIn();
  const std::vector<Transport::File> series = Files(6, 70000, 70000);
  lanes.BeginSeries(series);
  WAIT_FOR(server->HasEvent("paused f0.jpg") && server->HasEvent("stored f5.jpg"),
           "the first file to stop midway and the others to arrive");
  server->Release();
  WAIT_FOR(Ended(), "the series' end");
  ASSERT_TRUE(heard.failure);
  EXPECT_TRUE(heard.sent.empty());
  std::vector<std::size_t> named;
  for (const Transport::Broken& b : lanes.AlsoBroken()) {
    named.push_back(b.index);
    EXPECT_TRUE(b.unconfirmed) << b.index;
  }
  EXPECT_EQ(named, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
  for (std::size_t i = 1; i < series.size(); ++i)
    EXPECT_EQ(server->InboxFileSize(QByteArray::fromStdString(series[i].remoteName)),
              contents[i].size());
}

// Where the server lets fewer logins in than asked for (refused at the
// greeting or at the password), the files go over those it let in.
TEST_F(SendLanesTest, RefusedLoginsAreDoneWithout) {
  for (const QString& refusal : {QStringLiteral("greeting#3=421 Too many users from your IP"),
                                 QStringLiteral("PASS#2=530 Too many logins")}) {
    SCOPED_TRACE(refusal.toStdString());
    heard = {};
    contents.clear();
    ASSERT_TRUE(Serve(ftptest::ServerOptions({refusal, QStringLiteral("greeting#4=421 No")}), 4));
    LogIn();
    const std::vector<Transport::File> series = Files(10, 5000, 5000);
    lanes.BeginSeries(series);
    WAIT_FOR(Ended(), "the series' end");
    ASSERT_FALSE(heard.failure) << heard.failure->what();
    EXPECT_EQ(heard.sent, Upto(series.size()));
    for (std::size_t i = 0; i < series.size(); ++i)
      EXPECT_EQ(server->InboxFileSize(QByteArray::fromStdString(series[i].remoteName)),
                contents[i].size());
    EXPECT_EQ(server->FileLogins(), 2);
    lanes.BeginDisconnect();
    WAIT_FOR(heard.closed == 1, "the log-out");
  }
}

// 中斷上傳 and a log-out while files go side by side: every login stops at
// once, the series fails as a stop before the log-out ends, and nothing
// more is begun.
TEST_F(SendLanesTest, AStopReachesEveryLogin) {
  for (const bool disconnect : {false, true}) {
    SCOPED_TRACE(disconnect ? "log-out" : "abort");
    heard = {};
    contents.clear();
    ASSERT_TRUE(Serve(ftptest::ServerOptions({"mid-data=<pause>"}), 4));
    LogIn();
    const std::vector<Transport::File> series = Files(8, 100000, 100000);
    lanes.BeginSeries(series);
    WAIT_FOR(server->HasEvent("paused f3.jpg"), "four files to stop midway");
    EXPECT_EQ(lanes.LoginsSending(), 4);
    if (disconnect)
      lanes.BeginDisconnect();
    else
      lanes.Abort();
    WAIT_FOR(Ended(), "the series' end");
    ASSERT_TRUE(heard.failure);
    EXPECT_EQ(heard.failure->GetKind(), transfer::FtpErrorKind::kStopped) << heard.failure->what();
    EXPECT_TRUE(heard.sent.empty());
    std::vector<std::size_t> broken;
    for (const Transport::Broken& b : lanes.AlsoBroken()) broken.push_back(b.index);
    EXPECT_EQ(broken, (std::vector<std::size_t>{1, 2, 3}));
    if (!disconnect) {
      lanes.BeginDisconnect();
    }
    WAIT_FOR(heard.closed == 1, "the log-out");
    EXPECT_EQ(heard.order.back(), "closed");
    EXPECT_EQ(Stored().size(), 4u);
  }
}

// The servers shops run, set up as the README says, plain and with FTPS
// (every data connection resuming its own login's TLS session): four
// logins at once, every file byte for byte, told in list order.
class SendLanesShopTest : public SendLanesTest,
                          public ::testing::WithParamInterface<std::tuple<ShopServer::Kind, bool>> {
};

TEST_P(SendLanesShopTest, FourLoginsSendTheOrderWhole) {
  if (const QString why = ShopServer::Unavailable(); !why.isEmpty())
    GTEST_SKIP() << why.toStdString();
  const auto [kind, tls] = GetParam();
  ShopServer::Options options{kind, {}, {}, 0};
  if (tls) {
    NEED_CERTIFICATES();
    options.tlsCertFile = TestCertificates::Get().RsaServerCertFile();
    options.tlsKeyFile = TestCertificates::Get().RsaServerKeyFile();
  }
  ShopServer shop(options);
  QString error;
  ASSERT_TRUE(shop.Start(&error)) << error.toStdString();
  settings = ftptest::SettingsFor(shop);
  settings.connections = 4;
  settings.connectTimeoutMs = kStateTimeoutMs;
  settings.loginTimeoutMs = kStateTimeoutMs;
  if (tls) {
    settings.tls = transfer::FtpTls::kRequire;
    settings.caFile = TestCertificates::Get().CaFile().toStdString();
  }
  LogIn();
  const std::vector<Transport::File> series = Files(16, 200000, 3 * 1024 * 1024);
  lanes.BeginSeries(series);
  WAIT_FOR(Ended(), "the series' end");
  ASSERT_FALSE(heard.failure) << heard.failure->what() << shop.Log().toStdString();
  EXPECT_EQ(heard.sent, Upto(series.size()));
  for (std::size_t i = 0; i < series.size(); ++i) {
    QByteArray arrived;
    ASSERT_TRUE(shop.InboxFile(QByteArray::fromStdString(series[i].remoteName), &arrived));
    EXPECT_TRUE(arrived == contents[i]) << series[i].remoteName;
  }
  lanes.BeginDisconnect();
  WAIT_FOR(heard.closed == 1, "the log-out");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SendLanesShopTest,
    ::testing::Combine(::testing::Values(ShopServer::Kind::kVsftpd, ShopServer::Kind::kProftpd,
                                         ShopServer::Kind::kPureFtpd),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<ShopServer::Kind, bool>>& tested) {
      return ShopServer::Name(std::get<0>(tested.param)).remove(u'-').toStdString() +
             (std::get<1>(tested.param) ? "_ftps" : "_plain");
    });

}  // namespace
