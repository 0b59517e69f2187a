// Set-up, clock and pending-job payloads, typed from the block tables and worked by hand.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "comms/setup_payloads.h"
#include "core/setup_file.h"

using namespace dh;

namespace {

// Counts up from `first` and wraps past 255, as the elements are bytes.
PayloadBytes Iota(size_t n, uint8_t first) {
  PayloadBytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

}  // namespace

TEST(SetupPayloads, EntriesAndWindowPayloads) {
  // The two ranges, 1 to 96 and 100 to 227, do not overlap, so a byte in the payload tells which
  // block it came from and its place there.
  const PayloadBytes entries = Iota(96, 1), texts = Iota(128, 100);
  const PayloadBytes p = BuildEntriesPayload(entries, texts);
  // 226 is two lead bytes, 96 bytes of entries and 128 of texts; the checks below take the first
  // and last byte of each block.
  ASSERT_EQ(p.size(), 226u);
  EXPECT_EQ(p[0], 9);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 1);
  EXPECT_EQ(p[97], 96);
  EXPECT_EQ(p[98], 100);
  EXPECT_EQ(p[225], 227);

  // Empty blocks keep the payload at full length: the entries become 24 groups of {4, 0, 0, 0} and
  // the texts zeros.
  const PayloadBytes missing = BuildEntriesPayload({}, {});
  ASSERT_EQ(missing.size(), 226u);
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(PayloadBytes(missing.begin() + 2 + 4 * i, missing.begin() + 6 + 4 * i),
                                            (PayloadBytes{4, 0, 0, 0}));
  EXPECT_EQ(missing[98], 0);

  // Times go minute before hour, so this window runs from 22:30 to 06:15. The second byte of the
  // block, 9 here, is sent as 0.
  EXPECT_EQ(BuildWindowPayload(PayloadBytes{1, 9, 30, 22, 15, 6}), (PayloadBytes{11, 0, 1, 0, 30, 22, 15, 6}));
  EXPECT_EQ(BuildWindowPayload({}), (PayloadBytes{11, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(SetupPayloads, WindowMinutes) {
  // The fields are start minute, start hour, end minute, end hour. An end before the start falls
  // on the next day: 23:45 to 00:15 is 30 minutes. Equal times give 0, not a whole day.
  struct {
    int sm, sh, em, eh, minutes;
  } cases[] = {{0, 23, 0, 1, 120}, {30, 8, 15, 9, 45}, {0, 6, 0, 6, 0}, {45, 23, 15, 0, 30}};
  for (const auto& c : cases)
    EXPECT_EQ(WindowMinutes(uint8_t(c.sm), uint8_t(c.sh), uint8_t(c.em), uint8_t(c.eh)), c.minutes) << c.sh;
}

TEST(SetupPayloads, EntriesFrameIs193BytesWithSevenFurtherWindows) {
  const PayloadBytes entries = Iota(96, 1), texts = Iota(128, 100);
  const PayloadBytes window0{1, 0, 0, 23, 0, 1};  // 23:00 to 01:00
  PayloadBytes windows(576, 0);
  // The flag byte of each window, 6 * i, stays 0, yet its minute is still expected in the frame:
  // only window 0 is held to its flag.
  for (size_t i = 0; i < 96; ++i) {
    windows[6 * i + 2] = uint8_t(i);      // start minute
    windows[6 * i + 3] = 2;               // start hour
    windows[6 * i + 4] = uint8_t(i + 1);  // end minute: one minute long
    windows[6 * i + 5] = 2;
  }
  const PayloadBytes f = BuildEntriesFrame(entries, texts, window0, windows);
  // 1 byte 'c', 8 entries of 4, 128 bytes of texts and 8 windows of 4: 1 + 32 + 128 + 32 = 193.
  ASSERT_EQ(f.size(), 193u);
  EXPECT_EQ(f[0], 'c');
  EXPECT_EQ(f[1], 1);
  EXPECT_EQ(f[32], 32);   // eight entries only
  EXPECT_EQ(f[33], 100);
  EXPECT_EQ(f[160], 227);
  // A window goes as start minute, start hour and its length in place of an end: 23:00 to 01:00 is
  // 120 minutes.
  EXPECT_EQ(PayloadBytes(f.begin() + 161, f.begin() + 165), (PayloadBytes{0, 23, 120, 0}));
  // The block's windows 0 to 6 follow window 0 of the frame, so block window i lands at 165 + 4 *
  // i.
  for (size_t i = 0; i < 7; ++i)
    EXPECT_EQ(PayloadBytes(f.begin() + 165 + 4 * i, f.begin() + 169 + 4 * i), (PayloadBytes{uint8_t(i), 2, 1, 0})) << i;

  // Window 0 with its flag off carries no minutes; missing blocks leave zeros.
  const PayloadBytes off = BuildEntriesFrame({}, {}, PayloadBytes{0, 0, 0, 23, 0, 1}, {});
  EXPECT_EQ(PayloadBytes(off.begin() + 161, off.begin() + 165), (PayloadBytes{0, 23, 0, 0}));
  // Missing entries are zeros here, not the {4, 0, 0, 0} groups of the entries payload.
  EXPECT_EQ(off[1], 0);
  EXPECT_EQ(off[165], 0);
}

TEST(SetupPayloads, ClockAndDate) {
  EXPECT_EQ(BuildClockPayload(100, 5, 6, 7), (PayloadBytes{100, 0, '0', '0', '0', '0', 5, 6, 7, 0}));
  // A year below 50 goes out with 100 added, and from 50 on as it stands; 49 and 50 are the two
  // sides of that limit.
  EXPECT_EQ(BuildDateItem(1, 2, 3, 4, 5, 49), (PayloadBytes{1, 1, 2, 3, 4, 5, 149}));
  EXPECT_EQ(BuildDateItem(1, 2, 3, 4, 5, 50), (PayloadBytes{1, 1, 2, 3, 4, 5, 50}));
}

TEST(SetupPayloads, SetupItemsOfThe426ByteHeader) {
  PayloadBytes h(426, 0);
  // Each byte holds its own offset modulo 256, so an expected value names the header byte it was
  // copied from, save for those set below.
  for (size_t i = 0; i < 426; ++i) h[i] = uint8_t(i);
  h[13] = 49;                  // year of item 16: sent as 149
  h[7] = 50;                   // year of item 17: sent as 50
  h[56] = 0x80 | 0x20 | 0x03;  // channel 1: range bit (first kind), mode 2, type 3
  h[58] = 0x40;                // channel 2: range bit of the second kind
  h[28] = 0x80;
  const auto first = SetupItems426(h, 0);
  // Two blocks, four 'A' items, four 64 items, five single items (16, 17, 31, 35, 28) and four 'D'
  // items. The checks below index into this order.
  ASSERT_EQ(first.size(), 2u + 4 + 4 + 5 + 4);
  EXPECT_EQ(first[0].size(), 17u);
  EXPECT_EQ(first[0][0], 9);
  EXPECT_EQ(first[0][1], 120);
  EXPECT_EQ(first[1].size(), 129u);
  // The texts are the header's last 128 bytes, 298 to 425; 298 is 42 as a byte.
  EXPECT_EQ(first[1][1], uint8_t(298));
  EXPECT_EQ(first[2], (PayloadBytes{'A', 1, 3, 0, 0}));
  // Bit 7 of byte 56 puts 0x20 into channel 1's value, 30 becoming 62. Channel 2 has only the
  // second kind's bit, so 31 stays.
  EXPECT_EQ(first[6], (PayloadBytes{64, 1, uint8_t(30 | 0x20)}));
  EXPECT_EQ(first[7], (PayloadBytes{64, 2, 31}));
  EXPECT_EQ(first[10], (PayloadBytes{16, 8, 9, 10, 11, 12, 149}));
  EXPECT_EQ(first[11], (PayloadBytes{17, 2, 3, 4, 5, 6, 50}));
  EXPECT_EQ(first[12], (PayloadBytes{31, 20, 21, 22}));
  // Item 35 carries bit 7 of byte 28, set above.
  EXPECT_EQ(first[13], (PayloadBytes{35, 1}));
  EXPECT_EQ(first[14], (PayloadBytes{28}));
  EXPECT_EQ(first[15], (PayloadBytes{'D', 1, 2, 57}));

  const auto second = SetupItems426(h, 1);
  // The second set has neither item 17 nor the 'D' items, so item 31 moves up to index 11.
  ASSERT_EQ(second.size(), 2u + 4 + 4 + 4);
  EXPECT_EQ(second[6], (PayloadBytes{64, 1, 34}));
  EXPECT_EQ(second[7], (PayloadBytes{64, 2, uint8_t(35 | 0x20)}));
  EXPECT_EQ(second[10], (PayloadBytes{16, 14, 15, 16, 17, 18, 119}));  // year 19
  EXPECT_EQ(second[11], (PayloadBytes{31, 24, 25, 26}));
  EXPECT_EQ(second[12], (PayloadBytes{35, 0}));  // byte 29 is 29: bit 7 clear
}

TEST(SetupPayloads, SetupItemsOfThe384ByteHeader) {
  PayloadBytes h(384, 0);
  for (size_t i = 0; i < 384; ++i) h[i] = uint8_t(i);
  const auto items = SetupItems384(h);
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[0][1], 52);
  EXPECT_EQ(items[1].size(), 129u);
  // Offsets 258 and 259 are 2 and 3 as bytes; the next item reads 32 bytes further on, at 290 and
  // 291.
  const PayloadBytes e0{101, 0, 0, 8, uint8_t(258), uint8_t(259), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const PayloadBytes e1{101, 1, 0, 8, uint8_t(290), uint8_t(291), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(items[2], e0);
  EXPECT_EQ(items[3], e1);
  EXPECT_EQ(items[6], (PayloadBytes{31, 14, 15, 16}));
  EXPECT_EQ(items[7], (PayloadBytes{35, 0}));  // byte 34 is 34
}

TEST(SetupPayloads, PendingJobCodesByModelAndFlags) {
  // A flag block that was found but is all clear differs from no block at all: without one the
  // download, code 2, is still made.
  auto flags = [](std::initializer_list<int> set) {
    PendingJobs j;
    j.flagsFound = true;
    for (int f : set) j.flags[size_t(f)] = 1;
    return j;
  };
  PendingJobs none;  // no blocks at all
  // The flag block is present and clear, so codes 62 and 61 can come only from the second block.
  PendingJobs second = flags({});
  second.secondFound = true;
  second.second[0] = 1;
  struct {
    const char* name;
    int model;
    PendingJobs jobs;
    bool download, clock;
    uint8_t portKind;
    // The order of the codes is checked too. Code 10 is absent where portKind is 1.
    std::vector<int8_t> codes;
  } cases[] = {
      {"no blocks: identify, download, sign-off", 0, none, false, false, 0, {1, 2, 10}},
      {"no blocks on a direct cable", 0, none, false, false, 1, {1, 2}},
      {"flags all clear, no download", 0, flags({}), false, false, 0, {1, 10}},
      {"download asked for", 0, flags({}), true, false, 0, {1, 2, 10}},
      {"every job of a default model", 0, flags({0, 1, 2, 3, 4, 5, 7}), false, false, 0,
       {1, 36, 38, 40, 39, 41, 2, 42, 43, 37, 10}},
      {"models 3 and 50 as the default", 3, flags({1, 2}), false, false, 1, {1, 36, 42, 43, 37}},
      {"frame family writes one frame", 60, flags({1, 3}), false, false, 0, {1, 60, 10}},
      {"frame family set-up", 65, flags({2}), false, false, 0, {1, 42, 37, 10}},
      // The paged family's entries and windows go first, and the call goes on to the download.
      {"paged family: entries and windows, then the download", 61, flags({1, 3, 0}), false, false, 0,
       {1, 63, 2, 10}},
      {"paged family with every job", 10, flags({1, 2, 3, 5}), true, false, 0, {1, 63, 40, 2, 42, 37, 10}},
      {"clock by the option", 10, flags({}), false, true, 0, {1, 39, 10}},
      {"second job block", 56, second, false, false, 0, {1, 62, 61, 10}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PendingJobCodes(c.model, c.jobs, c.download, c.clock, c.portKind), c.codes) << c.name;
}

TEST(SetupPayloads, FrameSetupReplyIntoTheSetupRecord) {
  PayloadBytes r(200, 0);
  // Types 1 to 4 are stored one lower, as 0 to 3; the others tried here, 0, 5 and 7, are stored as
  // 4.
  const uint8_t types[8] = {0, 7, 3, 1, 4, 5, 2, 0};
  for (size_t i = 0; i < 8; ++i) {
    r[8 + 4 * i] = types[i];
    r[10 + 4 * i] = uint8_t(20 + i);
    r[11 + 4 * i] = uint8_t(40 + i);
  }
  for (size_t k = 0; k < 32; ++k) r[43 + k] = 'a';
  r[43 + 3] = '\r';
  // Window 0: 23:30 for 90 minutes; window 1: no duration.
  r[168] = 30;
  r[169] = 23;
  r[170] = 90;
  r[172] = 10;
  r[173] = 5;
  ByteRecord s;
  ConvertFrameSetupReply(r, s);
  ASSERT_EQ(s.size(), 1876u);
  const uint8_t stored[8] = {4, 4, 2, 0, 3, 4, 1, 4};
  for (size_t i = 0; i < 8; ++i) {
    // The record keeps three bytes an entry, with the type moved from first place to last.
    EXPECT_EQ(s.U8(175 + 3 * i), 20 + i);
    EXPECT_EQ(s.U8(176 + 3 * i), 40 + i);
    EXPECT_EQ(s.U8(177 + 3 * i), stored[i]) << i;
  }
  EXPECT_EQ(FieldText(s.data() + 59, 29), "aaa");  // the CR ends the text
  // What follows the CR is kept, but byte 27 is stored as 0 although the reply has 'a' there.
  EXPECT_EQ(s.U8(59 + 4), 'a');
  EXPECT_EQ(s.U8(59 + 27), 0);
  // The length is turned back into an end time: 23:30 and 90 minutes give 01:00, with the flag on.
  // No length gives flag 0 and an end equal to the start.
  EXPECT_EQ(PayloadBytes(s.data() + 247, s.data() + 253), (PayloadBytes{1, 0, 30, 23, 0, 1}));
  EXPECT_EQ(PayloadBytes(s.data() + 253, s.data() + 259), (PayloadBytes{0, 0, 10, 5, 10, 5}));
}
