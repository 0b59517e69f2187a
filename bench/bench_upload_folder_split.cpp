// A host folder two database sites of other logins shared, holding one upload file of
// 20,000 or 100,000 messages from 500 senders (a backlog left by an unreachable site), split
// into the two sites' own folders by the first message written after: the window thread's
// stretch of that write ("split_ms", its own processor time "split_cpu_ms"), and of the next
// write ("next_ms"), which finds the shared folder empty. A tenth of the senders belong to
// no site: their messages stay in the shared folder and are not read again by later writes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_quiet_port.h"
#include "bench/bench_site.h"
#include "core/record_file.h"
#include "messages/ftp_database.h"
#include "messages/sms_record.h"
#include "messages/sms_store.h"
#include "messages/sms_upload.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace {

using dh::bench::QuietChannel;
using dh::bench::ThreadCpuSeconds;

constexpr int kSenders = 500;

std::string Sender(int i) { return dh::StrPrintf("+44770090%04d", i % kSenders); }

dh::SmsRecord Message(int i) {
  dh::SmsRecord r;
  r.SetTimeText(dh::StrPrintf("24 05 %02d %02d %02d %02d", 1 + i / 86400 % 28, i / 3600 % 24, i / 60 % 60, i % 60));
  r.SetSender(Sender(i));
  const std::string text = dh::StrPrintf("reading %d", i);
  r.SetData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  r.SetSource(5);
  return r;
}

// The upload file as the writer leaves it, written in one pass.
void WriteUploadFile(const std::string& path, int count) {
  std::vector<dh::SmsRecord> records;
  records.reserve(size_t(count));
  std::vector<dh::RecordRef> chain;
  chain.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    records.push_back(Message(i));
    chain.push_back({records.back().Bytes(), uint32_t(dh::SmsRecord::Size())});
  }
  dh::CSmsStore store(path.c_str(), "");
  store.WriteAll(chain);
  store.Close();
}

size_t RecordsIn(const std::string& folder) {
  size_t n = 0;
  for (const dh::FoundFile& f : dh::FindFiles(dh::JoinPath(folder, "*.sms"))) {
    dh::CSmsStore store(f.path.c_str(), "");
    dh::SmsRecord r;
    for (int64_t at = store.LoadAndReadFirst(r.Bytes(), dh::SmsRecord::Size()); at >= 0;
         at = store.ReadNext(r.Bytes(), dh::SmsRecord::Size()))
      ++n;
    store.Close();
  }
  return n;
}

void BM_UploadFolderSplit(benchmark::State& state) {
  const int count = int(state.range(0));
  double split = 0, splitCpu = 0, next = 0;
  for (auto _ : state) {
    dh::bench::Site site;
    dh::CFtpDatabase db("");
    db.AddSite({1, "Alice", "ftp.example.net", "in", "alice", "a-pw", 1});
    db.AddSite({2, "Bob", "ftp.example.net", "in", "bob", "b-pw", 1});
    // Senders 0-224 are Alice's, 225-449 Bob's, the rest no site's.
    for (int i = 0; i < kSenders * 9 / 10; ++i) db.AddLoggerNumber(Sender(i), i < kSenders * 9 / 20 ? "Alice" : "Bob");
    dh::SetFtpDatabase(&db);
    dh::FtpSiteRecord alice, bob;
    db.FindSiteById(1, alice);
    db.FindSiteById(2, bob);
    const std::string shared = db.GetSiteFolder("ftp.example.net", "in");
    std::string made = shared;
    dh::CreatePath(made);
    WriteUploadFile(dh::JoinPath(shared, "240501000000_000000.sms"), count);
    ::sync();
    QuietChannel channel(15);
    auto write = [&](const std::string& sender, double* cpu) {
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = ThreadCpuSeconds();
      dh::SmsRecord r = Message(count);
      r.SetSender(sender);
      dh::WriteSmsUploadFile(channel, r);
      if (cpu) *cpu = ThreadCpuSeconds() - cpuStart;
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    split = write(Sender(0), &splitCpu);
    splitCpu *= 1e3;
    next = write(Sender(kSenders * 9 / 20), nullptr);
    const size_t owned = count - count / 10;  // each sender sends count / 500 messages
    if (RecordsIn(db.GetUploadFolder(alice)) + RecordsIn(db.GetUploadFolder(bob)) != owned + 2)
      state.SkipWithError("the sites' folders do not hold every message of their senders");
    if (RecordsIn(shared) != size_t(count / 10)) state.SkipWithError("the shared folder lost messages of no site");
    dh::SetFtpDatabase(nullptr);
  }
  state.counters["split_ms"] = split;
  state.counters["split_cpu_ms"] = splitCpu;
  state.counters["next_ms"] = next;
}
BENCHMARK(BM_UploadFolderSplit)
    ->ArgNames({"records"})
    ->Args({20000})
    ->Args({100000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
