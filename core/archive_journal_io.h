// Inside the archive journal: what its two kinds of entry share (the journal file, its
// lock, names kept relative to its folder, setting one appended file back), and the hooks
// through which the container's writers tell a store under way what they are about to
// change. Only core/archive_*.cpp include it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/archive_journal.h"

namespace dh::archive_detail {

struct Journal {
  std::string path;    // empty: none installed
  std::string folder;  // the folder relative names are under
  int fd = -1;         // open from the first append on
  bool storeLeft = false;      // holds a store this process could not settle (StoreLeft)
  bool storeLeftSaid = false;  // and the report sink has been told
};
Journal& TheJournal();

// The journal open for appends and stores; made (and its folder synced) the first time.
int OpenJournal(Journal& j);
// Takes the journal's lock without waiting; false when another process holds it.
bool TryLock(int fd, const std::string& path);
void Unlock(int fd);
// Four zero bytes over the entry's mark.
bool Clear(int fd, bool sync);
// With the lock held: sets right whatever entry the journal holds and clears it.
AppendRecoveryResult RecoverLocked(int fd, const std::string& journalFolder);

std::string FolderOfPath(const std::string& path);
std::string Absolute(const std::string& path);
// A system path as the journal keeps it: relative to its folder when under it.
std::string JournalName(const std::string& systemPath, const std::string& journalFolder);
// Back from the journal's form; false for a name that would leave the folder.
bool PathFromJournalName(const std::string& name, const std::string& journalFolder, std::string& out);

// Sets one appended file back to what the entry says it was (or leaves it when it passes
// its check and `backToOld` is not set). Every step may be cut and run again.
AppendRecovery SetFileRight(const PendingAppend& a, bool backToOld);
// The bytes the file had before the append the entry describes, from its bytes now; false
// when they do not pass the container's check (not the file the entry describes).
bool OldImage(const std::vector<uint8_t>& now, const PendingAppend& a, std::vector<uint8_t>& old);

// --- the store under way (core/archive_store.cpp) ---

// The entry's mark of a store: kept only once its commit mark is on the disk.
constexpr char kStoreMagic[4] = {'A', 'A', 'J', '3'};
// The same entry as the version before this one wrote it, which kept a store that had
// replaced files by letting go of their old bytes, without a mark. Settled by this
// version's rule once the old rule's judgement is written into it (core/archive_store.cpp).
constexpr char kStoreMagicLetGo[4] = {'A', 'A', 'J', '2'};
// A store that journals is open: the writers below report to it.
bool StoreActive();
// Before an append in place changes the file: its old state goes into the store's entry
// (the first time the store touches the file). False: the append must not go ahead.
bool StoreNoteAppend(const PendingAppend& append);
// Before a file is replaced whole or made: its old bytes are kept aside (or it is noted as
// new). False: the file must not be touched.
bool StoreNoteReplace(const std::string& path);
// A file of the store was replaced whole, its folder left unsynced: the folder is synced
// once, before the store is kept, with every other file replaced there.
void StoreNoteReplaced(const std::string& path);
// A write of the store failed: it cannot be kept.
void StoreNoteFailure();
// With the lock held, the entry of a store a process left: set back or kept as a whole.
// `earlierVersion`: an entry the version before wrote, judged first by its own rule.
AppendRecoveryResult RecoverStoreLocked(int fd, const std::string& journalFolder, bool earlierVersion);
// Whether the journal holds the entry of a store this process could not settle (set back,
// or let go of its kept bytes). Until it is settled no archive file is written outside a
// store: each such write first tries again (SettleLeftStore) and fails while it cannot.
bool StoreLeft();
// Tries again to settle a store's entry left in the journal; true when none is left.
bool SettleLeftStore();

}  // namespace dh::archive_detail
