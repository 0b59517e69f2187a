#include "core/textfile.h"
#include "core/retry_bound.h"
#include "core/failure_record.h"
#include "platform/unattended.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/context.h"
#include "platform/file.h"
#include "platform/folder_sync.h"
#include "platform/textformat.h"

namespace dh {

namespace {

constexpr int kOpenBudget = 60;
constexpr int kRetryWaitMs = 500;
// Every wait runs on the window thread: it is taken in slices this long with the pump
// between them, so the window, the heartbeat and the other ports never wait on it longer.
constexpr int kWaitSliceMs = 20;

// The steady time after which no retrying wait may end; none when at its largest. The
// file layer runs on the window thread, each thread keeps its own.
thread_local int64_t retryDeadline = INT64_MAX;

void AppendFileErrorLine(const std::string& path, int attempts, int cause) {
  RecordFileError(StrPrintf("%s (tries:%d cause:%d)", path.c_str(), attempts, cause));
}

// One retry wait of kRetryWaitMs, in slices with the pump between them.
void PumpedRetryWait() {
  for (int waited = 0; waited < kRetryWaitMs; waited += kWaitSliceMs) {
    Ctx().SleepMs(kWaitSliceMs);
    Ctx().Pump();
  }
}

// Work that runs from a timer or a watched port with no one at it (a message store
// written while a listing is taken in, a log line, the error file) waits out a held or
// unwritable file for about a tick in all, like the collection's own writes: a file that
// stays unwritable costs each open a second, not its half minute, again and again.
int64_t UnattendedBoundMs() { return InUnattendedWork() ? kTickShareWaitMs : 0; }

}  // namespace

ScopedRetryBound::ScopedRetryBound(int64_t ms) : previous_(retryDeadline) {
  if (ms > 0) retryDeadline = std::min(previous_, Ctx().SteadyMs() + ms);
}

ScopedRetryBound::~ScopedRetryBound() { retryDeadline = previous_; }

bool RetryWaitWithinBound(int64_t ms) {
  return retryDeadline == INT64_MAX || Ctx().SteadyMs() + ms <= retryDeadline;
}

void RecordFileError(const std::string& text) {
  time_t now = time_t(Ctx().UtcNow());
  struct tm lt {};
  localtime_r(&now, &lt);
  std::string line = StrPrintf("%02d/%02d/%04d %02d:%02d:%02d %s: ", lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900,
                               lt.tm_hour, lt.tm_min, lt.tm_sec, Ctx().programPath.c_str());
  // One line per record, whatever the text holds.
  for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
  line += '\n';
  File log;
  // Not through the retrying open: a log that cannot be opened is simply not written.
  if (!log.Open(JoinPath(Ctx().programFolder, kFileErrorLog),
                OpenFlag::kCreate | OpenFlag::kNoTruncate | OpenFlag::kWrite | OpenFlag::kShareDenyNone |
                    OpenFlag::kText))
    return;
  log.Seek(0, SEEK_END);
  log.WriteString(line);
}

void RecordFailure(const std::string& text) {
  RecordFileError(text);
  RecordWithRecorder(text);
}

namespace {

// A drive folder as the system reports it once it has been stepped into from the drive's
// root: the drive letter in upper case, a backslash after the colon (a folder part that
// does not begin with one is taken from the root too), "." and ".." taken as steps.
std::string DriveFolderAsReported(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t i = 2; i <= path.size();) {
    size_t j = path.find_first_of("\\/", i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out{char(std::toupper(uint8_t(path[0]))), ':'};
  for (const std::string& part : parts) out += "\\" + part;
  return out;
}

}  // namespace

bool CTextFile::OpenWithRetry(const std::string& path, unsigned flags) {
  const ScopedRetryBound unattended(UnattendedBoundMs());
  int budget = kOpenBudget;
  attempts_ = 0;
  lastCause_ = kCauseNone;
  for (;;) {
    int cause = kCauseNone;
    ++attempts_;
    if (File::Open(path, flags, &cause)) {
      lastCause_ = kCauseNone;
      return true;
    }
    lastCause_ = cause;
    bool retry = true;
    switch (cause) {
      case kCauseGeneric:
      case kCauseTooManyOpenFiles:
      case kCauseAccessDenied:
      case kCauseHardIO:
      case kCauseSharingViolation:
      case kCauseLockViolation:
        --budget;
        break;
      case kCauseNone:
      case kCauseBadPath:
        budget = budget > 10 ? 5 : budget - 1;
        break;
      default:
        retry = false;
        break;
    }
    // No wait after the last attempt: it could only delay the failure.
    if (!retry || budget <= 0 || !RetryWaitWithinBound(kRetryWaitMs)) break;
    // The wait is on the window thread: what must go on meanwhile (the heartbeat, the
    // other ports) gets its turn.
    PumpedRetryWait();
  }
  if (lastCause_ != kCauseFileNotFound) AppendFileErrorLine(path, attempts_, lastCause_);
  return false;
}

LockOutcome LockWithRetry(const File& f, bool exclusive, bool reportFailure) {
  if (!f.IsOpen()) return LockOutcome::kFailed;
  const int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  // Another writer of the suite holds a lock for milliseconds: each 500 ms wait is taken
  // in short slices with a look at the lock after each, so such a wait stays short.
  constexpr int kSliceMs = 10;
  auto attempt = [&](int* err) {
    if (FlockFile(f.Fd(), op) == 0) return true;
    *err = errno;
    return false;
  };
  // Whether the caller set a bound (a call's step): then no one is asked on failure.
  const bool callerBound = retryDeadline != INT64_MAX;
  const ScopedRetryBound unattended(UnattendedBoundMs());
  int attempts = 0, err = 0;
  for (int budget = kOpenBudget;;) {
    ++attempts;
    if (attempt(&err)) return LockOutcome::kLocked;
    if (LocksUnsupported(err)) {
      NoteFileWithoutLocks(f.Path());
      return LockOutcome::kNoLocks;
    }
    if (err != EWOULDBLOCK || --budget <= 0 || !RetryWaitWithinBound(kRetryWaitMs)) break;
    for (int waited = kSliceMs; waited <= kRetryWaitMs; waited += kSliceMs) {
      Ctx().SleepMs(kSliceMs);
      if (attempt(&err)) return LockOutcome::kLocked;
      if (err != EWOULDBLOCK) break;
      if (waited % kWaitSliceMs == 0) Ctx().Pump();
    }
    if (err != EWOULDBLOCK) break;
  }
  const int cause = err == EWOULDBLOCK ? kCauseLockViolation : CauseFromErrno(err);
  AppendFileErrorLine(f.Path(), attempts, cause);
  // Inside a call (a bound in force) no one is asked, nor is anyone on the comms side: the
  // line in the file-error log is the record, and the caller's failure goes into its result.
  if (reportFailure && !callerBound)
    Ctx().Report(ReportLevel::Error,
                 StrPrintf("Could not lock %s (tries:%d cause:%d)", f.Path().c_str(), attempts, cause));
  return LockOutcome::kFailed;
}

bool CTextFile::WriteLine(const std::string& text) {
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) {
    std::string t = text.substr(0, text.size() - 2);
    t += '\n';
    return WriteString(t);
  }
  return WriteString(text);
}

// --- CFileFinder ---

bool CFileFinder::FindFile(const std::string& patternPath) {
  items_ = FindFiles(patternPath);
  index_ = 0;
  return !items_.empty();
}

bool CFileFinder::FindNextFile() {
  if (index_ + 1 >= items_.size()) return false;
  ++index_;
  return true;
}

const char* CFileFinder::GetFileNameCopy(bool upperCase) {
  copy_ = Found() ? items_[index_].name : std::string();
  if (upperCase)
    for (char& c : copy_) c = char(std::toupper(uint8_t(c)));
  return copy_.c_str();
}

std::string CFileFinder::GetFilePath() const { return Found() ? items_[index_].path : std::string(); }
bool CFileFinder::IsDirectory() const { return Found() && items_[index_].isFolder; }
int32_t CFileFinder::GetLastWriteTime() const {
  return Found() ? int32_t(uint32_t(uint64_t(items_[index_].lastWrite))) : 0;
}
int64_t CFileFinder::GetLength() const { return Found() ? items_[index_].size : 0; }

// --- CWatchedFile ---

CWatchedFile::CWatchedFile(const char* name, const char* folder) {
  if (name) {
    SetPath(name, folder);
    lastWriteTime = -1;
  }
}

void CWatchedFile::SetPath(const std::string& name, const char* folder) {
  path = folder ? JoinPath(folder, name) : name;
  hasPath_ = true;
  lastWriteTime = GetLastWriteTime();
  word1 = 0;
}

int32_t CWatchedFile::GetLastWriteTime() const {
  if (!hasPath_) return -1;
  auto t = LastWriteTime(path);
  return t ? int32_t(uint32_t(uint64_t(*t))) : -1;
}

// --- CFilePath ---

CFilePath::CFilePath(const std::string& text, int mode) : full(text) {
  if (mode == 1) {
    name = text;
  } else if (mode == 2) {
    folder = text;
  } else {
    name = GetNamePart(text);
    folder = GetFolderPart(text);
  }
}

std::string CFilePath::GetNamePart(const std::string& text) {
  size_t i = text.find_last_of("\\/");
  return i == std::string::npos ? text : text.substr(i + 1);
}

std::string CFilePath::GetFolderPart(const std::string& text) {
  size_t i = text.find_last_of("\\/");
  return i == std::string::npos ? std::string() : text.substr(0, i);
}

// --- folders and files ---

int CreatePath(std::string& path) {
  if (path.empty()) return 255;
  if (IsFolder(path)) return 0;
  // The last part may not carry an extension (a dot), as the drive-path splitter refused it.
  std::string trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
  std::string last = NamePart(trimmed);
  if (!(path.back() == '\\' || path.back() == '/') && last.find('.') != std::string::npos) return 255;
  const bool drive = trimmed.size() >= 2 && std::isalpha(uint8_t(trimmed[0])) && trimmed[1] == ':';
  const bool unc = trimmed.size() >= 2 && trimmed[0] == '\\' && trimmed[1] == '\\';
  const bool absolute = trimmed[0] == '/';
  if (!drive && !unc && !absolute) return 255;
  if (drive) {
    // The drive must be reachable: its link in devices/ must exist.
    std::string root = MapStoredPath(trimmed.substr(0, 2));
    struct stat st;
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 254;
  }
  // Create each ever longer prefix; an existing folder or a refused one is stepped into.
  std::string sys = MapStoredPath(trimmed);
  int result = 0;
  size_t start = 1;
  // The server and share of a network path are reached through their link in devices/,
  // never made here: a share that cannot be reached must not turn into a local folder.
  size_t shareEnd = 0;
  if (drive) start = MapStoredPath(trimmed.substr(0, 2)).size();
  if (unc) {
    start = MapStoredPath("\\\\").size();
    size_t server = trimmed.find_first_of("\\/", 2);
    size_t share = server == std::string::npos ? std::string::npos : trimmed.find_first_of("\\/", server + 1);
    shareEnd = MapStoredPath(share == std::string::npos ? trimmed : trimmed.substr(0, share)).size();
  }
  for (size_t i = start; i <= sys.size(); ++i) {
    if (i != sys.size() && sys[i] != '/') continue;
    std::string prefix = ResolvePath(sys.substr(0, i));
    if (prefix.empty()) continue;
    struct stat st;
    if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      result = 0;
      continue;
    }
    if (unc && i <= shareEnd) {
      result = 253;
      continue;
    }
    if (::mkdir(prefix.c_str(), 0777) == 0 || errno == EEXIST || errno == EACCES) {
      result = 0;
    } else {
      result = 253;
      if (!unc) return 253;
    }
  }
  if (result == 0 && drive) path = DriveFolderAsReported(trimmed);
  if (result == 0 && absolute) path = trimmed;
  return result;
}

void RemoveFolder(const std::string& path) { ::rmdir(ResolvePath(path).c_str()); }

bool ClearReadOnly(const std::string& path) {
  std::string sys = ResolvePath(path);
  struct stat st;
  if (::stat(sys.c_str(), &st) != 0) return false;
  if (!(st.st_mode & S_IWUSR)) ::chmod(sys.c_str(), (st.st_mode | S_IWUSR) & 07777);
  return true;
}

int DeleteFileSafe(const std::string& path, bool checkFirst) {
  // A name spelled as on the disk (nearly all) goes at once; the case-blind look and the
  // check are for the others.
  const std::string spelled = MapStoredPath(path);
  if (!spelled.empty() && ::unlink(spelled.c_str()) == 0) return 1;
  std::string sys = ResolvePath(path);
  struct stat st;
  if (checkFirst && ::lstat(sys.c_str(), &st) != 0) return 1;
  return ::unlink(sys.c_str()) == 0 ? 1 : 0;
}

namespace {

// Copies bytes and the last-write time; fails when the destination exists and
// exclusive is set.
bool CopyWithTimes(const std::string& src, const std::string& dst, bool exclusive) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int out = ::open(dst.c_str(), flags, 0666);
  if (out < 0 && !exclusive && errno == EACCES) {
    // A read-only destination is replaced, as copying over it with overwrite allowed does.
    ::chmod(dst.c_str(), 0644);
    out = ::open(dst.c_str(), flags, 0666);
  }
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (ok) ::futimens(out, times);
  if (::close(out) != 0) ok = false;
  ::close(in);
  if (!ok) ::unlink(dst.c_str());
  return ok;
}

}  // namespace

int CopyFileClearReadOnly(const std::string& source, const std::string& destination) {
  if (!CopyWithTimes(ResolvePath(source), ResolvePath(destination), false)) return 255;
  ClearReadOnly(destination);
  return 0;
}

bool FileExists(const std::string& path) { return PathExists(path); }

int MoveFileSafe(const std::string& source, const std::string& destination) {
  std::string src = ResolvePath(source);
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) return 0;
  std::string dst = ResolvePath(destination);
  // A move never replaces an existing destination.
  if (::syscall(SYS_renameat2, AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), 1 /* RENAME_NOREPLACE */) == 0)
    return 0;
  const int renameError = errno;
  if (renameError == EINVAL || renameError == ENOSYS) {
    // The file system (or the kernel) knows no never-replace rename. A hard link fails
    // when the destination exists, so link-then-unlink keeps the promise in one step.
    if (::link(src.c_str(), dst.c_str()) == 0) {
      if (::unlink(src.c_str()) == 0) return 0;
      ::unlink(dst.c_str());
      return -1;
    }
    if (errno == EEXIST) return -1;
    // No hard links either (or a folder): fall through to the copy below, whose
    // exclusive create refuses an existing destination just the same.
  } else if (renameError != EXDEV) {
    return -1;
  }
  // Across file systems, or with neither rename nor link: a copy, then the source deleted.
  // The copy is made beside the destination under a hidden name and synced, then given the
  // destination's name (never over a file) and that folder synced: only then does the source
  // go. A kill leaves the source whole and at worst a hidden copy beside the destination,
  // never a part of the file under its name, nor a name a power cut can take back after the
  // source is gone.
  if (::lstat(dst.c_str(), &st) == 0) return -1;
  const std::filesystem::path to(dst);
  std::string temporary = (to.parent_path() / ("." + to.filename().string() + ".moving-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return -1;
  ::close(fd);
  bool ok = CopyWithTimes(src, temporary, false);
  if (ok) {
    const int copy = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    ok = copy >= 0 && ::fsync(copy) == 0;
    if (copy >= 0) ::close(copy);
  }
  if (ok) ok = RenameNoReplace(temporary, dst) == 0;
  ::unlink(temporary.c_str());
  if (!ok) return -1;
  SyncFolderOfOrSay(dst, "a file was moved into it");
  if (::unlink(src.c_str()) != 0) {
    ::unlink(dst.c_str());
    return -1;
  }
  return 0;
}

long ParseIntInRange(std::string& text, long maximum) {
  size_t i = 0;
  while (i < text.size() && std::isspace(uint8_t(text[i]))) ++i;
  text.erase(0, i);
  size_t j = 0;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
  size_t digits = j;
  while (j < text.size() && std::isdigit(uint8_t(text[j]))) ++j;
  if (j == digits) return maximum + 1;
  size_t end = j;
  while (j < text.size() && std::isspace(uint8_t(text[j]))) ++j;
  if (j != text.size()) return maximum + 1;
  errno = 0;
  long v = std::strtol(text.substr(0, end).c_str(), nullptr, 10);
  if (errno == ERANGE) return maximum + 1;
  text.resize(end);
  return v;
}

}  // namespace dh
