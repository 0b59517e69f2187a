// Loading a missing-data map whose header holds many requested-block records that each
// ask for far more samples than a channel holds: the cost should follow the map's
// length, not the number of records times it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "archive/missing_data.h"
#include "core/archive_file.h"
#include "platform/context.h"

namespace {

constexpr int64_t kStart = 1709251200;  // 1 March 2024

struct Fixture {
  explicit Fixture(int records) {
    std::string t = (std::filesystem::temp_directory_path() / "dhbenchmapXXXXXX").string();
    if (::mkdtemp(t.data())) folder = t;
    ctx.programFolder = folder;
    dh::SetCtx(&ctx);
    header = dh::FormatChannelFileName(folder, 'A', 'H', 1, 1);
    dh::CArchiveFile c;
    const uint8_t hms[3] = {1, 0, 0};  // one sample a second
    c.WriteBlock(header, 'A', 31, hms, 3, 1, true);
    dh::PackedTime p = dh::CLoggerIdCodec::SecondsToPackedTime(kStart);
    c.WriteBlock(header, 'B', 0, p.data(), 6, 1, true);
    for (int i = 0; i < records; ++i) {
      dh::RequestedBlockRecord r;
      r.start = dh::CLoggerIdCodec::SecondsToPackedTime(kStart + i);
      r.count = 0x7FFFFFFF;
      uint8_t payload[dh::kRequestedBlockSize];
      r.Encode(payload);
      c.WriteBlock(header, 'A', '0', payload, dh::kRequestedBlockSize, 1, false);
    }
  }
  ~Fixture() {
    dh::SetCtx(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
  std::string header;
  dh::VirtualContext ctx;
};

void BM_LoadMapWithHugeRequests(benchmark::State& state) {
  Fixture f(int(state.range(0)));
  size_t words = 0;
  for (auto _ : state) {
    dh::CMissingDataMap map(f.header, -1);
    words = map.Words().size();
    benchmark::DoNotOptimize(words);
  }
  state.counters["words"] = double(words);
}
BENCHMARK(BM_LoadMapWithHugeRequests)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
