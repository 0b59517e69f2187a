// The logger database and the zone database on top of the named-record store: the
// local copy in "localdbs", the queue of records to delete, reading records of older
// layouts through an upgrade hook, and the 49-byte zone records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/named_record_store.h"
#include "platform/paths.h"

namespace dh {

constexpr const char kLoggerDbStem[] = "loggerdb";
constexpr const char kZoneDbStem[] = "zonedb";
constexpr size_t kLoggerRecordSize = 12476;
constexpr size_t kZoneRecordSize = 49;
constexpr size_t kOldZoneRecordSize = 46;
// Zone record: key (8 bytes, NUL-terminated) and description (41 bytes).
constexpr size_t kZoneKeyOffset = 0;
constexpr size_t kZoneKeyField = 8;
constexpr size_t kZoneDescOffset = 8;
constexpr size_t kZoneDescField = 41;
static_assert(kZoneDescOffset + kZoneDescField == kZoneRecordSize);
// The stored layout of versions 1.00 to 2.10: key (5 bytes) and description (41 bytes).
constexpr size_t kOldZoneKeyField = 5;
static_assert(kOldZoneKeyField + kZoneDescField == kOldZoneRecordSize);

// Brings a record stored in an older layout into the current one. The logger record
// code supplies the real conversions; until one is installed, records of other versions
// are not converted.
class IRecordUpgrader {
 public:
  virtual ~IRecordUpgrader() = default;
  // Bytes a record of this stored version (hundredths) takes in the file.
  virtual size_t StoredSize(int storedVersion) const = 0;
  // Converts `stored` (of `storedLength` bytes, stored at `storedVersion`) into the current
  // layout in `record`. False when it left `record` untouched (an unknown version).
  virtual bool Upgrade(const uint8_t* stored, size_t storedLength, int storedVersion, uint8_t* record) const = 0;
  // Applied to every record read at the current version.
  virtual void Complete(uint8_t* record) const {}
};

// Stored sizes of the logger record's versions; converts nothing.
class StoredSizeOnlyUpgrader : public IRecordUpgrader {
 public:
  size_t StoredSize(int storedVersion) const override;
  bool Upgrade(const uint8_t*, size_t, int, uint8_t*) const override { return false; }
};

// The upgrader every logger database uses unless one is set on it; nullptr restores the
// built-in StoredSizeOnlyUpgrader. Not owned.
void SetLoggerRecordUpgrader(const IRecordUpgrader* upgrader);
const IRecordUpgrader& LoggerRecordUpgrader();

// "localdbs": the folder under the program folder that holds local copies.
std::string GetLocalDbFolderName();

// The files "folder\stem.*" with name, size and last-write time.
std::vector<FoundFile> ListDbFiles(const std::string& folder, const std::string& stem);

// Brings the local copy of a database up to date with its master files. Unless forced,
// a database on the program folder's own file system is used where it is. Returns 0 with
// `effective` = the local folder, or 255 with `effective` = the given folder. Files are
// copied only when the local twin differs in size or last-write time; `copied` receives
// how many were copied.
int MirrorDbToLocal(const std::string& folder, const std::string& stem, std::string& effective, bool force,
                    int* copied = nullptr, const std::string& programFolder = "");

class CRecordDb : public CNamedRecordStore {
 public:
  CRecordDb() = default;
  CRecordDb(const std::string& folder, const std::string& stem, bool useLocalCopy, bool forceCopy);
  // Works through the deletion list, then closes.
  ~CRecordDb() override;

  // Opens with the stem "loggerdb" when none is given; empties the deletion list.
  void OpenLoggerDb(const std::string& folder, bool useLocalCopy, const std::string& stem = "",
                    bool forceCopy = false);
  // Closes without working through the deletion list.
  void Close() override;

  static std::vector<FoundFile> ListFiles(const std::string& folder, const std::string& stem) {
    return ListDbFiles(folder, stem);
  }

  // Logger records (kLoggerRecordSize bytes), converted to the current layout.
  int ReadLoggerRecord(const std::string& key, uint8_t* record);
  int WriteLoggerRecord(const uint8_t* record, const std::string& key, const std::string& description,
                        bool replace);
  // kIterRecord, kIterEnd (after the deletion list was worked through) or kIterNoIndex.
  // Records whose identity is not 7 characters long are queued for deletion and passed over.
  int ReadFirstLoggerRecord(uint8_t* record, std::string* key = nullptr);
  int ReadNextLoggerRecord(uint8_t* record, std::string* key = nullptr);

  void QueueDelete(const std::string& key) { deletions_.push_back(key); }
  const std::vector<std::string>& QueuedDeletions() const { return deletions_; }
  // Deletes each queued record (in the master database too when working on the local
  // copy) and removes the logger's folder and, when its zone is unknown, the zone folder,
  // each only when empty.
  void ProcessDeletions();

  // A buffer of the stored size of the version this store read last.
  std::vector<uint8_t> AllocStoredLoggerRecordBuffer() const;

  void SetUpgrader(const IRecordUpgrader* upgrader) { upgrader_ = upgrader; }

 private:
  const IRecordUpgrader& Upgrader() const { return upgrader_ ? *upgrader_ : LoggerRecordUpgrader(); }
  int NextLogger(uint8_t* record, std::string* key, bool first);
  void RemoveEmptyFolders(const std::string& key);

  std::vector<std::string> deletions_;
  const IRecordUpgrader* upgrader_ = nullptr;
};

// Opens a bare store on the zone database ("zonedb" when no stem is given), through the
// local copy when asked (never forced).
void OpenZoneDb(CNamedRecordStore& store, const std::string& folder, bool useLocalCopy,
                const std::string& stem = "");

// Zone records (kZoneRecordSize bytes); records of versions 1.00 to 2.10 are converted.
int ReadZoneRecord(CNamedRecordStore& store, const std::string& key, uint8_t* record);
int WriteZoneRecord(CNamedRecordStore& store, const uint8_t* record, const std::string& key,
                    const std::string& description, bool replace);
int ReadFirstZoneRecord(CNamedRecordStore& store, uint8_t* record, std::string* key = nullptr);
int ReadNextZoneRecord(CNamedRecordStore& store, uint8_t* record, std::string* key = nullptr);
// True for the stored versions whose zone records are 46 bytes.
bool IsOldZoneVersion(int version);

}  // namespace dh
