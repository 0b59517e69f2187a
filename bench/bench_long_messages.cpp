// Queueing long messages into the work list: records arrive in ascending time order (the
// order a store holds them in), and each is placed by a walk from the head, beside
// std::stable_sort of the same times. "ratio" is queue time over sort time; the growth from
// 10,000 to 20,000 records shows the cost of the walk.
// A configuration block that opens a stream of 10, 100 and 999 data files' worth of places:
// the channel is padded with missing samples to the stream's length, and the block's few
// samples then go in at its first place.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_site.h"
#include "core/archive_file.h"
#include "comms/hex_codec.h"
#include "core/config.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "messages/data_message.h"
#include "messages/interval_messages.h"
#include "messages/long_messages.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "shell/inert_channel.h"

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

constexpr const char kStreamId[] = "STR0001";
constexpr const char kStreamNumber[] = "+447700900777";

// The site with one logger of four message channels in its database.
struct StreamSite {
  StreamSite() {
    dh::InstallLoggerRecordUpgrader();
    dh::CRecordDb db;
    db.OpenLoggerDb(site.folder.path(), false);
    db.Create(4, 3);
    dh::CLoggerRecord r;
    dh::InitLoggerRecord(r);
    r.SetText(1, 8, kStreamId);
    r.data()[dh::lrec::kTypeCode] = 56;
    db.WriteLoggerRecord(r.data(), kStreamId, "site", true);
    db.Close();
    dh::InstallIntervalMessageSteps(steps, calls);
    dh::InstallLongMessageSteps(steps, calls);
    calls.entry.LoggerFolder = dh::GetLoggerPathPrefix(kStreamId);
  }
  dh::bench::Site site;
  dh::bench::OneEntryCalls calls{kStreamId, kStreamNumber};
  dh::MessageSteps steps;
  dh::CInertChannel channel{dh::CommsChannelSettings{}};
};

std::vector<uint8_t> BlockRecord(uint8_t type, std::vector<uint8_t> body) {
  std::vector<uint8_t> r = {type, 0, 0};
  dh::PutU16(&r[1], uint16_t(body.size() + 4));
  r.insert(r.end(), body.begin(), body.end());
  uint8_t sum = 0;
  for (uint8_t b : r) sum = uint8_t(sum + b);
  r.push_back(uint8_t(dh::kBlockRecordSum - sum));
  return r;
}

// A block opening a quarter-hour stream of `places` on channel 2, with four samples at its
// first place.
std::string StreamBlockText(int64_t start, int64_t places) {
  std::vector<uint8_t> stream(22, 0);
  dh::PutU32(&stream[0], uint32_t(start));
  stream[4] = 0x20;
  dh::PutU32(&stream[5], uint32_t(places * 12 / 8));
  dh::PutU16(&stream[9], 900);
  std::vector<uint8_t> samples(16, 0);
  dh::PutU32(&samples[1], uint32_t(start));
  samples[5] = 0x20;
  for (size_t i = 10; i < 16; ++i) samples[i] = uint8_t(i);
  std::vector<uint8_t> block = {13};
  for (const auto& r : {BlockRecord(9, stream), BlockRecord(10, samples)}) block.insert(block.end(), r.begin(), r.end());
  return std::string("_") + kStreamId + dh::CHexCodec::BytesToHex(block.data(), block.size());
}

void BM_StreamPadsItsSeries(benchmark::State& state) {
  const int64_t places = state.range(0) * (dh::kMaxSamplePayload / 2);
  double seconds = 0;
  for (auto _ : state) {
    StreamSite site;
    const int64_t start = site.site.ctx.UtcNow() - 86400;
    dh::Ftp2MessageRecord record;
    record.SetName(kStreamNumber);
    record.SetText(StreamBlockText(start, places));
    dh::LongMessageNode node;
    node.Record = record;
    dh::CLongMessageProcessor processor(site.channel, site.calls, site.steps);
    const auto t0 = std::chrono::steady_clock::now();
    const int result = processor.ProcessLongMessage(&site.calls.entry, record.Text(), node, 70, 20);
    seconds += Seconds(std::chrono::steady_clock::now() - t0);
    if (result != 1) state.SkipWithError("the block was not taken");
  }
  state.counters["message_ms"] = seconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_StreamPadsItsSeries)->Arg(10)->Arg(100)->Arg(999)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
