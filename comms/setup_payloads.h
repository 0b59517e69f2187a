// What the set-up, clock and pending-job steps send and store, apart from the line: the
// payloads built from the setup file's blocks, the set-up items of the frame loggers, the
// script codes of the pending jobs and the set-up record made from a frame logger's reply.
// A missing block is passed as an empty span.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/bytes.h"

namespace dh {

using PayloadBytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

namespace setup_block {
constexpr uint8_t kPendingFlags = 255;   // 9 bytes
constexpr uint8_t kSecondJobs = 254;     // 50 bytes
constexpr uint8_t kTexts = 1;            // 4 x 32
constexpr uint8_t kEntries = 2;          // 24 x 4
constexpr uint8_t kWindow0 = 3;          // 6
constexpr uint8_t kWindows = 4;          // 576
constexpr size_t kPendingFlagsSize = 9, kSecondJobsSize = 50, kTextsSize = 128, kEntriesSize = 96,
                 kWindowSize = 6, kWindowsSize = 576;
}  // namespace setup_block

constexpr size_t kEntriesPayloadSize = 226;
constexpr size_t kWindowPayloadSize = 8;
constexpr size_t kEntriesFrameSize = 193;
constexpr size_t kClockPayloadSize = 10;
constexpr size_t kSetupReplySize = 238;
constexpr size_t kFrameSetupReplySize = 200;

// 9, 0, the 24 entries (each 4, 0, 0, 0 when missing) and the four 32-byte texts.
PayloadBytes BuildEntriesPayload(ByteSpan entries, ByteSpan texts);
// 11, 0, flag, 0, start minute, start hour, end minute, end hour (11, 0, 0, 0, 0, 0, 0, 1
// when missing).
PayloadBytes BuildWindowPayload(ByteSpan window0);
// Minutes a window lasts, through midnight when it ends earlier than it starts.
uint16_t WindowMinutes(uint8_t startMinute, uint8_t startHour, uint8_t endMinute, uint8_t endHour);
// 'c', eight entries, four texts, window 0 and windows 1-7 as {start minute, start hour,
// 16-bit minutes}; window 0 carries 0 minutes when its flag is not 1.
PayloadBytes BuildEntriesFrame(ByteSpan entries, ByteSpan texts, ByteSpan window0, ByteSpan windows);
// code, 0, '0', '0', '0', '0', second, minute, hour, 0.
PayloadBytes BuildClockPayload(uint8_t code, uint8_t second, uint8_t minute, uint8_t hour);
// Item 1 with second, minute, hour, day, month and year (years below 50 plus 100).
PayloadBytes BuildDateItem(uint8_t second, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month, uint8_t year);
uint8_t ItemYear(uint8_t year);

// The set-up items of the frame loggers, each a code byte and its data, in sending order:
// the 426-byte header of the first (selector 0) or second (1) kind, or the 384-byte one.
std::vector<PayloadBytes> SetupItems426(ByteSpan header, int kind);
std::vector<PayloadBytes> SetupItems384(ByteSpan header);

// The script codes of the pending jobs of a logger model, from identification on.
struct PendingJobs {
  std::array<uint8_t, setup_block::kPendingFlagsSize> flags{};
  bool flagsFound = false;  // a missing flags block counts as "download only"
  std::array<uint8_t, setup_block::kSecondJobsSize> second{};
  bool secondFound = false;
};
std::vector<int8_t> PendingJobCodes(int model, const PendingJobs& jobs, bool downloadWanted, bool clockOption,
                                    uint8_t portKind);

// The set-up record (its defaults first) filled from a frame logger's 200-byte reply.
void ConvertFrameSetupReply(ByteSpan reply, ByteRecord& setup);

}  // namespace dh
