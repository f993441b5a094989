// FTPS against the servers shops run (Debian's vsftpd, proftpd and
// pure-ftpd), each with its shipped TLS set-up: logins and data only over
// TLS, TLS 1.2 and 1.3 offered, and on vsftpd and proftpd every data
// connection must resume the control connection's TLS session. Orders come
// one after the other, each on a login of its own, as customers send them.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ftptestsupport.h"
#include "shopserver.h"
#include "testcertificates.h"

namespace {

using ftptest::ErrorOf;
using ftptest::LocalFiles;
using ftptest::TestContent;
using transfer::FtpClient;
using transfer::FtpSettings;
using transfer::FtpTls;
using Kind = ShopServer::Kind;

constexpr int kOrders = 20;

struct OrderFile {
  std::string name;
  QByteArray content;
};

// Order `n` (from 1): its details file, a poster of a few MiB, a small card
// and, in every other order, a banner. Names, sizes and contents differ from
// order to order (slices of one pseudo-random block at offsets of their own),
// so a file stored under another order's name shows.
std::vector<OrderFile> Order(int n) {
  static const QByteArray block = TestContent(4 * 1024 * 1024);
  const std::string tag = std::to_string(n);
  std::vector<OrderFile> files{
      {"$poster-" + tag + ".jpg.txt", QByteArray("order ") + QByteArray::number(n) + "\r\n"},
      {"poster-" + tag + ".jpg", block.mid(4099 * n, 3 * 1024 * 1024 + 17 * n)},
      {"card-" + tag + ".jpg", block.mid(131 * n, 1000 + n)}};
  if (n % 2 == 1) files.push_back({"banner-" + tag + ".tif", block.mid(577 * n, 200 * 1024 + n)});
  return files;
}

class ShopServerFtpsTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (const QString why = ShopServer::Unavailable(); !why.isEmpty())
      GTEST_SKIP() << why.toStdString();
    NEED_CERTIFICATES();
    const TestCertificates& certificates = TestCertificates::Get();
    server.emplace(ShopServer::Options{GetParam(), certificates.RsaServerCertFile(),
                                       certificates.RsaServerKeyFile(), 0});
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
    FtpSettings settings = ftptest::SettingsFor(*server);
    // Limits no busy machine reaches; the limits themselves are tested with
    // the test server.
    settings.connectTimeoutMs = kStateTimeoutMs;
    settings.loginTimeoutMs = kStateTimeoutMs;
    settings.tls = FtpTls::kRequire;
    settings.caFile = certificates.CaFile().toStdString();
    client.SetSettings(settings);
  }

  std::optional<ShopServer> server;
  FtpClient client;
  LocalFiles files;
};

TEST_P(ShopServerFtpsTest, TwentyOrdersInARowArriveByteForByte) {
  std::vector<std::vector<OrderFile>> orders;
  for (int n = 1; n <= kOrders; ++n) orders.push_back(Order(n));
  QList<QByteArray> expected;
  for (const std::vector<OrderFile>& order : orders) {
    SCOPED_TRACE("order details " + order.front().name);
    ASSERT_EQ(ErrorOf([&] { client.Connect(); }), "") << server->Log().toStdString();
    for (const OrderFile& file : order) {
      ASSERT_EQ(ErrorOf([&] { client.Upload(files.Write(file.name, file.content), file.name); }),
                "")
          << file.name << "\n"
          << server->Log().toStdString();
      expected.append(QByteArray::fromStdString(file.name));
    }
    client.Disconnect();
  }

  // Nothing more, nothing less, and every file whole.
  QList<QByteArray> names = server->InboxNames();
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const std::vector<OrderFile>& order : orders) {
    for (const OrderFile& file : order) {
      QByteArray arrived;
      ASSERT_TRUE(server->InboxFile(QByteArray::fromStdString(file.name), &arrived)) << file.name;
      EXPECT_EQ(arrived.size(), file.content.size()) << file.name;
      EXPECT_TRUE(arrived == file.content) << file.name;
    }
  }
}

TEST_P(ShopServerFtpsTest, FiftyThousandNamesAreCheckedAtOnce) {
  ftptest::ExpectFiftyThousandNamesCheckedAtOnce(
      client, files, [&](const QByteArray& name) { return server->InboxFile(name); });
}

INSTANTIATE_TEST_SUITE_P(Servers, ShopServerFtpsTest,
                         ::testing::Values(Kind::kVsftpd, Kind::kProftpd, Kind::kPureFtpd),
                         [](const ::testing::TestParamInfo<Kind>& tested) {
                           return ShopServer::Name(tested.param).remove(u'-').toStdString();
                         });

}  // namespace
