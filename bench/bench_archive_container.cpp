// The container's cost against plain files for the daily work of a logger archive: a
// day of 15-minute samples (96) appended to each of 8 channels holding a year (365 days),
// and the year read back. Each iteration does the container work (timed) and the same
// bytes through plain files; "ratio" is container time over plain time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "core/archive_file.h"

namespace {

constexpr int kChannels = 8;
constexpr int kPerDay = 96;
constexpr int kYear = 365 * kPerDay;
constexpr uint8_t kKind = 4;

using dh::bench::Folder;

std::vector<int16_t> Samples(int n, int seed) {
  std::vector<int16_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = int16_t(seed * 31 + i * 7);
  return v;
}

std::string PlainPath(const std::string& folder, int channel) {
  return folder + "/plain" + std::to_string(channel) + ".bin";
}

bool PlainAppend(const std::string& path, const void* data, size_t n) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, data, n) == ssize_t(n);
  ::close(fd);
  return ok;
}

bool PlainRead(const std::string& path, void* data, size_t n) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = ::read(fd, data, n) == ssize_t(n);
  ::close(fd);
  return ok;
}

// A year of samples for every channel, in the container and in plain files.
void FillYear(const std::string& folder) {
  dh::CArchiveFile a;
  for (int c = 1; c <= kChannels; ++c) {
    std::vector<int16_t> year = Samples(kYear, c);
    a.AppendSamples(folder, 'A', 'D', c, 1234, kKind, year.data(), 2, kYear);
    PlainAppend(PlainPath(folder, c), year.data(), year.size() * 2);
  }
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Report(benchmark::State& state, double container, double plain) {
  double ratio = plain > 0 ? container / plain : 0;
  state.counters["plain_us"] = benchmark::Counter(plain * 1e6 / double(state.iterations()));
  state.counters["ratio"] = ratio;
  char label[48];
  std::snprintf(label, sizeof label, "container/plain %.1fx", ratio);
  state.SetLabel(label);
}

void BM_AppendDayToYear(benchmark::State& state) {
  Folder folder;
  FillYear(folder.path());
  dh::CArchiveFile a;
  std::vector<int16_t> day = Samples(kPerDay, 5);
  double container = 0, plain = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int c = 1; c <= kChannels; ++c)
      if (a.AppendSamples(folder.path(), 'A', 'D', c, 1234, kKind, day.data(), 2, kPerDay) != kPerDay)
        state.SkipWithError("append failed");
    auto t1 = std::chrono::steady_clock::now();
    for (int c = 1; c <= kChannels; ++c) PlainAppend(PlainPath(folder.path(), c), day.data(), day.size() * 2);
    auto t2 = std::chrono::steady_clock::now();
    container += Seconds(t1 - t0);
    plain += Seconds(t2 - t1);
    state.SetIterationTime(Seconds(t1 - t0));
  }
  Report(state, container, plain);
}
BENCHMARK(BM_AppendDayToYear)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ReadYear(benchmark::State& state) {
  Folder folder;
  FillYear(folder.path());
  dh::CArchiveFile a;
  std::vector<int16_t> year(kYear);
  double container = 0, plain = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int c = 1; c <= kChannels; ++c) {
      std::string first = dh::FormatChannelFileName(folder.path(), 'A', 'D', c, 1234);
      if (a.ReadSamples(first, kKind, year.data(), 2, 0, kYear, 0) != kYear) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(year.data());
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int c = 1; c <= kChannels; ++c) {
      PlainRead(PlainPath(folder.path(), c), year.data(), year.size() * 2);
      benchmark::DoNotOptimize(year.data());
    }
    auto t2 = std::chrono::steady_clock::now();
    container += Seconds(t1 - t0);
    plain += Seconds(t2 - t1);
    state.SetIterationTime(Seconds(t1 - t0));
  }
  Report(state, container, plain);
}
BENCHMARK(BM_ReadYear)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
