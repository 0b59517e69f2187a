// Building the call list from the logger database, and the schedule-state files that
// carry each logger's schedule across restarts and to the partner installation.
#include <algorithm>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "core/archive_file.h"
#include "core/config.h"
#include "core/datetime.h"
#include "core/language_text.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/logger_types.h"
#include "core/office_names.h"
#include "core/record_db.h"
#include "core/telemetry_map.h"
#include "core/failure_record.h"
#include "core/retry_bound.h"
#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/textformat.h"
#include "shell/call_list.h"
#include "shell/event_log.h"

namespace dh {

namespace {

// Logger record places read here.
constexpr size_t kRecModel = 0;
constexpr size_t kRecName = 9, kRecNameWidth = 51;
constexpr size_t kRecBaudCode = 60;
constexpr size_t kRecConnection = 61;
constexpr size_t kRecPhone = 78, kRecPhoneWidth = 31;
constexpr size_t kRecDialOption = 109;
constexpr size_t kRecAutoCalling = 110;
constexpr size_t kRecBaseTime = 112;
constexpr size_t kRecInterval = 116;
constexpr size_t kRecDataNumber = 316, kRecDataNumberWidth = 32;
constexpr size_t kRecOwnerSite = 5584, kRecOwnerSiteWidth = 20;
constexpr size_t kRecSmsNumber = 12418, kRecSmsNumberWidth = 31;

// The setup file block that says whether a calling-in logger calls every day.
constexpr uint8_t kTagDailyCallIn = 80;
constexpr uint8_t kSubDailyCallIn = 255;

int64_t SafeInterval(int64_t interval) { return interval > 0 ? interval : 86400; }

int CallInClassOf(int model, bool autoCalling) {
  switch (model) {
    case 10: case 50: case 51: case 52: case 60: case 62: case 65: return autoCalling ? 2 : 1;
    case 12: case 13: case 63: case 67: case 68: case 69: case 72: return autoCalling ? 4 : 3;
    default: return 0;
  }
}

uint8_t PortTypeOf(int connection, int model) {
  switch (connection) {
    case 0: return model == 64 ? 11 : 0;
    case 2: return model == 64 ? 12 : 8;
    case 3: return 9;
    case 5: return 17;
    default: break;
  }
  switch (model) {
    case 64: return 13;
    case 96: return 3;
    case 97: return 4;
    case 98: return 5;
    case 99: return 7;
    case 112: case 113: return 2;
    case 128: return 6;
    default: return 1;
  }
}

// Clears a flag of work under way when the work ends, however it ends.
struct BusyFlag {
  bool& flag;
  ~BusyFlag() { flag = false; }
};

bool MirrorOn() { return Config().GetRecord().U8(cfg::kMirror) != 0; }

// Writes bytes at an offset of a file, creating it when missing; false when it cannot
// be opened.
bool WriteAt(const std::string& path, size_t offset, const uint8_t* bytes, size_t n) {
  CTextFile f;
  if (!f.OpenWithRetry(path, OpenFlag::kWrite | OpenFlag::kCreate | OpenFlag::kNoTruncate |
                                 OpenFlag::kShareDenyNone | OpenFlag::kBinary))
    return false;
  const bool ok = f.Seek(int64_t(offset), SEEK_SET) >= 0 && f.Write(bytes, n);
  f.Close();
  return ok;
}

}  // namespace

std::string CCallList::ScheduleStatePath(const CallEntry& e) {
  return JoinPath(e.LoggerFolder, "R" + SanitizePathPart(e.LoggerId) + "." + kScheduleStateExt);
}

std::string CCallList::MirrorScheduleStatePath(const CallEntry& e, const std::string& mirrorFolder) {
  const std::string id = SanitizePathPart(e.LoggerId);
  const std::string folder = BuildLoggerPathPrefix(mirrorFolder, nullptr, nullptr, &id);
  return JoinPath(folder, "R" + id + "." + kScheduleStateExt);
}

bool CCallList::OneOffJobListed() const {
  return std::any_of(main_.begin(), main_.end(), [](const auto& e) { return IsOneOffJob(e->JobType); });
}

EntryList CCallList::TakeMainEntries(bool freeServiceEntries) {
  FreeParkedNoLongerLent();
  EntryList kept, gone;
  for (auto& e : main_) {
    if (IsServiceJob(e->JobType) && !freeServiceEntries) {
      kept.push_back(std::move(e));
    } else {
      gone.push_back(std::move(e));
    }
  }
  main_ = std::move(kept);
  if (!gone.empty()) ++removals_;
  return gone;
}

void CCallList::DisposeInSteps(EntryList& list) {
  constexpr size_t kStep = 2000;
  while (!list.empty()) {
    const size_t n = std::min(kStep, list.size());
    EntryList step(std::make_move_iterator(list.end() - long(n)), std::make_move_iterator(list.end()));
    list.resize(list.size() - n);
    DisposeAll(step);
    if (!list.empty()) Ctx().Pump();
  }
}

int CCallList::ClearMainList(bool checkJobs, bool freeServiceEntries) {
  if (checkJobs && OneOffJobListed()) return 0;
  EntryList gone = TakeMainEntries(freeServiceEntries);
  DisposeAll(gone);
  return 1;
}

void CCallList::CreateServiceEntries(int64_t now, int64_t midnight) {
  const ConfigRecord& r = Config().GetRecord();
  for (int n = 1; n <= 4; ++n) {
    if (!OutstationOn(r, n)) continue;
    CallEntry e;
    InitEntry(e);
    e.LoggerId = StrPrintf("KLT %d", n);
    e.LoggerName = "";
    e.ModelCode = 112;
    e.PortType = 2;
    e.Interval = 86400;
    e.BaudRate = 9600;
    for (int s = 0; s < cfg::kPortSlots; ++s) {
      const size_t at = cfg::kPortTable + 3 * size_t(s);
      if (r.U8(at) == 1 && r.U8(at + 2) == 2) e.BaudRate = BaudCodeToRate(r.U8(at + 1));
    }
    e.BaseTime = e.DueTime = int32_t(NextOutstationTime(e, now, midnight));
    e.JobType = kJobOutstationCall;
    AppendEntry(e);
  }

  // The message ports' slots run from midnight at the polling interval, which has no
  // default worth dividing by when it is 0.
  const int64_t interval = SafeInterval(r.I32(shellcfg::kMessagePollInterval));
  const int64_t firstSlot = midnight + interval * ((now - midnight) / interval + 1);
  auto portEntry = [&](int slot, std::string id, std::string name, uint8_t portType, uint8_t jobType, int baud) {
    CallEntry e;
    InitEntry(e);
    e.LoggerId = std::move(id);
    e.LoggerName = std::move(name);
    e.ModelCode = 63;
    e.PortType = portType;
    e.BaudRate = baud;
    e.JobType = jobType;
    e.PinnedPort = int8_t(slot);
    e.Interval = int32_t(interval);
    e.BaseTime = e.DueTime = int32_t(firstSlot);
    AppendEntry(e);
  };
  for (int s = 0; s < 32; ++s) {
    if (!requests_[kReqSmsService][s] && !requests_[kReqFtpUpload][s] && !requests_[kReqDataServerPost][s]) continue;
    const uint8_t job = requests_[kReqFtpUpload][s]        ? kJobSmsServiceFtpUpload
                        : requests_[kReqDataServerPost][s] ? kJobSmsServiceDataServerPost
                                                           : kJobSmsService;
    portEntry(s, FormatText(Txt(599), s + 1), Txt(600), 9, job,
              BaudCodeToRate(r.U8(cfg::kPortTable + 3 * size_t(s) + 1)));
  }
  struct Kind {
    int request, text;
    uint8_t portType, jobType;
  };
  const Kind kinds[] = {{kReqLongMessageService, 1085, 14, kJobLongMessageService},
                        {kReqFtpSmsFetch, 1098, 15, kJobFtpSmsFetch},
                        {kReqGprsFtpFetch, 763, 18, kJobGprsFtpFetch},
                        {kReqFolderImport, 763, 21, kJobFolderImport},
                        {kReqDataServerFetch, 1207, 19, kJobDataServerFetch}};
  for (const Kind& k : kinds)
    for (int s = 0; s < 32; ++s)
      if (requests_[k.request][s]) portEntry(s, Txt(k.text), Txt(1087), k.portType, k.jobType, 9600);
}

void CCallList::ReadCallState(CallEntry& e, int64_t now, bool useStateFiles) {
  const uint8_t spare = e.ScheduleSpare;
  e.RetryCount = 0;
  e.LastCallTime = 0;
  e.LastGoodCallTime = 0;
  e.ResultCode = 0;
  e.DueTime = 0;
  e.ScheduleSpare = spare;
  if (!useStateFiles) {
    e.DueTime = e.BaseTime;
    return;
  }
  File f;
  if (!f.Open(ScheduleStatePath(e), OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary)) {
    e.DueTime = e.BaseTime;
    return;
  }
  uint8_t bytes[kScheduleStateSize] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const size_t r = f.Read(bytes + got, sizeof bytes - got);
    if (r == 0) break;
    got += r;
  }
  f.Close();
  DecodeScheduleState(bytes, e);
  if (got < kScheduleStateSize || e.BaseTime > e.DueTime) {
    e.DueTime = e.BaseTime;
    return;
  }
  if (e.RetryCount > 0) return;
  const int64_t interval = SafeInterval(e.Interval);
  if (e.BaseTime > now) {
    e.DueTime = e.BaseTime;
  } else if (e.DueTime > now) {
    const int64_t sinceBase = now - e.BaseTime;
    e.DueTime = int32_t(sinceBase % interval == 0 ? now : e.BaseTime + interval * (sinceBase / interval + 1));
  }
  if (e.RetryCount == -1 && runSettings_ && runSettings_->calling == kCallingActive) {
    e.RetryCount = 0;
    e.DueTime = int32_t(now);
  }
}

int CCallList::ReadAllCallStates(int64_t now, bool useStateFiles) {
  if (building_) return 0;
  building_ = true;
  BusyFlag done{building_};
  // Each entry's schedule is read into a copy, timers running between the files; the
  // schedules are put in place together at the end, so that whatever runs meanwhile sees
  // the old ones, never half of the new.
  struct Read {
    CallEntry* entry;
    std::string id;
    uint8_t state[kScheduleStateSize];
  };
  std::vector<Read> reads;
  reads.reserve(main_.size());
  for (auto& e : main_) reads.push_back({e.get(), e->LoggerId, {}});
  // An entry unlinked meanwhile is skipped; the live set is made again only when
  // something was removed.
  std::unordered_set<const CallEntry*> live;
  bool removed = false;
  uint64_t removalsSeen = removals_;
  const auto stillListed = [&](const Read& r) {
    if (removals_ != removalsSeen) {
      live.clear();
      for (auto& e : main_) live.insert(e.get());
      removalsSeen = removals_;
      removed = true;
    }
    return r.entry && (!removed || (live.count(r.entry) != 0 && r.entry->LoggerId == r.id));
  };
  for (Read& r : reads) {
    if (!stillListed(r)) {
      r.entry = nullptr;
      continue;
    }
    CallEntry copy = *r.entry;
    ReadCallState(copy, now, useStateFiles);
    // The files were written by the partner, on its clock: one that ran ahead of ours left
    // due times (a retry's too) further off than the entry's interval, and the logger would
    // wait past it. A base time still to come is the operator's and stays.
    const int64_t interval = SafeInterval(copy.Interval);
    if (copy.BaseTime <= now && copy.DueTime > now + interval) copy.DueTime = int32_t(now + interval);
    EncodeScheduleState(copy, r.state);
    Ctx().Pump();
  }
  for (Read& r : reads)
    if (stillListed(r)) DecodeScheduleState(r.state, *r.entry);
  return 1;
}

void CCallList::WriteCallState(const CallEntry& entry) {
  CallEntry* mainEntry = FindEntryById(main_, entry.LoggerId);
  uint8_t bytes[kScheduleStateSize];
  // A one-off job for a listed logger changes only the last good call time: writing the
  // whole state from this instance's copy would let a standby put its stale schedule over
  // the one its active partner keeps.
  const bool onlyGoodTime = mainEntry && mainEntry != &entry && IsOneOffJob(entry.JobType);
  if (mainEntry) {
    mainEntry->LastGoodCallTime = entry.LastGoodCallTime;
    EncodeScheduleState(*mainEntry, bytes);
  } else {
    EncodeScheduleState(entry, bytes);
  }
  const CallEntry& named = mainEntry ? *mainEntry : entry;
  auto write = [&](const std::string& path) {
    if (onlyGoodTime && FileExists(path)) return WriteAt(path, 6, bytes + 6, 4);
    return WriteAt(path, 0, bytes, sizeof bytes);
  };
  // The write runs in the collection, with no one to ask: a held or unwritable file is
  // waited for no longer than a tick, and a failure is recorded. The schedule is kept in
  // memory meanwhile and written again after the logger's next call.
  const ScopedRetryBound bound(kTickShareWaitMs);
  const std::string path = ScheduleStatePath(named);
  if (!write(path)) {
    RecordFailure("The call state of logger " + named.LoggerId + " could not be written to " + path + ".");
    return;
  }
  if (!MirrorOn()) return;
  const std::string mirrored = MirrorScheduleStatePath(named, Config().GetMirrorFolder());
  if (!write(mirrored))
    RecordFailure("The call state of logger " + named.LoggerId + " could not be written into the mirror at " + mirrored + ".");
}

int CCallList::IsDatabaseChanged() const {
  const int64_t stamp = ReadDbChangeStamp(dataFolder_);
  return stamp >= 0 && stamp != changeStamp_ ? 1 : 0;
}

void CCallList::MakeEntryFromRecord(CallEntry& e, const uint8_t* rec, const std::string& id, int callInClass,
                                    int64_t now, bool useStateFiles) {
  const ByteRecord r(rec, lrec::kSize);
  InitEntry(e);
  e.LoggerId = id.substr(0, 7);
  e.LoggerName = r.Text(kRecName, kRecNameWidth);
  e.CallInClass = callInClass;
  e.ModelCode = r.U8(kRecModel);
  e.Interval = r.I32(kRecInterval) != 0 ? r.I32(kRecInterval) : 86400;
  e.BaseTime = r.I32(kRecBaseTime);
  UseMovedBaseTime(e, now);
  e.JobType = kJobLoggerCall;
  e.BaudRate = BaudCodeToRate(r.U8(kRecBaudCode));
  e.LoggerFolder = GetLoggerPathPrefix(e.LoggerId);
  ReadCallState(e, now, useStateFiles);
  e.FrameType = (e.ModelCode == 112 || e.ModelCode == 113) ? 0 : 1;
  e.TelephoneNumber = r.Text(kRecPhone, kRecPhoneWidth);
  e.SmsNumber = r.Text(kRecSmsNumber, kRecSmsNumberWidth);
  if (e.SmsNumber.empty()) e.SmsNumber = e.TelephoneNumber;
  e.DataNumber = r.Text(kRecDataNumber, kRecDataNumberWidth);
  e.DialOption = r.U8(kRecDialOption);
  e.PortType = PortTypeOf(r.I8(kRecConnection), e.ModelCode);
  if (e.CallInClass != 0 && (e.PortType == 0 || e.PortType == 17)) {
    std::vector<uint8_t> block(kMaxBlockPayload);
    CArchiveFile archive;
    const std::string setup = JoinPath(e.LoggerFolder, "R" + SanitizePathPart(e.LoggerId) + "." + kSetupFileExt);
    if (archive.ReadBlock(setup, kTagDailyCallIn, kSubDailyCallIn, block.data(), 1, uint32_t(block.size()), false) > 0)
      e.DailyCallInExpected = block[0] != 0 ? 1 : 0;
  }
  e.Priority = 0;
}

std::string LoggerOwnerSite(const uint8_t* loggerRecord) {
  return CLoggerRecord(loggerRecord, kRecOwnerSite + kRecOwnerSiteWidth).Text(kRecOwnerSite, kRecOwnerSiteWidth);
}

int CCallList::BuildFromDatabase(bool useStateFiles) {
  // The build lets timers run between records; a build asked for from one of them finds
  // this one under way.
  if (building_ || OneOffJobListed()) return 0;
  building_ = true;
  BusyFlag done{building_};

  uint8_t packed[6];
  const int64_t now = Config().GetTimeStamp(packed);
  const int64_t midnight = DateToDayStart(packed[5], packed[4], packed[3]);

  // The database is read a record at a time: a large one is never held whole in memory,
  // and no lock on it is held while other work runs between records.
  CRecordDb db;
  db.OpenLoggerDb(dataFolder_, false);
  db.SetReadByRecord(true);
  if (main_.empty()) CreateServiceEntries(now, midnight);
  const int64_t stamp = ReadDbChangeStamp(dataFolder_);

  const ConfigRecord& cr = Config().GetRecord();
  const std::string ownSite = cr.Text(cfg::kSiteIdentity, 20);
  // The new entries are gathered aside: until the last record is read, whoever looks at
  // the lists between records finds the old ones whole.
  EntryList own, foreign;
  std::vector<std::string> sites{ownSite};

  std::unique_ptr<TelemetryMap> map;
  if (cr.U8(shellcfg::kTelemetryMapSwitch) != 0)
    map = LoadTelemetryMap(dataFolder_, cr.Text(shellcfg::kTelemetryMapName, shellcfg::kTelemetryMapNameWidth));

  CLoggerRecord record;
  std::string key;
  for (int more = db.ReadFirstLoggerRecord(record.data(), &key); more == kIterRecord;
       more = db.ReadNextLoggerRecord(record.data(), &key)) {
    Ctx().Pump();
    if (!LoggerHasEnabledOffice(record, officeNames_ ? officeNames_->Table() : nullptr)) continue;
    const std::string id = record.Identity();
    if (map)
      if (const char* number = FindTelemetryMapEntry(map.get(), id)) record.SetText(kRecPhone, kRecPhoneWidth, number);
    const bool autoCalling = record.U8(kRecAutoCalling) == 1;
    const int callInClass = CallInClassOf(record.U8(kRecModel), autoCalling);
    auto e = std::make_unique<CallEntry>();
    MakeEntryFromRecord(*e, record.data(), id, callInClass, now, useStateFiles);
    e->ScheduledCalling = (autoCalling || callInClass != 0) ? 1 : 0;
    const std::string owner = LoggerOwnerSite(record.data());
    if (owner == ownSite) {
      e->SiteIndex = 0;
      own.push_back(std::move(e));
    } else {
      auto it = std::find(sites.begin() + 1, sites.end(), owner);
      if (it == sites.end()) it = sites.insert(sites.end(), owner);
      e->SiteIndex = int32_t(it - sites.begin());
      foreign.push_back(std::move(e));
    }
  }
  FreeTelemetryMap(map);
  Ctx().Pump();
  // A one-off job listed while the records were read keeps the old list, as one listed
  // before would have; the next check of the database's stamp builds again.
  if (OneOffJobListed()) return 0;
  EntryList gone = TakeMainEntries(false);
  changeStamp_ = stamp;
  for (auto& e : own) main_.push_back(std::move(e));
  EntryList goneForeign;
  goneForeign.swap(foreign_);
  if (!goneForeign.empty()) ++removals_;
  foreign_ = std::move(foreign);
  sites_ = std::move(sites);
  // The old entries go a step at a time, timers running between the steps.
  Ctx().Pump();
  DisposeInSteps(gone);
  DisposeInSteps(goneForeign);
  // Records the pass could not read are left out of the list: the event log says so at
  // every load, so an unattended installation keeps a trace of each one.
  if (!db.UnreadableKeys().empty())
    WriteEventLogLine(TheEventLog(), -1, kEventDatabaseDamaged, UnreadableRecordsText(db.IndexPath(), db.UnreadableKeys()));
  return 1;
}

}  // namespace dh
