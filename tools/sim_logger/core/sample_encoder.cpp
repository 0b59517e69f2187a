#include "tools/sim_logger/core/sample_encoder.h"

#include <algorithm>

namespace dh::simlog {
namespace {

constexpr uint8_t kMarker = 0x60;  // the next two bytes are a value, low byte first
constexpr uint8_t kEscape = 0x30;  // the next byte less 16 is data

void PutData(Bytes& out, uint8_t b) {
  if (b == kMarker || b == kEscape) {
    out.push_back(kEscape);
    out.push_back(uint8_t(b + 16));
  } else {
    out.push_back(b);
  }
}

}  // namespace

Bytes EncodeSteps(const std::vector<uint16_t>& samples) {
  Bytes out;
  // What the receiving side holds as its running value: a step that would take it out
  // of the range where its low 16 bits are the sample goes as a full value instead.
  int32_t running = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint16_t v = samples[i];
    int32_t step = int32_t(v) - int32_t(uint16_t(running));
    if (step > 32767) step -= 65536;
    if (step < -32768) step += 65536;
    const int32_t next = running + step;
    if (i > 0 && step >= -128 && step <= 127 && next >= -32768 && next <= 65535) {
      PutData(out, uint8_t(int8_t(step)));
      running = next;
      continue;
    }
    out.push_back(kMarker);
    PutData(out, uint8_t(v));
    PutData(out, uint8_t(v >> 8));
    running = v;
  }
  return out;
}

Bytes EncodeRuns(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    size_t j = i;
    while (j < in.size() && in[j] == in[i]) ++j;
    size_t left = j - i;
    // After a count the next byte starts afresh, so a long run goes as several.
    while (left >= 3) {
      const size_t more = std::min<size_t>(left - 3, 255);
      out.insert(out.end(), 3, in[i]);
      out.push_back(uint8_t(more));
      left -= 3 + more;
    }
    out.insert(out.end(), left, in[i]);
    i = j;
  }
  return out;
}

}  // namespace dh::simlog
