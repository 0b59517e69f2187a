// The daylight-saving table against the fixed rule and against zdump's view of the
// machine's time-zone rules.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "core/dst_table.h"
#include "tests/core/config_test_util.h"

namespace dh::test {
namespace {

using Entry = CDaylightSavingTable::Entry;

bool Same(const Entry& a, const Entry& b) {
  return a.day == b.day && a.month == b.month && a.year == b.year && a.minutes == b.minutes;
}
std::string Show(const Entry& e) {
  std::ostringstream s;
  s << e.day << "/" << e.month << "/" << e.year << " " << e.minutes;
  return s.str();
}

TEST(DstTableTest, FixedEntries) {
  ScopedEnv tz("TZ", "UTC");
  CDaylightSavingTable t;
  const auto& e = t.Entries();
  const size_t y2019 = (2019 - 1971) * 2;
  EXPECT_TRUE(Same(e[y2019], Entry{1, 4, 2019, 60})) << Show(e[y2019]);
  EXPECT_TRUE(Same(e[y2019 + 1], Entry{28, 10, 2019, 0})) << Show(e[y2019 + 1]);
  // A last Sunday on the 31st gives the 1st of the next month.
  const size_t y2024 = (2024 - 1971) * 2, y2021 = (2021 - 1971) * 2;
  EXPECT_TRUE(Same(e[y2024], Entry{1, 4, 2024, 60})) << Show(e[y2024]);
  EXPECT_TRUE(Same(e[y2021 + 1], Entry{1, 11, 2021, 0})) << Show(e[y2021 + 1]);
  EXPECT_TRUE(Same(e[0], Entry{29, 3, 1971, 60}));
  EXPECT_TRUE(Same(e[133], Entry{26, 10, 2037, 0}));
  for (size_t i = 134; i < e.size(); ++i) EXPECT_TRUE(Same(e[i], Entry{})) << i;
}

TEST(DstTableTest, RulesWithoutSummerTimeKeepTheFixedTable) {
  for (const char* zone : {"UTC", "Asia/Tokyo", "XYZ-3"}) {
    ScopedEnv tz("TZ", zone);
    CDaylightSavingTable probed;
    CDaylightSavingTable fixed;
    fixed.FillFixed();
    EXPECT_EQ(probed.Probe(), 0) << zone;
    for (size_t i = 0; i < CDaylightSavingTable::kEntries; ++i)
      EXPECT_TRUE(Same(probed.Entries()[i], fixed.Entries()[i])) << zone << " " << i;
  }
}

// One line of "zdump -v": the UT instant, the summer-time flag and the UTC offset.
struct ZoneState {
  int64_t ut;
  int isdst;
  long gmtoff;
};

std::vector<ZoneState> Zdump(const std::string& zone) {
  std::vector<ZoneState> out;
  std::istringstream in(RunCommand("zdump -v -c 1970,2039 " + zone));
  std::string line;
  while (std::getline(in, line)) {
    // "Zone  Sun Oct 31 02:00:00 1971 UT = Sun Oct 31 02:00:00 1971 GMT isdst=0 gmtoff=0"
    const size_t ut = line.find(" UT = ");
    const size_t dst = line.find("isdst=");
    const size_t off = line.find("gmtoff=");
    if (ut == std::string::npos || dst == std::string::npos || off == std::string::npos) continue;
    struct tm tm {};
    const std::string when = line.substr(zone.size(), ut - zone.size());
    if (!strptime(when.c_str(), " %a %b %d %H:%M:%S %Y", &tm)) continue;
    out.push_back({int64_t(timegm(&tm)), std::stoi(line.substr(dst + 6)), std::stol(line.substr(off + 7))});
  }
  return out;
}

// The table the rules call for, from zdump's changes: each day's 01:00 local time is on
// summer time when the last change before it says so. A wall time that a change skips
// or repeats counts as after the change, which is how the C library settles it.
std::vector<Entry> ExpectedFromZdump(const std::vector<ZoneState>& states) {
  struct Change {
    int64_t wall;  // earliest local wall time (counted as UTC) that lies after it
    int isdst;
    long gmtoff;
  };
  std::vector<Change> changes;
  for (size_t i = 1; i < states.size(); ++i)
    if (states[i].ut == states[i - 1].ut + 1)
      changes.push_back({states[i].ut + std::min(states[i - 1].gmtoff, states[i].gmtoff), states[i].isdst,
                         states[i].gmtoff});
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::vector<Entry> out;
  int previous = -1;
  long standard = 0;
  for (int y = 1971; y <= 2037; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= kDays[m - 1]; ++d) {
        struct tm tm {};
        tm.tm_year = y - 1900, tm.tm_mon = m - 1, tm.tm_mday = d, tm.tm_hour = 1;
        const int64_t wall = timegm(&tm);
        int isdst = states.empty() ? 0 : states.front().isdst;
        long gmtoff = states.empty() ? 0 : states.front().gmtoff;
        for (const Change& c : changes)
          if (c.wall <= wall) isdst = c.isdst, gmtoff = c.gmtoff;
        if (isdst != previous) {
          if (previous >= 0 && out.size() < 144) out.push_back({d, m, y, isdst ? int32_t((gmtoff - standard) / 60) : 0});
          previous = isdst;
        }
        if (!isdst) standard = gmtoff;
      }
  return out;
}

TEST(DstTableTest, MatchesZdump) {
  for (const char* zone : {"Europe/London", "Australia/Sydney", "Australia/Lord_Howe"}) {
    const std::vector<ZoneState> states = Zdump(zone);
    ASSERT_GT(states.size(), 100u) << "zdump gave nothing for " << zone;
    const std::vector<Entry> want = ExpectedFromZdump(states);
    ScopedEnv tz("TZ", zone);
    CDaylightSavingTable t;
    CDaylightSavingTable fixed;
    fixed.FillFixed();
    const auto& got = t.Entries();
    ASSERT_GT(want.size(), 60u) << zone;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(Same(got[i], want[i])) << zone << " " << i << ": " << Show(got[i]) << " want " << Show(want[i]);
    // Fixed entries beyond the last change written stay.
    for (size_t i = want.size(); i < got.size(); ++i) EXPECT_TRUE(Same(got[i], fixed.Entries()[i])) << zone << " " << i;
  }
}

TEST(DstTableTest, KnownChangesOfTheTestZones) {
  // A few entries read off the zones' published rules, as a check on the zdump oracle.
  struct Case {
    const char* zone;
    Entry entry;
  };
  const Case cases[] = {
      {"Europe/London", {31, 3, 2019, 60}},        {"Europe/London", {27, 10, 2019, 0}},
      // Clocks change at 02:00 here, so 01:00 of the change day is still on the old time.
      {"Australia/Sydney", {7, 10, 2019, 60}},     {"Australia/Sydney", {8, 4, 2019, 0}},
      {"Australia/Lord_Howe", {7, 10, 2019, 30}},  {"Australia/Lord_Howe", {8, 4, 2019, 0}},
      // Ireland's rules flag winter as the exceptional time (a negative shift); the clocks
      // still go forward in March and back in October.
      {"Europe/Dublin", {31, 3, 2019, 60}},        {"Europe/Dublin", {27, 10, 2019, 0}},
  };
  for (const Case& c : cases) {
    ScopedEnv tz("TZ", c.zone);
    CDaylightSavingTable t;
    bool found = false;
    for (const Entry& e : t.Entries()) found = found || Same(e, c.entry);
    EXPECT_TRUE(found) << c.zone << " " << Show(c.entry);
  }
}

}  // namespace
}  // namespace dh::test
