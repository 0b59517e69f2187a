// A call's download written into the channel archive with its bookkeeping (channel data,
// channel headers, the download log), three calls in a row. Whatever a cut leaves, the
// next call asks the logger for every sample the archive lacks: it continues from what the
// data files really hold, or starts the series afresh; never after a gap.
#include <algorithm>
#include <string>
#include <vector>

#include "archive/capture_file.h"
#include "comms/archive_books.h"
#include "comms/download_log.h"
#include "core/archive_file.h"
#include "core/logger_record.h"
#include "tests/crash/archive_restart.h"
#include "tests/crash/crash_rows.h"
#include "tests/crash/store_env.h"

namespace dh::crash {
namespace {

constexpr int64_t kStart = 1700006400;
constexpr int kModel = 66;  // a banked two-channel logger
constexpr int kFirstDownload = 50;
const int kDownloads[] = {30, 40, 25};

int16_t LoggedValue(int channel, int i) { return int16_t(i + 1000 * channel); }

// The logger's capture of samples from..from+n-1 on both channels.
void WriteCapture(const std::string& path, int from, int n) {
  std::vector<uint8_t> out;
  const uint8_t head[12] = {};
  EncodeCaptureBlock(kBlockData, 0, head, 12, out);
  std::vector<uint8_t> stream;
  for (int i = 0; i < n; ++i)
    for (int ch = 0; ch < 2; ++ch) {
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

CallEntry EntryFor(const std::string& folder) {
  CallEntry e;
  e.LoggerId = "__12_34";
  e.LoggerFolder = folder;
  return e;
}

// One call's download of n samples after `logged`, as the channel writes it after the call.
bool Download(const std::string& folder, CallEntry& e, int logged, int n) {
  PrepareArchiveInfo(e, 0, 0, 'A', nullptr);
  // What the download preparation takes from the logger's header.
  e.ChannelPresent[0] = e.ChannelPresent[1] = 1;
  e.LoggingInterval = 900;
  e.DownloadMark = int32_t(kStart);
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
  job.store.modelCode = kModel;
  job.store.capturePath = capture;
  job.store.writer = &rules;
  job.store.reportProblem = [](const std::string&) {};
  job.logDownload = [&e] { LogDownloadedChannels(e); };
  return WriteDownloadArchives(job) == 0 && e.ResultCode == 0;
}

const RegisterRow kDownloadRow(CrashRow{
    "DownloadBookkeeping",
    "after the start every archive file passes its check, and the next call asks for every sample the archive lacks",
    [](const std::string& folder) {
      StoreEnv env(folder);
      CallEntry e = EntryFor(folder);
      Download(folder, e, 0, kFirstDownload);
    },
    [](const std::string& folder, const std::function<void()>& returned) {
      StoreEnv env(folder);
      StartArchiveAppendJournal(folder);
      CallEntry e = EntryFor(folder);
      int logged = kFirstDownload;
      for (int n : kDownloads) {
        if (!Download(folder, e, logged, n)) return 1;
        logged += n;
        returned();
      }
      return 0;
    },
    [](const std::string& folder, const CutState& state) -> std::string {
      StoreEnv env(folder);
      const std::string restart = RestartAndCheckArchives(folder);
      if (!restart.empty()) return restart;
      CallEntry e = EntryFor(folder);
      PrepareArchiveInfo(e, 0, 0, 'A', nullptr);
      // A series begun afresh fetches all the logger holds.
      if (e.FullDownload == 1) return "";
      // Otherwise the request starts after the stored count: every sample before it must
      // be in the data files, and be the logger's.
      int durable = kFirstDownload;
      for (int k = 0; k < state.returned; ++k) durable += kDownloads[k];
      for (int c = 0; c < 2; ++c) {
        const int64_t stored = e.ChannelLatestTime[size_t(c)];
        std::vector<int16_t> got(size_t(std::max<int64_t>(stored, 1)));
        CArchiveFile f;
        const int read = stored > 0 ? f.ReadSamples(FormatChannelFileName(folder, 'A', 'D', c + 1, e.ArchiveNumber), 4,
                                                     got.data(), 2, 0, stored, 0)
                                    : 0;
        if (read != stored)
          return "channel " + std::to_string(c + 1) + ": the next call starts after sample " + std::to_string(stored) +
                 " but only " + std::to_string(read) + " are in the archive";
        for (int64_t i = 0; i < stored; ++i)
          if (got[size_t(i)] != LoggedValue(c, int(i)))
            return "channel " + std::to_string(c + 1) + ": sample " + std::to_string(i) + " is not the logger's";
        // Downloads that returned are in the archive: the series goes on from them.
        if (stored < durable && e.ArchiveNumber == 1)
          return "channel " + std::to_string(c + 1) + " holds " + std::to_string(stored) + " samples; " +
                 std::to_string(durable) + " were stored by calls that returned";
      }
      return "";
    }});

}  // namespace
}  // namespace dh::crash
