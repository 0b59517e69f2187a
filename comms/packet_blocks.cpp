/*
 * Packs and unpacks the fixed-size status and sample blocks and works out numbers that go with
 * them. The builders start from a zero-filled block of the wanted size and write fields at fixed
 * offsets, so whatever they leave alone goes out as zero. The status parsers check the length,
 * then read the same offsets back. The interval, scale, window and capture functions turn plain
 * inputs into plain results, and nothing is remembered between calls.
 */
#include "comms/packet_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "archive/capture_file.h"
#include "core/logger_folders.h"
#include "platform/bytes.h"

namespace dh {
namespace {

// Copies at most width bytes and adds no terminator. A shorter identity leaves the rest of the
// field as it was, which is zero in a freshly built block.
void PutIdentity(uint8_t* p, const std::string& identity, size_t width) {
  std::memcpy(p, identity.data(), std::min(identity.size(), width));
}

bool IsFileVariant(char letter) { return letter == 'J' || letter == 'j'; }

// Bytes held as a status block reports them: the file variants leave out the two bytes of
// the file's leading word.
uint32_t ReportedBytes(char letter, uint32_t bytes) {
  // The guards keep the unsigned subtraction from wrapping: 0 and 1 both give 0, while 100 gives
  // 98.
  return IsFileVariant(letter) && bytes > 0 ? (bytes >= 2 ? bytes - 2 : 0) : bytes;
}

}  // namespace

Block BuildStatusRequestA(char letter, uint16_t loggerNumber, uint8_t channel, uint8_t fileNumber) {
  Block b(packet::kStatusRequestA, 0);
  b[0] = uint8_t(letter);
  PutU16(&b[1], loggerNumber);
  b[3] = channel;
  b[6] = fileNumber;
  return b;
}

Block BuildSampleRequestA(char letter, uint16_t loggerNumber, uint8_t channel, uint32_t start, uint16_t count,
                          uint8_t fileNumber) {
  Block b(packet::kSampleRequestA, 0);
  b[0] = uint8_t(letter);
  PutU16(&b[1], loggerNumber);
  b[3] = channel;
  PutU16(&b[4], uint16_t(start));
  PutU16(&b[6], count);
  // Only 'M' carries start bits 16-23 and the file number; with another letter a start of 0x12345
  // goes out as 0x2345.
  if (letter == 'M') {
    b[8] = uint8_t(start >> 16);
    b[9] = fileNumber;
  }
  return b;
}

Block BuildStatusRequestB(char letter, const std::string& identity, uint8_t channel, uint16_t fileNumber) {
  Block b(packet::kStatusRequestB, 0);
  b[0] = uint8_t(letter);
  PutIdentity(&b[1], identity, 7);
  b[9] = channel;
  PutU16(&b[12], fileNumber);
  return b;
}

Block BuildSampleRequestB(char letter, const std::string& identity, uint8_t channel, uint32_t start, uint32_t count,
                          uint16_t fileNumber) {
  Block b(packet::kSampleRequestB, 0);
  b[0] = uint8_t(letter);
  PutIdentity(&b[1], identity, 7);
  b[9] = channel;
  PutU32(&b[10], start);
  PutU32(&b[14], count);
  if (letter == 'm') PutU16(&b[19], fileNumber);
  return b;
}

Block BuildStatusBlockA(char letter, uint16_t loggerNumber, uint8_t channel, const ChannelStatus& s) {
  Block b(packet::kStatusBlockA, 0);
  b[0] = uint8_t(letter);
  PutU16(&b[1], loggerNumber);
  b[3] = channel;
  // An invalid status still names the logger and channel; the zeros after them are what
  // ParseStatusBlockA reads back as not valid.
  if (!s.valid) return b;
  const uint32_t bytes = ReportedBytes(letter, s.bytesHeld);
  PutU16(&b[4], uint16_t(bytes));
  std::copy(s.now.begin(), s.now.end(), &b[6]);
  std::copy(s.lastSample.begin(), s.lastSample.end(), &b[12]);
  PutI16(&b[18], s.scale1);
  PutI16(&b[20], s.scale2);
  PutI16(&b[22], s.offset);
  b[24] = s.kind;
  // Bytes 4-5 hold only the low 16 bits of the count. For 70000 bytes held, 'J' reports 69998:
  // 4462 in bytes 4-5 and 1 in byte 25.
  if (letter == 'J') {
    b[25] = uint8_t(bytes >> 16);
    b[26] = uint8_t(s.fileNumber);
    b[27] = IntervalMinutesByte(int64_t(s.intervalHours) * 3600 + s.intervalMinutes * 60 + s.intervalSeconds);
  }
  return b;
}

Block BuildStatusBlockB(char letter, const std::string& identity, uint8_t channel, const ChannelStatus& s) {
  Block b(packet::kStatusBlockB, 0);
  b[0] = uint8_t(letter);
  PutIdentity(&b[1], identity, 8);
  b[9] = channel;
  if (!s.valid) return b;
  PutU32(&b[10], ReportedBytes(letter, s.bytesHeld));
  std::copy(s.lastSample.begin(), s.lastSample.end(), &b[14]);
  PutI16(&b[20], s.scale1);
  PutI16(&b[22], s.scale2);
  PutI16(&b[24], s.offset);
  b[26] = s.kind;
  if (letter == 'j') {
    PutU16(&b[27], s.fileNumber);
    b[29] = s.intervalSeconds;
    b[30] = s.intervalMinutes;
    b[31] = s.intervalHours;
  }
  return b;
}

// A short block leaves s untouched; otherwise every field is reset first. The letter is not looked
// at, so bytesHeld is the count as sent, without the 2 bytes a file variant leaves out.
bool ParseStatusBlockA(const uint8_t* b, size_t n, ChannelStatus& s) {
  if (n < packet::kStatusBlockA) return false;
  s = ChannelStatus{};
  s.valid = std::any_of(b + 4, b + 28, [](uint8_t c) { return c != 0; });
  s.bytesHeld = GetU16(b + 4) | uint32_t(b[25]) << 16;
  std::copy(b + 6, b + 12, s.now.begin());
  std::copy(b + 12, b + 18, s.lastSample.begin());
  s.scale1 = GetI16(b + 18);
  s.scale2 = GetI16(b + 20);
  s.offset = GetI16(b + 22);
  s.kind = b[24];
  s.fileNumber = b[26];
  s.intervalMinutes = b[27];
  return true;
}

bool ParseStatusBlockB(const uint8_t* b, size_t n, ChannelStatus& s) {
  if (n < packet::kStatusBlockB) return false;
  s = ChannelStatus{};
  // The test stops before byte 27, so a file number or interval alone does not make the status
  // valid.
  s.valid = std::any_of(b + 10, b + 27, [](uint8_t c) { return c != 0; });
  s.bytesHeld = GetU32(b + 10);
  std::copy(b + 14, b + 20, s.lastSample.begin());
  s.scale1 = GetI16(b + 20);
  s.scale2 = GetI16(b + 22);
  s.offset = GetI16(b + 24);
  s.kind = b[26];
  s.fileNumber = GetU16(b + 27);
  s.intervalSeconds = b[29];
  s.intervalMinutes = b[30];
  s.intervalHours = b[31];
  return true;
}

// 61 seconds give 2. The byte wraps at 256 minutes, so 15360 seconds give 0, the same as no
// interval.
uint8_t IntervalMinutesByte(int64_t seconds) {
  if (seconds <= 0) return 0;
  return uint8_t(((seconds + 59) / 60) % 256);
}

// The gain is expressed as scale1 / scale2, with the larger magnitude pinned at 32767 to keep
// precision: 4 gives 32767 / 8192, and 0.25 gives 8192 / 32767. A gain out of range or NaN matches
// neither branch and keeps 0 / 32767.
ScaleWords ScaleWordsFor(double g, double offset) {
  ScaleWords w{0, 32767, 0};
  if ((g >= 1 && g < 32767) || (g >= -32767 && g <= -1)) {
    w.scale1 = 32767;
    w.scale2 = int16_t(RoundToInt(32767.0 / g));
  } else if (g > -1 && g < 1) {
    w.scale1 = int16_t(RoundToInt(g * 32767.0));
    w.scale2 = 32767;
  }
  if (std::isfinite(offset) && offset >= -32767 && offset <= 32767) w.offset = int16_t(RoundToInt(offset));
  return w;
}

SampleWindow SampleWindowFor(char letter, uint32_t start, uint32_t count, uint64_t fileSize) {
  if (letter == 'L' || letter == 'l') {
    // The count is the requester's, whatever the file holds: what the file lacks goes
    // out as zeros.
    uint64_t from = 0;
    if (letter == 'L') {
      // The requester knows only the low 16 bits of where it stands: the nearest place in
      // the file (not above its size) that ends in them.
      const uint64_t low = start & 0xFFFF;
      // With fileSize 200000 and low 16, 199984 rounds down to 196608, and adding 16 gives 196624.
      // A file smaller than low would wrap the subtraction, so low itself is used.
      from = fileSize < low ? low : ((fileSize - low) & ~uint64_t(0xFFFF)) + low;
    }
    // An 'l' count has 32 bits, but one answer's records are told apart by 16-bit
    // addresses: it is held to what an 'L' can ask, and never sizes a buffer of gigabytes.
    return SampleWindow{uint32_t(std::min<uint64_t>(from, UINT32_MAX)), std::min<uint32_t>(count, kMaxSampleAnswerBytes)};
  }
  const uint64_t limit = fileSize + 2;
  // This test must precede limit - start, which would wrap for a later start. With fileSize 100
  // the limit is 102: start 90 and count 50 give 12 bytes.
  if (start >= limit) return SampleWindow{start, 0};
  return SampleWindow{start, uint32_t(std::min<uint64_t>(count, limit - start))};
}

std::vector<int16_t> SamplesFromHexCapture(const uint8_t* data, size_t n) {
  std::vector<int16_t> samples;
  // A partial record at the end of the data is ignored.
  for (size_t at = 0; at + kHexCaptureRecordSize <= n; at += kHexCaptureRecordSize) {
    HexCaptureRecord r;
    if (!DecodeHexCaptureRecord(data + at, r) || r.type != kHexData || r.count == 0) continue;
    // A count of 33 gives 16 samples; an even count leaves its last byte unread. The zero count
    // skipped above would wrap here.
    const size_t inRecord = (size_t(r.count) - 1) / 2;  // after the leading letter byte
    for (size_t k = 0; k < inRecord; ++k) samples.push_back(GetI16(&r.data[1 + 2 * k]));
  }
  return samples;
}

}  // namespace dh
