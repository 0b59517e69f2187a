/*
 * Keeps call entries in separate main, active, remote and foreign lists, builds jobs from them,
 * and removes them while a channel may still point at one. Jobs come from CopyAsJob or the SMS
 * creators, enter through QueueJob or AppendRemoteJob and leave through RemoveJob. Before
 * removing, the list-wide frees, RemoveMainEntry and RemoveJob call CanReleaseEntry, which takes
 * an entry back from a channel that has not started on it. Dispose then frees the entry, or parks
 * it while IsEntryLent finds it in a channel; later sweeps free the parked ones. CDialhomeCallList
 * answers both questions from its 32 channel slots.
 */
#include "shell/call_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "comms/channel_surface.h"
#include "core/config.h"
#include "core/logger_id.h"
#include "core/logger_types.h"
#include "core/number_match.h"
#include "platform/bytes.h"
#include "platform/paths.h"

namespace dh {

namespace {

// The rate of the baud code of the last enabled port slot whose type is one of those given.
int LastPortRate(std::initializer_list<int> types, int fallback) {
  const ConfigRecord& r = Config().GetRecord();
  int rate = fallback;
  for (int n = 0; n < cfg::kPortSlots; ++n) {
    // A slot is three bytes: enabled flag, baud code, port type. Slot 2 therefore starts 6 bytes
    // into the table.
    const size_t at = cfg::kPortTable + 3 * size_t(n);
    if (r.U8(at) != 1) continue;
    // The search goes on after a match, so a later slot overrides an earlier one and the order of
    // the given types does not matter.
    for (int t : types)
      if (r.U8(at + 2) == t) rate = BaudCodeToRate(r.U8(at + 1));
  }
  return rate;
}

}  // namespace

bool IsServiceJob(int t) { return t == kJobOutstationCall || t == kJobSmsService || (t >= 15 && t <= 21); }

bool IsOneOffJob(int t) { return (t >= 1 && t <= 3) || (t >= 5 && t <= 7) || (t >= 9 && t <= 12); }

// Case matters: 'M' and 'm' give different jobs. An unknown letter is not refused but becomes a
// forced call.
int JobTypeForLetter(char letter) {
  switch (letter) {
    case 'M': return kJobPeriodDownload;
    case 'S': return kJobSendBinarySms;
    case 'T': return kJobSendSmsText;
    case 'a': return kJobRangeCall;
    case 'm': return kJobRangePeriodDownload;
    default: return kJobForcedCall;
  }
}

// Packs the state into 16 bytes at fixed offsets: 0 retries, 1 spare, 2 last call, 6 last good
// call, 10 result, 12 due time. DecodeScheduleState reads the same offsets, so the two must change
// together.
void EncodeScheduleState(const CallEntry& e, uint8_t out[kScheduleStateSize]) {
  out[0] = uint8_t(e.RetryCount);
  out[1] = e.ScheduleSpare;
  PutI32(out + 2, e.LastCallTime);
  PutI32(out + 6, e.LastGoodCallTime);
  PutI16(out + 10, e.ResultCode);
  PutI32(out + 12, e.DueTime);
}

void DecodeScheduleState(const uint8_t in[kScheduleStateSize], CallEntry& e) {
  // The count is one signed byte: 255 reads back as -1, and only -128 to 127 survive the round
  // trip.
  e.RetryCount = int8_t(in[0]);
  e.ScheduleSpare = in[1];
  e.LastCallTime = GetI32(in + 2);
  e.LastGoodCallTime = GetI32(in + 6);
  e.ResultCode = GetI16(in + 10);
  e.DueTime = GetI32(in + 12);
}

CCallList::CCallList(const std::string& dataFolder, const RunSettings* runSettings, const COfficeNames* officeNames)
    : dataFolder_(dataFolder),
      remoteFolder_(JoinPath(dataFolder, GetAllUsersName())),
      runSettings_(runSettings),
      officeNames_(officeNames) {}

CCallList::~CCallList() = default;

// The list owns the copy. The returned address stays good while the list grows, because only the
// owning pointers move, not the entries.
CallEntry* CCallList::AppendEntry(const CallEntry& entry) {
  main_.push_back(std::make_unique<CallEntry>(entry));
  return main_.back().get();
}

// Expects an entry already taken out of its list. Parking keeps the address valid for the channel
// that still uses it.
void CCallList::Dispose(std::unique_ptr<CallEntry> entry) {
  if (!entry) return;
  if (IsEntryLent(entry.get())) {
    parked_.push_back(std::move(entry));
  }
  // otherwise the entry goes with the unique pointer
}

void CCallList::FreeParkedNoLongerLent() {
  std::erase_if(parked_, [this](const std::unique_ptr<CallEntry>& e) { return !IsEntryLent(e.get()); });
}

// The list is emptied by the swap before any entry is released, so it is already empty when the
// channels are asked. removals_ rises once for the whole list, and not at all when it was empty.
void CCallList::DisposeAll(EntryList& list) {
  FreeParkedNoLongerLent();
  EntryList taken;
  taken.swap(list);
  if (!taken.empty()) ++removals_;
  for (auto& e : taken) {
    CanReleaseEntry(e.get());  // takes the entry back from a channel that only holds it
    Dispose(std::move(e));
  }
}

// An entry found in parked_ is freed here without asking whether it is lent, so its holder must
// have let go of it. One from kept_ goes through Dispose and may be parked in turn.
void CCallList::HandBack(CallEntry* entry) {
  for (EntryList* l : {&parked_, &kept_}) {
    auto it = std::find_if(l->begin(), l->end(), [entry](const auto& e) { return e.get() == entry; });
    if (it == l->end()) continue;
    std::unique_ptr<CallEntry> e = std::move(*it);
    l->erase(it);
    if (l == &kept_) Dispose(std::move(e));
  }
  FreeParkedNoLongerLent();
}

EntryList& CCallList::List(ListId id) {
  switch (id) {
    case kForeignList: return foreign_;
    case kActiveList: return active_;
    case kRemoteList: return remote_;
    default: return main_;
  }
}

int CCallList::UnlinkEntry(const CallEntry* entry, ListId list, bool free) { return UnlinkFrom(entry, List(list), free); }

// Compares addresses only and returns 0, with removals_ unchanged, when the entry is not in this
// list. With free false the entry moves to kept_, and stays there until HandBack.
int CCallList::UnlinkFrom(const CallEntry* entry, EntryList& list, bool free) {
  auto it = std::find_if(list.begin(), list.end(), [entry](const auto& e) { return e.get() == entry; });
  if (it == list.end()) return 0;
  std::unique_ptr<CallEntry> taken = std::move(*it);
  list.erase(it);
  ++removals_;
  if (free) {
    Dispose(std::move(taken));
  } else {
    // Unlinked without freeing: the caller has the address only, so the entry is kept
    // alive until it is handed back.
    kept_.push_back(std::move(taken));
  }
  return 1;
}

int CCallList::RemoveMainEntry(const CallEntry* entry) {
  auto it = std::find_if(main_.begin(), main_.end(), [entry](const auto& e) { return e.get() == entry; });
  if (it == main_.end()) return 0;
  // The answer is not needed: an entry in a call is unlinked all the same, and Dispose parks it.
  CanReleaseEntry(it->get());
  return UnlinkFrom(entry, main_, true);
}

CallEntry* CCallList::FindEntryById(const EntryList& list, const std::string& id) {
  for (const auto& e : list)
    if (e->LoggerId == id) return e.get();
  return nullptr;
}

void CCallList::FreeActiveJobs() { DisposeAll(active_); }
void CCallList::FreeRemoteJobs() {
  // A job still in a call is parked, and when that call is collected its request goes.
  std::erase_if(parkedRemote_, [this](const CallEntry* p) {
    return std::none_of(parked_.begin(), parked_.end(), [p](const auto& e) { return e.get() == p; });
  });
  // The addresses are noted before DisposeAll empties the list. Afterwards they are only compared
  // with the parked entries, never followed, since most of the jobs may be freed by then.
  std::vector<const CallEntry*> jobs;
  for (const auto& e : remote_) jobs.push_back(e.get());
  DisposeAll(remote_);
  for (const CallEntry* p : jobs)
    if (std::any_of(parked_.begin(), parked_.end(), [p](const auto& e) { return e.get() == p; }))
      parkedRemote_.push_back(p);
}
void CCallList::FreeForeignList() { DisposeAll(foreign_); }

void CCallList::ClearPortRequests() {
  for (auto& kind : requests_) std::fill(std::begin(kind), std::end(kind), 0);
}

void CCallList::SetRequest(int kind, int slot) {
  if (kind >= 0 && kind < kPortRequestKinds && slot >= 0 && slot < 32) requests_[kind][slot] = 1;
}

int CCallList::PortRequested(int kind, int slot) const {
  return (kind >= 0 && kind < kPortRequestKinds && slot >= 0 && slot < 32) ? requests_[kind][slot] : 0;
}

int CCallList::HasFtpUploadPort() const {
  for (int s = 0; s < 32; ++s)
    if (requests_[kReqFtpUpload][s]) return 1;
  return 0;
}

void CCallList::SetOwnId(const char* text) {
  if (!text) return;
  ownId_ = text;
  ownIdSet_ = true;
}

// A text that starts with a carriage return counts as no id, just like an empty or unset one.
std::string CCallList::GetOwnId() const {
  if (!ownIdSet_ || ownId_.empty() || ownId_[0] == '\r') return std::string();
  return ownId_;
}

void CCallList::MarkPortTypeAvailable(int portType) {
  for (EntryList* l : {&main_, &foreign_})
    for (auto& e : *l)
      if (e->PortType == portType) e->PortAvailable = 1;
}

void CCallList::MarkAllAvailable() {
  for (EntryList* l : {&main_, &foreign_})
    for (auto& e : *l) e->PortAvailable = 1;
}

// Ranged jobs are passed over because their DueTime is a position within the requested range, not
// a clock time. The lower bound of 1 keeps a set time from turning into 0 or less, which this loop
// treats as not to be moved: 100 moved by -3600 gives 1.
void CCallList::MoveDueTimes(int64_t seconds) {
  for (EntryList* list : {&main_, &active_, &remote_}) {
    for (auto& e : *list) {
      if (e->JobType == kJobRangeCall || e->JobType == kJobRangePeriodDownload || e->DueTime <= 0) continue;
      e->DueTime = int32_t(std::clamp<int64_t>(e->DueTime + seconds, 1, INT32_MAX));
    }
  }
}

// Acts only on a backward step, and only on logger calls whose base lies after `now` but not after
// `before`. With before 10000, now 6400 and seconds -3600, a base of 8000 becomes 4400, while
// bases of 5000 and 12000 stay.
void CCallList::MoveComeBaseTimes(int64_t seconds, int64_t before, int64_t now) {
  if (seconds >= 0) return;
  for (auto& e : main_) {
    if (e->JobType != kJobLoggerCall || e->BaseTime <= now || e->BaseTime > before) continue;
    // Moved by an earlier step already: the record's base stays the one to come back to.
    MovedBase& moved = movedBases_.try_emplace(e->LoggerId, MovedBase{e->BaseTime, 0}).first->second;
    e->BaseTime = int32_t(std::clamp<int64_t>(e->BaseTime + seconds, 1, INT32_MAX));
    moved.moved = e->BaseTime;
  }
}

// Expects the entry to carry its record's base time. The moved base replaces it only while the
// record still has the remembered value and the clock has not reached it. With 8000 stored and
// 4400 moved, 4400 is used at 7000; from 8000 on the move is forgotten.
void CCallList::UseMovedBaseTime(CallEntry& e, int64_t now) {
  const auto it = movedBases_.find(e.LoggerId);
  if (it == movedBases_.end()) return;
  if (it->second.stored != e.BaseTime || now >= e.BaseTime) {
    movedBases_.erase(it);
    return;
  }
  e.BaseTime = it->second.moved;
}

// For a time at or after the base, gives the first slot strictly later than now. Base 1000,
// interval 600, now 2200: 1200 / 600 + 1 = 3, so 2800, although 2200 is a slot itself. An interval
// of 0 or less counts as a day.
int64_t CCallList::NextSlotTime(int64_t now, int64_t base, int64_t interval) {
  if (interval <= 0) interval = 86400;
  return base + interval * ((now - base) / interval + 1);
}

// The number in an id such as "KLT 12" selects the time of day; an id of another form uses number
// 0. A time equal to now is still today's; an earlier one goes to the next day.
int64_t CCallList::NextOutstationTime(const CallEntry& entry, int64_t now, int64_t midnight) {
  int n = 0;
  if (std::sscanf(entry.LoggerId.c_str(), "KLT %d", &n) != 1) n = 0;
  int64_t t = midnight + OutstationTimeOfDay(Config().GetRecord(), n);
  if (t < now) t += 86400;
  return t;
}

std::unique_ptr<CallEntry> CCallList::CopyAsJob(const CallEntry& entry, int jobType, int64_t dueTime, int32_t period,
                                                const uint8_t* rangeStart, const uint8_t* rangeEnd,
                                                int32_t step) const {
  const int source = entry.JobType;
  const bool ranged = jobType == kJobRangeCall || jobType == kJobRangePeriodDownload;
  // A ranged job needs its range and a step, whatever it is made from.
  if (ranged && (!rangeStart || !rangeEnd || step <= 0)) return nullptr;
  // A logger call can become any job, the two service jobs only a forced call, and the SMS jobs
  // pass whatever type is asked. Other sources pass only for a ranged job.
  const bool allowed = source == kJobLoggerCall || (source == kJobOutstationCall && jobType == kJobForcedCall) ||
                       (source == kJobSmsService && jobType == kJobForcedCall) || source == kJobSendSmsText ||
                       source == kJobDeleteSms || source == kJobSendBinarySms ||
                       (ranged && rangeStart && rangeEnd && step > 0);
  if (!allowed) return nullptr;

  auto job = std::make_unique<CallEntry>(entry);  // every text and block is the job's own
  if (job->SmsBinary.empty()) {
    job->SmsBinaryLength = 0;
    job->SmsBinaryTemplate.clear();
  } else {
    // Makes the length and the bytes agree: a length of 200 with 140 bytes held becomes 140, a
    // negative one 0. The template is never left longer than the data.
    const size_t n = size_t(std::clamp<int32_t>(job->SmsBinaryLength, 0, int32_t(job->SmsBinary.size())));
    job->SmsBinary.resize(n);
    job->SmsBinaryLength = int32_t(n);
    if (job->SmsBinaryTemplate.size() > n) job->SmsBinaryTemplate.resize(n);
  }
  job->BaseTime = job->DueTime = int32_t(dueTime);
  job->Interval = 1;
  job->FullDownload = 0;
  job->ArchiveNumber = 0;
  job->ChannelPresent.fill(0);
  job->ChannelLatestTime.fill(0);
  job->DownloadMark = -1;
  job->LoggingInterval = -1;
  job->LatestDataTime = 0;
  job->RequestedPeriod = period;
  job->RetryCount = 0;

  // The source decides before the requested type: service jobs turn into their "now" form and SMS
  // jobs keep their own type.
  if (source == kJobOutstationCall) {
    job->JobType = kJobOutstationCallNow;
  } else if (source == kJobSmsService) {
    job->JobType = kJobSmsServiceNow;
  } else if (source == kJobSendSmsText || source == kJobDeleteSms || source == kJobSendBinarySms) {
    job->JobType = uint8_t(source);
  } else {
    job->JobType = uint8_t(jobType);
  }
  // Tests the type the job ended up with, not the one asked for. For a ranged job the range start
  // replaces the dueTime passed in, and Interval holds the step.
  if ((job->JobType == kJobRangeCall || job->JobType == kJobRangePeriodDownload) && rangeStart && rangeEnd) {
    job->BaseTime = job->DueTime = int32_t(CLoggerIdCodec::PackedTimeToSeconds(rangeStart));
    job->RangeEnd = int32_t(CLoggerIdCodec::PackedTimeToSeconds(rangeEnd));
    job->Interval = step;
  }
  return job;
}

// Decides what counts as a duplicate in the queue. Ranged jobs fall to the default and match on
// the id alone, whatever their range, which lets QueueJob give a queued one its new range.
bool CCallList::JobsEqual(const CallEntry& q, const CallEntry& j) const {
  if (q.JobType != j.JobType) return false;
  switch (j.JobType) {
    case kJobSendSmsText: return q.SmsText == j.SmsText && NumbersMatch(q.SmsNumber, j.SmsNumber);
    case kJobDeleteSms: return q.PinnedPort == j.PinnedPort;
    case kJobSendBinarySms:
      return q.SmsBinaryLength == j.SmsBinaryLength && q.SmsBinary == j.SmsBinary &&
             NumbersMatch(q.SmsNumber, j.SmsNumber);
    case kJobPeriodDownload: return q.LoggerId == j.LoggerId && q.RequestedPeriod == j.RequestedPeriod;
    default: return q.LoggerId == j.LoggerId;
  }
}

void CCallList::QueueJob(const CallEntry& entry, char letter, int64_t dueTime, int32_t period,
                         const uint8_t* rangeStart, const uint8_t* rangeEnd, int32_t step) {
  std::unique_ptr<CallEntry> job = CopyAsJob(entry, JobTypeForLetter(letter), dueTime, period, rangeStart, rangeEnd, step);
  if (!job) return;
  // A duplicate is dropped in favour of the job already queued, which keeps its place in the list.
  for (auto& q : active_) {
    if (!JobsEqual(*q, *job)) continue;
    if (job->JobType == kJobRangeCall || job->JobType == kJobRangePeriodDownload) {
      q->BaseTime = job->BaseTime;
      q->RangeEnd = job->RangeEnd;
      q->Interval = job->Interval;
    }
    return;
  }
  active_.push_back(std::move(job));
}

CallEntry* CCallList::AppendRemoteJob(std::unique_ptr<CallEntry> job) {
  if (!job) return nullptr;
  remote_.push_back(std::move(job));
  return remote_.back().get();
}


int CCallList::RemoveJob(CallEntry* entry, bool checkRelease, int64_t reachedTime) {
  if (!entry) return 0;
  if (entry->JobType == kJobRangeCall || entry->JobType == kJobRangePeriodDownload) {
    // A ranged job with range left stays queued: with an end of 5000, a reached time of 4000
    // returns 0 here, while 5001 goes on to removal. A negative reached time skips this check.
    if (entry->DueTime <= entry->RangeEnd && reachedTime >= 0 && reachedTime <= entry->RangeEnd) return 0;
    entry->RangeEnd = int32_t(reachedTime - 1);
  }
  // Asked or not, a channel that only holds the job gives it back; one in a call keeps it
  // (parked once unlinked) unless the caller asked to leave it queued.
  if (CanReleaseEntry(entry) == 0 && checkRelease) return 0;
  // A remote job parked by a reload is still needed here to delete its request.
  const int removed = UnlinkFrom(entry, active_, true) ? 1 : CompleteRemoteJob(entry);
  // Runs last because CompleteRemoteJob may still need the parked entry. After a removal the
  // caller must not rely on `entry` any more.
  FreeParkedNoLongerLent();
  return removed;
}

namespace {

// The destination of an SMS job: leading blanks dropped; a leading '+' marks an
// international number and is not part of the digits.
void SetSmsNumber(CallEntry& e, const std::string& number) {
  // " +123" gives "123" with the international flag set. Without a '+' the flag is left as it was,
  // and a number of blanks alone ends up empty.
  size_t i = 0;
  while (i < number.size() && std::isspace(static_cast<unsigned char>(number[i]))) ++i;
  if (i < number.size() && number[i] == '+') {
    e.InternationalNumber = 1;
    ++i;
  }
  e.SmsNumber = number.substr(i);
}

}  // namespace

// Only builds the job; the caller owns it and has to queue it. All such jobs share one id, so
// JobsEqual tells them apart by text and number.
std::unique_ptr<CallEntry> CCallList::CreateSmsTextJob(const std::string& number, const std::string& text,
                                                       int64_t now) const {
  auto e = std::make_unique<CallEntry>();
  InitEntry(*e);
  e->LoggerId = "SMS TEXT";
  e->LoggerName = text;
  e->BaudRate = LastPortRate({9, 16, 10}, 9600);
  e->ModelCode = 63;
  e->PortType = 9;
  e->Interval = 60;
  e->BaseTime = e->DueTime = int32_t(now);
  e->JobType = kJobSendSmsText;
  SetSmsNumber(*e, number);
  e->SmsText = text;
  e->Priority = 0;
  return e;
}

std::unique_ptr<CallEntry> CCallList::CreateBinarySmsJob(const std::string& id, const std::string& number,
                                                         const uint8_t* bytes, int length, int64_t now) const {
  auto e = std::make_unique<CallEntry>();
  InitEntry(*e);
  e->LoggerId = id;
  e->LoggerName = "";
  e->BaudRate = LastPortRate({9, 10}, 9600);
  e->ModelCode = 63;
  e->PortType = 9;
  e->Interval = 60;
  e->BaseTime = e->DueTime = int32_t(now);
  e->JobType = kJobSendBinarySms;
  SetSmsNumber(*e, number);
  // The length is a 16-bit count; a negative one copies nothing.
  const int16_t n = int16_t(length);
  e->SmsBinaryLength = n;
  if (n > 0 && bytes) e->SmsBinary.assign(bytes, bytes + n);
  // With no bytes to copy the length goes back to 0, so that it agrees with the empty data;
  // JobsEqual compares both.
  if (n > 0 && !bytes) e->SmsBinaryLength = 0;
  if (n < 0) e->SmsBinaryLength = 0;
  e->Priority = 0;
  return e;
}

// ---- the frame's list ------------------------------------------------------------------------

CDialhomeCallList::CDialhomeCallList(const std::string& dataFolder, const RunSettings* runSettings,
                                     const COfficeNames* officeNames, ICommsChannel* const* channels)
    : CCallList(dataFolder, runSettings, officeNames), channels_(channels) {}

// Returns 1 when the entry can go and 0 when a ready channel is in a call with it. A call only
// assigned is taken back by clearing the channel's state and pointer, after which IsEntryLent no
// longer finds it there.
int CDialhomeCallList::CanReleaseEntry(CallEntry* entry) {
  if (!channels_) return 1;
  int answer = 1;
  for (int s = 0; s < 32; ++s) {
    ICommsChannel* c = channels_[s];
    if (!c || c->GetChannelState() != kChannelReady || c->GetCurrentCall() != entry) continue;
    answer = 0;
    if (c->GetCallState() == kCallAssigned) {
      c->SetCallState(kCallNone);
      c->SetCurrentCall(nullptr);
      answer = 1;
    }
  }
  return answer;
}

// Unlike CanReleaseEntry, ignores the channel's state: an entry held by a channel that is not
// ready still counts as lent, so it is parked and not freed under that channel.
bool CDialhomeCallList::IsEntryLent(const CallEntry* entry) const {
  if (!channels_ || !entry) return false;
  for (int s = 0; s < 32; ++s)
    if (channels_[s] && channels_[s]->GetCurrentCall() == entry) return true;
  return false;
}

// Reads the stamp of the ".upd" file named after the logger database, not of the database itself.
int64_t ReadDbChangeStamp(const std::string& dataFolder) {
  return FileChangeStamp(JoinPath(dataFolder, std::string(CConfig::GetLoggerDbName()) + ".upd"));
}

}  // namespace dh
