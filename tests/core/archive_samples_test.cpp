// Sample data over continuation files: appends, overwrites, fill ranges and the readers.
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>

#include "core/archive_file.h"
#include "tests/core/archive_test_util.h"

namespace dh {
namespace {

using test::FillPayload;
using test::RawBlockBytes;
using test::RawBlocks;
using test::RawEmptyContainer;
using test::Seal;

// Runs the sample writers and readers of CArchiveFile against real files in a temporary folder.
// Appends and positioned writes build a series of continuation files, which the tests then check
// twice: through the readers, and by splitting the raw bytes into blocks. Other tests write
// hand-made blocks straight to disk to get layouts the writers would not produce. Positions run on
// through the series by what each file holds, with fill ranges counted as samples.
constexpr uint8_t kOneBlockKind = 4;
// A file takes up to sixteen blocks of this kind but a single one of the kind above. A block holds
// at most 64,000 bytes, which is 32,000 of the two-byte samples used here.
constexpr uint8_t kMultiBlockKind = 84;

// Ramp(n, start) continues Ramp(start), so data appended in pieces can be compared with one long
// ramp. Values wrap at 16 bits, but as 7 is odd they repeat only after 65,536 samples, so a block
// put in the wrong place shows.
std::vector<int16_t> Ramp(int64_t n, int start = 0) {
  std::vector<int16_t> v(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) v[size_t(i)] = int16_t((start + i) * 7);
  return v;
}

class SampleSeries : public test::ArchiveTest {
 protected:
  // The file number comes first and the archive number second: File(1, 77) is the first file of
  // archive 77.
  std::string File(int fileNumber, int archiveNumber = 1234, int channel = 1) {
    return SeriesPath(FormatChannelFileName(dir_.path(), 'A', 'D', channel, archiveNumber), fileNumber);
  }
  int64_t Append(uint8_t kind, const std::vector<int16_t>& v, int archiveNumber = 1234) {
    return a_.AppendSamples(dir_.path(), 'A', 'D', 1, archiveNumber, kind, v.data(), 2, int64_t(v.size()));
  }
  // Asks for count samples from position 0 and shrinks the result to what was returned, so a count
  // above the stored length reveals that length. An error code below zero gives an empty vector.
  std::vector<int16_t> ReadAll(uint8_t kind, int64_t count, int archiveNumber = 1234) {
    std::vector<int16_t> out(static_cast<size_t>(count), -1);
    int n = a_.ReadSamples(File(1, archiveNumber), kind, out.data(), 2, 0, count, 0);
    out.resize(size_t(std::max(n, 0)));
    return out;
  }
  // Data-block sample counts of a file, in block order.
  std::vector<size_t> BlockSamples(const std::string& path, uint8_t kind) {
    // Fill ranges carry 0xFF as their sub byte and so are left out; the counts cover stored
    // samples only.
    std::vector<size_t> out;
    for (const auto& b : RawBlocks(test::ReadFileBytes(path)))
      if (b.tag == 0x22 && b.sub == kind) out.push_back(b.payload.size() / 2);
    return out;
  }
  CArchiveFile a_;
};

TEST_F(SampleSeries, OneBlockKindFillsAFileAndExtendsTheLastBlockInPlace) {
  // The first append splits into 32,000 and 8,000 samples over two files. The second fits behind
  // the 8,000, so that block grows to 18,000 and no third file is made.
  std::vector<int16_t> first = Ramp(40000), second = Ramp(10000, 40000);
  EXPECT_EQ(Append(kOneBlockKind, first), 40000);
  EXPECT_EQ(BlockSamples(File(1), kOneBlockKind), std::vector<size_t>{32000});
  EXPECT_EQ(BlockSamples(File(2), kOneBlockKind), std::vector<size_t>{8000});
  EXPECT_EQ(Append(kOneBlockKind, second), 10000);
  EXPECT_EQ(BlockSamples(File(2), kOneBlockKind), std::vector<size_t>{18000});
  EXPECT_FALSE(FileExists(File(3)));
  EXPECT_EQ(ReadAll(kOneBlockKind, 60000), Ramp(50000));
  int64_t bytes = 0;
  EXPECT_EQ(a_.GetKindSize(File(1), kOneBlockKind, &bytes), 1);
  EXPECT_EQ(bytes, 100000);
  // Growing a block in place changes bytes that the file's check covers, so both files must still
  // verify afterwards.
  for (int n : {1, 2}) {
    CTextFile f;
    ASSERT_TRUE(f.Open(File(n), OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary));
    EXPECT_EQ(CArchiveFile::VerifyFile(f), kVerifyOk);
  }
}

// The same two appends as for the one-block kind, but the 8,000 left over go into a second block
// of file 001, and it is this block that the next append extends.
TEST_F(SampleSeries, SixteenBlockKindStaysInTheFirstFile) {
  EXPECT_EQ(Append(kMultiBlockKind, Ramp(40000)), 40000);
  EXPECT_EQ(BlockSamples(File(1), kMultiBlockKind), (std::vector<size_t>{32000, 8000}));
  EXPECT_EQ(Append(kMultiBlockKind, Ramp(10000, 40000)), 10000);
  EXPECT_EQ(BlockSamples(File(1), kMultiBlockKind), (std::vector<size_t>{32000, 18000}));
  EXPECT_FALSE(FileExists(File(2)));
  EXPECT_EQ(ReadAll(kMultiBlockKind, 50000), Ramp(50000));
}

TEST_F(SampleSeries, ManySmallAppendsAcrossFilesReadBackByEveryReader) {
  // A 16-block file holds 512,000 two-byte samples; go past it into file 002.
  const int64_t total = 520000;
  for (int64_t done = 0; done < total;) {
    int64_t n = std::min<int64_t>(total - done, 33333);
    ASSERT_EQ(Append(kMultiBlockKind, Ramp(n, int(done))), n);
    done += n;
  }
  // The last append finds room for 12,005 in file 001 and goes whole to file 002.
  EXPECT_EQ(BlockSamples(File(1), kMultiBlockKind).size(), 16u);
  // Fifteen full blocks hold 480,000 samples, so the sixteenth holds 499,995 - 480,000 = 19,995.
  EXPECT_EQ(BlockSamples(File(1), kMultiBlockKind).back(), 19995u);
  EXPECT_EQ(BlockSamples(File(2), kMultiBlockKind), std::vector<size_t>{20005});
  EXPECT_EQ(ReadAll(kMultiBlockKind, total), Ramp(total));

  std::vector<int16_t> window(10);
  // Position 511,995 would be in file 001 if that were full, but it holds only 499,995. The window
  // therefore starts at sample 12,000 of file 002: positions follow stored counts, not capacity.
  EXPECT_EQ(a_.ReadSamples(File(1), kMultiBlockKind, window.data(), 2, 511995, 10, 0), 10);
  EXPECT_EQ(window, Ramp(10, 511995));
  std::vector<uint8_t> all;
  EXPECT_EQ(a_.ReadAllBlocksOfKind(File(1), kMultiBlockKind, all), 1);
  std::vector<int16_t> expect = Ramp(total);
  ASSERT_EQ(all.size(), size_t(total) * 2);
  EXPECT_EQ(std::memcmp(all.data(), expect.data(), all.size()), 0);
}

TEST_F(SampleSeries, ReadKindTakesOneBlockPerFile) {
  ASSERT_EQ(Append(kOneBlockKind, Ramp(70000)), 70000);  // 32,000 + 32,000 + 6,000
  std::vector<int16_t> out(70000);
  EXPECT_EQ(a_.ReadKind(File(1), kOneBlockKind, out.data(), 2, 70000, 0), 1);
  EXPECT_EQ(out, Ramp(70000));
  // 64,000 samples are exactly the first two blocks, so the request is met without touching the
  // third file.
  EXPECT_EQ(a_.ReadKind(File(1), kOneBlockKind, out.data(), 2, 64000, 0), 1);
  // The last block does not fit the room left: nothing is claimed.
  EXPECT_EQ(a_.ReadKind(File(1), kOneBlockKind, out.data(), 2, 65000, 0), 0);
  // The series ends at 70,000 samples, and a partly filled buffer must not be reported as success.
  EXPECT_EQ(a_.ReadKind(File(1), kOneBlockKind, out.data(), 2, 80000, 0) == 1, false);  // series too short
}

TEST_F(SampleSeries, FillRangesReadAsTheFillByteAndCountInPositions) {
  std::vector<int16_t> data = Ramp(100);
  // The last argument turns the first 30 samples into a fill range. The file then has the
  // container's own block, a fill of 60 bytes and a data block with the other 70 samples, 140
  // bytes.
  ASSERT_EQ(a_.WriteSampleBlocks(File(1), kOneBlockKind, data.data(), 2, 100, 30), 1);
  auto blocks = RawBlocks(test::ReadFileBytes(File(1)));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1].tag, 0x22);
  EXPECT_EQ(blocks[1].sub, 0xFF);
  EXPECT_EQ(blocks[1].payload, FillPayload(kOneBlockKind, 60));
  EXPECT_EQ(blocks[2].payload.size(), 140u);

  std::vector<uint16_t> out(100);
  // Samples 25 to 29 lie in the fill range and 30 to 34 in the data. The fill value is a byte,
  // repeated over the sample: 0xAB reads as 0xABAB.
  ASSERT_EQ(a_.ReadSamples(File(1), kOneBlockKind, out.data(), 2, 25, 10, 0xAB), 10);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 0xABAB);
  for (int i = 5; i < 10; ++i) EXPECT_EQ(int16_t(out[i]), data[25 + i]);

  int64_t bytes = 0;
  EXPECT_EQ(a_.GetKindSize(File(1), kOneBlockKind, &bytes), 1);
  // The size counts the 60 filled bytes along with the 140 stored ones.
  EXPECT_EQ(bytes, 200);
  std::vector<uint8_t> all;
  ASSERT_EQ(a_.ReadAllBlocksOfKind(File(1), kOneBlockKind, all), 1);
  ASSERT_EQ(all.size(), 200u);
  // This reader takes no fill byte, so the filled part comes out as zeros.
  EXPECT_EQ(all[59], 0);
  EXPECT_EQ(std::memcmp(all.data() + 60, data.data() + 30, 140), 0);
  std::vector<uint16_t> kind(100);
  ASSERT_EQ(a_.ReadKind(File(1), kOneBlockKind, kind.data(), 2, 100, 0x11), 1);
  EXPECT_EQ(kind[29], 0x1111);
  EXPECT_EQ(int16_t(kind[30]), data[30]);

  // Overwriting across the fill range: the filled samples are passed over but counted.
  std::vector<int16_t> over = {-1, -2, -3, -4};
  // Positions 28 and 29 are in the fill range, so -1 and -2 are dropped, while -3 and -4 land on
  // samples 30 and 31. The return value still counts all four.
  EXPECT_EQ(a_.WriteSamplesAt(dir_.path(), 'A', 'D', 1, 1234, kOneBlockKind, 28, over.data(), 2, 4), 4);
  ASSERT_EQ(a_.ReadSamples(File(1), kOneBlockKind, out.data(), 2, 28, 4, 0), 4);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(int16_t(out[2]), -3);
  EXPECT_EQ(int16_t(out[3]), -4);
}

TEST_F(SampleSeries, FillAndDataAcrossAFileBoundary) {
  std::vector<int16_t> a = Ramp(10), b = Ramp(10, 100);
  std::string one(reinterpret_cast<const char*>(a.data()), 20), two(reinterpret_cast<const char*>(b.data()), 20);
  test::WriteFileBytes(File(1), Seal(RawEmptyContainer() + RawBlockBytes(0x22, kOneBlockKind, one) +
                                     RawBlockBytes(0x22, 0xFF, FillPayload(kOneBlockKind, 10)) +
                                     RawBlockBytes(0x22, 0xFF, FillPayload(5, 1000))));  // another kind's fill
  test::WriteFileBytes(File(2), Seal(RawEmptyContainer() + RawBlockBytes(0x22, kOneBlockKind, two)));
  std::vector<int16_t> out(10);
  // From position 8 come two samples of file 001, five filled ones (10 bytes of fill) and three of
  // file 002. The 1,000-byte fill of kind 5 must not shift the positions.
  ASSERT_EQ(a_.ReadSamples(File(1), kOneBlockKind, out.data(), 2, 8, 10, 0x7F), 10);
  EXPECT_EQ(out, (std::vector<int16_t>{a[8], a[9], 0x7F7F, 0x7F7F, 0x7F7F, 0x7F7F, 0x7F7F, b[0], b[1], b[2]}));
}

TEST_F(SampleSeries, MissingSecondFileEndsTheSeriesButAppendGoesToTheHighest) {
  ASSERT_EQ(Append(kOneBlockKind, Ramp(40000)), 40000);
  // Copying 002 to 003 before removing it leaves a gap in the numbering with a well-formed file
  // behind it.
  ASSERT_TRUE(std::filesystem::copy_file(File(2), File(3)));
  std::filesystem::remove(File(2));
  // Readers step from one file to the next and stop at the first one missing, so only the 32,000
  // samples of file 001 are seen.
  EXPECT_EQ(ReadAll(kOneBlockKind, 40000).size(), 32000u);
  int64_t bytes = 0;
  EXPECT_EQ(a_.GetKindSize(File(1), kOneBlockKind, &bytes), 1);
  EXPECT_EQ(bytes, 64000);
  std::vector<int16_t> buf(40000);
  // A fixed-size read cannot be met from the 32,000 reachable samples and fails, whereas the read
  // of all blocks below succeeds with what it reaches.
  EXPECT_EQ(a_.ReadKind(File(1), kOneBlockKind, buf.data(), 2, 40000, 0), 0);
  std::vector<uint8_t> all;
  EXPECT_EQ(a_.ReadAllBlocksOfKind(File(1), kOneBlockKind, all), 1);
  EXPECT_EQ(all.size(), 64000u);

  // Past the end of 001: handed to the append, which continues file 003.
  std::vector<int16_t> more = {5, 6};
  EXPECT_EQ(a_.WriteSamplesAt(dir_.path(), 'A', 'D', 1, 1234, kOneBlockKind, 33000, more.data(), 2, 2), 2);
  // The append looks for the highest file number in the folder, not the first gap, so the 8,000
  // samples of file 003 become 8,002.
  EXPECT_EQ(BlockSamples(File(3), kOneBlockKind), std::vector<size_t>{8002});
  EXPECT_FALSE(FileExists(File(2)));
}

TEST_F(SampleSeries, WriteSamplesAtOverwritesAcrossFilesAndAppendsTheRest) {
  ASSERT_EQ(Append(kOneBlockKind, Ramp(33000)), 33000);
  std::vector<int16_t> patch(2000, -9);
  // The 2,000 samples split three ways: 500 overwrite the end of file 001, 1,000 overwrite all of
  // file 002, and the last 500 are appended behind it.
  EXPECT_EQ(a_.WriteSamplesAt(dir_.path(), 'A', 'D', 1, 1234, kOneBlockKind, 31500, patch.data(), 2, 2000), 2000);
  std::vector<int16_t> expect = Ramp(33000);
  std::fill(expect.begin() + 31500, expect.end(), -9);
  expect.resize(33500, -9);
  EXPECT_EQ(ReadAll(kOneBlockKind, 40000), expect);

  // Far past the end: lands right after the last stored sample.
  std::vector<int16_t> tail = {1, 2, 3};
  EXPECT_EQ(a_.WriteSamplesAt(dir_.path(), 'A', 'D', 1, 1234, kOneBlockKind, 90000, tail.data(), 2, 3), 3);
  expect.insert(expect.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadAll(kOneBlockKind, 40000), expect);

  // A negative position is refused outright, and the series stays as it was.
  EXPECT_EQ(a_.WriteSamplesAt(dir_.path(), 'A', 'D', 1, 1234, kOneBlockKind, -1, tail.data(), 2, 3), 0);
  EXPECT_EQ(ReadAll(kOneBlockKind, 40000), expect);
}

TEST_F(SampleSeries, WriteSamplesAtOnAnEmptyChannelStartsTheSeries) {
  std::vector<int16_t> v = Ramp(5);
  // Position 40 leaves no gap and no fill range: with nothing stored, the samples become the first
  // five of the series.
  EXPECT_EQ(a_.WriteSamplesAt(dir_.path(), 'A', 'D', 1, 1234, kOneBlockKind, 40, v.data(), 2, 5), 5);
  EXPECT_EQ(ReadAll(kOneBlockKind, 10), v);
}

TEST_F(SampleSeries, ArchiveNumberZeroIsWrittenAndReadAsZeroZeroZeroZero) {
  std::vector<int16_t> v = Ramp(50);
  EXPECT_EQ(Append(kOneBlockKind, v, 0), 50);
  EXPECT_TRUE(FileExists(Path("A0000001.01D")));
  // Archive number 0 must not be turned into 1, neither when the name is built nor when the series
  // is looked up for the second append.
  EXPECT_FALSE(FileExists(Path("A0001001.01D")));
  EXPECT_EQ(Append(kOneBlockKind, v, 0), 50);
  EXPECT_EQ(BlockSamples(Path("A0000001.01D"), kOneBlockKind), std::vector<size_t>{100});
  EXPECT_EQ(ReadAll(kOneBlockKind, 100, 0).size(), 100u);
  EXPECT_EQ(a_.WriteSamplesAt(dir_.path(), 'A', 'D', 1, 0, kOneBlockKind, 0, v.data(), 2, 50), 50);
  EXPECT_FALSE(FileExists(Path("A0001001.01D")));
}

TEST_F(SampleSeries, AppendDoesNotExtendABlockThatIsFollowedByAnother) {
  std::vector<int16_t> a = Ramp(10);
  std::string payload(reinterpret_cast<const char*>(a.data()), 20);
  // Growing the data block in place would run over this block, so the append has to open a new
  // block after it.
  std::string follower = RawBlockBytes(0xFF, 7, "given up");
  test::WriteFileBytes(File(1), Seal(RawEmptyContainer() + RawBlockBytes(0x22, kMultiBlockKind, payload) + follower));
  ASSERT_EQ(Append(kMultiBlockKind, Ramp(5, 10)), 5);
  auto blocks = RawBlocks(test::ReadFileBytes(File(1)));
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[2].payload, "given up");
  // The five new samples take 10 bytes in their own block, and the read joins them to the first
  // ten as if nothing lay between.
  EXPECT_EQ(blocks[3].payload.size(), 10u);
  EXPECT_EQ(ReadAll(kMultiBlockKind, 20), Ramp(15));

  // A one-block kind has no second block to take them: they start the next file.
  test::WriteFileBytes(File(1, 77), Seal(RawEmptyContainer() + RawBlockBytes(0x22, kOneBlockKind, payload) + follower));
  ASSERT_EQ(Append(kOneBlockKind, Ramp(5, 10), 77), 5);
  EXPECT_EQ(BlockSamples(File(2, 77), kOneBlockKind), std::vector<size_t>{5});
  EXPECT_EQ(ReadAll(kOneBlockKind, 20, 77), Ramp(15));
}

TEST_F(SampleSeries, KindSizeOfMissingAndEmptyFiles) {
  // Starts at 99 to show that the size is set to 0 even when the file is missing. The result tells
  // the cases apart: -1 for no file, 0 for a file without this kind, 1 when something was counted.
  int64_t bytes = 99;
  EXPECT_EQ(a_.GetKindSize(File(1), kOneBlockKind, &bytes), -1);
  EXPECT_EQ(bytes, 0);
  test::WriteFileBytes(File(1), Seal(RawEmptyContainer() + RawBlockBytes(0x22, 5, "abcd")));
  EXPECT_EQ(a_.GetKindSize(File(1), kOneBlockKind, &bytes), 0);
  EXPECT_EQ(bytes, 0);
  // The counter is not put off by a bad head: it steps over it and reads on.
  test::WriteFileBytes(File(1), RawEmptyContainer() + std::string("\x22\x04\x02\x00", 4) +
                                    RawBlockBytes(0x22, kOneBlockKind, "abcd"));
  // The bad head states a length of 2, less than the head's own four bytes. The count moves on by
  // four bytes and finds the sound block with its 4 bytes of payload.
  EXPECT_EQ(a_.GetKindSize(File(1), kOneBlockKind, &bytes), 1);
  EXPECT_EQ(bytes, 4);
  std::vector<uint8_t> all;
  // The file was also written without Seal, and the count, unlike this reader, does not ask for
  // that.
  EXPECT_EQ(a_.ReadAllBlocksOfKind(File(1), kOneBlockKind, all), 0);  // unsound for the readers
}

// The count as a whole read of each file finds it: every file of the series loaded, its heads
// walked from the first block, a head of 4 bytes or less stepped over, a block running past
// the end closing that file. The count reads only heads; it must find the same.
int64_t WholeReadCount(const std::string& first, uint8_t kind, int* result) {
  int64_t total = 0;
  bool opened = false;
  for (std::string path = first; !path.empty() && std::filesystem::exists(path); path = NextSeriesPath(path)) {
    const std::string bytes = test::ReadFileBytes(path);
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
    opened = true;
    // Blocks start after the first four bytes of the file. Testing pos <= n first keeps the
    // unsigned n - pos from wrapping when a file is shorter than that.
    for (size_t pos = 4, n = bytes.size(); pos <= n && n - pos >= 4;) {
      const uint32_t length = GetU16(d + pos + 2);
      // Always moving by at least four bytes guarantees an end, even in a file of zeros where each
      // length reads as 0.
      if (length <= 4) {
        pos += 4;
        continue;
      }
      // Leaves only this file's walk; the outer loop still goes on to the next file of the series.
      if (length > n - pos) break;
      // A sub byte of 0xFF marks a fill range, so kind 0xFF never counts as data.
      if (d[pos] == 0x22 && d[pos + 1] == kind && kind != 0xFF)
        total += length - 4;
      else if (d[pos] == 0x22 && d[pos + 1] == 0xFF && length >= 10 && d[pos + 4] == kind)
        total += GetU32(d + pos + 6);
      pos += length;
    }
  }
  *result = !opened ? -1 : total > 0 ? 1 : 0;
  return total;
}

TEST_F(SampleSeries, KindSizeFindsWhatAWholeReadOfEachFileFinds) {
  // The fixed seed gives the same random numbers on every run, so a failure can be repeated.
  std::mt19937 random(7);
  auto noise = [&](size_t n) {
    std::string b(n, '\0');
    for (char& c : b) c = char(random());
    return b;
  };
  // Heads of any length (0 to 4 included), tags and kinds near the counted ones, fills of
  // every size; the last block may run past the end.
  auto blockSoup = [&](size_t blocks) {
    std::string b = RawEmptyContainer();
    const uint8_t tags[] = {0x22, 0x22, 0x22, 0x81, 0xFF};
    const uint8_t subs[] = {kOneBlockKind, kMultiBlockKind, 0xFF, 0xFF, 5};
    for (size_t i = 0; i < blocks; ++i) {
      const uint8_t tag = tags[random() % 5], sub = subs[random() % 5];
      // About a third of the heads get a length of 0 to 4, the range that is stepped over; the
      // others get 4 to 43.
      const size_t length = random() % 3 == 0 ? random() % 5 : 4 + random() % 40;
      if (sub == 0xFF && length >= 10 && random() % 2) {
        const uint8_t kind = random() % 2 ? kOneBlockKind : kMultiBlockKind;
        // The fill payload takes 6 bytes after the 4-byte head, so noise of length - 10 brings the
        // block to exactly the chosen length.
        b += RawBlockBytes(tag, sub, FillPayload(kind, uint32_t(random() % 100000)) + noise(length - 10));
      } else if (length >= 4) {
        b += RawBlockBytes(tag, sub, noise(length - 4));
      } else {
        // Lengths 0 to 3 are smaller than the head itself, so the head is put together by hand.
        std::string head(4, '\0');
        head[0] = char(tag), head[1] = char(sub);
        PutU16(reinterpret_cast<uint8_t*>(head.data()) + 2, uint16_t(length));
        b += head;
      }
    }
    // One file in four loses up to 19 bytes at its end, which can leave the last block or head
    // incomplete.
    return random() % 4 == 0 ? b.substr(0, b.size() - random() % 20) : b;
  };
  struct Case {
    const char* name;
    std::function<void()> make;  // writes the series from File(1) on
  };
  const std::vector<Case> cases = {
      {"appended one-block samples over three files", [&] { Append(kOneBlockKind, Ramp(70000)); }},
      {"a fill range then multi-block samples over two files",
       [&] {
         // 600,000 samples exceed the 512,000 that sixteen blocks can hold, so the series needs a
         // second file.
         const std::vector<int16_t> v = Ramp(600000);
         a_.WriteSampleBlocks(File(1), kMultiBlockKind, v.data(), 2, int64_t(v.size()), 1234);
       }},
      {"a file of zeros", [&] { test::WriteFileBytes(File(1), std::string(20000, '\0')); }},
      {"a block cut short, then a sound file",
       [&] {
         // The second block claims 9,004 bytes but only 5,000 are there, so it adds nothing. For
         // this kind the count is 4 bytes from file 001 plus 2 from file 002.
         test::WriteFileBytes(File(1), RawEmptyContainer() + RawBlockBytes(0x22, kOneBlockKind, "abcd") +
                                           RawBlockBytes(0x22, kOneBlockKind, std::string(9000, 'x')).substr(0, 5000));
         test::WriteFileBytes(File(2), Seal(RawEmptyContainer() + RawBlockBytes(0x22, kOneBlockKind, "ef")));
       }},
      {"a fill block too short to say its kind",
       [&] {
         // With three bytes of payload the block is 7 long and ends before its count is complete.
         // It must be skipped, leaving the 2 bytes of the data block after it.
         test::WriteFileBytes(File(1), RawEmptyContainer() + RawBlockBytes(0x22, 0xFF, std::string("\x04\0\x10", 3)) +
                                           RawBlockBytes(0x22, kOneBlockKind, "ab"));
       }},
      {"a head cut at the end of the file",
       [&] { test::WriteFileBytes(File(1), RawEmptyContainer() + RawBlockBytes(0x22, kOneBlockKind, "ab") + "\x22\x04"); }},
      {"thousands of small blocks", [&] { test::WriteFileBytes(File(1), blockSoup(5000)); }},
      {"block soup over four files",
       [&] {
         for (int f = 1; f <= 4; ++f) test::WriteFileBytes(File(f), blockSoup(size_t(1 + random() % 200)));
       }},
      {"noise", [&] { test::WriteFileBytes(File(1), noise(30000)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, files of a longer series would remain behind a shorter one and be counted with
    // it.
    for (int f = 1; f <= 999 && FileExists(File(f)); ++f) std::filesystem::remove(File(f));
    c.make();
    // Kind 0xFF is asked for because it equals the fill marker, and kind 5 because it occurs only
    // in some of the cases.
    for (uint8_t kind : {kOneBlockKind, kMultiBlockKind, uint8_t(0xFF), uint8_t(5)}) {
      SCOPED_TRACE(int(kind));
      int expectedResult = 0;
      const int64_t expected = WholeReadCount(File(1), kind, &expectedResult);
      int64_t bytes = -1;
      EXPECT_EQ(a_.GetKindSize(File(1), kind, &bytes), expectedResult);
      EXPECT_EQ(bytes, expected);
    }
  }
}

TEST_F(SampleSeries, UnsoundFileEndsTheRead) {
  ASSERT_EQ(Append(kOneBlockKind, Ramp(40000)), 40000);
  std::string second = test::ReadFileBytes(File(2));
  // One flipped bit makes the file's contents disagree with its check while leaving its size
  // alone.
  second[100] ^= 0x40;
  test::WriteFileBytes(File(2), second);
  EXPECT_EQ(ReadAll(kOneBlockKind, 40000).size(), 32000u);
  std::vector<uint8_t> all;
  // The two readers differ on damage: ReadSamples keeps the 32,000 samples before the bad file,
  // while this one gives up the whole result and leaves the vector empty.
  EXPECT_EQ(a_.ReadAllBlocksOfKind(File(1), kOneBlockKind, all), 0);
  EXPECT_TRUE(all.empty());
}

TEST_F(SampleSeries, CraftedFillRangesStayInsideTheBuffers) {
  test::WriteFileBytes(File(1), Seal(RawEmptyContainer() + RawBlockBytes(0x22, 0xFF, FillPayload(kOneBlockKind, 0xFFFFFFFF)) +
                                     RawBlockBytes(0x22, 0xFF, std::string("\x04\x00", 2))));  // too short to be a fill
  std::vector<int16_t> out(10, 1);
  // The fill claims 4,294,967,295 bytes, but the read writes no more than the ten samples asked
  // for, all zero.
  EXPECT_EQ(a_.ReadSamples(File(1), kOneBlockKind, out.data(), 2, 5, 10, 0), 10);
  EXPECT_EQ(out, std::vector<int16_t>(10, 0));
  // The buffer has room for 20 bytes, so a fill of this size fails the read instead of being cut
  // to fit.
  EXPECT_EQ(a_.ReadKind(File(1), kOneBlockKind, out.data(), 2, 10, 0), 0);  // more than the room
  std::vector<uint8_t> all;
  EXPECT_EQ(a_.ReadAllBlocksOfKind(File(1), kOneBlockKind, all), 0);  // more than any series holds
  EXPECT_TRUE(all.empty());
  int64_t bytes = 0;
  EXPECT_EQ(a_.GetKindSize(File(1), kOneBlockKind, &bytes), 1);
  // The size is reported as a 64-bit number, so the full 32-bit count must come through without
  // turning negative.
  EXPECT_EQ(bytes, 0xFFFFFFFFll);
}

TEST_F(SampleSeries, UnusableSampleSizesAndCounts) {
  std::vector<uint8_t> big(70000);
  EXPECT_EQ(a_.WriteSampleBlocks(File(1), kOneBlockKind, big.data(), 0, 10, 0), 0);
  // A sample has to fit into one block, and 64,001 bytes is one more than a block holds.
  EXPECT_EQ(a_.WriteSampleBlocks(File(1), kOneBlockKind, big.data(), 64001, 1, 0), 0);
  // Writing zero samples counts as success but makes no file, as the next check shows.
  EXPECT_EQ(a_.WriteSampleBlocks(File(1), kOneBlockKind, big.data(), 2, 0, 0), 1);
  EXPECT_FALSE(FileExists(File(1)));
  EXPECT_EQ(a_.AppendSamples(dir_.path(), 'A', 'D', 1, 1234, kOneBlockKind, big.data(), 0, 5), 0);
  EXPECT_EQ(a_.ReadSamples(File(1), kOneBlockKind, big.data(), 0, 0, 5, 0), 0);
  ASSERT_EQ(a_.WriteSampleBlocks(File(1), kOneBlockKind, big.data(), 2, 10, 0), 1);
  // The file now exists, so the 0 comes from the negative start position and not from a missing
  // file.
  EXPECT_EQ(a_.ReadSamples(File(1), kOneBlockKind, big.data(), 2, -3, 5, 0), 0);
}

}  // namespace
}  // namespace dh
