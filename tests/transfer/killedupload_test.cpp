// The program killed mid-file (a helper process running the client, killed
// with SIGKILL): the shop's server must see a failed upload, never a file
// that ended early; where it keeps the cut file (pure-ftpd), the next send
// finds it by its size and sends the file whole under a free name.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTimer>

#include <string>

#include "ftptestsupport.h"
#include "shopserver.h"
#include "transfer/nameclash.h"

namespace {

using ftptest::ErrorOf;
using ftptest::LocalFiles;
using ftptest::TestContent;
using Kind = ShopServer::Kind;

class KilledUploadTest : public ::testing::TestWithParam<Kind> {};

TEST_P(KilledUploadTest, NothingCutLooksCompleteAndTheNextSendArrivesWhole) {
  if (const QString why = ShopServer::Unavailable(); !why.isEmpty())
    GTEST_SKIP() << why.toStdString();
#ifdef _WIN32
  // Under Wine the killed program's data connection stays open for a while
  // (vsftpd's log shows no end of the upload): whether vsftpd then keeps or
  // removes the cut file is not known when the next send asks.
  if (GetParam() == Kind::kVsftpd)
    GTEST_SKIP() << "under Wine, vsftpd sees a killed program's upload end late";
#endif
  constexpr qint64 kRate = 1024 * 1024;
  ShopServer server({GetParam(), {}, {}, kRate});
  QString error;
  ASSERT_TRUE(server.Start(&error)) << error.toStdString();
  LocalFiles files;
  const QByteArray content = TestContent(32 * kRate);
  const auto local = files.Write("big", content);

  // The helper sends big.jpg; it is killed once the server holds a quarter
  // of a MiB of it.
  QProcess helper;
  helper.setProgram(QStringLiteral(UPLOAD_HELPER));
  helper.setArguments({server.Host(), QString::number(server.Port()), server.User(),
                       QString::fromStdString(local.string()), QStringLiteral("big.jpg")});
  helper.start();
  ASSERT_TRUE(helper.waitForStarted(kStateTimeoutMs));
  helper.write(server.Password().toUtf8() + '\n');
  helper.closeWriteChannel();
  ASSERT_TRUE(ProcessEventsUntil(
      [&] {
        return server.InboxFileSize("big.jpg") >= kRate / 4 ||
               helper.state() == QProcess::NotRunning;
      },
      kStateTimeoutMs))
      << server.Log().toStdString();
  ASSERT_EQ(helper.state(), QProcess::Running) << helper.readAllStandardError().toStdString();
  helper.kill();
  ASSERT_TRUE(helper.waitForFinished(kStateTimeoutMs));

  // The server counts the upload failed: vsftpd and proftpd remove it; the
  // file never shows its whole size.
  const bool keepsCutFiles = GetParam() == Kind::kPureFtpd;
  if (!keepsCutFiles) {
    EXPECT_TRUE(ProcessEventsUntil([&] { return !server.InboxFile("big.jpg"); }, kStateTimeoutMs))
        << "the cut file stayed: " << server.InboxFileSize("big.jpg") << " bytes\n"
        << server.Log().toStdString();
  }
  EXPECT_LT(server.InboxFileSize("big.jpg"), content.size());

  // The next send: the names are settled with what the shop holds, then the
  // file goes whole.
  ASSERT_TRUE(server.Restart({GetParam(), {}, {}, 0}, &error)) << error.toStdString();
  transfer::FtpClient client;
  client.SetSettings(ftptest::SettingsFor(server));
  client.Connect();
  const auto plan = transfer::PlanNames(
      {{"big.jpg", content.size()}}, {},
      [&](const std::vector<std::string>& names) { return client.SizesAtShop(names); });
  ASSERT_EQ(plan.size(), 1u);
  const std::string sendAs = keepsCutFiles ? "big(2).jpg" : "big.jpg";
  EXPECT_EQ(plan[0].kind, keepsCutFiles ? transfer::NameOutcome::Kind::kAtShop
                                        : transfer::NameOutcome::Kind::kFree);
  EXPECT_EQ(plan[0].name, sendAs);
  EXPECT_EQ(ErrorOf([&] { client.Upload(local, plan[0].name); }), "");
  QByteArray arrived;
  ASSERT_TRUE(server.InboxFile(QByteArray::fromStdString(sendAs), &arrived));
  EXPECT_TRUE(arrived == content) << arrived.size() << " of " << content.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Servers, KilledUploadTest,
                         ::testing::Values(Kind::kVsftpd, Kind::kProftpd, Kind::kPureFtpd),
                         [](const ::testing::TestParamInfo<Kind>& tested) {
                           return ShopServer::Name(tested.param).remove(u'-').toStdString();
                         });

}  // namespace
