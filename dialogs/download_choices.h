// The decisions of the download-type choosers: seconds shown as a value and a unit, which
// controls of the SMS chooser are open for a choice, the logger's power windows, and the
// real-time request's frequencies and channels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace dh {

// ---- value and unit --------------------------------------------------------------------
enum TimeUnit : int { kUnitSeconds = 0, kUnitMinutes = 1, kUnitHours = 2 };
// Seconds as (value, unit): divided by 60 while the result divides by 60, at most twice.
void SplitSeconds(int32_t seconds, int& value, int& unit);
int64_t JoinSeconds(int value, int unit);
// Whether a duration or interval in seconds can be added to now in a 32-bit time.
bool FitsAfter(int64_t seconds, int64_t now);
// The largest value accepted for a duration or interval edit (999,999 of any unit).
constexpr long kMaxDurationValue = 999999;

// ---- the SMS chooser ---------------------------------------------------------------------
struct SmsControls {
  int choice = 2;  // after falling back from a choice that is not open
  bool dayRadio = true, blockRadio = true, missingRadio = true;
  bool group = false;         // group 1104
  bool dateLabel = false, datePicker = false, timeLabel = false, timePicker = false;
  bool lengthLabel = false, lengthEdit = false, unitLabel = false;
  int dateLabelText = 1022;    // label 1105
  int lengthLabelText = 1024;  // label 1107
  int unitLabelText = 1119;    // label 1160
  bool editShowsDaysBack = false;
};
// choice 2 update, 3 day, 4 block, 5 all missing blocks, 6 real time; dataType of the
// logger's archive; multiple: more than one row selected.
SmsControls SmsControlState(int choice, int dataType, bool multiple);

// ---- power windows -----------------------------------------------------------------------
struct PowerWindow {
  int number = 1;  // 1-based, as listed
  bool enabled = false;  // enabled and a real time of day
  uint8_t startHour = 0, startMinute = 0, endHour = 0, endMinute = 0;
  bool operator==(const PowerWindow&) const = default;
};
// 8 for model codes 10, 60, 62 and 65, 4 for 63, else 1.
int PowerWindowCount(int modelCode);
// The windows of a setup record. A window whose start or end is no time of day (hour
// above 23, minute above 59) counts as disabled.
std::vector<PowerWindow> ReadPowerWindows(const ByteRecord& setup, int modelCode);
// Item text, start and end: "01", "06:30:00", "07:00:00".
std::vector<std::string> PowerWindowTexts(const PowerWindow& w);
// The time of day (seconds) a chosen window sets: a minute after its start.
int32_t PowerWindowWaitTime(const PowerWindow& w);

// ---- the real-time request ---------------------------------------------------------------
constexpr int kRealTimeMaxDuration = 15;
// The frequency kept when the duration changes: never above the duration.
int ClampFrequency(int frequency, int duration);
// Bit n - 1 for each ticked channel n (1..4).
uint8_t ChannelMaskOf(const std::vector<bool>& ticked);

}  // namespace dh
