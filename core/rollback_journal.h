// A rollback journal for changes made in place to a few files of one folder: before the
// change, the bytes about to be overwritten and the length of every file about to grow
// are written to the journal, with a check word, and the journal is synced. Then the
// files are changed; once they are synced the journal is made void in place (its first
// bytes cleared) and synced again, and only then is the change done: a power cut after
// that never brings the journal back to undo it. A kill or a full disk on the way leaves
// the journal live, and whoever next takes the files' lock puts the old bytes back from
// it: the files are then exactly what they were before the change. A journal cut short
// (the kill came while it was being written) fails its check word; nothing was changed
// yet, so it is simply made void.
//
// The journal file stays between changes, void: a change then writes over it and makes no
// entry in the folder, which a power cut could lose. Only the change that makes the file
// syncs the folder, before any file is touched.
//
// Files are named in the journal by their names within the journal's folder, so a copy of
// the folder made with its journal recovers the same way. Paths here are system paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dh {

enum class JournalRecovery {
  kNone,        // no live journal
  kDiscarded,   // an incomplete journal, made void; the files were untouched
  kRolledBack,  // the old bytes were put back
  kFailed,      // the old bytes could not be put back; the journal stays for the next try
};

class RollbackJournal {
 public:
  explicit RollbackJournal(std::string path) : path_(std::move(path)) {}
  ~RollbackJournal();
  RollbackJournal(const RollbackJournal&) = delete;
  RollbackJournal& operator=(const RollbackJournal&) = delete;

  // Keeps bytes [offset, offset + n) of `name` (in the journal's folder) as they are now,
  // read from the open descriptor, and the file's present length, to which the file goes
  // back. A file that does not exist yet is noted with KeepAbsent: it is removed again.
  bool Keep(const std::string& name, int fd, int64_t offset, size_t n);
  void KeepAbsent(const std::string& name);
  // Writes and syncs the journal: the in-place writes may begin.
  bool Commit();
  // After the in-place writes are on disk: makes the journal void, durably. False when
  // that could not be assured; the change must then be undone.
  bool Finish();
  // After an in-place write failed: puts the old bytes back now.
  JournalRecovery Undo();

  const std::string& Path() const { return path_; }

 private:
  struct Range {
    std::string name;
    int64_t length;  // the file's length before the change; -1: it did not exist
    int64_t offset;
    std::vector<uint8_t> bytes;
  };
  void Close();
  std::string path_;
  std::vector<Range> ranges_;
  int fd_ = -1;  // the journal, open from Commit to Finish or Undo
  bool committed_ = false;
};

// Puts back what a live journal at `path` holds and makes it void; the caller holds the
// lock that keeps writers of the files out.
JournalRecovery RecoverJournal(const std::string& path);
// Whether the journal at `path` may hold a change to undo (its first bytes say so, or it
// cannot be read): the cheap look before RecoverJournal.
bool JournalMayBeLive(const std::string& path);

// The journal's encoding, for the tests: the ranges with their check word.
uint32_t JournalCheckWord(const uint8_t* data, size_t n);

}  // namespace dh
