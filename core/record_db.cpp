/*
 * Reads, walks and deletes logger records, bringing older layouts to the current one through an
 * upgrader: the store's own, else the installed one, else a built-in that knows sizes only. A pass
 * starts with ReadFirstLoggerRecord and goes on with ReadNextLoggerRecord; malformed records met
 * on the way are queued by key. The queue is worked through at the end of the pass or in the
 * destructor, and then touches the master database and the data folders as well.
 */
#include "core/record_db.h"

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/logger_id.h"
#include "core/textfile.h"
#include "platform/context.h"
#include "platform/names.h"

namespace dh {

namespace {

const IRecordUpgrader* g_loggerUpgrader = nullptr;

}  // namespace

// Only exact versions are looked up: 200 gives 1820, while an unlisted 205 gives the current size,
// 12476.
size_t StoredSizeOnlyUpgrader::StoredSize(int storedVersion) const {
  static const struct {
    int version;
    size_t size;
  } kSizes[] = {{100, 844},  {120, 1810}, {200, 1820}, {210, 1840}, {220, 3180},
                {230, 6144}, {240, 6536}, {250, 6946}, {300, 10996}, {310, kLoggerRecordSize}};
  for (const auto& s : kSizes)
    if (s.version == storedVersion) return s.size;
  return kLoggerRecordSize;
}

void SetLoggerRecordUpgrader(const IRecordUpgrader* upgrader) { g_loggerUpgrader = upgrader; }

// Asked anew at each use, so a newly installed upgrader also serves databases already open that
// have none of their own. The installed object must outlive that use.
const IRecordUpgrader& LoggerRecordUpgrader() {
  static const StoredSizeOnlyUpgrader builtIn;
  return g_loggerUpgrader ? *g_loggerUpgrader : builtIn;
}

CRecordDb::CRecordDb(const std::string& folder, const std::string& stem, bool useLocalCopy, bool forceCopy) {
  OpenAt(folder, stem);
  if (useLocalCopy) {
    std::string effective;
    // The result can be ignored: without a usable copy, effective is the given folder, and the
    // store works on the master itself.
    MirrorDbToLocal(folder, stem, effective, forceCopy);
    SetFolders(effective, folder);
  }
}

CRecordDb::~CRecordDb() {
  // Must precede Close, because the deletions work on this store's stem and folders.
  ProcessDeletions();
  Close();
}

void CRecordDb::OpenLoggerDb(const std::string& folder, bool useLocalCopy, const std::string& stem, bool forceCopy) {
  const std::string s = stem.empty() ? std::string(kLoggerDbStem) : stem;
  // Queued keys belong to the database open until now and must not be deleted from the next one.
  deletions_.clear();
  OpenAt(folder, s);
  if (useLocalCopy) {
    std::string effective;
    MirrorDbToLocal(folder, s, effective, forceCopy);
    SetFolders(effective, folder);
  }
}

void CRecordDb::Close() { CNamedRecordStore::Close(); }

int CRecordDb::ReadLoggerRecord(const std::string& key, uint8_t* record) {
  const IRecordUpgrader& up = Upgrader();
  int stored = 0, current = 0;
  size_t n = 0;
  if (ReadVersioned(key, record, kLoggerRecordSize, &stored, &current, &n) == kRecordOk) {
    // A short body would leave the tail of the caller's record as it was.
    if (n != kLoggerRecordSize) return kRecordFailed;
    up.Complete(record);
    return kRecordOk;
  }
  // Equal versions mean the failure was not one of layout, so a second, raw read would not help.
  // This also covers both values still being 0.
  if (stored == current || stored < 0) return kRecordFailed;
  std::vector<uint8_t> old(up.StoredSize(stored));
  if (Read(key, old.data(), old.size(), &n) != kRecordOk) return kRecordFailed;
  // An unknown version is not converted: the caller's record stays as it was, and the
  // read is reported as failed rather than handing back a record that was never filled.
  return up.Upgrade(old.data(), n, stored, record) ? kRecordOk : kRecordFailed;
}

int CRecordDb::WriteLoggerRecord(const uint8_t* record, const std::string& key, const std::string& description,
                                 bool replace) {
  return Write(record, kLoggerRecordSize, key, description, replace, true);
}

// Loops until a record is fit to return. The caller's record is filled before its identity is
// checked, so its content counts only when kIterRecord is returned.
int CRecordDb::NextLogger(uint8_t* record, std::string* keyOut, bool first) {
  const IRecordUpgrader& up = Upgrader();
  std::vector<uint8_t> buffer(kLoggerRecordSize);
  for (;;) {
    size_t n = 0;
    std::string key;
    const int r = first ? LoadAll(buffer.data(), buffer.size(), &n, &key)
                        : ReadNextCached(buffer.data(), buffer.size(), &n, &key);
    first = false;
    if (r != kIterRecord) {
      // Deletion waits for the end of the pass; if the caller stops early, the keys stay queued
      // until ProcessDeletions runs.
      if (r == kIterEnd) ProcessDeletions();
      return r;
    }
    const int version = StoredVersion();
    if (version == kCurrentDbVersion) {
      if (n != kLoggerRecordSize) continue;
      std::memcpy(record, buffer.data(), n);
      up.Complete(record);
    } else {
      const size_t storedSize = up.StoredSize(version);
      // For version 220, which takes 3180 bytes, a record of 3200 is skipped silently, one of 3000
      // with a warning, and only one of exactly 3180 is converted.
      if (n > storedSize) continue;
      if (n < storedSize) {
        // Too short for its layout: no conversion can place its fields, and its bytes
        // are not in the current layout either. Passed over, as a keyed read refuses it.
        Ctx().Report(ReportLevel::Warning, "Logger record " + key + " in " + IndexPath() +
                                               " is shorter than its version allows and was skipped");
        continue;
      }
      if (!up.Upgrade(buffer.data(), n, version, record)) {
        // Not converted: the stored bytes as they are.
        std::memset(record, 0, kLoggerRecordSize);
        // Unlike ReadLoggerRecord, which fails here, the pass hands out the old layout with zeros
        // behind it. With the built-in upgrader this happens to each older record of the right
        // length.
        std::memcpy(record, buffer.data(), n);
      }
    }
    // A record whose identity is not 7 characters is removed at the end of the pass.
    if (strnlen(reinterpret_cast<const char*>(record) + 1, 8) != 7) {
      // The identity starts at byte 1, so seven characters need a NUL at byte 8. The index key is
      // queued, as the identity cannot be relied on to find the record.
      QueueDelete(key);
      continue;
    }
    if (keyOut) *keyOut = key;
    return kIterRecord;
  }
}

int CRecordDb::ReadFirstLoggerRecord(uint8_t* record, std::string* key) { return NextLogger(record, key, true); }
int CRecordDb::ReadNextLoggerRecord(uint8_t* record, std::string* key) { return NextLogger(record, key, false); }

std::vector<uint8_t> CRecordDb::AllocStoredLoggerRecordBuffer() const {
  return std::vector<uint8_t>(Upgrader().StoredSize(StoredVersion()));
}

void CRecordDb::RemoveEmptyFolders(const std::string& key) {
  // The key came from a file others write: it names a folder only when it cannot leave
  // the data folder.
  if (!IsSafePathPart(key) || MasterFolder().empty()) return;
  int version = 0, current = 0, w1 = 4, w2 = 3;
  CNamedRecordStore::ReadHeader(&version, &current, &w1, &w2);
  // The preset widths 4 and 3 serve when the header supplies none. With a first width of 4, key
  // "ABCD123" gives zone key "ABCD" and logger folder "RABCD123".
  w1 = UsableIdWidths(IdWidths{w1, w2}).first;
  const std::string zoneFolder = JoinPath(MasterFolder(), ZoneFolderOfPart(key, w1));
  const std::string loggerFolder = JoinPath(zoneFolder, "R" + key.substr(0, 7));
  // The logger folder goes first: it lies inside the zone folder, which cannot be empty before.
  if (PathIsUnder(loggerFolder, MasterFolder())) RemoveFolder(loggerFolder);

  CNamedRecordStore zones;
  // Looked up in the master folder without a local copy, so that a stale copy does not decide
  // whether the zone is known.
  OpenZoneDb(zones, MasterFolder(), false);
  uint8_t zone[kZoneRecordSize];
  const std::string zoneKey = key.substr(0, size_t(w1));
  if (ReadZoneRecord(zones, zoneKey, zone) != kRecordOk && PathIsUnder(zoneFolder, MasterFolder()))
    RemoveFolder(zoneFolder);
}

// The installed reader opens a database of its own for each call and reports success only when
// ReadHeader returns 1.
void InstallLoggerDbHeaderReader() {
  SetLoggerDbHeaderReader([](const std::string& dataFolder, LoggerDbHeader& out) {
    CRecordDb db;
    db.OpenLoggerDb(dataFolder, false, CConfig::GetLoggerDbName());
    const bool found = db.ReadHeader(&out.version, &out.current, &out.width1, &out.width2) == 1;
    db.Close();
    return found;
  });
}

void CRecordDb::ProcessDeletions() {
  if (Stem().empty()) {
    deletions_.clear();
    return;
  }
  std::vector<std::string> keys;
  // Taking the list over first leaves the queue empty, so no key is worked through twice.
  keys.swap(deletions_);
  for (const std::string& key : keys) {
    int version = 0, current = 0;
    ReadHeader(&version, &current, nullptr, nullptr);
    if (version == current) Delete(key);
    // The local copy and the master are separate files, so the master gets its own version check
    // and deletion.
    if (Folder() != MasterFolder()) {
      CNamedRecordStore master(MasterFolder(), Stem());
      master.ReadHeader(&version, &current, nullptr, nullptr);
      if (version == current) master.Delete(key);
    }
    RemoveEmptyFolders(key);
  }
}

}  // namespace dh
