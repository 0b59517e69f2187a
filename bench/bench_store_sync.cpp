// What making the message stores durable costs before a peer is told to drop its copies.
//
// BM_ImportThenSync: a data-server reply of 15,000 messages from 100 senders imported into
// empty stores (the pending store and one sender archive a sender), then the one sync that
// comes before the position moves on: every store written, then their folders. Beside it
// the same records appended plainly, one write each, to as many files in the same folders,
// and the same syncs of those files and folders. "import_ms" and "sync_ms" are the store's
// two steps, "plain_ms" and "plain_sync_ms" the plain ones; "files" the files synced;
// "ratio" the store's whole time over the plain whole time; "sync_ratio" the store's sync
// over the plain sync (the same work, so about 1); "longest_block_ms" the longest stretch
// of the sync without a pump (the window thread held), over all iterations.
//
// BM_ListingThenSync: 2,000 modem listing entries decoded into the port's inbox, then the
// sync before the first delete goes to the modem, beside plain appends and one sync of a
// plain file. Counters as above.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/bench_quiet_port.h"
#include "comms/hex_codec.h"
#include "core/config.h"
#include "core/record_file.h"
#include "messages/data_server.h"
#include "messages/data_server_state.h"
#include "messages/pdu_codec.h"
#include "messages/sms_store.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "shell/inert_channel.h"

namespace {

using dh::bench::QuietChannel;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr int kSenders = 100;

std::string Reply(int n) {
  std::string xml = "<accounts><account><loggers><logger><messages>";
  char one[400];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(one, sizeof one,
                  "<message><id>%d</id><number>+4477009%05d</number><dateReceived>2019-05-%02d %02d:%02d:%02d.0"
                  "</dateReceived><message>Level high %d</message><batteryCondition>80</batteryCondition>"
                  "<signalStrength>20</signalStrength></message>",
                  i, i % kSenders, 1 + i % 28, i / 3600 % 24, i / 60 % 60, i % 60, i);
    xml += one;
  }
  return xml + "</messages></logger></loggers></account></accounts>";
}

bool FsyncPath(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// n records of a store's layout appended one write each, record i to file i % files, in
// the folders given; then each file and each folder synced. The seconds of the two steps.
std::pair<double, double> PlainAppendsThenSyncs(int n, const std::vector<std::string>& paths) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<int> fds;
  for (const std::string& p : paths) fds.push_back(::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  uint8_t buf[6 + dh::smsrec::kSize] = {};
  dh::PutU32(buf + 2, dh::smsrec::kSize);
  for (int i = 0; i < n; ++i) {
    dh::PutU32(buf + 6, uint32_t(i));
    benchmark::DoNotOptimize(::write(fds[size_t(i) % fds.size()], buf, sizeof buf));
  }
  for (int fd : fds) ::close(fd);
  const auto t1 = std::chrono::steady_clock::now();
  std::map<std::string, bool> folders;
  for (const std::string& p : paths) {
    FsyncPath(p, false);
    folders[dh::FolderPart(p)] = true;
  }
  for (const auto& [folder, _] : folders) FsyncPath(folder, true);
  return {Seconds(t1 - t0), Seconds(std::chrono::steady_clock::now() - t1)};
}

// Plain files beside the ones the store wrote: as many, in the same folders.
std::vector<std::string> PlainTwins(const std::vector<std::string>& written) {
  std::vector<std::string> out;
  for (const std::string& p : written) out.push_back(dh::JoinPath(dh::FolderPart(p), "plain_" + dh::NamePart(p)));
  return out;
}

std::vector<std::string> StoreFilesUnder(const std::string& folder) {
  std::vector<std::string> out;
  for (const dh::FoundFile& f : dh::FindFiles(dh::JoinPath(folder, "*.sms"))) out.push_back(f.path);
  for (const dh::FoundFile& d : dh::FindFiles(dh::JoinPath(folder, "*")))
    if (d.isFolder)
      for (const dh::FoundFile& f : dh::FindFiles(dh::JoinPath(d.path, "*"))) out.push_back(f.path);
  return out;
}

void Report(benchmark::State& state, double store, double sync, double plain, double plainSync, size_t files) {
  const double n = double(state.iterations());
  state.counters["import_ms"] = store * 1e3 / n;
  state.counters["sync_ms"] = sync * 1e3 / n;
  state.counters["plain_ms"] = plain * 1e3 / n;
  state.counters["plain_sync_ms"] = plainSync * 1e3 / n;
  state.counters["files"] = double(files);
  state.counters["ratio"] = plain + plainSync > 0 ? (store + sync) / (plain + plainSync) : 0;
  state.counters["sync_ratio"] = plainSync > 0 ? sync / plainSync : 0;
}

// An installation in a folder of its own with a data-server reply of n messages beside it,
// every store on the disk beforehand.
struct ReplySite {
  explicit ReplySite(int n) : scope(ctx), config(folder.path()), file(folder.path() + "/reply.xml") {
    ctx.programFolder = folder.path();
    config.SetDefaults();
    config.GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, folder.path());
    dh::SetConfig(&config);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    const std::string xml = Reply(n);
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);
    dh::SyncWrittenRecordFiles();
  }
  ~ReplySite() { dh::SetConfig(nullptr); }
  dh::bench::Folder folder;
  dh::VirtualContext ctx;
  dh::ScopedContext scope;
  dh::CConfig config;
  std::string file;
};

void BM_ImportThenSync(benchmark::State& state) {
  const int n = int(state.range(0));
  double store = 0, sync = 0, plain = 0, plainSync = 0, longest = 0;
  size_t files = 0;
  for (auto _ : state) {
    ReplySite site(n);
    dh::VirtualContext& ctx = site.ctx;
    const dh::bench::Folder& folder = site.folder;
    const std::string& file = site.file;

    QuietChannel channel(19);
    dh::BrennarkRequestRecord request;
    int64_t taken = -1;
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        dh::ImportBrennarkXml(channel, file, request, -1, std::numeric_limits<int64_t>::max(), taken));
    auto t1 = std::chrono::steady_clock::now();
    files = dh::UnsyncedRecordFileCount();
    // The window runs between the files of the sync: the longest stretch without it.
    auto lastPump = std::chrono::steady_clock::now();
    ctx.pump = [&] {
      const auto now = std::chrono::steady_clock::now();
      longest = std::max(longest, Seconds(now - lastPump));
      lastPump = now;
    };
    benchmark::DoNotOptimize(dh::SyncWrittenRecordFiles());
    auto t2 = std::chrono::steady_clock::now();
    longest = std::max(longest, Seconds(t2 - lastPump));
    ctx.pump = nullptr;
    store += Seconds(t1 - t0);
    sync += Seconds(t2 - t1);
    const auto [p, ps] = PlainAppendsThenSyncs(n, PlainTwins(StoreFilesUnder(folder.path())));
    plain += p;
    plainSync += ps;
  }
  Report(state, store, sync, plain, plainSync, files);
  state.counters["longest_block_ms"] = longest * 1e3;
}
BENCHMARK(BM_ImportThenSync)->Arg(15000)->Unit(benchmark::kMillisecond)->Iterations(3);

// BM_ImportThenSyncBeside: the same import, then the sync as the program makes it now,
// beside the window thread. "window_ms" is the longest the window thread spends in it at a
// stretch (taking the list of files; taking the outcome back), "whole_ms" the sync's whole
// time until its outcome has been taken.
void BM_ImportThenSyncBeside(benchmark::State& state) {
  const int n = int(state.range(0));
  double window = 0, whole = 0;
  size_t files = 0;
  for (auto _ : state) {
    ReplySite site(n);
    dh::VirtualContext& ctx = site.ctx;
    const std::string& file = site.file;
    QuietChannel channel(19);
    dh::BrennarkRequestRecord request;
    int64_t taken = -1;
    std::set<std::string> written;
    {
      const dh::CRecordFileWrites writes;
      benchmark::DoNotOptimize(
          dh::ImportBrennarkXml(channel, file, request, -1, std::numeric_limits<int64_t>::max(), taken));
      written = writes.Files();
    }
    files = written.size();
    dh::BesideWork work;
    bool done = false;
    const auto t0 = std::chrono::steady_clock::now();
    dh::SyncRecordFilesBeside(work, written, [&](const std::set<std::string>& failed) {
      benchmark::DoNotOptimize(failed.size());
      done = true;
    });
    window = std::max(window, Seconds(std::chrono::steady_clock::now() - t0));
    while (!done) {
      ctx.posted->WaitFor(100);
      const auto d0 = std::chrono::steady_clock::now();
      ctx.DeliverPosted();
      window = std::max(window, Seconds(std::chrono::steady_clock::now() - d0));
    }
    whole += Seconds(std::chrono::steady_clock::now() - t0);
  }
  state.counters["window_ms"] = window * 1e3;
  state.counters["whole_ms"] = whole * 1e3 / double(state.iterations());
  state.counters["files"] = double(files);
}
BENCHMARK(BM_ImportThenSyncBeside)->Arg(15000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A modem listing entry of a text message, as the modem lists it.
std::string ListingEntry(int i) {
  const std::string text = "reading " + std::to_string(i);
  const auto packed = dh::PackSeptets(text, text.size());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "4210203040%02d00", i % 60);
  std::string tpdu = std::string("040C9144770009103200") + "00" + stamp;
  char udl[4];
  std::snprintf(udl, sizeof udl, "%02X", unsigned(text.size()));
  tpdu += udl + dh::CHexCodec::BytesToHex(packed.data(), packed.size());
  return "+CMGL: " + std::to_string(i % 30) + ",0,," + std::to_string(tpdu.size() / 2) + "\r\n07914477581006F0" + tpdu;
}

void BM_ListingThenSync(benchmark::State& state) {
  const int n = int(state.range(0));
  double store = 0, sync = 0, plain = 0, plainSync = 0;
  size_t files = 0;
  std::vector<std::string> entries;
  for (int i = 0; i < n; ++i) entries.push_back(ListingEntry(i));
  for (auto _ : state) {
    dh::bench::Folder folder;
    dh::VirtualContext ctx;
    ctx.programFolder = folder.path();
    dh::ScopedContext scope(ctx);
    dh::SyncWrittenRecordFiles();
    dh::CSmsStore inbox("AUTODNLDSITE01.sms", folder.path());
    int stored = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& e : entries) stored += inbox.AddPduMessage(e, nullptr, 1) >= 0 ? 1 : 0;
    auto t1 = std::chrono::steady_clock::now();
    files = dh::UnsyncedRecordFileCount();
    benchmark::DoNotOptimize(dh::SyncWrittenRecordFiles());
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(stored);
    store += Seconds(t1 - t0);
    sync += Seconds(t2 - t1);
    const auto [p, ps] = PlainAppendsThenSyncs(n, PlainTwins(StoreFilesUnder(folder.path())));
    plain += p;
    plainSync += ps;
  }
  Report(state, store, sync, plain, plainSync, files);
}
BENCHMARK(BM_ListingThenSync)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
