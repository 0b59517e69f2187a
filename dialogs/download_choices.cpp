/*
 * Calculations behind the download choosers, each worked out from its arguments alone with no
 * state kept between calls. A setup record becomes a list of power windows, whose entries then
 * supply the shown texts and the wait time. The SMS part first replaces a choice that is not open
 * and then opens the controls for the result.
 */
#include "dialogs/download_choices.h"

#include <algorithm>
#include <limits>

#include "core/setup_file.h"
#include "platform/textformat.h"

namespace dh {

void SplitSeconds(int32_t seconds, int& value, int& unit) {
  value = seconds;
  unit = kUnitSeconds;
  // 7200 becomes 2 hours, 5400 stops at 90 minutes and 90 stays in seconds. 0 divides evenly both
  // times and comes out as 0 hours.
  while (unit < kUnitHours && value % 60 == 0) {
    value /= 60;
    ++unit;
  }
}

int64_t JoinSeconds(int value, int unit) {
  // Widened before multiplying: 999,999 hours are 3,599,996,400 seconds, more than 32 bits signed
  // can hold.
  int64_t s = value;
  for (int i = 0; i < unit && i < kUnitHours; ++i) s *= 60;
  return s;
}

bool FitsAfter(int64_t seconds, int64_t now) {
  return seconds >= 0 && seconds <= int64_t(std::numeric_limits<int32_t>::max()) - now;
}

SmsControls SmsControlState(int choice, int dataType, bool multiple) {
  SmsControls c;
  c.choice = choice;
  if (multiple) {
    c.dayRadio = c.blockRadio = false;
    // Choice 6 falls back here too, besides the two whose radios are closed.
    if (choice == 3 || choice == 4 || choice == 6) c.choice = 2;
  } else if (dataType == 1 || dataType == 2 || dataType == 6 || dataType == 7) {
    c.blockRadio = false;
    if (choice == 4) c.choice = 2;
  } else if (dataType == 8) {
    c.dayRadio = false;
    if (choice == 3) c.choice = 2;
  } else {
    c.missingRadio = false;
    if (choice == 5) c.choice = 2;
  }
  // Switches on the choice after the fallback, not on the argument: data type 8 with choice 3 ends
  // as 2 and opens no group.
  switch (c.choice) {
    case 3:
      c.group = c.dateLabel = c.datePicker = true;
      c.dateLabelText = 1033;
      break;
    case 4: c.group = c.dateLabel = c.datePicker = c.timeLabel = c.timePicker = c.lengthLabel = c.lengthEdit = c.unitLabel = true; break;
    case 5:
      c.group = c.lengthLabel = c.lengthEdit = c.unitLabel = true;
      c.lengthLabelText = 1117;
      c.unitLabelText = 1118;
      c.editShowsDaysBack = true;
      break;
    default: break;
  }
  return c;
}

int PowerWindowCount(int modelCode) {
  switch (modelCode) {
    case 10:
    case 60:
    case 62:
    case 65: return 8;
    case 63: return 4;
    default: return 1;
  }
}

std::vector<PowerWindow> ReadPowerWindows(const ByteRecord& setup, int modelCode) {
  std::vector<PowerWindow> out;
  const int n = PowerWindowCount(modelCode);
  for (int i = 0; i < n; ++i) {
    const size_t at = srec::kMainWindow + srec::kWindowSize * size_t(i);
    // A record too short for the next window ends the list, so fewer windows than the model's
    // count may come back.
    if (at + srec::kWindowSize > setup.size()) break;
    const uint8_t* b = setup.data() + at;
    PowerWindow w;
    w.number = i + 1;
    w.startMinute = b[2];
    w.startHour = b[3];
    w.endMinute = b[4];
    w.endHour = b[5];
    const bool times = w.startHour <= 23 && w.startMinute <= 59 && w.endHour <= 23 && w.endMinute <= 59;
    w.enabled = b[0] != 0 && times;
    out.push_back(w);
  }
  return out;
}

std::vector<std::string> PowerWindowTexts(const PowerWindow& w) {
  return {StrPrintf("%02d", w.number), StrPrintf("%02d:%02d:00", w.startHour, w.startMinute),
          StrPrintf("%02d:%02d:00", w.endHour, w.endMinute)};
}

int32_t PowerWindowWaitTime(const PowerWindow& w) {
  // The time picker shows a time of day: a window starting at 23:59 waits until 00:00.
  return (int32_t(w.startHour) * 3600 + int32_t(w.startMinute) * 60 + 60) % 86400;
}

// The inner max keeps the upper bound at 1 or more, as std::clamp needs bounds in order. Frequency
// 10 with duration 4 gives 4.
int ClampFrequency(int frequency, int duration) { return std::clamp(frequency, 1, std::max(duration, 1)); }

uint8_t ChannelMaskOf(const std::vector<bool>& ticked) {
  uint8_t mask = 0;
  // Entries past the fourth are ignored; channels 1 and 3 ticked give 1 + 4 = 5.
  for (size_t i = 0; i < ticked.size() && i < 4; ++i)
    if (ticked[i]) mask |= uint8_t(1u << i);
  return mask;
}

}  // namespace dh
