// The missing-data report's grid, without the toolkit: one row per scanned logger, five
// information columns (include mark, identity, name, days missing, end of data) and one
// column per day whose cell knows the seconds of that day that lie in read gaps (missing)
// and in map gaps only (map-only), and their runs. Also the "export_report.txt" lines of
// the missing runs and the grid's text export.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/missing_data.h"
#include "comms/call_entry.h"

namespace dh {

// One scanned logger. The entry is a copy: the call list may be rebuilt while the report
// is open, and the report must not hold the list's entries.
struct LoggerCoverage {
  CallEntry entry;
  GapList mapGaps;   // from the channel's missing-data map
  GapList readGaps;  // samples found missing when the channels were read
  int64_t start = 0;
  int32_t sampleCount = 0;
  int32_t interval = 1;
  int64_t mapOnlyTotal = 0;  // seconds of the shown days in map gaps only
  int64_t missingTotal = 0;  // seconds of the shown days in read gaps
  int includeMark = 0;
  int16_t loggerNumber = 0;

  // No samples, or no interval to count them by.
  bool HasData() const { return sampleCount > 0 && interval > 0; }
  // The end of the data: start + sample count x interval.
  int64_t DataEnd() const { return start + int64_t(sampleCount) * interval; }
};

// Seconds first..last (both included).
struct SecondRun {
  int64_t first = 0;
  int64_t last = 0;
  bool operator==(const SecondRun&) const = default;
};

// One day cell.
struct DayCoverage {
  int64_t dayStart = 0;
  int32_t mapOnlySeconds = 0;
  int32_t missingSeconds = 0;
  std::vector<SecondRun> mapOnlyRuns;
  std::vector<SecondRun> missingRuns;
};

constexpr int64_t kSecondsPerDay = 86400;

// The day's seconds in read gaps, and in map gaps but not read gaps. A gap covers its
// first sample's second up to (not including) its last sample's second + interval; a
// second in both kinds counts as missing only.
DayCoverage SetDay(int64_t dayStart, const GapList& mapGaps, const GapList& readGaps, int32_t interval);

// The "export_report.txt" lines of a day's missing runs: identity, SMS number, start date
// and time, end date and time (the second after the run), and the run's samples.
std::string ExportReportLines(const std::string& loggerId, const std::string& smsNumber, const DayCoverage& day,
                              int32_t interval);
constexpr const char kExportReportName[] = "export_report.txt";

// Cell texts: hours of a day cell ("1.50", "2"), days of the total column ("1.04", "2.",
// "1"), and the label of a day column ("14", or "N1" on the first of November).
std::string HourText(int64_t seconds);
std::string DaysText(int64_t seconds);
std::string DayLabel(int64_t dayStart);

// What a day cell draws, in pixels from its left edge: the data span, then the map-only
// and missing runs, each as [x0, x1).
struct DayBar {
  enum Kind { kData, kMapOnly, kMissing } kind;
  int x0, x1;
};
std::vector<DayBar> DayBars(const DayCoverage& day, int64_t dataStart, int32_t sampleCount, int32_t interval,
                            int width);
// The colour component of row i of a gradient h rows high: 255 at the top, falling toward 128.
int GradientLevel(int i, int h);

// The fixed columns of the grid.
constexpr int kGridInfoColumns = 5;
constexpr int kIncludedImage = 148;
constexpr int kLeftOutImage = 149;

// Remembers the last toggled row for the whole run: a second click on the same row within
// a second is a double click's echo, not a new choice.
struct ToggleMemory {
  int row = -1;
  int64_t steadyMs = 0;
};
ToggleMemory& LastToggle();

class CMissingDataGridModel {
 public:
  // The coverage records are not owned; SetCoverage after a rescan.
  explicit CMissingDataGridModel(std::vector<LoggerCoverage>* coverage = nullptr) : coverage_(coverage) {}
  void SetCoverage(std::vector<LoggerCoverage>* coverage) { coverage_ = coverage; }

  // Rebuilds every row and column for daysBack days up to today (the program clock's now)
  // and sorts by the last chosen column. Rewrites "export_report.txt" in the report folder.
  void Fill(int daysBack, int displayMode, int64_t now, int dateOrder);
  // New cell and total texts for a display mode (1: missing only; else missing and
  // map-only); include marks stay.
  void RefreshTexts(int displayMode);
  // Header click (toggle) or a refill (no toggle). Columns above 4 are ignored.
  void SortByColumn(int column, bool toggle);
  // A click on a data row's fixed cell (rows from 1): flips its include mark unless the
  // same row was toggled at most a second ago. True when flipped.
  bool ToggleRow(int row, int64_t steadyMs);

  int RowCount() const { return rows_.empty() && columns_ == 0 ? 0 : int(rows_.size()) + 1; }
  int ColumnCount() const { return columns_; }
  int DayCount() const { return columns_ > kGridInfoColumns ? columns_ - kGridInfoColumns : 0; }
  // Row 0 is the header.
  std::string Text(int row, int column) const;
  int Image(int row, int column) const;  // -1: none
  LoggerCoverage* Record(int row) const;  // null for the header
  const DayCoverage* Day(int row, int column) const;
  // Each column's width in pixels, laid out again for the days each fill gives: at least
  // the column's usual width, and room for its header (textWidth, plus margins for the
  // room a header keeps round its text); the days all alike, as wide as the widest day's
  // header needs.
  std::vector<int> ColumnWidths(const std::function<int(const std::string&)>& textWidth, int margins) const;
  int SortColumn() const { return sortColumn_; }
  int SortDirection(int column) const { return column >= 0 && column < kGridInfoColumns ? directions_[column] : 0; }
  int DisplayMode() const { return displayMode_; }

  // The grid as text: every column's header, then the rows of the range with ',' in
  // texts turned into blanks; ',' between columns and a line end after the last. Negative
  // bounds mean from the first or to the last. Written to a temporary file and renamed.
  bool SaveText(const std::string& path, int firstRow = -1, int firstColumn = -1, int lastRow = -1,
                int lastColumn = -1) const;

  // Where "export_report.txt" is written: the program folder until an export names
  // another folder.
  std::string reportFolder;

 private:
  struct Row {
    LoggerCoverage* record = nullptr;
    std::vector<DayCoverage> days;
    std::vector<std::string> dayTexts;
    std::string totalText, endText;
  };
  void SetTotalText(Row& row, bool setMark);

  std::vector<LoggerCoverage>* coverage_;
  std::vector<Row> rows_;
  std::vector<std::string> dayLabels_;
  int columns_ = 0;
  int displayMode_ = 1;
  int directions_[kGridInfoColumns] = {0, 1, 0, 0, 0};
  int sortColumn_ = 1;
};

}  // namespace dh
