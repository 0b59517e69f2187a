// A two-channel logger's downloads as the channel writes them after a call: the capture of
// the samples the logger served, then the archive bookkeeping with the model's splitter and
// header writer. Sample i of channel c always has the same value, so what an archive holds
// can be compared with what the logger served.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/capture_file.h"
#include "comms/archive_books.h"
#include "comms/download_log.h"
#include "core/archive_file.h"
#include "core/logger_record.h"

namespace dh::crash {

constexpr int64_t kLoggerStart = 1700006400;
constexpr int kBankedModel = 66;  // a banked two-channel logger
constexpr int kLoggerChannelsOn = 2;

inline int16_t LoggedValue(int channel, int i) { return int16_t(i + 1000 * channel); }

// The logger's capture of samples from..from+n-1 on both channels.
inline void WriteCapture(const std::string& path, int from, int n) {
  std::vector<uint8_t> out;
  const uint8_t head[12] = {};
  EncodeCaptureBlock(kBlockData, 0, head, 12, out);
  std::vector<uint8_t> stream;
  for (int i = 0; i < n; ++i)
    for (int ch = 0; ch < kLoggerChannelsOn; ++ch) {
      const int16_t v = LoggedValue(ch, from + i);
      stream.push_back(uint8_t(v));
      stream.push_back(uint8_t(uint16_t(v) >> 8));
    }
  for (size_t at = 0; at < stream.size(); at += 200)
    EncodeCaptureBlock(kBlockData, uint32_t(12 + at), &stream[at], std::min<size_t>(200, stream.size() - at), out);
  EncodeCaptureBlock(kBlockLast, 0, nullptr, 0, out);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

inline CallEntry LoggerEntry(const std::string& folder) {
  CallEntry e;
  e.LoggerId = "__12_34";
  e.LoggerFolder = folder;
  return e;
}

// One call's download of n samples after `logged`, as the channel writes it after the call;
// `event` hears the bookkeeping's events (79: the set was found inconsistent).
inline bool DownloadSamples(const std::string& folder, CallEntry& e, int logged, int n,
                            const ArchiveEventFn& event = nullptr) {
  PrepareArchiveInfo(e, 0, 0, 'A', event);
  // What the download preparation takes from the logger's header.
  e.ChannelPresent[0] = e.ChannelPresent[1] = 1;
  e.LoggingInterval = 900;
  e.DownloadMark = int32_t(kLoggerStart);
  const std::string capture = folder + "/capture.tmp";
  WriteCapture(capture, logged, n);
  DownloadValues values;
  values.byteCount = values.requestedBytes = n * 4;
  values.sampleTotal = (logged + n) * 2;
  std::vector<uint8_t> record(lrec::kSize, 0);
  std::vector<uint8_t> header(426, 0);
  header[56] = header[58] = 0x80;
  header[21] = 15;
  CArchiveWriter rules(0, "Min", "Max", "Avg", "SD");
  ArchiveWriteJob job;
  job.store.entry = &e;
  job.store.values = &values;
  job.store.loggerRecord = &record;
  job.store.header = header;
  job.store.modelCode = kBankedModel;
  job.store.capturePath = capture;
  job.store.writer = &rules;
  job.store.reportProblem = [](const std::string&) {};
  job.logDownload = [&e] { LogDownloadedChannels(e); };
  return WriteDownloadArchives(job) == 0 && e.ResultCode == 0;
}

}  // namespace dh::crash
