// A logger that logs: a memory filled scan by scan at its logging interval, with the
// pointers, channel switches, interval, times, identity and battery of its family's
// header made from that state. Families whose download is read with 'w' store their
// samples interleaved (16-bit, one word per enabled channel and scan) or tagged (the
// channel in bit 15 of a 15-bit sample).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sim_logger/sim_logger.h"

namespace dh::simlog {

struct LoggedState {
  int model = 1;
  unsigned number = 1234;        // the identity of the number families
  std::string identity = "AB12345";  // of the text and record families
  uint8_t channelsOn = 0x03;     // bit per channel
  int intervalSeconds = 900;
  int64_t loggingStart = 0;      // seconds, local time counted as UTC
  int64_t clock = 0;             // the logger's own time now
  uint32_t first = 0;            // memory addresses; end inclusive
  uint32_t end = 16383;
  bool wrapFlag = true;
  bool lowBattery = false;
};

// Faults the memory can show.
struct MemoryFaults {
  uint32_t shortRead = 0;      // bytes left out of the end of every read
  bool unequalChannels = false;  // the next scan logged lacks its last channel
  // Reads answer from this many bytes further on than asked, and say so in the addresses
  // of their records or blocks (the compressed block replies carry no address to show it).
  uint32_t wrongStart = 0;
};

class LoggedMemory : public MemoryModel {
 public:
  explicit LoggedMemory(LoggedState state);

  // Logs n scans: the clock moves on by n intervals.
  void LogScans(int n);
  // Every sample logged so far, per channel (enabled channels only): the 16-bit ones,
  // and those of the channels that log in 32 bits.
  const std::vector<std::vector<int16_t>>& Logged() const { return logged_; }
  const std::vector<std::vector<int32_t>>& Logged32() const { return logged32_; }
  LoggedState& State() { return s_; }
  MemoryFaults& Faults() { return faults_; }
  uint32_t WritePointer() const { return write_; }
  bool Tagged() const;
  // The 426-byte header family with a ring and a pointer per channel.
  bool RingFamily() const;
  // Models 53, 58 and 59 send their samples compressed; some channels log in 32 bits.
  bool Compressed() const;
  bool Wide(int channel) const;
  static int32_t CompressedValue(int64_t scan);
  static int32_t WideValue(int64_t scan, int channel);

  Bytes Header(Family f) override;
  Span Read(uint32_t address, uint32_t length) override;
  Span ReadWhole(const Bytes& header) override;
  std::vector<Segment> ReadSegments(uint32_t address, uint32_t length) override;
  void WriteHeader(uint32_t offset, const Bytes& data) override {}

 private:
  void PutSample(int channel, int16_t value);
  void PutWideSample(int channel, int32_t value);

  LoggedState s_;
  MemoryFaults faults_;
  Bytes memory_;
  uint32_t write_;
  int64_t scans_ = 0;
  std::vector<std::vector<int16_t>> logged_;
  std::vector<std::vector<int32_t>> logged32_;
};

}  // namespace dh::simlog
