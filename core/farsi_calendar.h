// The Persian calendar table "farsi.csv": pairs of a Gregorian date text "dd/mm/yyyy" and
// the Persian date text shown in its place, and the program-wide switch that shows dates
// in the Persian calendar.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dh {

constexpr const char kFarsiTableName[] = "farsi.csv";
constexpr const char kNoPersianDate[] = "../../....";

// Reads "farsi.csv" of the program folder once; later calls do nothing until released.
void LoadPersianCalendar();
void ReleasePersianCalendar();
void SetPersianDisplayOn();
void SetPersianDisplayOff();  // also releases the table
bool IsPersianDisplayOn();
// The pairs as loaded (empty when not loaded or the file is missing).
const std::vector<std::pair<std::string, std::string>>& PersianCalendarTable();

// The Persian date text of a value ("../../...." when the table lacks its date).
// Returns the weekday, or -1 when the value cannot be split.
int FormatPersianDate(int64_t seconds, std::string& out);

// One line of the table file: spaces, CR and LF removed, split at the first ','.
// False for a line without a ','.
bool ParsePersianLine(const std::string& line, std::string& key, std::string& value);

}  // namespace dh
