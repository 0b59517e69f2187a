// The short binary blocks of the packet-family loggers, both directions: status and sample
// requests, the status answers, and the arithmetic behind them (scale words, the sample
// window a request may read, the samples a received record carries). Family A names the
// logger by its 16-bit number, family B by its 7-character identity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dh {

namespace packet {
constexpr size_t kStatusRequestA = 9;
constexpr size_t kSampleRequestA = 11;
constexpr size_t kStatusRequestB = 14;
constexpr size_t kSampleRequestB = 21;
constexpr size_t kAnnouncement = 32;
constexpr size_t kStatusBlockA = 28;
constexpr size_t kStatusBlockB = 32;
// The most bytes one sample request of the numbered-file models asks for.
constexpr uint32_t kMaxRequestBytes = 15000;
}  // namespace packet

using Block = std::vector<uint8_t>;

Block BuildStatusRequestA(char letter, uint16_t loggerNumber, uint8_t channel, uint8_t fileNumber);
// start: 24 bits (the low 16 at 4-5, bits 16-23 at 8).
Block BuildSampleRequestA(char letter, uint16_t loggerNumber, uint8_t channel, uint32_t start, uint16_t count,
                          uint8_t fileNumber);
Block BuildStatusRequestB(char letter, const std::string& identity, uint8_t channel, uint16_t fileNumber);
Block BuildSampleRequestB(char letter, const std::string& identity, uint8_t channel, uint32_t start, uint32_t count,
                          uint16_t fileNumber);

// What a status block says of a channel's archive.
struct ChannelStatus {
  uint32_t bytesHeld = 0;  // the data file's bytes (twice the samples)
  std::array<uint8_t, 6> now{};         // packed times
  std::array<uint8_t, 6> lastSample{};
  int16_t scale1 = 0, scale2 = 0, offset = 0;
  uint8_t kind = 0;
  uint16_t fileNumber = 0;
  uint8_t intervalSeconds = 0, intervalMinutes = 0, intervalHours = 0;
  bool valid = false;  // false: everything from the channel fields on is zero
};

// The 28-byte (A) and 32-byte (B) answers to a status request. The file variants ('J',
// 'j') hold the bytes less 2 and the file and interval fields; the plain ones zero there.
Block BuildStatusBlockA(char letter, uint16_t loggerNumber, uint8_t channel, const ChannelStatus& s);
Block BuildStatusBlockB(char letter, const std::string& identity, uint8_t channel, const ChannelStatus& s);
// Reads a received status block back; false when the block is too short.
bool ParseStatusBlockA(const uint8_t* b, size_t n, ChannelStatus& s);
bool ParseStatusBlockB(const uint8_t* b, size_t n, ChannelStatus& s);

// Whole minutes of an interval, rounded up, as one byte (modulo 256).
uint8_t IntervalMinutesByte(int64_t seconds);

// Scale words for a channel whose engineering units have inverse gain g and offset.
struct ScaleWords {
  int16_t scale1, scale2, offset;
};
ScaleWords ScaleWordsFor(double gain, double offset);

// The part of a data file of fileSize bytes that a sample request reads, in bytes.
struct SampleWindow {
  uint32_t start = 0;
  uint32_t count = 0;  // always even-halved by the caller into samples
};
// The most bytes one 'L' or 'l' answer carries.
constexpr uint32_t kMaxSampleAnswerBytes = 0xFFFF;
// 'M', 'm': from start, cut so as not to pass the file's end + 2 (a start past it gives
// nothing). 'L': the 16-bit start widened to the largest offset not above the file size
// with those low bits; 'l': from 0. Neither is cut to the file: they take the count asked
// (an 'l' at most kMaxSampleAnswerBytes), and the samples past the file's end are zeros.
SampleWindow SampleWindowFor(char letter, uint32_t start, uint32_t count, uint64_t fileSize);

// The samples that the data records of a capture of 42-byte Intel-HEX records carry: after
// each record's first data byte, (count - 1) / 2 little-endian 16-bit samples. Other
// record types, and records that fail their check, are skipped.
std::vector<int16_t> SamplesFromHexCapture(const uint8_t* data, size_t n);

}  // namespace dh
