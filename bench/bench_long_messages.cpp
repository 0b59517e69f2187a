// Queueing long messages into the work list: records arrive in ascending time order (the
// order a store holds them in), and each is placed by a walk from the head, beside
// std::stable_sort of the same times. "ratio" is queue time over sort time; the growth from
// 10,000 to 20,000 records shows the cost of the walk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "core/logger_id.h"
#include "messages/long_messages.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_QueueLongMessagesAscending(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<dh::LongMessageNode> nodes(static_cast<size_t>(n));
  const int64_t start = 1700000000;
  for (int i = 0; i < n; ++i) {
    dh::LongMessageNode& node = nodes[size_t(i)];
    uint8_t packed[6];
    dh::CLoggerIdCodec::SecondsToPackedTime(start + int64_t(i) * 900, packed);
    node.Record.SetStartTime(packed);
    node.Record.SetName("+447700900555");
    node.Record.SetText("_ABC1234" + std::to_string(i));
    node.StartSeconds = dh::CLoggerIdCodec::PackedTimeToSeconds(packed);
  }
  double queue = 0, sort = 0;
  for (auto _ : state) {
    dh::CLongMessageQueue list;
    const auto t0 = std::chrono::steady_clock::now();
    for (const dh::LongMessageNode& node : nodes) list.Queue(node);
    queue += Seconds(std::chrono::steady_clock::now() - t0);
    benchmark::DoNotOptimize(list.Size());

    std::vector<std::pair<int64_t, int>> keyed;
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) keyed.push_back({nodes[size_t(i)].StartSeconds, i});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    sort += Seconds(std::chrono::steady_clock::now() - t1);
    benchmark::DoNotOptimize(keyed.data());
  }
  state.counters["queue_ms"] = queue * 1e3 / double(state.iterations());
  state.counters["sort_ms"] = sort * 1e3 / double(state.iterations());
  state.counters["ratio"] = sort > 0 ? queue / sort : 0;
}
BENCHMARK(BM_QueueLongMessagesAscending)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
