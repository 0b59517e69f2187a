// The modem's captured message listing, cut into entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "comms/call_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string listing(reinterpret_cast<const char*>(data), size);
  for (const std::string& entry : dh::SplitListingEntries(listing)) {
    // Every entry starts with the listing word and is longer than it.
    if (entry.size() <= 5 || entry.compare(0, 5, "+CMGL") != 0) __builtin_trap();
    if (entry.size() > size) __builtin_trap();
  }
  return 0;
}
