// A logger's archive set as its files hold it: every file's bytes by name, a header's
// recorded count, and what a rewrite or a store may leave beside the files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "comms/download_log.h"
#include "core/archive_journal.h"
#include "core/logger_id.h"
#include "platform/bytes.h"
#include "tests/test_util.h"

namespace dh::test {

// The archive journal of `folder` in use for as long as it lives, as the program's start
// makes it.
class ScopedArchiveJournal {
 public:
  explicit ScopedArchiveJournal(const std::string& folder) { StartArchiveAppendJournal(folder); }
  ~ScopedArchiveJournal() { StopArchiveAppendJournal(); }
  ScopedArchiveJournal(const ScopedArchiveJournal&) = delete;
  ScopedArchiveJournal& operator=(const ScopedArchiveJournal&) = delete;
};

// Every regular file under `folder` (its system path), by its path below it.
inline std::map<std::string, std::string> FolderFiles(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[std::filesystem::relative(e.path(), folder).string()] = ReadFileBytes(e.path().string());
  return files;
}

// The names under `folder` of a rewrite's temporary files or a store's kept copies.
inline std::vector<std::string> LeftBeside(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos || name.find(".jold") != std::string::npos) names.push_back(name);
  }
  return names;
}

// The sample count a channel header records; -1 when it has none.
inline int32_t HeaderCount(const std::string& headerPath) {
  uint8_t count[4] = {};
  std::vector<BlockDescriptor> list = {{'A', 0, count, 4, 1, 0}};
  CArchiveFile f;
  if (f.ReadBlockList(headerPath, list) != 0 || list[0].found != 4) return -1;
  return GetI32(count);
}

// The records of the download log of the day that holds `utcSeconds` (the computer's UTC
// day, as the writers take it).
inline int DownloadLogRecordsOfDay(int64_t utcSeconds) {
  CDownloadLog log(false);
  log.SetDay(CLoggerIdCodec::SecondsToPackedTime(utcSeconds));
  std::vector<uint8_t> rec(kDownloadLogRecordSize);
  int records = 0;
  for (int64_t at = log.LoadAndReadFirst(rec.data(), uint32_t(rec.size())); at >= 0;
       at = log.ReadNext(rec.data(), uint32_t(rec.size())))
    ++records;
  return records;
}

}  // namespace dh::test
