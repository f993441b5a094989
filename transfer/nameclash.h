#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Names of an order run that the shop already holds, or that the order holds
// twice, and free names in their place. Names are code page 950 bytes, as
// they go to the server. Toolkit-free; the sizes come from the server (SIZE)
// through a function.
namespace transfer {

// The longest file name the order's name column holds.
inline constexpr std::size_t kNameColumnBytes = 30;

// `name` with "(n)" before its extension: "海報.jpg" -> "海報(2).jpg",
// ".bashrc" -> ".bashrc(2)", "a" -> "a(2)". The stem is cut, never inside a
// double-byte character, so the result holds at most `maxBytes` bytes (an
// extension that leaves no room for a stem is cut instead).
std::string NumberedName(const std::string& name, int n, std::size_t maxBytes = kNameColumnBytes);

// Asks the shop for the sizes of `names`: one answer per name, nothing where
// the shop holds no such file (or does not tell).
using SizesAtShopFn =
    std::function<std::vector<std::optional<std::int64_t>>(const std::vector<std::string>&)>;

struct NameRequest {
  std::string name;
  // The local file's size; -1 for a file whose size does not matter.
  std::int64_t localSize = -1;
  // An earlier upload of this file ended after its last byte, before the
  // server's final reply: where the shop holds the name with the local
  // size, the file is there whole.
  bool unconfirmed = false;
  std::size_t maxBytes = kNameColumnBytes;
};

struct NameOutcome {
  enum class Kind {
    kFree,          // the name is free: send under it
    kAlreadyWhole,  // the shop holds this file whole: nothing to send
    kAtShop,        // the shop holds another file of this name: `name` is a free one
    kTwiceInOrder,  // an earlier file of the run has the name: `name` is a free one
  };
  Kind kind = Kind::kFree;
  std::string name;  // the name to send under
};

// One outcome per request, in order. `taken` holds names the run uses
// already (they count as taken, also for free names). The shop is asked
// once for the requests' names and then for rounds of candidates (NumberedName
// with 2, 3, ...), at most `kMaxRounds` rounds; a name for which no free one
// is found keeps a numbered name past them unchecked.
inline constexpr int kMaxRounds = 20;
std::vector<NameOutcome> PlanNames(const std::vector<NameRequest>& requests,
                                   std::set<std::string> taken, const SizesAtShopFn& sizesAtShop);

// PlanNames a question at a time, for a caller that asks the shop without
// waiting for it: Asking() names what to ask now, Answer() takes the shop's
// sizes for them, until Done().
class NameRounds {
 public:
  NameRounds(std::vector<NameRequest> requests, std::set<std::string> taken);

  bool Done() const { return done_; }
  // The names to ask the shop about now (empty once done).
  const std::vector<std::string>& Asking() const { return asking_; }
  // One answer per name of Asking(), in order.
  void Answer(const std::vector<std::optional<std::int64_t>>& sizes);
  // One per request; complete once done.
  const std::vector<NameOutcome>& Outcomes() const { return outcomes_; }
  // Every name the requests use, their free names included.
  const std::set<std::string>& Taken() const { return taken_; }

 private:
  void Sort(const std::vector<std::optional<std::int64_t>>& held);
  void NextRound();
  void Finish();

  std::vector<NameRequest> requests_;
  std::set<std::string> taken_;
  std::vector<NameOutcome> outcomes_;
  std::vector<std::string> asking_;
  // The requests still without a free name, and those asked about now.
  std::vector<std::size_t> clashing_;
  std::vector<std::size_t> asked_;
  std::vector<int> next_;
  int round_ = -1;  // -1: the requests' own names are asked
  bool done_ = false;
};

}  // namespace transfer
