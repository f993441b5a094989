// The line editor: the detail fields, the check boxes, the grid's click and
// key-up, the waiting list and the material chooser.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSignalBlocker>

#include <algorithm>
#include <array>
#include <utility>

#include "order/convert.h"
#include "session/readable.h"
#include "ui/ftp.h"
#include "ui/ftp_p.h"
#include "ui/seams.h"
#include "ui/sheetmodel.h"
#include "ui/shopsettings.h"

using namespace form1;

std::string TForm1::CurrentCell(int col) const {
  return sheet_.Cell(col, sheet_.CurrentRow());
}

void TForm1::SetCurrentCell(int col, const QLineEdit* field) {
  sheet_.SetCell(col, sheet_.CurrentRow(), ToCp(field->text()));
}

int TForm1::SelectedEntry() const {
  const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
  return selected.isEmpty() ? -1 : ListBox1->row(selected.first());
}

void TForm1::SelectEntrySilently(int entry) {
  const QSignalBlocker quiet(ListBox1);
  if (entry >= 0 && entry < ListBox1->count())
    ListBox1->setCurrentRow(entry, QItemSelectionModel::ClearAndSelect);
  else
    ListBox1->clearSelection();
}

void TForm1::MoveGridToRow(int row) {
  const QModelIndex current = StringGrid1->currentIndex();
  const int col = current.isValid() ? SheetModel::SheetCol(current) : 1;
  const QScopedValueRollback following(syncingFromGrid_, true);
  StringGrid1->setCurrentIndex(model_->IndexOf(col, row));
}

bool TForm1::LineTakesEdits(int row) const {
  return order_.LineTakesEdits(row);
}

void TForm1::ShowLineState() {
  const int row = sheet_.CurrentRow();
  const bool open = LineTakesEdits(row);
  for (QLineEdit* field : {Edit5, Edit6, Edit7, Edit8, Edit14}) field->setReadOnly(!open);
  for (QCheckBox* box : CheckBoxes) box->setEnabled(open);
  QString note;
  const int entry = EntryOfRow(row);
  if (!open || entry < 0) {
    if (!open && entry >= 0) {
      // What the shop has of the line, so the customer can compare.
      QString line;
      if (const session::ShopLine* shop = order_.ShopLineOfRow(row)) {
        const std::vector<std::string>& cells = shop->cells;
        const QString width = FromCp(cells[order::kColWidth - 1]);
        const QString height = FromCp(cells[order::kColHeight - 1]);
        const QString size = width.isEmpty() && height.isEmpty()
                                 ? QStringLiteral("未填尺寸")
                                 : QStringLiteral("寬 %1 × 高 %2 公分").arg(width, height);
        line = QStringLiteral(" (%1, %2, %3 份)")
                   .arg(size, FromCp(cells[order::kColMaterial - 1]),
                        FromCp(cells[order::kColCopies - 1]));
      }
      note = QStringLiteral("輸出中心已收到此檔的輸出明細%1, 這裡不能再修改; 如需更改請來電 %2")
                 .arg(line, QString::fromUtf8(shop::kTelephone));
    } else if (ListBox1->count() == 0) {
      note = !receiptNote_.isEmpty()
                 ? receiptNote_
                 : QStringLiteral("請先按「加入檔案」, 再填寫每個檔案的尺寸、材質與份數");
    } else if (!open) {
      note = QStringLiteral("此檔已送達輸出中心");
    }
  }
  LbLineNote->setText(note);
  LbLineNote->setVisible(!note.isEmpty());
  LbLineNote->setAccessibleName(note);
  ShowProposedSize();
}

void TForm1::StringGrid1Click() {
  const int row = sheet_.CurrentRow();
  QLineEdit* const fields[] = {Edit13, Edit5, Edit6, Edit7, Edit8, Edit9, Edit10, Edit11, Edit14};
  for (int col = 1; col < order::kColumnCount; ++col)
    fields[col - 1]->setText(session::ShownCell(col, sheet_.Cell(col, row)));
  ShowLineState();
  if (ListBox1->count() == 0) return;
  // A spare row has no entry: the waiting list then shows no selection.
  SelectEntrySilently(EntryOfRow(row));
  const order::FinishStates states = sheet_.LoadFinishing(row);
  for (int k = 0; k < order::kOptionCount; ++k)
    CheckBoxes[static_cast<std::size_t>(k)]->setChecked(states[static_cast<std::size_t>(k)]);
  CheckBoxClick(0);
}

void TForm1::CheckBoxClick(int option) {
  const int row = sheet_.CurrentRow();
  sheet_.SetFinishFlag(row, option, CheckBoxes[static_cast<std::size_t>(option)]->isChecked());
  Edit14->setText(FromCp(sheet_.Cell(order::kColFinishing, row)));
}

void TForm1::ClearFinishing() {
  for (QCheckBox* box : CheckBoxes) box->setChecked(false);
  sheet_.ClearFinishing();
}

void TForm1::AddFilesClick() {
  AddFilesFrom(seams::GetOpenFileNames(this));
}

void TForm1::AddFilesFrom(const QStringList& chosen) {
  QStringList refused;
  // Each new line becomes current, which moves the grid and refreshes the
  // detail fields. Nothing is drawn in between, so for many files that is
  // done once, for the last line, and each line gets only what the refresh
  // would have written into the sheet: its finishing text from its options.
  {
    const QScopedValueRollback adding(addingFiles_, true);
    pendingCurrentRow_ = -1;
    // Also when adding fails part way, the line made current last is shown.
    const auto showCurrentLine = qScopeGuard([this] {
      addingFiles_ = false;
      const int row = std::exchange(pendingCurrentRow_, -1);
      if (row < 0) return;
      MoveGridToRow(row);
      StringGrid1Click();
    });
    // The grid and the listeners hear of the new lines once, before the
    // current line is shown.
    model_->BeginBatch();
    const auto told = qScopeGuard([this] { model_->EndBatch(); });
    AddChosenFiles(chosen, refused);
  }
  // The line that is current may have become a file's line.
  ShowLineState();
  if (!refused.isEmpty()) {
    ShowErrorBox(QStringLiteral("下列檔案的檔名無法以繁體中文(Big5)傳送, 請修改檔名後再加入:\n") +
                 refused.join(QLatin1Char('\n')));
  }
}

void TForm1::AddChosenFiles(const QStringList& chosen, QStringList& refused) {
  if (!chosen.isEmpty()) receiptNote_.clear();
  const session::OpenOrder::Added added = order_.AddFiles(chosen);
  refused << added.refused;
  // Each new line's file name and defaults go into the fields. Nothing is
  // drawn while files are added, so each field takes only the last text it
  // was given, once: laying a field's text out for every one of thousands
  // of files cost more than adding them.
  const std::pair<QLineEdit*, std::pair<int, int>> fields[] = {
      {Edit13, {order::kColFile, added.lastLine}},
      {Edit7, {order::kColMaterial, added.lastMaterial}},
      {Edit8, {order::kColCopies, added.lastCopies}},
      {Edit10, {order::kColUnitPrice, added.lastUnitPrice}}};
  for (const auto& [field, cell] : fields)
    if (cell.second > 0) field->setText(FromCp(sheet_.Cell(cell.first, cell.second)));
}

void TForm1::FilesCancelClick() {
  int entry = SelectedEntry();
  if (entry < 0) entry = EntryOfRow(sheet_.CurrentRow());
  if (entry < 0 || entry + 1 > ListBox1->count()) return;
  const bool described = order_.Files().At(entry).described;
  const QString name = FromCp(order_.Files().RemoteName(entry));
  order_.Cancel(entry);
  StringGrid1Click();
  // The shop has its line: it learns with the next 開始上傳 that the file
  // will not come.
  if (described) {
    LbLineNote->setText(
        QStringLiteral("「%1」的輸出明細已在輸出中心; 按「開始上傳」會通知輸出中心此檔不會送達")
            .arg(name));
    LbLineNote->setAccessibleName(LbLineNote->text());
    LbLineNote->setVisible(true);
  }
}

void TForm1::Button1Click() {
  const int entry = SelectedEntry();
  if (ListBox1->count() == 0 || entry < 0) return;
  order_.ApplyToAll(entry);
}

void TForm1::Button2Click() {
  ListBox2->show();
  ListBox2->raise();
}

void TForm1::ShowWrittenCell(int col) {
  const QString text = session::ShownCell(col, CurrentCell(col));
  switch (col) {
    case order::kColMaterial:
      Edit7->setText(text);
      break;
    case order::kColArea:
      Edit9->setText(text);
      break;
    case order::kColUnitPrice:
      Edit10->setText(text);
      break;
    case order::kColTotal:
      Edit11->setText(text);
      break;
    default:
      break;
  }
}

void TForm1::ListBox2Click() {
  const int entry = ListBox2->currentRow();
  if (entry < 0) return;
  if (!LineTakesEdits(sheet_.CurrentRow())) {
    // The note beside says why the line keeps its material.
    ListBox2->hide();
    return;
  }
  sheet_.ChooseMaterial(sheet_.CurrentRow(), entry, [this](int col) { ShowWrittenCell(col); });
  ListBox2->hide();
}

void TForm1::ListBox1Click() {
  if (ListBox1->count() == 0) return;
  const int entry = SelectedEntry();
  if (entry < 0) return;
  sheet_.SetCurrentRow(RowOfEntry(entry));
  StringGrid1Click();
}

void TForm1::RecalcCurrentLine() {
  const int row = sheet_.CurrentRow();
  bool areaWritten = false;
  try {
    sheet_.RecalcLine(row, [this, &areaWritten](int col) {
      if (col == order::kColArea) areaWritten = true;
      ShowWrittenCell(col);
    });
  } catch (const order::OrderError&) {
    // Text that is no number (the error box says which): the line keeps no
    // price worked out from an earlier number that no longer shows.
    ClearStalePrice(row, !areaWritten);
    throw;
  }
  // A size or copies left empty: neither area nor total; no unit price: no total.
  const auto empty = [this, row](int col) { return sheet_.Cell(col, row).empty(); };
  if (empty(order::kColWidth) || empty(order::kColHeight) || empty(order::kColCopies))
    ClearStalePrice(row, true);
  else if (empty(order::kColUnitPrice))
    ClearStalePrice(row, false);
}

void TForm1::ClearStalePrice(int row, bool areaToo) {
  const bool current = row == sheet_.CurrentRow();
  if (areaToo && !sheet_.Cell(order::kColArea, row).empty()) {
    sheet_.SetCell(order::kColArea, row, {});
    if (current) Edit9->clear();
  }
  if (!sheet_.Cell(order::kColTotal, row).empty()) {
    sheet_.SetCell(order::kColTotal, row, {});
    if (current) Edit11->clear();
  }
}

void TForm1::RunKeyUp(QObject* field) {
  if (field == Edit5) Edit5KeyUp();
  if (field == Edit6) Edit6KeyUp();
  if (field == Edit7) Edit7KeyUp();
  if (field == Edit8) Edit8KeyUp();
}

void TForm1::StringGrid1KeyUp() {
  const QModelIndex current = StringGrid1->currentIndex();
  if (!current.isValid()) return;
  const int col = SheetModel::SheetCol(current);
  if (col == order::kColWidth) Edit5->setText(FromCp(CurrentCell(col)));
  if (col == order::kColHeight) Edit6->setText(FromCp(CurrentCell(col)));
  if (col == order::kColCopies) Edit8->setText(FromCp(CurrentCell(col)));
  const int row = sheet_.CurrentRow();
  if (CurrentCell(col).empty()) {
    // A size, copies or unit price cleared: no price stands without them.
    if (LineTakesEdits(row)) {
      if (col == order::kColWidth || col == order::kColHeight || col == order::kColCopies)
        ClearStalePrice(row, true);
      if (col == order::kColUnitPrice) ClearStalePrice(row, false);
    }
    return;
  }
  DropProposalOnceSized(row);
  RecalcCurrentLine();
}

// The detail fields write into the current line only where it takes edits
// (elsewhere they are read-only and the note says why).
void TForm1::Edit5KeyUp() {
  if (!LineTakesEdits(sheet_.CurrentRow())) return;
  SetCurrentCell(order::kColWidth, Edit5);
  DropProposalOnceSized(sheet_.CurrentRow());
  RecalcCurrentLine();
}

void TForm1::Edit6KeyUp() {
  if (!LineTakesEdits(sheet_.CurrentRow())) return;
  SetCurrentCell(order::kColHeight, Edit6);
  Edit5KeyUp();
}

void TForm1::Edit7KeyUp() {
  if (!LineTakesEdits(sheet_.CurrentRow())) return;
  SetCurrentCell(order::kColMaterial, Edit7);
}

void TForm1::Edit8KeyUp() {
  if (!LineTakesEdits(sheet_.CurrentRow())) return;
  SetCurrentCell(order::kColCopies, Edit8);
  Edit5KeyUp();
}
