// A logger that reports only by SMS, end to end: its day message, made as the simulated
// logger makes it and read back by the independent codec, waits in the simulated GSM modem
// beside a text from a number nobody knows. Listing jobs on a real channel over a pty fill
// the port's inbox, and the processing over the real call list files the day into the
// logger's archive, keeps the stranger's text pending and has the modem emptied.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>

#include "comms/comms_channel.h"
#include "comms/download_log.h"
#include "core/archive_file.h"
#include "core/logger_record.h"
#include "core/textfile.h"
#include "dialogs/sms_requests.h"
#include "messages/message_service.h"
#include "messages/sms_store.h"
#include "shell/call_list.h"
#include "shell/message_calls.h"
#include "tests/comms/archived_samples.h"
#include "tests/comms/call_doubles.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/comms/pty_installation.h"
#include "tests/comms/sim_test_util.h"
#include "platform/context.h"
#include "tests/messages/gsm_site.h"
#include "tests/messages/pdu_oracle.h"
#include "tools/sim_logger/core/day_message.h"
#include "tests/run_steps.h"

namespace dh::test {
namespace {

constexpr char kLogger[] = "SMS0042";
constexpr char kLoggerNumber[] = "+447700900042";
constexpr char kStranger[] = "+447700900999";
constexpr char kSite[] = "North";

// A day of quarter-hour readings as a level logger sees them: a slow fall and rise.
std::vector<uint16_t> DayValues() {
  std::vector<uint16_t> v;
  for (int k = 0; k < 96; ++k) v.push_back(uint16_t(1500 - 4 * (k < 48 ? k : 96 - k) + k % 3));
  return v;
}

simlog::DayMessageSpec Day() {
  simlog::DayMessageSpec d;
  d.sender = kLoggerNumber;
  d.year = 2024, d.month = 3, d.day = 10;
  d.values = DayValues();
  return d;
}

template <class Store>
std::vector<SmsRecord> ReadAll(Store&& store) {
  std::vector<SmsRecord> out;
  SmsRecord r;
  for (int64_t at = store.LoadAndReadFirst(r.Bytes(), r.Size()); at >= 0; at = store.ReadNext(r.Bytes(), r.Size()))
    out.push_back(r);
  return out;
}

struct SmsLoggerSite : GsmSite {
  SmsLoggerSite() : GsmSite(kSite) {}

  // The logger of the site's database, owned here, that reports by SMS; null when missing.
  const CallEntry* AddSmsLogger() {
    const bool added = RegisterLogger(dir.path(), kLogger, [](CLoggerRecord& r) {
      r.SetU8(0, 63);                       // a logger that only sends messages
      r.SetText(12418, 31, kLoggerNumber);  // its SMS number
      r.SetText(5584, 20, kSite);           // owned here
    });
    if (!added || calls.BuildFromDatabase(false) != 1) return nullptr;
    return CCallList::FindEntryById(calls.MainList(), kLogger);
  }
  std::vector<int> RepeatCounts() const {
    std::vector<int> counts;
    for (const auto& r : errors.records)
      if (r.code == 88) counts.push_back(int(r.args.value));
    return counts;
  }
  int TextLogLines() const {
    const std::string text = ReadFileBytes(dir / ("smsarchive/" + std::string(kLoggerNumber) + ".txt"));
    return int(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST(SmsDayMessage, TheMakersLineIsWhatTheIndependentCodecReads) {
  const std::string pdu = simlog::DayMessagePdu(Day());
  ASSERT_FALSE(pdu.empty());
  EXPECT_EQ(simlog::DayMessageLine(Day()), "stat=0 " + pdu);
  const auto answers = AskPduOracle({"decode " + pdu, "stamp " + pdu});
  ASSERT_EQ(answers.size(), 2u);
  const auto d = SplitBar(answers[0]);
  ASSERT_EQ(d.size(), 7u) << answers[0];
  EXPECT_EQ(d[0], "Deliver");
  EXPECT_EQ(d[1], kLoggerNumber);
  EXPECT_EQ(d[2], "8bit");
  EXPECT_EQ(d[3], "+447785016005");
  const std::string ud = Unhex(d[6]);
  EXPECT_EQ(std::stoi(d[5]), int(ud.size()));
  ASSERT_GT(ud.size(), 6u);
  EXPECT_LE(ud.size(), 140u);
  // Type 1, compressed (no extra count), the day ends at 11 March 2024 00:00, channel 1.
  EXPECT_EQ(Hex(ud.substr(0, 6)), "0100" "6B30" "0100");
  EXPECT_EQ(answers[1], "2024-03-11 00:05:00");

  // Few values go raw; a day that does not compress into one message is refused.
  simlog::DayMessageSpec few = Day();
  few.values = {1, 2, 3};
  const auto f = SplitBar(AskPduOracle({"decode " + simlog::DayMessagePdu(few)}).at(0));
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[6], "010A" "6B30" "0101" "010002000300");
  simlog::DayMessageSpec noisy = Day();
  for (size_t k = 0; k < noisy.values.size(); ++k) noisy.values[k] = uint16_t(k * 7919u * 7919u);
  EXPECT_EQ(simlog::DayMessagePdu(noisy), "");
}

TEST(SmsDayMessage, ADayFromTheModemReachesTheArchiveOnce) {
  SmsLoggerSite site;
  const CallEntry* logger = site.AddSmsLogger();
  ASSERT_NE(logger, nullptr);
  ASSERT_EQ(logger->SmsNumber, kLoggerNumber);

  const std::string stranger = SplitBar(AskPduOracle({"deliver " + std::string(kStranger) + " 7 " +
                                                      Hex("Pump house door open")}).at(0))[0];
  ASSERT_TRUE(site.Open({simlog::DayMessageLine(Day()), stranger}));

  // Three listings of the same two messages (the modem is not emptied in between).
  for (int run = 1; run <= 3; ++run) {
    CallEntry list = SmsLoggerSite::ListingJob();
    ASSERT_TRUE(site.RunJob(list)) << run;
    EXPECT_EQ(list.ResultCode, 0) << run;
    const std::vector<int> repeats = run < 3 ? std::vector<int>() : std::vector<int>({3, 3});
    EXPECT_EQ(site.RepeatCounts(), repeats) << run;

    // The day, once, at its own indexes of the logger's first series.
    const std::vector<uint16_t> day = DayValues();
    EXPECT_EQ(ArchivedSamples<int16_t>(logger->LoggerFolder, 1, 0), std::vector<int16_t>(day.begin(), day.end()))
        << run;
    EXPECT_TRUE(FileExists(FormatChannelFileName(logger->LoggerFolder, 'A', 'H', 1, 1)));
    const auto archived = ReadAll(CSmsArchiveStore(kLoggerNumber));
    ASSERT_EQ(archived.size(), 1u) << run;
    EXPECT_EQ(archived[0].Status(), 0);
    EXPECT_EQ(site.TextLogLines(), 2) << "the header and one line";

    // The stranger's text waits in the pending store, not found; the inbox is empty.
    const auto pending = ReadAll(CSmsStore(kSmsPendingStoreName));
    ASSERT_EQ(pending.size(), 1u) << run;
    EXPECT_EQ(pending[0].Sender(), kStranger);
    EXPECT_EQ(pending[0].Text(), "Pump house door open");
    EXPECT_EQ(pending[0].Status(), 3);
    EXPECT_TRUE(ReadAll(CSmsInboxStore(kSite, 0)).empty());
  }

  // One download-log record for the day.
  CDownloadLog log(false);
  log.SetDay(CLoggerIdCodec::SecondsToPackedTime(Ctx().UtcNow()));  // the time of writing is UTC
  std::vector<uint8_t> rec(kDownloadLogRecordSize);
  int records = 0;
  for (int64_t at = log.LoadAndReadFirst(rec.data(), uint32_t(rec.size())); at >= 0;
       at = log.ReadNext(rec.data(), uint32_t(rec.size())))
    ++records;
  EXPECT_EQ(records, 1);

  // One deletion job for all three listings; it empties the modem.
  std::vector<CallEntry*> deletions;
  for (const auto& j : site.calls.ActiveJobs())
    if (j->JobType == kJobDeleteSms) deletions.push_back(j.get());
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(deletions[0]->LoggerId, "Delete SMS");
  CallEntry remove = *deletions[0];
  ASSERT_TRUE(site.RunJob(remove));
  EXPECT_EQ(remove.ResultCode, 0);
  CallEntry again = SmsLoggerSite::ListingJob();
  ASSERT_TRUE(site.RunJob(again));
  EXPECT_EQ(site.channel->CountSmsIndexes(), 0);
  EXPECT_EQ(ReadAll(CSmsArchiveStore(kLoggerNumber)).size(), 1u);
}

// The program stopped (killed) at any moment of listing, storing, processing and deleting:
// a day read again because the modem still held it is taken once, one line in the
// sender's text log and one download-log record, and the modem ends up empty.
TEST(SmsDayMessage, StoppedBeforeTheDeletesEachDayIsProcessedOnce) {
  constexpr int kDays = 3;
  SmsLoggerSite site;
  const CallEntry* logger = site.AddSmsLogger();
  ASSERT_NE(logger, nullptr);
  std::vector<std::string> lines;
  for (int d = 0; d < kDays; ++d) {
    simlog::DayMessageSpec day = Day();
    day.day = 10 + d;
    lines.push_back(simlog::DayMessageLine(day));
  }
  ASSERT_TRUE(StartSimGsm(site.modem, site.dir.path(), lines));
  // A killed program's port is free again for the next; a pseudo-terminal, unlike a serial
  // port, keeps the exclusive mark of a holder that died, so the test lifts it.
  const int line = ::open((site.dir / "devices/com1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(line, 0);

  // One run of the program: list, store, process and delete until the modem lists nothing;
  // it stops itself at `stopAt` (1 after storing, 2 after processing), 0 runs to the end.
  // Exits 0 once the modem is empty.
  auto run = [&site](int stopAt) {
    if (!site.OpenPort()) ::_exit(3);
    for (int pass = 0; pass < 4; ++pass) {
      CallEntry list = SmsLoggerSite::ListingJob();
      if (!site.RunJob(list, false)) ::_exit(4);
      if (site.channel->CountSmsIndexes() == 0 && pass > 0) ::_exit(0);
      if (stopAt == 1) ::raise(SIGKILL);
      test::RunStep([&](std::function<void()> done) { site.service.ProcessMessageSources(*site.channel, kJobSmsService, 0, done); });
      if (stopAt == 2) ::raise(SIGKILL);
      for (const auto& j : site.calls.ActiveJobs())
        if (j->JobType == kJobDeleteSms) {
          CallEntry remove = *j;
          if (!site.RunJob(remove)) ::_exit(5);
        }
    }
    ::_exit(6);
  };
  auto lineCounts = [&] {
    std::map<std::string, int> counts;
    std::string text = ReadFileBytes(site.dir / ("smsarchive/" + std::string(kLoggerNumber) + ".txt"));
    for (size_t start = text.find('\n'), nl; start != std::string::npos && (nl = text.find('\n', start + 1)) != std::string::npos;
         start = nl)
      ++counts[text.substr(start + 1, nl - start - 1)];
    return counts;
  };
  std::mt19937 rng(41);
  // Stopped after storing, after processing (twice running), then at random moments.
  const std::vector<int> stops = {1, 2, 2, -1, -1, -1, -1, 0};
  for (size_t round = 0; round < stops.size(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = ::fork();
    if (child == 0) run(std::max(stops[round], 0));
    if (stops[round] < 0) {
      ::usleep(useconds_t(rng() % 1500000));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::ioctl(line, TIOCNXCL);
    if (stops[round] == 0) ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const auto& [line, n] : lineCounts()) EXPECT_EQ(n, 1) << line;
  }
  ::close(line);
  EXPECT_EQ(int(lineCounts().size()), kDays);
  EXPECT_EQ(ReadAll(CSmsArchiveStore(kLoggerNumber)).size(), size_t(kDays));
  EXPECT_TRUE(ReadAll(CSmsInboxStore(kSite, 0)).empty());
  CDownloadLog log(false);
  log.SetDay(CLoggerIdCodec::SecondsToPackedTime(site.config->GetTimeStamp()));
  std::vector<uint8_t> rec(kDownloadLogRecordSize);
  int records = 0;
  for (int64_t at = log.LoadAndReadFirst(rec.data(), uint32_t(rec.size())); at >= 0;
       at = log.ReadNext(rec.data(), uint32_t(rec.size())))
    ++records;
  EXPECT_EQ(records, kDays);
}

// A day asked of the logger: the request leaves the modem as 8-bit data to the logger's
// number, its bytes as the logger reads them.
TEST(SmsDayMessage, ADayRequestLeavesTheModemForTheLoggersNumber) {
  SmsLoggerSite site;
  const CallEntry* logger = site.AddSmsLogger();
  ASSERT_NE(logger, nullptr);
  site.calls.SetOwnId("+447700900001");
  ASSERT_TRUE(site.Open({}));
  ASSERT_TRUE(QueueSmsDayRequest({&site.calls, 0, nullptr}, site.config->GetTimeStamp(), *logger, {124, 3, 10}));
  ASSERT_EQ(site.calls.ActiveJobs().size(), 1u);
  CallEntry job = *site.calls.ActiveJobs().front();
  EXPECT_EQ(job.JobType, kJobSendBinarySms);
  ASSERT_TRUE(site.RunJob(job));
  EXPECT_EQ(job.ResultCode, 0);

  std::string sent = ReadFileBytes(site.dir / "sent.txt");
  while (!sent.empty() && (sent.back() == '\n' || sent.back() == '\r')) sent.pop_back();
  ASSERT_FALSE(sent.empty());
  ASSERT_EQ(sent.find('\n'), std::string::npos) << "one message";
  const auto d = SplitBar(AskPduOracle({"decode " + sent}).at(0));
  ASSERT_EQ(d.size(), 7u);
  EXPECT_EQ(d[0], "Submit");
  EXPECT_EQ(d[1], kLoggerNumber);
  EXPECT_EQ(d[2], "8bit");
  // EOT, 'k', the number padded with CR to 20, day, month, year since 1900, '_', and the
  // byte that makes the sum 0.
  std::string frame = std::string("\x04k") + "+447700900001" + std::string(7, '\r') + "\x0A\x03\x7C" + "_";
  unsigned sum = 0;
  for (unsigned char c : frame) sum += c;
  frame += char((256 - sum % 256) % 256);
  EXPECT_EQ(Hex(Unhex(d[6])), Hex(frame));
}

}  // namespace
}  // namespace dh::test
