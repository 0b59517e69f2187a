/*
 * Checks the text of a host point file and how that file reaches the disk. Most tests go through
 * Build, which feeds fixed site, logger and point values to BuildHostPointText, and expect
 * kPlainHead, then any lines drawn from the logger and setup records, then kPlainTail and the
 * values. The fixture tests call WriteHostPointFile in a data folder and read the result back,
 * once through Python's csv module. The last test switches the process locale and restores it.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "archive/host_point_file.h"
#include "core/setup_file.h"
#include "tests/archive/side_files_test_util.h"

namespace dh::test {
namespace {

constexpr int64_t kStart = 1704164645;  // 2 January 2024 03:04:05

const char kPlainHead[] =
    "\"text\",\"SignalStatus:N\"\r\n\"text\",\"DeviceType:QS\"\r\n\"text\",\"SiteName:North\"\r\n"
    "\"text\",\"DeviceNumber:A123456\"\r\n";
// Fits only an interval of 900 s, written as 15 min, which is also Build's default. The start time
// has a colon after the hour and a dot before the seconds.
const char kPlainTail[] =
    "\"text\",\"PointType:AI\"\r\n\"text\",\"PointNumber:3\"\r\n\"text\",\"PointDescription:Inlet\"\r\n"
    "\"text\",\"Units:l/s\"\r\n"
    "\"time\",\"StartTime:02/01/24,03:04.05\",\"text\",\"IntervalType:min\",\"int\",\"Interval:15\"\r\n";

std::string Build(const ByteRecord* record, const ByteRecord* setup, int64_t interval = 900,
                  const HostPointValues& values = {}) {
  const std::string desc = "Inlet";
  return BuildHostPointText('N', values, kStart, interval, "North", "A123456", true, 3, &desc, nullptr, record, setup);
}

// Minutes come before hours, and the byte at offset 1 is left alone: 06:00-06:30 is stored as 1,
// untouched, 0, 6, 30, 6.
void SetWindow(ByteRecord& setup, size_t at, int h1, int m1, int h2, int m2) {
  setup.SetU8(at, 1);
  setup.SetU8(at + 2, uint8_t(m1));
  setup.SetU8(at + 3, uint8_t(h1));
  setup.SetU8(at + 4, uint8_t(m2));
  setup.SetU8(at + 5, uint8_t(h2));
}

TEST(HostPointTextTest, WithoutRecordByteForByte) {
  EXPECT_EQ(Build(nullptr, nullptr), std::string(kPlainHead) + kPlainTail);
}

TEST(HostPointTextTest, PowerWindowsAndHostPoll) {
  ByteRecord noWindow(srec::kSize);
  ByteRecord morning(srec::kSize);
  SetWindow(morning, srec::kMainWindow, 6, 0, 6, 30);
  ByteRecord two(srec::kSize);
  SetWindow(two, srec::kMainWindow, 6, 0, 6, 30);
  SetWindow(two, srec::kWindows + srec::kWindowSize * 95, 23, 5, 23, 59);
  // For type 50 the poll answer needs both kind 0 and a window; kind 1 still lists the window but
  // answers No. Type 56 goes by the kind alone, with 2 giving Yes and 3 giving No, and prints no
  // window even when the setup holds one.
  struct Case {
    int type;
    int kind;
    const ByteRecord* setup;
    const char* lines;
  } cases[] = {
      {50, 0, &morning, "\"text\",\"PowerWindow:06:00-06:30\"\r\n\"bool\",\"HostPoll:Yes\"\r\n"},
      {50, 0, &noWindow, "\"bool\",\"HostPoll:No\"\r\n"},
      {50, 1, &morning, "\"text\",\"PowerWindow:06:00-06:30\"\r\n\"bool\",\"HostPoll:No\"\r\n"},
      {82, 5, &two, "\"text\",\"PowerWindow:06:00-06:30,23:05-23:59\"\r\n\"bool\",\"HostPoll:Yes\"\r\n"},
      {56, 2, nullptr, "\"bool\",\"HostPoll:Yes\"\r\n"},
      {56, 2, &morning, "\"bool\",\"HostPoll:Yes\"\r\n"},
      {56, 3, nullptr, "\"bool\",\"HostPoll:No\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type * 100 + c.kind);
    ByteRecord r = MakeLoggerRecord("A123456", "North", c.type);
    r.SetU8(lrec::kSensorKind, uint8_t(c.kind));
    EXPECT_EQ(Build(&r, c.setup), std::string(kPlainHead) + c.lines + kPlainTail);
  }
}

TEST(HostPointTextTest, IntervalsAndValues) {
  // The largest unit that fits is chosen and the rest is cut off, not rounded: 7199 s is 1 hour,
  // while 59 s stays in seconds.
  const std::tuple<int64_t, const char*> intervals[] = {
      {3600, "\"text\",\"IntervalType:hour\",\"int\",\"Interval:1\""},
      {7199, "\"text\",\"IntervalType:hour\",\"int\",\"Interval:1\""},
      {59, "\"text\",\"IntervalType:sec\",\"int\",\"Interval:59\""},
      {60, "\"text\",\"IntervalType:min\",\"int\",\"Interval:1\""},
      {900, "\"text\",\"IntervalType:min\",\"int\",\"Interval:15\""},
  };
  for (auto [s, text] : intervals) EXPECT_NE(Build(nullptr, nullptr, s).find(text), std::string::npos) << s;

  const std::vector<float> v = {9.0f, 1.23456f, -0.5f, 2.0f, 7.0f};
  const std::vector<uint16_t> st = {0, 0, 0x0002, 0x0004, 0x0001};
  // Starts at index 1 and takes 3 values. With the status in use, 0x0002 turns -0.5 into an empty
  // line, so later values keep their place, while 0x0004 leaves 2.0 printed.
  HostPointValues with{&v, &st, true, 1, 3};
  EXPECT_EQ(Build(nullptr, nullptr, 900, with), std::string(kPlainHead) + kPlainTail + "1.235\r\n\r\n2.000\r\n");
  with.useStatus = false;
  EXPECT_EQ(Build(nullptr, nullptr, 900, with), std::string(kPlainHead) + kPlainTail + "1.235\r\n-0.500\r\n2.000\r\n");
  // A count past the values stops at the last one.
  with.count = 100;
  with.firstIndex = 3;
  EXPECT_EQ(Build(nullptr, nullptr, 900, with), std::string(kPlainHead) + kPlainTail + "2.000\r\n7.000\r\n");
}

class HostPointFileTest : public SideFilesEnv {};

TEST_F(HostPointFileTest, FileReadsBackThroughPythonCsv) {
  ByteRecord r = MakeLoggerRecord("A123456", "North", 50);
  ByteRecord setup;
  InitLoggerSetupRecord(setup);
  SetWindow(setup, srec::kMainWindow, 6, 0, 6, 30);
  // WriteHostPointFile gets no setup record as an argument, so the power window expected below has
  // to come from this file, which must exist first.
  ASSERT_TRUE(WriteLoggerSetupFile(&setup, "A123456", 50, nullptr));
  const std::string path = DataFolder() + "/point.ZOF";
  // Quotes must survive the csv reading, while the carriage return and the line feed each become a
  // space, hence the two spaces before "side" below.
  const std::string desc = "Inlet \"east\"\r\nside";
  const std::string asset = "AS-1";
  ASSERT_EQ(WriteHostPointFile(path, 'U', {}, kStart, 3600, "Mill \",\" Lane", "A123456", false, 2, &desc, &asset, &r),
            1);
  // Each row is printed with its field count, so a badly quoted comma would show up as a wrong
  // count. The path goes to the shell unquoted and must not hold spaces.
  const std::string out = RunCommand(
      "/usr/bin/python3 -c 'import csv,sys\n"
      "for row in csv.reader(open(sys.argv[1], newline=\"\")): print(len(row), \"|\".join(row))' " + path);
  EXPECT_EQ(out,
            "2 text|SignalStatus:U\n2 text|DeviceType:QS\n2 text|SiteName:Mill \",\" Lane\n"
            "2 text|DeviceNumber:A123456\n2 text|PowerWindow:06:00-06:30\n2 bool|HostPoll:Yes\n"
            "2 text|PointType:AI\n2 text|PointNumber:2\n2 text|PointDescription:Inlet \"east\"  side\n"
            "2 text|SignalAssetReference:AS-1\n2 text|Units:m\n"
            "6 time|StartTime:02/01/24,03:04.05|text|IntervalType:hour|int|Interval:1\n");
}

TEST_F(HostPointFileTest, ReplacesAnOldFileAndFailsWithoutAFolder) {
  const std::string path = DataFolder() + "/point.ZOF";
  // The old content is longer than the new text, and the folder listing below proves that no
  // second file is left beside the new one.
  WriteFileBytes(path, std::string(5000, 'x'));
  ASSERT_EQ(WriteHostPointFile(path, 'D', {}, kStart, 900, "North", "A123456", true, 3, nullptr, nullptr, nullptr), 1);
  const std::string text = ReadFileBytes(path);
  EXPECT_EQ(text.substr(0, 25), "\"text\",\"SignalStatus:D\"\r\n");
  // A null description gives an empty value; the line itself is still written.
  EXPECT_NE(text.find("\"text\",\"PointDescription:\"\r\n"), std::string::npos);
  EXPECT_EQ(Names(DataFolder()), std::vector<std::string>{"point.ZOF"});
  EXPECT_EQ(WriteHostPointFile(DataFolder() + "/none/p.ZOF", 'N', {}, kStart, 900, "", "", false, 1, nullptr, nullptr,
                               nullptr),
            0);
}

}  // namespace
}  // namespace dh::test

namespace dh::test {
namespace {

TEST(HostPointTextTest, ValuesIgnoreTheProcessLocale) {
  // Copied because a later setlocale call may overwrite the string the pointer refers to.
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  const std::vector<float> v = {1.5f};
  const std::string text = Build(nullptr, nullptr, 900, HostPointValues{&v, nullptr, false, 0, 1});
  // Restored before the check, so that the tests that follow in this process run under the old
  // locale.
  std::setlocale(LC_NUMERIC, old.c_str());
  EXPECT_EQ(text.substr(text.size() - 7), "1.500\r\n");
}

}  // namespace
}  // namespace dh::test
