// The container's cost against plain files for the daily work of a logger archive: a
// day of 15-minute samples (96) appended to each of 8 channels holding a day, a year or
// ten years, and a year read back. Each iteration does the container work (timed) and the
// same bytes through plain files; "ratio" is container time over plain time and "goal"
// the most it may be. An append is durable when it returns, so the plain append it is
// held against makes the same two syncs (the samples, then a 12-byte head at the start of
// the file); "plain_nosync_us" is the plain append without them, and "syncs_us" what the
// syncs cost. The container's append also writes and syncs its journal entry first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "core/archive_file.h"
#include "core/archive_journal.h"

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

// The plain append with the syncs a durable append makes: the samples, a sync, a head of
// 12 bytes at the start, a sync.
bool PlainAppendSynced(const std::string& path, const void* data, size_t n) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return false;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  uint8_t head[12] = {};
  std::memcpy(head, &end, sizeof end < sizeof head ? sizeof end : sizeof head);
  bool ok = end >= 0 && ::pwrite(fd, data, n, end) == ssize_t(n) && ::fdatasync(fd) == 0 &&
            ::pwrite(fd, head, sizeof head, 0) == ssize_t(sizeof head) && ::fdatasync(fd) == 0;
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

// `days` of samples for every channel, in the container and in plain files.
void FillDays(const std::string& folder, const std::string& plainFolder, int days) {
  dh::CArchiveFile a;
  for (int c = 1; c <= kChannels; ++c) {
    std::vector<int16_t> samples = Samples(days * kPerDay, c);
    a.AppendSamples(folder, 'A', 'D', c, 1234, kKind, samples.data(), 2, int64_t(samples.size()));
    PlainAppend(PlainPath(plainFolder, c), samples.data(), samples.size() * 2);
  }
}
void FillYear(const std::string& folder) { FillDays(folder, folder, 365); }

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Report(benchmark::State& state, double container, double plain, double goal = 0, double plainNoSync = -1) {
  double ratio = plain > 0 ? container / plain : 0;
  state.counters["plain_us"] = benchmark::Counter(plain * 1e6 / double(state.iterations()));
  if (plainNoSync >= 0) {
    state.counters["plain_nosync_us"] = benchmark::Counter(plainNoSync * 1e6 / double(state.iterations()));
    state.counters["syncs_us"] = benchmark::Counter((plain - plainNoSync) * 1e6 / double(state.iterations()));
  }
  state.counters["ratio"] = ratio;
  if (goal > 0) state.counters["goal"] = goal;
  char label[48];
  std::snprintf(label, sizeof label, "container/plain %.1fx", ratio);
  state.SetLabel(label);
}

// A prepared archive and a work copy that each iteration appends to; Reset puts the work
// copy back as prepared, so every iteration appends to the same archive rather than to
// what the iterations before it left.
class WorkArchive {
 public:
  WorkArchive(const std::string& root, int days) : prepared_(root + "/prepared"), work_(root + "/work") {
    namespace fs = std::filesystem;
    fs::create_directories(prepared_ + "/plain");
    FillDays(prepared_, prepared_ + "/plain", days);
    fs::copy(prepared_, work_, fs::copy_options::recursive);
    // An append changes only the highest file of each channel (and may begin the next).
    for (int c = 1; c <= kChannels; ++c) {
      int highest = 0;
      dh::FindHighestFileNumber('A', 'D', prepared_, 1234, c, &highest);
      highest_.push_back(fs::path(dh::SeriesPath(dh::FormatChannelFileName(prepared_, 'A', 'D', c, 1234), highest))
                             .filename()
                             .string());
      plainSize_.push_back(fs::file_size(PlainPath(prepared_ + "/plain", c)));
    }
    for (const auto& e : fs::directory_iterator(prepared_)) names_.insert(e.path().filename().string());
  }
  const std::string& Work() const { return work_; }
  void Reset() {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(work_))
      if (!names_.count(e.path().filename().string())) fs::remove(e.path(), ec);
    for (int c = 1; c <= kChannels; ++c) {
      fs::copy_file(prepared_ + "/" + highest_[size_t(c - 1)], work_ + "/" + highest_[size_t(c - 1)],
                    fs::copy_options::overwrite_existing, ec);
      fs::resize_file(PlainPath(work_ + "/plain", c), plainSize_[size_t(c - 1)], ec);
    }
  }

 private:
  std::string prepared_, work_;
  std::vector<std::string> highest_;
  std::vector<uintmax_t> plainSize_;
  std::set<std::string> names_;
};

// A day appended to each of the 8 channels of an archive holding `days` days.
void BM_AppendDay(benchmark::State& state) {
  const int days = int(state.range(0));
  Folder root;
  WorkArchive archive(root.path(), days);
  const std::string& work = archive.Work();
  // As the program appends: under the journal that lets its start set right an append a
  // cut left unfinished (one more small synced write per append).
  dh::StartArchiveAppendJournal(root.path());
  dh::CArchiveFile a;
  std::vector<int16_t> day = Samples(kPerDay, 5);
  double container = 0, plain = 0, plainNoSync = 0;
  for (auto _ : state) {
    archive.Reset();
    auto t0 = std::chrono::steady_clock::now();
    for (int c = 1; c <= kChannels; ++c)
      if (a.AppendSamples(work, 'A', 'D', c, 1234, kKind, day.data(), 2, kPerDay) != kPerDay)
        state.SkipWithError("append failed");
    auto t1 = std::chrono::steady_clock::now();
    for (int c = 1; c <= kChannels; ++c)
      PlainAppendSynced(PlainPath(work + "/plain", c), day.data(), day.size() * 2);
    auto t2 = std::chrono::steady_clock::now();
    for (int c = 1; c <= kChannels; ++c) PlainAppend(PlainPath(work + "/plain", c), day.data(), day.size() * 2);
    auto t3 = std::chrono::steady_clock::now();
    container += Seconds(t1 - t0);
    plain += Seconds(t2 - t1);
    plainNoSync += Seconds(t3 - t2);
    state.SetIterationTime(Seconds(t1 - t0));
  }
  dh::StopArchiveAppendJournal();
  Report(state, container, plain, days == 365 ? 4 : days == 3650 ? 5 : 0, plainNoSync);
}
BENCHMARK(BM_AppendDay)->Arg(1)->Arg(365)->Arg(3650)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
