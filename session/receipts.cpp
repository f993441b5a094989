#include "session/receipts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>

#include "order/sheet.h"
#include "order/tables.h"
#include "session/cp950text.h"
#include "session/receipt.h"

namespace receipt {
namespace {

constexpr int kColumns = order::kColumnCount;
using order::kColArea;
using order::kColCopies;
using order::kColFile;
using order::kColFinishing;
using order::kColHeight;
using order::kColTotal;
using order::kColUnitPrice;
using order::kColWidth;

std::size_t Width(int col) {
  return static_cast<std::size_t>(order::ColumnTable[col].width);
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::optional<qint64> Whole(const std::string& cell) {
  if (cell.empty()) return std::nullopt;
  qint64 value = 0;
  const char* end = cell.data() + cell.size();
  const auto [at, error] = std::from_chars(cell.data(), end, value);
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

// Empty, or a number as the sheet writes one (digits, a sign, a point).
bool NumberOrEmpty(const std::string& cell, bool whole) {
  return std::all_of(cell.begin(), cell.end(), [whole](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || (!whole && c == '.');
  });
}

// Reads the cells of columns `col` .. 9 from `at`: a cell shorter than its
// width is followed by blanks up to the width; a longer one by one blank.
// Code page 950 never has a blank as the second byte of a character.
void Walk(const std::string& line, std::size_t at, int col, std::vector<std::string>& cells) {
  for (; col < kColumns; ++col) {
    if (at >= line.size()) {
      cells[static_cast<std::size_t>(col)].clear();
      continue;
    }
    if (col == kColFinishing) {
      cells[static_cast<std::size_t>(col)] = TrimRight(line.substr(at));
      at = line.size();
      continue;
    }
    const std::size_t width = Width(col);
    if (at + width <= line.size() && line[at + width - 1] == ' ') {
      cells[static_cast<std::size_t>(col)] = TrimRight(line.substr(at, width));
      at += width;
      continue;
    }
    const std::size_t blank = line.find(' ', at + width - 1);
    if (blank == std::string::npos) {
      cells[static_cast<std::size_t>(col)] = line.substr(at);
      at = line.size();
    } else {
      cells[static_cast<std::size_t>(col)] = line.substr(at, blank - at);
      at = blank + 1;
    }
  }
}

// Whether the cells after the file name read as a line's.
bool ReadsAsLine(const std::vector<std::string>& cells) {
  const auto cell = [&](int col) -> const std::string& {
    return cells[static_cast<std::size_t>(col)];
  };
  return NumberOrEmpty(cell(kColWidth), false) && NumberOrEmpty(cell(kColHeight), false) &&
         NumberOrEmpty(cell(kColCopies), true) && NumberOrEmpty(cell(kColArea), true) &&
         NumberOrEmpty(cell(kColUnitPrice), true) && NumberOrEmpty(cell(kColTotal), true);
}

DetailsLine ParseLine(const std::string& line) {
  std::vector<std::string> cells(kColumns);
  // The name follows the row number and its blank.
  const std::size_t number = line.find(' ');
  const std::size_t nameAt = number == std::string::npos ? line.size() : number + 1;
  // Where the columns after the name may begin: after its width, or after
  // any blank past it (a long name, maybe with blanks in it). The first
  // place from which the rest reads as a line is taken.
  std::vector<std::size_t> starts;
  const std::size_t width = Width(kColFile);
  if (nameAt + width <= line.size() && line[nameAt + width - 1] == ' ')
    starts.push_back(nameAt + width);
  for (std::size_t blank = line.find(' ', nameAt + width - 1); blank != std::string::npos;
       blank = line.find(' ', blank + 1))
    starts.push_back(blank + 1);
  DetailsLine parsed;
  for (const std::size_t start : starts) {
    Walk(line, start, kColWidth, cells);
    if (!ReadsAsLine(cells)) continue;
    parsed.name = TrimRight(line.substr(nameAt, start - nameAt));
    parsed.area = Whole(cells[kColArea]);
    parsed.price = Whole(cells[kColTotal]);
    return parsed;
  }
  // Nothing reads as a line: the name as far as its width, no figures.
  parsed.name = TrimRight(line.substr(nameAt, std::min(width, line.size() - nameAt)));
  return parsed;
}

std::vector<std::string> SplitLines(const QByteArray& bytes) {
  std::vector<std::string> lines;
  for (const QByteArray& raw : bytes.split('\n')) {
    QByteArray line = raw;
    if (line.endsWith('\r')) line.chop(1);
    lines.push_back(line.toStdString());
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

Details ParseDetails(const QByteArray& bytes) {
  Details details;
  const std::vector<std::string> lines = SplitLines(bytes);
  // The title line, the order lines, then the remark, customer and period lines.
  if (lines.size() < 4 ||
      lines.front().find(session::ToCp(QStringLiteral("檔名"))) == std::string::npos) {
    details.problem = QStringLiteral("不是輸出明細");
    return details;
  }
  const std::size_t remark = lines.size() - 3;
  if (lines[remark].rfind(session::ToCp(QStringLiteral("備註")), 0) != 0 ||
      lines.back().rfind("From ", 0) != 0)
    details.problem = QStringLiteral("輸出明細不完整");
  details.replacement =
      lines[remark].find(session::ToCp(QStringLiteral("本檔取代"))) != std::string::npos;
  for (std::size_t k = 1; k < remark; ++k) {
    if (TrimRight(lines[k]).empty()) continue;
    details.lines.push_back(ParseLine(lines[k]));
  }
  return details;
}

List ReadList(const QString& folder) {
  List list;
  QFile file(folder + QLatin1Char('/') + ListName());
  list.exists = file.exists();
  if (!list.exists) {
    list.problems << QStringLiteral("沒有%1").arg(ListName());
    return list;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    list.problems << QStringLiteral("無法讀取%1: %2").arg(ListName(), file.errorString());
    return list;
  }
  QByteArray bytes = file.readAll();
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  const QList<QByteArray> lines = bytes.split('\n');
  for (qsizetype k = 0; k < lines.size(); ++k) {
    QString line = QString::fromUtf8(lines[k]);
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    // The first line says what the columns are.
    if (line.isEmpty() || (k == 0 && !line.contains(QLatin1Char('\t')))) continue;
    // A note on the sending (Receipt::Note) names no file.
    if (line.startsWith(kNoteMark)) continue;
    const QStringList parts = line.split(QLatin1Char('\t'));
    bool number = false;
    const qint64 bytesSent = parts.size() == 3 ? parts[2].toLongLong(&number) : 0;
    if (!number || parts[1].isEmpty()) {
      list.problems << QStringLiteral("%1第 %2 行無法讀取").arg(ListName()).arg(k + 1);
      continue;
    }
    list.files.push_back({parts[0], parts[1], bytesSent});
  }
  return list;
}

QString FolderDate(const QString& name) {
  static const QRegularExpression kDate(
      QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}) (\d{2})-(\d{2})-(\d{2})(?: \(\d+\))?$)"));
  const QRegularExpressionMatch match = kDate.match(name);
  if (!match.hasMatch()) return {};
  return QStringLiteral("%1 %2:%3:%4")
      .arg(match.captured(1), match.captured(2), match.captured(3), match.captured(4));
}

PastOrder ReadReceipt(const QString& folder) {
  PastOrder order;
  order.folder = folder;
  order.date = FolderDate(QFileInfo(folder).fileName());
  if (order.date.isEmpty()) order.problems << QStringLiteral("資料夾名稱不是收據的日期");
  const List list = ReadList(folder);
  order.problems << list.problems;
  const QStringList copies = QDir(folder).entryList({QStringLiteral("*")}, QDir::Files, QDir::Name);
  for (const QString& name : copies) {
    if (name == ListName()) continue;
    QFile copy(folder + QLatin1Char('/') + name);
    if (!copy.open(QIODevice::ReadOnly)) {
      order.problems << QStringLiteral("無法讀取 %1: %2").arg(name, copy.errorString());
      continue;
    }
    const Details details = ParseDetails(copy.readAll());
    if (!details.problem.isEmpty()) {
      order.problems << name + QStringLiteral(": ") + details.problem;
      if (details.lines.empty()) continue;
    }
    order.details << name;
    for (const DetailsLine& line : details.lines) order.lineNames.insert(line.name);
    if (details.replacement) continue;
    for (const DetailsLine& line : details.lines) {
      ++order.total.lines;
      if (!line.area || !line.price) {
        ++order.total.unpriced;
        continue;
      }
      order.total.area += *line.area;
      order.total.price += *line.price;
    }
  }
  for (const ListedFile& file : list.files) {
    // The list names the order details files too; they are not the order's files.
    if (copies.contains(file.name)) continue;
    order.files.push_back(file);
    order.bytes += file.bytes;
  }
  return order;
}

std::vector<PastOrder> ReadReceipts(const QString& root) {
  const QString folder = root.isEmpty() ? ReceiptsFolder() : root;
  QStringList names =
      QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
  std::vector<PastOrder> orders;
  orders.reserve(static_cast<std::size_t>(names.size()));
  for (const QString& name : names) orders.push_back(ReadReceipt(folder + QLatin1Char('/') + name));
  return orders;
}

}  // namespace receipt
