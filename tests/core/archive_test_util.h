// Fixtures for the archive container tests: a temp folder in virtual time and raw-byte
// builders that lay out container files by hand, independently of the writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/test_util.h"

namespace dh::test {

class ArchiveTest : public ::testing::Test {
 protected:
  ArchiveTest() : scope_(ctx_) { ctx_.programFolder = dir_.path(); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  std::string Bytes(const std::string& name) const { return ReadFileBytes(dir_ / name); }

  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
};

// One block as laid out in a file.
struct RawBlock {
  size_t pos;
  uint8_t tag;
  uint8_t sub;
  uint16_t length;
  std::string payload;
};

// Walks the blocks of raw container bytes from offset 4 (stops at a short or bad head).
inline std::vector<RawBlock> RawBlocks(const std::string& bytes) {
  std::vector<RawBlock> out;
  size_t pos = 4;
  while (pos + 4 <= bytes.size()) {
    const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes.data()) + pos;
    uint16_t len = GetU16(h + 2);
    if (len <= 4 || pos + len > bytes.size()) break;
    out.push_back({pos, h[0], h[1], len, bytes.substr(pos + 4, len - 4)});
    pos += len;
  }
  return out;
}

inline uint32_t RawSum(const std::string& bytes) {
  uint32_t sum = 0;
  for (size_t i = 4; i < bytes.size(); ++i) sum += uint8_t(bytes[i]);
  return sum;
}

// A block head and payload.
inline std::string RawBlockBytes(uint8_t tag, uint8_t sub, const std::string& payload) {
  std::string b(4, '\0');
  b[0] = char(tag);
  b[1] = char(sub);
  PutU16(reinterpret_cast<uint8_t*>(b.data()) + 2, uint16_t(payload.size() + 4));
  return b + payload;
}

// The empty container, written out by hand.
inline std::string RawEmptyContainer() {
  std::string b(4, '\0');
  b += RawBlockBytes(0x81, 0x00, std::string("\x23\0\0\0", 4) + "MARVEK FOR WINDOWS V1.0");
  return b;
}

// Sets the recorded length (when the first block is a signature) and the check word.
inline std::string Seal(std::string bytes) {
  if (bytes.size() >= 12 && uint8_t(bytes[4]) == 0x81)
    PutU32(reinterpret_cast<uint8_t*>(bytes.data()) + 8, uint32_t(bytes.size()));
  if (bytes.size() >= 4) PutU32(reinterpret_cast<uint8_t*>(bytes.data()), RawSum(bytes));
  return bytes;
}

inline std::string U16Samples(const std::vector<uint16_t>& v) {
  std::string s(v.size() * 2, '\0');
  for (size_t i = 0; i < v.size(); ++i) PutU16(reinterpret_cast<uint8_t*>(s.data()) + 2 * i, v[i]);
  return s;
}

inline std::string FillPayload(uint8_t kind, uint32_t byteCount) {
  std::string p(6, '\0');
  p[0] = char(kind);
  PutU32(reinterpret_cast<uint8_t*>(p.data()) + 2, byteCount);
  return p;
}

}  // namespace dh::test
