/*
 * Settles the names for one run in two stages, each driven by its own NameRounds: first the names
 * of the waiting files, then those of the order details files, which are built from the outcomes
 * of the first. The caller sends the names of Asking() to the shop and hands the sizes to Answer()
 * until Done(). Advance() moves from stage to stage, and Finish() turns the outcomes into the
 * result. Entries, requests and outcomes are matched by index throughout, so none of these lists
 * may be reordered or filtered on its own.
 */
#include "session/nameplan.h"

#include <set>
#include <utility>

#include "session/cp950text.h"

namespace session {
namespace {

using Kind = transfer::NameOutcome::Kind;

// The longest name of an order details file the shop's server takes.
constexpr std::size_t kDetailsNameBytes = 255;

// A file already whole at the shop is no clash: it needs no new name, only to leave the order.
bool Clashes(Kind kind) {
  return kind == Kind::kAtShop || kind == Kind::kTwiceInOrder;
}

QString ClashLine(const std::string& oldName, const std::string& newName, Kind kind, bool details) {
  QString why = kind == Kind::kTwiceInOrder ? QStringLiteral("本次訂單中檔名重複")
                                            : QStringLiteral("輸出中心已有同名檔案");
  if (details) why = QStringLiteral("輸出明細, ") + why;
  return QStringLiteral("  %1  →  %2  (%3)").arg(FromCp(oldName), FromCp(newName), why);
}

// "$" + X + ".txt" -> X.
std::string DetailsFirstOf(const std::string& detailsName) {
  // Five bytes go, one in front and four behind, without being looked at: "$a.jpg.txt" has 10
  // bytes and leaves the 5 of "a.jpg".
  return detailsName.substr(1, detailsName.size() - 5);
}

// Asking() returns a reference, so its empty answer needs an object that outlives the call.
const std::vector<std::string> kNothing;

}  // namespace

NamePlan::NamePlan(std::vector<PlanEntry> entries, std::vector<Withdrawal> withdrawals)
    : entries_(std::move(entries)), withdrawals_(std::move(withdrawals)) {
  // One request per entry, in the same order; Finish() reads both by the same index.
  for (const PlanEntry& entry : entries_)
    requests_.push_back(
        {entry.name, entry.localSize, entry.unconfirmed, transfer::kNameColumnBytes});
  files_.emplace(requests_, std::set<std::string>{});
  Advance();
}

const std::vector<std::string>& NamePlan::Asking() const {
  switch (stage_) {
    case Stage::kFiles:
      return files_->Asking();
    case Stage::kDetails:
      return details_->Asking();
    case Stage::kDone:
      break;
  }
  return kNothing;
}

void NamePlan::Answer(const std::vector<std::optional<std::int64_t>>& sizes) {
  // The stage changes only in Advance(), so one answer never reaches both rounds.
  if (stage_ == Stage::kFiles) files_->Answer(sizes);
  if (stage_ == Stage::kDetails) details_->Answer(sizes);
  Advance();
}

void NamePlan::Advance() {
  for (;;) {
    // PlanDetails() sets the next stage, so the check below already looks at the details rounds in
    // the same pass.
    if (stage_ == Stage::kFiles && files_->Done()) PlanDetails();
    if (stage_ == Stage::kDetails && details_->Done()) Finish();
    if (stage_ == Stage::kDone || !Asking().empty()) return;
    // Nothing to ask the shop (no names at this stage): the empty answer.
    if (stage_ == Stage::kFiles)
      files_->Answer({});
    else
      details_->Answer({});
  }
}

void NamePlan::PlanDetails() {
  const std::vector<transfer::NameOutcome>& files = files_->Outcomes();
  // The details rounds start with the files' final names as taken, so that no details file gets
  // the name of a file in the run.
  std::set<std::string> taken;
  for (const transfer::NameOutcome& outcome : files) taken.insert(outcome.name);
  // The order's details file, named after its first new line's file, then
  // one per line the shop has under a name that changes.
  for (std::size_t i = 0; i < files.size(); ++i) {
    // All new lines share one details file, hence the break after the first line that is neither
    // whole at the shop nor described.
    if (files[i].kind == Kind::kAlreadyWhole || entries_[i].described) continue;
    detailsRequests_.push_back({"$" + files[i].name + ".txt", -1, false, kDetailsNameBytes});
    detailsOf_.push_back(-1);
    break;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!entries_[i].described || !Clashes(files[i].kind)) continue;
    detailsRequests_.push_back({"$" + files[i].name + ".txt", -1, false, kDetailsNameBytes});
    detailsOf_.push_back(static_cast<int>(i));
  }
  // Then one notice per file withdrawn, named by its line's file as every
  // order details file is.
  for (std::size_t k = 0; k < withdrawals_.size(); ++k) {
    detailsRequests_.push_back({"$" + withdrawals_[k].name + ".txt", -1, false, kDetailsNameBytes});
    // Withdrawals are numbered on from the entries: with 3 entries, withdrawal 1 is kept as 4.
    detailsOf_.push_back(static_cast<int>(entries_.size() + k));
  }
  details_.emplace(detailsRequests_, std::move(taken));
  stage_ = Stage::kDetails;
}

void NamePlan::Finish() {
  stage_ = Stage::kDone;
  const std::vector<transfer::NameOutcome>& files = files_->Outcomes();
  const std::vector<transfer::NameOutcome>& details = details_->Outcomes();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].kind == Kind::kAlreadyWhole)
      result_.whole.push_back({entries_[i].id, files[i].name, requests_[i].localSize});
    if (!Clashes(files[i].kind)) continue;
    result_.renames.push_back({entries_[i].id, files[i].name, entries_[i].described});
    result_.clashes << ClashLine(requests_[i].name, files[i].name, files[i].kind, false);
  }
  // With 3 entries, a detailsOf_ of -1 is the order's own file, 2 is entry 2 and 4 is withdrawal
  // 1. The entry count is cast to int for the comparison, as an unsigned one would turn -1 into a
  // huge number and take it for a notice.
  for (std::size_t k = 0; k < details.size(); ++k) {
    // A notice takes a free name without a word: nothing of it is printed.
    if (detailsOf_[k] >= static_cast<int>(entries_.size())) {
      const Withdrawal& withdrawal =
          withdrawals_[static_cast<std::size_t>(detailsOf_[k]) - entries_.size()];
      result_.replacements.push_back(
          {withdrawal.id, withdrawal.name, {}, DetailsFirstOf(details[k].name)});
      continue;
    }
    if (details[k].kind != Kind::kFree)
      result_.clashes << ClashLine(detailsRequests_[k].name, details[k].name, details[k].kind,
                                   true);
    if (detailsOf_[k] < 0) {
      result_.detailsFirst = DetailsFirstOf(details[k].name);
      result_.detailsRenamed = details[k].kind != Kind::kFree;
      continue;
    }
    const auto i = static_cast<std::size_t>(detailsOf_[k]);
    result_.replacements.push_back(
        {entries_[i].id, requests_[i].name, files[i].name, DetailsFirstOf(details[k].name)});
  }
}

QString NamePlan::Question(const QStringList& clashes) {
  return QStringLiteral(
             "下列檔名已在輸出中心, 或在本次訂單中重複; 以原檔名上傳會被拒絕或印錯檔案:\n\n") +
         clashes.join(u'\n') +
         QStringLiteral(
             "\n\n按「確定」改用右邊的新檔名上傳 (訂單明細也列新檔名); "
             "按「取消」則不上傳任何檔案。");
}

}  // namespace session
