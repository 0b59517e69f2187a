/*
 * Translates between the raw bytes of the database files and plain structs, and decides whether a
 * slot or body can be used. The parsers return false on null or short input and fill their output
 * only after that check. The writers take no length, so the caller must provide room for a whole
 * entry or header. ExtractBody builds on the record header parser and the byte sum, while
 * SlotIsConsistent compares structs that were parsed beforehand. No state is kept between calls.
 */
#include "core/named_record_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/bytes.h"

namespace dh {

uint16_t ByteSum(const uint8_t* data, size_t n) {
  // The sum of the bytes taken as signed is their unsigned sum less 256 for each byte of
  // 0x80 or more. Eight bytes at a time: their unsigned values summed in four 16-bit lanes
  // (at most 510 a lane a step, so 128 steps cannot overflow), the high bits counted.
  uint64_t sum = 0, highs = 0;
  size_t i = 0;
  while (n - i >= 8) {
    uint64_t lanes = 0;
    for (size_t steps = 0; steps < 128 && n - i >= 8; ++steps, i += 8) {
      uint64_t x;
      std::memcpy(&x, data + i, 8);
      lanes += (x & 0x00FF00FF00FF00FFull) + ((x >> 8) & 0x00FF00FF00FF00FFull);
      highs += uint64_t(__builtin_popcountll(x & 0x8080808080808080ull));
    }
    // Folding the four lanes into the 64-bit sum after each block lets the lanes start again from
    // zero.
    sum += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
  }
  for (; i < n; ++i) sum += data[i], highs += data[i] >> 7;
  // The bytes 0xFF and 0x02 give 257 - 256 = 1, the same as -1 + 2. A lone 0xFF gives -1, which
  // wraps to 65535.
  return uint16_t(sum - 256 * highs);
}

int FormatToVersion(float format) {
  // 3.1f is slightly below 3.1, so the product is about 309.99999; rounding gives 310 where plain
  // truncation would give 309.
  const double v = double(format) * 100.0;
  // Also keeps the conversion to int below within range.
  if (!std::isfinite(v) || v > 1e9 || v < -1e9) return -1;
  return int(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5));
}

int DbHeader::Version() const { return FormatToVersion(format); }

bool ParseDbHeader(const uint8_t* data, size_t n, DbHeader& out) {
  if (!data || n < kDbHeaderSize) return false;
  size_t len = 0;
  while (len < kDbStemField && data[len] != 0) ++len;
  out.stem.assign(reinterpret_cast<const char*>(data), len);
  out.width1 = data[kHdrWidth1];
  out.width2 = data[kHdrWidth2];
  out.format = GetF32(data + kHdrVersion);
  out.sizeField = GetI32(data + kHdrSize);
  return true;
}

std::array<uint8_t, kDbHeaderSize> BuildDbHeader(const std::string& stem, uint8_t width1, uint8_t width2,
                                                 int32_t sizeField) {
  std::array<uint8_t, kDbHeaderSize> h{};
  // Copies at most 121 bytes into the zeroed array, so the stem field always ends in a NUL.
  std::memcpy(h.data(), stem.data(), std::min(stem.size(), kDbStemField - 1));
  h[kHdrWidth1] = width1;
  h[kHdrWidth2] = width2;
  PutF32(h.data() + kHdrVersion, kCurrentDbFormat);
  PutI32(h.data() + kHdrSize, sizeField);
  return h;
}

bool ParseIndexEntry(const uint8_t* data, size_t n, IndexEntry& out) {
  if (!data || n < kIndexEntrySize) return false;
  size_t len = 0;
  while (len < kIndexKeyField && data[len] != 0) ++len;
  out.key.assign(reinterpret_cast<const char*>(data), len);
  out.bodyLength = GetI32(data + kIdxBodyLength);
  out.fileNumber = GetI16(data + kIdxFileNumber);
  out.position = GetI32(data + kIdxPosition);
  out.slotLength = GetI32(data + kIdxSlotLength);
  out.deleted = data[kIdxDeleted];
  return true;
}

void PutIndexEntry(uint8_t* p, const IndexEntry& e) {
  std::memset(p, 0, kIndexEntrySize);
  // At most 7 characters are stored, leaving a NUL in the 8-byte field. "ABCDEFGH" is kept as
  // "ABCDEFG" and no longer matches the longer key.
  std::memcpy(p, e.key.data(), std::min(e.key.size(), kMaxKeyLength));
  PutI32(p + kIdxBodyLength, e.bodyLength);
  PutI16(p + kIdxFileNumber, e.fileNumber);
  PutI32(p + kIdxPosition, e.position);
  PutI32(p + kIdxSlotLength, e.slotLength);
  p[kIdxDeleted] = e.deleted;
}

bool ParseRecordHeader(const uint8_t* data, size_t n, RecordHeader& out) {
  if (!data || n < kRecordHeaderSize) return false;
  out.slotLength = GetI32(data + kRecSlotLength);
  out.bodyLength = GetI32(data + kRecBodyLength);
  out.indexPos = GetI32(data + kRecIndexPos);
  out.descPos = GetI32(data + kRecDescPos);
  out.deleted = data[kRecDeleted];
  out.sum = GetU16(data + kRecSum);
  return true;
}

void PutRecordHeader(uint8_t* p, const RecordHeader& h) {
  std::memset(p, 0, kRecordHeaderSize);
  PutI32(p + kRecSlotLength, h.slotLength);
  PutI32(p + kRecBodyLength, h.bodyLength);
  PutI32(p + kRecIndexPos, h.indexPos);
  PutI32(p + kRecDescPos, h.descPos);
  p[kRecDeleted] = h.deleted;
  PutU16(p + kRecSum, h.sum);
}

// Only a to z are folded; bytes outside ASCII must match exactly, whatever the locale.
bool KeysEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The caller must supply 8 readable bytes at field.
bool KeyFieldEquals(const uint8_t* field, const std::string& key) {
  if (key.size() > kIndexKeyField) return false;
  size_t i = 0;
  for (; i < key.size(); ++i) {
    uint8_t x = field[i], y = uint8_t(key[i]);
    if (x >= 'a' && x <= 'z') x = uint8_t(x - 32);
    if (y >= 'a' && y <= 'z') y = uint8_t(y - 32);
    // The zero test matters when the key itself holds a NUL: the field's text ends there, so
    // nothing behind it may count as a match.
    if (x != y || x == 0) return false;
  }
  // The key must end where the field's text ends, so "AB" does not match "ABC". The length test
  // comes first because field[8] lies outside the field.
  return i == kIndexKeyField || field[i] == 0;
}

bool SlotIsConsistent(const IndexEntry& e, int64_t entryPos, const RecordHeader& h, int64_t fileLength) {
  // The cast keeps the comparison signed; against an unsigned size a negative position would look
  // huge and pass.
  if (e.position < int32_t(kDbHeaderSize) || e.slotLength < 0 || e.bodyLength < 0) return false;
  if (h.slotLength != e.slotLength || h.indexPos != entryPos) return false;
  if (h.bodyLength < 0 || h.bodyLength > h.slotLength) return false;
  // Added in 64 bits so that large values cannot overflow. A slot of 100 bytes at position 132
  // needs a file of at least 132 + 20 + 100 = 252 bytes.
  return int64_t(e.position) + int64_t(kRecordHeaderSize) + int64_t(e.slotLength) <= fileLength;
}

// On success body points into file without a copy, so it is valid only as long as those bytes are.
// On failure neither output is written.
bool ExtractBody(const uint8_t* file, size_t fileSize, int64_t position, int64_t expectLength,
                 const uint8_t** body, size_t* bodyLength) {
  if (position < int64_t(kDbHeaderSize) || uint64_t(position) > fileSize) return false;
  RecordHeader h;
  if (!ParseRecordHeader(file + position, fileSize - size_t(position), h)) return false;
  if (h.bodyLength < 0) return false;
  if (expectLength >= 0 && h.bodyLength != expectLength) return false;
  const size_t start = size_t(position) + kRecordHeaderSize;
  // The parsed header proves that start is not beyond fileSize, so the subtraction cannot wrap.
  // This bound must hold before ByteSum reads the body.
  if (size_t(h.bodyLength) > fileSize - start) return false;
  if (ByteSum(file + start, size_t(h.bodyLength)) != h.sum) return false;
  *body = file + start;
  *bodyLength = size_t(h.bodyLength);
  return true;
}

}  // namespace dh
