// The stored-message windows and the missing-data report on large inputs:
// - filling the report grid (a year of day cells per logger, 40 gaps each) costs the same
//   per cell for 100 and 300 loggers, far below counting each day second by second;
// - listing 25,000 stored messages, and reprocessing 50,000 archived ones, cost a small
//   multiple of merely reading the same store.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "dialogs/missing_data_grid.h"
#include "dialogs/sms_reprocess.h"
#include "dialogs/stored_sms.h"
#include "messages/sms_store.h"
#include "platform/context.h"
#include "platform/textformat.h"
#include "bench/gap_mask_reference.h"

namespace {

constexpr int64_t kDay = dh::kSecondsPerDay;
// Whole division cuts the time down to a day boundary: 1700000000 becomes 1699920000. Day cells
// and gap starts are counted back from it, so the data doesn't depend on the real clock.
constexpr int64_t kToday = 1700000000 / kDay * kDay;
constexpr int kDays = 365;

// mkdtemp creates the folder and writes its final name over the X's in t itself, so t must be a
// writable string. An empty result means no folder was made.
std::string TempFolder() {
  std::string t = (std::filesystem::temp_directory_path() / "dhbenchsmsXXXXXX").string();
  return ::mkdtemp(t.data()) ? t : std::string();
}

// The scratch folder and its context, installed for as long as this object lives. SetCtx is given
// the address of a member, so declare it before whatever runs under that context.
struct Folder {
  Folder() : path(TempFolder()) {
    ctx.programFolder = path;
    dh::SetCtx(&ctx);
  }
  ~Folder() {
    // The context is withdrawn before its folder goes. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    dh::SetCtx(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
  dh::VirtualContext ctx;
};

// Loggers with a year of 15-minute data and 40 gaps each, half from the map, half found
// when reading, scattered over the year.
std::vector<dh::LoggerCoverage> Loggers(int count) {
  // A fixed seed, with loggers filled in order from one generator, gives the same data on every
  // run: the first 100 of 300 loggers equal those of a 100-logger run.
  std::mt19937 rng(30);
  std::vector<dh::LoggerCoverage> out(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    dh::LoggerCoverage& c = out[size_t(i)];
    c.entry.LoggerId = dh::StrPrintf("1%06d", i);
    c.entry.SmsNumber = dh::StrPrintf("0770%07d", i);
    // Data begins five days before the reported year. At 96 samples a day, 370 days make 35,520
    // samples.
    c.start = kToday - (kDays + 5) * kDay;
    c.interval = 900;
    c.sampleCount = int32_t((kDays + 5) * 96);
    for (int g = 0; g < 40; ++g) {
      // Starts fall on the 15-minute grid, from kToday back to just under 365 days. Gaps are
      // neither sorted nor kept apart, so they may overlap.
      const int64_t start = kToday - int64_t(rng() % uint32_t(kDays * 96)) * 900;
      dh::GapNode gap;
      gap.start = start;
      // Lengths run from 0 to 299 intervals, so a gap can be empty or span just over three days,
      // crossing several cells or passing kToday.
      gap.end = start + int64_t(rng() % 300) * 900;
      gap.interval = 900;
      (g % 2 ? c.readGaps : c.mapGaps).push_back(gap);
    }
  }
  return out;
}

void BM_ReportGridFill(benchmark::State& state) {
  Folder folder;
  std::vector<dh::LoggerCoverage> loggers = Loggers(int(state.range(0)));
  // The model is given the vector's address, so loggers is declared first and outlives it.
  dh::CMissingDataGridModel model(&loggers);
  model.reportFolder = folder.path;
  for (auto _ : state) model.Fill(kDays, 0, kToday + 10 * 3600, 0);
  // Items are day cells, 36,500 a pass for 100 loggers, which makes the rates comparable across
  // sizes and with the second-by-second count.
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0) * kDays);
  state.counters["cells"] = double(state.range(0) * kDays);
}
BENCHMARK(BM_ReportGridFill)->Arg(100)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);

// The same cells counted second by second (fewer loggers: it is that slow).
void BM_ReportGridMaskReference(benchmark::State& state) {
  const std::vector<dh::LoggerCoverage> loggers = Loggers(int(state.range(0)));
  for (auto _ : state)
    for (const dh::LoggerCoverage& c : loggers)
      for (int d = 0; d < kDays; ++d)
        benchmark::DoNotOptimize(dh::test::MaskReference(kToday - d * kDay, c.mapGaps, c.readGaps, c.interval));
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0) * kDays);
}
BENCHMARK(BM_ReportGridMaskReference)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);

// A store file of n messages written as the record-file layout gives it.
void WriteStore(const std::string& path, int n, bool distinctSenders) {
  // The whole image is built in memory and written at once, so preparing the input doesn't go
  // through the store code being measured.
  std::string bytes;
  bytes.reserve(size_t(n) * (6 + dh::SmsRecord::Size()));
  for (int i = 0; i < n; ++i) {
    dh::SmsRecord r;
    // With distinct senders, numbers repeat every 5,000 messages: 25,000 messages give five to
    // each sender.
    r.SetSender(distinctSenders ? dh::StrPrintf("07%09d", i % 5000) : "07700900123");
    // The stamps don't rise steadily, and the pattern repeats after 25,200 messages: message
    // 25,200 has the time of message 0 and differs in its text.
    r.SetTimeText(dh::StrPrintf("23 11 %02d %02d %02d %02d", 1 + i % 28, i % 24, i % 60, (i / 60) % 60));
    r.SetSource(2);
    const std::string text = dh::StrPrintf("message %d", i);
    r.SetData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // The record size sits in bytes 2 and 3, low byte first; the other header bytes stay zero.
    const uint8_t header[6] = {0, 0, uint8_t(dh::SmsRecord::Size()), uint8_t(dh::SmsRecord::Size() >> 8), 0, 0};
    bytes.append(reinterpret_cast<const char*>(header), 6);
    bytes.append(reinterpret_cast<const char*>(r.Bytes()), dh::SmsRecord::Size());
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Opens the store anew on each call, so opening is part of the baseline. A negative position ends
// the loop, while 0 is a valid one.
int ReadAll(const char* name, const std::string& folder) {
  dh::CSmsStore store(name, folder);
  dh::SmsRecord r;
  int n = 0;
  for (int64_t p = store.LoadAndReadFirst(r.Bytes(), dh::SmsRecord::Size()); p >= 0;
       p = store.ReadNext(r.Bytes(), dh::SmsRecord::Size()))
    ++n;
  return n;
}

void BM_StoredMessagesPlainRead(benchmark::State& state) {
  Folder folder;
  WriteStore(folder.path + "/" + dh::kSmsPendingStoreName, int(state.range(0)), true);
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(dh::kSmsPendingStoreName, folder.path));
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StoredMessagesPlainRead)->Arg(25000)->Unit(benchmark::kMillisecond);

void BM_StoredMessagesRefresh(benchmark::State& state) {
  Folder folder;
  // Same size and sender pattern as the plain read, so the two times can be divided directly.
  WriteStore(folder.path + "/" + dh::kSmsPendingStoreName, int(state.range(0)), true);
  dh::CStoredSmsModel model;
  for (auto _ : state) model.Refresh(folder.path, 0);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StoredMessagesRefresh)->Arg(25000)->Unit(benchmark::kMillisecond);

void BM_ArchivePlainRead(benchmark::State& state) {
  Folder folder;
  // One sender throughout, the same input BM_Reprocess gets.
  WriteStore(folder.path + "/0770.sms", int(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll("0770.sms", folder.path));
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ArchivePlainRead)->Arg(50000)->Unit(benchmark::kMillisecond);

// Each iteration reprocesses the archive into an empty message store.
void BM_Reprocess(benchmark::State& state) {
  Folder folder;
  WriteStore(folder.path + "/0770.sms", int(state.range(0)), false);
  const std::vector<dh::ArchiveFileRow> rows{{std::nullopt, "0770.sms", true}};
  const std::string store = folder.path + "/" + dh::kSmsPendingStoreName;
  for (auto _ : state) {
    state.PauseTiming();
    // Untimed. Without it, each later pass would start with the records added by the one before.
    // On the first pass there is no file yet, which remove reports by returning false, not by
    // throwing.
    std::filesystem::remove(store);
    state.ResumeTiming();
    benchmark::DoNotOptimize(dh::ReprocessArchiveFiles(rows, folder.path, false, folder.path).added);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Reprocess)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
