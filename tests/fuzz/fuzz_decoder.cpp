// Download streams as outside input: the decoder over capture files in packet and
// record form, in both modes. The first input byte steers: bit 0 the packet form, bit 1
// the prefix-code mode, bit 2 the signed flag, bits 3 to 5 the leading bytes to skip.
// In packet form bit 6 lays the rest out as well-formed blocks (so the stages are
// reached) with the byte after each block's data as its type; otherwise the rest is the
// file as it stands.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/capture_file.h"
#include "archive/decoder.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

// Blocks of up to 40 data bytes each; the byte after a block's data picks its type.
std::vector<uint8_t> AsBlocks(const uint8_t* p, size_t n) {
  static const uint8_t kTypes[] = {dh::kBlockData, dh::kBlockData, dh::kBlockData, dh::kBlockRestart,
                                   dh::kBlockLong, dh::kBlockLast};
  std::vector<uint8_t> out;
  uint32_t address = 0;
  size_t at = 0;
  while (at < n) {
    size_t len = std::min<size_t>(40, n - at);
    uint8_t type = at + len < n ? kTypes[p[at + len] % sizeof kTypes] : dh::kBlockData;
    dh::EncodeCaptureBlock(type, address, p + at, len, out);
    address += uint32_t(len);
    at += len + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseVirtualTime();
  const std::string& folder = dh::fuzz::Folder();
  // Runs multiply bytes into samples: short inputs keep each run to a few files.
  if (size < 1 || size > 400) return 0;
  const uint8_t control = data[0];
  const bool packets = control & 1;
  const int mode = (control & 2) ? dh::kDecodePrefixCode : dh::kDecodeByteStream;
  const int skip = (control >> 3) & 7;
  std::vector<uint8_t> file = (packets && (control & 0x40)) ? AsBlocks(data + 1, size - 1)
                                                            : std::vector<uint8_t>(data + 1, data + size);
  const std::string input = folder + "/capture.tmp";
  dh::fuzz::WriteFile(input, file);
  std::vector<int32_t> counts;
  int channels = 0;
  dh::DecodeDownloadFile(input, folder, 'T', 1, 0, skip, mode, packets ? 1 : 0, &counts, &channels,
                         (control & 4) ? 1 : 0);
  return 0;
}
