#include "dialogs/list_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace dh {
namespace {

TEST(ListCompare, LoggerIds) {
  struct Case {
    const char* a;
    const char* b;
    int ascending, descending;
  } cases[] = {
      {"A_01", "AB01", -1, 1},  // the underscore sorts first ascending, last descending
      {"AB01", "A_01", 1, -1},
      {"A_01", "A001", -1, 1},
      {"A", "A_", 0, 0},  // a beginning of the other is equal to it
      {"A_", "A", -1, 1},
      {"AB", "A", 1, -1},
      {"A", "AB", 0, 0},
      {"\xE9", "A", -1, 1},  // bytes compare signed: 0xE9 is below 'A'
      {"A", "\xE9", 1, -1},
      {"A1", "A1", 0, 0},
      {nullptr, "A", 0, 0},
      {"A", nullptr, 0, 0},
      {nullptr, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(none)") + " vs " + (c.b ? c.b : "(none)"));
    EXPECT_EQ(CompareLoggerIds(c.a, c.b, 1), c.ascending);
    EXPECT_EQ(CompareLoggerIds(c.a, c.b, 2), c.descending);
  }
}

TEST(ListCompare, TextNoCaseAndInts) {
  EXPECT_EQ(CompareTextNoCase("pump", "PUMP", 1), 0);
  EXPECT_EQ(CompareTextNoCase("Alpha", "beta", 1), -1);
  EXPECT_EQ(CompareTextNoCase("Alpha", "beta", 2), 1);
  EXPECT_EQ(CompareTextNoCase("ab", "a", 1), 1);
  EXPECT_EQ(CompareTextNoCase(nullptr, "a", 2), 0);
  EXPECT_EQ(CompareInts(5, 3, 1), 1);
  EXPECT_EQ(CompareInts(5, 3, 2), -1);
  EXPECT_EQ(CompareInts(-1, -1, 2), 0);
  EXPECT_EQ(CompareInts(INT64_MIN, INT64_MAX, 0), -1);
}

// Sorting by the key never puts two identities in an order the comparison contradicts.
TEST(ListCompare, SortKeyAgreesWithComparison) {
  std::mt19937 random(28);
  const char alphabet[] = {'A', 'B', '_', '\xE9'};
  std::vector<std::string> ids(20000);
  for (std::string& id : ids) {
    id.resize(random() % 5);
    for (char& c : id) c = alphabet[random() % 4];
  }
  std::vector<std::pair<LoggerIdKey, std::string>> keyed;
  for (const std::string& id : ids) keyed.emplace_back(LoggerIdSortKey(id), id);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The comparison of keys in place gives the keys' own order, over random pairs too.
  for (size_t i = 0; i + 1 < keyed.size(); ++i) {
    const size_t j = random() % keyed.size();
    for (size_t k : {i + 1, j}) {
      const int expected = keyed[i].first < keyed[k].first ? -1 : keyed[k].first < keyed[i].first ? 1 : 0;
      ASSERT_EQ(CompareLoggerIdKeys(keyed[i].second, keyed[k].second), expected) << i << " " << k;
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = keyed[i].second;
  for (size_t i = 0; i + 1 < ids.size(); ++i) {
    ASSERT_LE(CompareLoggerIds(ids[i], ids[i + 1], 1), 0) << i;
    ASSERT_GE(CompareLoggerIds(ids[i + 1], ids[i], 1), 0) << i;
  }
}

TEST(ListCompare, NumberText) {
  const std::string message = "'%s' is not a number from %d to %d.";
  struct Case {
    std::string text;
    long maximum, minimum;
    bool zeroAllowed;
    bool accepted;
    int value;
  } cases[] = {
      {"  42  ", 100, 1, false, true, 42},
      {"4 2", 100, 1, false, false, 7},
      {"42a", 100, 1, false, false, 7},
      {"", 100, 1, false, false, 7},
      {"-5", 100, 1, false, false, 7},
      {"-5", 100, -10, false, true, -5},
      {"0", 100, 0, false, false, 7},  // zero refused though the minimum allows it
      {"0", 100, 0, true, true, 0},
      {"101", 100, 1, false, false, 7},
      // judged by the first 29 characters only
      {"5" + std::string(28, ' ') + "xxxxxxxxxxx", 100, 1, false, true, 5},
      {std::string(28, ' ') + "x5", 100, 1, false, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    int value = 7;
    const NumberCheck check = CheckNumberText(c.text, c.maximum, c.minimum, c.zeroAllowed, value, message, nullptr);
    EXPECT_EQ(check.accepted, c.accepted);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(check.errorText.empty(), c.accepted);
  }
  int value = 3;
  EXPECT_EQ(CheckNumberText("ab", 999999, 1, false, value, message, nullptr).errorText,
            "'ab' is not a number from 1 to 999999.");
  // The label may hold a '%': it is shown as it stands, only the message is a format.
  const std::string label = "Interval (100%)";
  EXPECT_EQ(CheckNumberText("0", 2000, 1, false, value, message, &label).errorText,
            "Interval (100%)\n\n'0' is not a number from 1 to 2000.");
  // A typed '%' is an argument, never a format.
  EXPECT_EQ(CheckNumberText("%s%n", 10, 1, false, value, message, nullptr).errorText,
            "'%s%n' is not a number from 1 to 10.");
}

}  // namespace
}  // namespace dh
