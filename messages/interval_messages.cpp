// Interval messages into the logger's channel archive: the samples of one channel placed at
// their index in the series that starts where the message says, padding the other channels
// to the same end, a new series when the archive holds none that fits; and the alarm check
// of the samples stored.
#include "messages/interval_messages.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <span>

#include "archive/archive_writer.h"
#include "archive/missing_data.h"
#include "comms/archive_books.h"
#include "comms/channel_alarms.h"
#include "comms/download_log.h"
#include "comms/download_store.h"
#include "comms/hex_codec.h"
#include "core/archive_file.h"
#include "core/archive_journal.h"
#include "core/config.h"
#include "core/datetime.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/scaling.h"
#include "messages/config_reply.h"
#include "messages/data_message.h"
#include "messages/message_processor.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/paths.h"

namespace dh {

namespace {

constexpr int kMessageChannels = 16;
constexpr int32_t kDay = 86400;
constexpr int kGprsFieldDigits = 26;

int ScalingTypeOf(const std::vector<uint8_t>& record, int c) {
  return int(int8_t(record[lrec::ScalingAt(c) + Scl::kType]));
}

bool RateScaling(const std::vector<uint8_t>& record, int c) {
  const int t = ScalingTypeOf(record, c);
  return t == 0 || t == 1;
}

// What a writer changes on the channel and the entry only for the time it runs.
class WriteScope {
 public:
  WriteScope(ICommsChannel& channel, CallEntry& entry)
      : channel_(channel), entry_(entry), call_(channel.GetCurrentCall()), letter_(entry.FileTypeLetter) {
    channel.SetCurrentCall(&entry);
  }
  ~WriteScope() {
    if (gainAt_) std::memcpy(&channel_.LoggerRecord()[*gainAt_], gain_.data(), gain_.size());
    entry_.FileTypeLetter = letter_;
    channel_.SetCurrentCall(call_);
  }
  // The stored gain and offset of the channel are put back when the write ends.
  void KeepGain(int c) {
    gainAt_ = lrec::ScalingAt(c) + Scl::kStoredGain;
    std::memcpy(gain_.data(), &channel_.LoggerRecord()[*gainAt_], gain_.size());
  }

 private:
  ICommsChannel& channel_;
  CallEntry& entry_;
  CallEntry* call_;
  uint8_t letter_;
  std::optional<size_t> gainAt_;
  std::array<uint8_t, 8> gain_{};
};

}  // namespace

std::array<uint8_t, 3> IntervalParts(int32_t interval) {
  return {uint8_t(interval % 60), uint8_t((interval / 60) % 60), uint8_t(std::min(interval / 3600, 255))};
}

std::array<uint8_t, kMessageChannelRecordSize> MessageChannelRecord(int channel, uint8_t type, const PackedTime& written,
                                                                    const PackedTime& seriesStart,
                                                                    const std::array<uint8_t, 3>& parts) {
  std::array<uint8_t, kMessageChannelRecordSize> rec{};
  rec[0] = uint8_t(channel);
  rec[1] = type;
  std::memcpy(&rec[4], written.data(), 6);
  std::memcpy(&rec[10], seriesStart.data(), 6);
  std::memcpy(&rec[16], parts.data(), 3);
  return rec;
}

CArchiveWriter::MessageChannel MessageChannelHeader(const CallEntry& entry, char letter, const Bytes& identity,
                                                    const Bytes& loggerRecord, int channel,
                                                    const std::array<uint8_t, kMessageChannelRecordSize>& rec,
                                                    const PackedTime& seriesStart) {
  CArchiveWriter::MessageChannel h;
  h.modelCode = entry.ModelCode;
  h.letter = letter;
  h.loggerIdentity = identity;
  h.loggerRecord = loggerRecord;
  h.newCount = entry.ChannelLatestTime[size_t(channel)];
  h.dataFolder = entry.LoggerFolder;
  h.archiveNumber = entry.ArchiveNumber;
  h.record = Bytes(rec.data(), rec.size());
  h.startTime = seriesStart;
  return h;
}

int CMessageProcessor::WriteIntervalMessage(int kind, CallEntry& entry, const IntervalMessage& m) {
  const int c = m.channelIndex;
  const int32_t interval = m.interval;
  if (c < 0 || c >= kMessageChannels) return -kSmsLoggerChannelsError;
  if (interval <= 0) return -kSmsIntervalError;
  if (kind != 8 && m.gainDenominator == 0) return -kSmsDataLengthError;
  if (m.firstTime < m.seriesStart) return -kSmsLoggerTimeError;
  const int64_t dataEnd = m.firstTime + int64_t(interval) * std::max(m.count, 0);
  if (m.messageTime > 0 && dataEnd > m.messageTime + kLoggerTimeSlack) return -kSmsLoggerTimeError;
  if (!LoadLoggerRecordFor(entry)) return -kSmsNumberNotFound;

  // A logger known only from its messages has no folder yet.
  CreatePath(entry.LoggerFolder);
  WriteScope scope(channel_, entry);
  if (kind == 10) entry.FileTypeLetter = 'S';
  std::vector<uint8_t>& record = channel_.LoggerRecord();
  int base = c;
  if (kind == 9 || kind == 10) {
    const int count = ChannelCountForType(record[lrec::kTypeCode]);
    if (count > 0) base = c % count;
  }
  auto event = [this](int code) { channel_.ReportEvent(code, 0, 0, 0, true); };
  const int64_t S = m.seriesStart, F = m.firstTime;
  ReadArchiveHeaders(entry, S, interval, 0, 0, 'A', event);

  int64_t end = (dataEnd - S) / interval;
  if (end <= 0 || m.count <= 0 || !m.samples) return 1;
  // The message goes into the set as one store: the other channels' pads, its samples and
  // status words and every header are kept together, or set back together (here when a
  // write fails, at the next start after a cut), and the message then stays pending.
  const std::string what = "The interval message of logger " + entry.LoggerId;
  if (!entry.ChannelPresent[size_t(c)]) CheckSeriesFiles(entry, c, 0);
  const char letter = channel_.GetArchiveLetter(entry);
  const int64_t room = SeriesRoom(2);
  if (entry.FullDownload == 0)
    for (int k = 0; k < kMessageChannels; ++k)
      if (entry.ChannelPresent[size_t(k)]) end = std::max<int64_t>(end, entry.ChannelLatestTime[size_t(k)]);
  // Refused before anything is written: a store given up inside a message's own store would
  // set the whole message back.
  if (end > room) return -kSmsLoggerTimeError;
  ArchiveStore files;
  if (!BeginArchiveSetStore(files, what)) return 0;
  if (entry.FullDownload == 0) {
    for (int k = 0; k < kMessageChannels; ++k) {
      if (!entry.ChannelPresent[size_t(k)]) continue;
      const int64_t have = entry.ChannelLatestTime[size_t(k)];
      if (have < end) PadChannelSamples(entry, letter, int(end - have), k, false);
    }
  }

  // Scaling of the channel.
  uint8_t* scl = &record[lrec::ScalingAt(c)];
  if (kind == 8) {
    scope.KeepGain(c);
    PutF32(scl + Scl::kStoredGain, RateScaling(record, c) ? float(interval) : 1.0f);
    PutF32(scl + Scl::kStoredOffset, 0.0f);
  } else if (kind != kConvertedMessage) {
    bool changed = false;
    if (c != base) {
      for (auto [at, size] : {std::pair{lrec::ScalingAt(base), lrec::kScalingSize},
                              std::pair{lrec::UnitAt(base), lrec::kUnitSize}}) {
        uint8_t* to = &record[at + (c - base) * size];
        if (std::memcmp(to, &record[at], size) != 0) {
          std::memcpy(to, &record[at], size);
          changed = true;
        }
      }
    }
    bool received = false;
    if (m.scaling)
      received = SetChannelScaling(channel_, callList_, c, m.scaling->kind, m.scaling->gain, m.scaling->offset);
    if (kind == 10) scope.KeepGain(c);
    const float gain = float(m.gainNumerator) / float(m.gainDenominator);
    changed = changed || GetF32(scl + Scl::kStoredGain) != gain || GetF32(scl + Scl::kStoredOffset) != 0.0f;
    PutF32(scl + Scl::kStoredGain, gain);
    PutF32(scl + Scl::kStoredOffset, 0.0f);
    if ((kind == 9 && changed) || received) SaveWorkLoggerRecord(entry, c);
  }
  const float gain = GetF32(scl + Scl::kStoredGain), offset = GetF32(scl + Scl::kStoredOffset);

  if (entry.FullDownload != 0) {
    for (int k = 0; k < kMessageChannels; ++k) {
      entry.ChannelPresent[size_t(k)] = 0;
      entry.ChannelLatestTime[size_t(k)] = 0;
    }
    entry.ChannelPresent[size_t(c)] = 1;
    DownloadValues values;
    DownloadStoreContext store;
    store.entry = &entry;
    store.values = &values;
    store.loggerRecord = &record;
    store.modelCode = entry.ModelCode;
    CDownloadStore writer(store);
    const int32_t w = writer.WriteChannelData(m.samples, nullptr, m.count, c, -1, gain, offset, kind == 9 ? c : -1,
                                              F, interval, S);
    if (w <= 0) return 0;
    entry.DownloadMark = int32_t(S);
    entry.LoggingInterval = interval;
    entry.ChannelLatestTime[size_t(c)] = int32_t(writer.LastAppended());
  } else {
    const int64_t index = (F - S) / interval;
    CArchiveFile file;
    if (file.WriteSamplesAt(entry.LoggerFolder, letter, 'D', c + 1, entry.ArchiveNumber, 4, index, m.samples, 2,
                            m.count) <= 0)
      return 0;
    entry.ChannelLatestTime[size_t(c)] =
        int32_t(std::max<int64_t>(entry.ChannelLatestTime[size_t(c)], index + m.count));
    FillStatusRange(entry.LoggerFolder, letter, c, entry.ArchiveNumber, index, m.count, 0, 1, 4);
  }

  // Headers of every channel of the series; the time of writing (here and in the download
  // log) is the computer's UTC clock.
  const int64_t now = Ctx().UtcNow();
  const PackedTime written = CLoggerIdCodec::SecondsToPackedTime(now);
  const PackedTime seriesStart = CLoggerIdCodec::SecondsToPackedTime(S);
  const std::array<uint8_t, 3> parts = IntervalParts(interval);
  CArchiveWriter headers(1, "Min", "Max", "Avg", "SD");
  const Bytes identity(reinterpret_cast<const uint8_t*>(entry.LoggerId.data()), entry.LoggerId.size());
  for (int k = 0; k < kMessageChannels; ++k) {
    if (!entry.ChannelPresent[size_t(k)]) continue;
    const bool rate = RateScaling(record, k);
    std::array<uint8_t, kMessageChannelRecordSize> rec = MessageChannelRecord(k, m.type, written, seriesStart, parts);
    if (kind == 8) {
      // A rate channel's gain is the interval; one that does not fit the 16-bit field
      // (daily values) is left to the record's stored gain.
      PutU16(&rec[19], rate ? uint16_t(interval <= 0xFFFF ? interval : 0) : 1);
      PutU16(&rec[21], 1);
    } else {
      PutU16(&rec[19], m.gainNumerator);
      PutU16(&rec[21], m.gainDenominator);
    }
    PutI16(&rec[23], 0);
    rec[25] = rate ? 1 : 0;
    int result = 0;
    if (kind == 8 || k == c) {
      CArchiveWriter::MessageChannel h =
          MessageChannelHeader(entry, letter, identity, Bytes(record.data(), record.size()), k, rec, seriesStart);
      if (kind != 8) {
        h.switchH = m.extras[0];
        h.valueH = m.extras[1];
        h.switchI = m.extras[2];
        h.valueI = m.extras[3];
      }
      result = headers.WriteMessageChannel(h);
    } else {
      result = headers.WriteMessageSamples(std::nullopt, letter, identity, entry.LoggerFolder, entry.ArchiveNumber,
                                           entry.ChannelLatestTime[size_t(k)], Bytes(rec.data(), rec.size()));
    }
    // Without its header the channel's new samples cannot be read.
    if (result != 0 && k == c) return 0;
  }
  // Found against the record as the samples were written, raised once they are kept (with
  // the message they are part of, when it is stored as one store): a message set back
  // raises its alarms when it is written again.
  if (kind == 8 || c == base) files.WhenKept(MessageAlarmsRaising(entry, m.samples, m.count, F, interval, c));
  // The download log and the mirror likewise follow only what is kept.
  files.WhenKept([channel = &channel_, e = &entry, now, F, interval, count = m.count, c, letter,
                  archive = entry.ArchiveNumber] {
    uint8_t flags[kDownloadLogChannels] = {};
    flags[c] = 1;
    CDownloadLog(false).Append(now, e->LoggerId, &F, &interval, count, flags, uint8_t(letter), archive);
    channel->TidyLoggerArchives(*e);
  });
  if (!FinishArchiveSetStore(files, true, what, entry.LoggerFolder)) return 0;
  entry.DataType = m.type;
  return 1;
}

void CMessageProcessor::CheckMessageAlarms(CallEntry& entry, const int16_t* samples, int n, int64_t firstTime,
                                           int32_t interval, int c) {
  if (const std::function<void()> raise = MessageAlarmsRaising(entry, samples, n, firstTime, interval, c)) raise();
}

std::function<void()> CMessageProcessor::MessageAlarmsRaising(CallEntry& entry, const int16_t* samples, int n,
                                                              int64_t firstTime, int32_t interval, int c) {
  if (!samples || n <= 0 || !LoadLoggerRecordFor(entry)) return {};
  // Sample k is stamped with the end of its interval.
  std::vector<ChannelAlarm> alarms =
      FindChannelAlarms(channel_.LoggerRecord(), c, c, std::span<const int16_t>(samples, size_t(n)),
                        firstTime + interval, interval);
  if (alarms.empty()) return {};
  return [channel = &channel_, e = &entry, alarms = std::move(alarms), c] {
    CallEntry& entry = *e;
    CallEntry* before = channel->GetCurrentCall();
    const int32_t lastGood = entry.LastGoodCallTime;
    // The call times of the reports are the computer's UTC clock.
    const int32_t now = int32_t(Ctx().UtcNow());
    entry.LastCallTime = now;
    entry.LastGoodCallTime = now;
    channel->SetCurrentCall(&entry);
    for (const ChannelAlarm& a : alarms) channel->ReportEvent(a.code, a.value, a.time, c, true);
    channel->SetCurrentCall(before);
    entry.LastGoodCallTime = lastGood;
  };
}

bool CMessageProcessor::SaveWorkLoggerRecord(const CallEntry& entry, int c) {
  std::vector<uint8_t>& work = channel_.LoggerRecord();
  if (work.size() < lrec::kSize || c < 0 || c >= kLoggerChannels) return false;
  CRecordDb db;
  db.OpenLoggerDb(Config().GetDataFolder(), false);
  // A scaling received with the data is no change of the call list's loggers: the database's
  // change stamp stays, so the hourly check does not reload the list and reset channels.
  db.SetStampOnWrite(false);
  std::vector<uint8_t> stored(lrec::kSize);
  bool ok = db.ReadLoggerRecord(entry.LoggerId, stored.data()) == kRecordOk;
  if (ok) {
    std::memcpy(&stored[lrec::ScalingAt(c)], &work[lrec::ScalingAt(c)], lrec::kScalingSize);
    std::memcpy(&stored[lrec::UnitAt(c)], &work[lrec::UnitAt(c)], lrec::kUnitSize);
    const char* site = reinterpret_cast<const char*>(&stored[lrec::kSiteName]);
    ok = db.WriteLoggerRecord(stored.data(), entry.LoggerId, std::string(site, strnlen(site, lrec::kSiteNameWidth)),
                              true) == kRecordOk;
  }
  db.Close();
  // The work record follows what is stored now, the operator's edits included.
  if (ok) std::copy(stored.begin(), stored.end(), work.begin());
  return ok;
}

std::optional<GprsUnitField> DecodeGprsUnitField(const std::string& field) {
  if (field.size() < size_t(kGprsFieldDigits)) return std::nullopt;
  for (int i = 0; i < kGprsFieldDigits; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(field[size_t(i)]))) return std::nullopt;
  // Only line ends may follow the digits.
  for (size_t i = kGprsFieldDigits; i < field.size(); ++i)
    if (field[i] != '\r' && field[i] != '\n') return std::nullopt;
  uint8_t b[kGprsFieldDigits / 2];
  CHexCodec::HexToBytes(field.data(), sizeof b, b);
  const PackedTime when{0, b[12], b[11], b[10], b[9], b[8]};
  if (b[8] > 99 || !IsRealTime(when)) return std::nullopt;
  GprsUnitField f;
  f.values[0] = (b[3] & 0x20) ? 1 : 0;
  f.values[1] = b[4];
  f.values[2] = b[5];
  f.time = DateToDayStart(b[8], b[9], b[10]) + HmsToSeconds(b[11], b[12], 0) - kDay;
  if (f.time <= 0) return std::nullopt;
  return f;
}

int CMessageProcessor::ConvertGprsUnitText(const SmsRecord& message, CallEntry& entry) {
  const std::string text = message.Text();
  if (text.find("pqlt") == std::string::npos) return 0;
  const size_t first = text.find(',');
  if (first == std::string::npos || first + 1 >= text.size()) return 1;
  // The text goes into the set as one store over all its fields and channels: a write that
  // fails sets back those before it too, the text stays pending, and the pass that stores
  // it whole writes each value and raises each alarm once. Without the logger's record
  // nothing can be written yet: the text waits for it likewise, with nothing kept. A value
  // refused for its time (later than the text's own time allows, or past the series' room)
  // is refused alike on every pass: like a field that does not decode, it is skipped and
  // the rest is stored, so the text is done once its store is kept. Left pending after
  // that, its values would be written, logged and their alarms raised again on every pass.
  const std::string what = "The GPRS unit text of logger " + entry.LoggerId;
  ArchiveStore whole;
  if (!BeginArchiveSetStore(whole, what)) return 0;
  bool failed = false;
  size_t at = text.find(',', first + 1);
  while (at != std::string::npos && !failed) {
    const size_t next = text.find(',', at + 1);
    const std::string field = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    at = next;
    const std::optional<GprsUnitField> f = DecodeGprsUnitField(field);
    if (!f) continue;
    {
      CallEntry* before = channel_.GetCurrentCall();
      channel_.SetCurrentCall(&entry);
      PrepareArchiveInfo(entry, 0, 0, 'A', [this](int code) { channel_.ReportEvent(code, 0, 0, 0, true); });
      channel_.SetCurrentCall(before);
    }
    const int64_t start = (entry.FullDownload != 0 || entry.DownloadMark > f->time || entry.LoggingInterval != kDay)
                              ? f->time
                              : entry.DownloadMark;
    for (int c = 0; c < 3; ++c) {
      IntervalMessage m;
      m.sender = message.Sender();
      m.type = message.MessageType();
      m.firstTime = f->time;
      m.seriesStart = start;
      m.interval = kDay;
      m.count = 1;
      m.channelIndex = c;
      m.samples = &f->values[c];
      m.messageTime = RecordTime(message);
      const int r = WriteType8Message(entry, m);
      // A value refused for its time is written nowhere; the others are stored all the same.
      if (r == 0 || r == -kSmsNumberNotFound) {
        failed = true;
        break;
      }
    }
  }
  if (failed) {
    whole.Abandon();
    return 0;
  }
  return FinishArchiveSetStore(whole, true, what, entry.LoggerFolder) ? 1 : 0;
}

void InstallIntervalMessageSteps(MessageSteps& steps, IMessageCallList& callList) {
  MessageSteps* s = &steps;
  IMessageCallList* calls = &callList;
  auto writer = [s, calls](int kind) {
    return [s, calls, kind](ICommsChannel& channel, CallEntry& entry, const IntervalMessage& m) {
      return CMessageProcessor(channel, *calls, *s).WriteIntervalMessage(kind, entry, m);
    };
  };
  steps.writeType8Message = writer(8);
  steps.writeType9Message = writer(9);
  steps.writeType10Message = writer(10);
  steps.convertGprsUnitText = [s, calls](ICommsChannel& channel, const SmsRecord& message, CallEntry& entry) {
    return CMessageProcessor(channel, *calls, *s).ConvertGprsUnitText(message, entry);
  };
  steps.checkMessageAlarms = [s, calls](ICommsChannel& channel, CallEntry& entry, const int16_t* samples, int n,
                                        int64_t firstTime, int32_t interval, int c) {
    CMessageProcessor(channel, *calls, *s).CheckMessageAlarms(entry, samples, n, firstTime, interval, c);
  };
}

}  // namespace dh
