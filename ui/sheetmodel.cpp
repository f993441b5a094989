/*
 * Translates between the order sheet and Qt's table model in both directions. The grid reads and
 * writes cells through data and setData, and the sheet reports changes back through the observer
 * methods, which turn them into model signals. Sheet coordinates are one higher than model ones,
 * because row 0 and column 0 are served as headers. Inside a batch, changed cells and row numbers
 * are gathered into two row ranges that the outermost EndBatch emits; row insertions are still
 * told at once.
 */
#include "ui/sheetmodel.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <utility>

#include "order/cp950.h"
#include "session/readable.h"

SheetModel::SheetModel(order::OrderSheet& sheet, QObject* parent)
    : QAbstractTableModel(parent), sheet_(sheet) {
  sheet_.SetObserver(this);
}

// The sheet is touched here, so it must outlive the model.
SheetModel::~SheetModel() {
  sheet_.SetObserver(nullptr);
}

// A valid parent is a cell, and cells of a table have no children. The title row is not counted.
int SheetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : sheet_.RowCount() - 1;
}

int SheetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : order::kColumnCount - 1;
}

QVariant SheetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const std::string& cell = sheet_.Cell(SheetCol(index), SheetRow(index));
  // Answered before any proposal is looked up, so neither a proposal nor the display form of
  // ShownCell can get into the editor. Note that proposal_ takes row before column, the reverse of
  // Cell.
  if (role == Qt::EditRole) return QString::fromStdString(order::Cp950ToUtf8(cell));
  // A proposal shows only where the cell is empty; editing starts from the cell.
  const QString proposed =
      cell.empty() && proposal_ ? proposal_(SheetRow(index), SheetCol(index)) : QString();
  switch (role) {
    case Qt::DisplayRole:
      return proposed.isEmpty() ? session::ShownCell(SheetCol(index), cell) : proposed;
    case Qt::ForegroundRole:
      if (!proposed.isEmpty()) return QGuiApplication::palette().brush(QPalette::PlaceholderText);
      return {};
    case Qt::FontRole:
      if (!proposed.isEmpty()) {
        QFont font;
        // Just the slant is set; family and size still come from the grid's own font.
        font.setItalic(true);
        return font;
      }
      return {};
    case Qt::AccessibleDescriptionRole:
      if (!proposed.isEmpty()) return QStringLiteral("建議尺寸, 尚未採用");
      return {};
    default:
      return {};
  }
}

// Emits nothing itself: dataChanged comes from CellChanged when the sheet reports the write.
bool SheetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  sheet_.SetCell(SheetCol(index), SheetRow(index),
                 order::Utf8ToCp950(value.toString().toStdString()));
  return true;
}

QVariant SheetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Horizontal section 0 reads sheet cell (1, 0), the first title; vertical section 0 reads the
  // number column in row 1.
  const int col = orientation == Qt::Horizontal ? section + 1 : order::kColNumber;
  const int row = orientation == Qt::Horizontal ? 0 : section + 1;
  if (row >= sheet_.RowCount() || col >= order::kColumnCount) return {};
  return QString::fromStdString(order::Cp950ToUtf8(sheet_.Cell(col, row)));
}

Qt::ItemFlags SheetModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (editable_ && !editable_(SheetRow(index))) return flags;
  return flags | Qt::ItemIsEditable;
}

void SheetModel::CellChanged(int col, int row) {
  // Taken and cleared on every call, whichever cell changed, so a later change of the same row's
  // number is told as usual.
  const int appended = std::exchange(appendedRow_, -1);
  if (row == 0) {
    // The corner cell at column 0 belongs to no header section.
    if (col > 0) emit headerDataChanged(Qt::Horizontal, col - 1, col - 1);
    return;
  }
  if (col == order::kColNumber) {
    // A new row's number is written right after the row: the header reads it
    // when it draws the row. Told of it, the header would place all its rows
    // again, for every new row.
    if (row == appended) return;
    if (batchDepth_ > 0) {
      // A last row of -1 marks an empty range; without that test the initial 0 would win every
      // min. Numbers changed in rows 5 and then 3 give 5..5, then 3..5, which EndBatch tells as
      // header sections 2 to 4.
      batchFirstNumber_ = batchLastNumber_ < 0 ? row : std::min(batchFirstNumber_, row);
      batchLastNumber_ = std::max(batchLastNumber_, row);
      return;
    }
    emit headerDataChanged(Qt::Vertical, row - 1, row - 1);
    return;
  }
  if (batchDepth_ > 0) {
    RowsChanged(row, row);
    return;
  }
  const QModelIndex changed = IndexOf(col, row);
  emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::EditRole});
}

void SheetModel::BeginBatch() {
  ++batchDepth_;
}

// Batches nest, and an EndBatch without a BeginBatch is ignored. The ranges are reset before
// anything is emitted, so a slot that opens a batch of its own starts with empty ones. The depth
// is 0 by then, which makes RowsChanged emit instead of gathering again.
void SheetModel::EndBatch() {
  if (batchDepth_ == 0 || --batchDepth_ > 0) return;
  const int first = std::exchange(batchFirst_, 0);
  const int last = std::exchange(batchLast_, -1);
  const int firstNumber = std::exchange(batchFirstNumber_, 0);
  const int lastNumber = std::exchange(batchLastNumber_, -1);
  if (lastNumber >= 0) emit headerDataChanged(Qt::Vertical, firstNumber - 1, lastNumber - 1);
  if (last >= 0) RowsChanged(first, last);
}

// Qt requires this before the row count grows, and endInsertRows after it. Sheet row 5 becomes
// model row 4.
void SheetModel::RowAboutToBeAppended(int row) {
  beginInsertRows({}, row - 1, row - 1);
}

void SheetModel::RowAppended(int row) {
  endInsertRows();
  appendedRow_ = row;
}

void SheetModel::CurrentRowChanged(int row) {
  emit currentRowChanged(row);
}

// Takes sheet rows, both ends included. A batch keeps a single span, so changes in rows 2 and 900
// are told as 2 to 900, across all columns.
void SheetModel::RowsChanged(int first, int last) {
  if (batchDepth_ > 0) {
    batchFirst_ = batchLast_ < 0 ? first : std::min(batchFirst_, first);
    batchLast_ = std::max(batchLast_, last);
    return;
  }
  emit dataChanged(IndexOf(1, first), IndexOf(order::kColumnCount - 1, last),
                   {Qt::DisplayRole, Qt::EditRole});
}
