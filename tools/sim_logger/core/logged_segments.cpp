// The compressed memory reads of models 58 and 59: the scans asked for, taken apart by
// channel, each channel's series (or each half of a 32-bit one) compressed on its own.
#include "tools/sim_logger/core/sample_encoder.h"
#include "tools/sim_logger/logged_memory.h"

namespace dh::simlog {

// The high halves follow the values of the 16-bit series; the low halves change more
// wildly, so that most of them go as full values.
int32_t LoggedMemory::WideValue(int64_t scan, int channel) {
  const uint32_t high = uint32_t(CompressedValue(scan) + 1000 * channel) & 0xFFFF;
  const uint32_t low = uint32_t(CompressedValue(scan + 5) * 3 + 977 * (scan % 7) + channel) & 0xFFFF;
  return int32_t((high << 16) | low);
}

std::vector<MemoryModel::Segment> LoggedMemory::ReadSegments(uint32_t address, uint32_t length) {
  if (s_.model != 58 && s_.model != 59) return {};
  std::vector<int> on;
  size_t scanBytes = 0;
  for (int c = 0; c < 8; ++c) {
    if (!((s_.channelsOn >> c) & 1)) continue;
    on.push_back(c);
    scanBytes += Wide(c) ? 4 : 2;
  }
  const Span raw = Read(address, length);
  std::vector<std::vector<uint16_t>> whole(8), high(8), low(8);
  for (size_t at = 0; scanBytes > 0 && at + scanBytes <= raw.data.size(); at += scanBytes) {
    size_t k = at;
    for (int c : on) {
      const uint16_t w0 = uint16_t(raw.data[k] | (raw.data[k + 1] << 8));
      if (Wide(c)) {
        const uint16_t w1 = uint16_t(raw.data[k + 2] | (raw.data[k + 3] << 8));
        low[size_t(c)].push_back(w0);
        high[size_t(c)].push_back(w1);
        k += 4;
      } else {
        whole[size_t(c)].push_back(w0);
        k += 2;
      }
    }
  }
  std::vector<Segment> out;
  for (int c : on) {
    const uint8_t number = uint8_t(c + 1);
    if (Wide(c)) {
      out.push_back({number, 3, EncodeSeries(high[size_t(c)])});
      out.push_back({number, 2, EncodeSeries(low[size_t(c)])});
    } else {
      out.push_back({number, 0, EncodeSeries(whole[size_t(c)])});
    }
  }
  return out;
}

}  // namespace dh::simlog
