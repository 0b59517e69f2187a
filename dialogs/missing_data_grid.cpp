/*
 * Turns gap lists into spans of seconds for each day and keeps the rows, texts and marks shown for
 * them. Fill drives the flow: SetDay cuts and subtracts the spans, the totals gather in the
 * coverage records, and the texts, marks and sort order are then derived from those totals. Rows
 * hold pointers into the coverage vector, so it must not be reallocated or destroyed while the
 * rows are in use. Public row numbers count the header as 0, so data row n is rows_[n - 1].
 */
#include "dialogs/missing_data_grid.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "core/datetime.h"
#include "core/language_text.h"
#include "dialogs/list_compare.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

using Span = std::pair<int64_t, int64_t>;  // [from, to) in seconds of the day

// The day's part of every gap, merged into sorted, disjoint spans.
std::vector<Span> DaySpans(int64_t dayStart, const GapList& gaps, int32_t interval) {
  // With an interval of 900, a gap from second 85500 to 86400 covers [85500, 87300): this day gets
  // [85500, 86400) and the next day [0, 900).
  std::vector<Span> spans;
  for (const GapNode& g : gaps) {
    if (g.start - dayStart >= kSecondsPerDay || g.end + interval - dayStart < 0) continue;
    const int64_t from = std::max<int64_t>(g.start - dayStart, 0);
    const int64_t to = std::min<int64_t>(g.end + interval - dayStart, kSecondsPerDay);
    if (from < to) spans.emplace_back(from, to);
  }
  // Merging looks only at the last merged span, which works only when the starts rise.
  std::sort(spans.begin(), spans.end());
  std::vector<Span> merged;
  for (const Span& s : spans) {
    // The <= also joins spans that merely touch: [0, 900) and [900, 1800) become one span and
    // later one run.
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  return merged;
}

// The parts of a that lie outside every span of b (both sorted and disjoint).
std::vector<Span> Subtract(const std::vector<Span>& a, const std::vector<Span>& b) {
  // Taking [900, 1800) from [0, 3600) leaves [0, 900) and [1800, 3600). Both inputs must be
  // sorted, since j never moves back.
  std::vector<Span> out;
  size_t j = 0;
  for (Span s : a) {
    while (j < b.size() && b[j].second <= s.first) ++j;
    // A second index is used because a span of b may reach into the next span of a, so j must not
    // pass it yet.
    size_t k = j;
    while (s.first < s.second && k < b.size() && b[k].first < s.second) {
      if (b[k].first > s.first) out.emplace_back(s.first, b[k].first);
      // This may move the start to or past the span's end, which ends the loop and leaves no tail
      // to add.
      s.first = std::max(s.first, b[k].second);
      ++k;
    }
    if (s.first < s.second) out.push_back(s);
  }
  return out;
}

// Disjoint spans of one day add up to at most 86400, so the narrowing is lossless.
int32_t Total(const std::vector<Span>& spans) {
  int64_t n = 0;
  for (const Span& s : spans) n += s.second - s.first;
  return int32_t(n);
}

std::vector<SecondRun> Runs(int64_t dayStart, const std::vector<Span>& spans) {
  std::vector<SecondRun> runs;
  // Spans exclude their end while runs include it: [0, 900) becomes 0..899. Users of runs add the
  // 1 back.
  for (const Span& s : spans) runs.push_back({dayStart + s.first, dayStart + s.second - 1});
  return runs;
}

std::string DateAndTime(int64_t seconds) {
  std::string date, time;
  FormatDateForDisplay(seconds, date, 0);
  FormatTimeHMS(seconds, time);
  return date + ", " + time;
}

std::string NoCommas(std::string s) {
  std::replace(s.begin(), s.end(), ',', ' ');
  return s;
}

}  // namespace

DayCoverage SetDay(int64_t dayStart, const GapList& mapGaps, const GapList& readGaps, int32_t interval) {
  DayCoverage day;
  day.dayStart = dayStart;
  const std::vector<Span> missing = DaySpans(dayStart, readGaps, interval);
  // Read gaps win over map gaps. A map gap over [0, 3600) and a read gap over [1800, 5400) give
  // 1800 map-only and 3600 missing seconds, so the two sums together count no second twice.
  const std::vector<Span> mapOnly = Subtract(DaySpans(dayStart, mapGaps, interval), missing);
  day.missingSeconds = Total(missing);
  day.mapOnlySeconds = Total(mapOnly);
  day.missingRuns = Runs(dayStart, missing);
  day.mapOnlyRuns = Runs(dayStart, mapOnly);
  return day;
}

std::string ExportReportLines(const std::string& loggerId, const std::string& smsNumber, const DayCoverage& day,
                              int32_t interval) {
  std::string lines;
  // The sample count below divides by the interval. That division drops a partial interval: 2700
  // seconds at 900 give 3 samples, and so do 3000.
  if (interval <= 0) return lines;
  for (const SecondRun& r : day.missingRuns)
    lines += StrPrintf("%s, %s, %s, %s, %lld\n", loggerId.c_str(), smsNumber.c_str(), DateAndTime(r.first).c_str(),
                       DateAndTime(r.last + 1).c_str(), static_cast<long long>((r.last - r.first + 1) / interval));
  return lines;
}

std::string HourText(int64_t seconds) {
  // Only whole hours go without decimals: 7200 gives "2", 5400 gives "1.50".
  if (seconds % 3600 != 0) return StrPrintf("%.2f", double(float(seconds) * 0.00027777778f));
  return StrPrintf("%lld", static_cast<long long>(seconds / 3600));
}

std::string DaysText(int64_t seconds) {
  if (seconds % kSecondsPerDay == 0) return StrPrintf("%lld", static_cast<long long>(seconds / kSecondsPerDay));
  // Trailing zeros go but the point stays: 129600 gives "1.5", while 172801 prints as "2.00" and
  // ends as "2.".
  std::string s = StrPrintf("%.2f", double(float(seconds) * 0.000011574074f));
  while (!s.empty() && s.back() == '0') s.pop_back();
  return s;
}

std::string DayLabel(int64_t dayStart) {
  int day = 0, month = 0, year = 0;
  if (SplitDate(dayStart, &day, &month, &year) < 0) return "";
  if (day != 1) return StrPrintf("%d", day);
  static const char kMonthLetters[] = "JFMAMJJASOND";
  return StrPrintf("%c1", kMonthLetters[(month - 1) % 12]);
}

std::vector<DayBar> DayBars(const DayCoverage& day, int64_t dataStart, int32_t sampleCount, int32_t interval,
                            int width) {
  std::vector<DayBar> bars;
  const int64_t dayEnd = day.dayStart + kSecondsPerDay;
  auto x = [&](int64_t t) {
    // Truncates to whole pixels: second 21600 at width 50 gives 12.
    return int(double(width) * (double(t - day.dayStart) * 0.000011574074));
  };
  // Clips to the day, so a range wholly outside it ends with from >= to and adds no bar.
  auto add = [&](DayBar::Kind kind, int64_t from, int64_t to) {
    from = std::max(from, day.dayStart);
    to = std::min(to, dayEnd);
    if (from < to) bars.push_back({kind, x(from), x(to)});
  };
  // A start of 0 or less counts as no data. The count is widened before multiplying so that long
  // archives don't overflow 32 bits.
  if (dataStart > 0 && sampleCount > 0 && interval > 0)
    add(DayBar::kData, dataStart, dataStart + int64_t(sampleCount) * interval);
  for (const SecondRun& r : day.mapOnlyRuns) add(DayBar::kMapOnly, r.first, r.last + 1);
  for (const SecondRun& r : day.missingRuns) add(DayBar::kMissing, r.first, r.last + 1);
  return bars;
}

// Dividing by h + 1 avoids a zero divisor at height 0 and keeps rows 0 to h - 1 above 128: with h
// = 126, row 63 gives 192 and the last row 130.
int GradientLevel(int i, int h) { return 255 + i * (128 - 255) / (h + 1); }

ToggleMemory& LastToggle() {
  // The static makes one memory shared by all models, and a refill doesn't reset it.
  static ToggleMemory memory;
  return memory;
}

// Only Fill passes setMark; RefreshTexts leaves it off so that a change of display mode keeps the
// user's choices. A record without data returns before the mark step, so its mark stays as it was.
void CMissingDataGridModel::SetTotalText(Row& row, bool setMark) {
  LoggerCoverage& r = *row.record;
  if (!r.HasData()) {
    row.totalText = "...";
    return;
  }
  const int64_t v = displayMode_ == 1 ? r.missingTotal : r.mapOnlyTotal + r.missingTotal;
  row.totalText = DaysText(v);
  if (setMark) r.includeMark = v > 0 ? 1 : 0;
}

void CMissingDataGridModel::Fill(int daysBack, int displayMode, int64_t now, int dateOrder) {
  const std::string reportPath = JoinPath(reportFolder, kExportReportName);
  // The old report goes first, so a fill that finds no missing runs leaves no earlier one behind,
  // and the append below starts an empty file.
  std::remove(ResolvePath(reportPath).c_str());
  displayMode_ = displayMode;
  rows_.clear();
  dayLabels_.clear();
  if (daysBack < 0) daysBack = 0;
  columns_ = daysBack + kGridInfoColumns;

  int64_t midnight = now / kSecondsPerDay * kSecondsPerDay;
  // Integer division rounds toward zero, so a negative clock would land on the following midnight:
  // -1 gives 0 and is moved to -86400.
  if (midnight > now) midnight -= kSecondsPerDay;
  // Today is the last day column: with daysBack 3 the first column is two days before today's
  // midnight.
  const int64_t firstDay = midnight - int64_t(daysBack - 1) * kSecondsPerDay;
  for (int d = 0; d < daysBack; ++d) dayLabels_.push_back(DayLabel(firstDay + int64_t(d) * kSecondsPerDay));

  std::string report;
  static const GapList kNone;
  if (coverage_) {
    for (LoggerCoverage& r : *coverage_) {
      // The totals live in the records and outlast a fill, so without this reset each refill would
      // add to the previous sums.
      r.mapOnlyTotal = r.missingTotal = 0;
      Row row;
      row.record = &r;
      // Without an interval nothing of the record can be counted: it shows as no data.
      const bool usable = r.interval > 0;
      for (int d = 0; d < daysBack; ++d) {
        const int64_t dayStart = firstDay + int64_t(d) * kSecondsPerDay;
        // A record without a usable interval still gets an empty DayCoverage for each day, because
        // Text and Day index the row by day column without checking its size.
        DayCoverage day = SetDay(dayStart, usable ? r.mapGaps : kNone, usable ? r.readGaps : kNone, r.interval);
        r.mapOnlyTotal += day.mapOnlySeconds;
        r.missingTotal += day.missingSeconds;
        if (usable) report += ExportReportLines(r.entry.LoggerId, r.entry.SmsNumber, day, r.interval);
        row.days.push_back(std::move(day));
      }
      if (r.HasData()) {
        std::string date, time;
        FormatDateForDisplay(r.DataEnd(), date, dateOrder);
        FormatTimeHMS(r.DataEnd(), time);
        row.endText = date + "  " + time;
      } else {
        row.endText = "...";
      }
      rows_.push_back(std::move(row));
    }
  }
  if (!report.empty()) {
    // Text file: line ends as CR LF.
    std::string crlf;
    for (char c : report) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Binary mode keeps the CR LF pairs from being expanded again. If the file can't be opened,
    // the report is skipped and the grid is still filled.
    if (FILE* f = std::fopen(ResolvePath(reportPath).c_str(), "ab")) {
      std::fwrite(crlf.data(), 1, crlf.size(), f);
      std::fclose(f);
    }
  }
  // The order counts: texts first, then marks from the totals, and the sort last because it may
  // read both.
  RefreshTexts(displayMode);
  for (Row& row : rows_) SetTotalText(row, true);
  SortByColumn(sortColumn_, false);
}

void CMissingDataGridModel::RefreshTexts(int displayMode) {
  displayMode_ = displayMode;
  for (Row& row : rows_) {
    row.dayTexts.clear();
    for (const DayCoverage& d : row.days)
      row.dayTexts.push_back(HourText(displayMode == 1 ? d.missingSeconds : int64_t(d.missingSeconds) + d.mapOnlySeconds));
    SetTotalText(row, false);
  }
}

void CMissingDataGridModel::SortByColumn(int column, bool toggle) {
  if (column < 0 || column >= kGridInfoColumns) return;
  int d = directions_[column];
  // 0 means unsorted, 1 the column's first order, 2 its reverse. A new column starts at 1, further
  // clicks alternate 2 and 1, and a refill keeps the current value.
  if (d == 0 || toggle) d = d == 1 ? 2 : 1;
  for (int& x : directions_) x = 0;
  directions_[column] = d;
  sortColumn_ = column;

  // Keys are copied out first so every compare is a strict weak order.
  struct Keyed {
    Row row;
    LoggerIdKey id;
    std::string name;
    int64_t value;
  };
  std::vector<Keyed> keyed;
  for (Row& row : rows_) {
    const LoggerCoverage& r = *row.record;
    // r refers to the coverage record, not to the row, so it stays valid after the row is moved
    // away.
    Keyed k{std::move(row), {}, {}, 0};
    if (column == 1) k.id = LoggerIdSortKey(r.entry.LoggerId);
    if (column == 2) k.name = r.entry.LoggerName;
    if (column == 3) k.value = displayMode_ == 1 ? r.missingTotal : r.mapOnlyTotal + r.missingTotal;
    if (column == 4) k.value = r.DataEnd();
    keyed.push_back(std::move(k));
  }
  auto less = [column](const Keyed& a, const Keyed& b) {
    const LoggerCoverage& ra = *a.row.record;
    const LoggerCoverage& rb = *b.row.record;
    switch (column) {
      // In direction 1 the marked rows come first.
      case 0: return ra.includeMark != 0 && rb.includeMark == 0;
      case 1: return a.id < b.id;
      case 2: return CompareTextNoCase(a.name, b.name, 1) < 0;
      case 3: {
        const bool na = ra.sampleCount <= 0, nb = rb.sampleCount <= 0;
        // In direction 1 rows without samples go last, whatever their totals, and are equal among
        // themselves; the others run from the largest total down.
        if (na != nb) return nb;
        if (na) return false;
        return a.value > b.value;
      }
      default: return a.value < b.value;
    }
  };
  // The reverse order swaps the arguments instead of negating the result, since negation would
  // make equal rows each less than the other. The stable sort keeps equal rows in their previous
  // order.
  if (d == 2)
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) { return less(b, a); });
  else
    std::stable_sort(keyed.begin(), keyed.end(), less);
  rows_.clear();
  for (Keyed& k : keyed) rows_.push_back(std::move(k.row));
}

bool CMissingDataGridModel::ToggleRow(int row, int64_t steadyMs) {
  LoggerCoverage* r = Record(row);
  if (!r) return false;
  ToggleMemory& last = LastToggle();
  const int64_t since = steadyMs - last.steadyMs;
  // After a flip at 5000 ms, a click at 6000 is ignored and one at 6001 counts. Ignored clicks
  // don't update the memory, so the second runs from the last flip. A negative difference counts
  // as a new click.
  if (last.row == row && since >= 0 && since <= 1000) return false;
  r->includeMark = r->includeMark ? 0 : 1;
  last.row = row;
  last.steadyMs = steadyMs;
  return true;
}

std::string CMissingDataGridModel::Text(int row, int column) const {
  if (column < 0 || column >= columns_ || row < 0 || row >= RowCount()) return "";
  if (row == 0) {
    switch (column) {
      case 0: return "";
      case 1: return Txt(119);
      case 2: return Txt(117);
      case 3: return Txt(1129);
      case 4: return Txt(1135);
      default: return dayLabels_[size_t(column - kGridInfoColumns)];
    }
  }
  const Row& r = rows_[size_t(row - 1)];
  switch (column) {
    case 0: return "";
    case 1: return r.record->entry.LoggerId;
    case 2: return r.record->entry.LoggerName;
    case 3: return r.totalText;
    case 4: return r.endText;
    default: return r.dayTexts[size_t(column - kGridInfoColumns)];
  }
}

int CMissingDataGridModel::Image(int row, int column) const {
  const LoggerCoverage* r = Record(row);
  if (!r || column != 0) return -1;
  return r->includeMark == 1 ? kIncludedImage : kLeftOutImage;
}

// Gives null for the header and for rows out of range; ToggleRow and Image rely on this as their
// own range check.
LoggerCoverage* CMissingDataGridModel::Record(int row) const {
  if (row < 1 || row > int(rows_.size())) return nullptr;
  return rows_[size_t(row - 1)].record;
}

const DayCoverage* CMissingDataGridModel::Day(int row, int column) const {
  if (row < 1 || row > int(rows_.size()) || column < kGridInfoColumns || column >= columns_) return nullptr;
  // The pointer lasts at most until the next Fill, which clears the rows.
  return &rows_[size_t(row - 1)].days[size_t(column - kGridInfoColumns)];
}

std::vector<int> CMissingDataGridModel::ColumnWidths(const std::function<int(const std::string&)>& textWidth,
                                                    int margins) const {
  static const int kInfoWidths[kGridInfoColumns] = {25, 90, 140, 90, 130};
  constexpr int kDayWidth = 20;
  int day = kDayWidth;
  // A label 18 wide with margins of 6 widens all day columns to 24; narrower labels leave them at
  // 20.
  for (int c = kGridInfoColumns; c < columns_; ++c) day = std::max(day, textWidth(Text(0, c)) + margins);
  std::vector<int> widths(size_t(std::max(columns_, 0)), day);
  for (int c = 0; c < std::min(columns_, kGridInfoColumns); ++c) {
    const std::string header = Text(0, c);
    widths[size_t(c)] = std::max(kInfoWidths[c], header.empty() ? 0 : textWidth(header) + margins);
  }
  return widths;
}

bool CMissingDataGridModel::SaveText(const std::string& path, int firstRow, int firstColumn, int lastRow,
                                     int lastColumn) const {
  const int rows = RowCount(), columns = columns_;
  // Row 0 is skipped because the header is written below in any case. lastRow is exclusive, while
  // lastColumn is inclusive.
  if (firstRow < 0) firstRow = 1;
  if (firstColumn < 0) firstColumn = 0;
  if (lastRow < 0) lastRow = rows;
  if (lastColumn < 0) lastColumn = columns - 1;
  std::string out;
  for (int c = 0; c < columns; ++c) out += Text(0, c) + (c + 1 < columns ? "," : "\r\n");
  for (int r = firstRow; r < lastRow; ++r) {
    for (int c = 0; c < columns; ++c) {
      // A text selection: the first row from its column on, the last up to its column.
      const bool inside = (r != firstRow || c >= firstColumn) && (r != lastRow - 1 || c <= lastColumn);
      if (inside) out += NoCommas(Text(r, c));
      // Separators are written even for cells outside the selection, so the remaining texts stay
      // under their headers.
      out += c + 1 < columns ? "," : "\r\n";
    }
  }
  return ReplaceFileAtomic(ResolvePath(path), out);
}

}  // namespace dh
