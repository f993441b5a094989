#include "session/ordercheck.h"

#include <QStringList>

#include "order/convert.h"
#include "order/sheet.h"
#include "session/cp950text.h"
#include "session/readable.h"

namespace session {

namespace {

// The question names this many concerns, then how many more there are.
constexpr std::size_t kNamed = 12;

// A width, height, copies or unit price: what the check finds wrong with it
// ("" for nothing). Read as the price rule reads it.
QString ValueConcern(const std::string& cell, bool whole) {
  if (cell.empty()) return QStringLiteral("沒有填");
  try {
    const long double value =
        whole ? static_cast<long double>(order::StrToInt(cell)) : order::StrToFloat(cell);
    if (value <= 0) return QStringLiteral("是 %1, 須大於 0").arg(FromCp(cell));
  } catch (const order::OrderError&) {
    return QStringLiteral("「%1」不是數字").arg(FromCp(cell));
  }
  return {};
}

}  // namespace

bool NotFilledIn(const std::string& cp950) {
  const QString text = FromCp(cp950).trimmed();
  return text.isEmpty() || text == QStringLiteral("請務必填寫");
}

void CheckLine(int row, const std::vector<std::string>& cells, const QString& file,
               std::vector<OrderConcern>* concerns) {
  struct Value {
    int col;
    OrderConcern::Field field;
    const char16_t* name;
    bool whole;
  };
  static const Value kValues[] = {
      {order::kColWidth, OrderConcern::Field::kWidth, u"寬", false},
      {order::kColHeight, OrderConcern::Field::kHeight, u"高", false},
      {order::kColCopies, OrderConcern::Field::kCopies, u"份數", true},
      {order::kColUnitPrice, OrderConcern::Field::kUnitPrice, u"單價", true},
  };
  QStringList found;
  OrderConcern::Field first = OrderConcern::Field::kWidth;
  const auto cell = [&cells](int col) {
    return static_cast<std::size_t>(col) < cells.size() ? cells[static_cast<std::size_t>(col)]
                                                        : std::string();
  };
  for (const Value& value : kValues) {
    const QString concern = ValueConcern(cell(value.col), value.whole);
    if (concern.isEmpty()) continue;
    if (found.isEmpty()) first = value.field;
    found << QString::fromUtf16(value.name) + concern;
  }
  // Every value can be right and the price still missing: one the rule
  // could not work out (too large).
  if (found.isEmpty() && cell(order::kColTotal).empty()) {
    first = OrderConcern::Field::kWidth;
    found << QStringLiteral("沒有總價");
  }
  if (found.isEmpty()) return;
  concerns->push_back(
      {first, row,
       QStringLiteral("第 %1 列 %2: %3").arg(row).arg(file, found.join(QStringLiteral(", ")))});
}

QString ConcernQuestion(const std::vector<OrderConcern>& concerns) {
  QString text = QStringLiteral("送出前請確認下列項目:\n");
  for (std::size_t i = 0; i < concerns.size() && i < kNamed; ++i)
    text += QStringLiteral("\n• ") + concerns[i].text;
  if (concerns.size() > kNamed)
    text += QStringLiteral("\n• 還有 %1 項").arg(concerns.size() - kNamed);
  text += QStringLiteral("\n\n按「確定」照現在的內容送出; 按「取消」回到第一個項目修改。");
  return text;
}

}  // namespace session
