#include "ui/stringgrid.h"

#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "ui/sheetmodel.h"

namespace {
// Height of a grid row and of the column titles, in pixels.
constexpr int kRowHeight = 24;
// Set on the in-place editor while a key is down in it.
constexpr char kKeyDown[] = "keyDown";
}  // namespace

TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent) {
  setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::DoubleClicked);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setTabKeyNavigation(false);
  setShowGrid(true);
  setFrameShape(QFrame::Box);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setSectionsMovable(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setFixedHeight(kRowHeight);
  verticalHeader()->setSectionsClickable(false);
  verticalHeader()->setSectionsMovable(false);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  verticalHeader()->setHighlightSections(false);
  verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TStringGrid::mousePressEvent(QMouseEvent* event) {
  const QModelIndex pressed = indexAt(event->position().toPoint());
  const int rowBefore = currentIndex().row();
  QTableView::mousePressEvent(event);
  // A left press on a cell is a click; any other press that moved the
  // current row (the right or middle button) runs the refresh all the same,
  // so the fields always show the line that typing changes.
  if ((event->button() == Qt::LeftButton && pressed.isValid()) || currentIndex().row() != rowBefore)
    emit Click();
}

void TStringGrid::mouseMoveEvent(QMouseEvent* event) {
  const int rowBefore = currentIndex().row();
  QTableView::mouseMoveEvent(event);
  // A drag across rows moves the current cell with it.
  if (currentIndex().row() != rowBefore) emit Click();
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
  const QModelIndex before = currentIndex();
  QTableView::keyPressEvent(event);
  if (currentIndex() != before) emit Click();
}

void TStringGrid::keyReleaseEvent(QKeyEvent* event) {
  QTableView::keyReleaseEvent(event);
  emit KeyUp();
}

void TStringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (current.isValid() && current.row() != previous.row())
    emit CurrentRowMoved(SheetModel::SheetRow(current));
}

// ---------------------------------------------------------------------------

CellEditorDelegate::CellEditorDelegate(TStringGrid* grid)
    : QStyledItemDelegate(grid), grid_(grid) {}

QWidget* CellEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    line->setFrame(false);
    // The cell holds the editor's text after every change; a change that no
    // key made (pasted, dropped, undone by the menu) is also a key-up.
    connect(line, &QLineEdit::textEdited, this, [this, line] {
      auto* self = const_cast<CellEditorDelegate*>(this);
      emit self->commitData(line);
      if (!line->property(kKeyDown).toBool()) emit grid_->KeyUp();
    });
  }
  return editor;
}

void CellEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // Writing the same text back would move the cursor to the end while typing.
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    const QString text = index.data(Qt::EditRole).toString();
    if (line->text() != text) line->setText(text);
    return;
  }
  QStyledItemDelegate::setEditorData(editor, index);
}

bool CellEditorDelegate::eventFilter(QObject* object, QEvent* event) {
  if (event->type() == QEvent::KeyPress) object->setProperty(kKeyDown, true);
  const bool handled = QStyledItemDelegate::eventFilter(object, event);
  if (event->type() == QEvent::KeyRelease) {
    object->setProperty(kKeyDown, false);
    emit grid_->KeyUp();
  }
  return handled;
}
