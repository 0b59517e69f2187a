/*
 * Turns call-list entries into the sorted text rows of the list's pages and into a table for
 * printing. SourceEntries picks the entries, PageAccepts decides which belong to a page, and
 * BuildPageRows gives a row both its shown texts and the raw values SortRows compares. ClickColumn
 * supplies the sort state. The column order is spelled out separately in PageColumns, KeyOfColumn,
 * BuildPageRows and MakePrintTable; these have to change together, or titles, cells and sort keys
 * no longer match.
 */
#include "dialogs/call_list_view.h"

#include <algorithm>
#include <limits>

#include "core/datetime.h"
#include "core/language_text.h"
#include "core/logger_types.h"
#include "platform/textformat.h"
#include "shell/call_list.h"

namespace dh {

namespace {

bool AnyOf(int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

// Entries whose job has no archive of its own to look at.
bool HasNoNewestData(int jobType) { return AnyOf(jobType, {2, 4, 5, 7, 8, 10, 11, 12, 17, 20}); }

enum SortKey { kKeyId, kKeyNewest, kKeyLastGood, kKeyDue, kKeyName, kKeyJobType, kKeyBase };

// Must mirror PageColumns. On page 0 without newest data, column 3 is the name: it moves on to
// index 4, which is kKeyName. The clamp turns an out-of-range column into the nearest key.
SortKey KeyOfColumn(int listType, int page, bool newestData, int column) {
  if (listType != kListSchedule) {
    static const SortKey jobs[] = {kKeyId, kKeyJobType, kKeyBase, kKeyName};
    return jobs[std::clamp(column, 0, 3)];
  }
  // Without the newest-data column the columns after the first move one key on.
  if (!newestData && column >= 1) ++column;
  if (IsOneTimePage(page)) {
    static const SortKey one[] = {kKeyId, kKeyNewest, kKeyLastGood, kKeyName, kKeyName};
    return one[std::clamp(column, 0, 4)];
  }
  static const SortKey two[] = {kKeyId, kKeyNewest, kKeyLastGood, kKeyDue, kKeyName, kKeyName};
  return two[std::clamp(column, 0, 5)];
}

int CompareKey(SortKey key, const CallListRow& a, const CallListRow& b) {
  switch (key) {
    case kKeyId: return a.id < b.id ? -1 : b.id < a.id ? 1 : 0;
    case kKeyNewest: return CompareInts(a.newest, b.newest, 1);
    case kKeyLastGood: return CompareInts(a.lastGood, b.lastGood, 1);
    case kKeyDue: return CompareInts(a.due, b.due, 1);
    case kKeyBase: return CompareInts(a.base, b.base, 1);
    case kKeyName: return CompareTextNoCase(a.name, b.name, 1);
    case kKeyJobType: {
      // Period downloads after every other job, by their period; the rest are alike.
      const bool a6 = a.jobType == kJobPeriodDownload, b6 = b.jobType == kJobPeriodDownload;
      if (a6 != b6) return a6 ? 1 : -1;
      // Zero for two other jobs leaves them in their earlier order, as SortRows is stable.
      return a6 ? CompareInts(a.period, b.period, 1) : 0;
    }
  }
  return 0;
}

// The page 4 cases come first; elsewhere the same job types fall through to the common text. A
// period of 86400 shows as 24.
std::string JobText(const CallEntry& e, int page) {
  if (page == 4 && e.JobType == kJobSendSmsText) return e.SmsNumber;
  if (page == 4 && e.JobType == kJobSendBinarySms) return Txt(1009);
  if (e.JobType == kJobPeriodDownload) return FormatText(Txt(918), e.RequestedPeriod / 3600);
  return Txt(919);
}

}  // namespace

// The pages overlap: port 0 with call-in class 2 belongs to pages 0 and 1, port 17 with class 2 to
// pages 5 and 6. An unknown page takes nothing.
bool PageAccepts(int page, const CallEntry& e) {
  const int port = e.PortType, inClass = e.CallInClass;
  switch (page) {
    case 0: return port == 0 && inClass != 1;
    case 1: return port == 0 && (inClass == 1 || inClass == 2);
    case 2: return port == 8;
    case 3: return !AnyOf(port, {0, 8, 9, 14, 15, 17, 18, 19, 21}) && e.JobType != kJobHandheldTransfer;
    case 4: return port == 9 || inClass == 3 || inClass == 4 || AnyOf(port, {14, 15, 16, 18, 19, 21});
    case 5: return port == 17 && inClass != 1;
    case 6: return port == 17 && (inClass == 1 || inClass == 2);
    default: return false;
  }
}

bool IsOneTimePage(int page) { return page == 1 || page == 3 || page == 6; }

int PageTabText(int page) {
  static const int texts[kCallListPages] = {889, 891, 890, 892, 982, 1141, 1142};
  return page >= 0 && page < kCallListPages ? texts[page] : 0;
}

std::vector<ColumnSpec> PageColumns(int listType, int page, bool newestData) {
  if (listType != kListSchedule) return {{872, 2}, {916, 3}, {917, 3}, {117, 10}};
  std::vector<ColumnSpec> c = {{872, 2}};
  if (newestData) c.push_back({1006, 3});
  c.push_back({887, 3});
  if (!IsOneTimePage(page)) c.push_back({888, 3});
  c.push_back({117, 10});
  return c;
}

ListStamp TakeStamp(const CCallList& list) { return {list.GetChangeStamp(), list.RemovalCount()}; }

std::string ListTimeText(int64_t seconds, int dateOrder) {
  // Covers the -1 that BuildPageRows uses for no data, as well as zero.
  if (seconds <= 0) return "...";
  std::string date, time;
  FormatDateForDisplay(seconds, date, dateOrder);
  FormatTimeHMS(seconds, time);
  return date + "  " + time;
}

// Empty when the logger is not in the main list or is not scheduled, so a caller can tell that
// from a due time of 0.
std::optional<int64_t> ScheduledNextCall(const CCallList& list, const std::string& loggerId) {
  const CallEntry* e = CCallList::FindEntryById(list.MainList(), loggerId);
  if (!e || e->ScheduledCalling == 0) return std::nullopt;
  return int64_t(e->DueTime);
}

// The pointers are borrowed from the list and must not be used once their entry is gone. Site 0 is
// read from the main list, other sites from the foreign list; for active jobs the site index is
// not looked at.
std::vector<CallEntry*> SourceEntries(const CCallList& list, int listType, int siteIndex) {
  std::vector<CallEntry*> out;
  if (listType == kListSchedule) {
    const EntryList& source = siteIndex == 0 ? list.MainList() : list.ForeignList();
    for (const auto& e : source)
      if (e->SiteIndex == siteIndex) out.push_back(e.get());
  } else {
    for (const auto& e : listType == kListActiveJobs ? list.ActiveJobs() : list.RemoteJobsOfSite(siteIndex))
      out.push_back(e.get());
  }
  return out;
}

std::vector<CallListRow> BuildPageRows(const CCallList& list, const PageFill& fill, NewestTimeCache& cache,
                                       const LatestDataReader& latest) {
  std::vector<CallListRow> rows;
  for (CallEntry* e : SourceEntries(list, fill.listType, fill.siteIndex)) {
    if (!PageAccepts(fill.page, *e)) continue;
    CallListRow row;
    row.entry = e;
    row.image = AnyOf(e->JobType, {8, 9, 15, 17, 20}) ? 73 : LoggerTypeImageIndex(e->ModelCode, e->PortAvailable != 0);
    row.id = LoggerIdSortKey(e->LoggerId);
    row.scheduled = e->ScheduledCalling != 0;
    row.lastGood = e->LastGoodCallTime;
    row.due = e->DueTime;
    row.base = e->BaseTime;
    row.jobType = e->JobType;
    row.period = e->RequestedPeriod;
    row.name = e->LoggerName;
    row.texts.push_back(e->LoggerId);
    if (fill.listType == kListSchedule) {
      if (fill.newestData) {
        int64_t newest = -1;
        if (!HasNoNewestData(e->JobType)) {
          auto it = cache.find(e->LoggerId);
          // The cache also keeps a -1, so a logger without data is not looked up again while the
          // caller holds on to the cache. Without a reader the answer is -1.
          if (it == cache.end()) it = cache.emplace(e->LoggerId, latest ? latest(e->LoggerId) : -1).first;
          newest = it->second;
        }
        // Kept in 32 bits with the entry: a time that does not fit counts as none.
        if (newest > std::numeric_limits<int32_t>::max() || newest < std::numeric_limits<int32_t>::min())
          newest = -1;
        // Changes the entry itself, although the list is const: the rows point to the live
        // entries.
        e->NewestHeldTime = int32_t(newest);
        row.newest = newest;
        row.texts.push_back(ListTimeText(newest, fill.dateOrder));
      }
      const bool scheduled = e->ScheduledCalling != 0;
      if (fill.page == 4) {
        row.texts.push_back(ListTimeText(e->LastGoodCallTime, fill.dateOrder));
        // The empty text still takes up the due column; leaving it out would push the name under
        // the wrong title.
        row.texts.push_back(AnyOf(e->PortType, {8, 14, 16, 17, 18, 19, 20, 21}) ? ListTimeText(e->DueTime, fill.dateOrder)
                                                                                 : std::string());
      } else if (IsOneTimePage(fill.page)) {
        row.texts.push_back(scheduled ? ListTimeText(e->LastGoodCallTime, fill.dateOrder) : std::string(Txt(1035)));
      } else {
        row.texts.push_back(scheduled ? ListTimeText(e->LastGoodCallTime, fill.dateOrder) : std::string(Txt(1035)));
        row.texts.push_back(scheduled ? ListTimeText(e->DueTime, fill.dateOrder) : std::string());
      }
    } else {
      row.texts.push_back(JobText(*e, fill.page));
      row.texts.push_back(ListTimeText(e->BaseTime, fill.dateOrder));
    }
    row.texts.push_back(e->LoggerName);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Clicks on one column alternate 1, 2, 1; another column starts at 1 again. A column out of range
// gives 0 and leaves the states alone.
int ClickColumn(SortStates& states, int column) {
  if (column < 0 || column >= int(states.size())) return 0;
  const int state = states[size_t(column)] == 1 ? 2 : 1;
  states.fill(0);
  states[size_t(column)] = state;
  return state;
}

void SortRows(std::vector<CallListRow>& rows, int listType, int page, bool newestData, int column, int state) {
  const SortKey key = KeyOfColumn(listType, page, newestData, column);
  const bool grouped = key != kKeyJobType;
  std::stable_sort(rows.begin(), rows.end(), [&](const CallListRow& a, const CallListRow& b) {
    // Decided before the direction is applied, so scheduled entries stay on top in descending
    // order too. Sorting by job type skips this grouping.
    if (grouped && a.scheduled != b.scheduled) return a.scheduled;
    const int r = CompareKey(key, a, b);
    // Negating the result keeps equal rows equal; negating the comparison would make them each
    // less than the other, which std::stable_sort does not allow.
    return (state == 2 ? -r : r) < 0;
  });
}

CallListButtons UpdateButtons(int listType, bool directPortOpen, bool mayForce, int runMode, bool loggerChosen) {
  CallListButtons b;
  b.forceEnabled = loggerChosen;
  b.forceText = listType == kListSchedule ? 895 : 915;
  b.transfersEnabled = listType == kListSchedule && directPortOpen;
  b.transfersShown = runMode != 1;
  // Comes last so that a missing permission overrides the settings above; whether the transfer
  // buttons are shown is unaffected.
  if (!mayForce) b.forceEnabled = b.transfersEnabled = b.groupEnabled = false;
  return b;
}

// Builds the entry without queueing it. Its due time is now, so the job does not wait for a later
// time; a baud rate of zero or less becomes 9600, and the sub-model is used just for radio.
CallEntry MakeTransferEntry(bool radio, char subModel, int baudRate, int64_t now) {
  CallEntry e;
  InitEntry(e);
  e.LoggerId = Txt(radio ? 829 : 828);
  e.ModelCode = radio ? 147 : 146;
  e.SubModelCode = radio ? uint8_t(subModel) : 0;
  e.JobType = radio ? kJobRadioLinkTransfer : kJobHandheldTransfer;
  e.FrameType = 1;
  e.PortType = 1;
  e.BaudRate = baudRate > 0 ? baudRate : 9600;
  e.Interval = 1;
  e.BaseTime = e.DueTime = int32_t(now);
  e.RetryCount = 0;
  return e;
}

bool TransferQueued(const CCallList& list, int jobType) {
  for (const auto& e : list.MainList())
    if (e->JobType == jobType) return true;
  return false;
}

// One set of columns serves the pages printed together, including the due column that one-time
// pages lack. The rows must have been shown with the same listType and newestData, because cells
// are taken by position.
PrintTable MakePrintTable(const std::string& title, int listType, bool newestData, const std::vector<ShownPage>& pages) {
  PrintTable t;
  t.title = title;
  const bool schedule = listType == kListSchedule;
  const bool newest = schedule && newestData;
  std::vector<int> titles;
  if (!schedule) {
    titles = {119, 916, 917, 117};
    t.widths = {8, 14, 14, 30};
  } else if (newest) {
    titles = {119, 1006, 887, 888, 117};
    t.widths = {8, 14, 14, 14, 30};
  } else {
    titles = {119, 887, 888, 117};
    t.widths = {8, 14, 14, 30};
  }
  for (int n : titles) t.titles.push_back(Txt(n));
  for (const ShownPage& p : pages) {
    if (p.rows.empty()) continue;
    PrintBlock block;
    block.title = Txt(PageTabText(p.page));
    const bool oneTime = schedule && IsOneTimePage(p.page);
    for (const std::vector<std::string>& shown : p.rows) {
      auto at = [&shown](size_t i) { return i < shown.size() ? shown[i] : std::string(); };
      std::vector<std::string> row;
      if (!schedule) {
        row = {at(0), at(1), at(2), at(3)};
      } else if (newest) {
        // A one-time row of id, newest, last good and name gets an empty fourth cell, so the name
        // at index 3 lands in the fifth column under its title.
        row = oneTime ? std::vector<std::string>{at(0), at(1), at(2), "", at(3)}
                      : std::vector<std::string>{at(0), at(1), at(2), at(3), at(4)};
      } else {
        row = oneTime ? std::vector<std::string>{at(0), at(1), "", at(2)}
                      : std::vector<std::string>{at(0), at(1), at(2), at(3)};
      }
      block.rows.push_back(std::move(row));
    }
    t.blocks.push_back(std::move(block));
  }
  return t;
}

}  // namespace dh
