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
// another instance never sets right a file whose append is still running. An entry of
// either kind still there is set right before it is written over. An append that cannot
// have the journal (held by another process, not writable, or still holding an append it
// could not set right) rewrites its file whole instead, beside it and renamed over it,
// which needs no journal; while the journal holds a store that could not be set back,
// nothing is written outside a store.
//
// The same journal holds the entry of a store over several files (ArchiveStore below): a
// download's channel files are set back or kept together, never one channel of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dh {

// The journal's file name in its folder (the program folder).
constexpr char kArchiveJournalName[] = "archive.jnl";

enum class AppendRecovery {
  kNone,          // no append was under way
  kDiscarded,     // an entry cut short while it was written: its file was never touched
  kSound,         // the file passes its check (never changed, or its head was written);
                  // of a store: its commit mark was on the disk, its files are kept
  kCutBack,       // the file was set back to what it was before the append (of a store:
                  // every file it touched)
  kBusy,          // another process holds the journal: its append is still running
  kUnrepairable,  // the file is not the one the entry describes, or is too short: left alone
  kFailed,        // the file could not be set right (a read, write or sync failed); the
                  // entry stays for the next start
};

struct AppendRecoveryResult {
  AppendRecovery what = AppendRecovery::kNone;
  std::string file;  // the system path of the file the entry named (of a store: the first
                     // file that could not be set right)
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

// A store over several archive files that is kept or set back as a whole: a download's
// channel data files, status files and header files. Between Begin and Commit every
// container write reports to the store first: the journal gets what each file was before
// the store first touched it (an append's old length and head; a file replaced whole kept
// aside under its name plus ".jold" by a hard link, or a copy where links are not had; a
// file that was not there), synced before the file changes. The files' own writes are
// synced once each (an append's new bytes and head together; the folder of the files
// replaced once, at the commit). Commit, once every file is on the disk, keeps the store by
// the entry's commit mark, synced; then lets go of the kept files and clears the entry
// (unsynced: an entry a cut brings back has its mark and is settled as kept). The start of
// the program sets back every file of an entry without a mark, whatever state the cut left
// each one in, and however far a set-back cut before it got, so no set holds one channel's
// new samples beside another's old ones; and leaves no kept file behind.
//
// Without a journal installed (tools, tests that set none) a store journals nothing and
// each file is written as before.
//
// What a writer may do only once its writes are kept (raise the alarms of the samples it
// stored) it hands to WhenKept: the work runs when the store that owns it is kept, and is
// dropped when that store is set back. A store begun inside another (a message of several
// blocks, each written as a store of its own) hands its work to the outer one, so nothing
// of the inner writes counts before the whole is kept. Without a journal a store counts as
// kept at its Commit, and stores begun inside others are owned by the outermost the same
// way.
class ArchiveStore {
 public:
  ArchiveStore() = default;
  // A store neither kept nor given up is given up.
  ~ArchiveStore();
  ArchiveStore(const ArchiveStore&) = delete;
  ArchiveStore& operator=(const ArchiveStore&) = delete;

  // False when a journal is installed but cannot be had now (another process holds it, or
  // it cannot be written): then nothing may be written for the store. A store begun while
  // another is open in this process joins it.
  bool Begin();
  // Whether the store's files can be set back as a whole.
  bool Journaled() const { return journaled_; }
  // Whether a write of the store failed (it must be given up).
  bool Failed() const;
  // Keeps the store: false when it could not be kept (a write of it failed, or its mark
  // could not be written); the files are then set back as they are by Abandon.
  bool Commit();
  // Sets every file the store touched back to what it was. When that fails the entry stays,
  // said once through the report sink, and is set back before any later archive write of
  // this process (which fails while it cannot be) or at the next start.
  void Abandon();
  // Runs `work` once the store that owns this one (itself, or the outer store it joined) is
  // kept; drops it when that store is set back, or when this one is given up. Only on a
  // begun store: work handed to a store not begun is dropped. The work must hold what it
  // needs: it may run after the writer that handed it has returned.
  void WhenKept(std::function<void()> work);

 private:
  // Commit and Abandon of the files alone.
  bool CommitFiles();
  void AbandonFiles();

  bool began_ = false;
  bool owner_ = false;
  bool journaled_ = false;
  bool keeper_ = false;   // the outermost store under way: its Commit runs the kept work
  size_t workFrom_ = 0;   // of a joined store: where its work starts in the keeper's
};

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
  bool inStore_ = false;
  PendingAppend append_;
};

}  // namespace archive_detail
}  // namespace dh
