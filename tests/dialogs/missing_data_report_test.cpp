/*
 * Checks how missing logger samples are found, marked and turned into repeat requests sent as text
 * messages. The first tests feed hand-made coverage records to the separate steps: which call list
 * entries count, which records get marked, and which requests the gaps of a marked record give.
 * The fixture tests then write channel archives, scan them through a call list, start the viewer
 * program, and queue requests as binary SMS jobs whose frames a Python script decodes. All times
 * hang on one fixed morning, so the expected dates can be worked out by hand.
 */
#include "dialogs/missing_data_report.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "dialogs/missing_data_confirm.h"
#include "platform/textformat.h"
#include "shell/call_list.h"
#include "tests/dialogs/store_fixture.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kDay = 86400;
constexpr int64_t kToday = 1700000000 / kDay * kDay;  // 2023-11-14 00:00:00
constexpr int64_t kNow = kToday + 10 * 3600;

// Both ends are sample times and the end is missing too, so a gap holds (end - start) / interval +
// 1 samples: 94 steps of 900 s make 95 samples.
GapNode Gap(int64_t start, int64_t end, int32_t interval) {
  GapNode g;
  g.start = start;
  g.end = end;
  g.interval = interval;
  return g;
}

// Covers 40 days of 96 quarter-hour samples, ending exactly at kToday, and is marked for
// inclusion. A test that wants another end moves the start and leaves the count alone.
LoggerCoverage Record(int dataType, GapList read, GapList map = {}) {
  LoggerCoverage r;
  r.entry.LoggerId = "1234001";
  r.entry.SmsNumber = "07700900001";
  r.entry.DataType = uint8_t(dataType);
  r.readGaps = std::move(read);
  r.mapGaps = std::move(map);
  r.start = kToday - 40 * kDay;
  r.sampleCount = 40 * 96;
  r.interval = 900;
  r.includeMark = 1;
  return r;
}

// Two conditions must hold: a logger or outstation call as job type, and a number to send to. The
// second row has the right type and fails only for its empty number.
TEST(MissingDataReport, ReportedEntries) {
  struct Case {
    uint8_t jobType;
    const char* sms;
    bool listed;
  } cases[] = {{kJobLoggerCall, "0770", true}, {kJobLoggerCall, "", false},       {kJobSmsService, "0770", false},
               {kJobSmsServiceNow, "0770", false}, {kJobLongMessageService, "0770", false},
               {kJobSmsServiceFtpUpload, "0770", false}, {kJobSmsServiceDataServerPost, "0770", false},
               {kJobOutstationCall, "0770", true}};
  for (const Case& c : cases) {
    CallEntry e;
    e.JobType = c.jobType;
    e.SmsNumber = c.sms;
    EXPECT_EQ(IsReportedEntry(e), c.listed) << int(c.jobType);
  }
}

TEST(MissingDataReport, ExclusionAndSelections) {
  LoggerCoverage ended3 = Record(1, {}), tomorrow = Record(1, {}), recent = Record(1, {});
  ended3.start = kToday - 3 * kDay - ended3.sampleCount * 900LL;  // ends 3 whole days ago
  // Ends at 00:01 tomorrow, only some 14 hours after kNow, so counting elapsed periods of 24 hours
  // would not notice the later day.
  tomorrow.start = kToday + kDay + 60 - tomorrow.sampleCount * 900LL;
  recent.start = kToday - 2 * kDay - recent.sampleCount * 900LL;
  EXPECT_FALSE(IsCommunicating(ended3, kNow, true, 2));
  EXPECT_TRUE(IsCommunicating(ended3, kNow, false, 2));
  // The limit is inclusive and counts calendar days: data that ended three days ago passes a limit
  // of 3, although kNow adds ten hours.
  EXPECT_TRUE(IsCommunicating(ended3, kNow, true, 3));
  EXPECT_FALSE(IsCommunicating(tomorrow, kNow, true, 2));  // a later day than today
  EXPECT_TRUE(IsCommunicating(recent, kNow, true, 2));

  for (LoggerCoverage* r : {&ended3, &tomorrow, &recent}) r->missingTotal = 3600;
  recent.missingTotal = 0;
  // With gaps in the map only, this record tells the two display modes apart.
  recent.mapOnlyTotal = 900;
  std::vector<LoggerCoverage*> rows = {&ended3, &tomorrow, &recent};
  // Two records fail the age test, and recent fails because display mode 1 does not count its 900
  // s of map gaps.
  ApplySelections(rows, 0, 1, kNow, true, 2);
  EXPECT_EQ(std::vector<int>({ended3.includeMark, tomorrow.includeMark, recent.includeMark}),
            std::vector<int>({0, 0, 0}));
  // Mode 0 counts the map gaps and the exclusion is off, so the marks cleared above are set again:
  // the call writes marks both ways.
  ApplySelections(rows, 0, 0, kNow, false, 2);
  EXPECT_EQ(std::vector<int>({ended3.includeMark, tomorrow.includeMark, recent.includeMark}),
            std::vector<int>({1, 1, 1}));
  ApplySelections(rows, 7, 0, kNow, true, 2);  // an unknown rule leaves the marks
  EXPECT_EQ(ended3.includeMark, 1);
  ApplySelections(rows, 1, 0, kNow, false, 2);
  EXPECT_EQ(std::vector<int>({ended3.includeMark, tomorrow.includeMark, recent.includeMark}),
            std::vector<int>({0, 0, 0}));

  // Zero is raised to 1 and a value above the maximum comes down to it; values between pass
  // unchanged.
  EXPECT_EQ(ClampExcludeDays(0, 30), 1u);
  EXPECT_EQ(ClampExcludeDays(45, 30), 30u);
  EXPECT_EQ(ClampExcludeDays(7, 30), 7u);
  // The lowest bit is added whatever is ticked. In the scan test below it selects the 'A'
  // archives, and 2 selects 'M'.
  EXPECT_EQ(FindDataInBits(0), 1);
  EXPECT_EQ(FindDataInBits(2 | 8), 1 | 2 | 8);
}

TEST(MissingDataReport, Requests) {
  const int64_t daysBack = 10;
  // The reach goes back to 4 November, 10:00. The gap begun on 25 October at 03:00 moves on in
  // whole days; 4 November 03:00 is still too early, so it starts on 5 November at 03:00. From
  // there to 6 November 00:00 are 84 steps, hence 85 samples.
  const int64_t earliest = kNow - daysBack * kDay;
  // Day requests cover whole days' worth of samples: 200 quarter-hours against 96 a day give two,
  // 73 hourly samples give three, while 95 quarter-hours or 200 one-minute samples give none. The
  // first day asked for is the one after the gap's first.
  struct Case {
    const char* what;
    LoggerCoverage record;
    int displayMode;
    // Day requests carry 0 for hour and samples. A block count must fit 16 bits, so 70000 samples
    // split into 65535 and 4465. The second piece starts 655350 s later, which is 7 days and
    // 14:02:30, hence hour 14 on the 12th.
    std::vector<std::tuple<bool, int, int, int>> expected;  // day?, day of month, hour, samples
  } cases[] = {
      {"day type, 95 samples", Record(1, {Gap(kToday - 3 * kDay, kToday - 3 * kDay + 94 * 900, 900)}), 1, {}},
      {"day type, 200 samples: the two days after its first",
       Record(2, {Gap(kToday - 5 * kDay + 3600, kToday - 5 * kDay + 3600 + 199 * 900, 900)}), 1,
       {{true, 10, 0, 0}, {true, 11, 0, 0}}},
      {"day type, three days of hourly samples: three days, as the forced download asks",
       Record(1, {Gap(kToday - 5 * kDay, kToday - 5 * kDay + 72 * 3600, 3600)}), 1,
       {{true, 10, 0, 0}, {true, 11, 0, 0}, {true, 12, 0, 0}}},
      {"a gap that ended before the reach", Record(8, {Gap(earliest - 7200, earliest - 900, 900)}), 1, {}},
      {"a gap begun long before is moved on by whole days",
       Record(8, {Gap(kToday - 20 * kDay + 3 * 3600, kToday - 8 * kDay, 900)}), 1, {{false, 5, 3, 85}}},
      {"map gaps in display mode 0", Record(3, {}, {Gap(kToday - kDay, kToday - kDay + 9 * 900, 900)}), 0,
       {{false, 13, 0, 10}}},
      {"read gaps only in display mode 1", Record(3, {}, {Gap(kToday - kDay, kToday - kDay + 9 * 900, 900)}), 1, {}},
      {"no interval", Record(3, {Gap(kToday - kDay, kToday, 0)}), 1, {}},
      {"a count past 16 bits goes in pieces", Record(9, {Gap(kToday - 9 * kDay, kToday - 9 * kDay + 69999 * 10, 10)}),
       1, {{false, 5, 0, 65535}, {false, 12, 14, 4465}}},
      {"day requests never reach past the gap",
       Record(6, {Gap(kToday - 4 * kDay, kToday - 4 * kDay + 199 * 60, 60)}), 1, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<LoggerCoverage> coverage{c.record};
    std::vector<std::tuple<bool, int, int, int>> got;
    for (const MissingDataRequest& q : BuildMissingDataRequests(coverage, c.displayMode, kNow, int(daysBack))) {
      // The month counts from 1 and the year from 1900. Every expected date lies in November 2023,
      // so the table leaves both out.
      EXPECT_EQ(q.date.month, 11);
      EXPECT_EQ(q.date.yearsSince1900, 123);
      got.emplace_back(q.byDay, q.date.day, q.time.hour, q.samples);
    }
    EXPECT_EQ(got, c.expected);
  }
  // Unmarked records ask for nothing.
  LoggerCoverage r = Record(2, {Gap(kToday - 5 * kDay, kToday - 5 * kDay + 199 * 900, 900)});
  // The gap of 200 samples is long enough for day requests, so only the cleared mark keeps the
  // result empty.
  r.includeMark = 0;
  EXPECT_TRUE(BuildMissingDataRequests({r}, 1, kNow, 10).empty());
}

class MissingDataScanTest : public test::ShellTest {
 protected:
  // ScanLoggers takes no time argument, so the context's clock has to agree with the archives,
  // which are dated from kToday.
  MissingDataScanTest() { ctx_.utc = kNow; }

  // Creates the logger's folder before adding the entry, as Channel writes into it; 1234001 gets
  // R1234___/R1234001. The pointer returned is the list's, not one to the local entry.
  CallEntry* Logger(const std::string& id, const std::string& sms, uint8_t jobType = kJobLoggerCall) {
    CallEntry e;
    InitEntry(e);
    e.LoggerId = id;
    e.SmsNumber = sms;
    e.JobType = jobType;
    e.LoggerFolder = config_->GetDataFolder() + "/R" + id.substr(0, 4) + "___/R" + id;
    fs::create_directories(e.LoggerFolder);
    return list_.AppendEntry(e);
  }
  // Channel `channel` of archive 0003: its header (15-minute interval, start) and `words`
  // status words, with bit 0 set over the given ranges.
  void Channel(const CallEntry& e, char letter, int channel, int64_t start, int64_t words,
               const std::vector<test::StatusRange>& gaps = {}) {
    test::WriteChannelArchive(e.LoggerFolder, letter, 3, channel, start, 900, words, gaps);
  }

  // Declared before list_, which takes its address: members are built in this order and destroyed
  // in reverse.
  RunSettings run_;
  CCallList list_{config_->GetDataFolder(), &run_, nullptr};
};

// Five entries go in and three rows come out, in call list order: the logger without a number and
// the SMS service job are left out.
TEST_F(MissingDataScanTest, KindsListedAndReadGaps) {
  const CallEntry* onlyM = Logger("1234001", "0770001");
  const CallEntry* both = Logger("1234002", "0770002");
  Logger("1234003", "");
  Logger("SMS 1", "0770", kJobSmsService);
  const CallEntry* none = Logger("1234004", "0770004");
  Channel(*onlyM, 'M', 2, kToday - 2 * kDay, 192);
  // This 'M' archive is two days older than the 'A' one, so the row's start shows which of them
  // supplied it.
  Channel(*both, 'M', 1, kToday - 5 * kDay, 96);
  Channel(*both, 'A', 1, kToday - 3 * kDay, 96, {{10, 4, 1}});  // a gap in the map

  std::vector<LoggerCoverage> coverage = ScanLoggers(list_, 1 | 2, config_->GetDataFolder());
  ASSERT_EQ(coverage.size(), 3u);
  EXPECT_EQ(coverage[0].entry.LoggerId, "1234001");
  EXPECT_EQ(coverage[0].start, kToday - 2 * kDay);  // the 'M' periods
  EXPECT_EQ(coverage[0].sampleCount, 192);
  EXPECT_EQ(coverage[0].loggerNumber, 3);
  EXPECT_EQ(coverage[1].start, kToday - 3 * kDay);  // 'A' wins
  ASSERT_EQ(coverage[1].mapGaps.size(), 1u);
  // Word 10 at 15 minutes each is 02:30 on the archive's first day.
  EXPECT_EQ(coverage[1].mapGaps[0].start, kToday - 3 * kDay + 10 * 900);
  // No data files: every sample read is missing.
  ASSERT_EQ(coverage[1].readGaps.size(), 1u);
  EXPECT_EQ(coverage[1].readGaps[0].start, kToday - 3 * kDay);
  // The end is the last missing sample, not the moment after it: 95 steps past the start, at
  // 23:45.
  EXPECT_EQ(coverage[1].readGaps[0].end, kToday - 2 * kDay - 900);
  EXPECT_EQ(coverage[2].entry.LoggerId, none->LoggerId);
  EXPECT_FALSE(coverage[2].HasData());

  // Only 'M' unticked: 'A' is searched all the same.
  coverage = ScanLoggers(list_, FindDataInBits(0), config_->GetDataFolder());
  // This logger has only an 'M' archive, so it keeps its row but with no samples.
  EXPECT_EQ(coverage[0].sampleCount, 0);
  EXPECT_EQ(coverage[1].start, kToday - 3 * kDay);
}

TEST_F(MissingDataScanTest, ADamagedCountReadsTheReportsReachOnly) {
  const CallEntry* e = Logger("1234001", "0770001");
  // The count claims 288000 samples. The gap must still end at the last one, 23:45 yesterday,
  // while its start is bounded by kMaxScanDays, give or take one sample.
  Channel(*e, 'A', 1, kToday - 3000 * kDay, 3000 * 96);
  const std::vector<LoggerCoverage> coverage = ScanLoggers(list_, 1, config_->GetDataFolder());
  ASSERT_EQ(coverage.size(), 1u);
  ASSERT_EQ(coverage[0].readGaps.size(), 1u);
  EXPECT_EQ(coverage[0].readGaps[0].end, kToday - 900);
  EXPECT_GE(coverage[0].readGaps[0].start, kToday - kMaxScanDays * kDay - 900);
}

TEST_F(MissingDataScanTest, DataViewerGetsThreeArguments) {
  EXPECT_EQ(DataViewerArguments("1234001", 7), (std::vector<std::string>{"15", "1234001", "A0007001"}));
  EXPECT_FALSE(LaunchDataViewer("1234001", 7));  // no viewer in the program folder
  // The probe stands in for the viewer from here on, so the two refusals that follow are due to
  // the blank and the semicolon in the id, not to a missing program.
  fs::copy_file(std::string(DH_TOOLS_DIR) + "/argv_probe", Path(kDataViewerProgram));
  EXPECT_FALSE(LaunchDataViewer("12 4001", 7));
  EXPECT_FALSE(LaunchDataViewer("1234001;x", 7));
  const std::string probePath = Path("probe.out");
  // Set before the launch, so that the started process inherits it.
  test::ScopedEnv out("ARGV_PROBE_OUT", probePath.c_str());
  ASSERT_TRUE(LaunchDataViewer("1234001", 7));
  // The launch does not wait for the program to finish, so its output is polled for, up to 200
  // times 20 ms, or 4 seconds.
  for (int i = 0; i < 200 && !fs::exists(Path("probe.out")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string probe = test::ReadFileBytes(Path("probe.out"));
  EXPECT_NE(probe.find("arg\t15\narg\t1234001\narg\tA0007001\n"), std::string::npos) << probe;
}

// What OK queues, read back by a decoder of its own: a day logger's two days by day
// requests, and a ten-second logger's long gap by block requests whose counts
// fit their 16 bits, every frame sound and naming this instance.
TEST_F(MissingDataScanTest, QueuedFramesDecodeToTheRequests) {
  list_.SetOwnId("+447700900777");
  std::vector<LoggerCoverage> coverage{dh::Record(2, {Gap(kToday - 5 * kDay + 3600, kToday - 5 * kDay + 3600 + 199 * 900, 900)}),
                                       dh::Record(9, {Gap(kToday - 9 * kDay, kToday - 9 * kDay + 69999 * 10, 10)})};
  // Record gives both loggers the same id; the second needs its own.
  coverage[1].entry.LoggerId = "1234002";
  const std::vector<MissingDataRequest> requests = BuildMissingDataRequests(coverage, 1, kNow, 10);
  ASSERT_EQ(QueueMissingDataRequests(requests, {&list_, 0, nullptr}, kNow + 60), 4);
  ASSERT_EQ(list_.ActiveJobs().size(), 4u);
  std::string hex;
  for (const auto& job : list_.ActiveJobs()) {
    EXPECT_EQ(job->JobType, kJobSendBinarySms);
    EXPECT_EQ(job->DueTime, kNow + 60);
    for (int i = 0; i < job->SmsBinaryLength; ++i) hex += StrPrintf("%02X", job->SmsBinary[size_t(i)]);
    hex += "\n";
  }
  test::WriteFileBytes(Path("frames.txt"), hex);
  const std::string answers = test::RunCommand("/usr/bin/python3 " DH_SOURCE_DIR "/tests/dialogs/data/sms_request_frames.py < " +
                                               Path("frames.txt"));
  // Dates read day.month.years since 1900. The second block starts 65535 intervals of 10 s after
  // the gap, at 14:02:30 on the 12th, and names 14:02:40 by the same one-interval shift.
  EXPECT_EQ(answers,
            "k|+447700900777|10.11.123\n"
            "k|+447700900777|11.11.123\n"
            "n|+447700900777|00:00:10 5.11.123|65535\n"  // one interval after the gap's first time
            "n|+447700900777|14:02:40 12.11.123|4465\n");
}

}  // namespace
}  // namespace dh
