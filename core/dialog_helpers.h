// The toolkit-free side of the small dialog helpers: what a date-time picker is set to
// from program seconds or a packed time, the day start and seconds of a picker's value,
// and the option check-list entries. core/ui/dialog_helpers.h binds them to wx controls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dh {

// A picker's value: full year, month 1..12, day 1..31, time of day.
struct PickerDateTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Packed time {second, minute, hour, day, month 1..12, year modulo 100}.
void PackSecondsForPicker(int64_t seconds, uint8_t* packed);

// Corrects a packed time in place for showing it (month or day out of range become 1;
// a date outside 1970..3000 becomes 1 January 2000) and gives the picker's value.
PickerDateTime CorrectPackedForPicker(uint8_t* packed);
// The value a picker is set to from program seconds (values up to 863,999 are moved on by
// ten days first, as the picker cannot show the first days of 1970 in every time zone).
PickerDateTime PickerFromSeconds(int64_t seconds);

// Program seconds at 00:00 of a date (full year), as DateToDayStart counts day starts.
int64_t PickerDayStart(int year, int month, int day);
int32_t PickerSecondsOfDay(int hour, int minute, int second);

// The picker's date as {day, month, years since 1900}, and the value without a picker.
struct PickerDate3 {
  uint8_t day = 1;
  uint8_t month = 1;
  uint8_t yearsSince1900 = 100;
};

// The entries of the option check list: text number and bit.
struct ChecklistEntry {
  int textNumber;
  uint16_t bit;
};
const std::vector<ChecklistEntry>& OptionChecklistEntries();
// Which entries are checked for a mask: every bit of the entry's data must be in it.
bool ChecklistEntryChecked(uint16_t itemData, uint16_t mask);

}  // namespace dh
