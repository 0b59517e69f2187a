// Opening the logger database of 10,000 logger records: reading all of them in order and
// finding 1,000 by key, beside a plain read of the same files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "core/record_db.h"
#include "platform/context.h"
#include "platform/file.h"

namespace {

constexpr int kRecords = 10000;

std::string Key(int i) { return "L" + std::to_string(100000 + i); }

// Built once per run: 10,000 records of 12,476 opaque bytes.
const std::string& Database() {
  static std::string folder = [] {
    std::string t = (std::filesystem::temp_directory_path() / "dhbenchXXXXXX").string();
    char* p = ::mkdtemp(t.data());
    std::string dir = p ? p : "/tmp";
    dh::CNamedRecordStore s(dir, dh::kLoggerDbStem);
    s.Create(4, 3);
    s.SetStampOnWrite(false);
    std::vector<uint8_t> body(dh::kLoggerRecordSize);
    for (int i = 0; i < kRecords; ++i) {
      for (size_t b = 0; b < body.size(); b += 64) body[b] = uint8_t(i + b);
      s.Write(body.data(), body.size(), Key(i), "site " + std::to_string(i), true, true);
    }
    return dir;
  }();
  return folder;
}

void BM_ReadAllRecords(benchmark::State& state) {
  const std::string& dir = Database();
  std::vector<uint8_t> buf(dh::kLoggerRecordSize);
  for (auto _ : state) {
    dh::CNamedRecordStore s(dir, dh::kLoggerDbStem);
    int count = 0;
    for (int r = s.LoadAll(buf.data(), buf.size()); r == dh::kIterRecord; r = s.ReadNextCached(buf.data(), buf.size()))
      ++count;
    if (count != kRecords) state.SkipWithError("records missing");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadAllRecords)->Unit(benchmark::kMillisecond);

void BM_Find1000ByKey(benchmark::State& state) {
  const std::string& dir = Database();
  std::vector<uint8_t> buf(dh::kLoggerRecordSize);
  for (auto _ : state) {
    dh::CNamedRecordStore s(dir, dh::kLoggerDbStem);
    for (int i = 0; i < 1000; ++i) {
      if (s.Read(Key((i * 9973) % kRecords), buf.data(), buf.size()) != dh::kRecordOk) {
        state.SkipWithError("record not found");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Find1000ByKey)->Unit(benchmark::kMillisecond);

// The floor: the same files read whole with no parsing.
void BM_PlainReadOfTheFiles(benchmark::State& state) {
  const std::string& dir = Database();
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& f : dh::ListDbFiles(dir, dh::kLoggerDbStem)) {
      std::string bytes;
      dh::ReadWholeFile(f.path, size_t(1) << 31, bytes);
      total += bytes.size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_PlainReadOfTheFiles)->Unit(benchmark::kMillisecond);

}  // namespace
