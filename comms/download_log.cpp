/*
 * Keeps a daily log with one fixed-size record per downloaded data set. LogDownloadedChannels
 * reduces a call entry's channel slots to one set of values, Append selects the day's file and has
 * BuildRecord lay out the bytes, and the base record file stores them. SetDay names the file, so
 * it must run before records are read or written; Append does this itself.
 */
#include "comms/download_log.h"

#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace dh {

// The base gets null names, so no day's file is attached until SetDay runs.
CDownloadLog::CDownloadLog(bool localMode) : CRecordFile(nullptr, nullptr), localMode_(localMode) {
  std::string folder = GetFolder();
  CreatePath(folder);
}

std::string CDownloadLog::GetFolder() const {
  if (localMode_)
    return JoinPath(JoinPath(Ctx().programFolder, "localdbs"), CConfig::GetDownloadLogFolderName());
  return JoinPath(Config().GetDataFolder(), CConfig::GetDownloadLogFolderName());
}

std::string CDownloadLog::FileNameForDay(const PackedTime& day) {
  // Packed: second, minute, hour, day, month, year % 100.
  char name[32];
  // A call on 5 March 2024 gives 240305KXDnld.log; with the year first, names sort by date within
  // a century.
  std::snprintf(name, sizeof name, "%02d%02d%02dKXDnld.log", day[5] % 100, day[4], day[3]);
  return name;
}

void CDownloadLog::SetDay(const PackedTime& day) {
  day_ = day;
  const std::string folder = GetFolder();
  SetFileName(FileNameForDay(day).c_str(), folder.c_str());
}

std::array<uint8_t, kDownloadLogRecordSize> CDownloadLog::BuildRecord(
    int64_t callTime, const std::string& identity, const int64_t* firstSampleTime, const int32_t* interval,
    int32_t sampleCount, const uint8_t channelFlags[kDownloadLogChannels], uint8_t archiveLetter,
    uint16_t archiveFileNumber) {
  namespace o = DownloadLogOffset;
  // Starting from zeros keeps gaps and omitted fields equal between two builds of the same data
  // set; stray bytes there would defeat the duplicate search in Append.
  std::array<uint8_t, kDownloadLogRecordSize> r{};
  // At most 7 characters are copied, so byte 7 stays zero in front of the call time.
  std::memcpy(r.data() + o::kIdentity, identity.data(), std::min<size_t>(identity.size(), 7));
  if (firstSampleTime) {
    CLoggerIdCodec::SecondsToPackedTime(callTime, r.data() + o::kCallTime);
    CLoggerIdCodec::SecondsToPackedTime(*firstSampleTime, r.data() + o::kFirstSample);
  }
  if (channelFlags) std::memcpy(r.data() + o::kChannels, channelFlags, kDownloadLogChannels);
  if (interval) {
    // 3725 seconds are stored as 5, 2, 1. A negative interval counts as 0, and hours stop at 255
    // instead of wrapping in their byte.
    const int32_t s = *interval < 0 ? 0 : *interval;
    r[o::kInterval] = uint8_t(s % 60);
    r[o::kInterval + 1] = uint8_t(s / 60 % 60);
    r[o::kInterval + 2] = uint8_t(std::min(s / 3600, 255));
  }
  PutI32(r.data() + o::kSampleCount, sampleCount);
  r[o::kArchiveLetter] = archiveLetter;
  PutU16(r.data() + o::kFileNumber, archiveFileNumber);
  return r;
}

int CDownloadLog::Append(int64_t callTime, const std::string& identity, const int64_t* firstSampleTime,
                         const int32_t* interval, int32_t sampleCount,
                         const uint8_t channelFlags[kDownloadLogChannels], uint8_t archiveLetter,
                         uint16_t archiveFileNumber) {
  // The file follows the call time, not the current date, so a data set processed again days later
  // reaches the same file and finds its earlier record.
  SetDay(CLoggerIdCodec::SecondsToPackedTime(callTime));
  const auto record = BuildRecord(callTime, identity, firstSampleTime, interval, sampleCount, channelFlags,
                                  archiveLetter, archiveFileNumber);
  // Not the appending form of the record file: that one never looks for an equal record,
  // and the same data set logged twice (a call collected again, a message reprocessed)
  // must stay one line of the log.
  return AddOrReplace(record.data(), kDownloadLogRecordSize, false);
}

bool CDownloadLog::MatchRecord(const uint8_t* a, const uint8_t* b) {
  namespace o = DownloadLogOffset;
  return std::memcmp(a, b, o::kIgnored) == 0 &&
         std::memcmp(a + o::kChannels, b + o::kChannels, kDownloadLogRecordSize - o::kChannels) == 0;
}

bool CDownloadLog::IsSame(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, kDownloadLogRecordSize) == 0;
}

// The length is tested first, so a stored record of another size is not compared past its end.
int CDownloadLog::Match(uint8_t* newRecord, const uint8_t* stored, uint32_t length) {
  return length == kDownloadLogRecordSize && MatchRecord(newRecord, stored) ? 1 : 0;
}

int CDownloadLog::IsSameRecord(const uint8_t* key, const uint8_t* stored, uint32_t length) {
  return length == kDownloadLogRecordSize && IsSame(key, stored) ? 1 : 0;
}

int ReplaceFileWithCopy(CDownloadLog& log, const std::string& sourcePath) {
  std::string bytes;
  if (ReadWholeFile(sourcePath, kMaxRecordFileBytes, bytes) != kCauseNone) return 255;
  // On Windows an open or read-only target can block the rename, so both are dealt with first. The
  // source has been read by then; a failed read leaves the log open.
  log.Close();
  ClearReadOnly(log.Path());
  return ReplaceFileAtomic(log.Path(), bytes) ? 0 : 255;
}

// With slots 2 and 5 filled, flags 2 and 5 are set, but start, interval, count and kind come from
// slot 2 alone.
int LogDownloadedChannels(CallEntry& entry) {
  uint8_t channels[kDownloadLogChannels] = {};
  const ChannelSlot* first = nullptr;
  for (size_t i = 0; i < kDownloadLogChannels && i < entry.ChannelSlots.size(); ++i) {
    const ChannelSlot& slot = entry.ChannelSlots[i];
    // Downloaded data have a count, a first time and an interval: a slot with a count
    // alone would log a record dated 1970.
    if (slot.SampleCount <= 0 || slot.FirstTime <= 0 || slot.SampleInterval <= 0) continue;
    channels[i] = 1;
    if (!first) first = &entry.ChannelSlots[i];
  }
  int result = 1;
  if (first) {
    const int64_t start = first->FirstTime;
    const int32_t interval = first->SampleInterval;
    CDownloadLog log(false);
    result = log.Append(entry.LastCallTime, entry.LoggerId, &start, &interval, first->SampleCount, channels,
                        first->ChannelKind, entry.ArchiveNumber);
  }
  // Clearing has to wait until here, because first points into these slots.
  ClearChannelSlots(entry);
  return result;
}

}  // namespace dh
