/*
 * Carries coverage records from the archive scan to queued SMS requests. ScanLoggers fills the
 * records, the grid's Fill adds their totals, ApplySelections turns the totals into include marks,
 * and BuildMissingDataRequests turns the gaps of marked records into dated requests for
 * QueueMissingDataRequests. The totals are zero until Fill has run, so selecting earlier would
 * mark nothing. Requests point into the coverage vector, which must stay in place until they are
 * queued.
 */
#include "dialogs/missing_data_report.h"

#include <algorithm>
#include <cstring>

#include "archive/channel_reader.h"
#include "core/datetime.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/context.h"
#include "platform/textformat.h"
#include "shell/call_list.h"
#include "shell/companion_programs.h"
#include "shell/entry_archive.h"

namespace dh {

namespace {

// The position is the bit number in fileKinds, so the order here must match the kind bits.
constexpr char kKindLetters[4] = {'A', 'M', 'U', 'I'};

RequestDate DateOf(int64_t t) {
  int day = 1, month = 1, year = 70;
  SplitDate(t, &day, &month, &year);
  return {uint8_t(year), uint8_t(month), uint8_t(day)};
}

RequestTimeOfDay TimeOf(int64_t t) {
  int h = 0, m = 0, s = 0;
  SplitTime(t, &h, &m, &s);
  return {uint8_t(h), uint8_t(m), uint8_t(s)};
}

// Rounds down for negative times too: -1 and -86400 both give day -1, where plain division would
// give 0 for -1.
int64_t DayNumber(int64_t t) { return t >= 0 ? t / kSecondsPerDay : (t - kSecondsPerDay + 1) / kSecondsPerDay; }

// The samples of the channels that were not read, as a gap list over the scanned window.
void ReadGaps(LoggerCoverage& r, const std::array<uint8_t, 64>& channelMap, uint16_t fileKinds,
              const std::string& dataFolder, const uint8_t* loggerRecord) {
  if (!r.HasData()) return;
  // A damaged header can claim any count: read no more than the report can show.
  int64_t count = std::min<int64_t>(r.sampleCount, kMaxStatusWords);
  // Also limits the count by time: at an interval of 900 no more than 192097 samples are read.
  count = std::min<int64_t>(count, kMaxScanDays * kSecondsPerDay / r.interval + 1);
  // Counting back from the end of the data keeps the newest samples when the count was cut.
  const int64_t begin = r.DataEnd() - count * r.interval;
  if (count <= 0) return;
  std::vector<uint16_t> status(size_t(count), 0);
  // The values read go unused; only the status words feed the gap list.
  std::vector<float> scratch(size_t(count), 0.0f);
  CChannelReader reader{int16_t(fileKinds)};
  reader.knownLoggerRecord = loggerRecord;
  std::vector<uint8_t> record(lrec::kSize, 0);
  for (int j = 0; j < 64; ++j) {
    if (channelMap[size_t(j)] != 1) continue;
    ChannelReadRequest request;
    std::strncpy(request.loggerIdentity, r.entry.LoggerId.c_str(), sizeof request.loggerIdentity - 1);
    request.channelIndex = uint8_t(j);
    std::fill(scratch.begin(), scratch.end(), 0.0f);
    // The same status array goes to each channel without being cleared in between, so one gap list
    // is built for all channels of the logger.
    reader.ReadChannel(int(count), scratch.data(), request, dataFolder, record.data(), begin,
                       begin + count * r.interval, r.interval, nullptr, false, nullptr, status.data());
  }
  r.readGaps = BuildGapList(status.data(), status.size(), r.interval, begin, {}, kSlotMissing);
}

}  // namespace

bool IsReportedEntry(const CallEntry& e) {
  switch (e.JobType) {
    case kJobSmsService:
    case kJobSmsServiceNow:
    case kJobLongMessageService:
    case kJobSmsServiceFtpUpload:
    case kJobSmsServiceDataServerPost: return false;
    default: return !e.SmsNumber.empty();
  }
}

std::vector<LoggerCoverage> ScanLoggers(CCallList& list, uint16_t fileKinds, const std::string& dataFolder) {
  std::vector<LoggerCoverage> coverage;
  CRecordDb db;
  bool dbOpen = false;
  for (const auto& live : list.MainList()) {
    if (!IsReportedEntry(*live)) continue;
    // Done before the entry is copied, so that the record's copy carries the type as well;
    // BuildMissingDataRequests chooses the request form by it.
    if (live->DataType == 0) live->DataType = GetLoggerDataType(*live);
    LoggerCoverage r;
    r.entry = *live;
    std::array<uint8_t, 64> channelMap{};
    for (int k = 0; k < 4; ++k) {
      if (!(fileKinds & (1 << k))) continue;
      DataPeriods p = LoadDataPeriods(r.entry, kKindLetters[k]);
      r.mapGaps = std::move(p.periods);
      r.start = p.start;
      // A negative count becomes 0, which HasData treats as no data.
      r.sampleCount = int32_t(std::clamp<int64_t>(p.count, 0, INT32_MAX));
      r.interval = p.interval;
      r.loggerNumber = int16_t(p.loggerNumber);
      channelMap = p.channelMap;
      if (std::find(channelMap.begin(), channelMap.end(), 1) != channelMap.end()) break;
    }
    if (fileKinds != 0 && std::find(channelMap.begin(), channelMap.end(), 1) != channelMap.end()) {
      // The database is opened once, and only when some logger has channels to read.
      if (!dbOpen) {
        db.OpenLoggerDb(dataFolder, false);
        dbOpen = true;
      }
      CLoggerRecord record;
      const bool known = db.ReadLoggerRecord(r.entry.LoggerId, record.data()) == kRecordOk;
      // A logger not found in the database is still read, with a null record.
      ReadGaps(r, channelMap, fileKinds, dataFolder, known ? record.data() : nullptr);
    }
    coverage.push_back(std::move(r));
  }
  return coverage;
}

bool IsCommunicating(const LoggerCoverage& record, int64_t now, bool exclusionOn, uint32_t exclusionDays) {
  if (!exclusionOn) return true;
  const int64_t d = now / kSecondsPerDay - record.DataEnd() / kSecondsPerDay;
  // A difference of -1 becomes 4294967295, above any practical limit; with a limit of 3,
  // differences 0 to 3 pass.
  return uint32_t(d) <= exclusionDays;
}

void ApplySelections(const std::vector<LoggerCoverage*>& rows, int selectRule, int displayMode, int64_t now,
                     bool exclusionOn, uint32_t exclusionDays) {
  for (LoggerCoverage* r : rows) {
    if (!r) continue;
    if (selectRule == 1) {
      r->includeMark = 0;
    } else if (selectRule == 0) {
      const int64_t v = displayMode == 0 ? r->mapOnlyTotal + r->missingTotal : r->missingTotal;
      r->includeMark = v > 0 ? 1 : 0;
      // Exclusion can only take a mark away: a logger with missing seconds loses it when its data
      // ended too long ago.
      if (!IsCommunicating(*r, now, exclusionOn, exclusionDays)) r->includeMark = 0;
    }
  }
}

uint32_t ClampExcludeDays(uint32_t days, int dayColumns) {
  // With 7 day columns, 10 becomes 7. Without day columns there is no upper limit, and 0 becomes 1
  // either way.
  if (dayColumns > 0 && days > uint32_t(dayColumns)) days = uint32_t(dayColumns);
  return days == 0 ? 1 : days;
}

uint16_t FindDataInBits(uint16_t ticked) { return uint16_t(ticked | kFileKindA); }

std::vector<MissingDataRequest> BuildMissingDataRequests(const std::vector<LoggerCoverage>& coverage, int displayMode,
                                                         int64_t now, int daysBack) {
  std::vector<MissingDataRequest> out;
  // The reach is counted from the moment now, not from midnight.
  const int64_t earliest = now - int64_t(daysBack) * kSecondsPerDay;
  const int64_t today = DayNumber(now);
  for (const LoggerCoverage& r : coverage) {
    if (!r.includeMark) continue;
    const GapList& gaps = displayMode == 1 ? r.readGaps : r.mapGaps;
    const int dataType = r.entry.DataType;
    const bool byDay = dataType == 1 || dataType == 2 || dataType == 6 || dataType == 7;
    for (const GapNode& g : gaps) {
      const int64_t interval = g.interval;
      if (interval <= 0) continue;  // nothing to count samples by
      // A gap that began before the report's reach moves on by whole days, keeping its
      // time of day.
      int64_t first = g.start;
      // Rounds up to the fewest whole days that bring first + interval to earliest or later. With
      // earliest 1000000, interval 900 and start 100000, that is 11 days, giving 1050400.
      if (first >= 0 && first + interval < earliest)
        first += (earliest - interval - first + kSecondsPerDay - 1) / kSecondsPerDay * kSecondsPerDay;
      if (!(g.end > earliest && first < g.end)) continue;
      // Both ends are samples: from 0 to 2700 at 900 makes 4. The range request's time is one
      // interval after the first of them, here 900.
      const int64_t count = (g.end - first) / interval + 1;
      const int64_t requestStart = first + interval;
      if (byDay) {
        // Day requests only for days that lie within the gap and not after today.
        const int64_t lastDay = std::min(DayNumber(g.end), today);
        // k starts at 1, so the first day asked for is the one after the day of first.
        for (int64_t k = 1, days = DayRequestsOfGap(count, interval); k <= days; ++k) {
          const int64_t t = first + k * kSecondsPerDay;
          // t only rises, so no later k could come back within the limit.
          if (DayNumber(t) > lastDay) break;
          out.push_back({&r, true, DateOf(t), {}, 0});
        }
      } else {
        // The request counts its samples in 16 bits: a longer gap takes several.
        int64_t at = requestStart;
        // 100000 samples become requests of 65535 and 34465, the second starting 65535 intervals
        // after the first.
        for (int64_t left = count; left > 0;) {
          const int64_t n = std::min(left, kMaxRangeRequestSamples);
          out.push_back({&r, false, DateOf(at), TimeOf(at), uint16_t(n)});
          at += n * interval;
          left -= n;
        }
      }
    }
  }
  return out;
}

int QueueMissingDataRequests(const std::vector<MissingDataRequest>& requests, const SmsRequestTarget& target,
                             int64_t sendTime) {
  int queued = 0;
  for (const MissingDataRequest& q : requests) {
    const bool ok = q.byDay ? QueueSmsDayRequest(target, sendTime, q.record->entry, q.date)
                            : QueueSmsRangeRequest(target, sendTime, q.record->entry, q.time, q.date, q.samples);
    // A request that fails doesn't stop the rest, so the result can be smaller than the number of
    // requests.
    if (ok) ++queued;
  }
  return queued;
}

std::vector<std::string> DataViewerArguments(const std::string& loggerId, int loggerNumber) {
  // The number is padded to four digits: 7 gives "A0007001".
  return {"15", loggerId, StrPrintf("A%04d001", loggerNumber)};
}

bool LaunchDataViewer(const std::string& loggerId, int loggerNumber) {
  // One argument each: an identity is 7 characters with no blanks or control characters.
  if (loggerId.size() != 7) return false;
  // The cast matters where char is signed: bytes above 0x7F would be negative there and be refused
  // as control characters.
  for (char c : loggerId)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  const std::string path = FindProgramFile(kDataViewerProgram, "");
  if (path.empty()) return false;
  // The program's own path comes first, as the argument list of a started program expects.
  std::vector<std::string> args = {path};
  for (std::string& a : DataViewerArguments(loggerId, loggerNumber)) args.push_back(std::move(a));
  return SpawnProgram(path, args, Ctx().programFolder, {});
}

}  // namespace dh
