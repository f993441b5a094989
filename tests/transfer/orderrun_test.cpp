// The order run's steps without a window: the order details file sent and the
// lines emptied or given back, and the loop over the waiting files.

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <deque>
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
  bool emptiedSeen = false;
  transfer::SendOrderDetails(
      client, sheet, job, [&] { emptiedSeen = sheet.Cell(order::kColFile, 2).empty(); },
      [] { return std::vector<int>{}; });
  EXPECT_TRUE(emptiedSeen);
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
  try {
    transfer::SendOrderDetails(client, sheet, JobFor({1, 2, 3}, "a.jpg"), {}, rowsNow);
    FAIL() << "no error";
  } catch (const FtpError& error) {
    EXPECT_EQ(error.Reply(), "553 Not allowed");
    EXPECT_EQ(error.Lead() + error.Tail(), "");
  }
  const auto number = static_cast<std::size_t>(order::ColumnTable[0].width);
  EXPECT_EQ(transfer::ComposeSheetLine(sheet, 1).substr(number), lineB.substr(number));
  EXPECT_EQ(transfer::ComposeSheetLine(sheet, 2).substr(number), lineC.substr(number));
  EXPECT_TRUE(sheet.LoadFinishing(1)[3]);
  EXPECT_EQ(sheet.Cell(order::kColFile, 3), "");
  EXPECT_TRUE(server->InboxNames().isEmpty());
}

TEST_F(OrderRunTest, WaitingFilesGoOutInTurnUntilNoneIsLeftOrTheRunIsStopped) {
  ASSERT_TRUE(Serve());
  client.Connect();
  std::deque<transfer::WaitingFile> waiting;
  for (std::int64_t id = 1; id <= 3; ++id) {
    const std::string name = "f" + std::to_string(id) + ".jpg";
    waiting.push_back({id, files.Write(name, TestContent(1000 * id)), name});
  }
  const auto next = [&]() -> std::optional<transfer::WaitingFile> {
    if (waiting.empty()) return std::nullopt;
    return waiting.front();
  };
  std::vector<std::int64_t> sent;
  const auto confirmed = [&](std::int64_t id) {
    sent.push_back(id);
    waiting.pop_front();
    // A file added while the first went out is sent in the same loop.
    if (id == 1) waiting.push_back({9, files.Write("late.jpg", "late"), "late.jpg"});
  };
  // Stopped before the third file.
  int asked = 0;
  transfer::SendWaitingFiles(
      client, [&] { return ++asked == 3; }, next, confirmed);
  EXPECT_EQ(sent, (std::vector<std::int64_t>{1, 2}));
  // The next loop goes on with the rest.
  transfer::SendWaitingFiles(
      client, [] { return false; }, next, confirmed);
  EXPECT_EQ(sent, (std::vector<std::int64_t>{1, 2, 3, 9}));
  for (std::int64_t id = 1; id <= 3; ++id) {
    EXPECT_EQ(server->InboxFileSize(QByteArray("f") + QByteArray::number(id) + ".jpg"), 1000 * id);
  }
  EXPECT_EQ(server->InboxFileSize("late.jpg"), 4);
}

TEST_F(OrderRunTest, RefusedFileEndsTheLoopAndStaysWaiting) {
  ASSERT_TRUE(Serve(ServerOptions({QStringLiteral("STOR b.jpg=553 Not allowed")})));
  client.Connect();
  std::deque<transfer::WaitingFile> waiting = {{1, files.Write("a", "a"), "a.jpg"},
                                               {2, files.Write("b", "b"), "b.jpg"},
                                               {3, files.Write("c", "c"), "c.jpg"}};
  std::vector<std::int64_t> sent;
  EXPECT_THROW(transfer::SendWaitingFiles(
                   client, [] { return false; },
                   [&]() -> std::optional<transfer::WaitingFile> {
                     if (waiting.empty()) return std::nullopt;
                     return waiting.front();
                   },
                   [&](std::int64_t id) {
                     sent.push_back(id);
                     waiting.pop_front();
                   }),
               FtpError);
  EXPECT_EQ(sent, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(waiting.size(), 2u);
  EXPECT_EQ(server->InboxNames(), QList<QByteArray>{"a.jpg"});
}

// The loop with the following file handed to the client while the one
// before goes out.
struct HandOverCase {
  const char* name;
  QStringList serverOptions;
  int stopAtAsk;  // the ask of stop() that says yes; 0: never
  bool throws;
  std::vector<std::int64_t> sent;  // also what the server holds, whole
};

class OrderRunHandOverTest : public OrderRunTest,
                             public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(OrderRunHandOverTest, FilesGoOutInTurnAndNothingFollowsAFailureOrAStop) {
  const HandOverCase& c = GetParam();
  ASSERT_TRUE(Serve(ServerOptions(c.serverOptions)));
  client.Connect();
  std::deque<transfer::WaitingFile> waiting;
  for (std::int64_t id = 1; id <= 4; ++id) {
    const std::string name = "f" + std::to_string(id) + ".jpg";
    waiting.push_back({id, files.Write(name, TestContent(70000 * id)), name});
  }
  std::vector<std::int64_t> sent;
  std::vector<std::int64_t> totalsWhenSent;
  int asked = 0;
  const auto run = [&] {
    transfer::SendWaitingFiles(
        client, [&] { return ++asked == c.stopAtAsk; },
        [&]() -> std::optional<transfer::WaitingFile> {
          if (waiting.empty()) return std::nullopt;
          return waiting.front();
        },
        [&](std::int64_t id) {
          sent.push_back(id);
          // The figures shown are still those of the file confirmed.
          totalsWhenSent.push_back(client.BytesTotal());
          waiting.pop_front();
        },
        [&](std::int64_t id) -> std::optional<transfer::WaitingFile> {
          for (std::size_t k = 0; k + 1 < waiting.size(); ++k) {
            if (waiting[k].id == id) return waiting[k + 1];
          }
          return std::nullopt;
        });
  };
  if (c.throws) {
    EXPECT_THROW(run(), FtpError);
  } else {
    run();
  }
  EXPECT_EQ(sent, c.sent);
  std::vector<std::int64_t> totals;
  for (const std::int64_t id : c.sent) totals.push_back(70000 * id);
  EXPECT_EQ(totalsWhenSent, totals);
  // The server holds the files confirmed, whole, and nothing else: a file
  // handed over after a refused one or after the stop never went.
  QList<QByteArray> names;
  for (const std::int64_t id : c.sent) {
    const QByteArray name = QByteArray("f") + QByteArray::number(id) + ".jpg";
    names << name;
    EXPECT_EQ(server->InboxFileSize(name), 70000 * id);
  }
  QList<QByteArray> held = server->InboxNames();
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, names);
  // The client goes on: the files left go out in a new loop.
  if (!c.throws && !waiting.empty()) {
    asked = -100;
    run();
    EXPECT_EQ(sent.back(), 4);
  }
}

// A file handed over can be confirmed before its upload is waited for, with
// its report still on the way: what the window counts for it (the receipt's
// bytes) must be its own figures all the same. The window is held up in its
// first report of the first file until the server holds the second whole;
// whether the second's confirmation then overtakes its report depends on the
// worker, so the round is run a few times.
TEST_F(OrderRunTest, AFileConfirmedBeforeItsWaitCountsItsOwnFigures) {
  ASSERT_TRUE(Serve());
  client.Connect();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string first = "f1_" + std::to_string(round) + ".jpg";
    const std::string second = "f2_" + std::to_string(round) + ".jpg";
    std::deque<transfer::WaitingFile> waiting = {
        {1, files.Write(first, TestContent(300000)), first},
        {2, files.Write(second, TestContent(20000)), second}};
    bool heldUp = false;
    const QMetaObject::Connection holdUp = QObject::connect(&client, &FtpClient::OnPacketSent, [&] {
      if (heldUp || client.BytesTotal() != 300000) return;
      heldUp = true;
      // Bounded: the second file arrives within seconds.
      for (int k = 0; k < 5000 && server->InboxFileSize(QByteArray::fromStdString(second)) != 20000;
           ++k)
        QThread::msleep(2);
    });
    std::vector<std::int64_t> totalsWhenSent;
    transfer::SendWaitingFiles(
        client, [] { return false; },
        [&]() -> std::optional<transfer::WaitingFile> {
          if (waiting.empty()) return std::nullopt;
          return waiting.front();
        },
        [&](std::int64_t) {
          totalsWhenSent.push_back(client.BytesTotal());
          waiting.pop_front();
        },
        [&](std::int64_t id) -> std::optional<transfer::WaitingFile> {
          if (id == 1 && waiting.size() > 1) return waiting[1];
          return std::nullopt;
        });
    QObject::disconnect(holdUp);
    EXPECT_TRUE(heldUp);
    EXPECT_EQ(totalsWhenSent, (std::vector<std::int64_t>{300000, 20000}));
    EXPECT_EQ(server->InboxFileSize(QByteArray::fromStdString(second)), 20000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loop, OrderRunHandOverTest,
    ::testing::Values(
        HandOverCase{"AllGoOut", {}, 0, false, {1, 2, 3, 4}},
        HandOverCase{
            "RefusedSecond", {QStringLiteral("STOR f2.jpg=553 Not allowed")}, 0, true, {1}},
        // Asked at the start, then before the second and the third are
        // handed over: the second, already handed over, goes out.
        HandOverCase{"StoppedBeforeTheThird", {}, 3, false, {1, 2}}),
    [](const ::testing::TestParamInfo<HandOverCase>& param) { return param.param.name; });

}  // namespace
