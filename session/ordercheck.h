#pragma once

#include <QString>

#include <string>
#include <vector>

// What is looked at before an order goes: what the shop would get wrong or
// not at all. Nothing of it stops the run; the customer is asked once.
namespace session {

struct OrderConcern {
  // The field the customer is taken to when they go back to mend it.
  enum class Field { kWidth, kHeight, kCopies, kUnitPrice, kFile, kName, kTelephone };
  Field field = Field::kWidth;
  // The line's sheet row (0 for the customer's fields).
  int row = 0;
  // One line of the question.
  QString text;
};

// The customer's name or telephone as the order details file would carry
// it (code page 950): empty, or still the first start's "請務必填寫".
bool NotFilledIn(const std::string& cp950);

// The cells of a line the shop does not have yet (code page 950; index =
// sheet column) and its file's name: what makes it unorderable. Columns a
// rule leaves empty or at zero or below keep the area and price the rule
// gives them; the check only names them.
void CheckLine(int row, const std::vector<std::string>& cells, const QString& file,
               std::vector<OrderConcern>* concerns);

// The question: every concern (the first ones, and how many more), what
// 確定 and 取消 do.
QString ConcernQuestion(const std::vector<OrderConcern>& concerns);

}  // namespace session
