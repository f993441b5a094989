// FtpClient against a real FTP server on 127.0.0.1 (tests/ftp/ftpserver.py).
// Each case checks what arrived in the server's inbox and the command lines
// the server received.

#include "transfer/ftpclient.h"
#include "ftpserverfixture.h"
#include "ftptestsupport.h"
#include "transfer/curlmemory.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using transfer::FtpClient;
using transfer::FtpError;
using transfer::FtpSettings;
using namespace ftptest;

// 功能.jpg in code page 950; 0x5C is the trail byte of 功.
const std::string kCp950Name = "\xA5\x5C\xAF\xE0.jpg";

// The largest block the client hands to curl at once.
constexpr std::int64_t kBlock = 1024 * 1024;

QByteArray Raw(const std::string& bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

class FtpClientTest : public ::testing::Test, protected ClientFixture {};

std::vector<std::string> Login() {
  return {"USER upload", "PASS ****", "PWD"};
}

// Server options with one fault switched on.
FtpServerProcess::Options ServerWith(bool FtpServerProcess::Options::*fault) {
  FtpServerProcess::Options options = ServerOptions();
  options.*fault = true;
  return options;
}

TEST_F(FtpClientTest, UploadsEveryByteUnderCodePage950Name) {
  ASSERT_TRUE(Serve());
  const QByteArray content = TestContent(3 * kBlock + 1234);
  const auto local = files.Write("功能 #1 100%.jpg", content);

  client.Connect();
  client.Upload(local, kCp950Name);
  client.Disconnect();

  QByteArray arrived;
  ASSERT_TRUE(server->InboxFile(Raw(kCp950Name), &arrived));
  EXPECT_EQ(arrived.size(), content.size());
  EXPECT_TRUE(arrived == content);
  EXPECT_EQ(server->InboxNames(), QList<QByteArray>{Raw(kCp950Name)});
  EXPECT_TRUE(server->Commands().contains(Raw("STOR " + kCp950Name)));
}

TEST_F(FtpClientTest, RemoteNamesArriveAsTheirBytes) {
  const std::vector<std::string> names = {
      "a b.txt", "#1?x=%41&y.txt", "100%.txt", "~_-.txt", "...", "tail\\", kCp950Name,
  };
  ASSERT_TRUE(Serve());
  client.Connect();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const QByteArray content = Raw("content of " + names[i]);
    client.Upload(files.Write("file" + std::to_string(i), content), names[i]);
  }
  client.Disconnect();

  const QList<QByteArray> commands = server->Commands();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    QByteArray arrived;
    EXPECT_TRUE(server->InboxFile(Raw(name), &arrived));
    EXPECT_EQ(arrived.toStdString(), "content of " + name);
    EXPECT_TRUE(commands.contains(Raw("STOR " + name)));
  }
  EXPECT_EQ(server->InboxNames().size(), static_cast<qsizetype>(names.size()));
}

TEST_F(FtpClientTest, LogsInOnceAndStoresEachFileThenQuits) {
  ASSERT_TRUE(Serve());

  EXPECT_FALSE(client.IsConnected());
  client.Connect();
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(events.connect, 1);
  client.Upload(files.Write("a", "first"), "a.bin");
  client.Upload(files.Write("b", "second"), "b.bin");
  EXPECT_EQ(Shape(server->Commands()),
            (Login() + Lines{"PORT *", "TYPE I", "STOR a.bin", "SIZE a.bin", "PORT *", "STOR b.bin",
                             "SIZE b.bin"}));
  client.Disconnect();
  EXPECT_FALSE(client.IsConnected());
  // Nothing more to close.
  client.Disconnect();

  EXPECT_EQ(Shape(server->Commands()),
            (Login() + Lines{"PORT *", "TYPE I", "STOR a.bin", "SIZE a.bin", "PORT *", "STOR b.bin",
                             "SIZE b.bin", "QUIT"}));
  EXPECT_FALSE(server->Commands().join('\n').contains(server->Password().toUtf8()));
  QByteArray arrived;
  EXPECT_TRUE(server->InboxFile("a.bin", &arrived) && arrived == "first");
  EXPECT_TRUE(server->InboxFile("b.bin", &arrived) && arrived == "second");
  EXPECT_EQ(events.connectionFailed + events.failure + events.connectionRequired, 0);
  EXPECT_FALSE(client.IsBusy());

  EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("c", "third"), "c.bin"); }), "Not Connected");
}

TEST_F(FtpClientTest, ConnectWhileConnectedLogsInAgain) {
  ASSERT_TRUE(Serve());
  client.Connect();
  client.Connect();
  client.Upload(files.Write("a", "x"), "a.bin");
  client.Disconnect();
  EXPECT_EQ(Shape(server->Commands()),
            (Login() + Lines{"QUIT"} + Login() +
             Lines{"PORT *", "TYPE I", "STOR a.bin", "SIZE a.bin", "QUIT"}));
}

// FTP_DATA=passive: plain FTP's data connections go out from the client
// (EPSV), for customers behind routers that cannot follow PORT.
TEST_F(FtpClientTest, PassiveDataConnectionsWhenSet) {
  ASSERT_TRUE(Serve(ServerOptions(), [](FtpSettings& settings) { settings.passive = true; }));
  client.Connect();
  client.Upload(files.Write("a", "first"), "a.bin");
  client.Disconnect();
  EXPECT_EQ(Shape(server->Commands()),
            (Login() + Lines{"EPSV", "TYPE I", "STOR a.bin", "SIZE a.bin", "QUIT"}));
  QByteArray arrived;
  EXPECT_TRUE(server->InboxFile("a.bin", &arrived) && arrived == "first");
}

// The connect limit holds the TCP connect and the greeting only: a login
// that takes longer than it still succeeds (a TLS login over a slow line).
TEST_F(FtpClientTest, ConnectLimitDoesNotCoverTheLogin) {
  constexpr int kConnectMs = 300;
  ASSERT_TRUE(Serve(ServerOptions({"PASS=<hold>"}),
                    [](FtpSettings& settings) { settings.connectTimeoutMs = kConnectMs; }));
  // PASS is answered once the connect limit has passed twice over.
  QTimer releaseLater;
  releaseLater.setSingleShot(true);
  QObject::connect(&releaseLater, &QTimer::timeout, [&] { server->Release(); });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    if (!server->HasEvent("held PASS #1")) return;
    poll.stop();
    releaseLater.start(2 * kConnectMs);
  });
  poll.start(10);
  client.Connect();
  EXPECT_TRUE(client.IsConnected());
  EXPECT_TRUE(server->HasEvent("held PASS #1"));
}

TEST_F(FtpClientTest, DestroyingTheClientSendsQuit) {
  ASSERT_TRUE(Serve());
  {
    FtpClient own;
    own.SetSettings(client.Settings());
    own.Connect();
  }
  EXPECT_EQ(Shape(server->Commands()), (Login() + Lines{"QUIT"}));
}

// --- failing connects

struct ConnectFailureCase {
  const char* name;
  FtpServerProcess::Options options;
  bool wrongPassword = false;
  bool closedPort = false;
  int connectTimeoutMs = 5000;
  std::string message;
  std::vector<std::string> commands;
};

void PrintTo(const ConnectFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FtpConnectFailureTest : public ::testing::TestWithParam<ConnectFailureCase>,
                              protected ClientFixture {};

TEST_P(FtpConnectFailureTest, ReportsTheFailure) {
  const ConnectFailureCase& c = GetParam();
  ASSERT_TRUE(Serve(c.options, [&](FtpSettings& settings) {
    settings.connectTimeoutMs = c.connectTimeoutMs;
    if (c.wrongPassword) settings.password += "-wrong";
  }));
  if (c.closedPort) server->Stop();  // nobody listens on its port any more

  const std::string message = ErrorOf([&] { client.Connect(); });
  EXPECT_EQ(message, c.message);
  EXPECT_EQ(message.find(client.Settings().password), std::string::npos) << "the password leaked";
  EXPECT_EQ(events.connectionFailed, 1);
  EXPECT_EQ(events.connect, 0);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(Shape(server->Commands()), c.commands);

  // Still not connected: an upload is refused without touching the network.
  EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("a", "x"), "a.bin"); }), "Not Connected");
  EXPECT_EQ(events.connectionRequired, 1);
  EXPECT_EQ(Shape(server->Commands()), c.commands);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FtpConnectFailureTest,
    ::testing::Values(
        ConnectFailureCase{"LoginRefused",
                           ServerWith(&FtpServerProcess::Options::refuseLogin),
                           false,
                           false,
                           5000,
                           "530 Login incorrect.",
                           {"USER upload", "PASS ****"}},
        ConnectFailureCase{"WrongPassword",
                           ServerOptions(),
                           true,
                           false,
                           5000,
                           "530 Authentication failed.",
                           {"USER upload", "PASS ****"}},
        ConnectFailureCase{"SilentGreeting",
                           ServerWith(&FtpServerProcess::Options::silentGreeting),
                           false,
                           false,
                           500,
                           "Connection Timed out",
                           {}},
        ConnectFailureCase{
            "ClosedPort", ServerOptions(), false, true, 5000, "Connection Failed", {}},
        // A full server is no time-out: its reply is shown, at every step of the login.
        ConnectFailureCase{"GreetingTooManyUsers",
                           ServerOptions({"greeting=421 Too many users"}),
                           false,
                           false,
                           5000,
                           "421 Too many users",
                           {}},
        ConnectFailureCase{"UserAnswered421",
                           ServerOptions({"USER=421 Service not available"}),
                           false,
                           false,
                           5000,
                           "421 Service not available",
                           {"USER upload"}},
        ConnectFailureCase{"PassAnswered421",
                           ServerOptions({"PASS=421 Too many users from your address"}),
                           false,
                           false,
                           5000,
                           "421 Too many users from your address",
                           {"USER upload", "PASS ****"}},
        ConnectFailureCase{"MultiLineRefusal",
                           ServerOptions({"PASS=530-Login refused.\\n Ask the shop.\\n530 End"}),
                           false,
                           false,
                           5000,
                           "530-Login refused.\n Ask the shop.\n530 End",
                           {"USER upload", "PASS ****"}}),
    [](const ::testing::TestParamInfo<ConnectFailureCase>& tested) { return tested.param.name; });

TEST_F(FtpClientTest, DisconnectDuringConnectCancelsIt) {
  ASSERT_TRUE(Serve(ServerWith(&FtpServerProcess::Options::silentGreeting),
                    // the Disconnect, not this, has to end the wait
                    [](FtpSettings& settings) { settings.connectTimeoutMs = kStateTimeoutMs; }));
  // Disconnects once the server has accepted the connection (and greets
  // never), from the event loop Connect waits in.
  bool disconnected = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    if (!server->HasEvent("accepted")) return;
    poll.stop();
    client.Disconnect();
    disconnected = true;
  });
  poll.start(10);
  EXPECT_EQ(ErrorOf([&] { client.Connect(); }), "Connection canceled");
  EXPECT_TRUE(disconnected);
  EXPECT_EQ(events.connectionFailed, 1);
  EXPECT_FALSE(client.IsConnected());
}

// --- failing uploads

struct UploadFailureCase {
  const char* name;
  FtpServerProcess::Options options;
  int acceptTimeoutMs;
  int stallTimeoutMs;
  qsizetype fileSize;
  // Whether data went out before the failure (progress reports).
  bool sendsData;
  std::string message;
  // The server stored the whole file but then refused it in its final reply.
  bool refusedAfterStoring = false;
  // STORs sent: a connection found closed before the data is logged in again once.
  int stors = 1;
};

void PrintTo(const UploadFailureCase& c, std::ostream* os) {
  *os << c.name;
}

// The server takes in about a byte every two seconds.
FtpServerProcess::Options NearlyStopped() {
  FtpServerProcess::Options options = ServerOptions();
  options.throttleBytesPerSecond = 1;
  return options;
}

class FtpUploadFailureTest : public ::testing::TestWithParam<UploadFailureCase>,
                             protected ClientFixture {};

TEST_P(FtpUploadFailureTest, ReportsTheFailure) {
  const UploadFailureCase& c = GetParam();
  ASSERT_TRUE(Serve(c.options, [&](FtpSettings& settings) {
    settings.acceptTimeoutMs = c.acceptTimeoutMs;
    settings.stallTimeoutMs = c.stallTimeoutMs;
  }));
  const QByteArray content = TestContent(c.fileSize);
  client.Connect();

  const std::string message = ErrorOf([&] { client.Upload(files.Write("a", content), "a.bin"); });
  EXPECT_EQ(message, c.message);
  // A refusal is an answer: the server does not hold the file as sent.
  EXPECT_FALSE(client.LastUploadUnconfirmed());
  EXPECT_EQ(message.find(client.Settings().password), std::string::npos) << "the password leaked";
  EXPECT_EQ(events.failure, 1);
  EXPECT_EQ(events.packetSent > 0, c.sendsData);
  // The window still counts the connection as open.
  EXPECT_TRUE(client.IsConnected());
  QByteArray arrived;
  if (!c.refusedAfterStoring) {
    EXPECT_FALSE(server->InboxFile("a.bin", &arrived) && arrived == content);
  }
  EXPECT_EQ(server->Commands().count("STOR a.bin"), c.stors);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FtpUploadFailureTest,
    ::testing::Values(
        UploadFailureCase{"StoreRefused", ServerWith(&FtpServerProcess::Options::refuseStore),
                          10000, 20000, 2 * kBlock, false, "552 Disk full"},
        UploadFailureCase{"ClosedAtStore", ServerWith(&FtpServerProcess::Options::closeAtStore),
                          10000, 20000, 2 * kBlock, false,
                          "Failure when receiving data from the peer", false, 2},
        UploadFailureCase{"DataConnectionNeverOpened",
                          ServerWith(&FtpServerProcess::Options::noDataConnection), 500, 20000,
                          2 * kBlock, false, "Data connection not opened by the server in time"},
        // As vsftpd behind a router that drops its connection: STOR gets no
        // reply while the server tries to connect. The data connection's limit
        // ends the wait, not the reply limit's 60 s.
        UploadFailureCase{"StoreUnansweredInActiveMode", ServerOptions({"STOR=<none>"}), 500, 20000,
                          2 * kBlock, false, "Data connection not opened by the server in time"},
        // Larger than what the sockets buffer, so the sending really stops.
        UploadFailureCase{"SendingStalls", NearlyStopped(), 10000, 1000, 16 * 1024 * 1024, true,
                          "Upload stalled: no data sent for 1 s"},
        // Every line of a multi-line reply is kept.
        UploadFailureCase{"StoreRefusedInSeveralLines",
                          ServerOptions({"STOR=553-Could not create file.\\n"
                                         " The name is taken.\\n553 Not allowed"}),
                          10000, 20000, 10, false,
                          "553-Could not create file.\n The name is taken.\n553 Not allowed"},
        // A NUL or a bare CR in a reply cannot cut or garble the message.
        UploadFailureCase{"ReplyWithNulAndBareCr", ServerOptions({"STOR=550 bad\\x00name\\rhere"}),
                          10000, 20000, 10, false, "550 bad name here"},
        // After the data moved, a 421 is an error like any other: no second try.
        UploadFailureCase{"Closing421AfterTheData",
                          ServerOptions({"after-data=421 Service closing"}), 10000, 20000,
                          2 * kBlock, true, "421 Service closing", true},
        UploadFailureCase{"LocalError451AfterTheData",
                          ServerOptions({"after-data=451 Local error in processing"}), 10000, 20000,
                          2 * kBlock, true, "451 Local error in processing", true}),
    [](const ::testing::TestParamInfo<UploadFailureCase>& tested) { return tested.param.name; });

// Anyone who reaches the client's data port could connect before the
// server does. Here the server's own connection back comes from 127.0.0.2
// while the control connection reaches 127.0.0.1: it is refused, the file
// goes to nobody, and the upload says what happened.
TEST_F(FtpClientTest, ActiveDataConnectionFromAnotherAddressIsRefused) {
  FtpServerProcess::Options options = ServerOptions();
  options.activeFrom = QStringLiteral("127.0.0.2");
  ASSERT_TRUE(Serve(options));
  client.Connect();

  std::optional<FtpError> failure;
  try {
    client.Upload(files.Write("a", TestContent(2 * kBlock)), "a.bin");
  } catch (const FtpError& error) {
    failure = error;
  }
  ASSERT_TRUE(failure) << "the upload went to a stranger";
  EXPECT_EQ(failure->GetKind(), transfer::FtpErrorKind::kDataConnectionStranger);
  EXPECT_STREQ(failure->what(),
               "The data connection came from 127.0.0.2, not from the server (127.0.0.1); it "
               "was refused, and nothing of the file was sent on it");
  EXPECT_FALSE(client.LastUploadUnconfirmed());
  EXPECT_EQ(events.packetSent, 0);
  // The stranger's connection ended without a byte.
  WAIT_FOR(server->HasEvent("received a.bin"), "the stranger's data connection to end");
  EXPECT_TRUE(server->Events().contains("received a.bin 0")) << server->Events().join('|').data();
  EXPECT_LE(server->InboxFileSize("a.bin"), 0);
}

TEST_F(FtpClientTest, HundredKilobyteReplyIsKeptShort) {
  ASSERT_TRUE(Serve(ServerOptions({"STOR=550 " + QString(100000, QLatin1Char('x'))})));
  client.Connect();
  const std::string message = ErrorOf([&] { client.Upload(files.Write("a", "x"), "a.bin"); });
  EXPECT_EQ(message.rfind("550 xxx", 0), 0u) << message.substr(0, 40);
  EXPECT_LE(message.size(), 4096u);
}

// --- a login that the server ended while the connection was idle

struct ReloginCase {
  const char* name;
  FtpServerProcess::Options options;
  bool idleUntilClosed;  // the connection stands idle until the server closed it
  std::vector<std::string> commands;
};

void PrintTo(const ReloginCase& c, std::ostream* os) {
  *os << c.name;
}

FtpServerProcess::Options IdleTimeout(double seconds) {
  FtpServerProcess::Options options = ServerOptions();
  options.idleTimeoutSeconds = seconds;
  return options;
}

class FtpReloginTest : public ::testing::TestWithParam<ReloginCase>, protected ClientFixture {};

// The server closed the login before any byte of the file moved: the client
// logs in once more and the file arrives, with no error.
TEST_P(FtpReloginTest, LogsInAgainAndSendsTheFile) {
  const ReloginCase& c = GetParam();
  ASSERT_TRUE(Serve(c.options));
  const QByteArray content = TestContent(3 * kBlock);
  client.Connect();
  if (c.idleUntilClosed) {
    WAIT_FOR(server->HasEvent("idle-closed"), "the server to close the idle login");
  }

  EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("a", content), "a.bin"); }), "");
  QByteArray arrived;
  EXPECT_TRUE(server->InboxFile("a.bin", &arrived));
  EXPECT_EQ(arrived, content);
  EXPECT_EQ(events.failure, 0);
  EXPECT_EQ(events.connect, 1);
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(Shape(server->Commands()), c.commands);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FtpReloginTest,
    ::testing::Values(ReloginCase{"IdleTimeout", IdleTimeout(0.5), true,
                                  Login() + Login() +
                                      Lines{"PORT *", "TYPE I", "STOR a.bin", "SIZE a.bin"}},
                      ReloginCase{"ClosedAtPort", ServerOptions({"PORT#1=421 Timeout."}), false,
                                  Login() + Lines{"PORT *"} + Login() +
                                      Lines{"PORT *", "TYPE I", "STOR a.bin", "SIZE a.bin"}},
                      ReloginCase{"ClosedAtStore", ServerOptions({"STOR#1=421 Timeout."}), false,
                                  Login() + Lines{"PORT *", "TYPE I", "STOR a.bin"} + Login() +
                                      Lines{"PORT *", "TYPE I", "STOR a.bin", "SIZE a.bin"}}),
    [](const ::testing::TestParamInfo<ReloginCase>& tested) { return tested.param.name; });

TEST_F(FtpClientTest, ServerThatKeepsRefusingWith421IsTriedOnce) {
  ASSERT_TRUE(Serve(ServerOptions({"STOR=421 Timeout."})));
  client.Connect();
  EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("a", "x"), "a.bin"); }), "421 Timeout.");
  EXPECT_EQ(server->Commands().count("STOR a.bin"), 2);
  EXPECT_EQ(server->Commands().count("USER upload"), 2);
}

// --- a local file that changes while it is sent

struct ChangingFileCase {
  const char* name;
  std::int64_t change;  // bytes appended (> 0) or cut off (< 0) during the upload
  std::string messagePart;
};

void PrintTo(const ChangingFileCase& c, std::ostream* os) {
  *os << c.name;
}

class FtpChangingFileTest : public ::testing::TestWithParam<ChangingFileCase>,
                            protected ClientFixture {};

TEST_P(FtpChangingFileTest, FailsAndNamesTheFile) {
  const ChangingFileCase& c = GetParam();
  // The server stops reading after 1 MiB until the file has changed. The
  // file is far larger than the loopback sockets buffer, so the client is
  // still reading it then.
  FtpServerProcess::Options options = ServerOptions({"mid-data#1=<pause>"});
  options.midDataAfterBytes = kBlock;
  ASSERT_TRUE(Serve(options));
  const std::int64_t size = 24 * kBlock;
  const auto local = files.Write("scan.tif", TestContent(size));
  bool changed = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    if (!server->HasEvent("paused scan.tif")) return;
    poll.stop();
    if (c.change > 0) {
      std::ofstream out(local, std::ios::binary | std::ios::app);
      out << std::string(static_cast<std::size_t>(c.change), 'z');
    } else {
      std::filesystem::resize_file(local, static_cast<std::uintmax_t>(size + c.change));
    }
    changed = true;
    server->Release();
  });
  poll.start(10);
  client.Connect();
  const std::string message = ErrorOf([&] { client.Upload(local, "scan.tif"); });
  EXPECT_TRUE(changed);
  EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
  EXPECT_NE(message.find("scan.tif"), std::string::npos) << message;
  EXPECT_EQ(events.failure, 1);
  EXPECT_LT(server->InboxFileSize("scan.tif"), size);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FtpChangingFileTest,
    ::testing::Values(ChangingFileCase{"Grows", 1, "grew while it was sent"},
                      ChangingFileCase{"GrowsMuch", 1000000, "grew while it was sent"},
                      ChangingFileCase{"Shrinks", -1, "shrank"}),
    [](const ::testing::TestParamInfo<ChangingFileCase>& tested) { return tested.param.name; });

TEST_F(FtpClientTest, UploadWithoutConnectionIsRefused) {
  ASSERT_TRUE(Serve());
  EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("a", "x"), "a.bin"); }), "Not Connected");
  EXPECT_EQ(events.connectionRequired, 1);
  EXPECT_EQ(events.failure, 0);
  EXPECT_TRUE(server->Commands().isEmpty());
}

TEST_F(FtpClientTest, RemoteNameWithLineBreakOrNulIsRefusedBeforeSending) {
  const std::vector<std::string> names = {
      "a\r\nDELE b.bin", "a\nb", "a\rb", std::string("a\0b", 3), "",
  };
  ASSERT_TRUE(Serve());
  const auto local = files.Write("a", "x");
  client.Connect();
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const std::string message = ErrorOf([&] { client.Upload(local, name); });
    EXPECT_NE(message.find("remote file name"), std::string::npos) << message;
  }
  EXPECT_EQ(events.failure, static_cast<int>(names.size()));
  EXPECT_EQ(Shape(server->Commands()), (Login()));
  EXPECT_TRUE(server->InboxNames().isEmpty());
  EXPECT_TRUE(client.IsConnected());
}

TEST_F(FtpClientTest, MissingLocalFileIsNamedAndNothingIsSent) {
  ASSERT_TRUE(Serve());
  const auto missing = files.Write("a", "x").parent_path() / u8"不在.jpg";
  client.Connect();
  const std::string message = ErrorOf([&] { client.Upload(missing, "a.jpg"); });
  EXPECT_NE(message.find("不在.jpg"), std::string::npos) << message;
  EXPECT_EQ(events.failure, 1);
  EXPECT_EQ(Shape(server->Commands()), (Login()));
}

// --- progress

TEST_F(FtpClientTest, EmptyFileArrivesWithoutProgressReport) {
  ASSERT_TRUE(Serve());
  client.Connect();
  client.Upload(files.Write("empty", ""), "empty.bin");
  QByteArray arrived = "not read";
  EXPECT_TRUE(server->InboxFile("empty.bin", &arrived));
  EXPECT_TRUE(arrived.isEmpty());
  EXPECT_EQ(events.packetSent, 0);
  EXPECT_TRUE(server->Commands().contains("STOR empty.bin"));
}

class FtpProgressTest : public ::testing::TestWithParam<std::int64_t>, protected ClientFixture {};

// Progress is reported when the whole percentage of what the server has
// acknowledged changes, and once the server confirmed the file: every report
// shows a higher whole percentage than the one before (so there are at most
// 101) and the last shows the total.
TEST_P(FtpProgressTest, ReportsEachNewWholePercentUpToTheTotal) {
  const std::int64_t size = GetParam();
  // Counted, not stored: the large case would fill the disk's cache for nothing.
  FtpServerProcess::Options options = ServerOptions();
  options.discardUploads = true;
  ASSERT_TRUE(Serve(options));
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  QObject::connect(&client, &FtpClient::OnPacketSent,
                   [&] { reports.emplace_back(client.BytesSent(), client.BytesTotal()); });
  client.Connect();
  client.Upload(files.Write("a", TestContent(size)), "a.bin");

  ASSERT_FALSE(reports.empty());
  int previous = -1;
  for (const auto& [sent, total] : reports) {
    EXPECT_EQ(total, size);
    const int percent = FtpClient::Percent(sent, total);
    EXPECT_GT(percent, previous) << sent;
    previous = percent;
  }
  EXPECT_EQ(reports.back().first, size);
  EXPECT_EQ(previous, 100);
  EXPECT_EQ(server->InboxCount("a.bin"), size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FtpProgressTest,
                         // One byte; a few blocks; many more blocks than percents.
                         ::testing::Values(std::int64_t{1}, std::int64_t{200000},
                                           std::int64_t{3 * kBlock + 3392},
                                           std::int64_t{150 * kBlock + 17}));

// A server that takes the file in slowly, as a slow line does: no report is
// ahead of what the server holds by more than the server's own buffers
// (its socket's and its reader's), not by what the buffers on the way hold
// (curl's block and the client socket's send buffer: megabytes). The
// server's figure is read after the report, so a late look only adds to it.
TEST_F(FtpClientTest, ProgressIsNeverAheadOfWhatTheServerHolds) {
#ifdef _WIN32
  GTEST_SKIP() << "the system tells no unacknowledged bytes here";
#endif
  FtpServerProcess::Options options = ServerOptions();
  options.throttleBytesPerSecond = 1000 * 1000;
  options.receiveBufferBytes = 64 * 1024;
  ASSERT_TRUE(Serve(options));
  constexpr std::int64_t kSize = 6 * 1000 * 1000;
  constexpr std::int64_t kServerBuffers = 256 * 1024;
  std::vector<std::pair<std::int64_t, std::int64_t>> samples;  // reported, held
  QObject::connect(&client, &FtpClient::OnPacketSent, [&] {
    if (client.BytesSent() > 0 && client.BytesSent() < kSize)
      samples.emplace_back(client.BytesSent(), server->InboxFileSize("a.bin"));
  });
  client.Connect();
  client.Upload(files.Write("a", TestContent(kSize)), "a.bin");
  EXPECT_EQ(server->InboxFileSize("a.bin"), kSize);
  ASSERT_FALSE(samples.empty());
  for (const auto& [reported, held] : samples)
    EXPECT_LE(reported - held, kServerBuffers) << reported << " reported, " << held << " held";
}

// Reports the GUI thread has not taken yet are merged: a report shows the
// latest figures when it is handled, and the last always shows 100%. The
// server holds the upload at 1 MiB, so the first report comes before the end;
// the window then stays busy until the server has the whole file. What the
// worker reported meanwhile arrives as one report; the confirmation's 100%
// is that one or, when the worker had not read the server's reply yet as the
// window became free, one more.
TEST_F(FtpClientTest, ReportsMergeWhileTheWindowIsBusy) {
  FtpServerProcess::Options options = ServerOptions({"mid-data#1=<pause>"});
  options.midDataAfterBytes = kBlock;
  // The rest takes more than a second: unmerged, the reports of that time
  // would be dozens.
  options.throttleBytesPerSecond = 16 * kBlock;
  ASSERT_TRUE(Serve(options));
  std::vector<std::int64_t> sent;
  bool wholeFileArrived = false;
  QObject::connect(&client, &FtpClient::OnPacketSent, [&] {
    sent.push_back(client.BytesSent());
    if (sent.size() != 1) return;
    server->Release();
    wholeFileArrived = server->WaitForEventBlocking("received a.bin", kStateTimeoutMs);
  });
  client.Connect();
  const std::int64_t size = 24 * kBlock + 3392;
  client.Upload(files.Write("a", TestContent(size)), "a.bin");
  EXPECT_TRUE(wholeFileArrived) << "timed out waiting for the server to receive the file";
  ASSERT_GE(sent.size(), 2u);
  ASSERT_LE(sent.size(), 3u) << "reports sent while the window was busy were not merged";
  EXPECT_LT(sent[0], size);
  EXPECT_LE(sent[1], sent.back());
  EXPECT_EQ(sent.back(), size);
  EXPECT_EQ(server->InboxFileSize("a.bin"), size);
}

// The upload buffer curl takes for a transfer is one of the client's
// page-aligned blocks, lent while the file goes and given back after it, for
// a finished upload and an aborted one alike: files one after another use
// the same block.
TEST_F(FtpClientTest, TheUploadBufferIsALentBlockGivenBackAfterEachFile) {
  FtpServerProcess::Options options = ServerOptions({"mid-data#1=<pause>"});
  options.midDataAfterBytes = kBlock;
  ASSERT_TRUE(Serve(options));
  int lentWhileSending = -1;
  QObject::connect(&client, &FtpClient::OnPacketSent, [&] {
    if (lentWhileSending >= 0) return;
    lentWhileSending = transfer::PooledBlocksInUse();
    server->Release();
  });
  client.Connect();
  const int before = transfer::PooledBlocksInUse();
  client.Upload(files.Write("a", TestContent(4 * kBlock)), "a.bin");
  EXPECT_EQ(lentWhileSending, before + 1);
  EXPECT_EQ(transfer::PooledBlocksInUse(), before);
  for (int n = 0; n < 3; ++n)
    client.Upload(
        files.Write(ftptest::Numbered("b", static_cast<std::size_t>(n)), TestContent(kBlock + n)),
        ftptest::Numbered("b", static_cast<std::size_t>(n), ".bin"));
  EXPECT_EQ(transfer::PooledBlocksInUse(), before);
  EXPECT_EQ(server->InboxFileSize("a.bin"), 4 * kBlock);
}

// Many small files: every file's last report says 100%, and between those
// the reports come at most one per 20 ms, not one per block.
TEST_F(FtpClientTest, SmallFilesWakeTheWindowOncePerFileAndEveryTwentyMilliseconds) {
  ASSERT_TRUE(Serve());
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  QObject::connect(&client, &FtpClient::OnPacketSent,
                   [&] { reports.emplace_back(client.BytesSent(), client.BytesTotal()); });
  client.Connect();
  constexpr int kFiles = 20;
  constexpr std::int64_t kSize = 200000;  // 4 blocks
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < kFiles; ++n)
    client.Upload(files.Write(std::string("f") + std::to_string(n), TestContent(kSize)), "f.bin");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto intervals = static_cast<std::size_t>(elapsed / std::chrono::milliseconds(20));
  EXPECT_LE(reports.size(), kFiles + intervals + 1);
  std::size_t whole = 0;
  for (const auto& [sent, total] : reports) {
    EXPECT_EQ(total, kSize);
    if (sent == total) ++whole;
  }
  EXPECT_EQ(whole, static_cast<std::size_t>(kFiles));
  EXPECT_EQ(reports.back().first, kSize);
}

// The files a look confirms are followed by one filesConfirmed, before the
// series ends: what the owner writes for each file confirmed can go in one
// write per look. This thread is held up in its first report until the
// server has the third file, so one look confirms two files at least. Once
// the series is over the client sets no timer going: a connected client
// that sends nothing does not wake this thread.
TEST_F(FtpClientTest, ALookSaysOnceThatItConfirmedFilesAndAnIdleClientRests) {
  ASSERT_TRUE(Serve());
  client.Connect();
  bool heldUp = false;
  QObject::connect(&client, &FtpClient::OnPacketSent, [&] {
    if (heldUp) return;
    heldUp = true;
    EXPECT_TRUE(server->WaitForEventBlocking("received f3.bin", kStateTimeoutMs));
  });
  QString log;
  bool over = false;
  QObject::connect(&client, &FtpClient::fileSent,
                   [&](std::size_t index, std::int64_t) { log += QString::number(index); });
  QObject::connect(&client, &FtpClient::filesConfirmed, [&] { log += u'|'; });
  QObject::connect(&client, &FtpClient::seriesDone, [&] {
    log += QStringLiteral("done");
    over = true;
  });
  QObject::connect(&client, &FtpClient::failed, [&](const FtpError& error) {
    log += QStringLiteral("failed: ") + QString::fromUtf8(error.what());
    over = true;
  });
  client.BeginSeries({{files.Write("f1", TestContent(300000)), "f1.bin"},
                      {files.Write("f2", TestContent(20000)), "f2.bin"},
                      {files.Write("f3", TestContent(5000)), "f3.bin"},
                      {files.Write("f4", TestContent(5000)), "f4.bin"}});
  WAIT_FOR(over, "the series' end");
  EXPECT_TRUE(heldUp);
  // Each look's files in order, then its one filesConfirmed; then the end.
  const QString confirmed = log.chopped(4);
  EXPECT_TRUE(log.endsWith(QStringLiteral("|done"))) << log.toStdString();
  EXPECT_EQ(QString(confirmed).remove(u'|'), QStringLiteral("0123")) << log.toStdString();
  EXPECT_FALSE(confirmed.contains(QStringLiteral("||"))) << log.toStdString();
  EXPECT_LT(confirmed.count(u'|'), 4) << log.toStdString();
  EXPECT_TRUE(client.IsConnected());

  // Idle: no timer of anyone but this test's own fires while it runs.
  struct TimerCount final : QObject {
    const QObject* own = nullptr;
    int others = 0;
    bool eventFilter(QObject* receiver, QEvent* event) override {
      if (event->type() == QEvent::Timer && receiver != own) ++others;
      return false;
    }
  } count;
  QEventLoop loop;
  QTimer own;
  own.setSingleShot(true);
  QObject::connect(&own, &QTimer::timeout, &loop, &QEventLoop::quit);
  count.own = &own;
  QCoreApplication::instance()->installEventFilter(&count);
  // Ten of the client's looks would come in this time.
  own.start(10 * FtpClient::kLookMs);
  loop.exec();
  QCoreApplication::instance()->removeEventFilter(&count);
  EXPECT_EQ(count.others, 0);
}

// --- abort and disconnect while an upload runs

// A file far larger than what the throttled server takes in during the test
// and what the sockets buffer, so an upload of it is still sending when the
// first progress report comes.
constexpr qint64 kThrottle = 64 * 1024;
constexpr qsizetype kLargeSize = 16 * 1024 * 1024;

FtpServerProcess::Options Throttled() {
  FtpServerProcess::Options options = ServerOptions();
  options.throttleBytesPerSecond = kThrottle;
  return options;
}

TEST_F(FtpClientTest, AbortWhileServerNeverOpensDataConnection) {
  ASSERT_TRUE(Serve(ServerWith(&FtpServerProcess::Options::noDataConnection),
                    // the abort, not this, has to end the wait
                    [](FtpSettings& settings) { settings.acceptTimeoutMs = kStateTimeoutMs; }));
  client.Connect();

  // Aborts once the server has got STOR, from the event loop Upload waits in.
  QTimer poll;
  bool aborted = false;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    if (server->Commands().contains("STOR a.bin")) {
      aborted = true;
      poll.stop();
      client.Abort();
    }
  });
  poll.start(20);
  EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("a", TestContent(kBlock)), "a.bin"); }),
            "Accepting Canceled");
  EXPECT_TRUE(aborted);
  EXPECT_EQ(events.failure, 1);
  EXPECT_EQ(events.packetSent, 0);
  EXPECT_TRUE(client.IsConnected());
}

TEST_F(FtpClientTest, AbortWithoutRunningUploadChangesNothing) {
  ASSERT_TRUE(Serve());
  client.Abort();
  client.Connect();
  client.Abort();
  client.Upload(files.Write("a", "x"), "a.bin");
  EXPECT_TRUE(server->InboxFile("a.bin"));
}

// --- what the shop holds (SIZE)

TEST_F(FtpClientTest, SizesAtShopTellsWhatTheServerHolds) {
  ASSERT_TRUE(Serve());
  client.Connect();
  client.Upload(files.Write("a", "12345"), "a.jpg");
  client.Upload(files.Write("e", ""), "empty.jpg");
  const std::vector<std::string> names = {"a.jpg", "new.jpg", "empty.jpg", kCp950Name};
  const auto sizes = client.SizesAtShop(names);
  EXPECT_EQ(sizes, (std::vector<std::optional<std::int64_t>>{5, std::nullopt, 0, std::nullopt}));
  const QList<QByteArray> commands = server->Commands();
  EXPECT_EQ(commands.mid(commands.size() - 5),
            (QList<QByteArray>{"TYPE I", "SIZE a.jpg", "SIZE new.jpg", "SIZE empty.jpg",
                               Raw("SIZE " + kCp950Name)}));
  // Nothing asked: nothing sent.
  EXPECT_TRUE(client.SizesAtShop({}).empty());
  EXPECT_EQ(server->Commands().size(), commands.size());
}

// A server that refuses SIZE (or lets nobody see sizes) tells nothing: no
// failure, no size.
TEST_F(FtpClientTest, SizesAtShopWhereSizeIsRefused) {
  ASSERT_TRUE(Serve(ServerOptions({"SIZE=502 Command not implemented."})));
  client.Connect();
  client.Upload(files.Write("a", "12345"), "a.jpg");
  EXPECT_EQ(client.SizesAtShop({"a.jpg", "b.jpg"}),
            (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt}));
  EXPECT_TRUE(server->InboxFile("a.jpg"));
}

// Many names: all asked at once on a login of their own (each SIZE written
// before the reply to the one before), TYPE I once, QUIT after them.
TEST_F(FtpClientTest, TheNameCheckWritesEveryNameAtOnce) {
  ASSERT_TRUE(Serve());
  client.Connect();
  ftptest::NameCheck check = ftptest::NamesToCheck(40, {0, 17, 39});
  for (const std::size_t i : {std::size_t{0}, std::size_t{17}, std::size_t{39}})
    client.Upload(files.Write(ftptest::Numbered("f", i), QByteArray(static_cast<int>(i), 'x')),
                  check.names[i]);
  const qsizetype before = server->Commands().size();
  EXPECT_EQ(client.SizesAtShop(check.names), check.expected);
  const QList<QByteArray> commands = server->Commands().mid(before);
  QList<QByteArray> wanted = {"USER upload", "PASS ****", "PWD", "TYPE I"};
  for (const std::string& name : check.names) wanted.push_back(Raw("SIZE " + name));
  EXPECT_EQ(commands.mid(0, wanted.size()), wanted);
  int queued = 0;
  for (const QByteArray& event : server->Events())
    if (event.startsWith("queued-behind SIZE ")) ++queued;
  // Every SIZE but the last had the next one behind it: none waited for a
  // reply.
  EXPECT_GE(queued, 39) << server->Events().join('\n').toStdString();
  // The login goes on: the files are sent on it.
  client.Upload(files.Write("g", "12"), "after.jpg");
  EXPECT_TRUE(server->InboxFile("after.jpg"));
  // A name asked after them (the order details file's) goes on the second
  // login kept from the check: one round trip, nothing on the first.
  const std::map<int, QList<QByteArray>> logins = server->CommandsByConnection();
  ASSERT_EQ(logins.size(), std::size_t{2});
  EXPECT_EQ(client.SizesAtShop({"after.jpg", "none.jpg"}),
            (std::vector<std::optional<std::int64_t>>{2, std::nullopt}));
  const std::map<int, QList<QByteArray>> after = server->CommandsByConnection();
  ASSERT_EQ(after.size(), std::size_t{2});
  EXPECT_EQ(after.at(1), logins.at(1));
  EXPECT_EQ(after.at(2).mid(logins.at(2).size()),
            (QList<QByteArray>{"SIZE after.jpg", "SIZE none.jpg"}));
}

// `count` files f0.bin, f1.bin, ... of 1000, 1001, ... bytes, as a series.
std::vector<transfer::Transport::File> NumberedSeries(ftptest::LocalFiles& files,
                                                      std::size_t count) {
  std::vector<transfer::Transport::File> series;
  for (std::size_t n = 0; n < count; ++n)
    series.push_back(
        {files.Write(ftptest::Numbered("f", n), TestContent(1000 + static_cast<qsizetype>(n))),
         ftptest::Numbered("f", n, ".bin")});
  return series;
}

// What a series told: the files confirmed, in order, and its failure.
struct SeriesOutcome {
  std::vector<std::size_t> confirmed;
  std::optional<FtpError> failure;
  bool over = false;
};

// Starts `series` and runs the event loop until it ends.
void RunSeries(FtpClient& client, const std::vector<transfer::Transport::File>& series,
               SeriesOutcome& outcome) {
  QObject context;
  QObject::connect(&client, &FtpClient::fileSent, &context,
                   [&](std::size_t index, std::int64_t) { outcome.confirmed.push_back(index); });
  QObject::connect(&client, &FtpClient::seriesDone, &context, [&] { outcome.over = true; });
  QObject::connect(&client, &FtpClient::failed, &context, [&](const FtpError& error) {
    outcome.failure = error;
    outcome.over = true;
  });
  client.BeginSeries(series);
  WAIT_FOR(outcome.over, "the series' end");
}

// A series of several files: no file waits for the size the shop holds
// before the next goes; the sizes are asked on the second login while the
// files go, and the first login sends files only. Disconnect ends both.
TEST_F(FtpClientTest, ASeriesAsksTheSizesOnTheSecondLoginWithoutWaiting) {
  ASSERT_TRUE(Serve());
  client.Connect();
  SeriesOutcome outcome;
  RunSeries(client, NumberedSeries(files, 5), outcome);
  EXPECT_FALSE(outcome.failure);
  EXPECT_EQ(outcome.confirmed, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  client.Disconnect();
  const std::map<int, QList<QByteArray>> byConnection = server->CommandsByConnection();
  ASSERT_EQ(byConnection.size(), 2u);
  const QList<QByteArray>& first = byConnection.at(1);
  EXPECT_EQ(first.count("STOR f0.bin") + first.count("STOR f4.bin"), 2);
  for (const QByteArray& command : first)
    EXPECT_FALSE(command.startsWith("SIZE")) << "the first login waited for a size";
  EXPECT_EQ(first.back(), "QUIT");
  QList<QByteArray> second = byConnection.at(2).mid(3);  // after USER, PASS, PWD
  QList<QByteArray> wanted = {"TYPE I"};
  for (int n = 0; n < 5; ++n) wanted.push_back("SIZE f" + QByteArray::number(n) + ".bin");
  wanted.push_back("QUIT");
  EXPECT_EQ(second, wanted);
  for (int n = 0; n < 5; ++n)
    EXPECT_EQ(server->InboxFileSize("f" + QByteArray::number(n) + ".bin"), 1000 + n);
}

// The size told later is still the check: a file the shop holds cut fails
// the series there, the files before it are confirmed, none after it; where
// no second login is let in, the sizes are asked after each file as before.
TEST_F(FtpClientTest, ASizeToldLaterStillFailsAFileTheShopHoldsCut) {
  const struct {
    const char* name;
    QStringList faults;
    int connections;
  } cases[] = {
      {"on the second login", {"SIZE f2.bin=213 7"}, 2},
      {"second login refused", {"SIZE f2.bin=213 7", "PASS#2=421 Too many connections."}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Serve(ServerOptions(c.faults)));
    client.Connect();
    SeriesOutcome outcome;
    RunSeries(client, NumberedSeries(files, 5), outcome);
    EXPECT_EQ(outcome.confirmed, (std::vector<std::size_t>{0, 1}));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->GetKind(), transfer::FtpErrorKind::kCutAtShop)
        << outcome.failure->what();
    EXPECT_FALSE(client.LastUploadUnconfirmed());
    client.Disconnect();
    EXPECT_EQ(server->CommandsByConnection().size(), static_cast<std::size_t>(c.connections));
  }
}

// The second login stands idle while a large file goes, and the server ends
// it (421): the sizes it owed are asked on the first login, and every file
// is confirmed.
TEST_F(FtpClientTest, ASecondLoginTheServerEndedLeavesTheSizesToTheFirst) {
  FtpServerProcess::Options options = ServerOptions({"mid-data#2=<pause>"});
  options.idleTimeoutSeconds = 1;
  ASSERT_TRUE(Serve(options));
  // The second file is held at the server until the idle second login has
  // been ended.
  std::unique_ptr<QObject> release = std::make_unique<QObject>();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, release.get(), [&] {
    if (!server->HasEvent("idle-closed")) return;
    watch.stop();
    server->Release();
  });
  watch.start(10);
  client.Connect();
  std::vector<transfer::Transport::File> series;
  for (std::size_t n = 0; n < 3; ++n)
    series.push_back({files.Write(ftptest::Numbered("f", n), TestContent(200000)),
                      ftptest::Numbered("f", n, ".bin")});
  SeriesOutcome outcome;
  RunSeries(client, series, outcome);
  EXPECT_FALSE(outcome.failure) << (outcome.failure ? outcome.failure->what() : "");
  EXPECT_EQ(outcome.confirmed, (std::vector<std::size_t>{0, 1, 2}));
  const std::map<int, QList<QByteArray>> byConnection = server->CommandsByConnection();
  EXPECT_TRUE(byConnection.at(1).contains("SIZE f1.bin") ||
              byConnection.at(1).contains("SIZE f2.bin"));
}

// A server that does not let a second login in, or stops answering the
// commands written at once: the names go one at a time on the login there
// is, in requests whose replies the client keeps (more than 4,096 names).
TEST_F(FtpClientTest, TheNameCheckGoesOneAtATimeWhereTheServerDoesNotTakeThemAtOnce) {
  const struct {
    const char* name;
    QStringList faults;
  } cases[] = {
      {"second login refused", {"PASS#2=421 Too many connections from this address."}},
      // (The first two SIZE commands follow the uploads.)
      {"a reply left out", {"SIZE#4=<none>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Serve(ServerOptions(c.faults)));
    transfer::FtpSettings settings = client.Settings();
    settings.replyTimeoutMs = 1000;
    client.SetSettings(settings);
    client.Connect();
    ftptest::NameCheck check = ftptest::NamesToCheck(5000, {3, 4999});
    client.Upload(files.Write("a", QByteArray(3, 'x')), check.names[3]);
    client.Upload(files.Write("b", QByteArray(4999, 'x')), check.names[4999]);
    EXPECT_EQ(client.SizesAtShop(check.names), check.expected);
    client.Disconnect();
  }
}

TEST_F(FtpClientTest, SizesAtShopNeedsAConnection) {
  ASSERT_TRUE(Serve());
  EXPECT_EQ(ErrorOf([&] { client.SizesAtShop({"a.jpg"}); }), "Not Connected");
  EXPECT_EQ(events.connectionRequired, 1);
}

// After the final reply the client asks for the size the shop holds; another
// size than the local file's fails the upload, whatever the server said.
TEST_F(FtpClientTest, UploadFailsWhenTheShopHoldsAnotherSize) {
  const struct {
    const char* name;
    QStringList faults;
    std::string error;
  } cases[] = {
      {"same size", {}, ""},
      {"cut", {"SIZE=213 3"}, "The server holds a.jpg with 3 of its 5 bytes: it arrived cut"},
      {"SIZE refused", {"SIZE=550 Permission denied."}, ""},
      {"SIZE unknown", {"SIZE=500 Unknown command."}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Serve(ServerOptions(c.faults)));
    client.Connect();
    EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("a", "12345"), "a.jpg"); }), c.error);
    EXPECT_EQ(events.failure, c.error.empty() ? 0 : 1);
    EXPECT_FALSE(client.LastUploadUnconfirmed());
    client.Disconnect();
    events = {};
  }
}

// An abort while the final reply is awaited ends the upload at once; the
// client says the server may hold the file whole, and the next upload goes
// on a new login.
TEST_F(FtpClientTest, AbortWhileTheFinalReplyIsAwaitedEndsItAtOnce) {
  FtpServerProcess::Options options = ServerOptions();
  options.holdFinalReply = true;
  ASSERT_TRUE(Serve(options));
  client.Connect();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    if (!server->HasEvent("held a.jpg")) return;
    poll.stop();
    client.Abort();
  });
  poll.start(10);
  EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("a", "12345"), "a.jpg"); }),
            "Upload canceled before the server confirmed it");
  EXPECT_TRUE(client.LastUploadUnconfirmed());
  // The server has the whole file; asked, it says so.
  server->Release();
  EXPECT_TRUE(
      ProcessEventsUntil([&] { return server->HasEvent("stored a.jpg"); }, kStateTimeoutMs));
  EXPECT_EQ(client.SizesAtShop({"a.jpg"}), (std::vector<std::optional<std::int64_t>>{5}));
  // The next upload goes on a new login; its final reply is let go too.
  QTimer releaseB;
  QObject::connect(&releaseB, &QTimer::timeout, &releaseB, [&] {
    if (!server->HasEvent("held b.jpg")) return;
    releaseB.stop();
    server->Release();
  });
  releaseB.start(10);
  client.Upload(files.Write("b", "x"), "b.jpg");
  EXPECT_FALSE(client.LastUploadUnconfirmed());
  EXPECT_EQ(server->Commands().count("USER upload"), 2);
}

TEST_F(FtpClientTest, DisconnectDuringUploadEndsItAtOnce) {
  ASSERT_TRUE(Serve(Throttled()));
  bool disconnectReturned = false;
  QObject::connect(&client, &FtpClient::OnPacketSent, [&] {
    if (events.packetSent != 1) return;
    client.Disconnect();
    disconnectReturned = true;
    EXPECT_FALSE(client.IsConnected());
  });
  client.Connect();

  // Were the upload not stopped, the 16 MiB would take minutes at this speed
  // and the file would arrive complete.
  EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("big", TestContent(kLargeSize)), "big.bin"); }),
            "Socket send aborted");
  EXPECT_TRUE(disconnectReturned);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_FALSE(client.IsBusy());
  EXPECT_LT(server->InboxFileSize("big.bin"), kLargeSize);
  EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("a", "x"), "a.bin"); }), "Not Connected");
}

}  // namespace

namespace {

// The application quitting while an upload waits (the session ends, the last
// window closes): the wait must end and the upload fail instead of spinning.
TEST_F(FtpClientTest, ApplicationExitDuringUploadEndsTheWait) {
  ASSERT_TRUE(Serve(Throttled()));
  client.Connect();
  const std::filesystem::path big = files.Write("big", TestContent(kLargeSize));

  std::string error;
  bool returned = false;
  QTimer::singleShot(0, &client, [&] {
    QObject::connect(&client, &FtpClient::OnPacketSent, [] { QCoreApplication::exit(0); });
    error = ErrorOf([&] { client.Upload(big, "big.bin"); });
    returned = true;
  });
  QCoreApplication::exec();
  EXPECT_TRUE(returned);
  // The data had begun to move at the first report.
  EXPECT_EQ(error, "Socket send aborted");
  EXPECT_LT(server->InboxFileSize("big.bin"), kLargeSize);
}

}  // namespace
