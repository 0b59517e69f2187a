// The archive journal's entry of a store as the version before this one wrote it: the same
// records, under that version's head.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "core/archive_journal.h"
#include "core/rollback_journal.h"
#include "platform/bytes.h"

namespace dh::test {

// Rewrites the head of the entry in the journal of `folder` as the version before wrote
// it; false when there is no entry.
inline bool AsTheEarlierVersionWroteIt(const std::string& folder) {
  const std::string journal = folder + "/" + kArchiveJournalName;
  std::string entry;
  {
    std::ifstream in(journal, std::ios::binary);
    entry.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (entry.size() < 16 || entry.compare(0, 3, "AAJ") != 0) return false;
  entry.replace(0, 4, "AAJ2");
  uint8_t check[4];
  PutU32(check, JournalCheckWord(reinterpret_cast<const uint8_t*>(entry.data()), 12));
  entry.replace(12, 4, reinterpret_cast<const char*>(check), 4);
  std::ofstream out(journal, std::ios::binary | std::ios::trunc);
  out.write(entry.data(), std::streamsize(entry.size()));
  return bool(out);
}

}  // namespace dh::test
