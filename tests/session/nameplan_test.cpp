// The name plan as a table: the shop's holdings and the order's entries in,
// what leaves, what is renamed, the order details files' names and the
// customer's question out.

#include "session/nameplan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using session::NamePlan;
using session::PlanEntry;

// One row of the table. The fields are filled by position, so their order here must match every
// row below. `withdrawals` stands last with a default, which lets most rows leave it out.
struct PlanCase {
  const char* name;
  // Each entry is id, name, size in bytes, then two flags: unconfirmed, and described (the shop
  // already has its line).
  std::vector<PlanEntry> entries;
  // What the shop holds, name to size. A name missing here is answered as not held, which differs
  // from held with size 0.
  std::map<std::string, std::int64_t> shop;
  // Ids of the entries that leave the order because the shop has them whole: an unconfirmed a.jpg
  // of 5 bytes, held there with 5.
  std::vector<qint64> whole;
  std::vector<std::pair<qint64, std::string>> renames;
  // The name the order details file is built on: "a.jpg" stands for "$a.jpg.txt", "a.jpg(2)" for
  // "$a.jpg(2).txt". Empty when no order details file is to go.
  std::string detailsFirst;
  // Replacements: id, new name, details first.
  std::vector<std::tuple<qint64, std::string, std::string>> replacements;
  // Only the number of clashes is compared. A taken name for the order details counts as one; a
  // notice that takes a free name does not.
  int clashes;
  // Files withdrawn after the shop got their lines: a notice each (a
  // replacement with no new name).
  std::vector<session::Withdrawal> withdrawals = {};
};

class NamePlanTest : public ::testing::TestWithParam<PlanCase> {};

// Plays the shop: whatever names the plan asks about are looked up in the row's map and answered,
// round after round, until the plan is done.
TEST_P(NamePlanTest, SettlesTheNames) {
  const PlanCase& c = GetParam();
  NamePlan plan(c.entries, c.withdrawals);
  // At most 50 rounds, so a plan that never settles fails the test instead of hanging it.
  int rounds = 0;
  while (!plan.Done() && rounds++ < 50) {
    std::vector<std::optional<std::int64_t>> sizes;
    for (const std::string& name : plan.Asking()) {
      const auto held = c.shop.find(name);
      sizes.push_back(held == c.shop.end() ? std::nullopt : std::optional(held->second));
    }
    // Answers go by position: the size at index i belongs to the i-th name asked, so a name not
    // held still needs its empty entry.
    plan.Answer(sizes);
  }
  // An ASSERT, since the result below is read only from a settled plan.
  ASSERT_TRUE(plan.Done());
  EXPECT_TRUE(plan.Asking().empty());
  const session::NamePlanResult& r = plan.Result();
  std::vector<qint64> whole;
  // The comparisons are between vectors, so the order of the ids counts as well as their values.
  for (const auto& w : r.whole) whole.push_back(w.id);
  EXPECT_EQ(whole, c.whole);
  std::vector<std::pair<qint64, std::string>> renames;
  for (const auto& rename : r.renames) renames.emplace_back(rename.id, rename.name);
  EXPECT_EQ(renames, c.renames);
  EXPECT_EQ(r.detailsFirst, c.detailsFirst);
  std::vector<std::tuple<qint64, std::string, std::string>> replacements;
  for (const auto& x : r.replacements) replacements.emplace_back(x.id, x.newName, x.detailsFirst);
  EXPECT_EQ(replacements, c.replacements);
  EXPECT_EQ(r.clashes.size(), c.clashes);
}

// In the row with a(3).jpg the shop holds a.jpg and a(2).jpg, both with 9 bytes against the
// entry's 5, so the first free number is 3. That line is described already, so it gets a
// replacement, and the order details are named after b.jpg. The row names become test names, so
// they must be unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, NamePlanTest,
    ::testing::Values(PlanCase{"NothingAtTheShop",
                               {{1, "a.jpg", 5, false, false}, {2, "b.jpg", 5, false, false}},
                               {},
                               {},
                               {},
                               "a.jpg",
                               {},
                               0},
                      PlanCase{"TwiceInTheOrder",
                               {{1, "a.jpg", 5, false, false}, {2, "a.jpg", 6, false, false}},
                               {},
                               {},
                               {{2, "a(2).jpg"}},
                               "a.jpg",
                               {},
                               1},
                      PlanCase{"AtTheShopWithAnotherSize",
                               {{1, "a.jpg", 5, true, false}},
                               {{"a.jpg", 4}},
                               {},
                               {{1, "a(2).jpg"}},
                               "a(2).jpg",
                               {},
                               1},
                      PlanCase{"UnconfirmedAndWholeLeaves",
                               {{1, "a.jpg", 5, true, true}, {2, "b.jpg", 5, false, false}},
                               {{"a.jpg", 5}},
                               {1},
                               {},
                               "b.jpg",
                               {},
                               0},
                      PlanCase{
                          "TheOrdersDetailsNameIsTaken",
                          {{1, "a.jpg", 5, false, false}},
                          {{"$a.jpg.txt", 100}},
                          {},
                          {},
                          // "$a.jpg(2).txt": the number goes before the details' own extension.
                          "a.jpg(2)",
                          {},
                          1},
                      PlanCase{"ADescribedLineRenamedGetsAReplacement",
                               {{1, "a.jpg", 5, false, true}, {2, "b.jpg", 5, false, false}},
                               {{"a.jpg", 9}, {"a(2).jpg", 9}},
                               {},
                               {{1, "a(3).jpg"}},
                               "b.jpg",
                               {{1, "a(3).jpg", "a(3).jpg"}},
                               1},
                      PlanCase{"EveryLineDescribedNoOrderDetails",
                               {{1, "a.jpg", 5, false, true}},
                               {},
                               {},
                               {},
                               "",
                               {},
                               0},
                      PlanCase{"AnEmptyOrder", {}, {}, {}, {}, "", {}, 0},
                      PlanCase{"AWithdrawnFileGetsANoticeUnderItsName",
                               {{1, "a.jpg", 5, false, true}},
                               {{"$a.jpg.txt", 100}, {"b.jpg", 3}},
                               {},
                               {},
                               "",
                               {{2, "", "b.jpg"}},
                               0,
                               {{2, "b.jpg"}}},
                      // The order's own details file is named after the file
                      // withdrawn: the notice takes a free name, unasked.
                      PlanCase{"ANoticeWhoseNameIsTakenTakesAFreeOneUnasked",
                               {},
                               {{"$a.jpg.txt", 300}},
                               {},
                               {},
                               "",
                               {{1, "", "a.jpg(2)"}},
                               0,
                               {{1, "a.jpg"}}}),
    [](const ::testing::TestParamInfo<PlanCase>& param) { return param.param.name; });

TEST(NamePlanQuestionTest, ListsEveryClashBetweenTheLeadAndWhatTheButtonsDo) {
  // Same name and same size, and the shop holds nothing: the clash comes from the order alone, and
  // equal sizes do not make the second entry a copy to skip.
  NamePlan plan({{1, "a.jpg", 5, false, false}, {2, "a.jpg", 5, false, false}});
  while (!plan.Done()) plan.Answer(std::vector<std::optional<std::int64_t>>(plan.Asking().size()));
  const QString question = NamePlan::Question(plan.Result().clashes);
  // The whole line is matched, with its indent, the old name, the new name and the reason.
  EXPECT_TRUE(question.contains(QStringLiteral("  a.jpg  →  a(2).jpg  (本次訂單中檔名重複)")))
      << question.toStdString();
  // Lead and closing sentence are checked at the two ends, so the list of clashes must stand
  // between them.
  EXPECT_TRUE(question.startsWith(QStringLiteral("下列檔名已在輸出中心")));
  EXPECT_TRUE(question.endsWith(QStringLiteral("按「取消」則不上傳任何檔案。")));
}

}  // namespace
