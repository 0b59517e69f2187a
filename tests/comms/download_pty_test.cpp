// Whole downloads in real time over pseudo-terminals, the simulated logger running as a
// program with a logging memory on a direct line: one family for each framing a download
// comes in (the modem and PAD paths have their own real-time tests). As in
// virtual time, two calls with new samples between, the second after a call cut in the
// middle of its transfer, leave every sample in the archive once, in order, with header
// counts equal to data counts.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "comms/archive_books.h"
#include "comms/comms_channel.h"
#include "core/archive_file.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "tests/comms/archived_samples.h"
#include "tests/comms/call_doubles.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/comms/pty_installation.h"
#include "tests/comms/sim_test_util.h"
#include "tools/sim_logger/logged_memory.h"

namespace dh {
namespace {

using sim::PeerProcess;
using sim::StartPeer;

struct Framing {
  const char* name;
  int model;
  const char* identity;  // as the call entry names the logger
  std::vector<std::string> loggerArgs;
  char readLetter;       // the request whose reply a cut interrupts
  simlog::LoggedState state;
};

Framing Framings(int i) {
  simlog::LoggedState s;
  switch (i) {
    case 0:  // Intel-HEX records, each acknowledged
      s.model = 1;
      return {"acknowledged records", 1, "__12_34", {"--number", "1234", "--channels", "3"}, 'w', s};
    case 1:  // Intel-HEX text without acknowledgement, compressed
      s.model = 53;
      s.channelsOn = 1;
      s.first = 0x100;
      return {"record text", 53, "AB12345", {"--identity", "AB12345", "--channels", "1", "--first", "256"}, 'c', s};
    case 2:  // SYN blocks, each acknowledged, interleaved samples
      s.model = 56;
      s.channelsOn = 0x13;
      s.first = 0x400;
      return {"acknowledged blocks", 56, "AB12345",
              {"--identity", "AB12345", "--channels", "19", "--first", "1024"}, 'w', s};
    default:  // SYN blocks without acknowledgement (model 58 on a direct line), compressed
      s.model = 58;
      s.channelsOn = 0x07;
      s.first = 0x400;
      return {"blocks with restart blocks", 58, "AB12345",
              {"--identity", "AB12345", "--channels", "7", "--first", "1024"}, 'w', s};
  }
}

struct PtyDownload : test::PtyInstallation {
  explicit PtyDownload(const Framing& f) : framing(f) {
    EXPECT_TRUE(test::RegisterLogger(dir.path(), f.identity));
    entry.LoggerId = f.identity;
    entry.LoggerFolder = dir / "logger";
    std::filesystem::create_directories(entry.LoggerFolder);
    entry.TelephoneNumber = "5551234";
    entry.ModelCode = uint8_t(f.model);
    entry.JobType = kJobLoggerCall;
    // Logging started on a whole interval, early enough for every scan to lie before now.
    const int64_t now = config->MakeLocalTimeStamp(nullptr, 0);
    loggingStart = now / 900 * 900 - 100 * 900;
    clockOffset = now - int64_t(time(nullptr));
  }
  ~PtyDownload() { channel.reset(); }

  // One call of a logger program that has logged this many scans; the shell's collection
  // writes the archive. Returns the call's result.
  int Call(int scans, std::vector<std::string> faults = {}) {
    PeerProcess logger;
    std::vector<std::string> args = {"--model", std::to_string(framing.model), "--logged", std::to_string(scans),
                                     "--logging-start", std::to_string(loggingStart), "--clock-offset",
                                     std::to_string(clockOffset), "--max-seconds", "120"};
    args.insert(args.end(), framing.loggerArgs.begin(), framing.loggerArgs.end());
    args.insert(args.end(), faults.begin(), faults.end());
    if (!StartPeer(logger, "sim_logger", args)) return -1;
    std::filesystem::create_directories(dir / "devices");
    std::filesystem::remove(dir / "devices/com1");
    std::filesystem::create_symlink(logger.path(), dir / "devices/com1");

    channel = OpenChannel(1, "S2=43", &errors, &pending);  // a direct line
    if (!channel) return -1;
    channel->AssignCall(&entry);
    EXPECT_EQ(channel->StartDueCall(config->MakeLocalTimeStamp(nullptr, 0), 0), 0);
    EXPECT_TRUE(rt.RunUntil([&] { return channel->GetCallState() == kCallEnded; }, 150000));
    channel->WriteArchives(1);
    channel.reset();
    return entry.ResultCode;
  }

  template <typename T>
  std::vector<T> Channel(int c) {
    return test::ArchivedSamples<T>(entry.LoggerFolder, entry.ArchiveNumber, c);
  }

  // The archive holds what the logger logged in these many scans, once and in order, and
  // the next call would find one consistent series of that length.
  void ExpectArchived(int scans) {
    simlog::LoggedMemory logged(framing.state);
    logged.LogScans(scans);
    CallEntry next = entry;
    PrepareArchiveInfo(next, 0, 0, 'A', nullptr);
    EXPECT_EQ(next.FullDownload, 0);
    for (int c = 0; c < 8; ++c) {
      SCOPED_TRACE(c);
      EXPECT_EQ(Channel<int16_t>(c), logged.Logged()[size_t(c)]);
      EXPECT_EQ(Channel<int32_t>(c), logged.Logged32()[size_t(c)]);
      if (!logged.Logged()[size_t(c)].empty() || !logged.Logged32()[size_t(c)].empty())
        EXPECT_EQ(next.ChannelLatestTime[size_t(c)], scans);
    }
  }

  Framing framing;
  int64_t loggingStart = 0;
  int64_t clockOffset = 0;
  test::RecordingErrorFile errors;
  test::CountingPending pending;
  CallEntry entry;
  std::unique_ptr<CCommsChannel> channel;
};

// One test per framing, so that the slow real-time calls of each run side by side.
class DownloadPty : public testing::TestWithParam<int> {};

TEST_P(DownloadPty, TwoCallsAndACutOneIntoTheArchive) {
  const Framing f = Framings(GetParam());
  SCOPED_TRACE(f.name);
  PtyDownload d(f);
  EXPECT_EQ(d.Call(40), 0);
  d.ExpectArchived(40);
  // Cut in the middle of the read: nothing of it stays.
  EXPECT_NE(d.Call(65, {"--fault-for", std::string(1, f.readLetter), "--drop-after", "3"}), 0);
  d.ExpectArchived(40);
  EXPECT_EQ(d.Call(65), 0);
  d.ExpectArchived(65);
  EXPECT_TRUE(d.errors.records.empty());
}

INSTANTIATE_TEST_SUITE_P(Framings, DownloadPty, testing::Range(0, 4));

}  // namespace
}  // namespace dh
