/*
 * Answers questions about a logger from the header files of its channel archive. Each look-up
 * first gets the logger number and channel map from FindChannels, then builds a header's file name
 * from them and reads the blocks it needs. Nothing is kept between calls, so each one searches the
 * folder again.
 */
#include "shell/entry_archive.h"

#include "core/archive_file.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"

namespace dh {

namespace {

constexpr int kChannels = 64;
constexpr uint8_t kTagInterval = 31, kTagFirstTime = 16, kTagCount = 0;
constexpr uint8_t kTagChannelRecord = 1, kSubChannelRecord = 63;
constexpr uint32_t kChannelRecordSize = 26;

struct Channels {
  int number = 0;
  std::array<uint8_t, kChannels> map{};
  // Map index 0 is channel 1, so a result of 0 is free to mean that no channel is present.
  int Lowest() const {
    for (int c = 0; c < kChannels; ++c)
      if (map[size_t(c)]) return c + 1;
    return 0;
  }
};

Channels FindChannels(char letter, const std::string& folder) {
  Channels ch;
  FindChannelsOfLatestLoggerAny(letter, folder, &ch.number, ch.map.data(), kChannels);
  return ch;
}

}  // namespace

int64_t GetLatestDataTime(const std::string& loggerId) {
  const std::string folder = GetLoggerPathPrefix(loggerId);
  const Channels ch = FindChannels('A', folder);
  const int channel = ch.Lowest();
  if (channel == 0) return -1;
  const std::string header = FormatChannelFileName(folder, 'A', 'H', channel, ch.number);
  CArchiveFile archive;
  uint8_t hms[3] = {}, first[6] = {}, count[4] = {};
  // Each block must arrive at its full length, since a short one would leave zeros in the sum
  // below.
  if (archive.ReadBlock(header, 'A', kTagInterval, hms, 3, 1, false) != 3 ||
      archive.ReadBlock(header, 'A', kTagFirstTime, first, 6, 1, false) != 6 ||
      archive.ReadBlock(header, 'A', kTagCount, count, 4, 1, false) != 4)
    return -1;
  // The bytes run seconds, minutes, hours: {0, 15, 0} gives 900, and with 96 samples the result is
  // 86400 seconds after the first. The 64-bit product keeps long archives from overflowing.
  const int64_t interval = int64_t(hms[2]) * 3600 + int64_t(hms[1]) * 60 + hms[0];
  return CLoggerIdCodec::PackedTimeToSeconds(first) + interval * int64_t(GetI32(count));
}

uint8_t GetLoggerDataType(const CallEntry& entry) {
  const Channels ch = FindChannels('A', entry.LoggerFolder);
  if (ch.number <= 0) return 0;
  CArchiveFile archive;
  for (int c = 1; c <= kChannels; ++c) {
    if (!ch.map[size_t(c - 1)]) continue;
    uint8_t record[kChannelRecordSize] = {};
    const std::string header = FormatChannelFileName(entry.LoggerFolder, 'A', 'H', c, ch.number);
    // Two bytes are enough because only record[1] is used; a shorter read moves on to the next
    // channel present.
    if (archive.ReadBlock(header, kTagChannelRecord, kSubChannelRecord, record, kChannelRecordSize, 1, false) >= 2)
      return record[1];
  }
  return 0;
}

DataPeriods LoadDataPeriods(const CallEntry& entry, char typeLetter) {
  DataPeriods out;
  const Channels ch = FindChannels(typeLetter, entry.LoggerFolder);
  out.loggerNumber = ch.number;
  out.channelMap = ch.map;
  const int channel = ch.Lowest();
  // Number and map are already set at this point, while the other fields keep their defaults, so
  // an interval of 1 with a count of 0 comes back when there is nothing to read.
  if (ch.number < 1 || channel == 0) return out;
  const std::string header = FormatChannelFileName(entry.LoggerFolder, typeLetter, 'H', channel, ch.number);
  CMissingDataMap map(header, -1, 0, ch.map.data(), kChannels);
  out.start = map.Start();
  out.count = int64_t(map.Words().size());
  out.interval = map.Interval();
  out.periods = map.TakeList();
  return out;
}

}  // namespace dh
