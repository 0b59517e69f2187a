// The program's start as the archives see it: the start-up repair of an append a cut left
// unfinished, then the container's check, made here from the format alone, over every
// channel archive file of the folder, as any outside reader of the files makes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

#include "core/archive_journal.h"

namespace dh::crash {

inline uint32_t LittleU32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// "" when the file passes: the check word is the byte sum from offset 4 on, the first block
// is the signature block, and the length it records is the file's.
inline std::string ContainerCheck(const std::string& b) {
  if (b.size() < 35) return "shorter than an empty container";
  uint32_t sum = 0;
  for (size_t i = 4; i < b.size(); ++i) sum += uint8_t(b[i]);
  if (LittleU32(b, 0) != sum) return "check word != byte sum";
  if (uint8_t(b[4]) != 0x81) return "no signature block";
  if (LittleU32(b, 8) != b.size())
    return "recorded length " + std::to_string(LittleU32(b, 8)) + " != file length " + std::to_string(b.size());
  return "";
}

// "%c%04d%03d.%02d%c" with the kind letter D, H or S.
inline bool IsChannelFileName(const std::string& n) {
  if (n.size() != 12 || !std::isalpha(uint8_t(n[0])) || n[8] != '.') return false;
  for (size_t i : {1, 2, 3, 4, 5, 6, 7, 9, 10})
    if (!std::isdigit(uint8_t(n[i]))) return false;
  return std::string("DHSdhs").find(n[11]) != std::string::npos;
}

inline std::string RestartAndCheckArchives(const std::string& folder) {
  const AppendRecoveryResult r = StartArchiveAppendJournal(folder);
  StopArchiveAppendJournal();
  if (r.what == AppendRecovery::kFailed || r.what == AppendRecovery::kUnrepairable)
    return "the start could not set right " + r.file;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || !IsChannelFileName(name)) continue;
    std::ifstream in(e.path(), std::ios::binary | std::ios::ate);
    std::string bytes(size_t(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    const std::string why = ContainerCheck(bytes);
    if (!why.empty()) return "after the start " + name + " fails the container's check: " + why;
  }
  return "";
}

}  // namespace dh::crash
