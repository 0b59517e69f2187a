// Look-ups in one logger's channel archive for the windows that show a logger's data:
// the time just after its newest sample, the data type of its archive and the gap list
// of its first channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "archive/missing_data.h"
#include "comms/call_entry.h"

namespace dh {

// Program seconds just after the newest sample of the logger's lowest 'A' channel: the
// first sample's time plus interval x sample count. -1 when the logger has no 'A'
// archive or the header lacks one of the three blocks.
int64_t GetLatestDataTime(const std::string& loggerId);

// The data-type byte (second byte of the 26-byte channel record) of the first 'A' channel
// header that has one; 0 when none does.
uint8_t GetLoggerDataType(const CallEntry& entry);

struct DataPeriods {
  GapList periods;  // empty when the logger has no archive of the letter
  int64_t start = 0;
  int64_t count = 0;
  int32_t interval = 1;
  int loggerNumber = 0;
  std::array<uint8_t, 64> channelMap{};
};
// The gap list of the lowest channel of the type letter, with its start, sample count and
// interval, the 4-digit logger number and the channel map.
DataPeriods LoadDataPeriods(const CallEntry& entry, char typeLetter);

}  // namespace dh
