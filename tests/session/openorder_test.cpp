// The open order without a window: its waiting files as a model (any
// breach of the model contract aborts), the kept order and back (also after
// a run sent part of it), and the receipt.

#include "session/openorder.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <ctime>
#include <string>

#include "faketransport.h"
#include "order/convert.h"
#include "order/sheet.h"
#include "session/orderrun.h"
#include "session/receipt.h"

namespace {

std::tm FixedTime() {
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 4;
  when.tm_mday = 6;
  when.tm_hour = 7;
  when.tm_min = 8;
  return when;
}

class OpenOrderTest : public ::testing::Test {
 protected:
  QTemporaryDir folder;
  session::OpenOrder order{&FixedTime};

  void SetUp() override { QDir(receipt::ReceiptsFolder()).removeRecursively(); }

  // Local files of the given names, of 1, 2, 3, ... bytes.
  QStringList Files(const QStringList& names) {
    QStringList paths;
    int bytes = 0;
    for (const QString& name : names) {
      QFile file(folder.filePath(name));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArray(++bytes, 'x'));
      paths << file.fileName();
    }
    return paths;
  }

  // Runs the order through `transport` to its end.
  session::OrderRun::Phase Run(FakeTransport& transport) {
    session::OrderRun run(transport, order.Receipt(), &FixedTime);
    // The orders here are not filled in: the question before sending is
    // answered 確定.
    QObject::connect(&run, &session::OrderRun::question, &run, [&run] {
      if (run.GetPhase() == session::OrderRun::Phase::kConfirming)
        QTimer::singleShot(0, &run, [&run] { run.Answer(true); });
    });
    return RunToItsEnd(run, order);
  }
};

TEST_F(OpenOrderTest, TheWaitingFilesKeepTheModelContractThroughAddCancelRunAndRestore) {
  QAbstractItemModelTester tester(&order.Files(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  order.AddFiles(Files({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
  order.Cancel(1);
  FakeTransport transport;
  transport.failAtSend = 2;  // the order details file, a.jpg, then c.jpg fails
  EXPECT_EQ(Run(transport), session::OrderRun::Phase::kFailed);
  order.DropSentLines();
  const keep::Order kept = order.ToKept(0);
  session::OpenOrder again(&FixedTime);
  QAbstractItemModelTester second(&again.Files(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  again.FromKept(kept);
  EXPECT_EQ(again.Files().Count(), 2);
  EXPECT_EQ(again.Files().index(0).data().toString(),
            QDir::toNativeSeparators(folder.filePath("c.jpg")));
}

TEST_F(OpenOrderTest, AddingGivesEachFileItsLineAndRefusesNamesOutsideCodePage950) {
  const session::OpenOrder::Added added =
      order.AddFiles(Files({"a.jpg", QStringLiteral("x\u00e9.jpg"), "b.jpg"}));
  EXPECT_EQ(added.refused.size(), 1);
  ASSERT_EQ(order.Files().Count(), 2);
  EXPECT_EQ(added.lastLine, 2);
  EXPECT_EQ(order.Sheet().Cell(order::kColFile, 1), "a.jpg");
  EXPECT_EQ(order.Sheet().Cell(order::kColFile, 2), "b.jpg");
  EXPECT_NE(order.Files().At(0).id, order.Files().At(1).id);
  EXPECT_EQ(order.EntryOfRow(2), 1);
  EXPECT_EQ(order.RowOfEntry(1), 2);
  EXPECT_EQ(order.EntryOfRow(3), -1);
  EXPECT_TRUE(order.LineTakesEdits(1));
}

// An order a run sent part of, kept and restored: the sent files are gone,
// the failed one and the rest wait with the lines the shop has, the failed
// one unconfirmed where its reply was lost, every described entry asked
// about again, and the receipt goes on in the same folder.
TEST_F(OpenOrderTest, KeptAfterAPartRunAndRestoredTheOrderGoesOnWhereItStood) {
  order.AddFiles(Files({"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
  order.Sheet().SetCell(order::kColWidth, 3, "60");
  order.Sheet().SetCell(order::kColHeight, 3, "90");
  order.Sheet().RecalcLine(3);
  order.Sheet().SetFinishFlag(3, 2, true);
  order.SetRemark("note");
  FakeTransport transport;
  transport.failAtSend = 3;  // details, a, b, then c
  // A reply the client cannot read after c's last byte: the run does not
  // wait that out.
  transport.sendError = transfer::FtpError(transfer::FtpErrorKind::kProtocol, "Weird server reply",
                                           "", "", /*unconfirmed=*/true);
  EXPECT_EQ(Run(transport), session::OrderRun::Phase::kFailed);
  // The lines of the files sent stay until the run's end is handled.
  EXPECT_EQ(order.Sheet().Cell(order::kColFile, 1), "");
  EXPECT_EQ(order.EntryOfRow(3), 0);
  order.DropSentLines();
  ASSERT_EQ(order.Files().Count(), 2);
  EXPECT_TRUE(order.Files().At(0).unconfirmed);
  EXPECT_FALSE(order.Files().At(1).unconfirmed);
  // The shop has c's line: the sheet's is emptied, the order keeps the shop's.
  EXPECT_FALSE(order.LineTakesEdits(1));
  ASSERT_NE(order.ShopLineOfRow(1), nullptr);
  EXPECT_EQ(order.ShopLineOfRow(1)->cells[order::kColWidth - 1], "60");

  const keep::Order kept = order.ToKept(order.Files().At(0).id);
  EXPECT_EQ(kept.inFlight, order.Files().At(0).id);
  EXPECT_EQ(kept.remark, "note");
  EXPECT_FALSE(kept.receiptFolder.isEmpty());
  ASSERT_EQ(kept.entries.size(), 2u);
  EXPECT_EQ(kept.entries[0].cells[order::kColWidth - 1], "60");
  EXPECT_TRUE(kept.entries[0].options[2]);
  const keep::Order parsed = keep::Parse(keep::Compose(kept));

  session::OpenOrder again(&FixedTime);
  again.Sheet().InitSheet();
  EXPECT_TRUE(again.FromKept(parsed).isEmpty());
  ASSERT_EQ(again.Files().Count(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(again.Files().At(i).described);
    // The shop may hold it whole by now: the next run asks first.
    EXPECT_TRUE(again.Files().At(i).unconfirmed);
    EXPECT_EQ(again.Files().At(i).id, order.Files().At(i).id);
  }
  EXPECT_EQ(again.ShopLineOfRow(1)->cells[order::kColWidth - 1], "60");
  EXPECT_EQ(again.Remark(), "note");
  EXPECT_EQ(again.Receipt().Folder(), order.Receipt().Folder());
  // Kept again, it is what was kept (the described entries now unconfirmed).
  const keep::Order twice = again.ToKept(0);
  ASSERT_EQ(twice.entries.size(), parsed.entries.size());
  for (std::size_t i = 0; i < twice.entries.size(); ++i) {
    EXPECT_EQ(twice.entries[i].path, parsed.entries[i].path);
    EXPECT_EQ(twice.entries[i].cells, parsed.entries[i].cells);
    EXPECT_EQ(twice.entries[i].options, parsed.entries[i].options);
    EXPECT_EQ(twice.entries[i].remoteName, parsed.entries[i].remoteName);
  }
  // Added later, a file gets a new id.
  again.AddFiles(Files({"e.jpg"}));
  EXPECT_GT(again.Files().At(2).id, parsed.lastEntryId);
}

TEST_F(OpenOrderTest, TheTotalCountsTheShopsLinesAndNamesTheUnpriced) {
  order.AddFiles(Files({"a.jpg", "b.jpg"}));
  order.Sheet().SetCell(order::kColWidth, 1, "60");
  order.Sheet().SetCell(order::kColHeight, 1, "90");
  order.Sheet().SetCell(order::kColUnitPrice, 1, "50");
  order.Sheet().RecalcLine(1);
  const session::OpenOrder::Total total = order.OrderTotal();
  EXPECT_EQ(total.area, 6);
  EXPECT_EQ(total.price, 300);
  EXPECT_EQ(total.unpriced, 1);
}

// What is asked before an order goes: each case changes one thing of a
// complete order (one line of 60 x 90 cm, 1 copy at 50, the customer's name
// and telephone); the line keeps the area and price its rule gave it.
struct ConcernCase {
  const char* name;
  int col;            // the sheet cell changed (0: none)
  const char* value;  // its new text
  const char* customer;
  const char* telephone;
  bool grow;             // the file grows after it was added
  const char* expected;  // the question's one line ("" for none)
  session::OrderConcern::Field field;
};

class OrderConcernTest : public OpenOrderTest, public ::testing::WithParamInterface<ConcernCase> {};

TEST_P(OrderConcernTest, NamesWhatTheShopWouldGetWrong) {
  const ConcernCase& c = GetParam();
  const QString customer = QString::fromUtf8(c.customer);
  const QString telephone = QString::fromUtf8(c.telephone);
  order.SetHeaderSource([&] {
    return session::OrderHeader{"", session::ToCp(customer), session::ToCp(telephone), ""};
  });
  order.Sheet().InitSheet();
  const QStringList paths = Files({"a.jpg"});
  order.AddFiles(paths);
  order::OrderSheet& sheet = order.Sheet();
  sheet.SetCell(order::kColWidth, 1, "60");
  sheet.SetCell(order::kColHeight, 1, "90");
  if (c.col > 0) sheet.SetCell(c.col, 1, session::ToCp(QString::fromUtf8(c.value)));
  try {
    sheet.RecalcLine(1);
  } catch (const order::OrderError&) {
  }
  if (c.grow) {
    QFile file(paths[0]);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("more");
  }
  std::vector<std::string> before;
  for (int col = 1; col < order::kColumnCount; ++col) before.push_back(sheet.Cell(col, 1));
  const std::vector<session::OrderConcern> concerns = order.Concerns();
  const QString expected = QString::fromUtf8(c.expected);
  if (expected.isEmpty()) {
    EXPECT_TRUE(concerns.empty()) << concerns.front().text.toStdString();
  } else {
    ASSERT_EQ(concerns.size(), 1u);
    EXPECT_EQ(concerns[0].text, expected);
    EXPECT_EQ(concerns[0].field, c.field);
  }
  for (int col = 1; col < order::kColumnCount; ++col)
    EXPECT_EQ(sheet.Cell(col, 1), before[static_cast<std::size_t>(col - 1)]) << col;
}

using Field = session::OrderConcern::Field;
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderConcernTest,
    ::testing::Values(ConcernCase{"Complete", 0, "", "王小明", "02-1234", false, "", Field::kWidth},
                      ConcernCase{"NoWidth", order::kColWidth, "", "王小明", "02-1234", false,
                                  "第 1 列 a.jpg: 寬沒有填", Field::kWidth},
                      ConcernCase{"NegativeWidth", order::kColWidth, "-60", "王小明", "02-1234",
                                  false, "第 1 列 a.jpg: 寬是 -60, 須大於 0", Field::kWidth},
                      ConcernCase{"HeightNotANumber", order::kColHeight, "9O", "王小明", "02-1234",
                                  false, "第 1 列 a.jpg: 高「9O」不是數字", Field::kHeight},
                      ConcernCase{"PastedNegativeCopies", order::kColCopies, "-5", "王小明",
                                  "02-1234", false, "第 1 列 a.jpg: 份數是 -5, 須大於 0",
                                  Field::kCopies},
                      ConcernCase{"NoCopies", order::kColCopies, "", "王小明", "02-1234", false,
                                  "第 1 列 a.jpg: 份數沒有填", Field::kCopies},
                      ConcernCase{"ZeroPrice", order::kColUnitPrice, "0", "王小明", "02-1234",
                                  false, "第 1 列 a.jpg: 單價是 0, 須大於 0", Field::kUnitPrice},
                      ConcernCase{"DefaultName", 0, "", "請務必填寫", "02-1234", false,
                                  "姓名沒有填", Field::kName},
                      ConcernCase{"BlankTelephone", 0, "", "王小明", "  ", false, "電話沒有填",
                                  Field::kTelephone},
                      ConcernCase{"GrownFile", 0, "", "王小明", "02-1234", true,
                                  "第 1 列 a.jpg: 加入後已改變 (加入時 1 位元組, 現在 5 位元組)",
                                  Field::kFile}),
    [](const ::testing::TestParamInfo<ConcernCase>& concern) { return concern.param.name; });

// The size a file had when it was added survives the kept order: a file
// changed while the program was closed is still named.
TEST_F(OpenOrderTest, TheSizeAtAddingIsKeptWithTheOrder) {
  order.Sheet().InitSheet();
  const QStringList paths = Files({"a.jpg"});
  order.AddFiles(paths);
  const keep::Order kept = keep::Parse(keep::Compose(order.ToKept(0)));
  ASSERT_EQ(kept.entries.size(), 1u);
  EXPECT_EQ(kept.entries[0].bytes, 1);
  QFile file(paths[0]);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("four");
  file.close();
  session::OpenOrder restored{&FixedTime};
  restored.Sheet().InitSheet();
  restored.FromKept(kept);
  const std::vector<session::OrderConcern> concerns = restored.Concerns();
  ASSERT_FALSE(concerns.empty());
  EXPECT_EQ(concerns[0].field, session::OrderConcern::Field::kFile);
  EXPECT_TRUE(concerns[0].text.contains(QStringLiteral("加入時 1 位元組, 現在 4 位元組")))
      << concerns[0].text.toStdString();
}

// A line the shop has already is not looked at again, nor are the
// customer's details where no order details file will go.
TEST_F(OpenOrderTest, LinesTheShopHasRaiseNoConcern) {
  order.Sheet().InitSheet();
  order.AddFiles(Files({"a.jpg"}));
  FakeTransport transport;
  transport.failAtSend = 1;  // the order details file goes, a.jpg fails
  EXPECT_EQ(Run(transport), session::OrderRun::Phase::kFailed);
  ASSERT_EQ(order.Files().Count(), 1);
  ASSERT_TRUE(order.Files().At(0).described);
  EXPECT_TRUE(order.Concerns().empty()) << order.Concerns().front().text.toStdString();
}

TEST(ReceiptTest, ListsEachConfirmedSendOnceWhereAskedAndSaysWhereItIs) {
  QDir(receipt::ReceiptsFolder()).removeRecursively();
  receipt::Receipt receipt(&FixedTime);
  EXPECT_TRUE(receipt.Folder().isEmpty());
  receipt.AddFile("a.jpg", 10);
  receipt.AddFile("a.jpg", 10, /*once=*/true);
  receipt.AddFile("b.jpg", 20, /*once=*/true);
  receipt.CloseList();
  const QString folder = receipt.Folder();
  EXPECT_TRUE(folder.startsWith(receipt::ReceiptsFolder())) << folder.toStdString();
  QFile list(folder + QLatin1Char('/') + receipt::ListName());
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(list.readAll());
  EXPECT_EQ(text.count(QStringLiteral("\ta.jpg\t10")), 1) << text.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("\tb.jpg\t20")), 1);
  const receipt::Receipt::Closing closing = receipt.Finish();
  EXPECT_EQ(closing.folder, folder);
  EXPECT_TRUE(closing.error.isEmpty());
  // The next send starts a new receipt.
  EXPECT_TRUE(receipt.Folder().isEmpty());
  receipt.AddFile("c.jpg", 1);
  EXPECT_NE(receipt.Folder(), folder);
}

}  // namespace
