// The daylight-saving change dates of 1971 to 2037: a fixed rule first (the day after the
// last Sundays of March and October), then, where the machine's time-zone rules (the
// process TZ) say otherwise, the dates found by probing 01:00 local time of every day.
#pragma once

#include <array>
#include <cstdint>

namespace dh {

class CDaylightSavingTable {
 public:
  struct Entry {
    int32_t day = 0;
    int32_t month = 0;
    int32_t year = 0;     // full year
    int32_t minutes = 0;  // the shift that starts on that date: 60 into summer time, 0 back
  };
  static constexpr int kEntries = 144;
  static constexpr int kFirstYear = 1971;
  static constexpr int kLastYear = 2037;

  // Fills the fixed entries, then applies the probe.
  CDaylightSavingTable();

  void FillFixed();
  // Overwrites entries from the start with the changes the time-zone rules give; returns
  // how many were written (0 for rules without summer time).
  int Probe();

  const std::array<Entry, kEntries>& Entries() const { return entries_; }

 private:
  std::array<Entry, kEntries> entries_{};
};

}  // namespace dh
