#include "core/named_record_io.h"

#include "core/named_record_format.h"

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dh {

bool DbFile::Open(const std::string& path, bool write, Lock lock, bool create) {
  Close();
  if (!create && !FileExists(path)) return false;
  unsigned flags = (write ? OpenFlag::kReadWrite : OpenFlag::kRead) | OpenFlag::kShareDenyNone | OpenFlag::kBinary;
  if (create) flags |= OpenFlag::kCreate | OpenFlag::kNoTruncate;
  if (!file_.OpenWithRetry(path, flags)) return false;
  if (LockWithRetry(file_, lock == kExclusive) == LockOutcome::kFailed) {
    Close();
    return false;
  }
  return true;
}

int64_t DbFile::Length() const {
  struct stat st;
  if (!IsOpen() || ::fstat(file_.Fd(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool DbFile::ReadAt(int64_t pos, void* buffer, size_t n) const {
  return IsOpen() && pos >= 0 && ReadFullyAt(file_.Fd(), pos, buffer, n);
}

bool DbFile::WriteAt(int64_t pos, const void* data, size_t n) {
  return IsOpen() && pos >= 0 && WriteFullyAt(file_.Fd(), pos, data, n);
}

bool DbFile::ReadAll(std::vector<uint8_t>& out) const {
  return ReadWholeFile(file_, kMaxDbFileBytes, out) == kCauseNone;
}

bool DbFile::ReadAll(FileBytes& out) const {
  out = FileBytes{};
  std::unique_ptr<uint8_t[]> p;
  size_t n = 0;
  const int cause = ReadWholeFile(
      file_, kMaxDbFileBytes,
      [&](size_t len) {
        p.reset(new uint8_t[len ? len : 1]);
        return p.get();
      },
      &n);
  if (cause != kCauseNone) return false;
  out.data = std::move(p);
  out.size = n;
  return true;
}

bool DbFile::Sync() { return IsOpen() && ::fdatasync(file_.Fd()) == 0; }

bool DbFile::Truncate(int64_t length) { return IsOpen() && ::ftruncate(file_.Fd(), off_t(length)) == 0; }

}  // namespace dh
