// Queueing long messages into the work list, in time order, newest first and at random:
// the growth from 10,000 to 20,000 messages shows whether a queue walks the list.
// The port's long-message inbox worked through, 5,000 and 20,000 messages of one logger on
// the disk, and 2,000, 10,000 and 20,000 of a sender that is no logger's (every one stays
// in the pending store, which grows past its limit and is cut down at the end): the longest
// stretch the window thread is held between two returns to its loop (processor and wall
// clock), and its processor time in all.
// A configuration block that opens a stream of 10, 100 and 999 data files' worth of places:
// the channel is padded with missing samples to the stream's length, and the block's few
// samples then go in at its first place.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <set>
#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "bench/bench_quiet_port.h"
#include "bench/bench_site.h"
#include "core/archive_file.h"
#include "comms/hex_codec.h"
#include "core/config.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/record_file.h"
#include "core/textfile.h"
#include "messages/ftp2_message.h"
#include "messages/data_message.h"
#include "messages/interval_messages.h"
#include "messages/long_messages.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "shell/inert_channel.h"

namespace {

using dh::bench::ThreadCpuSeconds;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// n messages a quarter-hour apart, ten to a start time, in the order asked: 0 time order,
// 1 newest first, 2 at random.
std::vector<dh::LongMessageNode> Arrivals(int n, int order) {
  std::vector<dh::LongMessageNode> nodes(static_cast<size_t>(n));
  const int64_t start = 1700000000;
  for (int i = 0; i < n; ++i) {
    dh::LongMessageNode& node = nodes[size_t(i)];
    uint8_t packed[6];
    dh::CLoggerIdCodec::SecondsToPackedTime(start + int64_t(i / 10) * 900, packed);
    node.Record.SetStartTime(packed);
    node.Record.SetName("+447700900555");
    node.Record.SetText("_ABC1234" + std::to_string(i));
    node.StartSeconds = dh::CLoggerIdCodec::PackedTimeToSeconds(packed);
  }
  if (order == 1) std::reverse(nodes.begin(), nodes.end());
  if (order == 2) std::shuffle(nodes.begin(), nodes.end(), std::mt19937(42));
  return nodes;
}

// The seconds the queueing of the nodes takes, the best of a few runs.
double QueueSeconds(const std::vector<dh::LongMessageNode>& nodes) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    dh::CLongMessageQueue list;
    const auto t0 = std::chrono::steady_clock::now();
    for (const dh::LongMessageNode& node : nodes) list.Queue(node);
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0));
    benchmark::DoNotOptimize(list.Size());
  }
  return best;
}

// The work list of 10,000 and of 20,000 long messages arriving in time order (0), newest
// first (1) and at random (2): "ms_10000" and "ms_20000" the queueing of each, "growth" the
// one over the other (2 for a cost linear in the count, 4 for a walk of the list each).
void BM_QueueLongMessages(benchmark::State& state) {
  const int order = int(state.range(0));
  const auto small = Arrivals(10000, order), large = Arrivals(20000, order);
  double smallSeconds = 0, largeSeconds = 0;
  for (auto _ : state) {
    smallSeconds = QueueSeconds(small);
    largeSeconds = QueueSeconds(large);
  }
  state.counters["ms_10000"] = smallSeconds * 1e3;
  state.counters["ms_20000"] = largeSeconds * 1e3;
  state.counters["growth"] = smallSeconds > 0 ? largeSeconds / smallSeconds : 0;
}
BENCHMARK(BM_QueueLongMessages)->ArgName("order")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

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


// A long data message of the stream logger: one sample on its first channel, a minute
// after the one before.
dh::Ftp2MessageRecord MinuteMessage(int64_t start, int k, const char* sender = kStreamNumber) {
  std::vector<uint8_t> h(dh::longmsg::kHeaderSize, 0);
  h[0] = 12;
  dh::CLoggerIdCodec::SecondsToPackedTime(start, &h[dh::longmsg::kSeriesStart]);
  h[dh::longmsg::kInterval + 1] = 1;
  dh::CLoggerIdCodec::SecondsToPackedTime(start + int64_t(k) * 60, &h[dh::longmsg::kFirstSample]);
  dh::PutU16(&h[dh::longmsg::kMask], 1);
  dh::PutU16(&h[dh::longmsg::kGainNumerator], 1);
  dh::PutU16(&h[dh::longmsg::kGainDenominator], 1);
  dh::PutU16(&h[dh::longmsg::kSampleBytes], 2);
  h.push_back(uint8_t(k));
  h.push_back(uint8_t(k >> 8));
  dh::Ftp2MessageRecord r;
  r.SetName(sender);
  r.SetBatteryCondition(70);
  r.SetSignalStrength(20);
  r.SetText(std::string("_") + kStreamId + dh::CHexCodec::BytesToHex(h.data(), h.size()));
  r.SetStartTime(&h[dh::longmsg::kFirstSample]);
  return r;
}

void BM_LongMessageInboxPass(benchmark::State& state) {
  const int count = int(state.range(0));
  const bool unknown = state.range(1) != 0;
  double longestCpu = 0, longestWall = 0, totalWall = 0, totalCpu = 0;
  int slices = 0;
  for (auto _ : state) {
    StreamSite site;
    // Real clocks: a slice's budget is the real time it takes.
    dh::SystemContext real;
    real.programFolder = site.site.folder.path();
    dh::ScopedContext realScope(real);
    const int64_t start = (real.UtcNow() / 86400 - 20) * 86400;
    {
      std::string image;
      image.reserve(size_t(count) * (dh::kRecordFileHeaderSize + dh::ftp2rec::kSize));
      for (int k = 0; k < count; ++k) {
        const dh::Ftp2MessageRecord r = MinuteMessage(start, k, unknown ? "+447700900999" : kStreamNumber);
        uint8_t h[dh::kRecordFileHeaderSize] = {};
        dh::PutU32(h + 2, dh::Ftp2MessageRecord::Size());
        image.append(reinterpret_cast<const char*>(h), sizeof h);
        image.append(reinterpret_cast<const char*>(r.Bytes()), r.Size());
      }
      const std::string path = dh::CFtp2InboxStore("BENCH", site.channel.PortSlot()).Path();
      std::ofstream(dh::ResolvePath(path), std::ios::binary) << image;
    }
    ::sync();
    bool done = false;
    auto stretch = [&](const std::function<void()>& work) {
      const double cpu0 = ThreadCpuSeconds();
      const auto wall0 = std::chrono::steady_clock::now();
      work();
      const double wall = Seconds(std::chrono::steady_clock::now() - wall0);
      const double cpu = ThreadCpuSeconds() - cpu0;
      longestCpu = std::max(longestCpu, cpu);
      longestWall = std::max(longestWall, wall);
      totalWall += wall;
      totalCpu += cpu;
      ++slices;
    };
    stretch([&] { site.steps.processFtp2Inbox(site.channel, [&](const std::set<std::string>&) { done = true; }); });
    while (!done) {
      // Waiting for work beside the window thread is no stretch of it.
      real.posted->WaitFor(20);
      stretch([&] { real.DeliverPosted(); });
    }
    const std::string pending = dh::CFtp2MessageStore(dh::kFtp2PendingStoreName).Path();
    if (!unknown && dh::FileExists(pending)) state.SkipWithError("messages were left pending");
    if (unknown && !dh::FileExists(pending)) state.SkipWithError("the pending messages were lost");
  }
  state.counters["longest_cpu_ms"] = longestCpu * 1e3;
  state.counters["longest_wall_ms"] = longestWall * 1e3;
  state.counters["slices"] = slices;
  state.counters["total_s"] = totalWall;
  state.counters["total_cpu_s"] = totalCpu;
}
BENCHMARK(BM_LongMessageInboxPass)
    ->ArgNames({"messages", "unknown"})
    ->Args({5000, 0})
    ->Args({20000, 0})
    ->Args({2000, 1})
    ->Args({10000, 1})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
}  // namespace
