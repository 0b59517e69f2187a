// One database file opened through the retrying open with an advisory flock held while
// it is open (shared for reading, exclusive for a read-modify-write). The files are
// opened letting others read and write, so the lock is the one that counts; flock, not
// fcntl record locks, which would vanish when any other descriptor of the file closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/textfile.h"

namespace dh {

// The memory copies of one pass over a database in one anonymous mapping (huge pages
// where the kernel offers them): copying a large database then costs a few page faults,
// not one for every 4 KB. Copies lie one after another and are named by their offsets,
// as the mapping may move when it grows.
class CopyArena {
 public:
  CopyArena() = default;
  ~CopyArena() { Release(); }
  CopyArena(const CopyArena&) = delete;
  CopyArena& operator=(const CopyArena&) = delete;

  // Room for n more bytes at offset Used(), which then counts them; nullptr when no
  // memory can be had.
  uint8_t* Extend(size_t n);
  // Gives back what was counted from `used` on (a copy that failed).
  void Truncate(size_t used) { used_ = used < used_ ? used : used_; }
  size_t Used() const { return used_; }
  const uint8_t* At(size_t offset) const { return base_ + offset; }
  // Empties the arena but keeps its mapping (up to 256 MB) for the next pass, whose
  // copies then take no page faults.
  void Reset();
  void Release();

  // One arena that passes share, one at a time: the next pass then finds its pages in
  // place. Null when another pass holds it.
  static CopyArena* Borrow();
  static void GiveBack(CopyArena* arena);

 private:
  uint8_t* base_ = nullptr;
  size_t mapped_ = 0;
  size_t used_ = 0;
};

class DbFile {
 public:
  // kNone serves readers that already hold the index's lock: every writer takes the index
  // lock first, so the data files cannot change under them.
  enum Lock { kNone, kShared, kExclusive };

  DbFile() = default;
  ~DbFile() { Close(); }
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;

  // A missing file (or folder) fails at once, with no retries; create makes it when
  // absent, never truncates.
  bool Open(const std::string& path, bool write, Lock lock, bool create = false);
  // The same for reading, with the fewest system calls when the file is there as named and
  // its lock free at once (keyed reads do little else); otherwise as Open. A file opened
  // so serves positioned reads and Length only.
  bool OpenToRead(const std::string& path, Lock lock);
  void Close() {
    file_.Close();
    if (raw_ >= 0) ::close(raw_);
    raw_ = -1;
  }
  bool IsOpen() const { return raw_ >= 0 || file_.IsOpen(); }
  int Fd() const { return raw_ >= 0 ? raw_ : file_.Fd(); }

  int64_t Length() const;
  // Exact reads and writes at a position; false on a short read or a failed write.
  bool ReadAt(int64_t pos, void* buffer, size_t n) const;
  bool WriteAt(int64_t pos, const void* data, size_t n);
  // Reads placed at a position: a record header and its body in one read.
  bool ReadAt2(int64_t pos, void* first, size_t n1, void* second, size_t n2) const;
  int64_t SizeAtOpen() const { return file_.SizeAtOpen(); }
  bool ReadAll(std::vector<uint8_t>& out) const;
  // The whole file, as long as it was at open, appended to the arena; *offset and *size
  // say where.
  bool ReadAllInto(CopyArena& arena, size_t* offset, size_t* size) const;
  bool Truncate(int64_t length);
  // Waits until what was written has reached the disk.
  bool Sync();

 private:
  CTextFile file_;
  int raw_ = -1;
};

}  // namespace dh
