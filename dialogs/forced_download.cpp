/*
 * Prepares, lists and carries out downloads the operator forces by hand, either as calls or as SMS
 * requests to the loggers. A request starts from MakeDefaultRequest, is shown by RowTexts and
 * sorted by SortRequests. PerformForcedDownloads then goes over the rows in passes: pass 0 only
 * counts SMS messages, DecideAfterCount turns that count into the next step, and a later pass
 * queues the work through the sink. The sink forwards to the call list, the remote connection or
 * the SMS queue. Requests point at their call entries without owning them, so the entries must
 * outlive them.
 */
#include "dialogs/forced_download.h"

#include <algorithm>
#include <ctime>

#include "core/datetime.h"
#include "core/language_text.h"
#include "core/logger_id.h"
#include "platform/textformat.h"
#include "shell/call_list.h"
#include "shell/entry_archive.h"

namespace dh {

namespace {

constexpr int64_t kDay = 86400;

// Split with gmtime_r, so no time zone or daylight saving shift is applied: the seconds are taken
// to hold the clock time as it is shown.
std::tm SplitProgramSeconds(int64_t seconds) {
  std::tm tm{};
  const time_t t = time_t(seconds);
  gmtime_r(&t, &tm);
  return tm;
}

RequestDate DateOf(int64_t seconds) {
  const std::tm tm = SplitProgramSeconds(seconds);
  // The year is kept as years since 1900 to fit a byte, so 2024 is stored as 124; the month is
  // moved from 0..11 to 1..12.
  return {uint8_t(tm.tm_year), uint8_t(tm.tm_mon + 1), uint8_t(tm.tm_mday)};
}

RequestTimeOfDay TimeOf(int64_t seconds) {
  const std::tm tm = SplitProgramSeconds(seconds);
  return {uint8_t(tm.tm_hour), uint8_t(tm.tm_min), uint8_t(tm.tm_sec)};
}

// The hours are not wrapped at a day, as this formats a length of time: 90000 seconds read
// 25:00:00.
std::string Hms(int64_t seconds) {
  return StrPrintf("%02d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
}

}  // namespace

// A range test, so the SMS types must stay next to each other in value, with the update type first
// and the real-time type last.
bool IsSmsDownloadType(int type) { return type >= kDownloadSmsUpdate && type <= kDownloadSmsRealTime; }

bool IsForcible(const CallEntry& entry) {
  const int port = entry.PortType;
  return port != 14 && port != 15 && port != 18 && port != 19 && port != 21;
}

void CopySettings(const ForcedDownloadRequest& from, ForcedDownloadRequest& to) {
  // The assignment below overwrites the whole request, so the two fields that tie the target to
  // its own row are saved first and put back after it.
  CallEntry* entry = to.entry;
  const int32_t image = to.image;
  to = from;
  to.entry = entry;
  to.image = image;
}

ForcedDownloadRequest MakeDefaultRequest(CallEntry& entry, int image, int listType, int64_t now) {
  ForcedDownloadRequest r;
  r.entry = &entry;
  r.image = image;
  r.startTime = int32_t(now);
  if (entry.JobType == kJobLoggerCall && entry.PortType == 9) {
    // A logger that answers by SMS: an update request at 15:05, tomorrow once today's has
    // passed by ten minutes.
    r.type = kDownloadSmsUpdate;
    r.length = 96;
    r.wait = 1;
    PackedTime p = CLoggerIdCodec::SecondsToPackedTime(now);
    // The packed time holds seconds, minutes and hours in its first three bytes, and the date
    // bytes keep today's date. At 15:14:59 the start is still 15:05 today; from 15:15:00 on it is
    // 15:05 tomorrow.
    p[0] = 0;
    p[1] = 5;
    p[2] = 15;
    int64_t t = CLoggerIdCodec::PackedTimeToSeconds(p);
    if (now >= t + 600) t += kDay;
    r.startTime = int32_t(t);
  }
  if (listType == 1 || listType == 2) {
    // For these lists the settings come from the job already in the list, replacing the type and
    // length chosen above. PerformForcedDownloads only removes such jobs, so the values serve the
    // display.
    r.length = r.daysBack = entry.RequestedPeriod;
    switch (entry.JobType) {
      case kJobPeriodDownload: r.type = kDownloadManualFile; break;
      case kJobRangeCall:
      case kJobRangePeriodDownload:
        r.type = entry.JobType == kJobRangeCall ? kDownloadUpdate : kDownloadManualFile;
        r.multiple = 1;
        r.interval = entry.Interval;
        r.duration = entry.RangeEnd;
        break;
      default: r.type = kDownloadUpdate; break;
    }
  }
  return r;
}

std::array<std::string, 4> RowTexts(const ForcedDownloadRequest& r, int dateOrder) {
  std::array<std::string, 4> t;
  t[0] = r.entry ? r.entry->LoggerId : std::string();
  const std::string date = FormatDate(r.date.yearsSince1900 + 1900, r.date.month, r.date.day, dateOrder);
  switch (r.type) {
    case kDownloadUpdate:
    case kDownloadManualFile:
      // The length is in seconds and shown in whole hours: 7200 gives 2, and a remainder is
      // dropped.
      t[1] = r.type == kDownloadUpdate ? std::string(Txt(919)) : FormatText(Txt(918), r.length / 3600);
      if (r.multiple == 1) t[1] += " " + Hms(r.interval);
      break;
    case kDownloadSmsUpdate: t[1] = Txt(1009); break;
    case kDownloadSmsDay: t[1] = std::string(Txt(1009)) + " " + date; break;
    case kDownloadSmsBlock:
      t[1] = StrPrintf("%s %s %02d:%02d:%02d %d", Txt(1009), date.c_str(), r.time.hour, r.time.minute, r.time.second,
                       int(r.length));
      break;
    case kDownloadSmsMissing:
      if (r.entry && r.entry->DataType != 0)
        t[1] = StrPrintf("%s %s %d %s", Txt(1009), Txt(1081), int(r.daysBack), Txt(1118));
      else
        t[1] = Txt(1123);
      break;
    case kDownloadSmsRealTime: t[1] = Txt(1198); break;
    default: break;
  }
  // The start time counts only when wait is 1. Otherwise a fixed text is shown, since the request
  // then runs at the time the pass is given.
  if (r.wait == 1) {
    std::string hms, day;
    FormatTimeHMS(r.startTime, hms);
    FormatDateForDisplay(r.startTime, day, dateOrder);
    t[2] = std::string(Txt(1038)) + " " + hms + " " + day;
  } else {
    t[2] = Txt(1037);
  }
  t[3] = r.entry ? r.entry->LoggerName : std::string();
  return t;
}

DownloadKind CheckDownloadKind(const std::vector<const ForcedDownloadRequest*>& selected) {
  DownloadKind kind = DownloadKind::kNone;
  for (const ForcedDownloadRequest* r : selected) {
    // Message port rows have no say in the kind, so a selection of nothing else gives kNone, just
    // as an empty one does.
    if (r->image == kMessagePortImage) continue;
    const DownloadKind k = IsSmsDownloadType(r->type) ? DownloadKind::kSms : DownloadKind::kCall;
    if (kind == DownloadKind::kNone)
      kind = k;
    else if (kind != k)
      return DownloadKind::kMixed;
  }
  return kind;
}

void SortRequests(std::vector<ForcedDownloadRequest*>& rows, int column, int state) {
  struct Keyed {
    ForcedDownloadRequest* r;
    LoggerIdKey id;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  // The id keys are worked out once per row and not in each comparison. They are needed for column
  // 0 only; the other columns get an empty key.
  for (ForcedDownloadRequest* r : rows) keyed.push_back({r, column == 0 ? LoggerIdSortKey(r->entry->LoggerId) : LoggerIdKey{}});
  auto less = [column](const Keyed& a, const Keyed& b) {
    switch (column) {
      case 0: return a.id < b.id;
      case 1: return a.r->type < b.r->type;
      case 2:
        if (a.r->wait != b.r->wait) return a.r->wait < b.r->wait;
        // Rows that do not wait compare as equal whatever their start time holds, because that
        // time is not used for them.
        return a.r->wait == 1 && a.r->startTime < b.r->startTime;
      case 3: return CompareTextNoCase(a.r->entry->LoggerName, b.r->entry->LoggerName, 1) < 0;
      default: return false;
    }
  };
  // Descending swaps the arguments instead of reversing the sorted list, so rows that tie keep
  // their earlier order in both directions.
  if (state == 2)
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) { return less(b, a); });
  else
    std::stable_sort(keyed.begin(), keyed.end(), less);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].r;
}

std::vector<PlannedSmsRequest> PlanMissingBlockRequests(const GapList& periods, int64_t now, int32_t daysBack,
                                                        int dataType) {
  std::vector<PlannedSmsRequest> out;
  // Start of the window the operator asked for; a gap that ended before it is passed over below.
  const int64_t earliest = now - int64_t(daysBack) * kDay;
  for (const GapNode& p : periods) {
    const int64_t interval = p.interval;
    if (interval <= 0) continue;  // no sample step: nothing can be counted
    int64_t first = p.start;
    // Nothing after now can be missing yet.
    const int64_t last = std::min<int64_t>(p.end, now);
    while (first + interval < earliest && first >= 0) first += kDay;
    if (!(last > earliest && first < last)) continue;
    const int64_t count = (last - first) / interval + 1;
    // The requests begin one interval after first, and the block count below runs from there.
    const int64_t requestStart = first + interval;
    if (dataType == 8) {
      // A block request carries a 16-bit count: longer gaps go as several requests.
      for (int64_t done = 0; done < count; done += kMaxBlockSamples) {
        const int64_t at = requestStart + done * interval;
        PlannedSmsRequest r;
        r.block = true;
        r.date = DateOf(at);
        r.time = TimeOf(at);
        r.samples = uint16_t(std::min<int64_t>(kMaxBlockSamples, count - done));
        out.push_back(r);
      }
    } else if (dataType == 1 || dataType == 2 || dataType == 6 || dataType == 7) {
      // Whole days the samples cover, whatever the logging interval; the first day is
      // left out, as the loggers are asked day by day from the one after it.
      const int64_t days = DayRequestsOfGap(count, interval);
      // With first on 10 March and two days to ask for, the requests name 11 and 12 March. Data
      // types in neither branch give no request at all.
      for (int64_t k = 1; k <= days; ++k) {
        PlannedSmsRequest r;
        r.date = DateOf(first + k * kDay);
        out.push_back(r);
      }
    }
  }
  return out;
}

// ---- the program's sink ------------------------------------------------------------------

void CCallListDownloadSink::QueueJob(const CallEntry& entry, char letter, int64_t due, int32_t period,
                                     const uint8_t* rangeStart, const uint8_t* rangeEnd, int32_t step) {
  if (target_.callList) target_.callList->QueueJob(entry, letter, due, period, rangeStart, rangeEnd, step);
}

bool CCallListDownloadSink::SendRemoteRequest(const RemoteRequest& request) {
  // Without a remote connection this reports false, which PerformForcedDownloads counts as a
  // failure.
  return target_.remote && target_.remote->SendRemoteRequest(request);
}

int CCallListDownloadSink::RemoveJob(CallEntry* entry) {
  return target_.callList ? target_.callList->RemoveJob(entry, true, -1) : 0;
}

bool CCallListDownloadSink::QueueSmsUpdateRequest(int64_t t, const CallEntry& e) {
  // The dh:: is needed: inside the class the plain name finds this method and hides the free
  // function. The same holds for the three methods below.
  return dh::QueueSmsUpdateRequest(target_, t, e);
}

bool CCallListDownloadSink::QueueSmsDayRequest(int64_t t, const CallEntry& e, RequestDate date) {
  return dh::QueueSmsDayRequest(target_, t, e, date);
}

bool CCallListDownloadSink::QueueSmsRangeRequest(int64_t t, const CallEntry& e, RequestTimeOfDay time,
                                                 RequestDate date, uint16_t samples) {
  return dh::QueueSmsRangeRequest(target_, t, e, time, date, samples);
}

bool CCallListDownloadSink::QueueSmsRealTimeRequest(int64_t t, const CallEntry& e, uint8_t mask, uint8_t duration,
                                                    uint8_t frequency) {
  return dh::QueueSmsRealTimeRequest(target_, t, e, mask, duration, frequency);
}

GapList CCallListDownloadSink::LoadMissingPeriods(const CallEntry& e) { return LoadDataPeriods(e, 'A').periods; }

// ---- the two passes ----------------------------------------------------------------------

PerformResult PerformForcedDownloads(const std::vector<ForcedDownloadRequest*>& rows, int listType, int runMode,
                                     int pass, int64_t now, IForcedDownloadSink& sink) {
  // Pass 0 queues nothing and fills in requests and messages only. For list types 1 and 2 the rows
  // are jobs to take out, which happens in pass 1 alone. The failures count single sends and not
  // rows, so one row with many missing blocks can add several.
  PerformResult result;
  auto sent = [&result](bool ok) {
    if (!ok) ++result.failures;
  };
  for (ForcedDownloadRequest* r : rows) {
    CallEntry& e = *r->entry;
    if (listType == 1 || listType == 2) {
      if (pass == 1 && sink.RemoveJob(&e)) result.removed = true;
      continue;
    }
    const int64_t t = r->wait == 1 ? r->startTime : now;
    if (IsSmsDownloadType(r->type)) {
      ++result.requests;
      // A logger without an SMS number cannot be asked: no message is counted or sent.
      if (e.SmsNumber.empty()) continue;
      std::vector<PlannedSmsRequest> walk;
      if (r->type == kDownloadSmsMissing)
        walk = PlanMissingBlockRequests(sink.LoadMissingPeriods(e), now, r->daysBack, e.DataType);
      if (pass == 0) {
        result.messages += r->type == kDownloadSmsMissing ? int(walk.size()) : 1;
        continue;
      }
      switch (r->type) {
        case kDownloadSmsUpdate: sent(sink.QueueSmsUpdateRequest(t, e)); break;
        case kDownloadSmsDay: sent(sink.QueueSmsDayRequest(t, e, r->date)); break;
        case kDownloadSmsBlock: sent(sink.QueueSmsRangeRequest(t, e, r->time, r->date, uint16_t(r->length))); break;
        case kDownloadSmsRealTime:
          sent(sink.QueueSmsRealTimeRequest(t, e, r->realTimeMask, r->realTimeDuration, r->realTimeFrequency));
          break;
        case kDownloadSmsMissing:
          for (const PlannedSmsRequest& p : walk)
            sent(p.block ? sink.QueueSmsRangeRequest(t, e, p.time, p.date, p.samples)
                         : sink.QueueSmsDayRequest(t, e, p.date));
          break;
      }
      continue;
    }
    // Calls leave the counts of pass 0 at zero, so a selection of calls alone makes
    // DecideAfterCount proceed without a question.
    if (pass == 0) continue;
    const bool multiple = r->multiple == 1;
    const PackedTime rangeStart = CLoggerIdCodec::SecondsToPackedTime(t);
    // The duration is an offset from the start: a start at 10:00 with a duration of 7200 ends the
    // range at 12:00.
    const PackedTime rangeEnd = CLoggerIdCodec::SecondsToPackedTime(t + r->duration);
    const int32_t step = multiple ? r->interval : 0;
    // M stands for the manual file type and A for the update; the small letter marks a call
    // repeated over a range.
    const char letter = r->type == kDownloadManualFile ? (multiple ? 'm' : 'M') : (multiple ? 'a' : 'A');
    // Run mode 1 hands the job over as a remote request, whose result is counted. The local queue
    // returns nothing, so no failure can be counted there.
    if (runMode == 1) {
      RemoteRequest q;
      q.loggerId = e.LoggerId;
      q.letter = letter;
      q.due = t;
      q.period = r->length;
      q.ranged = multiple;
      if (multiple) {
        q.rangeStart = rangeStart;
        q.rangeEnd = rangeEnd;
      }
      q.step = step;
      sent(sink.SendRemoteRequest(q));
    } else {
      // Null range pointers and a step of 0 mark a single call.
      sink.QueueJob(e, letter, t, r->length, multiple ? rangeStart.data() : nullptr,
                    multiple ? rangeEnd.data() : nullptr, step);
    }
  }
  return result;
}

AfterCount DecideAfterCount(const PerformResult& counted, bool maySendSms) {
  // Messages are looked at first, since any message to send needs the right to do so. Requests
  // without messages mean that the SMS rows had no number or no gap to ask for. With both at zero
  // there was no SMS row.
  if (counted.messages > 0) return maySendSms ? AfterCount::kAskToSend : AfterCount::kRefuseNoRight;
  if (counted.requests > 0) return AfterCount::kWarnNothingToSend;
  return AfterCount::kProceed;
}

}  // namespace dh
