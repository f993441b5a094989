#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "order/sheet.h"

// The order details file: the order sheet as a fixed-width table, then the
// remark, the customer and the period the order was put together in. Code
// page 950 text with CR LF line ends; no toolkit needed.
namespace transfer {

// The file could not be created or written; what() is code page 950 text.
class DetailsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "%d/%d/%d  %d:%d:%d": month, day, year, hour, minute, second, no leading zeros.
std::string MakeTimeStamp(const std::tm& local);

// "$" + bare name of the first waiting file + ".txt".
std::string OrderDetailsName(std::string_view firstPath);

// The texts of the window that go into the file, code page 950.
struct OrderTexts {
  std::string remarkCaption;  // the caption of the remark label
  std::string remark;
  std::string name;
  std::string telephone;
  std::string address;
};

// One sheet row as a line of the table, each cell padded with blanks to its
// column's width (at least one blank), ended by CR LF.
std::string ComposeSheetLine(const order::OrderSheet& sheet, int row);

// The whole file: the title row, then the sheet rows `rows` as the order
// lines in this order (lines 1 to n of a new order: FirstRows(n); the lines
// added since, for an order continued after an earlier run had the shop
// receive its other lines), the remark line, the customer line and the
// period line. `endStamp` is asked once, after the remark line is composed.
std::string ComposeOrderDetails(const order::OrderSheet& sheet, const std::vector<int>& rows,
                                const OrderTexts& texts, const std::string& startStamp,
                                const std::function<std::string()>& endStamp);

// Rows 1 to `lineCount`.
std::vector<int> FirstRows(int lineCount);

// Writes ComposeOrderDetails(sheet, rows, ...) into `folder` under
// OrderDetailsName(firstPath), replacing a file of that name there, and
// returns its path. The sheet is left as it is: the caller empties the lines
// (OrderSheet::EmptyLines) once the file is written, so a file that cannot be
// written loses nothing of the order (DetailsFileError).
std::filesystem::path WriteOrderDetails(const order::OrderSheet& sheet,
                                        const std::vector<int>& rows, std::string_view firstPath,
                                        const OrderTexts& texts, const std::string& startStamp,
                                        const std::function<std::string()>& endStamp,
                                        const std::filesystem::path& folder);

}  // namespace transfer
