// The packet-family store after an interrupted write: a channel header whose count
// disagrees with its data file (a cut or a failed write between the samples and the
// header) still has the next call ask for the samples after the data file's, for the
// plain models and for the numbered-file ones, never for the next file past a gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/logger_id.h"
#include "platform/bytes.h"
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

}  // namespace
}  // namespace dh
