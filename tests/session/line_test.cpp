// The order run with the real client against the shops' servers (set up as
// the README tells a shop) through a line the test controls: an outage in
// the middle of a file is waited out and the order completes with no click,
// every file whole and once; a router without an FTP helper makes active
// mode fall back to passive.

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>

#include "faketransport.h"
#include "ftpserverfixture.h"
#include "loopbackline.h"
#include "session/openorder.h"
#include "session/orderrun.h"
#include "session/retryrule.h"
#include "shopserver.h"
#include "transfer/ftpclient.h"
#include "transfer/sendlanes.h"

namespace {

using Phase = session::OrderRun::Phase;

std::tm Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// The bound on any wait here: far beyond what a case takes on a busy machine.
constexpr int kRunLimitMs = 240000;

class LineTest : public ::testing::TestWithParam<ShopServer::Kind> {
 protected:
  void SetUp() override {
    if (const QString why = ShopServer::Unavailable(); !why.isEmpty())
      GTEST_SKIP() << why.toStdString();
    if (const QString why = LoopbackLine::Unavailable(); !why.isEmpty())
      GTEST_SKIP() << why.toStdString();
    QString error;
    ASSERT_TRUE(line.Start(&error)) << error.toStdString();
    qputenv("HOME", home.path().toUtf8());
    // The orders here have no sizes: the question before sending is
    // answered 確定, the order goes as it is.
    QObject::connect(&run, &session::OrderRun::question, &run, [this] {
      if (run.GetPhase() == session::OrderRun::Phase::kConfirming)
        QTimer::singleShot(0, &run, [this] { run.Answer(true); });
    });
  }

  // Starts the shop's server on the line's address, sending at most
  // `rate` bytes a second.
  void Serve(qint64 rate) {
    ShopServer::Options options{GetParam(), {}, {}, 0};
    options.maxRateBytesPerSecond = rate;
    options.address = line.ServerAddress();
    server.emplace(options);
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
  }

  transfer::FtpSettings Settings(bool passive) const {
    transfer::FtpSettings settings;
    settings.host = server->Host().toStdString();
    settings.port = server->Port();
    settings.user = server->User().toStdString();
    settings.password = server->Password().toStdString();
    settings.passive = passive;
    return settings;
  }

  QString File(const QString& name, qint64 bytes) {
    QFile file(files.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray block(1 << 16, '\0');
    for (qint64 written = 0; written < bytes; written += block.size()) {
      for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>((written + i) * 7 % 251);
      file.write(block.constData(), std::min<qint64>(block.size(), bytes - written));
    }
    return file.fileName();
  }

  // The shop holds `name` byte for byte as the local file `local`.
  ::testing::AssertionResult HoldsAsSent(const QByteArray& name, const QString& local) const {
    QByteArray arrived;
    if (!server->InboxFile(name, &arrived))
      return ::testing::AssertionFailure() << "the shop holds no " << name.toStdString();
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly))
      return ::testing::AssertionFailure() << "cannot read " << local.toStdString();
    if (arrived != file.readAll())
      return ::testing::AssertionFailure() << name.toStdString() << " differs from what was sent";
    return ::testing::AssertionSuccess();
  }

  // Runs the order to its end; `during` is called every 50 ms meanwhile.
  Phase Run(const transfer::FtpSettings& settings, const std::function<void()>& during = {}) {
    const Phase phase = RunToItsEnd(run, order, settings, during, kRunLimitMs);
    if (const std::exception_ptr failure = run.Failure()) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        ADD_FAILURE() << "the run failed: " << error.what();
      }
    }
    return phase;
  }

  QTemporaryDir home;
  QTemporaryDir files;
  LoopbackLine line;
  std::optional<ShopServer> server;
  session::OpenOrder order{&Now};
  transfer::FtpClient client;
  // With one connection (every case but those side by side) the client's
  // own run.
  transfer::SendLanes lanes{client};
  session::OrderRun run{lanes, order.Receipt(), &Now};
};

TEST_P(LineTest, AnOutageInTheMiddleOfAFileIsWaitedOutAndTheOrderArrivesOnce) {
  // 8 MiB at 2 MiB/s: the line dies for 20 s once 1 MiB is at the shop.
  constexpr qint64 kSize = 8 << 20;
  Serve(2 << 20);
  const QString big = File(QStringLiteral("big.tif"), kSize);
  const QString small = File(QStringLiteral("small.jpg"), 5000);
  order.Sheet().InitSheet();
  order.AddFiles({big, small});
  bool cut = false;
  int looks = 0;
  qint64 dropped = 0;  // packets the cut dropped, looked at once a second while it holds
  EXPECT_EQ(Run(Settings(true),
                [&] {
                  if (!cut && server->InboxFileSize("big.tif") > (1 << 20)) {
                    cut = true;
                    EXPECT_TRUE(line.CutFor(20000)) << line.Error().toStdString();
                  }
                  if (cut && ++looks % 20 == 0 && line.Cutting())
                    dropped = std::max(dropped, line.DroppedPackets());
                }),
            Phase::kDone);
  EXPECT_TRUE(cut);
  EXPECT_GT(dropped, 0);
  // Whole, once, under their names; the order details file once.
  EXPECT_EQ(server->InboxFileSize("big.tif"), kSize);
  EXPECT_EQ(server->InboxFileSize("small.jpg"), 5000);
  QList<QByteArray> names = server->InboxNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (QList<QByteArray>{"$big.tif.txt", "big.tif", "small.jpg"}));
  EXPECT_TRUE(HoldsAsSent("big.tif", big));
  EXPECT_EQ(order.Files().Count(), 0);
}

TEST_P(LineTest, AResetInTheMiddleOfAFileIsRetriedByItselfAndTheFileArrivesWholeOnce) {
  constexpr qint64 kSize = 8 << 20;
  Serve(2 << 20);
  // The run's pauses last a millisecond a second here.
  run.SetSecondMs(1);
  const QString big = File(QStringLiteral("big.tif"), kSize);
  order.Sheet().InitSheet();
  order.AddFiles({big});
  bool reset = false;
  std::vector<Phase> phases;
  QObject::connect(&run, &session::OrderRun::phaseChanged, &run,
                   [&](Phase phase) { phases.push_back(phase); });
  EXPECT_EQ(Run(Settings(true),
                [&] {
                  if (!reset && server->InboxFileSize("big.tif") > (1 << 20)) {
                    reset = true;
                    EXPECT_TRUE(line.Reset()) << line.Error().toStdString();
                  }
                }),
            Phase::kDone);
  EXPECT_TRUE(reset);
  EXPECT_TRUE(std::count(phases.begin(), phases.end(), Phase::kWaitingToRetry) > 0);
  // Whole once: under its name where the server removed the cut copy, else
  // under a free one with its short order details file (the cut copy stays
  // unlisted).
  const QByteArray name = server->InboxFileSize("big.tif") == kSize ? "big.tif" : "big(2).tif";
  EXPECT_EQ(server->InboxFileSize(name), kSize);
  if (name != "big.tif") {
    EXPECT_TRUE(server->InboxFile("$big(2).tif.txt"));
  }
  EXPECT_TRUE(server->InboxFile("$big.tif.txt"));
  EXPECT_TRUE(HoldsAsSent(name, big));
  EXPECT_EQ(order.Files().Count(), 0);
}

// Four files side by side on four logins at 1 MiB/s each; once 2 MiB of
// them are at the shop the line dies for 20 s (waited out by every login),
// or every connection is reset (the run logs in again and asks what
// arrived: files that broke off beside the first are its own, so nothing
// is asked of the customer). Every file arrives whole, once.
TEST_P(LineTest, AnOutageWhileFilesGoSideBySideLeavesEveryFileWholeOnce) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "outage");
    constexpr qint64 kSize = 3 << 20;
    Serve(1 << 20);
    run.SetSecondMs(1);
    QStringList paths;
    QList<QByteArray> names;
    for (int k = 1; k <= 4; ++k) {
      names.push_back("f" + QByteArray::number(k) + ".tif");
      paths << File(QString::fromLatin1(names.back()), kSize + k);
    }
    order.Sheet().InitSheet();
    order.AddFiles(paths);
    transfer::FtpSettings settings = Settings(true);
    settings.connections = 4;
    bool struck = false;
    int mostLogins = 0;
    EXPECT_EQ(Run(settings,
                  [&] {
                    mostLogins = std::max(mostLogins, lanes.LoginsSending());
                    qint64 there = 0;
                    for (const QByteArray& name : names)
                      there += std::max<qint64>(0, server->InboxFileSize(name));
                    if (struck || there < (2 << 20)) return;
                    struck = true;
                    EXPECT_TRUE(reset ? line.Reset() : line.CutFor(20000))
                        << line.Error().toStdString();
                  }),
              Phase::kDone);
    EXPECT_TRUE(struck);
    EXPECT_EQ(mostLogins, 4);
    // Each whole, once: under its name, or (where the server kept a cut
    // copy) under a free one with its short order details file.
    QList<QByteArray> inbox = server->InboxNames();
    for (int k = 0; k < 4; ++k) {
      const QByteArray renamed = "f" + QByteArray::number(k + 1) + "(2).tif";
      const bool own = server->InboxFileSize(names[k]) == kSize + k + 1;
      const QByteArray name = own ? names[k] : renamed;
      EXPECT_TRUE(HoldsAsSent(name, paths[k])) << name.toStdString();
      if (!own) {
        EXPECT_TRUE(server->InboxFile("$" + renamed + ".txt"));
      }
      EXPECT_FALSE(own && inbox.contains(renamed)) << renamed.toStdString();
    }
    EXPECT_TRUE(server->InboxFile("$f1.tif.txt"));
    EXPECT_EQ(order.Files().Count(), 0);
    server.reset();
  }
}

TEST_P(LineTest, AnOutageDuringTheNameCheckIsRetriedAndTheOrderArrivesOnce) {
  // The line dies as the names are asked, past the reply limit: the run
  // gives the connection up and logs in again until the line is back.
  Serve(0);
  run.SetSecondMs(1);
  const QString a = File(QStringLiteral("a.jpg"), 300000);
  order.Sheet().InitSheet();
  order.AddFiles({a});
  transfer::FtpSettings settings = Settings(true);
  settings.replyTimeoutMs = 2000;
  settings.connectTimeoutMs = 1000;
  bool cut = false;
  std::vector<Phase> phases;
  QObject::connect(&run, &session::OrderRun::phaseChanged, &run, [&](Phase phase) {
    phases.push_back(phase);
    if (phase == Phase::kCheckingNames && !cut) {
      cut = true;
      EXPECT_TRUE(line.CutFor(8000)) << line.Error().toStdString();
    }
  });
  EXPECT_EQ(Run(settings), Phase::kDone);
  EXPECT_TRUE(cut);
  EXPECT_TRUE(std::count(phases.begin(), phases.end(), Phase::kWaitingToRetry) > 0);
  QList<QByteArray> names = server->InboxNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (QList<QByteArray>{"$a.jpg.txt", "a.jpg"}));
  EXPECT_EQ(server->InboxFileSize("a.jpg"), 300000);
  EXPECT_EQ(order.Files().Count(), 0);
}

TEST_P(LineTest, ALineThatStaysDeadEndsTheRunAfterTheLimitAndTheNextRunGoesOn) {
  // 8 MiB at 2 MiB/s; the line dies for good once 1 MiB is at the shop. The
  // retry rule's clock runs a minute at each look, so its ten minutes pass
  // in a few attempts.
  constexpr qint64 kSize = 8 << 20;
  Serve(2 << 20);
  run.SetSecondMs(1);
  auto fakeNow = std::make_shared<std::chrono::steady_clock::time_point>();
  run.SetRetryClock([fakeNow] { return *fakeNow += std::chrono::minutes(1); });
  const QString big = File(QStringLiteral("big.tif"), kSize);
  order.Sheet().InitSheet();
  order.AddFiles({big});
  transfer::FtpSettings settings = Settings(true);
  settings.stallTimeoutMs = 2000;
  settings.connectTimeoutMs = 1000;
  bool cut = false;
  const Phase phase = RunToItsEnd(
      run, order, settings,
      [&] {
        if (!cut && server->InboxFileSize("big.tif") > (1 << 20)) {
          cut = true;
          EXPECT_TRUE(line.Cut()) << line.Error().toStdString();
        }
      },
      kRunLimitMs);
  ASSERT_TRUE(cut);
  ASSERT_EQ(phase, Phase::kFailed);
  // The error box's failure: a lost connection, the file still in the order.
  try {
    std::rethrow_exception(run.Failure());
  } catch (const transfer::FtpError& error) {
    EXPECT_TRUE(session::RetryRule::IsLostConnection(error.GetKind(), true)) << error.what();
  }
  EXPECT_EQ(order.Files().Count(), 1);
  // The line is back: the next 開始上傳 sends the file whole, once under a
  // listed name: its own, or, where the server still holds the cut copy, a
  // free one the customer accepts, with its short order details file.
  ASSERT_TRUE(line.Heal()) << line.Error().toStdString();
  QObject::connect(&run, &session::OrderRun::question, &run,
                   [&] { QTimer::singleShot(0, &run, [&] { run.Answer(true); }); });
  EXPECT_EQ(Run(Settings(true)), Phase::kDone);
  const QByteArray name = server->InboxFileSize("big.tif") == kSize ? "big.tif" : "big(2).tif";
  EXPECT_TRUE(HoldsAsSent(name, big));
  if (name != "big.tif") {
    EXPECT_TRUE(server->InboxFile("$big(2).tif.txt"));
  }
  EXPECT_EQ(order.Files().Count(), 0);
}

TEST_P(LineTest, BehindARouterWithoutAnFtpHelperActiveModeFallsBackToPassive) {
  Serve(0);
  line.Nat(true);
  const QString a = File(QStringLiteral("a.jpg"), 3000);
  order.Sheet().InitSheet();
  order.AddFiles({a});
  EXPECT_EQ(Run(Settings(false)), Phase::kDone);
  EXPECT_TRUE(run.PassiveFromNowOn());
  EXPECT_EQ(server->InboxFileSize("a.jpg"), 3000);
  EXPECT_TRUE(server->InboxFile("$a.jpg.txt"));
}

TEST_P(LineTest, AServerThatCannotReachTheClientMakesActiveModeFallBackToPassive) {
  // The server takes PORT but its connection never arrives: it waits its
  // own connect limit (vsftpd: 60 s) before it replies to STOR. The run goes
  // on in passive mode once the data connection's own limit has passed; the
  // empty file the server made for that STOR is its own to remove, and the
  // run waits for that before it sends the file under its name.
  Serve(0);
  ASSERT_TRUE(line.DropServerConnections(true)) << line.Error().toStdString();
  const QString a = File(QStringLiteral("a.jpg"), 3000);
  order.Sheet().InitSheet();
  order.AddFiles({a});
  transfer::FtpSettings settings = Settings(false);
  // Not the server's limit: it would be the first to end the wait.
  settings.acceptTimeoutMs = 3000;
  EXPECT_EQ(Run(settings), Phase::kDone);
  EXPECT_TRUE(run.PassiveFromNowOn());
  EXPECT_EQ(server->InboxFileSize("a.jpg"), 3000);
  EXPECT_TRUE(server->InboxFile("$a.jpg.txt"));
  // Under its own name: the empty file was the server's to remove.
  EXPECT_FALSE(server->InboxFile("$a(2).jpg.txt"));
}

INSTANTIATE_TEST_SUITE_P(Servers, LineTest,
                         ::testing::Values(ShopServer::Kind::kVsftpd, ShopServer::Kind::kProftpd,
                                           ShopServer::Kind::kPureFtpd),
                         [](const ::testing::TestParamInfo<ShopServer::Kind>& kind) {
                           return ShopServer::Name(kind.param).replace('-', "").toStdString();
                         });

}  // namespace
