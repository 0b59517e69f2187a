/*
 * Turns call and SMS requests into fixed-size records of a queue file shared between processes,
 * and back into jobs on the serving side. SendRemoteRequest encodes and stores a request;
 * LoadRemoteRequests parses the records when the file's change stamp moves and builds the jobs.
 * When a job ends, CompleteRemoteJob rebuilds an equal request from the job's own fields and has
 * it deleted. The job is matched to its record by content alone, so building, parsing and
 * comparing must agree on the same fields.
 */
#include "shell/remote_requests.h"

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/number_match.h"
#include "core/record_db.h"
#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "shell/call_list.h"
#include "shell/instance_status_file.h"

namespace dh {

namespace {

constexpr char kQueueName[] = "remoterequest.001";

bool IsKnownKind(uint8_t kind) {
  return kind == 'A' || kind == 'M' || kind == 'S' || kind == 'T' || kind == 'a' || kind == 'm';
}

bool IsRanged(uint8_t kind) { return kind == 'a' || kind == 'm'; }

// Writes no terminating zero itself: the callers pass the width less one and start from a zeroed
// record, so the last byte of the field stays zero. An id of 10 characters is cut to 7 in its
// 8-byte field.
void PutText(uint8_t* at, const std::string& text, size_t room) {
  std::memcpy(at, text.data(), std::min(text.size(), room));
}

// The zero-terminated text of a field; nothing when the field holds no zero.
std::optional<std::string> TerminatedText(const uint8_t* at, size_t width) {
  const void* end = std::memchr(at, 0, width);
  if (!end) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(at), size_t(static_cast<const uint8_t*>(end) - at));
}

std::string TextOrEmpty(const uint8_t* at, size_t width) { return TerminatedText(at, width).value_or(std::string()); }

int16_t ByteCount(const uint8_t* r) { return GetI16(r + rreq::kByteCount); }

}  // namespace

std::string RemoteQueuePath(const std::string& dataFolder) {
  return JoinPath(JoinPath(dataFolder, GetAllUsersName()), kQueueName);
}

RemoteRequestRecord BuildRemoteRequest(const RemoteRequestFields& f) {
  RemoteRequestRecord r{};
  r[rreq::kKind] = uint8_t(f.kind);
  PutText(&r[rreq::kId], f.id, rreq::kIdWidth - 1);
  PutI32(&r[rreq::kPeriod], f.period);
  // The two layouts overlap: the step at 14 and the range times at 24 and 30 lie inside the number
  // field, which covers 14 to 44, so only one branch may write.
  if (IsRanged(uint8_t(f.kind))) {
    PutI32(&r[rreq::kStep], f.step);
    if (f.rangeStart) std::copy(f.rangeStart->begin(), f.rangeStart->end(), &r[rreq::kRangeStart]);
    if (f.rangeEnd) std::copy(f.rangeEnd->begin(), f.rangeEnd->end(), &r[rreq::kRangeEnd]);
  } else {
    PutText(&r[rreq::kNumber], f.number, rreq::kNumberWidth - 1);
    if (f.kind == 'S') {
      const size_t n = std::min(f.bytes.size(), rreq::kMaxBytes);
      std::copy(f.bytes.begin(), f.bytes.begin() + long(n), &r[rreq::kBytes]);
      PutI16(&r[rreq::kByteCount], int16_t(n));
    } else {
      PutText(&r[rreq::kText], f.text, rreq::kTextWidth - 1);
    }
  }
  PutI32(&r[rreq::kDue], int32_t(f.due));
  PutI32(&r[rreq::kInsertOffset], f.insertOffset);
  PutI32(&r[rreq::kInsertRoom], f.insertRoom);
  PutI16(&r[rreq::kCheckPosition], f.checkPosition);
  PutI16(&r[rreq::kPriority], f.priority);
  return r;
}

// Answers equality as 1 or 0, not an ordering. The due time, priority and insert fields are left
// out; IsSameRemoteRequest adds the due time for the kinds where it counts.
int CompareRemoteRequests(const uint8_t* a, const uint8_t* b) {
  if (a[rreq::kKind] != b[rreq::kKind]) return 0;
  auto sameId = [&] { return TextOrEmpty(a + rreq::kId, rreq::kIdWidth) == TextOrEmpty(b + rreq::kId, rreq::kIdWidth); };
  // Jobs keep their numbers without the international '+', requests as typed.
  auto digits = [](const std::string& n) {
    size_t i = 0;
    while (i < n.size() && (n[i] == ' ' || n[i] == '\t' || n[i] == '+')) ++i;
    return n.substr(i);
  };
  auto sameNumber = [&] {
    return NumbersMatch(digits(TextOrEmpty(a + rreq::kNumber, rreq::kNumberWidth)),
                        digits(TextOrEmpty(b + rreq::kNumber, rreq::kNumberWidth)));
  };
  switch (a[rreq::kKind]) {
    case 'A': return sameId();
    case 'M': return sameId() && GetI32(a + rreq::kPeriod) == GetI32(b + rreq::kPeriod);
    case 'S': {
      const int16_t n = ByteCount(a);
      // The count is held to 0 to 140 before the memcmp, which keeps the comparison inside the
      // message field even for a damaged record.
      if (n != ByteCount(b) || n < 0 || size_t(n) > rreq::kMaxBytes) return 0;
      return std::memcmp(a + rreq::kBytes, b + rreq::kBytes, size_t(n)) == 0 && sameNumber();
    }
    case 'T':
      return TextOrEmpty(a + rreq::kText, rreq::kTextWidth) == TextOrEmpty(b + rreq::kText, rreq::kTextWidth) &&
             sameNumber();
    case 'a':
    case 'm':
      // The 12 bytes run from 18 to 29: six that BuildRemoteRequest leaves zero, then the range
      // start. The range end at 30 is not looked at, so two requests for one logger with the same
      // step and start but different ends count as equal.
      return sameId() && GetI32(a + rreq::kStep) == GetI32(b + rreq::kStep) &&
             std::memcmp(a + rreq::kRangeKey, b + rreq::kRangeKey, 12) == 0;
    default: return 0;
  }
}

int MatchRemoteRequest(uint8_t* a, const uint8_t* b) {
  if (!CompareRemoteRequests(a, b)) return 0;
  // Only a is changed, so a new request keeps the higher priority of the two: 1 against a stored 5
  // leaves a with 5.
  PutI16(a + rreq::kPriority, std::max(GetI16(a + rreq::kPriority), GetI16(b + rreq::kPriority)));
  return 1;
}

int IsSameRemoteRequest(const uint8_t* key, const uint8_t* stored) {
  if (!CompareRemoteRequests(key, stored)) return 0;
  // For a ranged job CompleteRemoteJob fills both the due field and the range start from the base
  // time. The range start is already compared, and the due time need not equal the one the request
  // was stored with.
  if (!IsRanged(key[rreq::kKind]) && GetI32(key + rreq::kDue) != GetI32(stored + rreq::kDue)) return 0;
  return 1;
}

CRemoteRequestFile::CRemoteRequestFile(const std::string& dataFolder)
    : CRecordFile(kQueueName, dataFolder.c_str(), GetAllUsersName()) {}

int CRemoteRequestFile::Match(uint8_t* newRecord, const uint8_t* stored, uint32_t length) {
  return length == kRemoteRequestSize ? MatchRemoteRequest(newRecord, stored) : 0;
}

int CRemoteRequestFile::IsSameRecord(const uint8_t* key, const uint8_t* stored, uint32_t length) {
  return length == kRemoteRequestSize ? IsSameRemoteRequest(key, stored) : 0;
}

namespace {

int32_t HeaderTime(const uint8_t* header) { return GetI32(header + kStatusTimeOffset); }

// The data folder whose queue should get a request for the logger: the instance that is
// serving it, judged from both instances' status files.
std::string ChooseQueueFolder(const std::string& id) {
  const std::string own = Config().GetDataFolder();
  const std::string mirror = Config().GetMirrorFolder();
  CRecordDb db;
  db.OpenLoggerDb(own, false);
  CLoggerRecord record;
  // A logger that cannot be read has no known site to compare, so the request stays in the own
  // queue.
  if (db.ReadLoggerRecord(id, record.data()) != kRecordOk) return own;
  const std::string site = LoggerOwnerSite(record.data());

  CInstanceStatusFile ownFile(site, own), mirrorFile(site, mirror);
  uint8_t ownHeader[kStatusHeaderSize], mirrorHeader[kStatusHeaderSize];
  int ownState = ownFile.GetState(ownHeader), mirrorState = mirrorFile.GetState(mirrorHeader);
  // The command-line request runs without a window: a short wait here holds up no port.
  for (int i = 0; i < 3 && (ownState == 0 || mirrorState == 0); ++i) {
    Ctx().SleepMs(50);
    if (ownState == 0) ownState = ownFile.GetState(ownHeader);
    if (mirrorState == 0) mirrorState = mirrorFile.GetState(mirrorHeader);
  }
  // With equal states the newer status time decides, and a tie goes to the own folder: own 100 and
  // mirror 120 choose the mirror, 120 and 120 the own.
  if (ownState == mirrorState) return HeaderTime(ownHeader) < HeaderTime(mirrorHeader) ? mirror : own;
  switch (ownState) {
    case kInstanceStopped: return mirror;
    case kInstanceStandby:
    case kInstanceDead:
      // An own instance on standby or dead gives way only to a mirror that is active or undecided;
      // against a stopped mirror the request stays here.
      return (mirrorState == kInstanceUndecided || mirrorState == kInstanceActive) ? mirror : own;
    default: return own;
  }
}

}  // namespace

int SendRemoteRequest(const RemoteRequestFields& fields, bool chooseInstance) {
  const RemoteRequestRecord r = BuildRemoteRequest(fields);
  std::string folder = Config().GetDataFolder();
  if (chooseInstance && Config().GetRecord().U8(cfg::kMirror) != 0) folder = ChooseQueueFolder(fields.id);
  std::string queueFolder = JoinPath(folder, GetAllUsersName());
  CreatePath(queueFolder);
  CRemoteRequestFile queue(folder);
  return queue.AddOrReplace(r.data(), uint32_t(r.size()), false);
}

int DeleteRemoteRequest(const RemoteRequestFields& fields) {
  RemoteRequestFields key = fields;
  key.insertOffset = key.insertRoom = -1;
  key.checkPosition = -1;
  const RemoteRequestRecord r = BuildRemoteRequest(key);
  CRemoteRequestFile queue(Config().GetDataFolder());
  return queue.Find(r.data(), uint32_t(r.size()), -1);
}

// Writes to out only when it answers true, so the caller's old value survives a rejected record.
// Ranged kinds return before the number is read, because their step and times lie in that field.
bool ParseRemoteRequest(const uint8_t* r, const std::string& ownNumber, ReadRemoteRequest* out) {
  ReadRemoteRequest q;
  q.kind = char(r[rreq::kKind]);
  if (!IsKnownKind(r[rreq::kKind])) return false;
  auto id = TerminatedText(r + rreq::kId, rreq::kIdWidth);
  if (!id) return false;
  q.id = *id;
  q.period = GetI32(r + rreq::kPeriod);
  q.due = GetI32(r + rreq::kDue);
  q.priority = GetI16(r + rreq::kPriority);
  if (IsRanged(r[rreq::kKind])) {
    q.step = GetI32(r + rreq::kStep);
    std::copy(r + rreq::kRangeStart, r + rreq::kRangeStart + 6, q.rangeStart.begin());
    std::copy(r + rreq::kRangeEnd, r + rreq::kRangeEnd + 6, q.rangeEnd.begin());
    *out = std::move(q);
    return true;
  }
  auto number = TerminatedText(r + rreq::kNumber, rreq::kNumberWidth);
  if (!number) return false;
  q.number = *number;
  if (q.kind == 'T') {
    auto text = TerminatedText(r + rreq::kText, rreq::kTextWidth);
    if (!text) return false;
    q.text = *text;
  } else if (q.kind == 'S') {
    const int16_t count = ByteCount(r);
    if (count < 0 || size_t(count) > rreq::kMaxBytes) return false;
    q.bytes.assign(r + rreq::kBytes, r + rreq::kBytes + count);
    const int32_t offset = GetI32(r + rreq::kInsertOffset);
    const int32_t room = GetI32(r + rreq::kInsertRoom);
    const int16_t check = GetI16(r + rreq::kCheckPosition);
    // Both must be non-negative for an insert to exist. The template then keeps the stored bytes
    // even when the own number is empty or longer than the room and nothing is put in.
    if (offset >= 0 && room >= 0) {
      q.template_ = q.bytes;
      if (!ownNumber.empty() && ownNumber.size() <= size_t(room)) {
        const size_t end = size_t(offset) + ownNumber.size();
        // The number must end inside the message: offset 10 and 7 characters give 17, which passes
        // with a count of 20 and fails with 15.
        if (end > size_t(count)) return false;
        // A check byte inside the number would be adjusted after the copy and spoil it, so with
        // that example positions 10 to 16 are refused.
        if (check >= 0 && (check >= count || (size_t(check) >= size_t(offset) && size_t(check) < end))) return false;
        // Only the difference modulo 256 matters: a '0' (48) overwritten by '5' (53) raises the
        // sum by 5, so the check byte goes down by 5, wrapping below zero if need be.
        unsigned before = 0, after = 0;
        for (uint8_t b : q.bytes) before += b;
        std::copy(ownNumber.begin(), ownNumber.end(), q.bytes.begin() + offset);
        for (uint8_t b : q.bytes) after += b;
        // The check byte takes up the difference, so the message's byte sum stays.
        if (check >= 0) q.bytes[size_t(check)] = uint8_t(q.bytes[size_t(check)] - uint8_t(after - before));
      }
    }
  } else {
    q.text = TextOrEmpty(r + rreq::kText, rreq::kTextWidth);
  }
  *out = std::move(q);
  return true;
}

// ---- the serving side: the remote-job list of the call list ------------------------------

int CCallList::IsRemoteQueueChanged() const { return FileChangeStamp(RemoteQueuePath(dataFolder_)) != remoteChange_; }

// Site index 0 refreshes the jobs this instance runs; another index fills a separate list for
// showing that site. Returns 0 only when index 0 finds the stamp unchanged, otherwise 1, even if
// no job could be made.
int CCallList::LoadRemoteRequests(int siteIndex) {
  // The stamp is taken before the file is read: a write that lands meanwhile moves it again.
  const int64_t value = FileChangeStamp(RemoteQueuePath(dataFolder_));
  if (siteIndex == 0) {
    if (value == remoteChange_) return 0;
    FreeRemoteJobs();
    remoteChange_ = value;
  } else {
    // No stamp is kept for the shown list, so it is rebuilt on every call and remoteChange_ stays
    // as it was.
    DisposeAll(shownRemote_);
  }
  if (value == -1) return 1;
  EntryList& into = siteIndex == 0 ? remote_ : shownRemote_;

  CRemoteRequestFile queue(dataFolder_);
  const std::string ownNumber = GetOwnId();
  RemoteRequestRecord raw;
  for (int64_t at = queue.LoadAndReadFirst(raw.data(), kRemoteRequestSize); at >= 0;
       at = queue.ReadNext(raw.data(), kRemoteRequestSize)) {
    ReadRemoteRequest q;
    if (!ParseRemoteRequest(raw.data(), ownNumber, &q)) continue;
    std::unique_ptr<CallEntry> made;
    const CallEntry* entry = nullptr;
    if (q.kind == 'S') {
      made = CreateBinarySmsJob(q.id, q.number, q.bytes.data(), int(q.bytes.size()), q.due);
      // CompleteRemoteJob needs these bytes: the stored request holds them, not the message with
      // the own number put in.
      if (!q.template_.empty()) made->SmsBinaryTemplate = q.template_;
      entry = made.get();
    } else if (q.kind == 'T') {
      made = CreateSmsTextJob(q.number, q.text, q.due);
      entry = made.get();
    } else if (siteIndex == 0) {
      entry = FindEntryById(main_, q.id);
    } else {
      entry = FindEntryById(foreign_, q.id);
      if (entry && entry->SiteIndex != siteIndex) entry = nullptr;
    }
    if (!entry) continue;
    const bool ranged = q.kind == 'a' || q.kind == 'm';
    std::unique_ptr<CallEntry> job =
        CopyAsJob(*entry, JobTypeForLetter(q.kind), q.due, q.period, ranged ? q.rangeStart.data() : nullptr,
                  ranged ? q.rangeEnd.data() : nullptr, ranged ? q.step : 0);
    if (!job) continue;
    job->Priority = q.priority;
    into.push_back(std::move(job));
  }
  queue.Close();
  return 1;
}

// Accepts an entry from three places: the shown copies, the parked jobs or the remote-job list,
// and returns 0 without deleting a request when it is in none of them. The request is deleted
// before the entry is released, because the key is built from the entry's fields.
int CCallList::CompleteRemoteJob(CallEntry* entry) {
  const bool shownCopy =
      std::any_of(shownRemote_.begin(), shownRemote_.end(), [entry](const auto& e) { return e.get() == entry; });
  auto parked = std::find(parkedRemote_.begin(), parkedRemote_.end(), entry);
  // A pointer in parkedRemote_ counts only if parked_ still owns that entry; it is dropped from
  // parkedRemote_ either way.
  const bool wasParked = parked != parkedRemote_.end() &&
                         std::any_of(parked_.begin(), parked_.end(), [entry](const auto& e) { return e.get() == entry; });
  if (parked != parkedRemote_.end()) parkedRemote_.erase(parked);
  if (!shownCopy && !wasParked && !UnlinkFrom(entry, remote_, false)) return 0;

  RemoteRequestFields f;
  f.id = entry->LoggerId;
  f.due = entry->BaseTime;
  f.period = entry->RequestedPeriod;
  switch (entry->JobType) {
    case kJobPeriodDownload: f.kind = 'M'; break;
    case kJobSendSmsText:
      f.kind = 'T';
      f.number = entry->SmsNumber;
      f.text = entry->SmsText;
      break;
    case kJobSendBinarySms: {
      f.kind = 'S';
      f.number = entry->SmsNumber;
      // The comparer checks the message byte for byte against the stored request, so the template
      // is preferred; the message with the own number in it would not match.
      f.bytes = entry->SmsBinaryTemplate.empty() ? entry->SmsBinary : entry->SmsBinaryTemplate;
      f.bytes.resize(size_t(std::clamp<int32_t>(entry->SmsBinaryLength, 0, int32_t(f.bytes.size()))));
      break;
    }
    case kJobRangeCall:
    case kJobRangePeriodDownload:
      f.kind = entry->JobType == kJobRangeCall ? 'a' : 'm';
      f.rangeStart = CLoggerIdCodec::SecondsToPackedTime(entry->BaseTime);
      f.rangeEnd = CLoggerIdCodec::SecondsToPackedTime(entry->RangeEnd);
      f.step = entry->Interval;
      break;
    default: f.kind = 'A'; break;
  }
  DeleteRemoteRequest(f);
  // A copy shown for another site's page was never lent: it goes with its request.
  if (shownCopy) UnlinkFrom(entry, shownRemote_, true);
  else if (!wasParked) HandBack(entry);  // frees it, or parks it while a channel holds it
  return 1;
}

}  // namespace dh
