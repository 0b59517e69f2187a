#include "core/named_record_index.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <memory>

#include "core/named_record_io.h"
#include "platform/bytes.h"

namespace dh {

namespace {

// Spreads a packed key over the table: keys differ mostly in their last characters.
size_t Spread(uint64_t k) {
  k = (k ^ (k >> 30)) * 0xbf58476d1ce4e5b9ULL;
  k = (k ^ (k >> 27)) * 0x94d049bb133111ebULL;
  return size_t(k ^ (k >> 31));
}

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

IndexCache::PackedKey IndexCache::Pack(const uint8_t* keyField) {
  PackedKey k = 0;
  for (size_t i = 0; i < kIndexKeyField && keyField[i] != 0; ++i) {
    uint8_t c = keyField[i];
    if (c >= 'a' && c <= 'z') c = uint8_t(c - 32);
    k |= PackedKey(c) << (8 * i);
  }
  return k;
}

bool IndexCache::Pack(const std::string& key, PackedKey& out) {
  static_assert(kIndexKeyField <= sizeof(PackedKey));
  if (key.size() > kIndexKeyField) return false;
  uint8_t field[kIndexKeyField] = {};
  for (size_t i = 0; i < key.size(); ++i) {
    // A key field ends at its first zero: a key with one inside is no field's key.
    if (key[i] == 0) return false;
    field[i] = uint8_t(key[i]);
  }
  out = Pack(field);
  return true;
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
  lookNs_ = NowNs();
  if (same) {
    if (settled) *settled = settled_;
    return true;
  }
  valid_ = false;
  // Read afresh: whether a change was begun on the file and left half done (a journal
  // beside it) is not known until the caller has looked.
  settled_ = false;
  liveKeys_ = 0;
  moreLive_.clear();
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
  valid_ = true;
  return true;
}

void IndexCache::NoJournalSeen() {
  // Every change moves the file's times after writing its journal. A change begun after
  // this look moves them to a later tick than the one they show, unless they show a tick
  // that was still running at the look: then the cache stays unsettled, and the next look
  // looks for a journal again.
  if (valid_ && !settled_) settled_ = std::max(ctimeNs_, mtimeNs_) + kTimestampSlackNs < lookNs_;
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

void IndexCache::SizeTable(size_t keys) const {
  size_t size = 16;
  while (size < 2 * keys) size *= 2;
  if (liveKeys_ == 0) {
    live_.assign(size, 0);
    return;
  }
  std::vector<LiveSlot> old;
  old.swap(live_);
  live_.assign(size, 0);
  for (const LiveSlot s : old)
    if (s != 0) live_[SlotOf(KeyOf(s))] = s;
}

IndexCache::PackedKey IndexCache::KeyOf(LiveSlot slot) const { return Pack(bytes_.data() + PositionOf(slot)); }

size_t IndexCache::SlotOf(PackedKey key) const {
  const size_t mask = live_.size() - 1;
  size_t i = Spread(key) & mask;
  while (live_[i] != 0 && KeyOf(live_[i]) != key) i = (i + 1) & mask;
  return i;
}

void IndexCache::AddLive(PackedKey key, int64_t pos) const {
  if (2 * (liveKeys_ + 1) > live_.size()) SizeTable(liveKeys_ + 1);
  LiveSlot& s = live_[SlotOf(key)];
  if (s == 0) {
    s = SlotFor(pos);
    ++liveKeys_;
    return;
  }
  const int64_t lowest = PositionOf(s);
  if (lowest == pos) return;
  // The slot keeps the lowest position; the others wait in order behind it.
  std::vector<int64_t>& more = moreLive_[key];
  if (pos < lowest) {
    s = SlotFor(pos);
    pos = lowest;
  }
  const auto at = std::lower_bound(more.begin(), more.end(), pos);
  if (at == more.end() || *at != pos) more.insert(at, pos);
}

void IndexCache::RemoveLive(PackedKey key, int64_t pos) const {
  size_t i = SlotOf(key);
  if (live_[i] == 0) return;
  const auto more = moreLive_.find(key);
  if (more != moreLive_.end()) {
    std::vector<int64_t>& rest = more->second;
    if (PositionOf(live_[i]) == pos) {
      live_[i] = SlotFor(rest.front());
      rest.erase(rest.begin());
    } else {
      const auto at = std::lower_bound(rest.begin(), rest.end(), pos);
      if (at != rest.end() && *at == pos) rest.erase(at);
    }
    if (rest.empty()) moreLive_.erase(more);
    return;
  }
  if (PositionOf(live_[i]) != pos) return;
  // Frees the slot and moves back each later key of the run that may take it, so that
  // every key stays reachable from its home slot without a free slot on the way.
  const size_t mask = live_.size() - 1;
  for (size_t j = (i + 1) & mask; live_[j] != 0; j = (j + 1) & mask) {
    const size_t home = Spread(KeyOf(live_[j])) & mask;
    const bool homeAfterGap = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!homeAfterGap) {
      live_[i] = live_[j];
      i = j;
    }
  }
  live_[i] = 0;
  --liveKeys_;
}

void IndexCache::EnsureMapped() const {
  if (mapped_) return;
  liveKeys_ = 0;
  moreLive_.clear();
  deleted_.clear();
  // Room for every entry at once: the pass below never grows the table.
  SizeTable(entries_);
  for (size_t i = 0; i < entries_; ++i) Learn(int64_t(kDbHeaderSize + i * kIndexEntrySize));
  mapped_ = true;
}

int64_t IndexCache::FindLive(const std::string& key) const {
  EnsureMapped();
  PackedKey k;
  if (!Pack(key, k)) return -1;
  const LiveSlot s = live_[SlotOf(k)];
  return s == 0 ? -1 : PositionOf(s);
}

const std::vector<int64_t>* IndexCache::DeletedOfLength(int32_t length) const {
  EnsureMapped();
  const auto it = deleted_.find(length);
  return it == deleted_.end() || it->second.empty() ? nullptr : &it->second;
}

bool IndexCache::Confirm(const DbFile& index, int64_t pos, bool read) const {
  if (pos < int64_t(kDbHeaderSize) || pos + int64_t(kIndexEntrySize) > End()) return false;
  if (Settled() && !read) return true;
  uint8_t b[kIndexEntrySize];
  return index.ReadAt(pos, b, sizeof b) && std::equal(b, b + sizeof b, bytes_.data() + pos);
}

void IndexCache::Forget(int64_t pos) {
  if (!mapped_) return;
  const uint8_t* e = bytes_.data() + pos;
  if (e[kIdxDeleted] == 0) {
    RemoveLive(Pack(e), pos);
    return;
  }
  const auto it = deleted_.find(GetI32(e + kIdxBodyLength));
  if (it == deleted_.end()) return;
  std::vector<int64_t>& list = it->second;
  const auto at = std::lower_bound(list.begin(), list.end(), pos);
  if (at != list.end() && *at == pos) list.erase(at);
  if (list.empty()) deleted_.erase(it);
}

void IndexCache::Learn(int64_t pos) const {
  const uint8_t* e = bytes_.data() + pos;
  if (e[kIdxDeleted] == 0) {
    AddLive(Pack(e), pos);
    return;
  }
  // In the pass over the file each position comes after those already listed.
  std::vector<int64_t>& list = deleted_[GetI32(e + kIdxBodyLength)];
  if (list.empty() || list.back() < pos) {
    list.push_back(pos);
    return;
  }
  const auto at = std::lower_bound(list.begin(), list.end(), pos);
  if (*at != pos) list.insert(at, pos);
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
