#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "order/finishing.h"
#include "order/tables.h"

// The order sheet: a table of code page 950 text cells, ten columns wide. Row 0
// holds the column titles, row n holds order line n (the line of the n-th file
// of the waiting list), the rows after the last line are numbered spare rows.
// Beside the cells every row owns a slot of finishing flags.
namespace order {

enum Column : int {
  kColNumber = 0,
  kColFile = 1,
  kColWidth = 2,
  kColHeight = 3,
  kColMaterial = 4,
  kColCopies = 5,
  kColArea = 6,
  kColUnitPrice = 7,
  kColTotal = 8,
  kColFinishing = 9,
};

inline constexpr int kInitialRows = 10;
inline constexpr int kInitialSlots = 50;

// Told of every change, so that a view can follow the sheet without a copy.
class SheetObserver {
 public:
  virtual ~SheetObserver() = default;
  virtual void CellChanged(int /*col*/, int /*row*/) {}
  // The sheet is about to grow by one row; `row` will be the new last row.
  virtual void RowAboutToBeAppended(int /*row*/) {}
  // The sheet grew by one row; `row` is the new last row.
  virtual void RowAppended(int /*row*/) {}
  // Another row became the current line.
  virtual void CurrentRowChanged(int /*row*/) {}
  // Columns 1 to 9 of rows `first` to `last` may all have changed.
  virtual void RowsChanged(int /*first*/, int /*last*/) {}
};

// Which defaults AddFileLine wrote into empty cells.
struct AddedDefaults {
  bool material = false;
  bool copies = false;
  bool unitPrice = false;
};

// Called right after an operation wrote column `col`, so the window can show it
// at that moment (before a later step may fail).
using AfterWrite = std::function<void(int col)>;

class OrderSheet {
 public:
  OrderSheet();

  void SetObserver(SheetObserver* observer) { observer_ = observer; }

  int RowCount() const { return static_cast<int>(cells_.size()); }
  // Cell access; col 0..9, row 0..RowCount()-1, else std::out_of_range.
  const std::string& Cell(int col, int row) const;
  void SetCell(int col, int row, std::string text);

  // The current line: the grid's current row, 1..RowCount()-1.
  int CurrentRow() const { return current_; }
  // Makes `row` current; tells the observer only when it changed.
  void SetCurrentRow(int row);

  // The finishing flags: one slot per row, at least 50, growing with the rows.
  int SlotCount() const { return static_cast<int>(slots_.size()); }
  const FinishSlot& Slot(int n) const;

  // Writes the titles into row 0 and the row numbers into column 0.
  void InitSheet();
  // Makes line n the line of `path` (code page 950): growth, current line,
  // bare file name, defaults into empty cells.
  AddedDefaults AddFileLine(std::string_view path, int n);
  // Removes line n of `lineCount` lines; the following lines and slots move up.
  void RemoveLine(int n, int lineCount);
  // Copies columns 2 to 9 and the option bytes of line s onto every other line.
  void ApplyLineToAll(int s, int lineCount);
  // The same onto the lines of `rows` only (line s itself is skipped).
  void ApplyLineTo(int s, const std::vector<int>& rows);
  // Removes the lines of `rows` (ascending, each within 1..lineCount) of
  // `lineCount` lines at once: the other lines move up in order with their
  // options, and the rows they leave are emptied, without options. One pass,
  // one notice to the observer, however many lines go.
  void RemoveLines(const std::vector<int>& rows, int lineCount);
  // Empties columns 1 to 9 of line n.
  void ClearLine(int n);
  // Empties the lines of `rows` and zeroes every slot: what is left once
  // their order details file is written.
  void EmptyLines(const std::vector<int>& rows);

  // The cells and options of some lines, kept to be put back.
  struct Snapshot {
    std::vector<std::vector<std::string>> cells;  // one per line, columns 1 to 9
    std::vector<FinishStates> options;            // one per line
  };
  // The lines of `rows`, in that order.
  Snapshot TakeSnapshot(const std::vector<int>& rows) const;
  // Puts line i of the snapshot back into `rows[i]`; a row outside the sheet
  // skips that line. Lines move when files are cancelled meanwhile, so the
  // caller says where each line stands now.
  void RestoreSnapshot(const Snapshot& snapshot, const std::vector<int>& rows);

  // Gives line n material i of the price list and brings its total up to date.
  void ChooseMaterial(int n, int i, const AfterWrite& after = {});
  // Computes the area and the total of line n.
  void RecalcLine(int n, const AfterWrite& after = {});

  // Stores option k of line n and rebuilds the line's finishing text.
  void SetFinishFlag(int n, int k, bool on);
  // Rebuilds column 9 of line n from its slot and returns the text.
  const std::string& RenderFinishing(int n);
  // The ticked states of line n's options.
  FinishStates LoadFinishing(int n) const;
  // Zeroes every slot (the window unticks its boxes first).
  void ClearFinishing();

 private:
  std::vector<std::string>& Row(int row);
  void Write(int col, int row, std::string text);
  void AppendRow();
  // Throws std::out_of_range unless 1 <= n < RowCount().
  void CheckLine(int n) const;
  // Column 8 of line n becomes column 6 times column 7.
  void WriteTotal(int n, const AfterWrite& after);

  std::vector<std::vector<std::string>> cells_;  // cells_[row][col]
  std::vector<FinishSlot> slots_;
  int current_ = 1;
  SheetObserver* observer_ = nullptr;
};

// The entries of the material chooser: the names of MaterialTable in table
// order, up to the first empty name and at most 100.
std::vector<std::string> FillMaterialChooser();

// The bare name of a path: the bytes after the last '\', ':' or '/' that is not
// the second byte of a double-byte character; the whole path when there is none.
std::string BareName(std::string_view path);

}  // namespace order
