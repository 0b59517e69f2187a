// The prefix code of the loggers' compressed streams, written out from the format's code
// table: the encoder that the simulated loggers and the message maker use, and the tests
// check the decoder against.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/sim_logger/core/sample_encoder.h"

namespace dh::simlog {

// Codes by group, slot order, written out from the format's table.
inline std::vector<std::vector<int>> PrefixGroups() {
  auto run = [](std::vector<int>& g, int first, int last) {
    int step = first <= last ? 1 : -1;
    for (int v = first;; v += step) {
      g.push_back(v);
      if (v == last) break;
    }
  };
  std::vector<std::vector<int>> g(8);
  g[0] = {0x00, 0x01};
  g[1] = {0xFF, 0xFE};
  g[2] = {0x02, 0x03, 0xFD, 0xFC};
  run(g[3], 0x04, 0x07), run(g[3], 0xFB, 0xF8);
  run(g[4], 0x08, 0x0F), g[4].push_back(0x60), run(g[4], 0xF7, 0xF1);
  run(g[5], 0x10, 0x1F), run(g[5], 0xF0, 0xE1);
  run(g[6], 0x20, 0x3F), run(g[6], 0xE0, 0xC1);
  run(g[7], 0x40, 0x5F), run(g[7], 0xC0, 0xA1), run(g[7], 0x61, 0x80), run(g[7], 0xA0, 0x82);
  g[7].push_back(-1);  // escape
  return g;
}

class BitWriter {
 public:
  void Put(uint32_t bits, int n) {
    for (int i = n - 1; i >= 0; --i) {
      cur_ = uint8_t((cur_ << 1) | ((bits >> i) & 1));
      if (++used_ == 8) Flush();
    }
  }
  // One byte through the prefix code.
  void Code(uint8_t byte) {
    if (byte == 0x81) {
      Escape();
      Put(0, 1);
      return;
    }
    for (int g = 0; g < 8; ++g) {
      const auto& group = Groups()[size_t(g)];
      for (size_t s = 0; s < group.size(); ++s) {
        if (group[s] == byte) {
          Put(uint32_t(g), 3);
          Put(uint32_t(s), g == 0 ? 1 : g);
          return;
        }
      }
    }
  }
  void EndMark() {
    Escape();
    Put(1, 1);
  }
  // Pads the last byte with zeros.
  std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> out = out_;
    if (used_) out.push_back(uint8_t(cur_ << (8 - used_)));
    return out;
  }

 private:
  static const std::vector<std::vector<int>>& Groups() {
    static const std::vector<std::vector<int>> groups = PrefixGroups();
    return groups;
  }
  void Escape() {
    Put(7, 3);
    Put(127, 7);
  }
  void Flush() {
    out_.push_back(cur_);
    cur_ = 0;
    used_ = 0;
  }
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  int used_ = 0;
};

// One segment of samples as the prefix-code stream carries it: the series' bytes through
// the prefix code and the end mark. The decoder keeps every sample of a segment but its
// last, so the series goes out with its last value once more.
inline std::vector<uint8_t> EncodePrefixSegment(std::vector<uint16_t> samples) {
  if (!samples.empty()) samples.push_back(samples.back());
  BitWriter bits;
  for (uint8_t b : EncodeSeries(samples)) bits.Code(b);
  bits.EndMark();
  return bits.Bytes();
}

}  // namespace dh::simlog
