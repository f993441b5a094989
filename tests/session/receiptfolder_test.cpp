// Where a receipt goes when an order kept from an earlier run names its
// folder: only into a folder the program made under the receipts folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <ctime>
#include <string>

#include "session/receipt.h"

namespace {

std::tm Noon() {
  std::tm when{};
  when.tm_year = 2027 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 1;
  when.tm_hour = 12;
  return when;
}

struct Case {
  const char* name;
  // The folder the kept order names, from the receipts folder, an own
  // receipt folder and a folder elsewhere.
  QString (*folder)(const QString& receipts, const QString& own, const QString& elsewhere);
  bool used;
};

const Case kCases[] = {
    {"a folder elsewhere", [](const QString&, const QString&, const QString& e) { return e; },
     false},
    {"a link in the receipts folder to a folder elsewhere",
     [](const QString& r, const QString&, const QString& e) {
       const QString link = r + QStringLiteral("/2026-12-31 11-00-00");
       return QFile::link(e, link) ? link : QString();
     },
     false},
    {"elsewhere by way of ..",
     [](const QString& r, const QString&, const QString& e) {
       return r + QStringLiteral("/../../..") + e;
     },
     false},
    {"the receipts folder itself",
     [](const QString& r, const QString&, const QString&) { return r; }, false},
    {"a folder inside a receipt folder",
     [](const QString&, const QString& o, const QString&) {
       const QString inner = o + QStringLiteral("/inner");
       return QDir().mkpath(inner) ? inner : QString();
     },
     false},
    {"a receipt folder that is gone",
     [](const QString& r, const QString&, const QString&) {
       return r + QStringLiteral("/2026-12-31 12-00-00");
     },
     false},
    {"a receipt folder of the program's",
     [](const QString&, const QString& o, const QString&) { return o; }, true},
};

}  // namespace

// The receipt of a file confirmed goes into the kept folder only where it
// is one of the program's; else into a new one under the receipts folder,
// and nothing is written elsewhere.
TEST(ReceiptFolderTest, AKeptFolderIsUsedOnlyWhereTheProgramMadeIt) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const QString receipts = receipt::ReceiptsFolder();
    QDir(receipts).removeRecursively();
    const QString own = receipts + QStringLiteral("/2026-12-31 10-00-00");
    ASSERT_TRUE(QDir().mkpath(own));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString folder = c.folder(receipts, own, elsewhere.path());
    ASSERT_FALSE(folder.isEmpty());

    receipt::Receipt kept(&Noon);
    kept.SetFolder(folder);
    kept.AddFile("a.jpg", 5);
    kept.CloseList();
    EXPECT_TRUE(kept.Error().isEmpty()) << kept.Error().toStdString();
    if (c.used) {
      EXPECT_EQ(kept.Folder(), folder);
    } else {
      EXPECT_NE(kept.Folder(), folder);
      EXPECT_EQ(QFileInfo(kept.Folder()).canonicalPath(), QFileInfo(receipts).canonicalFilePath());
    }
    EXPECT_TRUE(QFileInfo(kept.Folder() + QLatin1Char('/') + receipt::ListName()).isFile());
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(receipts + QLatin1Char('/') + receipt::ListName()));
    EXPECT_FALSE(QFileInfo::exists(own + QStringLiteral("/inner/") + receipt::ListName()));
  }
}
