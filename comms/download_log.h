// The daily download log: one record file per day, "%02d%02d%02dKXDnld.log" (year % 100,
// month, day of the call), of 118-byte records, one per downloaded data set. Written after
// the shell has collected a call and when logger data arrive in messages; read by the
// downloaded-data log window.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "comms/call_entry.h"
#include "core/logger_id.h"
#include "core/record_file.h"

namespace dh {

constexpr uint32_t kDownloadLogRecordSize = 118;
namespace DownloadLogOffset {
constexpr size_t kIdentity = 0;       // 7 characters, zero-padded
constexpr size_t kCallTime = 8;       // packed time; zero when no first-sample time is given
constexpr size_t kIgnored = 14;       // 4 bytes that the match test passes over
constexpr size_t kChannels = 18;      // 64 bytes: 1 = that channel's data were downloaded
constexpr size_t kFirstSample = 82;   // packed time of the first downloaded sample
constexpr size_t kInterval = 88;      // seconds, minutes, hours
constexpr size_t kSampleCount = 92;   // 32-bit
constexpr size_t kArchiveLetter = 96;
constexpr size_t kFileNumber = 98;    // 16-bit
constexpr size_t kEnd = 100;          // zeros up to 118
}  // namespace DownloadLogOffset
static_assert(DownloadLogOffset::kEnd + 18 == kDownloadLogRecordSize);
constexpr size_t kDownloadLogChannels = 64;

class CDownloadLog : public CRecordFile {
 public:
  // localMode: the log under the program folder's "localdbs" instead of the data folder.
  // The folder is created with its parents.
  explicit CDownloadLog(bool localMode);

  // "<data folder>\DownloadLog", or "<program folder>\localdbs\DownloadLog" in local mode.
  std::string GetFolder() const;
  // The file of a day (the first four bytes and the date of a packed time count).
  void SetDay(const PackedTime& day);
  static std::string FileNameForDay(const PackedTime& day);

  // Adds one downloaded data set to the log of the call's day; an identical record already
  // there is replaced in place. firstSampleTime and interval may be null. 1 written, 0 the
  // log could not be opened or written.
  int Append(int64_t callTime, const std::string& identity, const int64_t* firstSampleTime,
             const int32_t* interval, int32_t sampleCount, const uint8_t channelFlags[kDownloadLogChannels],
             uint8_t archiveLetter, uint16_t archiveFileNumber);

  static std::array<uint8_t, kDownloadLogRecordSize> BuildRecord(
      int64_t callTime, const std::string& identity, const int64_t* firstSampleTime, const int32_t* interval,
      int32_t sampleCount, const uint8_t channelFlags[kDownloadLogChannels], uint8_t archiveLetter,
      uint16_t archiveFileNumber);
  // Equal in all bytes but 14 to 17.
  static bool MatchRecord(const uint8_t* a, const uint8_t* b);
  static bool IsSame(const uint8_t* a, const uint8_t* b);

  int Match(uint8_t* newRecord, const uint8_t* stored, uint32_t length) override;
  int IsSameRecord(const uint8_t* key, const uint8_t* stored, uint32_t length) override;

  const PackedTime& Day() const { return day_; }
  bool LocalMode() const { return localMode_; }

 private:
  PackedTime day_{};
  bool localMode_;
};

// Puts a copy of a file in place of the log's file. The copy is made beside the log and
// renamed over it only once complete, so a failed copy leaves the log as it was. 0 or 255.
int ReplaceFileWithCopy(CDownloadLog& log, const std::string& sourcePath);

// After a call: when any download record of the entry holds samples, one record for the
// call goes into the day's log (its call time, identity, archive number, and the first
// downloaded channel's start, interval, count and archive letter, with a flag per channel
// that brought samples). Then the 64 download records are cleared, whatever they held.
// The log's result (1 written, 0 not), or 1 when there was nothing to log.
int LogDownloadedChannels(CallEntry& entry);

}  // namespace dh
