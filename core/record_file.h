// A file of records behind 6-byte headers {u16 state (0 live, 1 deleted), u32 length}:
// the base of the message stores, the remote request queue and the download log. Records
// are never moved or removed; a deleted record's place is reused by the next record of
// the same length. Every change holds an exclusive flock on the file for its duration, so
// two programs appending at once lose nothing and a reader never "repairs" a record that a
// peer is still writing.
//
// After a power cut a file may end in what the file system kept of appends it had not
// finished: a grown length whose bytes read as zeros. Every store's records have a length
// of their own, so a header of six zero bytes (live, length 0) is never written; where one
// stands, the records end, and it and everything behind it are an unfinished append. No
// read counts it, and the next add cuts it off and writes in its place. Appends write header
// and body in one write at the end, so a cut leaves either the whole record, a shorter file
// (a damaged tail, closed off as a deleted record by the next writer) or such zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/textfile.h"
#include "platform/beside_work.h"

namespace dh {

// Each record of the file starts with {16-bit state, 32-bit length}.
constexpr size_t kRecordFileHeaderSize = 6;
// Positions in a record file are signed 32-bit: no store file can be longer.
constexpr size_t kMaxRecordFileBytes = 0x7FFFFFFF;
constexpr uint16_t kRecordLive = 0;
constexpr uint16_t kRecordDeleted = 1;

// One element of a chain handed to WriteAll.
struct RecordRef {
  const uint8_t* record;
  uint32_t length;
};

class CRecordAddBatch;
class PlatformContext;

// The file a sequential read began in, by device and inode: the file whose places it gave.
struct RecordFileIdentity {
  bool known = false;
  uint64_t device = 0, inode = 0;
};

class CRecordFile {
 public:
  // No path when name is null; "%s\%s" of folder and sub-folder when a sub-folder is given.
  CRecordFile(const char* name, const char* folder, const char* subFolder = nullptr);
  virtual ~CRecordFile();
  CRecordFile(const CRecordFile&) = delete;
  CRecordFile& operator=(const CRecordFile&) = delete;

  // Sets the path ("%s\%s" of folder and name, or the name alone); does not close the file.
  virtual void SetFileName(const char* name, const char* folder);
  // Non-zero when the new record replaces the stored one (AddOrReplace). Never, here. A
  // match may change the new record before it is written (a copy of the caller's).
  virtual int Match(uint8_t* newRecord, const uint8_t* stored, uint32_t length);
  // Non-zero when the stored record is the one the key names (Find). Here: equal bytes.
  virtual int IsSameRecord(const uint8_t* key, const uint8_t* stored, uint32_t length);
  // What IsSameRecord compares, as a key: records it takes for the same have equal keys.
  // Here (equal bytes) the bytes. A take-out whose place a replaced store no longer holds
  // looks the record up by it.
  virtual std::string SameRecordKey(const uint8_t* record, uint32_t length) const {
    return std::string(reinterpret_cast<const char*>(record), length);
  }
  // True when SameRecordKey leaves out part of the record, so that two live records may
  // share it. A sequential read then keeps the records it gave as it read them, by place,
  // until the next read (unless keepReads is off): in a replaced store they tell the record
  // read from another of its key.
  virtual bool LooseSameRecordKey() const { return false; }
  // True when Match is "the stored record has the new one's MatchKey", and a matched
  // record stays as it is stored: the adds of such a store can then use a CRecordAddBatch's
  // index of the file.
  virtual bool MatchesEqualBytes() const { return false; }
  // What Match compares, for such a store: here the record's bytes.
  virtual std::string MatchKey(const uint8_t* record, uint32_t length) const {
    return std::string(reinterpret_cast<const char*>(record), length);
  }

  int Open();
  int OpenOrCreate();
  int Close();

  // 1 written, 0 the file could not be opened or created, or the write failed.
  int AddOrReplace(const uint8_t* record, uint32_t length, bool append);
  // 1 every record of the chain was written, 0 otherwise.
  int WriteAll(const std::vector<RecordRef>& chain);
  // The file must be open. Writes into the first deleted record of the same length at or
  // after start, else at the end. 1 written, 0 the write failed.
  int AddAt(const uint8_t* record, uint32_t length, int64_t start);
  // 1 when a record was marked deleted.
  int Find(const uint8_t* key, uint32_t length, int64_t position);
  // Marks deleted the first live record that IsSameRecord matches with the key (or the one
  // at position, when position >= 0); 1 when one was. Records never move within a file: a
  // place that no longer holds the record means another took it out. But where the place
  // is of a file the store's name no longer names (the places' file, ReadFrom, is known and
  // a trim wrote the store's newest into a new file since), the record is found where it
  // stands now, by SameRecordKey in an index of the file made once for all such take-outs
  // of this object. Among the live records of its key there, the one holding the bytes
  // this object's read gave at position is it, else one holding the key's bytes, else the
  // only one; where two or more hold the key and none of those bytes, nothing is taken
  // (0): the record waits for a later pass rather than another being taken for it.
  int DeleteMatching(const uint8_t* key, uint32_t length, int64_t position = -1) {
    return Find(key, length, position);
  }
  // Marks deleted the record at position, only where that place still holds these bytes:
  // the drop of a copy, whose original stays (a replaced store holds the two as one record).
  int MarkDeletedAt(const uint8_t* record, uint32_t length, int64_t position);
  bool ReadAt(int64_t position, uint32_t length, uint8_t* body);
  bool UpdateAt(const uint8_t* record, uint32_t length, int64_t position);

  // Sequential read: positions of live records of this length, -1 at the end. A read ends
  // where this object has opened another file at the name meanwhile (a store replaced): the
  // rest waits for the next read.
  int64_t LoadAndReadFirst(uint8_t* body, uint32_t length);
  int64_t ReadNext(uint8_t* body, uint32_t length);
  // The file whose places the last read gave, and, for places another object read, that
  // object's: take-outs and updates by place here then follow the store as its read did.
  const RecordFileIdentity& ReadFrom() const { return readFrom_; }
  // Where from is another file than this object's last read was of, the records that read
  // kept are let go: its places are not from's.
  void SetReadFrom(const RecordFileIdentity& from);

  void Delete();
  // Deletes the file, under its lock, only when it holds no live record; true when it is
  // gone (or was never there). A record that another writer added meanwhile keeps it.
  bool DeleteIfEmpty();
  // UpdateAt, but only over a live record of that length that IsSameRecord matches with
  // the new one, checked under the lock: a record deleted meanwhile and its place reused
  // by another is left alone. In a store replaced since the place was read, the record is
  // found where it stands now, as DeleteMatching finds it (the new record's bytes standing
  // for the key's): where that finds none, nothing is written (false).
  bool UpdateAtIfSame(const uint8_t* record, uint32_t length, int64_t position);
  // The file's last-write time in seconds (low 32 bits), -1 when there is no file.
  int32_t GetFileSize();
  int32_t GetWriteStamp() { return GetFileSize(); }
  // Lists the file for the next sync as if it had just been written: a record it was found
  // holding may be relied on, and a run killed before its sync may have left that record
  // only in the page cache.
  void ListForSync();
  // Flushes the file and its folder entry to the disk; true when both are durable (or
  // there is no file). Used before telling a peer that what was written may be dropped.
  bool Sync();

  const std::string& Path() const { return path_; }
  bool HasPath() const { return hasPath_; }
  bool IsOpen() const { return open_ != 0; }

  uint8_t otherLength = 0;  // a sequential read passed over a live record of another length
  int32_t cacheEnabled = 1;
  // Off for a read that takes out and updates nothing by place (a file taken in once, start
  // to end): it keeps none of the records it gives. Set before LoadAndReadFirst.
  bool keepReads = true;
  int32_t unopenable = 0;  // an open failed although the file exists

 private:
  int OpenWith(unsigned flags);
  int64_t ReadNextCached(uint8_t* body, uint32_t length);
  int64_t ReadNextFromFile(uint8_t* body, uint32_t length);
  // With the lock held: the end of the file after any damaged tail was closed off as a
  // deleted record, or -1 when the file could not be read or written.
  int64_t SoundEnd(const uint8_t* image, size_t size);
  // The same, given where a walk of the image stopped and why.
  int64_t SoundEndAfterWalk(int64_t stop, bool unfinished, bool damaged, size_t size);
  int64_t AddAtLocked(const uint8_t* record, uint32_t length, int64_t start);  // position or -1
  // AddOrReplace (not appending) through the active batch's index of this file.
  int AddIndexed(CRecordAddBatch& batch, const uint8_t* record, uint32_t length);
  // A write of this object other than an indexed add: the batch forgets what it knew.
  void NoteWrite();
  // Any write: the file is listed until SyncWrittenRecordFiles (or Sync) made it durable.
  void NoteUnsynced();
  // Cuts an unfinished append off at position; false when the file could not be cut.
  bool CutTail(int64_t position);
  void RepairTail(int64_t position);
  bool ReadImage(std::vector<uint8_t>& image);
  bool WriteHeader(int64_t position, uint16_t state, uint32_t length);
  // With the lock held: where appends go, reading no more than the records' headers.
  int64_t AppendEnd();
  // The end the last append of this program left, while the file is as it left it; else -1.
  int64_t KnownEndNow();
  void RememberEnd(int64_t end);
  bool MarkPlaceDeleted(const uint8_t* key, uint32_t length, int64_t position, bool sameRecord);
  // With the lock held: UpdateAtIfSame's write at one place.
  bool UpdatePlaceIfSame(const uint8_t* record, uint32_t length, int64_t position);
  // With the lock held, where a place did not hold the record: whether the open file is
  // known to be another than the one the places were read from.
  bool ReplacedSinceRead();
  // With the lock held: the places in the open file of live records of that length whose
  // SameRecordKey is the key's, from the index of the file (made here where it is missing
  // or of another file).
  std::vector<int64_t> PlacesNow(const uint8_t* key, uint32_t length);
  // With the lock held, in a store replaced since the read: where the record read at
  // position stands now, as DeleteMatching chooses it, or -1.
  int64_t PlaceNow(const uint8_t* key, uint32_t length, int64_t position);
  // A record a sequential read gave, kept where LooseSameRecordKey.
  void KeepRead(int64_t position, const uint8_t* body, uint32_t length);
  // The record this object's last read gave at position, as it read it; null when it gave
  // none of that length there or kept none.
  const uint8_t* RecordAsRead(int64_t position, uint32_t length) const;
  void ForgetReads();
  bool WriteRecord(int64_t position, const uint8_t* record, uint32_t length);
  bool Lock();
  void Unlock();
  void YieldBatchLock();

  std::string path_;
  bool hasPath_ = false;
  unsigned openFlags_ = 0;
  CTextFile file_;
  int32_t open_ = 0;
  bool locked_ = false;
  bool indexedWrite_ = false;
  RecordFileIdentity readFrom_;
  // The places of the live records of a replaced store, by a hash of their SameRecordKey:
  // read once for all take-outs of this object in that file.
  struct PlacesIndex;
  std::unique_ptr<PlacesIndex> places_;
  // The records the last sequential read gave (KeepRead), of one length, in the order read
  // and so by place, in blocks of a fixed count made whole at once: a read that keeps many
  // never copies what it kept before. places[i] held records[i * readLength_, ...).
  struct ReadBlock {
    std::vector<int64_t> places;
    std::vector<uint8_t> records;
  };
  std::vector<ReadBlock> readBlocks_;
  uint32_t readLength_ = 0;
  // Sequential read state.
  std::vector<uint8_t> cache_;
  bool cached_ = false;
  size_t cachePos_ = 0;
  int64_t filePos_ = 0;
};

// Makes every record file that this program wrote since it was last synced durable: each
// file, then each of their folders (a new file is only there after a cut once its folder
// entry is). True when all are. A listed file that is gone (a store deleted once empty)
// needs nothing.
bool SyncWrittenRecordFiles();
// The same for the listed ones among files (system paths, as CRecordFileWrites collects
// them): called before a peer is told it may drop what those stores hold (a message deleted
// on the modem or an FTP site, a data-server position moved on), so one call covers a whole
// batch of adds, and a store that cannot be synced holds back only what went into it. True
// when every one of them is durable (one that is not listed is). The window is pumped
// between files, and what runs meanwhile may write, sync or delete stores: a file written
// again after its sync stays listed for its writer. A file or folder that cannot be synced
// stays listed, is tried again by the next sync that names it, and is recorded once in the
// event log until it syncs; failed, when given, receives such files.
bool SyncRecordFiles(const std::set<std::string>& files, std::set<std::string>* failed = nullptr);
// SyncRecordFiles with the fsyncs beside the window thread (platform/beside_work.h), on the
// job's own BesideWork: done gets the files that could not be made durable (none: every one
// is) on the window thread, from its loop; at once when none of the files waits for a sync.
// Files written again meanwhile stay listed for their writer, as with SyncRecordFiles. When
// the work cannot start (the job's work is out), every file counts as not synced.
void SyncRecordFilesBeside(BesideWork& work, const std::set<std::string>& files,
                           std::function<void(const std::set<std::string>& failed)> done);
// How many record files wait for SyncWrittenRecordFiles.
size_t UnsyncedRecordFileCount();

// The record files this program writes while it lives, leaving out what work run from a
// pump inside its life writes (that is another piece of work's, with its own collector):
// the stores one piece of work put its messages into. Collectors nest; each collects. Made
// and ended in scope order, as the pump hook it wraps is.
class CRecordFileWrites {
 public:
  CRecordFileWrites();
  ~CRecordFileWrites();
  CRecordFileWrites(const CRecordFileWrites&) = delete;
  CRecordFileWrites& operator=(const CRecordFileWrites&) = delete;

  // System paths of the files written.
  const std::set<std::string>& Files() const { return files_; }

 private:
  friend class CRecordFile;
  bool pumping_ = false;
  std::set<std::string> files_;
  PlatformContext* ctx_ = nullptr;
  std::function<void()> outerPump_;
};

// Tests watch (and may fail) each sync: called with the system path of the file or folder
// before it is synced; false makes that sync fail. Null restores plain syncs.
using RecordSyncObserver = std::function<bool(const std::string& systemPath, bool folder)>;
void SetRecordSyncObserverForTesting(RecordSyncObserver observer);

// A run of adds into the same record files, such as an import of thousands of messages.
// AddOrReplace reads the whole file to find an equal record or a free place, so n adds
// cost n reads of a growing file. While a batch is alive, the adds of stores that replace
// only equal records keep what they learnt of each file: the first live place of every
// record by a hash of its MatchKey (core/record_key_index.h; the record a hash leads to is
// read to see that it is the one), the free places and the end. An add then costs the
// same whatever the size of the store. Each such file is opened once for the batch and
// kept open; its lock is taken at the first add and kept until the window next runs other
// work (every pump lets go of all of them, so the rest of the program and other programs
// get in between) or until another object of this program locks or deletes the file. Each
// add writes the record in one write, into exactly the place AddOrReplace would choose. The
// file is read again when it changed otherwise: a write of this program that did not go
// through the index, or a change of the file's size, times or identity by another one
// while the lock was let go. After the lock was let go the place about to be written is
// checked first, so a free place that another program has taken meanwhile is never
// written over.
// At most one batch is active; one made while another is alive does nothing but, at its
// end, let go of the locks the active one holds (a batch kept over turns of the loop then
// holds no file locked for the adds of other work).
class CRecordAddBatch {
 public:
  CRecordAddBatch();
  ~CRecordAddBatch();
  CRecordAddBatch(const CRecordAddBatch&) = delete;
  CRecordAddBatch& operator=(const CRecordAddBatch&) = delete;

  // How many times a file was read whole to build or rebuild an index.
  int Reads() const { return reads_; }
  // How many times a file was opened for the batch.
  int Opens() const { return opens_; }
  // Whether the active batch, if any, holds the file at path open: its folder was there
  // when it was opened, and a file deleted or moved since is opened again (made anew) at
  // the next add, where a missing folder fails that add.
  static bool HoldsOpen(const std::string& path);
  // Lets go of every lock the batch holds, as a pump does: a batch kept over several turns
  // of the window loop calls it before each return to the loop.
  void LetGo() { UnlockAll(); }
  // False for a batch made while another was active: it does nothing.
  bool InUse() const { return active_; }

 private:
  friend class CRecordFile;
  struct Index;
  struct Held;
  static CRecordAddBatch* Active();
  Index* Find(uint64_t dev, uint64_t ino);
  Index& Keep(uint64_t dev, uint64_t ino, std::unique_ptr<Index> index);
  void Forget(uint64_t dev, uint64_t ino);
  // The file at path, open and locked; lockedNow when the lock was (re)taken by this call,
  // so what the index knows must be checked. Null when it cannot be opened or locked.
  // The open and the lock may wait, and a wait pumps: another add of this batch may then
  // run and close, drop or replace held files (the one asked for too). Hold keeps no
  // reference into held_ across such a wait and looks the path up again after it. What it
  // returns is good until the next pump; nothing between Hold and the end of the add pumps.
  Held* Hold(const std::string& path, unsigned flags, bool& lockedNow);
  // Makes room for one more held file: the one used longest ago is let go.
  void MakeRoom();
  // Lets go of the lock on a held file (what the index knows is remembered first).
  void Unlock(Held& held);
  void UnlockAll();
  // Another object of this program is about to lock or delete a file: let go of it.
  void Yield(uint64_t dev, uint64_t ino);
  void Drop(const std::string& path);

  bool active_ = false;
  int reads_ = 0;
  int opens_ = 0;
  uint64_t uses_ = 0;
  std::map<std::pair<uint64_t, uint64_t>, std::unique_ptr<Index>> indexes_;
  std::vector<uint8_t> piece_;  // the files' bytes as their indexes are built, a piece at a time
  // Shared with a Hold in progress: whatever runs while it waits for a lock (the wait pumps)
  // may close and drop the entry, which then lives on until that Hold has let it go.
  std::map<std::string, std::shared_ptr<Held>> held_;
  PlatformContext* ctx_ = nullptr;
  std::function<void()> outerPump_;
};

}  // namespace dh
