// What a channel holds in the archive after a call: its samples, 16-bit (kind 4) or
// 32-bit (kind 5); none when the channel has no data file of that kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/archive_file.h"

namespace dh::test {

template <typename T>
std::vector<T> ArchivedSamples(const std::string& loggerFolder, int archiveNumber, int channel, char letter = 'A') {
  const uint8_t kind = sizeof(T) == 2 ? 4 : 5;
  CArchiveFile f;
  const std::string path = FormatChannelFileName(loggerFolder, letter, 'D', channel + 1, archiveNumber);
  int64_t bytes = 0;
  if (f.GetKindSize(path, kind, &bytes) < 0) return {};
  std::vector<T> out(static_cast<size_t>(bytes / int64_t(sizeof(T))));
  f.ReadSamples(path, kind, out.data(), sizeof(T), 0, int64_t(out.size()), 0);
  return out;
}

}  // namespace dh::test
