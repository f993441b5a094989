// The order run's rules against a fake transport: what leaves the order,
// what is kept, what is sent and in which order, for failures, aborts and
// the customer's answer in each phase. The real client and servers are
// proven by the transfer and window tests.

#include "session/orderrun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "faketransport.h"
#include "order/sheet.h"
#include "session/receipts.h"

namespace {

using Phase = session::OrderRun::Phase;
using Kind = transfer::FtpErrorKind;

std::tm FixedTime() {
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_hour = 9;
  return when;
}

// An order of files f1.jpg .. fn.jpg, one sheet line each, as the window
// keeps it: what the run does to it is recorded in `events`.
class FakeOrder final : public session::RunOrder {
 public:
  struct Entry {
    qint64 id;
    std::string name;
    bool described = false;
    bool unconfirmed = false;
  };
  std::vector<Entry> entries;
  order::OrderSheet sheet;
  QStringList events;
  QTemporaryDir files;

  explicit FakeOrder(int n) {
    sheet.InitSheet();
    for (int i = 1; i <= n; ++i) {
      const std::string name = "f" + std::to_string(i) + ".jpg";
      entries.push_back({i, name});
      sheet.AddFileLine(name, i);
      sheet.SetCell(order::kColWidth, i, "60");
      sheet.SetCell(order::kColHeight, i, "30");
      sheet.RecalcLine(i);
      QFile file(files.filePath(QString::fromStdString(name)));
      if (file.open(QIODevice::WriteOnly)) file.write("x");
    }
  }
  std::vector<qint64> Waiting() const {
    std::vector<qint64> ids;
    for (const Entry& e : entries) ids.push_back(e.id);
    return ids;
  }
  Entry* Find(qint64 id) {
    for (Entry& e : entries)
      if (e.id == id) return &e;
    return nullptr;
  }
  int Row(qint64 id) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].id == id) return static_cast<int>(i) + 1;
    return 0;
  }

  std::vector<session::PlanEntry> Entries() const override {
    std::vector<session::PlanEntry> plan;
    for (const Entry& e : entries) plan.push_back({e.id, e.name, 1, e.unconfirmed, e.described});
    return plan;
  }
  void LeaveWhole(qint64 id) override {
    events << QStringLiteral("whole %1").arg(id);
    const int row = Row(id);
    sheet.RemoveLine(row, static_cast<int>(entries.size()));
    entries.erase(entries.begin() + (row - 1));
  }
  void Rename(qint64 id, const std::string& name, bool) override {
    events << QStringLiteral("rename %1 %2").arg(id).arg(QString::fromStdString(name));
    Find(id)->name = name;
    Find(id)->unconfirmed = false;
  }
  std::unique_ptr<transfer::OrderDetailsFile> WriteDetails(const std::string& detailsFirst,
                                                           const std::string& startStamp,
                                                           std::vector<qint64>* ids) override {
    transfer::OrderDetailsJob job;
    for (const Entry& e : entries) {
      if (e.described) continue;
      ids->push_back(e.id);
      job.rows.push_back(Row(e.id));
    }
    if (job.rows.empty()) return nullptr;
    job.firstPath = detailsFirst;
    job.texts = {"", "", "name", "tel", ""};
    job.startStamp = startStamp;
    job.endStamp = [] { return std::string("1/2/2026  9:0:1"); };
    return std::make_unique<transfer::OrderDetailsFile>(sheet, job);
  }
  void Described(const std::vector<qint64>& ids, const transfer::OrderDetailsFile&) override {
    for (const qint64 id : ids) Find(id)->described = true;
    events << QStringLiteral("described %1").arg(ids.size());
  }
  void NotDescribed(const std::vector<qint64>& ids,
                    const transfer::OrderDetailsFile& details) override {
    std::vector<int> rows;
    for (const qint64 id : ids) rows.push_back(Row(id));
    details.GiveLinesBack(sheet, rows);
    events << QStringLiteral("lines back %1").arg(ids.size());
  }
  std::unique_ptr<transfer::OrderDetailsFile> WriteReplacement(
      const session::Replacement& r, const std::string& startStamp) override {
    order::OrderSheet line;
    line.InitSheet();
    line.AddFileLine(r.newName, 1);
    transfer::OrderDetailsJob job;
    job.rows = {1};
    job.firstPath = r.detailsFirst;
    job.texts = {"", "", "", "", ""};
    job.startStamp = startStamp;
    job.endStamp = [] { return std::string(); };
    return std::make_unique<transfer::OrderDetailsFile>(line, job);
  }
  void Replaced(const session::Replacement& r) override {
    events << QStringLiteral("replaced %1").arg(r.id);
  }
  std::vector<session::RunFile> FilesToSend() const override {
    std::vector<session::RunFile> run;
    for (const Entry& e : entries) {
      if (!e.described) continue;
      run.push_back({e.id, files.filePath(QString::fromStdString(e.name)).toStdString(), e.name});
    }
    return run;
  }
  std::optional<session::RunFile> FirstUnreadable(std::string* why) const override {
    for (const Entry& e : entries) {
      if (e.id != unreadable) continue;
      *why = "Cannot open local file: No such file or directory";
      return session::RunFile{e.id, files.filePath(QString::fromStdString(e.name)).toStdString(),
                              e.name};
    }
    return std::nullopt;
  }
  // The entry whose file cannot be opened (0: none).
  qint64 unreadable = 0;
  std::vector<session::OrderConcern> Concerns() const override { return concerns; }
  std::vector<session::Withdrawal> Withdrawals() const override { return withdrawals; }
  std::vector<session::Withdrawal> withdrawals;
  std::vector<session::OrderConcern> concerns;
  void Sent(qint64 id) override {
    events << QStringLiteral("sent %1").arg(id);
    entries.erase(entries.begin() + (Row(id) - 1));
  }
  void MarkUnconfirmed(qint64 id) override {
    events << QStringLiteral("unconfirmed %1").arg(id);
    Find(id)->unconfirmed = true;
  }
};

class OrderRunTest : public ::testing::Test {
 protected:
  FakeTransport transport;
  receipt::Receipt receipt{&FixedTime};
  session::OrderRun run{transport, receipt, &FixedTime};
  QStringList statuses;
  QStringList questions;
  bool answer = true;

  void SetUp() override {
    QDir(receipt::ReceiptsFolder()).removeRecursively();
    QObject::connect(&run, &session::OrderRun::status, &run,
                     [this](const QString& text) { statuses << text; });
    QObject::connect(&run, &session::OrderRun::question, &run, [this](const QString& text) {
      questions << text;
      QMetaObject::invokeMethod(
          &run, [this] { run.Answer(answer); }, Qt::QueuedConnection);
    });
  }

  // Runs the order to its end (bounded: the fake answers at once).
  Phase RunToTheEnd(FakeOrder& order) { return RunToItsEnd(run, order); }

  // The receipt's list: one name per line confirmed.
  QStringList ReceiptNames() {
    QFile list(receipt.Folder() + QLatin1Char('/') + receipt::ListName());
    QStringList names;
    if (!list.open(QIODevice::ReadOnly)) return names;
    for (const QByteArray& line : list.readAll().split('\n')) {
      const QList<QByteArray> parts = line.split('\t');
      if (parts.size() >= 2) names << QString::fromUtf8(parts[1]);
    }
    return names;
  }
};

TEST_F(OrderRunTest, AWholeRunDescribesThenSendsEveryFileInOrderAndLogsOut) {
  FakeOrder order(3);
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_EQ(transport.log,
            (QStringList{"connect", "sizes f1.jpg f2.jpg f3.jpg", "sizes $f1.jpg.txt",
                         "send $f1.jpg.txt", "send f1.jpg f2.jpg f3.jpg", "disconnect"}));
  EXPECT_EQ(order.events, (QStringList{"described 3", "sent 1", "sent 2", "sent 3"}));
  EXPECT_EQ(statuses, (QStringList{"檢查檔名", "傳檔中", "傳送輸出明細", "傳檔中", "傳送完畢"}));
  EXPECT_TRUE(run.SentToTheEnd());
  EXPECT_FALSE(run.Connected());
  EXPECT_EQ(ReceiptNames(), (QStringList{"$f1.jpg.txt", "f1.jpg", "f2.jpg", "f3.jpg"}));
}

// An order with concerns asks once, before it logs in: 確定 sends it as it
// is, 取消 ends the run with nothing sent and no login.
class OrderRunConcernTest : public OrderRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OrderRunConcernTest, ConcernsAreAskedBeforeAnythingGoes) {
  answer = GetParam();
  FakeOrder order(2);
  order.concerns = {
      {session::OrderConcern::Field::kWidth, 2, QStringLiteral("第 2 列 f2.jpg: 寬沒有填")},
      {session::OrderConcern::Field::kName, 0, QStringLiteral("姓名沒有填")}};
  const Phase end = RunToTheEnd(order);
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].contains(QStringLiteral("\n• 第 2 列 f2.jpg: 寬沒有填\n• 姓名沒有填")))
      << questions[0].toStdString();
  EXPECT_EQ(run.Concerns().size(), 2u);
  if (answer) {
    EXPECT_EQ(end, Phase::kDone);
    EXPECT_EQ(transport.log.value(0), QStringLiteral("connect"));
    EXPECT_EQ(order.events, (QStringList{"described 2", "sent 1", "sent 2"}));
  } else {
    EXPECT_EQ(end, Phase::kCanceled);
    EXPECT_TRUE(transport.log.isEmpty()) << transport.log.join(' ').toStdString();
    EXPECT_TRUE(order.events.isEmpty());
    EXPECT_EQ(statuses, QStringList{"已取消上傳"});
    EXPECT_EQ(order.entries.size(), 2u);
  }
}

// 中斷上傳 (or the window closing) while the question is open: the run
// ends at once and a late answer sends nothing.
TEST_F(OrderRunTest, AnAbortWhileTheQuestionIsOpenEndsTheRunAndTheAnswerSendsNothing) {
  FakeOrder order(1);
  order.concerns = {{session::OrderConcern::Field::kName, 0, QStringLiteral("姓名沒有填")}};
  QObject::disconnect(&run, &session::OrderRun::question, nullptr, nullptr);
  bool asked = false;
  QObject::connect(&run, &session::OrderRun::question, &run, [&] { asked = true; });
  run.Start(order, {});
  ASSERT_TRUE(asked);
  run.Abort();
  EXPECT_EQ(run.GetPhase(), Phase::kAborted);
  run.Answer(true);
  EXPECT_EQ(run.GetPhase(), Phase::kAborted);
  EXPECT_TRUE(transport.log.isEmpty()) << transport.log.join(' ').toStdString();
  EXPECT_FALSE(run.AbortRequested());
}

INSTANTIATE_TEST_SUITE_P(Answers, OrderRunConcernTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& answered) {
                           return answered.param ? "Send" : "GoBack";
                         });

// The question names the first concerns and how many more there are.
TEST(ConcernQuestionTest, NamesTheFirstTwelveAndCountsTheRest) {
  std::vector<session::OrderConcern> concerns;
  for (int row = 1; row <= 15; ++row)
    concerns.push_back({session::OrderConcern::Field::kWidth, row, QStringLiteral("c%1").arg(row)});
  const QString text = session::ConcernQuestion(concerns);
  EXPECT_TRUE(text.contains(QStringLiteral("• c12\n• 還有 3 項"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("c13")));
}

// File k of four fails for good (a failure the run does not wait out): the
// files before it leave the order and enter the receipt; it is unconfirmed
// exactly when the transport says so; the rest are untouched; the run ends
// failed without logging out.
struct FailCase {
  const char* name;
  int failingFile;  // 1-based
  Kind kind;
  bool unconfirmed;
};

class OrderRunFailTest : public OrderRunTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(OrderRunFailTest, AFileThatFailsEndsTheRunThere) {
  const FailCase& c = GetParam();
  FakeOrder order(4);
  // Send 0 is the order details file.
  transport.failAtSend = c.failingFile;
  transport.sendError = transfer::FtpError(c.kind, "lead", "", "", c.unconfirmed);
  EXPECT_EQ(RunToTheEnd(order), Phase::kFailed);
  QStringList expected{"described 4"};
  QStringList listed{"$f1.jpg.txt"};
  for (int k = 1; k < c.failingFile; ++k) {
    expected << QStringLiteral("sent %1").arg(k);
    listed << QStringLiteral("f%1.jpg").arg(k);
  }
  if (c.unconfirmed) expected << QStringLiteral("unconfirmed %1").arg(c.failingFile);
  EXPECT_EQ(order.events, expected);
  EXPECT_EQ(ReceiptNames(), listed);
  // The failing file and those after it wait, described; only the failing
  // one may be unconfirmed.
  ASSERT_EQ(order.entries.size(), static_cast<std::size_t>(5 - c.failingFile));
  for (const FakeOrder::Entry& e : order.entries) {
    EXPECT_TRUE(e.described);
    EXPECT_EQ(e.unconfirmed, c.unconfirmed && e.id == c.failingFile) << e.id;
  }
  ASSERT_TRUE(run.Failure());
  try {
    std::rethrow_exception(run.Failure());
  } catch (const transfer::FtpError& error) {
    EXPECT_EQ(error.GetKind(), c.kind);
  }
  EXPECT_EQ(run.CurrentFile(), QStringLiteral("f%1.jpg").arg(c.failingFile));
  EXPECT_FALSE(transport.log.contains("disconnect"));
  EXPECT_FALSE(run.SentToTheEnd());
}

INSTANTIATE_TEST_SUITE_P(
    Files, OrderRunFailTest,
    ::testing::Values(FailCase{"FirstRefused", 1, Kind::kRefused, false},
                      FailCase{"SecondWeirdReplyAfterItsLastByte", 2, Kind::kProtocol, true},
                      FailCase{"ThirdServerRefused", 3, Kind::kServerRefused, false},
                      FailCase{"LastDiskFull", 4, Kind::kDiskFull, false}),
    [](const ::testing::TestParamInfo<FailCase>& param) { return param.param.name; });

TEST_F(OrderRunTest, AFailedOrderDetailsFileGivesTheLinesBackAndSendsNoFile) {
  FakeOrder order(2);
  const std::string line1 = order.sheet.Cell(order::kColArea, 1);
  transport.failAtSend = 0;
  EXPECT_EQ(RunToTheEnd(order), Phase::kFailed);
  EXPECT_EQ(order.events, QStringList{"lines back 2"});
  EXPECT_EQ(order.sheet.Cell(order::kColFile, 1), "f1.jpg");
  EXPECT_EQ(order.sheet.Cell(order::kColArea, 1), line1);
  EXPECT_FALSE(order.entries[0].described);
  EXPECT_EQ(run.CurrentFile(), QStringLiteral("$f1.jpg.txt"));
  EXPECT_TRUE(ReceiptNames().isEmpty());
}

TEST_F(OrderRunTest, AFailedLoginSendsNothingAndLeavesTheRunLoggedOut) {
  FakeOrder order(2);
  transport.loginFails = transfer::FtpError(Kind::kLoginRefused, "", "530 Login incorrect.", "");
  EXPECT_EQ(RunToTheEnd(order), Phase::kFailed);
  EXPECT_EQ(transport.log, QStringList{"connect"});
  EXPECT_TRUE(order.events.isEmpty());
  EXPECT_FALSE(run.Connected());
  // The next run logs in again.
  transport.loginFails.reset();
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_EQ(transport.log.count("connect"), 2);
}

TEST_F(OrderRunTest, AFileThatCannotBeReadEndsTheRunBeforeAnythingGoes) {
  // The second of three files is gone: no login, no order details file (its
  // list would name a file that never comes), nothing of the order changed;
  // the failure names the file.
  FakeOrder order(3);
  order.unreadable = 2;
  EXPECT_EQ(RunToTheEnd(order), Phase::kFailed);
  EXPECT_TRUE(transport.log.isEmpty()) << transport.log.join(u',').toStdString();
  EXPECT_TRUE(order.events.isEmpty());
  EXPECT_EQ(run.CurrentFile(), QStringLiteral("f2.jpg"));
  try {
    std::rethrow_exception(run.Failure());
  } catch (const transfer::FtpError& error) {
    EXPECT_EQ(error.GetKind(), Kind::kLocalUnreadable);
  }
  // Once it can be read, the order goes.
  order.unreadable = 0;
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_EQ(order.entries.size(), 0u);
}

// 中斷上傳 in each phase: the run stops there, logs out and ends aborted; what
// the shop confirmed before stays confirmed, nothing after is sent.
struct AbortCase {
  const char* name;
  const char* during;  // the operation the press meets (its log line's start)
  QStringList events;
  bool detailsSent;
};

class OrderRunAbortTest : public OrderRunTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(OrderRunAbortTest, AnAbortStopsTheRunWhereItIs) {
  const AbortCase& c = GetParam();
  FakeOrder order(2);
  bool pressed = false;
  transport.onBegin = [&](const QString& line) {
    if (!pressed && line.startsWith(QLatin1String(c.during))) {
      pressed = true;
      run.Abort();
    }
  };
  EXPECT_EQ(RunToTheEnd(order), Phase::kAborted);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(order.events, c.events);
  EXPECT_EQ(statuses.last(), QStringLiteral("已中斷上傳"));
  EXPECT_EQ(transport.log.last(), QStringLiteral("disconnect"));
  EXPECT_FALSE(run.AbortRequested());
  EXPECT_FALSE(run.Failure());
  EXPECT_EQ(transport.log.contains("send f1.jpg f2.jpg") && !c.events.contains("sent 1"),
            QString::fromLatin1(c.during).startsWith("send f"));
  EXPECT_EQ(order.entries.front().described, c.detailsSent);
}

INSTANTIATE_TEST_SUITE_P(Phases, OrderRunAbortTest,
                         ::testing::Values(
                             // The login is not stopped; the run stops before the first file.
                             AbortCase{"Connecting", "connect", {"described 2"}, true},
                             AbortCase{"CheckingNames", "sizes f1", {}, false},
                             AbortCase{"SendingDetails", "send $", {"lines back 2"}, false},
                             AbortCase{"SendingFiles", "send f", {"described 2"}, true}),
                         [](const ::testing::TestParamInfo<AbortCase>& param) {
                           return param.param.name;
                         });

TEST_F(OrderRunTest, ClashingNamesAreAskedAndACancelSendsNothing) {
  FakeOrder order(2);
  transport.shop["f2.jpg"] = 7;
  answer = false;
  EXPECT_EQ(RunToTheEnd(order), Phase::kCanceled);
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].contains(QStringLiteral("f2.jpg  →  f2(2).jpg  (輸出中心已有同名檔案)")))
      << questions[0].toStdString();
  EXPECT_TRUE(order.events.isEmpty());
  EXPECT_EQ(statuses.last(), QStringLiteral("已取消上傳"));
  for (const QString& line : transport.log)
    EXPECT_FALSE(line.startsWith("send")) << line.toStdString();
  EXPECT_EQ(transport.log.last(), QStringLiteral("disconnect"));
}

TEST_F(OrderRunTest, AcceptedNamesAreUsedAndFilesTheShopHoldsWholeLeave) {
  FakeOrder order(3);
  // f1 went whole last time (its reply was lost); the shop holds another f3.
  order.entries[0].unconfirmed = true;
  transport.shop["f1.jpg"] = 1;
  transport.shop["f3.jpg"] = 9;
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_EQ(order.events,
            (QStringList{"whole 1", "rename 3 f3(2).jpg", "described 2", "sent 2", "sent 3"}));
  EXPECT_TRUE(transport.log.contains("send f2.jpg f3(2).jpg"));
  // The order's details file is named after its first new line's file.
  EXPECT_TRUE(transport.log.contains("send $f2.jpg.txt"));
  EXPECT_EQ(ReceiptNames(), (QStringList{"f1.jpg", "$f2.jpg.txt", "f2.jpg", "f3(2).jpg"}));
}

TEST_F(OrderRunTest, ADescribedLineRenamedGetsItsReplacementDetailsBeforeTheFiles) {
  FakeOrder order(2);
  order.entries[0].described = true;
  order.entries[1].described = true;
  transport.shop["f1.jpg"] = 9;
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_EQ(transport.log, (QStringList{"connect", "sizes f1.jpg f2.jpg", "sizes f1(2).jpg",
                                        "sizes $f1(2).jpg.txt", "send $f1(2).jpg.txt",
                                        "send f1(2).jpg f2.jpg", "disconnect"}));
  EXPECT_EQ(order.events, (QStringList{"rename 1 f1(2).jpg", "replaced 1", "sent 1", "sent 2"}));
}

TEST_F(OrderRunTest, AnEmptyOrderOnlyLogsIn) {
  FakeOrder order(0);
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_EQ(transport.log, QStringList{"connect"});
  EXPECT_TRUE(statuses.isEmpty());
  EXPECT_TRUE(run.Connected());
  EXPECT_FALSE(run.SentToTheEnd());
}

TEST_F(OrderRunTest, AStartDuringARunDoesNothing) {
  FakeOrder order(1);
  FakeOrder other(1);
  bool second = false;
  transport.onBegin = [&](const QString& line) {
    if (line == "connect") {
      run.Start(other, {});
      second = true;
    }
  };
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_TRUE(second);
  EXPECT_EQ(transport.log.count("connect"), 1);
  EXPECT_EQ(other.entries.size(), 1u);
  EXPECT_TRUE(order.entries.empty());
}

}  // namespace

// --- a lost connection: the run logs in again by itself and goes on ---------

namespace {

using transfer::FtpError;

FtpError Lost(bool unconfirmed = false) {
  return FtpError(Kind::kConnectionLost, "Failed sending data to the peer", "", "", unconfirmed);
}

class OrderRunRetryTest : public OrderRunTest {
 protected:
  std::chrono::steady_clock::time_point now{};
  std::vector<Phase> phases;

  void SetUp() override {
    OrderRunTest::SetUp();
    // A second of a pause lasts a millisecond; the retry rule's clock moves
    // by a minute at each failure.
    run.SetSecondMs(1);
    run.SetRetryClock([this] { return now += std::chrono::seconds(61); });
    QObject::connect(&run, &session::OrderRun::phaseChanged, &run,
                     [this](Phase phase) { phases.push_back(phase); });
  }
  int Count(const QString& line) const { return static_cast<int>(transport.log.count(line)); }
};

TEST_F(OrderRunRetryTest, ALineLostMidFileIsWaitedOutAndTheRestGoesOn) {
  FakeOrder order(3);
  transport.faults = {{"send f2.jpg", Lost()}};
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_TRUE(order.entries.empty());
  EXPECT_EQ(transport.stored,
            (std::map<std::string, int>{
                {"$f1.jpg.txt", 1}, {"f1.jpg", 1}, {"f2.jpg", 1}, {"f3.jpg", 1}}));
  EXPECT_EQ(Count("connect"), 2);
  EXPECT_TRUE(statuses.contains(QStringLiteral("連線中斷, 5 秒後重試 (第 1 次)")))
      << statuses.join(u'|').toStdString();
  // The order details file went once; the names were asked again.
  EXPECT_EQ(Count("send $f1.jpg.txt"), 1);
  EXPECT_TRUE(transport.log.contains("sizes f2.jpg f3.jpg"));
  EXPECT_TRUE(questions.isEmpty());
  EXPECT_EQ(ReceiptNames(), (QStringList{"$f1.jpg.txt", "f1.jpg", "f2.jpg", "f3.jpg"}));
  EXPECT_TRUE(run.SentToTheEnd());
}

TEST_F(OrderRunRetryTest, AFileWholeAtTheShopWhoseReplyWasLostIsNotSentAgain) {
  FakeOrder order(2);
  transport.faults = {{"send f1.jpg", Lost(true), 1}};
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_EQ(transport.wholeButUnconfirmed, 1);
  EXPECT_EQ(transport.stored, (std::map<std::string, int>{{"$f1.jpg.txt", 1}, {"f2.jpg", 1}}));
  EXPECT_TRUE(order.events.contains("whole 1"));
  EXPECT_EQ(ReceiptNames(), (QStringList{"$f1.jpg.txt", "f1.jpg", "f2.jpg"}));
}

TEST_F(OrderRunRetryTest, ACutCopyTheServerRemovesIsWaitedForAndTheFileKeepsItsName) {
  FakeOrder order(2);
  transport.faults = {{"send f1.jpg", Lost(), 0}};
  int checks = 0;
  transport.onBegin = [&](const QString& line) {
    // The shop's server finds the broken connection at the second look
    // after the login again (the first names check began the run).
    if (line.startsWith("sizes f1.jpg") && ++checks == 3) transport.shop.erase("f1.jpg");
  };
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_TRUE(statuses.contains(QStringLiteral("等待輸出中心清除中斷的檔案, 10 秒後再檢查")));
  EXPECT_EQ(transport.stored,
            (std::map<std::string, int>{{"$f1.jpg.txt", 1}, {"f1.jpg", 1}, {"f2.jpg", 1}}));
  EXPECT_TRUE(questions.isEmpty());
}

TEST_F(OrderRunRetryTest, ACutCopyThatStaysMakesTheFileGoUnderAFreeNameWithItsReplacement) {
  FakeOrder order(2);
  transport.faults = {{"send f1.jpg", Lost(), 0}};
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_TRUE(questions.isEmpty());
  EXPECT_EQ(transport.stored,
            (std::map<std::string, int>{
                {"$f1.jpg.txt", 1}, {"$f1(2).jpg.txt", 1}, {"f1(2).jpg", 1}, {"f2.jpg", 1}}));
  EXPECT_TRUE(order.events.contains("rename 1 f1(2).jpg"));
  EXPECT_TRUE(order.events.contains("replaced 1"));
}

// Files that went out beside the one that broke off broke off with it: a
// cut copy of one is the run's own (waited for, then a free name, never a
// question to the customer), a whole one leaves the order, an absent one
// goes again under its name.
TEST_F(OrderRunRetryTest, FilesBrokenBesideTheOneThatFailedAreTheRunsOwn) {
  FakeOrder order(5);
  // f2 breaks off; f3 and f4 went beside it: f3 cut at the shop, f4 whole
  // there with its reply lost, f5 not begun.
  // (Every file of the order is one byte.)
  transport.faults = {{"send f2.jpg", Lost(), -1, false, {{2, false}, {3, true}}, {7, 1}}};
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_TRUE(questions.isEmpty()) << questions.join(u'|').toStdString();
  EXPECT_TRUE(order.events.contains("unconfirmed 3"));
  EXPECT_TRUE(order.events.contains("whole 4"));
  EXPECT_TRUE(order.events.contains("rename 3 f3(2).jpg"));
  EXPECT_EQ(transport.stored, (std::map<std::string, int>{{"$f1.jpg.txt", 1},
                                                          {"$f3(2).jpg.txt", 1},
                                                          {"f1.jpg", 1},
                                                          {"f2.jpg", 1},
                                                          {"f3(2).jpg", 1},
                                                          {"f5.jpg", 1}}));
  EXPECT_TRUE(order.entries.empty());
}

// Given up or stopped, a file beside the failed one that broke off after
// its last byte is unconfirmed (the shop may hold it whole); one before its
// last byte is not.
TEST_F(OrderRunRetryTest,
       FilesBrokenBesideAFailureThatEndsTheRunAreUnconfirmedWhereTheyMayBeWhole) {
  for (const bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "refused");
    transport.shop.clear();
    FakeOrder order(4);
    const FtpError error = abort ? FtpError(Kind::kStopped, "Socket send aborted")
                                 : FtpError(Kind::kRefused, "", "552 Disk full", "");
    transport.faults = {{"send f2.jpg", error, -1, false, {{2, false}, {3, true}}, {}}};
    // 中斷上傳 pressed as the files go.
    if (abort)
      transport.onBegin = [&](const QString& line) {
        if (line.startsWith("send f1.jpg")) run.AbortRequested() = true;
      };
    EXPECT_EQ(RunToTheEnd(order), abort ? Phase::kAborted : Phase::kFailed)
        << transport.log.join(u'|').toStdString();
    EXPECT_TRUE(order.events.contains("unconfirmed 4")) << order.events.join(u'|').toStdString();
    EXPECT_FALSE(order.events.contains("unconfirmed 3"));
    transport.onBegin = {};
  }
}

TEST_F(OrderRunRetryTest, AnOutageLongerThanTheLimitEndsInTheErrorAndLeavesTheOrder) {
  FakeOrder order(2);
  transport.faults = {{"send f2.jpg", Lost()}};
  // The server stays out of reach once f2 broke off: every login again fails.
  int logins = 0;
  transport.onBegin = [&](const QString& line) {
    if (line.startsWith("connect") && ++logins >= 2)
      transport.faults.insert(transport.faults.begin(),
                              {"connect", FtpError(Kind::kCannotConnect, "Connection Failed")});
  };
  EXPECT_EQ(RunToTheEnd(order), Phase::kFailed);
  try {
    std::rethrow_exception(run.Failure());
  } catch (const FtpError& error) {
    EXPECT_EQ(error.GetKind(), Kind::kCannotConnect);
  }
  // Tried through ten minutes of the clock, then no more.
  EXPECT_GE(Count("connect"), 9);
  EXPECT_LE(Count("connect"), 12);
  EXPECT_TRUE(statuses.contains(QStringLiteral("連線中斷, 60 秒後重試 (第 4 次)")));
  // f1 is at the shop; f2 waits for the next run, which asks the shop first.
  ASSERT_EQ(order.entries.size(), 1u);
  EXPECT_TRUE(order.entries[0].unconfirmed);
}

struct NoRetryCase {
  const char* name;
  Kind kind;
};

class OrderRunNoRetryTest : public OrderRunRetryTest,
                            public ::testing::WithParamInterface<NoRetryCase> {};

TEST_P(OrderRunNoRetryTest, ARefusalOrALocalProblemIsToldAtOnce) {
  FakeOrder order(2);
  transport.faults = {{"send f2.jpg", FtpError(GetParam().kind, "no")}};
  EXPECT_EQ(RunToTheEnd(order), Phase::kFailed);
  EXPECT_EQ(Count("connect"), 1);
  EXPECT_FALSE(std::count(phases.begin(), phases.end(), Phase::kWaitingToRetry));
}

INSTANTIATE_TEST_SUITE_P(Kinds, OrderRunNoRetryTest,
                         ::testing::Values(NoRetryCase{"Refused", Kind::kRefused},
                                           NoRetryCase{"DiskFull", Kind::kDiskFull},
                                           NoRetryCase{"ServerRefused", Kind::kServerRefused},
                                           NoRetryCase{"LocalUnreadable", Kind::kLocalUnreadable},
                                           NoRetryCase{"LocalChanged", Kind::kLocalChanged},
                                           NoRetryCase{"LoginRefused", Kind::kLoginRefused},
                                           NoRetryCase{"DataTlsRefused", Kind::kDataTlsRefused}),
                         [](const ::testing::TestParamInfo<NoRetryCase>& param) {
                           return param.param.name;
                         });

TEST_F(OrderRunRetryTest, AnAbortDuringThePauseEndsTheRunAtOnce) {
  FakeOrder order(2);
  transport.faults = {{"send f2.jpg", Lost()}};
  run.SetSecondMs(60000);  // the pause would be long
  QObject::connect(&run, &session::OrderRun::phaseChanged, &run, [&](Phase phase) {
    if (phase == Phase::kWaitingToRetry) run.Abort();
  });
  EXPECT_EQ(RunToTheEnd(order), Phase::kAborted);
  EXPECT_EQ(Count("connect"), 1);
  EXPECT_EQ(statuses.last(), QStringLiteral("已中斷上傳"));
  ASSERT_EQ(order.entries.size(), 1u);
}

TEST_F(OrderRunRetryTest, ALoginTheServerEndedWhileIdleIsRenewedAtOnce) {
  FakeOrder first(1);
  EXPECT_EQ(RunToTheEnd(first), Phase::kDone);
  // An empty order only logs in: the login stays for the next run.
  FakeOrder none(0);
  EXPECT_EQ(RunToTheEnd(none), Phase::kDone);
  ASSERT_TRUE(run.Connected());
  FakeOrder order(1);
  transport.faults = {{"sizes", FtpError(Kind::kConnectionLost, "", "421 Timeout.", "")}};
  statuses.clear();
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_FALSE(std::count(phases.begin(), phases.end(), Phase::kWaitingToRetry));
  for (const QString& status : statuses)
    EXPECT_FALSE(status.startsWith(QStringLiteral("連線中斷")));
  EXPECT_TRUE(order.entries.empty());
}

class OrderRunPassiveTest : public OrderRunRetryTest,
                            public ::testing::WithParamInterface<const char*> {};

// PORT refused; the server's connection back never came; the server says
// it could not connect back; a stranger came to the data port first.
INSTANTIATE_TEST_SUITE_P(Refusals, OrderRunPassiveTest,
                         ::testing::Values("Refused", "TimedOut", "Reply425", "Stranger"));

TEST_P(OrderRunPassiveTest, ActiveModeWithoutAWayThroughGoesPassiveForTheProgramsLife) {
  FakeOrder order(1);
  const std::string how = GetParam();
  FtpError error(Kind::kConnectionLost, "", "425 Failed to establish connection.", "");
  if (how == "Refused")
    error = FtpError(Kind::kDataConnectionRefused, "", "500 Illegal PORT command.", "");
  if (how == "TimedOut") error = FtpError(Kind::kDataConnectionTimedOut, "Accept timed out");
  if (how == "Stranger")
    error = FtpError(Kind::kDataConnectionStranger, "The data connection came from 127.0.0.2");
  transport.faults = {{"send $f1.jpg.txt", error}};
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_TRUE(run.PassiveFromNowOn());
  EXPECT_EQ(transport.log.mid(0, 1), QStringList{"connect"});
  EXPECT_TRUE(transport.log.contains("connect passive"));
  EXPECT_EQ(transport.stored, (std::map<std::string, int>{{"$f1.jpg.txt", 1}, {"f1.jpg", 1}}));
  EXPECT_FALSE(std::count(phases.begin(), phases.end(), Phase::kWaitingToRetry));
  // The next run is passive from its login.
  FakeOrder next(1);
  next.entries[0].name = "g.jpg";
  transport.log.clear();
  EXPECT_EQ(RunToTheEnd(next), Phase::kDone);
  EXPECT_EQ(transport.log.first(), QStringLiteral("connect passive"));
}

// A login that went on in the clear is told once: in the status, and in
// the receipt before what it sent; the run's last word says it again. A
// login again after a lost line is told again.
struct InTheClearCase {
  const char* name;
  std::optional<bool> loginToo;  // nothing: every login encrypted
  bool lineLost;
  int logins;
};

void PrintTo(const InTheClearCase& c, std::ostream* os) {
  *os << c.name;
}

class OrderRunInTheClearTest : public OrderRunRetryTest,
                               public ::testing::WithParamInterface<InTheClearCase> {};

TEST_P(OrderRunInTheClearTest, IsToldOncePerLogin) {
  const InTheClearCase& c = GetParam();
  FakeOrder order(2);
  transport.loginInTheClear = c.loginToo;
  if (c.lineLost) transport.faults = {{"send f2.jpg", Lost()}};
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  ASSERT_EQ(Count("connect"), c.logins);
  const QString told =
      !c.loginToo ? QString()
      : *c.loginToo
          ? QStringLiteral(
                "此次傳送未加密: 加密連線被拒絕 (輸出中心的伺服器不支援, 或線路上有人阻擋), "
                "帳號、密碼與檔案都以明文送出")
          : QStringLiteral(
                "此次傳送未加密: 加密的資料連線被拒絕 (輸出中心的伺服器不支援, "
                "或線路上有人阻擋), 檔案以明文送出; 帳號與密碼有加密");
  const int times = told.isEmpty() ? 0 : c.logins;
  EXPECT_EQ(statuses.count(told), times) << statuses.join(u'|').toStdString();
  EXPECT_EQ(statuses.last(), told.isEmpty() ? QStringLiteral("傳送完畢")
                                            : QStringLiteral("傳送完畢 (此次傳送未加密)"));
  // The receipt: a note of its own before what each such login sent; the
  // files listed as ever, and read back without a problem.
  QFile list(receipt.Folder() + QLatin1Char('/') + receipt::ListName());
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(list.readAll()).split(QStringLiteral("\r\n"));
  QStringList notes;
  for (const QString& line : lines)
    if (line.startsWith(QStringLiteral("※ 2026-01-02 09:00:00 "))) notes << line.mid(22);
  EXPECT_EQ(notes, QStringList(times, told)) << lines.join(u'|').toStdString();
  if (times > 0) {
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("※ "))) << lines[1].toStdString();
  }
  EXPECT_EQ(ReceiptNames(), (QStringList{"$f1.jpg.txt", "f1.jpg", "f2.jpg"}));
  const receipt::List read = receipt::ReadList(receipt.Folder());
  EXPECT_TRUE(read.problems.isEmpty()) << read.problems.join(u'|').toStdString();
  EXPECT_EQ(read.files.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Logins, OrderRunInTheClearTest,
    ::testing::Values(InTheClearCase{"Encrypted", std::nullopt, false, 1},
                      InTheClearCase{"LoginAndFiles", true, false, 1},
                      InTheClearCase{"FilesOnly", false, false, 1},
                      InTheClearCase{"LoginAgainAfterALostLine", true, true, 2}),
    [](const ::testing::TestParamInfo<InTheClearCase>& param) { return param.param.name; });

// The login an empty order left is taken by the next run: what was said
// of it holds for that run too. A note whose login sent nothing is not
// left for the next run's receipt.
TEST_F(OrderRunTest, ALoginInTheClearKeptForTheNextRunIsToldThereToo) {
  transport.loginInTheClear = true;
  FakeOrder none(0);
  EXPECT_EQ(RunToTheEnd(none), Phase::kDone);
  ASSERT_TRUE(run.Connected());
  statuses.clear();
  FakeOrder order(1);
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_EQ(transport.log.count("connect"), 1);
  EXPECT_EQ(statuses.last(), QStringLiteral("傳送完畢 (此次傳送未加密)"));
  QFile list(receipt.Folder() + QLatin1Char('/') + receipt::ListName());
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  EXPECT_EQ(list.readAll().count("\xE2\x80\xBB "), 1);  // one "※ " line
}

TEST_F(OrderRunTest, ANoteWhoseLoginSentNothingIsNotLeftForTheNextRun) {
  // The customer refuses the free name: the run logs out with nothing sent.
  transport.loginInTheClear = false;
  transport.shop["f1.jpg"] = 5;
  answer = false;
  FakeOrder first(1);
  EXPECT_EQ(RunToTheEnd(first), Phase::kCanceled);
  EXPECT_EQ(statuses.last(), QStringLiteral("已取消上傳 (此次傳送未加密)"));
  ASSERT_FALSE(run.Connected());
  transport.shop.clear();
  answer = true;
  transport.loginInTheClear.reset();
  statuses.clear();
  FakeOrder order(1);
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_EQ(statuses.last(), QStringLiteral("傳送完畢"));
  QFile list(receipt.Folder() + QLatin1Char('/') + receipt::ListName());
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  EXPECT_FALSE(list.readAll().contains("\xE2\x80\xBB"));
}

TEST_F(OrderRunRetryTest, AnOrderDetailsFileWholeAtTheShopWhoseReplyWasLostGoesOnce) {
  FakeOrder order(2);
  transport.faults = {{"send $f1.jpg.txt", Lost(true), -1, /*keepWhole=*/true}};
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_EQ(Count("send $f1.jpg.txt"), 1);
  EXPECT_TRUE(transport.log.contains("sizes $f1.jpg.txt"));
  EXPECT_EQ(order.events.count("described 2"), 1);
  EXPECT_FALSE(order.events.contains("lines back 2"));
  EXPECT_EQ(ReceiptNames(), (QStringList{"$f1.jpg.txt", "f1.jpg", "f2.jpg"}));
}

TEST_F(OrderRunRetryTest, AnOrderDetailsFileTheShopDoesNotHoldGoesAgainUnderItsName) {
  FakeOrder order(2);
  transport.faults = {{"send $f1.jpg.txt", Lost()}};
  EXPECT_EQ(RunToTheEnd(order), Phase::kDone);
  EXPECT_EQ(Count("send $f1.jpg.txt"), 2);
  EXPECT_EQ(transport.stored,
            (std::map<std::string, int>{{"$f1.jpg.txt", 1}, {"f1.jpg", 1}, {"f2.jpg", 1}}));
  EXPECT_EQ(order.events.count("described 2"), 1);
}

}  // namespace
