// Meter archives: finding, reading (old 8-byte records included, written by the
// independent container writer in tools/), writing, and a rewrite stopped dead after each
// of its file operations.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/meter_archive.h"
#include "core/archive_file.h"
#include "core/logger_folders.h"
#include "platform/paths.h"
#include "tests/core/archive_test_util.h"
#include "tests/core/logger_record_test_util.h"

namespace dh::test {
namespace {

namespace fs = std::filesystem;
constexpr char kId[] = "ABC1234";

class MeterArchiveTest : public LoggerRecordEnv {
 protected:
  MeterArchiveTest() {
    folder_ = GetLoggerPathPrefix(kId);
    fs::create_directories(MapStoredPath(folder_));
  }
  // Runs the container writer's meter command into the logger's folder.
  void Writer(int number, const std::string& name, const std::string& format, const std::string& records) {
    const std::string cmd = std::string("/usr/bin/python3 ") + DH_SOURCE_DIR + "/tools/container_writer.py meter --format " +
                            format + " " + MapStoredPath(folder_) + " " + std::to_string(number) + " " + name + " " +
                            records;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::string File(const std::string& name) const { return MapStoredPath(folder_) + "/" + name; }
  std::set<std::string> Entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(MapStoredPath(folder_))) out.insert(e.path().filename().string());
    return out;
  }
  std::vector<MeterRecord> Read(const std::string& name, int* count = nullptr, int* format = nullptr,
                                std::string* path = nullptr) {
    std::vector<MeterRecord> r;
    std::string p;
    int f = -1;
    const int n = ReadMeterArchive(kId, name, &r, &p, &f);
    if (count) *count = n;
    if (format) *format = f;
    if (path) *path = p;
    return r;
  }
  // The payload of block 'F'/2 of a header, -1 when there is none.
  int FormatBlock(const std::string& header) {
    for (const RawBlock& b : RawBlocks(ReadFileBytes(header)))
      if (b.tag == 'F' && b.sub == 2) return uint8_t(b.payload[0]);
    return -1;
  }

  std::string folder_;
};

TEST_F(MeterArchiveTest, ChannelsGetNumberedArchivesToldApartByName) {
  EXPECT_EQ(FormatMeterChannelName(0), "MeterCh1");
  EXPECT_EQ(FormatMeterChannelName(11), "MeterCh12");
  std::string path;
  EXPECT_EQ(NextMeterArchiveName(kId, &path), 1);
  EXPECT_EQ(path, folder_ + "/V0001001.01H");

  ASSERT_EQ(AddMeterReading(kId, "MeterCh1", 100, 1.5), 1);
  ASSERT_EQ(AddMeterReading(kId, "MeterCh2", 200, -2.25), 1);
  ASSERT_EQ(AddMeterReading(kId, "MeterCh1", 300, 3.0), 1);
  EXPECT_EQ(Entries(), (std::set<std::string>{"V0001001.01H", "V0001001.01D", "V0002001.01H", "V0002001.01D"}));
  EXPECT_EQ(Read("MeterCh1"), (std::vector<MeterRecord>{{100, 1.5}, {300, 3.0}}));
  EXPECT_EQ(Read("MeterCh2"), (std::vector<MeterRecord>{{200, -2.25}}));
  // Names are matched exactly.
  int count = -1, format = -1;
  EXPECT_TRUE(Read("meterch1", &count, &format, &path).empty());
  EXPECT_EQ(count, 0);
  EXPECT_EQ(format, 1);
  EXPECT_EQ(path, "");
  EXPECT_EQ(NextMeterArchiveName(kId, &path), 3);

  // The data are 12-byte records {int32 time, float64 value}.
  const std::string data = ReadFileBytes(File("V0002001.01D"));
  std::vector<RawBlock> blocks = RawBlocks(data);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].tag, 0x22);
  EXPECT_EQ(blocks[1].sub, 2);
  EXPECT_EQ(blocks[1].payload, std::string("\xC8\0\0\0\0\0\0\0\0\0\x02\xC0", 12));
  EXPECT_EQ(FormatBlock(File("V0002001.01H")), 1);
}

TEST_F(MeterArchiveTest, OldRecordsAreWidenedAndRewrittenInTheNewFormat) {
  Writer(1, "MeterCh1", "0", "1000:5 2000:7");
  Writer(2, "MeterCh2", "none", "1000:-3");
  int count = 0, format = -1;
  EXPECT_EQ(Read("MeterCh1", &count, &format), (std::vector<MeterRecord>{{1000, 5.0}, {2000, 7.0}}));
  EXPECT_EQ(format, 0);
  EXPECT_EQ(Read("MeterCh2", &count, &format), (std::vector<MeterRecord>{{1000, -3.0}}));
  EXPECT_EQ(format, 0);

  // A reading older than the stored ones goes at the end and reads back in time order.
  ASSERT_EQ(AddMeterReading(kId, "MeterCh1", 1500, 6.5), 1);
  EXPECT_EQ(Read("MeterCh1", &count, &format), (std::vector<MeterRecord>{{1000, 5.0}, {1500, 6.5}, {2000, 7.0}}));
  EXPECT_EQ(format, 1);
  EXPECT_EQ(FormatBlock(File("V0001001.01H")), 1);
  std::vector<RawBlock> blocks = RawBlocks(ReadFileBytes(File("V0001001.01D")));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].payload.size(), 36u);
  EXPECT_EQ(blocks[1].payload.substr(24, 4), std::string("\xDC\x05\0\0", 4));  // 1500 stored last
}

TEST_F(MeterArchiveTest, WriteToTheArchiveAPathNames) {
  Writer(3, "Flow", "1", "1:1");
  // The path names the archive whatever its last character; the name is not looked up.
  std::string path = folder_ + "/V0003001.01D";
  ASSERT_EQ(WriteMeterArchive(kId, "Other", {{5, 5.0}}, &path, 1), 1);
  EXPECT_EQ(path, folder_ + "/V0003001.01H");
  EXPECT_EQ(Read("Flow"), (std::vector<MeterRecord>{{5, 5.0}}));
  EXPECT_FALSE(fs::exists(File("V0001001.01H")));
}

TEST_F(MeterArchiveTest, EqualTimesKeepTheirStoredOrder) {
  Writer(1, "M", "1", "50:1 40:2 50:3 40:4 50:5");
  EXPECT_EQ(Read("M"), (std::vector<MeterRecord>{{40, 2}, {40, 4}, {50, 1}, {50, 3}, {50, 5}}));
}

TEST_F(MeterArchiveTest, TornTailAndUnreadableData) {
  // 25 bytes of 12-byte records: two records, the rest left out.
  Writer(1, "M", "1", "1:1");
  const std::string data = File("V0001001.01D");
  const std::string cmd = std::string("/usr/bin/python3 ") + DH_SOURCE_DIR + "/tools/container_writer.py blocks " + data +
                          " 34:2:0a000000000000000000f03f14000000000000000000004000";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  int count = 0;
  EXPECT_EQ(Read("M", &count), (std::vector<MeterRecord>{{10, 1.0}, {20, 2.0}}));
  EXPECT_EQ(count, 2);

  // A data file that fails its check is not read as empty, and a reading is not added
  // over it.
  std::string bytes = ReadFileBytes(data);
  bytes[40] ^= 0x55;
  WriteFileBytes(data, bytes);
  Read("M", &count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(AddMeterReading(kId, "M", 30, 3.0), 0);
  EXPECT_EQ(ReadFileBytes(data), bytes);

  // A data file that is there but cannot be opened is no empty series either: a reading
  // added over it would take the place of everything it holds.
  fs::remove(data);
  fs::create_directory(data);
  Read("M", &count);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(AddMeterReading(kId, "M", 30, 3.0), 0);
  EXPECT_EQ(Entries(), (std::set<std::string>{"V0001001.01H", "V0001001.01D"}));
  fs::remove(data);

  // A header without data files reads as an empty series; a write makes them.

  EXPECT_TRUE(Read("M", &count).empty());
  EXPECT_EQ(count, 0);
  EXPECT_EQ(AddMeterReading(kId, "M", 30, 3.0), 1);
  EXPECT_EQ(Read("M"), (std::vector<MeterRecord>{{30, 3.0}}));
}

TEST_F(MeterArchiveTest, FirstArchiveByNameWinsAndLimitsAreKept) {
  // Two archives claim one name: the lower number is the archive, whatever the folder's
  // listing order.
  Writer(2, "Twin", "1", "2:2");
  Writer(1, "Twin", "1", "1:1");
  std::string path;
  int format = -1;
  ASSERT_EQ(FindMeterArchive(kId, "Twin", &path, &format), 1);
  EXPECT_EQ(path, folder_ + "/V0001001.01H");

  // A name longer than the header's field is refused rather than cut.
  EXPECT_EQ(FindMeterArchive(kId, "ElevenChars", &path, &format), 0);
  EXPECT_EQ(AddMeterReading(kId, "ElevenChars", 1, 1.0), 0);
  EXPECT_EQ(AddMeterReading(kId, "TenChars10", 1, 1.0), 1);
  EXPECT_EQ(Read("TenChars10"), (std::vector<MeterRecord>{{1, 1.0}}));

  // Numbers stop at 9999.
  for (int n = 1; n <= 9999; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "V%04d001.01H", n);
    if (!fs::exists(File(name))) WriteFileBytes(File(name), "");
  }
  EXPECT_EQ(NextMeterArchiveName(kId, &path), -1);
  EXPECT_EQ(path, "");
  EXPECT_EQ(AddMeterReading(kId, "New", 1, 1.0), 0);
}

// A rewrite stopped dead after its k-th file operation, for every k: the series then
// reads as exactly the old or the new one, and the next write leaves only the archive.
TEST_F(MeterArchiveTest, RewriteStoppedAfterEveryFileOperation) {
  // Old 8-byte records over two data files (64,000 bytes hold 8,000 of them).
  std::string args;
  std::vector<MeterRecord> old;
  for (int i = 0; i < 8001; ++i) {
    args += std::to_string(1000 + i) + ":" + std::to_string(i % 100) + " ";
    old.push_back({1000 + i, double(i % 100)});
  }
  Writer(1, "Flow", "0", args);
  TempDir saved;
  for (const auto& e : fs::directory_iterator(MapStoredPath(folder_))) fs::copy(e.path(), saved / e.path().filename().string());

  struct Scenario {
    const char* what;
    std::function<int()> write;
    std::vector<MeterRecord> next;
  };
  std::vector<MeterRecord> added = old;
  added.push_back({99999, 0.5});
  const std::vector<MeterRecord> fewer = {{7, 7.0}};
  const Scenario scenarios[] = {
      {"a reading added to an old archive", [] { return AddMeterReading(kId, "Flow", 99999, 0.5); }, added},
      {"a shorter series over two data files",
       [&] {
         std::string path;
         return WriteMeterArchive(kId, "Flow", fewer, &path, 0);
       },
       fewer},
  };
  for (const Scenario& s : scenarios) {
    bool finished = false;
    for (int k = 1; !finished && k < 100; ++k) {
      SCOPED_TRACE(testing::Message() << s.what << ", stopped after operation " << k);
      fs::remove_all(MapStoredPath(folder_));
      fs::copy(saved.path(), MapStoredPath(folder_));
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        SetMeterRewriteStepHook([k](int step) {
          if (step == k) ::raise(SIGKILL);
        });
        _exit(s.write() == 1 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0);
        finished = true;
      } else {
        ASSERT_TRUE(WIFSIGNALED(status));
      }
      int count = 0;
      const std::vector<MeterRecord> now = Read("Flow", &count);
      EXPECT_TRUE(now == old || now == s.next) << count << " records";
      if (finished) EXPECT_EQ(now, s.next);

      ASSERT_EQ(AddMeterReading(kId, "Flow", 123456, 1.0), 1);
      std::vector<MeterRecord> after = now;
      after.push_back({123456, 1.0});
      EXPECT_EQ(Read("Flow"), after);
      std::set<std::string> want = {"V0001001.01H", "V0001001.01D"};
      if (after.size() * 12 > 64000) want.insert("V0001002.01D");
      EXPECT_EQ(Entries(), want);
    }
    EXPECT_TRUE(finished);
  }
}

}  // namespace
}  // namespace dh::test
