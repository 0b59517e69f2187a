// Building the call list of 50,000 loggers with their schedule-state files, and the reload
// that builds it again over a full list, beside a plain read of the same records and files.
// The build runs on the window thread and lets timers run between records: "block_ms" is
// the longest stretch between two such chances (goal "goal_block_ms"). "peak_mb" is the
// most memory the process held during the build, "steady_mb" what it holds once the list
// is built, "base_mb" what it held before. "block_cpu_ms" is the longest such stretch in
// the thread's own processor time (the rest of a longer "block_ms" was the machine's),
// "block_at_pump" the chance that ended the longest, and "first_lookup_ms" the first read
// of a record by its key after the build.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/file.h"
#include "core/logger_folders.h"
#include "platform/paths.h"
#include "shell/call_list.h"

namespace {

constexpr int kLoggers = 50000;

std::string Id(int i) { return std::to_string(1000000 + i); }

struct Installation {
  std::string dir;
  bool keep = false;
  std::unique_ptr<dh::CConfig> config;
  ~Installation() {
    dh::SetConfig(nullptr);
    std::error_code ec;
    if (!keep) std::filesystem::remove_all(dir, ec);
  }
};

// Built once per run: the logger database and one state file per logger.
// Writing 50,000 records takes minutes: with DH_CALL_LIST_BENCH_DIR set, the installation
// is built there once and kept for the next runs.
void Build(Installation& in) {
    const char* kept = std::getenv("DH_CALL_LIST_BENCH_DIR");
    const std::string done = kept ? std::string(kept) + "/complete" : std::string();
    if (kept) {
      in.dir = kept;
      in.keep = true;
      std::filesystem::create_directories(in.dir);
    } else {
      std::string t = (std::filesystem::temp_directory_path() / "dhbenchXXXXXX").string();
      char* p = ::mkdtemp(t.data());
      in.dir = p ? p : "/tmp";
    }
    in.config = std::make_unique<dh::CConfig>(in.dir);
    in.config->SetDefaults();
    in.config->GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, in.dir);
    in.config->GetRecord().SetText(dh::cfg::kSiteIdentity, 20, "Own");
    dh::SetConfig(in.config.get());
    if (kept && std::filesystem::exists(done)) return;
    dh::CNamedRecordStore s(in.dir, dh::kLoggerDbStem);
    s.Create(4, 3);
    dh::CRecordDb db;
    db.OpenLoggerDb(in.dir, false);
    db.SetStampOnWrite(false);
    std::vector<uint8_t> rec(dh::kLoggerRecordSize, 0);
    for (int i = 0; i < kLoggers; ++i) {
      const std::string id = Id(i);
      std::fill(rec.begin(), rec.end(), 0);
      std::copy(id.begin(), id.end(), rec.begin() + 1);
      const std::string owner = "Own";
      std::copy(owner.begin(), owner.end(), rec.begin() + 5584);
      rec[0] = 20;
      rec[110] = 1;
      dh::PutI32(&rec[116], 3600);
      db.WriteLoggerRecord(rec.data(), id, "logger", true);
      const std::string folder = dh::GetLoggerPathPrefix(id);
      std::filesystem::create_directories(folder);
      uint8_t state[16] = {0};
      dh::PutI32(state + 12, 1704880800 + i);
      dh::ReplaceFileAtomic(dh::JoinPath(folder, "R" + id + ".acl"), state, sizeof state);
    }
    if (kept) std::ofstream(done) << "done";
}

const Installation& Data() {
  static Installation inst;
  static const bool built = (Build(inst), true);
  (void)built;
  return inst;
}

// Resident memory of the process from /proc: the current figure and the peak since the
// last reset (kB).
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The thread's own processor time in ms: a stretch long on the clock but short here was
// the machine's (another process ran, a page came from disk), not the build's work.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

// Times the longest stretch the build goes without letting other work run; the first
// (before the first record) and the last (after the last record) are kept apart. Beside
// it: which chance ended it, and the longest stretch of processor time.
struct BlockMeter {
  using Clock = std::chrono::steady_clock;
  Clock::time_point last;
  double lastCpu = 0;
  double longestMs = 0, firstMs = -1, lastMs = 0, longestCpuMs = 0;
  long marks = 0, longestAt = 0;
  void Start() {
    last = Clock::now();
    lastCpu = ThreadCpuMs();
    dh::Ctx().pump = [this] { Mark(); };
  }
  double Mark() {
    const Clock::time_point now = Clock::now();
    const double cpu = ThreadCpuMs();
    const double ms = std::chrono::duration<double, std::milli>(now - last).count();
    ++marks;
    if (ms > longestMs) longestAt = marks;
    longestMs = std::max(longestMs, ms);
    longestCpuMs = std::max(longestCpuMs, cpu - lastCpu);
    if (firstMs < 0) firstMs = ms;
    last = now;
    lastCpu = cpu;
    return ms;
  }
  void Stop() {
    lastMs = Mark();
    dh::Ctx().pump = nullptr;
  }
};

void Measure(benchmark::State& state, bool reload) {
  const Installation& in = Data();
  dh::RunSettings run;
  double longest = 0, first = 0, lastBlock = 0, peakMb = -1, steadyMb = 0, baseMb = 0, longestCpu = 0;
  long longestAt = 0;
  double lookup = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto list = std::make_unique<dh::CCallList>(in.dir, &run, nullptr);
    if (reload) list->BuildFromDatabase(true);
    // Memory from the first run only: later runs find the freed pages of the earlier ones.
    const bool firstRun = peakMb < 0;
    if (firstRun) baseMb = double(StatusKb("VmRSS")) / 1024;
    ResetPeak();
    BlockMeter meter;
    meter.Start();
    state.ResumeTiming();
    const int built = list->BuildFromDatabase(true);
    state.PauseTiming();
    meter.Stop();
    if (meter.longestMs > longest) longestAt = meter.longestAt;
    longest = std::max(longest, meter.longestMs);
    longestCpu = std::max(longestCpu, meter.longestCpuMs);
    first = std::max(first, meter.firstMs);
    lastBlock = std::max(lastBlock, meter.lastMs);
    if (firstRun) {
      peakMb = double(StatusKb("VmHWM")) / 1024;
      steadyMb = double(StatusKb("VmRSS")) / 1024;
    }
    if (built != 1 || list->MainList().size() != size_t(kLoggers)) state.SkipWithError("entries missing");
    {
      // The first read of a record by its key after the build: the index's lookups by key
      // are made then, not during the build.
      std::vector<uint8_t> rec(dh::kLoggerRecordSize);
      dh::CRecordDb db;
      db.OpenLoggerDb(in.dir, false);
      const auto t0 = std::chrono::steady_clock::now();
      if (db.ReadLoggerRecord(Id(kLoggers / 2), rec.data()) != dh::kRecordOk) state.SkipWithError("record missing");
      lookup = std::max(lookup, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    list.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLoggers);
  state.counters["block_ms"] = longest;
  state.counters["goal_block_ms"] = 100;
  state.counters["block_at_pump"] = double(longestAt);
  state.counters["block_cpu_ms"] = longestCpu;
  state.counters["first_lookup_ms"] = lookup;
  state.counters["first_block_ms"] = first;
  state.counters["last_block_ms"] = lastBlock;
  state.counters["peak_mb"] = peakMb;
  state.counters["steady_mb"] = steadyMb;
  state.counters["base_mb"] = baseMb;
}

void BM_BuildCallList(benchmark::State& state) { Measure(state, false); }
BENCHMARK(BM_BuildCallList)->Unit(benchmark::kMillisecond)->Iterations(2);

// The hourly reload: the list is there, the build replaces its logger entries.
void BM_ReloadCallList(benchmark::State& state) { Measure(state, true); }
BENCHMARK(BM_ReloadCallList)->Unit(benchmark::kMillisecond)->Iterations(2);

// The floor: the same records read in order and each state file read whole.
void BM_PlainReadOfRecordsAndStateFiles(benchmark::State& state) {
  const Installation& in = Data();
  std::vector<uint8_t> rec(dh::kLoggerRecordSize);
  for (auto _ : state) {
    dh::CRecordDb db;
    db.OpenLoggerDb(in.dir, false);
    size_t total = 0;
    std::string key;
    for (int r = db.ReadFirstLoggerRecord(rec.data(), &key); r == dh::kIterRecord;
         r = db.ReadNextLoggerRecord(rec.data(), &key)) {
      std::string bytes;
      dh::ReadWholeFile(dh::JoinPath(dh::GetLoggerPathPrefix(key), "R" + key + ".acl"), 4096, bytes);
      total += bytes.size();
    }
    if (total != size_t(kLoggers) * 16) state.SkipWithError("files missing");
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kLoggers);
}
BENCHMARK(BM_PlainReadOfRecordsAndStateFiles)->Unit(benchmark::kMillisecond);

}  // namespace
