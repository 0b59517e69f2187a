// The Error Table over 5,000 records of 5,000 loggers that have archives and database
// records: deleting every row, and marking every record in the file, each beside one plain
// read and rewrite of the file (the ratios are the "vs_plain" and "vs_in_place" counters),
// and refilling the five pages beside a plain Load and one newest-data read per logger.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/named_record_store.h"
#include "core/record_db.h"
#include "dialogs/error_table.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "shell/entry_archive.h"

namespace {

constexpr int kRecords = 5000;

std::string Id(int i) { return std::to_string(1000000 + i); }

struct Installation {
  std::string dir;
  std::unique_ptr<dh::CConfig> config;
  std::string file;
  std::string bytes;  // the error file as written
  ~Installation() {
    dh::SetConfig(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void Restore() const { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }
};

Installation& Site() {
  static Installation in;
  if (!in.file.empty()) return in;
  std::string t = (std::filesystem::temp_directory_path() / "dhbenchXXXXXX").string();
  char* p = ::mkdtemp(t.data());
  in.dir = p ? p : "/tmp";
  in.config = std::make_unique<dh::CConfig>(in.dir);
  in.config->SetDefaults();
  in.config->GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, in.dir);
  dh::SetConfig(in.config.get());
  for (int i = 0; i < kRecords; ++i) {
    const std::string id = Id(i);
    const std::string folder = dh::BuildLoggerPathPrefix(in.dir, nullptr, nullptr, &id);
    std::filesystem::create_directories(folder);
    const std::string header = dh::JoinPath(folder, "A0003001.01H");
    dh::CArchiveFile f;
    std::vector<uint8_t> interval = {0, 15, 0}, start = {0, 0, 0, 10, 1, 24}, count = {96, 0, 0, 0};
    f.WriteBlock(header, 'A', 31, interval.data(), 1, 3, false);
    f.WriteBlock(header, 'A', 16, start.data(), 1, 6, false);
    f.WriteBlock(header, 'A', 0, count.data(), 1, 4, false);
    dh::ErrorRecord r{};
    r[dh::errrec::kCurrent] = 1;
    std::memcpy(r.data() + dh::errrec::kIdentity, id.data(), 7);
    dh::PutI32(r.data() + dh::errrec::kLastCallTime, 1700000000 + i);
    dh::PutI16(r.data() + dh::errrec::kCode, int16_t(i % 2 ? 3 : 57));
    in.bytes.append(reinterpret_cast<const char*>(r.data()), r.size());
  }
  // The loggers' database, as an installation has it: every row gets its site's name.
  {
    dh::CNamedRecordStore store(in.dir, dh::kLoggerDbStem);
    store.Create(4, 3);
    dh::CRecordDb db;
    db.OpenLoggerDb(in.dir, false);
    for (int i = 0; i < kRecords; ++i) {
      dh::CLoggerRecord logger;
      logger.SetText(dh::lrec::kIdentity, 7, Id(i));
      logger.SetText(dh::lrec::kSiteName, dh::lrec::kSiteNameWidth, "Reservoir outlet main " + std::to_string(i));
      db.WriteLoggerRecord(logger.data(), Id(i), "logger", true);
    }
    db.Close();
  }
  in.file = dh::JoinPath(in.dir, dh::ErrorFileName("North"));
  in.Restore();
  return in;
}

// One plain read and rewrite of the file under its lock, done the two usual ways: written
// anew (emptied, then written whole, as a plain program rewrites a file) or written whole
// back in place (the least any deletion has to do: a copy into the page cache).
enum class Rewrite { kAnew, kInPlace };

double PlainReadAndRewriteMs(const Installation& in, Rewrite how) {
  in.Restore();
  constexpr int kRounds = 50;
  std::vector<char> bytes(in.bytes.size());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    const int fd = ::open(in.file.c_str(), O_RDWR);
    if (fd < 0) return 0;
    ::flock(fd, LOCK_EX);
    struct stat st{};
    ::fstat(fd, &st);
    bool done = ::pread(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
    if (done && how == Rewrite::kAnew) done = ::ftruncate(fd, 0) == 0;
    done = done && ::pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
    ::close(fd);
    if (!done) return 0;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

// Both plain figures and the ratios of the measured operation's mean to each.
void PlainCounters(benchmark::State& state, const Installation& in, double totalMs) {
  const double anew = PlainReadAndRewriteMs(in, Rewrite::kAnew);
  const double inPlace = PlainReadAndRewriteMs(in, Rewrite::kInPlace);
  const double mean = totalMs / double(state.iterations());
  state.counters["plain_ms"] = anew;
  state.counters["vs_plain"] = mean / anew;
  state.counters["goal"] = 3;
  state.counters["in_place_ms"] = inPlace;
  state.counters["vs_in_place"] = mean / inPlace;
}

// Every record of the file as a listed node.
std::vector<dh::ErrorNode> EveryRecord(const Installation& in) {
  std::vector<dh::ErrorNode> all(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    all[size_t(i)].offset = int64_t(i) * int64_t(dh::errrec::kSize);
    std::memcpy(all[size_t(i)].record.data(), in.bytes.data() + size_t(all[size_t(i)].offset), dh::errrec::kSize);
  }
  return all;
}

// The whole deletion from the window: marks every record of page 0 deleted in the file,
// reads the file again and refills the five pages, against the plain read and rewrite.
void BM_DeleteAllRows(benchmark::State& state) {
  Installation& in = Site();
  dh::CErrorTable table(nullptr, in.dir, nullptr);
  table.SetComputerIdentity("North");
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    in.Restore();
    table.Reload();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(table.DeleteErrors(3, 0, {}));
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  PlainCounters(state, in, total);
  state.SetLabel("DeleteErrors (mark, reread, refill) vs open+lock+read+rewrite (anew; in place)");
}
// Each round first reads the 5,000 records back in (untimed, about as long as the refill
// benchmark below): a fixed count keeps the run short.
BENCHMARK(BM_DeleteAllRows)->Unit(benchmark::kMillisecond)->Iterations(50);

// The file side alone: marking every record (one locked read, the comparison of each
// record, the marked runs written back) against the same plain read and rewrite.
void BM_MarkAllRecords(benchmark::State& state) {
  Installation& in = Site();
  const std::vector<dh::ErrorNode> nodes = EveryRecord(in);
  std::vector<const dh::ErrorNode*> all;
  for (const dh::ErrorNode& n : nodes) all.push_back(&n);
  dh::CErrorFile file("North", in.dir, nullptr);
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    in.Restore();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(file.ClearRecords(all));
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  PlainCounters(state, in, total);
  state.SetLabel("ClearRecords of every record vs open+lock+read+rewrite (anew; in place)");
}
BENCHMARK(BM_MarkAllRecords)->Unit(benchmark::kMillisecond);

void BM_RefillFivePages(benchmark::State& state) {
  Installation& in = Site();
  in.Restore();
  dh::CErrorTable table(nullptr, in.dir, dh::GetLatestDataTime);
  table.SetComputerIdentity("North");
  for (auto _ : state) benchmark::DoNotOptimize(table.Reload());
}
BENCHMARK(BM_RefillFivePages)->Unit(benchmark::kMillisecond);

void BM_LoadAndNewestDataOnce(benchmark::State& state) {
  Installation& in = Site();
  in.Restore();
  dh::CErrorFile file("North", in.dir, nullptr);
  for (auto _ : state) {
    int64_t sum = file.Load();
    for (const dh::ErrorNode& n : file.Nodes()) sum += dh::GetLatestDataTime(dh::ErrorIdentityOf(n.record));
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_LoadAndNewestDataOnce)->Unit(benchmark::kMillisecond);

}  // namespace
