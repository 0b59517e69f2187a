// Writing downloads into the channel archive: the channel data writer's gap, overlap and
// new-series rules, and the splitters over capture files built record by record. Every
// archive written here is read back through the container and the missing-data reader.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/capture_file.h"
#include "archive/missing_data.h"
#include "comms/download_store.h"
#include "core/archive_file.h"
#include "core/logger_record.h"
#include "core/scaling.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::TempDir;

// Gives each test a logger call entry for archive series 3 in a temporary folder, and the context
// through which a CDownloadStore works on it. A test sets the entry, the download values and
// sometimes the logger record, builds a store from Context(), and either hands it samples directly
// or lets a splitter take them from capture.tmp. Results come back three ways: the return value,
// the fields the store changes in entry_, values_ and record_, and the files read back from the
// folder. Channels are indexed from 0 in calls and arrays but numbered from 1 in file names, so
// index 1 is read back as channel 2.
class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() : scope_(ctx_), writer_(0, "Min", "Max", "Avg", "SD") {
    ctx_.programFolder = dir_.path();
    entry_.LoggerId = "__12_34";
    entry_.LoggerFolder = dir_.path();
    entry_.ArchiveNumber = 3;
    entry_.FoundArchiveNumber = 3;
    entry_.DownloadMark = 0;
    entry_.LoggingInterval = 900;
    record_.assign(lrec::kSize, 0);
  }
  // Entry, values, record and setup copy are passed by address, so a store sees what a test
  // changes in them later and the test sees what the store writes. The model code is taken when
  // this runs, so model_ has to be set before the call. The two callbacks append to events_ and
  // problems_, which a test clears itself if it wants to count afresh.
  DownloadStoreContext Context() {
    DownloadStoreContext c;
    c.entry = &entry_;
    c.values = &values_;
    c.loggerRecord = &record_;
    c.setupCopy = &setup_;
    c.header = header_;
    c.modelCode = model_;
    c.capturePath = dir_ / "capture.tmp";
    c.writer = &writer_;
    c.reportEvent = [this](int code, float v, int32_t t, int ch, bool) { events_.push_back({code, v, t, ch}); };
    c.reportProblem = [this](const std::string& text) { problems_.push_back(text); };
    return c;
  }
  // Takes the channel as numbered in file names, from 1. The size comes in bytes and is halved for
  // 16-bit samples. A missing file gives an empty vector, just as an empty one does, so an empty
  // result alone does not show that the file exists.
  std::vector<int16_t> ReadChannel(int channel, int number, char letter = 'A') {
    CArchiveFile f;
    const std::string path = FormatChannelFileName(dir_.path(), letter, 'D', channel, number);
    int64_t bytes = 0;
    if (f.GetKindSize(path, 4, &bytes) < 0) return {};
    std::vector<int16_t> out(static_cast<size_t>(bytes / 2));
    if (!out.empty()) f.ReadSamples(path, 4, out.data(), 2, 0, int64_t(out.size()), 0);
    return out;
  }
  struct Event {
    int code;
    float value;
    int32_t time;
    int channel;
  };

  TempDir dir_;
  VirtualContext ctx_;
  // Has to stay below ctx_: members are constructed in order of declaration, and this one takes
  // the context in its constructor.
  ScopedContext scope_;
  CArchiveWriter writer_;
  CallEntry entry_;
  DownloadValues values_;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> setup_;
  std::vector<uint8_t> header_;
  int model_ = 1;
  std::vector<Event> events_;
  std::vector<std::string> problems_;
};

// Starting at 1 by default keeps every value different from its index and from 0, so a skipped or
// filled sample shows in the value itself.
std::vector<int16_t> Ramp(int n, int from = 1) {
  std::vector<int16_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = int16_t(from + i);
  return v;
}

// One case of the writer: what the archive held, what the logger says, what arrives.
struct PlaceCase {
  const char* name;
  uint8_t job;
  int32_t total;      // T, with divisor 1
  int32_t stored;     // samples already in the channel's files
  int n;              // new samples
  int64_t written;    // the writer's return
  int64_t fileCount;  // samples in the data file afterwards (the file starts empty)
  // Ramp starts at 1, so 11 here means that exactly ten samples were skipped.
  int16_t firstInFile;
  int32_t gapCount;   // the channel's gap count afterwards
  int64_t marked;     // status words set from `stored` on
};

TEST_F(StoreFixture, PlacesNewSamplesAgainstWhatIsStored) {
  const PlaceCase cases[] = {
      {"exact continuation", kJobLoggerCall, 1040, 1000, 40, 40, 40, 1, 0, 0},
      {"gap of 10 filled with the first new sample", kJobLoggerCall, 1050, 1000, 40, 40, 50, 1, 0, 10},
      {"overlap of 10 skipped", kJobLoggerCall, 1000, 990, 20, 10, 10, 11, 0, 0},
      {"overlap larger than the download", kJobLoggerCall, 1000, 1000, 20, 0, 0, 0, 0, 0},
      // The gap is counted while placing, and the count is 0 again once written.
      {"meter job never fills", kJobPeriodDownload, 1050, 1000, 40, 40, 40, 1, 0, 0},
      {"meter job never skips", kJobPeriodDownload, 1000, 990, 20, 20, 20, 1, 0, 0},
      {"gap of 64,001", kJobLoggerCall, 64002, 0, 1, 1, 64002, 1, 0, 64001},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so the data file starts empty although the entry claims stored
    // samples. The file count is therefore only the gap plus the samples written, as in 10 + 40 =
    // 50.
    TempDir folder;
    entry_.LoggerFolder = folder.path();
    entry_.JobType = c.job;
    entry_.ChannelLatestTime[1] = c.stored;
    // Resets the gap counts and totals of the case before; entry_ is kept, apart from the fields
    // set here.
    values_ = DownloadValues{};
    values_.sampleTotal = c.total;
    values_.ftp2Export = 1;
    DownloadStoreContext context = Context();
    std::vector<WrittenSeries> exported;
    context.exportSeries = [&](const WrittenSeries& s) { exported.push_back(s); };
    CDownloadStore store(context);
    const std::vector<int16_t> samples = Ramp(c.n);
    // After the sample count come the channel index, the divisor of the total, the gain and the
    // offset.
    EXPECT_EQ(store.WriteChannelData(samples.data(), nullptr, c.n, 1, 1, 1.0f, 0.0f, -1, 0, 0, 0), c.written);
    const std::vector<int16_t> file = [&] {
      CArchiveFile f;
      // A meter job's data files carry the letter M instead of A, so the reader has to choose by
      // job type.
      const std::string path = FormatChannelFileName(folder.path(), entry_.JobType == kJobPeriodDownload ? 'M' : 'A',
                                                     'D', 2, 3);
      int64_t bytes = 0;
      if (f.GetKindSize(path, 4, &bytes) < 0) return std::vector<int16_t>{};
      std::vector<int16_t> out(static_cast<size_t>(bytes / 2));
      f.ReadSamples(path, 4, out.data(), 2, 0, int64_t(out.size()), 0);
      return out;
    }();
    ASSERT_EQ(int64_t(file.size()), c.fileCount);
    if (c.fileCount > 0) EXPECT_EQ(file[0], c.firstInFile);
    EXPECT_EQ(values_.gapCounts[1], c.gapCount);
    EXPECT_EQ(store.LastAppended(), c.fileCount);
    const std::vector<uint16_t> words =
        ReadStatusWords(FormatChannelFileName(folder.path(), 'A', 'D', 2, 3));
    int64_t set = 0;
    for (size_t i = 0; i < words.size(); ++i)
      if (words[i] & kStatusMissing) {
        // Status words are indexed from the start of the series, not of this file: the gap of 10
        // after 1000 stored samples has to mark words 1000 to 1009 and no others.
        EXPECT_GE(int64_t(i), c.stored);
        EXPECT_LT(int64_t(i), c.stored + c.marked);
        ++set;
      }
    EXPECT_EQ(set, c.marked);
    if (c.written > 0) {
      EXPECT_EQ(entry_.ChannelSlots[1].SampleCount, c.written);
      EXPECT_EQ(entry_.ChannelSlots[1].SampleInterval, 900);
      // The first sample written is dated where the archive places it: after the stored
      // samples and the gap filled, however many of the new ones were skipped.
      const int64_t placed = c.stored + c.fileCount - c.written;
      // For the gap of 10, placed is 1000 + 50 - 40 = 1010, so the date is 1010 * 900 = 909000
      // after the mark. For the overlap of 10 it is 990 + 10 - 10 = 990: skipping moves the start
      // of the data, not its date.
      EXPECT_EQ(entry_.ChannelSlots[1].FirstTime, entry_.DownloadMark + placed * 900);
      ASSERT_EQ(exported.size(), 1u);
      EXPECT_EQ(exported[0].firstSampleTime, entry_.ChannelSlots[1].FirstTime);
      EXPECT_EQ(exported[0].samples.size(), size_t(c.written));
      // The export leaves out the fill: with a gap of 10 its first sample is the file's eleventh.
      EXPECT_EQ(exported[0].samples[0], file[size_t(c.fileCount - c.written)]);
    }
  }
}

TEST_F(StoreFixture, NewSeriesTakesANumberNoChannelUses) {
  entry_.FullDownload = 1;
  entry_.FoundArchiveNumber = 6;
  // A count from the old series. Were it applied to the new one, 10 - 500 - 10 would make the
  // whole download an overlap and nothing would be written; the return of 10 shows that it is not.
  entry_.ChannelLatestTime[0] = 500;
  // Channel 3 of series 7 has a header: 7 belongs to someone, so the series becomes 8;
  // a stray data file of 8 is cleared first.
  test::WriteFileBytes(FormatChannelFileName(dir_.path(), 'A', 'H', 3, 7), "x");
  const std::vector<int16_t> stray = Ramp(5, 100);
  CArchiveFile f;
  f.AppendSamples(dir_.path(), 'A', 'D', 1, 8, 4, stray.data(), 2, 5);
  values_.sampleTotal = 10;
  CDownloadStore store(Context());
  const std::vector<int16_t> samples = Ramp(10);
  EXPECT_EQ(store.WriteChannelData(samples.data(), nullptr, 10, 0, 1, 1, 0, -1, 0, 0, 0), 10);
  EXPECT_EQ(entry_.ArchiveNumber, 8);
  // Both numbers move to 8 and the full-download flag is cleared, so the entry now describes the
  // new series.
  EXPECT_EQ(entry_.FoundArchiveNumber, 8);
  EXPECT_EQ(entry_.FullDownload, 0);
  EXPECT_EQ(ReadChannel(1, 8), samples);
  EXPECT_TRUE(PathExists(FormatChannelFileName(dir_.path(), 'A', 'H', 3, 7)));
}

TEST_F(StoreFixture, NoFreeSeriesNumberWritesNothingAndSaysSo) {
  entry_.FullDownload = 1;
  entry_.FoundArchiveNumber = 9998;
  // 9999 is the only number left after 9998, and a header on any channel makes it taken. The data
  // file below therefore belongs to a series and has to survive, unlike the stray file without a
  // header in the test above.
  test::WriteFileBytes(FormatChannelFileName(dir_.path(), 'A', 'H', 2, 9999), "x");
  const std::vector<int16_t> other = Ramp(3);
  CArchiveFile f;
  f.AppendSamples(dir_.path(), 'A', 'D', 2, 9999, 4, other.data(), 2, 3);
  values_.sampleTotal = 10;
  CDownloadStore store(Context());
  const std::vector<int16_t> samples = Ramp(10);
  EXPECT_EQ(store.WriteChannelData(samples.data(), nullptr, 10, 0, 1, 1, 0, -1, 0, 0, 0), 0);
  EXPECT_EQ(ReadChannel(2, 9999), other);  // the other series keeps its data
  EXPECT_EQ(problems_.size(), 1u);
}

TEST_F(StoreFixture, DamagedTotalsNeverDivideOrFill) {
  // Divisor 0 with no sample times: the samples go in as they are, and it is said.
  values_.sampleTotal = 1000;
  CDownloadStore store(Context());
  const std::vector<int16_t> samples = Ramp(4);
  EXPECT_EQ(store.WriteChannelData(samples.data(), nullptr, 4, 0, 0, 1, 0, -1, 0, 0, 0), 4);
  EXPECT_EQ(problems_.size(), 1u);
  // A gap beyond what 999 files can hold is refused, not filled.
  problems_.clear();
  // The store holds values_ by address, so the new total reaches it without building another. It
  // asks for a gap of about two thousand million samples; only the four that arrived are written,
  // with one problem reported.
  values_.sampleTotal = INT32_MAX;
  EXPECT_EQ(store.WriteChannelData(samples.data(), nullptr, 4, 1, 1, 1, 0, -1, 0, 0, 0), 4);
  EXPECT_EQ(ReadChannel(2, 3).size(), 4u);
  EXPECT_EQ(problems_.size(), 1u);
  // No new samples write nothing, even while the total still claims a huge gap.
  EXPECT_EQ(store.WriteChannelData(samples.data(), nullptr, 0, 1, 1, 1, 0, -1, 0, 0, 0), 0);
}

TEST_F(StoreFixture, ScalingValuesAndThresholdEvents) {
  // Channel 0: linear scaling, gain 0 (reads as 1), offset 0; high threshold 50 on, low
  // threshold 5 on.
  const size_t s = lrec::kScaling;
  record_[s + Scl::kType] = 0;
  PutF32(&record_[lrec::kChannelValuesA], 50.0f);
  record_[lrec::kChannelBytesB] = 1;
  PutF32(&record_[lrec::kChannelValuesB], 5.0f);
  record_[lrec::kChannelBytesC] = 1;
  values_.sampleTotal = 4;
  entry_.DownloadMark = 1000;
  entry_.LoggingInterval = 60;
  CDownloadStore store(Context());
  const std::vector<int16_t> samples = {10, 70, 3, 20};
  // The gain 2.5 and offset 7 are only recorded in the logger record; the thresholds are tested
  // with the record's own scaling. Applied here they would turn the sample 3 into 14.5, which is
  // not below 5, and the low event would be lost.
  EXPECT_EQ(store.WriteChannelData(samples.data(), nullptr, 4, 0, 1, 2.5f, 7.0f, -1, 0, 0, 0), 4);
  EXPECT_FLOAT_EQ(GetF32(&record_[s + Scl::kStoredGain]), 2.5f);
  EXPECT_FLOAT_EQ(GetF32(&record_[s + Scl::kStoredOffset]), 7.0f);
  ASSERT_EQ(events_.size(), 2u);
  // Events do not come in time order: 57 belongs to the low sample 3 and precedes 58 for the
  // earlier high sample 70. Each is dated at the end of its interval, so 70, the second sample,
  // gets 1000 + 2 * 60 = 1120.
  EXPECT_EQ(events_[0].code, 57);
  EXPECT_EQ(events_[0].time, 1000 + 3 * 60);  // the third sample
  EXPECT_EQ(events_[1].code, 58);
  EXPECT_EQ(events_[1].time, 1000 + 2 * 60);
}

TEST(EngineeringValue, ScalingTypesAndSignRules) {
  uint8_t rec[kChannelScalingSize] = {};
  rec[Scl::kType] = 0;
  EXPECT_DOUBLE_EQ(EngineeringValue(rec, 10, 0, 1), 11);  // gain 0 reads as 1
  // The gain divides before the offset is added: 10 / 2 + 1 = 6.
  EXPECT_DOUBLE_EQ(EngineeringValue(rec, 10, 2, 1), 6);
  rec[Scl::kType] = 6;
  EXPECT_NEAR(EngineeringValue(rec, 1000, 1, 0), 127.15658, 1e-4);
  EXPECT_NEAR(EngineeringValue(rec, 0, 1, 0), 0.12715658, 1e-7);  // 0 is read as the offset, 0 as 1
  // Back to linear scaling with gain 1 and offset 0, so that what follows shows the sign rule
  // alone: rule 1 turns -10 into 0, rule 3 turns -10 into 10, and rule 4 turns 10 into -10.
  rec[Scl::kType] = 0;
  PutU32(&rec[62 + Scl::kUnitValid], 1);
  rec[62 + Scl::kUnitSign] = 1;
  EXPECT_DOUBLE_EQ(EngineeringValue(rec, -10, 1, 0), 0);
  rec[62 + Scl::kUnitSign] = 3;
  EXPECT_DOUBLE_EQ(EngineeringValue(rec, -10, 1, 0), 10);
  rec[62 + Scl::kUnitSign] = 4;
  EXPECT_DOUBLE_EQ(EngineeringValue(rec, 10, 1, 0), -10);
}

// ---- Splitters --------------------------------------------------------------------------

// Packet captures: the 12-byte header block, then interleaved samples in blocks.
void WritePacketCapture(const std::string& path, const std::vector<std::vector<int16_t>>& channels,
                        uint32_t secondAddress = 12) {
  std::vector<uint8_t> out;
  const uint8_t head[12] = {};
  EncodeCaptureBlock(kBlockData, 0, head, 12, out);
  std::vector<uint8_t> stream;
  size_t longest = 0;
  for (const auto& c : channels) longest = std::max(longest, c.size());
  for (size_t i = 0; i < longest; ++i)
    for (const auto& c : channels)
      if (i < c.size()) {
        stream.push_back(uint8_t(c[i]));
        stream.push_back(uint8_t(uint16_t(c[i]) >> 8));
      }
  uint32_t address = secondAddress;
  for (size_t at = 0; at < stream.size(); at += 240) {
    const size_t n = std::min<size_t>(240, stream.size() - at);
    EncodeCaptureBlock(kBlockData, address, &stream[at], n, out);
    address += uint32_t(n);
  }
  EncodeCaptureBlock(kBlockLast, address, nullptr, 0, out);
  test::WriteFileBytes(path, std::string(out.begin(), out.end()));
}

// Intel-HEX captures of tagged words: bit 15 names the channel.
void WriteTaggedCapture(const std::string& path, uint16_t address, const std::vector<uint16_t>& words) {
  std::string out;
  for (size_t at = 0; at < words.size(); at += 16) {
    HexCaptureRecord r;
    r.address = uint16_t(address + at * 2);
    for (size_t i = at; i < std::min(words.size(), at + 16); ++i) {
      r.data.push_back(uint8_t(words[i]));
      r.data.push_back(uint8_t(words[i] >> 8));
    }
    r.count = uint8_t(r.data.size());
    uint8_t raw[kHexCaptureRecordSize];
    EXPECT_TRUE(EncodeHexCaptureRecord(r, raw));
    out.append(reinterpret_cast<const char*>(raw), sizeof raw);
  }
  HexCaptureRecord end;
  end.type = kHexEnd;
  uint8_t raw[kHexCaptureRecordSize];
  EncodeHexCaptureRecord(end, raw);
  out.append(reinterpret_cast<const char*>(raw), sizeof raw);
  test::WriteFileBytes(path, out);
}

TEST_F(StoreFixture, EightChannelShortenedToTheShortestChannel) {
  model_ = 56;
  values_.byteCount = 600;
  values_.requestedBytes = 640;
  values_.sampleTotal = 320;  // 99 per channel once shortened
  WritePacketCapture(dir_ / "capture.tmp", {Ramp(100, 1), Ramp(100, 1001), Ramp(99, 2001)});
  uint8_t enabled[64] = {1, 1, 1};
  int32_t counts[64] = {};
  CDownloadStore store(Context());
  EXPECT_EQ(store.StoreDownload8Ch(counts, enabled, 0), kStoreShortened);
  EXPECT_EQ(entry_.ResultCode, 0);
  EXPECT_EQ(counts[0], 99);
  EXPECT_EQ(counts[2], 99);
  // Three channels of 99 samples are 594 bytes. The 46 bytes missing from the 640 asked for are 23
  // samples, which leaves 297 in the total, or 99 per channel. Without this correction the writer
  // would see a gap and fill it.
  EXPECT_EQ(values_.sampleTotal, 320 - (640 - 594) / 2);
  EXPECT_EQ(values_.byteCount, 600 - (640 - 594));
  EXPECT_EQ(ReadChannel(3, 3), Ramp(99, 2001));
}

struct SplitCase {
  const char* name;
  int model;
  std::vector<std::vector<int16_t>> channels;
  uint32_t secondAddress;
  // Used as both the bytes received and the bytes asked for, so a capture is short only when its
  // blocks hold less than this.
  int32_t bytes;
  int complete;
  int result;
  int code;
};

TEST_F(StoreFixture, PacketSplittersRefuseBadDownloads) {
  // Each row breaks one rule alone. 100 + 99 samples are exactly the 398 bytes stated, so only the
  // unequal lengths can refuse it; 50 + 50 samples are 200 bytes of 400; the last row has all its
  // 400 bytes but starts its second block too far on.
  const SplitCase cases[] = {
      {"two channels of unequal length", 66, {Ramp(100), Ramp(99)}, 12, 398, 1, kStoreNothing, 73},
      {"short of what was asked", 66, {Ramp(50), Ramp(50)}, 12, 400, 1, kStoreNothing, 72},
      {"second block past 438", 56, {Ramp(100), Ramp(100)}, 439, 400, 1, kStoreNothing, 72},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    entry_.LoggerFolder = folder.path();
    entry_.ResultCode = 0;
    model_ = c.model;
    values_ = DownloadValues{};
    values_.byteCount = values_.requestedBytes = c.bytes;
    values_.sampleTotal = 200;
    WritePacketCapture(dir_ / "capture.tmp", c.channels, c.secondAddress);
    uint8_t enabled[64] = {1, 1};
    int32_t counts[64] = {};
    CDownloadStore store(Context());
    const int r = c.model == 66 ? store.StoreDownload2Ch(counts, enabled, c.complete)
                                : store.StoreDownload8Ch(counts, enabled, c.complete);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(entry_.ResultCode, c.code);
    // A refused download must leave no archive file at all, not even for the first channel.
    EXPECT_TRUE(FindFiles(JoinPath(folder.path(), "A*.*")).empty());
  }
}

TEST_F(StoreFixture, TaggedSplitter) {
  // Keeps the low 15 bits of the value and puts the channel in bit 15: channel 1 with -3 becomes
  // 0x8000 | 0x7FFD = 0xFFFD. The value's own sign is then left in bit 14.
  auto word = [](int ch, int v) { return uint16_t((ch << 15) | (uint16_t(v) & 0x7FFF)); };
  std::vector<uint16_t> both;
  for (int i = 0; i < 20; ++i) {
    both.push_back(word(0, i));
    both.push_back(word(1, -i));
  }
  // 20 samples of channel 0 and 10 of channel 1: unequal beyond the one allowed.
  std::vector<uint16_t> uneven;
  for (int i = 0; i < 20; ++i) {
    uneven.push_back(word(0, i));
    if (i < 10) uneven.push_back(word(1, -i));
  }
  struct Case {
    const char* name;
    uint16_t address;
    uint8_t on0, on1;
    int result;
    int code;
    const std::vector<uint16_t>* words = nullptr;  // none: `both`
    int complete = 1;
    int32_t skipBytes = 0;
  } cases[] = {
      {"both channels", 0x100, 1, 1, kStoreWritten, 0},
      {"start elsewhere than asked", 0x120, 1, 1, kStoreNothing, 71},
      {"samples of a channel that is off", 0x100, 1, 0, kStoreNothing, 74},
      {"unequal and short: short wins", 0x100, 1, 1, kStoreNothing, 72, &uneven, 0, 4},
      {"unequal and asked from elsewhere: the start wins", 0x120, 1, 1, kStoreNothing, 71, &uneven, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    entry_.LoggerFolder = folder.path();
    entry_.ResultCode = 0;
    values_ = DownloadValues{};
    values_.startAddress = 0x100;
    values_.byteCount = values_.requestedBytes = 80;
    // Shared by two channels this is 20 each, exactly what `both` brings, so nothing is filled or
    // skipped.
    values_.sampleTotal = 40;
    values_.skipBytes = c.skipBytes;
    WriteTaggedCapture(dir_ / "capture.tmp", c.address, c.words ? *c.words : both);
    uint8_t enabled[64] = {c.on0, c.on1};
    int32_t counts[64] = {};
    CDownloadStore store(Context());
    EXPECT_EQ(store.StoreTaggedDownload2Ch(counts, enabled, c.complete), c.result);
    EXPECT_EQ(entry_.ResultCode, c.code);
    if (c.result == kStoreWritten) {
      std::vector<int16_t> negative(20);
      for (int i = 0; i < 20; ++i) negative[size_t(i)] = int16_t(-i);
      CArchiveFile f;
      std::vector<int16_t> ch1(20);
      f.ReadSamples(FormatChannelFileName(folder.path(), 'A', 'D', 2, 3), 4, ch1.data(), 2, 0, 20, 0);
      // Without that step -19, stored as 0x7FED, would read back as 32749.
      EXPECT_EQ(ch1, negative);  // bit 14 carried into bit 15
      EXPECT_EQ(counts[0], 20);
    }
  }
}

// No capture file is written here. The splitter has to report that as code 72, like a download
// that came up short, even though the call says the transfer was complete.
TEST_F(StoreFixture, MissingCaptureIsAShortDownload) {
  uint8_t enabled[64] = {1, 1};
  int32_t counts[64] = {};
  CDownloadStore store(Context());
  EXPECT_EQ(store.StoreDownload16Ch(counts, enabled, 1), kStoreNothing);
  EXPECT_EQ(entry_.ResultCode, 72);
}

}  // namespace
}  // namespace dh
