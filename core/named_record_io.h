// One database file opened through the retrying open with an advisory flock held while
// it is open (shared for reading, exclusive for a read-modify-write). The files are
// opened letting others read and write, so the lock is the one that counts; flock, not
// fcntl record locks, which would vanish when any other descriptor of the file closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/textfile.h"

namespace dh {

// A file's bytes in memory, not zero-filled first (the copies of a large database are
// read straight into fresh memory).
struct FileBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  bool empty() const { return size == 0; }
};

class DbFile {
 public:
  enum Lock { kShared, kExclusive };

  DbFile() = default;
  ~DbFile() { Close(); }
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;

  // A missing file fails at once (no retries); create makes it when absent, never truncates.
  bool Open(const std::string& path, bool write, Lock lock, bool create = false);
  void Close() { file_.Close(); }
  bool IsOpen() const { return file_.IsOpen(); }

  int64_t Length() const;
  // Exact reads and writes at a position; false on a short read or a failed write.
  bool ReadAt(int64_t pos, void* buffer, size_t n) const;
  bool WriteAt(int64_t pos, const void* data, size_t n);
  bool ReadAll(std::vector<uint8_t>& out) const;
  bool ReadAll(FileBytes& out) const;
  bool Truncate(int64_t length);
  // Waits until what was written has reached the disk.
  bool Sync();

 private:
  CTextFile file_;
};

}  // namespace dh
