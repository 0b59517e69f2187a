#include "core/rollback_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/folder_sync.h"

namespace dh {

namespace {

// Layout: "RBJ1", the number of ranges (u32), then per range the name length (u16), the
// name, the file's old length (i64), the offset (i64), the byte count (u32) and the bytes;
// last the check word (u32) over everything before it. Bytes after the check word are
// what is left of a longer journal written before: the file is written over, never cut.
// A journal whose first four bytes are not the mark is void.
constexpr char kMagic[4] = {'R', 'B', 'J', '1'};
constexpr uint8_t kVoid[4] = {0, 0, 0, 0};
// A journal holds a few records' worth of bytes; anything far larger is not one of ours.
constexpr size_t kMaxJournalBytes = size_t(64) << 20;

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void AppendU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

struct Reader {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool Take(size_t k, const uint8_t** out) {
    if (k > n - at) return false;
    *out = p + at;
    at += k;
    return true;
  }
  bool U16(uint16_t& v) {
    const uint8_t* b;
    if (!Take(2, &b)) return false;
    v = uint16_t(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(uint32_t& v) {
    const uint8_t* b;
    if (!Take(4, &b)) return false;
    v = GetU32(b);
    return true;
  }
  bool U64(uint64_t& v) {
    const uint8_t* b;
    if (!Take(8, &b)) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return true;
  }
};

struct ParsedRange {
  std::string name;
  int64_t length;
  int64_t offset;
  const uint8_t* bytes;
  size_t n;
};

bool IsMarked(const std::vector<uint8_t>& data) {
  return data.size() >= 4 && std::equal(kMagic, kMagic + 4, data.begin());
}

bool ParseJournal(const std::vector<uint8_t>& data, std::vector<ParsedRange>& out) {
  if (!IsMarked(data)) return false;
  Reader r{data.data(), data.size(), 4};
  uint32_t count = 0;
  if (!r.U32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t nameLength;
    const uint8_t* name;
    uint64_t length, offset;
    uint32_t n;
    const uint8_t* bytes;
    if (!r.U16(nameLength) || !r.Take(nameLength, &name) || !r.U64(length) || !r.U64(offset) || !r.U32(n) ||
        !r.Take(n, &bytes))
      return false;
    ParsedRange pr{std::string(reinterpret_cast<const char*>(name), nameLength), int64_t(length), int64_t(offset),
                   bytes, n};
    // Names are plain names in the journal's folder, never paths.
    if (pr.name.empty() || pr.name.find('/') != std::string::npos || pr.name.find('\\') != std::string::npos ||
        pr.name == "." || pr.name == ".." || pr.offset < 0 || pr.length < -1)
      return false;
    out.push_back(pr);
  }
  const size_t body = r.at;
  uint32_t check = 0;
  return r.U32(check) && check == JournalCheckWord(data.data(), body);
}

bool ReadJournalFile(const std::string& path, std::vector<uint8_t>& out, bool* exists) {
  *exists = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  *exists = true;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // No journal of ours is longer: what lies beyond is left over, and a longer one fails.
  if (ok && size_t(st.st_size) > kMaxJournalBytes) st.st_size = off_t(kMaxJournalBytes);
  if (ok) {
    out.resize(size_t(st.st_size));
    ok = ReadFullyAt(fd, 0, out.data(), out.size());
  }
  ::close(fd);
  return ok;
}

// Puts the ranges back, newest first, then each file back to its old length, each file
// synced and, as files may have been removed or made again, the folder too.
bool PutBack(const std::string& folder, const std::vector<ParsedRange>& ranges) {
  bool ok = true;
  for (size_t i = ranges.size(); i-- > 0;) {
    const ParsedRange& r = ranges[i];
    const std::string path = folder + "/" + r.name;
    if (r.length < 0) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) ok = false;
      continue;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      ok = false;
      continue;
    }
    if (r.n && !WriteFullyAt(fd, r.offset, r.bytes, r.n)) ok = false;
    if (::ftruncate(fd, off_t(r.length)) != 0) ok = false;
    if (::fdatasync(fd) != 0) ok = false;
    ::close(fd);
  }
  // A folder that cannot be synced is a warning: what was put back is in place.
  SyncFolderOrSay(folder, "files there were set back from a journal");
  return ok;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Clears the journal's mark and waits for the disk: from then on it undoes nothing.
bool MakeVoid(int fd) { return WriteFullyAt(fd, 0, kVoid, sizeof kVoid) && ::fdatasync(fd) == 0; }

bool MakeVoid(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  bool ok = MakeVoid(fd);
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

uint32_t JournalCheckWord(const uint8_t* data, size_t n) {
  const auto& t = CrcTable();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

RollbackJournal::~RollbackJournal() {
  // A journal committed and neither finished nor undone stays live for recovery.
  Close();
}

void RollbackJournal::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RollbackJournal::Keep(const std::string& name, int fd, int64_t offset, size_t n) {
  struct stat st;
  if (committed_ || fd < 0 || offset < 0 || ::fstat(fd, &st) != 0) return false;
  Range r{name, int64_t(st.st_size), offset, {}};
  // Only bytes that exist now need keeping: beyond the end the old length says it all.
  if (offset < r.length) {
    const size_t have = size_t(std::min<int64_t>(int64_t(n), r.length - offset));
    r.bytes.resize(have);
    if (!ReadFullyAt(fd, offset, r.bytes.data(), have)) return false;
  }
  ranges_.push_back(std::move(r));
  return true;
}

void RollbackJournal::KeepAbsent(const std::string& name) {
  if (!committed_) ranges_.push_back({name, -1, 0, {}});
}

bool RollbackJournal::Commit() {
  if (committed_) return false;
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  AppendU32(out, uint32_t(ranges_.size()));
  for (const Range& r : ranges_) {
    AppendU16(out, uint16_t(r.name.size()));
    out.insert(out.end(), r.name.begin(), r.name.end());
    AppendU64(out, uint64_t(r.length));
    AppendU64(out, uint64_t(r.offset));
    AppendU32(out, uint32_t(r.bytes.size()));
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
  }
  AppendU32(out, JournalCheckWord(out.data(), out.size()));
  Close();
  // The journals whose folder this program has synced since it first wrote them: one
  // made by a program killed before it synced its folder is then kept too.
  static std::set<std::string> kept;
  bool made = false;
  int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    made = fd >= 0;
  }
  if (fd < 0) return false;
  // A journal the folder has not yet kept could be lost to a power cut while the changes
  // it would undo are not.
  // A folder that cannot be synced is said once and the journal used all the same, as any
  // file made there would be.
  const bool ok = WriteFullyAt(fd, 0, out.data(), out.size()) && ::fdatasync(fd) == 0;
  if (ok && (made || !kept.count(path_))) SyncFolderOrSay(FolderOf(path_), "the journal " + path_ + " was written");
  if (!ok) {
    // Nothing was changed yet: a journal that did not reach the disk whole is no use.
    MakeVoid(fd);
    ::close(fd);
    return false;
  }
  kept.insert(path_);
  fd_ = fd;
  committed_ = true;
  return true;
}

bool RollbackJournal::Finish() {
  if (!committed_) return true;
  if (!MakeVoid(fd_)) return false;  // still committed: the caller undoes the change
  Close();
  committed_ = false;
  ranges_.clear();
  return true;
}

JournalRecovery RollbackJournal::Undo() {
  if (!committed_) return JournalRecovery::kNone;
  // From memory: the journal on disk may have been made void by a Finish that failed.
  std::vector<ParsedRange> ranges;
  for (const Range& r : ranges_) ranges.push_back({r.name, r.length, r.offset, r.bytes.data(), r.bytes.size()});
  const bool back = PutBack(FolderOf(path_), ranges);
  if (!back || !MakeVoid(fd_)) {
    // The journal, still live or not, stays as it is; the next writer's look decides.
    Close();
    committed_ = false;
    ranges_.clear();
    return JournalRecovery::kFailed;
  }
  Close();
  committed_ = false;
  ranges_.clear();
  return JournalRecovery::kRolledBack;
}

bool JournalMayBeLive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  uint8_t head[4];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  if (n < 0) return true;  // unreadable: the recovery says so
  return n == ssize_t(sizeof head) && std::equal(kMagic, kMagic + 4, head);
}

JournalRecovery RecoverJournal(const std::string& path) {
  std::vector<uint8_t> data;
  bool exists = false;
  if (!ReadJournalFile(path, data, &exists)) return exists ? JournalRecovery::kFailed : JournalRecovery::kNone;
  if (!exists || !IsMarked(data)) return JournalRecovery::kNone;
  std::vector<ParsedRange> ranges;
  if (!ParseJournal(data, ranges)) return MakeVoid(path) ? JournalRecovery::kDiscarded : JournalRecovery::kFailed;
  if (!PutBack(FolderOf(path), ranges) || !MakeVoid(path)) return JournalRecovery::kFailed;
  return JournalRecovery::kRolledBack;
}

}  // namespace dh
