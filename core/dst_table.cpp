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
  long standardOffset = 0;  // UTC offset of the last day seen on standard time
  int written = 0;
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= kProbeDays[m - 1]; ++d) {
        struct tm tm {};
        tm.tm_year = y - 1900;
        tm.tm_mon = m - 1;
        tm.tm_mday = d;
        tm.tm_hour = 1;
        tm.tm_isdst = -1;  // let the time-zone rules decide
        if (mktime(&tm) == time_t(-1)) continue;
        const int state = tm.tm_isdst > 0 ? 1 : 0;
        if (state != previous) {
          if (previous >= 0 && written < kEntries) {
            Entry& e = entries_[size_t(written)];
            e = Entry{d, m, y, 0};
            // The shift is the change of UTC offset from standard time. (Converting the
            // same wall time as standard time instead gives 0 when 01:00 falls into the
            // skipped hour, as it does where clocks go forward at 01:00.)
            if (state == 1) e.minutes = int32_t((tm.tm_gmtoff - standardOffset) / 60);
            ++written;
          }
          previous = state;
        }
        if (state == 0) standardOffset = tm.tm_gmtoff;
      }
    }
  }
  return written;
}

}  // namespace dh
