// An FTPS login over a slow line: a 600 ms round trip, made by a proxy on
// 127.0.0.1 (tests/ftp/latencyproxy.py) in front of the server's control
// port. The login (AUTH TLS, the TLS handshake, USER, PASS, PBSZ, PROT, PWD)
// then takes longer than the connect limit, which holds the TCP connect and
// the greeting only; with the client's own limits it succeeds.
//
// The data connections go to the server directly: its EPSV reply names a
// port of its own, and the client connects to that port on the control
// connection's address, 127.0.0.1, which the proxy and the server share.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <optional>
#include <ostream>
#include <string>

#include "ftpserverfixture.h"
#include "ftptestsupport.h"
#include "latencyproxy.h"
#include "shopserver.h"
#include "testcertificates.h"

namespace {

using ftptest::ErrorOf;
using ftptest::LocalFiles;
using ftptest::TestContent;
using transfer::FtpClient;
using transfer::FtpSettings;
using transfer::FtpTls;

constexpr int kOneWayDelayMs = 300;

struct ServerCase {
  const char* name;
  // Empty: the test server (pyftpdlib) with TLS required.
  std::optional<ShopServer::Kind> shop;
};

void PrintTo(const ServerCase& c, std::ostream* os) {
  *os << c.name;
}

class FtpsOverSlowLineTest : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    const ServerCase& c = GetParam();
    if (c.shop) {
      if (const QString why = ShopServer::Unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    }
    NEED_CERTIFICATES();
    const TestCertificates& certificates = TestCertificates::Get();
    QString error;
    if (c.shop) {
      shop.emplace(ShopServer::Options{*c.shop, certificates.RsaServerCertFile(),
                                       certificates.RsaServerKeyFile(), 0});
      ASSERT_TRUE(shop->Start(&error)) << error.toStdString();
      settings.port = shop->Port();
      settings.user = shop->User().toStdString();
      settings.password = shop->Password().toStdString();
    } else {
      FtpServerProcess::Options options;
      options.tlsCertFile = certificates.ServerPem();
      options.tlsRequired = true;
      testServer.emplace(options);
      ASSERT_TRUE(testServer->Start(&error)) << error.toStdString();
      settings.port = testServer->Port();
      settings.user = testServer->User().toStdString();
      settings.password = testServer->Password().toStdString();
    }
    settings.host = "127.0.0.1";
    settings.tls = FtpTls::kRequire;
    settings.caFile = certificates.CaFile().toStdString();

    proxy.emplace(LatencyProxy::Options{static_cast<quint16>(settings.port), kOneWayDelayMs});
    ASSERT_TRUE(proxy->Start(&error)) << error.toStdString();
    settings.port = proxy->Port();
    client.SetSettings(settings);
  }

  bool Arrived(const QByteArray& name, QByteArray* content) const {
    return shop ? shop->InboxFile(name, content) : testServer->InboxFile(name, content);
  }

  std::string ServerLog() const {
    if (shop) return shop->Log().toStdString();
    return testServer ? testServer->Commands().join('\n').toStdString() : std::string();
  }

  // The client's own limits; only the server, the account and TLS are set.
  FtpSettings settings;
  std::optional<FtpServerProcess> testServer;
  std::optional<ShopServer> shop;
  std::optional<LatencyProxy> proxy;
  FtpClient client;  // last: it goes first
  LocalFiles files;
};

TEST_P(FtpsOverSlowLineTest, LoginOutlastsTheConnectLimitAndTheFileArrives) {
  const QByteArray content = TestContent(100 * 1024 + 7);
  QElapsedTimer login;
  login.start();
  ASSERT_EQ(ErrorOf([&] { client.Connect(); }), "") << ServerLog();
  const qint64 loginMs = login.elapsed();
  EXPECT_TRUE(client.IsConnected());
  // Every step of the login waits for the reply to the one before: over
  // eight round trips, more than the connect limit. A shorter login would
  // show nothing here.
  EXPECT_GT(loginMs, settings.connectTimeoutMs);

  EXPECT_EQ(ErrorOf([&] { client.Upload(files.Write("a", content), "a.jpg"); }), "") << ServerLog();
  client.Disconnect();
  QByteArray arrived;
  ASSERT_TRUE(Arrived("a.jpg", &arrived)) << ServerLog();
  EXPECT_TRUE(arrived == content) << arrived.size() << " of " << content.size() << " bytes";
  // Through the proxy went the control connection only.
  EXPECT_EQ(proxy->Connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpsOverSlowLineTest,
                         ::testing::Values(ServerCase{"testserver", std::nullopt},
                                           ServerCase{"vsftpd", ShopServer::Kind::kVsftpd},
                                           ServerCase{"proftpd", ShopServer::Kind::kProftpd},
                                           ServerCase{"pureftpd", ShopServer::Kind::kPureFtpd}),
                         [](const ::testing::TestParamInfo<ServerCase>& tested) {
                           return tested.param.name;
                         });

}  // namespace
