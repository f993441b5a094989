#include "session/orderrun.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "session/cp950text.h"
#include "transfer/orderdetails.h"

namespace session {
namespace {

std::int64_t LocalSize(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

// A copy of a file of this run cut at the shop is looked at this often, so
// many times, for the shop's server to remove it (it does once it finds the
// broken connection), before the file goes under a free name instead.
constexpr int kCutRecheckSeconds = 10;
constexpr int kCutChecks = 6;

}  // namespace

OrderRun::OrderRun(transfer::Transport& transport, receipt::Receipt& receipt, Clock clock,
                   QObject* parent)
    : QObject(parent), transport_(transport), receipt_(receipt), clock_(std::move(clock)) {
  tick_.setInterval(1000);
  connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
  // The transport's operations end with one signal each; the phase says
  // which step it ends.
  connect(&transport_, &transfer::Transport::loggedIn, this, [this] {
    if (phase_ != Phase::kConnecting) return;
    connected_ = true;
    if (resuming_)
      Resume();
    else
      LoggedIn();
  });
  connect(&transport_, &transfer::Transport::sizesKnown, this,
          [this](const transfer::Transport::Sizes& sizes) {
            if (phase_ == Phase::kCheckingNames)
              NamesKnown(sizes);
            else if (phase_ == Phase::kSettling)
              SettleDetails(sizes);
          });
  connect(&transport_, &transfer::Transport::fileSent, this,
          [this](std::size_t index, std::int64_t bytes) {
            if (phase_ != Phase::kFiles) return;
            receipt_.AddFile(files_[index].remoteName, bytes);
            FileSent(index);
          });
  connect(&transport_, &transfer::Transport::seriesDone, this, [this] {
    // One step ends; the next may begin inside it (and change the phase).
    switch (phase_) {
      case Phase::kSendingDetails:
        DetailsConfirmed();
        break;
      case Phase::kReplacements:
        ReplacementConfirmed();
        break;
      case Phase::kFiles:
        SeriesDone();
        break;
      default:
        break;
    }
  });
  connect(&transport_, &transfer::Transport::failed, this, [this](const transfer::FtpError& error) {
    if (Active() && phase_ != Phase::kClosing && phase_ != Phase::kWaitingToRetry) Failed(error);
  });
  connect(&transport_, &transfer::Transport::closed, this, [this] {
    if (phase_ == Phase::kClosing) Closed();
  });
  // A login that went on in the clear is told once, in the status and in
  // the receipt before what it sends; the run's last word says it again.
  connect(&transport_, &transfer::Transport::notEncrypted, this, [this](bool loginToo) {
    if (!Active()) return;
    notEncrypted_ = loginToo ? QStringLiteral(
                                   "此次傳送未加密: 加密連線被拒絕 (輸出中心的伺服器不支援, "
                                   "或線路上有人阻擋), 帳號、密碼與檔案都以明文送出")
                             : QStringLiteral(
                                   "此次傳送未加密: 加密的資料連線被拒絕 (輸出中心的伺服器不支援, "
                                   "或線路上有人阻擋), 檔案以明文送出; 帳號與密碼有加密");
    receipt_.Note(notEncrypted_);
    emit status(notEncrypted_);
  });
}

bool OrderRun::Active() const {
  switch (phase_) {
    case Phase::kIdle:
    case Phase::kDone:
    case Phase::kFailed:
    case Phase::kAborted:
    case Phase::kCanceled:
      return false;
    default:
      return true;
  }
}

void OrderRun::SetPhase(Phase phase) {
  if (phase_ == phase) return;
  phase_ = phase;
  emit phaseChanged(phase);
}

void OrderRun::Start(RunOrder& order, const transfer::FtpSettings& settings) {
  if (Active()) return;
  order_ = &order;
  settings_ = settings;
  if (passiveFromNowOn_) settings_.passive = true;
  abortRequested_ = false;
  failure_ = nullptr;
  sentToTheEnd_ = false;
  file_.clear();
  inFlight_ = 0;
  plan_.reset();
  details_.reset();
  replacements_.clear();
  nextReplacement_ = 0;
  files_.clear();
  sizes_.clear();
  confirmed_ = 0;
  filesInRun_ = 0;
  filesDone_ = 0;
  doneBytes_ = 0;
  progress_.reset();
  retry_.Recovered();
  resuming_ = false;
  broken_.clear();
  detailsCut_ = false;
  cutChecks_ = 0;
  startStamp_ = transfer::MakeTimeStamp(clock_());
  // A waiting file that cannot be read ends the run before anything goes:
  // the shop's order list never names a file the run knows it cannot send.
  std::string why;
  if (const std::optional<RunFile> unreadable = order.FirstUnreadable(&why)) {
    file_ = FromCp(unreadable->remoteName);
    Fail(
        std::make_exception_ptr(transfer::FtpError(transfer::FtpErrorKind::kLocalUnreadable, why)));
    return;
  }
  // What the shop would get wrong is asked once, before anything goes; the
  // customer may send it as it is.
  concerns_ = order.Concerns();
  if (!concerns_.empty()) {
    SetPhase(Phase::kConfirming);
    emit question(ConcernQuestion(concerns_));
    return;
  }
  Begin();
}

void OrderRun::Begin() {
  // A login kept from the last run keeps what was said of it; a note the
  // last run had no line for goes with it.
  if (!connected_) notEncrypted_.clear();
  receipt_.Note(notEncrypted_);
  reusedLogin_ = connected_;
  if (connected_) {
    LoggedIn();
    return;
  }
  SetPhase(Phase::kConnecting);
  transport_.BeginConnect(settings_);
}

void OrderRun::LoggedIn() {
  connected_ = true;
  std::vector<PlanEntry> entries = order_->Entries();
  std::vector<Withdrawal> withdrawals = order_->Withdrawals();
  // Nothing waits: the login was all.
  if (entries.empty() && withdrawals.empty() && !resuming_) {
    End(Phase::kDone);
    return;
  }
  // Nothing goes before the names are settled with the customer.
  SetPhase(Phase::kCheckingNames);
  emit status(QStringLiteral("檢查檔名"));
  plan_.emplace(std::move(entries), std::move(withdrawals));
  AskNextNames();
}

void OrderRun::AskNextNames() {
  if (plan_->Done()) {
    NamesKnown({});
    return;
  }
  transport_.BeginSizes(plan_->Asking());
}

void OrderRun::NamesKnown(const transfer::Transport::Sizes& sizes) {
  if (!plan_->Done()) plan_->Answer(sizes);
  if (!plan_->Done()) {
    transport_.BeginSizes(plan_->Asking());
    return;
  }
  reusedLogin_ = false;
  const NamePlanResult& result = plan_->Result();
  // The files the shop holds whole leave the order, listed in the receipt
  // (once: a file of this run found whole after a lost connection may be
  // listed already).
  for (const NamePlanResult::Whole& whole : result.whole) {
    receipt_.AddFile(whole.name, whole.bytes, true);
    if (progress_) {
      doneBytes_ += whole.bytes;
      ++filesDone_;
    }
    order_->LeaveWhole(whole.id);
  }
  if (result.clashes.isEmpty()) {
    Settle(true);
    return;
  }
  // A file of this run cut at the shop by the lost connection: its copy
  // goes once the shop's server finds the broken connection; then, or
  // after a while, the file goes on without asking the customer.
  if (OnlyOwnCutFiles(result)) {
    // (Its own cut order details file was waited for already.)
    if (cutChecks_ < kCutChecks && !detailsCut_) {
      ++cutChecks_;
      Wait(kCutRecheckSeconds, QStringLiteral("等待輸出中心清除中斷的檔案, %1 秒後再檢查"),
           [this] { LoggedIn(); });
      return;
    }
    Settle(true);
    return;
  }
  SetPhase(Phase::kAwaitingAnswer);
  emit question(NamePlan::Question(result.clashes));
}

bool OrderRun::OnlyOwnCutFiles(const NamePlanResult& result) const {
  const qsizetype own = static_cast<qsizetype>(result.renames.size()) +
                        (detailsCut_ && result.detailsRenamed ? 1 : 0);
  if (own == 0 || result.clashes.size() != own) return false;
  return std::all_of(result.renames.begin(), result.renames.end(), [this](const auto& rename) {
    return std::find(broken_.begin(), broken_.end(), rename.id) != broken_.end();
  });
}

void OrderRun::Answer(bool accepted) {
  if (phase_ == Phase::kAwaitingAnswer) {
    Settle(accepted);
  } else if (phase_ == Phase::kConfirming) {
    if (accepted) {
      Begin();
      return;
    }
    // Nothing was sent, nor logged in for.
    emit status(QStringLiteral("已取消上傳"));
    End(Phase::kCanceled);
  }
}

void OrderRun::Settle(bool accepted) {
  if (!accepted) {
    CloseThenEnd(Phase::kCanceled, QStringLiteral("已取消上傳"));
    return;
  }
  const NamePlanResult& result = plan_->Result();
  for (const NamePlanResult::Rename& rename : result.renames)
    order_->Rename(rename.id, rename.name, rename.described);
  replacements_ = result.replacements;
  nextReplacement_ = 0;
  if (order_->Entries().empty() && replacements_.empty()) {
    sentToTheEnd_ = resuming_;
    CloseThenEnd(Phase::kDone, QStringLiteral("傳送完畢"));
    return;
  }
  emit status(QStringLiteral("傳檔中"));
  SendDetails();
}

void OrderRun::SendDetails() {
  // An order whose details already reached the shop is continued: only the
  // lines of entries added since are described, in a file of their own.
  const std::string& first = plan_->Result().detailsFirst;
  try {
    if (!first.empty()) file_ = FromCp(transfer::OrderDetailsName(first));
    detailsIds_.clear();
    details_ = order_->WriteDetails(first, startStamp_, &detailsIds_);
  } catch (...) {
    Fail(std::current_exception());
    return;
  }
  if (!details_) {
    SendNextReplacement();
    return;
  }
  SetPhase(Phase::kSendingDetails);
  emit status(QStringLiteral("傳送輸出明細"));
  transport_.BeginSeries({{details_->Path(), details_->Name()}});
}

void OrderRun::DetailsConfirmed() {
  // The shop has these lines now.
  receipt_.AddDetails(details_->Path(), details_->Name());
  order_->Described(detailsIds_, *details_);
  details_.reset();
  retry_.Recovered();
  SendNextReplacement();
}

void OrderRun::SendNextReplacement() {
  // Lines the shop has under names that changed: each gets its short order
  // details file under the new name before its file goes.
  if (nextReplacement_ >= replacements_.size()) {
    SendFiles();
    return;
  }
  const Replacement& replacement = replacements_[nextReplacement_];
  SetPhase(Phase::kReplacements);
  emit status(QStringLiteral("傳送輸出明細"));
  file_ = FromCp("$" + replacement.detailsFirst + ".txt");
  try {
    details_ = order_->WriteReplacement(replacement, startStamp_);
  } catch (...) {
    Fail(std::current_exception());
    return;
  }
  transport_.BeginSeries({{details_->Path(), details_->Name()}});
}

void OrderRun::ReplacementConfirmed() {
  receipt_.AddDetails(details_->Path(), details_->Name());
  order_->Replaced(replacements_[nextReplacement_++]);
  details_.reset();
  retry_.Recovered();
  SendNextReplacement();
}

void OrderRun::SendFiles() {
  emit status(QStringLiteral("傳檔中"));
  SetPhase(Phase::kFiles);
  files_ = order_->FilesToSend();
  confirmed_ = 0;
  sizes_.clear();
  std::int64_t total = 0;
  for (const RunFile& file : files_) {
    sizes_.push_back(LocalSize(file.local));
    total += sizes_.back();
  }
  // The figures cover the run's files from the first series on; a series
  // after a lost connection goes on counting.
  if (!progress_) {
    progress_ = std::make_unique<transfer::RunProgress>(total);
    filesInRun_ = static_cast<int>(files_.size());
    emit filesStarting();
  }
  // 中斷上傳 pressed while nothing was going out stops the run before the
  // files.
  if (std::exchange(abortRequested_, false)) {
    CloseThenEnd(Phase::kAborted, QStringLiteral("已中斷上傳"));
    return;
  }
  if (files_.empty()) {
    SeriesDone();
    return;
  }
  inFlight_ = files_.front().id;
  file_ = FromCp(files_.front().remoteName);
  emit fileChanged();
  std::vector<transfer::Transport::File> series;
  series.reserve(files_.size());
  for (const RunFile& file : files_) series.push_back({file.local, file.remoteName});
  transport_.BeginSeries(series);
}

void OrderRun::FileSent(std::size_t index) {
  order_->Sent(files_[index].id);
  doneBytes_ += sizes_[index];
  ++filesDone_;
  confirmed_ = index + 1;
  retry_.Recovered();
  if (confirmed_ < files_.size()) {
    inFlight_ = files_[confirmed_].id;
    file_ = FromCp(files_[confirmed_].remoteName);
  } else {
    inFlight_ = 0;
  }
  emit fileChanged();
}

void OrderRun::TrackProgress() {
  if (!progress_) return;
  std::int64_t current =
      inFlight_ != 0 && confirmed_ < sizes_.size()
          ? std::clamp<std::int64_t>(transport_.BytesSent(), 0, sizes_[confirmed_])
          : 0;
  // Files after it going out side by side (at most what they hold).
  if (const std::int64_t ahead = transport_.BytesSentAhead();
      ahead > 0 && inFlight_ != 0 && confirmed_ < sizes_.size()) {
    std::int64_t after = 0;
    for (std::size_t k = confirmed_ + 1; k < sizes_.size() && after < ahead; ++k)
      after += sizes_[k];
    current += std::min(ahead, after);
  }
  progress_->Sent(doneBytes_ + current);
}

void OrderRun::SeriesDone() {
  inFlight_ = 0;
  sentToTheEnd_ = true;
  abortRequested_ = false;
  CloseThenEnd(Phase::kDone, QStringLiteral("傳送完畢"));
}

OrderRun::Stage OrderRun::StageNow() const {
  switch (phase_) {
    case Phase::kSendingDetails:
      return Stage::kDetails;
    case Phase::kReplacements:
      return Stage::kReplacements;
    case Phase::kFiles:
      return Stage::kFiles;
    case Phase::kConnecting:
    case Phase::kSettling:
      // Logging in (or asking) again: where the run stood before.
      return resuming_ ? resumeAt_ : Stage::kNames;
    default:
      return Stage::kNames;
  }
}

void OrderRun::GiveBackUnsentLines(Stage stage) {
  if (!details_) return;
  if (stage == Stage::kDetails) order_->NotDescribed(detailsIds_, *details_);
  details_.reset();
}

void OrderRun::Failed(const transfer::FtpError& error) {
  using Kind = transfer::FtpErrorKind;
  const Stage stage = StageNow();
  const Kind kind = error.GetKind();
  if (phase_ == Phase::kConnecting) connected_ = false;
  // The customer's own 中斷上傳 is no error: the files not confirmed wait
  // for the next run.
  if (abortRequested_) {
    GiveBackUnsentLines(stage);
    if (stage == Stage::kFiles && confirmed_ < files_.size() && error.Unconfirmed())
      order_->MarkUnconfirmed(files_[confirmed_].id);
    if (stage == Stage::kFiles) MarkAlsoBroken(false);
    inFlight_ = 0;
    abortRequested_ = false;
    CloseThenEnd(Phase::kAborted, QStringLiteral("已中斷上傳"));
    return;
  }
  // Active mode finds no way through (the server refuses PORT, cannot
  // connect back and says so with 425, or its connection never comes, as
  // behind a router without an FTP helper), or a stranger connected to the
  // client's data port first: passive from now on, at once, and once only.
  const bool noDataConnection =
      kind == Kind::kDataConnectionRefused || kind == Kind::kDataConnectionTimedOut ||
      kind == Kind::kDataConnectionStranger || error.Reply().rfind("425", 0) == 0;
  if (noDataConnection && settings_.tls == transfer::FtpTls::kOff && !settings_.passive) {
    passiveFromNowOn_ = true;
    settings_.passive = true;
    TryAgain(stage, 0, 0);
    return;
  }
  // The login this run took over from the last was ended by the server
  // while it stood idle ("421 Timeout."): a new one at once.
  if (reusedLogin_ && stage == Stage::kNames && RetryRule::IsLostConnection(kind, false)) {
    reusedLogin_ = false;
    TryAgain(stage, 0, 0);
    return;
  }
  reusedLogin_ = false;
  std::chrono::seconds pause{};
  if (retry_.NextAttempt(kind, &pause)) {
    TryAgain(stage, static_cast<int>(pause.count()), retry_.Attempts());
    return;
  }
  // Given up: the order details file that failed leaves the shop nothing
  // of its lines; the file that failed after its last byte may be whole at
  // the shop (the next run asks the shop before it sends it again); the
  // files after it are untouched.
  GiveBackUnsentLines(stage);
  if (stage == Stage::kFiles && confirmed_ < files_.size() && error.Unconfirmed())
    order_->MarkUnconfirmed(files_[confirmed_].id);
  if (stage == Stage::kFiles) MarkAlsoBroken(false);
  Fail(std::make_exception_ptr(error));
}

void OrderRun::MarkAlsoBroken(bool retrying) {
  // Files that went out beside the failed one and broke off with it: as
  // the failed one, each may be whole at the shop, or cut there by this run.
  for (const transfer::Transport::Broken& broken : transport_.AlsoBroken()) {
    if (broken.index >= files_.size()) continue;
    const qint64 id = files_[broken.index].id;
    if (retrying || broken.unconfirmed) order_->MarkUnconfirmed(id);
    if (retrying && std::find(broken_.begin(), broken_.end(), id) == broken_.end())
      broken_.push_back(id);
  }
}

void OrderRun::TryAgain(Stage stage, int pauseSeconds, int attempt) {
  resumeAt_ = stage;
  resuming_ = true;
  connected_ = false;
  // The file in flight broke off: the shop may hold it whole, cut, or not
  // at all; the names are asked again before anything more goes.
  if (stage == Stage::kFiles && confirmed_ < files_.size()) {
    const qint64 id = files_[confirmed_].id;
    order_->MarkUnconfirmed(id);
    if (std::find(broken_.begin(), broken_.end(), id) == broken_.end()) broken_.push_back(id);
    MarkAlsoBroken(true);
  }
  inFlight_ = 0;
  emit fileChanged();
  if (pauseSeconds <= 0) {
    Reconnect();
    return;
  }
  // "%1" stays for the seconds left.
  Wait(pauseSeconds,
       QStringLiteral("連線中斷, %1 秒後重試 (第 ") + QString::number(attempt) +
           QStringLiteral(" 次)"),
       [this] { Reconnect(); });
}

void OrderRun::Reconnect() {
  SetPhase(Phase::kConnecting);
  transport_.BeginConnect(settings_);
}

void OrderRun::Resume() {
  if (std::exchange(abortRequested_, false)) {
    GiveBackUnsentLines(resumeAt_);
    CloseThenEnd(Phase::kAborted, QStringLiteral("已中斷上傳"));
    return;
  }
  switch (resumeAt_) {
    case Stage::kNames:
    case Stage::kFiles:
      // The names again: a file found whole leaves, one absent goes again,
      // one cut is waited for; then the rest.
      LoggedIn();
      return;
    case Stage::kDetails:
    case Stage::kReplacements:
      if (!details_) {
        LoggedIn();
        return;
      }
      SetPhase(Phase::kSettling);
      transport_.BeginSizes({details_->Name()});
      return;
  }
}

void OrderRun::SettleDetails(const transfer::Transport::Sizes& sizes) {
  const std::optional<std::int64_t> held = sizes.empty() ? std::nullopt : sizes.front();
  const bool lines = resumeAt_ == Stage::kDetails;
  if (held && *held == LocalSize(details_->Path())) {
    // It arrived whole; only its reply was lost.
    SetPhase(lines ? Phase::kSendingDetails : Phase::kReplacements);
    if (lines)
      DetailsConfirmed();
    else
      ReplacementConfirmed();
    return;
  }
  if (!held) {
    // Nothing of it there: it goes again.
    SetPhase(lines ? Phase::kSendingDetails : Phase::kReplacements);
    emit status(QStringLiteral("傳送輸出明細"));
    transport_.BeginSeries({{details_->Path(), details_->Name()}});
    return;
  }
  if (cutChecks_ < kCutChecks) {
    ++cutChecks_;
    Wait(kCutRecheckSeconds, QStringLiteral("等待輸出中心清除中斷的檔案, %1 秒後再檢查"), [this] {
      SetPhase(Phase::kSettling);
      transport_.BeginSizes({details_->Name()});
    });
    return;
  }
  // Still cut: the lines go back and the names are settled anew; the order
  // details file then takes a free name without asking (the cut copy is
  // this run's).
  detailsCut_ = lines;
  GiveBackUnsentLines(resumeAt_);
  LoggedIn();
}

void OrderRun::Wait(int seconds, QString text, std::function<void()> then) {
  waitLeft_ = seconds;
  waitText_ = std::move(text);
  afterWait_ = std::move(then);
  emit status(waitText_.arg(waitLeft_));
  SetPhase(Phase::kWaitingToRetry);
  // A listener of the phase may have ended the run (中斷上傳).
  if (phase_ == Phase::kWaitingToRetry) tick_.start();
}

void OrderRun::Tick() {
  if (phase_ != Phase::kWaitingToRetry) {
    tick_.stop();
    return;
  }
  if (--waitLeft_ > 0) {
    emit status(waitText_.arg(waitLeft_));
    return;
  }
  tick_.stop();
  std::function<void()> then = std::move(afterWait_);
  then();
}

void OrderRun::Fail(std::exception_ptr error) {
  failure_ = std::move(error);
  inFlight_ = 0;
  End(Phase::kFailed);
}

void OrderRun::Abort() {
  abortRequested_ = true;
  if (!Active()) return;
  if (phase_ == Phase::kConfirming) {
    // The customer has not answered the question before sending: nothing
    // began, and the answer changes nothing any more.
    abortRequested_ = false;
    emit status(QStringLiteral("已中斷上傳"));
    End(Phase::kAborted);
    return;
  }
  if (phase_ == Phase::kWaitingToRetry) {
    // Nothing is under way: the run ends now.
    tick_.stop();
    abortRequested_ = false;
    GiveBackUnsentLines(resumeAt_);
    CloseThenEnd(Phase::kAborted, QStringLiteral("已中斷上傳"));
    return;
  }
  transport_.Abort();
}

void OrderRun::CloseThenEnd(Phase phase, const QString& text) {
  emit status(notEncrypted_.isEmpty() ? text : text + QStringLiteral(" (此次傳送未加密)"));
  afterClose_ = phase;
  connected_ = false;
  SetPhase(Phase::kClosing);
  transport_.BeginDisconnect();
}

void OrderRun::Closed() {
  End(afterClose_);
}

void OrderRun::End(Phase phase) {
  tick_.stop();
  details_.reset();
  progress_.reset();
  receipt_.CloseList();
  SetPhase(phase);
  emit finished();
}

}  // namespace session
