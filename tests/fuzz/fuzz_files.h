// What the targets for the program's small data files share: a configuration whose data
// and program folders are the run's scratch folder, and the input turned into a sound
// container (so its blocks get past the check word) or written as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/config.h"
#include "platform/bytes.h"
#include "tests/fuzz/fuzz_util.h"

namespace dh::fuzz {

// The bytes as the blocks of a container with a sound signature block and check word.
inline std::vector<uint8_t> Sealed(const uint8_t* data, size_t size) {
  std::vector<uint8_t> b(4, 0);
  const uint8_t head[4] = {kTagSignature, 0, 31, 0};
  b.insert(b.end(), head, head + 4);
  b.insert(b.end(), 4, 0);
  b.insert(b.end(), kContainerSignature, kContainerSignature + 23);
  b.insert(b.end(), data, data + size);
  PutU32(b.data() + 8, uint32_t(b.size()));
  PutU32(b.data(), CArchiveFile::SumBytes(b.data(), b.size()));
  return b;
}

// Writes the input to path: sealed when the first byte is odd (most useful), as it
// stands otherwise. The first byte is used up either way; false when nothing is left.
inline bool WriteContainerInput(const std::string& path, const uint8_t*& data, size_t& size) {
  if (size == 0) return false;
  const bool seal = data[0] & 1;
  ++data;
  --size;
  if (seal) return WriteFile(path, Sealed(data, size));
  return WriteFile(path, data, size);
}

// A configuration with the scratch folder as data and program folder, installed for the
// whole run, with virtual time.
inline CConfig& UseScratchConfig() {
  static std::unique_ptr<CConfig> config = [] {
    UseVirtualTime();
    auto c = std::make_unique<CConfig>(Folder());
    c->SetDefaults();
    c->GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, Folder());
    c->SetIdPartWidths(4, 3);
    SetConfig(c.get());
    return c;
  }();
  return *config;
}

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace dh::fuzz
