// The program clock in virtual time: local wall-clock time counted as if UTC, kept on
// standard time by the daylight-saving rule of the configuration.
#include <gtest/gtest.h>

#include <ctime>

#include "core/config.h"
#include "tests/core/config_test_util.h"

namespace dh::test {
namespace {

int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return int64_t(timegm(&tm));
}

void SetDstEntry(ConfigRecord& r, int e, int day, int month, int year, int minutes) {
  const size_t at = cfg::kDstTable + cfg::kDstEntrySize * size_t(e);
  r.SetI16(at, int16_t(day));
  r.SetI16(at + 2, int16_t(month));
  r.SetI16(at + 4, int16_t(year));
  r.SetI16(at + 6, int16_t(minutes));
}

TEST(ConfigClockTest, LocalTimeStampFollowsTheZoneAndTheVirtualClock) {
  struct Case {
    const char* tz;
    int64_t utc;
    int64_t offset;
    int64_t want;  // local wall-clock time counted as UTC
    uint8_t stamp[6];
  };
  const Case cases[] = {
      {"UTC", Utc(2019, 7, 1, 12), 0, Utc(2019, 7, 1, 12), {0, 0, 12, 1, 7, 19}},
      {"Europe/London", Utc(2019, 7, 1, 12), 0, Utc(2019, 7, 1, 13), {0, 0, 13, 1, 7, 19}},
      {"Europe/London", Utc(2019, 7, 1, 12), -3600, Utc(2019, 7, 1, 12), {0, 0, 12, 1, 7, 19}},
      {"Australia/Sydney", Utc(2019, 12, 31, 13, 30, 5), 0, Utc(2020, 1, 1, 0, 30, 5), {5, 30, 0, 1, 1, 20}},
      {"America/New_York", Utc(2000, 1, 1, 2), 0, Utc(1999, 12, 31, 21), {0, 0, 21, 31, 12, 99}},
  };
  for (const Case& c : cases) {
    ScopedEnv tz("TZ", c.tz);
    VirtualContext ctx(c.utc);
    ScopedContext scope(ctx);
    CConfig cfg("/prog");
    uint8_t stamp[6] = {};
    EXPECT_EQ(cfg.MakeLocalTimeStamp(stamp, c.offset), c.want) << c.tz;
    EXPECT_EQ(std::vector<uint8_t>(stamp, stamp + 6), std::vector<uint8_t>(c.stamp, c.stamp + 6)) << c.tz;
    ctx.SleepMs(90000);
    EXPECT_EQ(cfg.MakeLocalTimeStamp(nullptr, c.offset), c.want + 90) << c.tz;
  }
}

// A virtual clock standing at a UTC time for a scope.
struct ClockAt {
  explicit ClockAt(int64_t utc) : ctx(utc), scope(ctx) {}
  VirtualContext ctx;
  ScopedContext scope;
};

class ConfigClockTableTest : public ConfigTest {};

TEST_F(ConfigClockTableTest, CorrectionChangesAt0100OnTheChangeDays) {
  // Under UTC the table is the fixed one: 1 April 2019 (60) and 28 October 2019 (0).
  CConfig cfg;
  cfg.SetDefaults();
  cfg.GetRecord().SetU8(cfg::kDstBlock, 1);
  struct Case {
    int64_t utc;
    int32_t offset;
  };
  const Case cases[] = {
      {Utc(2019, 3, 31, 12), 0},         {Utc(2019, 4, 1, 0, 59, 59), 0}, {Utc(2019, 4, 1, 1), -3600},
      {Utc(2019, 7, 1), -3600},          {Utc(2019, 10, 28, 0, 59, 59), -3600},
      {Utc(2019, 10, 28, 1), 0},         {Utc(2019, 12, 25), 0},
  };
  for (const Case& c : cases) {
    ClockAt clock(c.utc);
    EXPECT_EQ(cfg.GetDstOffset(), c.offset) << c.utc;
    EXPECT_EQ(cfg.GetNowStamp(), c.utc + c.offset) << c.utc;
  }
  // Thirty seconds of virtual time across the change step program time back an hour.
  ClockAt clock(Utc(2019, 4, 1, 0, 59, 30));
  const int64_t before = cfg.GetNowStamp();
  clock.ctx.SleepMs(30000);
  EXPECT_EQ(cfg.GetNowStamp() - before, 30 - 3600);
}

TEST_F(ConfigClockTableTest, SwitchOffUsesTheFixedOffset) {
  CConfig cfg;
  cfg.SetDefaults();
  cfg.GetRecord().SetI32(cfg::kFixedDstOffset, -1800);
  ClockAt clock(Utc(2019, 7, 1, 12));
  EXPECT_EQ(cfg.GetDstOffset(), -1800);  // the filled table is not consulted
  EXPECT_EQ(cfg.GetNowStamp(), Utc(2019, 7, 1, 11, 30));
  cfg.GetRecord().SetU8(cfg::kNoDstForTimeStamps, 1);
  EXPECT_EQ(cfg.GetTimeStamp(), Utc(2019, 7, 1, 12));
  EXPECT_EQ(cfg.GetNowStamp(), Utc(2019, 7, 1, 11, 30));
  cfg.GetRecord().SetU8(cfg::kNoDstForTimeStamps, 0);
  EXPECT_EQ(cfg.GetTimeStamp(), Utc(2019, 7, 1, 11, 30));
}

TEST_F(ConfigClockTableTest, LastMatchingEntryWins) {
  CConfig cfg;
  ConfigRecord& r = cfg.GetRecord();
  r.SetU8(cfg::kDstBlock, 1);
  SetDstEntry(r, 0, 1, 1, 2020, 60);
  SetDstEntry(r, 1, 1, 1, 2021, 0);
  SetDstEntry(r, 2, 1, 6, 2020, 30);
  SetDstEntry(r, 3, 1, 1, 2021, 0);
  {
    ClockAt clock(Utc(2020, 3, 1));
    EXPECT_EQ(cfg.GetDstOffset(), -3600);
  }
  ClockAt clock(Utc(2020, 7, 1));
  EXPECT_EQ(cfg.GetDstOffset(), -1800);
}

TEST_F(ConfigClockTableTest, ProgramTimeStaysOnStandardTimeAllYear) {
  // With the table of the zone's own rules, program time is standard time in summer and
  // in winter, for a one-hour and a 30-minute shift.
  struct Case {
    const char* tz;
    int64_t utc;
    int64_t standardOffset;
  };
  const Case cases[] = {
      {"Europe/London", Utc(2019, 1, 15, 12), 0},         {"Europe/London", Utc(2019, 7, 15, 12), 0},
      {"Australia/Sydney", Utc(2019, 1, 15, 12), 36000},  {"Australia/Sydney", Utc(2019, 7, 15, 12), 36000},
      {"Australia/Lord_Howe", Utc(2020, 1, 15, 12), 37800}, {"Australia/Lord_Howe", Utc(2020, 7, 15, 12), 37800},
  };
  for (const Case& c : cases) {
    ScopedEnv tz("TZ", c.tz);
    CConfig cfg;
    cfg.SetDefaults();
    cfg.GetRecord().SetU8(cfg::kDstBlock, 1);
    ClockAt clock(c.utc);
    EXPECT_EQ(cfg.GetNowStamp(), c.utc + c.standardOffset) << c.tz << " " << c.utc;
  }
}

}  // namespace
}  // namespace dh::test
