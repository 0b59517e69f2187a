#include "core/named_record_store.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "core/named_record_index.h"
#include "core/named_record_io.h"
#include "core/rollback_journal.h"
#include "core/textfile.h"
#include "platform/context.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/folder_sync.h"
#include "platform/paths.h"

namespace dh {

namespace {

constexpr size_t kUnreadableKeysShown = 20;

// A key as the index holds it: up to the first NUL, 1 to 7 characters.
bool NormaliseKey(const std::string& key, std::string& out) {
  out = key.substr(0, key.find('\0'));
  return !out.empty() && out.size() <= kMaxKeyLength;
}

bool ValidFileNumber(int n) { return n >= 0 && n <= kMaxDataFileNumber; }

// Reads a record header that lies whole inside its file.
bool ReadRecordHeader(const DbFile& data, int64_t position, RecordHeader& h) {
  uint8_t b[kRecordHeaderSize];
  if (position < int64_t(kDbHeaderSize) || !data.ReadAt(position, b, sizeof b)) return false;
  return ParseRecordHeader(b, sizeof b, h);
}

bool DescEntryInFile(int64_t descPos, int64_t descLength) {
  return descPos >= int64_t(kDbHeaderSize) && descPos + int64_t(kDescEntrySize) <= descLength;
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
  systemIndexPath_.clear();
  folder_ = effective;
  masterFolder_ = master;
}

void CNamedRecordStore::Close() {
  ReleaseCopies();
  stem_.clear();
  systemIndexPath_.clear();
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

int CNamedRecordStore::HighestDataFile(IndexCache& cache) const {
  // The number last appended to, while it is still the last of the run: two probes of
  // exact names instead of a listing of a folder that may hold hundreds of data files.
  const int hint = cache.dataFileHint;
  if (hint >= 0) {
    const std::string& index = SystemIndexPath();
    const std::string folder = index.substr(0, index.rfind('/') + 1);
    char ext[16];
    std::snprintf(ext, sizeof ext, ".%03d", hint);
    const bool here = ::access((folder + stem_ + ext).c_str(), F_OK) == 0;
    std::snprintf(ext, sizeof ext, ".%03d", hint + 1);
    if (here && (hint == kMaxDataFileNumber || ::access((folder + stem_ + ext).c_str(), F_OK) != 0)) return hint;
  }
  cache.dataFileHint = HighestDataFile();
  return cache.dataFileHint;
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
  // A journal of files that are being made anew has nothing to put back.
  ::unlink(JournalSystemPath().c_str());
  IndexCache::For(SystemIndexPath()).Invalidate();
  const auto header = BuildDbHeader(stem_, uint8_t(width1), uint8_t(width2), int32_t(kDbHeaderSize));
  DbFile desc, data;
  if (!data.Open(DataPath(0), true, DbFile::kExclusive, true) || !data.Truncate(0) ||
      !data.WriteAt(0, header.data(), header.size()))
    return kRecordFailed;
  if (!desc.Open(DescriptionPath(), true, DbFile::kExclusive, true) || !desc.Truncate(0) ||
      !desc.WriteAt(0, header.data(), header.size()))
    return kRecordFailed;
  if (!index.Truncate(0) || !index.WriteAt(0, header.data(), header.size())) return kRecordFailed;
  // Made for good before the first write trusts them.
  if (!data.Sync() || !desc.Sync() || !index.Sync()) return kRecordFailed;
  SyncFolderOfOrSay(SystemIndexPath(), "the store " + SystemIndexPath() + " was made");
  TouchChangeStamp();
  return kRecordOk;
}

const std::string& CNamedRecordStore::SystemIndexPath() const {
  if (systemIndexPath_.empty()) systemIndexPath_ = ResolvePath(IndexPath());
  return systemIndexPath_;
}

std::string CNamedRecordStore::JournalSystemPath() const {
  const std::string& index = SystemIndexPath();
  const size_t slash = index.rfind('/');
  return (slash == std::string::npos ? std::string() : index.substr(0, slash + 1)) + stem_ + kJournalExtension;
}

bool CNamedRecordStore::RecoverInterruptedWrite() {
  const JournalRecovery r = RecoverJournal(JournalSystemPath());
  if (r == JournalRecovery::kNone) return true;
  IndexCache::For(SystemIndexPath()).Invalidate();
  if (r != JournalRecovery::kFailed) return true;
  Ctx().Report(ReportLevel::Error, "The interrupted change to " + IndexPath() + " could not be undone (" +
                                       JournalSystemPath() + "); the database is not used until it is");
  return false;
}

bool CNamedRecordStore::OpenIndex(DbFile& index, bool write) {
  const std::string journal = JournalSystemPath();
  IndexCache& cache = IndexCache::For(SystemIndexPath());
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (write ? !index.Open(IndexPath(), true, DbFile::kExclusive) : !index.OpenToRead(IndexPath(), DbFile::kShared))
      return false;
    // Every change touches the index before anything else once its journal is written: an
    // index unchanged since a look that found no journal has no change begun on it.
    bool settled = false;
    if (cache.Refresh(index, &settled) && settled) return true;
    if (!JournalMayBeLive(journal)) {
      cache.NoJournalSeen();
      return true;
    }
    // A writer died in the middle of a change: its journal puts the files back as they
    // were, under the writers' lock. A reader gives up its shared lock for that.
    if (write) return RecoverInterruptedWrite();
    index.Close();
    DbFile exclusive;
    if (!exclusive.Open(IndexPath(), true, DbFile::kExclusive) || !RecoverInterruptedWrite()) return false;
  }
  return false;
}

int64_t CNamedRecordStore::FindLiveEntry(DbFile& index, const std::string& key, IndexEntry& e, bool fromFile) {
  IndexCache& cache = IndexCache::For(SystemIndexPath());
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!cache.Ensure(index)) return -1;
    const int64_t pos = cache.FindLive(key);
    if (pos < 0) return -1;
    if (cache.Confirm(index, pos, fromFile)) {
      e = cache.Entry(pos);
      return pos;
    }
    cache.Invalidate();  // changed within one clock tick: read it again
  }
  return -1;
}

int CNamedRecordStore::ReadHeader(int* version, int* currentVersion, int* width1, int* width2) {
  int v = kNoHeaderVersion, w1 = 4, w2 = 3, result = 0;
  DbFile index;
  uint8_t b[kDbHeaderSize];
  DbHeader h;
  if (OpenIndex(index, false) && index.ReadAt(0, b, sizeof b) && ParseDbHeader(b, sizeof b, h)) {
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

int CNamedRecordStore::ReadLive(const std::string& key, uint8_t* buffer, size_t bufferLength, size_t* bodyLength,
                                std::vector<uint8_t>* grow) {
  DbFile index, data;
  IndexEntry e;
  if (!OpenIndex(index, false) || FindLiveEntry(index, key, e) < 0 || !ValidFileNumber(e.fileNumber) ||
      e.position < int32_t(kDbHeaderSize) || !data.OpenToRead(DataPath(e.fileNumber), DbFile::kNone))
    return kRecordFailed;
  if (e.bodyLength < 0) return kRecordFailed;
  if (grow) {
    // Sized from the entry once the body is known to lie inside its file, so a crafted
    // length never asks for more memory than the file holds.
    if (int64_t(e.position) + int64_t(kRecordHeaderSize) + e.bodyLength > data.Length()) return kRecordFailed;
    grow->assign(size_t(e.bodyLength), 0);
    buffer = grow->data();
    bufferLength = grow->size();
  }
  if (size_t(e.bodyLength) > bufferLength) return kRecordFailed;
  // The header and the body the entry promises in one read; the header must agree.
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

int CNamedRecordStore::Read(const std::string& keyIn, uint8_t* buffer, size_t bufferLength, size_t* bodyLength) {
  std::string key;
  if (!NormaliseKey(keyIn, key)) return kRecordFailed;
  return ReadLive(key, buffer, bufferLength, bodyLength, nullptr);
}

int CNamedRecordStore::Read(const std::string& keyIn, std::vector<uint8_t>& body) {
  std::string key;
  body.clear();
  if (!NormaliseKey(keyIn, key)) return kRecordFailed;
  if (ReadLive(key, nullptr, 0, nullptr, &body) != kRecordOk) {
    body.clear();
    return kRecordFailed;
  }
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

namespace {

// The files one change touches, open and locked, with the journal of their old bytes.
struct Change {
  Change(const std::string& journalPath, DbFile& indexFile) : journal(journalPath), index(indexFile) {}
  RollbackJournal journal;
  DbFile& index;
  // Writes the new bytes after the journal is safe; any failure puts the old ones back.
  struct Write {
    DbFile* file;
    int64_t pos;
    std::vector<uint8_t> bytes;
  };
  std::vector<Write> writes;
  bool madeFile = false;  // the change makes a new file

  void Add(DbFile& f, int64_t pos, const uint8_t* p, size_t n) { writes.push_back({&f, pos, {p, p + n}}); }
  bool Keep(DbFile& f, const std::string& name, int64_t pos, size_t n) { return journal.Keep(name, f.Fd(), pos, n); }

  bool Apply() {
    if (!journal.Commit()) return false;
    // The index's times move first, so that a reader whose memory of the index is settled
    // looks for this journal should the change go no further.
    bool ok = ::futimens(index.Fd(), nullptr) == 0;
    for (const Write& w : writes) ok = ok && w.file->WriteAt(w.pos, w.bytes.data(), w.bytes.size());
    // Every changed file on disk before the journal goes.
    std::vector<DbFile*> synced;
    for (const Write& w : writes) {
      if (!ok) break;
      if (std::find(synced.begin(), synced.end(), w.file) != synced.end()) continue;
      synced.push_back(w.file);
      ok = w.file->Sync();
    }
    // A new data file's name is kept by its folder before the journal goes, or a power
    // cut could take the file while the index points into it.
    if (ok && madeFile) SyncFolderOfOrSay(journal.Path(), "a data file of a record store was made there");
    // The write is done only once the journal is void on disk: a journal a power cut could
    // bring back would undo it at the next open.
    if (!ok || !journal.Finish()) {
      journal.Undo();
      return false;
    }
    return true;
  }
};

// A file's name as it stands on disk (the journal names files so).
std::string NameOf(const std::string& path) { return NamePart(ResolvePath(path)); }

}  // namespace

int CNamedRecordStore::Write(const uint8_t* body, size_t length, const std::string& keyIn,
                             const std::string& description, bool replace, bool requireCurrent) {
  std::string key;
  if (!NormaliseKey(keyIn, key) || (!body && length)) return kRecordFailed;
  if (length > size_t(std::numeric_limits<int32_t>::max()) - kDbHeaderSize - kRecordHeaderSize) return kRecordFailed;
  const int32_t len = int32_t(length);
  const uint16_t sum = ByteSum(body, length);

  DbFile index;
  if (!OpenIndex(index, true)) return kRecordFailed;
  IndexCache& cache = IndexCache::For(SystemIndexPath());
  if (!cache.Ensure(index)) return kRecordFailed;
  if (requireCurrent && cache.Header().Version() != kCurrentDbVersion) return kRecordFailed;
  DbFile desc;
  uint8_t descHeader[kDbHeaderSize];
  if (!desc.Open(DescriptionPath(), true, DbFile::kExclusive) || !desc.ReadAt(0, descHeader, sizeof descHeader))
    return kRecordFailed;
  const int64_t descLength = desc.Length();
  const int64_t indexEnd = cache.End();
  if (indexEnd + int64_t(kIndexEntrySize) > std::numeric_limits<int32_t>::max() ||
      descLength + int64_t(kDescEntrySize) > std::numeric_limits<int32_t>::max())
    return kRecordFailed;

  Change change(JournalSystemPath(), index);
  const std::string indexName = NamePart(SystemIndexPath());
  const std::string descName = NameOf(DescriptionPath());

  // The slot the body goes into in place: the key's live record when the body fits it,
  // else the first deleted slot of this body length. An entry the change rewrites (the
  // key's, retired or written over, or the slot reused) is read back from the file first,
  // however settled the memory of the index: its new bytes are made from it.
  IndexEntry live;
  int64_t livePos = -1;
  InPlace target;
  target.descFile = &desc;
  bool inPlace = false;
  for (int attempt = 0; replace && attempt < 2; ++attempt) {
    livePos = FindLiveEntry(index, key, live, true);
    if (livePos < 0 && !cache.Ensure(index)) return kRecordFailed;
    if (livePos >= 0) {
      inPlace = OpenInPlace(live, livePos, len, descLength, target);
      break;
    }
    bool stale = false;
    if (const std::vector<int64_t>* deleted = cache.DeletedOfLength(len)) {
      for (int64_t pos : *deleted) {
        if ((stale = !cache.Confirm(index, pos, true))) break;
        // A deleted slot that cannot be written (its data file gone or unsound) is passed
        // over: failing on it would refuse every later record of this length.
        if ((inPlace = OpenInPlace(cache.Entry(pos), pos, len, descLength, target))) break;
      }
    }
    if (!stale) break;
    // The file changed within one clock tick of the memory's reading: read it again.
    cache.Invalidate();
    if (attempt == 1 || !cache.Ensure(index)) return kRecordFailed;
  }

  if (inPlace) {
    const std::string dataName = NameOf(DataPath(target.entry.fileNumber));
    uint8_t entry[kIndexEntrySize];
    std::copy(cache.EntryBytes(target.entryPos), cache.EntryBytes(target.entryPos) + kIndexEntrySize, entry);
    std::fill(entry, entry + kIndexKeyField, 0);
    std::copy(key.begin(), key.end(), entry);
    PutI32(entry + kIdxBodyLength, len);
    entry[kIdxDeleted] = 0;
    RecordHeader h = target.header;
    h.bodyLength = len;
    h.sum = sum;
    h.deleted = 0;
    std::vector<uint8_t> rec(kRecordHeaderSize + length);
    PutRecordHeader(rec.data(), h);
    // The reserved byte of the record header stays as it was.
    rec[kRecSum - 1] = target.reserved;
    if (length) std::copy(body, body + length, rec.begin() + kRecordHeaderSize);
    uint8_t d[kDescEntrySize];
    std::copy(target.desc, target.desc + kDescEntrySize, d);
    PutDescText(d, description);
    PutI32(d + kDescCopy, len);
    d[kDescDeleted] = 0;
    const int64_t position = target.entry.position;
    if (!change.Keep(target.data, dataName, position, rec.size()) ||
        !change.Keep(desc, descName, h.descPos, kDescEntrySize) ||
        !change.Keep(index, indexName, target.entryPos, kIndexEntrySize))
      return kRecordFailed;
    change.Add(target.data, position, rec.data(), rec.size());
    change.Add(desc, h.descPos, d, sizeof d);
    change.Add(index, target.entryPos, entry, sizeof entry);
    if (!change.Apply()) {
      cache.Invalidate();
      return kRecordFailed;
    }
    cache.Put(target.entryPos, entry);
    cache.NoteWritten(index);
    TouchChangeStamp();
    return kRecordOk;
  }

  // Appended. A live record the new body does not fit is marked deleted in the same change:
  // written over in place, the body would run into the record after it.
  DbFile oldData;
  uint8_t retired[kIndexEntrySize];
  if (livePos >= 0) {
    RecordHeader oh;
    std::copy(cache.EntryBytes(livePos), cache.EntryBytes(livePos) + kIndexEntrySize, retired);
    retired[kIdxDeleted] = 1;
    if (!change.Keep(index, indexName, livePos + int64_t(kIdxDeleted), 1)) return kRecordFailed;
    change.Add(index, livePos + int64_t(kIdxDeleted), retired + kIdxDeleted, 1);
    if (ValidFileNumber(live.fileNumber) && oldData.Open(DataPath(live.fileNumber), true, DbFile::kExclusive) &&
        ReadRecordHeader(oldData, live.position, oh) && oh.indexPos == livePos) {
      static const uint8_t one = 1;
      if (!change.Keep(oldData, NameOf(DataPath(live.fileNumber)), int64_t(live.position) + int64_t(kRecDeleted), 1))
        return kRecordFailed;
      change.Add(oldData, int64_t(live.position) + int64_t(kRecDeleted), &one, 1);
      if (DescEntryInFile(oh.descPos, descLength)) {
        if (!change.Keep(desc, descName, int64_t(oh.descPos) + int64_t(kDescDeleted), 1)) return kRecordFailed;
        change.Add(desc, int64_t(oh.descPos) + int64_t(kDescDeleted), &one, 1);
      }
    }
  }

  DbFile appendFile;
  DbFile* data = &appendFile;
  int number = -1;
  int64_t position = 0, newTotal = 0;
  bool fresh = false;
  const int highest = HighestDataFile(cache);
  if (highest >= 0) {
    // The record's own data file may be the one just opened for the retired record.
    const bool same = oldData.IsOpen() && live.fileNumber == highest;
    if (same) data = &oldData;
    if (same || appendFile.Open(DataPath(highest), true, DbFile::kExclusive)) {
      uint8_t hb[kDbHeaderSize];
      DbHeader dh;
      if (data->Length() == 0) {
        // Made by a write that was killed before its journal was written: it holds
        // nothing, and this record is the first it gets.
        number = highest;
        fresh = true;
        position = int64_t(kDbHeaderSize);
        newTotal = position + int64_t(kRecordHeaderSize) + len;
      } else if (!data->ReadAt(0, hb, sizeof hb) || !ParseDbHeader(hb, sizeof hb, dh)) {
        return kRecordFailed;
      } else if (dh.sizeField < kDataFileRollSize || highest == kMaxDataFileNumber) {
        number = highest;
        position = data->Length();  // the end of the file
        newTotal = int64_t(dh.sizeField) + int64_t(kRecordHeaderSize) + len;
      } else {
        data = &appendFile;
        appendFile.Close();
      }
    }
  }
  if (number < 0) {
    number = highest + 1;
    if (number > kMaxDataFileNumber) return kRecordFailed;
    if (!appendFile.Open(DataPath(number), true, DbFile::kExclusive, true) || appendFile.Length() != 0)
      return kRecordFailed;
    data = &appendFile;
    fresh = true;
    position = int64_t(kDbHeaderSize);
    newTotal = position + int64_t(kRecordHeaderSize) + len;
  }
  if (newTotal > std::numeric_limits<int32_t>::max() ||
      position + int64_t(kRecordHeaderSize) + len > std::numeric_limits<int32_t>::max())
    return kRecordFailed;
  const std::string dataName = NameOf(DataPath(number));
  const int64_t descPos = descLength;

  IndexEntry e;
  e.key = key;
  e.bodyLength = len;
  e.fileNumber = int16_t(number);
  e.position = int32_t(position);
  e.slotLength = len;
  uint8_t entry[kIndexEntrySize];
  PutIndexEntry(entry, e);
  RecordHeader h;
  h.slotLength = len;
  h.bodyLength = len;
  h.indexPos = int32_t(indexEnd);
  h.descPos = int32_t(descPos);
  h.sum = sum;
  std::vector<uint8_t> rec(kRecordHeaderSize + length);
  PutRecordHeader(rec.data(), h);
  if (length) std::copy(body, body + length, rec.begin() + kRecordHeaderSize);
  uint8_t d[kDescEntrySize] = {};
  PutDescText(d, description);
  PutDescCopy(d, e);

  if (fresh) {
    // A new data file: made whole in the change, removed again if the change is undone.
    change.journal.KeepAbsent(dataName);
    change.madeFile = true;
    const uint8_t w1 = number == 0 ? cache.Header().width1 : 0;
    const uint8_t w2 = number == 0 ? cache.Header().width2 : 0;
    const auto header = BuildDbHeader(stem_, w1, w2, int32_t(newTotal));
    change.Add(*data, 0, header.data(), header.size());
  } else {
    uint8_t total[4];
    PutI32(total, int32_t(newTotal));
    if (!change.Keep(*data, dataName, int64_t(kHdrSize), sizeof total)) return kRecordFailed;
    change.Add(*data, int64_t(kHdrSize), total, sizeof total);
  }
  if (!change.Keep(desc, descName, descPos, 0) || !change.Keep(index, indexName, indexEnd, 0)) return kRecordFailed;
  change.Add(*data, position, rec.data(), rec.size());
  change.Add(desc, descPos, d, sizeof d);
  change.Add(index, indexEnd, entry, sizeof entry);
  if (!change.Apply()) {
    cache.Invalidate();
    return kRecordFailed;
  }
  if (livePos >= 0) cache.Put(livePos, retired);
  cache.Put(indexEnd, entry);
  cache.dataFileHint = number;
  cache.NoteWritten(index);
  TouchChangeStamp();
  return kRecordOk;
}

bool CNamedRecordStore::OpenInPlace(const IndexEntry& e, int64_t entryPos, int32_t len, int64_t descLength,
                                    InPlace& slot) const {
  if (!ValidFileNumber(e.fileNumber) || len > e.slotLength) return false;
  if (!slot.data.Open(DataPath(e.fileNumber), true, DbFile::kExclusive)) return false;
  uint8_t hb[kRecordHeaderSize];
  RecordHeader h;
  if (e.position < int32_t(kDbHeaderSize) || !slot.data.ReadAt(e.position, hb, sizeof hb) ||
      !ParseRecordHeader(hb, sizeof hb, h) || !SlotIsConsistent(e, entryPos, h, slot.data.Length()) ||
      !DescEntryInFile(h.descPos, descLength) || !slot.descFile->ReadAt(h.descPos, slot.desc, kDescEntrySize)) {
    slot.data.Close();
    return false;
  }
  slot.entry = e;
  slot.entryPos = entryPos;
  slot.header = h;
  slot.reserved = hb[kRecSum - 1];
  return true;
}

int CNamedRecordStore::Delete(const std::string& keyIn) {
  std::string key;
  if (!NormaliseKey(keyIn, key)) return kRecordFailed;
  DbFile index;
  if (!OpenIndex(index, true)) return kRecordFailed;
  IndexCache& cache = IndexCache::For(SystemIndexPath());
  DbFile desc;
  if (!desc.Open(DescriptionPath(), true, DbFile::kExclusive)) return kRecordFailed;
  IndexEntry e;
  const int64_t pos = FindLiveEntry(index, key, e, true);
  if (pos < 0) return kRecordFailed;
  Change change(JournalSystemPath(), index);
  static const uint8_t one = 1;
  uint8_t entry[kIndexEntrySize];
  std::copy(cache.EntryBytes(pos), cache.EntryBytes(pos) + kIndexEntrySize, entry);
  entry[kIdxDeleted] = 1;
  if (!change.Keep(index, NamePart(SystemIndexPath()), pos + int64_t(kIdxDeleted), 1)) return kRecordFailed;
  change.Add(index, pos + int64_t(kIdxDeleted), &one, 1);
  // The record and its description are flagged too when the data file opens. Only a record
  // header that points back at the entry is touched: a crafted position must not flag
  // someone else's record.
  DbFile data;
  RecordHeader h;
  if (ValidFileNumber(e.fileNumber) && data.Open(DataPath(e.fileNumber), true, DbFile::kExclusive) &&
      ReadRecordHeader(data, e.position, h) && h.indexPos == pos) {
    if (!change.Keep(data, NameOf(DataPath(e.fileNumber)), int64_t(e.position) + int64_t(kRecDeleted), 1))
      return kRecordFailed;
    change.Add(data, int64_t(e.position) + int64_t(kRecDeleted), &one, 1);
    if (DescEntryInFile(h.descPos, desc.Length())) {
      if (!change.Keep(desc, NameOf(DescriptionPath()), int64_t(h.descPos) + int64_t(kDescDeleted), 1)) return kRecordFailed;
      change.Add(desc, int64_t(h.descPos) + int64_t(kDescDeleted), &one, 1);
    }
  }
  if (!change.Apply()) {
    cache.Invalidate();
    return kRecordFailed;
  }
  cache.Put(pos, entry);
  cache.NoteWritten(index);
  TouchChangeStamp();
  return kRecordOk;
}

bool CNamedRecordStore::IndexHeaderSound(const std::vector<uint8_t>& bytes, DbHeader& header) {
  // There, but not an index (too short, or a header that does not give its own size):
  // say so, once, rather than list no records in silence.
  static std::set<std::string> told;
  const bool parsed = ParseDbHeader(bytes.data(), bytes.size(), header);
  if ((!parsed || header.sizeField != int32_t(kDbHeaderSize)) && told.insert(IndexPath()).second)
    Ctx().Report(ReportLevel::Error, DamagedIndexText(IndexPath()));
  return parsed;
}

int CNamedRecordStore::LoadIndexOnly() {
  DbFile index;
  DbHeader header;
  std::vector<uint8_t> head(kDbHeaderSize);
  if (!OpenIndex(index, false)) return kIterNoIndex;
  if (!index.ReadAt(0, head.data(), head.size())) head.clear();
  if (!IndexHeaderSound(head, header)) return kIterNoIndex;
  NoteVersion(header.Version());
  loaded_ = true;
  iterPos_ = kDbHeaderSize;
  unreadable_.clear();
  return kIterRecord;
}

int CNamedRecordStore::LoadAll(uint8_t* buffer, size_t bufferLength, size_t* bodyLength, std::string* key) {
  ReleaseCopies();
  if (byRecord_) {
    const int r = LoadIndexOnly();
    return r == kIterRecord ? ReadNextFromFiles(buffer, bufferLength, bodyLength, key) : r;
  }
  {
    DbFile index;
    DbHeader header;
    // The shared lock on the index keeps writers out while the copies are taken.
    if (!OpenIndex(index, false)) return kIterNoIndex;
    if (!index.ReadAll(indexCopy_)) indexCopy_.clear();
    const bool parsed = IndexHeaderSound(indexCopy_, header);
    if (!parsed) {
      indexCopy_.clear();
      return kIterNoIndex;
    }
    NoteVersion(header.Version());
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
  unreadable_.clear();
  return ReadNextCached(buffer, bufferLength, bodyLength, key);
}

int CNamedRecordStore::ReadNextFromFiles(uint8_t* buffer, size_t bufferLength, size_t* bodyLength,
                                         std::string* key) {
  {
    DbFile index;
    IndexCache& cache = IndexCache::For(SystemIndexPath());
    if (OpenIndex(index, false) && cache.Ensure(index)) {
      for (; iterPos_ + kIndexEntrySize <= size_t(cache.End()); iterPos_ += kIndexEntrySize) {
        const int64_t pos = int64_t(iterPos_);
        if (!cache.Confirm(index, pos)) {
          // Changed within one clock tick: the file read afresh.
          cache.Invalidate();
          if (!cache.Ensure(index) || pos + int64_t(kIndexEntrySize) > cache.End()) break;
        }
        const IndexEntry e = cache.Entry(pos);
        if (e.deleted != 0) continue;
        DbFile data;
        uint8_t hb[kRecordHeaderSize];
        RecordHeader h;
        if (e.bodyLength >= 0 && size_t(e.bodyLength) > bufferLength) continue;
        const bool read = ValidFileNumber(e.fileNumber) && e.position >= int32_t(kDbHeaderSize) &&
                          e.bodyLength >= 0 && data.OpenToRead(DataPath(e.fileNumber), DbFile::kNone) &&
                          data.ReadAt2(e.position, hb, sizeof hb, buffer, size_t(e.bodyLength)) &&
                          ParseRecordHeader(hb, sizeof hb, h) && h.bodyLength == e.bodyLength &&
                          ByteSum(buffer, size_t(h.bodyLength)) == h.sum;
        if (!read) {
          unreadable_.push_back(e.key);
          continue;
        }
        iterPos_ += kIndexEntrySize;
        if (bodyLength) *bodyLength = size_t(h.bodyLength);
        if (key) *key = e.key;
        return kIterRecord;
      }
    }
  }
  ReportUnreadable();
  ReleaseCopies();
  return kIterEnd;
}

int CNamedRecordStore::ReadNextCached(uint8_t* buffer, size_t bufferLength, size_t* bodyLength, std::string* key) {
  if (!loaded_) return kIterNoIndex;
  if (byRecord_) {
    if (iterPos_ < kDbHeaderSize) iterPos_ = kDbHeaderSize;
    return ReadNextFromFiles(buffer, bufferLength, bodyLength, key);
  }
  if (iterPos_ < kDbHeaderSize) iterPos_ = kDbHeaderSize;
  while (iterPos_ + kIndexEntrySize <= indexCopy_.size()) {
    IndexEntry e;
    ParseIndexEntry(indexCopy_.data() + iterPos_, kIndexEntrySize, e);
    iterPos_ += kIndexEntrySize;
    if (e.deleted != 0) continue;
    if (e.fileNumber < 0 || size_t(e.fileNumber) >= dataCopies_.size()) {
      unreadable_.push_back(e.key);
      continue;
    }
    const auto [offset, size] = dataCopies_[size_t(e.fileNumber)];
    const uint8_t* body = nullptr;
    size_t n = 0;
    if (size == 0 || !ExtractBody(copies_->At(offset), size, e.position, e.bodyLength, &body, &n)) {
      unreadable_.push_back(e.key);
      continue;
    }
    if (n > bufferLength) continue;
    if (n) std::copy(body, body + n, buffer);
    if (bodyLength) *bodyLength = n;
    if (key) *key = e.key;
    return kIterRecord;
  }
  ReportUnreadable();
  ReleaseCopies();
  return kIterEnd;
}

void CNamedRecordStore::ReportUnreadable() {
  // Said when a pass first meets them and again when they change, not at every pass: the
  // operator hears of damage without a message at each reload of the call list.
  static std::map<std::string, std::vector<std::string>> told;
  std::vector<std::string>& last = told[IndexPath()];
  if (unreadable_ == last) return;
  last = unreadable_;
  if (unreadable_.empty()) return;
  Ctx().Report(ReportLevel::Error, UnreadableRecordsText(IndexPath(), unreadable_));
}

std::string UnreadableRecordsText(const std::string& indexPath, const std::vector<std::string>& keys) {
  std::string shown;
  for (size_t i = 0; i < keys.size() && i < kUnreadableKeysShown; ++i) shown += (i ? ", " : "") + keys[i];
  if (keys.size() > kUnreadableKeysShown) shown += ", ...";
  return std::to_string(keys.size()) + " record(s) of " + indexPath + " could not be read and were left out: " +
         shown + ".";
}

std::string DamagedIndexText(const std::string& indexPath) {
  return "The database index " + indexPath +
         " is damaged: its header cannot be read. Choose the folder of a sound database, or repair this one.";
}

int64_t GetFileWriteStamp(const std::string& folder, const std::string& name) {
  const auto t = LastWriteTime(JoinPath(folder, name));
  return t ? *t : -1;
}

int64_t GetDbChangeStamp(const std::string& folder, const std::string& stem) {
  return GetFileWriteStamp(folder, stem + ".upd");
}

}  // namespace dh
