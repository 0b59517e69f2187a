// Channels sent as two 16-bit halves: the 'U' (high) and 'L' (low) file sets of a
// channel become one 'D' file set of 32-bit samples.
#include <cstdio>

#include "archive/decoder.h"
#include "core/archive_file.h"
#include "platform/bytes.h"
#include "platform/paths.h"

namespace dh {
namespace {

void DeleteSeries(const std::string& folder, char letter, int archiveNumber, int channel, char kindLetter) {
  char pattern[32];
  std::snprintf(pattern, sizeof pattern, "%c%04d???.%02d%c", letter, archiveNumber, channel, kindLetter);
  for (const FoundFile& f : FindFiles(JoinPath(folder, pattern))) {
    if (!f.isFolder) DeleteFileSafe(f.path, true);
  }
}

}  // namespace

void MergeWordHalfFiles(int channelCount, const std::string& folder, int archiveNumber, char archiveLetter,
                        int32_t* counts) {
  CArchiveFile container;
  for (int k = 1; k <= channelCount; ++k) {
    int32_t& count = counts[k - 1];
    count = 0;
    std::string high = FormatChannelFileName(folder, archiveLetter, kKindHighHalf, k, archiveNumber);
    std::string low = FormatChannelFileName(folder, archiveLetter, kKindLowHalf, k, archiveNumber);
    std::string whole = FormatChannelFileName(folder, archiveLetter, kKindWhole, k, archiveNumber);
    int64_t highBytes = 0;
    int64_t lowBytes = 0;
    bool hasHigh = container.GetKindSize(high, 4, &highBytes) >= 0;
    bool hasLow = container.GetKindSize(low, 4, &lowBytes) >= 0;
    if (!hasHigh || !hasLow) {
      int64_t wholeBytes = 0;
      if (container.GetKindSize(whole, 4, &wholeBytes) >= 0) count = int32_t(wholeBytes / 2);
      continue;
    }
    if (highBytes != lowBytes || highBytes <= 0) continue;  // halves that do not pair are left alone
    int64_t n = highBytes / 2;
    std::vector<uint8_t> hi(size_t(n) * 2);
    std::vector<uint8_t> lo(size_t(n) * 2);
    if (container.ReadKind(high, 4, hi.data(), 2, n, 0) != 1 || container.ReadKind(low, 4, lo.data(), 2, n, 0) != 1) {
      continue;
    }
    std::vector<uint8_t> joined(size_t(n) * 4);
    for (int64_t i = 0; i < n; ++i) {
      uint32_t v = (uint32_t(GetU16(&hi[size_t(i) * 2])) << 16) | GetU16(&lo[size_t(i) * 2]);
      PutU32(&joined[size_t(i) * 4], v);
    }
    // A 'D' set of this channel (a segment sent whole as well) is replaced, not mixed.
    DeleteSeries(folder, archiveLetter, archiveNumber, k, kKindWhole);
    if (container.WriteSampleBlocks(whole, 5, joined.data(), 4, n, 0) != 1) continue;
    count = int32_t(n);
    DeleteSeries(folder, archiveLetter, archiveNumber, k, kKindHighHalf);
    DeleteSeries(folder, archiveLetter, archiveNumber, k, kKindLowHalf);
  }
}

}  // namespace dh
