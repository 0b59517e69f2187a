// A call the station makes to a packet-family logger: for each enabled channel (and, for
// the numbered-file models, each file) the logger's status is asked, compared with the
// archive, the missing samples are asked and stored. The script repeats its three codes
// by stepping its index back until no enabled channel is left.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "archive/capture_file.h"
#include "comms/archive_books.h"
#include "comms/channel_alarms.h"
#include "comms/comms_channel.h"
#include "core/textfile.h"
#include "core/archive_file.h"
#include "core/language_text.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/scaling.h"
#include "platform/file.h"
#include "platform/textformat.h"

namespace dh {
namespace {

constexpr uint8_t kSampleKind = 4;
constexpr int kResultWrongLogger = 52;
// The most samples one request brings (15,000 bytes); a store of fewer means the file is
// done.
constexpr uint32_t kCycleSamples = packet::kMaxRequestBytes / 2;
constexpr int kMaxCaptureBytes = 4 * 1024 * 1024;

bool IsNumberedFileModel(int model) { return model == 112 || model == 113; }

uint16_t LoggerNumberOf(const std::string& identity) {
  CLoggerIdCodec codec;
  std::string p1, p2;
  codec.SplitId(identity, p1, p2);
  return codec.PartsToNumber(p1, p2);
}

bool ReadCapture(const std::string& path, std::vector<uint8_t>& image) {
  File f;
  if (!f.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary)) return false;
  const int64_t length = f.Length();
  if (length < 0 || length > kMaxCaptureBytes) return false;
  image.resize(size_t(length));
  return f.Read(image.data(), image.size()) == image.size();
}

}  // namespace

bool CCommsChannel::MoveToNextChannel(int lastIndex) {
  for (int i = firstMeterChannel_ + 1; i <= lastIndex && i < int(meterSwitches_.size()); ++i) {
    if (!meterSwitches_[size_t(i)]) continue;
    firstMeterChannel_ = uint16_t(i);
    int number = 0;
    FindHighestLoggerNumber(GetArchiveLetter(), currentCall_->LoggerFolder, &number, i + 1);
    archiveFileNumber_ = uint16_t(number == 0 ? 1 : number);
    return true;
  }
  return false;
}

int CCommsChannel::RequestChannelStatus(bool familyB) {
  if (!currentCall_) return kNoRequest;
  const CallEntry& e = *currentCall_;
  const int model = GetLoggerModelCode();
  const uint8_t channel = uint8_t(firstMeterChannel_ + 1);
  ShowStatusText(FormatText(Txt(857), e.LoggerId, int(channel), int(archiveFileNumber_)));
  bool sent;
  if (familyB) {
    const Block b = BuildStatusRequestB('j', e.LoggerId.substr(0, 7), channel, archiveFileNumber_);
    sent = SendHexBlockPaced(b.size(), b.data(), 6, 2, 4, 0);
  } else {
    const Block b = BuildStatusRequestA(model == 112 ? 'J' : 'H', LoggerNumberOf(e.LoggerId), channel,
                                        model == 112 ? uint8_t(archiveFileNumber_) : 0);
    sent = model == 112 ? SendHexBlockAfterWake(b.size(), b.data(), 6, 2, 20, 8, 0)
                        : SendHexBlock(b.size(), b.data(), 6, 2, 8, 0);
  }
  return sent ? 0 : kNoRequest;
}

int CCommsChannel::RequestChannelStatusA() { return RequestChannelStatus(false); }
int CCommsChannel::RequestChannelStatusB() { return RequestChannelStatus(true); }

int CCommsChannel::CheckChannelStatus(bool familyB) {
  if (!currentCall_) return 255;
  CallEntry& e = *currentCall_;
  const int model = GetLoggerModelCode();
  ChannelStatus s;
  const bool parsed = familyB ? ParseStatusBlockB(loggerHeader_.data(), loggerHeader_.size(), s)
                              : ParseStatusBlockA(loggerHeader_.data(), loggerHeader_.size(), s);
  if (!parsed || !s.valid) return 255;
  packets_.loggerStatus = s;
  const size_t recordSize = familyB ? 32 : 28;
  packets_.statusRecord.assign(loggerHeader_.begin(),
                               loggerHeader_.begin() + long(std::min(recordSize, loggerHeader_.size())));
  const int channel = firstMeterChannel_ + 1;
  int number = s.fileNumber;
  if (number == 0) FindHighestLoggerNumber(GetArchiveLetter(), e.LoggerFolder, &number, channel);
  // The samples asked for go into the archive they were compared with.
  if (number > 0) archiveFileNumber_ = uint16_t(number);

  e.DownloadMark = int32_t(CLoggerIdCodec::PackedTimeToSeconds(s.lastSample.data()));
  if (!IsNumberedFileModel(model))
    e.LoggingInterval = 900;
  else if (familyB)
    e.LoggingInterval = s.intervalHours * 3600 + s.intervalMinutes * 60 + s.intervalSeconds;
  else
    e.LoggingInterval = s.intervalMinutes * 60;
  e.LatestDataTime = 0;

  int result = 0;
  uint8_t interval[3] = {}, start[6] = {};
  uint8_t count[4] = {};
  std::vector<BlockDescriptor> list = {
      {'A', 31, interval, 3, 1, 0}, {'A', 16, start, 6, 1, 0}, {'A', 0, count, 4, 1, 0}};
  const std::string header = FormatChannelFileName(e.LoggerFolder, GetArchiveLetter(), 'H', channel, number);
  CArchiveFile f;
  if (number > 0 && f.ReadBlockList(header, list) == 0 && list[2].found > 0) {
    const int64_t stored = int64_t(GetI32(count));
    const int64_t headerInterval =
        IsNumberedFileModel(model) ? interval[2] * 3600 + interval[1] * 60 + interval[0] : 900;
    int64_t bytes = -1;
    f.GetKindSize(FormatChannelFileName(e.LoggerFolder, GetArchiveLetter(), 'D', channel, number), kSampleKind,
                  &bytes);
    // The data file says what the archive holds. Its header's count may lag it (a cut or a
    // failed write between the samples and the header) or, once, have run ahead of it
    // (samples lost after the header went down): either way the next samples asked for
    // are the ones after the data file's, else the rest of the logger's file would never
    // be fetched.
    if (headerInterval == e.LoggingInterval && std::equal(start, start + 6, s.lastSample.begin()) && bytes >= 0 &&
        bytes % 2 == 0 && bytes / 2 <= INT32_MAX) {
      if (bytes != stored * 2)
        RecordFileError("The channel header " + header + " counts " + std::to_string(stored) +
                        " samples, its data file " + std::to_string(bytes / 2) + "; the data file's count is used.");
      e.LatestDataTime = int32_t(bytes / 2);
    } else if (IsNumberedFileModel(model)) {
      result = 254;
    } else {
      e.FullDownload = 1;  // a fresh series
    }
  }
  // The channel's stored count is what its archive holds of this series.
  if (channel - 1 < int(e.ChannelLatestTime.size())) e.ChannelLatestTime[size_t(channel - 1)] = e.LatestDataTime;
  const std::string reported =
      familyB ? std::string(reinterpret_cast<const char*>(loggerHeader_.data() + 1), strnlen(
                                reinterpret_cast<const char*>(loggerHeader_.data() + 1), 7))
              : std::string();
  const bool sameLogger = familyB ? reported == e.LoggerId.substr(0, 7)
                                  : GetU16(loggerHeader_.data() + 1) == LoggerNumberOf(e.LoggerId);
  if (!sameLogger) {
    SetCallResult(kResultWrongLogger);
    return 255;
  }
  if (IsNumberedFileModel(model)) packets_.samplesHeld = s.bytesHeld / 2 + 1;
  return result;
}

int CCommsChannel::CheckChannelStatusA() { return CheckChannelStatus(false); }
int CCommsChannel::CheckChannelStatusB() { return CheckChannelStatus(true); }

int CCommsChannel::RequestChannelSamples(bool familyB) {
  if (!currentCall_) return kNoRequest;
  CallEntry& e = *currentCall_;
  const int model = GetLoggerModelCode();
  const int check = CheckChannelStatus(familyB);
  packets_.lastCheck = check;
  const int lastIndex = familyB ? 15 : 9;
  auto nextFile = [this]() {
    ++archiveFileNumber_;
    scriptIndex_ = int8_t(scriptIndex_ - 2);
    return kNoRequest;
  };
  if (check == 254 && IsNumberedFileModel(model)) return nextFile();
  uint32_t bytes = 0, start = 0;
  char letter = 0;
  if (check == 0) {
    if (e.FullDownload) {
      e.ChannelLatestTime.fill(0);
      e.LatestDataTime = 0;
    }
    if (e.ResultCode != 0) return kNoRequest;
    const uint32_t fetched = uint32_t(std::max(e.LatestDataTime, 0));
    if (IsNumberedFileModel(model)) {
      if (packets_.samplesHeld <= fetched) return nextFile();
      // At most one cycle of the logger's samples at a time, the newest.
      const uint32_t wanted = std::min(packets_.samplesHeld - fetched, kCycleSamples);
      bytes = wanted * 2;
      start = packets_.samplesHeld * 2 - bytes;
      letter = familyB ? 'm' : 'M';
    } else {
      // The logger reads the start as 16 bits: the place taken modulo 65,536 keeps the
      // samples aligned however many were fetched before.
      start = (fetched * 2) % 65536;
      bytes = uint16_t(uint16_t(packets_.loggerStatus.bytesHeld) - uint16_t(start));
      letter = 'L';
    }
  }
  if (bytes == 0) {
    if (MoveToNextChannel(lastIndex))
      scriptIndex_ = int8_t(scriptIndex_ - 2);
    else
      scriptIndex_ = int8_t(scriptIndex_ + 1);  // past the store step
    return kNoRequest;
  }
  packets_.bytesRequested = bytes;
  packets_.samplesToBe = int32_t(uint32_t(e.LatestDataTime) + bytes / 2);
  const uint32_t asked = std::min(bytes, packet::kMaxRequestBytes);
  const uint8_t channel = uint8_t(firstMeterChannel_ + 1);
  ShowStatusText(FormatText(Txt(858), e.LoggerId, int(channel), int(archiveFileNumber_), int(asked / 2), int(start)));
  const uint16_t file = packets_.loggerStatus.fileNumber;
  Block b = familyB ? BuildSampleRequestB(letter, e.LoggerId.substr(0, 7), channel, start, asked, file)
                    : BuildSampleRequestA(letter, LoggerNumberOf(e.LoggerId), channel, start, uint16_t(asked),
                                          uint8_t(file));
  const int progress = int(asked / 32 + 1);
  bool sent;
  if (model == 112)
    sent = SendHexBlockAfterWake(b.size(), b.data(), 7, progress, 20, 8, 0);
  else if (model == 113)
    sent = SendHexBlockPaced(b.size(), b.data(), 7, progress, 4, 0);
  else
    sent = SendHexBlock(b.size(), b.data(), 7, progress, 8, 0);
  return sent ? 0 : kNoRequest;
}

int CCommsChannel::RequestChannelSamplesA() { return RequestChannelSamples(false); }
int CCommsChannel::RequestChannelSamplesB() { return RequestChannelSamples(true); }

int CCommsChannel::StoreChannelSamples(bool familyB, int afterFailure) {
  if (!currentCall_) return kNoRequest;
  CallEntry& e = *currentCall_;
  const int model = GetLoggerModelCode();
  ShowStatusText(Txt(859));
  const char letter = (e.JobType == kJobPeriodDownload || e.JobType == kJobRangePeriodDownload) ? 'M' : 'A';
  if (!IsNumberedFileModel(model) && e.FullDownload) {
    e.FullDownload = 0;
    ++archiveFileNumber_;
  }
  std::vector<uint8_t> image;
  const bool readable = ReadCapture(CloseCaptureFile(), image);
  const std::vector<int16_t> samples = readable ? SamplesFromHexCapture(image.data(), image.size())
                                                : std::vector<int16_t>();
  const int channel = firstMeterChannel_ + 1;
  const ChannelStatus& s = packets_.loggerStatus;
  // The channel's data and header go into the set as one store, kept together or set
  // back together (here when a write fails, at the next start after a cut): set back,
  // nothing counts as stored and the next call asks for the same samples again.
  const std::string what = "The samples of channel " + std::to_string(channel) + " of logger " + e.LoggerId;
  ArchiveStore files;
  if (!samples.empty() && BeginArchiveSetStore(files, what)) {
    std::vector<uint8_t> data(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) PutI16(&data[2 * i], samples[i]);
    CArchiveFile f;
    const int64_t appended = f.AppendSamples(e.LoggerFolder, letter, 'D', channel, archiveFileNumber_, kSampleKind,
                                             data.data(), 2, int64_t(samples.size()));
    if (appended != int64_t(samples.size()))
      RecordFileError("Only " + std::to_string(std::max<int64_t>(appended, 0)) + " of " + std::to_string(samples.size()) +
                      " samples could be appended to " +
                      FormatChannelFileName(e.LoggerFolder, letter, 'D', channel, archiveFileNumber_) + ".");
    // The header and the call's count follow what reached the data file, never more: a
    // count ahead of the samples would have the next call ask past the ones missing.
    int32_t stored = int32_t(std::max<int64_t>(appended, 0));
    // The header follows the data file: the status block is the record it describes the
    // channel from (series start, interval, gain and offset); its count is the data file's.
    const bool written = stored == 0 ||
                         (familyB ? WriteTenChannelArchiveB(letter, stored, channel - 1, archiveFileNumber_)
                                  : WriteTenChannelArchive(letter, stored, channel - 1, archiveFileNumber_));
    if (!written)
      RecordFileError("The channel header " + FormatChannelFileName(e.LoggerFolder, letter, 'H', channel, archiveFileNumber_) +
                      " could not be written.");
    // A scale word 1 of 0 carries no gain: the channel keeps the scaling it has.
    if (s.scale1 != 0 && channel <= kLoggerChannels) {
      uint8_t* scaling = loggerRecord_.data() + lrec::kScaling + lrec::kScalingSize * size_t(channel - 1);
      PutF32(scaling + Scl::kGain, float(s.scale2) / float(s.scale1));
      PutF32(scaling + Scl::kOffset, float(s.offset));
    }
    // The lowest and highest new samples against the channel's alarm levels, raised once the
    // store is kept. Sample k was taken (fetched + k + 1) intervals after the logger's
    // last-sample time.
    if (channel <= kLoggerChannels) {
      const int64_t firstTime =
          int64_t(e.DownloadMark) + (int64_t(std::max(e.LatestDataTime, 0)) + 1) * int64_t(e.LoggingInterval);
      std::vector<ChannelAlarm> alarms = FindChannelAlarms(loggerRecord_, channel - 1, channel - 1,
                                                           std::span<const int16_t>(samples), firstTime,
                                                           e.LoggingInterval);
      std::erase_if(alarms, [](const ChannelAlarm& a) { return a.code != kAlarmBelowLow && a.code != kAlarmAboveHigh; });
      if (!alarms.empty())
        files.WhenKept([this, alarms = std::move(alarms), c = channel - 1] {
          for (const ChannelAlarm& a : alarms) ReportEvent(a.code, a.value, a.time, c, true);
        });
    }
    const bool setBack =
        !FinishArchiveSetStore(files, written && appended == int64_t(samples.size()), what, e.LoggerFolder) &&
        files.Journaled();
    if (setBack) stored = 0;
    e.LatestDataTime += stored;
    if (channel - 1 < int(e.ChannelLatestTime.size())) e.ChannelLatestTime[size_t(channel - 1)] += stored;
  }
  if (afterFailure) return kNoRequest;
  if (IsNumberedFileModel(model)) {
    if (samples.size() < kCycleSamples || !readable) ++archiveFileNumber_;
    scriptIndex_ = int8_t(scriptIndex_ - 3);
  } else if (MoveToNextChannel(familyB ? 15 : 9)) {
    scriptIndex_ = int8_t(scriptIndex_ - 3);
  }
  return kNoRequest;
}

int CCommsChannel::StoreChannelSamplesA(int afterFailure) { return StoreChannelSamples(false, afterFailure); }
int CCommsChannel::StoreChannelSamplesB(int afterFailure) { return StoreChannelSamples(true, afterFailure); }

}  // namespace dh
