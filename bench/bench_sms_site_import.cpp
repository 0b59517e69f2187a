// An FTP site's SMS record files taken into the port's inbox, 20,000 and 100,000 records,
// in one record file and in files of 1,000, as the program runs it: the site a loopback
// server whose files are on the disk before the run, the fetch, the inbox's sync, the
// site's deletes and the local copies' removal beside the window thread, the import on it
// in slices, on the real clocks. This thread plays the window's loop: it starts the run,
// then runs what the work posts back; waiting for work beside it is no stretch of it.
// "longest_cpu_ms" and "longest_wall_ms": the longest stretch the window thread is held
// before it is back in its loop (its own processor time, and the wall clock); "total_cpu_s"
// and "total_s" the same summed over the run, "slices" the returns to the loop, and
// "cpu_us_per_record" the processor time per record (the same at both sizes for an import
// linear in the records).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "bench/bench_quiet_port.h"
#include "bench/bench_site.h"
#include "core/record_file.h"
#include "messages/message_sources.h"
#include "messages/sms_store.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "platform/textformat.h"
#include "shell/inert_channel.h"
#include "tests/messages/ftp_server_fixture.h"

namespace {

using dh::bench::QuietChannel;
using dh::bench::ThreadCpuSeconds;

constexpr int kSlot = 0;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The window thread's clock runs in real time here, as the program's does: a slice's
// budget is the real time it takes (a virtual clock stands while it works).
class RealPaceContext : public dh::VirtualContext {
 public:
  int64_t SteadyMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// Record files of `perFile` messages (the last one the rest), `count` in all, each of its
// own sender and text, as the site's record files hold them; written in one go each and
// on the disk before the run.
void WriteSiteFiles(const std::string& folder, int count, int perFile) {
  for (int first = 0, file = 0; first < count; first += perFile, ++file) {
    const int n = std::min(perFile, count - first);
    std::string image;
    image.reserve(size_t(n) * (dh::kRecordFileHeaderSize + dh::smsrec::kSize));
    for (int i = first; i < first + n; ++i) {
      dh::SmsRecord r;
      r.SetTimeText(dh::StrPrintf("24 05 %02d %02d %02d %02d", 1 + i / 86400 % 28, i / 3600 % 24, i / 60 % 60, i % 60));
      r.SetSender(dh::StrPrintf("+4477009%05d", i % 100000));
      const std::string text = dh::StrPrintf("reading %d", i);
      r.SetData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      r.SetSource(5);
      uint8_t h[dh::kRecordFileHeaderSize] = {};
      dh::PutU32(h + 2, dh::SmsRecord::Size());
      image.append(reinterpret_cast<const char*>(h), sizeof h);
      image.append(reinterpret_cast<const char*>(r.Bytes()), r.Size());
    }
    dh::test::WriteFileBytes(folder + "/" + dh::StrPrintf("M%05d.SMS", file), image);
  }
}

size_t InboxCount() {
  dh::CSmsInboxStore inbox("BENCH", kSlot);
  dh::SmsRecord r;
  size_t n = 0;
  for (int64_t at = inbox.LoadAndReadFirst(r.Bytes(), dh::SmsRecord::Size()); at >= 0;
       at = inbox.ReadNext(r.Bytes(), dh::SmsRecord::Size()))
    ++n;
  inbox.Close();
  return n;
}

void BM_SmsSiteImport(benchmark::State& state) {
  const int count = int(state.range(0));
  const int perFile = state.range(1) > 0 ? int(state.range(1)) : count;
  double longestCpu = 0, longestWall = 0, totalWall = 0, totalCpu = 0;
  int slices = 0;
  for (auto _ : state) {
    dh::bench::Site site;
    dh::test::FtpSite ftp;
    if (ftp.port() == 0) {
      state.SkipWithError("the loopback FTP site did not start");
      break;
    }
    dh::test::SetPortFtpSite(site.config.GetRecord(), kSlot, ftp.port(), "");
    WriteSiteFiles(ftp.root(), count, perFile);
    ::sync();
    QuietChannel channel(15, kSlot);
    RealPaceContext real;
    real.programFolder = site.folder.path();
    dh::ScopedContext realScope(real);
    auto wall = std::chrono::steady_clock::now();
    double cpu = ThreadCpuSeconds();
    // A return to the loop (or a pump inside the work) ends a stretch.
    auto back = [&] {
      const auto now = std::chrono::steady_clock::now();
      const double nowCpu = ThreadCpuSeconds();
      longestWall = std::max(longestWall, Seconds(now - wall));
      longestCpu = std::max(longestCpu, nowCpu - cpu);
      totalWall += Seconds(now - wall);
      totalCpu += nowCpu - cpu;
      ++slices;
      wall = now;
      cpu = nowCpu;
    };
    real.pump = back;
    bool done = false;
    dh::DownloadSmsFilesFromFtp(channel, [&done] { done = true; });
    back();
    while (!done) {
      real.posted->WaitFor(100);
      wall = std::chrono::steady_clock::now();
      cpu = ThreadCpuSeconds();
      if (real.DeliverPosted() > 0) back();
    }
    if (channel.events != 0) state.SkipWithError("the site could not be reached");
    if (InboxCount() != size_t(count)) state.SkipWithError("the inbox does not hold every record");
    if (!dh::FindFiles(ftp.root() + "/*.SMS").empty()) state.SkipWithError("files were left on the site");
  }
  state.counters["longest_cpu_ms"] = longestCpu * 1e3;
  state.counters["longest_wall_ms"] = longestWall * 1e3;
  state.counters["slices"] = slices;
  state.counters["total_s"] = totalWall;
  state.counters["total_cpu_s"] = totalCpu;
  state.counters["cpu_us_per_record"] = totalCpu * 1e6 / double(count);
}
BENCHMARK(BM_SmsSiteImport)
    ->ArgNames({"records", "per_file"})
    ->Args({20000, 0})
    ->Args({100000, 0})
    ->Args({20000, 1000})
    ->Args({100000, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
