/*
 * Checks the download log from raw record to exported text. Records built by hand are turned into
 * row texts directly, or written through CDownloadLog into day files that are then listed and
 * loaded by their real names. The export test writes one row to a file and reads it back with
 * Python's csv module. The fixture sets the date order and data folder in the configuration and
 * loads the standard texts, on which the expected strings and column titles depend.
 */
#include "dialogs/download_log_view.h"

#include <filesystem>
#include <fstream>

#include "comms/download_log.h"
#include "core/language_text.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "tests/dialogs/csv_reader.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
namespace o = DownloadLogOffset;
using LogRecord = std::array<uint8_t, kDownloadLogRecordSize>;

// Times are stored from the second up to the year, so the call bytes 5, 4, 3, 31, 1, 24 read as
// 03:04:05 31/01/24. The interval runs the same way: 5, 1, 0 is 00:01:05. Channels are numbered
// from 1 but flagged from index 0.
LogRecord Make(const std::string& id, std::initializer_list<int> channels, uint32_t word = 0) {
  LogRecord r{};
  // Copies at most eight bytes and adds no terminator; an identity of eight characters fills the
  // field, which RowTexts relies on.
  std::memcpy(r.data(), id.data(), std::min<size_t>(id.size(), 8));
  const uint8_t call[6] = {5, 4, 3, 31, 1, 24};
  std::memcpy(r.data() + o::kCallTime, call, 6);
  const uint8_t first[6] = {0, 30, 23, 30, 1, 24};
  std::memcpy(r.data() + o::kFirstSample, first, 6);
  PutU32(r.data() + o::kIgnored, word);
  for (int c : channels) r[o::kChannels + size_t(c - 1)] = 1;
  r[o::kInterval] = 5, r[o::kInterval + 1] = 1, r[o::kInterval + 2] = 0;
  PutI32(r.data() + o::kSampleCount, 96);
  return r;
}

class DownloadLogViewTest : public test::ShellTest {
 protected:
  DownloadLogViewTest() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    // Date order 0 gives day, month, year, as in the expected texts.
    Record().SetU8(cfg::kDateOrder, 0);
    Record().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, dir_ / "data");
    fs::create_directories(LogFolder());
  }
  ~DownloadLogViewTest() override { SetTexts(nullptr); }
  std::string LogFolder() const { return dir_ / "data/DownloadLog"; }
  // Records added to a day file of exactly that name: a new file is written aside and moved
  // in, since opening by name would find a twin that differs only in case.
  void AddRecords(const std::string& name, const std::vector<std::array<uint8_t, kDownloadLogRecordSize>>& records) {
    const bool exists = fs::exists(LogFolder() + "/" + name);
    const std::string folder = exists ? LogFolder() : std::string(dir_ / "staging");
    fs::create_directories(folder);
    CDownloadLog log(false);
    log.SetFileName(name.c_str(), folder.c_str());
    for (const auto& r : records) ASSERT_EQ(log.AddOrReplace(r.data(), kDownloadLogRecordSize, true), 1);
    // The log is closed before the rename, so that the file is moved only when writing is over.
    log.Close();
    if (!exists) fs::rename(folder + "/" + name, LogFolder() + "/" + name);
  }
  CLanguageText texts_;
};

TEST_F(DownloadLogViewTest, RowTexts) {
  const LogRecord none = Make("A123456", {});
  DownloadLogRow t = DownloadLogRowTexts(none.data(), 0);
  EXPECT_EQ(t, (DownloadLogRow{"03:04:05 31/01/24", "A123456", "23:30:00 30/01/24", "96", "", "00:01:05 ", "0"}));
  // The channels as a list reads, with nothing after the last.
  EXPECT_EQ(DownloadLogRowTexts(Make("A1", {1}).data(), 0)[4], "1");
  EXPECT_EQ(DownloadLogRowTexts(Make("A1", {1, 3}, 0xBEEF).data(), 0)[4], "1, 3");
  // The word is shown as lower-case hexadecimal without a prefix.
  EXPECT_EQ(DownloadLogRowTexts(Make("A1", {}, 0xBEEF).data(), 0)[6], "beef");
  // An identity that fills all eight bytes: the eighth is not part of it.
  EXPECT_EQ(DownloadLogRowTexts(Make("ABCDEFGH", {}).data(), 0)[1], "ABCDEFG");
  // What the log's own writer leaves in the word: 0.
  const int64_t first = 1700000000;
  const int32_t interval = 900;
  uint8_t flags[kDownloadLogChannels] = {1};
  // The interval of 900 seconds passes through the log's own record layout and must come out as
  // 00:15:00.
  const auto appended = CDownloadLog::BuildRecord(1700003600, "B000001", &first, &interval, 10, flags, 'A', 3);
  EXPECT_EQ(DownloadLogRowTexts(appended.data(), 0)[6], "0");
  EXPECT_EQ(DownloadLogRowTexts(appended.data(), 0)[5], "00:15:00 ");
}

TEST_F(DownloadLogViewTest, DaysAreSortedAndEachOpensItsOwnFile) {
  AddRecords("240131KXDnld.log", {Make("A000001", {1})});
  AddRecords("240131KXDNLD.LOG", {Make("B000001", {2}), Make("B000002", {2})});
  AddRecords("240101kxdnld.log", {Make("C000001", {3})});
  AddRecords("2401KXDnld.log", {Make("D000001", {4})});
  std::ofstream(LogFolder() + "/read.txt") << "x";
  const std::vector<DownloadLogDay> days = ListDownloadLogDays(LogFolder());
  // Five files are in the folder. read.txt and the name with four digits instead of six are not
  // listed.
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days[0].realName, "240101kxdnld.log");
  EXPECT_EQ(days[0].shownName, "240101KXDNLD.LOG");
  // Both names of this day look alike in capitals, so the real name decides: 'N' sorts before 'n'.
  // Loading by the real name then has to find two records in one file and A000001 in the other.
  EXPECT_EQ(days[1].realName, "240131KXDNLD.LOG");
  EXPECT_EQ(days[2].realName, "240131KXDnld.log");
  EXPECT_EQ(days[2].shownName, "240131KXDNLD.LOG");
  EXPECT_EQ(LoadDownloadLogDay(days[0].realName, 0).size(), 1u);
  EXPECT_EQ(LoadDownloadLogDay(days[1].realName, 0).size(), 2u);
  EXPECT_EQ(LoadDownloadLogDay(days[2].realName, 0)[0][1], "A000001");
  // The shared file changed between two choices: the new record shows.
  AddRecords("240131KXDnld.log", {Make("A000002", {1})});
  // The day file already exists, so AddRecords appends to it in place, and loading the same day
  // again must read the file afresh.
  EXPECT_EQ(LoadDownloadLogDay(days[2].realName, 0).size(), 2u);
  // A day without a file gives no rows.
  EXPECT_TRUE(LoadDownloadLogDay("240202KXDnld.log", 0).empty());
}

TEST_F(DownloadLogViewTest, ExportKeepsAllChannels) {
  LogRecord r = Make("A123456", {});
  // With every channel flagged, the channel text is at its longest, and the export must not cut it
  // to a column width.
  for (size_t c = 0; c < kDownloadLogChannels; ++c) r[o::kChannels + c] = 1;
  const std::vector<DownloadLogRow> rows = {DownloadLogRowTexts(r.data(), 0)};
  std::vector<std::string> titles;
  for (int t : DownloadLogColumnTexts()) titles.push_back(Txt(t));
  const std::string path = dir_ / "log.txt";
  ASSERT_TRUE(WriteExportFile(path, DownloadLogExportText(titles, rows)).ok);
  const std::string out = test::ReadCsvWithPython(path);
  std::string header;
  for (const std::string& t : titles) header += (header.empty() ? "" : "|") + t;
  std::string channels;
  // The row text separates channels with commas, which the export turns into full stops; otherwise
  // the csv reader would split the list into separate fields.
  for (int c = 1; c <= 64; ++c) channels += (c > 1 ? ". " : "") + std::to_string(c);
  // The blank after the interval is gone because the reader strips each field.
  EXPECT_EQ(out, header + "\n03:04:05 31/01/24|A123456|23:30:00 30/01/24|96|" + channels + "|00:01:05|0\n");
}

}  // namespace
}  // namespace dh
