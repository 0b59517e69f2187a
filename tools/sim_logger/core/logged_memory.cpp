#include "tools/sim_logger/logged_memory.h"

#include <time.h>

#include <algorithm>

#include "tools/sim_logger/core/sample_encoder.h"

namespace dh::simlog {
namespace {

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// {second, minute, hour, day, month, year % 100} of local seconds counted as UTC.
void PutTime(Bytes& b, size_t at, int64_t seconds) {
  const time_t t = time_t(seconds);
  struct tm tm;
  gmtime_r(&t, &tm);
  const int parts[6] = {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100};
  for (int i = 0; i < 6; ++i) b[at + size_t(i)] = uint8_t(parts[i]);
}

void PutHms(Bytes& b, size_t h, size_t m, size_t s, int seconds) {
  b[h] = uint8_t(seconds / 3600);
  b[m] = uint8_t(seconds / 60 % 60);
  b[s] = uint8_t(seconds % 60);
}

}  // namespace

LoggedMemory::LoggedMemory(LoggedState state)
    : s_(std::move(state)), memory_(size_t(s_.end) + 1, 0), write_(s_.first), logged_(8), logged32_(8) {}

// The default family and 49 tag each sample with its channel; the others interleave.
bool LoggedMemory::Tagged() const {
  const Family f = FamilyOfModel(s_.model);
  return f == Family::Vok10 || f == Family::Vok50;
}

bool LoggedMemory::Compressed() const { return s_.model == 53 || s_.model == 58 || s_.model == 59; }

// Model 59 logs every channel in 32 bits, model 58 its channels 0, 2, 4 and 6.
bool LoggedMemory::Wide(int channel) const {
  return s_.model == 59 || (s_.model == 58 && channel % 2 == 0);
}

// Values whose steps need every form of the compressed download: runs of equal steps,
// steps that are the marker or the escape byte (+96, +48), the largest steps either way
// and jumps that go as a full value; the low and high bytes of the first value are the
// marker and the escape byte themselves.
int32_t LoggedMemory::CompressedValue(int64_t scan) {
  static const int kSteps[16] = {0, 0, 0, 0, 0, 48, 96, -1, 127, -128, 1000, -3, 0, 0, 0, -1139};
  int32_t v = 0x3060;
  for (int64_t k = 1; k <= scan % 16; ++k) v += kSteps[k];
  return v;
}

MemoryModel::Span LoggedMemory::ReadWhole(const Bytes& header) {
  if (!Compressed()) return MemoryModel::ReadWhole(header);
  // The memory holds the samples; the reply carries them compressed, from the first block.
  std::vector<uint16_t> samples;
  for (int16_t v : logged_[0]) samples.push_back(uint16_t(v));
  return {s_.first, EncodeSeries(samples)};
}

bool LoggedMemory::RingFamily() const {
  switch (s_.model) {
    case 12: case 13: case 56: case 60: case 63: case 65: case 68:
      return true;
    default:
      return false;
  }
}

void LoggedMemory::PutSample(int channel, int16_t value) {
  if (write_ + 1 > s_.end) return;  // a full memory logs no more
  uint16_t word = uint16_t(value);
  if (Tagged()) word = uint16_t((channel << 15) | (uint16_t(value) & 0x7FFF));
  memory_[write_] = uint8_t(word);
  memory_[write_ + 1] = uint8_t(word >> 8);
  write_ += 2;
  logged_[size_t(channel)].push_back(value);
}

void LoggedMemory::PutWideSample(int channel, int32_t value) {
  if (write_ + 3 > s_.end) return;
  Put32(memory_, write_, uint32_t(value));
  write_ += 4;
  logged32_[size_t(channel)].push_back(value);
}

void LoggedMemory::LogScans(int n) {
  for (int k = 0; k < n; ++k, ++scans_) {
    std::vector<int> on;
    for (int c = 0; c < 8; ++c)
      if ((s_.channelsOn >> c) & 1) on.push_back(c);
    if (faults_.unequalChannels && on.size() > 1) {
      on.pop_back();
      faults_.unequalChannels = false;
    }
    for (int c : on) {
      if (Wide(c)) {
        PutWideSample(c, WideValue(scans_, c));
        continue;
      }
      int16_t v = Tagged() ? int16_t((scans_ + 100 * c) & 0x3FFF) : int16_t(scans_ + 1000 * c);
      if (Compressed()) v = int16_t(CompressedValue(scans_) + 1000 * c);
      PutSample(c, v);
    }
    s_.clock += s_.intervalSeconds;
  }
}

Bytes LoggedMemory::Header(Family f) {
  Bytes h(HeaderSizeOf(f), 0);
  const int m = s_.model;
  if (m == 3 || m == 50) {
    h.resize(184, 0);
    const std::string record = "_" + s_.identity;
    for (size_t i = 0; i < 8 && i < record.size(); ++i) h[14 + i] = uint8_t(record[i]);
    for (int j = 0; j < 7; ++j) h[size_t(22 + j)] = (s_.channelsOn >> j) & 1;
    PutHms(h, 39, 38, 37, s_.intervalSeconds);
    PutTime(h, 6, s_.loggingStart);
    PutTime(h, 89, s_.clock);
    Put32(h, 154, s_.first);
    Put32(h, 158, s_.end);
    Put32(h, 162, s_.first);
    Put32(h, 166, write_);
    if (s_.wrapFlag) h[12] |= 0x80;
    if (s_.lowBattery) h[180] |= 0x08;
  } else if (RingFamily()) {
    h.resize(426, 0);
    const std::string text = "_" + s_.identity;
    for (size_t i = 0; i < 8 && i < text.size(); ++i) h[38 + i] = uint8_t(text[i]);
    PutHms(h, 22, 21, 20, s_.intervalSeconds);
    PutTime(h, 8, s_.loggingStart);
    PutTime(h, 46, s_.clock);
    // Channels 0-3 by bit 7 of their switch byte, their statistics channels 4-7 by bit 5
    // of the same byte; each of the four pointer slots follows the write pointer.
    for (int j = 0; j < 8; ++j)
      if ((s_.channelsOn >> j) & 1) h[size_t(56 + 2 * (j % 4))] |= j < 4 ? 0x80 : 0x20;
    for (int i = 0; i < 4; ++i) {
      if (!((s_.channelsOn >> i) & 1)) continue;
      h[size_t(30 + i)] |= 0x80;
      Put32(h, size_t(178 + 4 * i), write_);
    }
    Put32(h, 136, s_.first);
    Put32(h, 140, s_.end);
    Put32(h, 144, write_);
    if (s_.wrapFlag) h[28] |= 0x80;
    if (s_.lowBattery) h[270] |= 0x10;
    Put16(h, 272, s_.lowBattery ? 440 : 620);  // 11.0 V or 15.5 V in steps of 25 mV
  } else if (m == 58) {
    h.resize(400, 0);
    const std::string text = "_" + s_.identity;
    for (size_t i = 0; i < 8 && i < text.size(); ++i) h[44 + i] = uint8_t(text[i]);
    PutHms(h, 16, 15, 14, s_.intervalSeconds);
    PutTime(h, 8, s_.loggingStart);
    PutTime(h, 38, s_.clock);
    for (int j = 0; j < 8; ++j)
      if ((s_.channelsOn >> j) & 1) h[size_t(257 + 18 * j)] |= 0x80;
    Put32(h, 22, s_.first);
    Put32(h, 26, s_.end);
    Put32(h, 30, write_);
    if (s_.wrapFlag) h[34] |= 0x80;
    if (s_.lowBattery) h[196] |= 0x10;
  } else if (m == 59) {
    h.resize(1600, 0);
    const std::string text = "_" + s_.identity;
    for (size_t i = 0; i < 8 && i < text.size(); ++i) h[55 + i] = uint8_t(text[i]);
    PutHms(h, 243, 242, 241, s_.intervalSeconds);
    PutTime(h, 229, s_.loggingStart);
    PutTime(h, 44, s_.clock);
    for (int j = 0; j < 8; ++j)
      if ((s_.channelsOn >> j) & 1) h[size_t(289 + 84 * j)] |= 0x01;
    Put32(h, 211, s_.first);
    Put32(h, 215, s_.end);
    Put32(h, 219, write_);
    if (s_.wrapFlag) h[228] |= 0x01;
    if (s_.lowBattery) h[208] |= 0x10;
  } else if (m == 53) {
    h.resize(224, 0);
    const std::string text = "_" + s_.identity;
    for (size_t i = 0; i < 8 && i < text.size(); ++i) h[74 + i] = uint8_t(text[i]);
    h[20] = s_.intervalSeconds >= 60 ? uint8_t(s_.intervalSeconds / 60) : uint8_t(0x80 | s_.intervalSeconds);
    PutTime(h, 6, s_.loggingStart);
    Put16(h, 64, s_.first);
    Put16(h, 66, s_.end);
    Put16(h, 68, write_);
    if (s_.wrapFlag) h[70] |= 0x80;
  } else if (m == 49) {
    h.resize(224, 0);
    Put16(h, 18, s_.number);
    h[20] = s_.intervalSeconds >= 60 ? uint8_t(s_.intervalSeconds / 60) : uint8_t(0x80 | s_.intervalSeconds);
    if ((s_.channelsOn >> 1) & 1) h[56] = 'R';
    PutTime(h, 6, s_.loggingStart);
    Put16(h, 64, s_.first);
    Put16(h, 66, s_.end);
    Put16(h, 68, write_);
  } else {
    h.resize(74, 0);
    Put16(h, 0, (s_.number & 0x7FFF) | (s_.wrapFlag ? 0x8000 : 0));
    h[2] = s_.channelsOn & 1;
    h[3] = (s_.channelsOn >> 1) & 1;
    PutHms(h, 12, 11, 10, s_.intervalSeconds);
    PutHms(h, 15, 14, 13, s_.intervalSeconds);
    PutTime(h, 4, s_.clock);
    PutTime(h, 38, s_.loggingStart);
    Put16(h, 64, s_.first);
    Put16(h, 66, s_.end);
    Put16(h, 68, write_);
    if (s_.lowBattery) h[71] |= 0x08;
  }
  // The identification of another family reads the first part of this header.
  h.resize(HeaderSizeOf(f), 0);
  return h;
}

MemoryModel::Span LoggedMemory::Read(uint32_t address, uint32_t length) {
  address += faults_.wrongStart;
  if (address >= memory_.size()) return {address, {}};
  const size_t n = std::min<size_t>(length, memory_.size() - address);
  Bytes out(memory_.begin() + long(address), memory_.begin() + long(address + n));
  out.resize(out.size() - std::min<size_t>(faults_.shortRead, out.size()));
  return {address, std::move(out)};
}

}  // namespace dh::simlog
