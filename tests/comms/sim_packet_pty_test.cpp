// Loggers that call in with ':' packets, in real time over a pseudo-terminal: the simulated
// logger program announces itself to a listening channel on a direct line.
#include <gtest/gtest.h>

#include <filesystem>

#include "comms/comms_channel.h"
#include "core/archive_file.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "platform/bytes.h"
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

// COM1 linked to the logger program's pty, a logger database holding the logger (AB12345
// unless told), and a channel listening on the line. Its channels 1 and 2 are switched on
// and channel 1 is of kind 3.
struct ListeningLine : test::PtyInstallation {
  explicit ListeningLine(uint8_t model = 56, std::string id = "AB12345") : model(model), identity(std::move(id)) {
    InstallLoggerRecordUpgrader();
    CRecordDb db;
    db.OpenLoggerDb(dir.path(), false);
    db.Create(4, 3);
    CLoggerRecord r;
    InitLoggerRecord(r);
    r.SetText(1, 8, identity);
    r.SetU8(lrec::kTypeCode, model);
    for (size_t i = 2; i < kLoggerChannels; ++i) r.SetU8(lrec::kChannelBytesD + i, 0);
    r.SetU8(lrec::kChannelBytesA, 3);
    EXPECT_EQ(db.WriteLoggerRecord(r.data(), identity, "site", true), kRecordOk);
    folder = GetLoggerPathPrefix(identity);
    std::filesystem::create_directories(MapStoredPath(folder));
  }
  ~ListeningLine() {
    channel.reset();
  }
  bool StartLogger(const std::string& identity, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--packet-identity", identity, "--announce-after", "1500"};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartSim(args);
  }
  bool StartSim(std::vector<std::string> args) {
    args.insert(args.end(), {"--model", std::to_string(model), "--max-seconds", "300"});
    if (!StartPeer(logger, "sim_logger", args)) return false;
    std::filesystem::create_directories(dir / "devices");
    std::filesystem::create_symlink(logger.path(), dir / "devices/com1");
    return true;
  }
  void Listen() {
    Open();
    channel->StartListen(20);
  }
  void Open() {
    channel.reset();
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

  // A call the station makes to the logger on the line.
  void Call() {
    Open();
    entry = CallEntry {};
    entry.LoggerId = identity;
    entry.LoggerFolder = folder;
    entry.ModelCode = model;
    entry.JobType = kJobLoggerCall;
    channel->AssignCall(&entry);
    ASSERT_EQ(channel->StartDueCall(config->MakeLocalTimeStamp(nullptr, 0), 0), 0);
    ASSERT_TRUE(rt.RunUntil([&] { return channel->GetCallState() == kCallEnded; }, 180000));
  }

  uint8_t model;
  std::string identity, folder;
  CallEntry entry;
  test::RecordingErrorFile errors;
  test::CountingPending pending;
  PeerProcess logger;
  std::unique_ptr<CCommsChannel> channel;
};

// Samples first, first + 1, ... as the logger keeps them (16-bit little-endian).
std::string SampleBytes(int n, int first) {
  std::string b;
  for (int i = 0; i < n; ++i) b += {char((first + i) & 0xFF), char((first + i) >> 8)};
  return b;
}

std::string Hex(const std::string& b) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

// Archive number `number` of channel 1: 300 samples 0..299, a 15-minute interval, series
// start 12:00 on 1 June 2024, scale words 32767 and 16384, offset -3.
void WriteArchive(const std::string& folder, int number) {
  std::vector<uint8_t> data(600);
  for (int i = 0; i < 300; ++i) PutI16(&data[2 * size_t(i)], int16_t(i));
  CArchiveFile f;
  ASSERT_EQ(f.AppendSamples(folder, 'A', 'D', 1, number, 4, data.data(), 2, 300), 300);
  uint8_t interval[3] = {0, 15, 0}, start[6] = {0, 0, 12, 1, 6, 24};
  uint8_t count[4], words[6] = {0x00, 0x40, 0xFF, 0x7F, 0xFD, 0xFF};
  PutI32(count, 300);
  uint8_t scaling[90] = {}, unit[32] = {};
  std::vector<BlockDescriptor> list = {{'A', 31, interval, 3, 1, 0}, {'A', 16, start, 6, 1, 0},
                                       {'A', 0, count, 4, 1, 0},     {'A', 20, words + 4, 2, 1, 0},
                                       {'A', 19, words, 4, 1, 0},    {'C', 1, scaling, 90, 1, 0},
                                       {6, 128, unit, 32, 1, 0}};
  ASSERT_EQ(f.WriteBlockList(FormatChannelFileName(folder, 'A', 'H', 1, number), list, true), 1);
}

// The identity the station forms for logger number 1234.
std::string IdentityOfNumber1234() {
  CLoggerIdCodec codec;
  std::string p1, p2;
  codec.NumberToParts(1234, p1, p2);
  return codec.JoinParts(p1, p2).substr(1);
}

TEST(PacketLoggerPty, LoggersAskingGetStatusAndSamplesFromTheArchive) {
  const struct {
    const char* name;
    bool numberFamily;
    std::vector<std::string> asks;
    std::string status;   // hex; '.' for bytes not checked (the station's clock, its scale words)
    std::string samples;  // hex
  } cases[] = {
      // 'J' for file 1: 600 - 2 bytes held, the clock, series start, the stored words,
      // kind 3, file 1, 15 minutes. Then 'M' for 1,000 bytes against 600: 301 samples.
      {"number family", true, {"--ask", "J:1:1", "--ask", "M:1:0:1000:1"},
       "4AD20401" "5602" "............" "00000C010618" "FF7F" "0040" "FDFF" "03" "00" "01" "0F",
       Hex(SampleBytes(300, 0)) + "0000"},
      // 'h' for the newest file: 600 bytes held, series start, words from the unit
      // scaling, kind 3, nothing of the file variant. Then 'l' for 20 bytes: 10 samples from 0.
      {"identity family", false, {"--ask", "h:1:0", "--ask", "l:1:0:20:0"},
       "68" "41423132333435" "00" "01" "58020000" "00000C010618" "............" "03" "0000000000",
       Hex(SampleBytes(10, 0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListeningLine l(c.numberFamily ? 112 : 113, c.numberFamily ? IdentityOfNumber1234() : "AB12345");
    WriteArchive(l.folder, 1);
    std::vector<std::string> args = c.asks;
    if (c.numberFamily)
      args.insert(args.end(), {"--packet-number", "1234"});
    else
      args.insert(args.end(), {"--packet-identity", "AB12345"});
    args.insert(args.end(), {"--announce-after", "1500"});
    ASSERT_TRUE(l.StartSim(args));
    l.Listen();
    const std::string status = l.LineStarting("base-status ", 30000);
    ASSERT_EQ(status.size(), 12 + c.status.size()) << status;
    for (size_t i = 0; i < c.status.size(); ++i)
      if (c.status[i] != '.') EXPECT_EQ(status[12 + i], c.status[i]) << "digit " << i << " of " << status;
    EXPECT_EQ(l.LineStarting("base-samples ", 60000), "base-samples " + c.samples);
    EXPECT_TRUE(l.errors.records.empty());
  }
}

TEST(PacketLoggerPty, UnknownLoggerAskingGetsNothing) {
  ListeningLine l(112);
  ASSERT_TRUE(l.StartSim({"--packet-number", "1234", "--unknown-identity", "--ask", "H:1:0", "--announce-after", "1500"}));
  l.Listen();
  ASSERT_TRUE(l.rt.RunUntil([&] { return !l.errors.records.empty(); }, 15000));
  EXPECT_EQ(l.errors.Codes(), std::vector<int>{66});
  EXPECT_EQ(l.LineStarting("base-status ", 3000), "");
}

TEST(PacketLoggerPty, StationCallWalksChannelsAndFilesAndArchivesEachSampleOnce) {
  const struct {
    const char* name;
    uint8_t model;
  } cases[] = {{"number family", 112}, {"identity family", 113}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListeningLine l(c.model, c.model == 112 ? IdentityOfNumber1234() : "AB12345");
    // Channel 1 keeps files 1 (40 samples from 100) and 2 (25 from 500), channel 2
    // file 1 (10 from 900).
    const auto file = [&](const char* name, int n, int first) {
      test::WriteFileBytes(l.dir / name, SampleBytes(n, first));
      return std::string(l.dir / name);
    };
    std::vector<std::string> args = {"--packet-file", "1:1:" + file("c1f1", 40, 100), "--packet-file",
                                     "1:2:" + file("c1f2", 25, 500), "--packet-file", "2:1:" + file("c2f1", 10, 900),
                                     "--packet-last", "00000C010618", "--stay"};  // one logger for both calls
    if (c.model == 112)
      args.insert(args.end(), {"--packet-number", "1234"});
    else
      args.insert(args.end(), {"--packet-identity", "AB12345"});
    ASSERT_TRUE(l.StartSim(args));
    const auto archived = [&](int channel, int number) {
      CArchiveFile f;
      const std::string path = FormatChannelFileName(l.folder, 'A', 'D', channel, number);
      int64_t bytes = 0;
      if (f.GetKindSize(path, 4, &bytes) < 0 || bytes <= 0) return std::string();
      std::string b(size_t(bytes), '\0');
      f.ReadSamples(path, 4, b.data(), 2, 0, bytes / 2, 0);
      return b;
    };
    for (int call = 1; call <= 2; ++call) {
      SCOPED_TRACE(call);
      l.Call();
      EXPECT_EQ(l.entry.ResultCode, 0);
      EXPECT_TRUE(l.errors.records.empty()) << ::testing::PrintToString(l.errors.Codes());
      // Each file once, in its own archive, however many calls.
      EXPECT_EQ(archived(1, 1), SampleBytes(40, 100));
      EXPECT_EQ(archived(1, 2), SampleBytes(25, 500));
      EXPECT_EQ(archived(2, 1), SampleBytes(10, 900));
      EXPECT_FALSE(std::filesystem::exists(MapStoredPath(FormatChannelFileName(l.folder, 'A', 'D', 1, 3))));
    }
  }
}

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
