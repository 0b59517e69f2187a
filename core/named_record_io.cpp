/*
 * Opens database files with an optional advisory lock, reads and writes them at given positions,
 * and holds the memory copies of a pass. A DbFile works through either the plain descriptor got by
 * OpenToRead or the retrying file_ of Open, and Fd() gives the positioned calls whichever is in
 * use. Whole files go into a vector or are appended to a CopyArena, which a pass may borrow, fill
 * and give back.
 */
#include "core/named_record_io.h"

#include "core/named_record_format.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dh {

bool DbFile::Open(const std::string& path, bool write, Lock lock, bool create) {
  // Fd() prefers raw_ over file_: a descriptor left from an earlier OpenToRead would otherwise
  // hide the file opened here.
  Close();
  unsigned flags = (write ? OpenFlag::kReadWrite : OpenFlag::kRead) | OpenFlag::kShareDenyNone | OpenFlag::kBinary;
  if (create) flags |= OpenFlag::kCreate | OpenFlag::kNoTruncate;
  // One plain attempt first: a missing file is not worth the retrying open's waits.
  int cause = kCauseNone;
  if (!file_.File::Open(path, flags, &cause)) {
    if (!create && (cause == kCauseFileNotFound || cause == kCauseBadPath)) return false;
    if (!file_.OpenWithRetry(path, flags)) return false;
  }
  if (lock != kNone && LockWithRetry(file_, lock == kExclusive) == LockOutcome::kFailed) {
    Close();
    return false;
  }
  return true;
}

bool DbFile::OpenToRead(const std::string& path, Lock lock) {
  Close();
  const int fd = ::open(MapStoredPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (lock == kNone || FlockFile(fd, (lock == kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
      raw_ = fd;
      return true;
    }
    ::close(fd);
  }
  // Another name case, a held lock, a file system without locks: the full way.
  return Open(path, false, lock);
}

int64_t DbFile::Length() const {
  struct stat st;
  if (!IsOpen() || ::fstat(Fd(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool DbFile::ReadAt(int64_t pos, void* buffer, size_t n) const {
  return IsOpen() && pos >= 0 && ReadFullyAt(Fd(), pos, buffer, n);
}

bool DbFile::WriteAt(int64_t pos, const void* data, size_t n) {
  return IsOpen() && pos >= 0 && WriteFullyAt(Fd(), pos, data, n);
}

bool DbFile::ReadAll(std::vector<uint8_t>& out) const {
  // Only the raw descriptor is measured here; if the file shrinks after Length, the exact read
  // below fails rather than returning a short copy.
  if (raw_ < 0) return ReadWholeFile(file_, kMaxDbFileBytes, out) == kCauseNone;
  const int64_t n = Length();
  if (n < 0 || uint64_t(n) > kMaxDbFileBytes) return false;
  out.resize(size_t(n));
  return ReadFullyAt(raw_, 0, out.data(), out.size());
}

bool DbFile::ReadAllInto(CopyArena& arena, size_t* offset, size_t* size) const {
  *offset = arena.Used();
  *size = 0;
  if (ReadWholeFileJustOpened(file_, kMaxDbFileBytes, [&](size_t len) { return arena.Extend(len); }, size) ==
      kCauseNone)
    return true;
  // Drops just this file's partial copy: earlier copies keep their offsets, and the next one
  // starts where this one did.
  arena.Truncate(*offset);
  return false;
}

bool DbFile::ReadAt2(int64_t pos, void* first, size_t n1, void* second, size_t n2) const {
  if (!IsOpen() || pos < 0) return false;
  iovec v[2] = {{first, n1}, {second, n2}};
  size_t want = n1 + n2;
  const ssize_t got = ::preadv(Fd(), v, 2, off_t(pos));
  if (got == ssize_t(want)) return true;
  // A short transfer (rare): finish it piece by piece.
  return got >= 0 && ReadAt(pos, first, n1) && ReadAt(pos + int64_t(n1), second, n2);
}

uint8_t* CopyArena::Extend(size_t n) {
  if (n > mapped_ - used_) {
    constexpr size_t kHuge = size_t(2) << 20;
    // Doubles the mapping, or takes what is needed if more, with a floor of 32 MB, rounded up to 2
    // MB. With 32 MB mapped, 30 used and 41 asked for, 71 beats 64 and becomes 72.
    size_t want = std::max(mapped_ * 2, used_ + n);
    want = std::max(want, size_t(32) << 20);
    want = (want + kHuge - 1) / kHuge * kHuge;
    void* p = base_ ? ::mremap(base_, mapped_, want, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // A failed mremap leaves the old mapping in place, and no member has changed yet, so the
    // earlier copies stay readable.
    if (p == MAP_FAILED) return nullptr;
    ::madvise(p, want, MADV_HUGEPAGE);
    base_ = static_cast<uint8_t*>(p);
    mapped_ = want;
  }
  uint8_t* at = base_ + used_;
  used_ += n;
  return at;
}

void CopyArena::Reset() {
  // A very large database is not worth holding its copy's memory between passes.
  constexpr size_t kKept = size_t(256) << 20;
  // Release must see mapped_ before anything is cleared; a mapping that is kept still holds the
  // last pass's bytes, as Extend does not zero them.
  if (mapped_ > kKept) Release();
  used_ = 0;
}

namespace {
CopyArena g_sharedArena;
bool g_sharedArenaLent = false;
}  // namespace

CopyArena* CopyArena::Borrow() {
  if (g_sharedArenaLent) return nullptr;
  g_sharedArenaLent = true;
  return &g_sharedArena;
}

void CopyArena::GiveBack(CopyArena* arena) {
  // A caller's own arena, or null, is left alone and does not free the shared one for lending.
  if (arena != &g_sharedArena) return;
  arena->Reset();
  g_sharedArenaLent = false;
}

void CopyArena::Release() {
  if (base_) ::munmap(base_, mapped_);
  base_ = nullptr;
  mapped_ = used_ = 0;
}

// fdatasync covers the bytes and the file's length, not a new file's name in its folder, which
// needs a sync of the folder.
bool DbFile::Sync() { return IsOpen() && ::fdatasync(Fd()) == 0; }

bool DbFile::Truncate(int64_t length) { return IsOpen() && ::ftruncate(Fd(), off_t(length)) == 0; }

}  // namespace dh
