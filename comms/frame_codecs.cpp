/*
 * Turns payloads into the byte frames and HEX texts of the logger link. Frames in a FrameBuffer
 * are built in stages: an Alloc function prepares the front, the append or stuffing functions
 * advance the caller's position and its count or sum, and a Finish function or AppendFrameChecksum
 * adds what depends on the whole. Nothing is kept between calls, so the caller must carry those
 * values through in that order.
 */
#include "comms/frame_codecs.h"

#include <cstdio>
#include <cstring>

namespace dh {

// Each byte enters at the low end and is shifted out lowest bit first, as the reflected polynomial
// requires. A length of 0 returns the initial 0xFFFF.
uint16_t Crc16Value(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

void Crc16(const uint8_t* data, size_t length, uint8_t out[2]) {
  const uint16_t crc = Crc16Value(data, length);
  out[0] = uint8_t((crc >> 8) & 0x7F);
  out[1] = uint8_t(crc & 0x7F);
  // Moves control codes into the letter range: 0x0D becomes 0x4D. Masking and raising lose bits,
  // so a receiver can compare only the converted pair, not the full CRC.
  for (int i = 0; i < 2; ++i)
    if (out[i] < 32) out[i] = uint8_t(out[i] + 64);
}

size_t BuildSohFrame(const uint8_t* payload, size_t length, std::vector<uint8_t>& out) {
  // An empty payload would give a length field of 12, which reads as a 128 x 2^12 frame.
  if (length == 0 || length > kSohMaxPayload) return 0;
  // Counts the whole frame but the CR: 10 header bytes, the payload and 2 CRC bytes. Bits 0-5 go
  // into the first length byte and bit 6 into the second, so a 50-byte payload gives l = 62 and
  // the bytes 0x7E, 0x70.
  const size_t l = length + 12;
  uint8_t head[10] = {kSoh, uint8_t(0x40 + (l & 0x3F)), uint8_t(0x40 + 0x20 + 0x10 + ((l >> 6) & 1)), '!',
                      'A', 'A', 'A', 'A', 0, 0};
  Crc16(head, 8, head + 8);
  out.insert(out.end(), head, head + 10);
  out.insert(out.end(), payload, payload + length);
  uint8_t crc[2];
  Crc16(payload, length, crc);
  out.insert(out.end(), crc, crc + 2);
  out.push_back(kCr);
  return length + kSohFrameOverhead;
}

size_t SohFrameLength(uint8_t first, uint8_t second) {
  const size_t field = (first & 0x3F) | ((second & 1) << 6);
  // BuildSohFrame starts at a field of 13, which leaves the low values free for large sizes: field
  // 3 gives 1024.
  if (field <= 12) return size_t(128) << field;
  return field;
}

std::vector<std::string> BuildHexRecordTexts(const uint8_t* data, size_t length, bool endRecord,
                                             uint16_t startAddress, uint8_t leadingByte, bool crMode) {
  std::vector<std::string> records;
  uint16_t address = startAddress;
  char hex[4];
  size_t at = 0;
  while (at < length) {
    const size_t n = length - at < 32 ? length - at : 32;
    const uint8_t count = uint8_t(n + (leadingByte ? 1 : 0));
    // The record type 00 would add nothing, so it is left out here. One byte 0x41 at address
    // 0x0100 sums to 0x43, and the record reads ":0101000041BD".
    uint8_t sum = uint8_t(count + (address >> 8) + (address & 0xFF) + leadingByte);
    std::string r = ":";
    std::snprintf(hex, sizeof hex, "%02X", count);
    r += hex;
    char addr[8];
    std::snprintf(addr, sizeof addr, "%04X", unsigned(address));
    r += addr;
    r += "00";
    if (leadingByte) {
      std::snprintf(hex, sizeof hex, "%02X", leadingByte);
      r += hex;
    }
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(hex, sizeof hex, "%02X", data[at + i]);
      r += hex;
      sum = uint8_t(sum + data[at + i]);
    }
    std::snprintf(hex, sizeof hex, "%02X", uint8_t(-sum));
    r += hex;
    if (crMode) r += '\r';
    records.push_back(std::move(r));
    // Wraps to 0 past 0xFFFF, since the records carry only 16 address bits.
    address = uint16_t(address + n);
    at += n;
  }
  if (endRecord) records.push_back(crMode ? ":00000001FF\r" : ":00000001FF");
  return records;
}

void FrameCheckBytes(const uint8_t* data, size_t length, uint8_t& first, uint8_t& second, bool dleAware) {
  uint8_t sum = 0, total = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = data[i];
    if (dleAware && b == kDle) {
      if (i + 1 >= length) break;  // a DLE with nothing after it stands for no byte
      b = uint8_t(data[++i] - 32);
    }
    sum = uint8_t(sum + b);
    total = uint8_t(total + sum);
  }
  // Chosen so that running the same sums on over first and then second brings both to 0. Bytes 1,
  // 2 give sum 3 and total 4, hence first 0xF9 and second 4.
  first = uint8_t(-(sum + total));
  second = total;
}

namespace {

bool NeedsDle(uint8_t b) { return b == 4 || b == 13 || b == 16 || b == 22; }
bool NeedsSohDle(uint8_t b) { return b == 1 || b == 4 || b == 16 || b == 22; }

size_t StuffedLength(const uint8_t* data, size_t length, bool (*needs)(uint8_t)) {
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) n += needs(data[i]) ? 2 : 1;
  return n;
}

// Does not test for room: the caller must have up to two bytes free. Adding 32 turns 4, 13, 16 and
// 22 into 36, 45, 48 and 54, so an escaped byte is never itself a special one.
void PutStuffed(uint8_t* p, size_t& pos, uint8_t b, bool (*needs)(uint8_t)) {
  if (needs(b)) {
    p[pos++] = kDle;
    p[pos++] = uint8_t(b + 32);
  } else {
    p[pos++] = b;
  }
}

}  // namespace

bool StuffDleBytes(FrameBuffer& buffer, size_t& position, const uint8_t* data, size_t length, size_t& count) {
  const size_t need = StuffedLength(data, length, NeedsDle);
  // Subtracting, rather than adding need to position, keeps a huge value from wrapping round.
  // Because the full output is measured first, a refusal leaves buffer, position and count
  // untouched.
  if (position > buffer.size() || need > buffer.size() - position) return false;
  for (size_t i = 0; i < length; ++i) PutStuffed(buffer.bytes.data(), position, data[i], NeedsDle);
  count += length;
  return true;
}

bool AppendFrameBytes(FrameBuffer& buffer, size_t& position, const uint8_t* data, size_t length, size_t& count) {
  if (position > buffer.size() || length > buffer.size() - position) return false;
  if (length) std::memcpy(buffer.bytes.data() + position, data, length);
  position += length;
  count += length;
  return true;
}

size_t AllocSynFrame(FrameBuffer& buffer) {
  std::fill(buffer.bytes.begin(), buffer.bytes.end(), 0);
  return kSynDataOffset;
}

bool FinishSynFrame(FrameBuffer& buffer, size_t endPosition, size_t dataCount, size_t& frameStart,
                    size_t& frameLength, bool longPadding) {
  if (buffer.size() < kSynDataOffset || endPosition < kSynDataOffset) return false;
  const size_t pads = longPadding ? 10 : 1;
  size_t pos = endPosition;
  // '_' needs no stuffing. dataCount is a local copy that grows with each pad, so the count in the
  // header includes the padding.
  for (size_t i = 0; i < pads; ++i) {
    const uint8_t pad = '_';
    if (!AppendFrameBytes(buffer, pos, &pad, 1, dataCount)) return false;
  }
  // The header ends right before the data: SYN, type 128, address 0, stuffed count.
  uint8_t head[11];
  size_t h = 0;
  head[h++] = kSyn;
  head[h++] = 128;
  head[h++] = 0;
  head[h++] = 0;
  head[h++] = 0;
  // Low byte first. At worst all three bytes are doubled, which fills head exactly (5 + 6 = 11)
  // and keeps start from going below 0. A count of 4 becomes DLE, 36, 0, 0, so h is 9 and start 2.
  for (int i = 0; i < 3; ++i) PutStuffed(head, h, uint8_t(dataCount >> (8 * i)), NeedsDle);
  const size_t start = kSynDataOffset - h;
  std::memcpy(buffer.bytes.data() + start, head, h);
  uint8_t check[2];
  // Leaves out the SYN and runs to the end of the padding. Being DLE-aware, it checks the values
  // before stuffing.
  FrameCheckBytes(buffer.bytes.data() + start + 1, pos - start - 1, check[0], check[1], true);
  size_t ignored = 0;
  if (!StuffDleBytes(buffer, pos, check, 2, ignored)) return false;
  const uint8_t tail[2] = {kEot, kCr};
  if (!AppendFrameBytes(buffer, pos, tail, 2, ignored)) return false;
  frameStart = start;
  frameLength = pos - start;
  return true;
}

size_t AllocCommandFrame(FrameBuffer& buffer) {
  if (buffer.size() < 1) return 0;
  buffer.bytes[0] = kEot;
  return 1;
}

size_t AppendFrameChecksum(FrameBuffer& buffer, size_t length) {
  if (length > buffer.size() || buffer.size() - length < 2) return 0;
  buffer.bytes[length] = '_';
  uint8_t sum = 0;
  // The bound includes the '_' just written. For a frame of EOT alone the sum is 4 + 0x5F = 0x63
  // and the check byte 0x9D, which makes the whole frame add up to 0.
  for (size_t i = 0; i <= length; ++i) sum = uint8_t(sum + buffer.bytes[i]);
  buffer.bytes[length + 1] = uint8_t(-sum);
  return length + 2;
}

size_t AllocSohPreamble(FrameBuffer& buffer) {
  buffer.bytes.assign(kSohPreambleSize, 0);
  const uint8_t head[5] = {kSyn, kSyn, kSyn, kSyn, kSoh};
  std::memcpy(buffer.bytes.data(), head, 5);
  return kSohPreambleDataOffset;
}

bool StuffSohBytes(FrameBuffer& buffer, const uint8_t* data, size_t length, size_t& position, uint16_t& sum) {
  const size_t need = StuffedLength(data, length, NeedsSohDle);
  if (position > buffer.size() || need > buffer.size() - position) return false;
  for (size_t i = 0; i < length; ++i) {
    // Sums the byte before stuffing, so inserted DLEs do not count.
    sum = uint16_t(sum + data[i]);
    PutStuffed(buffer.bytes.data(), position, data[i], NeedsSohDle);
  }
  return true;
}

size_t FinishSohPreambleFrame(FrameBuffer& buffer, size_t position, size_t dataCount, uint16_t sum) {
  if (buffer.size() < kSohPreambleDataOffset || position < kSohPreambleDataOffset) return 0;
  const uint8_t pad = '_';
  if (!StuffSohBytes(buffer, &pad, 1, position, sum)) return 0;
  const uint16_t len = uint16_t(dataCount + 1);
  const uint8_t lenBytes[2] = {uint8_t(len >> 8), uint8_t(len)};
  uint8_t stuffedLen[4];
  size_t n = 0;
  for (uint8_t b : lenBytes) {
    sum = uint16_t(sum + b);
    PutStuffed(stuffedLen, n, b, NeedsSohDle);
  }
  // Positions 5 and 6 were kept for the length; stuffing may need more room.
  const size_t extra = n - 2;
  if (buffer.size() - position < extra) return 0;
  uint8_t* p = buffer.bytes.data();
  std::memmove(p + kSohPreambleDataOffset + extra, p + kSohPreambleDataOffset, position - kSohPreambleDataOffset);
  position += extra;
  std::memcpy(p + 5, stuffedLen, n);
  if (position >= buffer.size()) return 0;
  p[position++] = kEot;
  // Taken before the check bytes are stuffed; their own additions go to ignored.
  const uint16_t check = uint16_t(-sum);
  const uint8_t checkBytes[2] = {uint8_t(check), uint8_t(check >> 8)};
  uint16_t ignored = 0;
  if (!StuffSohBytes(buffer, checkBytes, 2, position, ignored)) return 0;
  return position;
}

void EscapeByte(std::vector<uint8_t>& out, uint8_t byte, uint8_t* runningSum) {
  // Subtracts the byte as given, not its escaped form; a sum started at 0 thus ends as the two's
  // complement of the byte sum.
  if (runningSum) *runningSum = uint8_t(*runningSum - byte);
  if (byte == kLf || byte == kCr || byte == kEsc) {
    out.push_back(kEsc);
    out.push_back(uint8_t(~byte));
  } else {
    out.push_back(byte);
  }
}

}  // namespace dh
