// A rollback journal for changes made in place to a few files of one folder: before the
// change, the bytes about to be overwritten and the length of every file about to grow
// are written to the journal, with a check word, and the journal is synced. Then the
// files are changed; once they are synced the journal is removed. A kill or a full disk
// on the way leaves the journal behind, and whoever next takes the files' lock puts the
// old bytes back from it: the files are then exactly what they were before the change.
// A journal cut short (the kill came while it was being written) fails its check word;
// nothing was changed yet, so it is simply removed.
//
// Files are named in the journal by their names within the journal's folder, so a copy of
// the folder made with its journal recovers the same way. Paths here are system paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dh {

enum class JournalRecovery {
  kNone,        // no journal
  kDiscarded,   // an incomplete journal, removed; the files were untouched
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
  // After the in-place writes are on disk: removes the journal.
  void Finish();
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
  std::string path_;
  std::vector<Range> ranges_;
  bool committed_ = false;
};

// Puts back what a complete journal at `path` holds and removes it; the caller holds the
// lock that keeps writers of the files out.
JournalRecovery RecoverJournal(const std::string& path);

// The journal's encoding, for the tests: the ranges with their check word.
uint32_t JournalCheckWord(const uint8_t* data, size_t n);

}  // namespace dh
