// The journal of the archive append under way. An append that adds to a container file
// in place writes its new bytes, syncs, then rewrites the 12-byte head that makes them
// part of the file, and syncs again: a cut between the two syncs leaves a file whose
// check word and recorded length disagree with its bytes. Our readers take such a file
// as it was, but anyone who checks the file as the format says sees a damaged file, the
// whole series gone, until the logger's next append. So before the file is touched the
// append writes what the file was (its name, length, last block length and head) into one
// small journal and syncs it; once the head is on the disk the journal is cleared. When
// the program starts, a journal still holding an append sets that one file right: cut
// back to what it was, or left as it is when the head was written and the file is whole.
// Nothing else at start-up reads an archive.
//
// The journal holds one append at a time: the appends of one process run one after the
// other, and a process holds the journal's lock (flock) from the entry to its clearing, so
// another instance never sets right a file whose append is still running. An append that
// cannot have the journal (held by another process, not writable, or still holding an
// append it could not set right) rewrites its file whole instead, beside it and renamed
// over it, which needs no journal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dh {

// The journal's file name in its folder (the program folder).
constexpr char kArchiveJournalName[] = "archive.jnl";

enum class AppendRecovery {
  kNone,          // no append was under way
  kDiscarded,     // an entry cut short while it was written: its file was never touched
  kSound,         // the file passes its check (never changed, or its head was written)
  kCutBack,       // the file was set back to what it was before the append
  kBusy,          // another process holds the journal: its append is still running
  kUnrepairable,  // the file is not the one the entry describes, or is too short: left alone
  kFailed,        // the file could not be set right (a read, write or sync failed); the
                  // entry stays for the next start
};

struct AppendRecoveryResult {
  AppendRecovery what = AppendRecovery::kNone;
  std::string file;  // the system path of the file the entry named
};

// Sets right what a cut left of the append the journal in `folder` holds, then makes the
// journal the one this process's appends use. What the start of the program calls before
// any archive is read or written.
AppendRecoveryResult StartArchiveAppendJournal(const std::string& folder);
// Appends go on without a journal (as in tools and tests that set none).
void StopArchiveAppendJournal();
// Sets right what the journal at `journalPath` holds, without installing it.
AppendRecoveryResult RecoverArchiveAppend(const std::string& journalPath);
// The event-log text of a recovery that did not set the file right; "" when nothing is
// worth saying.
std::string AppendRecoveryText(const AppendRecoveryResult& result);

namespace archive_detail {

// What a file was before an append in place: the bytes to go back to.
struct PendingAppend {
  std::string systemPath;
  uint32_t oldLength = 0;     // the recorded length before the append
  uint32_t blockPos = 0;      // the head of the block whose length the append raises; 0 none
  uint16_t blockLength = 0;   // that block's length before the append
  uint8_t head[12] = {};      // check word, signature head and recorded length before it
};

// The journal's entry for an append; names under the journal's folder are kept relative
// to it, so a copy of the folder with its journal recovers the same way.
std::vector<uint8_t> EncodePendingAppend(const PendingAppend& append, const std::string& journalFolder);

// One append in place under the journal. Begin writes and syncs the entry (false: no
// journal in use, or it cannot be had now: see UsesJournal); Done clears it once the head
// is on the disk; Abandon, after a failed append, sets the file back at once and clears
// the entry when that worked.
class AppendMark {
 public:
  AppendMark() = default;
  ~AppendMark();
  AppendMark(const AppendMark&) = delete;
  AppendMark& operator=(const AppendMark&) = delete;

  // Whether a journal is installed: without one appends go in place unjournaled.
  static bool JournalInstalled();
  bool Begin(const PendingAppend& append);
  void Done();
  void Abandon();

 private:
  bool held_ = false;
  PendingAppend append_;
};

}  // namespace archive_detail
}  // namespace dh
