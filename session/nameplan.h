#pragma once

#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/nameclash.h"

// Before anything of a run is sent: which of the run's names the shop holds
// already, which the order holds twice, and the free names in their place,
// for the files and for the order details files. The plan asks the shop a
// round at a time (Asking, Answer) and never waits; the run sends the
// questions. Names are code page 950 bytes, as they go to the server.
namespace session {

// A waiting file as the plan sees it.
struct PlanEntry {
  qint64 id = 0;
  std::string name;             // the name it goes to the shop under
  std::int64_t localSize = -1;  // -1: the local file is missing
  bool unconfirmed = false;     // its last upload missed the server's final reply
  bool described = false;       // the shop has its line in an order details file
};

// A file the customer took out of the order after the shop got its line:
// it will not come, and the shop is told so.
struct Withdrawal {
  qint64 id = 0;
  std::string name;  // the name the shop's line gives it
};

// A file that must go under a free name although the shop has its line
// (listed under its own name): the shop gets a short order details file
// for it. With no new name, a notice that a file withdrawn will not come.
struct Replacement {
  qint64 id = 0;
  std::string oldName;
  std::string newName;       // empty: a notice of a withdrawal
  std::string detailsFirst;  // the order details file is "$" + this + ".txt"
  bool Notice() const { return newName.empty(); }
};

struct NamePlanResult {
  // Files the shop holds whole (their upload was cut off from its final
  // reply): they leave the order, listed in the receipt.
  struct Whole {
    qint64 id = 0;
    std::string name;
    std::int64_t bytes = 0;
  };
  std::vector<Whole> whole;
  // Files that go under a free name once the customer accepts.
  struct Rename {
    qint64 id = 0;
    std::string name;
    bool described = false;
  };
  std::vector<Rename> renames;
  // The name part of the order's own details file ("": the shop has every
  // line, or no new line is left), and whether it had to take a free name.
  std::string detailsFirst;
  bool detailsRenamed = false;
  std::vector<Replacement> replacements;
  // One line per clash for the customer's question; empty: nothing to ask.
  QStringList clashes;
};

class NamePlan {
 public:
  explicit NamePlan(std::vector<PlanEntry> entries, std::vector<Withdrawal> withdrawals = {});

  bool Done() const { return stage_ == Stage::kDone; }
  // The names to ask the shop the sizes of now (empty once done).
  const std::vector<std::string>& Asking() const;
  // The shop's sizes, one per name of Asking().
  void Answer(const std::vector<std::optional<std::int64_t>>& sizes);
  // Complete once done.
  const NamePlanResult& Result() const { return result_; }

  // The question put to the customer over the clash lines.
  static QString Question(const QStringList& clashes);

 private:
  enum class Stage { kFiles, kDetails, kDone };
  void Advance();
  void PlanDetails();
  void Finish();

  std::vector<PlanEntry> entries_;
  std::vector<Withdrawal> withdrawals_;
  std::vector<transfer::NameRequest> requests_;
  std::optional<transfer::NameRounds> files_;
  std::optional<transfer::NameRounds> details_;
  // The request of the details stage: -1 for the order's own, the index in
  // entries_, or entries_.size() + the index in withdrawals_.
  std::vector<int> detailsOf_;
  std::vector<transfer::NameRequest> detailsRequests_;
  Stage stage_ = Stage::kFiles;
  NamePlanResult result_;
};

}  // namespace session
