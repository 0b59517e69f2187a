// Writing a collected download into the logger's channel archive: the splitters that
// read the capture file and separate its samples into one series per channel, and the
// channel data writer that appends a series, fills a gap before it or skips what the
// archive already holds, keeps the logger record's scaling values and raises the
// channel's threshold events.
//
// Toolkit-free: the channel hands in its call entry, its download values and its logger
// record; events go back through a callback.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "comms/call_entry.h"
#include "comms/channel_alarms.h"

namespace dh {

// Results set in the call entry by the splitters.
enum DownloadStoreResult : int {
  kResultWrongStart = 71,      // the download did not start at the requested address
  kResultShortDownload = 72,   // capture missing or short, or its header packets wrong
  kResultUnequalChannels = 73,
  kResultChannelOff = 74,      // a channel that is off received samples
};

// Events raised while writing.
enum DownloadStoreEvent : int {
  kEventBelowLow = kAlarmBelowLow,
  kEventAboveHigh = kAlarmAboveHigh,
  kEventAboveWindow = kAlarmAboveWindow,
};

// A splitter's own return: written, written after shortening, nothing written.
constexpr int kStoreWritten = 0;
constexpr int kStoreShortened = 1;
constexpr int kStoreNothing = 255;

// Samples one channel's data files can hold at most: 999 one-block files.
int64_t SeriesRoom(uint32_t sampleSize);

// The most samples one gap fill writes at a time.
constexpr int64_t kGapFillBlock = 32000;

// The channel's values that describe the running download.
struct DownloadValues {
  int32_t byteCount = 0;       // B: sample bytes expected from the capture
  int32_t requestedBytes = 0;  // R: bytes asked of the logger
  int32_t sampleTotal = 0;     // T: samples the logger holds up to the end of the download
  int32_t skipBytes = 0;       // K: leading bytes before the first wanted sample
  int32_t startAddress = 0;    // A: where the download was asked to start
  std::array<int32_t, kChannelCount> gapCounts{};
  int32_t ftp2Export = 0;      // 1: the port passes 16-bit series on as message files
};

// What the FTP2 export of one written channel gets.
struct WrittenSeries {
  int channel = 0;        // from 0
  int recordChannel = 0;  // logger-record channel index
  std::span<const int16_t> samples;
  int64_t firstSampleTime = 0;
  int32_t interval = 0;
};

struct DownloadStoreContext {
  CallEntry* entry = nullptr;
  DownloadValues* values = nullptr;
  std::vector<uint8_t>* loggerRecord = nullptr;  // the logger record of the call
  std::vector<uint8_t>* setupCopy = nullptr;     // the logger's setup record of the call
  std::span<const uint8_t> header;               // the logger header of the call
  int modelCode = 0;
  std::string capturePath;                       // capture file 1 of the call
  const CArchiveWriter* writer = nullptr;        // per-model rules
  // ReportEvent of the channel: code, value, time, channel index, forward.
  std::function<void(int, float, int32_t, int, bool)> reportEvent;
  // What went wrong while writing, in words (the file-error log when not set); samples that
  // could not be written also set result 72.
  std::function<void(const std::string&)> reportProblem;
  // Called for each 16-bit series written when the port exports FTP2 files.
  std::function<void(const WrittenSeries&)> exportSeries;
};

class CDownloadStore {
 public:
  explicit CDownloadStore(DownloadStoreContext context);

  // The channel data writer. Exactly one of s16 and s32 is given. Returns the number of
  // new samples appended (0 when n is below 1 or nothing could be written).
  int32_t WriteChannelData(const int16_t* s16, const int32_t* s32, int32_t n, int c, int32_t divisor, float value1,
                           float value2, int recordChannel, int64_t firstTime, int32_t interval, int64_t baseTime);
  // Samples the last WriteChannelData call added to the channel's data files, gap
  // filling included: what the channel's header count must grow by.
  int64_t LastAppended() const { return lastAppended_; }
  // Whether samples of some channel could not be written (the call fails with 72).
  bool AnyWriteFailed() const { return writeFailed_; }

  // Splitters: out counts (64), enabled table (one byte per channel), completeness flag.
  int StoreDownload8Ch(int32_t* counts, const uint8_t* enabled, int complete);
  int StoreDownload16Ch(int32_t* counts, const uint8_t* enabled, int complete);
  int StoreDownload2Ch(int32_t* counts, const uint8_t* enabled, int complete);
  int StoreDownload7Ch(int32_t* counts, const uint8_t* enabled, int complete);
  int StoreTaggedDownload2Ch(int32_t* counts, const uint8_t* enabled, int complete);
  int StoreType49Download(int32_t* counts, const uint8_t* enabled, int complete);
  int StoreCompressedDownload8Ch(int32_t* counts, const uint8_t* enabled, int complete);
  int StoreCompressedDownload40Ch(int32_t* counts, const uint8_t* enabled, int complete);
  int StoreCompressedDownload1Ch(int32_t* counts, const uint8_t* enabled, int complete);

  // 'M' for meter jobs, 'S' when the entry asks for it, else 'A'.
  char ArchiveLetter() const;

 private:
  struct Interleaved;
  int StoreInterleaved(const Interleaved& how, int32_t* counts, const uint8_t* enabled, int complete);
  int StoreDecoded(int channels, bool allWide, int bankModel, int32_t* counts, const uint8_t* enabled);
  bool ChooseNewSeries(char letter);
  void SetResult(int code);
  void Problem(const std::string& text);
  void WriteFailed(const std::string& text);
  void ChannelStatistics(const int16_t* s16, const int32_t* s32, int32_t h, int32_t n, int c, int recordChannel,
                         int64_t storedCount, int64_t base, int32_t interval);

  DownloadStoreContext ctx_;
  int64_t lastAppended_ = 0;
  bool writeFailed_ = false;
};

}  // namespace dh
