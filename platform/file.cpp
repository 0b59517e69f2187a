/*
 * Carries file access from a stored path down to POSIX descriptors: opening with share modes,
 * buffered reads with optional CR LF translation, direct writes, whole-file reads, and replacement
 * of a file in one step. A File keeps one logical position, pos_, and every transfer names its
 * offset, so the descriptor's own offset plays no part. Failures of opens and whole-file reads
 * come back as kCause values, mostly mapped from errno. Replacing runs in a fixed order: temporary
 * file, file sync, rename, then folder sync, where a failure of the last only gives a warning.
 */
#include "platform/file.h"
#include "platform/folder_sync.h"
#include "platform/rename_testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "platform/context.h"
#include "platform/paths.h"
#include "platform/unattended.h"

namespace dh {

namespace {
// One pread of this size serves many small reads, such as the single bytes ReadLine asks for.
constexpr size_t kReadChunk = 65536;

// Lets Open tell a missing file from a missing folder, since the system answers ENOENT for both. A
// path without a folder part counts as having its parent.
bool ParentExists(const std::string& systemPath) {
  std::string folder = FolderPart(systemPath);
  if (folder.empty()) return true;
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// Null means the system's flock.
FlockFunction g_flock = nullptr;
bool g_reportedNoLocks = false;
// Runs between the link and the unlink in RenameNoReplace, while both names exist.
RenameStepFunction g_renameLinked = nullptr;

}  // namespace

// Retries after a signal, so an interrupted call is not taken for a held lock. On failure errno is
// left for the caller.
int FlockFile(int fd, int op) {
  for (;;) {
    const int r = g_flock ? g_flock(fd, op) : ::flock(fd, op);
    if (r == 0 || errno != EINTR) return r;
  }
}

// Tells a file system that cannot lock from a lock held by someone else: Open goes on without a
// lock in the first case and refuses in the second.
bool LocksUnsupported(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

// Device and inode together identify a file, so this shows whether the path still leads to the
// file behind an open descriptor or has been replaced. The caller's stat must be fresh, as its
// link count is what reveals a deleted file.
bool NamesOpenFile(const std::string& systemPath, const struct stat& open) {
  struct stat named {};
  return open.st_nlink > 0 && ::stat(systemPath.c_str(), &named) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

// Returns 0 or an errno value, EEXIST when the target name is taken. Tries the system's no-replace
// rename first, then a hard link and unlink, then a check and a plain rename.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* RENAME_NOREPLACE */) == 0) return 0;
  // Only these two errors mean the call or its flag is not supported here; any other is the final
  // answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A hard link fails when the name is taken: the promise is kept in one step. A name
  // `from` cannot give up is no move: the link goes again.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (g_renameLinked) g_renameLinked();
    if (::unlink(from.c_str()) == 0) return 0;
    // Kept before the next unlink can overwrite errno.
    const int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  if (errno == EEXIST) return EEXIST;
  // Reached when hard links cannot be made here, for a directory for example. lstat does not
  // follow links, so a dangling symbolic link also counts as a taken name.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void SetRenameLinkedForTesting(RenameStepFunction f) { g_renameLinked = f; }

// Warns once per process, naming only the first path met.
void NoteFileWithoutLocks(const std::string& path) {
  if (g_reportedNoLocks) return;
  g_reportedNoLocks = true;
  Ctx().Report(ReportLevel::Warning, "The file system of " + path +
                                         " keeps no file locks; files there are used without them, so other "
                                         "programs writing the same files at the same time may spoil them");
}

// Clears the once-only mark too, so each test can see the warning again.
void SetFlockForTesting(FlockFunction f) {
  g_flock = f;
  g_reportedNoLocks = false;
}

int CauseFromErrno(int err) {
  switch (err) {
    case 0: return kCauseNone;
    case ENOENT: return kCauseFileNotFound;  // refined by the caller when the folder is missing
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kCauseBadPath;
    case EMFILE:
    case ENFILE: return kCauseTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return kCauseAccessDenied;
    case EIO: return kCauseHardIO;
    case EBUSY:
    case ETXTBSY:
    // EWOULDBLOCK is what a non-blocking flock gives while another open holds the lock.
    case EWOULDBLOCK: return kCauseSharingViolation;
    case ENOSPC:
    case EDQUOT: return kCauseDiskFull;
    case ESPIPE:
    case EINVAL: return kCauseBadSeek;
    default: return kCauseGeneric;
  }
}

File::~File() { Close(); }

// The assignment calls Close first, so fd_ must already be negative here.
File::File(File&& o) noexcept { *this = std::move(o); }

// The unread part of the buffer moves along with pos_, so reading continues at the same byte in
// the new object.
File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    text_ = o.text_;
    path_ = std::move(o.path_);
    systemPath_ = std::move(o.systemPath_);
    rbuf_ = std::move(o.rbuf_);
    rpos_ = o.rpos_;
    pos_ = o.pos_;
    sizeAtOpen_ = o.sizeAtOpen_;
    // The source must forget the descriptor, or its destructor would close the file under the new
    // owner.
    o.fd_ = -1;
  }
  return *this;
}

// Closes any file already open, even if the new open then fails. fd_ is set only after the last
// step that can fail, so a failed Open leaves the object closed. The cause pointer may be null.
bool File::Open(const std::string& path, unsigned flags, int* cause) {
  Close();
  path_ = path;
  text_ = (flags & OpenFlag::kText) != 0;
  // A program started from this one does not inherit the descriptor, which would otherwise keep
  // the lock held after Close.
  int oflags = O_CLOEXEC;
  switch (flags & 3) {
    case OpenFlag::kWrite: oflags |= O_WRONLY; break;
    case OpenFlag::kReadWrite: oflags |= O_RDWR; break;
    default: oflags |= O_RDONLY; break;
  }
  if (flags & OpenFlag::kCreate) oflags |= O_CREAT;
  // Creating empties an existing file unless kNoTruncate is given; O_TRUNC is not used because the
  // emptying has to wait for the lock.
  const bool truncate = (flags & OpenFlag::kCreate) && !(flags & OpenFlag::kNoTruncate);

  // The path as spelled first, without creating: only a miss costs the walk that matches
  // its parts without regard to case (and a create goes to the matched name, never a twin).
  systemPath_ = MapStoredPath(path);
  int fd = ::open(systemPath_.c_str(), oflags & ~O_CREAT, 0666);
  if (fd < 0 && errno == ENOENT) {
    systemPath_ = ResolvePath(path);
    fd = ::open(systemPath_.c_str(), oflags, 0666);
  }
  if (fd < 0) {
    int err = errno;
    int c = CauseFromErrno(err);
    if (err == ENOENT && !ParentExists(systemPath_)) c = kCauseBadPath;
    if (cause) *cause = c;
    return false;
  }
  struct stat st;
  const bool statted = ::fstat(fd, &st) == 0;
  // The system lets a directory be opened for reading, so it is turned away here, with the cause a
  // write open gets from EISDIR.
  if (statted && S_ISDIR(st.st_mode)) {
    ::close(fd);
    if (cause) *cause = kCauseAccessDenied;
    return false;
  }
  // Share modes other than deny-none keep other writers out for as long as the file is open.
  if ((flags & OpenFlag::kShareMask) != OpenFlag::kShareDenyNone) {
    // The lock is exclusive even for a reader, so two opens that both ask for a share mode exclude
    // each other. Opens with kShareDenyNone take no lock and are not held off by one.
    if (FlockFile(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (LocksUnsupported(err)) {
        NoteFileWithoutLocks(path);
      } else {
        ::close(fd);
        if (cause) *cause = (err == EWOULDBLOCK) ? kCauseSharingViolation : CauseFromErrno(err);
        return false;
      }
    }
  }
  // Truncate only once the lock is held, so a refused open never empties a held file.
  if (truncate && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    if (cause) *cause = CauseFromErrno(err);
    return false;
  }
  fd_ = fd;
  // -1 means the size is unknown; the JustOpened readers then ask Length instead.
  sizeAtOpen_ = truncate ? 0 : statted ? int64_t(st.st_size) : -1;
  pos_ = 0;
  rbuf_.clear();
  rpos_ = 0;
  if (cause) *cause = kCauseNone;
  return true;
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);  // releases the flock
    fd_ = -1;
  }
  rbuf_.clear();
  rpos_ = 0;
  pos_ = 0;
  sizeAtOpen_ = -1;
}

// Leaves pos_ alone, so the next Read refills from the same place. Needed before anything that
// changes the file or moves pos_ on its own, or old bytes would be served.
void File::DropReadBuffer() {
  rbuf_.clear();
  rpos_ = 0;
}

// The read buffer holds the bytes from file offset pos_ - rpos_ on; rpos_ indexes the next.
size_t File::Read(void* buf, size_t n) {
  if (fd_ < 0 || n == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    // A file of 70000 bytes fills the buffer twice, with 65536 and then 4464 bytes. End of file
    // and a read error both end the loop, and the caller gets the count so far.
    if (rpos_ >= rbuf_.size()) {
      rbuf_.resize(kReadChunk);
      ssize_t got = ::pread(fd_, rbuf_.data(), kReadChunk, pos_);
      if (got <= 0) {
        DropReadBuffer();
        break;
      }
      rbuf_.resize(size_t(got));
      rpos_ = 0;
    }
    // Binary mode copies whole runs; text mode below goes byte by byte, and n counts bytes after
    // translation, so pos_ can move further than the returned count.
    if (!text_) {
      size_t take = std::min(n - done, rbuf_.size() - rpos_);
      std::memcpy(out + done, rbuf_.data() + rpos_, take);
      rpos_ += take;
      pos_ += int64_t(take);
      done += take;
      continue;
    }
    char c = rbuf_[rpos_++];
    pos_++;
    if (c == '\r') {
      // CR LF reads as LF; the LF may lie in the next chunk.
      if (rpos_ >= rbuf_.size()) {
        char next;
        // With the CR at offset 65535, pos_ is now 65536. An LF found there moves pos_ to 65537
        // and one '\n' is returned. Otherwise the CR is returned as it is, and the next refill
        // starts at 65536.
        if (::pread(fd_, &next, 1, pos_) == 1 && next == '\n') {
          pos_++;
          DropReadBuffer();
          c = '\n';
        }
      } else if (rbuf_[rpos_] == '\n') {
        rpos_++;
        pos_++;
        c = '\n';
      }
    }
    out[done++] = uint8_t(c);
  }
  return done;
}

// False only when not a single byte was left, so empty lines and a last line without a line end
// still count. "a\n\nb" gives "a", "", "b", then false.
bool File::ReadLine(std::string& line) {
  line.clear();
  bool any = false;
  char c;
  while (Read(&c, 1) == 1) {
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  // In text mode Read has already joined CR LF; in binary mode the CR is still there.
  if (!text_ && !line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// On false, some bytes may already be in the file, and pos_ stands after them.
bool File::Write(const void* buf, size_t n) {
  if (fd_ < 0) return false;
  DropReadBuffer();
  const char* src = static_cast<const char*>(buf);
  std::string translated;
  if (text_) {
    translated.reserve(n + n / 16);
    for (size_t i = 0; i < n; ++i) {
      // In text mode "a\n" goes out as three bytes, and pos_ moves by three.
      if (src[i] == '\n') translated.push_back('\r');
      translated.push_back(src[i]);
    }
    src = translated.data();
    n = translated.size();
  }
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd_, src + done, n - done, pos_);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    done += size_t(w);
    pos_ += w;
  }
  return true;
}

// Offsets count bytes in the file, with each CR included, even in text mode. A target past the end
// is accepted; one before the start returns -1 and changes nothing.
int64_t File::Seek(int64_t offset, int whence) {
  if (fd_ < 0) return -1;
  int64_t base = 0;
  if (whence == SEEK_CUR) base = pos_;
  else if (whence == SEEK_END) base = Length();
  int64_t target = base + offset;
  if (target < 0) return -1;
  if (target != pos_) DropReadBuffer();
  pos_ = target;
  return pos_;
}

int64_t File::Tell() const { return fd_ < 0 ? -1 : pos_; }

int64_t File::Length() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

// pos_ stays where it was, even beyond a shortened end.
bool File::SetLength(int64_t length) {
  if (fd_ < 0) return false;
  DropReadBuffer();
  return ::ftruncate(fd_, length) == 0;
}

// Write holds nothing back in the process, so there is nothing to push out; reaching the disk
// takes Sync.
bool File::Flush() { return fd_ >= 0; }

bool File::Sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

// On false the buffer may be partly filled and the position has moved past what was read.
bool ReadFully(File& f, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    const size_t got = f.Read(p + done, n - done);
    if (got == 0) return false;
    done += got;
  }
  return true;
}

// Works on a bare descriptor without moving its offset. End of file before n bytes is a failure; n
// of 0 succeeds.
bool ReadFullyAt(int fd, int64_t pos, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n) {
    const ssize_t got = ::pread(fd, p, n, off_t(pos));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    pos += got;
    n -= size_t(got);
  }
  return true;
}

bool WriteFullyAt(int fd, int64_t pos, const void* buf, size_t n) {
  auto* p = static_cast<const uint8_t*>(buf);
  while (n) {
    const ssize_t put = ::pwrite(fd, p, n, off_t(pos));
    if (put < 0 && errno == EINTR) continue;
    // Zero bytes written counts as failure, or the loop might never end.
    if (put <= 0) return false;
    p += put;
    pos += put;
    n -= size_t(put);
  }
  return true;
}

namespace {

// Shared core of the whole-file readers. It reads from offset 0 with its own pread calls, so the
// File's position, buffer and text mode play no part. The length stays 0 unless everything was
// read.
int ReadWholeFileOfLength(const File& f, int64_t len, size_t maxBytes,
                          const std::function<uint8_t*(size_t)>& place, size_t* length) {
  *length = 0;
  if (!f.IsOpen()) return kCauseGeneric;
  if (len < 0) return kCauseHardIO;
  // The negative case must be gone before this cast. A file of exactly maxBytes is accepted.
  if (uint64_t(len) > maxBytes) return kCauseInvalidFile;
  const size_t n = size_t(len);
  uint8_t* dst = nullptr;
  try {
    dst = place(n);
  } catch (const std::bad_alloc&) {
    dst = nullptr;
  }
  // A null buffer is fine for an empty file, as an empty vector may have no storage.
  if (!dst && n) return kCauseGeneric;
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(f.Fd(), dst + done, n - done, off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return kCauseHardIO;
    // The file became shorter after its length was taken. Bytes added since then are not read.
    if (got == 0) return kCauseEndOfFile;
    done += size_t(got);
  }
  *length = n;
  return kCauseNone;
}

int ReadIntoVector(const File& f, int64_t len, size_t maxBytes, std::vector<uint8_t>& out) {
  out.clear();
  size_t n = 0;
  const int cause = ReadWholeFileOfLength(
      f, len, maxBytes,
      [&](size_t len) {
        out.resize(len);
        return out.data();
      },
      &n);
  if (cause != kCauseNone) {
    out.clear();
    // clear alone would keep the memory reserved for a failed read.
    out.shrink_to_fit();
  }
  return cause;
}

}  // namespace

int ReadWholeFile(const File& f, size_t maxBytes, const std::function<uint8_t*(size_t)>& place,
                  size_t* length) {
  return ReadWholeFileOfLength(f, f.Length(), maxBytes, place, length);
}

int ReadWholeFile(const File& f, size_t maxBytes, std::vector<uint8_t>& out) {
  return ReadIntoVector(f, f.Length(), maxBytes, out);
}

// Uses the size Open already found, saving a second fstat. Call it right after Open, since later
// growth is not seen.
int ReadWholeFileJustOpened(const File& f, size_t maxBytes, const std::function<uint8_t*(size_t)>& place,
                            size_t* length) {
  return ReadWholeFileOfLength(f, f.SizeAtOpen() >= 0 ? f.SizeAtOpen() : f.Length(), maxBytes, place, length);
}

int ReadWholeFileJustOpened(const File& f, size_t maxBytes, std::vector<uint8_t>& out) {
  return ReadIntoVector(f, f.SizeAtOpen() >= 0 ? f.SizeAtOpen() : f.Length(), maxBytes, out);
}

int ReadWholeFile(const std::string& path, size_t maxBytes, std::string& out) {
  out.clear();
  File f;
  int cause = kCauseNone;
  // Takes no lock, so the file can be read while another open holds it.
  if (!f.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary, &cause)) return cause;
  size_t n = 0;
  cause = ReadWholeFileOfLength(
      f, f.SizeAtOpen() >= 0 ? f.SizeAtOpen() : f.Length(), maxBytes,
      [&](size_t len) {
        out.resize(len);
        return reinterpret_cast<uint8_t*>(out.data());
      },
      &n);
  if (cause != kCauseNone) out.clear();
  return cause;
}

namespace {
std::atomic<int64_t> g_syncs{0};
}  // namespace

// fdatasync may leave out times and the like, but writes what is needed to read the data back,
// including a changed size.
int SyncFileData(int fd) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return ::fdatasync(fd);
}

int SyncFileWhole(int fd) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return ::fsync(fd);
}

// Counts attempts, failed ones included. File::Sync calls fsync directly and is not counted.
int64_t SyncsMade() { return g_syncs.load(std::memory_order_relaxed); }

// Syncing a file does not secure its name; the names made or renamed in a folder last only once
// the folder itself is synced.
bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = SyncFileWhole(fd) == 0;
  ::close(fd);
  return ok;
}

bool SyncFolderOf(const std::string& systemPath) {
  const size_t slash = systemPath.rfind('/');
  // "/x/a" syncs "/x", "/a" syncs "/", and "a" syncs the current folder.
  if (slash == std::string::npos) return SyncFolder(".");
  return SyncFolder(slash == 0 ? "/" : systemPath.substr(0, slash));
}

// Until the rename, the old file stands untouched, and any failure before it leaves only a
// temporary to remove. The caller still has to sync the folder.
bool ReplaceFileLeavingFolderUnsynced(const std::string& path, const void* data, size_t n) {
  const std::string target = ResolvePath(path);
  // Beside the target, because rename cannot cross file systems.
  std::string tmp = target + ".tmpXXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  bool ok = true;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += size_t(w);
  }
  // Keep the permissions of the file being replaced, else the usual ones for a new file.
  struct stat st;
  // mkstemp creates the file readable by its owner only, so the mode has to be set in either case.
  if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  else ::fchmod(fd, 0644);
  // Before the rename, or a power cut could leave the target's name on a file whose data was never
  // written.
  if (ok && SyncFileWhole(fd) != 0) ok = false;
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

namespace {

// Returns a reference to the one stored pointer, so the same function serves for setting and
// reading it. While it is null, warnings go to RecordWithRecorder.
void (*&FolderWarningWriter())(const std::string&) {
  static void (*writer)(const std::string&) = nullptr;
  return writer;
}

}  // namespace

void SetFolderWarningWriter(void (*writer)(const std::string& text)) { FolderWarningWriter() = writer; }

void SayFolderNotSynced(const std::string& folder, const std::string& what, int error) {
  // A file system that cannot sync folders would say it at every write: once per folder.
  static std::mutex guard;
  static std::set<std::string> said;
  {
    // Held only for the set, so the writer runs outside the lock and may itself come back here.
    std::lock_guard<std::mutex> lock(guard);
    if (!said.insert(folder.empty() ? std::string(".") : folder).second) return;
  }
  const std::string text = "The folder " + (folder.empty() ? std::string(".") : folder) + " could not be synced after " +
                           what + " (" + std::strerror(error) + "): what was written is in place, but a power cut " +
                           "before the system writes the folder out may undo it.";
  if (FolderWarningWriter())
    FolderWarningWriter()(text);
  else
    RecordWithRecorder(text);
}

bool SyncFolderOrSay(const std::string& folder, const std::string& what) {
  if (SyncFolder(folder)) return true;
  SayFolderNotSynced(folder, what, errno);
  return false;
}

bool SyncFolderOfOrSay(const std::string& systemPath, const std::string& what) {
  const size_t slash = systemPath.rfind('/');
  return SyncFolderOrSay(slash == std::string::npos ? "." : systemPath.substr(0, slash == 0 ? 1 : slash), what);
}

void SyncFolderOfReplaced(const std::string& path) {
  // Until the folder is synced a power cut may bring the old file back. The new file is in
  // place all the same: a folder that cannot be synced is a warning, not a failed write.
  const std::string target = ResolvePath(path);
  SyncFolderOfOrSay(target, target + " was replaced");
}

// True means the new content is in place; a folder that could not be synced does not change the
// result.
bool ReplaceFileAtomic(const std::string& path, const void* data, size_t n) {
  if (!ReplaceFileLeavingFolderUnsynced(path, data, n)) return false;
  SyncFolderOfReplaced(path);
  return true;
}

// Clears what an interrupted replacement left behind and returns how many files went. With
// minAgeSeconds of 0 age is ignored, so no replacement of this file should be under way.
int RemoveStaleTemporaries(const std::string& path, int64_t minAgeSeconds) {
  const std::string target = ResolvePath(path);
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  // For "/d/a.cfg" the prefix is "a.cfg.tmp", 9 characters, so only names of 15 characters can
  // match.
  const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
  // The age is judged against the target's own time of change: both come from the file
  // system that holds them, so the clock of another computer writing there does not count.
  struct stat targetStat{};
  // Without the target there is no time to compare with, so nothing is removed.
  if (minAgeSeconds > 0 && ::stat(target.c_str(), &targetStat) != 0) return 0;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // Exactly the six characters mkstemp puts in place of XXXXXX.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (minAgeSeconds > 0) {
      struct stat st{};
      // With the target changed at 1000 and a minimum age of 600, a temporary from 400 goes and
      // one from 401 stays.
      if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          st.st_mtime > targetStat.st_mtime - minAgeSeconds)
        continue;
    }
    // Without a flag unlinkat refuses a directory, so one with a matching name stays and is not
    // counted.
    if (::unlinkat(::dirfd(d), name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace dh
