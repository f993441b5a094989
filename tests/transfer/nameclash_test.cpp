// Free names for names the shop holds already or the order holds twice.

#include "transfer/nameclash.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using transfer::NameOutcome;
using transfer::NameRequest;
using transfer::NumberedName;
using transfer::PlanNames;
using Kind = NameOutcome::Kind;

// 海報 and 功 in code page 950 (功 ends in the byte 0x5C, '\').
const std::string kPoster = "\xAE\xFC\xB3\xF8";
const std::string kGong = "\xA5\x5C";

TEST(NameClashTest, NumberedNameKeepsTheExtensionAndTheColumnWidth) {
  const struct {
    std::string name;
    int n;
    std::size_t maxBytes;
    std::string numbered;
  } cases[] = {
      {kPoster + ".jpg", 2, 30, kPoster + "(2).jpg"},
      {"a.b.tif", 3, 30, "a.b(3).tif"},
      {"noext", 2, 30, "noext(2)"},
      {".bashrc", 2, 30, ".bashrc(2)"},
      {"$" + kPoster + ".jpg.txt", 2, 255, "$" + kPoster + ".jpg(2).txt"},
      // Cut to 30 bytes, never inside a double-byte character.
      {std::string(26, 'x') + ".jpg", 2, 30, std::string(23, 'x') + "(2).jpg"},
      {kPoster + kPoster + kPoster + kPoster + kPoster + kPoster + ".jpg", 12, 30,
       kPoster + kPoster + kPoster + kPoster + kPoster + "\xAE\xFC" + "(12).jpg"},
      {"x" + kPoster + kPoster + kPoster + kPoster + kPoster + kPoster + ".jpg", 2, 30,
       "x" + kPoster + kPoster + kPoster + kPoster + kPoster + "\xAE\xFC" + "(2).jpg"},
      // A '.' that is a trail byte is no extension: none here.
      {kGong + "x", 2, 30, kGong + "x(2)"},
      // An extension too long for the column is cut too.
      {"a." + std::string(40, 'e'), 2, 30, "(2)." + std::string(26, 'e')},
  };
  for (const auto& c : cases) {
    const std::string numbered = NumberedName(c.name, c.n, c.maxBytes);
    EXPECT_EQ(numbered, c.numbered) << c.name;
    EXPECT_LE(numbered.size(), c.maxBytes) << c.name;
  }
}

// A shop that holds `files` (name -> size) and counts the questions.
struct FakeShop {
  std::map<std::string, std::int64_t> files;
  std::vector<std::vector<std::string>> asked;

  transfer::SizesAtShopFn Fn() {
    return [this](const std::vector<std::string>& names) {
      asked.push_back(names);
      std::vector<std::optional<std::int64_t>> sizes;
      for (const std::string& name : names) {
        const auto it = files.find(name);
        sizes.push_back(it == files.end() ? std::nullopt : std::optional(it->second));
      }
      return sizes;
    };
  }
};

std::vector<std::pair<Kind, std::string>> Outcomes(const std::vector<NameOutcome>& outcomes) {
  std::vector<std::pair<Kind, std::string>> out;
  for (const NameOutcome& o : outcomes) out.emplace_back(o.kind, o.name);
  return out;
}

TEST(NameClashTest, PlanNamesFindsClashesAndFreeNames) {
  FakeShop shop;
  shop.files = {{"a.jpg", 10}, {"a(2).jpg", 5}, {"c.jpg", 7}, {"d.jpg", 9}, {"b(2).jpg", 1}};
  const std::vector<NameRequest> requests = {
      {"a.jpg", 10},       // another file of the same size
      {"b.jpg", 3},        // free
      {"b.jpg", 4},        // twice in the order
      {"c.jpg", 7, true},  // an unconfirmed upload the shop holds whole
      {"d.jpg", 8, true},  // an unconfirmed upload held cut
      {"e.jpg", 2},        // free
  };
  const auto outcomes = PlanNames(requests, {}, shop.Fn());
  EXPECT_EQ(Outcomes(outcomes), (std::vector<std::pair<Kind, std::string>>{
                                    {Kind::kAtShop, "a(3).jpg"},
                                    {Kind::kFree, "b.jpg"},
                                    {Kind::kTwiceInOrder, "b(3).jpg"},
                                    {Kind::kAlreadyWhole, "c.jpg"},
                                    {Kind::kAtShop, "d(2).jpg"},
                                    {Kind::kFree, "e.jpg"},
                                }));
  // The names first, then one round per taken candidate.
  ASSERT_EQ(shop.asked.size(), 3u);
  EXPECT_EQ(shop.asked[0],
            (std::vector<std::string>{"a.jpg", "b.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
  EXPECT_EQ(shop.asked[1], (std::vector<std::string>{"a(2).jpg", "b(2).jpg", "d(2).jpg"}));
  EXPECT_EQ(shop.asked[2], (std::vector<std::string>{"a(3).jpg", "b(3).jpg"}));
}

TEST(NameClashTest, NamesTheRunUsesCountAsTaken) {
  FakeShop shop;
  shop.files = {{"$a.jpg.txt", 100}};
  const auto outcomes = PlanNames({{"$a.jpg.txt", -1, false, 255}}, {"$a.jpg(2).txt"}, shop.Fn());
  EXPECT_EQ(Outcomes(outcomes),
            (std::vector<std::pair<Kind, std::string>>{{Kind::kAtShop, "$a.jpg(3).txt"}}));
}

TEST(NameClashTest, AShopThatTellsNoSizesGivesNoClashes) {
  FakeShop shop;
  const auto outcomes = PlanNames({{"a.jpg", 1}, {"b.jpg", 2}}, {}, [&](const auto& names) {
    shop.asked.push_back(names);
    return std::vector<std::optional<std::int64_t>>(names.size());
  });
  EXPECT_EQ(Outcomes(outcomes), (std::vector<std::pair<Kind, std::string>>{
                                    {Kind::kFree, "a.jpg"}, {Kind::kFree, "b.jpg"}}));
  EXPECT_EQ(shop.asked.size(), 1u);
}

// A shop that holds every candidate: the rounds end, and a numbered name is
// still given (the server's refusal then tells).
TEST(NameClashTest, RoundsAreBounded) {
  int questions = 0;
  const auto outcomes = PlanNames({{"a.jpg", 1}}, {}, [&](const auto& names) {
    ++questions;
    return std::vector<std::optional<std::int64_t>>(names.size(), 1);
  });
  EXPECT_EQ(questions, 1 + transfer::kMaxRounds);
  EXPECT_EQ(outcomes[0].kind, Kind::kAtShop);
  EXPECT_EQ(outcomes[0].name, NumberedName("a.jpg", 2 + transfer::kMaxRounds));
}

}  // namespace
