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
