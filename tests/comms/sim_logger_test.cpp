// The simulated logger's core in-process: requests typed byte by byte from the
// protocol tables, and the replies checked against bytes worked out by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/comms/sim_talk.h"
#include "tests/comms/sim_test_util.h"
#include "tests/test_util.h"
#include "tools/sim_logger/sim_logger.h"

using namespace dh::simlog;

namespace {

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Hex digits of bytes, upper-case, as a record carries them.
std::string Digits(const Bytes& b) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

Bytes Ramp(size_t n, int from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + long(from), b.begin() + long(from + n)); }

using Talk = dh::test::SimTalk;

LoggerConfig Cfg(int model, Bytes header = {}, Bytes memory = {}, int replyAck = -1, int recordAck = -1) {
  LoggerConfig c;
  c.model = model;
  c.header = std::move(header);
  c.memory = std::move(memory);
  c.replyAck = replyAck;
  c.recordAck = recordAck;
  return c;
}

// Splits Intel-HEX text into its records (each from ':' up to its CR).
std::vector<std::string> Records(const std::string& text) {
  std::vector<std::string> r;
  size_t at = 0;
  while ((at = text.find(':', at)) != std::string::npos) {
    size_t cr = text.find('\r', at);
    r.push_back(text.substr(at, cr == std::string::npos ? std::string::npos : cr - at));
    at = cr == std::string::npos ? text.size() : cr;
  }
  return r;
}

// The 74-byte header 0, 1, ..., 73 as three records and the end record; the
// checksums worked by hand: 0x20 + 496 -> F0, 0x20 + 0x20 + 1520 -> D0,
// 0x0A + 0x40 + 685 -> 09.
const Bytes kHeader74 = Ramp(74);
const std::vector<std::string> kHeader74Records = {
    ":20000000" + Digits(Slice(kHeader74, 0, 32)) + "F0",
    ":20002000" + Digits(Slice(kHeader74, 32, 32)) + "D0",
    ":0A004000" + Digits(Slice(kHeader74, 64, 10)) + "09",
    ":00000001FF",
};

}  // namespace

TEST(SimLoggerFamilies, ModelCodesPickTheRequestFamily) {
  const struct {
    int model;
    Family family;
    size_t header;
  } cases[] = {
      {0, Family::Vok10, 74},     {1, Family::Vok10, 74},      {144, Family::Vok10, 74},
      {3, Family::Vok20, 184},    {50, Family::Vok20, 184},    {49, Family::Vok50, 224},
      {53, Family::Vok40, 224},   {10, Family::BscPaged, 384}, {61, Family::BscPaged, 384},
      {62, Family::BscPaged, 384}, {11, Family::Bsc, 426},     {66, Family::Bsc, 426},
      {56, Family::Bsc, 426},     {12, Family::Bsc, 426},      {58, Family::BscAck, 400},
      {59, Family::BscUnit, 1600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(FamilyOfModel(c.model), c.family);
    EXPECT_EQ(HeaderSizeOf(FamilyOfModel(c.model)), c.header);
  }
}

TEST(SimLoggerHex, HeaderWithoutAcknowledgementComesWhole) {
  Talk l(Cfg(1, kHeader74, {}, 0, 0));
  const std::string said = l.Ask(".VOK10H\r");
  EXPECT_EQ(Records(said), kHeader74Records);
  EXPECT_EQ(said.back(), '\r');
  ASSERT_EQ(l.log.heard().size(), 1u);
  EXPECT_EQ(l.log.heard()[0].what, ".VOK10H");
  EXPECT_FALSE(l.log.Busy());
}

TEST(SimLoggerHex, AcknowledgedHeaderGoesOneRecordAtATime) {
  // A recorded conversation: what the base sends, and what the logger answers.
  Talk l(Cfg(1, kHeader74));
  const auto& r = kHeader74Records;
  const struct {
    std::string send;
    std::string answer;
  } talk[] = {
      {".VOK10H", r[0] + "\r"},
      {"\x06\r", r[1] + "\r"},
      {"\x15\r", r[1] + "\r"},  // NAK: the same record again
      {"\x06\r", r[2] + "\r"},
      {"\x06\r", r[3] + "\r"},
      {"\x06\r", ""},
      {"\x06", ""},  // a stray ACK after the end is nothing
  };
  for (const auto& step : talk) {
    SCOPED_TRACE(step.send);
    EXPECT_EQ(l.Ask(step.send), step.answer);
  }
  EXPECT_FALSE(l.log.Busy());
}

TEST(SimLoggerHex, AcknowledgedReplyAfterSilenceAbortAndNewRequest) {
  Talk l(Cfg(1, kHeader74));
  EXPECT_EQ(l.Ask(".VOK10H"), kHeader74Records[0] + "\r");
  EXPECT_EQ(l.Wait(2999), "");
  EXPECT_EQ(l.Wait(1), kHeader74Records[0] + "\r");  // no answer in 3 s: sent again
  EXPECT_EQ(l.Ask("t"), "");                          // the base station stops the transfer
  EXPECT_FALSE(l.log.Busy());
  EXPECT_EQ(l.Wait(5000), "");
  // A new request in the middle of a reply starts over.
  EXPECT_EQ(l.Ask(".VOK10H"), kHeader74Records[0] + "\r");
  EXPECT_EQ(l.Ask(".VOK10H"), kHeader74Records[0] + "\r");
  // Resends are limited: four, then the logger gives up.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.Wait(3000), kHeader74Records[0] + "\r");
  EXPECT_EQ(l.Wait(3000), "");
  EXPECT_FALSE(l.log.Busy());
}

TEST(SimLoggerHex, MemoryReadWithParameterRecord) {
  // .VOK10w: marker 'u', a parameter record {start 0x0100, count 40}, low bytes
  // first; its checksum 0x04 + 0x01 + 0x28 = 0x2D -> D3.
  Bytes memory(0x200, 0xEE);
  for (size_t i = 0; i < 40; ++i) memory[0x100 + i] = static_cast<uint8_t>(0x41 + i);
  Talk l(Cfg(1, {}, memory, 0, 1));
  EXPECT_EQ(l.Ask(".VOK10w\r"), "u");
  const std::string said = l.Ask(":0400000000012800D3\r");
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said[0], '\x06');  // the parameter record is acknowledged first
  // 0x20 + 0x01 + sum 0x41..0x60 (0xA10) = 0xA31 -> CF; 0x08 + 0x01 + 0x20 + sum 0x61..0x68 (0x324) -> B3.
  EXPECT_EQ(Records(said), (std::vector<std::string> {":20010000" + Digits(Slice(memory, 0x100, 32)) + "CF",
                                                      ":08012000" + Digits(Slice(memory, 0x120, 8)) + "B3",
                                                      ":00000001FF"}));
  ASSERT_EQ(l.log.heard().size(), 1u);
  EXPECT_EQ(l.log.heard()[0].what, ".VOK10w");
  EXPECT_EQ(l.log.heard()[0].data, (Bytes {0x00, 0x01, 0x28, 0x00}));
}

TEST(SimLoggerHex, Vok20ReadWaitsForTheEndRecord) {
  // VOK20w: eight parameter bytes {start 32-bit, count 32-bit}, then the end record.
  Bytes memory = Ramp(64);
  Talk l(Cfg(3, {}, memory, 0, 1));
  EXPECT_EQ(l.Ask("VOK20w\r"), "u");
  // 0x08 + 0x10 + 0x04 = 0x1C -> E4.
  EXPECT_EQ(l.Ask(":080000001000000004000000E4\r"), "\x06");
  EXPECT_EQ(Records(l.Ask(":00000001FF\r")),
            // 0x04 + 0x10 + 0x10+0x11+0x12+0x13 = 0x5A -> A6.
            (std::vector<std::string> {":04001000101112" "13A6", ":00000001FF"}));
}

TEST(SimLoggerHex, WriteTakesRecordsIntoTheHeader) {
  Talk l(Cfg(1, kHeader74, {}, 0, 1));
  EXPECT_EQ(l.Ask(".VOK10W\r"), "U");
  // Two bytes AA BB at offset 4: 0x02 + 0x04 + 0xAA + 0xBB = 0x16B -> 95.
  EXPECT_EQ(l.Ask(":02000400AABB95\r"), "\x06");
  // A record whose check fails gets NAK and changes nothing.
  EXPECT_EQ(l.Ask(":02000600CCDD00\r"), "\x15");
  ASSERT_EQ(l.log.heard().size(), 1u);
  EXPECT_EQ(l.log.heard()[0].address, 4u);
  EXPECT_EQ(l.log.heard()[0].data, (Bytes {0xAA, 0xBB}));
  EXPECT_FALSE(l.log.heard()[0].checkOk);
  // The next identification shows the new bytes.
  const auto recs = Records(l.Ask(".VOK10H\r"));
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].substr(9, 16), "00010203AABB0607");
}

TEST(SimLoggerHex, WholeMemoryReadFollowsTheHeaderPointers) {
  // .VOK10U: the header, then memory from the pointer at 64 up to the write
  // pointer at 68, or the end of memory at 66 once bit 7 of byte 70 is set.
  Bytes memory = Ramp(0x100);
  const struct {
    uint16_t first, end, write;
    uint8_t flags;
    std::vector<std::string> memoryRecords;
  } cases[] = {
      // 0x04 + 0x10 + 0x10..0x13 -> A6 (as above).
      {0x10, 0x40, 0x14, 0x00, {":04001000101112" "13A6"}},
      // wrapped: 0x10..0x12 up to 0x13: 0x03 + 0x10 + 0x33 = 0x46 -> BA.
      {0x10, 0x13, 0x30, 0x80, {":0300100010111" "2BA"}},
      // a write pointer below the first pointer gives no memory
      {0x20, 0x40, 0x10, 0x00, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Bytes header(74, 0);
    header[64] = static_cast<uint8_t>(c.first);
    header[66] = static_cast<uint8_t>(c.end);
    header[68] = static_cast<uint8_t>(c.write);
    header[70] = c.flags;
    Talk l(Cfg(1, header, memory, 0, 0));
    const auto recs = Records(l.Ask(".VOK10U\r"));
    ASSERT_EQ(recs.size(), 3 + c.memoryRecords.size() + 1);
    for (size_t i = 0; i < c.memoryRecords.size(); ++i) EXPECT_EQ(recs[3 + i], c.memoryRecords[i]);
    EXPECT_EQ(recs.back(), ":00000001FF");
  }
}

TEST(SimLoggerHex, RequestsByFamily) {
  // Which texts each family answers, and with how many header bytes.
  const struct {
    int model;
    std::string request;
    size_t headerRecords;  // data records before the end record; 0: no reply
  } cases[] = {
      {1, ".VOK10H", 3},  {1, "VOK20H", 0},   {3, "VOK20H", 6},   {3, ".VOK10H", 0},
      {49, ".VOK50h", 7}, {49, ".VOK10H", 3}, {53, ".VOK40h", 7}, {53, ".VOK10H", 0},
      {53, ".VOK40c", 7}, {1, ".VOK10Q", 0},  {3, "VOK20Q", 0},   {1, "t", 0},
      {56, ".VOK10H", 0}, {1, "BYEBYE-BYE", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + " " + c.request);
    Talk l(Cfg(c.model, {}, {}, 0, 0));
    const auto recs = Records(l.Ask(c.request + "\r"));
    if (c.headerRecords == 0) {
      EXPECT_TRUE(recs.empty());
    } else {
      ASSERT_EQ(recs.size(), c.headerRecords + 1);
      EXPECT_EQ(recs.back(), ":00000001FF");
    }
  }
}

TEST(SimLoggerHex, QueriesClockAndSignOffAreRecorded) {
  Talk l(Cfg(1));
  EXPECT_EQ(l.Ask(".VOK10Q\r"), "");
  EXPECT_EQ(l.Ask("t\r"), "");
  EXPECT_EQ(l.Ask("BYEBYE-BYE"), "");
  // Noise between requests is skipped.
  EXPECT_EQ(l.Ask("\r\nxx.VOK1"), "");
  EXPECT_EQ(l.Ask("0Q"), "");
  ASSERT_EQ(l.log.heard().size(), 4u);
  EXPECT_EQ(l.log.heard()[0].what, ".VOK10Q");
  EXPECT_EQ(l.log.heard()[0].letter, 'Q');
  EXPECT_EQ(l.log.heard()[1].what, "t");
  EXPECT_EQ(l.log.heard()[2].what, "BYEBYE-BYE");
  EXPECT_EQ(l.log.heard()[3].what, ".VOK10Q");
  EXPECT_EQ(l.log.signOffs(), 1);
}

namespace {

// The test's own reading of SYN blocks: unstuffs each block up to its EOT and
// checks its two check bytes with a running sum of its own.
struct Block {
  int type;
  uint32_t address;
  size_t count;
  bool checkOk;
  bool operator==(const Block& o) const {
    return type == o.type && address == o.address && count == o.count && checkOk == o.checkOk;
  }
};

std::ostream& operator<<(std::ostream& os, const Block& b) {
  return os << "{type " << b.type << " at " << b.address << " count " << b.count << (b.checkOk ? "" : " bad") << "}";
}

std::vector<Block> Blocks(const std::string& said) {
  std::vector<Block> out;
  size_t at = 0;
  while ((at = said.find('\x16', at)) != std::string::npos) {
    Bytes u;
    size_t i = at + 1;
    for (; i < said.size() && said[i] != '\x04'; ++i) {
      if (said[i] == '\x10' && i + 1 < said.size())
        u.push_back(static_cast<uint8_t>(said[++i] - 32));
      else
        u.push_back(static_cast<uint8_t>(said[i]));
    }
    at = i;
    if (u.size() < 7) continue;
    Block b {u[0], u[1] | (u[2] << 8) | (uint32_t(u[3]) << 16), 0, false};
    const size_t cb = b.type == 64 ? 2 : b.type == 128 ? 3 : 1;
    for (size_t k = 0; k < cb; ++k) b.count |= size_t(u[4 + k]) << (8 * k);
    uint8_t sum = 0, total = 0;
    for (size_t k = 0; k + 2 < u.size(); ++k) {
      sum = uint8_t(sum + u[k]);
      total = uint8_t(total + sum);
    }
    b.checkOk = u.size() == 4 + cb + b.count + 2 && uint8_t(u[u.size() - 2] + sum + total) == 0 &&
                u.back() == total;
    out.push_back(b);
  }
  return out;
}

// The base station's acknowledgement of a block: SYN, 3, address (3), 1, ACK, check, EOT CR.
std::string AckFrame(uint32_t address) {
  const Bytes body = {3, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), 1, 6};
  uint8_t sum = 0, total = 0;
  for (uint8_t b : body) {
    sum = uint8_t(sum + b);
    total = uint8_t(total + sum);
  }
  std::string s = "\x16";
  auto put = [&](uint8_t b) {
    if (b == 4 || b == 13 || b == 16 || b == 22)
      s += {'\x10', char(b + 32)};
    else
      s += char(b);
  };
  for (uint8_t b : body) put(b);
  put(uint8_t(-(sum + total)));
  put(total);
  return s + "\x04\r";
}

// Acknowledges every block until the logger has nothing more to say.
std::vector<Block> DriveAcked(Talk& l, std::string said) {
  std::vector<Block> all;
  for (int guard = 0; guard < 100 && !said.empty(); ++guard) {
    const auto got = Blocks(said);
    all.insert(all.end(), got.begin(), got.end());
    if (got.empty()) break;
    said = l.Ask(AckFrame(got.back().address + uint32_t(got.back().count)));
  }
  return all;
}

const std::string kBscPrefix = "....VOKBSC";

// 'H' with P0 = 2 and selector 0: check over 02 00 00 00 03 02 48 00 -> FF B2.
const std::string kBscH = kBscPrefix + B({0x16, 0x02, 0x00, 0x00, 0x00, 0x03, 0x02, 0x48, 0x00, 0xFF, 0xB2, 0x04, 0x0D});
// The same with P0 = 0 (no acknowledgements): check 07 AC.
const std::string kBscHNoAck =
    kBscPrefix + B({0x16, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x48, 0x00, 0x07, 0xAC, 0x04, 0x0D});
// 'w' of 3 bytes at 0x100: the length 13 goes stuffed as 10 2D; check D9 9B.
const std::string kBscW3 = kBscPrefix + B({0x16, 0x02, 0x00, 0x00, 0x00, 0x10, 0x2D, 0x02, 0x77, 0x00, 0x00, 0x00,
                                           0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xD9, 0x9B, 0x04, 0x0D});

}  // namespace

TEST(SimLoggerBsc, MemoryReadInBlocksWithPerBlockAcknowledgement) {
  // Memory at 0x100 holds 0D 10 16, each of which goes stuffed.
  Bytes memory(0x200, 0);
  memory[0x100] = 0x0D;
  memory[0x101] = 0x10;
  memory[0x102] = 0x16;
  Talk l(Cfg(56, {}, memory));
  // The 12-byte lead-in at 0 (check 58 9C), then the three bytes at 12 (check 01 BD).
  const std::string leadIn = B({0x16, 0x00, 0x00, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x58, 0x9C,
                                0x04, 0x0D});
  const std::string block1 = B({0x16, 0x00, 0x0C, 0x00, 0x00, 0x03, 0x10, 0x2D, 0x10, 0x30, 0x10, 0x36, 0x01, 0xBD, 0x04, 0x0D});
  const std::string last = B({0x16, 0x01, 0x0F, 0x00, 0x00, 0x00, 0xAF, 0x41, 0x04, 0x0D});
  const struct {
    std::string send, answer;
  } talk[] = {
      {kBscW3, leadIn},
      // ACK up to 12 (check 94 56): the data block.
      {B({0x16, 0x03, 0x0C, 0x00, 0x00, 0x01, 0x06, 0x94, 0x56, 0x04, 0x0D}), block1},
      // NAK for the block at 12 (check 76 65): the block again.
      {B({0x16, 0x03, 0x0C, 0x00, 0x00, 0x01, 0x15, 0x76, 0x65, 0x04, 0x0D}), block1},
      // ACK up to 15 (check 82 65): the last block, type 1, count 0, once EOT CR is in.
      {B({0x16, 0x03, 0x0F, 0x00, 0x00, 0x01, 0x06, 0x82, 0x65}), ""},
      {B({0x04, 0x0D}), last},
  };
  for (const auto& step : talk) EXPECT_EQ(l.Ask(step.send), step.answer);
  EXPECT_EQ(l.Ask(B({0x16, 0x03, 0x0F, 0x00, 0x00, 0x01, 0x06, 0x82, 0x65, 0x04, 0x0D})), "");
  EXPECT_FALSE(l.log.Busy());
  ASSERT_EQ(l.log.heard().size(), 1u);
  EXPECT_EQ(l.log.heard()[0].what, "VOKBSC w");
  EXPECT_EQ(l.log.heard()[0].data, (Bytes {0x02, 0x77, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}));
}

TEST(SimLoggerBsc, HeaderBlocksByFamily) {
  Bytes paged4k(384, 0);
  paged4k[0] = 9;  // 4096-byte pages
  const struct {
    int model;
    Bytes header;
    std::string request;
    std::vector<Block> blocks;
  } cases[] = {
      {56, {}, kBscH, {{0, 0, 128, true}, {0, 128, 128, true}, {0, 256, 128, true}, {0, 384, 42, true}, {1, 426, 0, true}}},
      {66, {}, kBscH, {{0, 0, 128, true}, {0, 128, 128, true}, {0, 256, 128, true}, {0, 384, 42, true}, {1, 426, 0, true}}},
      // paged: a 12-byte prefix at 0, the header from 12
      {10, {}, kBscH, {{0, 0, 12, true}, {0, 12, 128, true}, {0, 140, 128, true}, {0, 268, 128, true}, {1, 396, 0, true}}},
      {62, paged4k, kBscH, {{0, 0, 12, true}, {64, 12, 384, true}, {1, 396, 0, true}}},
      {58, {}, kBscHNoAck, {{0, 0, 128, true}, {0, 128, 128, true}, {0, 256, 128, true}, {0, 384, 16, true}, {1, 400, 0, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Talk l(Cfg(c.model, c.header));
    EXPECT_EQ(DriveAcked(l, l.Ask(c.request)), c.blocks);
    EXPECT_FALSE(l.log.Busy());
  }
  // 59: 1,600 bytes in twelve blocks of 128 and one of 64.
  Talk unit(Cfg(59));
  const auto blocks = DriveAcked(unit, unit.Ask(kBscH));
  ASSERT_EQ(blocks.size(), 14u);
  EXPECT_EQ(blocks[12], (Block {0, 1536, 64, true}));
  EXPECT_EQ(blocks[13], (Block {1, 1600, 0, true}));
}

TEST(SimLoggerBsc, UnacknowledgedRequestGetsEveryBlockAtOnce) {
  Talk l(Cfg(58));
  EXPECT_EQ(Blocks(l.Ask(kBscHNoAck)).size(), 5u);
  EXPECT_FALSE(l.log.Busy());
}

TEST(SimLoggerBsc, SpoiltFrameIsRecordedButNotAnswered) {
  Talk l(Cfg(56));
  std::string bad = kBscH;
  bad[bad.size() - 4] = '\x00';  // first check byte
  EXPECT_EQ(l.Ask(bad), "");
  ASSERT_EQ(l.log.heard().size(), 1u);
  EXPECT_FALSE(l.log.heard()[0].checkOk);
  EXPECT_FALSE(l.log.Busy());
  // A frame that never ends is given up once it outgrows any request.
  Talk endless(Cfg(56));
  endless.Ask(kBscPrefix + "\x16\x02");
  endless.Ask(std::string(80000, 'x'));
  EXPECT_FALSE(endless.log.Busy());
  EXPECT_NE(Blocks(endless.Ask(kBscH)).size(), 0u);
}

TEST(SimLoggerBsc, WriteTakesTheSynDataFrame) {
  Talk l(Cfg(56));
  // 'W' with P0 = 2, selector 0: check D2 D0; the logger is ready with 'W'.
  EXPECT_EQ(l.Ask(kBscPrefix + B({0x16, 0x02, 0x00, 0x00, 0x00, 0x03, 0x02, 0x57, 0x00, 0xD2, 0xD0, 0x04, 0x0D})), "W");
  // SYN, type 128, address 0, count 3 (two data bytes and the '_'), check A3 78.
  EXPECT_EQ(l.Ask(B({0x16, 0x80, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02, 0x5F, 0xA3, 0x78, 0x04, 0x0D})), "");
  ASSERT_EQ(l.log.heard().size(), 1u);
  EXPECT_EQ(l.log.heard()[0].what, "VOKBSC W");
  EXPECT_EQ(l.log.heard()[0].data, (Bytes {0x01, 0x02, 0x5F}));
  EXPECT_TRUE(l.log.heard()[0].checkOk);
  EXPECT_FALSE(l.log.Busy());
}

TEST(SimLoggerSoh, BscWriteTakesTheSohPreambleFrame) {
  for (int model : {49, 53}) {
    SCOPED_TRACE(model);
    Talk l(Cfg(model));
    EXPECT_EQ(l.Ask(".BSC10W\r"), "U");
    // SYN x4, SOH, length 4 (data and '_') stuffed as 10 24, data 01 (stuffed 10 21) 02 03, '_',
    // EOT, then the 16-bit check: 04 + 01 + 02 + 03 + 5F = 0x69 -> FF97, low byte first.
    EXPECT_EQ(l.Ask(B({0x16, 0x16, 0x16, 0x16, 0x01, 0x10, 0x24, 0x00, 0x10, 0x21, 0x02, 0x03, 0x5F, 0x04, 0x97, 0xFF})),
              "");
    ASSERT_EQ(l.log.heard().size(), 1u);
    EXPECT_EQ(l.log.heard()[0].what, ".BSC10W");
    EXPECT_EQ(l.log.heard()[0].data, (Bytes {0x01, 0x02, 0x03}));
    EXPECT_TRUE(l.log.heard()[0].checkOk);
    EXPECT_FALSE(l.log.Busy());
  }
  // The length high byte first (00 04) is taken too: same sum, same check.
  Talk swapped(Cfg(49));
  swapped.Ask(".BSC10W");
  swapped.Ask(B({0x16, 0x16, 0x16, 0x16, 0x01, 0x00, 0x10, 0x24, 0x10, 0x21, 0x02, 0x03, 0x5F, 0x04, 0x97, 0xFF}));
  ASSERT_EQ(swapped.log.heard().size(), 1u);
  EXPECT_TRUE(swapped.log.heard()[0].checkOk);
  EXPECT_EQ(swapped.log.heard()[0].data, (Bytes {0x01, 0x02, 0x03}));
  Talk bad(Cfg(49));
  bad.Ask(".BSC10W");
  bad.Ask(B({0x16, 0x16, 0x16, 0x16, 0x01, 0x10, 0x24, 0x00, 0x10, 0x21, 0x02, 0x03, 0x5F, 0x04, 0x96, 0xFF}));
  ASSERT_EQ(bad.log.heard().size(), 1u);
  EXPECT_FALSE(bad.log.heard()[0].checkOk);
}

TEST(SimLoggerFaults, FaultPlanShapesTheReply) {
  // The unacknowledged 74-byte header: records 1-3 and the end record.
  const auto& r = kHeader74Records;
  const struct {
    const char* name;
    FaultPlan plan;
    std::vector<std::string> records;
    bool dropped;
  } cases[] = {
      {"none", {}, r, false},
      {"silent", {.silent = true}, {}, false},
      {"repeat 2", {.repeatUnit = 2}, {r[0], r[1], r[1], r[2], r[3]}, false},
      {"stop after 2", {.stopAfterUnits = 2}, {r[0], r[1]}, false},
      {"drop after 1", {.dropAfterUnits = 1}, {r[0]}, true},
      {"drop at once", {.dropAfterUnits = 0}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Talk l(Cfg(1, kHeader74, {}, 0, 0));
    l.log.faults() = c.plan;
    EXPECT_EQ(Records(l.Ask(".VOK10H\r")), c.records);
    EXPECT_EQ(l.log.LineDropped(), c.dropped);
    EXPECT_EQ(l.log.heard().size(), 1u);
    if (c.dropped) EXPECT_EQ(l.Ask(".VOK10H\r"), "");
  }
}

TEST(SimLoggerFaults, CorruptCheckOnlyOnTheFirstSending) {
  const auto& r = kHeader74Records;
  Talk l(Cfg(1, kHeader74));
  l.log.faults().corruptUnit = 2;
  EXPECT_EQ(l.Ask(".VOK10H"), r[0] + "\r");
  // Record 2 with its checksum D0 moved on to D1; after the NAK it goes right.
  EXPECT_EQ(l.Ask("\x06"), r[1].substr(0, r[1].size() - 2) + "D1\r");
  EXPECT_EQ(l.Ask("\x15"), r[1] + "\r");
  EXPECT_EQ(l.Ask("\x06"), r[2] + "\r");

  Talk bsc(Cfg(58));
  bsc.log.faults().corruptUnit = 3;
  const auto blocks = Blocks(bsc.Ask(kBscHNoAck));
  ASSERT_EQ(blocks.size(), 5u);
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].checkOk, i != 2) << i;
}

TEST(SimLoggerFaults, RepeatedBlockIsAcknowledgedAsARepeat) {
  Talk l(Cfg(56));
  l.log.faults().repeatUnit = 1;
  const auto blocks = DriveAcked(l, l.Ask(kBscH));
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks[0], blocks[1]);
  EXPECT_EQ(blocks[5], (Block {1, 426, 0, true}));
}

TEST(SimLoggerFaults, NakForARecordFromTheBase) {
  Talk l(Cfg(1, kHeader74));
  l.log.faults().nakIncoming = 1;
  EXPECT_EQ(l.Ask(".VOK10W"), "U");
  EXPECT_EQ(l.Ask(":02000400AABB95\r"), "\x15");
  EXPECT_EQ(l.Ask(":02000400AABB95\r"), "\x06");  // the same record sent again is taken
  EXPECT_EQ(l.log.heard()[0].data, (Bytes {0xAA, 0xBB}));
}

TEST(SimLoggerExtension, ClaimsUnknownInputAndHearsEveryRequest) {
  struct Probe : Extension {
    std::vector<std::string>* requests;
    size_t OnIdleInput(SimLogger& l, std::string_view pending, int64_t) override {
      if (pending.substr(0, 2) == "G?") {
        l.Say("g!");
        l.Record({"G?", 'G', {}, 0, true, 0});
        return 2;
      }
      if (pending.substr(0, 2) == "J?") {  // answered as the core answers: 01 02 at 0x0010
        l.ReplyHex('J', {1, 2}, 0x10);
        return 2;
      }
      return 0;
    }
    void OnRequest(SimLogger&, const Heard& h) override { requests->push_back(h.what); }
  };
  std::vector<std::string> requests;
  auto probe = std::make_unique<Probe>();
  probe->requests = &requests;
  Talk l(Cfg(1, kHeader74, {}, 0, 0));
  l.log.AddExtension(std::move(probe));
  EXPECT_EQ(l.Ask("G?"), "g!");
  // 0x02 + 0x10 + 0x01 + 0x02 = 0x15 -> EB.
  EXPECT_EQ(Records(l.Ask("J?")), (std::vector<std::string> {":020010000102EB", ":00000001FF"}));
  EXPECT_EQ(Records(l.Ask(".VOK10H")).size(), 4u);
  l.Ask(".VOK10W");
  l.Ask(":02000400AABB95\r");
  EXPECT_EQ(requests, (std::vector<std::string> {".VOK10H"}));
  l.Ask("t");  // the write ends when something else begins
  EXPECT_EQ(requests, (std::vector<std::string> {".VOK10H", ".VOK10W", "t"}));
  EXPECT_EQ(l.log.heard().size(), 4u);
}

TEST(SimLoggerHex, RecordsMatchSrecCat) {
  // 100 bytes at 0x1234 as srec_cat writes them with 32 data bytes a record;
  // srec_cat adds an extended address record, which a 16-bit logger has no use for.
  dh::test::TempDir dir;
  Bytes memory(0x1300, 0);
  for (size_t i = 0; i < 100; ++i) memory[0x1234 + i] = static_cast<uint8_t>(i * 7 + 3);
  {
    std::ofstream f(dir / "block.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(&memory[0x1234]), 100);
  }
  const auto run = dh::sim::RunProgram({"srec_cat", dir / "block.bin", "-binary", "-offset", "0x1234", "-o",
                                         dir / "block.hex", "-intel", "-output_block_size=32"},
                                        10000);
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> expected;
  {
    std::ifstream f(dir / "block.hex");
    std::string line;
    while (std::getline(f, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (line.rfind(":02000004", 0) != 0) expected.push_back(line);
    }
  }
  ASSERT_EQ(expected.size(), 5u);  // 32 + 32 + 32 + 4 and the end record

  Talk l(Cfg(1, {}, memory, 0, 0));
  EXPECT_EQ(l.Ask(".VOK10w"), "u");
  // {start 0x1234, count 100}: 0x04 + 0x34 + 0x12 + 0x64 = 0xAE -> 52.
  EXPECT_EQ(Records(l.Ask(":04000000341264005" "2")), expected);
}

TEST(SimLoggerExtension, MemoryModelDecidesWhatAReadSends) {
  // A model that answers every read two bytes further on and one byte short.
  struct Shifted : MemoryModel {
    Bytes Header(Family) override { return Bytes(74, 0); }
    Span Read(uint32_t address, uint32_t length) override {
      return {address + 2, Bytes(length ? length - 1 : 0, 0x11)};
    }
    void WriteHeader(uint32_t, const Bytes&) override {}
  };
  LoggerConfig cfg = Cfg(1, {}, {}, 0, 0);
  SimLogger log(cfg, std::make_unique<Shifted>());
  log.Feed(".VOK10w", 10);
  EXPECT_EQ(log.TakeOutput(), "u");
  // {start 0x0100, count 3}: 0x04 + 0x01 + 0x03 = 0x08 -> F8.
  log.Feed(":0400000000010300F8\r", 20);
  // Two bytes at 0x0102: 0x02 + 0x01 + 0x02 + 0x22 = 0x27 -> D9.
  EXPECT_EQ(Records(log.TakeOutput()), (std::vector<std::string> {":020102001111D9", ":00000001FF"}));
}

TEST(SimLoggerFaults, PlanForOneRequestLetterAndANumberOfTimes) {
  // Reads fail twice with a spoilt first record; the identification in
  // between, and the third read, go right.
  Bytes memory = Ramp(64);
  Talk l(Cfg(1, kHeader74, memory, 0, 0));
  l.log.faults() = {.onlyFor = 'w', .times = 2, .corruptUnit = 1};
  // {start 0x10, count 4}: 0x04 + 0x10 + 0x04 = 0x18 -> E8; the reply record's checksum A6 (above).
  const std::string good = ":04001000101112" "13A6";
  const std::string bad = ":04001000101112" "13A7";
  const std::vector<std::string> expected[] = {{bad, ":00000001FF"}, {bad, ":00000001FF"}, {good, ":00000001FF"}};
  for (const auto& want : expected) {
    EXPECT_EQ(Records(l.Ask(".VOK10H\r")), kHeader74Records);
    EXPECT_EQ(l.Ask(".VOK10w\r"), "u");
    EXPECT_EQ(Records(l.Ask(":0400000010000400E8\r")), want);
  }
  EXPECT_EQ(l.log.faults().times, 0);
}

TEST(SimLoggerHex, AcknowledgementByFamilyUnlessConfigured) {
  // Records sent before the first ACK: one where the family waits for each, all otherwise.
  const struct {
    int model;
    std::string request;
    int replyAck;
    size_t records;
  } cases[] = {
      {1, ".VOK10H", -1, 1}, {3, "VOK20H", -1, 1}, {49, ".VOK50h", -1, 1},
      {53, ".VOK40h", -1, 8}, {1, ".VOK10H", 0, 4}, {53, ".VOK40h", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + " " + std::to_string(c.replyAck));
    Talk l(Cfg(c.model, {}, {}, c.replyAck));
    EXPECT_EQ(Records(l.Ask(c.request + "\r")).size(), c.records);
  }
}

TEST(SimLoggerBsc, MemoryReadBlocksByFamily) {
  Bytes memory(0x200, 0x41);
  const struct {
    int model;
    std::vector<Block> blocks;
  } cases[] = {
      // a 12-byte lead-in at 0, the data addressed by its place in the reply
      {56, {{0, 0, 12, true}, {0, 12, 3, true}, {1, 15, 0, true}}},
      {59, {{0, 0, 12, true}, {0, 12, 3, true}, {1, 15, 0, true}}},
      {10, {{0, 0, 12, true}, {0, 256, 3, true}, {1, 259, 0, true}}},  // after the paged prefix
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Talk l(Cfg(c.model, {}, memory));
    EXPECT_EQ(DriveAcked(l, l.Ask(kBscW3)), c.blocks);
  }
}
