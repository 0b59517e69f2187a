// The call list: every call the station can make is a CallEntry in one of four lists.
// The main list holds one entry per logger of this installation and the recurring service
// entries of the outstations and message ports; the foreign list the loggers of other
// installations sharing the database; the active-job list one-off jobs; the remote-job
// list jobs taken from the remote request queue.
//
// Entries live on the heap and never move while listed. The scheduler lends them to comms
// channels; an entry a channel still holds in a call is never freed by a list operation:
// it is unlinked and parked until the collection hands it back (HandBack).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "comms/call_entry.h"
#include "shell/run_settings.h"

namespace dh {

class COfficeNames;
class ICommsChannel;

using EntryList = std::vector<std::unique_ptr<CallEntry>>;

// Job-type groups the list operations test.
bool IsServiceJob(int jobType);  // 4, 8, 15..21: kept through a rebuild
bool IsOneOffJob(int jobType);   // 1..3, 5..7, 9..12: block a rebuild
// Request letter to job type: 'M' 6, 'S' 12, 'T' 10, 'a' 13, 'm' 14, anything else 1.
int JobTypeForLetter(char letter);

// The schedule state as stored: 16 bytes, little-endian.
constexpr size_t kScheduleStateSize = 16;
void EncodeScheduleState(const CallEntry& e, uint8_t out[kScheduleStateSize]);
void DecodeScheduleState(const uint8_t in[kScheduleStateSize], CallEntry& e);

enum PortRequest : int {
  kReqSmsService = 0,
  kReqFtpUpload,
  kReqDataServerPost,
  kReqLongMessageService,
  kReqFtpSmsFetch,
  kReqGprsFtpFetch,
  kReqFolderImport,
  kReqDataServerFetch,
  kPortRequestKinds
};

class CCallList {
 public:
  CCallList(const std::string& dataFolder, const RunSettings* runSettings, const COfficeNames* officeNames);
  virtual ~CCallList();
  CCallList(const CCallList&) = delete;
  CCallList& operator=(const CCallList&) = delete;

  // ---- lists ---------------------------------------------------------------------------
  const EntryList& MainList() const { return main_; }
  const EntryList& ForeignList() const { return foreign_; }
  const EntryList& ActiveJobs() const { return active_; }
  const EntryList& RemoteJobs() const { return remote_; }
  const std::vector<std::string>& SiteList() const { return sites_; }
  const std::string& DataFolder() const { return dataFolder_; }
  const std::string& RemoteRequestFolder() const { return remoteFolder_; }

  enum ListId { kMainList, kForeignList, kActiveList, kRemoteList };

  // Appends a copy of the entry to the main list; the copy owns its own texts.
  CallEntry* AppendEntry(const CallEntry& entry);
  // 1 when the entry was in the list and was unlinked. With free it is freed (parked while
  // a channel holds it); without, it stays alive, unlisted, until handed back.
  int UnlinkEntry(const CallEntry* entry, ListId list, bool free);
  int RemoveMainEntry(const CallEntry* entry);
  static CallEntry* FindEntryById(const EntryList& list, const std::string& id);

  void FreeActiveJobs();
  void FreeRemoteJobs();
  void FreeForeignList();
  void FreeSiteList() { sites_.clear(); }

  // ---- port requests ---------------------------------------------------------------------
  void ClearPortRequests();
  void RequestSmsService(int slot) { SetRequest(kReqSmsService, slot); }
  void RequestFtpUpload(int slot) { SetRequest(kReqFtpUpload, slot); }
  void RequestDataServerPost(int slot) { SetRequest(kReqDataServerPost, slot); }
  void RequestLongMessageService(int slot) { SetRequest(kReqLongMessageService, slot); }
  void RequestFtpSmsFetch(int slot) { SetRequest(kReqFtpSmsFetch, slot); }
  void RequestGprsFtpFetch(int slot) { SetRequest(kReqGprsFtpFetch, slot); }
  void RequestFolderImport(int slot) { SetRequest(kReqFolderImport, slot); }
  void RequestDataServerFetch(int slot) { SetRequest(kReqDataServerFetch, slot); }
  int HasFtpUploadPort() const;
  int PortRequested(int kind, int slot) const;

  // ---- own number, stamps, availability --------------------------------------------------
  void SetOwnId(const char* text);
  // Empty when none is set, it is empty, or it starts with a carriage return.
  std::string GetOwnId() const;
  int64_t GetChangeStamp() const { return changeStamp_; }
  // Counts every entry taken out of a list (unlinked, freed, a list emptied or rebuilt):
  // a window holding entry addresses compares it with the stamp before it touches them,
  // since many removals leave the database stamp as it was.
  uint64_t RemovalCount() const { return removals_; }
  void MarkPortTypeAvailable(int portType);
  void MarkAllAvailable();

  // base + interval x ((now - base) / interval + 1), in 64 bits; an interval of 0 or less
  // counts as a day.
  static int64_t NextSlotTime(int64_t now, int64_t base, int64_t interval);
  // Midnight plus the configured time of day of outstation "KLT n", a day later when that
  // lies before now.
  static int64_t NextOutstationTime(const CallEntry& entry, int64_t now, int64_t midnight);

  // The computer's clock was stepped by `seconds` (negative: set back): every pending due
  // time moves with it, so a call due in a minute is due in a minute still. The due time
  // of a range job is a place in the logger's data, not a time of the clock: it stays.
  void MoveDueTimes(int64_t seconds);
  // Set back by `seconds` (negative) from `before` to `now`: a logger whose base time had
  // come and now lies ahead has begun its schedule, which runs on at its interval from the
  // base moved back with the clock, not from its first call again once the clock is there.
  // Kept over reloads until the clock reaches the base its record holds, or the record's
  // base changes.
  void MoveComeBaseTimes(int64_t seconds, int64_t before, int64_t now);

  // ---- jobs ------------------------------------------------------------------------------
  // Queues a copy of the entry as a job unless an equal job is queued already. rangeStart
  // and rangeEnd are packed times (or null), used by letters 'a' and 'm'.
  void QueueJob(const CallEntry& entry, char letter, int64_t dueTime, int32_t period, const uint8_t* rangeStart,
                const uint8_t* rangeEnd, int32_t step);
  // The job copy, or null when the entry cannot become that job.
  std::unique_ptr<CallEntry> CopyAsJob(const CallEntry& entry, int jobType, int64_t dueTime, int32_t period,
                                       const uint8_t* rangeStart, const uint8_t* rangeEnd, int32_t step) const;
  // Takes a job out of the active or remote list; 0 when it stays.
  int RemoveJob(CallEntry* entry, bool checkRelease, int64_t reachedTime);
  // 1 when no channel keeps the entry from being freed; the base class always answers 1.
  virtual int CanReleaseEntry(CallEntry* entry) { return 1; }
  std::unique_ptr<CallEntry> CreateSmsTextJob(const std::string& number, const std::string& text, int64_t now) const;
  std::unique_ptr<CallEntry> CreateBinarySmsJob(const std::string& id, const std::string& number,
                                                const uint8_t* bytes, int length, int64_t now) const;
  // ---- remote requests (remote_requests.cpp) -----------------------------------------------
  // Site 0: rebuilds the remote-job list (the scheduler's jobs of this installation's
  // loggers) from the own queue when the file changed. Site k: copies of the requests for
  // the loggers of the k-th other site, for the Call List window's page to show; the
  // scheduler's jobs stay as they are. 1 when a list was rebuilt.
  int LoadRemoteRequests(int siteIndex = 0);
  // 1 when the queue changed since the scheduler's last load.
  int IsRemoteQueueChanged() const;
  // The jobs a page of site k shows: the remote-job list for site 0, else the copies.
  const EntryList& RemoteJobsOfSite(int siteIndex) const { return siteIndex == 0 ? remote_ : shownRemote_; }
  CallEntry* AppendRemoteJob(std::unique_ptr<CallEntry> job);
  // Unlinks a finished remote job, deletes its request and frees it; 1 when it was there
  // (in the list, or parked in a call when a reload rebuilt the list).
  int CompleteRemoteJob(CallEntry* entry);

  // ---- lent entries ----------------------------------------------------------------------
  // The collection (or whoever unlinked it without freeing) is done with an entry: an
  // entry unlinked while a channel held it, or kept by UnlinkEntry, is freed now.
  void HandBack(CallEntry* entry);
  // Entries unlinked while lent, waiting to be handed back.
  size_t ParkedCount() const { return parked_.size(); }

  // ---- building (call_list_build.cpp) ----------------------------------------------------
  // 1 when built; 0 when refused (a one-off job is listed, or a build is under way). Timers
  // run between records (the pump); the old lists stay whole until the last record is read.
  int BuildFromDatabase(bool useStateFiles);
  int ClearMainList(bool checkJobs, bool freeServiceEntries);
  void CreateServiceEntries(int64_t now, int64_t midnight);
  void MakeEntryFromRecord(CallEntry& entry, const uint8_t* record, const std::string& id, int callInClass,
                           int64_t now, bool useStateFiles);
  void ReadCallState(CallEntry& entry, int64_t now, bool useStateFiles);
  // The base time moved back by a step of the clock in place of the record's (above).
  void UseMovedBaseTime(CallEntry& entry, int64_t now);
  // Every listed entry's schedule from its state file again (this instance becomes the
  // active one), none due further off than its interval from now (the partner's clock may
  // have run ahead of ours) unless its base time is still to come. Timers run between the
  // files; the schedules change together at the end.
  // 0 when refused: a build or another such read is under way.
  int ReadAllCallStates(int64_t now, bool useStateFiles);
  void WriteCallState(const CallEntry& entry);
  int IsDatabaseChanged() const;
  // The schedule-state file of an entry ("R<id>.acl" in its folder, the id sanitised), and
  // its mirror copy under the partner's data folder.
  static std::string ScheduleStatePath(const CallEntry& entry);
  static std::string MirrorScheduleStatePath(const CallEntry& entry, const std::string& mirrorFolder);

 protected:
  // True while some channel holds the entry as its current call.
  virtual bool IsEntryLent(const CallEntry* entry) const { return false; }
  // Frees an unlinked entry, or parks it while a channel still holds it.
  void Dispose(std::unique_ptr<CallEntry> entry);
  // Takes back every entry of a list that a ready channel only holds, then disposes of
  // them all.
  void DisposeAll(EntryList& list);
  int UnlinkFrom(const CallEntry* entry, EntryList& list, bool free);
  EntryList& List(ListId id);

 private:
  void SetRequest(int kind, int slot);
  void FreeParkedNoLongerLent();
  bool OneOffJobListed() const;
  // Unlinks the main list's entries (the service entries stay unless asked) and hands
  // them over, not yet disposed of.
  EntryList TakeMainEntries(bool freeServiceEntries);
  // Disposes of the entries of a list a step at a time, pumping between the steps.
  void DisposeInSteps(EntryList& list);
  bool JobsEqual(const CallEntry& queued, const CallEntry& job) const;

  std::string ownId_;
  bool ownIdSet_ = false;
  EntryList main_, foreign_, active_, remote_;
  EntryList parked_;  // unlinked while lent; freed once no channel holds them
  EntryList kept_;    // unlinked without freeing; freed when handed back
  std::vector<std::string> sites_;
  std::string dataFolder_;
  // By logger id: the base time of its record, and that base moved back with the clock.
  struct MovedBase {
    int32_t stored;
    int32_t moved;
  };
  std::unordered_map<std::string, MovedBase> movedBases_;
  std::string remoteFolder_;
  int32_t requests_[kPortRequestKinds][32] = {};
  const RunSettings* runSettings_;
  int64_t remoteChange_ = 0;
  std::vector<const CallEntry*> parkedRemote_;  // remote jobs a reload parked in a call
  // Copies of another site's requests (LoadRemoteRequests(k), k != 0): shown, never called.
  EntryList shownRemote_;
  int64_t changeStamp_ = -1;
  uint64_t removals_ = 0;
  bool building_ = false;
  const COfficeNames* officeNames_;
};

// The main frame's call list: an entry can be released unless a ready channel holds it
// in a call. The channels are the frame's 32 slots (null where a slot has none).
class CDialhomeCallList : public CCallList {
 public:
  CDialhomeCallList(const std::string& dataFolder, const RunSettings* runSettings, const COfficeNames* officeNames,
                    ICommsChannel* const* channels = nullptr);
  void SetChannels(ICommsChannel* const* channels) { channels_ = channels; }
  int CanReleaseEntry(CallEntry* entry) override;

 protected:
  bool IsEntryLent(const CallEntry* entry) const override;

 private:
  ICommsChannel* const* channels_;
};

// A change stamp of the logger database that moves with every write (not once a second):
// the stamp file is recreated by each write, so its time to the nanosecond, its status
// change time and its inode together tell writes apart. -1 when the file is missing.
int64_t ReadDbChangeStamp(const std::string& dataFolder);

// The site that owns a logger (its record's owner field).
std::string LoggerOwnerSite(const uint8_t* loggerRecord);

}  // namespace dh
