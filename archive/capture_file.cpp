/*
 * Encodes and decodes the fixed-size records of capture files and reads a finished capture back as
 * plain bytes. Encoders check lengths before they write, and stored counts are bounded by the
 * record's data field. ReadHexCapture gathers its data through DecodeHexCaptureRecord,
 * ReadCaptureBytes through a CaptureBlockReader that drops repeated short blocks. Both go on to
 * the end of the file after the buffer is full, because success can depend on the last record.
 */
#include "archive/capture_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/textfile.h"
#include "platform/bytes.h"

namespace dh {

std::string CaptureFileName1(int portIndex, int second) {
  char name[32];
  std::snprintf(name, sizeof name, "coma%02d%02d.tmp", portIndex, second);
  return name;
}

std::string CaptureFileName2(int portIndex, int second) {
  char name[32];
  std::snprintf(name, sizeof name, "comn%02d%02d.tmp", portIndex, second);
  return name;
}

bool EncodeHexCaptureRecord(const HexCaptureRecord& record, uint8_t out[kHexCaptureRecordSize]) {
  if (record.count > kHexCaptureMaxData || record.data.size() < record.count) return false;
  std::memset(out, 0, kHexCaptureRecordSize);
  out[HexCaptureOffset::kCount] = record.count;
  PutU16(out + HexCaptureOffset::kAddress, record.address);
  PutU16(out + HexCaptureOffset::kType, record.type);
  if (record.count) std::memcpy(out + HexCaptureOffset::kData, record.data.data(), record.count);
  // The checksum directly follows the data, so its place moves with count: byte 6 for no data,
  // byte 39 for the full 33, just before the sum at 40.
  out[HexCaptureOffset::kData + record.count] = record.checksum;
  out[HexCaptureOffset::kSum] = record.sum;
  return true;
}

bool DecodeHexCaptureRecord(const uint8_t in[kHexCaptureRecordSize], HexCaptureRecord& record) {
  const uint8_t count = in[HexCaptureOffset::kCount];
  if (count > kHexCaptureMaxData) return false;
  record.count = count;
  record.address = GetU16(in + HexCaptureOffset::kAddress);
  record.type = GetU16(in + HexCaptureOffset::kType);
  record.data.assign(in + HexCaptureOffset::kData, in + HexCaptureOffset::kData + count);
  record.checksum = in[HexCaptureOffset::kData + count];
  record.sum = in[HexCaptureOffset::kSum];
  return true;
}

bool EncodeSohCaptureRecord(uint8_t flags, const uint8_t* data, size_t length,
                            uint8_t out[kSohCaptureRecordSize]) {
  if (length > kSohCaptureMaxData) return false;
  std::memset(out, 0, kSohCaptureRecordSize);
  out[0] = flags;
  out[1] = uint8_t(length);
  if (length) std::memcpy(out + 2, data, length);
  return true;
}

bool EncodeCaptureBlock(uint8_t type, uint32_t address, const uint8_t* data, size_t count,
                        std::vector<uint8_t>& out) {
  const size_t size = CaptureBlockSize(type);
  // The limit follows the type: 256 bytes are too many for type 0 but fit type 64.
  if (count > size - kBlockHeaderSize) return false;
  const size_t at = out.size();
  out.resize(at + size, 0);
  // Taken after the resize, which may move the buffer; for the same reason data must not point
  // into out.
  uint8_t* p = out.data() + at;
  p[0] = type;
  PutU32(p + 1, address);
  PutU32(p + 5, uint32_t(count));
  if (count) std::memcpy(p + kBlockHeaderSize, data, count);
  return true;
}

size_t CaptureBlockDataCount(const uint8_t* block) {
  const size_t room = CaptureBlockSize(block[0]) - kBlockHeaderSize;
  return std::min<size_t>(GetU32(block + 5), room);
}

namespace {

bool OpenForReading(CTextFile& file, const std::string& path) {
  return file.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary);
}

}  // namespace

int ReadCaptureRaw(const std::string& path, uint8_t* buffer, size_t count) {
  CTextFile file;
  if (!OpenForReading(file, path)) return 255;
  return ReadFully(file, buffer, count) ? 0 : 255;
}

int ReadHexCapture(const std::string& path, uint8_t* buffer, size_t count, bool endRequired) {
  CTextFile file;
  if (!OpenForReading(file, path)) return 255;
  uint8_t rec[kHexCaptureRecordSize];
  uint8_t kept[kHexCaptureRecordSize];
  bool haveKept = false;
  bool lastWasEnd = false;
  size_t filled = 0;
  while (ReadFully(file, rec, sizeof rec)) {
    HexCaptureRecord r;
    if (!DecodeHexCaptureRecord(rec, r)) {
      // A damaged count field: the record cannot be trusted, and does not end the data.
      lastWasEnd = false;
      continue;
    }
    lastWasEnd = r.type == kHexEnd;
    // End records leave kept alone, so a data record repeated across one is still dropped as a
    // repeat.
    if (lastWasEnd) continue;
    if (haveKept && std::memcmp(rec, kept, sizeof rec) == 0) continue;
    std::memcpy(kept, rec, sizeof rec);
    haveKept = true;
    // With 96 of 100 bytes filled, a record of 32 gives 4; once the buffer is full, take is 0 and
    // the loop runs on only to learn the last record's type.
    const size_t take = std::min<size_t>(r.count, count - filled);
    if (take) std::memcpy(buffer + filled, r.data.data(), take);
    filled += take;
  }
  if (filled < count) return 255;
  if (endRequired && !lastWasEnd) return 255;
  return 0;
}

int CaptureBlockReader::ReadNextCaptureBlock(uint8_t block[kBlockLongSize]) {
  for (;;) {
    // The type in byte 0 decides the size, so the short size is read first and a long block's
    // other 7,937 bytes after it. A block cut off by the end of the file counts as the end.
    if (!ReadFully(file_, block, kBlockShortSize)) return 0;
    if (IsLongBlockType(block[0])) {
      if (!ReadFully(file_, block + kBlockShortSize, kBlockLongSize - kBlockShortSize)) return 0;
    } else {
      // A short block that repeats the one last returned was captured twice.
      const size_t n = kBlockHeaderSize + CaptureBlockDataCount(block);
      if (havePrevious_ && previous_.size() == n && std::memcmp(previous_.data(), block, n) == 0) continue;
    }
    const size_t n = kBlockHeaderSize + CaptureBlockDataCount(block);
    // Long blocks are remembered too, so a short block seen again after a long one is returned,
    // not skipped.
    previous_.assign(block, block + n);
    havePrevious_ = true;
    return 1;
  }
}

CaptureBytesResult ReadCaptureBytes(const std::string& path, uint8_t* buffer, size_t count, bool exact,
                                    bool skipHeader, uint8_t* spill, size_t spillSize) {
  CaptureBytesResult result;
  CTextFile file;
  if (!OpenForReading(file, path)) return result;
  CaptureBlockReader reader(file);
  std::vector<uint8_t> block(kBlockLongSize);
  const size_t skip = skipHeader ? kCaptureHeaderBytes : 0;
  const size_t wanted = count + skip;
  size_t index = 0;  // data bytes numbered in file order
  int lastType = -1;
  while (reader.ReadNextCaptureBlock(block.data())) {
    const uint8_t type = block[0];
    // Set before the type filter, so that a last block or a restart, whose data is not gathered,
    // still counts for the test at the end.
    lastType = type;
    if (type != kBlockData && type != kBlockLong && type != kBlockVeryLong) continue;
    const size_t n = CaptureBlockDataCount(block.data());
    const uint8_t* data = block.data() + kBlockHeaderSize;
    for (size_t i = 0; i < n; ++i, ++index) {
      if (index < skip) continue;
      const size_t at = index - skip;
      if (at < count) {
        buffer[at] = data[i];
      } else if (spill && result.spilled < spillSize) {
        spill[result.spilled++] = data[i];
      }
    }
  }
  // Once the file is open, found and spilled are filled in on failure as well. With skipHeader and
  // a count of 100, 112 bytes must be found.
  result.found = index;
  if (index < wanted || (exact && index != wanted) || lastType != kBlockLast) return result;
  result.code = 0;
  return result;
}

}  // namespace dh
