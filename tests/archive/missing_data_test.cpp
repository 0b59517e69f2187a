/*
 * Runs the missing-sample map and the status-word functions against real archive files in a
 * temporary folder. The fixture writes a channel header (interval, start time, requested blocks)
 * and a file of 16-bit status words; a CMissingDataMap then turns request times into word indices
 * and lists the runs of missing words as gaps. The map reads its files on construction, so tests
 * write first and build a new map to see what a later load would find. Trimming goes the other
 * way, from the map back into both files, which the tests read again directly.
 */
#include <gtest/gtest.h>

#include "archive/missing_data.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/test_util.h"

namespace dh::test {
namespace {

// 1 March 2024 00:00 in program seconds.
constexpr int64_t kT = 1709251200;

// The helpers take the channel number used in file names, from 1, while SetStatusRange and
// FillStatusRange take an index from 0: index 0 there is Status(1) here. Both sides must keep
// letter 'A' and archive number 12, or a test would look at a file that the call never touched.
class MissingDataTest : public ::testing::Test {
 protected:
  MissingDataTest() : scope_(ctx_) { ctx_.programFolder = dir_.path(); }
  std::string Header(int channel = 1) const { return FormatChannelFileName(dir_.path(), 'A', 'H', channel, 12); }
  std::string Status(int channel = 1) const { return FormatChannelFileName(dir_.path(), 'A', 'S', channel, 12); }
  // The interval is stored as three bytes in the order seconds, minutes, hours, so (0, 15, 0) is
  // 900 s. The start goes into a block of its own as a 6-byte packed time, which lets a test leave
  // it out and write only the interval.
  void WriteTiming(int channel, uint8_t s, uint8_t m, uint8_t h, int64_t start) {
    CArchiveFile c;
    uint8_t hms[3] = {s, m, h};
    ASSERT_EQ(c.WriteBlock(Header(channel), 'A', 31, hms, 3, 1, true), 1);
    PackedTime p = CLoggerIdCodec::SecondsToPackedTime(start);
    ASSERT_EQ(c.WriteBlock(Header(channel), 'B', 0, p.data(), 6, 1, true), 1);
  }
  // Writing again replaces the words already there. The padding test depends on that: one case
  // leaves 20 words and the next must begin with 12.
  void WriteStatus(int channel, const std::vector<uint16_t>& words) {
    std::vector<uint8_t> raw(words.size() * 2);
    for (size_t i = 0; i < words.size(); ++i) PutU16(&raw[i * 2], words[i]);
    CArchiveFile c;
    ASSERT_EQ(c.WriteSampleBlocks(Status(channel), 4, raw.data(), 2, int64_t(words.size()), 0), 1);
  }
  // The last argument is false here, unlike in WriteTiming, so repeated calls leave several
  // request blocks side by side in one header.
  void AddRequest(int channel, int64_t start, int32_t count) {
    RequestedBlockRecord r;
    r.start = CLoggerIdCodec::SecondsToPackedTime(start);
    r.count = count;
    uint8_t p[kRequestedBlockSize];
    r.Encode(p);
    CArchiveFile c;
    ASSERT_EQ(c.WriteBlock(Header(channel), 'A', '0', p, kRequestedBlockSize, 1, false), 1);
  }
  // Decodes the records from the header on disk and not from a map's memory, so it shows what
  // TrimRequests really stored.
  std::vector<RequestedBlockRecord> Requests(int channel = 1) {
    std::vector<RequestedBlockRecord> out;
    CArchiveFile c;
    uint8_t buf[kRequestedBlockSize];
    c.ForEachBlock(Header(channel), 'A', '0', buf, kRequestedBlockSize, 1,
                   [&](const uint8_t* p, uint32_t) { out.push_back(RequestedBlockRecord::Decode(p)); });
    return out;
  }

  // Declaration order matters: scope_ is built from ctx_ and has to come after it. Destruction
  // runs backwards, so the context is released before the temporary folder goes.
  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
};

TEST_F(MissingDataTest, GapsFromStatusWords) {
  const uint16_t words[] = {0, 1, 1, 0, 1};
  // Only words with the missing bit count, and no requests are passed in. Words 1 and 2 form one
  // gap and word 4 another.
  GapList gaps = BuildGapList(words, 5, 60, kT, {}, kStatusMissing);
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].start, kT + 60);
  // The end is the time of the last missing sample, not of the one after it: two samples from kT +
  // 60 end at kT + 120.
  EXPECT_EQ(gaps[0].end, kT + 120);
  EXPECT_EQ(gaps[0].record.count, 2);
  EXPECT_EQ(gaps[0].blockPosition, -1);
  EXPECT_EQ(CLoggerIdCodec::PackedTimeToSeconds(gaps[0].record.start), kT + 60);
  // Word 4 is the last one, so this gap is closed by the end of the array and not by a clear word.
  EXPECT_EQ(gaps[1].start, kT + 240);
  EXPECT_EQ(gaps[1].record.count, 1);
  // An interval of 0 or less is no map.
  EXPECT_TRUE(BuildGapList(words, 5, 0, kT, {}, 1).empty());
  EXPECT_TRUE(BuildGapList(words, 5, -60, kT, {}, 1).empty());
}

TEST_F(MissingDataTest, LoadMarksRequestedBlocks) {
  WriteTiming(1, 0, 1, 0, kT);  // 60 s
  AddRequest(1, kT, 3);
  CMissingDataMap map(Header(), -1);
  EXPECT_EQ(map.Interval(), 60);
  EXPECT_EQ(map.Start(), kT);
  // No status file was written, so these three words come from the request alone.
  EXPECT_EQ(map.Words(), (std::vector<uint16_t>{1, 1, 1}));
  ASSERT_EQ(map.List().size(), 1u);
  EXPECT_EQ(map.List()[0].record.count, 3);

  // A block that starts before the map's start marks only from index 0 on.
  AddRequest(1, kT - 120, 4);  // kT - 120 .. kT + 60
  // The second request covers words -2..1. Words 0 and 1 were marked already, so the map neither
  // grows nor shifts.
  CMissingDataMap again(Header(), -1);
  EXPECT_EQ(again.Words(), (std::vector<uint16_t>{1, 1, 1}));
}

TEST_F(MissingDataTest, MissingHeaderAndZeroIntervalGiveNoMap) {
  CMissingDataMap none(Header(), -1);
  // Without a header the interval falls back to 900 s and the start to 0.
  EXPECT_EQ(none.Interval(), 900);
  EXPECT_EQ(none.Start(), 0);
  EXPECT_TRUE(none.Words().empty());
  EXPECT_TRUE(none.List().empty());

  WriteTiming(1, 0, 0, 0, kT);  // an interval of 0
  // Status words and a request are both present, so the empty list below can only come from the
  // interval of 0.
  WriteStatus(1, {1, 1});
  AddRequest(1, kT, 5);
  CMissingDataMap zero(Header(), -1);
  EXPECT_EQ(zero.Interval(), 0);
  EXPECT_TRUE(zero.List().empty());
  zero.TrimRequests(kT, kT + 100, 1);  // no division by zero, nothing changed
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(MissingDataTest, StatusRangeUpdatesAndAppends) {
  WriteStatus(1, std::vector<uint16_t>(12, 2));
  // Samples 10..14 over a file of 12 words. Words 10 and 11 keep bit 1 and gain bit 0, so 2
  // becomes 3; words 12..14 are new, start from 0 and end as 1.
  SetStatusRange(dir_.path(), 'A', 0, 12, 10, 5, 1, 1, 1, 4);
  std::vector<uint16_t> w = ReadStatusWords(Status());
  ASSERT_EQ(w.size(), 15u);
  EXPECT_EQ(w[9], 2);
  EXPECT_EQ(w[10], 3);
  EXPECT_EQ(w[11], 3);
  EXPECT_EQ(w[12], 1);
  EXPECT_EQ(w[14], 1);

  // Mask 2 with value 0 touches bit 1 of words 0 and 1 only; word 2 keeps its 2.
  SetStatusRange(dir_.path(), 'A', 0, 12, 0, 2, 2, 0, 1, 4);  // clear bit 1
  w = ReadStatusWords(Status());
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[2], 2);

  WriteStatus(2, std::vector<uint16_t>(12, 0));
  // Starts eight samples past the end: words 12..19 are padded with 0 before 20 and 21 take the
  // value 7, which makes 22.
  FillStatusRange(dir_.path(), 'A', 1, 12, 20, 2, 7, 1, 4);
  w = ReadStatusWords(Status(2));
  ASSERT_EQ(w.size(), 22u);
  EXPECT_EQ(w[19], 0);
  EXPECT_EQ(w[20], 7);
  EXPECT_EQ(w[21], 7);

  // No status file yet: created by the append; a negative first sample does nothing.
  FillStatusRange(dir_.path(), 'A', 2, 12, -1, 5, 1, 1, 4);
  EXPECT_FALSE(FileExists(Status(3)));
  // The two samples before the first one are padded with 0 here too, so the new file holds four
  // words.
  SetStatusRange(dir_.path(), 'A', 2, 12, 2, 2, 1, 1, 0, 0);
  EXPECT_EQ(ReadStatusWords(Status(3)), (std::vector<uint16_t>{0, 0, 1, 1}));
}

TEST_F(MissingDataTest, EmptyRangePastTheEndPadsTheStatusFile) {
  struct Case {
    bool fill;
    int64_t first;
    size_t words;  // status words afterwards, from 12
  };
  // A count of 0 still lengthens the file up to the first sample when that lies past the end. At
  // 12, exactly the end, or at 5, inside, nothing changes.
  const Case cases[] = {{false, 20, 20}, {true, 20, 20}, {false, 5, 12}, {true, 12, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fill " << c.fill << " first " << c.first);
    WriteStatus(1, std::vector<uint16_t>(12, 2));
    if (c.fill) {
      FillStatusRange(dir_.path(), 'A', 0, 12, c.first, 0, 7, 1, 4);
    } else {
      SetStatusRange(dir_.path(), 'A', 0, 12, c.first, 0, 1, 1, 1, 4);
    }
    std::vector<uint16_t> w = ReadStatusWords(Status());
    ASSERT_EQ(w.size(), c.words);
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], i < 12 ? 2 : 0) << i;
  }
}

TEST_F(MissingDataTest, StatusKindFollowsTheHeaderDataKind) {
  EXPECT_EQ(StatusKindForDataKind(83), 84);
  EXPECT_EQ(StatusKindForDataKind(113), 84);
  EXPECT_EQ(StatusKindForDataKind(5), 4);
  CArchiveFile c;
  uint8_t kind = 84;
  c.WriteBlock(Header(), 'A', 64, &kind, 1, 1, true);
  // With 0 for the last two arguments the kind follows the header's 'A'/64 byte, so the three
  // words are stored under kind 84 and take 3 x 2 = 6 bytes.
  SetStatusRange(dir_.path(), 'A', 0, 12, 0, 3, 1, 1, 0, 0);
  int64_t bytes = 0;
  EXPECT_EQ(c.GetKindSize(Status(), 84, &bytes), 1);
  EXPECT_EQ(bytes, 6);
  EXPECT_EQ(ReadStatusWords(Status()).size(), 3u);
}

TEST_F(MissingDataTest, CombinedChannelsTakeTheLongest) {
  WriteTiming(1, 0, 15, 0, kT);
  WriteStatus(1, std::vector<uint16_t>(10, 1));
  std::vector<uint16_t> second(15, 0);
  second[12] = 4;
  WriteStatus(2, second);
  // The third channel is switched off and has no files. The combined map is as long as the longer
  // of the other two, 15 words against 10.
  const uint8_t flags[3] = {1, 1, 0};
  CMissingDataMap map(Header(), -1, 1, flags, 3);
  ASSERT_EQ(map.Words().size(), 15u);
  EXPECT_EQ(map.Words()[9], 1);
  EXPECT_EQ(map.Words()[12], 4);
  // The 4 at word 12 is carried into the map but is not the missing bit, so only the first
  // channel's ten words make a gap.
  ASSERT_EQ(map.List().size(), 1u);
  EXPECT_EQ(map.List()[0].record.count, 10);
}

TEST_F(MissingDataTest, TrimRequestsClearsWordsAndTrimsRecords) {
  WriteTiming(1, 0, 1, 0, kT);
  WriteStatus(1, std::vector<uint16_t>(20, 1));
  AddRequest(1, kT, 10);              // samples 0..9
  AddRequest(1, kT + 600, 4);         // samples 10..13
  AddRequest(1, kT + 900, 5);         // samples 15..19
  CMissingDataMap map(Header(), -1);
  // Samples 3..11 arrive: the first block keeps 0..2, the second keeps 12 and 13.
  map.TrimRequests(kT + 180, kT + 720, 1);
  std::vector<uint16_t> w = ReadStatusWords(Status());
  EXPECT_EQ(w[2], 1);
  EXPECT_EQ(w[3], 0);
  EXPECT_EQ(w[11], 0);
  EXPECT_EQ(w[12], 1);
  std::vector<RequestedBlockRecord> r = Requests();
  // Searches without regard to order, since trimming may store records in another sequence. It
  // captures r by reference, so the later reassignments of r are seen.
  auto starts = [&](int64_t t, int32_t n) {
    for (const RequestedBlockRecord& x : r) {
      if (CLoggerIdCodec::PackedTimeToSeconds(x.start) == t && x.count == n) return true;
    }
    return false;
  };
  EXPECT_EQ(r.size(), 3u);
  EXPECT_TRUE(starts(kT, 3));         // head of the first block
  EXPECT_TRUE(starts(kT + 720, 2));   // tail of the second block
  EXPECT_TRUE(starts(kT + 900, 5));   // untouched
  // A later load no longer marks the received range.
  CMissingDataMap reloaded(Header(), -1);
  // Both places had to change: a request still covering sample 5 would mark the word again on load
  // even though the status file has it clear.
  EXPECT_EQ(reloaded.Words()[5], 0);

  // A range inside a block splits it; a range over a whole block deletes it.
  map.TrimRequests(kT + 960, kT + 1020, 1);  // sample 16 of 15..19
  // The end of the range is exclusive, so only sample 16 arrives. Block 15..19 leaves sample 15
  // alone and 17..19 as a second record.
  r = Requests();
  EXPECT_TRUE(starts(kT + 900, 1));
  EXPECT_TRUE(starts(kT + 1020, 3));
  map.TrimRequests(kT, kT + 180, 1);
  r = Requests();
  EXPECT_FALSE(starts(kT, 3));
  // Three records became four by the split, and removing the block of samples 0..2 brings them
  // back to three.
  EXPECT_EQ(r.size(), 3u);
}

TEST_F(MissingDataTest, ApplyReceivedCopiesRunsOfOtherChannel) {
  WriteTiming(1, 0, 1, 0, kT);
  WriteTiming(2, 0, 1, 0, kT + 120);  // starts two samples later
  std::vector<uint16_t> other = {0, 5, 5, 0, 9, 0};
  WriteStatus(2, other);
  WriteStatus(1, std::vector<uint16_t>(8, 0));
  CMissingDataMap mine(Header(1), -1);
  CMissingDataMap theirs(Header(2), -1);
  // The other channel's word i belongs to this channel's word i + 2. The range covers words 2..7
  // here and 0..5 there, so the 5, 5 at 1 and 2 land on 3 and 4, and the 9 at 4 lands on 6.
  mine.ApplyReceived(kT + 120, kT + 480, theirs);
  std::vector<uint16_t> w = ReadStatusWords(Status(1));
  EXPECT_EQ(w, (std::vector<uint16_t>{0, 0, 0, 5, 5, 0, 9, 0}));
}

TEST_F(MissingDataTest, DamagedRequestCountsDoNotBlowUp) {
  WriteTiming(1, 1, 0, 0, kT);
  AddRequest(1, kT, 0x7FFFFFFF);
  AddRequest(1, kT, -5);
  CMissingDataMap map(Header(), -1);
  EXPECT_LE(int64_t(map.Words().size()), kMaxStatusWords);
  // The negative count adds no gap; the huge one gives a single gap, cut at the limit.
  EXPECT_EQ(map.List().size(), 1u);
}

TEST_F(MissingDataTest, RequestsWithoutAStartTimeMarkNothing) {
  // Interval 60 s but no start block: word 0 has no time, and counting from 1970 would
  // put a 3-sample request some 28 million words out.
  CArchiveFile c;
  const uint8_t hms[3] = {0, 1, 0};
  ASSERT_EQ(c.WriteBlock(Header(), 'A', 31, hms, 3, 1, true), 1);
  AddRequest(1, kT, 3);
  WriteStatus(1, {1, 0, 1});
  CMissingDataMap map(Header(), -1);
  EXPECT_EQ(map.Interval(), 60);
  EXPECT_EQ(map.Start(), 0);
  // Even the words of the status file are dropped, because without a start none of them has a
  // time.
  EXPECT_TRUE(map.Words().empty());
  EXPECT_TRUE(map.List().empty());
  map.MarkRequested();
  EXPECT_TRUE(map.Words().empty());
}

TEST_F(MissingDataTest, OverlappingRequestsInAnyOrder) {
  WriteTiming(1, 0, 1, 0, kT);  // 60 s
  AddRequest(1, kT + 600, 3);   // words 10..12
  AddRequest(1, kT + 60, 5);    // words 1..5
  AddRequest(1, kT + 120, 2);   // words 2..3, inside the one before
  AddRequest(1, kT + 300, 1);   // word 5 again
  AddRequest(1, kT - 600, 12);  // words -10..1: from 0 on
  AddRequest(1, kT + 60, 0);    // nothing requested
  CMissingDataMap map(Header(), -1);
  // The union of the requests: -10..1 supplies word 0, 1..5 the rest of the first run, and 10..12
  // the second. Words 6..9 are asked for by none.
  EXPECT_EQ(map.Words(), (std::vector<uint16_t>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1}));
  ASSERT_EQ(map.List().size(), 2u);
  EXPECT_EQ(map.List()[0].start, kT);
  EXPECT_EQ(map.List()[0].record.count, 6);
  EXPECT_EQ(map.List()[1].start, kT + 600);
  EXPECT_EQ(map.List()[1].record.count, 3);
}

TEST_F(MissingDataTest, ManyHugeRequestsFillTheChannelOnce) {
  // Damaged records asking for 2^31 - 1 samples each: the map stops where a channel
  // ends (999 files of 32,000 samples = 31,968,000 words) and each word is marked once
  // however many records cover it. A record wholly beyond that end adds nothing.
  WriteTiming(1, 1, 0, 0, kT);  // 1 s
  // Each of these starts within the first 64 words and runs past the end. Marking them one by one
  // would write about 64 x 32 million, some 2 billion words.
  for (int i = 0; i < 64; ++i) AddRequest(1, kT + i, 0x7FFFFFFF);
  AddRequest(1, kT + 40000000, 3);
  CMissingDataMap map(Header(), -1);
  ASSERT_EQ(map.Words().size(), 31968000u);
  EXPECT_EQ(map.Words()[0], 1);
  EXPECT_EQ(map.Words()[15984000], 1);
  EXPECT_EQ(map.Words().back(), 1);
  ASSERT_EQ(map.List().size(), 1u);
  EXPECT_EQ(map.List()[0].record.count, 31968000);
  // At 1 s per word the last index, 31,968,000 - 1, is also the offset of the gap's end in
  // seconds.
  EXPECT_EQ(map.List()[0].end, kT + 31967999);
}

}  // namespace
}  // namespace dh::test
