/*
 * Turns program seconds into a picker's value through a six-byte packed time, which is written
 * first and then corrected for display. The way back gives a day start and seconds of the day, and
 * the option bits have their own checked test.
 */
#include "core/dialog_helpers.h"

#include <ctime>

#include "core/datetime.h"

namespace dh {

void PackSecondsForPicker(int64_t seconds, uint8_t* packed) {
  if (seconds < 0) seconds = 0;
  const time_t t = time_t(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  PackTime(tm, packed);
}

PickerDateTime CorrectPackedForPicker(uint8_t* packed) {
  if (packed[4] == 0 || packed[4] > 12) packed[4] = 1;
  if (packed[3] == 0 || packed[3] > 31) packed[3] = 1;
  PickerDateTime v;
  const int y = packed[5];
  // A byte of 100 or more is kept as it is, so it fails the 1970 test below, just as 60 does by
  // giving 1960.
  v.year = y < 50 ? 2000 + y : (y < 100 ? 1900 + y : y);
  v.month = packed[4];
  v.day = packed[3];
  if (v.year < 1970 || v.year > 3000) {
    v.year = 2000;
    v.month = 1;
    v.day = 1;
    packed[3] = 1;
    packed[4] = 1;
  }
  // A day past the month's end would roll the picker into the next month.
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (v.day > kDays[v.month - 1]) v.day = kDays[v.month - 1];
  if (v.month == 2 && v.day == 29 && !((v.year % 4 == 0 && v.year % 100 != 0) || v.year % 400 == 0)) v.day = 28;
  v.second = packed[0] & 0x7F;  // bit 7 of the seconds byte is a flag, not time
  v.minute = packed[1];
  v.hour = packed[2];
  if (v.second > 59) v.second = 59;
  if (v.minute > 59) v.minute = 59;
  if (v.hour > 23) v.hour = 23;
  return v;
}

PickerDateTime PickerFromSeconds(int64_t seconds) {
  // Whole days are added, so the time of day stays: 0 becomes 00:00 on 11 January 1970.
  if (seconds <= 863999) seconds += 864000;
  uint8_t packed[6];
  PackSecondsForPicker(seconds, packed);
  return CorrectPackedForPicker(packed);
}

int64_t PickerDayStart(int year, int month, int day) { return DateToDayStart(year, month, day); }

int32_t PickerSecondsOfDay(int hour, int minute, int second) { return hour * 3600 + minute * 60 + second; }

const std::vector<ChecklistEntry>& OptionChecklistEntries() {
  static const std::vector<ChecklistEntry> kEntries = {{641, 1}, {642, 2}, {643, 4}, {645, 8}};
  return kEntries;
}

// Mask 5 checks the entries of bits 1 and 4, not 2.
bool ChecklistEntryChecked(uint16_t itemData, uint16_t mask) { return (itemData & mask) == itemData; }

}  // namespace dh
