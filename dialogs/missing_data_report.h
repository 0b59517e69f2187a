// The SMS missing-data report, without the toolkit: the scan of every logger's channel
// archives into coverage records, the selection rules that mark the loggers to ask, the
// SMS requests that OK counts and queues, and starting the data viewer for one logger.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/missing_data_grid.h"
#include "dialogs/sms_requests.h"

namespace dh {

class CCallList;

// Archive kinds searched, as bits: 'A' 1, 'M' 2, 'U' 4, 'I' 8.
constexpr uint16_t kFileKindA = 1;
// The scan reads no more than this many days of a channel, the report's longest reach.
constexpr int64_t kMaxScanDays = 2001;
// A range request counts its samples in 16 bits.
constexpr int64_t kMaxRangeRequestSamples = 65535;

// Call entries that are service entries of the ports or have no SMS number get no row.
bool IsReportedEntry(const CallEntry& entry);

// Scans the call list's main list. An entry's data type, when 0, is read from its archive
// and stored in the live entry; the records keep copies of the entries.
std::vector<LoggerCoverage> ScanLoggers(CCallList& list, uint16_t fileKinds, const std::string& dataFolder);

// Whether a logger still reports: with exclusion on, its data must end no more than
// exclusionDays whole days before today (the days compared as unsigned numbers, so data
// ending on a later day than today counts as not reporting).
bool IsCommunicating(const LoggerCoverage& record, int64_t now, bool exclusionOn, uint32_t exclusionDays);

// Marks the rows by a select rule: 1 marks none; 0 marks those with missing seconds (and
// map-only seconds in display mode 0) that still report. Other rules leave the marks.
void ApplySelections(const std::vector<LoggerCoverage*>& rows, int selectRule, int displayMode, int64_t now,
                     bool exclusionOn, uint32_t exclusionDays);

// The exclusion days as the edit may hold them: at most the day columns, at least 1.
uint32_t ClampExcludeDays(uint32_t days, int dayColumns);
// The kinds searched: the ticked ones, 'A' always among them.
uint16_t FindDataInBits(uint16_t ticked);

// One SMS request for a marked logger.
struct MissingDataRequest {
  const LoggerCoverage* record = nullptr;
  bool byDay = false;  // a day request, else a range request
  RequestDate date;
  RequestTimeOfDay time;
  uint16_t samples = 0;
};
// The requests for every marked record's gaps (read gaps in display mode 1, else map
// gaps) within the last daysBack days: day requests for data types 1, 2, 6 and 7, range
// requests of at most 65,535 samples each for the others.
std::vector<MissingDataRequest> BuildMissingDataRequests(const std::vector<LoggerCoverage>& coverage, int displayMode,
                                                         int64_t now, int daysBack);
// Queues them all; the number queued.
int QueueMissingDataRequests(const std::vector<MissingDataRequest>& requests, const SmsRequestTarget& target,
                             int64_t sendTime);

// Starts the data viewer of the program folder for a logger's archive; false when the
// identity is not one or the program could not be started.
constexpr const char kDataViewerProgram[] = "dataview.exe";
bool LaunchDataViewer(const std::string& loggerId, int loggerNumber);
// The viewer's arguments after its own path.
std::vector<std::string> DataViewerArguments(const std::string& loggerId, int loggerNumber);

}  // namespace dh
