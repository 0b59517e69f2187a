// Loggers that call in with ':' packets, in real time over a pseudo-terminal: the simulated
// logger program announces itself to a listening channel on a direct line.
#include <gtest/gtest.h>

#include <filesystem>

#include "comms/comms_channel.h"
#include "core/archive_file.h"
#include "core/logger_folders.h"
#include "core/setup_file.h"
#include "platform/paths.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "tests/comms/call_doubles.h"
#include "tests/comms/comms_real_time.h"
#include "tests/comms/pty_installation.h"
#include "tests/comms/sim_test_util.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using sim::PeerProcess;
using sim::StartPeer;

// COM1 linked to the logger program's pty, a logger database holding AB12345, and a
// channel listening on the line.
struct ListeningLine : test::PtyInstallation {
  explicit ListeningLine(uint8_t model = 56) : model(model) {
    InstallLoggerRecordUpgrader();
    CRecordDb db;
    db.OpenLoggerDb(dir.path(), false);
    db.Create(4, 3);
    CLoggerRecord r;
    InitLoggerRecord(r);
    r.SetText(1, 8, "AB12345");
    r.SetU8(lrec::kTypeCode, model);
    EXPECT_EQ(db.WriteLoggerRecord(r.data(), "AB12345", "site", true), kRecordOk);
  }
  ~ListeningLine() {
    channel.reset();
  }
  bool StartLogger(const std::string& identity, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--model", std::to_string(model), "--packet-identity", identity, "--announce-after", "1500",
                                     "--max-seconds", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!StartPeer(logger, "sim_logger", args)) return false;
    std::filesystem::create_directories(dir / "devices");
    std::filesystem::create_symlink(logger.path(), dir / "devices/com1");
    return true;
  }
  void Listen() {
    CommsChannelSettings s;
    s.portSlot = 0;
    s.portType = 1;  // a direct line
    s.baudRate = 9600;
    s.dataFolder = dir.path();
    s.errorFile = &errors;
    s.pendingCount = &pending;
    channel = std::make_unique<CCommsChannel>(s);
    channel->SetTimerPeriod(100);
    channel->StartCall();
    ASSERT_TRUE(rt.RunUntil([&] { return channel->GetChannelState() != kChannelOpening; }, 30000));
    ASSERT_EQ(channel->GetChannelState(), kChannelReady);
    channel->StartListen(20);
  }
  // Lines the logger printed until one starts with prefix (or none in time).
  std::string LineStarting(const std::string& prefix, int ms) {
    const int64_t until = sim::HarnessNowMs() + ms;
    while (sim::HarnessNowMs() < until) {
      std::string line = logger.NextLine(100);
      if (line.rfind(prefix, 0) == 0) return line;
      rt.RunUntil([] { return false; }, 50);
    }
    return "";
  }

  uint8_t model;
  test::RecordingErrorFile errors;
  test::CountingPending pending;
  PeerProcess logger;
  std::unique_ptr<CCommsChannel> channel;
};

TEST(PacketLoggerPty, AnnouncedLoggerGetsASessionOnThatLine) {
  ListeningLine l;
  ASSERT_TRUE(l.StartLogger("_AB12345"));
  l.Listen();
  ASSERT_TRUE(l.rt.RunUntil([&] { return l.channel->GetCurrentCall() != nullptr || !l.errors.records.empty(); },
                            15000));
  CallEntry* call = l.channel->GetCurrentCall();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->JobType, kJobIncomingCall);
  EXPECT_EQ(call->LoggerId, "AB12345");
  // No setup file: identify, then download.
  EXPECT_EQ(l.channel->Script()[0], 1);
  EXPECT_EQ(l.channel->Script()[1], 2);
  // The session speaks to the logger on the same line: its identification request arrives.
  EXPECT_NE(l.LineStarting("heard ", 10000), "");

  EXPECT_TRUE(l.errors.records.empty());
}

TEST(PacketLoggerPty, UnknownAnnouncerGetsNothingAndIsReported) {
  ListeningLine l;
  ASSERT_TRUE(l.StartLogger("_ZZ99999"));
  l.Listen();
  ASSERT_TRUE(l.rt.RunUntil([&] { return !l.errors.records.empty(); }, 15000));
  EXPECT_EQ(l.errors.Codes(), std::vector<int>{65});
  EXPECT_EQ(l.channel->GetCurrentCall(), nullptr);
  // Nothing was sent to the logger.
  EXPECT_EQ(l.LineStarting("heard ", 1500), "");
  EXPECT_EQ(l.LineStarting("packet ", 500), "");
}

TEST(PacketLoggerPty, SetUpJobsArriveAsTheLoggersOwnState) {
  ListeningLine l(1);
  // Pending: power window 0 (23:00 to 01:00) and reading the set-up back.
  const std::string folder = GetLoggerPathPrefix("AB12345");
  std::filesystem::create_directories(MapStoredPath(folder));
  const std::string setup = MakeSetupFilePath(folder, "AB12345");
  uint8_t flags[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  uint8_t window[6] = {1, 0, 0, 23, 0, 1};
  CArchiveFile f;
  ASSERT_EQ(f.WriteBlock(setup, kSetupTag, 255, flags, 9, 1, true), 1);
  ASSERT_EQ(f.WriteBlock(setup, kSetupTag, 3, window, 6, 1, true), 1);
  ASSERT_TRUE(l.StartLogger("_AB12345"));
  l.Listen();
  // The window arrives as the logger's 'Z' item 11: 11, 0, flag, 0, 00:23 to 00:01.
  EXPECT_EQ(l.LineStarting("heard .VOK10Z", 30000), "heard .VOK10Z 0B00010000170001");
  // The read-back returns it, and the window job is done while the others stay.
  ASSERT_TRUE(l.rt.RunUntil([&] { return l.channel->GetCallState() == kCallEnded; }, 60000))
      << l.channel->GetCallState() << " " << ::testing::PrintToString(l.errors.Codes());
  uint8_t after[9];
  ASSERT_EQ(f.ReadBlock(setup, kSetupTag, 255, after, 9, 1, false), 9);
  EXPECT_EQ(after[3], 0);
  EXPECT_EQ(after[7], 1);
  uint8_t back[6] = {};
  ASSERT_EQ(f.ReadBlock(setup, kSetupTag, 3, back, 6, 1, false), 6);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 6), (std::vector<uint8_t>{1, 0, 0, 23, 0, 1}));
  // The read-back brought blocks the file did not have: the logger's (empty) entries.
  uint8_t entries[96];
  EXPECT_EQ(f.ReadBlock(setup, kSetupTag, 2, entries, 96, 1, false), 96);
  EXPECT_TRUE(l.errors.records.empty());
}

}  // namespace
}  // namespace dh
