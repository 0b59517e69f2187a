// Reprocessing archived messages: the per-sender archive files (".sms") of a folder, the
// logger each belongs to, and putting their messages back into the message store
// "msgstore.sms", marked as reprocessed, for the next message processing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comms/call_entry.h"

namespace dh {

class CCallList;

constexpr int kUnmatchedArchiveImage = 67;

struct ArchiveFileRow {
  // A copy of the matched entry: the call list may be rebuilt while the rows are shown.
  std::optional<CallEntry> entry;
  std::string fileName;  // as found on disk, with its extension
  bool ticked = false;
};

// The call entry an archive belongs to, by its name without the extension: "ID-" and an
// identity, or a telephone number compared by its last digitsCompared characters (whole
// numbers when 0 or less); a name with letters and no "ID-" matches nothing. The main list
// is searched first, then the foreign list.
const CallEntry* FindEntryForArchiveName(const CCallList& list, const std::string& name, int digitsCompared);

// Every file of the folder whose name ends in ".sms" (in any case), each with its entry;
// sorted by name.
std::vector<ArchiveFileRow> ListArchiveFiles(const std::string& folder, const CCallList& list, int digitsCompared);

// The list's sort: column 0 names without case (direction 2: compared from their ends),
// 1 identities, 2 names; rows without an entry after the others. Direction 2 descending.
void SortArchiveRows(std::vector<ArchiveFileRow>& rows, int column, int direction);

struct ReprocessResult {
  int filesRead = 0;
  int added = 0;
  std::vector<std::string> failedFiles;  // files whose messages could not all be stored
};
// Adds the messages of every ticked file, marked reprocessed (and no longer marked uploaded
// when allowUpload), to "msgstore.sms" of the data folder; a message that occurs twice in
// one file is added once. The archive files are not changed.
ReprocessResult ReprocessArchiveFiles(const std::vector<ArchiveFileRow>& rows, const std::string& folder,
                                      bool allowUpload, const std::string& dataFolder);

}  // namespace dh
