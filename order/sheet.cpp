/*
 * Holds an order as a grid of text cells, with titles in row 0 and one order line in each row from
 * 1, beside a slot of finishing flags under the same row number. Text changes go through Write,
 * which tells the observer of each cell; RemoveLines moves rows directly and reports the range
 * once. RecalcLine derives the area from width, height and copies, then the total from area and
 * unit price, calling the AfterWrite callback after each write. SetFinishFlag changes a flag and
 * renders the chosen captions into the finishing column.
 */
#include "order/sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "order/convert.h"
#include "order/cp950.h"

namespace order {
namespace {

// The area rule is defined on the 80-bit extended format: a 64-bit significand,
// rounding to nearest after every step. With another long double the areas
// near a tenth of a 才 come out differently, so such a platform must not build.
static_assert(std::numeric_limits<long double>::digits == 64,
              "THE AREA CALCULATION NEEDS THE 80-BIT EXTENDED long double (64-BIT SIGNIFICAND); "
              "THIS COMPILER/PLATFORM DOES NOT PROVIDE IT");

constexpr const char* kDefaultCopies = "1";
// "才數超出可計算的範圍"
constexpr const char* kAreaOutOfRange =
    "\xa4\x7e\xbc\xc6\xb6\x57\xa5\x58\xa5\x69\xad\x70\xba\xe2\xaa\xba\xbd\x64\xb3\xf2";
// "總價超出可計算的範圍"
constexpr const char* kTotalOutOfRange =
    "\xc1\x60\xbb\xf9\xb6\x57\xa5\x58\xa5\x69\xad\x70\xba\xe2\xaa\xba\xbd\x64\xb3\xf2";

// The area in 才 of w cm by h cm and c copies: in extended precision,
// a = w * h, a = a * (1/900), a = a * c, a = a + the double nearest 0.9 (not the
// extended one), then truncated toward zero. Each step is a separate statement
// so that each is rounded on its own.
std::int32_t AreaInCai(long double w, long double h, std::int32_t c) {
  constexpr long double kCaiPerSquareCm = 1.0L / 900.0L;
  // Rounds up fractions from about a tenth: 60 x 90 cm is 6, plus 0.9 is 6.9, cut to 6; 60 x 92 cm
  // is 6.13, plus 0.9 is 7.03, cut to 7.
  constexpr double kRoundUp = 0.9;
  long double a = w * h;
  a = a * kCaiPerSquareCm;
  // Copies multiply the exact area, so the rounding happens once for the line and not once per
  // copy.
  a = a * static_cast<long double>(c);
  a = a + static_cast<long double>(kRoundUp);
  // Truncation toward zero fits 32 bits exactly when -2^31 - 1 < a < 2^31.
  if (!std::isfinite(a) || !(a > -2147483649.0L && a < 2147483648.0L)) {
    throw RangeError(kAreaOutOfRange);
  }
  return static_cast<std::int32_t>(a);
}

std::int32_t Total(std::int32_t area, std::int32_t unitPrice) {
  // The product of two 32-bit numbers always fits 64 bits, so it can be formed first and tested
  // after: 50000 * 50000 = 2500000000 is above 2147483647 and throws.
  const std::int64_t total = static_cast<std::int64_t>(area) * unitPrice;
  if (total < std::numeric_limits<std::int32_t>::min() ||
      total > std::numeric_limits<std::int32_t>::max()) {
    throw RangeError(kTotalOutOfRange);
  }
  return static_cast<std::int32_t>(total);
}

void Notify(const AfterWrite& after, int col) {
  if (after) after(col);
}

}  // namespace

// Makes blank rows only; titles and line numbers come from InitSheet. There are at least as many
// slots as rows, so a valid row number is also a valid slot number.
OrderSheet::OrderSheet()
    : cells_(kInitialRows, std::vector<std::string>(kColumnCount)),
      slots_(std::max(kInitialSlots, kInitialRows), FinishSlot{}) {}

// Accepts the title row 0 too, unlike CheckLine.
const std::string& OrderSheet::Cell(int col, int row) const {
  if (col < 0 || col >= kColumnCount) throw std::out_of_range("order sheet column out of range");
  if (row < 0 || row >= RowCount()) throw std::out_of_range("order sheet row out of range");
  return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
}

// Stores the text and nothing more: area and total follow only when RecalcLine is called.
void OrderSheet::SetCell(int col, int row, std::string text) {
  Cell(col, row);  // checks the indexes
  Write(col, row, std::move(text));
}

void OrderSheet::SetCurrentRow(int row) {
  CheckLine(row);
  // Choosing the same row again does not notify the observer.
  if (row == current_) return;
  current_ = row;
  if (observer_ != nullptr) observer_->CurrentRowChanged(row);
}

const FinishSlot& OrderSheet::Slot(int n) const {
  if (n < 0 || n >= SlotCount()) throw std::out_of_range("finishing slot out of range");
  return slots_[static_cast<std::size_t>(n)];
}

void OrderSheet::InitSheet() {
  for (int c = 0; c < kColumnCount; ++c) Write(c, 0, FieldText(ColumnTable[c].title));
  for (int r = 1; r < RowCount(); ++r) Write(kColNumber, r, IntToStr(r));
}

AddedDefaults OrderSheet::AddFileLine(std::string_view path, int n) {
  const bool grow = n + 2 >= RowCount();
  const int rowsAfter = RowCount() + (grow ? 1 : 0);
  // Checked against the size after growth but before any change, so a bad number leaves the sheet
  // as it was.
  if (n < 1 || n >= rowsAfter) throw std::out_of_range("order line out of range");

  // The row must exist before it can become the current one, since SetCurrentRow rejects a line
  // beyond the sheet.
  if (grow) AppendRow();
  SetCurrentRow(n);
  Write(kColFile, n, BareName(path));

  AddedDefaults added;
  // Writes a default only into an empty cell and tells whether it did; text already there is kept
  // and reported as false.
  const auto fill = [&](int col, const char* text) {
    if (!Row(n)[static_cast<std::size_t>(col)].empty()) return false;
    Write(col, n, text);
    return true;
  };
  added.material = fill(kColMaterial, DefaultMaterial);
  added.copies = fill(kColCopies, kDefaultCopies);
  added.unitPrice = fill(kColUnitPrice, DefaultUnitPrice);
  return added;
}

void OrderSheet::RemoveLine(int n, int lineCount) {
  if (n < 1 || n > lineCount) return;
  // Line L takes row L + 1, which the growth rule always provides.
  if (lineCount + 1 >= RowCount()) throw std::out_of_range("line count beyond the sheet");
  for (int m = n; m <= lineCount; ++m) {
    for (int c = kColFile; c < kColumnCount; ++c) {
      Write(c, m, Row(m + 1)[static_cast<std::size_t>(c)]);
    }
    slots_[static_cast<std::size_t>(m)] = slots_[static_cast<std::size_t>(m) + 1];
  }
}

void OrderSheet::ApplyLineToAll(int s, int lineCount) {
  if (s < 1 || s > lineCount) return;
  // Checked here so that a count too large throws before any line is changed.
  if (lineCount >= RowCount()) throw std::out_of_range("line count beyond the sheet");
  std::vector<int> rows;
  for (int m = 1; m <= lineCount; ++m) rows.push_back(m);
  ApplyLineTo(s, rows);
}

void OrderSheet::ApplyLineTo(int s, const std::vector<int>& rows) {
  CheckLine(s);
  const FinishSlot source = slots_[static_cast<std::size_t>(s)];
  for (const int m : rows) {
    if (m == s) continue;
    CheckLine(m);
    // Columns before kColWidth keep the target line's own text.
    for (int c = kColWidth; c < kColumnCount; ++c) {
      Write(c, m, Row(s)[static_cast<std::size_t>(c)]);
    }
    // Copies the option bytes only; the remaining bytes of the target slot are not touched.
    std::copy_n(source.begin(), kOptionCount, slots_[static_cast<std::size_t>(m)].begin());
  }
}

void OrderSheet::RemoveLines(const std::vector<int>& rows, int lineCount) {
  if (rows.empty()) return;
  if (lineCount >= RowCount()) throw std::out_of_range("line count beyond the sheet");
  // The rows must be ascending, without duplicates and from 1 up, because the walk compares only
  // the next one in the list. Removing 2 and 4 of 5 lines moves 3 to 2 and 5 to 3, then blanks 4
  // and 5.
  int to = rows.front();
  std::size_t next = 0;
  for (int from = rows.front(); from <= lineCount; ++from) {
    if (next < rows.size() && rows[next] == from) {
      ++next;
      continue;
    }
    auto& target = cells_[static_cast<std::size_t>(to)];
    auto& source = cells_[static_cast<std::size_t>(from)];
    // The first row visited is always a removed one, so `to` is below `from` and no row is moved
    // onto itself.
    std::move(source.begin() + kColFile, source.end(), target.begin() + kColFile);
    slots_[static_cast<std::size_t>(to)] = slots_[static_cast<std::size_t>(from)];
    ++to;
  }
  // Moved-from strings have no defined content, so the rows left at the end are blanked
  // explicitly.
  for (int row = to; row <= lineCount; ++row) {
    auto& cells = cells_[static_cast<std::size_t>(row)];
    std::fill(cells.begin() + kColFile, cells.end(), std::string());
    slots_[static_cast<std::size_t>(row)].fill(0);
  }
  if (observer_ != nullptr) observer_->RowsChanged(rows.front(), lineCount);
}

// Empties the text from kColFile on; the line number and the finishing flags stay.
void OrderSheet::ClearLine(int n) {
  CheckLine(n);
  for (int c = kColFile; c < kColumnCount; ++c) Write(c, n, std::string());
}

void OrderSheet::EmptyLines(const std::vector<int>& rows) {
  for (const int row : rows) ClearLine(row);
  ClearFinishing();
}

OrderSheet::Snapshot OrderSheet::TakeSnapshot(const std::vector<int>& rows) const {
  Snapshot snapshot;
  for (const int row : rows) {
    std::vector<std::string> cells;
    // Column 0 is not saved, so column c lies at index c - 1, which RestoreSnapshot relies on.
    for (int col = 1; col < kColumnCount; ++col) cells.push_back(Cell(col, row));
    snapshot.cells.push_back(std::move(cells));
    snapshot.options.push_back(LoadFinishing(row));
  }
  return snapshot;
}

void OrderSheet::RestoreSnapshot(const Snapshot& snapshot, const std::vector<int>& rows) {
  for (std::size_t i = 0; i < snapshot.cells.size() && i < rows.size(); ++i) {
    const int row = rows[i];
    // A row that is no longer in the sheet is passed over and the others are still restored.
    if (row < 1 || row >= RowCount()) continue;
    // Flags go first: each SetFinishFlag renders the finishing text anew, and the saved cells
    // written afterwards have the last word.
    for (int k = 0; k < kOptionCount; ++k)
      SetFinishFlag(row, k, snapshot.options[i][static_cast<std::size_t>(k)]);
    for (int col = 1; col < kColumnCount; ++col)
      SetCell(col, row, snapshot.cells[i][static_cast<std::size_t>(col - 1)]);
  }
}

void OrderSheet::ChooseMaterial(int n, int i, const AfterWrite& after) {
  CheckLine(n);
  // The chooser takes records from the start without gaps, so entry i is also record i of the
  // table.
  const int entries = static_cast<int>(FillMaterialChooser().size());
  if (i < 0 || i >= entries) throw std::out_of_range("material chooser entry out of range");
  const MaterialRecord& record = MaterialTable[i];

  Write(kColMaterial, n, FieldText(record.name));
  Notify(after, kColMaterial);
  Write(kColUnitPrice, n, IntToStr(record.price));
  Notify(after, kColUnitPrice);
  // Without an area there is nothing to multiply, and the total cell keeps its text.
  if (Row(n)[kColArea].empty()) return;
  WriteTotal(n, after);
}

void OrderSheet::RecalcLine(int n, const AfterWrite& after) {
  CheckLine(n);
  if (Row(n)[kColHeight].empty()) return;
  if (Row(n)[kColWidth].empty()) return;
  if (Row(n)[kColCopies].empty()) return;

  // Parsing and the area calculation come before the first write, so an area out of range throws
  // with the line unchanged.
  const long double w = StrToFloat(Row(n)[kColWidth]);
  const long double h = StrToFloat(Row(n)[kColHeight]);
  const std::int32_t c = StrToInt(Row(n)[kColCopies]);
  const std::int32_t area = AreaInCai(w, h, c);
  Write(kColArea, n, IntToStr(area));
  Notify(after, kColArea);

  // The callback may have touched the sheet, so the row is looked up again.
  if (Row(n)[kColUnitPrice].empty()) return;
  WriteTotal(n, after);
}

void OrderSheet::SetFinishFlag(int n, int k, bool on) {
  CheckLine(n);
  if (k < 0 || k >= kOptionCount) throw std::out_of_range("finishing option out of range");
  slots_[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)] = on ? 1 : 0;
  RenderFinishing(n);
}

// Each chosen caption is followed by a space, the last one included; with no option chosen the
// text is empty.
const std::string& OrderSheet::RenderFinishing(int n) {
  CheckLine(n);
  const FinishSlot& slot = slots_[static_cast<std::size_t>(n)];
  std::string text;
  for (int k = 0; k < kOptionCount; ++k) {
    if (slot[static_cast<std::size_t>(k)] == 1) {
      text += FinishingOptions[k].caption;
      text += ' ';
    }
  }
  Write(kColFinishing, n, std::move(text));
  return Row(n)[kColFinishing];
}

FinishStates OrderSheet::LoadFinishing(int n) const {
  const FinishSlot& slot = Slot(n);
  FinishStates states{};
  for (int k = 0; k < kOptionCount; ++k) {
    states[static_cast<std::size_t>(k)] = slot[static_cast<std::size_t>(k)] == 1;
  }
  return states;
}

// Clears the slots of all lines and leaves the text in the finishing column as it is.
void OrderSheet::ClearFinishing() {
  for (FinishSlot& slot : slots_) slot.fill(0);
}

std::vector<std::string>& OrderSheet::Row(int row) {
  return cells_.at(static_cast<std::size_t>(row));
}

void OrderSheet::Write(int col, int row, std::string text) {
  // Stored before the observer is told, so that it finds the new text when it looks.
  Row(row).at(static_cast<std::size_t>(col)) = std::move(text);
  if (observer_ != nullptr) observer_->CellChanged(col, row);
}

void OrderSheet::AppendRow() {
  const int row = RowCount();
  if (observer_ != nullptr) observer_->RowAboutToBeAppended(row);
  cells_.emplace_back(kColumnCount);
  // Every row keeps a slot of finishing flags, so slots grow with the rows.
  if (slots_.size() < cells_.size()) slots_.resize(cells_.size(), FinishSlot{});
  // Announced before the number is written, so the observer knows the row by the time CellChanged
  // names it.
  if (observer_ != nullptr) observer_->RowAppended(row);
  Write(kColNumber, row, IntToStr(row));
}

void OrderSheet::CheckLine(int n) const {
  // Row 0 holds the titles and is no order line.
  if (n < 1 || n >= RowCount()) throw std::out_of_range("order line out of range");
}

void OrderSheet::WriteTotal(int n, const AfterWrite& after) {
  // Both factors are read back from the cells, so a change made by a callback counts. A total out
  // of range throws before the write and leaves the total cell alone.
  const std::int32_t area = StrToInt(Row(n)[kColArea]);
  const std::int32_t unitPrice = StrToInt(Row(n)[kColUnitPrice]);
  Write(kColTotal, n, IntToStr(Total(area, unitPrice)));
  Notify(after, kColTotal);
}

std::vector<std::string> FillMaterialChooser() {
  std::vector<std::string> entries;
  for (int i = 0; i < kMaterialRecords && i < kMaxChooserEntries; ++i) {
    std::string name = FieldText(MaterialTable[i].name);
    // The first record without a name ends the list, even if named ones follow.
    if (name.empty()) break;
    entries.push_back(std::move(name));
  }
  return entries;
}

std::string BareName(std::string_view path) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < path.size()) {
    const auto b = static_cast<unsigned char>(path[i]);
    // A trail byte can be 5C, the code of the backslash, as in A5 5C; skipping both bytes keeps
    // such a character from splitting the name. A lead byte at the very end is taken as a single
    // byte.
    if (IsCp950LeadByte(b) && i + 1 < path.size()) {
      i += 2;  // the trail byte is never a separator
      continue;
    }
    // No file name holds a '/': it separates folders on Windows too.
    if (b == '\\' || b == ':' || b == '/') start = i + 1;
    ++i;
  }
  return std::string(path.substr(start));
}

}  // namespace order
