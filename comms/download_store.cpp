// The channel data writer: one channel's new series into its data files.
#include "comms/download_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "archive/missing_data.h"
#include "core/textfile.h"
#include "core/archive_file.h"
#include "core/logger_record.h"
#include "core/scaling.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/paths.h"

namespace dh {
namespace {

constexpr int kHighestArchiveNumber = 9999;
constexpr uint8_t kKind16 = 4;
constexpr uint8_t kKind32 = 5;

// Meter jobs get their own archive letter, and WriteChannelData neither fills gaps nor skips
// overlaps for them.
bool IsMeterJob(uint8_t job) { return job == kJobPeriodDownload || job == kJobRangePeriodDownload; }

}  // namespace

// The division comes first, so each file holds whole samples only; 4-byte samples get about half
// the room of 2-byte ones.
int64_t SeriesRoom(uint32_t sampleSize) { return 999LL * (kMaxSamplePayload / sampleSize); }

// The context holds plain pointers, so what they point to must outlive the store. The entry and
// the values are used without a null test.
CDownloadStore::CDownloadStore(DownloadStoreContext context) : ctx_(std::move(context)) {}

char CDownloadStore::ArchiveLetter() const {
  if (IsMeterJob(ctx_.entry->JobType)) return 'M';
  return ctx_.entry->FileTypeLetter == 'S' ? 'S' : 'A';
}

void CDownloadStore::SetResult(int code) { ctx_.entry->ResultCode = int16_t(code); }

void CDownloadStore::WriteFailed(const std::string& text) {
  // Samples that did not reach the archive fail the call: it is recorded and tried again,
  // and the next call fetches them once more.
  writeFailed_ = true;
  // An earlier result is kept, because it names the first cause.
  if (ctx_.entry->ResultCode == 0) SetResult(kResultShortDownload);
  Problem(text);
}

void CDownloadStore::Problem(const std::string& text) {
  if (ctx_.reportProblem)
    ctx_.reportProblem(text);
  else
    RecordFileError(text);
}

// Moves the entry to an unused archive number for a full download. On failure the entry keeps its
// old numbers and FullDownload stays set.
bool CDownloadStore::ChooseNewSeries(char letter) {
  CallEntry& e = *ctx_.entry;
  const std::string& folder = e.LoggerFolder;
  // The new number is one that no channel has a header for: data files of a number in use
  // belong to another series and must not be deleted.
  auto inUse = [&](int number) {
    for (int ch = 1; ch <= kChannelCount; ++ch)
      if (PathExists(FormatChannelFileName(folder, letter, 'H', ch, number))) return true;
    return false;
  };
  // The search starts after the number last found: with 7 found and 8 in use, the new series gets
  // 9.
  int number = int(e.FoundArchiveNumber) + 1;
  while (number <= kHighestArchiveNumber && inUse(number)) ++number;
  if (number > kHighestArchiveNumber) {
    Problem("No archive number below 10000 is free for a new series of logger " + e.LoggerId + " in " + folder +
            "; the download was not written.");
    return false;
  }
  e.FoundArchiveNumber = uint16_t(number);
  e.ArchiveNumber = uint16_t(number);
  // A new series holds nothing yet.
  e.ChannelLatestTime.fill(0);
  e.LatestDataTime = 0;
  // Data files without a header may be left under this number; new samples would otherwise be
  // appended behind them.
  DeleteLoggerDataFiles(letter, folder, number);
  // Cleared so that the remaining channels of the same download join this series and do not each
  // open another.
  e.FullDownload = 0;
  return true;
}

// Compares where the logger's series ends with what the archive holds, then fills a gap or skips
// an overlap, appends the rest, and updates the scaling values, the events and the channel slot.
int32_t CDownloadStore::WriteChannelData(const int16_t* s16, const int32_t* s32, int32_t n, int c, int32_t divisor,
                                         float value1, float value2, int recordChannel, int64_t firstTime,
                                         int32_t interval, int64_t baseTime) {
  // Reset before any early return, so LastAppended never shows the count of an earlier channel.
  lastAppended_ = 0;
  if (n < 1 || c < 0 || c >= kChannelCount || (!s16 && !s32)) return 0;
  CallEntry& e = *ctx_.entry;
  DownloadValues& dv = *ctx_.values;
  const char letter = ArchiveLetter();
  const bool meter = IsMeterJob(e.JobType);
  if (recordChannel < 0) recordChannel = c;

  if (e.FullDownload == 1 && !ChooseNewSeries(letter)) return 0;

  const uint8_t kind = s16 ? kKind16 : kKind32;
  const uint32_t size = s16 ? 2 : 4;
  // Used here as the number of samples stored for the channel. It must be read after
  // ChooseNewSeries, which sets it to 0.
  const int64_t stored = e.ChannelLatestTime[size_t(c)];

  // Where the logger's series stands after this download, in samples of this channel.
  bool positionKnown = true;
  int64_t total = 0;
  if (firstTime < 1) {
    if (divisor > 0)
      total = int64_t(dv.sampleTotal) / divisor;
    else
      positionKnown = false;
  } else {
    // With base time 1000, first time 1600, interval 60 and 10 samples, the series ends at sample
    // (1600 + 600 - 1000) / 60 = 20.
    if (interval > 0)
      total = (firstTime + int64_t(n) * interval - baseTime) / interval;
    else
      positionKnown = false;
  }
  if (!positionKnown)
    Problem("Channel " + std::to_string(c + 1) + " of logger " + e.LoggerId +
            ": no divisor or interval to place the new samples; they are appended as they are.");
  // Positive for an overlap, negative for a gap. With 500 stored and 100 new samples, a total of
  // 580 gives 20, so 20 are skipped and 80 appended; a total of 650 gives -50, a gap of 50.
  const int64_t g = positionKnown ? int64_t(n) + stored - total : 0;

  int64_t h = 0;
  int64_t filled = 0;
  const std::string& folder = e.LoggerFolder;
  const int number = e.ArchiveNumber;
  if (meter) {
    if (g < 0) dv.gapCounts[size_t(c)] = int32_t(std::min<int64_t>(-g, std::numeric_limits<int32_t>::max()));
  } else {
    dv.gapCounts[size_t(c)] = 0;
    if (g < 0) {
      const int64_t gap = -g;
      // The gap and the new samples must fit together. If they do not, the new ones are appended
      // directly after the stored ones.
      if (stored + gap + n > SeriesRoom(size)) {
        Problem("Channel " + std::to_string(c + 1) + " of logger " + e.LoggerId + ": a gap of " +
                std::to_string(gap) + " samples does not fit the archive; it was not filled.");
      } else {
        // Marks the places as missing, since the filler written below is a copy of the first new
        // sample and looks like real data.
        SetStatusRange(folder, letter, c, number, stored, gap, kStatusMissing, 1, 1, 4);
        // Limits the memory a long gap needs: 70000 samples are written as 32000, 32000 and 6000.
        const int64_t block = std::min(gap, kGapFillBlock);
        std::vector<uint8_t> copies(size_t(block) * size);
        for (int64_t i = 0; i < block; ++i)
          std::memcpy(&copies[size_t(i) * size], s16 ? static_cast<const void*>(s16) : static_cast<const void*>(s32),
                      size);
        CArchiveFile file;
        while (filled < gap) {
          const int64_t m = std::min(block, gap - filled);
          const int64_t w = file.AppendSamples(folder, letter, 'D', c + 1, number, kind, copies.data(), size, m);
          filled += w;
          if (w != m) break;
        }
        if (filled != gap) {
          WriteFailed("Channel " + std::to_string(c + 1) + " of logger " + e.LoggerId +
                  ": the gap could not be filled in the data files.");
          // Filler that did reach the files is still reported, so that the header count can follow
          // them.
          lastAppended_ = filled;
          return 0;
        }
      }
    } else {
      // An overlap longer than the download skips all of it, and nothing is appended.
      h = std::min<int64_t>(g, n);
    }
  }

  // A 16-bit series takes its scaling values before the statistics; a 32-bit one after.
  auto storeScaling = [&] {
    if (!ctx_.loggerRecord || recordChannel >= kLoggerChannels) return;
    std::vector<uint8_t>& rec = *ctx_.loggerRecord;
    const size_t at = lrec::kScaling + lrec::kScalingSize * size_t(recordChannel);
    // A record too short to hold this channel's entry is left unchanged.
    if (rec.size() < at + lrec::kScalingSize) return;
    PutF32(&rec[at + Scl::kStoredGain], value1);
    PutF32(&rec[at + Scl::kStoredOffset], value2);
  };

  int64_t written = 0;
  if (h < n) {
    CArchiveFile file;
    const void* from = s16 ? static_cast<const void*>(s16 + h) : static_cast<const void*>(s32 + h);
    written = file.AppendSamples(folder, letter, 'D', c + 1, number, kind, from, size, n - h);
    if (written != n - h)
      WriteFailed("Channel " + std::to_string(c + 1) + " of logger " + e.LoggerId + ": only " + std::to_string(written) +
              " of " + std::to_string(n - h) + " samples could be appended to the data files.");
  }
  lastAppended_ = filled + written;

  // Base and step come from the same source: the caller's when a first time is given, otherwise
  // the entry's mark and logging interval.
  const int64_t base = firstTime >= 1 ? baseTime : e.DownloadMark;
  const int32_t step = firstTime >= 1 ? interval : e.LoggingInterval;
  if (s16) storeScaling();
  if (written > 0) ChannelStatistics(s16, s32, int32_t(h), int32_t(h + written), c, recordChannel, stored, base, step);
  if (s32) storeScaling();

  // The gap is placed: meter jobs too start the next write with no gap counted.
  dv.gapCounts[size_t(c)] = 0;
  ChannelSlot& slot = e.ChannelSlots[size_t(c)];
  // The first sample written lies after the stored ones and the gap filled before it; the
  // h samples skipped were among the stored ones and take no place of their own.
  slot.FirstTime = int32_t(base + (stored + filled) * int64_t(step));
  slot.SampleInterval = step;
  // Counts new samples only, without the filler.
  slot.SampleCount = int32_t(written);
  slot.ChannelKind = uint8_t(letter);

  if (dv.ftp2Export == 1 && s16 && written > 0 && ctx_.exportSeries) {
    WrittenSeries series;
    series.channel = c;
    series.recordChannel = recordChannel;
    // A view into the caller's buffer, valid only while that buffer lives; a receiver that keeps
    // the samples must copy them.
    series.samples = std::span<const int16_t>(s16 + h, size_t(written));
    series.firstSampleTime = slot.FirstTime;
    series.interval = step;
    ctx_.exportSeries(series);
  }
  return int32_t(written);
}

// Searches the samples just appended, h up to but not including end, for threshold alarms and
// reports each as an event. Without a logger record or a callback it does nothing.
void CDownloadStore::ChannelStatistics(const int16_t* s16, const int32_t* s32, int32_t h, int32_t end, int c,
                                       int recordChannel, int64_t storedCount, int64_t base, int32_t interval) {
  if (!ctx_.loggerRecord || !ctx_.reportEvent) return;
  const int model = ctx_.modelCode;
  // Channels are counted from 0, so these models raise events for their first four channels, and
  // model 59 for its first eight.
  if ((model == 56 || model == 60 || model == 65) && c > 3) return;
  if (model == 59 && c > 7) return;
  const size_t n = size_t(end - h);
  const int64_t firstTime = base + (storedCount + 1) * int64_t(interval);
  const std::vector<ChannelAlarm> alarms =
      s16 ? FindChannelAlarms(*ctx_.loggerRecord, c, recordChannel, std::span<const int16_t>(s16 + h, n), firstTime,
                              interval)
          : FindChannelAlarms(*ctx_.loggerRecord, c, recordChannel, std::span<const int32_t>(s32 + h, n), firstTime,
                              interval);
  for (const ChannelAlarm& a : alarms) ctx_.reportEvent(a.code, a.value, a.time, c, true);
}

}  // namespace dh
