// The client against the servers shops run (Debian's vsftpd, proftpd and
// pure-ftpd), each set up as the README tells a shop.

#include <gtest/gtest.h>

#include <QTimer>

#include <string>

#include "ftptestsupport.h"
#include "shopserver.h"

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
    transfer::FtpSettings settings;
    settings.host = server->Host().toStdString();
    settings.port = server->Port();
    settings.user = server->User().toStdString();
    settings.password = server->Password().toStdString();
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

// An upload that ends early on the client's side (here "中斷上傳") resets
// its data connection: the server counts it failed and removes what came, so
// the name is free for the retry, which stores the file whole. The server
// takes in 1 MiB a second, so the upload is mid-file when the abort comes.
class ShopServerWithDeletionTest : public ShopServerTest {};

TEST_P(ShopServerWithDeletionTest, AbortedUploadLeavesNothingAndTheRetryStoresItWhole) {
  constexpr qint64 kRate = 1024 * 1024;
  ASSERT_TRUE(server->Restart({GetParam(), {}, {}, kRate}, nullptr));
  UseServer();
  const QByteArray content = TestContent(32 * kRate);
  const auto local = files.Write("big", content);
  client.Connect();
  QTimer poll;
  bool aborted = false;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    if (server->InboxFileSize("big.jpg") < kRate / 4) return;
    poll.stop();
    client.Abort();
    aborted = true;
  });
  poll.start(10);
  EXPECT_EQ(ErrorOf([&] { client.Upload(local, "big.jpg"); }), "Socket send aborted");
  ASSERT_TRUE(aborted);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !server->InboxFile("big.jpg"); }, kStateTimeoutMs))
      << "the cut file stayed at the shop: " << server->InboxFileSize("big.jpg") << " bytes\n"
      << server->Log().toStdString();

  QString error;
  ASSERT_TRUE(server->Restart({GetParam(), {}, {}, 0}, &error)) << error.toStdString();
  UseServer();
  client.Connect();
  EXPECT_EQ(ErrorOf([&] { client.Upload(local, "big.jpg"); }), "");
  QByteArray arrived;
  ASSERT_TRUE(server->InboxFile("big.jpg", &arrived));
  EXPECT_TRUE(arrived == content) << arrived.size() << " of " << content.size() << " bytes";
}

// pure-ftpd keeps what came of a failed upload, for a resume: it has no
// set-up that removes it.
INSTANTIATE_TEST_SUITE_P(Servers, ShopServerWithDeletionTest,
                         ::testing::Values(Kind::kVsftpd, Kind::kProftpd),
                         [](const ::testing::TestParamInfo<Kind>& tested) {
                           return ShopServer::Name(tested.param).toStdString();
                         });

INSTANTIATE_TEST_SUITE_P(Servers, ShopServerTest,
                         ::testing::Values(Kind::kVsftpd, Kind::kProftpd, Kind::kPureFtpd),
                         [](const ::testing::TestParamInfo<Kind>& tested) {
                           return ShopServer::Name(tested.param).remove(u'-').toStdString();
                         });

}  // namespace
