// Writing a large eight-channel download into a fresh archive beside a plain copy of the
// capture bytes, and mirroring a year-long logger folder beside `cp -r` of it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_mirror.h"
#include "archive/capture_file.h"
#include "comms/archive_books.h"
#include "core/archive_file.h"
#include "core/config.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/context.h"

namespace {

namespace fs = std::filesystem;

// Times two pairs of operations: dh::WriteDownloadArchives against a file copy of the same
// capture, and dh::MirrorLogger against an external cp of the same logger folder. Each benchmark
// works in its own scratch folders from MakeTemp, which returns an empty string on failure, and
// removes them at the end. The archive and mirror calls depend on an installed context, and the
// mirror also on a configuration and databases, so these are set up before the timed loop and
// uninstalled before their objects die.
std::string MakeTemp(const char* stem) {
  std::string t = (fs::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
  return ::mkdtemp(t.data()) ? t : std::string();
}

// 8 channels of 8,000 samples each in 240-byte blocks after the 12-byte header block.
std::vector<uint8_t> EightChannelCapture(int perChannel) {
  std::vector<uint8_t> out;
  const uint8_t head[12] = {};
  dh::EncodeCaptureBlock(dh::kBlockData, 0, head, 12, out);
  std::vector<uint8_t> stream;
  for (int i = 0; i < perChannel; ++i)
    for (int ch = 0; ch < 8; ++ch) {
      // Samples are interleaved by channel, low byte first, with the top two bits of the high byte
      // kept clear. For i = 300 and ch = 2 the low byte wraps from 302 to 46 and the high byte is
      // 1.
      stream.push_back(uint8_t(i + ch));
      stream.push_back(uint8_t((i >> 8) & 0x3F));
    }
  // 8,000 samples per channel make 128,000 stream bytes: 533 full blocks and a last one of 80,
  // which the min keeps inside the vector. Addresses continue after the header block: 12, 252,
  // 492.
  for (size_t at = 0; at < stream.size(); at += 240)
    dh::EncodeCaptureBlock(dh::kBlockData, uint32_t(12 + at), &stream[at], std::min<size_t>(240, stream.size() - at),
                           out);
  dh::EncodeCaptureBlock(dh::kBlockLast, 0, nullptr, 0, out);
  return out;
}

constexpr int kPerChannel = 8000;

void BM_WriteArchivesEightChannels(benchmark::State& state) {
  const std::string dir = MakeTemp("dhbenchdl");
  dh::VirtualContext ctx;
  ctx.programFolder = dir;
  dh::SetCtx(&ctx);
  const std::vector<uint8_t> capture = EightChannelCapture(kPerChannel);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // timed loop needs it.
  std::ofstream(dir + "/capture.tmp", std::ios::binary).write(reinterpret_cast<const char*>(capture.data()),
                                                              std::streamsize(capture.size()));
  std::vector<uint8_t> record(dh::lrec::kSize, 0);
  std::vector<uint8_t> header(426, 0);
  for (int j = 0; j < 4; ++j) header[size_t(56 + 2 * j)] = 0xA0;  // channels j and j + 4 on
  header[21] = 15;
  const dh::CArchiveWriter rules(0, "Min", "Max", "Avg", "SD");
  int run = 0;
  for (auto _ : state) {
    // A new folder for each pass means no pass meets archives left by an earlier one. Creating it
    // is part of the measured time.
    const std::string folder = dir + "/run" + std::to_string(run++);
    fs::create_directories(folder);
    dh::CallEntry e;
    e.LoggerId = "__12_34";
    e.LoggerFolder = folder;
    e.FullDownload = 1;
    e.ChannelPresent.fill(0);
    for (int i = 0; i < 8; ++i) e.ChannelPresent[size_t(i)] = 1;
    dh::DownloadValues values;
    // 8 channels of 2 bytes give 16 bytes per scan, so this is 128,000: the sample bytes without
    // the 12 header bytes or the block framing.
    values.byteCount = values.requestedBytes = kPerChannel * 16;
    values.sampleTotal = kPerChannel * 8;
    dh::ArchiveWriteJob job;
    // The job holds plain pointers to locals, so the entry, values, record and rules must all
    // outlive the write call.
    job.store.entry = &e;
    job.store.values = &values;
    job.store.loggerRecord = &record;
    job.store.header = header;
    job.store.modelCode = 56;
    job.store.capturePath = dir + "/capture.tmp";
    job.store.writer = &rules;
    benchmark::DoNotOptimize(dh::WriteDownloadArchives(job));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(capture.size()));
  dh::SetCtx(nullptr);
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteArchivesEightChannels)->Unit(benchmark::kMillisecond);

void BM_CopyCaptureBytes(benchmark::State& state) {
  const std::string dir = MakeTemp("dhbenchcp");
  const std::vector<uint8_t> capture = EightChannelCapture(kPerChannel);
  std::ofstream(dir + "/capture.tmp", std::ios::binary).write(reinterpret_cast<const char*>(capture.data()),
                                                              std::streamsize(capture.size()));
  int run = 0;
  for (auto _ : state) {
    // copy_file refuses an existing target by default, hence the numbered names.
    fs::copy_file(dir + "/capture.tmp", dir + "/copy" + std::to_string(run++));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(capture.size()));
  fs::remove_all(dir);
}
BENCHMARK(BM_CopyCaptureBytes)->Unit(benchmark::kMillisecond);

// A data folder holding one logger with a year of 15-minute samples on two channels.
struct YearFolder {
  YearFolder() : data(MakeTemp("dhbenchsrc")), program(MakeTemp("dhbenchprog")) {
    ctx.programFolder = program;
    dh::SetCtx(&ctx);
    config.SetDefaults();
    config.GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, data);
    // The 4 and 3 split must agree here and in both Create calls below: identity 1234567 belongs
    // to zone 1234, whose record is written first.
    config.SetIdPartWidths(4, 3);
    dh::SetConfig(&config);
    dh::InstallLoggerRecordUpgrader();
    dh::CNamedRecordStore zones(data, "zonedb");
    zones.Create(4, 3);
    uint8_t zone[dh::kZoneRecordSize] = {'1', '2', '3', '4'};
    dh::WriteZoneRecord(zones, zone, "1234", "zone", true);
    dh::CRecordDb db;
    db.OpenLoggerDb(data, false);
    db.Create(4, 3);
    dh::CLoggerRecord r;
    dh::InitLoggerRecord(r);
    r.SetText(1, 8, "1234567");
    db.WriteLoggerRecord(r.data(), "1234567", "site", true);
    folder = data + "/R1234___/R1234567";
    fs::create_directories(folder);
    // 4 samples an hour x 24 hours x 365 days = 35,040.
    std::vector<int16_t> year(35040, 100);
    dh::CArchiveFile f;
    for (int ch = 1; ch <= 2; ++ch) f.AppendSamples(folder, 'A', 'D', ch, 1, 4, year.data(), 2, int64_t(year.size()));
  }
  ~YearFolder() {
    // Both globals point at members of this object, so they are cleared before those members are
    // destroyed.
    dh::SetConfig(nullptr);
    dh::SetCtx(nullptr);
    fs::remove_all(data);
    fs::remove_all(program);
  }
  std::string data, program, folder;
  dh::VirtualContext ctx;
  dh::CConfig config{"."};
};

void BM_MirrorYearLongFolder(benchmark::State& state) {
  YearFolder y;
  const std::string mirror = MakeTemp("dhbenchmirror");
  // The mirror folder is kept between passes, so passes after the first start from what the
  // earlier ones left there.
  for (auto _ : state) benchmark::DoNotOptimize(dh::MirrorLogger(mirror, "1234567"));
  fs::remove_all(mirror);
}
BENCHMARK(BM_MirrorYearLongFolder)->Unit(benchmark::kMillisecond);

void BM_CopyYearLongFolderWithCp(benchmark::State& state) {
  YearFolder y;
  const std::string target = MakeTemp("dhbenchcpr");
  for (auto _ : state) {
    // With an existing target directory, cp -r would put the source inside it instead of creating
    // it, so the old copy goes first. This removal is timed too.
    fs::remove_all(target + "/copy");
    // The measured time includes starting the process and waiting for it to finish. If cp cannot
    // be started, the child leaves through _exit, which skips the destructors and stream flushing
    // that belong to the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("cp", "cp", "-r", y.folder.c_str(), (target + "/copy").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  fs::remove_all(target);
}
BENCHMARK(BM_CopyYearLongFolderWithCp)->Unit(benchmark::kMillisecond);

}  // namespace
