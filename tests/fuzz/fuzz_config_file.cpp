// The configuration loader from arbitrary bytes: damaged or crafted files must load (or
// be refused) without reading or writing outside the record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/config.h"
#include "platform/bytes.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

// The input as the block list of a sound container, so the blocks get past the check.
std::vector<uint8_t> Sealed(const uint8_t* data, size_t size) {
  std::vector<uint8_t> b(4, 0);
  const uint8_t head[4] = {dh::kTagSignature, 0, 31, 0};
  b.insert(b.end(), head, head + 4);
  b.insert(b.end(), 4, 0);
  b.insert(b.end(), dh::kContainerSignature, dh::kContainerSignature + 23);
  b.insert(b.end(), data, data + size);
  dh::PutU32(b.data() + 8, uint32_t(b.size()));
  dh::PutU32(b.data(), dh::CArchiveFile::SumBytes(b.data(), b.size()));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseVirtualTime();
  static dh::CConfig config("/nonexistent-fuzz-folder");
  static bool once = [] {
    config.SetDefaults();
    return true;
  }();
  (void)once;
  // The first byte chooses: bit 0 set takes the rest as the blocks of a sound file.
  if (size == 0) return 0;
  const bool seal = data[0] & 1;
  ++data;
  --size;
  if (seal) {
    const std::vector<uint8_t> file = Sealed(data, size);
    config.LoadFromBytes(file.data(), file.size());
  } else {
    config.LoadFromBytes(data, size);
  }
  if (config.GetRecord().size() != dh::kConfigRecordSize) __builtin_trap();
  (void)config.GetDataFolder();
  (void)config.GetDstOffset();
  return 0;
}
