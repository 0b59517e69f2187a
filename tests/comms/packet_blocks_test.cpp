// The packet-family blocks at their offsets, typed from the block tables, and the
// arithmetic of scale words, sample windows and capture samples worked by hand.
#include <gtest/gtest.h>

#include <vector>

#include "archive/capture_file.h"
#include "comms/packet_blocks.h"

using namespace dh;
using Bytes = std::vector<uint8_t>;

TEST(PacketBlocks, RequestsAtTheirOffsets) {
  EXPECT_EQ(BuildStatusRequestA('J', 0x1234, 3, 7), (Bytes{'J', 0x34, 0x12, 3, 0, 0, 7, 0, 0}));
  EXPECT_EQ(BuildSampleRequestA('M', 0x0102, 2, 0x0A0B0C, 600, 5),
            (Bytes{'M', 0x02, 0x01, 2, 0x0C, 0x0B, 0x58, 0x02, 0x0A, 5, 0}));
  // The plain variant carries neither start bits 16-23 nor a file number.
  EXPECT_EQ(BuildSampleRequestA('L', 0x0102, 2, 0x0A0B0C, 600, 5),
            (Bytes{'L', 0x02, 0x01, 2, 0x0C, 0x0B, 0x58, 0x02, 0, 0, 0}));
  EXPECT_EQ(BuildStatusRequestB('j', "AB12345", 4, 0x0203),
            (Bytes{'j', 'A', 'B', '1', '2', '3', '4', '5', 0, 4, 0, 0, 0x03, 0x02}));
  EXPECT_EQ(BuildSampleRequestB('m', "AB12345", 1, 0x01020304, 15000, 9),
            (Bytes{'m', 'A', 'B', '1', '2', '3', '4', '5', 0, 1, 0x04, 0x03, 0x02, 0x01, 0x98, 0x3A, 0, 0, 0, 9,
                   0}));
}

TEST(PacketBlocks, StatusBlocksAtTheirOffsets) {
  ChannelStatus s;
  s.valid = true;
  s.bytesHeld = 0x012346;  // 74,566 bytes
  s.now = {1, 2, 3, 4, 5, 6};
  s.lastSample = {7, 8, 9, 10, 11, 12};
  s.scale1 = 32767;
  s.scale2 = 16384;
  s.offset = -3;
  s.kind = 2;
  s.fileNumber = 4;
  s.intervalHours = 5;  // 300 minutes: 44 in one byte
  const Bytes j = BuildStatusBlockA('J', 0x0010, 1, s);
  ASSERT_EQ(j.size(), 28u);
  EXPECT_EQ(j, (Bytes{'J', 0x10, 0, 1, 0x44, 0x23, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFF, 0x7F, 0x00, 0x40,
                      0xFD, 0xFF, 2, 0x01, 4, 44}));
  const Bytes h = BuildStatusBlockA('H', 0x0010, 1, s);
  EXPECT_EQ(h[4], 0x46);  // the plain variant sends the bytes as held
  EXPECT_EQ(Bytes(h.begin() + 25, h.end()), (Bytes{0, 0, 0}));

  s.intervalSeconds = 30;
  s.intervalMinutes = 15;
  s.intervalHours = 1;
  const Bytes b = BuildStatusBlockB('j', "AB12345", 2, s);
  ASSERT_EQ(b.size(), 32u);
  EXPECT_EQ(b, (Bytes{'j', 'A', 'B', '1', '2', '3', '4', '5', 0, 2, 0x44, 0x23, 0x01, 0, 7, 8, 9, 10, 11, 12,
                      0xFF, 0x7F, 0x00, 0x40, 0xFD, 0xFF, 2, 4, 0, 30, 15, 1}));

  ChannelStatus none;
  const Bytes zero = BuildStatusBlockA('J', 0x0010, 3, none);
  EXPECT_EQ(zero, (Bytes{'J', 0x10, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  ChannelStatus back;
  ASSERT_TRUE(ParseStatusBlockA(j.data(), j.size(), back));
  EXPECT_TRUE(back.valid);
  EXPECT_EQ(back.bytesHeld, 0x012344u);
  EXPECT_EQ(back.intervalMinutes, 44);
  ASSERT_TRUE(ParseStatusBlockA(zero.data(), zero.size(), back));
  EXPECT_FALSE(back.valid);
  EXPECT_FALSE(ParseStatusBlockB(j.data(), j.size(), back));  // 28 bytes are too few for B
}

TEST(PacketBlocks, IntervalMinutesRoundUpAndWrap) {
  struct {
    int64_t seconds;
    int byte;
  } cases[] = {{900, 15}, {61, 2}, {5 * 3600, 44}, {0, 0}, {256 * 60, 0}};
  for (const auto& c : cases) EXPECT_EQ(IntervalMinutesByte(c.seconds), c.byte) << c.seconds;
}

TEST(PacketBlocks, ScaleWordsByGain) {
  struct {
    double gain, offset;
    int w1, w2, off;
  } cases[] = {
      {2, 0, 32767, 16384, 0},          // 32767 / 2 = 16383.5, away from zero
      {0.5, 10.5, 16384, 32767, 11},    // 0.5 x 32767 = 16383.5
      {40000, 0, 0, 32767, 0},          // no word can carry it
      {-1, -2.5, 32767, -32767, -3},
      {1, 40000, 32767, 32767, 0},      // an offset out of range is sent as 0
  };
  for (const auto& c : cases) {
    const ScaleWords w = ScaleWordsFor(c.gain, c.offset);
    EXPECT_EQ(w.scale1, c.w1) << c.gain;
    EXPECT_EQ(w.scale2, c.w2) << c.gain;
    EXPECT_EQ(w.offset, c.off) << c.gain;
  }
}

TEST(PacketBlocks, SampleWindows) {
  // 'M' and 'm' are cut to the file's end + 2; 'L' and 'l' take the count asked, the part
  // past the file's end being zeros.
  struct {
    char letter;
    uint32_t start, count;
    uint64_t size;
    uint32_t wantStart, wantCount;
  } cases[] = {
      {'M', 0, 1000, 600, 0, 602},            // 301 samples
      {'M', 500, 1000, 600, 500, 102},
      {'M', 700, 10, 600, 700, 0},            // past the end: nothing
      {'M', 0, 20, 0, 0, 2},                  // no file
      {'m', 0, 0xFFFFFFFF, 600, 0, 602},      // a 32-bit count is cut as well
      {'m', 598, 8, 600, 598, 4},
      {'L', 0, 20, 0, 0, 20},                 // no file: 10 samples all the same
      {'L', 100, 50, 70000, 65636, 50},       // 65,536 + 100 is still within the file
      {'L', 10000, 50, 70000, 10000, 50},     // 75,536 would pass it
      {'L', 100, 5000, 65700, 65636, 5000},   // runs past the end
      {'L', 200, 50, 100, 200, 50},           // nothing in the file ends in those bits
      {'l', 400, 20, 600, 0, 20},             // 'l' reads from the start
      {'l', 0, 8, 0, 0, 8},                   // no file: 4 samples
      {'l', 0, 1000, 600, 0, 1000},
      {'l', 0, 0xFFFFFFFF, 600, 0, 0xFFFF},   // never more than an 'L' can ask
  };
  for (const auto& c : cases) {
    const SampleWindow w = SampleWindowFor(c.letter, c.start, c.count, c.size);
    EXPECT_EQ(w.count, c.wantCount) << c.letter << c.start;
    if (c.wantCount) EXPECT_EQ(w.start, c.wantStart) << c.letter << c.start;
  }
}

TEST(PacketBlocks, SamplesFromCaptureRecords) {
  auto record = [](uint16_t type, std::vector<uint8_t> data) {
    HexCaptureRecord r;
    r.count = uint8_t(data.size());
    r.type = type;
    r.data = data;
    std::vector<uint8_t> out(kHexCaptureRecordSize);
    EXPECT_TRUE(EncodeHexCaptureRecord(r, out.data()));
    return out;
  };
  Bytes capture;
  for (const Bytes& r : {record(0, {'M', 1, 0, 2, 0, 3, 0, 0xFF, 0xFF}),          // 9 bytes: 4 samples
                         record(1, {}),                                            // end record: skipped
                         record(2, {'M', 9, 9, 9, 9}),                             // other type: skipped
                         record(0, {'M', 5, 0, 6, 0, 7, 0, 8, 0, 0x99})})          // 10 bytes: 4 samples
    capture.insert(capture.end(), r.begin(), r.end());
  capture.resize(capture.size() + 20, 0xEE);  // a torn record at the end is left alone
  EXPECT_EQ(SamplesFromHexCapture(capture.data(), capture.size()), (std::vector<int16_t>{1, 2, 3, -1, 5, 6, 7, 8}));
}
