#include <gtest/gtest.h>

#include <set>

#include "archive/decoder.h"
#include "core/archive_file.h"
#include "platform/context.h"
#include "tests/archive/decoder_test_util.h"

namespace dh::test {
namespace {

class DecoderTest : public ::testing::Test {
 protected:
  DecoderTest() : scope_(ctx_) { ctx_.programFolder = dir_.path(); }
  std::string In() const { return dir_ / "capture.tmp"; }
  std::string Out(int channel, char kind, int file = 1) const {
    return SeriesPath(FormatChannelFileName(dir_.path(), 'T', kind, channel, 1), file);
  }
  // Byte-stream mode over a packet file of one segment.
  int DecodeBytes(const std::vector<uint8_t>& stream, int signedFlag = 0) {
    PacketFile().Data(stream).Last().Write(In());
    return DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 0, kDecodeByteStream, 1, &counts_, &channels_,
                              signedFlag);
  }
  int DecodePrefix(BitWriter& bits) {
    PacketFile().Data(bits.Bytes()).Last().Write(In());
    return DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 0, kDecodePrefixCode, 1, &counts_, &channels_, 0);
  }

  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
  std::vector<int32_t> counts_;
  int channels_ = -1;
};

TEST(DecoderPrefixCode, EveryByteHasExactlyOneCodeAndTheEscapeIsUnique) {
  std::set<int> seen;
  int escapes = 0;
  for (int g = 0; g < 8; ++g) {
    int slots = 1 << PrefixSlotBits(g);
    for (int s = 0; s < slots; ++s) {
      int b = PrefixCodeByte(g, s);
      ASSERT_GE(b, -1) << "group " << g << " slot " << s;
      if (b == -1) {
        ++escapes;
        continue;
      }
      EXPECT_TRUE(seen.insert(b).second) << "byte " << b << " coded twice";
    }
  }
  EXPECT_EQ(escapes, 1);
  EXPECT_EQ(seen.size(), 255u);  // 0x81 is the escape followed by a 0 bit
  EXPECT_EQ(seen.count(0x81), 0u);
  EXPECT_EQ(PrefixCodeByte(7, 127), -1);
  EXPECT_EQ(PrefixCodeByte(4, 8), 0x60);
  // The table as the format lists it.
  auto groups = PrefixGroups();
  for (int g = 0; g < 8; ++g) {
    for (size_t s = 0; s < groups[size_t(g)].size(); ++s) EXPECT_EQ(PrefixCodeByte(g, int(s)), groups[size_t(g)][s]);
  }
}

TEST_F(DecoderTest, PrefixCodeDecodesAllByteValuesThroughTheStream) {
  // Every byte value as a delta after an absolute start: each code must come back as its
  // byte, or the running value drifts. '0' and '`' go escaped.
  BitWriter bits;
  for (uint8_t b : {0x60, 0x00, 0x10}) bits.Code(b);
  std::vector<uint16_t> expected = {0x1000};
  int32_t v = 0x1000;
  for (int b = 0; b < 256; ++b) {
    if (b == 0x60 || b == 0x30) {
      bits.Code(0x30);
      bits.Code(uint8_t(b + 16));
    } else {
      bits.Code(uint8_t(b));
    }
    v += int8_t(b);
    expected.push_back(uint16_t(v));
    // A separator keeps equal bytes from forming runs of three.
    uint8_t sep = b == 1 ? 2 : 1;
    bits.Code(sep);
    v += sep;
    expected.push_back(uint16_t(v));
  }
  bits.Code(0x00);  // the segment's last sample is not stored
  bits.EndMark();
  ASSERT_EQ(DecodePrefix(bits), int(expected.size()));
  EXPECT_EQ(ReadSamples16(Out(1, 'D')), expected);
}

TEST_F(DecoderTest, PrefixCodeWorkedByHand) {
  // 0x60 0x34 0x12 0x01 0xFF 0x00 and the end mark, each code read off the table:
  //   0x60 group 4 slot 8        100 1000
  //   0x34 group 6 slot 20       110 010100
  //   0x12 group 5 slot 2        101 00010
  //   0x01 group 0 slot 1        000 1
  //   0xFF group 1 slot 0        001 0
  //   0x00 group 0 slot 0        000 0      (the segment's last sample: not stored)
  //   end  group 7 slot 127, 1   111 1111111 1
  // 1001000 110010100 10100010 0001 0010 0000 11111111111, padded with one 0:
  // 10010001 10010100 10100010 00010010 00001111 11111110
  PacketFile().Data({0x91, 0x94, 0xA2, 0x12, 0x0F, 0xFE}).Last().Write(In());
  EXPECT_EQ(DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 0, kDecodePrefixCode, 1, &counts_, &channels_, 0), 3);
  EXPECT_EQ(ReadSamples16(Out(1, 'D')), (std::vector<uint16_t>{0x1234, 0x1235, 0x1234}));
}

TEST_F(DecoderTest, LongBlocksAfterThe12BytePacketHeader) {
  // Capture blocks laid out by hand: type, address, length (both little-endian), data,
  // and a long block always 8,201 bytes on file. The first 12 stream bytes are the
  // packet download's header and are skipped.
  auto block = [](uint8_t type, uint32_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b(type == 64 || type == 128 ? 8201 : 264, 0);
    b[0] = type;
    for (int i = 0; i < 4; ++i) b[1 + size_t(i)] = uint8_t(address >> (8 * i));
    for (int i = 0; i < 4; ++i) b[5 + size_t(i)] = uint8_t(data.size() >> (8 * i));
    std::copy(data.begin(), data.end(), b.begin() + 9);
    return b;
  };
  // Deltas go +1, +2, +1, ... after 0x1000: after n deltas the value is
  // 0x1000 + 3 * (n / 2), plus 1 when n is odd.
  auto deltas = [](size_t from, size_t n) {
    std::vector<uint8_t> d;
    for (size_t i = from; i < from + n; ++i) d.push_back(i % 2 ? 0x02 : 0x01);
    return d;
  };
  for (uint8_t firstType : {uint8_t(64), uint8_t(128)}) {
    SCOPED_TRACE(int(firstType));
    const uint8_t secondType = firstType == 64 ? 128 : 64;
    std::vector<uint8_t> full(12, 0xEE);  // the header: never decoded
    full.insert(full.end(), {0x60, 0x00, 0x10});
    const std::vector<uint8_t> d1 = deltas(0, 8177);  // 8,192 bytes in all
    full.insert(full.end(), d1.begin(), d1.end());
    ASSERT_EQ(full.size(), 8192u);
    PacketFile()
        .Raw(block(firstType, 0, full))
        .Raw(block(secondType, 8192, deltas(8177, 100)))
        .Raw(block(0, 8292, deltas(8277, 5)))
        .Raw(block(1, 8297, {}))
        .Write(In());
    EXPECT_EQ(DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 12, kDecodeByteStream, 1, &counts_, &channels_, 0),
              8283);  // the absolute value and 8,282 deltas
    const std::vector<uint16_t> s = ReadSamples16(Out(1, 'D'));
    ASSERT_EQ(s.size(), 8283u);
    EXPECT_EQ(s[0], 0x1000);
    EXPECT_EQ(s[8177], 0x1000 + 12265);  // 8,177 deltas: 3 x 4,088 + 1
    EXPECT_EQ(s[8282], 0x1000 + 12423);  // 8,282 deltas: 3 x 4,141
  }
}

TEST_F(DecoderTest, ControlPacketLengthFieldIsIgnored) {
  // The control packet's channel is in its data bytes; whatever its length field says,
  // the next segment goes to that channel and the channels after it are not lost.
  auto control = [](uint32_t length, uint8_t channel) {
    std::vector<uint8_t> b(264, 0);
    b[0] = 5;
    for (int i = 0; i < 4; ++i) b[5 + size_t(i)] = uint8_t(length >> (8 * i));
    b[9] = channel;
    return b;
  };
  for (uint32_t length : {4u, 0u, 255u, 256u, 8192u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    PacketFile()
        .Data({0x60, 0x05, 0x00, 0x01})  // channel 1: 5, 6
        .Raw(control(length, 2))
        .Data({0x60, 0x07, 0x00})  // channel 2: 7
        .Raw(control(length, 3))
        .Data({0x60, 0x09, 0x00, 0xFF})  // channel 3: 9, 8
        .Last()
        .Write(In());
    EXPECT_EQ(DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 0, kDecodeByteStream, 1, &counts_, &channels_, 0), 2);
    EXPECT_EQ(channels_, 3);
    EXPECT_EQ(counts_, (std::vector<int32_t>{2, 1, 2}));
    EXPECT_EQ(ReadSamples16(Out(1, 'D')), (std::vector<uint16_t>{5, 6}));
    EXPECT_EQ(ReadSamples16(Out(2, 'D')), (std::vector<uint16_t>{7}));
    EXPECT_EQ(ReadSamples16(Out(3, 'D')), (std::vector<uint16_t>{9, 8}));
  }
}

TEST_F(DecoderTest, WorkedByteStreamAndItsRecordForm) {
  EXPECT_EQ(DecodeBytes({0x60, 0x34, 0x12, 0x01, 0xFF}), 3);
  EXPECT_EQ(channels_, 1);
  EXPECT_TRUE(counts_.empty());
  EXPECT_EQ(ReadSamples16(Out(1, 'D')), (std::vector<uint16_t>{0x1234, 0x1235, 0x1234}));

  // The record form, with 4 leading bytes skipped.
  WriteHexFile(In(), {9, 9, 9, 9, 0x60, 0x34, 0x12, 0x01, 0xFF});
  EXPECT_EQ(DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 4, kDecodeByteStream, 0, &counts_, &channels_, 0), 3);
  EXPECT_EQ(ReadSamples16(Out(1, 'D')), (std::vector<uint16_t>{0x1234, 0x1235, 0x1234}));
}

TEST_F(DecoderTest, DeltaStageCases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    std::vector<uint16_t> samples;
  };
  const Case cases[] = {
      {"first two bytes yield nothing", {0x05, 0x07, 0x01, 0x02}, {1, 3}},
      {"escaped 0x70 adds 0x60", {0x60, 0x00, 0x10, 0x30, 0x70}, {0x1000, 0x1060}},
      {"escaped 0x40 adds 0x30", {0x60, 0x00, 0x10, 0x30, 0x40}, {0x1000, 0x1030}},
      {"absolute value restarts", {0x60, 0x00, 0x10, 0x01, 0x60, 0x22, 0x11, 0xFF}, {0x1000, 0x1001, 0x1122, 0x1121}},
      {"negative result keeps its sign bit", {0x60, 0x01, 0x00, 0xFE}, {0x0001, 0xFFFF}},
      {"three equal bytes and a count of 0", {0x60, 0x00, 0x10, 0x02, 0x02, 0x02, 0x00, 0x05},
       {0x1000, 0x1002, 0x1004, 0x1006, 0x100B}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeBytes(c.stream), int(c.samples.size())) << c.what;
    EXPECT_EQ(ReadSamples16(Out(1, 'D')), c.samples) << c.what;
  }
}

TEST_F(DecoderTest, RunLengthCounts) {
  // Stage B: a count byte of 0xFF repeats the byte 255 more times.
  EXPECT_EQ(DecodeBytes({0x60, 0x00, 0x00, 0x01, 0x01, 0x01, 0xFF}), 1 + 3 + 255);
  std::vector<uint16_t> s = ReadSamples16(Out(1, 'D'));
  ASSERT_EQ(s.size(), 259u);
  EXPECT_EQ(s.back(), 258);

  // Stage A: count bytes 0x81, 0x02 repeat the byte 2 * 128 + 1 = 257 more times.
  BitWriter bits;
  for (uint8_t b : {0x60, 0x00, 0x00, 0x01, 0x01, 0x01, 0x81, 0x02, 0x05, 0x00}) bits.Code(b);
  bits.EndMark();
  EXPECT_EQ(DecodePrefix(bits), 1 + 3 + 257 + 1);
  s = ReadSamples16(Out(1, 'D'));
  ASSERT_EQ(s.size(), 262u);
  EXPECT_EQ(s[260], 260);
  EXPECT_EQ(s[261], 265);
}

TEST_F(DecoderTest, SamplesSplitIntoFilesOf32000) {
  // 0x60 0 0 starts at 0; the deltas go +2, +1, +2, ... so sample k (k >= 1) is
  // 3 * (k / 2), plus 2 when k is odd.
  std::vector<uint8_t> stream = {0x60, 0x00, 0x00};
  for (int i = 0; i < 64000; ++i) stream.push_back(i % 2 ? 0x01 : 0x02);
  EXPECT_EQ(DecodeBytes(stream), 64001);
  // Each size counts the file and those after it: 32,000 samples (64,000 bytes) in
  // each of files 001 and 002, the last sample alone in 003.
  CArchiveFile c;
  const int64_t fromFile[] = {128002, 64002, 2};
  for (int file : {1, 2, 3}) {
    int64_t bytes = 0;
    ASSERT_EQ(c.GetKindSize(Out(1, 'D', file), 4, &bytes), 1) << file;
    EXPECT_EQ(bytes, fromFile[file - 1]) << file;
  }
  EXPECT_FALSE(FileExists(Out(1, 'D', 4)));
  const std::vector<uint16_t> second = ReadSamples16(Out(1, 'D', 2));
  ASSERT_EQ(second.size(), 32001u);
  EXPECT_EQ(second.front(), 48000);  // sample 32,000: 3 x 16,000
  const std::vector<uint16_t> all = ReadSamples16(Out(1, 'D'));
  ASSERT_EQ(all.size(), 64001u);
  EXPECT_EQ(all[1], 2);
  EXPECT_EQ(all[31999], 47999);      // 3 x 15,999 + 2, the last of file 001
  EXPECT_EQ(all[64000], 30464);      // 96,000 kept to 16 bits: 96,000 - 65,536
}

TEST_F(DecoderTest, PrefixModeDropsTheLastSampleAndEmptyInputGivesMinusOne) {
  BitWriter bits;
  for (uint8_t b : {0x60, 0x00, 0x10, 0x01, 0x01, 0x02, 0x01}) bits.Code(b);
  bits.EndMark();
  EXPECT_EQ(DecodePrefix(bits), 4);
  EXPECT_EQ(ReadSamples16(Out(1, 'D')), (std::vector<uint16_t>{0x1000, 0x1001, 0x1002, 0x1004}));

  PacketFile().Last().Write(In());
  EXPECT_EQ(DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 0, kDecodePrefixCode, 1, &counts_, &channels_, 0), -1);
  EXPECT_FALSE(FileExists(Out(1, 'D')));
}

TEST_F(DecoderTest, SignedFlagFoldsBit14) {
  DecodeBytes({0x60, 0x01, 0x40, 0x60, 0xFF, 0x7F, 0x60, 0x34, 0x12}, 1);
  EXPECT_EQ(ReadSamples16(Out(1, 'D')), (std::vector<uint16_t>{0x3FFF, 1, 0x1234}));
}

TEST_F(DecoderTest, ControlPacketsChooseChannelAndHalf) {
  std::vector<uint8_t> seg = {0x60, 0x05, 0x00, 0x01};  // samples 5, 6
  PacketFile()
      .Data(seg)
      .Control(3, 0x03)
      .Data({0x60, 0x01, 0x00, 0x00})  // U of 3: 1, 1
      .Control(3, 0x02)
      .Data({0x60, 0x02, 0x00, 0x01})  // L of 3: 2, 3
      .Control(2, 0x00)
      .Data({0x60, 0x07, 0x00})  // D of 2: 7
      .Last()
      .Write(In());
  EXPECT_EQ(DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 0, kDecodeByteStream, 1, &counts_, &channels_, 0), 2);
  EXPECT_EQ(channels_, 3);
  EXPECT_EQ(counts_, (std::vector<int32_t>{2, 1, 2}));
  EXPECT_EQ(ReadSamples16(Out(1, 'D')), (std::vector<uint16_t>{5, 6}));
  EXPECT_EQ(ReadSamples16(Out(2, 'D')), (std::vector<uint16_t>{7}));
  // Channel 3 was sent in halves: one 32-bit file set, the halves gone.
  EXPECT_FALSE(FileExists(Out(3, 'U')));
  EXPECT_FALSE(FileExists(Out(3, 'L')));
  CArchiveFile c;
  uint8_t raw[8];
  ASSERT_EQ(c.ReadKind(Out(3, 'D'), 5, raw, 4, 2, 0), 1);
  EXPECT_EQ(GetU32(raw), 0x00010002u);
  EXPECT_EQ(GetU32(raw + 4), 0x00010003u);
}

TEST_F(DecoderTest, MergeOfHalfFiles) {
  CArchiveFile c;
  std::vector<uint8_t> hi(20), lo(20);
  for (int i = 0; i < 10; ++i) {
    PutU16(&hi[size_t(i) * 2], uint16_t(i));
    PutU16(&lo[size_t(i) * 2], uint16_t(0xFF00 + i));
  }
  ASSERT_EQ(c.WriteSampleBlocks(Out(1, 'U'), 4, hi.data(), 2, 10, 0), 1);
  ASSERT_EQ(c.WriteSampleBlocks(Out(1, 'L'), 4, lo.data(), 2, 10, 0), 1);
  // Channel 2's halves do not pair: left alone, count 0.
  ASSERT_EQ(c.WriteSampleBlocks(Out(2, 'U'), 4, hi.data(), 2, 10, 0), 1);
  ASSERT_EQ(c.WriteSampleBlocks(Out(2, 'L'), 4, lo.data(), 2, 9, 0), 1);
  int32_t counts[2] = {-1, -1};
  MergeWordHalfFiles(2, dir_.path(), 1, 'T', counts);
  EXPECT_EQ(counts[0], 10);
  EXPECT_EQ(counts[1], 0);
  EXPECT_FALSE(FileExists(Out(1, 'U')));
  EXPECT_FALSE(FileExists(Out(1, 'L')));
  EXPECT_TRUE(FileExists(Out(2, 'U')));
  std::vector<uint8_t> joined(40);
  ASSERT_EQ(c.ReadKind(Out(1, 'D'), 5, joined.data(), 4, 10, 0), 1);
  EXPECT_EQ(GetU32(&joined[4 * 7]), 0x0007FF07u);
}

TEST_F(DecoderTest, DamagedStreamsStopCleanly) {
  // A block whose length field is more than the block holds.
  std::vector<uint8_t> bad(kBlockShortSize, 0);
  PutU32(&bad[5], 4000);
  PacketFile().Data({0x60, 0x01, 0x00, 0x01}).Raw(bad).Data({0x01, 0x01}).Last().Write(In());
  EXPECT_EQ(DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 0, kDecodeByteStream, 1, &counts_, &channels_, 0), 2);
  PutU32(&bad[5], 0xFFFFFFF0u);  // negative
  PacketFile().Data({0x60, 0x01, 0x00, 0x01}).Raw(bad).Last().Write(In());
  EXPECT_EQ(DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 0, kDecodeByteStream, 1, &counts_, &channels_, 0), 2);

  // Control packets naming channel 0 or 65 end the decoding; nothing goes to a channel
  // outside 1..64.
  for (uint8_t channel : {0, 65, 255}) {
    PacketFile().Data({0x60, 0x01, 0x00}).Control(channel, 0).Data({0x60, 0x02, 0x00}).Last().Write(In());
    EXPECT_EQ(DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 0, kDecodeByteStream, 1, &counts_, &channels_, 0), 1);
    EXPECT_EQ(channels_, 1);
    EXPECT_EQ(ReadSamples16(Out(1, 'D')), (std::vector<uint16_t>{1}));
  }
  EXPECT_TRUE(FindFiles(dir_ / "T0001001.65D").empty());

  // A record whose count is more than its data field holds ends the stream.
  WriteHexFile(In(), {0x60, 0x01, 0x00, 0x01});
  std::string bytes = ReadFileBytes(In());
  bytes[0] = char(200);
  WriteFileBytes(In(), bytes);
  EXPECT_EQ(DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 0, kDecodeByteStream, 0, &counts_, &channels_, 0), 0);

  // A missing input writes nothing.
  EXPECT_EQ(DecodeDownloadFile(dir_ / "none.tmp", dir_.path(), 'T', 1, 0, 0, 3, 1, &counts_, &channels_, 0), 0);
  EXPECT_EQ(channels_, 0);
  // A first channel outside 0..63 is refused.
  EXPECT_EQ(DecodeDownloadFile(In(), dir_.path(), 'T', 1, 64, 0, 3, 0, &counts_, &channels_, 0), 0);
}

TEST_F(DecoderTest, FilesOfAnEarlierDecodingNeverMixIn) {
  // A longer earlier decoding left files 001 and 002 of channel 1 and a file of channel 5.
  std::vector<uint8_t> stream = {0x60, 0x00, 0x00};
  for (int i = 0; i < 40000; ++i) stream.push_back(i % 2 ? 0x01 : 0x02);
  DecodeBytes(stream);
  CArchiveFile c;
  uint8_t two[4] = {1, 0, 2, 0};
  c.WriteSampleBlocks(Out(5, 'D'), 4, two, 2, 2, 0);
  ASSERT_TRUE(FileExists(Out(1, 'D', 2)));

  EXPECT_EQ(DecodeBytes({0x60, 0x34, 0x12}), 1);
  EXPECT_FALSE(FileExists(Out(1, 'D', 2)));
  EXPECT_FALSE(FileExists(Out(5, 'D')));
  EXPECT_EQ(ReadSamples16(Out(1, 'D')), (std::vector<uint16_t>{0x1234}));

  // Within one decoding, a channel sent twice keeps only its last segment.
  PacketFile().Control(1, 0).Data(stream).Control(1, 0).Data({0x60, 0x09, 0x00}).Last().Write(In());
  EXPECT_EQ(DecodeDownloadFile(In(), dir_.path(), 'T', 1, 0, 0, kDecodeByteStream, 1, &counts_, &channels_, 0), 1);
  EXPECT_EQ(counts_, (std::vector<int32_t>{1}));
  EXPECT_FALSE(FileExists(Out(1, 'D', 2)));
}

}  // namespace
}  // namespace dh::test
