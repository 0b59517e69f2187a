// Record bodies and raw record bytes, as the record store lays them out in its file, for
// the store's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace dh::test {

constexpr uint32_t kRecordLength = 8;

// An 8-byte body: an id and a tag.
inline std::vector<uint8_t> Rec(uint32_t id, uint32_t tag = 0) {
  std::vector<uint8_t> r(kRecordLength);
  PutU32(r.data(), id);
  PutU32(r.data() + 4, tag);
  return r;
}

// A record as it stands in the file: its state, its length and its body.
inline std::string Raw(uint16_t state, const std::vector<uint8_t>& body) {
  std::string s(6, '\0');
  PutU16(reinterpret_cast<uint8_t*>(s.data()), state);
  PutU32(reinterpret_cast<uint8_t*>(s.data()) + 2, uint32_t(body.size()));
  return s + std::string(body.begin(), body.end());
}

}  // namespace dh::test
