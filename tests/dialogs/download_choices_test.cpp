/*
 * Checks the value rules behind the download choices, without a window. Times are split into a
 * value and unit and joined again, SMS choices are turned into control states, power windows are
 * read from raw setup bytes, and real-time settings are limited or packed into a mask.
 */
#include "dialogs/download_choices.h"

#include <gtest/gtest.h>

#include "core/setup_file.h"

namespace dh {
namespace {

// The largest unit that divides the time evenly is chosen: 5400 s is 1.5 hours, so it becomes 90
// minutes, and 90 s stays in seconds. Joining must give back the same number.
TEST(DownloadChoices, SecondsAsValueAndUnit) {
  struct Case {
    int32_t seconds;
    int value, unit;
  } cases[] = {{86400, 24, kUnitHours}, {5400, 90, kUnitMinutes}, {90, 90, kUnitSeconds},
               {43200, 12, kUnitHours}, {900, 15, kUnitMinutes}, {216000, 60, kUnitHours}};
  for (const Case& c : cases) {
    int value = -1, unit = -1;
    SplitSeconds(c.seconds, value, unit);
    EXPECT_EQ(value, c.value) << c.seconds;
    EXPECT_EQ(unit, c.unit) << c.seconds;
    EXPECT_EQ(JoinSeconds(value, unit), c.seconds);
  }
  // 999,999 hours do not fit a 32-bit time; the largest minutes do.
  const int64_t now = 1704844800;
  // 999,999 hours are 3,599,996,400 s, above INT32_MAX even before now is added. As minutes they
  // are 59,999,940 s, and the sum with now stays below it.
  EXPECT_FALSE(FitsAfter(JoinSeconds(999999, kUnitHours), now));
  EXPECT_TRUE(FitsAfter(JoinSeconds(999999, kUnitMinutes), now));
  // The sum is INT32_MAX + 1, the first value that no longer fits.
  EXPECT_FALSE(FitsAfter(int64_t(INT32_MAX) - now + 1, now));
}

TEST(DownloadChoices, SmsChooserControls) {
  struct Case {
    const char* what;
    int choice, dataType;
    bool multiple;
    int shownChoice;
    bool day, block, missing;
  } cases[] = {
      {"data type 8 cannot ask a day", 3, 8, false, 2, false, true, true},
      {"data type 1 cannot ask a block", 4, 1, false, 2, true, false, true},
      {"data type 4 cannot ask all missing blocks", 5, 4, false, 2, true, true, false},
      {"data type 0 likewise", 5, 0, false, 2, true, true, false},
      {"two rows: no day, block or real time", 6, 8, true, 2, false, false, true},
      {"two rows keep all missing blocks", 5, 1, true, 5, false, false, true},
      {"a block for data type 8", 4, 8, false, 4, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A choice that the data type or a multiple selection rules out falls back to 2: choice 3 with
    // data type 8 becomes 2, while choice 4 with the same type stays.
    const SmsControls s = SmsControlState(c.choice, c.dataType, c.multiple);
    EXPECT_EQ(s.choice, c.shownChoice);
    EXPECT_EQ(s.dayRadio, c.day);
    EXPECT_EQ(s.blockRadio, c.block);
    EXPECT_EQ(s.missingRadio, c.missing);
  }
  const SmsControls day = SmsControlState(3, 1, false);
  EXPECT_TRUE(day.datePicker && day.group);
  EXPECT_FALSE(day.timePicker || day.lengthEdit);
  EXPECT_EQ(day.dateLabelText, 1033);
  const SmsControls missing = SmsControlState(5, 1, false);
  EXPECT_TRUE(missing.lengthEdit && missing.editShowsDaysBack);
  EXPECT_FALSE(missing.datePicker);
  EXPECT_EQ(missing.lengthLabelText, 1117);
  EXPECT_EQ(missing.unitLabelText, 1118);
  const SmsControls block = SmsControlState(4, 8, false);
  EXPECT_TRUE(block.datePicker && block.timePicker && block.lengthEdit);
  EXPECT_FALSE(block.editShowsDaysBack);
  EXPECT_EQ(block.lengthLabelText, 1024);
  const SmsControls update = SmsControlState(2, 8, false);
  EXPECT_FALSE(update.group || update.datePicker || update.lengthEdit);
}

TEST(DownloadChoices, PowerWindows) {
  ByteRecord setup;
  InitLoggerSetupRecord(setup);
  // Writes the raw six-byte window, in which each minute comes before its hour; byte 1 is left as
  // it was.
  auto window = [&](int i, uint8_t enabled, uint8_t sh, uint8_t sm, uint8_t eh, uint8_t em) {
    uint8_t* b = setup.data() + srec::kMainWindow + 6 * i;
    b[0] = enabled;
    b[2] = sm;
    b[3] = sh;
    b[4] = em;
    b[5] = eh;
  };
  window(0, 1, 6, 30, 7, 0);
  window(1, 0, 8, 0, 9, 0);
  window(2, 1, 200, 0, 9, 0);  // no time of day: disabled
  window(3, 1, 23, 59, 23, 59);
  // The second argument decides how many windows are read: 5 gives one, 65 gives eight and 63
  // gives four.
  EXPECT_EQ(ReadPowerWindows(setup, 5).size(), 1u);
  EXPECT_EQ(ReadPowerWindows(setup, 65).size(), 8u);
  const std::vector<PowerWindow> w = ReadPowerWindows(setup, 63);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(PowerWindowTexts(w[0]), (std::vector<std::string>{"01", "06:30:00", "07:00:00"}));
  EXPECT_EQ(PowerWindowTexts(w[3])[0], "04");
  EXPECT_TRUE(w[0].enabled);
  EXPECT_FALSE(w[1].enabled);
  EXPECT_FALSE(w[2].enabled);
  // The wait ends one minute after the window's start, here at 06:31. For a start at 23:59 that
  // minute reaches midnight and the result wraps to 0.
  EXPECT_EQ(PowerWindowWaitTime(w[0]), 6 * 3600 + 31 * 60);
  EXPECT_EQ(PowerWindowWaitTime(w[3]), 0);
}

TEST(DownloadChoices, RealTimeValues) {
  EXPECT_EQ(ClampFrequency(10, 5), 5);
  EXPECT_EQ(ClampFrequency(1, 15), 1);
  // The first channel is bit 0, so the second and fourth give 2 + 8 = 10.
  EXPECT_EQ(ChannelMaskOf({false, true, false, true}), 10);
  EXPECT_EQ(ChannelMaskOf({false, false, false, false}), 0);
  EXPECT_EQ(ChannelMaskOf({true, false, false, false}), 1);
}

}  // namespace
}  // namespace dh
