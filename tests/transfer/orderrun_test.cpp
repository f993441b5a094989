// The order run's parts on the real client: the order details file sent and
// the lines emptied or given back, and the waiting files in one series.

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ftptestsupport.h"
#include "order/cp950.h"
#include "transfer/orderdetails.h"
#include "transfer/orderrun.h"

namespace {

using namespace ftptest;
using transfer::FtpClient;
using transfer::FtpError;

std::string Cp(const char* utf8) {
  return order::Utf8ToCp950(utf8);
}

// A sheet of three lines a, b, c with sizes, copies and an option on b.
order::OrderSheet ThreeLines() {
  order::OrderSheet sheet;
  sheet.InitSheet();
  const char* names[] = {"a.jpg", "b.jpg", "c.jpg"};
  for (int n = 1; n <= 3; ++n) {
    sheet.AddFileLine(names[n - 1], n);
    sheet.SetCell(order::kColWidth, n, "60");
    sheet.SetCell(order::kColHeight, n, std::to_string(30 * n));
    sheet.RecalcLine(n);
  }
  sheet.SetFinishFlag(2, 3, true);
  return sheet;
}

class OrderRunTest : public ::testing::Test, protected ClientFixture {};

struct WaitingFile {
  std::int64_t id = 0;
  std::filesystem::path local;
  std::string remoteName;  // code page 950
};

// The files in one series of the client; `sent` hears of each id confirmed.
void SendWaitingFiles(FtpClient& client, const std::vector<WaitingFile>& files,
                      const std::function<void(std::int64_t id)>& sent) {
  std::vector<FtpClient::UploadFile> series;
  for (const WaitingFile& file : files) series.push_back({file.local, file.remoteName});
  client.UploadSeries(series, [&files, &sent](std::size_t index) { sent(files[index].id); });
}

transfer::OrderDetailsJob JobFor(std::vector<int> rows, std::string firstPath) {
  transfer::OrderDetailsJob job;
  job.rows = std::move(rows);
  job.firstPath = std::move(firstPath);
  job.texts = {Cp("備註"), "", Cp("客戶甲"), "02-555-123", ""};
  job.startStamp = "1/2/2026  9:8:7";
  job.endStamp = [] { return std::string("1/2/2026  9:8:9"); };
  return job;
}

TEST_F(OrderRunTest, DetailsFileSentThenLinesEmptied) {
  ASSERT_TRUE(Serve());
  client.Connect();
  order::OrderSheet sheet = ThreeLines();
  const transfer::OrderDetailsJob job = JobFor({2, 3}, "b.jpg");
  const std::string expected =
      transfer::ComposeOrderDetails(sheet, job.rows, job.texts, job.startStamp, job.endStamp);
  std::filesystem::path written;
  {
    const transfer::OrderDetailsFile details(sheet, job);
    written = details.Path();
    EXPECT_EQ(details.Name(), "$b.jpg.txt");
    EXPECT_TRUE(sheet.Cell(order::kColFile, 2).empty());
    client.Upload(details.Path(), details.Name());
  }
  // The file and its folder go with the object.
  EXPECT_FALSE(std::filesystem::exists(written));
  EXPECT_FALSE(std::filesystem::exists(written.parent_path()));
  QByteArray arrived;
  ASSERT_TRUE(server->InboxFile("$b.jpg.txt", &arrived));
  EXPECT_EQ(arrived.toStdString(), expected);
  // Lines 2 and 3 are empty, line 1 kept; no option is left.
  EXPECT_EQ(sheet.Cell(order::kColFile, 1), "a.jpg");
  EXPECT_EQ(sheet.Cell(order::kColFile, 2), "");
  EXPECT_EQ(sheet.Cell(order::kColArea, 3), "");
  EXPECT_FALSE(sheet.LoadFinishing(2)[3]);
}

TEST_F(OrderRunTest, RefusedDetailsFileGivesTheLinesBackWhereTheyStandNow) {
  ASSERT_TRUE(Serve(ServerOptions({QStringLiteral("STOR $a.jpg.txt=553 Not allowed")})));
  client.Connect();
  order::OrderSheet sheet = ThreeLines();
  const std::string lineB = transfer::ComposeSheetLine(sheet, 2);
  const std::string lineC = transfer::ComposeSheetLine(sheet, 3);
  // a's entry is cancelled while the file is sent: b and c moved up a row.
  const auto rowsNow = [&] {
    sheet.RemoveLine(1, 3);
    return std::vector<int>{0, 1, 2};
  };
  const transfer::OrderDetailsFile details(sheet, JobFor({1, 2, 3}, "a.jpg"));
  try {
    client.Upload(details.Path(), details.Name());
    FAIL() << "no error";
  } catch (const FtpError& error) {
    EXPECT_EQ(error.Reply(), "553 Not allowed");
    EXPECT_EQ(error.Lead() + error.Tail(), "");
    EXPECT_EQ(error.GetKind(), transfer::FtpErrorKind::kRefused);
    details.GiveLinesBack(sheet, rowsNow());
  }
  const auto number = static_cast<std::size_t>(order::ColumnTable[0].width);
  EXPECT_EQ(transfer::ComposeSheetLine(sheet, 1).substr(number), lineB.substr(number));
  EXPECT_EQ(transfer::ComposeSheetLine(sheet, 2).substr(number), lineC.substr(number));
  EXPECT_TRUE(sheet.LoadFinishing(1)[3]);
  EXPECT_EQ(sheet.Cell(order::kColFile, 3), "");
  EXPECT_TRUE(server->InboxNames().isEmpty());
}

// The waiting files go out in one series of the client: in turn, each
// confirmed with its own figures, and nothing after a failure or an abort.
struct SeriesCase {
  const char* name;
  QStringList serverOptions;
  bool abortInTheThird;            // "中斷上傳" once the server holds the third file's data
  std::vector<std::int64_t> sent;  // what the server holds, whole
  // The file that failed had been sent whole (LastUploadUnconfirmed); nothing
  // where that depends on how much the sockets took before the abort.
  std::optional<bool> unconfirmed;
};

class OrderRunSeriesTest : public OrderRunTest, public ::testing::WithParamInterface<SeriesCase> {};

TEST_P(OrderRunSeriesTest, FilesGoOutInTurnAndNothingFollowsAFailureOrAnAbort) {
  const SeriesCase& c = GetParam();
  FtpServerProcess::Options options = ServerOptions(c.serverOptions);
  // Each file is larger than this: the third file's data is the third hold.
  options.midDataAfterBytes = 65536;
  ASSERT_TRUE(Serve(options));
  client.Connect();
  std::vector<WaitingFile> waiting;
  for (std::int64_t id = 1; id <= 4; ++id) {
    const std::string name = "f" + std::to_string(id) + ".jpg";
    waiting.push_back({id, files.Write(name, TestContent(70000 * id)), name});
  }
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    if (!server->HasEvent("paused f3.jpg")) return;
    poll.stop();
    client.Abort();
  });
  if (c.abortInTheThird) poll.start(5);
  std::vector<std::int64_t> sent;
  std::vector<std::int64_t> totalsWhenSent;
  const auto run = [&] {
    SendWaitingFiles(client, waiting, [&](std::int64_t id) {
      sent.push_back(id);
      // The figures shown are those of the file confirmed.
      totalsWhenSent.push_back(client.BytesTotal());
    });
  };
  if (c.sent.size() < waiting.size()) {
    EXPECT_THROW(run(), FtpError);
    EXPECT_EQ(events.failure, 1);
  } else {
    run();
    EXPECT_EQ(events.failure, 0);
  }
  EXPECT_EQ(sent, c.sent);
  std::vector<std::int64_t> totals;
  for (const std::int64_t id : c.sent) totals.push_back(70000 * id);
  EXPECT_EQ(totalsWhenSent, totals);
  if (c.unconfirmed) {
    EXPECT_EQ(client.LastUploadUnconfirmed(), *c.unconfirmed);
  }
  // The server holds the files confirmed, whole, and nothing after the file
  // that failed.
  QList<QByteArray> names;
  for (const std::int64_t id : c.sent) {
    names << QByteArray("f") + QByteArray::number(id) + ".jpg";
    EXPECT_EQ(server->InboxFileSize(names.back()), 70000 * id);
  }
  if (c.sent.size() < waiting.size()) {
    const QByteArray failed = QByteArray("f") + QByteArray::number(c.sent.size() + 1) + ".jpg";
    // The file that failed may be there only where it may have gone whole.
    if (c.unconfirmed != false) names << failed;
  }
  QList<QByteArray> held = server->InboxNames();
  std::sort(held.begin(), held.end());
  for (const QByteArray& name : held) EXPECT_TRUE(names.contains(name)) << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Series, OrderRunSeriesTest,
    ::testing::Values(
        SeriesCase{"AllGoOut", {}, false, {1, 2, 3, 4}, false},
        SeriesCase{
            "RefusedSecond", {QStringLiteral("STOR f2.jpg=553 Not allowed")}, false, {1}, false},
        SeriesCase{"CutOffFromTheThirdsReply",
                   {QStringLiteral("after-data f3.jpg=<close>")},
                   false,
                   {1, 2},
                   true},
        SeriesCase{"AbortedInTheThird", {QStringLiteral("mid-data#3=<pause>")}, true, {1, 2}, {}}),
    [](const ::testing::TestParamInfo<SeriesCase>& param) { return param.param.name; });

// Files the worker finished between two looks of this thread are confirmed
// at one look: each with its own figures (the receipt's bytes), not those of
// the file shown last. This thread is held up in its first report until the
// server holds the second file whole.
TEST_F(OrderRunTest, FilesConfirmedAtOneLookCountTheirOwnFigures) {
  ASSERT_TRUE(Serve());
  client.Connect();
  const std::vector<WaitingFile> waiting = {
      {1, files.Write("f1.jpg", TestContent(300000)), "f1.jpg"},
      {2, files.Write("f2.jpg", TestContent(20000)), "f2.jpg"},
      {3, files.Write("f3.jpg", TestContent(5000)), "f3.jpg"}};
  bool heldUp = false;
  QObject::connect(&client, &FtpClient::OnPacketSent, [&] {
    if (heldUp) return;
    heldUp = true;
    EXPECT_TRUE(server->WaitForEventBlocking("received f2.jpg", kStateTimeoutMs));
  });
  std::vector<std::int64_t> totalsWhenSent;
  SendWaitingFiles(client, waiting,
                   [&](std::int64_t) { totalsWhenSent.push_back(client.BytesTotal()); });
  EXPECT_TRUE(heldUp);
  EXPECT_EQ(totalsWhenSent, (std::vector<std::int64_t>{300000, 20000, 5000}));
  EXPECT_EQ(client.BytesSent(), 5000);
}

// A file whose remote name the client refuses ends the series there: the
// files before it go out, it and the files after it stay.
TEST_F(OrderRunTest, ARefusedNameEndsTheSeriesAfterTheFilesBeforeIt) {
  ASSERT_TRUE(Serve());
  client.Connect();
  const std::vector<WaitingFile> waiting = {{1, files.Write("a", "a"), "a.jpg"},
                                            {2, files.Write("b", "b"), "b\r\n.jpg"},
                                            {3, files.Write("c", "c"), "c.jpg"}};
  std::vector<std::int64_t> sent;
  EXPECT_THROW(SendWaitingFiles(client, waiting, [&](std::int64_t id) { sent.push_back(id); }),
               FtpError);
  EXPECT_EQ(sent, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(events.failure, 1);
  EXPECT_EQ(server->InboxNames(), QList<QByteArray>{"a.jpg"});
  // The client goes on: a new series sends the rest.
  sent.clear();
  SendWaitingFiles(client, {waiting[2]}, [&](std::int64_t id) { sent.push_back(id); });
  EXPECT_EQ(sent, (std::vector<std::int64_t>{3}));
}

}  // namespace
