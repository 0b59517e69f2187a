// Zone records: a key and a description, 49 bytes; stores of versions 1.00 to 2.10 hold
// them in 46 bytes with a 5-byte key.
#include <algorithm>
#include <cstring>

#include "core/record_db.h"

namespace dh {

namespace {

// Record of the stored layout into the current one.
void ConvertZone(const uint8_t* stored, size_t n, bool old, uint8_t* record) {
  // Zeroing first ends a 5-byte key with NULs in its 8-byte field and leaves the rest of a short
  // record empty.
  std::memset(record, 0, kZoneRecordSize);
  if (old) {
    // The description moves because the key field grew: in a full old record, bytes 0 to 4 stay in
    // place and bytes 5 to 45 go to 8 to 48.
    std::memcpy(record + kZoneKeyOffset, stored, std::min(n, kOldZoneKeyField));
    if (n > kOldZoneKeyField)
      std::memcpy(record + kZoneDescOffset, stored + kOldZoneKeyField, std::min(n - kOldZoneKeyField, kZoneDescField));
  } else {
    std::memcpy(record, stored, std::min(n, kZoneRecordSize));
  }
}

int NextZone(CNamedRecordStore& store, uint8_t* record, std::string* key, bool first) {
  uint8_t buffer[kZoneRecordSize];
  for (;;) {
    size_t n = 0;
    const int r = first ? store.LoadAll(buffer, sizeof buffer, &n, key) : store.ReadNextCached(buffer, sizeof buffer, &n, key);
    first = false;
    if (r != kIterRecord) return r;
    const int version = store.StoredVersion();
    const bool old = IsOldZoneVersion(version);
    // An old record longer than 46 bytes does not fit its layout and is passed over; a shorter one
    // is accepted and filled up with zeros.
    if (old && n > kOldZoneRecordSize) continue;
    ConvertZone(buffer, n, old, record);
    return kIterRecord;
  }
}

}  // namespace

// Versions are matched exactly; any other, such as 220, is treated as having the 49-byte layout.
bool IsOldZoneVersion(int version) { return version == 100 || version == 120 || version == 200 || version == 210; }

void OpenZoneDb(CNamedRecordStore& store, const std::string& folder, bool useLocalCopy, const std::string& stem) {
  const std::string s = stem.empty() ? std::string(kZoneDbStem) : stem;
  store.OpenAt(folder, s);
  if (useLocalCopy) {
    std::string effective;
    // If no copy can be used, effective is the given folder, so the store still ends up with valid
    // folders.
    MirrorDbToLocal(folder, s, effective, false);
    store.SetFolders(effective, folder);
  }
}

int ReadZoneRecord(CNamedRecordStore& store, const std::string& key, uint8_t* record) {
  int stored = 0, current = 0;
  // Succeeds directly for a record of the current version; otherwise the two versions tell whether
  // a second read can help.
  if (store.ReadVersioned(key, record, kZoneRecordSize, &stored, &current) == kRecordOk) return kRecordOk;
  if (stored == current || stored < 0) return kRecordFailed;
  const bool old = IsOldZoneVersion(stored);
  uint8_t buffer[kZoneRecordSize];
  size_t n = 0;
  // The version check is left out this time and the length limited to the stored layout, 46 or 49
  // bytes. The local buffer keeps the old bytes apart from the caller's record until they are
  // converted.
  if (store.Read(key, buffer, old ? kOldZoneRecordSize : kZoneRecordSize, &n) != kRecordOk) return kRecordFailed;
  ConvertZone(buffer, n, old, record);
  return kRecordOk;
}

int WriteZoneRecord(CNamedRecordStore& store, const uint8_t* record, const std::string& key,
                    const std::string& description, bool replace) {
  return store.Write(record, kZoneRecordSize, key, description, replace, true);
}

int ReadFirstZoneRecord(CNamedRecordStore& store, uint8_t* record, std::string* key) {
  return NextZone(store, record, key, true);
}
// Continues the pass that ReadFirstZoneRecord began on the same store, which holds the position.
int ReadNextZoneRecord(CNamedRecordStore& store, uint8_t* record, std::string* key) {
  return NextZone(store, record, key, false);
}

}  // namespace dh
