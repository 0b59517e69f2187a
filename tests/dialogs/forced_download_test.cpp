/*
 * Checks how download requests are built from call entries, planned from gaps in the recorded
 * data, sorted, shown as text and carried out. The pass tests make requests with
 * MakeDefaultRequest, change a few fields and hand pointers to PerformForcedDownloads, whose
 * fourth argument selects counting (0) or performing (1). A sink receives the resulting actions,
 * and the recording one turns them into lines of log, so content and order are compared together.
 * Requests point to their call entries, which must stay in place while the requests are used.
 */
#include "dialogs/forced_download.h"

#include <filesystem>

#include "archive/missing_data.h"
#include "core/archive_file.h"
#include "core/datetime.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "platform/textformat.h"
#include "shell/call_list.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

constexpr int64_t kMidnight = 1704844800;  // 10 January 2024 00:00
constexpr int64_t kHour = 3600, kDay = 86400;

// Records what the passes hand on, in order, as one line each.
class RecordingSink : public IForcedDownloadSink {
 public:
  void QueueJob(const CallEntry& e, char letter, int64_t due, int32_t period, const uint8_t* rs, const uint8_t* re,
                int32_t step) override {
    // The range prints as start..end in seconds only when both packed times are given. Otherwise
    // it stays "-", as for job A1, so a test can tell a plain call from a ranged one.
    std::string range = "-";
    if (rs && re)
      range = std::to_string(CLoggerIdCodec::PackedTimeToSeconds(rs)) + ".." +
              std::to_string(CLoggerIdCodec::PackedTimeToSeconds(re));
    log.push_back(StrPrintf("job %s %c %lld %d %s %d", e.LoggerId.c_str(), letter, (long long)due, period,
                            range.c_str(), step));
  }
  bool SendRemoteRequest(const RemoteRequest& r) override {
    remote.push_back(r);
    log.push_back("remote " + r.loggerId + " " + r.letter);
    return remoteOk;
  }
  int RemoveJob(CallEntry* e) override {
    log.push_back("remove " + e->LoggerId);
    return 1;
  }
  bool QueueSmsUpdateRequest(int64_t t, const CallEntry& e) override {
    log.push_back(StrPrintf("j %s %lld", e.LoggerId.c_str(), (long long)t));
    return true;
  }
  bool QueueSmsDayRequest(int64_t t, const CallEntry& e, RequestDate d) override {
    log.push_back(StrPrintf("k %s %d-%d-%d", e.LoggerId.c_str(), d.yearsSince1900 + 1900, d.month, d.day));
    return true;
  }
  bool QueueSmsRangeRequest(int64_t t, const CallEntry& e, RequestTimeOfDay h, RequestDate d, uint16_t n) override {
    log.push_back(StrPrintf("n %s %d-%d-%d %02d:%02d:%02d %d", e.LoggerId.c_str(), d.yearsSince1900 + 1900, d.month,
                            d.day, h.hour, h.minute, h.second, n));
    return true;
  }
  bool QueueSmsRealTimeRequest(int64_t t, const CallEntry& e, uint8_t mask, uint8_t duration,
                               uint8_t frequency) override {
    log.push_back(StrPrintf("x %s %d %d %d", e.LoggerId.c_str(), mask, duration, frequency));
    return true;
  }
  GapList LoadMissingPeriods(const CallEntry& e) override { return periods; }

  std::vector<std::string> log;
  std::vector<RemoteRequest> remote;
  GapList periods;
  bool remoteOk = true;
};

CallEntry Logger(const std::string& id, uint8_t portType, const std::string& sms = "0770090") {
  CallEntry e;
  InitEntry(e);
  e.LoggerId = id;
  e.LoggerName = "Name " + id;
  e.PortType = portType;
  e.SmsNumber = sms;
  return e;
}

TEST(ForcedDownload, SmsLoggersWaitForFivePastThree) {
  struct Case {
    // The switch to the next day comes at 15:15, not at 15:05: at 15:14:59 the start is still
    // 15:05 of the same day, already 9 minutes 59 seconds past, while at 15:15:00 it becomes 15:05
    // tomorrow.
    int64_t now, start;
  } cases[] = {
      {kMidnight + 15 * kHour + 14 * 60 + 59, kMidnight + 15 * kHour + 300},
      {kMidnight + 15 * kHour + 15 * 60, kMidnight + kDay + 15 * kHour + 300},
      {kMidnight + 9 * kHour, kMidnight + 15 * kHour + 300},
  };
  CallEntry sms = Logger("1234001", 9);
  for (const Case& c : cases) {
    const ForcedDownloadRequest r = MakeDefaultRequest(sms, 5, 0, c.now);
    EXPECT_EQ(r.type, kDownloadSmsUpdate);
    EXPECT_EQ(r.length, 96);
    EXPECT_EQ(r.wait, 1);
    EXPECT_EQ(r.startTime, c.start) << c.now - kMidnight;
  }
  CallEntry call = Logger("1234002", 0);
  const ForcedDownloadRequest r = MakeDefaultRequest(call, 5, 0, kMidnight + 100);
  EXPECT_EQ(r.type, kDownloadUpdate);
  EXPECT_EQ(r.length, 86400);
  EXPECT_EQ(r.wait, 0);
  EXPECT_EQ(r.startTime, kMidnight + 100);
  EXPECT_EQ(r.daysBack, 30);
  EXPECT_EQ(r.interval, 900);
}

// With the third argument 1, the request is read back from the queued job: its JobType picks type
// and multiple, and its RequestedPeriod fills both length and daysBack.
TEST(ForcedDownload, QueuedJobsDescribeThemselves) {
  struct Case {
    uint8_t jobType;
    int8_t type;
    uint8_t multiple;
  } cases[] = {{kJobForcedCall, kDownloadUpdate, 0},
               {kJobPeriodDownload, kDownloadManualFile, 0},
               {kJobRangeCall, kDownloadUpdate, 1},
               {kJobRangePeriodDownload, kDownloadManualFile, 1}};
  for (const Case& c : cases) {
    CallEntry job = Logger("1234001", 0);
    job.JobType = c.jobType;
    job.RequestedPeriod = 7200;
    job.Interval = 600;
    job.RangeEnd = 12345;
    const ForcedDownloadRequest r = MakeDefaultRequest(job, 0, 1, kMidnight);
    EXPECT_EQ(r.type, c.type) << int(c.jobType);
    EXPECT_EQ(r.multiple, c.multiple);
    EXPECT_EQ(r.length, 7200);
    EXPECT_EQ(r.daysBack, 7200);
    EXPECT_EQ(r.interval, c.multiple ? 600 : 900);
  }
}

TEST(ForcedDownload, DownloadKindOfTheSelection) {
  ForcedDownloadRequest sms, call, port;
  sms.type = kDownloadSmsDay;
  call.type = kDownloadManualFile;
  port.type = kDownloadUpdate;
  // A row with this image is left out of the decision: alone it gives kNone, and beside an SMS or
  // call row it changes nothing.
  port.image = kMessagePortImage;
  EXPECT_EQ(CheckDownloadKind({}), DownloadKind::kNone);
  EXPECT_EQ(CheckDownloadKind({&port}), DownloadKind::kNone);
  EXPECT_EQ(CheckDownloadKind({&port, &sms, &sms}), DownloadKind::kSms);
  EXPECT_EQ(CheckDownloadKind({&call, &port}), DownloadKind::kCall);
  EXPECT_EQ(CheckDownloadKind({&sms, &port, &call}), DownloadKind::kMixed);
}

// The missing-block walk over one logger's gaps.
TEST(ForcedDownload, MissingBlockWalk) {
  const int64_t now = kMidnight + 20 * kDay;
  auto gap = [](int64_t start, int64_t samples, int32_t interval) {
    GapNode g;
    g.start = start;
    // The end is the time of the last missing sample, not one past it, so 200 samples of 900 s end
    // 199 intervals after start. The 1441 samples at 60 s therefore span exactly 86400 s, one full
    // day.
    g.end = start + (samples - 1) * interval;
    g.interval = interval;
    return g;
  };
  const int64_t d = kMidnight + 2 * kDay;  // 12 January 2024
  // Whole days are asked only when the gap spans them: 200 x 900 s is 50 hours, which makes two
  // days, and 50 x 900 s is 12.5 hours, which makes none. In the last case now is midnight after
  // the 29th, so 22:00 to 00:00 inclusive leaves 9 samples of 15 minutes.
  struct Case {
    const char* what;
    GapList gaps;
    int dataType;
    // The first field is true for a block request and false for a day request. Dates hold years
    // since 1900 and a month counted from 1, so {124, 1, 13} is 13 January 2024.
    std::vector<PlannedSmsRequest> expected;
  } cases[] = {
      {"200 samples of 15 minutes ask the two days after the first",
       {gap(d, 200, 900)}, 1, {{false, {124, 1, 13}, {}}, {false, {124, 1, 14}, {}}}},
      {"data type 4 asks nothing", {gap(d, 200, 900)}, 4, {}},
      {"50 samples are less than a day", {gap(d, 50, 900)}, 2, {}},
      {"a day at one minute is one day, not fifteen", {gap(d, 1441, 60)}, 6, {{false, {124, 1, 13}, {}}}},
      {"three days of hourly samples, as the missing-data report asks",
       {gap(d, 73, 3600)}, 1, {{false, {124, 1, 13}, {}}, {false, {124, 1, 14}, {}}, {false, {124, 1, 15}, {}}}},
      {"data type 8 asks one block from the sample after the first",
       {gap(d + 10 * kHour, 200, 900)}, 8, {{true, {124, 1, 12}, {10, 15, 0}, 200}}},
      {"a gap without an interval asks nothing", {gap(d, 200, 0)}, 8, {}},
      {"a gap before the days back asks nothing", {gap(kMidnight - 40 * kDay, 200, 900)}, 1, {}},
      {"a gap reaching past now is cut at now",
       {gap(now - 2 * kHour, 1000, 900)}, 8, {{true, {124, 1, 29}, {22, 15, 0}, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PlanMissingBlockRequests(c.gaps, now, 30, c.dataType), c.expected);
  }
  // 70,000 samples of 30 s go as 35 block requests of 2,000, one after the other.
  const std::vector<PlannedSmsRequest> blocks =
      PlanMissingBlockRequests({gap(kMidnight + kDay, 70000, 30)}, now + 20 * kDay, 60, 8);
  // The gap runs about 24.3 days from 11 January, so the walk is given a now 20 days later, 19
  // February. With the earlier now, the end of the gap would be cut off.
  ASSERT_EQ(blocks.size(), 35u);
  for (const PlannedSmsRequest& b : blocks) EXPECT_EQ(b.samples, 2000);
  EXPECT_EQ(blocks[1].time, (RequestTimeOfDay{16, 40, 30}));  // 2,000 x 30 s after 00:00:30
  // A gap that began long before the days back starts at the first day inside them.
  const std::vector<PlannedSmsRequest> moved =
      PlanMissingBlockRequests({gap(now - 40 * kDay, 45 * 96, 900)}, now, 3, 1);
  // The gap starts 40 days back but only 3 are allowed, so the walk starts on 27 January. As the
  // day after the first is asked, the earliest request is for the 28th.
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(moved.front().date, (RequestDate{124, 1, 28}));
}

class ForcedDownloadPassTest : public test::ShellTest {
 protected:
  // The pointers lead into records_, so fill it completely before calling this: adding a row later
  // could move the records and leave the pointers dangling.
  std::vector<ForcedDownloadRequest*> Rows() {
    std::vector<ForcedDownloadRequest*> rows;
    for (auto& r : records_) rows.push_back(&r);
    return rows;
  }
  std::vector<CallEntry> entries_;
  std::vector<ForcedDownloadRequest> records_;
  RecordingSink sink_;
};

TEST_F(ForcedDownloadPassTest, ThreeSmsLoggersAskFirst) {
  const int64_t now = kMidnight + 9 * kHour;
  entries_ = {Logger("1234001", 9, "0771"), Logger("1234002", 9, "0772"), Logger("1234003", 9, "0773")};
  for (CallEntry& e : entries_) records_.push_back(MakeDefaultRequest(e, 1, 0, now));
  // The second argument is 1 when the rows are queued jobs, the third is 1 on a remote viewer.
  // DecideAfterCount then turns the counts and the right to send into a question, a refusal or a
  // warning.
  const PerformResult counted = PerformForcedDownloads(Rows(), 0, 0, 0, now, sink_);
  EXPECT_EQ(counted.messages, 3);
  EXPECT_EQ(counted.requests, 3);
  EXPECT_TRUE(sink_.log.empty());  // counting queues nothing
  EXPECT_EQ(DecideAfterCount(counted, true), AfterCount::kAskToSend);
  EXPECT_EQ(DecideAfterCount(counted, false), AfterCount::kRefuseNoRight);

  // Performed through the call list: three update requests due at 15:05.
  RunSettings run;
  CCallList list(config_->GetDataFolder(), &run, nullptr);
  // The own id has to be set before the pass, as its characters go into the frame. The expected
  // frame is the same for all three jobs, while the number to send to sits in SmsNumber.
  list.SetOwnId("0123");
  CCallListDownloadSink sink({&list, 0, nullptr});
  PerformForcedDownloads(Rows(), 0, 0, 1, now, sink);
  ASSERT_EQ(list.ActiveJobs().size(), 3u);
  const std::vector<uint8_t> frame = {0x04, 'j', '0', '1', '2', '3', 13, 13, 13, 13, 13, 13, 13, 13,
                                      13,   13,  13,  13,  13,  13,  13, 13, 'S', '_', 0x4A};
  for (size_t i = 0; i < 3; ++i) {
    const CallEntry& job = *list.ActiveJobs()[i];
    EXPECT_EQ(job.JobType, kJobSendBinarySms);
    EXPECT_EQ(job.DueTime, kMidnight + 15 * kHour + 300);
    EXPECT_EQ(job.SmsNumber, entries_[i].SmsNumber);
    EXPECT_EQ(job.SmsBinary, frame);
  }
}

TEST_F(ForcedDownloadPassTest, EveryKindOfRow) {
  const int64_t now = kMidnight + 9 * kHour;
  entries_ = {Logger("A1", 0), Logger("A2", 0), Logger("S1", 9), Logger("S2", 9), Logger("S3", 9),
              Logger("S4", 9), Logger("S5", 9, "")};
  entries_[4].DataType = 8;
  for (CallEntry& e : entries_) records_.push_back(MakeDefaultRequest(e, 1, 0, now));
  records_[1].type = kDownloadManualFile;
  records_[1].multiple = 1;
  records_[1].interval = 900;
  // A2 is a ranged job: duration gives the range from now to now + 86400, interval becomes the
  // step of 900, and length becomes the period of 21600.
  records_[1].duration = 86400;
  records_[1].length = 6 * 3600;
  records_[2].type = kDownloadSmsBlock;
  records_[2].wait = 0;
  records_[2].date = {124, 1, 9};
  records_[2].time = {8, 0, 0};
  records_[2].length = 96;
  records_[3].type = kDownloadSmsRealTime;
  records_[3].realTimeMask = 10;
  records_[3].realTimeDuration = 5;
  records_[3].realTimeFrequency = 1;
  records_[4].type = kDownloadSmsMissing;
  // S3 is the only row of the missing type, so this gap shows up in its line alone. The 100
  // samples run from 9 January 00:00 to 10 January 00:45, before now, so nothing is cut. Data type
  // 8 then asks one block of 100 from 00:15.
  GapNode g;
  g.start = kMidnight - kDay;
  g.end = g.start + 99 * 900;
  g.interval = 900;
  sink_.periods = {g};
  // S5 has no SMS number: listed, but nothing is counted or sent for it.
  const PerformResult counted = PerformForcedDownloads(Rows(), 0, 0, 0, now, sink_);
  EXPECT_EQ(counted.requests, 5);
  EXPECT_EQ(counted.messages, 4);
  PerformForcedDownloads(Rows(), 0, 0, 1, now, sink_);
  const std::string t = std::to_string(now);
  EXPECT_EQ(sink_.log, (std::vector<std::string>{
                           "job A1 A " + t + " 86400 - 0",
                           "job A2 m " + t + " 21600 " + t + ".." + std::to_string(now + kDay) + " 900",
                           "n S1 2024-1-9 08:00:00 96",
                           "x S2 10 5 1",
                           "n S3 2024-1-9 00:15:00 100",
                           "j S4 " + std::to_string(kMidnight + 15 * kHour + 300),
                       }));
}

TEST_F(ForcedDownloadPassTest, RemoteViewerSendsCallJobsAway) {
  entries_ = {Logger("A2", 0)};
  records_.push_back(MakeDefaultRequest(entries_[0], 1, 0, kMidnight));
  records_[0].type = kDownloadManualFile;
  records_[0].multiple = 1;
  records_[0].interval = 900;
  records_[0].duration = 86400;
  sink_.remoteOk = false;
  // On a remote viewer the call job goes to SendRemoteRequest and not to QueueJob. The refused
  // request still reaches the sink and is then counted as one failure.
  const PerformResult done = PerformForcedDownloads(Rows(), 0, 1, 1, kMidnight, sink_);
  EXPECT_EQ(sink_.log, std::vector<std::string>{"remote A2 m"});
  ASSERT_EQ(sink_.remote.size(), 1u);
  const RemoteRequest& r = sink_.remote[0];
  EXPECT_TRUE(r.ranged);
  EXPECT_EQ(CLoggerIdCodec::PackedTimeToSeconds(r.rangeStart), kMidnight);
  EXPECT_EQ(CLoggerIdCodec::PackedTimeToSeconds(r.rangeEnd), kMidnight + kDay);
  EXPECT_EQ(r.step, 900);
  EXPECT_EQ(r.period, 86400);
  EXPECT_EQ(r.checkPosition, -1);
  EXPECT_EQ(done.failures, 1);  // the queue refused it: the window says so
}

TEST_F(ForcedDownloadPassTest, OnlyMissingBlocksOfAnUnknownKindWarns) {
  entries_ = {Logger("S1", 9), Logger("A1", 0)};
  entries_[0].DataType = 4;
  for (CallEntry& e : entries_) records_.push_back(MakeDefaultRequest(e, 1, 0, kMidnight));
  // S1 with data type 4 plans no message, so the count leads to a warning even with the right to
  // send. A1 is a call and is queued all the same.
  records_[0].type = kDownloadSmsMissing;
  const PerformResult counted = PerformForcedDownloads(Rows(), 0, 0, 0, kMidnight, sink_);
  EXPECT_EQ(DecideAfterCount(counted, true), AfterCount::kWarnNothingToSend);
  PerformForcedDownloads(Rows(), 0, 0, 1, kMidnight, sink_);
  EXPECT_EQ(sink_.log.size(), 1u);  // the call job still goes
}

TEST_F(ForcedDownloadPassTest, CancellingQueuedJobs) {
  entries_ = {Logger("A1", 0)};
  entries_[0].JobType = kJobForcedCall;
  records_.push_back(MakeDefaultRequest(entries_[0], 1, 1, kMidnight));
  // With the second argument 1 the pass removes queued jobs instead of starting downloads, but
  // only when performing. The counting pass leaves the sink untouched and reports removed as
  // false.
  EXPECT_FALSE(PerformForcedDownloads(Rows(), 1, 0, 0, kMidnight, sink_).removed);
  EXPECT_TRUE(sink_.log.empty());
  EXPECT_TRUE(PerformForcedDownloads(Rows(), 1, 0, 1, kMidnight, sink_).removed);
  EXPECT_EQ(sink_.log, std::vector<std::string>{"remove A1"});
}

TEST_F(ForcedDownloadPassTest, SortsByEachColumn) {
  entries_ = {Logger("AB01", 0), Logger("A_01", 0), Logger("A001", 0)};
  entries_[0].LoggerName = "beta";
  entries_[1].LoggerName = "Alpha";
  entries_[2].LoggerName = "gamma";
  for (CallEntry& e : entries_) records_.push_back(MakeDefaultRequest(e, 1, 0, kMidnight));
  records_[0].wait = 1;
  records_[0].startTime = int32_t(kMidnight + 100);
  records_[2].wait = 1;
  records_[2].startTime = int32_t(kMidnight + 50);
  records_[1].type = kDownloadManualFile;
  auto ids = [](const std::vector<ForcedDownloadRequest*>& rows) {
    std::string s;
    for (auto* r : rows) s += r->entry->LoggerId + " ";
    return s;
  };
  std::vector<ForcedDownloadRequest*> rows = Rows();
  // Direction 1 is ascending and 2 descending. The underscore comes before the digits here, unlike
  // in byte order, where A001 would lead and A_01 would be last.
  SortRequests(rows, 0, 1);
  EXPECT_EQ(ids(rows), "A_01 A001 AB01 ");
  SortRequests(rows, 0, 2);
  EXPECT_EQ(ids(rows), "AB01 A001 A_01 ");
  // Column 1 is the download type. Descending puts the manual file row first, and the two update
  // rows come out in the order the previous sort left them, AB01 then A001.
  SortRequests(rows, 1, 2);
  EXPECT_EQ(ids(rows), "A_01 AB01 A001 ");
  SortRequests(rows, 2, 1);
  EXPECT_EQ(ids(rows), "A_01 A001 AB01 ");  // at once first, then by start time
  SortRequests(rows, 3, 1);
  EXPECT_EQ(ids(rows), "A_01 AB01 A001 ");
}

TEST_F(ForcedDownloadPassTest, RowTexts) {
  CLanguageText texts;
  texts.programFileFolder = DH_RUN_DIR;
  texts.LoadStandard();
  // Txt reads from the installed texts, so this comes before the first expectation. As texts is a
  // local, it is taken out again at the end of the test.
  SetTexts(&texts);
  entries_ = {Logger("1234001", 9)};
  entries_[0].DataType = 1;
  ForcedDownloadRequest r = MakeDefaultRequest(entries_[0], 1, 0, kMidnight);
  auto column1 = [&](int8_t type) {
    r.type = type;
    return RowTexts(r, 0)[1];
  };
  r.length = 96;
  r.date = {124, 1, 9};
  r.time = {8, 5, 0};
  r.daysBack = 12;
  EXPECT_EQ(column1(kDownloadSmsUpdate), Txt(1009));
  EXPECT_EQ(column1(kDownloadSmsDay), std::string(Txt(1009)) + " " + FormatDate(2024, 1, 9, 0));
  EXPECT_EQ(column1(kDownloadSmsBlock), std::string(Txt(1009)) + " " + FormatDate(2024, 1, 9, 0) + " 08:05:00 96");
  EXPECT_EQ(column1(kDownloadSmsMissing), StrPrintf("%s %s 12 %s", Txt(1009), Txt(1081), Txt(1118)));
  entries_[0].DataType = 0;
  EXPECT_EQ(column1(kDownloadSmsMissing), Txt(1123));
  r.length = 6 * 3600;
  r.multiple = 1;
  r.interval = 5400;
  EXPECT_EQ(column1(kDownloadManualFile), FormatText(Txt(918), 6) + " 01:30:00");
  EXPECT_EQ(RowTexts(r, 0)[2].rfind(Txt(1038), 0), 0u);
  EXPECT_EQ(RowTexts(r, 0)[3], "Name 1234001");
  r.wait = 0;
  EXPECT_EQ(RowTexts(r, 0)[2], Txt(1037));
  SetTexts(nullptr);
}

// The same walk over a logger's own archive: the header's interval and start, the samples,
// and the status words that mark a gap missing, all written by the archive's writers; the
// requests go through a pass as the Force Download window performs it.
TEST_F(ForcedDownloadPassTest, MissingBlocksWalkTheLoggersArchive) {
  // Records the requests, but reads the gaps from the archive as the program does.
  class ArchiveSink : public RecordingSink {
   public:
    // A temporary sink with an empty context does the reading, so the gaps come from the real
    // archive code while the requests are still only recorded.
    GapList LoadMissingPeriods(const CallEntry& e) override { return CCallListDownloadSink({}).LoadMissingPeriods(e); }
  };
  const int64_t d = kMidnight + 2 * kDay;  // 12 January 2024
  struct Case {
    const char* what;
    int dataType;
    int32_t interval;
    int64_t gapStart;  // the first missing sample
    int64_t gapSamples;
    int64_t now;
    std::vector<std::string> expected;  // all of them, or the first and the count
    size_t count;
  } cases[] = {
      {"200 quarter hours: the two days after the first", 1, 900, d, 200, kMidnight + 20 * kDay,
       {"k S1 2024-1-13", "k S1 2024-1-14"}, 2},
      {"data type 4: nothing", 4, 900, d, 200, kMidnight + 20 * kDay, {}, 0},
      {"50 samples of a day message logger: less than a day", 2, 900, d, 50, kMidnight + 20 * kDay, {}, 0},
      {"data type 8: one block from the sample after the first", 8, 900, d + 10 * kHour, 200,
       kMidnight + 20 * kDay, {"n S1 2024-1-12 10:15:00 200"}, 1},
      {"a day at one minute: one day", 1, 60, d, 1441, kMidnight + 20 * kDay, {"k S1 2024-1-13"}, 1},
      {"70,000 samples of 30 s: 35 blocks of 2,000", 8, 30, kMidnight + kDay, 70000, kMidnight + 40 * kDay,
       {"n S1 2024-1-11 00:00:30 2000"}, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallEntry e = Logger("S1", 9);
    e.DataType = uint8_t(c.dataType);
    e.LoggerFolder = GetLoggerPathPrefix(e.LoggerId);
    // The cases share logger S1 and so the same folder. AppendSamples adds to what is there, so
    // leftovers from the previous case would shift the sample positions.
    std::filesystem::remove_all(e.LoggerFolder);
    std::filesystem::create_directories(e.LoggerFolder);

    // A series from midnight before the gap to ten samples after it.
    const int64_t start = kMidnight;
    // Positions count from the series start: for the gap at 10:00 on the 12th, 58 hours / 900 s
    // gives sample 232, and total is 232 + 200 + 10 = 442.
    const int64_t first = (c.gapStart - start) / c.interval;
    const int64_t total = first + c.gapSamples + 10;
    CArchiveFile archive;
    const std::string header = FormatChannelFileName(e.LoggerFolder, 'A', 'H', 1, 1);
    // The header takes the interval as seconds, minutes, hours: 900 becomes {0, 15, 0}.
    const uint8_t hms[3] = {uint8_t(c.interval % 60), uint8_t(c.interval / 60 % 60), uint8_t(c.interval / 3600)};
    ASSERT_EQ(archive.WriteBlock(header, kTagA, 31, hms, 1, 3, true), 1);
    const PackedTime packed = CLoggerIdCodec::SecondsToPackedTime(start);
    ASSERT_EQ(archive.WriteBlock(header, kTagB, 0, packed.data(), 1, 6, true), 1);
    // The samples inside the gap hold 500 like the rest, so the status words alone mark them
    // missing.
    const std::vector<int16_t> samples(size_t(total), 500);
    ASSERT_EQ(archive.AppendSamples(e.LoggerFolder, 'A', 'D', 1, 1, 4, samples.data(), 2, total), total);
    FillStatusRange(e.LoggerFolder, 'A', 0, 1, 0, total, 0, 0, 0);
    // Order matters: the call above gives the whole series status 0 and this one then overwrites
    // the gap. Swapped, the gap would be cleared again.
    FillStatusRange(e.LoggerFolder, 'A', 0, 1, first, c.gapSamples, kStatusMissing, 0, 0);

    records_ = {MakeDefaultRequest(e, 1, 0, c.now)};
    records_[0].entry = &e;
    records_[0].type = kDownloadSmsMissing;
    records_[0].wait = 0;
    records_[0].daysBack = 60;
    ArchiveSink sink;
    EXPECT_EQ(PerformForcedDownloads(Rows(), 0, 0, 0, c.now, sink).messages, int(c.count));
    PerformForcedDownloads(Rows(), 0, 0, 1, c.now, sink);
    ASSERT_EQ(sink.log.size(), c.count);
    // Where expected lists all the lines it is compared whole, which also covers the empty cases
    // and keeps front() away from an empty log. The 35 blocks are checked by count and first line.
    if (c.count == c.expected.size())
      EXPECT_EQ(sink.log, c.expected);
    else
      EXPECT_EQ(sink.log.front(), c.expected.front());
  }
}

}  // namespace
}  // namespace dh
