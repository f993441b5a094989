#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/nameplan.h"
#include "session/ordercheck.h"
#include "session/receipt.h"
#include "session/retryrule.h"
#include "transfer/ftpsettings.h"
#include "transfer/orderrun.h"
#include "transfer/runprogress.h"
#include "transfer/transport.h"

// One order run: log in, settle the names with the shop and the customer,
// send the order details file of the new lines, the short ones of lines
// renamed, then every file whose line the shop has; log out. A state
// machine driven by the transport's signals: it never waits, and every
// rule of the run (what a failure leaves, what an abort does) is here.
namespace session {

// A file the run sends.
struct RunFile {
  qint64 id = 0;
  std::filesystem::path local;
  std::string remoteName;  // code page 950
};

// What the run needs of the order it sends: its waiting files and its lines.
// The order's holder (the window) keeps them; the run tells it what
// happened to each.
class RunOrder {
 public:
  virtual ~RunOrder() = default;
  // The waiting files, in list order.
  virtual std::vector<PlanEntry> Entries() const = 0;
  // Files taken out after the shop got their lines: each gets a notice.
  virtual std::vector<Withdrawal> Withdrawals() const = 0;
  // The shop holds the entry's file whole already: it leaves the order.
  virtual void LeaveWhole(qint64 id) = 0;
  // The customer accepted a free name for the entry.
  virtual void Rename(qint64 id, const std::string& name, bool described) = 0;
  // Writes the order details file of the lines the shop does not have yet,
  // named after `detailsFirst`, and empties those lines; `ids` gets their
  // entries. Nothing where the shop has every line.
  virtual std::unique_ptr<transfer::OrderDetailsFile> WriteDetails(const std::string& detailsFirst,
                                                                   const std::string& startStamp,
                                                                   std::vector<qint64>* ids) = 0;
  // The shop confirmed the file: those entries are described.
  virtual void Described(const std::vector<qint64>& ids,
                         const transfer::OrderDetailsFile& details) = 0;
  // Its send failed: the lines go back to their entries.
  virtual void NotDescribed(const std::vector<qint64>& ids,
                            const transfer::OrderDetailsFile& details) = 0;
  // The short order details file for a line the shop has under another
  // name, or the notice of a withdrawal (Replacement::Notice()).
  virtual std::unique_ptr<transfer::OrderDetailsFile> WriteReplacement(
      const Replacement& replacement, const std::string& startStamp) = 0;
  virtual void Replaced(const Replacement& replacement) = 0;
  // The files of the described entries, in list order.
  virtual std::vector<RunFile> FilesToSend() const = 0;
  // The first waiting file that cannot be opened for sending, in list order,
  // with why (the client's words); nothing when every one can.
  virtual std::optional<RunFile> FirstUnreadable(std::string* why) const = 0;
  // What the shop would get wrong or not at all (lines without a size or a
  // price, files changed since they were added, the customer's details not
  // filled in), in the order of the window's fields.
  virtual std::vector<OrderConcern> Concerns() const = 0;
  // The shop confirmed the entry's file: it leaves the waiting list.
  virtual void Sent(qint64 id) = 0;
  // Its upload failed after its last byte, before the server's final reply.
  virtual void MarkUnconfirmed(qint64 id) = 0;
};

class OrderRun final : public QObject {
  Q_OBJECT

 public:
  enum class Phase {
    kIdle,
    kConfirming,  // the customer is asked whether the order goes as it is
    kConnecting,
    kCheckingNames,
    kAwaitingAnswer,  // the customer is asked to accept free names
    kSendingDetails,
    kReplacements,
    kFiles,
    kWaitingToRetry,  // the connection was lost: a pause before logging in again
    kSettling,        // after logging in again: asks the shop what it holds of a file in flight
    kClosing,         // logging out after the run
    kDone,
    kFailed,
    kAborted,   // the customer's 中斷上傳
    kCanceled,  // the customer refused the free names: nothing sent
  };
  Q_ENUM(Phase)

  using Clock = std::function<std::tm()>;
  OrderRun(transfer::Transport& transport, receipt::Receipt& receipt, Clock clock,
           QObject* parent = nullptr);

  // Whether the transport is logged in as far as the run knows: set by a
  // login, cleared with every log-out and a failed login.
  bool& Connected() { return connected_; }
  // The customer pressed 中斷上傳 (also outside a run).
  bool& AbortRequested() { return abortRequested_; }

  Phase GetPhase() const { return phase_; }
  bool Active() const;
  // Starts a run of `order`; nothing while one is active. Where the order
  // has concerns, the customer is asked first (question()).
  void Start(RunOrder& order, const transfer::FtpSettings& settings);
  // What the question before the run named (the first one is where 取消
  // takes the customer).
  const std::vector<OrderConcern>& Concerns() const { return concerns_; }
  // The customer's answer to question().
  void Answer(bool accepted);
  // 中斷上傳: the operation under way stops at once, the run ends aborted.
  void Abort();

  // The file the run sends now (its name at the shop), for the error box.
  const QString& CurrentFile() const { return file_; }
  // The entry whose file goes out now (0: none).
  qint64 InFlight() const { return inFlight_; }
  // The entry of file `index` of the files going out (0: none).
  qint64 IdOfFile(std::size_t index) const {
    return phase_ == Phase::kFiles && index < files_.size() ? files_[index].id : 0;
  }
  // How the last run failed (null unless it ended kFailed).
  std::exception_ptr Failure() const { return failure_; }
  // The run's progress over its files, from filesStarting() to its end (no
  // measure outside): how many, how many the shop confirmed, and the share
  // of their bytes sent, the speed and the time left.
  const transfer::RunProgress* Measure() const { return progress_.get(); }
  int FilesInRun() const { return filesInRun_; }
  int FilesDone() const { return filesDone_; }
  // Takes what went of the file in flight into the measure (at each report
  // of the transport, and while nothing moves, so the speed falls).
  void TrackProgress();

  // Data connections are passive from now on: active mode found no way
  // through (a router without an FTP helper).
  bool PassiveFromNowOn() const { return passiveFromNowOn_; }
  // For tests: the retry rule's clock, and how long a second of a pause
  // lasts (1000 ms).
  void SetRetryClock(RetryRule::Clock clock) { retry_ = RetryRule(std::move(clock)); }
  void SetSecondMs(int ms) { tick_.setInterval(ms); }

  // The last run went through its files to the end (kDone after them, not
  // after an empty order or one whose files the shop held already).
  bool SentToTheEnd() const { return sentToTheEnd_; }

 signals:
  void phaseChanged(session::OrderRun::Phase phase);
  // The status line's text.
  void status(const QString& text);
  // Asks the customer to accept the free names: Answer() gives the reply.
  void question(const QString& text);
  // The files go out (after the order details files).
  void filesStarting();
  // The file in flight changed (InFlight, CurrentFile).
  void fileChanged();
  // The run is over; GetPhase() says how.
  void finished();

 private:
  // Where a run goes on after it logged in again.
  enum class Stage { kNames, kDetails, kReplacements, kFiles };

  void SetPhase(Phase phase);
  // Logs in (or uses the login there is) and goes on.
  void Begin();
  void LoggedIn();
  void AskNextNames();
  void NamesKnown(const transfer::Transport::Sizes& sizes);
  void Settle(bool accepted);
  void SendDetails();
  void DetailsConfirmed();
  void SendNextReplacement();
  void ReplacementConfirmed();
  void SendFiles();
  void FileSent(std::size_t index);
  void SeriesDone();
  void Failed(const transfer::FtpError& error);
  void Fail(std::exception_ptr error);
  // What a stop leaves: an order details file's lines back where the shop
  // has nothing of them.
  void GiveBackUnsentLines(Stage stage);
  Stage StageNow() const;
  // The files the transport names as broken off beside the one that failed
  // (sent side by side): unconfirmed where they may be whole at the shop;
  // `retrying`: each counts as this run's if found cut.
  void MarkAlsoBroken(bool retrying);
  // The connection is lost: the run logs in again (after `pause`) and goes
  // on where it stood.
  void TryAgain(Stage stage, int pauseSeconds, int attempt);
  void Reconnect();
  void Resume();
  // The order details file in flight when the connection was lost: what
  // the shop holds of it.
  void SettleDetails(const transfer::Transport::Sizes& sizes);
  // Whether every clash of the plan is a file of this run cut at the shop.
  bool OnlyOwnCutFiles(const NamePlanResult& result) const;
  // A pause of `seconds`, counted down in the status (`text` takes the
  // seconds left), then `then`.
  void Wait(int seconds, QString text, std::function<void()> then);
  void Tick();
  // Logs out, then ends in `phase`.
  void CloseThenEnd(Phase phase, const QString& text);
  void End(Phase phase);
  void Closed();

  transfer::Transport& transport_;
  receipt::Receipt& receipt_;
  Clock clock_;
  RunOrder* order_ = nullptr;
  transfer::FtpSettings settings_;
  std::vector<OrderConcern> concerns_;
  Phase phase_ = Phase::kIdle;
  bool connected_ = false;
  bool abortRequested_ = false;
  std::string startStamp_;
  std::optional<NamePlan> plan_;
  std::unique_ptr<transfer::OrderDetailsFile> details_;
  std::vector<qint64> detailsIds_;
  std::vector<Replacement> replacements_;
  std::size_t nextReplacement_ = 0;
  std::vector<RunFile> files_;
  std::vector<std::int64_t> sizes_;  // each file's bytes as its series began
  std::size_t confirmed_ = 0;        // of files_
  int filesInRun_ = 0;
  int filesDone_ = 0;
  std::int64_t doneBytes_ = 0;
  std::unique_ptr<transfer::RunProgress> progress_;
  qint64 inFlight_ = 0;
  QString file_;
  std::exception_ptr failure_;
  bool sentToTheEnd_ = false;
  Phase afterClose_ = Phase::kDone;
  // Trying again after a lost connection.
  RetryRule retry_;
  Stage resumeAt_ = Stage::kNames;
  bool resuming_ = false;
  // The run began on the login of an earlier run, which the server may have
  // ended while it stood idle.
  bool reusedLogin_ = false;
  bool passiveFromNowOn_ = false;
  // What was said of a login of this run that went on in the clear (the
  // login kept from the last run included); empty: none did.
  QString notEncrypted_;
  // Files of this run whose upload broke off: a copy at the shop under
  // their name with another size is theirs, cut.
  std::vector<qint64> broken_;
  // The order's details file broke off and its cut copy stays at the shop.
  bool detailsCut_ = false;
  int cutChecks_ = 0;
  QTimer tick_;
  int waitLeft_ = 0;
  QString waitText_;
  std::function<void()> afterWait_;
};

}  // namespace session
