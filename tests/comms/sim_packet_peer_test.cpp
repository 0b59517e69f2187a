// The simulated logger's packet talk and set-up keeping, in virtual time: the
// records it sends and answers are typed by hand with their checksums worked
// out on paper.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/comms/sim_talk.h"
#include "tools/sim_logger/core/packet_peer.h"
#include "tools/sim_logger/sim_logger.h"

using namespace dh::simlog;

namespace {

// A number-family logger 0x1234 (identity text "ABC1234") with channel 1
// holding files 1 (6 bytes: samples 1, 2, 3) and 3 (the same, 5-hour interval).
struct PacketTalk : dh::test::SimTalk {
  PacketTalk() : SimTalk(Cfg()) {
    PacketConfig pc;
    pc.number = 0x1234;
    pc.identity = "ABC1234";
    pc.now = {1, 2, 3, 4, 5, 6};
    PacketFile f;
    f.data = {1, 0, 2, 0, 3, 0};
    f.lastSample = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    f.scale1 = 0x7FFF;
    f.scale2 = 0x4000;
    f.offset = 5;
    f.kind = 3;
    pc.files[{1, 1}] = f;
    f.intervalH = 5;
    f.intervalM = 0;
    pc.files[{1, 3}] = f;
    auto p = std::make_unique<PacketPeer>(pc);
    peer = p.get();
    log.AddExtension(std::move(p));
  }
  static LoggerConfig Cfg() {
    LoggerConfig c;
    c.model = 112;
    c.replyAck = 0;
    return c;
  }
  PacketPeer* peer = nullptr;
};

// 'G', "ABC1234", flags 0x20 (identity as text), request kind 0.
const std::string kAnnounce =
    ":20000000474142433132333400000000000020" + std::string(34, '0') + "E9\r";

}  // namespace

TEST(SimPacketPeer, AnnouncementAndItsFaults) {
  const struct {
    const char* name;
    void (*arm)(PacketFaults&);
    std::string want;
  } cases[] = {
      {"plain", [](PacketFaults&) {}, kAnnounce},
      {"bad sum", [](PacketFaults& f) { f.badSum = true; },
       ":20000000474142433132333400000000000020" + std::string(34, '0') + "EA\r"},
      {"type 3", [](PacketFaults& f) { f.typeThree = true; },
       ":20000003474142433132333400000000000020" + std::string(34, '0') + "E6\r"},
      {"40 bytes", [](PacketFaults& f) { f.fortyBytes = true; },
       ":28000000474142433132333400000000000020" + std::string(50, '0') + "E1\r"},
      {"unknown identity", [](PacketFaults& f) { f.unknownIdentity = true; },
       ":2000000047" + std::string("5A5A5A5A5A5A5A5A") + "0000000000" + "2000" + std::string(32, '0') + "A9\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketTalk l;
    c.arm(l.peer->faults());
    l.peer->Announce(l.log);
    EXPECT_EQ(l.log.TakeOutput(), c.want);
    // A fault holds for one packet only, but an unknown identity stays.
    l.peer->Announce(l.log);
    if (std::string(c.name) != "unknown identity") EXPECT_EQ(l.log.TakeOutput(), kAnnounce);
  }
}

TEST(SimPacketPeer, SplitRecordComesInTwoWritesAndSeveralComeInOne) {
  PacketTalk l;
  l.Wait(0);
  l.peer->faults().splitAt = 5;
  l.peer->Announce(l.log);
  EXPECT_EQ(l.log.TakeOutput(), ":2000");
  EXPECT_EQ(l.Wait(100), "");
  EXPECT_EQ(l.Wait(100), kAnnounce.substr(5));

  Bytes g(32, 0);
  g[0] = 'G';
  l.peer->SendTogether(l.log, {g, g});
  const std::string gRecord = ":2000000047" + std::string(62, '0') + "99\r";
  EXPECT_EQ(l.log.TakeOutput(), gRecord + gRecord);
}

TEST(SimPacketPeer, AnswersStatusAndSampleRequestsFromItsFiles) {
  const struct {
    const char* name;
    std::string request;
    std::string answer;
  } cases[] = {
      // 'H' for logger 0x1234 channel 1: the newest file, 6 bytes held, the
      // clock, last sample, scale words 7FFF and 4000, offset 5, kind 3.
      {"H", ":0900000048341201000000000068\r",
       ":1C000000483412010600010203040506112233445566FF7F00400500030000000F\r"},
      // 'M' for 1,000 bytes from 2 in file 3: the 4 bytes there are; then, asked for
      // address 6, the end.
      {"M", ":0B0000004D3412010200E80300030071\r", ":050002004D02000300A7\r"},
      {"M, next", ":0B0000004D3412010200E80300030071\r:03000000410600B6\r",
       ":050002004D02000300A7\r:00000001FF\r"},
      // A request for another logger gets nothing.
      {"other logger", ":0900000048FFFF010000000000B0\r", ""},
      // The wake before a request is taken quietly.
      {"after wake", "*****VOK1S:0900000048341201000000000068\r",
       ":1C000000483412010600010203040506112233445566FF7F00400500030000000F\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketTalk l;
    EXPECT_EQ(l.Ask(c.request), c.answer);
  }
}

TEST(SimPacketPeer, RequestArrivingInPiecesIsAnsweredOnce) {
  const std::string req = ":0900000048341201000000000068\r";
  for (size_t cut = 1; cut < req.size(); ++cut) {
    SCOPED_TRACE(cut);
    PacketTalk l;
    std::string said = l.Ask(req.substr(0, cut));
    said += l.Ask(req.substr(cut));
    EXPECT_EQ(said, ":1C000000483412010600010203040506112233445566FF7F00400500030000000F\r");
  }
}

TEST(SimPacketPeer, FileStatusBlockCarriesFileAndInterval) {
  PacketTalk l;
  // 'J' for the newest file: 6 - 2 bytes held, file 3, 5 hours = 300 minutes -> 44.
  const Bytes j = l.peer->StatusBlock({'J', 0x34, 0x12, 1, 0, 0, 0, 0, 0});
  ASSERT_EQ(j.size(), 28u);
  EXPECT_EQ(j[4], 4);
  EXPECT_EQ(j[5], 0);
  EXPECT_EQ(j[25], 0);
  EXPECT_EQ(j[26], 3);
  EXPECT_EQ(j[27], 44);
  // A channel without files: zeros from byte 4 on.
  const Bytes none = l.peer->StatusBlock({'H', 0x34, 0x12, 2, 0, 0, 0, 0, 0});
  EXPECT_EQ(none, (Bytes {'H', 0x34, 0x12, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SimPacketPeer, LowSixteenBitStartIsTheLatestOffsetWithThoseBits) {
  PacketTalk l;
  PacketFile big;
  big.data.assign(0x10004, 0);
  big.data[0x10002] = 0xAB;
  l.peer->config().files.clear();
  l.peer->config().files[{1, 1}] = big;
  // 'L' from 2 for 2 bytes: the sample at 0x10002, sent at address 0002; asked for
  // address 4, the end.
  EXPECT_EQ(l.Ask(":0B0000004C341201020002000000005E\r"), ":030002004CAB0004\r");
  EXPECT_EQ(l.Ask(":03000000410400B8\r"), ":00000001FF\r");
}

TEST(SimPacketPeer, TakesTheBaseAnswersToItsOwnRequests) {
  PacketTalk l;
  l.peer->AskSamples(l.log, 'L', 1, 0, 4, 0);
  EXPECT_EQ(l.log.TakeOutput(), ":0B0000004C341201000004000000005E\r");
  // Samples 1 and 2 at address 0: acknowledged with 'A' and the next address 4.
  EXPECT_EQ(l.Ask(":050000004C01000200AC\r"), ":03000000410400B8\r");
  EXPECT_FALSE(l.peer->baseSamplesEnded());
  EXPECT_EQ(l.Ask(":00000001FF\r"), "");
  EXPECT_TRUE(l.peer->baseSamplesEnded());
  EXPECT_EQ(l.peer->baseSamples(), (Bytes {1, 0, 2, 0}));

  l.peer->AskStatus(l.log, 'H', 1, 0);
  l.log.TakeOutput();
  const std::string status = ":1C000000483412010600010203040506112233445566FF7F00400500030000000F\r";
  EXPECT_EQ(l.Ask(status), "");
  ASSERT_EQ(l.peer->baseStatus().size(), 28u);
  EXPECT_EQ(l.peer->baseStatus()[4], 6);
}

TEST(SimPacketPeer, KeepsTheSetUpWrittenAndReadsItBack) {
  LoggerConfig c;
  c.model = 1;
  c.replyAck = 0;
  c.recordAck = 0;
  SimLogger log(c);
  auto p = std::make_unique<PacketPeer>(PacketConfig {});
  PacketPeer* peer = p.get();
  log.AddExtension(std::move(p));
  int64_t t = 0;
  const auto feed = [&](const std::string& s) {
    log.Feed(s, t += 10);
    return log.TakeOutput();
  };
  // Power window 0 from 23:00 to 01:00, flag 1.
  feed(".VOK10Z");
  feed(":080000000B00010000170001D4\r:00000001FF\r");
  // The clock at 12:30:45.
  feed(".VOK10Z");
  feed(":0A0000000A00303030302D1E0C00D5\r:00000001FF\r");
  EXPECT_EQ(peer->setup().window, (std::array<uint8_t, 6> {1, 0, 0, 23, 0, 1}));
  EXPECT_EQ(peer->setup().clock, (std::array<uint8_t, 3> {45, 30, 12}));
  // The read-back: 238 bytes; the last record holds bytes 224-237, the window at 232.
  std::string said;
  for (char ch : std::string(".GSM10G")) said += feed(std::string(1, ch));
  EXPECT_NE(said.find(":0E00E0000000000000000000010000170001F9"), std::string::npos) << said;
}

namespace {

// A logger of the given model with a packet peer, fed in virtual time.
struct SetUpTalk : dh::test::SimTalk {
  explicit SetUpTalk(int model, Bytes memory = {}) : SimTalk(Cfg(model, std::move(memory)), 0) {
    auto p = std::make_unique<PacketPeer>(PacketConfig {});
    peer = p.get();
    log.AddExtension(std::move(p));
  }
  static LoggerConfig Cfg(int model, Bytes memory) {
    LoggerConfig c;
    c.model = model;
    c.replyAck = 0;
    c.memory = std::move(memory);
    return c;
  }
  std::string Feed(const std::string& s) { return Ask(s); }
  // The bytes one at a time, as a paced line brings them.
  std::string Trickle(const std::string& s) {
    std::string said;
    for (char ch : s) said += Feed(std::string(1, ch));
    return said;
  }
  PacketPeer* peer = nullptr;
};

// The two-byte running check of the binary frames, worked as the frame format
// describes it: sum and total of the running sums, first = -(sum + total).
std::pair<uint8_t, uint8_t> FrameCheck(const Bytes& b) {
  uint8_t sum = 0, total = 0;
  for (uint8_t x : b) {
    sum = uint8_t(sum + x);
    total = uint8_t(total + sum);
  }
  return {uint8_t(-(sum + total)), total};
}

// A SYN data frame of type 128 at address 0 carrying data (none of whose bytes,
// counts or checks need stuffing in the cases below), then EOT CR.
std::string SynDataFrame(const Bytes& data) {
  Bytes body = {0x80, 0, 0, 0, uint8_t(data.size()), uint8_t(data.size() >> 8), 0};
  body.insert(body.end(), data.begin(), data.end());
  const auto [c1, c2] = FrameCheck(body);
  body.push_back(c1);
  body.push_back(c2);
  return "\x16" + std::string(body.begin(), body.end()) + "\x04\r";
}

const std::string kBscHead = std::string("....VOKBSC\x16", 11);

}  // namespace

TEST(SimPacketPeer, FrameItemsBecomeTheLoggersState) {
  // The entries frame: 'c', eight entries, four texts, eight windows of start
  // minute, start hour and length (window 0 23:00 for 120 minutes, window 7
  // 06:30 for 90).
  Bytes c(193, 0);
  c[0] = 'c';
  for (int i = 0; i < 8; ++i) c[1 + 4 * i] = uint8_t(i + 1);
  c[33] = 'N';
  c[129] = 'S';
  c[161] = 0, c[162] = 23, c[163] = 120;
  c[189] = 30, c[190] = 6, c[191] = 90;
  PacketSetup s;
  EXPECT_TRUE(TakeFrameItems(s, c));
  EXPECT_EQ(s.entries[0], 1);
  EXPECT_EQ(s.entries[28], 8);
  EXPECT_EQ(s.entries[32], 0);  // entries 9-24 are not in the frame
  EXPECT_EQ(s.texts[0], 'N');
  EXPECT_EQ(s.texts[96], 'S');
  EXPECT_EQ(s.frameWindows[0], (std::array<uint8_t, 4> {0, 23, 120, 0}));
  EXPECT_EQ(s.frameWindows[7], (std::array<uint8_t, 4> {30, 6, 90, 0}));
  EXPECT_EQ(s.window, (std::array<uint8_t, 6> {1, 0, 0, 23, 0, 1}));  // 23:00 to 01:00
  EXPECT_EQ(s.frameWrites, 1);

  // The clock and the date, then the padding.
  PacketSetup t;
  EXPECT_TRUE(TakeFrameItems(t, {'d', 0, '0', '0', '0', '0', 45, 30, 12, 0, '_'}));
  EXPECT_TRUE(TakeFrameItems(t, {1, 45, 30, 12, 14, 12, 126, '_', '_'}));
  EXPECT_EQ(t.clock, (std::array<uint8_t, 3> {45, 30, 12}));
  EXPECT_EQ(t.date, (std::array<uint8_t, 6> {45, 30, 12, 14, 12, 126}));

  // Set-up items, the per-channel ones by channel; an unknown code ends the frame.
  Bytes items = {'A', 2, 3, 0, 0, 64, 2, 0x25, 16, 1, 2, 3, 4, 5, 149, 31, 0x10, 0x0E, 7, 35, 1, 28, 'D', 2, 0x30, 9};
  Bytes e(18, 0);
  e[0] = 'e', e[1] = 1, e[3] = 8, e[4] = 0x34, e[5] = 0x12;
  items.insert(items.end(), e.begin(), e.end());
  items.push_back(77);
  items.push_back(0);
  PacketSetup u;
  EXPECT_FALSE(TakeFrameItems(u, items));
  EXPECT_EQ(u.items.at({'A', 2}), (Bytes {2, 3, 0, 0}));
  EXPECT_EQ(u.items.at({64, 2}), (Bytes {2, 0x25}));
  EXPECT_EQ(u.items.at({16, 0}), (Bytes {1, 2, 3, 4, 5, 149}));
  EXPECT_EQ(u.items.at({31, 0}), (Bytes {0x10, 0x0E, 7}));
  EXPECT_EQ(u.items.at({35, 0}), (Bytes {1}));
  EXPECT_EQ(u.items.at({28, 0}), Bytes {});
  EXPECT_EQ(u.items.at({'D', 2}), (Bytes {2, 0x30, 9}));
  EXPECT_EQ(u.items.at({'e', 1}).size(), 17u);
  EXPECT_EQ(u.items.at({'e', 1})[3], 0x34);
  EXPECT_EQ(u.items.size(), 8u);
  EXPECT_EQ(u.itemFrames, 1);

  // An item cut short is not taken.
  PacketSetup v;
  EXPECT_FALSE(TakeFrameItems(v, {1, 45, 30}));
  EXPECT_EQ(v.dateWrites, 0);
}

TEST(SimPacketPeer, SetUpRepliesLayTheStateOutAtTheirOffsets) {
  PacketSetup s;
  // Window 0 from 23:00 to 01:00 as 'Z' item 11; entry 1 of channel type 7.
  TakeSetupItem(s, {11, 0, 1, 0, 0, 23, 0, 1});
  Bytes z(226, 0);
  z[0] = 9;
  z[2] = 7, z[3] = 0, z[4] = 0x21, z[5] = 0x43;
  for (int i = 0; i < 32; ++i) z[98 + 96 + i] = uint8_t('a' + i % 26);  // text 4, 32 characters
  TakeSetupItem(s, z);

  const Bytes r238 = SetupReply238(s);
  ASSERT_EQ(r238.size(), 238u);
  EXPECT_EQ(Bytes(r238.begin() + 8, r238.begin() + 12), (Bytes {7, 0, 0x21, 0x43}));
  EXPECT_EQ(r238[104 + 96], 'a');
  EXPECT_EQ(r238[104 + 127], 'f');
  EXPECT_EQ(Bytes(r238.begin() + 232, r238.end()), (Bytes {1, 0, 0, 23, 0, 1}));

  // 200 bytes: the 193-byte frame after 7 bytes: 'c' at 7, entries at 8 + 4i, texts
  // at 40 + 32i, windows at 168 + 4j with their length in minutes (23:00 to 01:00 is 120).
  const Bytes r200 = SetupReply200(s);
  ASSERT_EQ(r200.size(), 200u);
  EXPECT_EQ(r200[7], 'c');
  EXPECT_EQ(Bytes(r200.begin() + 8, r200.begin() + 12), (Bytes {7, 0, 0x21, 0x43}));
  EXPECT_EQ(r200[40 + 96], 'a');
  EXPECT_EQ(r200[40 + 96 + 31], 'f');  // the text's last character, right before window 0
  EXPECT_EQ(Bytes(r200.begin() + 168, r200.begin() + 172), (Bytes {0, 23, 120, 0}));
  EXPECT_EQ(Bytes(r200.begin() + 172, r200.end()), Bytes(28, 0));

  // A window whose flag is not 1 has no length.
  TakeSetupItem(s, {11, 0, 0, 0, 0, 23, 0, 1});
  EXPECT_EQ(SetupReply200(s)[170], 0);
}

TEST(SimPacketPeer, FrameLoggersTakeWFramesAndAnswerG) {
  // 'W' with selector 0, unacknowledged: the logger says "W", then takes the date item.
  const Bytes w = {2, 0, 0, 0, 3, 0, 'W', 0};
  SetUpTalk l(60);
  const auto [w1, w2] = FrameCheck(w);
  EXPECT_EQ(l.Trickle(kBscHead + std::string(w.begin(), w.end()) + char(w1) + char(w2) + "\x04\r"), "W");
  l.Feed(SynDataFrame({1, 45, 30, 12, 14, 12, 126, '_'}));
  EXPECT_EQ(l.peer->setup().date, (std::array<uint8_t, 6> {45, 30, 12, 14, 12, 126}));
  EXPECT_EQ(l.peer->setup().dateWrites, 1);

  // 'G', unacknowledged: the set-up in SYN blocks; model 60 gives 200 bytes
  // and model 56 238 (the 238-byte layout puts the window's end hour 1 last).
  TakeSetupItem(l.peer->setup(), {11, 0, 1, 0, 0, 23, 0, 1});
  const Bytes g = {2, 0, 0, 0, 2, 0, 'G'};
  const auto [g1, g2] = FrameCheck(g);
  const std::string ask = kBscHead + std::string(g.begin(), g.end()) + char(g1) + char(g2) + "\x04\r";
  const std::string said = l.Feed(ask);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said[0], '\x16');
  EXPECT_NE(said.find(std::string("\x00\x17\x78\x00", 4)), std::string::npos);  // 23:00 for 120 minutes
  EXPECT_EQ(l.peer->SetupReply(60).size(), 200u);
  EXPECT_EQ(l.peer->SetupReply(56).size(), 238u);
  EXPECT_EQ(l.peer->SetupReply(62).size(), 200u);
  EXPECT_EQ(l.peer->SetupReply(61).size(), 238u);
}

TEST(SimPacketPeer, DateWrittenAfterVokWLandsInItsState) {
  const std::string date = ":06005A00001E0C0E0C1A42\r";  // address 90: 00 1E 0C 0E 0C 1A
  const struct {
    int model;
    const char* command;
  } cases[] = {{1, "VOK10w"}, {3, "VOK20w"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    SetUpTalk l(c.model);
    EXPECT_EQ(l.Trickle(c.command), "u");
    // Acknowledged, then answered with the end record alone.
    EXPECT_EQ(l.Feed(date), "\x06:00000001FF\r");
    EXPECT_EQ(l.peer->setup().date, (std::array<uint8_t, 6> {0x00, 0x1E, 0x0C, 0x0E, 0x0C, 0x1A}));
    EXPECT_EQ(l.peer->setup().dateWrites, 1);
  }
  // A VOK20 memory read still reads memory: 4 bytes from 4.
  SetUpTalk r(3, {0, 1, 2, 3, 0xAB, 0xCD, 0xEF, 0x01});
  EXPECT_EQ(r.Feed("VOK20w"), "u");
  EXPECT_EQ(r.Feed(":080000000400000004000000F0\r"), "\x06");
  EXPECT_EQ(r.Feed(":00000001FF\r"), ":04000400ABCDEF0190\r:00000001FF\r");
  EXPECT_EQ(r.peer->setup().dateWrites, 0);
  // The wake and the VOK20 commands pass as before.
  EXPECT_EQ(r.Trickle("*VOK1S"), "");
  EXPECT_FALSE(r.Trickle("VOK20H").empty());
}
