// Loggers that call in with ':' packets, in real time over a pseudo-terminal: the simulated
// logger program announces itself to a listening channel on a direct line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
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
#include "tests/comms/logger_db_fixture.h"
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
    EXPECT_TRUE(test::RegisterLogger(dir.path(), identity, [model](CLoggerRecord& r) {
      r.SetU8(lrec::kTypeCode, model);
      for (size_t i = 2; i < kLoggerChannels; ++i) r.SetU8(lrec::kChannelBytesD + i, 0);
      r.SetU8(lrec::kChannelBytesA, 3);
    }));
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
    if (channel) channel->StartListen(20);
  }
  void Open() {
    channel.reset();
    channel = OpenChannel(1, "", &errors, &pending);  // a direct line
    ASSERT_NE(channel, nullptr);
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
    ASSERT_NE(channel, nullptr);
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
      // 'j' for file 1 and 'm' for 1,000 bytes from 598: one sample and the one past the end.
      {"identity family, numbered file", false, {"--ask", "j:1:1", "--ask", "m:1:598:1000:1"},
       "6A" "41423132333435" "00" "01" "56020000" "00000C010618" "FF7F" "0040" "FDFF" "03" "0100" "000F00",
       "2B010000"},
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

namespace dh {
namespace {

// Every line the logger printed until none comes for a while.
std::vector<std::string> DrainLines(PeerProcess& p) {
  std::vector<std::string> lines;
  for (std::string line = p.NextLine(500); !line.empty(); line = p.NextLine(500)) lines.push_back(line);
  return lines;
}

// The last line starting with prefix, or "".
std::string LastLine(const std::vector<std::string>& lines, const std::string& prefix) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->rfind(prefix, 0) == 0) return *it;
  return "";
}

std::string HexOf(const uint8_t* b, size_t n) { return Hex(std::string(reinterpret_cast<const char*>(b), n)); }

std::vector<uint8_t> ReadBlockOf(const std::string& path, uint8_t tag, uint8_t sub, size_t size) {
  std::vector<uint8_t> b(size, 0);
  CArchiveFile f;
  const uint32_t got = f.ReadBlock(path, tag, sub, b.data(), uint32_t(size), 1, false);
  if (got < size) b.resize(got);
  return b;
}

TEST(PacketLoggerPty, SetUpJobsOfEveryFamilyArriveAsTheLoggersOwnState) {
  // Jobs 1 (entries and texts), 2 (set-up), 3 (power window), 4 (clock), 5 (date) and 7
  // (read-back); no download. Model 60 also has the set-up of the second kind pending.
  const uint8_t flags[9] = {0, 1, 1, 1, 1, 1, 0, 1, 0};
  // Entry i: type i % 8, 0, 0x10 + i, 0x20 + i. Texts: dial lines. Window 0 from 23:00 to
  // 01:00, window 1 from 06:30 to 08:00.
  uint8_t entries[96] = {}, texts[128] = {}, windows[576] = {};
  for (int i = 0; i < 24; ++i) {
    entries[4 * i] = uint8_t(i % 8);
    entries[4 * i + 2] = uint8_t(0x10 + i);
    entries[4 * i + 3] = uint8_t(0x20 + i);
  }
  for (int i = 0; i < 4; ++i) std::memcpy(texts + 32 * i, "ATD0123456789\r", 14), texts[32 * i + 12] = uint8_t('0' + i);
  const uint8_t window0[6] = {1, 0, 0, 23, 0, 1};
  const uint8_t window1[6] = {1, 0, 30, 6, 0, 8};
  std::memcpy(windows, window1, 6);
  uint8_t second[50] = {1};

  time_t t = std::time(nullptr);
  std::tm now {};
  localtime_r(&t, &now);
  const uint8_t month = uint8_t(now.tm_mon + 1), year = uint8_t(now.tm_year % 100);

  const struct {
    uint8_t model;
    std::vector<uint8_t> flagsAfter;  // jobs whose step has no clearing, or is not placed, stay
    std::vector<std::string> lines;   // the logger's state lines that must come, by prefix
    uint8_t companionSub;
    size_t companionSize;
    size_t entriesKept = 96;  // entry bytes the logger keeps and gives back
    bool windowKept = true;
  } cases[] = {
      {1, {0, 0, 0, 0, 1, 0, 0, 1, 0},
       {"setup entries " + HexOf(entries, 96), "setup texts " + HexOf(texts, 128), "setup window 010000170001",
        "setup clock ", "heard .VOK10W "},
       1, 74},
      {3, {0, 0, 0, 0, 1, 0, 0, 1, 0},
       {"setup entries " + HexOf(entries, 96), "setup texts " + HexOf(texts, 128), "setup window 010000170001",
        "setup clock ", "heard VOK20W "},
       3, 184},
      // The paged family writes its entries and windows as a paged frame.
      {62, {0, 0, 0, 0, 1, 0, 0, 1, 0},
       {"setup entries " + HexOf(entries, 32), "setup texts " + HexOf(texts, 128),
        "setup windows 00177800" "1E065A00" + std::string(48, '0'), "setup clock ", "setup item 6500 ", "setup item 6501 ", "setup item 1000 ", "setup item 1100 ",
        "setup item 1F00 ", "setup item 2300 ", "setup item 1C00 ", "setup item 0900 ", "setup item 0D00 "},
       61, 384},
      {60, {0, 0, 0, 0, 1, 0, 0, 1, 0},
       {"setup entries " + HexOf(entries, 32), "setup texts " + HexOf(texts, 128),
        "setup windows 00177800" "1E065A00" + std::string(48, '0'), "setup clock ", "setup item 4101 ",
        "setup item 4004 ", "setup item 4404 ", "setup item 1000 ", "setup item 1100 "},
       56, 426},
      // The frame loggers that give the 238-byte read-back keep the eight entries of their
      // frame.
      {56, {0, 0, 0, 0, 1, 0, 0, 1, 0},
       {"setup entries " + HexOf(entries, 32), "setup texts " + HexOf(texts, 128), "setup clock ",
        "setup item 4101 "},
       56, 426, 32},
      {61, {0, 0, 0, 0, 1, 0, 0, 1, 0},
       {"setup entries " + HexOf(entries, 32), "setup texts " + HexOf(texts, 128), "setup clock ",
        "setup item 6500 ", "setup item 1000 "},
       61, 384, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.model));
    ListeningLine l(c.model);
    const std::string setup = MakeSetupFilePath(l.folder, "AB12345");
    CArchiveFile f;
    ASSERT_EQ(f.WriteBlock(setup, kSetupTag, 255, flags, 9, 1, true), 1);
    if (c.model == 60) ASSERT_EQ(f.WriteBlock(setup, kSetupTag, 254, second, 50, 1, true), 1);
    ASSERT_EQ(f.WriteBlock(setup, kSetupTag, 2, entries, 4, 24, true), 1);
    ASSERT_EQ(f.WriteBlock(setup, kSetupTag, 1, texts, 32, 4, true), 1);
    ASSERT_EQ(f.WriteBlock(setup, kSetupTag, 3, window0, 6, 1, true), 1);
    ASSERT_EQ(f.WriteBlock(setup, kSetupTag, 4, windows, 576, 1, true), 1);
    ASSERT_TRUE(l.StartLogger("_AB12345", {"--stay"}));
    l.Listen();
    ASSERT_TRUE(l.rt.RunUntil([&] { return l.channel->GetCallState() == kCallEnded; }, 180000))
        << l.channel->GetCallState();
    EXPECT_TRUE(l.errors.records.empty()) << ::testing::PrintToString(l.errors.Codes());
    // A .VOK10W write has no end of its own: the logger takes it as whole when something
    // else begins.
    l.channel.reset();
    const int fd = open(l.logger.path().c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
    const std::vector<std::string> lines = DrainLines(l.logger);
    close(fd);
    for (const std::string& want : c.lines)
      EXPECT_NE(LastLine(lines, want), "") << want << " in\n" << ::testing::PrintToString(lines);

    // The date: its month and year as the station's clock gives them (a frame item carries
    // years below 50 plus 100).
    const std::string date = LastLine(lines, "setup date ");
    ASSERT_EQ(date.size(), 11u + 12u) << date;
    const bool frame = c.model != 1 && c.model != 3;
    const bool reply200 = c.model == 60 || c.model == 62;
    char monthYear[5];
    std::snprintf(monthYear, sizeof monthYear, "%02X%02X", month, frame && year < 50 ? year + 100 : year);
    EXPECT_EQ(date.substr(11 + 8), monthYear) << date;

    // Each cleared job's flag went once its step succeeded; the others stay.
    EXPECT_EQ(ReadBlockOf(setup, kSetupTag, 255, 9), c.flagsAfter);
    if (c.model == 60) EXPECT_EQ(ReadBlockOf(setup, kSetupTag, 254, 50)[0], 0);

    // The read-back is in the setup file, and the header the session identified is in
    // the companion file under the model's block.
    const std::vector<uint8_t> companion = ReadBlockOf(MakeHourFileName(setup), kHeaderTag, c.companionSub, c.companionSize);
    EXPECT_EQ(companion, std::vector<uint8_t>(c.companionSize, 0));
    if (!reply200) {
      std::vector<uint8_t> entriesBack(entries, entries + c.entriesKept);
      entriesBack.resize(96, 0);
      EXPECT_EQ(ReadBlockOf(setup, kSetupTag, 2, 96), entriesBack);
      EXPECT_EQ(ReadBlockOf(setup, kSetupTag, 1, 128),
                c.entriesKept > 0 ? std::vector<uint8_t>(texts, texts + 128) : std::vector<uint8_t>(128, 0));
      EXPECT_EQ(ReadBlockOf(setup, kSetupTag, 3, 6),
                c.windowKept ? std::vector<uint8_t>(window0, window0 + 6) : std::vector<uint8_t>(6, 0));
      continue;
    }
    ByteRecord record;
    ReadLoggerSetupFile(record, "AB12345", nullptr, c.model);
    // Kinds: type - 1, and 4 for types 0 and above 4.
    const uint8_t kinds[8] = {4, 0, 1, 2, 3, 4, 4, 4};
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(record.U8(srec::kSlots + 3 * size_t(i)), 0x10 + i);
      EXPECT_EQ(record.U8(srec::kSlots + 3 * size_t(i) + 1), 0x20 + i);
      EXPECT_EQ(record.U8(srec::kSlots + 3 * size_t(i) + 2), kinds[i]);
    }
    EXPECT_EQ(record.Text(srec::kPhones, srec::kPhoneSize), "0123456780");
    EXPECT_EQ(record.Text(srec::kPhones + 3 * srec::kPhoneSize, srec::kPhoneSize), "0123456783");
    EXPECT_EQ(HexOf(record.data() + srec::kMainWindow, 6), "010000170001");
    EXPECT_EQ(HexOf(record.data() + srec::kWindows, 6), "01001E060008");
  }
}

TEST(PacketLoggerPty, JobWhoseStepFailsStaysPending) {
  // The entries job, with a logger that hears its 'Z' and never answers.
  ListeningLine l(1);
  const std::string setup = MakeSetupFilePath(l.folder, "AB12345");
  const uint8_t flags[9] = {0, 1, 0, 0, 0, 0, 0, 0, 0};
  CArchiveFile f;
  ASSERT_EQ(f.WriteBlock(setup, kSetupTag, 255, flags, 9, 1, true), 1);
  ASSERT_TRUE(l.StartLogger("_AB12345", {"--fault-for", "Z", "--silent"}));
  l.Listen();
  ASSERT_TRUE(l.rt.RunUntil([&] { return l.channel->GetCallState() == kCallEnded; }, 180000))
      << l.channel->GetCallState();
  EXPECT_NE(l.LineStarting("heard .VOK10Z", 5000), "");
  EXPECT_EQ(ReadBlockOf(setup, kSetupTag, 255, 9), std::vector<uint8_t>(flags, flags + 9));
}

}  // namespace
}  // namespace dh
