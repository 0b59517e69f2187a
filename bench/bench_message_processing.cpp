// The post-call message processing under load: a pending pass over 10,000 stored messages
// whose conversion changes nothing (the converter leaves each status as it was) beside a
// plain walk over the same store; and queueing 10,000 and 20,000 messages received in
// random time order into the work list beside std::stable_sort of their times. "ratio" is
// the processing's time over the plain one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_site.h"
#include "core/config.h"
#include "messages/message_processor.h"
#include "messages/sms_store.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "shell/inert_channel.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr const char kNumber[] = "+447700900123";

// The time runs seconds, minutes, hours, day, month, year, one second further for each i: i = 3661
// gives 1, 1, 1 on day 1. The day stays within 1 to 28, so it fits the fixed month 2.
dh::SmsRecord Message(int i) {
  dh::SmsRecord r;
  r.SetSender(kNumber);
  const uint8_t time[6] = {uint8_t(i % 60), uint8_t(i / 60 % 60), uint8_t(i / 3600 % 24), uint8_t(1 + i / 86400 % 28),
                           2, 24};
  r.SetTimeText(dh::FormatMessageTime(time));
  r.SetDcs(0xF4);
  r.SetMessageType(1);
  // The first two bytes carry i, low byte first, so payloads differ for i up to 65,535, beyond the
  // 40,000 that the largest run builds.
  const uint8_t data[6] = {uint8_t(i), uint8_t(i >> 8), 1, 0, 7, 7};
  r.SetData(data, sizeof data);
  r.SetStatus(dh::kSmsNotDataMessage);
  return r;
}

void BM_PendingPass(benchmark::State& state) {
  const int n = int(state.range(0));
  double pass = 0, plain = 0;
  for (auto _ : state) {
    dh::bench::Site site;
    {
      // The store laid out directly: live records one after another.
      std::string bytes;
      for (int i = 0; i < n; ++i) {
        uint8_t head[6];
        // Each record is preceded by six bytes: a zero 16-bit word, then the record size as 32
        // bits. The walk below finds all n records only if this layout holds.
        dh::PutU16(head, 0);
        dh::PutU32(head + 2, dh::SmsRecord::Size());
        bytes.append(reinterpret_cast<const char*>(head), sizeof head);
        bytes.append(reinterpret_cast<const char*>(Message(i).Bytes()), dh::SmsRecord::Size());
      }
      std::FILE* f = std::fopen((site.folder.path() + "/" + dh::kSmsPendingStoreName).c_str(), "wb");
      if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
    }
    dh::CommsChannelSettings settings;
    settings.portSlot = 0;
    dh::CInertChannel channel(settings);
    dh::bench::OneEntryCalls calls("ABC1234", kNumber);
    calls.entry.ModelCode = 70;  // its day messages go to the converter
    dh::MessageSteps steps;
    // Handing back the record's own status makes conversion a no-op, so the time measured is that
    // of the pass itself.
    steps.runSmsConverter = [](dh::ICommsChannel&, const dh::SmsRecord& r, dh::CallEntry&) { return r.Status(); };
    const auto t0 = std::chrono::steady_clock::now();
    dh::CMessageProcessor(channel, calls, steps).ProcessSmsStores(8, 1);
    pass += Seconds(std::chrono::steady_clock::now() - t0);

    // The walk must come after the pass: it is both the plain cost and the check that the pass
    // left n readable records. A store file that could not be opened for writing also ends up at
    // that check.
    dh::CSmsStore store(dh::kSmsPendingStoreName);
    store.cacheEnabled = 0;
    dh::SmsRecord r;
    int seen = 0;
    const auto t1 = std::chrono::steady_clock::now();
    // A negative position ends the walk. Each read overwrites the same record, so no memory grows
    // with n.
    for (int64_t p = store.LoadAndReadFirst(r.Bytes(), dh::SmsRecord::Size()); p >= 0;
         p = store.ReadNext(r.Bytes(), dh::SmsRecord::Size()))
      ++seen;
    plain += Seconds(std::chrono::steady_clock::now() - t1);
    if (seen != n) state.SkipWithError("the pass changed the store");
  }
  state.counters["pass_ms"] = pass * 1e3 / double(state.iterations());
  state.counters["walk_ms"] = plain * 1e3 / double(state.iterations());
  state.counters["ratio"] = plain > 0 ? pass / plain : 0;
}
BENCHMARK(BM_PendingPass)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_QueueInRandomTimeOrder(benchmark::State& state) {
  const int n = int(state.range(0));
  // The fixed seed gives the same times on every run, so results can be compared between builds.
  std::mt19937 random(23);
  std::vector<int64_t> times(static_cast<size_t>(n));
  for (auto& t : times) t = int64_t(random() % 86400);
  // Records are built before the loop, so neither timed part pays for making them.
  std::vector<dh::SmsRecord> records;
  for (int i = 0; i < n; ++i) records.push_back(Message(i));
  dh::CallEntry entry;
  entry.LoggerId = "ABC1234";
  double queue = 0, sort = 0;
  for (auto _ : state) {
    dh::CReceivedMessageQueue q;
    const auto t0 = std::chrono::steady_clock::now();
    // The queue is given the random time as a separate argument; the time text inside each record
    // still rises with i.
    for (int i = 0; i < n; ++i) q.Queue(records[size_t(i)], i, &entry, times[size_t(i)]);
    queue += Seconds(std::chrono::steady_clock::now() - t0);
    benchmark::DoNotOptimize(q.Size());

    std::vector<std::pair<int64_t, int>> keyed;
    const auto t1 = std::chrono::steady_clock::now();
    // Filling the vector is timed along with the sort, as the queue's time also covers taking the
    // messages in. Times come from 86,400 values and can repeat; the stable sort keeps equal ones
    // in arrival order.
    for (int i = 0; i < n; ++i) keyed.push_back({times[size_t(i)], i});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    sort += Seconds(std::chrono::steady_clock::now() - t1);
    benchmark::DoNotOptimize(keyed.data());
  }
  state.counters["queue_ms"] = queue * 1e3 / double(state.iterations());
  state.counters["sort_ms"] = sort * 1e3 / double(state.iterations());
  state.counters["ratio"] = sort > 0 ? queue / sort : 0;
}
// Each size doubles the one before: queue_ms rising about twofold per step means near-linear cost,
// about fourfold means work per message that grows with the queue's length.
BENCHMARK(BM_QueueInRandomTimeOrder)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
