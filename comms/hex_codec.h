// Hexadecimal text to bytes and back. The serial engine is built on it and the message
// code uses it on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dh {

class CHexCodec {
 public:
  CHexCodec() = default;
  virtual ~CHexCodec() = default;

  // '1'-'9', 'A'-'F', 'a'-'f' give their value; every other character, '0' included, 0.
  static uint8_t HighNibbleValue(uint8_t c);  // value << 4
  static uint8_t LowNibbleValue(uint8_t c);
  static uint8_t PairToByte(uint8_t high, uint8_t low) { return HighNibbleValue(high) | LowNibbleValue(low); }
  // Converts n character pairs of text (2n characters) into n bytes; returns n.
  static size_t HexToBytes(const char* text, size_t n, uint8_t* out);
  // Two upper-case hex digits per byte.
  static std::string BytesToHex(const uint8_t* data, size_t n);
};

}  // namespace dh
