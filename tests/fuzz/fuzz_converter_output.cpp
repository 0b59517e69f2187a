// The external converter's output on arbitrary bytes: every block kept names a channel of
// 1..16, a non-zero interval and a real time, and holds no more samples than the bytes did.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "messages/sms_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const dh::ConverterOutput out = dh::ParseConverterOutput(bytes);
  if (out.status != 1 && out.status != 2 && out.status != 10) std::abort();
  if (out.status != 1 && !out.blocks.empty()) std::abort();
  size_t samples = 0;
  for (const dh::ConverterBlock& b : out.blocks) {
    if (b.channel < 1 || b.channel > 16 || b.interval == 0 || b.month < 1 || b.month > 12 || b.day < 1) std::abort();
    samples += b.samples.size();
  }
  if (samples * 2 + out.blocks.size() * 20 > size) std::abort();
  return 0;
}
