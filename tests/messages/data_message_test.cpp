// Data-message headers as the loggers pack them, and configuration blocks record by
// record. Payloads are laid out bit by bit from the format's tables here, not through the
// decoder's own helpers.
#include "messages/data_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/logger_id.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/test_util.h"
#include "tools/sim_logger/core/prefix_code.h"

namespace dh {
namespace {

using Data = std::vector<uint8_t>;

// Builds data messages and configuration blocks byte by byte and compares what the decoder reads
// from them. For messages, DayPayload or IntervalPayload packs a header, WithChecksum adds the
// closing byte where it is wanted, and Decode runs the decoder and gathers its outputs into one
// value. For blocks, Record frames the data with type, length and sum, Join strings records
// together, and CDataMessageBlock parses the result when it is constructed. Times are compared in
// seconds or as PackedTime, with two-digit years. Download chunks also need a context whose
// program folder is set, because they are decoded through a file.
int64_t At(int year, int month, int day, int hour, int minute, int second = 0) {
  PackedTime t{uint8_t(second), uint8_t(minute), uint8_t(hour), uint8_t(day), uint8_t(month), uint8_t(year % 100)};
  return CLoggerIdCodec::PackedTimeToSeconds(t);
}

// Day message bytes 0-3 (and the multiplier byte of types 6 and 7).
Data DayPayload(int day, int month, int year, int hour, int ch1, int ch2, bool raw = false, bool firstHalf = false,
                bool secondHalf = false, bool checksumFlag = false, int mulByte = -1) {
  // Day in bits 0-4, month in 5-8, year from 9, checksum flag in 15. 10 March 2024 is 10 + 96 +
  // 12288 = 0x306A, stored low byte first. Years up to 63 leave bit 15 to the flag.
  const uint16_t date = uint16_t(day | (month << 5) | ((year % 100) << 9) | (checksumFlag ? 0x8000 : 0));
  // Two channel numbers of four bits, three flags in bits 8-10 and the hour in 11-15. Five bits
  // hold up to 31, so an hour of 24 can be packed and has to be refused by the decoder.
  const uint16_t chans = uint16_t(ch1 | (ch2 << 4) | (raw ? 0x100 : 0) | (firstHalf ? 0x200 : 0) |
                                  (secondHalf ? 0x400 : 0) | (hour << 11));
  Data d = {uint8_t(date), uint8_t(date >> 8), uint8_t(chans), uint8_t(chans >> 8)};
  // -1 leaves the byte out, which gives the four-byte header of types 1 and 2.
  if (mulByte >= 0) d.push_back(uint8_t(mulByte));
  return d;
}

uint32_t TimeWord(int minute, int hour, int day, int month, int year) {
  // Minute in bits 0-5, hour in 6-10, day in 11-15, month in 16-19 and year from 20. The bits from
  // 26 up are left for the channel and the flags.
  return uint32_t(minute) | uint32_t(hour) << 6 | uint32_t(day) << 11 | uint32_t(month) << 16 |
         uint32_t(year % 100) << 20;
}

// Interval message header: interval byte, T, U, gain, (type 10) sample count.
Data IntervalPayload(int type, uint8_t intervalByte, uint32_t t, uint32_t u, int channel, int count = 0,
                     bool checksumFlag = false) {
  // The channel goes above the year, in bits 26-29; bit 30 marks compressed samples and bit 31 a
  // checksum. Setting bit 31 here does not add the checksum byte, which is how a message that
  // lacks it is made.
  t |= uint32_t(channel) << 26;
  if (checksumFlag) t |= 0x80000000u;
  Data d(size_t(DataHeaderLength(type)), 0);
  d[0] = intervalByte;
  PutU32(&d[1], t);
  PutU32(&d[5], u);
  // Type 8 ends after the two times. The others carry a gain as a fraction, here 900 over 1, and
  // the tests look for these same numbers.
  if (type != 8) {
    PutU16(&d[9], 900);
    d[11] = 1;
  }
  if (type == 10) PutU16(&d[13], uint16_t(count));
  return d;
}

// Appends the byte that makes type + extra + data sum to 0 modulo 256.
Data WithChecksum(int type, int extra, Data d) {
  unsigned sum = unsigned(type + extra);
  for (uint8_t b : d) sum += b;
  // If the sum is already a multiple of 256, 0x100 narrows to 0, which is the right byte. The flag
  // must be set in the data beforehand, since it is part of the sum.
  d.push_back(uint8_t(0x100 - (sum & 0xFF)));
  return d;
}

// Result and status start at -1, a value no test expects, so an output the decoder leaves
// unwritten shows up.
struct Decoded {
  int result = -1;
  int status = -1;
  bool present = false;
  bool ok = false;
  MessageDataHeader h;
};

Decoded Decode(int type, const Data& d, int64_t messageTime, int extra = 0) {
  Decoded out;
  DataMessageView v{uint8_t(type), uint8_t(extra), d.data(), int(d.size()), messageTime};
  out.result = DecodeDataMessage(v, out.h, out.present, out.ok, out.status);
  return out;
}

// 10 March 2024, 12:00, the time the messages are taken to have arrived. Logger times are judged
// against it.
const int64_t kNow = At(24, 3, 10, 12, 0);

// Result 1 means the header can be used. The status tells why not: 4 for too little data, 5 for a
// type that is not data, 7 for a time that is not believed, 8 for no first channel, 11 for an
// interval of 0. A configuration block has status 1 but result 0.
TEST(DecodeDataMessage, StatusOfEachKindOfMessage) {
  struct Row {
    const char* what;
    int type;
    Data data;
    int64_t messageTime;
    int result;
    int status;
  };
  const uint32_t t = TimeWord(0, 9, 10, 3, 24), u = TimeWord(0, 0, 1, 3, 24);
  // The limit is two days: 12 March 12:00 is 172800 s after kNow and passes, while a message time
  // one second earlier makes it 172801 and gives status 7. In the last row the interval byte is
  // 0xBF, 63 hours, and 65535 of them back from 1 January 1970 fall before the epoch.
  const std::vector<Row> rows = {
      {"day message", 1, DayPayload(10, 3, 24, 0, 1, 0), kNow, 1, 1},
      {"no first channel: no time test", 1, DayPayload(1, 1, 99, 0, 0, 2), 0, 0, 8},
      {"configuration block", 13, Data{1, 2, 3}, kNow, 0, 1},
      {"logger command", 3, Data{1, 2, 3, 4, 5}, kNow, 0, 5},
      {"type 0", 0, Data{1, 2, 3, 4, 5}, kNow, 0, 5},
      {"logger time exactly two days ahead", 1, DayPayload(12, 3, 24, 12, 1, 0), kNow, 1, 1},
      {"one second more", 1, DayPayload(12, 3, 24, 12, 1, 0), kNow - 1, 0, 7},
      {"interval 0", 8, IntervalPayload(8, 0x00, t, u, 1), kNow, 0, 11},
      // Data shorter than the header (and the checksum it flags) are not read past.
      {"type 6 of four bytes", 6, DayPayload(10, 3, 24, 0, 1, 0), kNow, 0, 4},
      {"type 9 one byte short", 9, Data(15, 0), kNow, 0, 4},
      {"type 8 flagged without its checksum byte", 8, IntervalPayload(8, 0x45, t, u, 1, 0, true), kNow, 0, 4},
      {"type 1 without data", 1, Data{}, kNow, 0, 4},
      // Dates that name no day: status 7 rather than another day's archive.
      {"month 13", 1, DayPayload(10, 13, 24, 0, 1, 0), kNow, 0, 7},
      {"month 0", 1, DayPayload(10, 0, 24, 0, 1, 0), kNow, 0, 7},
      {"31 April", 1, DayPayload(31, 4, 23, 0, 1, 0), kNow, 0, 7},
      {"29 February 2023", 1, DayPayload(29, 2, 23, 0, 1, 0), kNow, 0, 7},
      {"29 February 2024", 1, DayPayload(29, 2, 24, 0, 1, 0), kNow, 1, 1},
      {"day 0", 1, DayPayload(0, 3, 24, 0, 1, 0), kNow, 0, 7},
      {"hour 24", 1, DayPayload(9, 3, 24, 24, 1, 0), kNow, 0, 7},
      {"minute 60", 8, IntervalPayload(8, 0x45, TimeWord(60, 9, 10, 3, 24), u, 1), kNow, 0, 7},
      {"type 10 count reaching before 1970", 10,
       IntervalPayload(10, 0x81 | 0x3F, TimeWord(0, 0, 1, 1, 70), u, 1, 65535), kNow, 0, 7},
  };
  for (const Row& r : rows) {
    const Decoded d = Decode(r.type, r.data, r.messageTime);
    EXPECT_EQ(d.result, r.result) << r.what;
    EXPECT_EQ(d.status, r.status) << r.what;
  }
  // A length beyond the data field is read as the field: the checksum covers 160 bytes.
  Data field = DayPayload(10, 3, 24, 0, 1, 0, true, false, false, true, 0);
  field.resize(160, 0);
  // Type 6 plus the four header bytes; the multiplier byte and the filling are 0 and add nothing.
  // The checksum sits in the last byte of the field, at 159, not directly after the header.
  field.back() = uint8_t(0x100 - ((6 + field[0] + field[1] + field[2] + field[3]) & 0xFF));
  // Says 300 bytes with only 160 behind the pointer, so a decoder that took the length as given
  // would read past the vector.
  DataMessageView v{6, 0, field.data(), 300, kNow};
  MessageDataHeader h;
  bool present = false, ok = false;
  int status = 0;
  EXPECT_EQ(DecodeDataMessage(v, h, present, ok, status), 1);
  EXPECT_TRUE(present && ok);
}

TEST(DecodeDataMessage, DayMessageFields) {
  // Two channels: always compressed, whole day, whatever the flag bits say.
  Decoded d = Decode(7, DayPayload(10, 3, 24, 0, 3, 5, true, true, true, false, 0x21), kNow);
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.h.FirstChannel, 3);
  EXPECT_EQ(d.h.SecondChannel, 5);
  // The payload has the raw bit set, yet with a second channel the samples count as compressed.
  EXPECT_EQ(d.h.Compressed, 1);
  EXPECT_EQ(d.h.FirstHalfOnly + d.h.SecondHalfOnly, 0);
  // The multiplier byte holds two exponents of 2, the first channel's in the low half: 0x21 gives
  // 2 to the power 1 and 2 to the power 2.
  EXPECT_EQ(d.h.FirstMultiplier, 2);
  EXPECT_EQ(d.h.SecondMultiplier, 4);
  // A day message has no interval field, so 900 s is the decoder's own value.
  EXPECT_EQ(d.h.IntervalSeconds, 900);
  EXPECT_EQ(d.h.DataType, 7);
  EXPECT_EQ(d.h.DataTime, (PackedTime{0, 0, 0, 10, 3, 24}));
  EXPECT_FALSE(d.present) << "no checksum flag";

  // One channel: the flag bits count; bit 8 set means raw samples.
  d = Decode(2, DayPayload(9, 3, 24, 12, 1, 0, true, false, true), kNow);
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.h.Compressed, 0);
  EXPECT_EQ(d.h.SecondHalfOnly, 1);
  // Type 2 has no multiplier byte, and the multiplier is then 1.
  EXPECT_EQ(d.h.FirstMultiplier, 1);
  EXPECT_EQ(d.h.DataTime, (PackedTime{0, 0, 12, 9, 3, 24}));
}

TEST(DecodeDataMessage, ChecksumOnlyWhereFlagged) {
  // The extra value 7 is part of the sum, so Decode below has to be given the same 7.
  Data six = WithChecksum(6, 7, DayPayload(10, 3, 24, 0, 1, 0, true, false, false, true, 0));
  Decoded d = Decode(6, six, kNow, 7);
  EXPECT_EQ(d.result, 1);
  EXPECT_TRUE(d.present);
  EXPECT_TRUE(d.ok);
  // One flipped bit moves the sum off 0. The header still decodes, and only ok tells of it.
  six.back() ^= 1;
  d = Decode(6, six, kNow, 7);
  EXPECT_EQ(d.result, 1) << "the caller decides";
  EXPECT_TRUE(d.present);
  EXPECT_FALSE(d.ok);
  // Type 1 has no checksum, whatever bit 15 says.
  d = Decode(1, DayPayload(10, 3, 24, 0, 1, 0, true, false, false, true), kNow);
  EXPECT_EQ(d.result, 1);
  EXPECT_FALSE(d.present);
  // The sum is tested even when the time is not believed.
  Data late = WithChecksum(8, 0, IntervalPayload(8, 0x45, TimeWord(0, 9, 20, 3, 24), 0, 2, 0, true));
  // 20 March is ten days after kNow, far over the two-day limit.
  d = Decode(8, late, kNow);
  EXPECT_EQ(d.status, 7);
  EXPECT_TRUE(d.present);
  EXPECT_TRUE(d.ok);
}

TEST(DecodeDataMessage, IntervalUnitsAndTimes) {
  const uint32_t t = TimeWord(30, 9, 10, 3, 24), u = TimeWord(15, 6, 1, 3, 24);
  struct Row {
    uint8_t intervalByte;
    int seconds;
  };
  // The top two bits of the interval byte are the unit, the low six the count: with a count of 5,
  // 0x45 is five minutes, 0x85 five hours, and 0xC5 and 0x05 both five seconds.
  for (const Row& r : {Row{0x45, 300}, Row{0x85, 18000}, Row{0xC5, 5}, Row{0x05, 5}}) {
    Decoded d = Decode(8, IntervalPayload(8, r.intervalByte, t, u, 4), kNow);
    ASSERT_EQ(d.result, 1);
    EXPECT_EQ(d.h.IntervalSeconds, r.seconds) << int(r.intervalByte);
    EXPECT_EQ(d.h.FirstChannel, 4);
    EXPECT_EQ(d.h.DataTime, (PackedTime{0, 30, 9, 10, 3, 24}));
    EXPECT_EQ(d.h.SeriesStart, (PackedTime{0, 15, 6, 1, 3, 24}));
  }
  // Type 10: T is the last sample; four of 900 s put the first an hour before it.
  Decoded d = Decode(10, IntervalPayload(10, 0x40 | 15, t | 0x40000000u, u, 2, 4), kNow);
  ASSERT_EQ(d.result, 1);
  // The start is T less count times interval: 09:30 less 4 x 900 s is 08:30.
  EXPECT_EQ(d.h.DataTime, (PackedTime{0, 30, 8, 10, 3, 24}));
  // Comes from bit 30 of T, which the payload above adds by hand.
  EXPECT_EQ(d.h.Compressed, 1);
  EXPECT_EQ(d.h.GainNumerator, 900);
  EXPECT_EQ(d.h.GainDenominator, 1);
  // The first sample across midnight into the day before.
  d = Decode(10, IntervalPayload(10, 0x80 | 12, TimeWord(0, 6, 1, 3, 24), u, 2, 2), kNow);
  ASSERT_EQ(d.result, 1);
  // 0x80 | 12 is twelve hours, and two of them lead back 24 hours from 1 March 06:00. 2024 is a
  // leap year, hence 29 February.
  EXPECT_EQ(d.h.DataTime, (PackedTime{0, 0, 6, 29, 2, 24}));
}

TEST(DecodeDataMessage, MessageTimeOrdersByLoggerTimeWhenAsked) {
  const Data d = DayPayload(9, 3, 24, 0, 1, 0);
  DataMessageView v{1, 0, d.data(), int(d.size()), kNow};
  // The header's own time, 36 hours before the message time it replaces.
  EXPECT_EQ(GetMessageTime(v, true), At(24, 3, 9, 0, 0));
  EXPECT_EQ(GetMessageTime(v, false), kNow);
  const Data bad = DayPayload(9, 13, 24, 0, 1, 0);
  DataMessageView w{1, 0, bad.data(), int(bad.size()), kNow};
  EXPECT_EQ(GetMessageTime(w, true), kNow) << "an undecodable message keeps its stored time";
}

// ---- configuration blocks -------------------------------------------------------------------

// One block record: type, length, data and the byte that brings the sum to 0x55.
Data Record(uint8_t type, const Data& data) {
  Data r = {type, 0, 0};
  // The length counts the whole record: one byte of type, two of length, the data and the sum
  // byte.
  PutU16(&r[1], uint16_t(data.size() + 4));
  r.insert(r.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : r) sum += b;
  // Subtraction wraps in a byte. For type 17 with the single byte 0x02 the sum is 0x11 + 5 + 2 =
  // 0x18, so 0x3D is added to reach 0x55.
  r.push_back(uint8_t(0x55 - sum));
  return r;
}

Data Join(std::initializer_list<Data> parts) {
  Data out;
  for (const Data& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Data FloatBytes(float f) {
  Data d(4);
  PutF32(d.data(), f);
  return d;
}

TEST(DataMessageBlock, RecordsAreCheckedAndTheParseStopsWhereTheBlockCannotBeTrusted) {
  // The header record, type 0. The two times sit at 10 and 14, and the one that comes first in the
  // data is TimeB.
  Data header(20, 0);
  PutU32(&header[10], 1111);
  PutU32(&header[14], 2222);
  Data badSum = Record(16, Data{0x02});
  badSum.back() ^= 0xFF;
  // Record types from 16 up stand for channels, so 16, 17 and 18 are channels 0, 1 and 2. The four
  // bytes before the last record give a length of 0, over which a parser could not move on, so the
  // good record for channel 2 must stay unread.
  const Data block = Join({badSum, Record(0, header), Record(17, Data{0x02}), Data{0, 0, 0, 0xAA}, Record(18, Data{0x02})});
  CDataMessageBlock b(block.data(), block.size());
  EXPECT_FALSE(b.Channels()[0].flag5) << "a record with a wrong sum is skipped";
  EXPECT_TRUE(b.Channels()[1].flag5) << "the record after it is read";
  EXPECT_EQ(b.TimeB(), 1111u);
  EXPECT_EQ(b.TimeA(), 2222u);
  EXPECT_FALSE(b.Channels()[2].flag5) << "a length of 0 ends the parse";

  // A record has at least four bytes. With length 3 a step of that size would land exactly on the
  // good record, so this shows that the parse ends instead of stepping on.
  for (uint16_t len : {1, 2, 3}) {
    Data cut = Join({Data{0x10, uint8_t(len), 0}, Record(17, Data{0x02})});
    CDataMessageBlock c(cut.data(), cut.size());
    EXPECT_FALSE(c.Channels()[1].flag5) << "length " << len;
  }
  Data beyond = Record(17, Data{0x02});
  // The record still says 5 bytes but only 4 are left.
  beyond.pop_back();
  CDataMessageBlock d(beyond.data(), beyond.size());
  EXPECT_FALSE(d.Channels()[1].flag5) << "a record past the block's end";
}

TEST(DataMessageBlock, ChannelRecordsByTheirFirstByte) {
  auto u16 = [](uint16_t v) { return Data{uint8_t(v), uint8_t(v >> 8)}; };
  auto u32 = [](uint32_t v) { return Data{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  // A reading of 5.0 with gain 2, and a 64-bit count that takes its place. The signed byte at 21
  // is a power of ten to divide by: 1234 x 2 x 100 + 0.5 = 246800.5, with the 0.5 taken from 22.
  Data bigValue(41, 0);
  bigValue[0] = 0x80;
  PutF32(&bigValue[1], 5.0f);
  PutF32(&bigValue[5], 2.0f);
  bigValue[21] = uint8_t(int8_t(-2));
  PutF32(&bigValue[22], 0.5f);
  PutU32(&bigValue[30], 1234);
  Data extreme = bigValue;
  // Used among the ignored records below: an exponent this large makes the reading refused, and
  // the 5.0 is not used in its place.
  extreme[21] = 127;
  Data noFloats(29, 0);
  noFloats[0] = 0xD0;  // bits 7, 6, 4: raw pair
  // The pair 20 and 4 gives the gain (20 - 4) x 0.000625 = 0.01 and the offset 4 - 16 x 0.25 = 0.
  // The reading of 1.5 at 17 is expected as 1500.
  PutF32(&noFloats[1], 20.0f);
  PutF32(&noFloats[5], 4.0f);
  PutF32(&noFloats[17], 1.5f);
  struct Row {
    const char* what;
    Data data;
    bool present;
    double value, gain, offset;
    bool f6, f5, f4;
  };
  // The first byte decides the layout. Without bit 7, bit 0 sets flag6 and bit 1 flag5; with bit 7
  // set, bits 6, 5 and 4 set the flags of the same number.
  const std::vector<Row> rows = {
      {"0x01 gain in thousandths", Join({Data{0x01}, u16(1000), u16(7)}), false, 0, 1.0, 7, true, false, false},
      {"0x02 unit gain", Data{0x02}, false, 0, 1.0, 0, false, true, false},
      {"0x00 count", Join({Data{0x00}, u32(12), u16(25)}), true, 120, 2.5, 0, false, false, false},
      {"0x80 floats", Join({Data{0x80}, FloatBytes(3.5f), FloatBytes(2), FloatBytes(1)}), true, 3.5, 2, 1, false,
       false, false},
      {"0x80 with the 64-bit reading", bigValue, true, 1234 * 2.0 * 100 + 0.5, 2, 0, false, false, false},
      {"0xD0 raw pair and a float reading", noFloats, true, 1500, (20 - 4) * 0.000625, 4 - (20 - 4) * 0.25, true,
       false, true},
      {"0xE0 fixed", Data{0xE0}, false, 0, 1.0, 0, true, true, false},
  };
  for (const Row& r : rows) {
    const Data block = Record(16 + 3, r.data);
    CDataMessageBlock b(block.data(), block.size());
    const BlockChannel& c = b.Channels()[3];
    EXPECT_EQ(c.present, r.present) << r.what;
    EXPECT_DOUBLE_EQ(c.value, r.value) << r.what;
    EXPECT_NEAR(c.gain, r.gain, 1e-9) << r.what;
    EXPECT_NEAR(c.offset, r.offset, 1e-9) << r.what;
    EXPECT_EQ(c.flag6, r.f6) << r.what;
    EXPECT_EQ(c.flag5, r.f5) << r.what;
    EXPECT_EQ(c.flag4, r.f4) << r.what;
  }
  // Records that ask for more bytes than they hold, and readings that are no number.
  const std::vector<Data> ignored = {
      Join({Data{0x01}, u16(1000)}),
      Join({Data{0x00}, u32(12)}),
      Join({Data{0x80}, FloatBytes(3.5f)}),
      Join({Data{0xC0}, FloatBytes(1)}),
      Join({Data{0x80}, FloatBytes(std::numeric_limits<float>::quiet_NaN()), FloatBytes(1), FloatBytes(0)}),
      Join({Data{0x80}, FloatBytes(std::numeric_limits<float>::infinity()), FloatBytes(1), FloatBytes(0)}),
      extreme,
  };
  for (size_t i = 0; i < ignored.size(); ++i) {
    const Data block = Record(16 + 5, ignored[i]);
    CDataMessageBlock b(block.data(), block.size());
    EXPECT_FALSE(b.Channels()[5].present) << i;
    // A refused reading must not leave NaN or infinity in the channel's value either.
    EXPECT_TRUE(std::isfinite(b.Channels()[5].value)) << i;
  }
}

TEST(DataMessageBlock, StreamAndPackedSamples) {
  Data stream(22, 0);
  PutU32(&stream[0], 5000);
  // The channel index is in the top three bits.
  stream[4] = 3 << 5;
  // The largest byte count. At 12 bits a sample it makes 4294967295 x 8 / 12 = 2863311530 samples,
  // and the product by 8 needs more than 32 bits.
  PutU32(&stream[5], 0xFFFFFFFFu);
  PutU16(&stream[9], 900);
  PutF32(&stream[11], 0.5f);
  stream[21] = 1;
  Data samples = {0, 77, 0, 0, 0, 0x40, 30, 0, 0, 0};
  // Writes the time over the 77 and the three zeros after it.
  PutU32(&samples[1], 6000);
  // Five bytes after a ten-byte header are 40 bits: three samples of 12 bits, with 4 bits left
  // over. Samples are packed low bits first, so the second takes the high half of 0x12 as its
  // lowest digit.
  for (uint8_t b : {0x34, 0x12, 0xAB, 0xFF, 0x0F}) samples.push_back(b);
  const Data block = Join({Record(9, stream), Record(10, samples)});
  CDataMessageBlock b(block.data(), block.size());
  ASSERT_TRUE(b.HasStream());
  EXPECT_EQ(b.StreamChannelIndex(), 3);
  EXPECT_EQ(b.StreamSampleCount(), int64_t(0xFFFFFFFFu) * 8 / 12) << "no 32-bit overflow";
  EXPECT_EQ(b.StreamIntervalSeconds(), 900);
  EXPECT_EQ(b.StreamScalingKind(), 3);
  EXPECT_FLOAT_EQ(b.StreamGain(), 0.5f);
  ASSERT_TRUE(b.HasSamples());
  EXPECT_EQ(b.SamplesTime(), 6000u);
  // The byte offset 30 turned into a sample index: 30 x 8 / 12 = 20.
  EXPECT_EQ(b.OffsetIndex(), 20);
  // 0x234, then 0xAB1, then 0xFFF... (count (15 * 8 - 80) / 12 = 3)
  EXPECT_EQ(b.Samples(), (std::vector<uint16_t>{0x234, 0xAB1, 0xFFF}));

  // Bit 15 turns the field from seconds between samples into samples a second. A rate of 0 gives
  // no interval, so the stream counts as absent and has no samples.
  PutU16(&stream[9], 0x8000);  // per second, but none
  const Data noRate = Record(9, stream);
  CDataMessageBlock c(noRate.data(), noRate.size());
  EXPECT_FALSE(c.HasStream());
  EXPECT_EQ(c.StreamSampleCount(), 0);
  // One byte less than the header of a samples record.
  const Data shortSamples = Record(10, Data(9, 0));
  CDataMessageBlock d(shortSamples.data(), shortSamples.size());
  EXPECT_FALSE(d.HasSamples());
}

TEST(DataMessageBlock, DownloadChunksDecodeThroughThePortsWorkFile) {
  test::TempDir dir;
  VirtualContext ctx;
  ScopedContext scope(ctx);
  // Has to be set before the block is constructed, since the chunks are decoded in the
  // constructor.
  ctx.programFolder = dir.path();
  const std::vector<uint16_t> values = {100, 101, 99, 5000, 5000, 5000, 5000, 12};
  // Eleven bytes of header: channel, four bytes of time, gain 0x0384 = 900 over 1, interval 900
  // and the logger kind. The compressed samples follow.
  Data chunk = {2, 0, 0, 0, 0, 0x84, 0x03, 1, 0x84, 0x03, 7};
  PutU32(&chunk[1], 123456);
  const Data stream = simlog::EncodePrefixSegment(values);
  chunk.insert(chunk.end(), stream.begin(), stream.end());
  chunk.push_back(0);  // the record's data hold one byte past the stream
  // The second chunk has a header but no samples. The third is long enough, but channels end at
  // 15.
  const Data block = Join({Record(64, chunk), Record(64, Data(11, 0)), Record(64, Join({Data{16}, Data(14, 0)}))});
  CDataMessageBlock b(block.data(), block.size(), "ABC1234", dir.path(), 4);
  ASSERT_EQ(b.Chunks().size(), 1u) << "a chunk under 12 bytes and one of channel 16 are ignored";
  const BlockChunk& c = b.Chunks()[0];
  EXPECT_EQ(c.channel, 2);
  EXPECT_EQ(c.firstTime, 123456u);
  EXPECT_EQ(c.gainNumerator, 900);
  EXPECT_EQ(c.interval, 900);
  EXPECT_EQ(c.loggerKind, 7);
  EXPECT_EQ(std::vector<int16_t>(c.samples.begin(), c.samples.end()),
            std::vector<int16_t>(values.begin(), values.end()));
  // The work file of port 4, the last constructor argument, is still there after decoding.
  EXPECT_TRUE(FileExists(MessageWorkFilePath(4)));
}

}  // namespace
}  // namespace dh
