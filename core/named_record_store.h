// The named-record store: variable-length binary records under short text keys in an
// index, a description file, numbered data files and a change stamp in one folder. The
// suite's other programs share these files, so their layout is kept to the byte.
//
// Every operation opens the files it needs and closes them again. A write holds an
// exclusive flock on the index (and on the data file it changes) for the whole
// read-modify-write, and a read holds a shared one, so two processes writing the same
// database at once lose nothing and a reader never sees half a record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/named_record_format.h"
#include "core/named_record_io.h"

namespace dh {

class IndexCache;

// The rollback journal of a change in progress: "<stem>.jnl" beside the index.
constexpr const char* kJournalExtension = ".jnl";

// Results of the keyed operations.
enum NamedRecordResult : int { kRecordOk = 0, kRecordFailed = 255 };
// Results of iteration.
enum IterateResult : int { kIterNoIndex = 0, kIterRecord = 1, kIterEnd = 255 };

class CNamedRecordStore {
 public:
  CNamedRecordStore() = default;
  // Works in `folder` on the files named from `stem`.
  CNamedRecordStore(const std::string& folder, const std::string& stem);
  virtual ~CNamedRecordStore();
  CNamedRecordStore(const CNamedRecordStore&) = delete;
  CNamedRecordStore& operator=(const CNamedRecordStore&) = delete;

  // Opens plainly on a folder (no local copy): effective and master folder are the same.
  void OpenAt(const std::string& folder, const std::string& stem);
  // Releases the memory copies and the texts; safe to repeat.
  virtual void Close();

  const std::string& Stem() const { return stem_; }
  const std::string& Folder() const { return folder_; }
  const std::string& MasterFolder() const { return masterFolder_; }

  // Creates the database (header-only index, description file and data file 000) when
  // data file 000 does not exist.
  int Create(int width1, int width2);

  // Stores a body under a key. With replace, an existing record of the key is written over
  // in its slot (a longer body than the slot holds is appended instead and the old slot
  // marked deleted), else the first deleted slot of the body's length is reused; otherwise
  // the record is appended to the last data file. Every change goes through a rollback
  // journal: a kill or a full disk at any point leaves the files as they were before the
  // write or as it left them. With requireCurrent the database must be of the current
  // version.
  int Write(const uint8_t* body, size_t length, const std::string& key, const std::string& description,
            bool replace, bool requireCurrent);
  int Delete(const std::string& key);
  // Reads the body of a key into the buffer, which must hold it; *bodyLength receives its
  // length.
  int Read(const std::string& key, uint8_t* buffer, size_t bufferLength, size_t* bodyLength = nullptr);
  int Read(const std::string& key, std::vector<uint8_t>& body);
  // Reads only when the database is of the current version; reports the stored and the
  // current version either way.
  int ReadVersioned(const std::string& key, uint8_t* buffer, size_t bufferLength, int* storedVersion,
                    int* currentVersion, size_t* bodyLength = nullptr);

  // The index header: 1 when 132 bytes were read. Without one the version reads -100;
  // versions up to 2.10 carry no widths (4 and 3).
  int ReadHeader(int* version, int* currentVersion, int* width1, int* width2);

  // Loads the index and every data file into memory and returns the first live record
  // (kIterRecord), kIterEnd when there is none, kIterNoIndex without an index.
  int LoadAll(uint8_t* buffer, size_t bufferLength, size_t* bodyLength = nullptr, std::string* key = nullptr);
  int ReadFirst(uint8_t* buffer, size_t bufferLength, size_t* bodyLength = nullptr, std::string* key = nullptr) {
    return LoadAll(buffer, bufferLength, bodyLength, key);
  }
  // The next live record whose body fits the buffer and whose byte sum matches.
  int ReadNextCached(uint8_t* buffer, size_t bufferLength, size_t* bodyLength = nullptr,
                     std::string* key = nullptr);
  int ReadNext(uint8_t* buffer, size_t bufferLength, size_t* bodyLength = nullptr, std::string* key = nullptr) {
    return ReadNextCached(buffer, bufferLength, bodyLength, key);
  }

  // Passes that read one record at a time: LoadAll copies no data file, and each record is
  // read from its file when the pass reaches its index entry, under the shared lock of that
  // moment only. Memory stays at one record however large the database, and a pass that
  // lets other work run between records holds no lock meanwhile. Such a pass sees each
  // entry as the index stands when it gets there: a record written again in a new slot is
  // met there (at the end), one deleted ahead of the pass is not met.
  void SetReadByRecord(bool on) { byRecord_ = on; }

  // Whether writes renew the change stamp; returns the previous setting.
  bool SetStampOnWrite(bool on) {
    bool was = stampOnWrite_;
    stampOnWrite_ = on;
    return was;
  }
  // Deletes and recreates the empty stamp file (when stamp-on-write is on).
  void TouchChangeStamp();

  // The version pair of this store's last header read (0 and 0 before any).
  int StoredVersion() const { return storedVersion_; }
  int CurrentVersion() const { return currentVersion_; }

  std::string IndexPath() const;
  std::string DescriptionPath() const;
  // The keys of the live records the last whole pass (LoadAll to its end) could not read.
  const std::vector<std::string>& UnreadableKeys() const { return unreadable_; }
  std::string DataPath(int number) const;
  std::string StampPath() const;

  // Works in `effective` (a local copy) while `master` stays the folder it was opened on.
  void SetFolders(const std::string& effective, const std::string& master);

 protected:
  void ReleaseCopies();
  // At the end of a pass: the live records it could not read, when they are news.
  void ReportUnreadable();
  void NoteVersion(int stored) {
    storedVersion_ = stored;
    currentVersion_ = kCurrentDbVersion;
  }

 private:
  // The slot a body is written into in place: its entry, its record header and its
  // description entry as they stand, with the data file open and locked.
  struct InPlace {
    DbFile data;
    DbFile* descFile = nullptr;
    IndexEntry entry;
    int64_t entryPos = -1;
    RecordHeader header;
    uint8_t reserved = 0;
    uint8_t desc[kDescEntrySize] = {};
  };
  bool OpenInPlace(const IndexEntry& e, int64_t entryPos, int32_t len, int64_t descLength, InPlace& slot) const;
  // Opens and locks the index (shared to read, exclusive to write), first undoing a change
  // that a killed writer left half done.
  bool OpenIndex(DbFile& index, bool write);
  bool RecoverInterruptedWrite();
  // The key's first live entry through the index held in memory; -1 when none. With
  // fromFile the entry is read back from the file even while the memory is settled.
  int64_t FindLiveEntry(DbFile& index, const std::string& key, IndexEntry& e, bool fromFile = false);
  int ReadLive(const std::string& key, uint8_t* buffer, size_t bufferLength, size_t* bodyLength,
               std::vector<uint8_t>* grow);
  const std::string& SystemIndexPath() const;
  std::string JournalSystemPath() const;
  std::vector<bool> DataFilesPresent() const;
  int HighestDataFile() const;
  int HighestDataFile(IndexCache& cache) const;

  std::string stem_;
  mutable std::string systemIndexPath_;
  std::string folder_;
  std::string masterFolder_;
  bool stampOnWrite_ = true;
  int storedVersion_ = 0;
  int currentVersion_ = 0;

  int LoadIndexOnly();
  int ReadNextFromFiles(uint8_t* buffer, size_t bufferLength, size_t* bodyLength, std::string* key);
  // The header of an index as read; reports an index that is there but damaged, once.
  bool IndexHeaderSound(const std::vector<uint8_t>& bytes, DbHeader& header);

  bool byRecord_ = false;
  // Memory copies while iterating.
  bool loaded_ = false;
  std::vector<std::string> unreadable_;  // keys of live records the pass could not read
  size_t iterPos_ = 0;
  std::vector<uint8_t> indexCopy_;
  CopyArena ownCopies_;
  CopyArena* copies_ = nullptr;  // the shared arena, or ownCopies_ while another pass has it
  std::vector<std::pair<size_t, size_t>> dataCopies_;  // offset and size in copies_, by file number
};

// What is said of an index that is there but has no readable header.
std::string DamagedIndexText(const std::string& indexPath);
// What is said of live records a pass could not read: their count and first keys.
std::string UnreadableRecordsText(const std::string& indexPath, const std::vector<std::string>& keys);
// Last-write time of the stem's stamp file in the folder, -1 when it is missing.
int64_t GetDbChangeStamp(const std::string& folder, const std::string& stem);
// Last-write time of folder\name, -1 when missing.
int64_t GetFileWriteStamp(const std::string& folder, const std::string& name);

}  // namespace dh
