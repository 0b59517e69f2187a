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

TEST(Crc16, KnownCheckValues) {
  struct Case {
    std::string data;
    uint16_t crc;
  };
  // The MODBUS CRC-16 check value and a few others computed with the same parameters.
  const Case cases[] = {{"123456789", 0x4B37}, {"", 0xFFFF}, {"A", 0x707F}, {std::string("\x01\x03\x00\x00\x00\x0A", 6), 0xCDC5}};
  for (const Case& c : cases) {
    auto b = Bytes(c.data);
    EXPECT_EQ(Crc16Value(b.data(), b.size()), c.crc) << c.data;
  }
  auto b = Bytes("123456789");
  uint8_t out[2];
  Crc16(b.data(), b.size(), out);
  EXPECT_EQ(out[0], 'K');
  EXPECT_EQ(out[1], '7');
  // Each character is the CRC byte masked to 7 bits, raised by 64 when below 32.
  int raised = 0;
  for (int v = 0; v < 4096; ++v) {
    const uint8_t d[2] = {uint8_t(v), uint8_t(v >> 8)};
    const uint16_t crc = Crc16Value(d, 2);
    Crc16(d, 2, out);
    for (int i = 0; i < 2; ++i) {
      int m = (i == 0 ? crc >> 8 : crc) & 0x7F;
      if (m < 32) {
        m += 64;
        ++raised;
      }
      ASSERT_EQ(out[i], m) << v;
      ASSERT_GE(out[i], 32);
    }
  }
  EXPECT_GT(raised, 0);
}

TEST(SohFrame, LayoutChecksAndLimits) {
  auto payload = Bytes("RD 0100");
  std::vector<uint8_t> f;
  ASSERT_EQ(BuildSohFrame(payload.data(), payload.size(), f), payload.size() + 13);
  ASSERT_EQ(f.size(), payload.size() + 13);
  const size_t l = payload.size() + 12;
  EXPECT_EQ(f[0], kSoh);
  EXPECT_EQ(f[1], 0x40 + (l & 0x3F));
  EXPECT_EQ(f[2], 0x70 + ((l >> 6) & 1));
  EXPECT_EQ(std::string(f.begin() + 3, f.begin() + 8), "!AAAA");
  uint8_t crc[2];
  Crc16(f.data(), 8, crc);
  EXPECT_EQ(f[8], crc[0]);
  EXPECT_EQ(f[9], crc[1]);
  Crc16(payload.data(), payload.size(), crc);
  EXPECT_EQ(f[10 + payload.size()], crc[0]);
  EXPECT_EQ(f[11 + payload.size()], crc[1]);
  EXPECT_EQ(f.back(), kCr);
  EXPECT_EQ(SohFrameLength(f[1], f[2]), l);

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

TEST(FrameCheck, RunningSumAndReceiverIdentity) {
  auto abc = Bytes("abc");
  uint8_t first, second;
  FrameCheckBytes(abc.data(), abc.size(), first, second, false);
  EXPECT_EQ(first, 144);
  EXPECT_EQ(second, 74);
  // A receiver summing the bytes and then the first check byte gets a running sum of 0.
  uint8_t sum = 0, total = 0;
  for (uint8_t b : abc) {
    sum = uint8_t(sum + b);
    total = uint8_t(total + sum);
  }
  EXPECT_EQ(uint8_t(sum + first + total), 0);
  EXPECT_EQ(total, second);
  // DLE-aware: DLE 0x36 counts as 0x16.
  const uint8_t stuffed[] = {'a', kDle, 0x36, 'c'};
  const uint8_t plain[] = {'a', 0x16, 'c'};
  uint8_t f1, s1, f2, s2;
  FrameCheckBytes(stuffed, sizeof stuffed, f1, s1, true);
  FrameCheckBytes(plain, sizeof plain, f2, s2, false);
  EXPECT_EQ(f1, f2);
  EXPECT_EQ(s1, s2);
  // A DLE at the very end reads nothing after it.
  const uint8_t dangling[] = {'a', kDle};
  FrameCheckBytes(dangling, sizeof dangling, f1, s1, true);
  FrameCheckBytes(plain, 1, f2, s2, false);
  EXPECT_EQ(f1, f2);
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
  // Count 4 (data and one '_') is itself stuffed: DLE 36.
  const std::vector<uint8_t> head = {kSyn, 128, 0, 0, 0, kDle, 36, 0, 0};
  EXPECT_EQ(start, kSynDataOffset - head.size());
  EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin() + long(start), b.bytes.begin() + kSynDataOffset), head);
  const uint8_t* f = b.bytes.data() + start;
  EXPECT_EQ(f[length - 2], kEot);
  EXPECT_EQ(f[length - 1], kCr);
  // The check covers everything after the SYN up to the padding, unstuffed.
  const uint8_t plain[] = {128, 0, 0, 0, 4, 0, 0, 'A', 22, 'B', '_'};
  uint8_t c1, c2;
  FrameCheckBytes(plain, sizeof plain, c1, c2, false);
  EXPECT_EQ(f[length - 4], c1);
  EXPECT_EQ(f[length - 3], c2);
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
  uint16_t plainSum = uint16_t(1 + 20 * 'd' + '_' + 0 + 22);
  const uint16_t check = uint16_t(-plainSum);
  std::vector<uint8_t> expect = {22, 22, 22, 22, 1, 0, kDle, 22 + 32, kDle, 1 + 32};
  expect.insert(expect.end(), 20, 'd');
  expect.push_back('_');
  expect.push_back(kEot);
  for (uint8_t v : {uint8_t(check), uint8_t(check >> 8)}) {
    if (v == 1 || v == 4 || v == 16 || v == 22) {
      expect.push_back(kDle);
      expect.push_back(uint8_t(v + 32));
    } else {
      expect.push_back(v);
    }
  }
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
  EXPECT_EQ(sum, uint8_t(-('a' + kLf + kCr + kEsc + 0xF2)));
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
  const std::string body = "\x02" "AB12\rSITE\r\r\x03";
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  sum %= 4096;
  std::string expect = body;
  expect += char('0' + (sum >> 8));
  expect += char('0' + ((sum >> 4) & 15));
  expect += char('0' + (sum & 15));
  expect += '\r';
  EXPECT_EQ(list[2].command, expect);
  EXPECT_EQ(*list[2].reply, std::string("\x06\r"));
  EXPECT_EQ(list[2].tries, 2);
  EXPECT_EQ(BuildIdCommandList("X", std::nullopt)[2].command.substr(0, 5), "\x02X\r\r\x03");
  EXPECT_STREQ(GetMessageListWord(), "+CMGL");
}
