// Archive bookkeeping: archive sets built with the container's writers and checked, and a
// download written through the model table and read back as the next call would.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "archive/capture_file.h"
#include "comms/archive_books.h"
#include "core/archive_file.h"
#include "core/archive_journal.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::TempDir;

// This is 19676 x 86400, a whole number of days, and it still fits the int32 that DownloadMark is
// set from.
constexpr int64_t kStart = 1700006400;

// A channel header with the blocks the bookkeeping reads: interval in seconds (block 32)
// or as h/m/s (block 31), first-sample time (16), count (0) and data kind (64).
void WriteHeader(const std::string& folder, int channel, int number, int32_t count, int64_t start, int interval,
                 bool withInterval = true) {
  // Stored as seconds, minutes, hours: 900 gives {0, 15, 0}. The array stands outside the if below
  // because the block list keeps only its address until WriteBlockList has run.
  uint8_t interval3[3] = {uint8_t(interval % 60), uint8_t(interval / 60 % 60), uint8_t(interval / 3600)};
  PackedTime time = CLoggerIdCodec::SecondsToPackedTime(start);
  uint8_t countBytes[4];
  PutI32(countBytes, count);
  std::vector<BlockDescriptor> list = {{'A', 16, time.data(), 1, 6, 0}, {'A', 0, countBytes, 4, 1, 0}};
  // Leaving this block out gives a header with no interval at all, as block 32 is not written
  // here.
  if (withInterval) list.push_back({'A', 31, interval3, 1, 3, 0});
  CArchiveFile f;
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(f.WriteBlockList(FormatChannelFileName(folder, 'A', 'H', channel, number), list, true), 1);
}

void WriteData(const std::string& folder, int channel, int number, int n) {
  // The sample value does not matter to the callers; they look at how many samples the file holds.
  std::vector<int16_t> v(static_cast<size_t>(n), 7);
  CArchiveFile f;
  ASSERT_EQ(f.AppendSamples(folder, 'A', 'D', channel, number, 4, v.data(), 2, n), n);
}

// The context must outlive the scope that installs it, so ctx_ is declared before scope_ and
// destroyed after it. entry_ carries the bookkeeping from one call to the next, as the steps of a
// test expect.
class BooksFixture : public ::testing::Test {
 protected:
  BooksFixture() : scope_(ctx_) {
    ctx_.programFolder = dir_.path();
    entry_.LoggerId = "__12_34";
    entry_.LoggerFolder = dir_.path();
  }
  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
  CallEntry entry_;
  std::vector<int> events_;
};

TEST_F(BooksFixture, ArchiveSetConsistency) {
  // The data files decide, not the counts in the headers. Headers of 100 and 99 over 100 samples
  // each are accepted and the count becomes 100. Data of 100 and 98 cannot be one series, so event
  // 79 is raised and a new series is asked for. A channel without an interval also forces a new
  // series, but with no event.
  struct Case {
    const char* name;
    int32_t header1, header2;
    int data1, data2;
    bool interval2;
    int flag;        // new-series flag afterwards
    bool event79;
    int32_t stored;  // channel 2's stored count
  } cases[] = {
      {"header counts lag, data agree", 100, 99, 100, 100, true, 0, false, 100},
      {"data counts differ", 100, 100, 100, 98, true, 1, true, 0},
      {"no interval block", 100, 100, 100, 100, false, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so set 4 of the case before cannot be found again.
    TempDir folder;
    entry_.LoggerFolder = folder.path();
    WriteHeader(folder.path(), 1, 4, c.header1, kStart, 900);
    WriteHeader(folder.path(), 2, 4, c.header2, kStart, 900, c.interval2);
    WriteData(folder.path(), 1, 4, c.data1);
    WriteData(folder.path(), 2, 4, c.data2);
    events_.clear();
    PrepareArchiveInfo(entry_, 0, 0, 'A', [&](int code) { events_.push_back(code); });
    EXPECT_EQ(entry_.ArchiveNumber, 4);
    EXPECT_EQ(entry_.FoundArchiveNumber, 4);
    EXPECT_EQ(entry_.ChannelPresent[0], 1);
    EXPECT_EQ(entry_.ChannelPresent[1], 1);
    EXPECT_EQ(entry_.FullDownload, c.flag);
    EXPECT_EQ(!events_.empty() && events_[0] == 79, c.event79);
    EXPECT_EQ(entry_.ChannelLatestTime[1], c.stored);
    if (c.flag == 0) {
      // This counts the samples of both channels together: 2 x 100.
      EXPECT_EQ(entry_.LatestDataTime, 200);
      EXPECT_EQ(entry_.DownloadMark, kStart);
      EXPECT_EQ(entry_.LoggingInterval, 900);
    }
  }
}

TEST_F(BooksFixture, ReadArchiveHeadersFindsTheSetThatContinues) {
  WriteHeader(dir_.path(), 1, 2, 10, kStart, 900);
  WriteData(dir_.path(), 1, 2, 10);
  WriteHeader(dir_.path(), 1, 5, 10, kStart + 86400, 900);
  WriteData(dir_.path(), 1, 5, 10);
  // Without an interval the newest set's (5's) is expected; 2 starts at the time asked.
  EXPECT_EQ(ReadArchiveHeaders(entry_, kStart, -1, 0, 0, 'A', nullptr), 1);
  EXPECT_EQ(entry_.ArchiveNumber, 2);
  // Set 2 starts at the right time but has 900 second samples, so an interval of 600 finds nothing
  // to continue.
  EXPECT_EQ(ReadArchiveHeaders(entry_, kStart, 600, 0, 0, 'A', nullptr), 0);
  EXPECT_EQ(ReadArchiveHeaders(entry_, kStart, 900, 0, 0, 'A', nullptr), 1);
  EXPECT_EQ(entry_.ArchiveNumber, 2);
  EXPECT_EQ(entry_.ChannelLatestTime[0], 10);
  // A start only 60 seconds off matches neither set, and the entry is then marked for a full
  // download.
  EXPECT_EQ(ReadArchiveHeaders(entry_, kStart + 60, 900, 0, 0, 'A', nullptr), 0);
  EXPECT_EQ(entry_.FullDownload, 1);
}

// Two-channel packet capture of samples from..from+n-1 on each channel.
void WriteCapture(const std::string& path, int from, int n) {
  // The stream opens with a 12-byte head at offset 0, so sample bytes are addressed from 12 on.
  // Samples alternate between the channels, low byte first, and channel 2 runs 1000 higher so that
  // a mix-up of channels shows.
  std::vector<uint8_t> out;
  const uint8_t head[12] = {};
  EncodeCaptureBlock(kBlockData, 0, head, 12, out);
  std::vector<uint8_t> stream;
  for (int i = 0; i < n; ++i)
    for (int ch = 0; ch < 2; ++ch) {
      const int16_t v = int16_t(from + i + 1000 * ch);
      stream.push_back(uint8_t(v));
      stream.push_back(uint8_t(uint16_t(v) >> 8));
    }
  // Blocks carry at most 200 bytes: 50 samples on two channels are 50 x 2 x 2 = 200 and fill one
  // block, while 30 samples give a single block of 120.
  for (size_t at = 0; at < stream.size(); at += 200)
    EncodeCaptureBlock(kBlockData, uint32_t(12 + at), &stream[at], std::min<size_t>(200, stream.size() - at), out);
  // An empty last block closes the capture.
  EncodeCaptureBlock(kBlockLast, 0, nullptr, 0, out);
  test::WriteFileBytes(path, std::string(out.begin(), out.end()));
}

TEST_F(BooksFixture, TwoDownloadsContinueOneSeries) {
  // A banked two-channel logger (66, and 11 split the same way), both channels on.
  for (int model : {66, 11}) {
    SCOPED_TRACE(model);
    TempDir folder;
    CallEntry e;
    e.LoggerId = "__12_34";
    e.LoggerFolder = folder.path();
    std::vector<uint8_t> record(lrec::kSize, 0);
    std::vector<uint8_t> header(426, 0);
    header[56] = header[58] = 0x80;
    header[21] = 15;
    int logged = 0;
    for (int call = 0; call < 2; ++call) {
      PrepareArchiveInfo(e, 0, 0, 'A', nullptr);
      // Set after PrepareArchiveInfo, which writes these same fields from the files it finds and
      // finds none before the first download.
      e.ChannelPresent[0] = e.ChannelPresent[1] = 1;
      e.LoggingInterval = 900;
      e.DownloadMark = int32_t(kStart);
      const int n = call == 0 ? 50 : 30;
      // The second capture starts at the value where the first stopped (50), so a joined series
      // reads 0 to 79 without a gap or a repeat.
      WriteCapture(folder / "capture.tmp", logged, n);
      DownloadValues values;
      // Two bytes for each of two channels make 4 bytes a sample time. The byte counts cover this
      // download alone, whereas sampleTotal runs on over all of them: 100, then (50 + 30) x 2 =
      // 160.
      values.byteCount = values.requestedBytes = n * 4;
      values.sampleTotal = (logged + n) * 2;
      ArchiveWriteJob job;
      job.store.entry = &e;
      job.store.values = &values;
      job.store.loggerRecord = &record;
      job.store.header = header;
      job.store.modelCode = model;
      job.store.capturePath = folder / "capture.tmp";
      // The job holds only pointers to this object, the entry, the values and the record, so they
      // must live until WriteDownloadArchives returns.
      CArchiveWriter rules(0, "Min", "Max", "Avg", "SD");
      job.store.writer = &rules;
      int logs = 0;
      job.logDownload = [&] { ++logs; };
      EXPECT_EQ(WriteDownloadArchives(job), 0);
      EXPECT_EQ(logs, 1);
      logged += n;
    }
    // The next call finds one consistent series holding every sample once.
    PrepareArchiveInfo(e, 0, 0, 'A', nullptr);
    EXPECT_EQ(e.FullDownload, 0);
    EXPECT_EQ(e.ArchiveNumber, 1);
    EXPECT_EQ(e.ChannelLatestTime[0], 80);
    EXPECT_EQ(e.ChannelLatestTime[1], 80);
    std::vector<int16_t> got(80);
    CArchiveFile f;
    // Channel 2 of set 1 is read back, hence the 1000 added to each expected value.
    f.ReadSamples(FormatChannelFileName(folder.path(), 'A', 'D', 2, 1), 4, got.data(), 2, 0, 80, 0);
    for (int i = 0; i < 80; ++i) EXPECT_EQ(got[size_t(i)], 1000 + i);
  }
}

TEST_F(BooksFixture, ADownloadNotWrittenWholeLeavesTheSetAsItWasAndIsFetchedAgain) {
  StartArchiveAppendJournal(dir_.path());
  std::vector<uint8_t> record(lrec::kSize, 0);
  // High levels that every sample breaks: each channel's store raises one alarm.
  for (int c = 0; c < 2; ++c) {
    PutF32(&record[lrec::kChannelValuesA + 4 * size_t(c)], -1e9f);
    record[lrec::kChannelBytesB + size_t(c)] = 1;
  }
  std::vector<uint8_t> header(426, 0);
  header[56] = header[58] = 0x80;
  header[21] = 15;
  int logs = 0;
  std::vector<std::pair<int, int>> alarms;  // code, channel
  // One whole call: look up the set, fill in the entry, store the capture. The argument logged is
  // the number of samples already held per channel and so also the first new value; the result is
  // 0 or 255.
  auto call = [&](int logged, int n) {
    PrepareArchiveInfo(entry_, 0, 0, 'A', [&](int code) { events_.push_back(code); });
    entry_.ChannelPresent[0] = entry_.ChannelPresent[1] = 1;
    entry_.LoggingInterval = 900;
    entry_.DownloadMark = int32_t(kStart);
    WriteCapture(dir_ / "capture.tmp", logged, n);
    DownloadValues values;
    values.byteCount = values.requestedBytes = n * 4;
    values.sampleTotal = (logged + n) * 2;
    ArchiveWriteJob job;
    job.store.entry = &entry_;
    job.store.values = &values;
    job.store.loggerRecord = &record;
    job.store.header = header;
    job.store.modelCode = 66;
    job.store.capturePath = dir_ / "capture.tmp";
    CArchiveWriter rules(0, "Min", "Max", "Avg", "SD");
    job.store.writer = &rules;
    job.store.reportProblem = [](const std::string&) {};
    // Only code and channel are kept, enough to tell whether an alarm came and how often.
    job.store.reportEvent = [&](int code, float, int32_t, int c, bool) { alarms.push_back({code, c}); };
    job.logDownload = [&] { ++logs; };
    return WriteDownloadArchives(job);
  };
  // A snapshot from name to full content, so comparing two of them catches changed bytes, lost
  // files and files left behind.
  auto channelFiles = [&] {
    std::map<std::string, std::string> files;
    for (const FoundFile& f : FindFiles(JoinPath(dir_.path(), "A0001*.*")))
      if (!f.isFolder) files[f.name] = test::ReadFileBytes(f.path);
    return files;
  };
  ASSERT_EQ(call(0, 50), 0);
  // The first download has raised its own alarms; they are dropped so that the later checks see
  // only those of the second.
  alarms.clear();
  const auto before = channelFiles();
  // The second channel's header cannot be replaced: its old bytes cannot be kept aside.
  const std::string obstacle = FormatChannelFileName(dir_.path(), 'A', 'H', 2, 1) + ".jold";
  // The folder in the way has a child, so a plain remove or a rename over it fails as well.
  std::filesystem::create_directories(obstacle + "/in-the-way");
  EXPECT_EQ(call(50, 30), 255);
  EXPECT_EQ(entry_.ResultCode, 72) << "the call fails and is made again";
  // Still the one entry from the first download: a failed write is not logged.
  EXPECT_EQ(logs, 1);
  // The count returns to 50 although the trouble lies with channel 2; a count of 80 would make the
  // next call skip samples that are no longer stored.
  EXPECT_EQ(entry_.ChannelLatestTime[0], 50);
  std::filesystem::remove_all(obstacle);
  EXPECT_EQ(channelFiles(), before) << "the first channel's data and header were set back too";
  EXPECT_TRUE(alarms.empty()) << "samples set back raise no alarm";

  // The next call fetches the same samples again, into the same set, once.
  entry_.ResultCode = 0;
  EXPECT_EQ(call(50, 30), 0);
  // All 30 new samples break the level, yet each channel reports once, with code 58.
  EXPECT_EQ(alarms, (std::vector<std::pair<int, int>>{{58, 0}, {58, 1}})) << "stored, they raise each alarm once";
  PrepareArchiveInfo(entry_, 0, 0, 'A', [&](int code) { events_.push_back(code); });
  // events_ has collected through every PrepareArchiveInfo call of this test, so the failed
  // download did not make the channels look unequal either.
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(entry_.FullDownload, 0);
  EXPECT_EQ(entry_.ArchiveNumber, 1);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(entry_.ChannelLatestTime[size_t(c)], 80);
    std::vector<int16_t> got(80);
    CArchiveFile f;
    // One sample more than expected is requested: getting 80 for 81 shows that the 30 samples of
    // the failed attempt were not left in front of the repeated ones.
    EXPECT_EQ(f.ReadSamples(FormatChannelFileName(dir_.path(), 'A', 'D', c + 1, 1), 4, got.data(), 2, 0, 81, 0), 80);
    for (int i = 0; i < 80; ++i) EXPECT_EQ(got[size_t(i)], 1000 * c + i);
  }
  StopArchiveAppendJournal();
}

TEST_F(BooksFixture, ModelFiveWithItsNoDataBitWritesNothing) {
  std::vector<uint8_t> header(74, 0);
  header[2] = 0x03;
  // The capture holds real samples, 10 x 2 channels x 2 bytes = 40, so an empty download is not
  // the reason that nothing is written.
  WriteCapture(dir_ / "capture.tmp", 0, 10);
  DownloadValues values;
  values.byteCount = values.requestedBytes = 40;
  ArchiveWriteJob job;
  entry_.ChannelPresent[0] = 1;
  job.store.entry = &entry_;
  job.store.values = &values;
  job.store.header = header;
  job.store.modelCode = 5;
  job.store.capturePath = dir_ / "capture.tmp";
  CArchiveWriter rules(0, "Min", "Max", "Avg", "SD");
  job.store.writer = &rules;
  bool logged = false;
  job.logDownload = [&] { logged = true; };
  // The refusal shows in three ways: the result is 255, the download is not logged, and no archive
  // file appears in the folder.
  EXPECT_EQ(WriteDownloadArchives(job), 255);
  EXPECT_FALSE(logged);
  EXPECT_TRUE(FindFiles(JoinPath(dir_.path(), "A*.*")).empty());
}

}  // namespace
}  // namespace dh
