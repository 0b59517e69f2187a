// The journal's entry of a store over several archive files (see ArchiveStore in
// core/archive_journal.h): written record by record as the store first touches each file,
// each record synced before its file changes; set back or kept as a whole at the start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "core/archive_file.h"
#include "core/archive_journal_io.h"
#include "core/rollback_journal.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/folder_sync.h"
#include "platform/paths.h"

namespace dh {
namespace archive_detail {
namespace {

// Layout: "AAJ3", the store's serial (u64), a check word (u32) over those 12 bytes; then
// records one after the other: the body's length (u16), the body, a check word (u32) over
// the serial, the record's offset (u32) and the body. A body is a type byte and:
//   'A' an append in place: name, old length (u32), block head position (u32, 0 none),
//       the block's old length (u16), the old 12-byte head;
//   'R' a file replaced whole: name, the name its old bytes are kept under, the length
//       (u64) and a hash (u64) of its old bytes;
//   'B' the same without the file's identity, as earlier versions wrote it;
//   'N' a file made by the store: name;
//   'C' the commit mark: nothing.
// Names are a u16 length and the bytes. Reading stops at the first record that does not
// check out: a record whose sync had not returned, whose file was therefore not touched.
// The serial and the offset keep records of an earlier entry, left beyond the end of this
// one, from being read as this one's.
//
// A store is kept by its commit mark alone, written and synced once every file is on the
// disk (the folders of the files replaced synced); only then are the old bytes kept aside
// let go of. Nothing a set-back does, whatever point it is cut at, leaves a mark, so an
// entry without one is set back at the start however far an earlier set-back got; and an
// entry with one, brought back by a cut after its unsynced clear, is kept whatever has
// happened to its files since. The old bytes of a file replaced are told by their length
// and hash, not by the file's number on the disk: a copy of the folder, or a file restored
// from a backup, recovers the same way.
//
// The version before this one ("AAJ2") kept a store that replaced files without a mark, by
// removing the first kept name. Its rule cannot settle a set-back cut part way: putting a
// file's old bytes back can leave what it takes for a store kept. So such an entry without
// a mark is judged by that rule once, from the files as the entry found them, before
// anything is changed, and the judgement is written into the entry and synced first: a
// store kept gets its commit mark, one to set back has its head written as this version's.
// From then on the entry is settled by this version's rule, wherever the settling is cut.
constexpr size_t kHeadBytes = 16;
constexpr size_t kMaxJournalBytes = size_t(16) << 20;
constexpr char kKeptSuffix[] = ".jold";
constexpr uint8_t kRecordAppend = 'A', kRecordReplaced = 'B', kRecordNew = 'N', kRecordCommit = 'C';
constexpr uint8_t kRecordReplacedKnown = 'R';  // kRecordReplaced with the file's identity

struct Record {
  uint8_t type = 0;
  PendingAppend append;  // systemPath for every type; the old state for 'A'
  std::string kept;      // 'B': where the old bytes are
  bool known = false;    // 'B': the identity of the file replaced was recorded
  uint64_t length = 0, hash = 0;  // of the bytes the store found there, when known
};

uint64_t HashOf(const void* data, size_t n) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
  return h;
}

// Whether the file under the record's name holds the bytes the store found there.
bool StillTheFileFound(const Record& r) {
  std::string bytes;
  return r.known && ReadWholeFile(r.append.systemPath, kMaxContainerBytes, bytes) == kCauseNone &&
         bytes.size() == r.length && HashOf(bytes.data(), bytes.size()) == r.hash;
}

struct Store {
  bool open = false;    // a journaled store is under way
  bool failed = false;  // a write of it failed
  bool broken = false;  // its entry could not be written: nothing more may be touched
  int fd = -1;
  uint64_t serial = 0;
  uint64_t end = 0;     // where the next record goes; 0 before the first
  std::vector<Record> records;
  std::map<std::string, size_t> byPath;  // absolute system path -> its first record
  std::map<std::string, std::string> foldersToSync;  // folder -> a file replaced there
};

Store& TheStore() {
  static Store store;
  return store;
}

// Whether the journal still holds a store's entry after a settling; a failure is said once
// (when asked), until the entry is settled.
void NoteSettled(const AppendRecoveryResult& result, bool say) {
  Journal& j = TheJournal();
  if (result.what != AppendRecovery::kFailed) {
    j.storeLeft = j.storeLeftSaid = false;
    return;
  }
  j.storeLeft = true;
  if (say && !j.storeLeftSaid) {
    j.storeLeftSaid = true;
    Ctx().Report(ReportLevel::Error, AppendRecoveryText(result));
  }
}

void PutName(ByteWriter& w, const std::string& name) {
  w.U16(uint16_t(name.size())).Bytes(name.data(), name.size());
}

bool GetName(const uint8_t* d, size_t n, size_t& at, std::string& out) {
  if (n - at < 2) return false;
  const size_t length = GetU16(d + at);
  at += 2;
  if (length == 0 || n - at < length) return false;
  out.assign(reinterpret_cast<const char*>(d + at), length);
  at += length;
  return true;
}

uint32_t RecordCheck(uint64_t serial, uint64_t offset, const uint8_t* body, size_t n) {
  ByteWriter w;
  w.U32(uint32_t(serial)).U32(uint32_t(serial >> 32)).U32(uint32_t(offset)).Bytes(body, n);
  return JournalCheckWord(w.bytes().data(), w.bytes().size());
}

std::vector<uint8_t> EncodeBody(const Record& r, const std::string& journalFolder) {
  ByteWriter w;
  w.U8(r.type == kRecordReplaced && r.known ? kRecordReplacedKnown : r.type);
  if (r.type == kRecordCommit) return std::move(w.bytes());
  PutName(w, JournalName(r.append.systemPath, journalFolder));
  if (r.type == kRecordAppend)
    w.U32(r.append.oldLength).U32(r.append.blockPos).U16(r.append.blockLength).Bytes(r.append.head, 12);
  else if (r.type == kRecordReplaced)
    PutName(w, JournalName(r.kept, journalFolder));
  if (r.type == kRecordReplaced && r.known)
    for (uint64_t v : {r.length, r.hash}) w.U32(uint32_t(v)).U32(uint32_t(v >> 32));
  return std::move(w.bytes());
}

bool DecodeBody(const uint8_t* d, size_t n, const std::string& journalFolder, Record& r) {
  if (n < 1) return false;
  r.type = d[0];
  if (r.type == kRecordCommit) return n == 1;
  size_t at = 1;
  std::string name;
  if (!GetName(d, n, at, name) || !PathFromJournalName(name, journalFolder, r.append.systemPath)) return false;
  if (r.type == kRecordAppend) {
    if (n - at != 4 + 4 + 2 + 12) return false;
    r.append.oldLength = GetU32(d + at);
    r.append.blockPos = GetU32(d + at + 4);
    r.append.blockLength = GetU16(d + at + 8);
    std::memcpy(r.append.head, d + at + 10, 12);
    return true;
  }
  if (r.type == kRecordReplacedKnown) {
    r.type = kRecordReplaced;
    r.known = true;
    if (!GetName(d, n, at, name) || n - at != 16 || !PathFromJournalName(name, journalFolder, r.kept)) return false;
    uint64_t* fields[] = {&r.length, &r.hash};
    for (uint64_t* v : fields) {
      *v = uint64_t(GetU32(d + at)) | uint64_t(GetU32(d + at + 4)) << 32;
      at += 8;
    }
    return true;
  }
  if (r.type == kRecordReplaced) return GetName(d, n, at, name) && at == n && PathFromJournalName(name, journalFolder, r.kept);
  return r.type == kRecordNew && at == n;
}

// The entry's head: this version's mark, the serial and their check word.
void PutHead(ByteWriter& w, uint64_t serial) {
  w.Bytes(kStoreMagic, sizeof kStoreMagic).U32(uint32_t(serial)).U32(uint32_t(serial >> 32));
  w.U32(JournalCheckWord(w.bytes().data(), w.bytes().size()));
}

// One record whose body starts at `at` in the entry of `serial`.
void PutRecord(ByteWriter& w, uint64_t serial, uint64_t at, const std::vector<uint8_t>& body) {
  w.U16(uint16_t(body.size())).Bytes(body.data(), body.size()).U32(RecordCheck(serial, at, body.data(), body.size()));
}

// Writes one record after those before it and syncs it; the first also writes the head,
// over whatever entry the journal held (it has been set right or cleared).
bool WriteRecord(Store& s, const Record& r) {
  if (s.broken) return false;
  const Journal& j = TheJournal();
  const std::vector<uint8_t> body = EncodeBody(r, j.folder);
  ByteWriter w;
  uint64_t at = s.end;
  if (at == 0) {
    PutHead(w, s.serial);
    at = kHeadBytes;
  }
  PutRecord(w, s.serial, at, body);
  const std::vector<uint8_t>& out = w.bytes();
  bool ok = body.size() <= 0xFFFF && at + out.size() <= kMaxJournalBytes;
  if (ok && s.end == 0) ok = ::ftruncate(s.fd, 0) == 0;
  ok = ok && WriteFullyAt(s.fd, int64_t(s.end), out.data(), out.size()) && SyncFileData(s.fd) == 0;
  if (!ok) {
    // What the journal holds now is unknown: the store touches nothing more.
    s.broken = s.failed = true;
    return false;
  }
  s.end += out.size();
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keeps the file's bytes as they are now under `kept`: a second name for the same file
// where the file system has them, else a copy. `before`, for a file the store has appended
// to already, gives the bytes it had before that append instead.
bool KeepAside(const std::string& path, const std::string& kept, const PendingAppend* before) {
  if (::unlink(kept.c_str()) != 0 && errno != ENOENT) return false;
  // Not synced here: the second name is made in the file's folder before the rename that
  // replaces the file there, and the folder is synced before the store's commit mark.
  if (!before && ::link(path.c_str(), kept.c_str()) == 0) return true;
  std::string bytes;
  if (ReadWholeFile(path, kMaxContainerBytes, bytes) != kCauseNone) return false;
  if (before) {
    std::vector<uint8_t> now(bytes.begin(), bytes.end()), old;
    if (!OldImage(now, *before, old)) return false;
    bytes.assign(old.begin(), old.end());
  }
  return ReplaceFileLeavingFolderUnsynced(kept, bytes.data(), bytes.size());
}

// Sets one file of the store back to what the record says it was; every step may be cut
// and run again.
AppendRecovery SetBack(const Record& r) {
  const std::string& path = r.append.systemPath;
  switch (r.type) {
    case kRecordAppend:
      return SetFileRight(r.append, true);
    case kRecordReplaced: {
      // A copy of the old bytes cut short while it was made.
      RemoveStaleTemporaries(r.kept);
      // No kept bytes: the file was never replaced (they are on the disk before it is).
      if (!IsFile(r.kept)) return AppendRecovery::kSound;
      RemoveStaleTemporaries(path);
      // The file the store found is still in place (the kept name may be a second name of
      // it, and a rename of one name of a file onto its other name changes nothing): it
      // was never replaced, and the kept name goes by itself.
      struct stat kept, now;
      if (::lstat(path.c_str(), &now) == 0 &&
          ((::lstat(r.kept.c_str(), &kept) == 0 && kept.st_dev == now.st_dev && kept.st_ino == now.st_ino) ||
           StillTheFileFound(r)))
        return ::unlink(r.kept.c_str()) == 0 || errno == ENOENT ? AppendRecovery::kSound : AppendRecovery::kFailed;
      return ::rename(r.kept.c_str(), path.c_str()) == 0 ? AppendRecovery::kCutBack : AppendRecovery::kFailed;
    }
    case kRecordNew:
      RemoveStaleTemporaries(path);
      if (::unlink(path.c_str()) == 0) return AppendRecovery::kCutBack;
      return errno == ENOENT ? AppendRecovery::kSound : AppendRecovery::kFailed;
    default:
      return AppendRecovery::kSound;
  }
}

// Whether a store of the earlier version was kept by letting go of the old bytes of a file
// it replaced: one of them is gone while other bytes than those the store found stand
// under its name.
bool LetGoOf(const std::vector<Record>& records) {
  for (const Record& r : records)
    if (r.type == kRecordReplaced && r.known && !Exists(r.kept) && IsFile(r.append.systemPath) && !StillTheFileFound(r))
      return true;
  return false;
}

void Worse(AppendRecoveryResult& result, AppendRecovery what, const std::string& file) {
  auto rank = [](AppendRecovery a) {
    switch (a) {
      case AppendRecovery::kFailed: return 4;
      case AppendRecovery::kUnrepairable: return 3;
      case AppendRecovery::kCutBack: return 2;
      default: return 1;
    }
  };
  if (rank(what) > rank(result.what)) {
    result.what = what;
    if (what == AppendRecovery::kFailed || what == AppendRecovery::kUnrepairable) result.file = file;
  }
}

// The folders whose names the settling changes: those of every file set back, or of the
// bytes kept aside that a kept store lets go of.
std::set<std::string> FoldersOf(const std::vector<Record>& records, bool kept) {
  std::set<std::string> folders;
  for (const Record& r : records) {
    if (kept) {
      if (r.type == kRecordReplaced) folders.insert(FolderOfPath(r.kept));
    } else {
      folders.insert(FolderOfPath(r.append.systemPath));
      if (!r.kept.empty()) folders.insert(FolderOfPath(r.kept));
    }
  }
  return folders;
}

// Sets the records' files back, the last touched first, and makes that durable; or, for a
// store that was kept, lets go of the bytes kept aside. The entry is cleared when all that
// worked; synced only when asked: the entry of a kept store that a cut brings back is
// settled the same way again. A folder that cannot be synced is a warning, said once, as
// for any file replaced there: what was put back or removed is in place all the same.
AppendRecoveryResult Settle(int fd, const std::vector<Record>& records, bool kept, bool syncClear) {
  AppendRecoveryResult result;
  result.what = AppendRecovery::kSound;
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    if (kept) {
      if (r->type == kRecordReplaced && ::unlink(r->kept.c_str()) != 0 && errno != ENOENT)
        Worse(result, AppendRecovery::kFailed, r->kept);
    } else {
      Worse(result, SetBack(*r), r->append.systemPath);
    }
  }
  // The names put back or removed must be on the disk before the entry that says how to do
  // it goes.
  for (const std::string& folder : FoldersOf(records, kept))
    SyncFolderOrSay(folder, kept ? "the old bytes of archive files stored there were let go of"
                                 : "archive files there were set back");
  if (result.what != AppendRecovery::kFailed && !Clear(fd, syncClear)) Worse(result, AppendRecovery::kFailed, "");
  return result;
}

}  // namespace

bool StoreActive() { return TheStore().open; }

bool StoreNoteAppend(const PendingAppend& append) {
  Store& s = TheStore();
  if (!s.open || s.broken) return false;
  const std::string key = Absolute(append.systemPath);
  if (s.byPath.count(key)) return true;
  Record r;
  r.type = kRecordAppend;
  r.append = append;
  r.append.systemPath = key;
  if (!WriteRecord(s, r)) return false;
  s.byPath[key] = s.records.size();
  s.records.push_back(r);
  return true;
}

bool StoreNoteReplace(const std::string& path) {
  Store& s = TheStore();
  if (!s.open || s.broken) return false;
  const std::string key = Absolute(ResolvePath(path));
  const auto known = s.byPath.find(key);
  // A copy: the records may move as the new one is added.
  std::optional<PendingAppend> appended;
  if (known != s.byPath.end()) {
    // Replaced or made by this store already: what it was is kept. Appended to in place:
    // the file as it was before that append is kept aside now, since a replaced file
    // cannot be cut back.
    const Record& first = s.records[known->second];
    if (first.type != kRecordAppend) return true;
    for (size_t i = known->second + 1; i < s.records.size(); ++i)
      if (s.records[i].append.systemPath == key && s.records[i].type == kRecordReplaced) return true;
    appended = first.append;
  }
  Record r;
  r.append.systemPath = key;
  if (Exists(key)) {
    r.type = kRecordReplaced;
    r.kept = key + kKeptSuffix;
    // The bytes it has now (appended to by this store already, the append's record sets
    // them back after the kept bytes are put back).
    std::string bytes;
    if (ReadWholeFile(key, kMaxContainerBytes, bytes) == kCauseNone) {
      r.known = true;
      r.length = bytes.size();
      r.hash = HashOf(bytes.data(), bytes.size());
    }
  } else {
    r.type = kRecordNew;
  }
  if (!WriteRecord(s, r)) return false;
  if (known == s.byPath.end()) s.byPath[key] = s.records.size();
  s.records.push_back(r);
  // The record is on the disk before the bytes are kept aside: a cut between leaves no
  // kept file the entry does not name.
  if (r.type == kRecordReplaced && !KeepAside(key, r.kept, appended ? &*appended : nullptr)) {
    s.failed = true;
    return false;
  }
  return true;
}

void StoreNoteReplaced(const std::string& path) {
  Store& s = TheStore();
  if (!s.open) return;
  s.foldersToSync.emplace(FolderOfPath(Absolute(ResolvePath(path))), path);
}

void StoreNoteFailure() { TheStore().failed = TheStore().open; }

AppendRecoveryResult RecoverStoreLocked(int fd, const std::string& journalFolder, bool earlierVersion) {
  AppendRecoveryResult result;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    result.what = AppendRecovery::kFailed;
    return result;
  }
  std::vector<uint8_t> d(size_t(std::min<uint64_t>(uint64_t(st.st_size), kMaxJournalBytes)));
  if (!ReadFullyAt(fd, 0, d.data(), d.size())) {
    result.what = AppendRecovery::kFailed;
    return result;
  }
  if (d.size() < kHeadBytes || GetU32(&d[12]) != JournalCheckWord(d.data(), 12)) {
    // The head was cut short while it was written: no file had been touched.
    result.what = Clear(fd, true) ? AppendRecovery::kDiscarded : AppendRecovery::kFailed;
    return result;
  }
  const uint64_t serial = uint64_t(GetU32(&d[4])) | uint64_t(GetU32(&d[8])) << 32;
  std::vector<Record> records;
  bool kept = false;
  size_t end = kHeadBytes;  // where the records read end
  while (d.size() - end >= 2 + 1 + 4) {
    const size_t length = GetU16(&d[end]);
    if (length == 0 || d.size() - end - 2 < length + 4) break;
    const uint8_t* body = &d[end + 2];
    if (GetU32(body + length) != RecordCheck(serial, end, body, length)) break;
    Record r;
    if (!DecodeBody(body, length, journalFolder, r)) break;
    if (r.type == kRecordCommit) {
      kept = true;
      break;
    }
    end += 2 + length + 4;
    records.push_back(r);
  }
  if (earlierVersion && !kept) {
    // An entry of the version before without a mark: its own rule says, from the files as
    // they stand now, whether it was kept; that is on the disk before any file changes, so
    // a cut anywhere in the settling below is finished the same way by the next start.
    kept = LetGoOf(records);
    ByteWriter w;
    if (kept) {
      ByteWriter mark;
      mark.U8(kRecordCommit);
      PutRecord(w, serial, end, mark.bytes());
    } else {
      PutHead(w, serial);
    }
    const uint64_t writeAt = kept ? end : 0;
    if (!WriteFullyAt(fd, int64_t(writeAt), w.bytes().data(), w.bytes().size()) || SyncFileData(fd) != 0) {
      // Left as it was, or written: either way the next try judges it the same.
      result.what = AppendRecovery::kFailed;
      NoteSettled(result, !TheJournal().path.empty());
      return result;
    }
  }
  result = Settle(fd, records, kept, true);
  // A start that fails has its caller say so (no journal is installed yet); later, the
  // write that found the entry is refused, and that is said once.
  NoteSettled(result, !TheJournal().path.empty());
  return result;
}

bool StoreLeft() { return TheJournal().storeLeft; }

bool SettleLeftStore() {
  Journal& j = TheJournal();
  if (!j.storeLeft) return true;
  const int fd = OpenJournal(j);
  if (fd < 0 || !TryLock(fd, j.path)) return false;
  // Whatever the journal holds now: another process may have settled it meanwhile.
  const AppendRecoveryResult result = RecoverLocked(fd, j.folder);
  Unlock(fd);
  NoteSettled(result, false);
  return !j.storeLeft;
}

}  // namespace archive_detail

using namespace archive_detail;

namespace {

// The work kept for the outermost store under way (ArchiveStore::WhenKept), journaled or not.
struct Keeping {
  bool open = false;
  std::vector<std::function<void()>> work;
};

Keeping& TheKeeping() {
  static Keeping keeping;
  return keeping;
}

}  // namespace

ArchiveStore::~ArchiveStore() {
  if (began_) Abandon();
}

bool ArchiveStore::Begin() {
  if (began_) return true;
  Store& s = TheStore();
  Keeping& k = TheKeeping();
  if (s.open || k.open) {
    // Part of the store under way, which keeps or sets back its files with its own, and
    // runs the work kept for them.
    began_ = true;
    owner_ = keeper_ = false;
    journaled_ = s.open;
    workFrom_ = k.work.size();
    return true;
  }
  Journal& j = TheJournal();
  if (j.path.empty()) {
    owner_ = journaled_ = false;
    began_ = keeper_ = true;
    k = Keeping{};
    k.open = true;
    return true;
  }
  const int fd = OpenJournal(j);
  if (fd < 0 || !TryLock(fd, j.path)) return false;
  // An entry still there is that of a process that ended before it was done (or of ours
  // that could not be set back): it is set right before this store writes over it.
  uint8_t head[12] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n < 0 || (n >= 4 && (std::memcmp(head, "AAJ", 3) == 0) &&
                RecoverLocked(fd, j.folder).what == AppendRecovery::kFailed)) {
    Unlock(fd);
    return false;
  }
  s = Store{};
  s.open = true;
  s.fd = fd;
  // One more than the entry before: its records left past this one's end are not this one's.
  s.serial = (n >= 12 ? (uint64_t(GetU32(head + 4)) | uint64_t(GetU32(head + 8)) << 32) : 0) + 1;
  began_ = owner_ = journaled_ = keeper_ = true;
  k = Keeping{};
  k.open = true;
  return true;
}

bool ArchiveStore::Failed() const { return began_ && journaled_ && TheStore().failed; }

bool ArchiveStore::Commit() {
  if (!began_) return false;
  // A joined store's work stays with the store it joined.
  if (!keeper_) return CommitFiles();
  keeper_ = false;
  const bool kept = CommitFiles();
  std::vector<std::function<void()>> work = std::move(TheKeeping().work);
  TheKeeping() = Keeping{};
  // Run once nothing of the store is open: the work may begin stores of its own.
  if (kept)
    for (const std::function<void()>& w : work) w();
  return kept;
}

bool ArchiveStore::CommitFiles() {
  if (!owner_) {
    began_ = false;
    return !journaled_ || !TheStore().failed;
  }
  Store& s = TheStore();
  if (s.failed) {
    AbandonFiles();
    return false;
  }
  began_ = false;
  const std::vector<Record> records = std::move(s.records);
  const int fd = s.fd;
  if (records.empty()) {
    s = Store{};
    Unlock(fd);
    return true;
  }
  // The names the store replaced are on the disk before it is kept.
  for (const auto& [folder, replaced] : s.foldersToSync) SyncFolderOfReplaced(replaced);
  Record mark;
  mark.type = kRecordCommit;
  const uint64_t markAt = s.end;
  if (!WriteRecord(s, mark)) {
    // Whether the mark reached the disk is not known. Undone on the disk, it leaves the
    // store to be set back; when that cannot be made sure of, the entry stays for the
    // next start to decide, and the store counts as not kept.
    const uint8_t zeros[8] = {};
    const bool undone = WriteFullyAt(fd, int64_t(markAt), zeros, sizeof zeros) && SyncFileData(fd) == 0;
    s = Store{};
    AppendRecoveryResult result;
    result.what = AppendRecovery::kFailed;
    result.file = records.front().append.systemPath;
    if (undone) result = Settle(fd, records, false, true);
    NoteSettled(result, true);
    Unlock(fd);
    return false;
  }
  s = Store{};
  // The bytes kept aside go, on the disk before the entry is cleared: a cleared entry no
  // longer names them. When that fails the entry stays, and is settled (kept, by its mark)
  // before the next write outside a store; said once.
  NoteSettled(Settle(fd, records, true, false), true);
  Unlock(fd);
  return true;
}

void ArchiveStore::Abandon() {
  if (!began_) return;
  Keeping& k = TheKeeping();
  if (keeper_) {
    keeper_ = false;
    k = Keeping{};
  } else if (k.open && workFrom_ <= k.work.size()) {
    // What this store handed on goes with its writes.
    k.work.erase(k.work.begin() + std::ptrdiff_t(workFrom_), k.work.end());
  }
  AbandonFiles();
}

void ArchiveStore::WhenKept(std::function<void()> work) {
  Keeping& k = TheKeeping();
  if (began_ && k.open && work) k.work.push_back(std::move(work));
}

void ArchiveStore::AbandonFiles() {
  if (!began_) return;
  began_ = false;
  if (!owner_) {
    if (journaled_) TheStore().failed = true;
    return;
  }
  Store& s = TheStore();
  const std::vector<Record> records = std::move(s.records);
  const int fd = s.fd;
  s = Store{};
  if (records.empty()) {
    Unlock(fd);
    return;
  }
  // Set back now, so the entry can go; when that fails it stays, and is set back before any
  // later write (a store, or one file outside it) or at the next start.
  NoteSettled(Settle(fd, records, false, true), true);
  Unlock(fd);
}

}  // namespace dh
