// Receipts read back: order details files as the writer makes them (long
// names with blanks, Big5, many rows, unpriced lines), receipt folders as
// receipt::Receipt makes them, and receipts that are damaged.

#include "session/receipts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "order/cp950.h"
#include "order/sheet.h"
#include "session/receipt.h"
#include "transfer/orderdetails.h"

namespace {

std::string Cp(const char* utf8) {
  return order::Utf8ToCp950(utf8);
}

struct Line {
  const char* name;  // UTF-8
  const char* width;
  const char* height;
  const char* copies;
};

// The bytes of an order details file of these lines, as the writer makes it.
QByteArray DetailsOf(const std::vector<Line>& lines, const char* remark = "急件") {
  order::OrderSheet sheet;
  sheet.InitSheet();
  std::vector<int> rows;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const int row = static_cast<int>(k) + 1;
    sheet.AddFileLine(Cp(lines[k].name), row);
    sheet.SetCell(order::kColWidth, row, lines[k].width);
    sheet.SetCell(order::kColHeight, row, lines[k].height);
    sheet.SetCell(order::kColCopies, row, lines[k].copies);
    if (*lines[k].width != '\0') sheet.RecalcLine(row);
    if (k % 2 == 1) sheet.SetFinishFlag(row, 0, true);
    rows.push_back(row);
  }
  const transfer::OrderTexts texts{Cp("備註"), Cp(remark), Cp("客戶甲"), "02-555-123",
                                   Cp("台北市")};
  return QByteArray::fromStdString(transfer::ComposeOrderDetails(
      sheet, rows, texts, "1/1/2027  8:0:0", [] { return std::string("1/1/2027  8:0:5"); }));
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

std::tm At(int hour, int minute) {
  std::tm when{};
  when.tm_year = 127;
  when.tm_mon = 0;
  when.tm_mday = 1;
  when.tm_hour = hour;
  when.tm_min = minute;
  return when;
}

TEST(ReceiptsTest, OrderDetailsLinesAreReadBackAsWritten) {
  // (才, 總價) of each line at 50 per 才; a line without a size has none.
  struct Case {
    Line line;
    std::optional<qint64> area;
    std::optional<qint64> price;
  };
  const std::string longName = "a long name with blanks in it, past its column.jpg";
  const std::vector<Case> cases = {
      {{"poster.jpg", "60", "90", "1"}, 6, 300},
      {{"海報 最終版.tif", "60", "92", "1"}, 7, 350},
      {{longName.c_str(), "60", "91", "3"}, 19, 950},
      {{"twenty-nine bytes name ab.jpg", "120", "45", "2"}, 12, 600},
      {{"no size.jpg", "", "", "1"}, std::nullopt, std::nullopt},
      {{"功能.jpg", "30", "33", "1"}, 2, 100},
  };
  std::vector<Line> lines;
  // Twelve lines, so that row numbers of two digits shift their lines.
  for (int k = 0; k < 2; ++k)
    for (const Case& c : cases) lines.push_back(c.line);
  const receipt::Details details = receipt::ParseDetails(DetailsOf(lines));
  EXPECT_EQ(details.problem, QString());
  EXPECT_FALSE(details.replacement);
  ASSERT_EQ(details.lines.size(), lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const Case& c = cases[k % cases.size()];
    SCOPED_TRACE(c.line.name);
    EXPECT_EQ(details.lines[k].name, Cp(c.line.name));
    EXPECT_EQ(details.lines[k].area, c.area);
    EXPECT_EQ(details.lines[k].price, c.price);
  }
}

TEST(ReceiptsTest, DamagedOrderDetailsAreSaidNeverRead) {
  const QByteArray whole = DetailsOf({{"a.jpg", "60", "90", "1"}, {"b.jpg", "30", "30", "1"}});
  struct Case {
    const char* what;
    QByteArray bytes;
    bool problem;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"empty", QByteArray(), true, 0},
      {"not an order", QByteArray("hello\r\nworld\r\n"), true, 0},
      {"cut after the lines", whole.left(whole.indexOf(Cp("備註").c_str())), true, 0},
      {"binary", QByteArray(5000, '\xff'), true, 0},
      {"LF line ends", QByteArray(whole).replace("\r\n", "\n"), false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const receipt::Details details = receipt::ParseDetails(c.bytes);
    EXPECT_EQ(!details.problem.isEmpty(), c.problem) << details.problem.toStdString();
    EXPECT_EQ(details.lines.size(), c.lines);
  }
}

TEST(ReceiptsTest, ReceiptFolderGivesDateFilesAndTheWholeOrderOnce) {
  QDir(receipt::ReceiptsFolder()).removeRecursively();
  QTemporaryDir work;
  const QString first = work.path() + QStringLiteral("/$a.jpg.txt");
  Write(
      first,
      DetailsOf({{"a.jpg", "60", "90", "1"}, {"b.jpg", "120", "45", "2"}, {"c.jpg", "", "", "1"}}));
  const QString later = work.path() + QStringLiteral("/$d.jpg.txt");
  Write(later, DetailsOf({{"d.jpg", "30", "30", "1"}}));
  // b.jpg arrived cut and went again as b(2).jpg: its short file names the
  // same line again.
  const QString replacement = work.path() + QStringLiteral("/$b(2).jpg.txt");
  Write(replacement, DetailsOf({{"b(2).jpg", "120", "45", "2"}},
                               "本檔取代 b.jpg (該檔未完整, 請勿輸出), 請輸出 b(2).jpg"));

  int minute = 0;
  receipt::Receipt made([&] { return At(9, minute++); });
  made.AddDetails(first.toStdString(), "$a.jpg.txt");
  made.AddFile("a.jpg", 1000);
  made.AddDetails(later.toStdString(), "$d.jpg.txt");
  made.AddDetails(replacement.toStdString(), "$b(2).jpg.txt");
  made.AddFile("b(2).jpg", 2000);
  made.AddFile(Cp("功能.jpg"), 3000);
  const receipt::Receipt::Closing closing = made.Finish();
  ASSERT_EQ(closing.error, QString());

  const receipt::PastOrder order = receipt::ReadReceipt(closing.folder);
  EXPECT_EQ(order.problems, QStringList());
  EXPECT_EQ(order.date, QStringLiteral("2027-01-01 09:00:00"));
  ASSERT_EQ(order.files.size(), 3u);
  EXPECT_EQ(order.files[0].name, QStringLiteral("a.jpg"));
  EXPECT_EQ(order.files[0].time, QStringLiteral("2027-01-01 09:01:00"));
  EXPECT_EQ(order.files[1].name, QStringLiteral("b(2).jpg"));
  EXPECT_EQ(order.files[2].name, QStringLiteral("功能.jpg"));
  EXPECT_EQ(order.files[2].bytes, 3000);
  EXPECT_EQ(order.bytes, 6000);
  // a 6 才 300, b 12 才 600, c unpriced, d 1 才 50; b(2) is b again.
  EXPECT_EQ(order.total.area, 19);
  EXPECT_EQ(order.total.price, 950);
  EXPECT_EQ(order.total.unpriced, 1);
  EXPECT_EQ(order.total.lines, 4);
  EXPECT_EQ(order.details.size(), 3);
  EXPECT_EQ(order.lineNames,
            (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "b(2).jpg"}));

  // A second order: the newest comes first.
  minute = 30;
  receipt::Receipt second([&] { return At(10, minute++); });
  second.AddFile("e.jpg", 5);
  const QString secondFolder = second.Finish().folder;
  const std::vector<receipt::PastOrder> all = receipt::ReadReceipts();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].folder, secondFolder);
  EXPECT_EQ(all[0].date, QStringLiteral("2027-01-01 10:30:00"));
  EXPECT_EQ(all[1].folder, closing.folder);
  QDir(receipt::ReceiptsFolder()).removeRecursively();
}

// The lines of a receipt's list below its header: "time <TAB> name <TAB> bytes".
QStringList ListedLines(const QString& folder) {
  QFile list(folder + QLatin1Char('/') + receipt::ListName());
  if (!list.open(QIODevice::ReadOnly)) return {};
  QStringList lines = QString::fromUtf8(list.readAll()).split(QStringLiteral("\r\n"));
  if (!lines.isEmpty()) lines.removeFirst();
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The files confirmed at one look of the client are written together when
// it is over, each with the time it was confirmed; an order details file the
// shop confirmed is written at once. Whatever is still to be written goes
// when the event loop runs again, before a name is looked up in the list,
// and at the receipt's end.
TEST(ReceiptsTest, FilesConfirmedTogetherAreWrittenTogetherWithTheirOwnTimes) {
  QDir(receipt::ReceiptsFolder()).removeRecursively();
  QTemporaryDir work;
  const QString details = work.path() + QStringLiteral("/$a.jpg.txt");
  const QByteArray detailsBytes = DetailsOf({{"a.jpg", "60", "90", "1"}});
  Write(details, detailsBytes);
  int minute = 0;
  receipt::Receipt made([&] { return At(9, minute++); });
  const auto line = [](int m, const char* name, qint64 bytes) {
    return QStringLiteral("2027-01-01 09:%1:00\t%2\t%3")
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(QString::fromUtf8(name))
        .arg(bytes);
  };
  QStringList expected = {line(0, "$a.jpg.txt", detailsBytes.size())};

  made.AddDetails(details.toStdString(), "$a.jpg.txt");
  EXPECT_EQ(ListedLines(made.Folder()), expected);
  made.AddFile("a.jpg", 1000);
  made.AddFile("b.jpg", 2000);
  EXPECT_EQ(ListedLines(made.Folder()), expected);
  made.Flush();
  expected << line(1, "a.jpg", 1000) << line(2, "b.jpg", 2000);
  EXPECT_EQ(ListedLines(made.Folder()), expected);

  // No flush: the event loop writes it (a bounded number of rounds).
  made.AddFile("c.jpg", 3000);
  expected << line(3, "c.jpg", 3000);
  for (int round = 0; round < 1000 && ListedLines(made.Folder()) != expected; ++round)
    QCoreApplication::processEvents();
  EXPECT_EQ(ListedLines(made.Folder()), expected);

  // A file found whole at the shop is listed once, also while the line of
  // its confirmation is still to be written.
  made.AddFile("d.jpg", 4000);
  made.AddFile("d.jpg", 4000, /*once=*/true);
  made.AddFile("a.jpg", 1000, /*once=*/true);
  expected << line(4, "d.jpg", 4000);
  EXPECT_EQ(ListedLines(made.Folder()), expected);

  made.AddFile("e.jpg", 5000);
  expected << line(7, "e.jpg", 5000);
  const receipt::Receipt::Closing closing = made.Finish();
  EXPECT_EQ(closing.error, QString());
  EXPECT_EQ(ListedLines(closing.folder), expected);
  QDir(receipt::ReceiptsFolder()).removeRecursively();
}

TEST(ReceiptsTest, DamagedReceiptsAreShownAsSuch) {
  QTemporaryDir root;
  const auto folder = [&](const char* name) {
    const QString path = root.path() + QLatin1Char('/') + QString::fromUtf8(name);
    EXPECT_TRUE(QDir().mkpath(path));
    return path;
  };
  const QString list = QLatin1Char('/') + receipt::ListName();
  // No list, a copy that is no order details file.
  const QString noList = folder("2027-01-02 10-00-00");
  Write(noList + QStringLiteral("/$x.txt"), "garbage");
  // A list with a damaged line among good ones, a copy that cannot be read.
  const QString badLine = folder("2027-01-03 10-00-00 (2)");
  Write(badLine + list, QByteArray("\xEF\xBB\xBF") + "header\r\n" +
                            "2027-01-03 10:00:01\ta.jpg\t100\r\n" + "not a line\r\n" +
                            "2027-01-03 10:00:02\tb.jpg\tmany\r\n" +
                            "2027-01-03 10:00:03\tc.jpg\t300\r\n");
  const QByteArray details = DetailsOf({{"a.jpg", "60", "90", "1"}});
  Write(badLine + QStringLiteral("/$a.jpg.txt"), details.left(details.indexOf(Cp("備註").c_str())));
  // Not a receipt's name; an empty list.
  const QString other = folder("my things");
  Write(other + list, QByteArray());

  const std::vector<receipt::PastOrder> all = receipt::ReadReceipts(root.path());
  ASSERT_EQ(all.size(), 3u);
  const receipt::PastOrder& named = all[0];  // "my things" sorts last, comes first
  EXPECT_EQ(named.folder, other);
  EXPECT_EQ(named.date, QString());
  EXPECT_EQ(named.problems, QStringList{QStringLiteral("資料夾名稱不是收據的日期")});
  EXPECT_TRUE(named.files.empty());

  const receipt::PastOrder& damaged = all[1];
  EXPECT_EQ(damaged.date, QStringLiteral("2027-01-03 10:00:00"));
  ASSERT_EQ(damaged.files.size(), 2u);
  EXPECT_EQ(damaged.files[0].name, QStringLiteral("a.jpg"));
  EXPECT_EQ(damaged.files[1].bytes, 300);
  EXPECT_EQ(damaged.bytes, 400);
  EXPECT_EQ(damaged.problems, (QStringList{receipt::ListName() + QStringLiteral("第 3 行無法讀取"),
                                           receipt::ListName() + QStringLiteral("第 4 行無法讀取"),
                                           QStringLiteral("$a.jpg.txt: 不是輸出明細")}));

  const receipt::PastOrder& bare = all[2];
  EXPECT_EQ(bare.folder, noList);
  EXPECT_EQ(bare.problems, (QStringList{QStringLiteral("沒有") + receipt::ListName(),
                                        QStringLiteral("$x.txt: 不是輸出明細")}));
  EXPECT_EQ(bare.total.lines, 0);

  // A folder that is not there at all.
  EXPECT_TRUE(receipt::ReadReceipts(root.path() + QStringLiteral("/none")).empty());
}

}  // namespace
