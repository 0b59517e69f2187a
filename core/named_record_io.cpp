#include "core/named_record_io.h"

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
  const int op = lock == kExclusive ? LOCK_EX : LOCK_SH;
  while (::flock(file_.Fd(), op) != 0) {
    if (errno != EINTR) {
      Close();
      return false;
    }
  }
  return true;
}

int64_t DbFile::Length() const {
  struct stat st;
  if (!IsOpen() || ::fstat(file_.Fd(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool DbFile::ReadAt(int64_t pos, void* buffer, size_t n) const {
  if (!IsOpen() || pos < 0) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(file_.Fd(), p + done, n - done, off_t(pos + int64_t(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

bool DbFile::WriteAt(int64_t pos, const void* data, size_t n) {
  if (!IsOpen() || pos < 0) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(file_.Fd(), p + done, n - done, off_t(pos + int64_t(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

bool DbFile::ReadAll(std::vector<uint8_t>& out) const {
  out.clear();
  const int64_t len = Length();
  if (len < 0) return false;
  out.resize(size_t(len));
  if (len == 0) return true;
  if (!ReadAt(0, out.data(), out.size())) {
    out.clear();
    return false;
  }
  return true;
}

bool DbFile::Truncate(int64_t length) { return IsOpen() && ::ftruncate(file_.Fd(), off_t(length)) == 0; }

}  // namespace dh
