// The channel's side of the packet loggers in virtual time on a scripted port: ':' records
// while listening, the answers to status and sample requests from small archives, and the
// pending jobs of a logger's setup file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "archive/capture_file.h"
#include "comms/setup_payloads.h"
#include "core/archive_file.h"
#include "core/language_text.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/scaling.h"
#include "core/setup_file.h"
#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "tests/comms/channel_harness.h"
#include "tests/comms/logger_db_fixture.h"

namespace dh {
namespace {

using test::ChannelHarness;

void AddLogger(ChannelHarness& h, const std::string& id) {
  ASSERT_TRUE(test::RegisterLogger(h.dir.path(), id));
}

// A record text with its checksum (the sum of all bytes 0 modulo 256).
std::string Record(const std::vector<uint8_t>& data) {
  static const char* hex = "0123456789ABCDEF";
  std::vector<uint8_t> bytes = {uint8_t(data.size()), 0, 0, 0};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  bytes.push_back(uint8_t(-sum));
  std::string s = ":";
  for (uint8_t b : bytes) s += {hex[b >> 4], hex[b & 15]};
  return s + "\r\n";
}

struct Listening {
  Listening() {
    port = &h.channel->Attach();
    h.channel->StartListen(20);
  }
  void Hear(const std::string& text) {
    port->Say(text);
    h.ctx.Advance(300);
  }
  ChannelHarness h;
  test::FakePort* port = nullptr;
};

TEST(PacketListening, AnnouncementGoesToItsHandlerOnce) {
  Listening l;
  l.Hear(":02F0120047AA0B\r\n");
  EXPECT_EQ(l.h.channel->Packets().packetCount, 2);
  EXPECT_EQ(l.h.channel->Packets().packet[0], 'G');
  EXPECT_TRUE(l.h.errors.records.empty());
}

TEST(PacketListening, BadSumIsReportedAndNothingDispatched) {
  Listening l;
  l.Hear(":02F0120047AA0C\r\n");
  ASSERT_EQ(l.h.errors.Codes(), std::vector<int>{86});
  EXPECT_EQ(l.h.errors.records[0].loggerId, Txt(1137));
  EXPECT_EQ(l.h.channel->Packets().packetCount, 0);
  EXPECT_EQ(l.h.channel->GetCallState(), 2);  // still receiving
}

TEST(PacketListening, RecordSplitOverReadsAndTypeThreeDropped) {
  Listening l;
  l.Hear(":02F0120347AA08\r\n:02F01");  // type 3: dropped without a report
  EXPECT_EQ(l.h.channel->Packets().packetCount, 0);
  l.Hear("20047AA0B");
  EXPECT_EQ(l.h.channel->Packets().packet[0], 'G');
  EXPECT_TRUE(l.h.errors.records.empty());
}

TEST(PacketListening, UnansweredPacketStillFreesThePort) {
  Listening l;
  l.Hear(":01000000" "44" "BB\r\n");  // 'D': complete, but no handler takes it
  EXPECT_EQ(l.h.channel->Packets().packet[0], 'D');
  EXPECT_EQ(l.h.channel->GetCallState(), 5);
  l.h.ctx.Advance(70000);  // past the (tripled) listen time-out
  EXPECT_TRUE(l.h.channel->IsIdle());  // the main window can listen on it again
}

// What a modem says on an idle line (a late answer to a command, a ring, a dropped
// carrier) is not a packet: the listen ends after its own 5 s, the port stays free, and
// listening on for longer than a packet phase may last never drops the line. A record
// behind such a word is still taken.
TEST(PacketListening, ModemWordsStartNoPhase) {
  const char* const words[] = {"0\r", "\r\nOK\r\n", "2\r", "\r\nRING\r\n", "3\r", "\r\nNO CARRIER\r\n",
                               "\r\nCONNECT 9600\r\n", "AT\r\r\n0\r"};
  for (const char* word : words) {
    SCOPED_TRACE(word);
    ChannelHarness h;
    test::FakePort& port = h.channel->Attach();
    h.channel->StartListen(5);
    h.ctx.Advance(100);
    port.Say(word);
    h.ctx.Advance(300);
    EXPECT_EQ(h.channel->GetCallState(), kCallNone);
    h.ctx.Advance(5000);
    EXPECT_TRUE(h.channel->IsIdle()) << "the listen was drawn out";
    while (h.ctx.SteadyMs() < 30000) {
      if (h.channel->IsIdle()) h.channel->StartListen(5);
      h.ctx.Advance(100);
    }
    EXPECT_EQ(port.dtrChanges.find('0'), std::string::npos) << "the line was dropped";
    EXPECT_EQ(h.channel->GetCallState(), kCallNone);
    EXPECT_TRUE(h.errors.records.empty());
  }
  Listening l;
  l.Hear("0\r:02F0120047AA0B\r\n");
  EXPECT_EQ(l.h.channel->Packets().packet[0], 'G');
}

TEST(PacketListening, PhaseWithoutPacketDropsTheLineOnlyAfterTwentySeconds) {
  ChannelHarness h;
  test::FakePort& port = h.channel->Attach();
  h.channel->StartListen(2);
  port.Say(":01000000");  // a record that never ends
  h.ctx.Advance(200);
  ASSERT_EQ(h.channel->GetCallState(), 2);
  // The listen step times out after 3 x 2 s: the phase is younger than 20 s and goes on.
  h.ctx.Advance(7000);
  EXPECT_EQ(port.dtrChanges.find('0'), std::string::npos);
  // The shell listens again; once 20 s have passed since the first data, the line drops.
  while (h.ctx.SteadyMs() < 21000) {
    if (h.channel->IsIdle()) h.channel->StartListen(2);
    h.ctx.Advance(100);
  }
  for (int i = 0; i < 100 && port.dtrChanges.find('0') == std::string::npos; ++i) {
    if (h.channel->IsIdle()) h.channel->StartListen(2);
    h.ctx.Advance(100);
  }
  EXPECT_NE(port.dtrChanges.find('0'), std::string::npos);
}

TEST(PacketListening, AnnouncedLoggerGetsASessionWithItsPendingJobs) {
  Listening l;
  AddLogger(l.h, "AB12345");
  std::vector<uint8_t> g(32, 0);
  g[0] = 'G';
  std::memcpy(&g[1], "_AB12345", 8);
  g[14] = 0x20;  // the identity is the text
  l.Hear(Record(g));
  CallEntry* call = l.h.channel->GetCurrentCall();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->JobType, kJobIncomingCall);
  EXPECT_EQ(call->LoggerId, "AB12345");
  EXPECT_EQ(l.h.channel->Script()[0], 1);  // the session starts by identifying the logger
  EXPECT_TRUE(l.h.errors.records.empty());
  l.h.channel->FreeOwnedCallEntry();
  EXPECT_EQ(l.h.channel->GetCurrentCall(), nullptr);
}

TEST(PacketListening, UnknownAnnouncerIsReportedAndListeningGoesOn) {
  Listening l;
  AddLogger(l.h, "AB12345");
  std::vector<uint8_t> g(32, 0);
  g[0] = 'G';
  std::memcpy(&g[1], "_ZZ99999", 8);
  g[14] = 0x20;
  l.Hear(Record(g));
  EXPECT_EQ(l.h.errors.Codes(), std::vector<int>{65});
  EXPECT_EQ(l.h.channel->GetCurrentCall(), nullptr);
  EXPECT_FALSE(l.h.channel->IsIdle());  // listening again
}

// An announcement that starts no session takes nothing: the phase ends like one without a
// packet, and 20 s after its first data the line is dropped.
TEST(PacketListening, AnnouncementThatStartsNothingDropsTheLine) {
  struct Case {
    const char* what;
    const char* identity;
    uint8_t requestKind;
  } cases[] = {{"unknown logger", "_ZZ99999", 0}, {"request kind other than a session", "_AB12345", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Listening l;
    AddLogger(l.h, "AB12345");
    std::vector<uint8_t> g(32, 0);
    g[0] = 'G';
    std::memcpy(&g[1], c.identity, 8);
    g[14] = 0x20;
    g[15] = c.requestKind;
    l.Hear(Record(g));
    EXPECT_EQ(l.h.channel->GetCurrentCall(), nullptr);
    for (int i = 0; i < 300 && l.port->dtrChanges.find('0') == std::string::npos; ++i) {
      if (l.h.channel->IsIdle()) l.h.channel->StartListen(5);
      l.h.ctx.Advance(100);
    }
    EXPECT_NE(l.port->dtrChanges.find('0'), std::string::npos);
    EXPECT_GE(l.h.ctx.SteadyMs(), 20000);
  }
}

// A known family A logger with one channel archive: number 1, 300 samples of 600 bytes.
struct AnsweringLogger {
  AnsweringLogger() {
    CLoggerIdCodec codec;
    std::string p1, p2;
    codec.NumberToParts(kNumber, p1, p2);
    identity = codec.JoinParts(p1, p2).substr(1);
    AddLogger(h, identity);
    folder = GetLoggerPathPrefix(identity);
    std::filesystem::create_directories(MapStoredPath(folder));
    port = &h.channel->Attach();
  }
  void WriteArchive(int samples, int intervalHours) {
    std::vector<uint8_t> data(size_t(samples) * 2);
    for (int i = 0; i < samples; ++i) PutI16(&data[2 * size_t(i)], int16_t(i));
    CArchiveFile f;
    ASSERT_EQ(f.AppendSamples(folder, 'A', 'D', 1, 1, 4, data.data(), 2, samples), samples);
    uint8_t interval[3] = {0, 0, uint8_t(intervalHours)}, start[6] = {0, 0, 12, 1, 6, 24};
    uint8_t count[4], words[6] = {0x00, 0x40, 0xFF, 0x7F, 0xFD, 0xFF};  // 2: 16384, 1: 32767, offset -3
    PutI32(count, samples);
    uint8_t scaling[90] = {}, unit[32] = {};
    std::vector<BlockDescriptor> list = {{'A', 31, interval, 3, 1, 0}, {'A', 16, start, 6, 1, 0},
                                         {'A', 0, count, 4, 1, 0},     {'A', 20, words + 4, 2, 1, 0},
                                         {'A', 19, words, 4, 1, 0},    {'C', 1, scaling, 90, 1, 0},
                                         {6, 128, unit, 32, 1, 0}};
    ASSERT_EQ(f.WriteBlockList(FormatChannelFileName(folder, 'A', 'H', 1, 1), list, true), 1);
  }
  int Answer(const std::vector<uint8_t>& request) {
    auto& p = h.channel->Packets();
    p.packet.fill(0);
    std::copy(request.begin(), request.end(), p.packet.begin());
    p.packetCount = int(request.size());
    int result;
    switch (request[0]) {
      case 'H': case 'J': result = h.channel->OnStatusPacketA(); break;
      case 'L': case 'M': result = h.channel->OnSamplePacketA(); break;
      case 'h': case 'j': result = h.channel->OnStatusPacketB(); break;
      default: result = h.channel->OnSamplePacketB(); break;
    }
    h.ctx.Advance(20000);  // the answer goes out
    return result;
  }
  static constexpr uint16_t kNumber = 1234;
  ChannelHarness h;
  std::string identity, folder;
  test::FakePort* port = nullptr;
};

// A logger's request arriving anywhere in the 5 s listens the shell starts on an idle port,
// whole or in two writes either side of a listen's second second or of its end, and after
// a packet nobody takes, is answered once. Requests sent back to back, in one write or in
// writes the port holds together, are each answered once, in turn.
TEST(PacketListening, RequestAnsweredOnceWhereverItFallsInTheListen) {
  const std::string request = Record({'H', 0xD2, 0x04, 1, 0, 0, 0, 0, 0});
  const std::string second = Record({'H', 0xD2, 0x04, 2, 0, 0, 0, 0, 0});
  const std::string third = Record({'J', 0xD2, 0x04, 1, 0, 0, 1, 0, 0});
  using Writes = std::vector<std::pair<int64_t, std::string>>;  // ms after the first listen began
  struct Case {
    Writes writes;
    size_t answers;
  };
  std::vector<Case> cases;
  for (int64_t at = 0; at <= 5000; at += 250) cases.push_back({{{at, request}}, 1});
  cases.push_back({{{1900, request.substr(0, 9)}, {2600, request.substr(9)}}, 1});
  cases.push_back({{{4800, request.substr(0, 9)}, {5600, request.substr(9)}}, 1});
  cases.push_back({{{500, Record({'D', 1, 2, 3})}, {12500, request}}, 1});
  for (int64_t at : {0, 1900, 4900}) cases.push_back({{{at, request + second}}, 2});
  cases.push_back({{{1000, request + second + third}}, 3});
  cases.push_back({{{1000, request}, {1000, second}}, 2});
  cases.push_back({{{1000, Record({'D', 1, 2, 3}) + request}}, 1});
  for (const Case& k : cases) {
    const Writes& c = k.writes;
    SCOPED_TRACE(::testing::PrintToString(c));
    AnsweringLogger a;
    a.h.channel->StartListen(5);
    const int64_t start = a.h.ctx.SteadyMs();
    size_t next = 0;
    while (a.h.ctx.SteadyMs() - start < 40000) {
      for (; next < c.size() && c[next].first <= a.h.ctx.SteadyMs() - start; ++next) a.port->Say(c[next].second);
      a.h.ctx.Advance(50);
      if (a.h.channel->IsIdle()) a.h.channel->StartListen(5);  // as the shell does on idle ports
    }
    size_t answers = 0;
    for (size_t at = a.port->written.find(":1C000000"); at != std::string::npos;
         at = a.port->written.find(":1C000000", at + 1))
      ++answers;
    EXPECT_EQ(answers, k.answers) << a.port->written;
  }
}

TEST(PacketAnswers, StatusFromTheArchiveHeader) {
  AnsweringLogger a;
  a.WriteArchive(300, 5);
  ASSERT_EQ(a.Answer({'J', 0xD2, 0x04, 1, 0, 0, 1, 0, 0}), 0);
  const Block& b = a.h.channel->Packets().statusBlock;
  ASSERT_EQ(b.size(), 28u);
  EXPECT_EQ(b[0], 'J');
  EXPECT_EQ(GetU16(&b[1]), 1234);
  EXPECT_EQ(GetU16(&b[4]), 598);  // 600 bytes held, less 2 for the file variant
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 18), (std::vector<uint8_t>{0, 0, 12, 1, 6, 24}));
  EXPECT_EQ(GetI16(&b[18]), 32767);  // the header's words as stored
  EXPECT_EQ(GetI16(&b[20]), 16384);
  EXPECT_EQ(GetI16(&b[22]), -3);
  EXPECT_EQ(b[26], 1);
  EXPECT_EQ(b[27], 44);  // 5 hours: 300 minutes modulo 256
  EXPECT_NE(a.port->written.find(':'), std::string::npos);  // the answer went out
}

TEST(PacketAnswers, NoHeaderGivesZerosFromByteFour) {
  AnsweringLogger a;
  ASSERT_EQ(a.Answer({'H', 0xD2, 0x04, 3, 0, 0, 0, 0, 0}), 0);
  const Block& b = a.h.channel->Packets().statusBlock;
  ASSERT_EQ(b.size(), 28u);
  EXPECT_EQ(b[3], 3);
  for (size_t i = 4; i < 28; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(PacketAnswers, SampleWindowsCutToTheFile) {
  // Family B requests name the logger by its identity; start and count have 32 bits.
  const auto familyB = [](const std::string& identity, char letter, uint32_t start, uint32_t count) {
    std::vector<uint8_t> r(21, 0);
    r[0] = uint8_t(letter);
    std::copy(identity.begin(), identity.begin() + long(std::min<size_t>(identity.size(), 7)), r.begin() + 1);
    r[9] = 1;
    PutU32(&r[10], start);
    PutU32(&r[14], count);
    r[19] = 1;  // file 1 ('m')
    return r;
  };
  struct {
    char letter;  // family B when lower case
    std::vector<uint8_t> request;  // family A
    uint32_t start, count;         // family B
    bool archive;                  // 300 samples, else no data file at all
    const char* shown;  // samples and start as the status text gives them
  } cases[] = {
      {'M', {'M', 0xD2, 0x04, 1, 0, 0, 0xE8, 0x03, 0, 1, 0}, 0, 0, true, " 301 samples from byte 0"},  // 1,000 of 600 bytes
      {'M', {'M', 0xD2, 0x04, 1, 0x58, 0x02, 0xE8, 0x03, 0, 1, 0}, 0, 0, true, " 1 samples from byte 600"},  // one past the end
      {'M', {'M', 0xD2, 0x04, 1, 0x00, 0x04, 0x10, 0x00, 0, 1, 0}, 0, 0, true, " 0 samples from byte 1024"},  // past the end
      {'m', {}, 598, 1000, true, " 2 samples from byte 598"},
      // 'L' and 'l' get the count asked, past the file's end too.
      {'L', {'L', 0xD2, 0x04, 1, 0x64, 0x00, 0x0A, 0x00, 0, 0, 0}, 0, 0, true, " 5 samples from byte 100"},
      {'L', {'L', 0xD2, 0x04, 1, 0x4A, 0x02, 0x14, 0x00, 0, 0, 0}, 0, 0, true, " 10 samples from byte 586"},
      {'L', {'L', 0xD2, 0x04, 1, 0, 0, 0x14, 0x00, 0, 0, 0}, 0, 0, false, " 10 samples from byte 0"},
      {'l', {}, 0, 1000, true, " 500 samples from byte 0"},
      {'l', {}, 0, 8, false, " 4 samples from byte 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    AnsweringLogger a;
    if (c.archive) a.WriteArchive(300, 0);
    a.h.channel->Packets().statusChannel = 1;
    ASSERT_EQ(a.Answer(std::islower(c.letter) ? familyB(a.identity, c.letter, c.start, c.count) : c.request), 0);
    const auto& shown = a.h.panel.activities;
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [&](const std::string& t) { return t.find(c.shown) != std::string::npos; }));
    if (std::string(c.shown).rfind(" 0 ", 0) != 0)
      EXPECT_NE(a.port->written.find(':'), std::string::npos);  // the first record went out
  }
}

TEST(PacketAnswers, UnknownLoggersGetNothing) {
  AnsweringLogger a;
  EXPECT_EQ(a.Answer({'H', 0x01, 0x00, 1, 0, 0, 0, 0, 0}), 1);       // logger number 1 is not known
  EXPECT_EQ(a.Answer({'h', 'Z', 'Z', '9', '9', '9', '9', '9', 0, 1, 0, 0, 0, 0}), 1);
  EXPECT_EQ(a.h.errors.Codes(), (std::vector<int>{66, 66}));
  EXPECT_EQ(a.h.errors.records[1].loggerId, "ZZ99999");
  EXPECT_TRUE(a.port->written.empty());
}

TEST(PacketAnswers, IdentityFromAPacketNeverLeavesTheDataFolder) {
  AnsweringLogger a;
  EXPECT_EQ(a.Answer({'h', '.', '.', '/', '.', '.', '/', 'x', 0, 1, 0, 0, 0, 0}), 1);
  ASSERT_EQ(a.h.errors.Codes(), std::vector<int>{66});
  EXPECT_EQ(a.h.errors.records[0].loggerId.find('/'), std::string::npos);
}

// ---- a call the station makes ---------------------------------------------------------------------
TEST(PacketCalls, PlainModelsAskFromWhereTheyStoppedModulo65536) {
  ChannelHarness h;
  test::FakePort& port = h.channel->Attach();
  const std::string id = "AB12345";
  CLoggerIdCodec codec;
  std::string p1, p2;
  codec.SplitId(id, p1, p2);
  const uint16_t number = codec.PartsToNumber(p1, p2);
  CallEntry entry;
  entry.LoggerId = id;
  entry.LoggerFolder = h.dir.path();
  entry.ModelCode = 96;
  h.channel->AssignCall(&entry);
  // 40,000 samples stored: the next byte wanted is 80,000, which the logger knows as
  // 80,000 - 65,536 = 14,464 (0x3880).
  const int stored = 40000;
  std::vector<uint8_t> data(size_t(stored) * 2, 0);
  CArchiveFile f;
  ASSERT_EQ(f.AppendSamples(entry.LoggerFolder, 'A', 'D', 1, 1, 4, data.data(), 2, stored), stored);
  uint8_t interval[3] = {0, 15, 0}, start[6] = {0, 0, 12, 1, 6, 24}, count[4];
  PutI32(count, stored);
  std::vector<BlockDescriptor> list = {{'A', 31, interval, 3, 1, 0}, {'A', 16, start, 6, 1, 0}, {'A', 0, count, 4, 1, 0}};
  ASSERT_EQ(f.WriteBlockList(FormatChannelFileName(entry.LoggerFolder, 'A', 'H', 1, 1), list, true), 1);
  // The logger holds 90,000 bytes: 24,464 (0x5F90) in the block's 16 bits.
  std::vector<uint8_t>& status = h.channel->LoggerHeader();
  std::fill(status.begin(), status.end(), 0);
  const uint8_t block[28] = {'H', uint8_t(number), uint8_t(number >> 8), 1, 0x90, 0x5F, 0, 0, 0, 0, 0, 0,
                             0,   0,  12, 1, 6, 24, 0xFF, 0x7F, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0};
  std::copy(block, block + 28, status.begin());
  h.channel->RequestChannelSamplesA();
  h.ctx.Advance(2000);
  EXPECT_EQ(entry.LatestDataTime, stored);  // the archive matched: all stored samples count as fetched
  const size_t at = port.written.find(':');
  ASSERT_NE(at, std::string::npos);
  char want[64];
  std::snprintf(want, sizeof want, "4C%02X%02X01%s%s000000", number & 0xFF, number >> 8, "8038", "1027");
  EXPECT_EQ(port.written.substr(at + 9, 22), want);  // 'L', number, channel 1, start, 10,000 bytes

  // The logger's records land in capture file 1; storing appends their samples once and
  // the header follows the data file.
  ASSERT_FALSE(h.channel->CapturePath1().empty());
  std::vector<uint8_t> capture;
  for (const std::vector<uint8_t>& d : {std::vector<uint8_t>{'L', 1, 0, 2, 0, 3, 0, 4, 0},
                                        std::vector<uint8_t>{'L', 5, 0, 6, 0, 7, 0, 8, 0, 9}}) {
    HexCaptureRecord r;
    r.count = uint8_t(d.size());
    r.data = d;
    uint8_t out[kHexCaptureRecordSize];
    ASSERT_TRUE(EncodeHexCaptureRecord(r, out));
    capture.insert(capture.end(), out, out + kHexCaptureRecordSize);
  }
  h.channel->CloseCaptureFile();
  {
    std::FILE* c = std::fopen(MapStoredPath(h.channel->CapturePath1()).c_str(), "wb");
    ASSERT_NE(c, nullptr);
    std::fwrite(capture.data(), 1, capture.size(), c);
    std::fclose(c);
  }
  // Alarm levels of channel 1: the lowest new sample (1) is below 2, the highest (8)
  // above 7.
  std::vector<uint8_t>& record = h.channel->LoggerRecord();
  PutF32(&record[lrec::kChannelValuesB], 2.0f);
  PutF32(&record[lrec::kChannelValuesA], 7.0f);
  record[lrec::kChannelBytesC] = 1;
  record[lrec::kChannelBytesB] = 1;
  h.channel->StoreChannelSamplesA(1);
  ASSERT_EQ(h.errors.Codes(), (std::vector<int>{57, 58}));
  const int64_t firstTime = int64_t(entry.DownloadMark) + (stored + 1) * int64_t(900);
  EXPECT_FLOAT_EQ(h.errors.records[0].args.value, 1.0f);
  EXPECT_EQ(h.errors.records[0].args.valueTime, firstTime);
  EXPECT_FLOAT_EQ(h.errors.records[1].args.value, 8.0f);
  EXPECT_EQ(h.errors.records[1].args.valueTime, firstTime + 7 * 900);
  EXPECT_EQ(h.errors.records[1].args.channel, 0);
  int64_t bytes = 0;
  f.GetKindSize(FormatChannelFileName(entry.LoggerFolder, 'A', 'D', 1, 1), 4, &bytes);
  EXPECT_EQ(bytes, (stored + 8) * 2);
  uint8_t newCount[4] = {};
  std::vector<BlockDescriptor> back = {{'A', 0, newCount, 4, 1, 0}};
  ASSERT_EQ(f.ReadBlockList(FormatChannelFileName(entry.LoggerFolder, 'A', 'H', 1, 1), back), 0);
  EXPECT_EQ(GetI32(newCount), stored + 8);
  EXPECT_EQ(entry.LatestDataTime, stored + 8);
  int16_t last[8] = {};
  f.ReadSamples(FormatChannelFileName(entry.LoggerFolder, 'A', 'D', 1, 1), 4, last, 2, stored, 8, 0);
  EXPECT_EQ(std::vector<int16_t>(last, last + 8), (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(PacketCalls, NumberedFileModelsAskAtMost15000Bytes) {
  struct {
    uint32_t bytesHeld;     // as the logger's 'J' block reports them
    const char* requested;  // start (24 bits) and count of the 'M' block, as hex on the line
  } cases[] = {
      {19998, "8813983A00"},  // 10,000 samples: the newest 7,500, 15,000 bytes from 5,000
      {14998, "0000983A00"},  // 7,500 samples: exactly 15,000
      {998, "0000E80300"},    // 500 samples: 1,000 bytes
  };
  for (const auto& c : cases) {
    ChannelHarness h;
    test::FakePort& port = h.channel->Attach();
    CLoggerIdCodec codec;
    std::string p1, p2;
    codec.SplitId("AB12345", p1, p2);
    const uint16_t number = codec.PartsToNumber(p1, p2);
    CallEntry entry;
    entry.LoggerId = "AB12345";
    entry.LoggerFolder = h.dir.path();
    entry.ModelCode = 112;
    h.channel->AssignCall(&entry);
    std::vector<uint8_t>& status = h.channel->LoggerHeader();
    std::fill(status.begin(), status.end(), 0);
    const uint8_t block[28] = {'J', uint8_t(number), uint8_t(number >> 8), 1, uint8_t(c.bytesHeld),
                               uint8_t(c.bytesHeld >> 8), 0, 0, 0, 0, 0, 0, 0, 0, 12, 1, 6, 24, 0xFF, 0x7F, 0xFF,
                               0x7F, 0, 0, 0, uint8_t(c.bytesHeld >> 16), 2, 15};
    std::copy(block, block + 28, status.begin());
    h.channel->RequestChannelSamplesA();
    h.ctx.Advance(3000);
    const size_t at = port.written.find(':');
    ASSERT_NE(at, std::string::npos) << c.bytesHeld;
    // 'M', the number, channel 1, then start low 16 bits, count, start bits 16-23.
    EXPECT_EQ(port.written.substr(at + 9 + 8, 10), c.requested) << c.bytesHeld;
    EXPECT_EQ(port.written.substr(at + 9 + 18, 2), "02") << c.bytesHeld;  // the block's file number
  }
}

// A new meter series gets the whole channel header, written from the logger's status
// block. The expected blocks are listed here one by one, in the order the header holds them.
TEST(PacketCalls, NewMeterSeriesHeaderCarriesEveryBlock) {
  struct Case {
    const char* name;
    uint8_t model;
    bool familyB;
    int archive;  // of the new series
  } cases[] = {
      {"plain, after an older series", 96, false, 2},
      {"numbered file, block B", 113, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelHarness h;
    h.channel->Attach();
    const std::string id = "AB12345";
    CLoggerIdCodec codec;
    std::string p1, p2;
    codec.SplitId(id, p1, p2);
    const uint16_t number = codec.PartsToNumber(p1, p2);
    CallEntry entry;
    entry.LoggerId = id;
    entry.LoggerFolder = h.dir.path();
    entry.ModelCode = c.model;
    h.channel->AssignCall(&entry);
    std::vector<uint8_t>& record = h.channel->LoggerRecord();
    std::fill(record.begin(), record.end(), 0);
    std::memcpy(&record[lrec::kSiteName], "North Reservoir", 15);
    std::memcpy(&record[lrec::ChannelNameAt(0)], "Flow", 4);
    CArchiveFile f;
    if (!c.familyB) {
      // An older series: ten samples that began at another time.
      std::vector<uint8_t> old(20, 0);
      ASSERT_EQ(f.AppendSamples(entry.LoggerFolder, 'A', 'D', 1, 1, 4, old.data(), 2, 10), 10);
      uint8_t interval[3] = {0, 15, 0}, start[6] = {0, 0, 0, 1, 1, 24}, count[4];
      PutI32(count, 10);
      std::vector<BlockDescriptor> list = {{'A', 31, interval, 3, 1, 0}, {'A', 16, start, 6, 1, 0},
                                           {'A', 0, count, 4, 1, 0}};
      ASSERT_EQ(f.WriteBlockList(FormatChannelFileName(entry.LoggerFolder, 'A', 'H', 1, 1), list, true), 1);
    }
    // The logger holds 8 samples of channel 1; scale words 2 and 1 are 1000 and 100, the
    // offset -5.
    std::vector<uint8_t> block;
    if (c.familyB) {
      block = {'j', 'A', 'B', '1', '2', '3', '4', '5', 0, 1, 14, 0, 0, 0, 30, 0, 10, 2, 6, 24,
               100, 0, 0xE8, 0x03, 0xFB, 0xFF, 0, 3, 0, 0, 30, 0};  // file 3, 30 minutes
    } else {
      block = {'H', uint8_t(number), uint8_t(number >> 8), 1, 16, 0, 0, 0, 9, 2, 6, 24, 0, 30, 8, 2, 6, 24,
               100, 0, 0xE8, 0x03, 0xFB, 0xFF, 0, 0, 0, 0};
    }
    std::vector<uint8_t>& status = h.channel->LoggerHeader();
    std::fill(status.begin(), status.end(), 0);
    std::copy(block.begin(), block.end(), status.begin());
    if (c.familyB)
      h.channel->RequestChannelSamplesB();
    else
      h.channel->RequestChannelSamplesA();
    h.ctx.Advance(2000);
    ASSERT_FALSE(h.channel->CapturePath1().empty());
    HexCaptureRecord r;
    r.data = {uint8_t(c.familyB ? 'l' : 'L'), 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0};
    r.count = uint8_t(r.data.size());
    uint8_t out[kHexCaptureRecordSize];
    ASSERT_TRUE(EncodeHexCaptureRecord(r, out));
    h.channel->CloseCaptureFile();
    test::WriteFileBytes(MapStoredPath(h.channel->CapturePath1()),
                         std::string(reinterpret_cast<const char*>(out), kHexCaptureRecordSize));
    if (c.familyB)
      h.channel->StoreChannelSamplesB(1);
    else
      h.channel->StoreChannelSamplesA(1);

    // The header as written: the container's 35-byte head, then {tag, sub, length} blocks.
    const std::string bytes =
        test::ReadFileBytes(MapStoredPath(FormatChannelFileName(entry.LoggerFolder, 'A', 'H', 1, c.archive)));
    std::vector<std::pair<std::pair<int, int>, std::vector<uint8_t>>> got;
    for (size_t pos = 35; pos + 4 <= bytes.size();) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data()) + pos;
      const uint16_t len = GetU16(b + 2);
      ASSERT_GT(len, 4);
      ASSERT_LE(pos + len, bytes.size());
      got.push_back({{b[0], b[1]}, std::vector<uint8_t>(b + 4, b + len)});
      pos += len;
    }
    auto padded = [](const char* text, size_t n) {
      std::vector<uint8_t> v(n, 0);
      std::memcpy(v.data(), text, std::strlen(text));
      return v;
    };
    auto at = [&](size_t from, size_t n) { return std::vector<uint8_t>(block.begin() + long(from), block.begin() + long(from + n)); };
    std::vector<uint8_t> firmware(24, 0);
    firmware[0] = 1;
    const std::vector<uint8_t> any;  // contents checked apart
    const std::vector<std::pair<std::pair<int, int>, std::vector<uint8_t>>> want = {
        {{4, 0}, padded("North Reservoir", 41)},
        {{1, c.model}, block},
        {{'A', 18}, padded("AB12345", 7)},
        {{'B', 0}, at(c.familyB ? 14 : 12, 6)},                     // series start: the logging start
        {{'A', 1}, c.familyB ? std::vector<uint8_t>(6, 1) : at(6, 6)},  // 01/01/01 01:01:01 for block B
        {{'A', 31}, c.familyB ? std::vector<uint8_t>{0, 30, 0} : std::vector<uint8_t>{0, 15, 0}},
        {{'A', 19}, {0xE8, 0x03, 100, 0}},  // scale word 2 over scale word 1
        {{'A', 20}, {0xFB, 0xFF}},
        {{'A', 16}, at(c.familyB ? 14 : 12, 6)},
        {{'A', 199}, {1}},  // scaling type 0
        {{'A', 192}, {0, 0, 0, 0}},
        {{'A', 193}, {0, 0, 0, 0}},
        {{'A', 194}, {0, 0, 0, 0}},
        {{'A', 195}, {0}},
        {{'A', 0}, {8, 0, 0, 0}},
        {{'C', 1}, any},
        {{6, 128}, any},
        {{'C', 2}, any},
        {{'A', 64}, {4}},
        {{4, 1}, padded("Flow", 41)},
        {{'A', 'D'}, padded("V4.84", 10)},
        {{'A', 'E'}, any},
        {{'A', 'F'}, any},
        {{'A', 'G'}, firmware},
    };
    ASSERT_EQ(got.size(), want.size());
    const std::map<std::pair<int, int>, size_t> sizes = {
        {{'C', 1}, 90}, {{6, 128}, 32}, {{'C', 2}, 296}, {{'A', 'E'}, 6}, {{'A', 'F'}, 6}};
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "block " << i << " " << want[i].first.first << "/" << want[i].first.second);
      EXPECT_EQ(got[i].first, want[i].first);
      if (sizes.count(want[i].first))
        EXPECT_EQ(got[i].second.size(), sizes.at(want[i].first));
      else
        EXPECT_EQ(got[i].second, want[i].second);
    }
    // The scaling block takes the status block's gain for the stored samples.
    EXPECT_FLOAT_EQ(GetF32(got[15].second.data() + Scl::kStoredGain), 10.0f);
    // The archive the next call compares with: the header count equals the data file's.
    int64_t data = 0;
    f.GetKindSize(FormatChannelFileName(entry.LoggerFolder, 'A', 'D', 1, c.archive), 4, &data);
    EXPECT_EQ(data, 16);
  }
}

// ---- pending jobs ---------------------------------------------------------------------------------
struct PendingJobFixture {
  PendingJobFixture(uint8_t model) {
    entry.LoggerId = "AB12345";
    entry.LoggerFolder = h.dir.path();
    entry.ModelCode = model;
    h.channel->AssignCall(&entry);
    path = MakeSetupFilePath(entry.LoggerFolder, entry.LoggerId);
  }
  void WriteFlags(std::vector<uint8_t> flags) {
    flags.resize(9, 0);
    CArchiveFile f;
    ASSERT_EQ(f.WriteBlock(path, kSetupTag, 255, flags.data(), 9, 1, true), 1);
  }
  std::vector<uint8_t> Flags() {
    std::vector<uint8_t> flags(9, 0xEE);
    CArchiveFile f;
    f.ReadBlock(path, kSetupTag, 255, flags.data(), 9, 1, false);
    return flags;
  }
  std::vector<int8_t> Script(int n) {
    const auto& s = h.channel->Script();
    return std::vector<int8_t>(s.begin(), s.begin() + n);
  }
  ChannelHarness h;
  CallEntry entry;
  std::string path;
};

TEST(PendingJobs, ScriptFromTheSetupFile) {
  PendingJobFixture none(60);
  EXPECT_EQ(none.h.channel->AppendPendingJobSteps(0, false), 3);
  EXPECT_EQ(none.Script(3), (std::vector<int8_t>{1, 2, 10}));

  PendingJobFixture jobs(60);
  jobs.WriteFlags({0, 1, 0, 1, 0, 1, 0, 1});
  EXPECT_EQ(jobs.h.channel->AppendPendingJobSteps(0, false), 5);
  EXPECT_EQ(jobs.Script(6), (std::vector<int8_t>{1, 60, 40, 41, 10, 3}));
}

// A scheduled call of a pending-job model downloads whatever jobs are pending besides.
TEST(PendingJobs, ScheduledCallDownloadsBesideItsJobs) {
  struct Case {
    uint8_t model;
    std::vector<uint8_t> flags;
    std::vector<int8_t> logger;  // the logger part of the script, from identify
  } cases[] = {
      {50, {0, 0, 0, 0, 0, 1}, {1, 40, 2, 10}},    // only "set the date" pending
      {10, {0, 1, 0, 0, 0, 0}, {1, 63, 2, 10}},    // entries of the paged family, then the download
      {62, {0, 0, 0, 1, 0, 0}, {1, 63, 2, 10}},    // a window of the paged family
      {65, {0, 0, 0, 0, 0, 0}, {1, 2, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.model));
    PendingJobFixture f(c.model);
    ASSERT_TRUE(test::RegisterLogger(f.h.dir.path(), "AB12345"));
    f.h.channel->Attach();
    f.WriteFlags(c.flags);
    f.entry.JobType = kJobLoggerCall;
    f.entry.DueTime = 0;
    f.h.channel->AssignCall(&f.entry);
    ASSERT_EQ(f.h.channel->StartDueCall(1000, 0), 0);
    const auto& s = f.h.channel->Script();
    const auto from = std::find(s.begin(), s.end(), int8_t(1));
    ASSERT_NE(from, s.end());
    EXPECT_EQ(std::vector<int8_t>(from, from + long(c.logger.size())), c.logger);
  }
}

TEST(PendingJobs, ClearingKeepsJobsSetMeanwhile) {
  PendingJobFixture f(50);
  f.WriteFlags({1, 1, 0, 0, 0, 0, 0, 0, 0});
  f.h.channel->AppendPendingJobSteps(0, false);
  // The operator asks for a clock job while the call runs.
  f.WriteFlags({1, 1, 0, 0, 0, 1, 0, 0, 0});
  f.h.channel->ClearPendingJobFlag(1);
  EXPECT_EQ(f.Flags(), (std::vector<uint8_t>{1, 0, 0, 0, 0, 1, 0, 0, 0}));
}

// Another program holding the setup file is waited out without stopping the rest of the
// program (each wait hands the thread back), and a lock that never comes is recorded
// without asking anyone.
TEST(PendingJobs, ClearingWaitsOutAnotherHolderOfTheSetupFile) {
  struct Case {
    const char* what;
    int64_t heldMs;  // how long the other holder keeps the lock; -1: for good
    uint8_t flagAfter;
  } cases[] = {
      {"given back", 1200, 0},
      {"never given back", -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PendingJobFixture f(50);
    f.WriteFlags({1, 1, 0, 0, 0, 0, 0, 0, 0});
    const int other = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    std::vector<int64_t> pumped;
    const int64_t start = f.h.ctx.SteadyMs();
    f.h.ctx.pump = [&] {
      pumped.push_back(f.h.ctx.SteadyMs());
      if (c.heldMs >= 0 && f.h.ctx.SteadyMs() - start >= c.heldMs) ::flock(other, LOCK_UN);
    };
    f.h.channel->ClearPendingJobFlag(1);
    const int64_t end = f.h.ctx.SteadyMs();
    f.h.ctx.pump = nullptr;
    ::close(other);

    EXPECT_EQ(f.Flags()[1], c.flagAfter);
    // The thread came back at least every half second of the wait.
    ASSERT_FALSE(pumped.empty());
    int64_t last = start, longest = 0;
    for (int64_t at : pumped) longest = std::max(longest, at - std::exchange(last, at));
    longest = std::max(longest, end - last);
    EXPECT_LE(longest, 500);
    if (c.heldMs >= 0) EXPECT_LT(end - start, c.heldMs + 600);
    // No box; a failure leaves its lines in the file-error log.
    EXPECT_TRUE(f.h.ctx.reports.empty());
    const std::string log = test::ReadFileBytes(f.h.dir / kFileErrorLog);
    if (c.heldMs >= 0) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find("The pending job could not be cleared"), std::string::npos) << log;
      EXPECT_NE(log.find("cause:12)"), std::string::npos) << log;
    }
  }
}

// The set-up read-back of the frame models goes out at 50 ms a character, as their other
// requests do.
TEST(PendingJobs, FrameModelsPaceTheSetupReadBack) {
  for (uint8_t model : {56, 60, 65}) {
    SCOPED_TRACE(int(model));
    PendingJobFixture f(model);
    test::FakePort& port = f.h.channel->Attach();
    f.h.channel->ReadLoggerSetup();
    f.h.ctx.Advance(5000);
    ASSERT_GT(port.writeTimes.size(), 2u);
    int64_t gap = INT64_MAX;
    for (size_t i = 1; i < port.writeTimes.size(); ++i) gap = std::min(gap, port.writeTimes[i] - port.writeTimes[i - 1]);
    EXPECT_GE(gap, 50);
  }
}

TEST(PendingJobs, SetupReplyIsStoredWholeOrNotAtAll) {
  for (size_t replyBytes : {size_t(238), size_t(237)}) {
    PendingJobFixture f(3);
    f.h.channel->Attach();
    f.h.channel->ReadLoggerSetup();  // the read-back's transaction makes capture file 1
    f.h.ctx.Advance(500);
    ASSERT_FALSE(f.h.channel->CapturePath1().empty());
    f.h.channel->CloseCaptureFile();
    std::vector<uint8_t> reply(replyBytes);
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = uint8_t(i);
    // As the read-back's records land in capture file 1: 32 data bytes each, then the end.
    std::FILE* c = std::fopen(MapStoredPath(f.h.channel->CapturePath1()).c_str(), "wb");
    ASSERT_NE(c, nullptr);
    for (size_t at = 0; at <= reply.size(); at += 32) {
      HexCaptureRecord rec;
      rec.type = at < reply.size() ? kHexData : kHexEnd;
      rec.address = uint16_t(at);
      rec.data.assign(reply.begin() + long(at), reply.begin() + long(std::min(at + 32, reply.size())));
      rec.count = uint8_t(rec.data.size());
      uint8_t out[kHexCaptureRecordSize];
      ASSERT_TRUE(EncodeHexCaptureRecord(rec, out));
      std::fwrite(out, 1, sizeof out, c);
    }
    std::fclose(c);
    f.h.channel->LoggerHeader()[0] = 0x5A;
    f.h.channel->StoreSetupReply();
    CArchiveFile file;
    std::vector<uint8_t> texts(128), entries(96), window(6), header(184);
    const bool stored = file.ReadBlock(f.path, kSetupTag, 1, texts.data(), 32, 4, false) == 128;
    EXPECT_EQ(stored, replyBytes == 238) << replyBytes;
    if (!stored) continue;
    ASSERT_EQ(file.ReadBlock(f.path, kSetupTag, 2, entries.data(), 4, 24, false), 96u);
    ASSERT_EQ(file.ReadBlock(f.path, kSetupTag, 3, window.data(), 6, 1, false), 6u);
    ASSERT_EQ(file.ReadBlock(MakeHourFileName(f.path), kHeaderTag, 3, header.data(), 184, 1, false), 184u);
    EXPECT_EQ(texts[0], 104);
    EXPECT_EQ(texts[127], 231);
    EXPECT_EQ(entries[0], 8);
    EXPECT_EQ(entries[95], 103);
    EXPECT_EQ(window, (std::vector<uint8_t>{232, 233, 234, 235, 236, 237}));
    EXPECT_EQ(header[0], 0x5A);  // the call's header goes to the companion for models 3 and 50
  }
}

}  // namespace
}  // namespace dh
