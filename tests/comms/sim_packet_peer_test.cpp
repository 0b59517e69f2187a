// The simulated logger's packet talk and set-up keeping, in virtual time: the
// records it sends and answers are typed by hand with their checksums worked
// out on paper.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tools/sim_logger/core/packet_peer.h"
#include "tools/sim_logger/sim_logger.h"

using namespace dh::simlog;

namespace {

// A number-family logger 0x1234 (identity text "ABC1234") with channel 1
// holding files 1 (6 bytes: samples 1, 2, 3) and 3 (the same, 5-hour interval).
struct PacketTalk {
  PacketTalk() : log(Cfg()) {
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
  std::string Ask(const std::string& bytes) {
    t += 10;
    log.Feed(bytes, t);
    return log.TakeOutput();
  }
  std::string Wait(int64_t ms) {
    t += ms;
    log.Tick(t);
    return log.TakeOutput();
  }
  SimLogger log;
  PacketPeer* peer = nullptr;
  int64_t t = 1000;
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
      // 'M' for 1,000 bytes from 2 in file 3: the 4 bytes there are, then the end.
      {"M", ":0B0000004D3412010200E80300030071\r", ":050002004D02000300A7\r:00000001FF\r"},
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
  // 'L' from 2 for 2 bytes: the sample at 0x10002, sent at address 0002.
  EXPECT_EQ(l.Ask(":0B0000004C341201020002000000005E\r"), ":030002004CAB0004\r:00000001FF\r");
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
