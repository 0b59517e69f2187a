#include "core/archive_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/archive_file.h"
#include "core/archive_journal_io.h"
#include "core/rollback_journal.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/folder_sync.h"

namespace dh {

namespace archive_detail {
namespace {

// Layout: "AAJ1", the name's length (u16), the name, the old length (u32), the block head's
// position (u32, 0 for none), the block's old length (u16), the old 12-byte head, and a
// check word (u32) over everything before it. The entry is written over the one before, so
// bytes after its check word are left over. Four zero bytes at the start clear it.
constexpr char kMagic[4] = {'A', 'A', 'J', '1'};
constexpr uint8_t kCleared[4] = {0, 0, 0, 0};
constexpr size_t kHeadBytes = 12;
constexpr size_t kMaxEntryBytes = 4096 + 64;

bool HasParentStep(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

bool Parse(const uint8_t* data, size_t n, const std::string& journalFolder, PendingAppend& out) {
  size_t at = 4;
  if (n < at + 2) return false;
  const size_t nameLength = GetU16(data + at);
  at += 2;
  if (nameLength == 0 || n - at < nameLength + 4 + 4 + 2 + kHeadBytes + 4) return false;
  const std::string name(reinterpret_cast<const char*>(data + at), nameLength);
  at += nameLength;
  out.oldLength = GetU32(data + at);
  out.blockPos = GetU32(data + at + 4);
  out.blockLength = GetU16(data + at + 8);
  std::memcpy(out.head, data + at + 10, kHeadBytes);
  at += 10 + kHeadBytes;
  if (GetU32(data + at) != JournalCheckWord(data, at)) return false;
  return PathFromJournalName(name, journalFolder, out.systemPath);
}

}  // namespace

// The file as it was before the append: its first oldLength bytes with the old head and the
// old block length. Only a file that then passes its check is the one the entry describes.
bool OldImage(const std::vector<uint8_t>& now, const PendingAppend& a, std::vector<uint8_t>& old) {
  if (a.oldLength < kEmptyContainerSize || now.size() < a.oldLength) return false;
  if (a.blockPos != 0 && (a.blockPos < kEmptyContainerSize || size_t(a.blockPos) + 4 > a.oldLength)) return false;
  old.assign(now.begin(), now.begin() + a.oldLength);
  std::memcpy(old.data(), a.head, kHeadBytes);
  if (a.blockPos != 0) PutU16(&old[a.blockPos + 2], a.blockLength);
  return CArchiveFile::VerifyBytes(old.data(), old.size()) == kVerifyOk;
}

// Sets the entry's file right. The steps may be cut anywhere and run again: each leaves
// the old bytes in place or puts them back, and the file passes its check only at the end.
// A file that passes its check is left as it is, unless `backToOld` (an append that failed,
// whose head, though written, may not be on the disk, or one of a store set back as a
// whole): then it goes back too.
AppendRecovery SetFileRight(const PendingAppend& a, bool backToOld) {
  const int fd = ::open(a.systemPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? AppendRecovery::kSound : AppendRecovery::kFailed;
  AppendRecovery r = AppendRecovery::kFailed;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::vector<uint8_t> now;
    if (uint64_t(st.st_size) > kMaxContainerBytes) {
      r = AppendRecovery::kUnrepairable;
    } else {
      now.resize(size_t(st.st_size));
      if (ReadFullyAt(fd, 0, now.data(), now.size())) {
        std::vector<uint8_t> old;
        const bool sound = CArchiveFile::VerifyBytes(now.data(), now.size()) == kVerifyOk;
        if (sound && !backToOld) {
          r = AppendRecovery::kSound;
        } else if (!OldImage(now, a, old)) {
          r = sound ? AppendRecovery::kSound : AppendRecovery::kUnrepairable;
        } else if (sound && old == now) {
          r = AppendRecovery::kSound;
        } else {
          bool ok = a.blockPos == 0 || WriteFullyAt(fd, int64_t(a.blockPos) + 2, &old[a.blockPos + 2], 2);
          ok = ok && ::ftruncate(fd, off_t(a.oldLength)) == 0;
          ok = ok && WriteFullyAt(fd, 0, a.head, kHeadBytes);
          ok = ok && SyncFileData(fd) == 0;
          r = ok ? AppendRecovery::kCutBack : AppendRecovery::kFailed;
        }
      }
    }
  }
  if (::close(fd) != 0 && r == AppendRecovery::kCutBack) r = AppendRecovery::kFailed;
  return r;
}

// With the journal's lock held: sets right what the entry names and clears the entry. A
// file that could not be set right keeps its entry for the next try.
AppendRecoveryResult RecoverLocked(int fd, const std::string& journalFolder) {
  AppendRecoveryResult result;
  uint8_t buf[kMaxEntryBytes];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n < 0) {
    result.what = AppendRecovery::kFailed;
    return result;
  }
  if (size_t(n) >= sizeof kStoreMagic && std::memcmp(buf, kStoreMagic, sizeof kStoreMagic) == 0)
    return RecoverStoreLocked(fd, journalFolder, false);
  if (size_t(n) >= sizeof kStoreMagicLetGo && std::memcmp(buf, kStoreMagicLetGo, sizeof kStoreMagicLetGo) == 0)
    return RecoverStoreLocked(fd, journalFolder, true);
  if (size_t(n) < sizeof kMagic || std::memcmp(buf, kMagic, sizeof kMagic) != 0) return result;
  PendingAppend a;
  if (!Parse(buf, size_t(n), journalFolder, a)) {
    // Cut short while it was written: the entry's sync had not returned, so its file was
    // not touched yet.
    result.what = Clear(fd, true) ? AppendRecovery::kDiscarded : AppendRecovery::kFailed;
    return result;
  }
  result.file = a.systemPath;
  result.what = SetFileRight(a, false);
  if (result.what != AppendRecovery::kFailed && !Clear(fd, true)) result.what = AppendRecovery::kFailed;
  return result;
}

Journal& TheJournal() {
  static Journal journal;
  return journal;
}

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

std::string JournalName(const std::string& systemPath, const std::string& journalFolder) {
  std::string name = Absolute(systemPath);
  const std::string under = Absolute(journalFolder) + "/";
  if (name.compare(0, under.size(), under) == 0) name = name.substr(under.size());
  return name;
}

bool PathFromJournalName(const std::string& name, const std::string& journalFolder, std::string& out) {
  // A relative name stays under the journal's folder.
  if (name.empty() || name.find('\0') != std::string::npos || (name[0] != '/' && HasParentStep(name))) return false;
  out = name[0] == '/' ? name : journalFolder + "/" + name;
  return true;
}

bool Clear(int fd, bool sync) { return WriteFullyAt(fd, 0, kCleared, sizeof kCleared) && (!sync || SyncFileData(fd) == 0); }

// Takes the journal's lock without waiting; false when another process holds it. A file
// system without locks is used without them.
bool TryLock(int fd, const std::string& path) {
  if (FlockFile(fd, LOCK_EX | LOCK_NB) == 0) return true;
  const int err = errno;
  if (LocksUnsupported(err)) {
    NoteFileWithoutLocks(path);
    return true;
  }
  return false;
}

void Unlock(int fd) { FlockFile(fd, LOCK_UN); }

namespace {

AppendRecoveryResult RecoverAt(const std::string& path, int fd) {
  AppendRecoveryResult result;
  if (!TryLock(fd, path)) {
    result.what = AppendRecovery::kBusy;
    return result;
  }
  result = RecoverLocked(fd, FolderOfPath(path));
  Unlock(fd);
  return result;
}

}  // namespace

// The journal open for appends and stores; made (and its folder synced, so it outlives a
// power cut with the files it names) the first time. A folder that cannot be synced is
// said once and the journal used all the same, as any file made there would be.
int OpenJournal(Journal& j) {
  if (j.fd >= 0) return j.fd;
  int fd = ::open(j.path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(j.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) SyncFolderOrSay(j.folder, "the archive journal " + j.path + " was made");
  }
  j.fd = fd;
  return fd;
}

std::vector<uint8_t> EncodePendingAppend(const PendingAppend& append, const std::string& journalFolder) {
  const std::string name = JournalName(append.systemPath, journalFolder);
  ByteWriter w;
  w.Bytes(kMagic, sizeof kMagic).U16(uint16_t(name.size())).Bytes(name.data(), name.size());
  w.U32(append.oldLength).U32(append.blockPos).U16(append.blockLength).Bytes(append.head, kHeadBytes);
  std::vector<uint8_t> out = std::move(w.bytes());
  const uint32_t check = JournalCheckWord(out.data(), out.size());
  uint8_t c[4];
  PutU32(c, check);
  out.insert(out.end(), c, c + 4);
  return out;
}

AppendMark::~AppendMark() {
  if (held_) Abandon();
}

bool AppendMark::JournalInstalled() { return !TheJournal().path.empty(); }

bool AppendMark::Begin(const PendingAppend& append) {
  Journal& j = TheJournal();
  if (j.path.empty() || held_) return false;
  if (StoreActive()) {
    // Part of a store: its entry keeps what the file was before the store first touched it.
    if (!StoreNoteAppend(append)) return false;
    append_ = append;
    held_ = inStore_ = true;
    return true;
  }
  std::vector<uint8_t> entry = EncodePendingAppend(append, j.folder);
  if (entry.size() > kMaxEntryBytes) return false;
  const int fd = OpenJournal(j);
  if (fd < 0 || !TryLock(fd, j.path)) return false;
  // An entry still there, of either kind, is that of a process that ended before it was
  // done (or one of ours that could not be set back): it is set right before it is written
  // over.
  uint8_t mark[sizeof kMagic];
  const ssize_t n = ::pread(fd, mark, sizeof mark, 0);
  if (n < 0 || (n == ssize_t(sizeof mark) && std::memcmp(mark, kMagic, 3) == 0 &&
                RecoverLocked(fd, j.folder).what == AppendRecovery::kFailed)) {
    Unlock(fd);
    return false;
  }
  if (!WriteFullyAt(fd, 0, entry.data(), entry.size()) || SyncFileData(fd) != 0) {
    // Not on the disk: the file is not touched, and the entry must not stay to undo it.
    Clear(fd, false);
    Unlock(fd);
    return false;
  }
  append_ = append;
  held_ = true;
  return true;
}

void AppendMark::Done() {
  if (!held_) return;
  held_ = false;
  // A store's entry is cleared when the whole store is on the disk.
  if (inStore_) return;
  const Journal& j = TheJournal();
  // Not synced: an entry a cut brings back names a file whose head is on the disk, which
  // passes its check, and the start leaves it as it is.
  Clear(j.fd, false);
  Unlock(j.fd);
}

void AppendMark::Abandon() {
  if (!held_) return;
  held_ = false;
  if (inStore_) {
    // The file goes back to what it was before this append; the store, which cannot be
    // kept now, sets back the rest.
    SetFileRight(append_, true);
    StoreNoteFailure();
    return;
  }
  const Journal& j = TheJournal();
  // Set back now, so the entry can go; when that fails the entry stays for the next
  // append or the next start.
  const AppendRecovery r = SetFileRight(append_, true);
  if (r != AppendRecovery::kFailed) Clear(j.fd, true);
  Unlock(j.fd);
}

}  // namespace archive_detail

using namespace archive_detail;

AppendRecoveryResult RecoverArchiveAppend(const std::string& journalPath) {
  AppendRecoveryResult result;
  const int fd = ::open(journalPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) result.what = AppendRecovery::kFailed;
    return result;
  }
  result = RecoverAt(journalPath, fd);
  ::close(fd);
  return result;
}

AppendRecoveryResult StartArchiveAppendJournal(const std::string& folder) {
  StopArchiveAppendJournal();
  const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + kArchiveJournalName;
  const AppendRecoveryResult result = RecoverArchiveAppend(path);
  Journal& j = TheJournal();
  j.path = path;
  j.folder = FolderOfPath(path);
  // The start's caller says what it could not set right; the writes it holds back say
  // nothing more.
  if (j.storeLeft) j.storeLeftSaid = true;
  return result;
}

void StopArchiveAppendJournal() {
  Journal& j = TheJournal();
  if (j.fd >= 0) ::close(j.fd);
  j = Journal{};
}

std::string AppendRecoveryText(const AppendRecoveryResult& result) {
  switch (result.what) {
    case AppendRecovery::kUnrepairable:
      return "Archive file " + result.file + " was left by an unfinished append and is not as it was before it; left as it is";
    case AppendRecovery::kFailed:
      return "Archive file " + (result.file.empty() ? std::string(kArchiveJournalName) : result.file) +
             " left by an unfinished write could not be set right; tried again before the next archive write and "
             "at the next start";
    default:
      return "";
  }
}

}  // namespace dh
