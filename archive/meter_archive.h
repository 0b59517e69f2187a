// Meter archives: the readings of one meter channel of a logger, one record {time, value}
// per reading in time order, kept in the logger's folder as container files with the
// archive letter 'V': a header "V<nnnn>001.01H" naming the meter channel and a data series
// "V<nnnn>001.01D", ... of sample kind 2 holding the records back to back.
//
// A write replaces the whole series. It is staged in a folder "V<nnnn>.new" beside the
// archive, synced, committed by a mark file in that folder and only then moved into place,
// so that a crash at any point leaves the old series or the new one: the next find, read
// or write completes a committed rewrite and drops an uncommitted one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dh {

constexpr char kMeterLetter = 'V';
constexpr uint8_t kMeterTag = 'F';
constexpr uint8_t kMeterNameSub = 1;    // 11 bytes: the meter channel name, NUL-terminated
constexpr uint8_t kMeterFormatSub = 2;  // 1 byte: 1 = 12-byte records, 0 or none = 8-byte
constexpr uint8_t kMeterKind = 2;
constexpr size_t kMeterNameField = 11;
constexpr size_t kMeterNameMax = kMeterNameField - 1;
constexpr size_t kMeterRecordSize = 12;    // int32 time, float64 value
constexpr size_t kOldMeterRecordSize = 8;  // int32 time, int32 value
constexpr int kMaxMeterArchive = 9999;     // four digits in the file names

struct MeterRecord {
  int32_t time = 0;  // program seconds
  double value = 0;
  bool operator==(const MeterRecord&) const = default;
};

// "MeterCh%d" with index + 1.
std::string FormatMeterChannelName(int index);

// 1 when the logger has an archive for the meter name (exact, case-sensitive): path gets
// its header path and format the record format. 0 otherwise (also for a name too long to
// be stored).
int FindMeterArchive(const std::string& identity, const std::string& meterName, std::string* path, int* format);

// The first number from 1 up whose header does not exist yet in the logger's folder, with
// that header path; -1 (and an empty path) when all 9999 are taken.
int NextMeterArchiveName(const std::string& identity, std::string* path);

// The records in time order (equal times keep their stored order). path gets the header
// path, empty when there is no archive; format is 1 when there is none. Returns the number
// of records, or -1 when the archive holds data that could not be read: a caller must then
// not write the series back.
int ReadMeterArchive(const std::string& identity, const std::string& meterName, std::vector<MeterRecord>* records,
                     std::string* path, int* format);

// Writes the whole series in the 12-byte format. A path longer than 13 characters names
// the archive (its last character is set to 'H'); otherwise the archive is found by name or
// made with the next free number. 1 written, 0 not.
int WriteMeterArchive(const std::string& identity, const std::string& meterName,
                      const std::vector<MeterRecord>& records, std::string* path, int format);

// Reads the series, appends one reading at the end and writes the series back. 1 written,
// 0 not (nothing is written when the stored series could not be read).
int AddMeterReading(const std::string& identity, const std::string& meterName, int32_t time, double value);

// Called after each file operation of a rewrite with its running number from 1; tests
// stop a process there. Empty: none.
void SetMeterRewriteStepHook(std::function<void(int step)> hook);

}  // namespace dh
