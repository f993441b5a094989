// The client against the servers shops run (Debian's vsftpd, proftpd and
// pure-ftpd), each set up as the README tells a shop.

#include <gtest/gtest.h>

#include <QFile>
#include <QTimer>

#include <string>
#include <tuple>
#include <vector>

#include "ftptestsupport.h"
#include "shopserver.h"
#include "transfer/nameclash.h"

namespace {

using ftptest::ErrorOf;
using ftptest::LocalFiles;
using ftptest::TestContent;
using transfer::FtpClient;
using Kind = ShopServer::Kind;

class ShopServerTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (const QString why = ShopServer::Unavailable(); !why.isEmpty())
      GTEST_SKIP() << why.toStdString();
    server.emplace(ShopServer::Options{GetParam(), {}, {}, 0});
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
    UseServer();
  }

  // The client sends to the server as it runs now.
  void UseServer() {
    transfer::FtpSettings settings = ftptest::SettingsFor(*server);
    // Limits no busy machine reaches; the limits themselves are tested with
    // the test server.
    settings.connectTimeoutMs = kStateTimeoutMs;
    settings.loginTimeoutMs = kStateTimeoutMs;
    client.SetSettings(settings);
  }

  std::optional<ShopServer> server;
  FtpClient client;
  LocalFiles files;
};

// 海報.jpg in code page 950. (pure-ftpd refuses a name holding the byte
// 0x5C, the trail byte of characters such as 功, as "Prohibited file name".)
const std::string kCp950Name = "\xAE\xFC\xB3\xF8.jpg";

TEST_P(ShopServerTest, OrderArrivesByteForByte) {
  const QByteArray details = "details\r\n";
  const QByteArray poster = TestContent(3 * 1024 * 1024 + 17);
  const QByteArray small = TestContent(1000);
  client.Connect();
  client.Upload(files.Write("d", details), "$poster.jpg.txt");
  client.Upload(files.Write("p", poster), "poster.jpg");
  client.Upload(files.Write("s", small), kCp950Name);
  client.Disconnect();
  QByteArray arrived;
  ASSERT_TRUE(server->InboxFile("$poster.jpg.txt", &arrived)) << server->Log().toStdString();
  EXPECT_EQ(arrived, details);
  ASSERT_TRUE(server->InboxFile("poster.jpg", &arrived));
  EXPECT_TRUE(arrived == poster);
  ASSERT_TRUE(server->InboxFile(QByteArray::fromStdString(kCp950Name), &arrived));
  EXPECT_EQ(arrived, small);
}

// The README's set-up: the same name cannot be stored twice.
TEST_P(ShopServerTest, NameAlreadyAtTheShopIsRefused) {
  client.Connect();
  client.Upload(files.Write("a", "first"), "a.jpg");
  const std::string error = ErrorOf([&] { client.Upload(files.Write("b", "second"), "a.jpg"); });
  EXPECT_TRUE(error.rfind("55", 0) == 0) << error;
  QByteArray arrived;
  ASSERT_TRUE(server->InboxFile("a.jpg", &arrived));
  EXPECT_EQ(arrived, "first");
}

// How a send fails part-way.
enum class Cut {
  kAbort,     // "中斷上傳"
  kGrows,     // the customer's file grows while it is sent
  kStall,     // the server stops reading and answering (the client's stall limit)
  kDiskFull,  // the shop's disk runs full
};

std::string CutName(Cut cut) {
  switch (cut) {
    case Cut::kAbort:
      return "Abort";
    case Cut::kGrows:
      return "FileGrows";
    case Cut::kStall:
      return "Stall";
    case Cut::kDiskFull:
      return "DiskFull";
  }
  return {};
}

// A send that fails part-way never leaves a file that looks whole at the
// shop: the client resets the data connection, so the server counts the
// upload failed; vsftpd and proftpd (set up as the README says) remove it.
// The retry settles the name with what the shop holds (SIZE) and arrives
// whole: under its own name where nothing was left, under a free one where
// the server kept the cut file (pure-ftpd).
class FailedSendTest : public ::testing::TestWithParam<std::tuple<Kind, Cut>> {};

TEST_P(FailedSendTest, NothingCutLooksWholeAndTheRetryArrivesWhole) {
  if (const QString why = ShopServer::Unavailable(); !why.isEmpty())
    GTEST_SKIP() << why.toStdString();
  const auto [kind, cut] = GetParam();
  // A stall is made by stopping the server's processes (SIGSTOP). vsftpd's
  // privileged parent then waits for its stopped login process and the two
  // never speak again, a state no network gives; a reset reaches vsftpd as
  // in the abort case.
  if (kind == Kind::kVsftpd && cut == Cut::kStall)
    GTEST_SKIP() << "vsftpd's login cannot be stopped from outside";
  constexpr qint64 kMiB = 1024 * 1024;
  // Far more than the loopback sockets buffer, taken in at 4 MiB a second:
  // the fault comes mid-file, also for the client, and the file's end is
  // reached within seconds.
  constexpr qint64 kSize = 24 * kMiB;
  ShopServer::Options options{
      kind, {}, {}, cut == Cut::kDiskFull ? 0 : 4 * kMiB, cut == Cut::kDiskFull ? kMiB : 0};
  ShopServer server(options);
  QString error;
  ASSERT_TRUE(server.Start(&error)) << error.toStdString();
  LocalFiles files;
  QByteArray content = TestContent(kSize);
  const auto local = files.Write("big", content);
  const auto useServer = [&](FtpClient& client) {
    transfer::FtpSettings settings = ftptest::SettingsFor(server);
    if (cut == Cut::kStall) settings.stallTimeoutMs = 2000;
    client.SetSettings(settings);
  };

  FtpClient client;
  useServer(client);
  client.Connect();
  // The fault comes once the server holds a quarter of a MiB.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    if (server.InboxFileSize("big.jpg") < kMiB / 4) return;
    poll.stop();
    if (cut == Cut::kAbort) client.Abort();
    if (cut == Cut::kStall) server.Freeze(true);
    if (cut == Cut::kGrows) {
      QFile file(QString::fromStdString(local.string()));
      ASSERT_TRUE(file.open(QIODevice::Append));
      file.write(QByteArray(1000, 'g'));
      content += QByteArray(1000, 'g');
    }
  });
  if (cut != Cut::kDiskFull) poll.start(10);
  const std::string failure = ErrorOf([&] { client.Upload(local, "big.jpg"); });
  server.Freeze(false);
  EXPECT_FALSE(failure.empty()) << "the upload did not fail";
  if (cut == Cut::kAbort) {
    EXPECT_EQ(failure, "Socket send aborted");
  } else if (cut == Cut::kGrows) {
    EXPECT_NE(failure.find("grew"), std::string::npos) << failure;
  } else if (cut == Cut::kStall) {
    EXPECT_EQ(failure, "Upload stalled: no data sent for 2 s");
  }

  // What the failed send left.
  const bool keepsCutFiles = kind == Kind::kPureFtpd;
  if (!keepsCutFiles) {
    EXPECT_TRUE(ProcessEventsUntil([&] { return !server.InboxFile("big.jpg"); }, kStateTimeoutMs))
        << "the cut file stayed: " << server.InboxFileSize("big.jpg") << " bytes\n"
        << server.Log().toStdString();
  }
  EXPECT_LT(server.InboxFileSize("big.jpg"), content.size());

  // The retry, on a server at full speed (and with room again).
  if (cut == Cut::kDiskFull) {
    ASSERT_TRUE(server.GrowInbox(64 * kMiB));
  }
  options.maxRateBytesPerSecond = 0;
  ASSERT_TRUE(server.Restart(options, &error)) << error.toStdString();
  FtpClient again;
  useServer(again);
  again.Connect();
  const auto plan = transfer::PlanNames(
      {{"big.jpg", content.size()}}, {},
      [&](const std::vector<std::string>& names) { return again.SizesAtShop(names); });
  ASSERT_EQ(plan.size(), 1u);
  if (!keepsCutFiles) {
    EXPECT_EQ(plan[0].name, "big.jpg");
  } else if (plan[0].name != "big.jpg") {
    EXPECT_EQ(plan[0].name, "big(2).jpg");
  }
  EXPECT_EQ(ErrorOf([&] { again.Upload(local, plan[0].name); }), "");
  QByteArray arrived;
  ASSERT_TRUE(server.InboxFile(QByteArray::fromStdString(plan[0].name), &arrived));
  EXPECT_TRUE(arrived == content) << arrived.size() << " of " << content.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FailedSendTest,
    ::testing::Combine(::testing::Values(Kind::kVsftpd, Kind::kProftpd, Kind::kPureFtpd),
                       ::testing::Values(Cut::kAbort, Cut::kGrows, Cut::kStall, Cut::kDiskFull)),
    [](const ::testing::TestParamInfo<std::tuple<Kind, Cut>>& tested) {
      return ShopServer::Name(std::get<0>(tested.param)).remove(u'-').toStdString() +
             CutName(std::get<1>(tested.param));
    });

// A name the shop holds already: asked for, the server tells its size, and
// a free name is found; the file arrives under it.
TEST_P(ShopServerTest, NameAtTheShopIsFoundAndAFreeNameTaken) {
  client.Connect();
  client.Upload(files.Write("a", "first"), "a.jpg");
  client.Upload(files.Write("b", "other"), "a(2).jpg");
  const auto plan = transfer::PlanNames(
      {{"a.jpg", 6}, {"new.jpg", 3}}, {},
      [&](const std::vector<std::string>& names) { return client.SizesAtShop(names); });
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].kind, transfer::NameOutcome::Kind::kAtShop);
  EXPECT_EQ(plan[0].name, "a(3).jpg");
  EXPECT_EQ(plan[1].kind, transfer::NameOutcome::Kind::kFree);
  client.Upload(files.Write("c", "second"), plan[0].name);
  QByteArray arrived;
  ASSERT_TRUE(server->InboxFile("a(3).jpg", &arrived));
  EXPECT_EQ(arrived, "second");
  ASSERT_TRUE(server->InboxFile("a.jpg", &arrived));
  EXPECT_EQ(arrived, "first");
}

// An order's waiting files go out as one series of the client. "中斷上傳"
// while the second goes out: the first is whole at the shop, the second does
// not look whole, the third never went; a new series sends the second (under
// a free name where the server kept the cut file) and the third.
TEST_P(ShopServerTest, AnAbortedSeriesLeavesNothingCutAndTheRestFollows) {
  constexpr qint64 kMiB = 1024 * 1024;
  QString error;
  // Taken in at 4 MiB a second: the abort comes mid-file, also for the client.
  ASSERT_TRUE(server->Restart(ShopServer::Options{GetParam(), {}, {}, 4 * kMiB}, &error))
      << error.toStdString();
  UseServer();
  const QByteArray first = TestContent(1000);
  const QByteArray second = TestContent(24 * kMiB);
  const QByteArray third = TestContent(2000);
  const std::vector<FtpClient::UploadFile> series = {{files.Write("1", first), "one.jpg"},
                                                     {files.Write("2", second), "two.jpg"},
                                                     {files.Write("3", third), "three.jpg"}};
  client.Connect();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    if (server->InboxFileSize("two.jpg") < kMiB / 4) return;
    poll.stop();
    client.Abort();
  });
  poll.start(10);
  std::vector<std::size_t> confirmed;
  const auto note = [&](std::size_t index) { confirmed.push_back(index); };
  EXPECT_EQ(ErrorOf([&] { client.UploadSeries(series, note); }), "Socket send aborted");
  EXPECT_EQ(confirmed, std::vector<std::size_t>{0});
  QByteArray arrived;
  ASSERT_TRUE(server->InboxFile("one.jpg", &arrived));
  EXPECT_EQ(arrived, first);
  EXPECT_LT(server->InboxFileSize("two.jpg"), second.size());
  EXPECT_FALSE(server->InboxFile("three.jpg"));

  // The rest, at full speed.
  client.Disconnect();
  ASSERT_TRUE(server->Restart(ShopServer::Options{GetParam(), {}, {}, 0}, &error))
      << error.toStdString();
  UseServer();
  client.Connect();
  const auto plan = transfer::PlanNames(
      {{"two.jpg", second.size()}, {"three.jpg", third.size()}}, {},
      [&](const std::vector<std::string>& names) { return client.SizesAtShop(names); });
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[1].name, "three.jpg");
  confirmed.clear();
  client.UploadSeries({{series[1].local, plan[0].name}, {series[2].local, plan[1].name}}, note);
  EXPECT_EQ(confirmed, (std::vector<std::size_t>{0, 1}));
  ASSERT_TRUE(server->InboxFile(QByteArray::fromStdString(plan[0].name), &arrived));
  EXPECT_TRUE(arrived == second) << arrived.size() << " of " << second.size() << " bytes";
  ASSERT_TRUE(server->InboxFile("three.jpg", &arrived));
  EXPECT_EQ(arrived, third);
}

TEST_P(ShopServerTest, FiftyThousandNamesAreCheckedAtOnce) {
  ftptest::ExpectFiftyThousandNamesCheckedAtOnce(
      client, files, [&](const QByteArray& name) { return server->InboxFile(name); });
}

INSTANTIATE_TEST_SUITE_P(Servers, ShopServerTest,
                         ::testing::Values(Kind::kVsftpd, Kind::kProftpd, Kind::kPureFtpd),
                         [](const ::testing::TestParamInfo<Kind>& tested) {
                           return ShopServer::Name(tested.param).remove(u'-').toStdString();
                         });

}  // namespace
