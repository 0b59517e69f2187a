/*
 * Converts between hexadecimal text and bytes, decoding through a 256-entry table built at compile
 * time so that any character is a valid index.
 */
#include "comms/hex_codec.h"

#include <array>

namespace dh {

namespace {

constexpr std::array<uint8_t, 256> MakeLowTable() {
  // Zero-filled first, so '0' needs no entry of its own and cannot be told from a non-digit.
  std::array<uint8_t, 256> t{};
  for (int c = '1'; c <= '9'; ++c) t[c] = uint8_t(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = uint8_t(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = uint8_t(c - 'a' + 10);
  return t;
}

constexpr std::array<uint8_t, 256> kLow = MakeLowTable();

}  // namespace

uint8_t CHexCodec::HighNibbleValue(uint8_t c) { return uint8_t(kLow[c] << 4); }
uint8_t CHexCodec::LowNibbleValue(uint8_t c) { return kLow[c]; }

size_t CHexCodec::HexToBytes(const char* text, size_t n, uint8_t* out) {
  // Nothing is validated: "4G" gives 0x40. The caller must supply 2n characters and room for n
  // bytes.
  for (size_t i = 0; i < n; ++i) out[i] = PairToByte(uint8_t(text[2 * i]), uint8_t(text[2 * i + 1]));
  return n;
}

std::string CHexCodec::BytesToHex(const uint8_t* data, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 15]);
  }
  return s;
}

}  // namespace dh
