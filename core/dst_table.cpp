#include "core/dst_table.h"

#include <ctime>

namespace dh {

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

// Day of the week of a date (0 Sunday), by Sakamoto's method.
int Weekday(int y, int m, int d) {
  static const int t[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

CDaylightSavingTable::Entry DayAfterLastSunday(int year, int month, int minutes) {
  const int last = DaysInMonth(year, month);
  const int lastSunday = last - Weekday(year, month, last);
  CDaylightSavingTable::Entry e;
  e.year = year;
  e.minutes = minutes;
  if (lastSunday == last) {
    e.day = 1;
    e.month = month + 1;
  } else {
    e.day = lastSunday + 1;
    e.month = month;
  }
  return e;
}

// The local time 01:00 of a day: whether summer time applies and the UTC offset then.
// The wall time is tried against the offsets in force half a day either side. Where the
// rules skip or repeat it (clocks changing at 01:00) it counts as after the change, so
// the change lands on the day it happens (the C library's own choice for such times
// depends on what it converted before).
bool ProbeDay(int year, int month, int day, bool* summer, long* gmtoff) {
  struct tm wall {};
  wall.tm_year = year - 1900;
  wall.tm_mon = month - 1;
  wall.tm_mday = day;
  wall.tm_hour = 1;
  const int64_t w = int64_t(timegm(&wall));
  auto offsetAt = [](int64_t t, long* off) {
    const time_t tt = time_t(t);
    struct tm local {};
    if (!localtime_r(&tt, &local)) return false;
    *off = local.tm_gmtoff;
    return true;
  };
  long before = 0, after = 0;
  if (!offsetAt(w - 50400, &before) || !offsetAt(w + 50400, &after)) return false;
  int64_t chosen = std::max(w - before, w - after);  // a skipped wall time: after the change
  bool anyValid = false;
  for (long off : {before, after}) {
    long actual = 0;
    if (offsetAt(w - off, &actual) && actual == off) {
      chosen = anyValid ? std::max(chosen, w - off) : w - off;  // a repeated one: the later
      anyValid = true;
    }
  }
  const time_t t = time_t(chosen);
  struct tm local {};
  if (!localtime_r(&t, &local)) return false;
  *summer = local.tm_isdst > 0;
  *gmtoff = local.tm_gmtoff;
  return true;
}

}  // namespace

CDaylightSavingTable::CDaylightSavingTable() {
  FillFixed();
  Probe();
}

void CDaylightSavingTable::FillFixed() {
  entries_.fill(Entry{});
  size_t i = 0;
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    entries_[i++] = DayAfterLastSunday(y, 3, 60);
    entries_[i++] = DayAfterLastSunday(y, 10, 0);
  }
}

int CDaylightSavingTable::Probe() {
  // February is probed for 28 days in every year, as the table has always been built.
  static const int kProbeDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int previous = -1;
  int written = 0;
  long standardOffset = 0;  // UTC offset of the last day seen on standard time
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    // Some rules (Ireland's) flag winter as the exceptional time, with a negative shift.
    // Taken as it stands, the flag would turn the table upside down: in a year where the
    // flagged half has the smaller offset, summer is the unflagged half.
    bool janFlag = false, julFlag = false;
    long january = 0, july = 0;
    bool inverted = false;
    if (ProbeDay(y, 1, 1, &janFlag, &january) && ProbeDay(y, 7, 1, &julFlag, &july) && janFlag != julFlag)
      inverted = janFlag ? january < july : july < january;
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= kProbeDays[m - 1]; ++d) {
        bool flagged = false;
        long gmtoff = 0;
        if (!ProbeDay(y, m, d, &flagged, &gmtoff)) continue;
        const bool summer = flagged != inverted;
        const int state = summer ? 1 : 0;
        if (state != previous) {
          if (previous >= 0 && written < kEntries) {
            // The shift is the change of UTC offset from standard time (60 minutes for
            // most rules, 30 for some).
            entries_[size_t(written)] = Entry{d, m, y, summer ? int32_t((gmtoff - standardOffset) / 60) : 0};
            ++written;
          }
          previous = state;
        }
        if (!summer) standardOffset = gmtoff;
      }
    }
  }
  return written;
}

}  // namespace dh
