// Date and time helpers on program seconds (local wall-clock time counted as if UTC):
// splitting into date and time parts, day starts, and the display texts of dates and
// times in the six date orders.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace dh {

// The UTC calendar date of a value (negative values count as 0): day 1..31, month 1..12,
// year as years since 1900. Returns the weekday (0 Sunday), or -1 when it cannot be split.
int SplitDate(int64_t seconds, int* day, int* month, int* year);
// The UTC time of day of a value (of the day before 1970 for a negative one); 0, or -1
// when it cannot be split.
int SplitTime(int64_t seconds, int* hour, int* minute, int* second);

// Program seconds at 00:00 of a date. The year may be full (1900 and up), years since
// 1900, or two digits below 50 meaning 20xx. Always a whole multiple of 86,400.
int64_t DateToDayStart(int year, int month, int day);

inline int64_t HmsToSeconds(int hour, int minute, int second) {
  return int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
}

// The six-byte packed time of a broken-down time: second, minute, hour, day, month 1..12
// and the year's last two digits.
void PackTime(const std::tm& tm, uint8_t* packed);

// "%02d:%02d:%02d" of the time of day (negative values count as 0); 0, or -1.
int FormatTimeHMS(int64_t seconds, std::string& out);
// The date in a date order (0..5, see DateOrder in core/config.h); a year below 1900 is
// taken as 19xx from 50 up and 20xx below.
std::string FormatDate(int year, int month, int day, int dateOrder);
// The date of a value for display: the Persian calendar text when that display is on,
// otherwise FormatDate in the order given. Returns the weekday, or -1 with an empty text.
int FormatDateForDisplay(int64_t seconds, std::string& out, int dateOrder);

// The program's version text.
const char* GetSoftwareVersion();

}  // namespace dh
