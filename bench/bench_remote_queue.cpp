// The remote request queue holding 5,000 requests: storing one more (the add-or-replace
// read of the whole queue under its lock) beside a plain read of the file and an append of
// the record, and the serving instance's load of every request into jobs beside a plain
// read of the same bytes. "ratio" is queue time over plain time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/record_file.h"
#include "platform/paths.h"
#include "shell/call_list.h"
#include "shell/remote_requests.h"

namespace {

constexpr int kQueued = 5000;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

dh::RemoteRequestFields Text(int i) {
  dh::RemoteRequestFields f;
  f.kind = 'T';
  f.number = "+4477009" + std::to_string(10000 + i);
  f.text = "Request " + std::to_string(i);
  f.due = 1700000000 + i;
  return f;
}

// A data folder whose queue holds kQueued live requests.
struct Queue {
  std::string dir;
  std::unique_ptr<dh::CConfig> config;
  Queue() {
    char t[] = "/tmp/dhqueueXXXXXX";
    dir = ::mkdtemp(t) ? t : "";
    config = std::make_unique<dh::CConfig>(dir);
    config->SetDefaults();
    config->GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, dir);
    dh::SetConfig(config.get());
    // The requests written at once, as the record file lays them out: {u16 0 live, u32 length}.
    std::filesystem::create_directories(std::filesystem::path(Path()).parent_path());
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kQueued; ++i) {
      const dh::RemoteRequestRecord r = dh::BuildRemoteRequest(Text(i));
      const uint8_t header[dh::kRecordFileHeaderSize] = {0, 0, uint8_t(r.size()), uint8_t(r.size() >> 8), 0, 0};
      bytes.insert(bytes.end(), header, header + sizeof header);
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    const int fd = ::open(Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) bytes.clear();
      ::close(fd);
    }
  }
  ~Queue() {
    dh::SetConfig(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Path() const { return dh::RemoteQueuePath(dir); }
};

// The plain counterpart of a send: the file read whole, then one record appended.
void PlainReadAndAppend(const std::string& path, const dh::RemoteRequestRecord& r) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return;
  std::vector<char> bytes(size_t(::lseek(fd, 0, SEEK_END)));
  ::pread(fd, bytes.data(), bytes.size(), 0);
  uint8_t header[dh::kRecordFileHeaderSize] = {0, 0, uint8_t(r.size()), uint8_t(r.size() >> 8), 0, 0};
  ::pwrite(fd, header, sizeof header, off_t(bytes.size()));
  ::pwrite(fd, r.data(), r.size(), off_t(bytes.size() + sizeof header));
  ::close(fd);
}

void BM_SendIntoQueueOf5000(benchmark::State& state) {
  Queue q;
  double queued = 0, plain = 0;
  int i = kQueued;
  const std::string copy = q.dir + "/plain.001";
  std::filesystem::copy_file(q.Path(), copy);
  for (auto _ : state) {
    const dh::RemoteRequestFields f = Text(i++);
    auto t0 = std::chrono::steady_clock::now();
    dh::SendRemoteRequest(f, false);
    auto t1 = std::chrono::steady_clock::now();
    PlainReadAndAppend(copy, dh::BuildRemoteRequest(f));
    auto t2 = std::chrono::steady_clock::now();
    queued += Seconds(t1 - t0);
    plain += Seconds(t2 - t1);
  }
  state.counters["plain_ms"] = benchmark::Counter(plain * 1e3 / double(state.iterations()));
  state.counters["queue_ms"] = benchmark::Counter(queued * 1e3 / double(state.iterations()));
  state.counters["ratio"] = plain > 0 ? queued / plain : 0;
}
BENCHMARK(BM_SendIntoQueueOf5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadQueueOf5000(benchmark::State& state) {
  Queue q;
  dh::RunSettings run;
  double loaded = 0, plain = 0;
  size_t jobs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      dh::CCallList list(q.dir, &run, nullptr);
      list.LoadRemoteRequests(0);
      jobs = list.RemoteJobs().size();
    }
    auto t1 = std::chrono::steady_clock::now();
    {
      const int fd = ::open(q.Path().c_str(), O_RDONLY);
      std::vector<char> bytes(size_t(::lseek(fd, 0, SEEK_END)));
      ::pread(fd, bytes.data(), bytes.size(), 0);
      ::close(fd);
      benchmark::DoNotOptimize(bytes.data());
    }
    auto t2 = std::chrono::steady_clock::now();
    loaded += Seconds(t1 - t0);
    plain += Seconds(t2 - t1);
  }
  state.counters["jobs"] = double(jobs);
  state.counters["plain_ms"] = benchmark::Counter(plain * 1e3 / double(state.iterations()));
  state.counters["load_ms"] = benchmark::Counter(loaded * 1e3 / double(state.iterations()));
  state.counters["ratio"] = plain > 0 ? loaded / plain : 0;
}
BENCHMARK(BM_LoadQueueOf5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
