/*
 * Checks what is read back from a logger's archive headers: the newest data time, the data type
 * and the periods. The tests write blocks into channel header files, then query by logger id or by
 * entry.
 */
#include "shell/entry_archive.h"

#include <filesystem>

#include "core/archive_file.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kMidnight = 1704844800;  // 10 January 2024 00:00

class EntryArchiveTest : public test::ShellTest {
 protected:
  // Some queries take the id and others the entry, so both must lead to the same folder.
  EntryArchiveTest() {
    folder_ = config_->GetDataFolder() + "/R1234___/R1234001";
    fs::create_directories(folder_);
    InitEntry(entry_);
    entry_.LoggerId = "1234001";
    entry_.LoggerFolder = folder_;
  }
  // One block into a channel header of archive 0003.
  void Block(char letter, int channel, uint8_t tag, uint8_t sub, std::vector<uint8_t> bytes) {
    // Letter 'A' and channel 3 give /A0003001.03H.
    char name[32];
    std::snprintf(name, sizeof name, "/%c0003001.%02dH", letter, channel);
    CArchiveFile f;
    ASSERT_EQ(f.WriteBlock(folder_ + name, tag, sub, bytes.data(), 1, uint32_t(bytes.size()), false), 1);
  }
  std::string folder_;
  CallEntry entry_;
};

TEST_F(EntryArchiveTest, LoggerWithoutArchives) {
  EXPECT_EQ(GetLatestDataTime("1234001"), -1);
  EXPECT_EQ(GetLoggerDataType(entry_), 0);
  const DataPeriods p = LoadDataPeriods(entry_, 'A');
  EXPECT_TRUE(p.periods.empty());
  EXPECT_EQ(p.start, 0);
  EXPECT_EQ(p.count, 0);
  EXPECT_EQ(p.interval, 1);
}

TEST_F(EntryArchiveTest, LatestDataTimeIsJustAfterTheNewestSample) {
  // Channel 3 is the lowest present; 96 samples of 15 minutes from 00:00.
  Block('A', 3, 'A', 31, {0, 15, 0});
  // Hour, minute, second, day, month, year. With the count of 96 below, 96 x 900 s = 86400 s after
  // this start is the next midnight.
  Block('A', 3, 'A', 16, {0, 0, 0, 10, 1, 24});
  Block('A', 5, 'A', 31, {0, 0, 1});
  EXPECT_EQ(GetLatestDataTime("1234001"), -1);  // no sample count yet
  Block('A', 3, 'A', 0, {96, 0, 0, 0});
  EXPECT_EQ(GetLatestDataTime("1234001"), kMidnight + 86400);
}

// Channel 1 has a header but no type block, so the search must go on to channel 2.
TEST_F(EntryArchiveTest, DataTypeFromTheFirstHeaderThatHasIt) {
  Block('A', 1, 'A', 31, {0, 15, 0});
  std::vector<uint8_t> record(26, 0);
  record[1] = 7;
  Block('A', 2, 1, 63, record);
  EXPECT_EQ(GetLoggerDataType(entry_), 7);
}

// Channels count from 1, the results from 0: channel 4 gives logger number 3, and channels 4 and 9
// set map places 3 and 8.
TEST_F(EntryArchiveTest, PeriodsOfTheLowestChannelOfTheLetter) {
  Block('S', 4, 'A', 31, {0, 30, 0});
  Block('S', 4, 'B', 0, {0, 0, 0, 10, 1, 24});
  Block('S', 9, 'A', 31, {0, 30, 0});
  const DataPeriods p = LoadDataPeriods(entry_, 'S');
  EXPECT_EQ(p.loggerNumber, 3);
  EXPECT_EQ(p.interval, 1800);
  EXPECT_EQ(p.start, kMidnight);
  std::array<uint8_t, 64> map{};
  map[3] = map[8] = 1;
  EXPECT_EQ(p.channelMap, map);
  EXPECT_EQ(LoadDataPeriods(entry_, 'A').loggerNumber, 0);
}

}  // namespace
}  // namespace dh
