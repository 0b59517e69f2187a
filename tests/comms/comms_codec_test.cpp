// Frame codecs: CRC-16 and SOH frames, Intel-HEX records (checked against srec_cat), the
// running-sum check, DLE, SOH and ESC stuffing, and the logger-ID command lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "comms/command_list.h"
#include "comms/frame_codecs.h"
#include "comms/hex_codec.h"
#include "tests/test_util.h"

using namespace dh;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

TEST(HexCodec, PairsAndNibbleTables) {
  EXPECT_EQ(CHexCodec::PairToByte('0', 'a'), 0x0A);
  EXPECT_EQ(CHexCodec::PairToByte('F', 'f'), 0xFF);
  EXPECT_EQ(CHexCodec::PairToByte('9', '1'), 0x91);
  // Characters outside 0-9, A-F, a-f count as 0.
  EXPECT_EQ(CHexCodec::PairToByte('G', 'z'), 0x00);
  EXPECT_EQ(CHexCodec::PairToByte(0xFF, ':'), 0x00);
  uint8_t out[3];
  EXPECT_EQ(CHexCodec::HexToBytes("00A5fe", 3, out), 3u);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0xA5);
  EXPECT_EQ(out[2], 0xFE);
  EXPECT_EQ(CHexCodec::BytesToHex(out, 3), "00A5FE");
}

TEST(Crc16, KnownCheckValuesAndTheirCharacters) {
  // The CRC, then its high and low byte each masked to 7 bits and raised by 64 when
  // below 32. "123456789" is the published check value; 01 03 00 00 00 0A is the
  // textbook read request that goes out with C5 CD. 0x1336: 0x13 is below 32, so 'S'.
  struct Case {
    std::string data;
    uint16_t crc;
    char high, low;
  };
  const Case cases[] = {
      {"123456789", 0x4B37, 'K', '7'},
      {"", 0xFFFF, 0x7F, 0x7F},
      {"A", 0x707F, 0x70, 0x7F},
      {std::string("\x01\x03\x00\x00\x00\x0A", 6), 0xCDC5, 'M', 'E'},
      {"ID", 0x1336, 'S', '6'},
      {"RD 0100", 0x9DAC, ']', ','},  // 0x1D + 64, 0x2C
  };
  for (const Case& c : cases) {
    auto b = Bytes(c.data);
    EXPECT_EQ(Crc16Value(b.data(), b.size()), c.crc) << c.data;
    uint8_t out[2];
    Crc16(b.data(), b.size(), out);
    EXPECT_EQ(out[0], uint8_t(c.high)) << c.data;
    EXPECT_EQ(out[1], uint8_t(c.low)) << c.data;
  }
}

TEST(SohFrame, LayoutChecksAndLimits) {
  // "RD 0100": L = 7 + 12 = 19, so 0x40 + 19 = 'S' and 0x70 = 'p'. The header's CRC
  // (of SOH "Sp!AAAA") is 0xBDE1: '=' and 'a'; the payload's is 0x9DAC: ']' and ','.
  auto payload = Bytes("RD 0100");
  std::vector<uint8_t> f;
  ASSERT_EQ(BuildSohFrame(payload.data(), payload.size(), f), 20u);
  EXPECT_EQ(f, Bytes("\x01Sp!AAAA=aRD 0100],\r"));
  EXPECT_EQ(SohFrameLength(f[1], f[2]), 19u);

  // The largest payload sets the length's seventh bit; one more does not fit the field.
  std::vector<uint8_t> big(kSohMaxPayload, 'x'), g;
  ASSERT_EQ(BuildSohFrame(big.data(), big.size(), g), kSohMaxPayload + 13);
  EXPECT_EQ(SohFrameLength(g[1], g[2]), kSohMaxPayload + 12);
  big.push_back('x');
  std::vector<uint8_t> h;
  EXPECT_EQ(BuildSohFrame(big.data(), big.size(), h), 0u);
  EXPECT_TRUE(h.empty());
  EXPECT_EQ(BuildSohFrame(big.data(), 0, h), 0u);
  // Length fields 0 to 12 stand for long frames.
  EXPECT_EQ(SohFrameLength(0x40 + 3, 0x70), 1024u);
}

TEST(IntelHex, RecordsSplitAtThirtyTwoBytes) {
  std::vector<uint8_t> data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  auto r = BuildHexRecordTexts(data.data(), data.size(), true, 256, 0, false);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].substr(0, 9), ":20010000");
  EXPECT_EQ(r[1].substr(0, 9), ":08012000");
  EXPECT_EQ(r[2], ":00000001FF");
  // CR mode ends every record with CR; a leading byte is counted but not addressed.
  auto c = BuildHexRecordTexts(data.data(), 2, false, 0x10, 0x4D, true);
  ASSERT_EQ(c.size(), 1u);
  // count 3, address 0010, type 00, leading 4D, data 00 01, checksum -(3+0x10+0x4D+1)
  EXPECT_EQ(c[0], ":030010004D00019F\r");
}

TEST(IntelHex, MatchesSrecCat) {
  if (test::RunCommand("command -v srec_cat").empty()) GTEST_SKIP() << "srec_cat not installed";
  struct Case {
    size_t length;
    uint16_t address;
  };
  const Case cases[] = {{1, 0}, {32, 0}, {40, 0x100}, {100, 0x2000}, {257, 0x8000}};
  for (const Case& c : cases) {
    std::vector<uint8_t> data(c.length);
    for (size_t i = 0; i < c.length; ++i) data[i] = uint8_t(i * 37 + 11);
    const std::string bin = testing::TempDir() + "hex_case.bin";
    {
      std::ofstream f(bin, std::ios::binary);
      f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    char cmd[512];
    std::snprintf(cmd, sizeof cmd,
                  "srec_cat '%s' -binary -offset 0x%X -o - -intel -address-length=2 -output_block_size=32",
                  bin.c_str(), unsigned(c.address));
    std::string expected = test::RunCommand(cmd);
    std::string ours;
    for (const std::string& r : BuildHexRecordTexts(data.data(), data.size(), true, c.address, 0, false))
      ours += r + "\n";
    EXPECT_EQ(ours, expected) << "length " << c.length << " at " << c.address;
  }
}

TEST(FrameCheck, RunningSumWorkedByHand) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool dleAware;
    uint8_t first, second;
  };
  const Case cases[] = {
      // a: sum 97, total 97; b: 195, 36; c: 38, 74. first = -(38 + 74) = 144.
      {"abc", {'a', 'b', 'c'}, false, 144, 74},
      // DLE 0x36 counts as 0x16: sums 97, 119, 218; totals 97, 216, 178.
      // first = -(218 + 178) = -396 = 116.
      {"stuffed", {'a', kDle, 0x36, 'c'}, true, 116, 178},
      // Without the flag the DLE is a byte of its own: sums 97, 113, 167, 10;
      // totals 97, 210, 121, 131. first = -(10 + 131) = 115.
      {"not DLE-aware", {'a', kDle, 0x36, 'c'}, false, 115, 131},
      // A DLE at the very end has nothing after it: 'a' alone, first = -(97 + 97) = 62.
      {"dangling DLE", {'a', kDle}, true, 62, 97},
      {"nothing", {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t first = 0xAA, second = 0xAA;
    FrameCheckBytes(c.data.data(), c.data.size(), first, second, c.dleAware);
    EXPECT_EQ(first, c.first) << c.what;
    EXPECT_EQ(second, c.second) << c.what;
  }
}

TEST(FrameCheck, CommandFrameChecksum) {
  FrameBuffer b(8);
  size_t pos = AllocCommandFrame(b);
  EXPECT_EQ(b.bytes[0], kEot);
  // The running sum over "abc" alone.
  FrameBuffer c(5);
  c.bytes = {'a', 'b', 'c', 0, 0};
  EXPECT_EQ(AppendFrameChecksum(c, 3), 5u);
  EXPECT_EQ(c.bytes[3], '_');
  EXPECT_EQ(c.bytes[4], 123);
  // No room for the two bytes: refused.
  EXPECT_EQ(AppendFrameChecksum(c, 4), 0u);
  size_t count = 0;
  auto d = Bytes("RS");
  ASSERT_TRUE(AppendFrameBytes(b, pos, d.data(), d.size(), count));
  EXPECT_EQ(AppendFrameChecksum(b, pos), pos + 2);
}

TEST(DleStuffing, StuffsAndRefusesOverflow) {
  const uint8_t data[] = {1, 4, 13, 16, 22, 'x'};
  FrameBuffer b(11);
  size_t pos = 0, count = 0;
  ASSERT_TRUE(StuffDleBytes(b, pos, data, sizeof data, count));
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(count, 6u);
  const std::vector<uint8_t> expect = {1, kDle, 36, kDle, 45, kDle, 48, kDle, 54, 'x', 0};
  EXPECT_EQ(b.bytes, expect);
  // Two more bytes that need stuffing do not fit the one byte left.
  const uint8_t more[] = {22};
  EXPECT_FALSE(StuffDleBytes(b, pos, more, 1, count));
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(count, 6u);
}

TEST(SynFrame, HeaderCheckAndTail) {
  FrameBuffer b(64);
  size_t pos = AllocSynFrame(b);
  EXPECT_EQ(pos, kSynDataOffset);
  size_t count = 0;
  const uint8_t data[] = {'A', 22, 'B'};
  ASSERT_TRUE(StuffDleBytes(b, pos, data, sizeof data, count));
  size_t start = 0, length = 0;
  ASSERT_TRUE(FinishSynFrame(b, pos, count, start, length, false));
  // Count 4 (data and one '_') is itself stuffed: DLE 36. The check runs over
  // 128 0 0 0 4 0 0 'A' 22 'B' '_' unstuffed: sums 128, 128, 128, 128, 132, 132, 132,
  // 197, 219, 29, 124; totals end at 197, so first = -(124 + 197) = 191.
  const std::vector<uint8_t> frame = {kSyn, 128, 0, 0,  0,   kDle, 36,  0,    0, 'A',
                                      kDle, 54,  'B', '_', 191, 197,  kEot, kCr};
  EXPECT_EQ(start, kSynDataOffset - 9);
  ASSERT_EQ(length, frame.size());
  EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin() + long(start), b.bytes.begin() + long(start + length)), frame);
  // Ten pads with the long-padding flag; a buffer too small is refused.
  FrameBuffer small(14);
  size_t p2 = AllocSynFrame(small), n2 = 0;
  ASSERT_TRUE(StuffDleBytes(small, p2, data, 1, n2));
  EXPECT_FALSE(FinishSynFrame(small, p2, n2, start, length, true));
}

TEST(SohPreamble, LengthStuffedAndSumClosesToZero) {
  FrameBuffer b(0);
  size_t pos = AllocSohPreamble(b);
  EXPECT_EQ(b.size(), kSohPreambleSize);
  EXPECT_EQ(pos, 7u);
  uint16_t sum = 0;
  // 21 data bytes + '_' = 22: the length's low byte must be stuffed, moving the data up.
  std::vector<uint8_t> data(21, 'd');
  data[0] = 1;  // stuffed too
  ASSERT_TRUE(StuffSohBytes(b, data.data(), data.size(), pos, sum));
  const size_t end = FinishSohPreambleFrame(b, pos, data.size(), sum);
  ASSERT_GT(end, 0u);
  // The sum: 1 + 20 x 100 + 95 ('_') + 22 + 0 (the length) = 2,118 = 0x0846; its
  // two's complement 0xF7BA goes low byte first and needs no stuffing.
  std::vector<uint8_t> expect = {22, 22, 22, 22, 1, 0, kDle, 22 + 32, kDle, 1 + 32};
  expect.insert(expect.end(), 20, 'd');
  expect.insert(expect.end(), {'_', kEot, 0xBA, 0xF7});
  ASSERT_EQ(end, expect.size());
  EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin(), b.bytes.begin() + long(end)), expect);
  // A payload that overflows the 256-byte frame is refused.
  FrameBuffer c(0);
  size_t p = AllocSohPreamble(c);
  uint16_t s = 0;
  std::vector<uint8_t> huge(200, 22);
  EXPECT_FALSE(StuffSohBytes(c, huge.data(), huge.size(), p, s));
}

TEST(EscStuffing, EscapesLineBytesAndKeepsSum) {
  std::vector<uint8_t> out;
  uint8_t sum = 0;
  for (uint8_t b : {uint8_t('a'), kLf, kCr, kEsc, uint8_t(0xF2)}) EscapeByte(out, b, &sum);
  const std::vector<uint8_t> expect = {'a', kEsc, 0xF5, kEsc, 0xF2, kEsc, 0xE4, 0xF2};
  EXPECT_EQ(out, expect);
  // 0 - (97 + 10 + 13 + 27 + 242) = -389 = 123 modulo 256.
  EXPECT_EQ(sum, 123);
}

TEST(CommandList, LoggerIdListFileLines) {
  const std::vector<std::string> lines = {
      "T<CTRL>M",         // a CR alone
      "Rok",              // reply of the first node
      "rsecond reply",    // only the first R line counts
      "# comment",        // ignored
      "tATI\x01junk",     // cut at the first non-printable character
      "T<ctrl>[PG1",      // ESC and the line ends there
      std::string(200, 'T'),
  };
  CommandList list = ParseLoggerIdList(lines, 7);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].command, "\r");
  EXPECT_EQ(list[0].reply.value_or("?"), "ok");
  EXPECT_EQ(list[0].tries, 1);
  EXPECT_EQ(list[0].timeoutSeconds, 7);
  EXPECT_EQ(list[1].command, "ATI");
  EXPECT_FALSE(list[1].reply.has_value());
  EXPECT_EQ(list[2].command, "\x1b");
  EXPECT_EQ(list[3].command.size(), 126u);  // a line is at most 127 characters
}

TEST(CommandList, IdExchangeFrameAndCheckDigits) {
  CommandList list = BuildIdCommandList("AB12", std::string("SITE"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].command, "\r");
  EXPECT_EQ(*list[0].reply, "ID=\r");
  EXPECT_EQ(list[0].tries, 10);
  EXPECT_EQ(list[1].command, "\x1bPG1\r");
  EXPECT_EQ(*list[1].reply, "\x1b[p\r");
  // STX A B 1 2 CR S I T E CR CR ETX: 2 + 65 + 66 + 49 + 50 + 13 + 83 + 73 + 84 + 69 +
  // 13 + 13 + 3 = 583 = 0x247.
  EXPECT_EQ(list[2].command, "\x02" "AB12\rSITE\r\r\x03" "247\r");
  EXPECT_EQ(*list[2].reply, std::string("\x06\r"));
  EXPECT_EQ(list[2].tries, 2);
  // No text: 2 + 88 + 13 + 13 + 3 = 119 = 0x077.
  EXPECT_EQ(BuildIdCommandList("X", std::nullopt)[2].command, "\x02X\r\r\x03" "077\r");
  // Digits 10 to 15 are ':' to '?': 2 + 8 x 90 + 13 + 13 + 3 = 751 = 0x2EF.
  EXPECT_EQ(BuildIdCommandList("ZZZZZZZZ", std::nullopt)[2].command, "\x02ZZZZZZZZ\r\r\x03" "2>?\r");
  EXPECT_STREQ(GetMessageListWord(), "+CMGL");
}
