#pragma once

#include <QAbstractTableModel>

#include <functional>

#include "order/sheet.h"

// Shows the order sheet in the grid without a copy of its data. Row 0 of the
// sheet (the titles) is the horizontal header and column 0 (the row numbers)
// the vertical header, so both stay fixed while the cells scroll; model index
// (r, c) is sheet cell (c + 1, r + 1). Cells are decoded from code page 950
// for display and typed text is encoded into them.
class SheetModel final : public QAbstractTableModel, public order::SheetObserver {
  Q_OBJECT

 public:
  explicit SheetModel(order::OrderSheet& sheet, QObject* parent = nullptr);
  ~SheetModel() override;

  QModelIndex IndexOf(int col, int row) const { return index(row - 1, col - 1); }
  static int SheetRow(const QModelIndex& index) { return index.row() + 1; }
  static int SheetCol(const QModelIndex& index) { return index.column() + 1; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // SheetObserver
  void CellChanged(int col, int row) override;
  void RowAboutToBeAppended(int row) override;
  void RowAppended(int row) override;
  void CurrentRowChanged(int row) override;
  void RowsChanged(int first, int last) override;

  // Between these, changes of cells and rows are gathered and told once, at
  // the end, as one change of the rows they touched: adding thousands of
  // files writes several cells of each line, and every change told wakes the
  // grid and each listener once.
  void BeginBatch();
  void EndBatch();

  // Which sheet rows take edits in the grid (null: all).
  void SetEditable(std::function<bool(int row)> editable) { editable_ = std::move(editable); }
  // What an empty cell shows, greyed and slanted, as proposed and not yet
  // in the sheet (null or "": nothing).
  void SetProposal(std::function<QString(int row, int col)> proposal) {
    proposal_ = std::move(proposal);
  }

 signals:
  // The sheet made another row current (an operation, not the grid).
  void currentRowChanged(int row);

 private:
  order::OrderSheet& sheet_;
  std::function<bool(int row)> editable_;
  // The row appended last, until the next cell change (its number).
  int appendedRow_ = -1;
  std::function<QString(int row, int col)> proposal_;
  // The batch open, and the sheet rows (cells, numbers) changed in it.
  int batchDepth_ = 0;
  int batchFirst_ = 0;
  int batchLast_ = -1;
  int batchFirstNumber_ = 0;
  int batchLastNumber_ = -1;
};
