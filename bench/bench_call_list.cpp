// Building the call list of 10,000 loggers with their schedule-state files, beside a plain
// read of the same records and files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "core/logger_folders.h"
#include "platform/paths.h"
#include "shell/call_list.h"

namespace {

constexpr int kLoggers = 10000;

std::string Id(int i) { return std::to_string(1000000 + i); }

struct Installation {
  std::string dir;
  std::unique_ptr<dh::CConfig> config;
  ~Installation() {
    dh::SetConfig(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Built once per run: the logger database and one state file per logger.
void Build(Installation& in) {
    std::string t = (std::filesystem::temp_directory_path() / "dhbenchXXXXXX").string();
    char* p = ::mkdtemp(t.data());
    in.dir = p ? p : "/tmp";
    in.config = std::make_unique<dh::CConfig>(in.dir);
    in.config->SetDefaults();
    in.config->GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, in.dir);
    in.config->GetRecord().SetText(dh::cfg::kSiteIdentity, 20, "Own");
    dh::SetConfig(in.config.get());
    dh::CNamedRecordStore s(in.dir, dh::kLoggerDbStem);
    s.Create(4, 3);
    dh::CRecordDb db;
    db.OpenLoggerDb(in.dir, false);
    db.SetStampOnWrite(false);
    std::vector<uint8_t> rec(dh::kLoggerRecordSize, 0);
    for (int i = 0; i < kLoggers; ++i) {
      const std::string id = Id(i);
      std::fill(rec.begin(), rec.end(), 0);
      std::copy(id.begin(), id.end(), rec.begin() + 1);
      const std::string owner = "Own";
      std::copy(owner.begin(), owner.end(), rec.begin() + 5584);
      rec[0] = 20;
      rec[110] = 1;
      dh::PutI32(&rec[116], 3600);
      db.WriteLoggerRecord(rec.data(), id, "logger", true);
      const std::string folder = dh::GetLoggerPathPrefix(id);
      std::filesystem::create_directories(folder);
      uint8_t state[16] = {0};
      dh::PutI32(state + 12, 1704880800 + i);
      dh::ReplaceFileAtomic(dh::JoinPath(folder, "R" + id + ".acl"), state, sizeof state);
    }
}

const Installation& Data() {
  static Installation inst;
  static const bool built = (Build(inst), true);
  (void)built;
  return inst;
}

void BM_BuildCallList(benchmark::State& state) {
  const Installation& in = Data();
  dh::RunSettings run;
  for (auto _ : state) {
    dh::CCallList list(in.dir, &run, nullptr);
    list.BuildFromDatabase(true);
    if (list.MainList().size() != size_t(kLoggers)) state.SkipWithError("entries missing");
    benchmark::DoNotOptimize(list.MainList().data());
  }
  state.SetItemsProcessed(state.iterations() * kLoggers);
}
BENCHMARK(BM_BuildCallList)->Unit(benchmark::kMillisecond);

// The floor: the same records read in order and each state file read whole.
void BM_PlainReadOfRecordsAndStateFiles(benchmark::State& state) {
  const Installation& in = Data();
  std::vector<uint8_t> rec(dh::kLoggerRecordSize);
  for (auto _ : state) {
    dh::CRecordDb db;
    db.OpenLoggerDb(in.dir, false);
    size_t total = 0;
    std::string key;
    for (int r = db.ReadFirstLoggerRecord(rec.data(), &key); r == dh::kIterRecord;
         r = db.ReadNextLoggerRecord(rec.data(), &key)) {
      std::string bytes;
      dh::ReadWholeFile(dh::JoinPath(dh::GetLoggerPathPrefix(key), "R" + key + ".acl"), 4096, bytes);
      total += bytes.size();
    }
    if (total != size_t(kLoggers) * 16) state.SkipWithError("files missing");
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kLoggers);
}
BENCHMARK(BM_PlainReadOfRecordsAndStateFiles)->Unit(benchmark::kMillisecond);

}  // namespace
