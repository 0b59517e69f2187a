// Filling the Call List window's seven pages for 5,000 loggers with the newest-data column
// on, beside a plain loop that reads each logger's newest data time once. A logger shown on
// two pages is read once, so the two should take about as long.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/config.h"
#include "core/logger_folders.h"
#include "dialogs/call_list_view.h"
#include "platform/paths.h"
#include "shell/call_list.h"
#include "shell/entry_archive.h"

namespace {

constexpr int kLoggers = 5000;

std::string Id(int i) { return std::to_string(1000000 + i); }

struct Installation {
  std::string dir;
  std::unique_ptr<dh::CConfig> config;
  dh::RunSettings run;
  std::unique_ptr<dh::CCallList> list;
  ~Installation() {
    dh::SetConfig(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Built once: one 'A' channel header per logger, and the call list's entries, every
// tenth of them on two pages (a call-in class 3 logger on a direct port).
Installation& Site() {
  static Installation in;
  if (in.list) return in;
  std::string t = (std::filesystem::temp_directory_path() / "dhbenchXXXXXX").string();
  char* p = ::mkdtemp(t.data());
  in.dir = p ? p : "/tmp";
  in.config = std::make_unique<dh::CConfig>(in.dir);
  in.config->SetDefaults();
  in.config->GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, in.dir);
  dh::SetConfig(in.config.get());
  in.list = std::make_unique<dh::CCallList>(in.dir, &in.run, nullptr);
  for (int i = 0; i < kLoggers; ++i) {
    const std::string id = Id(i);
    const std::string folder = dh::BuildLoggerPathPrefix(in.dir, nullptr, nullptr, &id);
    std::filesystem::create_directories(folder);
    const std::string header = dh::JoinPath(folder, "A0003001.01H");
    dh::CArchiveFile f;
    std::vector<uint8_t> interval = {0, 15, 0}, start = {0, 0, 0, 10, 1, 24}, count = {96, 0, 0, 0};
    f.WriteBlock(header, 'A', 31, interval.data(), 1, 3, false);
    f.WriteBlock(header, 'A', 16, start.data(), 1, 6, false);
    f.WriteBlock(header, 'A', 0, count.data(), 1, 4, false);
    dh::CallEntry e;
    dh::InitEntry(e);
    e.LoggerId = id;
    e.LoggerName = "Logger " + id;
    e.LoggerFolder = folder;
    e.PortType = uint8_t(i % 10 == 0 ? 2 : i % 3 == 0 ? 8 : 0);
    e.CallInClass = i % 10 == 0 ? 3 : i % 7 == 0 ? 2 : 0;
    in.list->AppendEntry(e);
  }
  return in;
}

void BM_FillSevenPages(benchmark::State& state) {
  Installation& in = Site();
  for (auto _ : state) {
    dh::NewestTimeCache cache;
    size_t rows = 0;
    for (int page = 0; page < dh::kCallListPages; ++page)
      rows += dh::BuildPageRows(*in.list, {page, 0, 0, true, 0}, cache, dh::GetLatestDataTime).size();
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_FillSevenPages)->Unit(benchmark::kMillisecond);

void BM_PlainNewestDataLoop(benchmark::State& state) {
  Installation& in = Site();
  for (auto _ : state) {
    int64_t sum = 0;
    for (const auto& e : in.list->MainList()) sum += dh::GetLatestDataTime(e->LoggerId);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainNewestDataLoop)->Unit(benchmark::kMillisecond);

}  // namespace
