// Message files taken again: 15,000 message files whose messages the stores hold already
// (a folder filled again, copies a run killed before its deletes left behind) imported by
// the folder import, beside a plain read of the same files (each opened and read whole).
// The pending store holds 15,000 or 60,000 messages, and each of the 100 senders' archives a
// hundredth of that. "ratio" is re-import time over plain-read time ("goal" 3): a repeat check
// that finds a stored message without reading the store again keeps it the same for both
// store sizes; one that walks the store for each message grows with the store. "added" counts
// the records the re-import added to the pending store (none). "cpu_ratio" is the same ratio
// in the thread's own processor time (system time included): on a loaded machine the wall
// clock also counts what other processes ran.
//
// "new_window_ms" and "new_window_cpu_ms": the longest stretch the window thread went
// without a return to its loop in the first import, of the 15,000 new files written to
// the disk beforehand (their reads, the stores' writes, the outcomes of the sync and of
// the deletes), in wall-clock and in processor time; "again_window_ms" and
// "again_window_cpu_ms" the same for the import of the files taken again.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_quiet_port.h"
#include "bench/bench_site.h"
#include "core/textfile.h"
#include "messages/data_server_post.h"
#include "messages/message_sources.h"
#include "messages/sms_store.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "platform/textformat.h"
#include "shell/inert_channel.h"

namespace {

using dh::bench::QuietChannel;
using dh::bench::ThreadCpuSeconds;

constexpr int kFiles = 15000;
constexpr int kSenders = 100;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Sender(int i) { return dh::StrPrintf("PUMP%03d", i % kSenders); }

// Message i: a logger's data message, as a message file holds it.
dh::SmsRecord Message(int i) {
  dh::SmsRecord r;
  r.SetSender(Sender(i));
  r.SetTimeText("19 05 10 12 34 56");
  r.SetDcs(4);
  r.SetMessageType(9);
  const uint8_t data[4] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), 0x5A};
  r.SetData(data, sizeof data);
  return r;
}

// "<sender>_<yymmddhhmmss>.txt": one name for each message, a second apart.
std::string FileName(int i) {
  const int s = i % 60, m = i / 60 % 60, h = i / 3600 % 24, d = 1 + i / 86400;
  return Sender(i) + dh::StrPrintf("_1905%02d%02d%02d%02d.txt", d, h, m, s);
}

void WriteFiles(const std::string& folder) {
  for (int i = 0; i < kFiles; ++i) {
    std::FILE* f = std::fopen((folder + "/" + FileName(i)).c_str(), "wb");
    const std::string line = dh::MessageFileLineForSite(Message(i));
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

// Appends n other messages to a store file in the record layout, in one write: messages
// first, first + step, ... (each of the sender of its number).
void Pad(const std::string& path, int n, int first, int step) {
  std::string bytes;
  for (int k = 0; k < n; ++k) {
    dh::SmsRecord r;
    const int i = first + k * step;
    r.SetSender(Sender(i));
    r.SetTimeText(dh::StrPrintf("18 01 %02d %02d %02d %02d", 1 + i % 28, i / 3600 % 24, i / 60 % 60, i % 60));
    const std::string text = dh::StrPrintf("reading %d", i);
    r.SetData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    uint8_t header[6];
    dh::PutU16(header, 0);
    dh::PutU32(header + 2, dh::smsrec::kSize);
    bytes.append(reinterpret_cast<const char*>(header), 6);
    bytes.append(reinterpret_cast<const char*>(r.Bytes()), dh::smsrec::kSize);
  }
  std::FILE* f = std::fopen(path.c_str(), "ab");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // On the disk, as a store filled over months is: the re-import's sync then has nothing
  // of the padding to write.
  std::fflush(f);
  ::fsync(fileno(f));
  std::fclose(f);
}

size_t PendingCount() {
  dh::CSmsStore store(dh::kSmsPendingStoreName);
  dh::SmsRecord r;
  size_t n = 0;
  for (int64_t p = store.LoadAndReadFirst(r.Bytes(), dh::SmsRecord::Size()); p >= 0;
       p = store.ReadNext(r.Bytes(), dh::SmsRecord::Size()))
    ++n;
  return n;
}

// The window thread's clock runs in real time here, as the program's does, so that the
// import lets the window run at its own pace (a virtual clock stands while it works).
class RealPaceContext : public dh::VirtualContext {
 public:
  int64_t SteadyMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// The longest the window thread went without a return to its loop (a pump inside the
// import, the end of a delivery of posted work), in wall-clock and in its own processor
// time, milliseconds.
struct Stretch {
  double wallMs = 0;
  double cpuMs = 0;
  void Max(const Stretch& o) {
    wallMs = std::max(wallMs, o.wallMs);
    cpuMs = std::max(cpuMs, o.cpuMs);
  }
};

// The folder import to its end: its syncs and deletes go on beside the window thread,
// whose part this thread plays. What it spends waiting for their outcomes is no stretch.
Stretch ImportFolder(dh::ICommsChannel& channel) {
  RealPaceContext ctx;
  ctx.programFolder = dh::Ctx().programFolder;
  dh::ScopedContext scope(ctx);
  Stretch longest;
  auto wall = std::chrono::steady_clock::now();
  double cpu = ThreadCpuSeconds();
  auto back = [&] {
    const auto now = std::chrono::steady_clock::now();
    const double nowCpu = ThreadCpuSeconds();
    longest.Max({Seconds(now - wall) * 1e3, (nowCpu - cpu) * 1e3});
    wall = now;
    cpu = nowCpu;
  };
  ctx.pump = back;
  bool done = false;
  dh::ImportMessageFolder(channel, [&done] { done = true; });
  back();
  while (!done) {
    ctx.posted->WaitFor(100);
    wall = std::chrono::steady_clock::now();
    cpu = ThreadCpuSeconds();
    ctx.DeliverPosted();
    back();
  }
  return longest;
}

void BM_ReimportStoredFiles(benchmark::State& state) {
  const int stored = int(state.range(0));
  double reimport = 0, read = 0, reimportCpu = 0, readCpu = 0;
  double added = 0;
  Stretch firstWindow, againWindow;
  for (auto _ : state) {
    dh::bench::Site site;
    const std::string in = site.folder.path() + "/in";
    std::string made = in;
    dh::CreatePath(made);
    site.config.GetRecord().SetText(dh::FieldPos(124), 456, in);
    QuietChannel channel(17);
    // The first import stores the batch, from files on the disk, as a folder filled over
    // a while holds them; the stores are then filled up to their size.
    WriteFiles(in);
    ::sync();
    firstWindow.Max(ImportFolder(channel));
    const int more = stored - kFiles;
    Pad(site.folder.path() + "/" + dh::kSmsPendingStoreName, more, kFiles, 1);
    for (int s = 0; s < kSenders; ++s)
      Pad(site.folder.path() + "/smsarchive/" + Sender(s) + ".sms", more / kSenders, kFiles + s, kSenders);
    const size_t before = PendingCount();
    WriteFiles(in);

    auto t0 = std::chrono::steady_clock::now();
    double c0 = ThreadCpuSeconds();
    size_t bytes = 0;
    for (const dh::FoundFile& f : dh::FindFiles(dh::JoinPath(in, "*.txt"))) {
      const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
      char buf[4096];
      ssize_t got;
      while ((got = ::read(fd, buf, sizeof buf)) > 0) bytes += size_t(got);
      ::close(fd);
    }
    benchmark::DoNotOptimize(bytes);
    read += Seconds(std::chrono::steady_clock::now() - t0);
    readCpu += ThreadCpuSeconds() - c0;

    t0 = std::chrono::steady_clock::now();
    c0 = ThreadCpuSeconds();
    againWindow.Max(ImportFolder(channel));
    reimport += Seconds(std::chrono::steady_clock::now() - t0);
    reimportCpu += ThreadCpuSeconds() - c0;
    added += double(PendingCount()) - double(before);
  }
  state.counters["reimport_ms"] = reimport * 1e3 / double(state.iterations());
  state.counters["read_ms"] = read * 1e3 / double(state.iterations());
  state.counters["ratio"] = read > 0 ? reimport / read : 0;
  state.counters["cpu_ratio"] = readCpu > 0 ? reimportCpu / readCpu : 0;
  state.counters["goal"] = 3;
  state.counters["added"] = added / double(state.iterations());
  state.counters["new_window_ms"] = firstWindow.wallMs;
  state.counters["new_window_cpu_ms"] = firstWindow.cpuMs;
  state.counters["again_window_ms"] = againWindow.wallMs;
  state.counters["again_window_cpu_ms"] = againWindow.cpuMs;
}
BENCHMARK(BM_ReimportStoredFiles)->Arg(15000)->Arg(60000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
