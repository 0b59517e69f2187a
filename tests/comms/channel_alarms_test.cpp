// The alarm checks of stored samples against a logger record's levels: which alarms, with
// which value and sample time, for 16-bit and 32-bit samples.
#include <gtest/gtest.h>

#include "comms/channel_alarms.h"
#include "core/logger_record.h"
#include "core/scaling.h"
#include "platform/bytes.h"

namespace dh {
namespace {

// Builds logger records in memory and runs FindChannelAlarms over short sample lists, comparing
// the code, value and time of what comes back. Record turns a Levels into record bytes, and the
// table test passes each row through it, first with 16-bit samples and then with the same samples
// 32 bits wide. The last test varies one argument at a time to reach the empty result. Sample k
// lies k hours after midnight, so its index is also its hour, which the window rows rely on.
constexpr int64_t kFirst = 1700006400;  // a midnight
constexpr int32_t kStep = 3600;         // hourly samples: sample k at k o'clock

// The table rows use designated initializers, which must follow declaration order, so moving a
// field here breaks them.
struct Levels {
  // The two channels differ on purpose: the rest of the record is zero, so a field looked up under
  // the wrong channel reads as 0 or off.
  int level = 2, setting = 5;  // the channels the levels and the settings are read from
  float low = 5, high = 50;
  bool lowOn = true, highOn = true;
  bool windowOn = false;
  int32_t windowFrom = 0, windowTo = 0;  // seconds of the day
  float windowThreshold = 0;
  int scalingType = 0;
};

std::vector<uint8_t> Record(const Levels& l) {
  std::vector<uint8_t> r(lrec::kSize, 0);
  PutF32(&r[lrec::kChannelValuesB + 4 * size_t(l.level)], l.low);
  PutF32(&r[lrec::kChannelValuesA + 4 * size_t(l.level)], l.high);
  // The low switch is stored under the level channel, but the high switch under the setting
  // channel.
  r[lrec::kChannelBytesC + size_t(l.level)] = l.lowOn ? 1 : 0;
  r[lrec::kChannelBytesB + size_t(l.setting)] = l.highOn ? 1 : 0;
  r[lrec::kDesc3Bytes + size_t(l.setting)] = l.windowOn ? 1 : 0;
  // The window's start and end are stored once per record, while its switch goes by setting
  // channel and its threshold by level channel.
  PutI32(&r[lrec::kWindowStart], uint32_t(l.windowFrom));
  PutI32(&r[lrec::kWindowEnd], uint32_t(l.windowTo));
  PutF32(&r[lrec::kDesc2Values + 4 * size_t(l.level)], l.windowThreshold);
  r[lrec::kScaling + lrec::kScalingSize * size_t(l.setting) + Scl::kType] = uint8_t(l.scalingType);
  return r;
}

TEST(ChannelAlarms, LevelsSwitchesAndWindow) {
  const int32_t H = 3600;
  struct Case {
    const char* what;
    Levels levels;
    std::vector<int16_t> samples;
    std::vector<ChannelAlarm> alarms;
  } cases[] = {
      {"inside the levels", {}, {10, 20, 30}, {}},
      {"lowest below low, first of equals", {}, {10, 3, 3, 20}, {{57, 3, int32_t(kFirst + H)}}},
      {"highest above high", {}, {10, 70, 20}, {{58, 70, int32_t(kFirst + H)}}},
      {"both, low first", {}, {70, 10, 3}, {{57, 3, int32_t(kFirst + 2 * H)}, {58, 70, int32_t(kFirst)}}},
      {"low switched off", {.lowOn = false}, {10, 3}, {}},
      {"high switched off", {.highOn = false}, {10, 70}, {}},
      {"a level equal to the value is no alarm", {}, {5, 50}, {}},
      {"window 06:00-08:00: the peak inside it",
       {.high = 1000, .lowOn = false, .windowOn = true, .windowFrom = 6 * H, .windowTo = 8 * H, .windowThreshold = 30},
       {0, 0, 0, 0, 0, 90, 40, 45, 35, 99},
       {{89, 45, int32_t(kFirst + 7 * H)}}},
      {"window across midnight 22:00-02:00",
       {.high = 1000, .lowOn = false, .windowOn = true, .windowFrom = 22 * H, .windowTo = 2 * H, .windowThreshold = 30},
       {31, 0, 0, 60, 0},
       {{89, 31, int32_t(kFirst)}}},
      {"window switched off", {.high = 1000, .windowFrom = 0, .windowTo = 8 * H, .windowThreshold = 30}, {40}, {}},
      {"type 6 scaling: values, not raw samples",
       {.low = 1, .high = 10, .scalingType = 6},
       {100, 5, 50},
       {{57, float(5 * 0.12715658), int32_t(kFirst + H)}, {58, float(100 * 0.12715658), int32_t(kFirst)}}},
  };
  // In the 06:00-08:00 row the 90 at 05:00 and the 99 at 09:00 lie outside, so the peak is 45 at
  // 07:00. In the scaled row raw 5 becomes about 0.64, below 1, and raw 100 about 12.7, above 10.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> record = Record(c.levels);
    const auto got = FindChannelAlarms(record, c.levels.level, c.levels.setting, std::span<const int16_t>(c.samples),
                                       kFirst, kStep);
    EXPECT_EQ(got, c.alarms);
    // The same samples 32 bits wide give the same alarms.
    const std::vector<int32_t> wide(c.samples.begin(), c.samples.end());
    EXPECT_EQ(FindChannelAlarms(record, c.levels.level, c.levels.setting, std::span<const int32_t>(wide), kFirst, kStep),
              c.alarms);
  }
}

TEST(ChannelAlarms, NothingToCheck) {
  const std::vector<uint8_t> record = Record({});
  // The value 1 is below the default low level of 5, so an empty result below comes from the
  // changed argument and not from a harmless sample.
  const std::vector<int16_t> low = {1};
  EXPECT_TRUE(FindChannelAlarms(record, 2, 5, std::span<const int16_t>(), kFirst, kStep).empty());
  EXPECT_TRUE(FindChannelAlarms(record, 16, 5, std::span<const int16_t>(low), kFirst, kStep).empty());
  EXPECT_TRUE(FindChannelAlarms(record, 2, -1, std::span<const int16_t>(low), kFirst, kStep).empty());
  const std::vector<uint8_t> shortRecord(record.begin(), record.begin() + 100);
  EXPECT_TRUE(FindChannelAlarms(shortRecord, 2, 5, std::span<const int16_t>(low), kFirst, kStep).empty());
  // The control: the same sample with a full record and valid channels does raise one alarm.
  EXPECT_EQ(FindChannelAlarms(record, 2, 5, std::span<const int16_t>(low), kFirst, kStep).size(), 1u);
}

}  // namespace
}  // namespace dh
