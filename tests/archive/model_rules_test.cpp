// The per-model rules against setup records laid out by hand at the offsets each model
// documents for its settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "archive/archive_writer.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/test_util.h"

namespace dh::test {
namespace {

// The order is the statistic's index within a bank: 0 Min, 1 Max, 2 Avg, 3 SD. For model 59 it is
// the remainder of (channel - 8) / 4, so reordering the labels would misname channels.
const std::string kLabels[4] = {"Min", "Max", "Avg", "SD"};

// A setup record of 3201 zero bytes in which a test fills only the places its rule reads; what it
// leaves out counts as 0. The setters return the object so that places can be chained, and they do
// not check the offset.
struct SetupBytes {
  std::vector<uint8_t> b = std::vector<uint8_t>(3201, 0);
  SetupBytes& U8(size_t off, uint8_t v) {
    b[off] = v;
    return *this;
  }
  SetupBytes& U16(size_t off, uint16_t v) {
    PutU16(&b[off], v);
    return *this;
  }
  SetupBytes& F32(size_t off, float v) {
    PutF32(&b[off], v);
    return *this;
  }
  RecordView View() const { return RecordView(Bytes(b.data(), b.size())); }
};

TEST(ModelRules, BankIndex) {
  // Model 56 has four channels and then one statistic for each, so 6 gives 6 - 4 = 2. Model 59 has
  // eight channels and then four statistics per bank, so 13 gives (13 - 8) / 4 = 1 and 39 gives 7.
  // Model 61 keeps the channel as it is, and model 1 gives 0 for 20 as well as for -1.
  const std::tuple<int, int, int> cases[] = {
      {56, 6, 2}, {59, 13, 1}, {1, 20, 0}, {59, 7, 7}, {59, 39, 7}, {12, 3, 3}, {84, 7, 3}, {61, 15, 15}, {1, -1, 0},
  };
  for (auto [model, channel, index] : cases) EXPECT_EQ(ChannelBankIndex(model, channel), index) << model << "/" << channel;
  // Model 63 follows model 56 only for a writer of downloads: byte 270 AND 3 = 1 there;
  // a writer of messages keeps 63 as it is, always 2.
  CArchiveWriter download(0, "Min", "Max", "Avg", "SD");
  CArchiveWriter message(1, "Min", "Max", "Avg", "SD");
  SetupBytes s;
  // Bytes 180 and 71 are where models 3 and 1 look for their mode. They are filled with another
  // value so that reading the wrong place does not yield the 1 expected from byte 270.
  s.U8(270, 0x05).U8(180, 3).U8(71, 3);
  EXPECT_EQ(download.GetChannelMode(s.View(), 63, 0), 1);
  EXPECT_EQ(download.GetChannelMode(s.View(), 56, 0), 1);
  EXPECT_EQ(message.GetChannelMode(s.View(), 63, 0), 2);
  EXPECT_EQ(message.GetChannelMode(s.View(), 56, 0), 1);
}

TEST(ModelRules, NameDecoration) {
  SetupBytes s;
  s.U8(58, 0x10);  // bit 4 of byte 56 + 2 x bank 1: the maximum
  std::string longName(40, 'x');
  std::string decorated = DecorateChannelName(56, longName, 5, s.View(), kLabels);
  // The suffix " [ Max 2 ]" takes 10 characters and is kept whole; the name is cut to 29 so that
  // the two fit into 39.
  EXPECT_EQ(decorated.size(), 39u);
  EXPECT_EQ(decorated, std::string(29, 'x') + " [ Max 2 ]");
  // Channel 4 is the statistic of bank 0. Byte 56 is 0, so bit 4 is clear and the label is the
  // minimum; the bank is shown counted from 1.
  EXPECT_EQ(DecorateChannelName(56, "Flow", 4, s.View(), kLabels), "Flow [ Min 1 ]");
  EXPECT_EQ(DecorateChannelName(59, "Level", 9, s.View(), kLabels), "Level [ Max 1 ]");
  EXPECT_EQ(DecorateChannelName(59, "Level", 11, s.View(), kLabels), "Level [ SD 1 ]");
  // 14 = 8 + 4 x 1 + 2, the third statistic of bank 1, shown as 2.
  EXPECT_EQ(DecorateChannelName(59, "Level", 14, s.View(), kLabels), "Level [ Avg 2 ]");
  // Channels below 4 are measured ones and keep their plain name; model 1 has no statistics
  // channels, so its channel 5 does too.
  EXPECT_EQ(DecorateChannelName(56, "Flow", 3, s.View(), kLabels), "Flow");
  EXPECT_EQ(DecorateChannelName(1, "Flow", 5, s.View(), kLabels), "Flow");
}

TEST(ModelRules, ChannelMode) {
  struct Case {
    int model;
    size_t off;
    uint8_t value;
    int second;
    int mode;
  };
  // The stored bits are not the mode itself. 0x05 gives mode 1 for model 3 but 2 for model 14, and
  // 0x03 gives 2 for model 1. For model 11 one byte serves both banks: 0x04 is 0 for the first and
  // 1 for the second. Model 7 answers 2 on a blank record.
  const Case cases[] = {
      {3, 180, 0x05, 0, 1},  {10, 196, 0x02, 0, 2}, {11, 270, 0x04, 0, 0}, {11, 270, 0x04, 1, 1},
      {14, 270, 0x05, 0, 2}, {14, 270, 0x01, 0, 1}, {59, 208, 0x01, 0, 1}, {59, 1808, 0x03, 1, 2},
      {7, 0, 0, 0, 2},       {71, 27, 2, 0, 2},     {71, 27, 3, 0, 0},     {75, 100, 0x01, 0, 1},
      {1, 71, 0x03, 0, 2},   {1, 71, 0x00, 0, 0},
  };
  for (const Case& c : cases) {
    SetupBytes s;
    s.U8(c.off, c.value);
    EXPECT_EQ(GetChannelMode(s.View(), c.model, c.second), c.mode) << c.model << " @" << c.off;
  }
}

TEST(ModelRules, EnabledChannels) {
  struct Case {
    const char* what;
    int model;
    int second;
    std::vector<std::pair<size_t, uint8_t>> bytes;
    int channels;
    std::vector<uint8_t> flags;
  };
  // Some places need arithmetic. Model 61 has channels 0 and 2 in 0x05 at byte 258, and channel 9
  // in bit 1 of byte 290, which therefore counts from 8. Model 56 uses byte 56 + 2 x bank: bit 7
  // for the channel, bit 5 for its statistic, so 0x20 at 58 is channel 4 + 1 = 5. Its second bank
  // reads bit 6 of the same bytes, so 0x40 at 60 is channel 2.
  const Case cases[] = {
      {"3: bit 0 of 22 + j", 3, 0, {{22, 1}, {24, 1}, {29, 1}}, 8, {1, 0, 1, 0, 0, 0, 0, 0}},
      {"53: first only", 53, 0, {}, 2, {1, 0}},
      {"61: word bits", 61, 0, {{258, 0x05}, {290, 0x02}}, 10, {1, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
      {"56: bits 7 and 5", 56, 0, {{56, 0x80}, {58, 0x20}}, 8, {1, 0, 0, 0, 0, 1, 0, 0}},
      {"56 second bank: bit 6", 56, 1, {{56, 0x80}, {60, 0x40}}, 4, {0, 0, 1, 0}},
      {"48: bit 0 of byte 2", 48, 0, {{2, 1}}, 2, {1, 0}},
      {"49: R enables channel 1", 49, 0, {{56, 'R'}}, 2, {1, 1}},
      {"49: channel 0 always", 49, 0, {{56, 'I'}}, 2, {1, 0}},
      {"58: bit 7 of 257 + 18j", 58, 0, {{257 + 18 * 3, 0x80}}, 8, {0, 0, 0, 1, 0, 0, 0, 0}},
      {"63: first two", 63, 0, {{58, 0x80}}, 4, {0, 1, 0, 0}},
      {"75: bit 7 of 46 + 2j", 75, 0, {{50, 0x80}}, 3, {0, 0, 1}},
      {"others: bit 0 of 2 + j", 1, 0, {{3, 1}}, 3, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SetupBytes s;
    for (auto [off, v] : c.bytes) s.U8(off, v);
    // Filled with 9 so that an entry left unwritten shows up: channels that are off must be set to
    // 0, not skipped.
    std::vector<uint8_t> flags(size_t(c.channels), 9);
    int on = ListEnabledChannels(c.model, s.View(), flags.data(), c.channels, c.second);
    EXPECT_EQ(flags, c.flags) << c.what;
    // The return value is the number of channels switched on, not the number examined.
    EXPECT_EQ(on, int(std::count(c.flags.begin(), c.flags.end(), 1))) << c.what;
  }
  // Model 59: statistics channels need their bank's own channel on.
  SetupBytes s;
  s.U16(289 + 84 * 1, 0x0001 | 0x0020);  // channel 1 on, its Max (bit 5) on
  s.U16(289 + 84 * 2, 0x0020);            // channel 2 off, its Max bit set anyway
  // Forty entries are eight measured channels and then four statistics for each of the eight
  // banks, 8 + 8 x 4.
  std::vector<uint8_t> flags(40, 0);
  ListEnabledChannels(59, s.View(), flags.data(), 40, 0);
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(flags[13], 1);  // 8 + 4 x 1 + 1: Max of channel 1
  EXPECT_EQ(flags[17], 0);  // Max of channel 2, which is off
}

TEST(ModelRules, Gain) {
  SetupBytes s;
  // The numerator and denominator of a bank lie 4 bytes further on for each bank and the offset 2
  // bytes further. The offset is a signed 16-bit value, so 0xFFFD is -3.
  s.U16(40 + 4, 5).U16(42 + 4, 2).U16(68 + 2, 0xFFFD);  // model 3, bank 1
  ChannelGain g = GetChannelGain(3, s.View(), 1, RecordView{}, 0);
  EXPECT_EQ(g.numerator, 5);
  EXPECT_EQ(g.denominator, 2);
  EXPECT_EQ(g.offset, -3);
  EXPECT_FLOAT_EQ(g.gain, 2.5f);
  EXPECT_FLOAT_EQ(g.floatOffset, -3.0f);

  // Model 49 logs every 10 s at 0x8A, every hour at 60, every 5 minutes at 5.
  for (auto [byte, seconds] : {std::pair{0x8A, 10}, {60, 3600}, {5, 300}}) {
    // Bit 7 selects the unit: set, the low seven bits are seconds (0x8A is 10); clear, they are
    // minutes (60 is 3600 s, 5 is 300 s).
    SetupBytes m;
    m.U8(20, uint8_t(byte));
    EXPECT_EQ(GetChannelGain(49, m.View(), 0, RecordView{}, 0).numerator, seconds) << byte;
    EXPECT_EQ(ByteIntervalSeconds(uint8_t(byte)), seconds);
  }
  SetupBytes r;
  // These two bytes make model 49 take its gain from the extra record and not from the interval
  // byte.
  r.U8(56, 'R').U8(87, 18);
  std::vector<uint8_t> extra(32, 0);
  // Four different values tell the places apart: channel 0 reads the pair at 16 and 18, channel 1
  // the pair at 20 and 22.
  PutU16(&extra[16], 11), PutU16(&extra[18], 12), PutU16(&extra[20], 21), PutU16(&extra[22], 22);
  RecordView ev(Bytes(extra.data(), extra.size()));
  EXPECT_EQ(GetChannelGain(49, r.View(), 0, ev, 0).numerator, 11);
  EXPECT_EQ(GetChannelGain(49, r.View(), 1, ev, 0).denominator, 22);

  // Banked models: statistics channels read the second pair.
  SetupBytes b;
  // Pairs again lie 4 bytes apart per bank, so all of these belong to bank 1. Channel 5 is the
  // statistic of bank 1 and reads 88 + 4; so does channel 1 when the second bank is asked for.
  b.U16(72 + 4, 3).U16(74 + 4, 1).U16(88 + 4, 7).U16(90 + 4, 1);
  EXPECT_EQ(GetChannelGain(56, b.View(), 1, RecordView{}, 0).numerator, 3);
  EXPECT_EQ(GetChannelGain(56, b.View(), 5, RecordView{}, 0).numerator, 7);
  EXPECT_EQ(GetChannelGain(56, b.View(), 1, RecordView{}, 1).numerator, 7);

  // Model 59 keeps float gain and offset.
  SetupBytes f;
  // Settings repeat every 84 bytes, so the first two belong to channel 1. The value at 1892 is
  // channel 0 of the second bank.
  f.F32(292 + 84, 0.25f).F32(300 + 84, -1.5f).F32(1892, 4.0f);
  g = GetChannelGain(59, f.View(), 1, RecordView{}, 0);
  // A numerator of 0 goes with a gain held only as a float; code using the integer pair would lose
  // the 0.25.
  EXPECT_EQ(g.numerator, 0);
  EXPECT_FLOAT_EQ(g.gain, 0.25f);
  EXPECT_FLOAT_EQ(g.floatOffset, -1.5f);
  EXPECT_FLOAT_EQ(GetChannelGain(59, f.View(), 0, RecordView{}, 1).gain, 4.0f);
}

TEST(ModelRules, GainEdgesAreDefined) {
  // A pipe diameter of 0 (or not a number) has no cross-section: gain 1.
  for (float d : {0.0f, -3.0f, std::nanf("")}) {
    SetupBytes p;
    p.F32(21, d);
    ChannelGain g = GetChannelGain(55, p.View(), 0, RecordView{}, 0);
    EXPECT_EQ(g.numerator, 1) << d;
    EXPECT_EQ(g.denominator, 1);
  }
  SetupBytes p;
  p.F32(28, 100.0f);  // model 64: 1e6 / (pi x 50^2) = 127.3
  EXPECT_EQ(GetChannelGain(64, p.View(), 0, RecordView{}, 0).numerator, 127);
  // The radius is 0.0005, which makes the quotient about 1.3e12. The limit has to be applied
  // before the conversion to an integer, because converting a float outside the target's range is
  // undefined in C++.
  p.F32(28, 0.001f);  // far beyond 16 bits: the largest pair value
  EXPECT_EQ(GetChannelGain(64, p.View(), 0, RecordView{}, 0).numerator, 65535);
  SetupBytes other;
  // 0xFFF6 is -10 as a signed 16-bit value. The pair 10000 / 102 appears although nothing else in
  // the record is set.
  other.U16(27, 0xFFF6);
  ChannelGain g = GetChannelGain(55, other.View(), 1, RecordView{}, 0);
  EXPECT_EQ(g.numerator, 10000);
  EXPECT_EQ(g.denominator, 102);
  EXPECT_EQ(g.offset, -10);

  // Models 10, 61, 62: an interval of 30 hours overflows 16 bits; the float keeps it.
  SetupBytes i;
  // The first group holds four channels, so channel 2 falls inside it, and its type is 1. Bytes
  // 16, 15 and 14 are hours, minutes and seconds: 30 x 3600 = 108,000, above the 65,535 a 16-bit
  // numerator can hold.
  i.U8(236 + 21, 4).U8(236 + 20, 1).U8(16, 30).U8(15, 0).U8(14, 0);
  g = GetChannelGain(61, i.View(), 2, RecordView{}, 0);
  EXPECT_EQ(g.numerator, 65535);
  EXPECT_EQ(g.denominator, 1);
  EXPECT_FLOAT_EQ(g.gain, 108000.0f);
}

TEST(ModelRules, ChannelKind) {
  struct Case {
    const char* what;
    int model;
    int channel;
    std::vector<std::pair<size_t, uint8_t>> bytes;
    int kind;
  };
  // Model 61 walks groups 32 bytes apart from 236, with the type at + 20 and the number of
  // channels at + 21: with two channels in each, channel 3 falls in the second. Type 5 of model 56
  // takes two more steps: 0 while bit 0 of 426 is clear, 2 once it is set, and 3 when the
  // channel's bit in 535 is set as well. For the other models a set bit in byte 71 means 0 and a
  // clear one 1.
  const Case cases[] = {
      {"3: bit 4 of 22 + b", 3, 2, {{24, 0x10}}, 1},
      {"58 is 0", 58, 0, {}, 0},
      {"53 is 1", 53, 0, {}, 1},
      {"61: second group of type 1", 61, 3, {{236 + 21, 2}, {268 + 21, 2}, {268 + 20, 1}}, 1},
      {"61: outside every group", 61, 9, {{236 + 21, 2}}, 0},
      {"56: type 2 is 0", 56, 1, {{283, 2}}, 0},
      {"56: type 5 with 426 bit 0 clear", 56, 1, {{283, 5}}, 0},
      {"56: type 5 with 426 bit 0 set", 56, 1, {{283, 5}, {426, 1}}, 2},
      {"56: type 5, bit of the channel in 535", 56, 1, {{283, 5}, {426, 1}, {535, 0x02}}, 3},
      {"56: type 1", 56, 1, {{283, 1}}, 1},
      {"49: bank 0 reads byte 88", 49, 0, {{88, 34}}, 1},
      {"49: others read byte 87", 49, 1, {{88, 34}}, 0},
      {"55: bank 0", 55, 0, {}, 1},
      {"59: type 5 is 0", 59, 1, {{256 + 84, 5}}, 0},
      {"59 second bank reads 1856", 59, 1, {{1856 + 84, 3}}, 0},
      {"63: byte 25", 63, 0, {{25, 7}}, 7},
      {"81: type 4 is 1", 81, 0, {{282, 4}}, 1},
      {"81: type 3 is 0", 81, 0, {{282, 3}}, 0},
      {"others: bit 6 of 71", 1, 0, {{71, 0x40}}, 0},
      {"others: bit 7 of 71", 1, 1, {{71, 0x40}}, 1},
  };
  for (const Case& c : cases) {
    SetupBytes s;
    for (auto [off, v] : c.bytes) s.U8(off, v);
    // The label is input as well: any text containing "second" turns on the second-bank argument,
    // the one about the second group of model 61 included. Rewording a label can change what its
    // case tests.
    int second = std::string(c.what).find("second") != std::string::npos;
    EXPECT_EQ(GetChannelKind(c.model, s.View(), c.channel, second, RecordView{}), c.kind) << c.what;
  }
  std::vector<uint8_t> record(LoggerRecordOffset::kSize, 0);
  // Model 112 takes the kind from the logger record, 90 bytes per channel, and the setup stays
  // blank. The value 3 gives channel 2 kind 0, while channel 1 with a 0 there gets kind 1.
  record[348 + 90 * 2 + 10] = 3;
  RecordView rv(Bytes(record.data(), record.size()));
  SetupBytes s;
  EXPECT_EQ(GetChannelKind(112, s.View(), 2, 0, rv), 0);
  EXPECT_EQ(GetChannelKind(112, s.View(), 1, 0, rv), 1);
}

// The header writers against one fixture logger.
class HeaderWritersTest : public ::testing::Test {
 protected:
  // Puts the logger name at byte 9 and one-letter channel names, 'a' for index 0 onwards, 41 bytes
  // apart. The zero filling ends each text.
  HeaderWritersTest() : scope_(ctx_), record_(LoggerRecordOffset::kSize, 0) {
    ctx_.programFolder = dir_.path();
    std::memcpy(&record_[9], "Hill Top", 8);
    for (int c = 0; c < 16; ++c) record_[10340 + 41 * size_t(c)] = uint8_t('a' + c);
  }
  // Switches on every channel, with 10 new samples and none stored. The result refers to the
  // fixture's vectors, so a test changes enabled_ or counts_ after this call and sees there what a
  // writer altered. Calling it again refills the same vectors, so an earlier result must no longer
  // be used.
  CArchiveWriter::DownloadHeaders Headers(int channels) {
    enabled_.assign(size_t(channels), 1);
    counts_.assign(size_t(channels), 10);
    stored_.assign(size_t(channels), 0);
    CArchiveWriter::DownloadHeaders h;
    h.letter = 'A';
    h.archiveNumber = 7;
    h.dataFolder = dir_.path();
    h.loggerRecord = record_;
    h.loggerIdentity = Bytes(reinterpret_cast<const uint8_t*>("XY12345"), 7);
    h.setup = Bytes(setup_.b.data(), setup_.b.size());
    h.enabled = enabled_;
    h.newCounts = counts_;
    h.storedCounts = stored_;
    return h;
  }
  // Walks the header's bytes by hand, so the writers are not checked with the library's own
  // reader. The channel counts from 1, and when a tag and sub pair occurs twice the later block is
  // kept.
  std::map<std::pair<int, int>, std::vector<uint8_t>> Blocks(int channel) {
    std::map<std::pair<int, int>, std::vector<uint8_t>> out;
    std::string bytes = ReadFileBytes(FormatChannelFileName(dir_.path(), 'A', 'H', channel, 7));
    // Blocks begin after 35 bytes. Each has a tag, a sub, and a 16-bit length that includes these
    // 4 bytes.
    for (size_t pos = 35; pos + 4 <= bytes.size();) {
      const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes.data()) + pos;
      uint16_t len = GetU16(h + 2);
      // A length of 0 would never advance pos, and one past the end would read outside the buffer,
      // so either ends the walk.
      if (len <= 4 || pos + len > bytes.size()) break;
      out[{h[0], h[1]}] = std::vector<uint8_t>(h + 4, h + len);
      pos += len;
    }
    return out;
  }
  bool Exists(int channel) { return FileExists(FormatChannelFileName(dir_.path(), 'A', 'H', channel, 7)); }

  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
  CArchiveWriter writer_{0, "Min", "Max", "Avg", "SD"};
  std::vector<uint8_t> record_;
  SetupBytes setup_;
  std::vector<uint8_t> enabled_;
  std::vector<int32_t> counts_;
  std::vector<int32_t> stored_;
};

TEST_F(HeaderWritersTest, Type1ReadsItsSetupPlaces) {
  // These are the places for channel index 1: the two halves of 0x23 become the pair 2 and 3, and
  // bytes 13..15 (10 + 3 x 1 onwards) become the interval of 5 minutes.
  setup_.U8(73, 0x23).U8(10 + 3, 0).U8(11 + 3, 5).U8(12 + 3, 0).U16(64, 100).U8(70, 4);
  auto h = Headers(2);
  enabled_[0] = 0;
  ASSERT_TRUE(writer_.WriteType1Download(h));
  EXPECT_FALSE(Exists(1));
  EXPECT_EQ(counts_[0], 0);  // off: its new count is cleared
  auto b = Blocks(2);
  EXPECT_EQ(b.at(std::pair<int, int>(1, 1)).size(), 74u);
  EXPECT_EQ(GetU16(b.at(std::pair<int, int>('A', 'G')).data()), 2);
  EXPECT_EQ(GetU16(b.at(std::pair<int, int>('A', 'G')).data() + 2), 3);
  EXPECT_EQ(b.at(std::pair<int, int>('A', 31)), (std::vector<uint8_t>{0, 5, 0}));
  // Stored in the setup as 16 bits but written to the header as 32.
  EXPECT_EQ(GetU32(b.at(std::pair<int, int>('A', 192)).data()), 100u);
  EXPECT_EQ(b.at(std::pair<int, int>('A', 195)), std::vector<uint8_t>{4});
  EXPECT_EQ(GetI32(b.at(std::pair<int, int>('A', 0)).data()), 10);
  EXPECT_EQ(b.at(std::pair<int, int>(4, 1))[0], 'b');
  EXPECT_STREQ(reinterpret_cast<const char*>(b.at(std::pair<int, int>(4, 0)).data()), "Hill Top");
}

TEST_F(HeaderWritersTest, Type58KindsAlternate) {
  auto h = Headers(8);
  ASSERT_TRUE(writer_.WriteType58Download(h));
  for (int ch = 1; ch <= 8; ++ch) {
    // Nothing in the setup selects this: odd channel numbers get kind 5 and even ones kind 4.
    EXPECT_EQ(Blocks(ch)[std::make_pair(int('A'), 64)], std::vector<uint8_t>{uint8_t(ch % 2 ? 5 : 4)}) << ch;
  }
}

TEST_F(HeaderWritersTest, Type56BanksAndStatistics) {
  // The gain is stored as digits in text form, two for each number: '0' '4' is 4 and '1' '2' is
  // 12.
  setup_.U8(286, '0').U8(287, '4').U8(288, '1').U8(289, '2').U8(58, 0x10);
  auto h = Headers(8);
  std::vector<uint8_t> extra(110, 0xAB);
  h.extraRecord = extra;
  h.modelCode = 12;  // the caller's model, without the second-bank flag
  counts_[3] = 0;  // no new samples: no header
  ASSERT_TRUE(writer_.WriteType56Download(0, h));
  EXPECT_FALSE(Exists(4));
  auto b = Blocks(6);  // channel 5: Max of bank 1
  EXPECT_EQ(GetU16(b.at(std::pair<int, int>('A', 'G')).data()), 4);
  EXPECT_EQ(GetU16(b.at(std::pair<int, int>('A', 'G')).data() + 2), 12);
  EXPECT_EQ(b.at(std::pair<int, int>(1, 254)).size(), 110u);
  // Channel index 5 carries the name of its bank, "b", and not "f", the name stored at its own
  // index.
  EXPECT_STREQ(reinterpret_cast<const char*>(b.at(std::pair<int, int>(4, 1)).data()), "b [ Max 2 ]");
  EXPECT_EQ(Blocks(8).count({1, 254}), 1u);

  // Refills the counts, so channel 4, skipped above for having no new samples, has 10 again.
  auto second = Headers(4);
  ASSERT_TRUE(writer_.WriteType56Download(1, second));
  EXPECT_EQ(Blocks(1).count({1, 56}), 1u);
  EXPECT_EQ(Blocks(1).count({1, 12}), 1u);
}

TEST_F(HeaderWritersTest, EveryWriterWritesItsChannels) {
  struct Case {
    const char* name;
    int channels;
    std::function<bool(CArchiveWriter&, CArchiveWriter::DownloadHeaders&)> write;
    int model;
  };
  // The lambdas give one signature to writers that differ in their arguments, such as type 59 with
  // its leading bank number.
  const Case cases[] = {
      {"type 3", 7, [](auto& w, auto& h) { return w.WriteType3Download(h); }, 3},
      {"type 61", 16, [](auto& w, auto& h) { return w.WriteType61Download(h); }, 61},
      {"type 59", 40, [](auto& w, auto& h) { return w.WriteType59Download(0, h); }, 59},
      {"type 49", 2, [](auto& w, auto& h) { return w.WriteType49Download(h); }, 49},
      {"banked", 2, [](auto& w, auto& h) { return w.WriteBankedDownload(h); }, 66},
      {"ten", 10, [](auto& w, auto& h) { return w.WriteTenChannelDownload(h); }, 112},
      {"ten B", 16, [](auto& w, auto& h) { return w.WriteTenChannelDownloadB(h); }, 113},
  };
  // Byte 27 is an interval in minutes for model 112: 75 becomes 0 s, 15 min, 1 h. Model 113 takes
  // bytes 29..31 as seconds, minutes and hours directly.
  setup_.U8(27, 75).U8(29, 1).U8(30, 2).U8(31, 3);
  for (const Case& c : cases) {
    auto h = Headers(c.channels);
    h.modelCode = c.model;
    ASSERT_TRUE(c.write(writer_, h)) << c.name;
    for (int ch = 1; ch <= c.channels; ++ch) {
      auto b = Blocks(ch);
      // The cases share one folder and archive number, so later ones meet the files of earlier
      // ones. The block named after the model shows that this writer ran for the channel.
      EXPECT_EQ(b.count({1, c.model}), 1u) << c.name << " " << ch;
      EXPECT_EQ(GetI32(b.at(std::pair<int, int>('A', 0)).data()), 10) << c.name << " " << ch;
    }
    if (c.model == 112) EXPECT_EQ(Blocks(1)[std::make_pair(int('A'), 31)], (std::vector<uint8_t>{0, 15, 1}));
    if (c.model == 113) EXPECT_EQ(Blocks(1)[std::make_pair(int('A'), 31)], (std::vector<uint8_t>{1, 2, 3}));
    // Channel 10 is index 9, the Max of the first bank, and has kind 5.
    if (c.model == 59) EXPECT_EQ(Blocks(10)[std::make_pair(int('A'), 64)], std::vector<uint8_t>{5});
  }
}

TEST_F(HeaderWritersTest, Model53KeepsSerialNumberAndDate) {
  // Bytes 25..27 are the serial number, kept as lowercase hex text; 28..30 are day, month and
  // two-digit year. 0x8A is the 10 s interval.
  setup_.U8(25, 0x12).U8(26, 0xAB).U8(27, 0x05).U8(28, 15).U8(29, 6).U8(30, 24).U8(20, 0x8A);
  int saves = 0;
  auto h = Headers(1);
  // Counts how often the logger record is handed over for saving. The counter is captured by
  // reference, so the copy given to the second run adds to the same one.
  h.saveLoggerRecord = [&](std::span<const uint8_t>) {
    ++saves;
    return true;
  };
  ASSERT_TRUE(writer_.WriteDatabaseChannelDownload(h));
  EXPECT_EQ(saves, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(&record_[5564]), "12ab05");
  // 15 June 2024 at 00:00: 2024-01-01 is 1,704,067,200; then 31 + 29 + 31 + 30 + 31 + 14
  // = 166 days of 86,400 s.
  EXPECT_EQ(GetI32(&record_[5576]), 1718409600);
  EXPECT_EQ(Blocks(1)[std::make_pair(int('A'), 31)], (std::vector<uint8_t>{10, 0, 0}));
  // The same serial number and date again: the logger database is left alone.
  auto again = Headers(1);
  again.saveLoggerRecord = h.saveLoggerRecord;
  ASSERT_TRUE(writer_.WriteDatabaseChannelDownload(again));
  // The first run left its serial number and date in record_, which the second run receives, so it
  // finds nothing to change.
  EXPECT_EQ(saves, 1);
}

TEST_F(HeaderWritersTest, FailedHeaderIsReported) {
  auto h = Headers(2);
  // The folder does not exist and the writer does not create it, so the failure has to come back
  // as false.
  h.dataFolder = dir_ / "missing";
  EXPECT_FALSE(writer_.WriteType1Download(h));
}

}  // namespace
}  // namespace dh::test
