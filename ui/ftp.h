#pragma once

#include <QHash>
#include <QTimer>
#include <QWidget>

#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "order/sheet.h"
#include "session/openorder.h"
#include "session/orderkeeper.h"
#include "session/orderrun.h"
#include "transfer/ftpclient.h"
#include "transfer/runprogress.h"
#include "transfer/sendlanes.h"
#include "ui/stringgrid.h"
#include "ui_ftp.h"

class QLabel;
class QMimeData;
class QToolButton;
class RecordsTab;
class SheetModel;

// The main window: the order on the first tab, the usage text on the second.
// The controls and their places come from the form (ftp.ui); they are public
// members under their form names (Edit5, StringGrid1, ...).
// The open order is session::OpenOrder's and its run session::OrderRun's;
// the window binds them: it shows and edits the order, starts the run,
// answers its question and shows its status and progress.
class TForm1 final : public QWidget, public Ui::TForm1 {
  Q_OBJECT

 private:
  // The order and its run (declared first: the members below refer to them).
  session::OpenOrder order_;
  transfer::FtpClient* const client_;
  // The run's way to the shop: client_, and where the shop allows it more
  // logins that send files side by side.
  transfer::SendLanes lanes_;
  session::OrderRun run_;
  // The order's lines, as the grid and the fields show them.
  order::OrderSheet& sheet_ = order_.Sheet();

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

  // The run's flags. Connected follows NMFTP1: set when it reports a login,
  // cleared with every disconnect (CloseConnection) and a failed login.
  bool& Connected = run_.Connected();
  bool& AbortRequested = run_.AbortRequested();
  // The order run (active from 開始上傳 until it has logged out or failed).
  session::OrderRun& Run() { return run_; }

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
  // Gives the current line the size proposed from its image ("採用建議尺寸").
  void AcceptSizeClick();
  // Whether a drag carries files the window takes now (as "加入檔案" would).
  bool TakesFileDrag(const QMimeData* mime) const;
  // Adds the files (and the files in folders) of a drop, once it is over.
  void DropFiles(const QMimeData* mime);

  // The status line's text; the label grows to show it whole.
  void SetStatus(const QString& text);

  // Whether sheet row `row` takes edits: it is the line of a waiting file
  // whose line the shop does not have yet. Spare rows and lines the shop has
  // take none.
  bool LineTakesEdits(int row) const;
  // Set once the start-up has dealt with an order kept from an earlier run.
  bool KeptOrderSettled() const { return keeper_.Settled(); }
  // Writes the open order to disk and waits until it is written (what
  // closing does; after a change a timer hands it to the writer's thread).
  void KeepOrderNow();
  // The open order as it is kept.
  keep::Order OpenOrder() const;
  // The folder of the current order's receipt ("" until something of the
  // order reached the shop).
  const QString& ReceiptFolder() { return order_.Receipt().Folder(); }

  // Where a label may grow: its designed place, and the left edge of the
  // nearest control or label to its right on its line (INT_MAX: none).
  struct LabelRoom {
    QRect designed;
    int obstacle = INT_MAX;
  };

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Files (and the files in folders) dropped onto the window are added as
  // "加入檔案" adds them.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // What the form cannot say: the check boxes' array and style, the grid's
  // model, labels that fit their texts, code page 950 fields.
  void SetUpControls();
  void BindEvents();
  // Runs a handler; an error it raises ends it and is shown in the error box.
  template <class Handler>
  void Guard(Handler&& handler);
  // Guard for the window's other source files.
  void RunGuarded(const std::function<void()>& handler);
  // The error box; during an order run it does not wait for the customer.
  void ShowErrorBox(const QString& text);
  // Untick the boxes (each change runs its click) and zero every line's options.
  void ClearFinishing();
  // Makes sheet row `row` the grid's current row without running the refresh.
  void MoveGridToRow(int row);
  // The writes of RecalcLine and ChooseMaterial, shown as they happen.
  void ShowWrittenCell(int col);
  void RecalcCurrentLine();
  // The key-up handler of a detail field (none for other objects).
  void RunKeyUp(QObject* field);
  int SelectedEntry() const;
  void SelectEntrySilently(int entry);
  void SetRunButtonsEnabled(bool enabled);
  // Clears Connected and closes the client's connection (QUIT).
  void CloseConnection();

  // The run's signals.
  void BindRun();
  void RunPhaseChanged(session::OrderRun::Phase phase);
  void RunFinished();
  // Shows the line or field a concern of the question before sending names.
  void GoToConcern(const session::OrderConcern& concern);

  // The waiting-list entry whose line sheet row `row` holds (-1: none), and
  // back (session::OpenOrder).
  int EntryOfRow(int row) const { return order_.EntryOfRow(row); }
  int RowOfEntry(int entry) const { return order_.RowOfEntry(entry); }
  // The waiting list shows the order's files: it follows their model.
  void MirrorWaitingFiles();
  // The detail fields, the check boxes and the note for the current row:
  // read-only with the reason where the row takes no edits.
  void ShowLineState();
  // The open order: kept shortly after changes; offered at start-up.
  void ScheduleKeep();
  // Hands the open order to the writer's thread (removes it when no file waits).
  void SubmitKeep();
  // A write of the open order failed: said once.
  void KeepFailed(const QString& error);
  void OfferKeptOrder();
  void RestoreOrder(const keep::Order& kept);
  // After an order's last file: the note says where its receipt is.
  void TellWhereTheReceiptIs();

  // Appends the chosen files to the waiting list and the sheet and shows the
  // last line's texts in the fields; names that code page 950 cannot hold go
  // to `refused`.
  void AddChosenFiles(const QStringList& chosen, QStringList& refused);
  // What "加入檔案" does with the files chosen (in the dialog or dropped).
  void AddFilesFrom(const QStringList& chosen);

  // The window grows: the extra room goes to the waiting list and the grid;
  // at the start size every control stands at its designed place.
  void LayOutForSize();
  // The grid's columns: the designed widths, wider where the grid has room.
  void StretchColumns();
  // The order's total in LbOrderTotal, shortly after any change of the lines.
  void ScheduleOrderTotal();
  void ShowOrderTotal();
  // The line's 才數 and 總價 are emptied where its size, copies or unit
  // price are missing or are no number, so no price stands beside a number
  // it was not worked out from.
  void ClearStalePrice(int row, bool areaToo);
  // The size proposed from the image of the current line's file (empty: none)
  // and the fields and the button that show it.
  QStringList ProposedSize(int row);
  void ShowProposedSize();
  // Once the line has a width or height of the customer's, its proposal goes.
  void DropProposalOnceSized(int row);
  void SetUpFileDrops();
  // The whole run's progress line and bar.
  void StartRunProgress();
  void ShowRunProgress();
  // Writes the progress line now if a new file is waiting to be named in it.
  void FlushRunProgress();
  void TrackRunProgress();
  void WriteRunLine(qint64 now);
  void EndRunProgress();
  std::string CurrentCell(int col) const;
  void SetCurrentCell(int col, const QLineEdit* field);

  SheetModel* model_ = nullptr;
  transfer::FtpSettings ftpSettings_;
  // The window closes: no more error boxes. (While the run is active error
  // boxes do not wait.)
  bool closing_ = false;
  // What the window shows of a run while it sends (drawing throttles, the
  // stall watch, the waiting list's one-size layout); gone when it ends.
  struct RunView;
  struct RunViewDeleter {
    void operator()(RunView* view) const;
  };
  std::unique_ptr<RunView, RunViewDeleter> runView_;
  void StartRunView();
  void StartFilesView();
  LabelRoom statusRoom_;
  QHash<QString, int> statusWidths_;  // the width each status text needs
  bool syncingFromGrid_ = false;      // the sheet follows a move of the grid's own
  bool addingFiles_ = false;          // AddFilesClick runs: the refresh waits for its end
  int pendingCurrentRow_ = -1;        // the row made current meanwhile
  int entryBeforePress_ = -1;         // the waiting list's selection when the mouse went down
  bool heightAdjusted_ = false;
  bool centred_ = false;
  // The field a key is down in: its change is the key-up's to handle.
  QObject* keyDownIn_ = nullptr;
  // The open order on disk: only the window holding the lock keeps it.
  session::OrderKeeper keeper_{order_, [this] { return run_.InFlight(); }};
  // Where the receipt of the order just completed is (shown until the next
  // file is added).
  QString receiptNote_;
  // Why the customer details were not read (told once the window shows).
  QString detailsProblem_;
  // The start size's client height (the width is the form's): growth is
  // measured from it.
  int startClientHeight_ = 0;
  // Every control of the first tab at its designed place (labels as fitted).
  std::vector<std::pair<QWidget*, QRect>> designedPlaces_;
  QTimer totalTimer_;
  // How the run's progress line was last drawn: the file it names, when,
  // whether a new file is not named yet, when screen readers were told.
  qint64 runCurrentId_ = 0;
  qint64 runShownAtMs_ = -1;
  bool runLineStale_ = false;
  qint64 runAnnouncedAtMs_ = -1;
  // The file's name as the line last fitted it: the name, its room, the font
  // (and its resolution).
  struct FittedName {
    QString name;
    int room = -1;
    QString font;
    QString fitted;
  } runLineName_;

 public:
  // The finishing check boxes CheckBox20 .. CheckBox34, by option number.
  std::array<QCheckBox*, order::kOptionCount> CheckBoxes{};
  // Says why the current row takes no edits (hidden where it does).
  QLabel* LbLineNote = nullptr;
  // The third tab, "傳送紀錄": every file's state and the past orders.
  RecordsTab* TabSheet3 = nullptr;
  // "關於", at the right of the tabs: opens the About box.
  QToolButton* AboutButton = nullptr;
  // The object name of option `option`'s check box ("CheckBox20" for option 0).
  static QString CheckBoxName(int option);
  transfer::FtpClient* const NMFTP1 = client_;
};

// The one main window, set while it exists.
extern TForm1* Form1;
