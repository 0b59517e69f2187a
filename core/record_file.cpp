#include "core/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/failure_record.h"
#include "core/record_key_index.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/folder_sync.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

constexpr unsigned kOpenFlags = OpenFlag::kReadWrite | OpenFlag::kShareDenyNone | OpenFlag::kBinary;

int64_t FdLength(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  return end < 0 ? -1 : int64_t(end);
}

// Six zero bytes where a header should stand (or fewer, all zero, at the end): what a cut
// leaves of an append the file system had grown the file for but not yet written. No store
// writes a live record of length 0.
bool IsZeroHeader(const uint8_t* h, size_t n) {
  for (size_t i = 0; i < n && i < kRecordFileHeaderSize; ++i)
    if (h[i] != 0) return false;
  return true;
}

// A walk over the records of a file image.
struct Walk {
  Walk(const uint8_t* data, size_t size) : data(data), size(int64_t(size)) {}
  explicit Walk(const std::vector<uint8_t>& image) : Walk(image.data(), image.size()) {}
  const uint8_t* data;
  int64_t size;
  int64_t pos = 0;
  bool unfinished = false;  // stopped at a zero header: an append that did not finish
  // The record at pos; false at the end, at a damaged tail (damaged set) or at an
  // unfinished append (unfinished set).
  bool Next(uint8_t* state, uint32_t* length, bool* damaged) {
    *damaged = false;
    if (pos >= size) return false;
    if (IsZeroHeader(data + pos, size_t(size - pos))) {
      unfinished = true;
      return false;
    }
    if (size - pos < int64_t(kRecordFileHeaderSize)) {
      *damaged = true;
      return false;
    }
    *state = data[pos];
    *length = GetU32(data + pos + 2);
    if (pos + int64_t(kRecordFileHeaderSize) + int64_t(*length) > size) {
      *damaged = true;
      return false;
    }
    return true;
  }
  void Step(uint32_t length) { pos += int64_t(kRecordFileHeaderSize) + int64_t(length); }
};

}  // namespace

struct CRecordFile::PlacesIndex {
  uint64_t device = 0, inode = 0;
  uint32_t length = 0;
  std::unordered_multimap<size_t, int64_t> places;  // a hash of SameRecordKey -> place
};

CRecordFile::CRecordFile(const char* name, const char* folder, const char* subFolder) {
  if (!name) return;
  if (subFolder) {
    const std::string sub = JoinPath(folder ? folder : "", subFolder);
    SetFileName(name, sub.c_str());
  } else {
    SetFileName(name, folder);
  }
}

CRecordFile::~CRecordFile() { Close(); }

void CRecordFile::SetFileName(const char* name, const char* folder) {
  path_ = folder ? JoinPath(folder, name ? name : "") : std::string(name ? name : "");
  hasPath_ = name != nullptr;
  open_ = 0;
  unopenable = 0;
}

int CRecordFile::Match(uint8_t*, const uint8_t*, uint32_t) { return 0; }

int CRecordFile::IsSameRecord(const uint8_t* key, const uint8_t* stored, uint32_t length) {
  return std::memcmp(key, stored, length) == 0 ? 1 : 0;
}

int CRecordFile::OpenWith(unsigned flags) {
  Close();
  openFlags_ = flags;
  if (!hasPath_) return 0;
  if (file_.OpenWithRetry(path_, flags)) {
    open_ = 1;
  } else {
    open_ = 0;
    if (FileExists(path_)) unopenable = 1;
  }
  return open_;
}

int CRecordFile::Open() { return OpenWith(kOpenFlags); }

int CRecordFile::OpenOrCreate() { return OpenWith(kOpenFlags | OpenFlag::kCreate | OpenFlag::kNoTruncate); }

int CRecordFile::Close() {
  if (!file_.IsOpen()) {
    open_ = 0;
    locked_ = false;
    return 0;
  }
  Unlock();
  file_.Close();
  open_ = 0;
  return 1;
}

// A file that the active batch keeps locked between pumps is let go before this object
// locks it: the two would otherwise wait for each other.
void CRecordFile::YieldBatchLock() {
  CRecordAddBatch* batch = CRecordAddBatch::Active();
  struct stat st {};
  if (batch && !batch->held_.empty() && file_.IsOpen() && ::fstat(file_.Fd(), &st) == 0)
    batch->Yield(uint64_t(st.st_dev), uint64_t(st.st_ino));
}

bool CRecordFile::Lock() {
  if (locked_) return true;
  YieldBatchLock();
  // A file that DeleteIfEmpty unlinked, or that a store's trim or rotation replaced or
  // took off its name (it may live on under the name of a store moved aside), while this
  // one waited for the lock is opened again: nothing is written into a file that no longer
  // has this name.
  for (int attempt = 0; attempt < 3; ++attempt) {
    switch (LockWithRetry(file_, true)) {
      case LockOutcome::kLocked: locked_ = true; break;
      case LockOutcome::kNoLocks: return true;
      case LockOutcome::kFailed: return false;
    }
    struct stat open {};
    if (::fstat(file_.Fd(), &open) != 0 || NamesOpenFile(file_.SystemPath(), open)) return true;
    Unlock();
    if (!OpenWith(openFlags_)) return false;
  }
  return false;
}

void CRecordFile::Unlock() {
  if (!locked_) return;
  FlockFile(file_.Fd(), LOCK_UN);
  locked_ = false;
}

bool CRecordFile::ReadImage(std::vector<uint8_t>& image) {
  return ReadWholeFile(file_, kMaxRecordFileBytes, image) == kCauseNone;
}

bool CRecordFile::WriteHeader(int64_t position, uint16_t state, uint32_t length) {
  uint8_t h[kRecordFileHeaderSize];
  PutU16(h, state);
  PutU32(h + 2, length);
  NoteWrite();
  NoteUnsynced();
  return WriteFullyAt(file_.Fd(), position, h, sizeof h);
}

bool CRecordFile::CutTail(int64_t position) {
  NoteWrite();
  NoteUnsynced();
  return file_.SetLength(position);
}

bool CRecordFile::WriteRecord(int64_t position, const uint8_t* record, uint32_t length) {
  // Into a place inside the file (a deleted record of this length, or a live one replaced):
  // the body first, then the header. A writer killed in the middle of the body, where the
  // kernel may stop a long write at a page, leaves a deleted place deleted instead of a live
  // record that is part new and part old.
  const int64_t size = FdLength(file_.Fd());
  NoteUnsynced();
  if (size >= 0 && position + int64_t(kRecordFileHeaderSize) + length <= size) {
    NoteWrite();
    if (length && !WriteFullyAt(file_.Fd(), position + int64_t(kRecordFileHeaderSize), record, length)) return false;
    uint8_t h[kRecordFileHeaderSize];
    PutU16(h, kRecordLive);
    PutU32(h + 2, length);
    return WriteFullyAt(file_.Fd(), position, h, sizeof h);
  }
  // At the end: header and body in one write. A writer killed in it leaves a shorter file,
  // whose cut-off tail the next writer closes off; a power cut may also leave the grown
  // length still reading as zeros from the header on, which no read takes for a record.
  std::vector<uint8_t> buf(kRecordFileHeaderSize + length);
  PutU16(buf.data(), kRecordLive);
  PutU32(buf.data() + 2, length);
  if (length) std::memcpy(buf.data() + kRecordFileHeaderSize, record, length);
  NoteWrite();
  return WriteFullyAt(file_.Fd(), position, buf.data(), buf.size());
}

// A damaged tail (a write cut short) is closed off as one deleted record before anything is
// added behind it; otherwise the new record would become part of the damaged one's body.
// An unfinished append is cut off instead: the new record takes its place, so the file
// does not keep growing by what power cuts left, and nothing of it stays behind the new
// record to be read as records.
int64_t CRecordFile::SoundEnd(const uint8_t* image, size_t size) {
  Walk w{image, size};
  uint8_t state;
  uint32_t len;
  bool damaged = false;
  while (w.Next(&state, &len, &damaged)) w.Step(len);
  return SoundEndAfterWalk(w.pos, w.unfinished, damaged, size);
}

int64_t CRecordFile::SoundEndAfterWalk(int64_t stop, bool unfinished, bool damaged, size_t size) {
  if (unfinished) return CutTail(stop) ? stop : -1;
  if (!damaged) return int64_t(size);
  const int64_t left = int64_t(size) - stop;
  if (left >= int64_t(kRecordFileHeaderSize)) {
    if (!WriteHeader(stop, kRecordDeleted, uint32_t(left - int64_t(kRecordFileHeaderSize)))) return -1;
    return int64_t(size);
  }
  // Too few bytes for a header: an empty deleted record over them.
  if (!WriteHeader(stop, kRecordDeleted, 0)) return -1;
  return stop + int64_t(kRecordFileHeaderSize);
}

namespace {

// Where this program last left the end of a file's records after an append, and the file
// as it was just after: while the file's size and times are still those, nothing has
// written to it since, and the next append goes there without a walk of the file.
struct KnownEnd {
  int64_t end = 0;
  int64_t size = -1, modifiedNs = 0, changedNs = 0;
};
constexpr size_t kMaxKnownEnds = 256;

std::mutex& KnownEndsMutex() {
  static std::mutex m;
  return m;
}

std::map<std::pair<uint64_t, uint64_t>, KnownEnd>& KnownEnds() {
  static std::map<std::pair<uint64_t, uint64_t>, KnownEnd> ends;
  return ends;
}

int64_t StatNs(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

void CRecordFile::RememberEnd(int64_t end) {
  struct stat st {};
  if (::fstat(file_.Fd(), &st) != 0) return;
  std::lock_guard<std::mutex> lock(KnownEndsMutex());
  auto& ends = KnownEnds();
  if (ends.size() >= kMaxKnownEnds) ends.clear();
  ends[{uint64_t(st.st_dev), uint64_t(st.st_ino)}] =
      KnownEnd{end, int64_t(st.st_size), StatNs(st.st_mtim), StatNs(st.st_ctim)};
}

int64_t CRecordFile::KnownEndNow() {
  struct stat st {};
  if (::fstat(file_.Fd(), &st) != 0) return -1;
  std::lock_guard<std::mutex> lock(KnownEndsMutex());
  const auto& ends = KnownEnds();
  const auto it = ends.find({uint64_t(st.st_dev), uint64_t(st.st_ino)});
  if (it == ends.end()) return -1;
  const KnownEnd& known = it->second;
  const bool same = known.size == int64_t(st.st_size) && known.modifiedNs == StatNs(st.st_mtim) &&
                    known.changedNs == StatNs(st.st_ctim) && known.end == known.size;
  return same ? known.end : -1;
}

namespace {

// Walks the records of an open file of the given size by their headers alone, as Walk
// walks an image of it: visit gets each record's place and header, and ends the walk by
// returning false. stop, unfinished and damaged say where and why it ended, as Walk's do.
// False when the file could not be read.
template <class Visit>
bool WalkHeaders(int fd, int64_t size, int64_t* stop, bool* unfinished, bool* damaged, Visit&& visit) {
  *unfinished = *damaged = false;
  int64_t pos = 0;
  uint8_t h[kRecordFileHeaderSize];
  while (pos < size) {
    const size_t left = size_t(std::min<int64_t>(size - pos, int64_t(kRecordFileHeaderSize)));
    if (!ReadFullyAt(fd, pos, h, left)) return false;
    if (IsZeroHeader(h, left)) {
      *unfinished = true;
      break;
    }
    if (left < kRecordFileHeaderSize) {
      *damaged = true;
      break;
    }
    const int64_t next = pos + int64_t(kRecordFileHeaderSize) + int64_t(GetU32(h + 2));
    if (next > size) {
      *damaged = true;
      break;
    }
    if (!visit(pos, h)) break;
    pos = next;
  }
  *stop = pos;
  return true;
}

}  // namespace

// With the lock held: the end an append writes at, as SoundEnd finds it, reading only the
// records' headers (or nothing, when the file is as this program last left it).
int64_t CRecordFile::AppendEnd() {
  if (const int64_t known = KnownEndNow(); known >= 0) return known;
  const int64_t size = FdLength(file_.Fd());
  if (size < 0 || uint64_t(size) > kMaxRecordFileBytes) return -1;
  int64_t stop = 0;
  bool unfinished = false, damaged = false;
  if (!WalkHeaders(file_.Fd(), size, &stop, &unfinished, &damaged, [](int64_t, const uint8_t*) { return true; }))
    return -1;
  return SoundEndAfterWalk(stop, unfinished, damaged, size_t(size));
}

int CRecordFile::AddOrReplace(const uint8_t* original, uint32_t length, bool append) {
  if (!append && MatchesEqualBytes()) {
    if (CRecordAddBatch* batch = CRecordAddBatch::Active()) return AddIndexed(*batch, original, length);
  }
  if (!OpenOrCreate()) return 0;
  if (append) {
    // At the end: no record is looked at, so none is read, only what tells where the end is.
    int result = 0;
    if (Lock()) {
      const int64_t end = AppendEnd();
      if (end >= 0 && WriteRecord(end, original, length)) {
        result = 1;
        RememberEnd(end + int64_t(kRecordFileHeaderSize) + int64_t(length));
      }
    }
    Close();
    return result;
  }
  std::vector<uint8_t> copy(original, original + length);
  uint8_t* record = copy.data();
  int result = 0;
  std::vector<uint8_t> image;
  if (Lock() && ReadImage(image)) {
    const int64_t end = SoundEnd(image.data(), image.size());
    int64_t target = -1;
    if (end >= 0 && !append) {
      int64_t freePlace = -1;
      Walk w{image};
      uint8_t state;
      uint32_t len;
      bool damaged;
      while (w.Next(&state, &len, &damaged)) {
        if (len == length) {
          if (state != 0) {
            freePlace = w.pos;
          } else if (Match(record, &image[size_t(w.pos) + kRecordFileHeaderSize], length)) {
            target = w.pos;
            break;
          }
        }
        w.Step(len);
      }
      if (target < 0) target = freePlace;
    }
    if (end >= 0) result = WriteRecord(target >= 0 ? target : end, record, length) ? 1 : 0;
  }
  Close();
  return result;
}

int64_t CRecordFile::AddAtLocked(const uint8_t* record, uint32_t length, int64_t start) {
  if (start < 0) start = 0;
  std::vector<uint8_t> image;
  if (!ReadImage(image)) return -1;
  const int64_t end = SoundEnd(image.data(), image.size());
  if (end < 0) return -1;
  Walk w{image};
  uint8_t state;
  uint32_t len;
  bool damaged;
  int64_t target = end;
  while (w.Next(&state, &len, &damaged)) {
    if (w.pos >= start && len == length && state != 0) {
      target = w.pos;
      break;
    }
    w.Step(len);
  }
  return WriteRecord(target, record, length) ? target : -1;
}

int CRecordFile::AddAt(const uint8_t* record, uint32_t length, int64_t start) {
  if (!open_) return 0;
  const bool wasLocked = locked_;
  if (!Lock()) return 0;
  const int64_t at = AddAtLocked(record, length, start);
  if (!wasLocked) Unlock();
  return at >= 0 ? 1 : 0;
}

int CRecordFile::WriteAll(const std::vector<RecordRef>& chain) {
  if (!OpenOrCreate()) return 0;
  int result = 0;
  std::vector<uint8_t> image;
  if (Lock() && ReadImage(image)) {
    // The file is read once: each record goes into the next deleted place of its length
    // after the one written before it, so the walk only moves forward; once it has reached
    // the end, the rest of the chain is appended behind what was read.
    int64_t end = SoundEnd(image.data(), image.size());
    result = end >= 0 ? 1 : 0;
    Walk w{image};
    bool walking = true;
    for (const auto& item : chain) {
      if (!result) break;
      int64_t target = -1;
      uint8_t state;
      uint32_t len;
      bool damaged;
      while (walking && w.Next(&state, &len, &damaged)) {
        const int64_t at = w.pos;
        w.Step(len);
        if (len == item.length && state != 0) {
          target = at;
          break;
        }
      }
      if (target < 0) {
        walking = false;
        target = end;
        end += int64_t(kRecordFileHeaderSize) + int64_t(item.length);
      }
      if (!WriteRecord(target, item.record, item.length)) result = 0;
    }
  }
  Close();
  return result;
}

int CRecordFile::Find(const uint8_t* key, uint32_t length, int64_t position) {
  if (!Open()) return 0;
  int result = 0;
  if (position >= 0) {
    // A known place: only it is read, and it is marked only when it still holds the record.
    // In a store replaced since, the place is of the old file, and what stands there in the
    // new one stands there by chance: the record is taken out where it stands now.
    if (Lock()) {
      const int64_t at = ReplacedSinceRead() ? PlaceNow(key, length, position) : position;
      if (MarkPlaceDeleted(key, length, at, true)) result = 1;
    }
    Close();
    return result;
  }
  std::vector<uint8_t> image;
  if (Lock() && ReadImage(image)) {
    int64_t target = -1;
    Walk w{image};
    uint8_t state;
    uint32_t len;
    bool damaged;
    while (w.Next(&state, &len, &damaged)) {
      if (state == 0 && len == length && IsSameRecord(key, &image[size_t(w.pos) + kRecordFileHeaderSize], length)) {
        target = w.pos;
        break;
      }
      w.Step(len);
    }
    if (target >= 0 && WriteHeader(target, kRecordDeleted, length)) result = 1;
  }
  Close();
  return result;
}

// With the lock held: marks deleted the record at position when a live record of the
// length stands there that IsSameRecord (sameRecord) or the bytes (otherwise) match with
// the key. Only that record is read.
bool CRecordFile::MarkPlaceDeleted(const uint8_t* key, uint32_t length, int64_t position, bool sameRecord) {
  if (position < 0) return false;
  std::vector<uint8_t> rec(kRecordFileHeaderSize + length);
  const int64_t size = FdLength(file_.Fd());
  if (size < 0 || position + int64_t(rec.size()) > size || !ReadFullyAt(file_.Fd(), position, rec.data(), rec.size()))
    return false;
  if (IsZeroHeader(rec.data(), kRecordFileHeaderSize) || rec[0] != kRecordLive || GetU32(&rec[2]) != length)
    return false;
  const uint8_t* stored = &rec[kRecordFileHeaderSize];
  const bool same = sameRecord ? IsSameRecord(key, stored, length) != 0
                               : length == 0 || std::memcmp(stored, key, length) == 0;
  if (!same) return false;
  // Marking a record changes no end: an append after it needs no walk either.
  const int64_t known = KnownEndNow();
  if (!WriteHeader(position, kRecordDeleted, length)) return false;
  if (known >= 0) RememberEnd(known);
  return true;
}

bool CRecordFile::ReplacedSinceRead() {
  struct stat st {};
  if (::fstat(file_.Fd(), &st) != 0) return false;
  return readFrom_.known && (uint64_t(st.st_dev) != readFrom_.device || uint64_t(st.st_ino) != readFrom_.inode);
}

std::vector<int64_t> CRecordFile::PlacesNow(const uint8_t* key, uint32_t length) {
  struct stat st {};
  if (::fstat(file_.Fd(), &st) != 0) return {};
  const std::hash<std::string> hash;
  if (!places_ || places_->device != uint64_t(st.st_dev) || places_->inode != uint64_t(st.st_ino) ||
      places_->length != length) {
    places_.reset();
    std::vector<uint8_t> image;
    if (!ReadImage(image)) return {};
    auto index = std::make_unique<PlacesIndex>();
    index->device = uint64_t(st.st_dev);
    index->inode = uint64_t(st.st_ino);
    index->length = length;
    Walk w{image};
    uint8_t state;
    uint32_t len;
    bool damaged;
    while (w.Next(&state, &len, &damaged)) {
      if (state == kRecordLive && len == length)
        index->places.emplace(hash(SameRecordKey(&image[size_t(w.pos) + kRecordFileHeaderSize], length)), w.pos);
      w.Step(len);
    }
    places_ = std::move(index);
  }
  std::vector<int64_t> found;
  const auto [first, last] = places_->places.equal_range(hash(SameRecordKey(key, length)));
  for (auto it = first; it != last; ++it) found.push_back(it->second);
  std::sort(found.begin(), found.end());
  return found;
}

int64_t CRecordFile::PlaceNow(const uint8_t* key, uint32_t length, int64_t position) {
  const uint8_t* asRead = RecordAsRead(position, length);
  const int64_t size = FdLength(file_.Fd());
  std::vector<uint8_t> rec(kRecordFileHeaderSize + length);
  const uint8_t* stored = rec.data() + kRecordFileHeaderSize;
  int64_t read = -1, keyed = -1, only = -1;
  size_t count = 0;
  for (const int64_t at : PlacesNow(key, length)) {
    if (size < 0 || at + int64_t(rec.size()) > size || !ReadFullyAt(file_.Fd(), at, rec.data(), rec.size()) ||
        GetU16(rec.data()) != kRecordLive || GetU32(&rec[2]) != length || !IsSameRecord(key, stored, length))
      continue;
    ++count;
    only = at;
    if (read < 0 && asRead && std::memcmp(stored, asRead, length) == 0) read = at;
    if (keyed < 0 && std::memcmp(stored, key, length) == 0) keyed = at;
  }
  if (read >= 0) return read;
  if (keyed >= 0) return keyed;
  // The key alone decides only where one record holds it: of two messages of one sender in
  // one second, taking either on a guess may take the one not yet handled.
  return count == 1 ? only : -1;
}

void CRecordFile::SetReadFrom(const RecordFileIdentity& from) {
  if (from.known != readFrom_.known || from.device != readFrom_.device || from.inode != readFrom_.inode)
    ForgetReads();
  readFrom_ = from;
}

namespace {
// The bytes of records a block of kept reads holds (one record at least).
constexpr size_t kReadBlockBytes = 64 * 1024;
}  // namespace

void CRecordFile::KeepRead(int64_t position, const uint8_t* body, uint32_t length) {
  if (!keepReads || !LooseSameRecordKey()) return;
  // The kept records are of one length: a read that goes on with another starts them afresh.
  if (!readBlocks_.empty() && length != readLength_) ForgetReads();
  readLength_ = length;
  const size_t perBlock = std::max<size_t>(1, kReadBlockBytes / std::max<uint32_t>(length, 1));
  if (readBlocks_.empty() || readBlocks_.back().places.size() == perBlock) {
    ReadBlock& block = readBlocks_.emplace_back();
    block.places.reserve(perBlock);
    block.records.reserve(perBlock * length);
  }
  ReadBlock& block = readBlocks_.back();
  block.places.push_back(position);
  block.records.insert(block.records.end(), body, body + length);
}

const uint8_t* CRecordFile::RecordAsRead(int64_t position, uint32_t length) const {
  if (length == 0 || length != readLength_) return nullptr;
  const auto block = std::lower_bound(readBlocks_.begin(), readBlocks_.end(), position,
                                      [](const ReadBlock& b, int64_t at) { return b.places.back() < at; });
  if (block == readBlocks_.end()) return nullptr;
  const auto it = std::lower_bound(block->places.begin(), block->places.end(), position);
  if (it == block->places.end() || *it != position) return nullptr;
  return &block->records[size_t(it - block->places.begin()) * length];
}

void CRecordFile::ForgetReads() {
  readBlocks_.clear();
  readBlocks_.shrink_to_fit();
  readLength_ = 0;
}

int CRecordFile::MarkDeletedAt(const uint8_t* record, uint32_t length, int64_t position) {
  const bool wasOpen = open_ != 0;
  if (!wasOpen && !Open()) return 0;
  int result = 0;
  const bool wasLocked = locked_;
  if (position >= 0 && Lock()) {
    if (MarkPlaceDeleted(record, length, position, false)) result = 1;
    if (!wasLocked) Unlock();
  }
  if (!wasOpen) Close();
  return result;
}

bool CRecordFile::ReadAt(int64_t position, uint32_t length, uint8_t* body) {
  if (position < 0 || !Open()) return false;
  bool result = false;
  uint8_t h[kRecordFileHeaderSize];
  if (ReadFullyAt(file_.Fd(), position, h, sizeof h) && h[0] == 0 && GetU32(h + 2) == length) {
    std::vector<uint8_t> buf(length);
    if (length == 0 || ReadFullyAt(file_.Fd(), position + int64_t(kRecordFileHeaderSize), buf.data(), length)) {
      if (length) std::memcpy(body, buf.data(), length);
      result = true;
    }
  }
  Close();
  return result;
}

bool CRecordFile::UpdateAt(const uint8_t* record, uint32_t length, int64_t position) {
  if (position < 0 || !Open()) return false;
  bool result = false;
  uint8_t h[kRecordFileHeaderSize];
  if (Lock()) {
    const int64_t size = FdLength(file_.Fd());
    if (ReadFullyAt(file_.Fd(), position, h, sizeof h) && GetU32(h + 2) == length &&
        position + int64_t(kRecordFileHeaderSize) + length <= size) {
      NoteWrite();
      NoteUnsynced();
      result = length == 0 || WriteFullyAt(file_.Fd(), position + int64_t(kRecordFileHeaderSize), record, length);
    }
  }
  Close();
  return result;
}

int64_t CRecordFile::LoadAndReadFirst(uint8_t* body, uint32_t length) {
  otherLength = 0;
  cache_.clear();
  cache_.shrink_to_fit();
  cached_ = false;
  cachePos_ = 0;
  filePos_ = 0;
  readFrom_ = {};
  ForgetReads();
  if (!Open()) return -1;
  struct stat st {};
  if (::fstat(file_.Fd(), &st) == 0) readFrom_ = {true, uint64_t(st.st_dev), uint64_t(st.st_ino)};
  if (cacheEnabled) {
    // The whole file in one read, under a shared lock so no half-written record is seen.
    // A file held locked beyond the wait, or one that cannot be copied, is read record by
    // record instead.
    YieldBatchLock();
    const LockOutcome lock = LockWithRetry(file_, false);
    cached_ = lock != LockOutcome::kFailed && ReadWholeFile(file_, kMaxRecordFileBytes, cache_) == kCauseNone &&
              !cache_.empty();
    if (lock == LockOutcome::kLocked) FlockFile(file_.Fd(), LOCK_UN);
  }
  return ReadNext(body, length);
}

int64_t CRecordFile::ReadNext(uint8_t* body, uint32_t length) {
  return cached_ ? ReadNextCached(body, length) : ReadNextFromFile(body, length);
}

int64_t CRecordFile::ReadNextCached(uint8_t* body, uint32_t length) {
  Walk w{cache_};
  w.pos = int64_t(cachePos_);
  uint8_t state;
  uint32_t len;
  bool damaged = false;
  while (w.Next(&state, &len, &damaged)) {
    const int64_t at = w.pos;
    w.Step(len);
    if (state == 0 && len != length) otherLength = 1;
    if (state == 0 && len == length) {
      if (length) std::memcpy(body, &cache_[size_t(at) + kRecordFileHeaderSize], length);
      cachePos_ = size_t(w.pos);
      KeepRead(at, body, length);
      return at;
    }
  }
  const bool repair = damaged && int64_t(cache_.size()) - w.pos >= int64_t(kRecordFileHeaderSize);
  cache_.clear();
  cache_.shrink_to_fit();
  cached_ = false;
  if (repair) RepairTail(w.pos);
  Close();
  return -1;
}

// With the lock taken the tail is looked at again: a record that a peer has meanwhile
// finished writing is left as it is.
void CRecordFile::RepairTail(int64_t position) {
  if (!open_ || !Lock()) return;
  const int64_t size = FdLength(file_.Fd());
  uint8_t h[kRecordFileHeaderSize];
  if (size >= position + int64_t(kRecordFileHeaderSize) && ReadFullyAt(file_.Fd(), position, h, sizeof h)) {
    const uint32_t len = GetU32(h + 2);
    if (position + int64_t(kRecordFileHeaderSize) + int64_t(len) > size)
      WriteHeader(position, kRecordDeleted, uint32_t(size - position - int64_t(kRecordFileHeaderSize)));
  }
  Unlock();
}

int64_t CRecordFile::ReadNextFromFile(uint8_t* body, uint32_t length) {
  if (!open_) return -1;
  // A store replaced while it was read (the object opened the file at its name again): the
  // read ends, and what the store holds now waits for the next read, never read at the old
  // file's places in the new one.
  struct stat st {};
  if (readFrom_.known && (::fstat(file_.Fd(), &st) != 0 || uint64_t(st.st_dev) != readFrom_.device ||
                          uint64_t(st.st_ino) != readFrom_.inode)) {
    Close();
    return -1;
  }
  const int fd = file_.Fd();
  const int64_t size = FdLength(fd);
  uint8_t h[kRecordFileHeaderSize];
  while (size >= 0 && filePos_ + int64_t(kRecordFileHeaderSize) <= size && ReadFullyAt(fd, filePos_, h, sizeof h)) {
    if (IsZeroHeader(h, sizeof h)) break;  // an unfinished append: the records end here
    const int64_t at = filePos_;
    const uint32_t len = GetU32(h + 2);
    filePos_ += int64_t(kRecordFileHeaderSize) + int64_t(len);
    if (h[0] != 0) continue;
    if (len != length) {
      otherLength = 1;
      continue;
    }
    if (filePos_ > size) break;  // a short body: not read
    std::vector<uint8_t> buf(length);
    if (length && !ReadFullyAt(fd, at + int64_t(kRecordFileHeaderSize), buf.data(), length)) break;
    if (length) std::memcpy(body, buf.data(), length);
    KeepRead(at, body, length);
    return at;
  }
  Close();
  return -1;
}

void CRecordFile::Delete() {
  if (!hasPath_) return;
  Close();
  if (CRecordAddBatch* batch = CRecordAddBatch::Active()) batch->Drop(path_);
  DeleteFileSafe(path_, true);
}

bool CRecordFile::DeleteIfEmpty() {
  if (!hasPath_) return true;
  if (!Open()) return !FileExists(path_);
  bool gone = false;
  if (Lock()) {
    // The headers tell: no record's body is read.
    const int64_t size = FdLength(file_.Fd());
    int64_t stop = 0;
    bool unfinished = false, damaged = false, live = false;
    const bool read = size >= 0 && WalkHeaders(file_.Fd(), size, &stop, &unfinished, &damaged,
                                               [&](int64_t, const uint8_t* h) {
                                                 live = h[0] == kRecordLive;
                                                 return !live;
                                               });
    // A damaged tail may be a record a peer is still writing: keep the file.
    if (read && !live && !damaged) gone = ::unlink(file_.SystemPath().c_str()) == 0 || errno == ENOENT;
  }
  Close();
  return gone;
}

bool CRecordFile::UpdateAtIfSame(const uint8_t* record, uint32_t length, int64_t position) {
  if (position < 0 || !Open()) return false;
  bool result = false;
  if (Lock()) {
    // As in Find: the place is followed into a replaced store, never trusted there.
    const int64_t at = ReplacedSinceRead() ? PlaceNow(record, length, position) : position;
    result = at >= 0 && UpdatePlaceIfSame(record, length, at);
  }
  Close();
  return result;
}

bool CRecordFile::UpdatePlaceIfSame(const uint8_t* record, uint32_t length, int64_t position) {
  std::vector<uint8_t> rec(kRecordFileHeaderSize + length);
  const int64_t size = FdLength(file_.Fd());
  if (size < 0 || position + int64_t(rec.size()) > size || !ReadFullyAt(file_.Fd(), position, rec.data(), rec.size()) ||
      rec[0] != kRecordLive || rec[1] != 0 || GetU32(&rec[2]) != length ||
      !IsSameRecord(record, &rec[kRecordFileHeaderSize], length))
    return false;
  const int64_t known = KnownEndNow();
  NoteWrite();
  NoteUnsynced();
  const bool written = length == 0 || WriteFullyAt(file_.Fd(), position + int64_t(kRecordFileHeaderSize), record, length);
  if (written && known >= 0) RememberEnd(known);
  return written;
}

int32_t CRecordFile::GetFileSize() {
  if (!hasPath_) return -1;
  const auto t = LastWriteTime(path_);
  if (!t) return -1;
  return int32_t(uint32_t(uint64_t(*t)));
}

// ---- making what was written durable -------------------------------------------------------

namespace {

// A record file written since it was last synced, by its path on this system: each write
// gives it a new generation, so a sync takes off the list only a file not written again
// since its fsync began; and whether its failing sync was recorded.
struct Listed {
  uint64_t generation = 0;
  bool reported = false;
};

std::unordered_map<std::string, Listed>& Unsynced() {
  static std::unordered_map<std::string, Listed> paths;
  return paths;
}

uint64_t& Generation() {
  static uint64_t generation = 0;
  return generation;
}

std::vector<CRecordFileWrites*>& Collectors() {
  static std::vector<CRecordFileWrites*> collectors;
  return collectors;
}

RecordSyncObserver& SyncObserver() {
  static RecordSyncObserver observer;
  return observer;
}

enum class Synced { kYes, kGone, kFailed };

// The file at path (stored or system form); its system path in *systemPath.
Synced SyncFileAt(const std::string& path, std::string* systemPath = nullptr) {
  File f;
  int cause = kCauseNone;
  if (!f.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary, &cause))
    return cause == kCauseFileNotFound || cause == kCauseBadPath ? Synced::kGone : Synced::kFailed;
  if (systemPath) *systemPath = f.SystemPath();
  if (SyncObserver() && !SyncObserver()(f.SystemPath(), false)) return Synced::kFailed;
  return f.Sync() ? Synced::kYes : Synced::kFailed;
}

// A folder's sync. Only a folder that cannot be opened fails it: one the file system will
// not sync (some network shares answer EINVAL) leaves what was written in place, and is a
// warning, said once per folder by the window thread, as for any file replaced there.
struct FolderSync {
  bool ok = false;
  int unsyncedError = 0;  // the sync's error, where the folder was not synced
};

FolderSync SyncFolderNow(const std::string& systemFolder, const RecordSyncObserver& observer) {
  const std::string folder = systemFolder.empty() ? "." : systemFolder;
  FolderSync r;
  if (observer && !observer(folder, true)) {
    r.ok = true;
    r.unsyncedError = EIO;
    return r;
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return r;
  r.ok = true;
  if (::fsync(dir) != 0) r.unsyncedError = errno;
  ::close(dir);
  return r;
}

void SayStoreFolderNotSynced(const std::string& systemFolder, int error) {
  SayFolderNotSynced(systemFolder.empty() ? "." : systemFolder, "message stores there were written", error);
}

bool SyncFolderAt(const std::string& systemFolder) {
  const FolderSync r = SyncFolderNow(systemFolder, SyncObserver());
  if (r.unsyncedError != 0) SayStoreFolderNotSynced(systemFolder, r.unsyncedError);
  return r.ok;
}

// A store that cannot be made durable holds back every delete and position that depends
// on it until it can: the event log says so once, not at every sync.
void NoteSyncFailed(const std::string& path, bool folder) {
  const auto it = Unsynced().find(path);
  if (it == Unsynced().end() || it->second.reported) return;
  it->second.reported = true;
  RecordFailure(StrPrintf("The message store %s could not be synced to the disk%s: what was taken into it stays at "
                          "its source until a later sync succeeds.",
                          path.c_str(), folder ? " (its folder)" : ""));
}

// Takes a file off the list when it was not written again since the given generation.
void TakeOff(const std::string& path, uint64_t generation) {
  const auto it = Unsynced().find(path);
  if (it != Unsynced().end() && it->second.generation == generation) Unsynced().erase(it);
}

}  // namespace

void CRecordFile::NoteUnsynced() {
  if (!file_.IsOpen()) return;
  const std::string& path = file_.SystemPath();
  Unsynced()[path].generation = ++Generation();
  for (CRecordFileWrites* w : Collectors())
    if (!w->pumping_) w->files_.insert(path);
}

void CRecordFile::ListForSync() {
  const bool wasOpen = open_ != 0;
  if (!wasOpen && !Open()) return;
  NoteUnsynced();
  if (!wasOpen) Close();
}

CRecordFileWrites::CRecordFileWrites() : ctx_(&Ctx()) {
  Collectors().push_back(this);
  // What the pump runs is other work: its writes are not this work's.
  outerPump_ = std::move(ctx_->pump);
  ctx_->pump = [this] {
    const bool was = pumping_;
    pumping_ = true;
    if (outerPump_) outerPump_();
    pumping_ = was;
  };
}

CRecordFileWrites::~CRecordFileWrites() {
  ctx_->pump = std::move(outerPump_);
  auto& all = Collectors();
  all.erase(std::find(all.begin(), all.end(), this));
}

bool CRecordFile::Sync() {
  if (!hasPath_) return true;
  std::string systemPath;
  const Synced file = SyncFileAt(path_, &systemPath);
  if (file == Synced::kGone) return true;
  if (file == Synced::kFailed || !SyncFolderAt(FolderPart(systemPath))) {
    if (!systemPath.empty()) NoteSyncFailed(systemPath, file != Synced::kFailed);
    return false;
  }
  Unsynced().erase(systemPath);  // nothing ran since the sync began: no pump in between
  return true;
}

namespace {

// Beside the window thread: the file at its system path, and nothing of the program's.
Synced SyncSystemPath(const std::string& systemPath, const RecordSyncObserver& observer) {
  const int fd = ::open(systemPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Synced::kGone : Synced::kFailed;
  bool ok = !observer || observer(systemPath, false);
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  return ok ? Synced::kYes : Synced::kFailed;
}

}  // namespace

void SyncRecordFilesBeside(BesideWork& work, const std::set<std::string>& files,
                           std::function<void(const std::set<std::string>& failed)> done) {
  struct Item {
    std::string path;
    uint64_t generation = 0;
    Synced file = Synced::kFailed;
    bool folderSynced = false;
    int folderUnsynced = 0;  // the folder would not sync (a warning): its error
    bool skipped = true;  // not tried: the work was stopped first
  };
  std::vector<Item> items;
  for (const std::string& path : files)
    if (const auto it = Unsynced().find(path); it != Unsynced().end()) items.push_back({path, it->second.generation});
  if (items.empty()) {
    done({});
    return;
  }
  const RecordSyncObserver observer = SyncObserver();
  auto finish = [done](std::vector<Item>& synced) {
    std::set<std::string> failed;
    for (const Item& item : synced) {
      if (item.folderUnsynced != 0) SayStoreFolderNotSynced(FolderPart(item.path), item.folderUnsynced);
      if (item.file == Synced::kGone) {
        TakeOff(item.path, item.generation);
      } else if (item.file == Synced::kYes && item.folderSynced) {
        TakeOff(item.path, item.generation);
      } else {
        if (!item.skipped) NoteSyncFailed(item.path, item.file == Synced::kYes);
        failed.insert(item.path);
      }
    }
    done(failed);
  };
  const bool started = work.Start<std::vector<Item>>(
      [items, observer](const BesideStop& stop) mutable {
        std::map<std::string, FolderSync> folders;
        for (Item& item : items) {
          if (stop.Requested()) break;  // the rest count as not synced
          item.file = SyncSystemPath(item.path, observer);
          item.skipped = false;
          if (item.file == Synced::kYes) folders.emplace(FolderPart(item.path), FolderSync{});
        }
        bool stopped = false;
        for (auto& [folder, sync] : folders)
          if (!(stopped = stopped || stop.Requested())) sync = SyncFolderNow(folder, observer);
        for (Item& item : items)
          if (item.file == Synced::kYes) {
            const FolderSync& sync = folders[FolderPart(item.path)];
            item.folderSynced = sync.ok;
            item.folderUnsynced = sync.unsyncedError;
            if (!item.folderSynced && stopped) item.skipped = true;
          }
        return items;
      },
      finish);
  if (!started) {
    std::set<std::string> failed;
    for (const Item& item : items) failed.insert(item.path);
    done(failed);
  }
}

bool SyncRecordFiles(const std::set<std::string>& asked, std::set<std::string>* failed) {
  // The files are taken one at a time with the window pumped between them (an fsync may
  // take a while, and an import leaves a store per sender). Nothing is held across a pump
  // but paths of its own: a file synced or taken off by work run meanwhile is passed over,
  // and the caller's set may change meanwhile.
  const std::set<std::string> files = asked;
  std::map<std::string, std::vector<std::pair<std::string, uint64_t>>> byFolder;  // synced, by folder
  bool ok = true;
  bool first = true;
  auto pumpBetween = [&first] {
    if (!first) Ctx().Pump();
    first = false;
  };
  for (const std::string& path : files) {
    if (!Unsynced().count(path)) continue;
    pumpBetween();
    const auto it = Unsynced().find(path);
    if (it == Unsynced().end()) continue;
    const uint64_t generation = it->second.generation;
    switch (SyncFileAt(path)) {
      case Synced::kYes: byFolder[FolderPart(path)].emplace_back(path, generation); break;
      case Synced::kGone: TakeOff(path, generation); break;
      case Synced::kFailed:
        ok = false;
        NoteSyncFailed(path, false);
        if (failed) failed->insert(path);
        break;
    }
  }
  for (const auto& [folder, synced] : byFolder) {
    pumpBetween();
    if (!SyncFolderAt(folder)) {
      ok = false;
      for (const auto& [path, generation] : synced) {
        NoteSyncFailed(path, true);
        if (failed) failed->insert(path);
      }
      continue;
    }
    for (const auto& [path, generation] : synced) TakeOff(path, generation);
  }
  return ok;
}

bool SyncWrittenRecordFiles() {
  std::set<std::string> all;
  for (const auto& [path, listed] : Unsynced()) all.insert(path);
  return SyncRecordFiles(all);
}

size_t UnsyncedRecordFileCount() { return Unsynced().size(); }

void SetRecordSyncObserverForTesting(RecordSyncObserver observer) { SyncObserver() = std::move(observer); }

// ---- adds through an index ----------------------------------------------------------------

namespace {
thread_local CRecordAddBatch* t_activeBatch = nullptr;

int64_t Nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }
}  // namespace

struct CRecordAddBatch::Index {
  uint32_t length = 0;
  int64_t end = 0;
  // MatchKey of each live record of the length -> the first place holding it.
  RecordKeyIndex live;
  // The deleted places of the length, in file order: a new record takes the last one.
  std::vector<int64_t> freePlaces;
  // The file as it was after the last look or write.
  int64_t size = -1, modifiedNs = 0, changedNs = 0;

  void Remember(const struct stat& st) {
    size = int64_t(st.st_size);
    modifiedNs = Nanoseconds(st.st_mtim);
    changedNs = Nanoseconds(st.st_ctim);
  }
  bool Unchanged(const struct stat& st) const {
    return size == int64_t(st.st_size) && modifiedNs == Nanoseconds(st.st_mtim) && changedNs == Nanoseconds(st.st_ctim);
  }
};

struct CRecordAddBatch::Held {
  File file;
  uint64_t dev = 0, ino = 0;
  bool locked = false;
  uint64_t lastUse = 0;
};

namespace {
// Files a batch keeps open at most; the one used longest ago is closed for another.
constexpr size_t kMaxHeldFiles = 128;
}  // namespace

CRecordAddBatch::CRecordAddBatch() {
  if (t_activeBatch) return;
  t_activeBatch = this;
  active_ = true;
  // Whatever runs while the window pumps may want these files, as may other programs.
  ctx_ = &Ctx();
  outerPump_ = std::move(ctx_->pump);
  ctx_->pump = [this] {
    UnlockAll();
    if (outerPump_) outerPump_();
  };
}

CRecordAddBatch::~CRecordAddBatch() {
  if (!active_) {
    // The adds of its scope went through the active batch, which another piece of work may
    // keep over turns of the window loop: they leave no lock behind for it.
    if (CRecordAddBatch* active = Active()) active->UnlockAll();
    return;
  }
  UnlockAll();
  held_.clear();
  ctx_->pump = std::move(outerPump_);
  t_activeBatch = nullptr;
}

void CRecordAddBatch::MakeRoom() {
  if (held_.size() < kMaxHeldFiles) return;
  auto oldest = held_.begin();
  for (auto h = held_.begin(); h != held_.end(); ++h)
    if (h->second->lastUse < oldest->second->lastUse) oldest = h;
  Unlock(*oldest->second);
  held_.erase(oldest);
}

CRecordAddBatch::Held* CRecordAddBatch::Hold(const std::string& path, unsigned flags, bool& lockedNow) {
  lockedNow = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::shared_ptr<Held> h;
    if (const auto it = held_.find(path); it != held_.end()) {
      h = it->second;
    } else {
      CTextFile opened;
      if (!opened.OpenWithRetry(path, flags)) return nullptr;  // may pump
      struct stat st {};
      if (::fstat(opened.Fd(), &st) != 0) return nullptr;
      ++opens_;
      h = std::make_shared<Held>();
      h->file = std::move(static_cast<File&>(opened));
      h->dev = uint64_t(st.st_dev);
      h->ino = uint64_t(st.st_ino);
      // An add run while the open waited may have held the path meanwhile: that one stays
      // (what it knows is more), this one is closed.
      if (const auto it = held_.find(path); it != held_.end()) {
        h = it->second;
      } else {
        MakeRoom();
        held_.emplace(path, h);
      }
    }
    h->lastUse = ++uses_;
    if (h->locked) return h.get();
    lockedNow = true;
    const LockOutcome outcome = LockWithRetry(h->file, true);  // may pump
    if (outcome == LockOutcome::kFailed) return nullptr;
    if (outcome == LockOutcome::kLocked) h->locked = true;
    const auto it = held_.find(path);
    if (it == held_.end() || it->second != h) {
      // Let go (at 128 files) or replaced while this one waited: its lock goes without
      // remembering the file in the index (that may be another file's now), it is closed
      // with its last reference, and the path is held again.
      if (h->locked) FlockFile(h->file.Fd(), LOCK_UN);
      h->locked = false;
      continue;
    }
    if (outcome == LockOutcome::kNoLocks) return h.get();  // nothing is kept: each add checks the index
    // Deleted or replaced while it was let go: the file now at the path is opened instead,
    // so nothing is written into a file that no longer has that name.
    struct stat open {};
    if (::fstat(h->file.Fd(), &open) == 0 && NamesOpenFile(h->file.SystemPath(), open)) return h.get();
    Unlock(*h);
    held_.erase(it);
  }
  return nullptr;
}

void CRecordAddBatch::Unlock(Held& held) {
  if (!held.locked) return;
  struct stat st {};
  if (Index* index = Find(held.dev, held.ino)) {
    if (::fstat(held.file.Fd(), &st) == 0) index->Remember(st);
    else Forget(held.dev, held.ino);
  }
  FlockFile(held.file.Fd(), LOCK_UN);
  held.locked = false;
}

void CRecordAddBatch::UnlockAll() {
  for (auto& [path, held] : held_) Unlock(*held);
}

void CRecordAddBatch::Yield(uint64_t dev, uint64_t ino) {
  for (auto& [path, held] : held_)
    if (held->dev == dev && held->ino == ino) Unlock(*held);
}

void CRecordAddBatch::Drop(const std::string& path) {
  const auto it = held_.find(path);
  if (it == held_.end()) return;
  Forget(it->second->dev, it->second->ino);
  Unlock(*it->second);
  held_.erase(it);
}

CRecordAddBatch* CRecordAddBatch::Active() { return t_activeBatch; }

bool CRecordAddBatch::HoldsOpen(const std::string& path) {
  return t_activeBatch && t_activeBatch->held_.count(path) != 0;
}

CRecordAddBatch::Index* CRecordAddBatch::Find(uint64_t dev, uint64_t ino) {
  const auto it = indexes_.find({dev, ino});
  return it == indexes_.end() ? nullptr : it->second.get();
}

CRecordAddBatch::Index& CRecordAddBatch::Keep(uint64_t dev, uint64_t ino, std::unique_ptr<Index> index) {
  auto& slot = indexes_[{dev, ino}];
  slot = std::move(index);
  return *slot;
}

void CRecordAddBatch::Forget(uint64_t dev, uint64_t ino) { indexes_.erase({dev, ino}); }

void CRecordFile::NoteWrite() {
  if (indexedWrite_ || !file_.IsOpen()) return;
  CRecordAddBatch* batch = CRecordAddBatch::Active();
  struct stat st {};
  if (batch && ::fstat(file_.Fd(), &st) == 0) batch->Forget(uint64_t(st.st_dev), uint64_t(st.st_ino));
}

namespace {

// Walks the records of an open file of the given size as Walk walks a whole image of it,
// reading it a piece at a time into buffer (kept by the caller for the next walk): visit
// gets the place, the state and the body of each record of the length. stop, unfinished
// and damaged say where and why the walk ended, as Walk's do. False when the file could not
// be read to that size.
template <class Visit>
bool WalkFileInPieces(int fd, int64_t size, uint32_t length, std::vector<uint8_t>& buffer, int64_t* stop,
                      bool* unfinished, bool* damaged, Visit&& visit) {
  constexpr size_t kPiece = 256 * 1024;
  int64_t from = 0;  // the buffer holds the file's bytes [from, from + held)
  size_t held = 0;
  // The bytes [at, at + n) of the file, n within its size.
  auto bytes = [&](int64_t at, size_t n) -> const uint8_t* {
    if (at >= from && at + int64_t(n) <= from + int64_t(held)) return buffer.data() + (at - from);
    const size_t want = size_t(std::min<int64_t>(std::max(n, kPiece), size - at));
    if (buffer.size() < want) buffer.resize(want);
    held = 0;
    if (!ReadFullyAt(fd, at, buffer.data(), want)) return nullptr;
    from = at;
    held = want;
    return buffer.data();
  };
  *unfinished = *damaged = false;
  int64_t pos = 0;
  while (pos < size) {
    const size_t left = size_t(std::min<int64_t>(size - pos, int64_t(kRecordFileHeaderSize)));
    const uint8_t* h = bytes(pos, left);
    if (!h) return false;
    if (IsZeroHeader(h, left)) {
      *unfinished = true;
      break;
    }
    if (left < kRecordFileHeaderSize) {
      *damaged = true;
      break;
    }
    const uint8_t state = h[0];
    const uint32_t len = GetU32(h + 2);
    if (pos + int64_t(kRecordFileHeaderSize) + int64_t(len) > size) {
      *damaged = true;
      break;
    }
    if (len == length) {
      const uint8_t* r = bytes(pos, kRecordFileHeaderSize + length);
      if (!r) return false;
      visit(pos, state, r + kRecordFileHeaderSize);
    }
    pos += int64_t(kRecordFileHeaderSize) + int64_t(len);
  }
  *stop = pos;
  return true;
}

}  // namespace

// The place AddOrReplace would write to: the first live record equal to the new one, else
// the last deleted record of its length, else the end. Once the lock was let go and taken
// again, the index is checked against the file and the place against what it holds; when
// the file does not hold what the index says, the file is read again.
int CRecordFile::AddIndexed(CRecordAddBatch& batch, const uint8_t* record, uint32_t length) {
  Close();
  bool lockedNow = false;
  CRecordAddBatch::Held* held =
      hasPath_ ? batch.Hold(path_, kOpenFlags | OpenFlag::kCreate | OpenFlag::kNoTruncate, lockedNow) : nullptr;
  if (!held) {
    if (hasPath_ && FileExists(path_)) unopenable = 1;
    return 0;
  }
  // The held file is lent to this object for the add.
  std::swap(static_cast<File&>(file_), held->file);
  open_ = 1;
  struct Lent {
    CRecordFile& f;
    CRecordAddBatch::Held& h;
    ~Lent() {
      std::swap(static_cast<File&>(f.file_), h.file);
      f.open_ = 0;
    }
  } lent{*this, *held};

  const uint64_t dev = held->dev, ino = held->ino;
  struct stat st {};
  if (lockedNow && ::fstat(file_.Fd(), &st) != 0) return 0;
  const std::string key = MatchKey(record, length);
  const uint64_t keyHash = RecordKeyIndex::Hash(key);
  CRecordAddBatch::Index* index = batch.Find(dev, ino);
  bool keep = true;  // the index may serve the next add
  enum class Place { kNone, kEqual, kFree, kEnd } place = Place::kNone;
  int64_t target = -1;
  for (int attempt = 0; attempt < 2 && place == Place::kNone; ++attempt) {
    const bool fresh = !index || index->length != length || (lockedNow && !index->Unchanged(st)) || attempt > 0;
    if (fresh) {
      batch.Forget(dev, ino);
      index = nullptr;
      // Read a piece at a time through the batch's buffer: a store of tens of thousands of
      // records is never copied whole into memory taken for it.
      const int64_t size = FdLength(file_.Fd());
      if (size < 0 || uint64_t(size) > kMaxRecordFileBytes) break;
      auto built = std::make_unique<CRecordAddBatch::Index>();
      built->length = length;
      built->live.Reserve(size_t(size) / (kRecordFileHeaderSize + std::max<uint32_t>(length, 1)));
      int64_t stop = 0;
      bool unfinished = false, damaged = false;
      const bool read = WalkFileInPieces(file_.Fd(), size, length, batch.piece_, &stop, &unfinished, &damaged,
                                         [&](int64_t pos, uint8_t state, const uint8_t* body) {
                                           if (state != 0) built->freePlaces.push_back(pos);
                                           else built->live.Add(RecordKeyIndex::Hash(MatchKey(body, length)), pos);
                                         });
      if (!read) break;
      ++batch.reads_;
      // SoundEnd's writes, now that the walk is done.
      built->end = SoundEndAfterWalk(stop, unfinished, damaged, size_t(size));
      if (built->end < 0) break;
      index = &batch.Keep(dev, ino, std::move(built));
      // A cut-off tail was just closed off as a deleted record that this add must not
      // use, but the next one may: the next add reads the file again.
      if (damaged) keep = false;
    }
    // The record at a place the hash leads to is read to see that it has the key.
    std::vector<uint8_t> rec(kRecordFileHeaderSize + length);
    bool passedOver = false, unread = false;
    const int64_t equal = index->live.Find(keyHash, [&](int64_t at) {
      if (!ReadFullyAt(file_.Fd(), at, rec.data(), rec.size())) unread = true;
      const bool has = !unread && rec[0] == kRecordLive && GetU32(&rec[2]) == length &&
                       MatchKey(rec.data() + kRecordFileHeaderSize, length) == key;
      passedOver = passedOver || !has;
      return has || unread;
    });
    if (unread) break;  // not known whether it is held: nothing is written
    if (!fresh && lockedNow && equal < 0 && passedOver) {
      // A place that no longer holds what was added there, after the lock was let go: the
      // index is read again rather than trusted for a free place.
      continue;
    }
    if (equal >= 0) {
      place = Place::kEqual;
      target = equal;
    } else if (!index->freePlaces.empty()) {
      place = Place::kFree;
      target = index->freePlaces.back();
    } else {
      place = Place::kEnd;
      target = index->end;
    }
    // Built just now, or kept locked since it was last right: the index is the file. An
    // equal record was just read where it stands.
    if (fresh || !lockedNow || place == Place::kEqual) break;
    const bool holds = place == Place::kEnd ? FdLength(file_.Fd()) == target
                                            : ReadFullyAt(file_.Fd(), target, rec.data(), kRecordFileHeaderSize) &&
                                                  GetU32(&rec[2]) == length && rec[0] != 0;
    if (!holds) place = Place::kNone;
  }
  if (place == Place::kEqual) {
    if (!keep) batch.Forget(dev, ino);
    // Already held: the stored record stays as it is. It may have been written by a run
    // killed before its sync, so the file is synced before anything relies on it all the same.
    NoteUnsynced();
    return 1;
  }
  if (place == Place::kNone) {
    batch.Forget(dev, ino);
    return 0;
  }
  indexedWrite_ = true;
  const bool written = WriteRecord(target, record, length);
  indexedWrite_ = false;
  if (written && keep) {
    if (place == Place::kFree) index->freePlaces.pop_back();
    if (place == Place::kEnd) index->end += int64_t(kRecordFileHeaderSize) + length;
    index->live.Add(keyHash, target);
  } else {
    batch.Forget(dev, ino);
  }
  return written ? 1 : 0;
}

}  // namespace dh
