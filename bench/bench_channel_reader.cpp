// The channel reader on a year of 15-minute samples (35,040 over two data files), read at
// the output intervals the reports use: one slot a sample, an hour a slot (means of 4),
// 5 minutes (interpolation) and 10 minutes (one-second means). Beside it, the same bytes
// read from a plain file and turned from 16-bit integers into floats; "ratio" is reader
// time over plain time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "archive/channel_reader.h"
#include "core/archive_file.h"
#include "core/config.h"
#include "core/config_record.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "platform/paths.h"

namespace {

constexpr char kId[] = "ABC1234";
constexpr int64_t kT = 1709251200;  // 1 March 2024 00:00
constexpr int kYear = 365 * 96;

using dh::bench::Folder;

// A logger with a year of samples in channel 1 of series 0001, and the same samples in a
// plain file.
struct Year {
  Year() {
    dh::InstallLoggerRecordUpgrader();
    config = std::make_unique<dh::CConfig>(folder.path());
    config->SetDefaults();
    config->GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, folder.path());
    dh::SetConfig(config.get());
    dh::CRecordDb db;
    db.OpenLoggerDb(folder.path(), false);
    db.Create(4, 3);
    dh::CLoggerRecord record;
    record.SetText(dh::lrec::kIdentity, dh::lrec::kIdentityWidth, kId);
    db.WriteLoggerRecord(record.data(), kId, "site", true);
    const std::string logger = dh::GetLoggerPathPrefix(kId);
    std::filesystem::create_directories(dh::MapStoredPath(logger));

    std::vector<int16_t> samples(kYear);
    for (int i = 0; i < kYear; ++i) samples[size_t(i)] = int16_t(i * 7 % 3000);
    dh::CArchiveFile a;
    a.AppendSamples(logger, 'A', 'D', 1, 1, 4, samples.data(), 2, kYear);
    dh::PackedTime start = dh::CLoggerIdCodec::SecondsToPackedTime(kT);
    uint8_t interval[3] = {0, 15, 0}, count[4], kind = 4, scaling[90] = {}, unit[32] = {};
    dh::PutI32(count, kYear);
    scaling[10] = 2;
    dh::PutF32(scaling + 12, 0.1f);
    std::vector<dh::BlockDescriptor> list = {{'A', 16, start.data(), 6, 1, 0}, {'B', 0, start.data(), 6, 1, 0},
                                             {'A', 31, interval, 3, 1, 0},     {'A', 0, count, 4, 1, 0},
                                             {'C', 1, scaling, 90, 1, 0},      {6, 128, unit, 32, 1, 0},
                                             {'A', 64, &kind, 1, 1, 0}};
    a.WriteBlockList(dh::FormatChannelFileName(logger, 'A', 'H', 1, 1), list, true);

    plain = folder.path() + "/plain.bin";
    FILE* f = std::fopen(plain.c_str(), "wb");
    if (f) {
      std::fwrite(samples.data(), 2, samples.size(), f);
      std::fclose(f);
    }
  }
  ~Year() { dh::SetConfig(nullptr); }

  Folder folder;
  std::unique_ptr<dh::CConfig> config;
  std::string plain;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void PlainReadAsFloats(const std::string& path, std::vector<int16_t>& raw, std::vector<float>& out) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  if (::read(fd, raw.data(), raw.size() * 2) != ssize_t(raw.size() * 2)) raw.assign(raw.size(), 0);
  ::close(fd);
  for (size_t i = 0; i < raw.size(); ++i) out[i] = float(raw[i]) * 0.1f;
}

// Argument: the output interval in seconds.
void BM_ReadYear(benchmark::State& state) {
  Year year;
  const int32_t interval = int32_t(state.range(0));
  const int slots = int(int64_t(kYear) * 900 / interval);
  std::vector<float> values(static_cast<size_t>(slots));
  std::vector<int16_t> raw(kYear);
  std::vector<float> floats(kYear);
  dh::CChannelReader reader(dh::kReadLetterA);
  dh::ChannelReadRequest request;
  std::snprintf(request.loggerIdentity, sizeof request.loggerIdentity, "%s", kId);
  double read = 0, plain = 0;
  for (auto _ : state) {
    std::fill(values.begin(), values.end(), 0.0f);
    auto t0 = std::chrono::steady_clock::now();
    const int got = reader.ReadChannel(slots, values.data(), request, year.folder.path(), nullptr, kT,
                                       kT + int64_t(slots) * interval, interval, nullptr, false, nullptr, nullptr);
    auto t1 = std::chrono::steady_clock::now();
    if (got != slots) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(values.data());
    PlainReadAsFloats(year.plain, raw, floats);
    benchmark::DoNotOptimize(floats.data());
    auto t2 = std::chrono::steady_clock::now();
    read += Seconds(t1 - t0);
    plain += Seconds(t2 - t1);
    state.SetIterationTime(Seconds(t1 - t0));
  }
  const double ratio = plain > 0 ? read / plain : 0;
  state.counters["plain_us"] = benchmark::Counter(plain * 1e6 / double(state.iterations()));
  state.counters["ratio"] = ratio;
  state.counters["slots"] = slots;
  // The one-second means (600 s slots on 900 s samples) cost a small multiple of a plain read.
  if (interval == 600) state.counters["goal_ratio"] = 20;
}
BENCHMARK(BM_ReadYear)->Arg(900)->Arg(3600)->Arg(300)->Arg(600)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
