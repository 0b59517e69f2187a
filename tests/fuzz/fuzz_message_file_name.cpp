// Message-file names from arbitrary bytes: a time is only ever read from twelve digits
// after the first '_', each number in its range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "messages/message_sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const auto n = dh::ReadMessageFileName(name);
  if (!n) return 0;
  const size_t us = name.find('_');
  if (us == std::string::npos || name.size() < us + 16) std::abort();
  const auto& t = n->time;
  if (t[0] > 99 || t[1] < 1 || t[1] > 12 || t[2] < 1 || t[2] > 31 || t[3] > 23 || t[4] > 59 || t[5] > 59) std::abort();
  return 0;
}
