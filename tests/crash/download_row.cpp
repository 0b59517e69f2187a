// A call's download written into the channel archive with its bookkeeping (channel data,
// channel headers, the download log), three calls in a row. Whatever a cut leaves, the
// next call asks the logger for every sample the archive lacks: it continues from what the
// data files really hold, or starts the series afresh; never after a gap.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/crash/archive_restart.h"
#include "tests/crash/crash_rows.h"
#include "tests/crash/logger_download.h"
#include "tests/crash/store_env.h"

namespace dh::crash {
namespace {

constexpr int kFirstDownload = 50;
const int kDownloads[] = {30, 40, 25};

CallEntry EntryFor(const std::string& folder) { return LoggerEntry(folder); }

bool Download(const std::string& folder, CallEntry& e, int logged, int n) {
  return DownloadSamples(folder, e, logged, n);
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
