#include "transfer/nameclash.h"

#include <algorithm>
#include <utility>

namespace transfer {
namespace {

bool IsLeadByte(unsigned char byte) {
  return byte >= 0x81 && byte <= 0xFE;
}

// The longest start of `text` of at most `most` bytes that does not end
// inside a double-byte character.
std::string CutAtCharacter(const std::string& text, std::size_t most) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t width =
        IsLeadByte(static_cast<unsigned char>(text[end])) && end + 1 < text.size() ? 2 : 1;
    if (end + width > most) break;
    end += width;
  }
  return text.substr(0, end);
}

// Where the extension starts: the last '.' that is not the first byte and
// not the trail byte of a double-byte character; npos when there is none.
std::size_t ExtensionStart(const std::string& name) {
  std::size_t dot = std::string::npos;
  for (std::size_t at = 0; at < name.size();) {
    const auto byte = static_cast<unsigned char>(name[at]);
    if (IsLeadByte(byte) && at + 1 < name.size()) {
      at += 2;
      continue;
    }
    if (name[at] == '.' && at > 0) dot = at;
    ++at;
  }
  return dot;
}

}  // namespace

std::string NumberedName(const std::string& name, int n, std::size_t maxBytes) {
  std::string mark = "(";
  mark += std::to_string(n);
  mark += ')';
  const std::size_t dot = ExtensionStart(name);
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  if (mark.size() + extension.size() > maxBytes) {
    extension = CutAtCharacter(extension, maxBytes > mark.size() ? maxBytes - mark.size() : 0);
  }
  const std::size_t room =
      maxBytes > mark.size() + extension.size() ? maxBytes - mark.size() - extension.size() : 0;
  return CutAtCharacter(stem, room) + mark + extension;
}

std::vector<NameOutcome> PlanNames(const std::vector<NameRequest>& requests,
                                   std::set<std::string> taken, const SizesAtShopFn& sizesAtShop) {
  NameRounds rounds(requests, std::move(taken));
  while (!rounds.Done()) rounds.Answer(sizesAtShop(rounds.Asking()));
  return rounds.Outcomes();
}

NameRounds::NameRounds(std::vector<NameRequest> requests, std::set<std::string> taken)
    : requests_(std::move(requests)),
      taken_(std::move(taken)),
      outcomes_(requests_.size()),
      next_(requests_.size(), 2) {
  for (const NameRequest& request : requests_) asking_.push_back(request.name);
}

void NameRounds::Answer(const std::vector<std::optional<std::int64_t>>& sizes) {
  if (done_) return;
  if (round_ < 0) {
    Sort(sizes);
  } else {
    // The candidates the shop holds go on to the next round.
    std::vector<std::size_t> still;
    for (std::size_t k = 0; k < asked_.size(); ++k) {
      if (k < sizes.size() && sizes[k]) {
        still.push_back(asked_[k]);
        continue;
      }
      outcomes_[asked_[k]].name = asking_[k];
    }
    clashing_ = std::move(still);
  }
  ++round_;
  if (clashing_.empty() || round_ >= kMaxRounds) {
    Finish();
    return;
  }
  NextRound();
}

// The shop's and the order's own clashes, in order: a name counts as taken
// from its first use on.
void NameRounds::Sort(const std::vector<std::optional<std::int64_t>>& held) {
  for (std::size_t i = 0; i < requests_.size(); ++i) {
    const NameRequest& request = requests_[i];
    NameOutcome& outcome = outcomes_[i];
    outcome.name = request.name;
    if (taken_.count(request.name) != 0) {
      outcome.kind = NameOutcome::Kind::kTwiceInOrder;
    } else if (i < held.size() && held[i]) {
      outcome.kind = request.unconfirmed && *held[i] == request.localSize
                         ? NameOutcome::Kind::kAlreadyWhole
                         : NameOutcome::Kind::kAtShop;
    }
    taken_.insert(request.name);
    if (outcome.kind == NameOutcome::Kind::kAtShop ||
        outcome.kind == NameOutcome::Kind::kTwiceInOrder)
      clashing_.push_back(i);
  }
}

// Each round asks the shop about the next candidate of every name still
// without a free one.
void NameRounds::NextRound() {
  asked_.clear();
  asking_.clear();
  for (const std::size_t i : clashing_) {
    std::string candidate;
    // Skip candidates the run uses already; the numbers are finite in
    // practice (a run holds few names), and each step takes a new number.
    do {
      candidate = NumberedName(requests_[i].name, next_[i]++, requests_[i].maxBytes);
    } while (taken_.count(candidate) != 0 && next_[i] < 100000);
    asked_.push_back(i);
    asking_.push_back(candidate);
    taken_.insert(candidate);
  }
}

// Past the rounds: the next number, unchecked (the server's refusal then
// tells).
void NameRounds::Finish() {
  for (const std::size_t i : clashing_)
    outcomes_[i].name = NumberedName(requests_[i].name, next_[i], requests_[i].maxBytes);
  clashing_.clear();
  asking_.clear();
  asked_.clear();
  done_ = true;
}

}  // namespace transfer
