#include "comms/archive_books.h"

#include <algorithm>

#include "archive/archive_writer.h"
#include "core/textfile.h"
#include "core/archive_file.h"
#include "core/archive_journal.h"
#include "core/failure_record.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "platform/bytes.h"
#include "platform/context.h"

namespace dh {
namespace {

bool IsMeterJob(uint8_t job) { return job == kJobPeriodDownload || job == kJobRangePeriodDownload; }
bool In(int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

// The header blocks the bookkeeping reads of one channel.
struct ChannelHeaderInfo {
  bool hasInterval3 = false, hasInterval16 = false, hasTime = false, hasCount = false;
  int32_t interval = 0;
  int64_t firstTime = 0;
  int32_t count = 0;
  uint8_t kind = 4;
};

bool ReadChannelHeader(const std::string& path, ChannelHeaderInfo& info) {
  uint8_t interval3[3] = {0, 0, 0};
  uint8_t interval16[2] = {0, 0};
  uint8_t time[6] = {0, 0, 0, 0, 0, 0};
  uint8_t count[4] = {0, 0, 0, 0};
  uint8_t kind = 4;
  std::vector<BlockDescriptor> list = {
      {'A', 31, interval3, 1, 3, 0}, {'A', 32, interval16, 2, 1, 0}, {'A', 16, time, 1, 6, 0},
      {'A', 0, count, 4, 1, 0},      {'A', 64, &kind, 1, 1, 0},
  };
  CArchiveFile file;
  if (file.ReadBlockList(path, list) != 0) return false;
  info.hasInterval3 = list[0].found >= 3;
  info.hasInterval16 = list[1].found >= 2;
  info.hasTime = list[2].found >= 6;
  info.hasCount = list[3].found >= 4;
  info.kind = list[4].found >= 1 ? kind : 4;
  info.interval = info.hasInterval16 ? GetU16(interval16) : interval3[2] * 3600 + interval3[1] * 60 + interval3[0];
  info.firstTime = CLoggerIdCodec::PackedTimeToSeconds(time);
  info.count = GetI32(count);
  return true;
}

// What the writing of a download changes in the call and its values before the store is
// kept: put back when the store is set back, so the call is made again as it was.
struct ArchiveState {
  uint16_t archiveNumber, foundNumber;
  uint8_t fullDownload;
  std::array<int32_t, kChannelCount> stored;
  int32_t total;
  std::array<ChannelSlot, kChannelCount> slots;
  std::array<int32_t, kChannelCount> gaps;
  int32_t sampleTotal, byteCount;

  ArchiveState(const CallEntry& e, const DownloadValues& v)
      : archiveNumber(e.ArchiveNumber), foundNumber(e.FoundArchiveNumber), fullDownload(e.FullDownload),
        stored(e.ChannelLatestTime), total(e.LatestDataTime), slots(e.ChannelSlots), gaps(v.gapCounts),
        sampleTotal(v.sampleTotal), byteCount(v.byteCount) {}
  void PutBack(CallEntry& e, DownloadValues& v) const {
    e.ArchiveNumber = archiveNumber;
    e.FoundArchiveNumber = foundNumber;
    e.FullDownload = fullDownload;
    e.ChannelLatestTime = stored;
    e.LatestDataTime = total;
    e.ChannelSlots = slots;
    v.gapCounts = gaps;
    v.sampleTotal = sampleTotal;
    v.byteCount = byteCount;
  }
};

// The threshold events and the FTP2 series of the written samples, held back until the
// samples are kept: a store set back is written again by the next call, which raises them.
struct HeldBack {
  struct Event {
    int code;
    float value;
    int32_t time;
    int channel;
    bool forward;
  };
  struct Series {
    WrittenSeries series;
    std::vector<int16_t> samples;
  };
  std::vector<Event> events;
  std::vector<Series> series;

  void Capture(DownloadStoreContext& ctx) {
    if (ctx.reportEvent)
      ctx.reportEvent = [this](int code, float value, int32_t time, int channel, bool forward) {
        events.push_back({code, value, time, channel, forward});
      };
    if (ctx.exportSeries)
      ctx.exportSeries = [this](const WrittenSeries& s) {
        series.push_back({s, std::vector<int16_t>(s.samples.begin(), s.samples.end())});
      };
  }
  void Release(const DownloadStoreContext& ctx) {
    for (const Event& e : events) ctx.reportEvent(e.code, e.value, e.time, e.channel, e.forward);
    for (Series& s : series) {
      s.series.samples = std::span<const int16_t>(s.samples);
      ctx.exportSeries(s.series);
    }
  }
};

void Report(const DownloadStoreContext& ctx, const std::string& text) {
  if (ctx.reportProblem)
    ctx.reportProblem(text);
  else
    RecordFileError(text);
}

}  // namespace

int SampleSizeOfKind(uint8_t kind) {
  switch (kind) {
    case 3: case 83: return 1;
    case 4: case 84: return 2;
    case 5: case 33: case 85: case 113: return 4;
    case 34: case 114: return 8;
    default: return 0;
  }
}

char EntryArchiveLetter(const CallEntry& e) {
  if (IsMeterJob(e.JobType)) return 'M';
  return e.FileTypeLetter == 'S' ? 'S' : 'A';
}

void CheckArchiveSet(CallEntry& e, char letter, int archiveNumber, const ArchiveEventFn& event) {
  struct Channel {
    int index;
    ChannelHeaderInfo header;
    int64_t dataCount;
  };
  std::vector<Channel> channels;
  for (int i = 0; i < kChannelCount; ++i) {
    if (e.ChannelPresent[size_t(i)] != 1) continue;
    Channel c{i, {}, 0};
    const std::string headerPath = FormatChannelFileName(e.LoggerFolder, letter, 'H', i + 1, archiveNumber);
    const bool read = ReadChannelHeader(headerPath, c.header);
    const ChannelHeaderInfo& h = c.header;
    if (!read || (!h.hasInterval3 && !h.hasInterval16) || !h.hasTime || !h.hasCount) {
      e.FullDownload = 1;
      return;
    }
    const int size = SampleSizeOfKind(h.kind);
    int64_t bytes = 0;
    CArchiveFile file;
    if (size == 0 ||
        file.GetKindSize(FormatChannelFileName(e.LoggerFolder, letter, 'D', i + 1, archiveNumber), h.kind, &bytes) < 0) {
      e.FullDownload = 1;
      return;
    }
    c.dataCount = bytes / size;
    channels.push_back(c);
  }
  if (channels.empty()) return;
  const Channel& first = channels.front();
  bool timesDiffer = false, countsDiffer = false;
  for (const Channel& c : channels) {
    if (c.header.interval != first.header.interval || c.header.firstTime != first.header.firstTime)
      timesDiffer = true;
    if (c.header.count != first.header.count || c.header.count != c.dataCount) countsDiffer = true;
  }
  // Header counts may lag behind when a header write failed after the samples went in;
  // the data files themselves must agree and hold at least what the headers say.
  if (countsDiffer && !timesDiffer) {
    countsDiffer = false;
    for (const Channel& c : channels)
      if (c.dataCount != first.dataCount || c.dataCount < c.header.count) countsDiffer = true;
  }
  if (countsDiffer || timesDiffer) {
    e.FullDownload = 1;
    if (countsDiffer && event) event(kEventInconsistentArchive);
    return;
  }
  e.DownloadMark = int32_t(first.header.firstTime);
  e.LoggingInterval = first.header.interval;
  e.ChannelLatestTime.fill(0);
  int64_t total = 0;
  for (const Channel& c : channels) {
    e.ChannelLatestTime[size_t(c.index)] = int32_t(c.dataCount);
    total += c.dataCount;
  }
  e.LatestDataTime = int32_t(std::min<int64_t>(total, INT32_MAX));
}

void PrepareArchiveInfo(CallEntry& e, uint16_t archiveNumber, int useLetter, char letter,
                        const ArchiveEventFn& event) {
  ClearChannelSlots(e);
  const char l = useLetter == 1 ? letter : EntryArchiveLetter(e);
  int highest = 0;
  FindChannelsOfLatestLoggerAny(l, e.LoggerFolder, &highest, e.ChannelPresent.data(), kChannelCount);
  e.FoundArchiveNumber = uint16_t(highest);
  e.ArchiveNumber = archiveNumber > 0 ? archiveNumber : uint16_t(highest);
  e.FullDownload = 1;
  e.DownloadMark = -1;
  e.LoggingInterval = -1;
  e.ChannelLatestTime.fill(0);
  e.LatestDataTime = 0;
  if (IsMeterJob(e.JobType)) return;
  if (e.ArchiveNumber > 0) {
    e.FullDownload = 0;
    CheckArchiveSet(e, l, e.ArchiveNumber, event);
  }
}

int ReadArchiveHeaders(CallEntry& e, int64_t firstTime, int32_t interval, int intervalFromSeconds, int useLetter,
                       char letter, const ArchiveEventFn& event) {
  const char l = useLetter == 1 ? letter : EntryArchiveLetter(e);
  int32_t expected = interval;
  int expectedFlag = intervalFromSeconds;
  int below = 0;
  // Numbers only go down, so the walk ends after at most 9,999 steps.
  for (int guard = 0; guard < 10000; ++guard) {
    int number = below;
    std::array<uint8_t, kChannelCount> flags{};
    FindChannelsOfLatestLogger(l, e.LoggerFolder, &number, flags.data(), kChannelCount);
    if (number <= 0) break;
    below = number;
    const auto on = std::find(flags.begin(), flags.end(), uint8_t(1));
    if (on == flags.end()) continue;
    const int channel = int(on - flags.begin());
    ChannelHeaderInfo h;
    if (!ReadChannelHeader(FormatChannelFileName(e.LoggerFolder, l, 'H', channel + 1, number), h)) continue;
    if (expected >= 0 && int(h.hasInterval16) != expectedFlag) continue;
    if (expected < 0) {
      expected = h.interval;
      expectedFlag = h.hasInterval16;
    }
    if (h.firstTime == firstTime && h.interval == expected && (!h.hasInterval16 || h.kind == 84)) {
      ClearChannelSlots(e);
      e.ArchiveNumber = uint16_t(number);
      e.ChannelPresent = flags;
      e.FullDownload = 0;
      CheckArchiveSet(e, l, number, event);
      if (e.FullDownload == 0) return 1;
    }
  }
  PrepareArchiveInfo(e, 0, 1, l, event);
  e.FullDownload = 1;
  return 0;
}

int WriteDownloadArchives(ArchiveWriteJob& job) {
  DownloadStoreContext& ctx = job.store;
  CallEntry& e = *ctx.entry;
  // The download goes into the logger's archive set as one store: every channel's data and
  // status files and then every header are kept together or set back together, by this
  // call when a write fails, or by the program's next start after a cut.
  ArchiveStore files;
  if (!files.Begin()) {
    if (e.ResultCode == 0) e.ResultCode = kResultShortDownload;
    Report(ctx, "The archive journal of the program folder is in use by another instance or cannot be written: the "
                "download of logger " + e.LoggerId + " was not written; the call is made again.");
    return kArchivesNothing;
  }
  const ArchiveState before(e, *ctx.values);
  HeldBack held;
  DownloadStoreContext storeCtx = ctx;
  held.Capture(storeCtx);
  CDownloadStore store(storeCtx);
  const int model = ctx.modelCode;
  const char letter = store.ArchiveLetter();

  // Meter jobs start every channel at the first downloaded sample.
  std::vector<std::optional<PackedTime>> startTimes;
  if (IsMeterJob(e.JobType) && e.FirstDownloadedTime > 0)
    startTimes.assign(kChannelCount, CLoggerIdCodec::SecondsToPackedTime(e.FirstDownloadedTime));

  std::array<int32_t, kChannelCount> counts{};
  const uint8_t* enabled = e.ChannelPresent.data();
  const int complete = job.complete;
  int result = kArchivesNothing;
  using Writer = bool (*)(CArchiveWriter&, CArchiveWriter::DownloadHeaders&);
  Writer writer = nullptr;
  auto header = ctx.header;
  if (In(model, {3, 50})) {
    result = store.StoreDownload7Ch(counts.data(), enabled, complete);
    writer = [](CArchiveWriter& w, CArchiveWriter::DownloadHeaders& h) { return w.WriteType3Download(h); };
  } else if (In(model, {4, 5, 6})) {
    if (!(header.size() > 2 && (header[2] & 0x02)))
      result = store.StoreTaggedDownload2Ch(counts.data(), enabled, complete);
    writer = [](CArchiveWriter& w, CArchiveWriter::DownloadHeaders& h) { return w.WriteType1Download(h); };
  } else if (In(model, {10, 61, 62})) {
    result = store.StoreDownload16Ch(counts.data(), enabled, complete);
    writer = [](CArchiveWriter& w, CArchiveWriter::DownloadHeaders& h) { return w.WriteType61Download(h); };
  } else if (In(model, {12, 13, 56, 60, 63, 65, 68})) {
    result = store.StoreDownload8Ch(counts.data(), enabled, complete);
    writer = [](CArchiveWriter& w, CArchiveWriter::DownloadHeaders& h) { return w.WriteType56Download(0, h); };
  } else if (model == 49) {
    if (In(job.portKind, {0, 8, 17}))
      result = store.StoreTaggedDownload2Ch(counts.data(), enabled, complete);
    else if (complete == 1)
      result = store.StoreType49Download(counts.data(), enabled, complete);
    writer = [](CArchiveWriter& w, CArchiveWriter::DownloadHeaders& h) { return w.WriteType49Download(h); };
  } else if (model == 53) {
    if (complete == 1) result = store.StoreCompressedDownload1Ch(counts.data(), enabled, complete);
    writer = [](CArchiveWriter& w, CArchiveWriter::DownloadHeaders& h) { return w.WriteDatabaseChannelDownload(h); };
  } else if (model == 58) {
    result = store.StoreCompressedDownload8Ch(counts.data(), enabled, complete);
    writer = [](CArchiveWriter& w, CArchiveWriter::DownloadHeaders& h) { return w.WriteType58Download(h); };
  } else if (model == 59) {
    result = store.StoreCompressedDownload40Ch(counts.data(), enabled, complete);
    writer = [](CArchiveWriter& w, CArchiveWriter::DownloadHeaders& h) { return w.WriteType59Download(0, h); };
  } else if (In(model, {11, 66})) {
    // Model 11 fetches the same SYN blocks as 66 and is split the same way.
    result = store.StoreDownload2Ch(counts.data(), enabled, complete);
    writer = [](CArchiveWriter& w, CArchiveWriter::DownloadHeaders& h) { return w.WriteBankedDownload(h); };
  } else {
    result = store.StoreTaggedDownload2Ch(counts.data(), enabled, complete);
    writer = [](CArchiveWriter& w, CArchiveWriter::DownloadHeaders& h) { return w.WriteType1Download(h); };
  }
  if (result & 0x80) {
    // Nothing counts as written: whatever a splitter wrote before it gave up goes too.
    if (files.Journaled()) {
      files.Abandon();
      before.PutBack(e, *ctx.values);
    }
    return kArchivesNothing;
  }

  // Everything that says the samples are stored (the channel headers' counts, the logger
  // record, the download log, the call's state) is written only from here on, after every
  // append has returned, and an append returns once its samples are on the disk. So a cut
  // at any moment leaves the headers at most as far as the data files, and the next call
  // (which continues from the data files' counts) asks for whatever the archive lacks.
  CArchiveWriter headers(0, "Min", "Max", "Avg", "SD");
  CArchiveWriter::DownloadHeaders h;
  h.letter = letter;
  h.archiveNumber = e.ArchiveNumber;
  h.dataFolder = e.LoggerFolder;
  std::vector<uint8_t> scratchRecord;
  if (ctx.loggerRecord) {
    h.loggerRecord = std::span<uint8_t>(*ctx.loggerRecord);
  } else {
    scratchRecord.assign(lrec::kSize, 0);
    h.loggerRecord = std::span<uint8_t>(scratchRecord);
  }
  std::string identity = e.LoggerId;
  identity.resize(HeaderBlock::kIdentitySize, '\0');
  h.loggerIdentity = Bytes(reinterpret_cast<const uint8_t*>(identity.data()), identity.size());
  h.setup = header;
  h.enabled = std::span<const uint8_t>(e.ChannelPresent);
  h.newCounts = std::span<int32_t>(counts);
  h.storedCounts = std::span<const int32_t>(e.ChannelLatestTime);
  h.startTimes = startTimes;
  if (model == 49 && ctx.setupCopy) h.gainExtra = Bytes(*ctx.setupCopy);
  h.modelCode = model;
  bool recordNotSaved = false;
  if (job.saveLoggerRecord)
    h.saveLoggerRecord = [&](std::span<const uint8_t> record) {
      const bool saved = job.saveLoggerRecord(record);
      recordNotSaved = recordNotSaved || !saved;
      return saved;
    };
  const bool headersWritten = writer(headers, h);
  // The alarms and the series to export, held back from the splitter, go out once the store
  // is kept.
  files.WhenKept([held = std::move(held), ctx]() mutable { held.Release(ctx); });
  if (files.Journaled()) {
    // A channel whose samples or header did not go in would leave the set split: the
    // store is kept only whole. (A logger record that could not be saved does not split it.)
    const bool whole = !store.AnyWriteFailed() && !files.Failed() && (headersWritten || recordNotSaved);
    if (!whole || !files.Commit()) {
      if (!whole) files.Abandon();
      before.PutBack(e, *ctx.values);
      if (e.ResultCode == 0) e.ResultCode = kResultShortDownload;
      Report(ctx, "The download of logger " + e.LoggerId + " could not be written whole into its archive in " +
                      e.LoggerFolder + "; the archive files were set back as they were and the call is made again.");
      return kArchivesNothing;
    }
  } else {
    files.Commit();
  }
  if (!headersWritten)
    Report(ctx, "The channel headers of logger " + e.LoggerId + " in " + e.LoggerFolder + " could not all be written.");
  // The stored counts now include what was written.
  int64_t total = 0;
  for (int i = 0; i < kChannelCount; ++i) {
    e.ChannelLatestTime[size_t(i)] += counts[size_t(i)];
    total += e.ChannelLatestTime[size_t(i)];
  }
  e.LatestDataTime = int32_t(std::min<int64_t>(total, INT32_MAX));
  if (job.logDownload) job.logDownload();
  if (job.tidyArchives) job.tidyArchives();
  return result;
}

bool BeginArchiveSetStore(ArchiveStore& files, const std::string& what) {
  if (files.Begin()) return true;
  RecordFailure("The archive journal of the program folder is in use by another instance or cannot be written: " +
                what + " was not written; it is written again later.");
  return false;
}

bool FinishArchiveSetStore(ArchiveStore& files, bool whole, const std::string& what, const std::string& folder) {
  if (!files.Journaled()) {
    files.Commit();
    return whole;
  }
  if (whole && !files.Failed() && files.Commit()) return true;
  // A store that could not be kept has been set back by Commit; one given up is set back here.
  files.Abandon();
  RecordFailure(what + " could not be written whole into its archive in " + folder +
                "; the archive files were set back as they were and it is written again later.");
  return false;
}

}  // namespace dh
