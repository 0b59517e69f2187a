// The files of a named-record database: a 132-byte header at the start of the index
// (".idx"), the description file (".nmx") and every numbered data file (".000".. ".999"),
// 24-byte index entries, 68-byte description entries and 20-byte record headers in front
// of each body. These helpers read and build them at their byte offsets; every reader
// checks its length first, so a short or crafted file is refused, never read past.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dh {

constexpr size_t kDbHeaderSize = 132;
constexpr size_t kDbStemField = 122;
constexpr size_t kIndexEntrySize = 24;
constexpr size_t kDescEntrySize = 68;
constexpr size_t kDescTextField = 52;
constexpr size_t kRecordHeaderSize = 20;
constexpr size_t kIndexKeyField = 8;
constexpr size_t kMaxKeyLength = kIndexKeyField - 1;
constexpr int kMaxDataFileNumber = 999;
constexpr int64_t kDataFileRollSize = 1024000;
constexpr int kCurrentDbVersion = 310;
constexpr float kCurrentDbFormat = 3.1f;
constexpr int kNoHeaderVersion = -100;
// Positions in the files are signed 32-bit: no database file can be longer.
constexpr size_t kMaxDbFileBytes = 0x7FFFFFFF;

// Header offsets.
constexpr size_t kHdrWidth1 = 122;
constexpr size_t kHdrWidth2 = 123;
constexpr size_t kHdrVersion = 124;
constexpr size_t kHdrSize = 128;  // header size in index/description, file length in data files
static_assert(kHdrSize + 4 == kDbHeaderSize);

// Index entry offsets.
constexpr size_t kIdxBodyLength = 8;
constexpr size_t kIdxFileNumber = 12;
constexpr size_t kIdxPosition = 14;
constexpr size_t kIdxSlotLength = 18;
constexpr size_t kIdxDeleted = 22;
static_assert(kIdxDeleted + 2 == kIndexEntrySize);

// Description entry: the text, then a copy of index entry bytes 8..23.
constexpr size_t kDescCopy = 52;
constexpr size_t kDescDeleted = kDescCopy + (kIdxDeleted - kIdxBodyLength);
static_assert(kDescCopy + (kIndexEntrySize - kIdxBodyLength) == kDescEntrySize);
static_assert(kDescDeleted == 66);

// Record header offsets.
constexpr size_t kRecSlotLength = 0;
constexpr size_t kRecBodyLength = 4;
constexpr size_t kRecIndexPos = 8;
constexpr size_t kRecDescPos = 12;
constexpr size_t kRecDeleted = 16;
constexpr size_t kRecSum = 18;
static_assert(kRecSum + 2 == kRecordHeaderSize);

struct DbHeader {
  std::string stem;
  uint8_t width1 = 0;
  uint8_t width2 = 0;
  float format = 0;
  int32_t sizeField = 0;
  // The format as hundredths, halves away from zero (310 for 3.1); -1 when not a number.
  int Version() const;
};

struct IndexEntry {
  std::string key;
  int32_t bodyLength = 0;
  int16_t fileNumber = 0;
  int32_t position = 0;
  int32_t slotLength = 0;
  uint8_t deleted = 0;
};

struct RecordHeader {
  int32_t slotLength = 0;
  int32_t bodyLength = 0;
  int32_t indexPos = 0;
  int32_t descPos = 0;
  uint8_t deleted = 0;
  uint16_t sum = 0;
};

// Each byte as a signed value, added modulo 65,536.
uint16_t ByteSum(const uint8_t* data, size_t n);

// The format as hundredths, halves away from zero; -1 for a value that is no version.
int FormatToVersion(float format);

bool ParseDbHeader(const uint8_t* data, size_t n, DbHeader& out);
std::array<uint8_t, kDbHeaderSize> BuildDbHeader(const std::string& stem, uint8_t width1, uint8_t width2,
                                                 int32_t sizeField);

bool ParseIndexEntry(const uint8_t* data, size_t n, IndexEntry& out);
void PutIndexEntry(uint8_t* p, const IndexEntry& e);

bool ParseRecordHeader(const uint8_t* data, size_t n, RecordHeader& out);
void PutRecordHeader(uint8_t* p, const RecordHeader& h);

// Keys compare without regard to (ASCII) letter case, as the suite's other programs do.
bool KeysEqual(const std::string& a, const std::string& b);
// The same test on an index entry's key field (8 bytes, ends at a NUL or the field's end),
// without building a text: index scans run it for every entry.
bool KeyFieldEquals(const uint8_t* field, const std::string& key);

// Checks an index entry and its record header against each other and a data file of
// `fileLength` bytes: the slot lies whole inside the file, the body fits its slot, and the
// header points back at the entry. Only such slots are written to in place.
bool SlotIsConsistent(const IndexEntry& e, int64_t entryPos, const RecordHeader& h, int64_t fileLength);

// The body of a record as it stands at `position` of a data file held in memory; false
// when the header or body does not lie inside the bytes or the byte sum does not match.
// The body length must equal `expectLength` when that is not negative.
bool ExtractBody(const uint8_t* file, size_t fileSize, int64_t position, int64_t expectLength,
                 const uint8_t** body, size_t* bodyLength);

}  // namespace dh
