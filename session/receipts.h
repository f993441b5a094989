#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <string>
#include <vector>

// Reading receipts back: the list of files the shop confirmed, the order
// details copies (their lines' 才 and price) and every past order under
// ReceiptsFolder(). Whatever a receipt holds, reading it never fails: what
// cannot be read is said in `problems`.
namespace receipt {

// One line of an order details file: its file name (code page 950) and its
// 才數 and 總價 where they are whole numbers.
struct DetailsLine {
  std::string name;
  std::optional<qint64> area;
  std::optional<qint64> price;
};

struct Details {
  std::vector<DetailsLine> lines;
  // A short file that names a line the shop has already under a new name
  // (its remark says which file it replaces): its line is not a new one.
  bool replacement = false;
  // Why the file is not an order details file as written ("" when it is).
  QString problem;
};

// Reads an order details file's bytes: the title line, the order lines, the
// remark, customer and period lines. Cells are found by the columns' widths;
// a cell longer than its width (a long file name, which may hold blanks)
// shifts the rest of its line, and is found by where the rest reads as a line.
Details ParseDetails(const QByteArray& bytes);

// A file the list names.
struct ListedFile {
  QString time;  // as written, "2027-01-01 08:00:00"
  QString name;  // its name at the shop
  qint64 bytes = 0;
};

struct List {
  std::vector<ListedFile> files;
  bool exists = false;
  QStringList problems;
};

// The list of the receipt in `folder` (ListName()).
List ReadList(const QString& folder);

// The whole order of one receipt folder.
struct Summary {
  qint64 area = 0;
  qint64 price = 0;
  int unpriced = 0;  // lines without a whole 才數 or 總價
  int lines = 0;     // the order's lines (a replacement's not counted again)
};

// One past order.
struct PastOrder {
  QString folder;
  // When its first send was confirmed ("2027-01-01 08:00:00"; "" where the
  // folder's name is not a date).
  QString date;
  // The files the shop confirmed (order details files not counted), and
  // their bytes.
  std::vector<ListedFile> files;
  qint64 bytes = 0;
  // Over the order details copies in the folder.
  Summary total;
  // The file names of the order details copies.
  QStringList details;
  // The names (code page 950) of every line they hold, a replacement's too.
  std::set<std::string> lineNames;
  // What could not be read (empty: the receipt is whole).
  QStringList problems;
};

// Reads the receipt in `folder`.
PastOrder ReadReceipt(const QString& folder);
// Every receipt under `root` (ReceiptsFolder() by default), newest first.
std::vector<PastOrder> ReadReceipts(const QString& root = {});

// The date a receipt folder's name holds ("2027-01-01 08-00-00", maybe with
// " (2)"), as "2027-01-01 08:00:00"; "" for another name.
QString FolderDate(const QString& name);

}  // namespace receipt
