// The message stores under load: storing 5,000 and 10,000 distinct messages one by one
// (each add reads the whole store to find an equal record) beside plain appends of the
// same records, and decoding 10,000 listing entries into a store beside decoding their
// hexadecimal text alone. "ratio" is store time over plain time; the growth between the
// two store sizes shows in the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "comms/hex_codec.h"
#include "messages/pdu_codec.h"
#include "messages/sms_store.h"
#include "platform/bytes.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Senders repeat every 500 messages, but the text holds i itself, so messages 0 and 500 share a
// sender and still differ. This keeps every record distinct for the store's search for an equal
// one.
dh::SmsRecord Message(int i) {
  dh::SmsRecord r;
  r.SetSender("+44770090" + std::to_string(1000 + i % 500));
  const uint8_t time[6] = {uint8_t(i % 60), uint8_t(i / 60 % 60), uint8_t(i / 3600 % 24), 1, 2, 24};
  r.SetTimeText(dh::FormatMessageTime(time));
  const std::string text = "reading " + std::to_string(i);
  r.SetData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return r;
}

void BM_StoreDistinctMessages(benchmark::State& state) {
  const int n = int(state.range(0));
  double store = 0, plain = 0;
  for (auto _ : state) {
    dh::bench::Folder folder;
    {
      // The store is opened before the clock starts and destroyed at the end of this scope, before
      // the plain file is timed.
      dh::CSmsStore s("msgstore.sms", folder.path());
      const auto t0 = std::chrono::steady_clock::now();
      // Building the message falls inside the timing here and in the plain loop, so it weighs on
      // both sides alike.
      for (int i = 0; i < n; ++i) s.AddRecord(Message(i));
      store += Seconds(std::chrono::steady_clock::now() - t0);
    }
    // The same records appended to a file of the same layout, one write each.
    const std::string path = folder.path() + "/plain.sms";
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    for (int i = 0; i < n; ++i) {
      // Header and record share one buffer so that each message costs a single write call.
      uint8_t buf[6 + dh::smsrec::kSize];
      dh::PutU16(buf, 0);
      dh::PutU32(buf + 2, dh::smsrec::kSize);
      const dh::SmsRecord r = Message(i);
      std::copy(r.Bytes(), r.Bytes() + dh::smsrec::kSize, buf + 6);
      benchmark::DoNotOptimize(::write(fd, buf, sizeof buf));
    }
    ::close(fd);
    plain += Seconds(std::chrono::steady_clock::now() - t0);
  }
  state.counters["store_ms"] = store * 1e3 / double(state.iterations());
  state.counters["plain_ms"] = plain * 1e3 / double(state.iterations());
  state.counters["ratio"] = plain > 0 ? store / plain : 0;
}
// If each add reads everything stored so far, doubling n makes store_ms about four times as long
// but plain_ms only twice, so the ratio about doubles.
BENCHMARK(BM_StoreDistinctMessages)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DecodeListingEntries(benchmark::State& state) {
  constexpr int kEntries = 10000;
  std::vector<std::string> entries;
  for (int i = 0; i < kEntries; ++i) {
    const std::string text = "reading " + std::to_string(i);
    // Seven-bit packing makes the octets fewer than the characters: "reading 0" has 9 characters,
    // 63 bits, hence 8 octets. The length byte written below is the character count, 9, not 8.
    const auto packed = dh::PackSeptets(text, text.size());
    char stamp[32];
    // Only one pair of digits changes, repeating every 60 entries; it is the text that makes each
    // entry different.
    std::snprintf(stamp, sizeof stamp, "4210203040%02d00", i % 60);
    std::string tpdu = std::string("040C9144770009103200") + "00" + stamp;
    char udl[4];
    std::snprintf(udl, sizeof udl, "%02X", unsigned(text.size()));
    tpdu += udl + dh::CHexCodec::BytesToHex(packed.data(), packed.size());
    // The length given on the first line counts the octets of tpdu alone, 27 for entry 0; the
    // eight octets placed before it on the second line are left out.
    entries.push_back("+CMGL: " + std::to_string(i % 30) + ",0,," + std::to_string(tpdu.size() / 2) +
                      "\r\n07914477581006F0" + tpdu);
  }
  double store = 0, plain = 0;
  for (auto _ : state) {
    dh::bench::Folder folder;
    {
      dh::CSmsStore s("inbox.sms", folder.path());
      const auto t0 = std::chrono::steady_clock::now();
      // Passing the result to DoNotOptimize keeps the compiler from discarding it.
      for (const auto& e : entries) benchmark::DoNotOptimize(s.AddPduMessage(e, nullptr, 1));
      store += Seconds(std::chrono::steady_clock::now() - t0);
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& e : entries) {
      const size_t lf = e.find('\n');
      // The hexadecimal text starts after the line feed and runs to the end of the entry with no
      // line ending, so the rest halves exactly into octets: entry 0 has 70 digits and gives 35.
      // The buffer is allocated inside the timed loop, so the plain time includes it.
      std::vector<uint8_t> octets((e.size() - lf - 1) / 2);
      dh::CHexCodec::HexToBytes(e.c_str() + lf + 1, octets.size(), octets.data());
      benchmark::DoNotOptimize(octets.data());
    }
    plain += Seconds(std::chrono::steady_clock::now() - t0);
  }
  state.counters["store_ms"] = store * 1e3 / double(state.iterations());
  state.counters["plain_ms"] = plain * 1e3 / double(state.iterations());
  state.counters["ratio"] = plain > 0 ? store / plain : 0;
}
BENCHMARK(BM_DecodeListingEntries)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
