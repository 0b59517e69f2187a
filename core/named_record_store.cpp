#include "core/named_record_store.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "core/named_record_io.h"
#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/paths.h"

namespace dh {

namespace {

// A key as the index holds it: up to the first NUL, 1 to 7 characters.
bool NormaliseKey(const std::string& key, std::string& out) {
  out = key.substr(0, key.find('\0'));
  return !out.empty() && out.size() <= kMaxKeyLength;
}

// The memory of the last index read, kept for the next: every write reads the whole
// index, and fresh memory for a large one costs a page fault every 4 KB.
std::vector<uint8_t> g_indexScratch;

// The index read whole under its lock; the lock is held until the object goes.
struct LockedIndex {
  DbFile file;
  std::vector<uint8_t> bytes;
  DbHeader header;
  size_t entries = 0;

  LockedIndex() { bytes.swap(g_indexScratch); }
  ~LockedIndex() {
    if (bytes.capacity() > g_indexScratch.capacity()) bytes.swap(g_indexScratch);
  }
  LockedIndex(const LockedIndex&) = delete;
  LockedIndex& operator=(const LockedIndex&) = delete;

  bool Load(const std::string& path, bool write) {
    if (!file.Open(path, write, write ? DbFile::kExclusive : DbFile::kShared)) return false;
    if (!file.ReadAll(bytes) || !ParseDbHeader(bytes.data(), bytes.size(), header)) return false;
    entries = (bytes.size() - kDbHeaderSize) / kIndexEntrySize;
    return true;
  }
  IndexEntry At(size_t i, int64_t* pos) const {
    IndexEntry e;
    const size_t p = kDbHeaderSize + i * kIndexEntrySize;
    ParseIndexEntry(bytes.data() + p, kIndexEntrySize, e);
    if (pos) *pos = int64_t(p);
    return e;
  }
  // Position of the first live entry of the key, -1 when none.
  int64_t FindLive(const std::string& key, IndexEntry* out) const {
    for (size_t i = 0; i < entries; ++i) {
      const size_t pos = kDbHeaderSize + i * kIndexEntrySize;
      if (bytes[pos + kIdxDeleted] == 0 && KeyFieldEquals(bytes.data() + pos, key)) {
        if (out) ParseIndexEntry(bytes.data() + pos, kIndexEntrySize, *out);
        return int64_t(pos);
      }
    }
    return -1;
  }
  bool Put(int64_t pos, const IndexEntry& e) {
    uint8_t b[kIndexEntrySize];
    PutIndexEntry(b, e);
    if (!file.WriteAt(pos, b, sizeof b)) return false;
    if (size_t(pos) + kIndexEntrySize <= bytes.size()) std::copy(b, b + sizeof b, bytes.begin() + pos);
    return true;
  }
};

// Finds the first live entry of a key by reading the index in blocks, for readers that
// need no more of it. Returns its position or -1; the header must be whole.
int64_t FindLiveStreaming(const DbFile& index, const std::string& key, IndexEntry* out) {
  const int64_t length = index.SizeAtOpen() >= 0 ? index.SizeAtOpen() : index.Length();
  if (length < int64_t(kDbHeaderSize)) return -1;
  constexpr size_t kBlockEntries = 8192;
  // The header comes with the first block of entries: the caller only needs it whole. One
  // block buffer serves every search (the program runs one at a time).
  static const std::unique_ptr<uint8_t[]> blockBuffer(new uint8_t[kDbHeaderSize + kBlockEntries * kIndexEntrySize]);
  uint8_t* const block = blockBuffer.get();
  for (int64_t pos = int64_t(kDbHeaderSize); pos + int64_t(kIndexEntrySize) <= length;) {
    const size_t entries = size_t(std::min<int64_t>(kBlockEntries, (length - pos) / int64_t(kIndexEntrySize)));
    const bool first = pos == int64_t(kDbHeaderSize);
    const size_t skip = first ? kDbHeaderSize : 0;
    if (!index.ReadAt(pos - int64_t(skip), block, skip + entries * kIndexEntrySize)) return -1;
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* entry = block + skip + i * kIndexEntrySize;
      if (entry[kIdxDeleted] == 0 && KeyFieldEquals(entry, key)) {
        if (out) ParseIndexEntry(entry, kIndexEntrySize, *out);
        return pos + int64_t(i * kIndexEntrySize);
      }
    }
    pos += int64_t(entries * kIndexEntrySize);
  }
  return -1;
}

bool ValidFileNumber(int n) { return n >= 0 && n <= kMaxDataFileNumber; }

// Reads a record header that lies whole inside its file.
bool ReadRecordHeader(const DbFile& data, int64_t position, RecordHeader& h) {
  uint8_t b[kRecordHeaderSize];
  if (position < int64_t(kDbHeaderSize) || !data.ReadAt(position, b, sizeof b)) return false;
  return ParseRecordHeader(b, sizeof b, h);
}

// Opens the index, shared, finds the key's live entry and opens its data file. Both stay
// open for as long as the caller keeps them, and the index lock keeps writers out.
bool OpenLiveEntry(const CNamedRecordStore& store, const std::string& key, DbFile& index, DbFile& data,
                   IndexEntry& e) {
  return index.Open(store.IndexPath(), false, DbFile::kShared) && FindLiveStreaming(index, key, &e) >= 0 &&
         ValidFileNumber(e.fileNumber) && e.position >= int32_t(kDbHeaderSize) &&
         data.Open(store.DataPath(e.fileNumber), false, DbFile::kNone);
}

bool OpenLiveRecord(const CNamedRecordStore& store, const std::string& key, DbFile& index, DbFile& data,
                    IndexEntry& e, RecordHeader& h) {
  return OpenLiveEntry(store, key, index, data, e) && ReadRecordHeader(data, e.position, h);
}

bool DescEntryInFile(int64_t descPos, int64_t descLength) {
  return descPos >= int64_t(kDbHeaderSize) && descPos + int64_t(kDescEntrySize) <= descLength;
}

// Flags a retired record in its data file and in its description entry. Only a record
// header that points back at the index entry is marked: a crafted position must not flag
// someone else's record.
void MarkRecordDeleted(const CNamedRecordStore& store, const IndexEntry& e, int64_t indexPos, DbFile& desc,
                       int64_t descLength) {
  DbFile data;
  RecordHeader h;
  if (!ValidFileNumber(e.fileNumber) || !data.Open(store.DataPath(e.fileNumber), true, DbFile::kExclusive) ||
      !ReadRecordHeader(data, e.position, h) || h.indexPos != indexPos)
    return;
  uint8_t one = 1;
  data.WriteAt(int64_t(e.position) + int64_t(kRecDeleted), &one, 1);
  if (DescEntryInFile(h.descPos, descLength)) desc.WriteAt(h.descPos + int64_t(kDescDeleted), &one, 1);
}

void PutDescCopy(uint8_t* desc, const IndexEntry& e) {
  uint8_t idx[kIndexEntrySize];
  PutIndexEntry(idx, e);
  std::copy(idx + kIdxBodyLength, idx + kIndexEntrySize, desc + kDescCopy);
}

void PutDescText(uint8_t* desc, const std::string& text) {
  std::fill(desc, desc + kDescTextField, 0);
  const std::string t = text.substr(0, text.find('\0'));
  std::copy_n(t.begin(), std::min(t.size(), kDescTextField - 1), desc);
}

}  // namespace

CNamedRecordStore::CNamedRecordStore(const std::string& folder, const std::string& stem) { OpenAt(folder, stem); }

CNamedRecordStore::~CNamedRecordStore() { CNamedRecordStore::Close(); }

void CNamedRecordStore::OpenAt(const std::string& folder, const std::string& stem) {
  Close();
  stem_ = stem;
  SetFolders(folder, folder);
}

void CNamedRecordStore::SetFolders(const std::string& effective, const std::string& master) {
  folder_ = effective;
  masterFolder_ = master;
}

void CNamedRecordStore::Close() {
  ReleaseCopies();
  stem_.clear();
  folder_.clear();
  masterFolder_.clear();
}

void CNamedRecordStore::ReleaseCopies() {
  loaded_ = false;
  iterPos_ = 0;
  indexCopy_.clear();
  indexCopy_.shrink_to_fit();
  dataCopies_.clear();
  if (copies_ == &ownCopies_) ownCopies_.Release();
  else if (copies_) CopyArena::GiveBack(copies_);
  copies_ = nullptr;
}

std::string CNamedRecordStore::IndexPath() const { return JoinPath(folder_, stem_ + ".idx"); }
std::string CNamedRecordStore::DescriptionPath() const { return JoinPath(folder_, stem_ + ".nmx"); }
std::string CNamedRecordStore::StampPath() const { return JoinPath(folder_, stem_ + ".upd"); }
std::string CNamedRecordStore::DataPath(int number) const {
  char ext[16];
  std::snprintf(ext, sizeof ext, ".%03d", number);
  return JoinPath(folder_, stem_ + ext);
}

// The data file numbers present, from one listing of the folder.
std::vector<bool> CNamedRecordStore::DataFilesPresent() const {
  std::vector<bool> present(kMaxDataFileNumber + 1, false);
  for (const FoundName& f : FindNames(JoinPath(folder_, stem_ + ".???"))) {
    const std::string& n = f.name;
    if (f.isFolder || n.size() < 4 || n[n.size() - 4] != '.') continue;
    int number = 0;
    bool digits = true;
    for (size_t i = n.size() - 3; i < n.size(); ++i) {
      digits = digits && n[i] >= '0' && n[i] <= '9';
      number = number * 10 + (n[i] - '0');
    }
    if (digits) present[size_t(number)] = true;
  }
  return present;
}

int CNamedRecordStore::HighestDataFile() const {
  // The last of the run 000, 001, ... that has no gap.
  const std::vector<bool> present = DataFilesPresent();
  int n = -1;
  while (n < kMaxDataFileNumber && present[size_t(n + 1)]) ++n;
  return n;
}

void CNamedRecordStore::TouchChangeStamp() {
  if (!stampOnWrite_ || stem_.empty()) return;
  const std::string path = StampPath();
  DeleteFileSafe(path, true);
  CTextFile f;
  if (f.OpenWithRetry(path, OpenFlag::kWrite | OpenFlag::kCreate | OpenFlag::kShareDenyNone | OpenFlag::kBinary))
    f.Close();
}

int CNamedRecordStore::Create(int width1, int width2) {
  if (stem_.empty() || FileExists(DataPath(0))) return kRecordFailed;
  // The index lock keeps a second creator (or a writer) out while the files are made.
  DbFile index;
  if (!index.Open(IndexPath(), true, DbFile::kExclusive, true)) return kRecordFailed;
  if (FileExists(DataPath(0))) return kRecordFailed;
  const auto header = BuildDbHeader(stem_, uint8_t(width1), uint8_t(width2), int32_t(kDbHeaderSize));
  DbFile desc, data;
  if (!data.Open(DataPath(0), true, DbFile::kExclusive, true) || !data.Truncate(0) ||
      !data.WriteAt(0, header.data(), header.size()))
    return kRecordFailed;
  if (!desc.Open(DescriptionPath(), true, DbFile::kExclusive, true) || !desc.Truncate(0) ||
      !desc.WriteAt(0, header.data(), header.size()))
    return kRecordFailed;
  if (!index.Truncate(0) || !index.WriteAt(0, header.data(), header.size())) return kRecordFailed;
  TouchChangeStamp();
  return kRecordOk;
}

int CNamedRecordStore::ReadHeader(int* version, int* currentVersion, int* width1, int* width2) {
  int v = kNoHeaderVersion, w1 = 4, w2 = 3, result = 0;
  DbFile index;
  uint8_t b[kDbHeaderSize];
  DbHeader h;
  if (index.Open(IndexPath(), false, DbFile::kShared) && index.ReadAt(0, b, sizeof b) &&
      ParseDbHeader(b, sizeof b, h)) {
    result = 1;
    v = h.Version();
    if (v > 210) {
      w1 = h.width1;
      w2 = h.width2;
    }
  }
  NoteVersion(v);
  if (version) *version = v;
  if (currentVersion) *currentVersion = kCurrentDbVersion;
  if (width1) *width1 = w1;
  if (width2) *width2 = w2;
  return result;
}

int CNamedRecordStore::Read(const std::string& keyIn, uint8_t* buffer, size_t bufferLength, size_t* bodyLength) {
  std::string key;
  if (!NormaliseKey(keyIn, key)) return kRecordFailed;
  DbFile index, data;
  IndexEntry e;
  if (!OpenLiveEntry(*this, key, index, data, e)) return kRecordFailed;
  // The header and the body the entry promises in one read; the header must agree.
  if (e.bodyLength < 0 || size_t(e.bodyLength) > bufferLength) return kRecordFailed;
  uint8_t hb[kRecordHeaderSize];
  RecordHeader h;
  if (!data.ReadAt2(e.position, hb, sizeof hb, buffer, size_t(e.bodyLength)) ||
      !ParseRecordHeader(hb, sizeof hb, h) || h.bodyLength != e.bodyLength)
    return kRecordFailed;
  const size_t n = size_t(h.bodyLength);
  if (ByteSum(buffer, n) != h.sum) return kRecordFailed;
  if (bodyLength) *bodyLength = n;
  return kRecordOk;
}

int CNamedRecordStore::Read(const std::string& key, std::vector<uint8_t>& body) {
  std::string k;
  body.clear();
  if (!NormaliseKey(key, k)) return kRecordFailed;
  // Size the buffer from the record header, once it is known to lie inside its file, so
  // a crafted length never asks for more memory than the file holds.
  int64_t length = -1;
  {
    DbFile index, data;
    IndexEntry e;
    RecordHeader h;
    if (!OpenLiveRecord(*this, k, index, data, e, h)) return kRecordFailed;
    if (h.bodyLength < 0 || int64_t(e.position) + int64_t(kRecordHeaderSize) + h.bodyLength > data.Length())
      return kRecordFailed;
    length = h.bodyLength;
  }
  body.assign(size_t(length), 0);
  size_t got = 0;
  if (Read(k, body.data(), body.size(), &got) != kRecordOk) {
    body.clear();
    return kRecordFailed;
  }
  body.resize(got);
  return kRecordOk;
}

int CNamedRecordStore::ReadVersioned(const std::string& key, uint8_t* buffer, size_t bufferLength,
                                     int* storedVersion, int* currentVersion, size_t* bodyLength) {
  int v = 0, cur = 0;
  ReadHeader(&v, &cur, nullptr, nullptr);
  if (storedVersion) *storedVersion = v;
  if (currentVersion) *currentVersion = cur;
  if (v != cur) return kRecordFailed;
  return Read(key, buffer, bufferLength, bodyLength);
}

int CNamedRecordStore::Write(const uint8_t* body, size_t length, const std::string& keyIn,
                             const std::string& description, bool replace, bool requireCurrent) {
  std::string key;
  if (!NormaliseKey(keyIn, key) || (!body && length)) return kRecordFailed;
  if (length > size_t(std::numeric_limits<int32_t>::max()) - kDbHeaderSize - kRecordHeaderSize) return kRecordFailed;
  const int32_t len = int32_t(length);

  LockedIndex idx;
  if (!idx.Load(IndexPath(), true)) return kRecordFailed;
  if (requireCurrent && idx.header.Version() != kCurrentDbVersion) return kRecordFailed;
  DbFile desc;
  uint8_t descHeader[kDbHeaderSize];
  if (!desc.Open(DescriptionPath(), true, DbFile::kExclusive) || !desc.ReadAt(0, descHeader, sizeof descHeader))
    return kRecordFailed;
  const int64_t descLength = desc.Length();
  const int64_t indexEnd = int64_t(kDbHeaderSize + idx.entries * kIndexEntrySize);
  const int64_t descEnd =
      int64_t(kDbHeaderSize) + (descLength - int64_t(kDbHeaderSize)) / int64_t(kDescEntrySize) * int64_t(kDescEntrySize);
  if (indexEnd > std::numeric_limits<int32_t>::max() || descEnd > std::numeric_limits<int32_t>::max())
    return kRecordFailed;

  IndexEntry live;
  const int64_t livePos = replace ? idx.FindLive(key, &live) : -1;

  // The new body never goes over the only copy of the old one: it goes into a retired
  // slot of its length or to the end of a data file, and the old record stays readable
  // until the index entry is switched over to the new one.
  NewSlot slot;
  bool haveSlot = false;
  for (size_t i = 0; replace && !haveSlot && i < idx.entries; ++i) {
    int64_t pos;
    const IndexEntry e = idx.At(i, &pos);
    // A retired slot that cannot be written (its data file gone or unsound) is passed
    // over: failing on it would refuse every later record of this length.
    if (e.deleted != 0 && e.bodyLength == len) haveSlot = OpenRetiredSlot(e, pos, len, descLength, slot);
  }
  if (!haveSlot && !OpenAppendSlot(idx.header, len, descEnd, slot)) return kRecordFailed;

  // The index entry that will own the new record: the key's live entry, else the retired
  // entry of the slot, else a new one at the end of the index.
  const int64_t ownerPos = livePos >= 0 ? livePos : slot.entryPos >= 0 ? slot.entryPos : indexEnd;
  IndexEntry e;
  e.key = key;
  e.bodyLength = len;
  e.fileNumber = int16_t(slot.number);
  e.position = int32_t(slot.position);
  e.slotLength = slot.slotLength;
  RecordHeader h;
  h.slotLength = slot.slotLength;
  h.bodyLength = len;
  h.indexPos = int32_t(ownerPos);
  h.descPos = int32_t(slot.descPos);
  h.sum = ByteSum(body, length);

  // Record and description first, the record synced, so that nothing the index will point
  // at can be lost or half written when the entry is switched.
  std::vector<uint8_t> rec(kRecordHeaderSize + length);
  PutRecordHeader(rec.data(), h);
  if (length) std::copy(body, body + length, rec.begin() + kRecordHeaderSize);
  uint8_t d[kDescEntrySize] = {};
  PutDescText(d, description);
  PutDescCopy(d, e);
  if (!slot.data.WriteAt(slot.position, rec.data(), rec.size()) || !desc.WriteAt(slot.descPos, d, sizeof d) ||
      !slot.data.Sync())
    return kRecordFailed;

  // The one commit point: a single write of the owning entry.
  if (!idx.Put(ownerPos, e) || !idx.file.Sync()) return kRecordFailed;

  // Committed. What follows only keeps the bookkeeping tidy: a failure here costs at most
  // the reuse of the old slot, never a record.
  if (livePos >= 0) {
    IndexEntry retired = live;
    retired.deleted = 1;
    const int64_t retiredPos = slot.entryPos >= 0 ? slot.entryPos : indexEnd;
    if (idx.Put(retiredPos, retired)) HandOverOldSlot(live, livePos, retired, retiredPos, slot, desc, descLength);
  }
  if (slot.entryPos < 0) {
    uint8_t total[4];
    PutI32(total, int32_t(slot.newTotal));
    slot.data.WriteAt(int64_t(kHdrSize), total, sizeof total);
  }
  TouchChangeStamp();
  return kRecordOk;
}

bool CNamedRecordStore::OpenRetiredSlot(const IndexEntry& e, int64_t entryPos, int32_t len, int64_t descLength,
                                        NewSlot& slot) const {
  if (!ValidFileNumber(e.fileNumber) || len > e.slotLength) return false;
  if (!slot.data.Open(DataPath(e.fileNumber), true, DbFile::kExclusive)) return false;
  RecordHeader h;
  if (!ReadRecordHeader(slot.data, e.position, h) || !SlotIsConsistent(e, entryPos, h, slot.data.Length()) ||
      !DescEntryInFile(h.descPos, descLength)) {
    slot.data.Close();
    return false;
  }
  slot.number = e.fileNumber;
  slot.position = e.position;
  slot.slotLength = e.slotLength;
  slot.descPos = h.descPos;
  slot.entryPos = entryPos;
  return true;
}

bool CNamedRecordStore::OpenAppendSlot(const DbHeader& indexHeader, int32_t len, int64_t descEnd,
                                       NewSlot& slot) const {
  // Append to the highest data file, or begin the next one once it is full.
  const int highest = HighestDataFile();
  int number = -1;
  int64_t position = 0;
  if (highest >= 0 && slot.data.Open(DataPath(highest), true, DbFile::kExclusive)) {
    uint8_t hb[kDbHeaderSize];
    DbHeader dh;
    if (!slot.data.ReadAt(0, hb, sizeof hb) || !ParseDbHeader(hb, sizeof hb, dh)) return false;
    const int64_t fileLength = slot.data.Length();
    if (std::max<int64_t>(dh.sizeField, fileLength) < kDataFileRollSize || highest == kMaxDataFileNumber) {
      number = highest;
      position = fileLength;  // the end of the file, whatever its header says
    } else {
      slot.data.Close();
    }
  }
  if (number < 0) {
    number = highest + 1;
    if (number > kMaxDataFileNumber) return false;
    if (!slot.data.Open(DataPath(number), true, DbFile::kExclusive, true) || slot.data.Length() != 0) return false;
    const uint8_t w1 = number == 0 ? indexHeader.width1 : 0;
    const uint8_t w2 = number == 0 ? indexHeader.width2 : 0;
    const auto header = BuildDbHeader(stem_, w1, w2, int32_t(kDbHeaderSize));
    if (!slot.data.WriteAt(0, header.data(), header.size())) return false;
    position = int64_t(kDbHeaderSize);
  }
  slot.newTotal = position + int64_t(kRecordHeaderSize) + len;
  if (slot.newTotal > std::numeric_limits<int32_t>::max()) return false;
  slot.number = number;
  slot.position = position;
  slot.slotLength = len;
  slot.descPos = descEnd;
  slot.entryPos = -1;
  return true;
}

void CNamedRecordStore::HandOverOldSlot(const IndexEntry& old, int64_t oldPos, const IndexEntry& retired,
                                        int64_t retiredPos, NewSlot& slot, DbFile& desc, int64_t descLength) const {
  // Only a record header that points back at the entry is touched: a crafted position
  // must not flag someone else's record.
  DbFile other;
  DbFile* data = &slot.data;
  if (old.fileNumber != slot.number) {
    if (!ValidFileNumber(old.fileNumber) || !other.Open(DataPath(old.fileNumber), true, DbFile::kExclusive)) return;
    data = &other;
  }
  RecordHeader h;
  if (!ReadRecordHeader(*data, old.position, h) || !SlotIsConsistent(old, oldPos, h, data->Length())) return;
  h.indexPos = int32_t(retiredPos);
  h.deleted = 1;
  uint8_t hb[kRecordHeaderSize];
  PutRecordHeader(hb, h);
  if (!data->WriteAt(old.position, hb, sizeof hb) || !DescEntryInFile(h.descPos, descLength)) return;
  uint8_t copy[kDescEntrySize] = {};
  PutDescCopy(copy, retired);
  desc.WriteAt(h.descPos + int64_t(kDescCopy), copy + kDescCopy, kDescEntrySize - kDescCopy);
}

int CNamedRecordStore::Delete(const std::string& keyIn) {
  std::string key;
  if (!NormaliseKey(keyIn, key)) return kRecordFailed;
  LockedIndex idx;
  if (!idx.Load(IndexPath(), true)) return kRecordFailed;
  DbFile desc;
  if (!desc.Open(DescriptionPath(), true, DbFile::kExclusive)) return kRecordFailed;
  IndexEntry e;
  const int64_t pos = idx.FindLive(key, &e);
  if (pos < 0) return kRecordFailed;
  e.deleted = 1;
  if (!idx.Put(pos, e)) return kRecordFailed;
  MarkRecordDeleted(*this, e, pos, desc, desc.Length());
  TouchChangeStamp();
  return kRecordOk;
}

int CNamedRecordStore::LoadAll(uint8_t* buffer, size_t bufferLength, size_t* bodyLength, std::string* key) {
  ReleaseCopies();
  {
    LockedIndex idx;
    // The shared lock on the index keeps writers out while the copies are taken.
    if (!idx.Load(IndexPath(), false)) return kIterNoIndex;
    NoteVersion(idx.header.Version());
    indexCopy_ = std::move(idx.bytes);
    const std::vector<bool> present = DataFilesPresent();
    int highest = -1;
    for (int i = 0; i <= kMaxDataFileNumber; ++i)
      if (present[size_t(i)]) highest = i;
    dataCopies_.assign(size_t(highest + 1), {0, 0});
    copies_ = CopyArena::Borrow();
    if (!copies_) copies_ = &ownCopies_;
    for (int i = 0; i <= highest; ++i) {
      DbFile data;
      size_t offset = 0, size = 0;
      if (present[size_t(i)] && data.Open(DataPath(i), false, DbFile::kNone) &&
          data.ReadAllInto(*copies_, &offset, &size))
        dataCopies_[size_t(i)] = {offset, size};
    }
  }
  loaded_ = true;
  iterPos_ = kDbHeaderSize;
  return ReadNextCached(buffer, bufferLength, bodyLength, key);
}

int CNamedRecordStore::ReadNextCached(uint8_t* buffer, size_t bufferLength, size_t* bodyLength, std::string* key) {
  if (!loaded_) return kIterNoIndex;
  if (iterPos_ < kDbHeaderSize) iterPos_ = kDbHeaderSize;
  while (iterPos_ + kIndexEntrySize <= indexCopy_.size()) {
    IndexEntry e;
    ParseIndexEntry(indexCopy_.data() + iterPos_, kIndexEntrySize, e);
    iterPos_ += kIndexEntrySize;
    if (e.deleted != 0 || e.fileNumber < 0 || size_t(e.fileNumber) >= dataCopies_.size()) continue;
    const auto [offset, size] = dataCopies_[size_t(e.fileNumber)];
    const uint8_t* body = nullptr;
    size_t n = 0;
    if (size == 0 || !ExtractBody(copies_->At(offset), size, e.position, e.bodyLength, &body, &n)) continue;
    if (n > bufferLength) continue;
    if (n) std::copy(body, body + n, buffer);
    if (bodyLength) *bodyLength = n;
    if (key) *key = e.key;
    return kIterRecord;
  }
  ReleaseCopies();
  return kIterEnd;
}

int64_t GetFileWriteStamp(const std::string& folder, const std::string& name) {
  const auto t = LastWriteTime(JoinPath(folder, name));
  return t ? *t : -1;
}

int64_t GetDbChangeStamp(const std::string& folder, const std::string& stem) {
  return GetFileWriteStamp(folder, stem + ".upd");
}

}  // namespace dh
