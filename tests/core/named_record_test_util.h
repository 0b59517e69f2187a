// Helpers for the named-record store tests: bodies, byte access to the stored files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/named_record_format.h"
#include "platform/bytes.h"
#include "tests/test_util.h"

namespace dh::test {

// Makes repeatable test bodies and reads, patches and measures stored files as whole byte strings,
// so that a test can check or alter one field by its offset. Body values wrap at 256: seed 250
// gives 250, then 1.
inline std::vector<uint8_t> Body(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

inline int32_t FileI32(const std::string& path, size_t off) {
  const std::string s = ReadFileBytes(path);
  // A stored -999 can't be told from a file too short to hold four bytes at off.
  return off + 4 <= s.size() ? GetI32(reinterpret_cast<const uint8_t*>(s.data()) + off) : -999;
}

inline void PatchFile(const std::string& path, size_t off, const std::vector<uint8_t>& bytes) {
  std::string s = ReadFileBytes(path);
  // A patch past the end grows the file; the gap becomes zero bytes.
  if (s.size() < off + bytes.size()) s.resize(off + bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) s[off + i] = char(bytes[i]);
  WriteFileBytes(path, s);
}

inline std::vector<uint8_t> LE32(int32_t v) {
  std::vector<uint8_t> b(4);
  PutI32(b.data(), v);
  return b;
}

inline std::vector<uint8_t> F32(float v) {
  std::vector<uint8_t> b(4);
  PutF32(b.data(), v);
  return b;
}

inline size_t FileSizeOf(const std::string& path) { return ReadFileBytes(path).size(); }

}  // namespace dh::test
