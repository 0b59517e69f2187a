// One reading added to a meter archive of 5,000 records: the whole series is read,
// extended and written back through a staged, synced and committed rewrite. Beside it,
// the series' bytes written to a plain file and synced once; "ratio" is the archive's time
// over the plain write's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "archive/meter_archive.h"
#include "core/config.h"
#include "core/config_record.h"
#include "core/logger_folders.h"
#include "platform/paths.h"

namespace {

constexpr char kId[] = "ABC1234";
constexpr int kRecords = 5000;

using dh::bench::Folder;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_AddReading(benchmark::State& state) {
  Folder folder;
  dh::CConfig config(folder.path());
  config.SetDefaults();
  config.GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, folder.path());
  dh::SetConfig(&config);
  std::filesystem::create_directories(dh::MapStoredPath(dh::GetLoggerPathPrefix(kId)));
  std::vector<dh::MeterRecord> series;
  for (int i = 0; i < kRecords; ++i) series.push_back({1709251200 + i * 900, i * 0.25});
  std::string path;
  if (dh::WriteMeterArchive(kId, "MeterCh1", series, &path, 1) != 1) state.SkipWithError("write failed");
  const std::vector<char> bytes((kRecords + 1) * 12, 'x');
  const std::string plain = folder.path() + "/plain.bin";
  double archive = 0, plainTime = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (dh::AddMeterReading(kId, "MeterCh1", 1800000000, 1.5) != 1) state.SkipWithError("add failed");
    auto t1 = std::chrono::steady_clock::now();
    int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) state.SkipWithError("plain write failed");
      ::fsync(fd);
      ::close(fd);
    }
    auto t2 = std::chrono::steady_clock::now();
    archive += Seconds(t1 - t0);
    plainTime += Seconds(t2 - t1);
    state.SetIterationTime(Seconds(t1 - t0));
    state.PauseTiming();
    dh::WriteMeterArchive(kId, "MeterCh1", series, &path, 1);  // back to 5,000 records
    state.ResumeTiming();
  }
  state.counters["plain_us"] = benchmark::Counter(plainTime * 1e6 / double(state.iterations()));
  state.counters["ratio"] = plainTime > 0 ? archive / plainTime : 0;
  dh::SetConfig(nullptr);
}
BENCHMARK(BM_AddReading)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
