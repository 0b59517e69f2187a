/*
 * Turns times in seconds since 1970 into calendar parts and display text, and dates back into
 * seconds. Splitting goes through one UTC breakdown, and the formatters build on the split
 * functions. DateToDayStart alone passes through the local time zone, yet its result is also a UTC
 * midnight.
 */
#include "core/datetime.h"

#include <ctime>

#include "core/farsi_calendar.h"
#include "platform/textformat.h"

namespace dh {

namespace {

bool BreakDownUtc(int64_t seconds, struct tm& out) {
  const time_t t = time_t(seconds);
  return gmtime_r(&t, &out) != nullptr;
}

// Accepts a full year, two digits or a count from 1900: 49 gives 2049, 50 gives 1950, 111 gives
// 2011.
int FullYear(int year) {
  if (year >= 1900) return year;
  return year < 50 ? year + 2000 : year + 1900;
}

}  // namespace

// The year comes out counted from 1900 (2011 as 111), which FormatDate widens again. Returns the
// weekday, 0 for Sunday, or -1.
int SplitDate(int64_t seconds, int* day, int* month, int* year) {
  struct tm tm {};
  if (!BreakDownUtc(seconds < 0 ? 0 : seconds, tm)) return -1;
  if (day) *day = tm.tm_mday;
  if (month) *month = tm.tm_mon + 1;
  if (year) *year = tm.tm_year;
  return tm.tm_wday;
}

// Negative seconds are not clamped here: -1 gives 23:59:59.
int SplitTime(int64_t seconds, int* hour, int* minute, int* second) {
  struct tm tm {};
  if (!BreakDownUtc(seconds, tm)) return -1;
  if (hour) *hour = tm.tm_hour;
  if (minute) *minute = tm.tm_min;
  if (second) *second = tm.tm_sec;
  return 0;
}

// Fills six bytes; the century is dropped, so 2011 is stored as 11.
void PackTime(const std::tm& tm, uint8_t* packed) {
  packed[0] = uint8_t(tm.tm_sec);
  packed[1] = uint8_t(tm.tm_min);
  packed[2] = uint8_t(tm.tm_hour);
  packed[3] = uint8_t(tm.tm_mday);
  packed[4] = uint8_t(tm.tm_mon + 1);
  packed[5] = uint8_t(tm.tm_year % 100);
}

int64_t DateToDayStart(int year, int month, int day) {
  year = FullYear(year);
  // The local-time conversion of the first hours of 1970 falls before the epoch east of
  // Greenwich; the 2nd keeps it in range.
  if (year == 1970 && day == 1) day = 2;
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = 0;  // a local date without daylight saving
  // Copied before mktime, which may rewrite the fields it is given.
  struct tm asUtc = tm;
  const time_t local = mktime(&tm);
  int64_t t = int64_t(local);
  // Local midnight lies before UTC midnight east of Greenwich: step into the right UTC
  // day before truncating.
  const int64_t utcMidnight = int64_t(timegm(&asUtc));
  // At UTC+1, 30 October starts at 23:00 UTC on the 29th; a day more, truncated, gives the 30th.
  if (utcMidnight - int64_t(local) > 0) t += 86400;
  return t - t % 86400;
}

int FormatTimeHMS(int64_t seconds, std::string& out) {
  int h = 0, m = 0, s = 0;
  if (SplitTime(seconds < 0 ? 0 : seconds, &h, &m, &s) < 0) {
    out.clear();
    return -1;
  }
  out = StrPrintf("%02d:%02d:%02d", h, m, s);
  return 0;
}

std::string FormatDate(int year, int month, int day, int dateOrder) {
  year = FullYear(year);
  const int yy = year % 100;
  switch (dateOrder) {
    case 0: return StrPrintf("%02d/%02d/%02d", day, month, yy);
    case 1: return StrPrintf("%02d/%02d/%02d", month, day, yy);
    case 2: return StrPrintf("%02d/%02d/%02d", yy, month, day);
    case 4: return StrPrintf("%02d/%02d/%04d", month, day, year);
    case 5: return StrPrintf("%04d/%02d/%02d", year, month, day);
    default: return StrPrintf("%02d/%02d/%04d", day, month, year);
  }
}

int FormatDateForDisplay(int64_t seconds, std::string& out, int dateOrder) {
  // The Persian calendar ignores dateOrder.
  if (IsPersianDisplayOn()) return FormatPersianDate(seconds, out);
  int d = 0, m = 0, y = 0;
  const int weekday = SplitDate(seconds, &d, &m, &y);
  if (weekday < 0) {
    out.clear();
    return -1;
  }
  out = FormatDate(y, m, d, dateOrder);
  return weekday;
}

const char* GetSoftwareVersion() { return "V4.84"; }

}  // namespace dh
