#pragma once

#include <QStyledItemDelegate>
#include <QTableView>

// The order grid with the click and key-up events the line editor is built
// on: a press on a cell fires Click also when the cell already is current, a
// keyboard move of the current cell fires Click, and every key release in
// the grid or in its in-place editor fires KeyUp.
class TStringGrid final : public QTableView {
  Q_OBJECT

 public:
  explicit TStringGrid(QWidget* parent = nullptr);

 signals:
  void Click();
  void KeyUp();
  // The current cell moved to another sheet row (by the user or the program).
  void CurrentRowMoved(int row);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};

// The in-place editor of the grid: the cell takes the editor's text after
// every change, and key releases in the editor reach the grid's KeyUp.
class CellEditorDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit CellEditorDelegate(TStringGrid* grid);
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  TStringGrid* grid_;
};
