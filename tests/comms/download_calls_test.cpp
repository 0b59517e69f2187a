// Whole downloads in virtual time: the simulated logger logs, the channel calls it,
// prepares and fetches the download, and the test collects the call as the shell does
// (WriteArchives). Two calls with new samples between must leave every sample in the
// archive once, in order, with header counts equal to data counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "comms/archive_books.h"
#include "comms/download_log.h"
#include "core/logger_id.h"
#include "core/textfile.h"
#include "core/retry_bound.h"
#include "core/archive_file.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/paths.h"
#include "tests/comms/archived_samples.h"
#include "tests/comms/channel_harness.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/comms/shared_logged_memory.h"
#include "tests/comms/sim_logger_port.h"
#include "tools/sim_logger/logged_memory.h"

namespace dh {
namespace {

using test::ChannelHarness;
using test::SimLoggerPort;

struct Family {
  const char* name;
  int model;
  std::string identity;  // as the call entry names the logger
  simlog::LoggedState state;
};

Family Families(int i) {
  simlog::LoggedState s;
  s.loggingStart = 1700006400;  // midnight
  s.clock = s.loggingStart;
  switch (i) {
    case 0:
      s.model = 1;
      return {"default", 1, "__12_34", s};
    case 1:
      s.model = 49;
      return {"49", 49, "__12_34", s};
    case 2:
      s.model = 3;
      s.channelsOn = 0x05;
      return {"3", 3, "AB12345", s};
    case 3:
      // Two channels and the statistics channel of the first; the memory lies above the
      // addresses the reply's blocks carry.
      s.model = 56;
      s.channelsOn = 0x13;
      s.first = 0x400;
      return {"56", 56, "AB12345", s};
    case 4:
      // One channel, sent compressed after the header: the whole memory at every call.
      s.model = 53;
      s.channelsOn = 0x01;
      s.first = 0x100;
      return {"53", 53, "AB12345", s};
    case 5:
      // Channels 0 and 2 in 32 bits, channel 1 in 16, each sent compressed.
      s.model = 58;
      s.channelsOn = 0x07;
      s.first = 0x400;
      return {"58", 58, "AB12345", s};
    default:
      s.model = 59;
      s.channelsOn = 0x05;
      s.first = 0x400;
      return {"59", 59, "AB12345", s};
  }
}

// The first-sample times the daily download logs give the logger's downloads of n samples.
std::vector<int64_t> LoggedFirstTimes(const std::string& identity, int32_t n) {
  std::vector<int64_t> times;
  const std::string folder = MapStoredPath(CDownloadLog(false).GetFolder());
  if (!std::filesystem::is_directory(folder)) return times;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    std::string bytes;
    if (ReadWholeFile(file.path().string(), size_t(1) << 20, bytes) != kCauseNone) continue;
    // Records of 118 bytes, each behind its 6-byte header.
    for (size_t at = 6; at + kDownloadLogRecordSize <= bytes.size(); at += kDownloadLogRecordSize + 6) {
      const auto* r = reinterpret_cast<const uint8_t*>(bytes.data() + at);
      if (std::string(bytes, at, 7) == identity.substr(0, 7) && GetI32(r + 92) == n)
        times.push_back(CLoggerIdCodec::PackedTimeToSeconds(r + 82));
    }
  }
  return times;
}

class DownloadCall {
 public:
  DownloadCall(const Family& f, simlog::LoggedMemory*& memory) : h(0) {
    memory_ = std::make_unique<simlog::LoggedMemory>(f.state);
    memory = memory_.get();
    model_ = f.model;
    NewLogger();
    EXPECT_TRUE(test::RegisterLogger(h.dir.path(), f.identity));
    entry.LoggerId = f.identity;
    entry.LoggerFolder = h.dir / "logger";
    std::filesystem::create_directories(entry.LoggerFolder);
    entry.TelephoneNumber = "0123";
    entry.ModelCode = uint8_t(f.model);
  }
  // A logger that has hung up says nothing more: the next call meets a fresh one with
  // the same memory.
  void NewLogger() {
    simlog::LoggerConfig cfg;
    cfg.model = model_;
    logger = std::make_unique<simlog::SimLogger>(cfg, std::make_unique<test::SharedLoggedMemory>(*memory_));
  }
  // One call at the logger's clock; the shell's collection writes the archive.
  int Call(int64_t now) {
    auto p = std::make_unique<SimLoggerPort>(*logger, true);
    h.channel->AttachLine(std::move(p));
    entry.DueTime = int32_t(now);
    h.channel->AssignCall(&entry);
    EXPECT_EQ(h.channel->StartDueCall(now, 0), 0);
    EXPECT_TRUE(h.RunUntilCallState(3, 1800000));
    const int64_t from = h.ctx.SteadyMs();
    const int written = h.channel->WriteArchives(1);
    writeMs = h.ctx.SteadyMs() - from;
    h.channel->SetCallState(0);
    return written;
  }
  // A channel's archived samples: 16-bit (kind 4) or 32-bit (kind 5).
  template <typename T>
  std::vector<T> Channel(int c) {
    return test::ArchivedSamples<T>(entry.LoggerFolder, entry.ArchiveNumber, c);
  }
  void ExpectNothingArchived() {
    for (int c = 0; c < 8; ++c) {
      SCOPED_TRACE(c);
      EXPECT_TRUE(Channel<int16_t>(c).empty());
      EXPECT_TRUE(Channel<int32_t>(c).empty());
    }
  }
  // Every channel the logger logged holds what it logged, once and in order; no other
  // channel has samples.
  void ExpectArchived() {
    for (int c = 0; c < 8; ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(Channel<int16_t>(c), memory_->Logged()[size_t(c)]);
      EXPECT_EQ(Channel<int32_t>(c), memory_->Logged32()[size_t(c)]);
    }
  }

  std::unique_ptr<simlog::LoggedMemory> memory_;
  int64_t writeMs = 0;  // virtual time the last collection's archive write took
  int model_ = 1;
  std::unique_ptr<simlog::SimLogger> logger;  // outlives the channel, which talks to it as it closes
  ChannelHarness h;
  CallEntry entry;
};

TEST(DownloadCalls, TwoCallsArchiveEverySampleOnce) {
  for (int i = 0; i < 7; ++i) {
    const Family f = Families(i);
    SCOPED_TRACE(f.name);
    simlog::LoggedMemory* memory = nullptr;
    DownloadCall call(f, memory);
    memory->LogScans(40);
    EXPECT_EQ(call.Call(memory->State().clock), 0);
    EXPECT_EQ(call.entry.ResultCode, 0);
    memory->LogScans(25);
    EXPECT_EQ(call.Call(memory->State().clock), 0);
    EXPECT_EQ(call.entry.ResultCode, 0);

    // What the next call would find: one consistent series with every sample once.
    CallEntry next = call.entry;
    PrepareArchiveInfo(next, 0, 0, 'A', nullptr);
    EXPECT_EQ(next.FullDownload, 0);
    EXPECT_EQ(next.DownloadMark, f.state.loggingStart);
    EXPECT_EQ(next.LoggingInterval, f.state.intervalSeconds);
    // The second call's samples are logged with the time the archive gives the first of
    // them, also where the call read the first 40 again and skipped them.
    EXPECT_EQ(LoggedFirstTimes(f.identity, 25),
              std::vector<int64_t>{next.DownloadMark + 40 * int64_t(next.LoggingInterval)});
    call.ExpectArchived();
    for (int c = 0; c < 8; ++c) {
      if (memory->Logged()[size_t(c)].empty() && memory->Logged32()[size_t(c)].empty()) continue;
      SCOPED_TRACE(c);
      EXPECT_EQ(next.ChannelLatestTime[size_t(c)], 65);
    }
  }
}

TEST(DownloadCalls, CallCutMidTransferLosesAndDoublesNothing) {
  for (int i : {0, 2, 3, 4, 5, 6}) {
    const Family f = Families(i);
    SCOPED_TRACE(f.name);
    simlog::LoggedMemory* memory = nullptr;
    DownloadCall call(f, memory);
    memory->LogScans(40);
    call.logger->faults().dropAfterUnits = 2;
    call.Call(memory->State().clock);
    EXPECT_NE(call.entry.ResultCode, 0);
    std::vector<std::unique_ptr<simlog::SimLogger>> hungUp;
    hungUp.push_back(std::move(call.logger));  // the channel may still hold its port
    call.NewLogger();
    memory->LogScans(25);
    EXPECT_EQ(call.Call(memory->State().clock), 0);
    EXPECT_EQ(call.entry.ResultCode, 0);
    call.ExpectArchived();
  }
}

// Faults of the logger's memory and header, and what the call makes of them.
TEST(DownloadCalls, LoggerFaults) {
  struct Case {
    const char* name;
    int family;
    std::function<void(simlog::LoggedMemory&)> fault;
    int result;  // of the call after collection
    int event;   // recorded in the error file, 0 none
    bool callAgain = false;  // once the fault is gone
  } cases[] = {
      {"short transfer", 0, [](auto& m) { m.Faults().shortRead = 8; }, 72, 0},
      {"unequal channels", 0, [](auto& m) { m.Faults().unequalChannels = true; }, 62, 0},
      {"clock off", 0, [](auto& m) { m.State().clock += 3600; }, 0, 63},
      {"wrap flag clear", 0, [](auto& m) { m.State().wrapFlag = false; }, 0, 55},
      {"low battery", 0, [](auto& m) { m.State().lowBattery = true; }, 0, 64},
      // Records that start elsewhere than asked are told by their address; data blocks
      // of a block reply, by an address far past the lead-in. The next call, without the
      // fault, archives everything once.
      {"wrong start address, records", 0, [](auto& m) { m.Faults().wrongStart = 2; }, 71, 0, true},
      {"wrong start address, 3", 2, [](auto& m) { m.Faults().wrongStart = 2; }, 71, 0, true},
      {"wrong start address, blocks", 3, [](auto& m) { m.Faults().wrongStart = 2; }, 72, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Family f = Families(c.family);
    simlog::LoggedMemory* memory = nullptr;
    DownloadCall call(f, memory);
    c.fault(*memory);
    memory->LogScans(40);
    const int64_t now = memory->State().clock - (std::string(c.name) == "clock off" ? 3600 : 0);
    call.Call(now);
    EXPECT_EQ(call.entry.ResultCode, c.result);
    if (c.result != 0) call.ExpectNothingArchived();
    if (c.event) {
      const std::vector<int> codes = call.h.errors.Codes();
      EXPECT_NE(std::find(codes.begin(), codes.end(), c.event), codes.end());
    }
    if (c.callAgain) {
      memory->Faults() = {};
      memory->LogScans(5);
      EXPECT_EQ(call.Call(memory->State().clock), 0);
      EXPECT_EQ(call.entry.ResultCode, 0);
      call.ExpectArchived();
    }
  }
}

// A logger folder where the archive cannot be written (its first data file is taken by a
// folder): the call fails with 72, recorded in the call error file and the file-error log,
// nothing is asked of the operator, and the next call, with the folder writable again,
// archives every sample once.
TEST(DownloadCalls, ArchiveThatCannotBeWrittenFailsTheCallAndIsFetchedAgain) {
  const Family f = Families(0);
  simlog::LoggedMemory* memory = nullptr;
  DownloadCall call(f, memory);
  memory->LogScans(40);
  const std::string blocked = FormatChannelFileName(call.entry.LoggerFolder, 'A', 'D', 1, 1);
  std::filesystem::create_directories(MapStoredPath(blocked));
  call.Call(memory->State().clock);
  EXPECT_EQ(call.entry.ResultCode, 72);
  // The unwritable file was waited for no longer than about a tick (the collection runs
  // inside the frame's tick), not the half minute of the open's own budget.
  EXPECT_LE(call.writeMs, kTickShareWaitMs);
  EXPECT_TRUE(call.h.ctx.reports.empty());
  EXPECT_FALSE(test::ReadFileBytes(call.h.dir / "FileErrors.txt").empty());
  std::filesystem::remove_all(MapStoredPath(blocked));
  memory->LogScans(25);
  call.entry.ResultCode = 0;
  EXPECT_EQ(call.Call(memory->State().clock), 0);
  EXPECT_EQ(call.entry.ResultCode, 0);
  call.ExpectArchived();
}

}  // namespace
}  // namespace dh
