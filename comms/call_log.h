// The call log of a channel: "dialhom%d.log" (port slot + 1) in the program folder holds
// the line of the channel's latest call.
#pragma once

#include <cstdint>
#include <string>

namespace dh {

// "dialhom%d.log" for a port slot (0 = the first).
std::string CallLogName(int portSlot);

// Writes "Calling '<identity>' - <time> <date>" and CR LF over the start of the call log
// in the program folder, without truncating it: the file holds the latest line, then what
// is left of a longer earlier content. The time is the call's start (program seconds), the
// date in the configured date order. A log that cannot be opened is left alone; false then.
bool WriteCallLog(const std::string& fileName, const std::string& identity, int64_t startTime);

}  // namespace dh
