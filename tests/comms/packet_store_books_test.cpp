// The packet-family store after an interrupted write: a channel header whose count
// disagrees with its data file (a cut or a failed write between the samples and the
// header) still has the next call ask for the samples after the data file's, for the
// plain models and for the numbered-file ones, never for the next file past a gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/capture_file.h"
#include "core/archive_file.h"
#include "core/archive_journal.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "tests/comms/archive_set_files.h"
#include "tests/comms/channel_harness.h"

namespace dh {
namespace {

TEST(PacketStoreBooks, NextRequestStartsAfterWhatTheDataFileHolds) {
  struct Case {
    const char* name;
    int model;
    int32_t headerCount;
    int dataCount;
    const char* request;  // what follows the block letter, number and channel on the line
  } cases[] = {
      // 'L' asks from (fetched x 2) modulo 65,536 up to the 16-bit bytes held (998).
      {"plain model, header lagging its data", 96, 100, 108, "D8000E03"},
      {"plain model, header ahead of its data", 96, 108, 100, "C8001E03"},
      {"plain model, header and data agree", 96, 100, 100, "C8001E03"},
      // 'M' asks for the newest of the 500 samples held after those fetched.
      {"numbered files, header lagging its data", 112, 100, 108, "D800100300"},
      {"numbered files, header ahead of its data", 112, 108, 100, "C800200300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ChannelHarness h;
    test::FakePort& port = h.channel->Attach();
    CLoggerIdCodec codec;
    std::string p1, p2;
    codec.SplitId("AB12345", p1, p2);
    const uint16_t number = codec.PartsToNumber(p1, p2);
    CallEntry entry;
    entry.LoggerId = "AB12345";
    entry.LoggerFolder = h.dir.path();
    entry.ModelCode = uint8_t(c.model);
    h.channel->AssignCall(&entry);
    std::vector<uint8_t> data(size_t(c.dataCount) * 2, 0);
    CArchiveFile f;
    ASSERT_EQ(f.AppendSamples(entry.LoggerFolder, 'A', 'D', 1, 1, 4, data.data(), 2, c.dataCount), c.dataCount);
    const bool numbered = c.model == 112;
    uint8_t interval[3] = {0, uint8_t(numbered ? 2 : 15), 0}, start[6] = {0, 0, 12, 1, 6, 24}, count[4];
    PutI32(count, c.headerCount);
    std::vector<BlockDescriptor> list = {{'A', 31, interval, 3, 1, 0}, {'A', 16, start, 6, 1, 0}, {'A', 0, count, 4, 1, 0}};
    ASSERT_EQ(f.WriteBlockList(FormatChannelFileName(entry.LoggerFolder, 'A', 'H', 1, 1), list, true), 1);
    // The logger's status block: 998 bytes held (500 samples of a numbered file), file 1,
    // the same last-sample time as the header and, for the numbered files, 2 minutes.
    std::vector<uint8_t>& status = h.channel->LoggerHeader();
    std::fill(status.begin(), status.end(), 0);
    const uint8_t block[28] = {uint8_t(numbered ? 'J' : 'H'), uint8_t(number), uint8_t(number >> 8), 1, 0xE6, 0x03,
                               0, 0, 0, 0, 0, 0, 0, 0, 12, 1, 6, 24, 0xFF, 0x7F, 0xFF, 0x7F, 0, 0, 0, 0, 1, 2};
    std::copy(block, block + 28, status.begin());
    h.channel->RequestChannelSamplesA();
    h.ctx.Advance(3000);
    EXPECT_EQ(entry.LatestDataTime, c.dataCount);
    const size_t at = port.written.find(':');
    ASSERT_NE(at, std::string::npos) << "no samples were asked for";
    const std::string want = c.request;
    EXPECT_EQ(port.written.substr(at + 9 + 8, want.size()), want);
  }
}

// A store of the fetched samples that fails half-way sets the channel's data and header
// back as they were; nothing counts as stored, and the next call asks for the same samples
// and stores each of them once.
TEST(PacketStoreBooks, AStoreNotWrittenWholeLeavesTheSetAsItWasAndIsFetchedAgain) {
  test::ChannelHarness h;
  h.channel->Attach();
  test::TempDir program;
  CLoggerIdCodec codec;
  std::string p1, p2;
  codec.SplitId("AB12345", p1, p2);
  const uint16_t number = codec.PartsToNumber(p1, p2);
  CallEntry entry;
  entry.LoggerId = "AB12345";
  entry.LoggerFolder = h.dir / "logger";
  std::filesystem::create_directories(entry.LoggerFolder);
  entry.ModelCode = 96;
  h.channel->AssignCall(&entry);
  const int stored = 100;
  std::vector<uint8_t> data(size_t(stored) * 2, 0);
  CArchiveFile f;
  ASSERT_EQ(f.AppendSamples(entry.LoggerFolder, 'A', 'D', 1, 1, 4, data.data(), 2, stored), stored);
  uint8_t interval[3] = {0, 15, 0}, start[6] = {0, 0, 12, 1, 6, 24}, count[4];
  PutI32(count, stored);
  std::vector<BlockDescriptor> list = {{'A', 31, interval, 3, 1, 0}, {'A', 16, start, 6, 1, 0}, {'A', 0, count, 4, 1, 0}};
  const std::string header = FormatChannelFileName(entry.LoggerFolder, 'A', 'H', 1, 1);
  ASSERT_EQ(f.WriteBlockList(header, list, true), 1);
  test::ScopedArchiveJournal journal(program.path());

  // One call: the logger's status block (998 bytes held), the request, eight samples
  // fetched into the capture file, then the store.
  auto call = [&] {
    std::vector<uint8_t>& status = h.channel->LoggerHeader();
    std::fill(status.begin(), status.end(), 0);
    const uint8_t block[28] = {'H', uint8_t(number), uint8_t(number >> 8), 1, 0xE6, 0x03, 0, 0, 0, 0,
                               0,   0, 0, 0, 12, 1, 6, 24, 0xFF, 0x7F, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0};
    std::copy(block, block + 28, status.begin());
    h.channel->RequestChannelSamplesA();
    h.ctx.Advance(3000);
    ASSERT_FALSE(h.channel->CapturePath1().empty());
    HexCaptureRecord r;
    r.data = {'L'};
    for (uint8_t v = 1; v <= 8; ++v) r.data.push_back(v), r.data.push_back(0);
    r.count = uint8_t(r.data.size());
    uint8_t out[kHexCaptureRecordSize];
    ASSERT_TRUE(EncodeHexCaptureRecord(r, out));
    h.channel->CloseCaptureFile();
    test::WriteFileBytes(MapStoredPath(h.channel->CapturePath1()),
                         std::string(reinterpret_cast<const char*>(out), kHexCaptureRecordSize));
    h.channel->StoreChannelSamplesA(1);
  };

  // Alarm levels of channel 1 that the eight samples (1 to 8) break both ways.
  std::vector<uint8_t>& record = h.channel->LoggerRecord();
  PutF32(&record[lrec::kChannelValuesB], 2.0f);
  PutF32(&record[lrec::kChannelValuesA], 7.0f);
  record[lrec::kChannelBytesC] = 1;
  record[lrec::kChannelBytesB] = 1;

  const auto before = test::FolderFiles(entry.LoggerFolder);
  // The header cannot be replaced: its old bytes cannot be kept aside.
  const std::string obstacle = header + ".jold";
  std::filesystem::create_directories(obstacle + "/in-the-way");
  call();
  std::filesystem::remove_all(obstacle);
  EXPECT_EQ(test::FolderFiles(entry.LoggerFolder), before) << "the data file and its header are as they were";
  EXPECT_EQ(entry.LatestDataTime, stored) << "nothing counts as stored";
  EXPECT_TRUE(h.errors.records.empty()) << "samples set back raise no alarm";

  call();
  EXPECT_EQ(entry.LatestDataTime, stored + 8);
  EXPECT_EQ(h.errors.Codes(), (std::vector<int>{57, 58})) << "stored, they raise each alarm once";
  std::vector<int16_t> got(size_t(stored) + 9, -1);
  EXPECT_EQ(f.ReadSamples(FormatChannelFileName(entry.LoggerFolder, 'A', 'D', 1, 1), 4, got.data(), 2, 0,
                          int64_t(got.size()), 0),
            stored + 8);
  EXPECT_EQ(std::vector<int16_t>(got.begin() + stored, got.begin() + stored + 8),
            (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(test::HeaderCount(header), stored + 8);
  EXPECT_TRUE(test::LeftBeside(entry.LoggerFolder).empty());
}

}  // namespace
}  // namespace dh
