// What the logger record, folder and setup-file code take from the configuration: the
// identity widths and spelling, the data and program folders, the program clock. Kept in
// one place so the record code needs no other view of the configuration object.
#pragma once

#include <cstdint>
#include <string>

#include "core/logger_id.h"  // ConfiguredIdSpelling, ConfiguredIdWidths

namespace dh {

std::string ConfiguredDataFolder();
std::string ConfiguredProgramFolder();
// How many trailing characters of two telephone numbers make a clash (configuration
// field 55 byte 0).
int ConfiguredClashDigits();
// The program clock's now as the logger headers take it (local time, no daylight-saving
// correction), as program seconds, with the packed time when asked.
int64_t ProgramClockNow(uint8_t* packed = nullptr);

}  // namespace dh
