#pragma once

#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

#include <array>
#include <string>
#include <vector>

#include "order/sheet.h"
#include "transfer/ftpclient.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class SheetModel;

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

// The main window: the order on the first tab, the usage text on the second.
class TForm1 final : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // The sheet the grid shows.
  order::OrderSheet& Sheet() { return sheet_; }
  // The FTP settings used by the next connect (the build's settings by default).
  void SetFtpSettings(const transfer::FtpSettings& settings) { ftpSettings_ = settings; }

  // The grid font's size in points: its pixel height times 72 over the
  // screen's pixels per inch, rounded.
  int GridFontPointSize() const;
  // Sets every column's pixel width from the grid font's point size.
  void ApplyColumnWidths();

  // Run state of the order upload.
  bool Connected = false;
  bool AbortRequested = false;
  int FileCount = 0;

  // Event handlers.
  void FormCreate();
  void AddFilesClick();
  void FilesCancelClick();
  void Button1Click();
  void Button2Click();
  void ListBox1Click();
  void ListBox2Click();
  void StringGrid1Click();
  void StringGrid1KeyUp();
  void Edit5KeyUp();
  void Edit6KeyUp();
  void Edit7KeyUp();
  void Edit8KeyUp();
  void CheckBoxClick(int option);
  void ExitButtonClick();
  void StartUploadClick();
  void ConnectFtpClick();
  void AbortFtpClick();
  void NMFTP1Connect();
  void NMFTP1ConnectionFailed();
  void NMFTP1PacketSent();

  // The status line's text; the label grows to show it whole.
  void SetStatus(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildOrderTab();
  void BuildUsageTab();
  void BuildTabOrder();
  void BindEvents();
  // Runs a handler; an error it raises ends it and is shown in the error box.
  template <class Handler>
  void Guard(Handler&& handler);
  // The error box; during an order run it does not wait for the customer.
  void ShowErrorBox(const QString& text);
  // Untick the boxes (each change runs its click) and zero every line's options.
  void ClearFinishing();
  // Makes sheet row `row` the grid's current row without running the refresh.
  void MoveGridToRow(int row);
  // The writes of RecalcLine and ChooseMaterial, shown as they happen.
  void ShowWrittenCell(int col);
  void RecalcCurrentLine();
  int SelectedEntry() const;
  void SelectEntrySilently(int entry);
  void SetRunButtonsEnabled(bool enabled);

  // Appends the chosen files to the waiting list and the sheet; names that
  // code page 950 cannot hold go to `refused`.
  void AddChosenFiles(const QStringList& chosen, QStringList& refused);
  // The waiting-list row of the entry with this id, or -1.
  int EntryRow(const QVariant& id) const;
  // Writes the order details file of the entries `ids` (in sheet rows
  // `rows`), empties their lines and sends it; marks the entries described
  // once the server confirmed it. A failed send puts the lines back.
  void SendOrderDetails(const std::string& startStamp, const std::vector<QVariant>& ids,
                        const std::vector<int>& rows);
  std::string CurrentCell(int col) const;
  void SetCurrentCell(int col, const QLineEdit* field);

  order::OrderSheet sheet_;
  SheetModel* model_ = nullptr;
  transfer::FtpSettings ftpSettings_;
  bool syncingFromGrid_ = false;
  bool addingFiles_ = false;    // AddFilesClick runs: the refresh waits for its end
  int pendingCurrentRow_ = -1;  // the row made current meanwhile
  bool listSelectionFromProgram_ = false;
  int entryBeforePress_ = -1;  // the waiting list's selection when the mouse went down
  bool running_ = false;
  bool closing_ = false;
  bool heightAdjusted_ = false;
  bool centred_ = false;
  qint64 lastEntryId_ = 0;

 public:
  // The controls, named as in the window's layout.
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TabSheet2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label9 = nullptr;
  QLabel* Label10 = nullptr;
  QLabel* Label11 = nullptr;
  QLabel* Label12 = nullptr;
  QLabel* Label13 = nullptr;
  QLabel* Label14 = nullptr;
  QLabel* Label15 = nullptr;
  QLabel* Label16 = nullptr;
  QLabel* Label17 = nullptr;
  QLabel* Label18 = nullptr;
  QLabel* Label19 = nullptr;
  QLabel* Label20 = nullptr;
  QLabel* LbStatus = nullptr;
  QListWidget* ListBox1 = nullptr;
  QListWidget* ListBox2 = nullptr;
  QPushButton* AddFiles = nullptr;
  QPushButton* FilesCancel = nullptr;
  QPushButton* StartUpload = nullptr;
  QPushButton* AbortFtp = nullptr;
  QPushButton* ExitButton = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QLineEdit* Edit4 = nullptr;
  QLineEdit* Edit5 = nullptr;
  QLineEdit* Edit6 = nullptr;
  QLineEdit* Edit7 = nullptr;
  QLineEdit* Edit8 = nullptr;
  QLineEdit* Edit9 = nullptr;
  QLineEdit* Edit10 = nullptr;
  QLineEdit* Edit11 = nullptr;
  QLineEdit* Edit12 = nullptr;
  QLineEdit* Edit13 = nullptr;
  QLineEdit* Edit14 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  std::array<QCheckBox*, order::kOptionCount> CheckBoxes{};  // CheckBox20 .. CheckBox34
  QFrame* Panel1 = nullptr;
  TStringGrid* StringGrid1 = nullptr;
  QPlainTextEdit* Memo2 = nullptr;
  transfer::FtpClient* NMFTP1 = nullptr;
};

// The one main window, set while it exists.
extern TForm1* Form1;
