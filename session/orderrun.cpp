#include "session/orderrun.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "order/cp950.h"
#include "transfer/orderdetails.h"

namespace session {
namespace {

QString FromCp(const std::string& cp950) {
  return QString::fromStdString(order::Cp950ToUtf8(cp950));
}

}  // namespace

OrderRun::OrderRun(transfer::Transport& transport, receipt::Receipt& receipt, Clock clock,
                   QObject* parent)
    : QObject(parent), transport_(transport), receipt_(receipt), clock_(std::move(clock)) {
  // The transport's operations end with one signal each; the phase says
  // which step it ends.
  connect(&transport_, &transfer::Transport::loggedIn, this, [this] {
    if (phase_ == Phase::kConnecting) LoggedIn();
  });
  connect(&transport_, &transfer::Transport::sizesKnown, this,
          [this](const transfer::Transport::Sizes& sizes) {
            if (phase_ == Phase::kCheckingNames) NamesKnown(sizes);
          });
  connect(&transport_, &transfer::Transport::fileSent, this,
          [this](std::size_t index, std::int64_t bytes) {
            if (phase_ == Phase::kFiles) {
              receipt_.AddFile(files_[index].remoteName, bytes);
              FileSent(index);
            }
          });
  connect(&transport_, &transfer::Transport::seriesDone, this, [this] {
    switch (phase_) {
      case Phase::kSendingDetails: {
        // The shop has these lines now.
        receipt_.AddDetails(details_->Path(), details_->Name());
        order_->Described(detailsIds_, *details_);
        details_.reset();
        SendNextReplacement();
        break;
      }
      case Phase::kReplacements:
        receipt_.AddDetails(details_->Path(), details_->Name());
        order_->Replaced(replacements_[nextReplacement_++]);
        details_.reset();
        SendNextReplacement();
        break;
      case Phase::kFiles:
        SeriesDone();
        break;
      default:
        break;
    }
  });
  connect(&transport_, &transfer::Transport::failed, this, [this](const transfer::FtpError& error) {
    if (Active() && phase_ != Phase::kClosing) Failed(error);
  });
  connect(&transport_, &transfer::Transport::closed, this, [this] {
    if (phase_ == Phase::kClosing) Closed();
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
  confirmed_ = 0;
  startStamp_ = transfer::MakeTimeStamp(clock_());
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
  // Nothing waits: the login was all.
  if (entries.empty()) {
    End(Phase::kDone);
    return;
  }
  // Nothing goes before the names are settled with the customer.
  SetPhase(Phase::kCheckingNames);
  emit status(QStringLiteral("檢查檔名"));
  plan_.emplace(std::move(entries));
  AskNextNames();
}

void OrderRun::AskNextNames() {
  if (plan_->Done()) {
    Settle(true);
    return;
  }
  transport_.BeginSizes(plan_->Asking());
}

void OrderRun::NamesKnown(const transfer::Transport::Sizes& sizes) {
  plan_->Answer(sizes);
  if (!plan_->Done()) {
    transport_.BeginSizes(plan_->Asking());
    return;
  }
  const NamePlanResult& result = plan_->Result();
  // The files the shop holds whole leave the order, listed in the receipt.
  for (const NamePlanResult::Whole& whole : result.whole) {
    receipt_.AddFile(whole.name, whole.bytes, true);
    order_->LeaveWhole(whole.id);
  }
  if (result.clashes.isEmpty()) {
    Settle(true);
    return;
  }
  SetPhase(Phase::kAwaitingAnswer);
  emit question(NamePlan::Question(result.clashes));
}

void OrderRun::Answer(bool accepted) {
  if (phase_ == Phase::kAwaitingAnswer) Settle(accepted);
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
  if (order_->Entries().empty()) {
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

void OrderRun::SendFiles() {
  emit status(QStringLiteral("傳檔中"));
  SetPhase(Phase::kFiles);
  files_ = order_->FilesToSend();
  confirmed_ = 0;
  doneBytes_ = 0;
  sizes_.clear();
  std::int64_t total = 0;
  for (const RunFile& file : files_) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file.local, error);
    sizes_.push_back(error ? 0 : static_cast<std::int64_t>(size));
    total += sizes_.back();
  }
  progress_ = std::make_unique<transfer::RunProgress>(total);
  emit filesStarting();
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
  confirmed_ = index + 1;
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
  const std::int64_t current =
      inFlight_ != 0 && confirmed_ < sizes_.size()
          ? std::clamp<std::int64_t>(transport_.BytesSent(), 0, sizes_[confirmed_])
          : 0;
  progress_->Sent(doneBytes_ + current);
}

void OrderRun::SeriesDone() {
  inFlight_ = 0;
  sentToTheEnd_ = true;
  abortRequested_ = false;
  CloseThenEnd(Phase::kDone, QStringLiteral("傳送完畢"));
}

void OrderRun::Failed(const transfer::FtpError& error) {
  if (phase_ == Phase::kConnecting) connected_ = false;
  // The order details file that failed: the shop has nothing of its lines.
  if (details_) {
    if (phase_ == Phase::kSendingDetails) order_->NotDescribed(detailsIds_, *details_);
    details_.reset();
  }
  // The file that failed after its last byte may be whole at the shop: the
  // next run asks the shop before it sends it again. The files after it
  // are untouched.
  if (phase_ == Phase::kFiles && confirmed_ < files_.size() && error.Unconfirmed())
    order_->MarkUnconfirmed(files_[confirmed_].id);
  inFlight_ = 0;
  // The customer's own 中斷上傳 is no error: the files not confirmed wait
  // for the next run.
  if (abortRequested_) {
    abortRequested_ = false;
    CloseThenEnd(Phase::kAborted, QStringLiteral("已中斷上傳"));
    return;
  }
  Fail(std::make_exception_ptr(error));
}

void OrderRun::Fail(std::exception_ptr error) {
  failure_ = std::move(error);
  inFlight_ = 0;
  End(Phase::kFailed);
}

void OrderRun::Abort() {
  abortRequested_ = true;
  if (Active()) transport_.Abort();
}

void OrderRun::CloseThenEnd(Phase phase, const QString& text) {
  emit status(text);
  afterClose_ = phase;
  connected_ = false;
  SetPhase(Phase::kClosing);
  transport_.BeginDisconnect();
}

void OrderRun::Closed() {
  End(afterClose_);
}

void OrderRun::End(Phase phase) {
  details_.reset();
  progress_.reset();
  receipt_.CloseList();
  SetPhase(phase);
  emit finished();
}

}  // namespace session
