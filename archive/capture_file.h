// Capture files: what the serial engine writes while a transfer runs and what the
// download and identification steps read back once it has ended. Each port has two in
// the program folder: capture file 1 "coma%02d%02d.tmp" (decoded records) and capture
// file 2 "comn%02d%02d.tmp" (the raw text as it came off the line).
//
// Capture file 1 holds, by the kind of transfer that wrote it:
//   - text (modem listings) as received, NUL bytes removed;
//   - Intel-HEX records of 42 bytes;
//   - SOH frames of 130 bytes;
//   - blocks of 264 bytes, or 8,201 bytes for the long block types.
// Every reader here is bounded by the record it reads: a damaged count field never makes
// a reader copy past the record or the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace dh {

// Capture file names from the port index (0 = COM1) and a second number (always 0).
std::string CaptureFileName1(int portIndex, int second = 0);  // "coma%02d%02d.tmp"
std::string CaptureFileName2(int portIndex, int second = 0);  // "comn%02d%02d.tmp"

// ---- Intel-HEX records (42 bytes) --------------------------------------------------------
//  0  1  data byte count
//  1  1  unused
//  2  2  record address
//  4  2  record type (0 data, 1 end, 2 extended)
//  6 34  the data bytes followed by the record's checksum byte
// 40  1  running byte sum of the record (0 for a record that passed its check)
// 41  1  unused
constexpr size_t kHexCaptureRecordSize = 42;
constexpr size_t kHexCaptureDataField = 34;
constexpr size_t kHexCaptureMaxData = kHexCaptureDataField - 1;  // the checksum takes one
namespace HexCaptureOffset {
constexpr size_t kCount = 0, kAddress = 2, kType = 4, kData = 6, kSum = 40;
}
static_assert(HexCaptureOffset::kData + kHexCaptureDataField == HexCaptureOffset::kSum);
static_assert(HexCaptureOffset::kSum + 2 == kHexCaptureRecordSize);

enum HexRecordType : uint16_t { kHexData = 0, kHexEnd = 1, kHexExtended = 2 };

struct HexCaptureRecord {
  uint8_t count = 0;
  uint16_t address = 0;
  uint16_t type = 0;
  std::vector<uint8_t> data;  // count data bytes
  uint8_t checksum = 0;       // the record's own checksum byte
  uint8_t sum = 0;            // running byte sum, 0 when the record passed its check
};

// False (nothing written) when the record holds more data than the field takes.
bool EncodeHexCaptureRecord(const HexCaptureRecord& record, uint8_t out[kHexCaptureRecordSize]);
// False when the stored count is more than the field can hold (a damaged record).
bool DecodeHexCaptureRecord(const uint8_t in[kHexCaptureRecordSize], HexCaptureRecord& record);

// ---- SOH frames (130 bytes) --------------------------------------------------------------
//  0  1  the frame's third byte (its flags)
//  1  1  data length
//  2 128 data
constexpr size_t kSohCaptureRecordSize = 130;
constexpr size_t kSohCaptureMaxData = 128;
static_assert(2 + kSohCaptureMaxData == kSohCaptureRecordSize);

bool EncodeSohCaptureRecord(uint8_t flags, const uint8_t* data, size_t length,
                            uint8_t out[kSohCaptureRecordSize]);

// ---- Blocks (264 or 8,201 bytes) ---------------------------------------------------------
//  0  1  block type: 0 data, 1 last block, 5 restart, 64 long data, 128 very long data
//  1  4  address of the first data byte
//  5  4  data byte count
//  9     255 or 8,192 data bytes
enum CaptureBlockType : uint8_t {
  kBlockData = 0,
  kBlockLast = 1,
  kBlockRestart = 5,
  kBlockLong = 64,
  kBlockVeryLong = 128,
};
constexpr size_t kBlockHeaderSize = 9;
constexpr size_t kBlockShortSize = 264;
constexpr size_t kBlockLongSize = 8201;
constexpr size_t kBlockShortData = kBlockShortSize - kBlockHeaderSize;  // 255
constexpr size_t kBlockLongData = kBlockLongSize - kBlockHeaderSize;    // 8,192
static_assert(kBlockShortData == 255 && kBlockLongData == 8192);

inline bool IsLongBlockType(uint8_t type) { return type == kBlockLong || type == kBlockVeryLong; }
inline size_t CaptureBlockSize(uint8_t type) { return IsLongBlockType(type) ? kBlockLongSize : kBlockShortSize; }

// Appends one block record to out. False (nothing appended) when the count is more than
// the block type's record holds.
bool EncodeCaptureBlock(uint8_t type, uint32_t address, const uint8_t* data, size_t count,
                        std::vector<uint8_t>& out);
// The data bytes a stored block really holds: its count, cut to its record's data field.
size_t CaptureBlockDataCount(const uint8_t* block);

// ---- Readers (results: 0 success, 255 failure, as the download steps expect) ------------

// The first count bytes of the file; 255 when fewer could be read.
int ReadCaptureRaw(const std::string& path, uint8_t* buffer, size_t count);

// The data bytes of a file of 42-byte Intel-HEX records, end records and records that
// repeat the previous one kept (all 42 bytes) skipped, until count bytes are filled (a
// record that passes the end is cut). 255 when fewer than count data bytes were found, or
// when endRequired is set and the file's last record is not an end record.
int ReadHexCapture(const std::string& path, uint8_t* buffer, size_t count, bool endRequired);

// Walks the blocks of an open capture file.
class CaptureBlockReader {
 public:
  explicit CaptureBlockReader(File& file) : file_(file) {}
  // 1 when a block was read into block (kBlockLongSize bytes), 0 at the end. A short block
  // that repeats the block last returned (address, count, type and data) is skipped; the
  // file's first block never is.
  int ReadNextCaptureBlock(uint8_t block[kBlockLongSize]);

 private:
  File& file_;
  bool havePrevious_ = false;
  std::vector<uint8_t> previous_;
};

struct CaptureBytesResult {
  int code = 255;      // 0 or 255
  size_t found = 0;    // data bytes found in the file (header bytes included)
  size_t spilled = 0;  // bytes that went to the spill buffer
};

// The data bytes of the blocks of types 0, 64 and 128, numbered from 0 in file order.
// With skipHeader the first 12 are passed over; the next count go to buffer and those
// after them to spill while it has room. 255 when fewer than count (+12) were found, when
// exact is set and the number found differs from that, or when the last block read is
// not a last block (type 1).
CaptureBytesResult ReadCaptureBytes(const std::string& path, uint8_t* buffer, size_t count, bool exact,
                                    bool skipHeader, uint8_t* spill, size_t spillSize);
constexpr size_t kCaptureHeaderBytes = 12;

}  // namespace dh
