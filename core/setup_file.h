// The logger setup file "R<identity>.rdo" in the logger folder and its companion
// "R<identity>.HHH" that holds the model's logger header. Both are archive containers
// written and read through field lists. In memory the set-up is the 1,876-byte setup
// record; the header records are the loggers' own blocks, which only the comms side
// interprets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bytes.h"

namespace dh {

constexpr uint8_t kSetupTag = 80;
constexpr uint8_t kHeaderTag = 1;

// Offsets of the setup record.
namespace srec {
constexpr size_t kSize = 1876;
constexpr size_t kPendingJobs = 0;      // 9 flags
constexpr size_t kPendingBlock = 9;     // 48 bytes
constexpr size_t kPendingEnd = 57;      // int16
constexpr size_t kPhones = 59;          // 4 x 29 bytes
constexpr size_t kPhoneSize = 29;
constexpr int kPhoneCount = 4;
constexpr size_t kSlots = 175;          // 24 x {byte 0, channel number, kind}
constexpr size_t kSlotSize = 3;
constexpr int kSlotCount = 24;
constexpr size_t kMainWindow = 247;     // {enabled, byte, start minute, start hour, end minute, end hour}
constexpr size_t kWindowSize = 6;
constexpr size_t kWindows = 253;        // 96 further windows
constexpr int kWindowCount = 96;
constexpr size_t kUnstored = 829;       // 3 bytes, default 255
constexpr size_t kBlock5 = 832;
constexpr size_t kBlock5Size = 324;
constexpr size_t kBlock6 = 1156;
constexpr size_t kBlock6Size = 720;
static_assert(kPhones + kPhoneSize * kPhoneCount == kSlots);
static_assert(kSlots + kSlotSize * kSlotCount == kMainWindow);
static_assert(kWindows + kWindowSize * kWindowCount == kUnstored);
static_assert(kBlock6 + kBlock6Size == kSize);
static_assert(kBlock5 + kBlock5Size == kBlock6);
constexpr size_t kDialLineSize = 32;  // "ATD" + number + CR, zero-filled
}  // namespace srec

// The header block a logger type keeps in the companion file: its sub and size. Writing
// knows the logger type codes, reading also the header type codes. sub 0 when none.
struct HeaderSpec {
  uint8_t sub = 0;
  uint32_t size = 0;
};
HeaderSpec HeaderSpecForWriting(int loggerType);
HeaderSpec HeaderSpecForReading(int typeCode);

// The setup file path of an identity (in its logger folder under the configured data
// folder) and its header-file companion.
std::string GetSetupFilePath(const std::string& identity);
std::string GetHeaderFilePath(const std::string& identity);

// The defaults of the setup record (resized to its size).
void InitLoggerSetupRecord(ByteRecord& setup);

// Writes the setup file (when a setup record is given) and the header file (when a header
// is given and the type has one) for the logger types that keep them; other types write
// nothing. The header gets the identity written into it as the type requires. A number
// that is not a dial string is written as an empty line. False when something that was
// to be written was not.
bool WriteLoggerSetupFile(const ByteRecord* setup, const std::string& identity, int loggerType, ByteRecord* header);

// Reads the setup file into the setup record over its defaults and, when a header is
// asked for, the header block of the type (its default when absent; resized to the
// type's header size; untouched for a type without one). Missing files and blocks leave
// the defaults; a block shorter than its field counts as missing. A stored number that
// is not a dial string reads as empty.
void ReadLoggerSetupFile(ByteRecord& setup, const std::string& identity, ByteRecord* header, int typeCode);

// A packed time whose year byte is 26..69 or 100..127 becomes 1 January 1970 with its time
// of day kept.
void FixPackedDate(uint8_t* packed);

// Default header records (resized to their size) from the two identity parts.
void InitHeader74(ByteRecord& header, const std::string& part1, const std::string& part2);
void InitHeader184(ByteRecord& header, const std::string& part1, const std::string& part2);
void InitHeader384(ByteRecord& header, const std::string& part1, const std::string& part2);
void InitHeader426(ByteRecord& header, const std::string& part1, const std::string& part2);
void InitHeader426Type63(ByteRecord& header, const std::string& part1, const std::string& part2);

}  // namespace dh
