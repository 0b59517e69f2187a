// The archive bookkeeping of a call: which archive set of the logger the download
// continues, whether that set's channels agree, and, after the call, the writing of the
// download through the model's splitter and header writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comms/call_entry.h"
#include "comms/download_store.h"
#include "core/archive_journal.h"

namespace dh {

constexpr int kEventInconsistentArchive = 79;
// Result of WriteArchives when nothing was written.
constexpr int kArchivesNothing = 255;

// Sample size in bytes of a header's data kind; 0 for a kind unknown here.
int SampleSizeOfKind(uint8_t kind);

// What the checks report through the channel.
using ArchiveEventFn = std::function<void(int code)>;

// 'M' for meter jobs, else 'S' or 'A' by the entry's archive letter.
char EntryArchiveLetter(const CallEntry& e);

void CheckArchiveSet(CallEntry& e, char letter, int archiveNumber, const ArchiveEventFn& event);
void PrepareArchiveInfo(CallEntry& e, uint16_t archiveNumber, int useLetter, char letter,
                        const ArchiveEventFn& event);
// 1 when an archive set of the logger continues data starting at firstTime.
int ReadArchiveHeaders(CallEntry& e, int64_t firstTime, int32_t interval, int intervalFromSeconds, int useLetter,
                       char letter, const ArchiveEventFn& event);

// Everything the writing of a download needs besides the store.
struct ArchiveWriteJob {
  DownloadStoreContext store;
  uint8_t portKind = 0;
  int complete = 1;
  // Saves the logger record changed by a header writer; false when it could not.
  std::function<bool(std::span<const uint8_t>)> saveLoggerRecord;
  // The daily download log and the mirror run, after the header writer.
  std::function<void()> logDownload;
  std::function<void()> tidyArchives;
};

// Splits the download by model, writes the headers, logs it and tidies; returns the
// splitter's result, or 255 when nothing was written.
int WriteDownloadArchives(ArchiveWriteJob& job);

// The store of a writer other than the download over one logger's archive set (a day or
// interval message, a packet store): every data, status and header file it writes is kept
// or set back with the others. `what` names the writing in the failure texts, e.g. "The
// day message of logger X". Begin: false, with the failure recorded, when the journal
// cannot be had; then nothing may be written and the writing is tried again later.
bool BeginArchiveSetStore(ArchiveStore& files, const std::string& what);
// Keeps the store when `whole` (the writer's own writes all went in) and no write of the
// store failed; else sets every file back and records why. True when what was written
// stands: the writer then counts it stored. Without a journal nothing can be set back and
// the writer's own result stands as it is.
bool FinishArchiveSetStore(ArchiveStore& files, bool whole, const std::string& what, const std::string& folder);

}  // namespace dh
