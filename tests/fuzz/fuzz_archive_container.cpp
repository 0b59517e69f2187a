// Container files as outside input: the in-memory block scanner and checks, then the
// sample readers and writers on the same bytes written to a file. The first input byte
// steers: bit 0 seals the rest (right length and check word) so the verifying readers get
// past the check, the others pick kind, sample size and start position.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseVirtualTime();
  const std::string& folder = dh::fuzz::Folder();
  if (size < 1) return 0;
  const uint8_t control = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);

  dh::CArchiveFile::VerifyBytes(bytes.data(), bytes.size());
  if (control & 1) {
    if (bytes.size() >= 12 && bytes[4] == dh::kTagSignature) dh::PutU32(&bytes[8], uint32_t(bytes.size()));
    if (bytes.size() >= 4) dh::PutU32(bytes.data(), dh::CArchiveFile::SumBytes(bytes.data(), bytes.size()));
  }

  // Field lists with rooms smaller than, equal to and larger than typical blocks, and
  // two descriptors of one key.
  uint8_t small[3], mid[64], large[70000], again[64];
  const uint8_t tag = bytes.size() > 40 ? bytes[39] : 64;
  const uint8_t sub = bytes.size() > 40 ? bytes[40] : 1;
  std::vector<dh::BlockDescriptor> list = {{tag, sub, small, 1, sizeof small},
                                           {tag, sub, mid, 1, sizeof mid},
                                           {tag, sub, again, 4, sizeof again / 4},
                                           {0x22, 4, large, 2, sizeof large / 2},
                                           {0x81, 0, mid, 1, sizeof mid}};
  dh::CArchiveFile::ReadBlockListFromMemory(bytes.data(), bytes.size(), list);

  const std::string path = folder + "/A0001001.01D";
  dh::fuzz::WriteFile(path, bytes);
  const uint8_t kinds[] = {4, 5, 84, 33};
  const uint32_t sizes[] = {1, 2, 4, 8};
  const uint8_t kind = kinds[(control >> 1) & 3];
  const uint32_t sampleSize = sizes[(control >> 3) & 3];
  const int64_t first = (control >> 5) * 37;

  dh::CArchiveFile a;
  int64_t total = 0;
  a.GetKindSize(path, kind, &total);
  std::vector<uint8_t> buf(size_t(4096) * sampleSize);
  a.ReadSamples(path, kind, buf.data(), sampleSize, first, 4096, 0x55);
  a.ReadKind(path, kind, buf.data(), sampleSize, 4096, 0);
  if (total >= 0 && total <= (int64_t(64) << 20)) {
    std::vector<uint8_t> all;
    a.ReadAllBlocksOfKind(path, kind, all);
  }
  a.ReadBlock(path, tag, sub, mid, 1, sizeof mid, (control & 0x80) != 0);
  a.ForEachBlock(path, tag, sub, mid, 1, sizeof mid, [](const uint8_t*, uint32_t) {});
  a.HasRecordWithKey(path, tag, sub, "key", 1, 3, 8);

  // Writers on the damaged file must stay inside it too.
  const uint8_t samples[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  a.WriteSamplesAt(folder, 'A', 'D', 1, 1, kind, first, samples, sampleSize, int64_t(16 / sampleSize));
  a.WriteBlock(path, tag, sub, samples, 1, 8, true);
  a.ReplaceRecordByKey(path, tag, sub, samples, samples, 1, 2, 8);
  a.DeleteRecordByKey(path, tag, sub, samples, 1, 2, 8);
  dh::fuzz::ClearFolder();
  return 0;
}
