// Data messages into the logger's channel archive: the samples of a message decoded, day
// messages laid into their day's 96 quarter-hour slots of the series, interval messages
// handed to their writers, and the headers and the download log written after.
#include <algorithm>
#include <cstring>

#include "archive/archive_writer.h"
#include "archive/capture_file.h"
#include "archive/decoder.h"
#include "archive/missing_data.h"
#include "comms/archive_books.h"
#include "comms/download_log.h"
#include "core/archive_file.h"
#include "core/archive_journal.h"
#include "core/config.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/scaling.h"
#include "core/textfile.h"
#include "messages/message_processor.h"
#include "platform/bytes.h"
#include "platform/context.h"

namespace dh {

namespace {

constexpr int kDaySlots = 96;
constexpr int kHalfSlots = 48;
constexpr int32_t kDayInterval = 900;
constexpr int64_t kDay = 86400;


int16_t Scaled(int16_t v, int multiplier) {
  if (multiplier <= 0) return v;
  const int64_t p = int64_t(v) * multiplier;
  return int16_t(std::clamp<int64_t>(p, -32768, 32767));
}

// One half: slot s of the half gets the sample of index `first` + (s - `from`), for slots
// from..from+count-1.
std::array<int16_t, kHalfSlots> Half(const int16_t* samples, int first, int from, int count, int multiplier) {
  std::array<int16_t, kHalfSlots> h{};
  for (int s = std::max(0, from); s < std::min(kHalfSlots, from + count); ++s)
    h[size_t(s)] = Scaled(samples[first + (s - from)], multiplier);
  return h;
}

// A half taken from the channel's start: start-aligned from the half's slot 0, end-aligned
// ending at its last slot; at most 48 samples.
HalfDay FromStart(const int16_t* samples, int n, bool endAligned, int multiplier) {
  if (n <= 0) return std::nullopt;
  const int m = std::min(n, kHalfSlots);
  return Half(samples, 0, endAligned ? kHalfSlots - m : 0, m, multiplier);
}

ChannelScaling ScalingOf(const std::vector<uint8_t>& record, int channel) {
  if (record.size() < lrec::kSize || channel < 0 || channel >= kLoggerChannels) return ChannelScaling();
  return ChannelScaling(&record[lrec::ScalingAt(channel)]);
}

bool RateScaling(const std::vector<uint8_t>& record, int channel) {
  const int t = ScalingOf(record, channel).Type();
  return t == 0 || t == 1;
}

}  // namespace

HalfDay TakeFirstHalfDay(bool firstHalfOnly, bool secondHalfOnly, bool endAligned, int n, int multiplier,
                         const int16_t* samples) {
  n = std::clamp(n, 0, kDaySlots);
  if (firstHalfOnly) return FromStart(samples, n, endAligned, multiplier);
  if (secondHalfOnly) return std::nullopt;
  if (endAligned) {
    if (n <= kHalfSlots) return std::nullopt;
    // Sample k in day slot 96 - n + k: the first n - 48 samples fall in this half.
    return Half(samples, 0, kDaySlots - n, n - kHalfSlots, multiplier);
  }
  return Half(samples, 0, 0, std::min(n, kHalfSlots), multiplier);
}

HalfDay TakeSecondHalfDay(bool firstHalfOnly, bool secondHalfOnly, bool endAligned, int n, int multiplier,
                          const int16_t* samples) {
  n = std::clamp(n, 0, kDaySlots);
  if (secondHalfOnly) return FromStart(samples, n, endAligned, multiplier);
  if (firstHalfOnly) return std::nullopt;
  if (endAligned) {
    if (n <= 0) return std::nullopt;
    const int inHalf = std::min(n, kHalfSlots);
    return Half(samples, n - inHalf, kHalfSlots - inHalf, inHalf, multiplier);
  }
  if (n <= kHalfSlots) return std::array<int16_t, kHalfSlots>{};
  return Half(samples, kHalfSlots, 0, n - kHalfSlots, multiplier);
}

int CMessageProcessor::LoadLoggerRecordFor(const CallEntry& entry) {
  std::vector<uint8_t>& work = channel_.LoggerRecord();
  if (work.size() < lrec::kSize) work.resize(lrec::kSize, 0);
  const std::string held(reinterpret_cast<const char*>(&work[lrec::kIdentity]), 7);
  if (entry.LoggerId.size() >= 7 && held == entry.LoggerId.substr(0, 7)) return 1;
  CRecordDb db;
  db.OpenLoggerDb(Config().GetDataFolder(), true);
  const bool ok = db.ReadLoggerRecord(entry.LoggerId, work.data()) == kRecordOk;
  db.Close();
  if (!ok) std::fill(work.begin(), work.end(), 0);
  return ok ? 1 : 0;
}

uint8_t CMessageProcessor::ProcessMessage(const SmsRecord& message, CallEntry* entry,
                                          const std::string& loggerDbFolder) {
  if (!entry) return kSmsNumberNotFound;
  if (!IsDataOrGprsMessage(message)) return kSmsNotDataMessage;
  if (IsConvertedInternally(message.MessageType(), entry)) return ConvertDataMessage(message, loggerDbFolder, *entry);
  return steps_.runSmsConverter ? steps_.runSmsConverter(channel_, message, *entry) : kSmsNotDataMessage;
}

uint8_t CMessageProcessor::ConvertDataMessage(const SmsRecord& message, const std::string& loggerDbFolder,
                                              CallEntry& entry) {
  CurrentCallSwitch current(channel_, entry);
  const int type = message.MessageType();
  const int h = DataHeaderLength(type);
  const bool endAligned = type == 2 || type == 7;
  if (type == kMessageTypeConfigBlock) return kSmsProcessedOk;
  if (type == kMessageTypeKeptText) {
    return steps_.convertGprsUnitText && steps_.convertGprsUnitText(channel_, message, entry) != 0
               ? kSmsProcessedOk
               : kSmsNotDataMessage;
  }
  if (type != 1 && type != 2 && (type < 6 || type > 10)) return kSmsUnrecognisedDataType;

  MessageDataHeader header;
  bool checksumPresent = false, checksumOk = false;
  int status = kSmsNotDataMessage;
  int decoded = DecodeDataMessage(ViewOfRecord(message), header, checksumPresent, checksumOk, status);
  if (decoded == 1 && checksumPresent && !checksumOk) {
    status = kSmsChecksumError;
    decoded = 0;
  }
  const int channels = (header.FirstChannel > 0) + (header.SecondChannel > 0);
  if (channels == 0) return kSmsLoggerChannelsError;
  if (decoded != 1) return uint8_t(status);

  // The payload: the data after the header, less the checksum byte where there is one.
  const int payload = message.DataLen() - h - (checksumPresent ? 1 : 0);
  std::vector<int16_t> samples;
  if (header.Compressed == 1) {
    if (payload <= 2) return kSmsProcessedOk;
    std::vector<uint8_t> capture;
    EncodeCaptureBlock(kBlockData, 0, message.Data() + h, size_t(payload), capture);
    const std::string work = WriteMessageWorkFile(channel_.PortSlot(), capture);
    std::string folder = BuildLoggerPathPrefix(loggerDbFolder, nullptr, nullptr, &entry.LoggerId);
    CreatePath(folder);
    std::vector<int32_t> counts;
    int channelCount = 0;
    const int n = work.empty() ? 0
                               : DecodeDownloadFile(work, folder, 'T', 1, 0, 0, kDecodePrefixCode, 1, &counts,
                                                    &channelCount, 0);
    if (n <= 0) return kSmsNotDataMessage;
    const int r = n % channels;
    const bool pad = r != 0 && (n + 1) % channels == 0;
    if (type == 1 || type == 2 || type == 6 || type == 7) {
      if (n > (kDay / header.IntervalSeconds) * channels || (r != 0 && !pad)) return kSmsDataLengthError;
    }
    samples.assign(size_t(n), 0);
    CArchiveFile f;
    if (f.ReadKind(FormatChannelFileName(folder, 'T', 'D', 1, 1), 4, samples.data(), 2, n, 0) <= 0)
      return kSmsNotDataMessage;
    if (pad) samples.push_back(samples.back());
  } else {
    // Samples as the type's extra byte counts them, but never past the bytes the message
    // holds.
    const int claimed = (int(message.TypeExtra()) - h) / 2;
    const int n = std::min(claimed, std::max(payload, 0) / 2);
    if (n <= 0) return kSmsNotDataMessage;
    samples.resize(size_t(n));
    for (int k = 0; k < n; ++k) samples[size_t(k)] = GetI16(message.Data() + h + 2 * k);
  }

  const int n = int(samples.size());
  int written = 1;
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      written = WriteDayMessage(message.Sender(), type, entry, samples.data(), n, header.FirstChannel,
                                header.SecondChannel, header.DataTime, header.FirstHalfOnly == 1,
                                header.SecondHalfOnly == 1, endAligned, header.FirstMultiplier,
                                header.SecondMultiplier);
      break;
    default: {
      IntervalMessage m;
      m.sender = message.Sender();
      m.type = uint8_t(type);
      m.firstTime = CLoggerIdCodec::PackedTimeToSeconds(header.DataTime);
      m.seriesStart = CLoggerIdCodec::PackedTimeToSeconds(header.SeriesStart);
      m.interval = header.IntervalSeconds;
      m.count = n;
      m.channelIndex = header.FirstChannel - 1;
      m.gainNumerator = header.GainNumerator;
      m.gainDenominator = header.GainDenominator;
      m.samples = samples.data();
      m.extras = {1, message.BatteryCondition(), 1, message.SignalStrength()};
      m.messageTime = RecordTime(message);
      const auto& writer = type == 8 ? steps_.writeType8Message
                                     : (type == 9 ? steps_.writeType9Message : steps_.writeType10Message);
      written = writer ? writer(channel_, entry, m) : 0;
      break;
    }
  }
  if (written < 0) return uint8_t(-written);
  return written == 0 ? uint8_t(kSmsArchiveWriteFailed) : uint8_t(kSmsProcessedOk);
}

int CMessageProcessor::WriteDayMessage(const std::string& sender, int type, CallEntry& entry, const int16_t* samples,
                                       int count, int firstChannel, int secondChannel, const PackedTime& dataTime,
                                       bool firstHalfOnly, bool secondHalfOnly, bool endAligned, int firstMultiplier,
                                       int secondMultiplier) {
  const int64_t end = CLoggerIdCodec::PackedTimeToSeconds(dataTime);
  if (end <= kDay) return 1;
  // Without the logger's record nothing can be written: the message waits for it.
  if (!LoadLoggerRecordFor(entry)) return 0;
  CurrentCallSwitch current(channel_, entry);
  std::vector<uint8_t>& record = channel_.LoggerRecord();
  std::string folder = entry.LoggerFolder;
  CreatePath(folder);

  const int given[2] = {firstChannel, secondChannel};
  const int multipliers[2] = {firstMultiplier, secondMultiplier};
  for (int c : given)
    if (c > 0 && c <= kChannelCount && !entry.ChannelPresent[size_t(c - 1)]) CheckSeriesFiles(entry, c - 1, 0);
  const int channels = (firstChannel > 0) + (secondChannel > 0);
  const int perChannel = channels > 0 ? count / channels : 0;

  PrepareArchiveInfo(entry, 0, 0, 'A', [this](int code) { channel_.ReportEvent(code, 0, 0, 0, true); });
  const char letter = channel_.GetArchiveLetter(entry);
  // The day goes into the set as one store: the pads, the day's samples and status words
  // and every header are kept together, or set back together (here when a write fails, at
  // the next start after a cut), and the message then stays pending. Its alarms are raised
  // only once it is kept, so a day set back and stored again later raises them once.
  std::vector<HalfDayAlarms> alarms;
  const std::string what = "The day message of logger " + entry.LoggerId;
  ArchiveStore files;
  if (!BeginArchiveSetStore(files, what)) return 0;
  const bool newSeries = entry.FullDownload != 0 || entry.LoggingInterval != kDayInterval ||
                         (endAligned && entry.DownloadMark != end - kDay);
  if (newSeries) {
    entry.FoundArchiveNumber = uint16_t(entry.FoundArchiveNumber + 1);
    entry.ArchiveNumber = entry.FoundArchiveNumber;
    entry.LoggingInterval = kDayInterval;
    entry.DownloadMark = int32_t(end - kDay);
    entry.FullDownload = 0;
    entry.ChannelPresent.fill(0);
    entry.ChannelLatestTime.fill(0);
  } else {
    for (int c = 0; c < 16; ++c) {
      if (!entry.ChannelPresent[size_t(c)]) continue;
      const int64_t seriesEnd = int64_t(entry.DownloadMark) + int64_t(entry.ChannelLatestTime[size_t(c)]) * kDayInterval;
      if (seriesEnd < end && !PadChannelSamples(entry, letter, int((end - seriesEnd) / kDayInterval), c, false))
        return 0;
    }
  }
  const int64_t start = entry.DownloadMark;

  // The day's gain goes into the work record for the headers only; the logger's own is put
  // back after them, so a later save of the record keeps it.
  struct SavedScaling {
    int channel;
    std::array<uint8_t, 8> bytes;
  };
  std::vector<SavedScaling> saved;
  auto RestoreScaling = [&] {
    for (const SavedScaling& s : saved)
      std::memcpy(&record[lrec::ScalingAt(s.channel)] + Scl::kStoredGain, s.bytes.data(), 8);
  };
  for (int i = 0; i < 2; ++i) {
    const int c = given[i];
    if (c <= 0 || c > 16) continue;
    if (record.size() >= lrec::kSize) {
      uint8_t* scl = &record[lrec::ScalingAt(c - 1)];
      SavedScaling s{c - 1, {}};
      std::memcpy(s.bytes.data(), scl + Scl::kStoredGain, 8);
      saved.push_back(s);
      PutF32(scl + Scl::kStoredGain, RateScaling(record, c - 1) ? 900.0f : 1.0f);
      PutF32(scl + Scl::kStoredOffset, 0.0f);
    }
    const int16_t* own = samples + (i == 0 ? 0 : perChannel);
    const HalfDay first = TakeFirstHalfDay(firstHalfOnly, secondHalfOnly, endAligned, perChannel, multipliers[i], own);
    const HalfDay second =
        TakeSecondHalfDay(firstHalfOnly, secondHalfOnly, endAligned, perChannel, multipliers[i], own);
    if (start < end) {
      const bool padded = entry.ChannelPresent[size_t(c - 1)] ||
                          PadChannelSamples(entry, letter, int((end - start) / kDayInterval), c - 1, false);
      // A day whose samples did not all land is not processed: it stays pending and is
      // written again, to the same places, once the archive can take it.
      if (!padded || !WriteHalfDays(entry, c - 1, first, second, end, alarms)) {
        RestoreScaling();
        return 0;
      }
    }
  }

  // Headers of every channel of the series; the time of writing (here and in the download
  // log) is the computer's UTC clock.
  const int64_t now = Ctx().UtcNow();
  const PackedTime written = CLoggerIdCodec::SecondsToPackedTime(now);
  const PackedTime seriesStart = CLoggerIdCodec::SecondsToPackedTime(start);
  CArchiveWriter writer(1, "Min", "Max", "Avg", "SD");
  for (int c = 0; c < 16; ++c) {
    if (!entry.ChannelPresent[size_t(c)]) continue;
    const bool rate = RateScaling(record, c);
    std::array<uint8_t, kMessageChannelRecordSize> rec{};
    rec[0] = uint8_t(c);
    rec[1] = uint8_t(type);
    std::memcpy(&rec[4], written.data(), 6);
    std::memcpy(&rec[10], seriesStart.data(), 6);
    rec[16] = 0, rec[17] = 15, rec[18] = 0;
    PutU16(&rec[19], rate ? 900 : 1);
    PutU16(&rec[21], 1);
    PutI16(&rec[23], 0);
    rec[25] = rate ? 1 : 0;
    CArchiveWriter::MessageChannel m;
    m.modelCode = entry.ModelCode;
    m.letter = letter;
    m.loggerIdentity = Bytes(reinterpret_cast<const uint8_t*>(entry.LoggerId.data()), entry.LoggerId.size());
    m.loggerRecord = Bytes(record.data(), record.size());
    m.newCount = entry.ChannelLatestTime[size_t(c)];
    m.dataFolder = entry.LoggerFolder;
    m.archiveNumber = entry.ArchiveNumber;
    m.record = Bytes(rec.data(), rec.size());
    m.startTime = seriesStart;
    // Without its header a channel of this day cannot be read.
    const bool ofThisDay = c + 1 == firstChannel || c + 1 == secondChannel;
    if (writer.WriteMessageChannel(m) != 0 && ofThisDay) {
      RestoreScaling();
      return 0;
    }
  }
  // Checked once the day is kept, against the day's gain as the headers were written: a day
  // message is a store of its own (never part of another), so its Commit runs the checks,
  // before the scaling is put back.
  if (steps_.checkMessageAlarms && !alarms.empty())
    files.WhenKept([check = steps_.checkMessageAlarms, channel = &channel_, e = &entry, alarms = std::move(alarms)] {
      for (const HalfDayAlarms& a : alarms)
        check(*channel, *e, a.samples.data(), kHalfSlots, a.firstTime, a.interval, a.channelIndex);
    });
  const bool kept = FinishArchiveSetStore(files, true, what, entry.LoggerFolder);
  RestoreScaling();
  if (!kept) return 0;

  entry.DataType = uint8_t(type);
  uint8_t flags[kDownloadLogChannels] = {};
  for (int c : given)
    if (c > 0 && c <= int(kDownloadLogChannels)) flags[c - 1] = 1;
  const int64_t first = secondHalfOnly ? end - kDay / 2 : end - kDay;
  const int32_t interval = kDayInterval;
  CDownloadLog(false).Append(now, entry.LoggerId, &first, &interval,
                             (secondHalfOnly || firstHalfOnly) ? kHalfSlots : kDaySlots, flags, uint8_t(letter),
                             entry.ArchiveNumber);
  channel_.TidyLoggerArchives(entry);
  (void)sender;
  return 1;
}

bool CMessageProcessor::WriteHalfDays(CallEntry& entry, int channelIndex, const HalfDay& first,
                                      const HalfDay& second, int64_t end, std::vector<HalfDayAlarms>& alarms) {
  const int32_t interval = entry.LoggingInterval > 0 ? entry.LoggingInterval : kDayInterval;
  const int64_t x = (end - entry.DownloadMark) / interval;
  const char letter = channel_.GetArchiveLetter(entry);
  auto write = [&](const HalfDay& half, int64_t index, int64_t startTime) {
    if (!half) return true;
    // A half that would start before the series is not stored; its alarms are still checked.
    if (index >= 0) {
      CArchiveFile f;
      if (f.WriteSamplesAt(entry.LoggerFolder, letter, 'D', channelIndex + 1, entry.ArchiveNumber, 4, index,
                           half->data(), 2, kHalfSlots) != kHalfSlots)
        return false;
      FillStatusRange(entry.LoggerFolder, letter, channelIndex, entry.ArchiveNumber, index, kHalfSlots, 0, 1, 4);
    }
    alarms.push_back({channelIndex, startTime, interval, *half});
    return true;
  };
  return write(first, x - kDaySlots, end - int64_t(kDaySlots) * interval) &&
         write(second, x - kHalfSlots, end - int64_t(kHalfSlots) * interval);
}

bool CMessageProcessor::PadChannelSamples(CallEntry& entry, char letter, int count, int channelIndex, bool asCounts) {
  if (count <= 0 || channelIndex < 0 || channelIndex >= kChannelCount) return true;
  const uint8_t kind = asCounts ? 84 : 4;
  const std::vector<uint8_t> zeros(size_t(count) * 2, 0);  // count 16-bit zeros
  CArchiveFile f;
  const int64_t appended = f.AppendSamples(entry.LoggerFolder, letter, 'D', channelIndex + 1, entry.ArchiveNumber,
                                           kind, zeros.data(), 2, count);
  entry.ChannelPresent[size_t(channelIndex)] = 1;
  // The series counts what reached the file.
  const int64_t from = entry.ChannelLatestTime[size_t(channelIndex)];
  entry.ChannelLatestTime[size_t(channelIndex)] += int32_t(std::max<int64_t>(appended, 0));
  if (appended > 0) FillStatusRange(entry.LoggerFolder, letter, channelIndex, entry.ArchiveNumber, from, appended, 1, 1, kind);
  return appended == count;
}

int CMessageProcessor::CheckSeriesFiles(CallEntry& entry, int channelIndex, char letter) {
  entry.ChannelPresent[size_t(channelIndex)] = 1;
  const char l = letter ? letter : channel_.GetArchiveLetter(entry);
  const std::string header = FormatChannelFileName(entry.LoggerFolder, l, 'H', channelIndex + 1, entry.ArchiveNumber);
  const std::string data = FormatChannelFileName(entry.LoggerFolder, l, 'D', channelIndex + 1, entry.ArchiveNumber);
  if (FileExists(header)) {
    entry.FullDownload = 1;
    callList_.WriteEventLogLine(channel_.PortSlot(), 9, header);
    return 0;
  }
  if (FileExists(data)) {
    entry.FullDownload = 1;
    callList_.WriteEventLogLine(channel_.PortSlot(), 10, data);
    return 0;
  }
  return 1;
}

void CMessageProcessor::MarkChannelRange(CallEntry& entry, char letter, int64_t start, int count, int channelIndex,
                                         bool asCounts) {
  FillStatusRange(entry.LoggerFolder, letter, channelIndex, entry.ArchiveNumber, start, count, 0, 1,
                  asCounts ? 84 : 4);
}

}  // namespace dh
