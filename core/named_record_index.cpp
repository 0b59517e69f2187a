#include "core/named_record_index.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <memory>

#include "core/named_record_io.h"
#include "platform/bytes.h"

namespace dh {

namespace {

std::unordered_map<std::string, std::unique_ptr<IndexCache>>& Caches() {
  static std::unordered_map<std::string, std::unique_ptr<IndexCache>> caches;
  return caches;
}

int64_t Nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// File times advance in ticks of the kernel's coarse clock (a few milliseconds): a file
// changed this recently may change again without its times moving.
constexpr int64_t kTimestampSlackNs = 50 * 1000000;

int64_t NowNs() {
  timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  return Nanoseconds(t);
}

}  // namespace

IndexCache& IndexCache::For(const std::string& systemPath) {
  auto& slot = Caches()[systemPath];
  if (!slot) slot = std::make_unique<IndexCache>();
  return *slot;
}

void IndexCache::ForgetAll() { Caches().clear(); }

std::string IndexCache::Fold(const uint8_t* keyField) {
  std::string k;
  for (size_t i = 0; i < kIndexKeyField && keyField[i] != 0; ++i) {
    char c = char(keyField[i]);
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    k.push_back(c);
  }
  return k;
}

bool IndexCache::Refresh(const DbFile& index, bool* settled) {
  if (settled) *settled = false;
  struct stat st;
  if (::fstat(index.Fd(), &st) != 0) {
    valid_ = false;
    return false;
  }
  const bool same = valid_ && st.st_dev == dev_ && st.st_ino == ino_ && int64_t(st.st_size) == size_ &&
                    Nanoseconds(st.st_ctim) == ctimeNs_ && Nanoseconds(st.st_mtim) == mtimeNs_;
  const int64_t now = NowNs();
  if (same) {
    // Unchanged. While its last change is recent, another change within the same tick would
    // not show in the times: the caller then reads back what it relies on. Later it settles.
    if (!settled_) settled_ = std::max(ctimeNs_, mtimeNs_) + kTimestampSlackNs < now;
    if (settled) *settled = settled_;
    return true;
  }
  valid_ = false;
  live_.clear();
  deleted_.clear();
  // The lookups by key and by length are made at the first one that needs them: a pass in
  // index order over a large index needs none, and takes no long stretch making them.
  mapped_ = false;
  dataFileHint = -1;
  if (!index.ReadAll(bytes_) || !ParseDbHeader(bytes_.data(), bytes_.size(), header_)) return false;
  entries_ = (bytes_.size() - kDbHeaderSize) / kIndexEntrySize;
  bytes_.resize(size_t(End()));
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = int64_t(st.st_size);
  ctimeNs_ = Nanoseconds(st.st_ctim);
  mtimeNs_ = Nanoseconds(st.st_mtim);
  settled_ = std::max(ctimeNs_, mtimeNs_) + kTimestampSlackNs < now;
  valid_ = true;
  return true;
}

void IndexCache::NoteWritten(const DbFile& index) {
  struct stat st;
  if (!valid_ || ::fstat(index.Fd(), &st) != 0) {
    valid_ = false;
    return;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = int64_t(st.st_size);
  ctimeNs_ = Nanoseconds(st.st_ctim);
  mtimeNs_ = Nanoseconds(st.st_mtim);
  // Just written: not settled until a later look finds it unchanged for a while.
  settled_ = false;
  // Bytes after the last whole entry (a damaged tail) are not ours to know.
  if (size_ != End()) valid_ = false;
}

IndexEntry IndexCache::Entry(int64_t pos) const {
  IndexEntry e;
  ParseIndexEntry(bytes_.data() + pos, kIndexEntrySize, e);
  return e;
}

void IndexCache::EnsureMapped() const {
  if (mapped_) return;
  live_.reserve(entries_);
  for (size_t i = 0; i < entries_; ++i) Learn(int64_t(kDbHeaderSize + i * kIndexEntrySize));
  mapped_ = true;
}

int64_t IndexCache::FindLive(const std::string& key) const {
  EnsureMapped();
  std::string k;
  for (char c : key) k.push_back(c >= 'a' && c <= 'z' ? char(c - 32) : c);
  const auto it = live_.find(k);
  return it == live_.end() || it->second.empty() ? -1 : *it->second.begin();
}

const std::set<int64_t>* IndexCache::DeletedOfLength(int32_t length) const {
  EnsureMapped();
  const auto it = deleted_.find(length);
  return it == deleted_.end() || it->second.empty() ? nullptr : &it->second;
}

bool IndexCache::Confirm(const DbFile& index, int64_t pos) const {
  if (pos < int64_t(kDbHeaderSize) || pos + int64_t(kIndexEntrySize) > End()) return false;
  if (Settled()) return true;
  uint8_t b[kIndexEntrySize];
  return index.ReadAt(pos, b, sizeof b) && std::equal(b, b + sizeof b, bytes_.data() + pos);
}

void IndexCache::Forget(int64_t pos) {
  if (!mapped_) return;
  const uint8_t* e = bytes_.data() + pos;
  if (e[kIdxDeleted] == 0) {
    const auto it = live_.find(Fold(e));
    if (it != live_.end()) {
      it->second.erase(pos);
      if (it->second.empty()) live_.erase(it);
    }
  } else {
    const auto it = deleted_.find(GetI32(e + kIdxBodyLength));
    if (it != deleted_.end()) {
      it->second.erase(pos);
      if (it->second.empty()) deleted_.erase(it);
    }
  }
}

void IndexCache::Learn(int64_t pos) const {
  const uint8_t* e = bytes_.data() + pos;
  if (e[kIdxDeleted] == 0) live_[Fold(e)].insert(pos);
  else deleted_[GetI32(e + kIdxBodyLength)].insert(pos);
}

void IndexCache::Put(int64_t pos, const uint8_t* entry) {
  if (pos == End()) {
    bytes_.resize(bytes_.size() + kIndexEntrySize);
    ++entries_;
  } else {
    Forget(pos);
  }
  std::copy(entry, entry + kIndexEntrySize, bytes_.begin() + pos);
  if (mapped_) Learn(pos);
}

}  // namespace dh
