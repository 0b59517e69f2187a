// The demonstration end to end: the program runs for a few minutes under Xvfb on the demo
// site, calling its four loggers through the simulated modem and listing the SMS logger's
// messages on the GSM port. The answering loggers' downloads and the SMS logger's days
// reach their archive files, the busy number is tried again 180 s after it failed and its
// one error record follows the retry, and the event log and a screenshot are left behind;
// then once more on the site as that run left it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "platform/bytes.h"
#include "shell/error_file.h"
#include "tests/test_util.h"
#include "tools/sim_common/sim_harness.h"

namespace dh {
namespace {

constexpr int kRunSeconds = 270;
constexpr int kAgainSeconds = 150;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// When the modem dialled each number, in its own milliseconds from its start.
std::map<std::string, std::vector<long long>> DialTimes(const std::string& trace) {
  std::map<std::string, std::vector<long long>> out;
  std::ifstream f(trace);
  std::string line;
  while (std::getline(f, line)) {
    long long ms = 0;
    char number[32] = {};
    if (std::sscanf(line.c_str(), " %lld -- dialling '%31[^']'", &ms, number) == 2) out[number].push_back(ms);
  }
  return out;
}

// A screenshot that shows more than one colour (an empty screen under Xvfb is all black).
bool ShowsSomething(const std::string& png) {
  const sim::RunResult r = sim::RunProgram({"identify", "-format", "%[fx:standard_deviation]", png}, 30000);
  return r.status == 0 && std::atof(r.output.c_str()) > 0.01;
}

long long Samples(const std::string& path) {
  CArchiveFile f;
  int64_t bytes = 0;
  if (f.GetKindSize(path, 4, &bytes) < 0) return -1;
  return bytes / 2;
}

TEST(DemoRun, LoggersCollectedBusyNumberRetriedScreenshotTaken) {
  test::TempDir dir;
  const std::string site = dir.path() + "/site";
  const sim::RunResult run =
      sim::RunProgram({"env", "CI=1", "bash", std::string(DH_SOURCE_DIR) + "/tools/demo.sh", DH_BINARY_DIR,
                       "--seconds", std::to_string(kRunSeconds), "--folder", site},
                      (kRunSeconds + 180) * 1000);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Archive files:"), std::string::npos) << run.output;
  // The verdict: both answering loggers have in their archives, once, what they served.
  const size_t verdict = run.output.find("Verdict:");
  ASSERT_NE(verdict, std::string::npos) << run.output;
  for (const char* line : {"DM00001 North reservoir:", "DM00002 Pump station:"}) {
    const size_t at = run.output.find(line, verdict);
    ASSERT_NE(at, std::string::npos) << line << "\n" << run.output;
    const std::string text = run.output.substr(at, run.output.find('\n', at) - at);
    EXPECT_NE(text.find("each once, collected"), std::string::npos) << text;
  }
  EXPECT_NE(run.output.find("Every answering logger was collected.", verdict), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("DM00005 River gauge: 2 of the 2 days", verdict), std::string::npos) << run.output;
  // The program folder holds the help book, as the build's does.
  EXPECT_FALSE(ReadAll(site + "/help/Dialhome.hhp").empty());

  // Both answering loggers: the two enabled channels (1 and 3) hold at least the hour
  // logged before the installation was made, one sample every 30 s.
  for (const char* id : {"DM00001", "DM00002"}) {
    SCOPED_TRACE(id);
    const std::string folder = site + "/DATA/RDM00___/R" + std::string(id);
    const long long first = Samples(folder + "/A0001001.01D");
    EXPECT_GE(first, 120);
    EXPECT_EQ(Samples(folder + "/A0001001.03D"), first);
  }
  EXPECT_EQ(Samples(site + "/DATA/RDM00___/RDM00003/A0001001.01D"), -1);

  // The busy number: dialled at its due time, then again 180 s after the failure, which
  // the program sees at once and hangs up on about 5 s later; the set-up commands
  // before each dial take a few seconds more.
  const auto dials = DialTimes(site + "/peers/sim_modem.trace");
  ASSERT_TRUE(dials.count("5550103")) << run.output;
  const std::vector<long long>& busy = dials.at("5550103");
  ASSERT_EQ(busy.size(), 2u) << run.output;
  EXPECT_GE(busy[1] - busy[0], 180'000);
  EXPECT_LE(busy[1] - busy[0], 195'000);
  // The 2-minute logger was called again meanwhile.
  ASSERT_TRUE(dials.count("5550101"));
  EXPECT_GE(dials.at("5550101").size(), 2u);

  // The event log starts with the start-up line; its program seconds tie the modem's
  // clock to the program's within a few seconds (the program starts after the modem, and
  // a call's time is taken before its dial).
  const std::string log = ReadAll(site + "/DialhomeLog_DEMO.csv");
  ASSERT_NE(log.find(",COM00,Dialhome Startup\r\n"), std::string::npos) << log;
  const long long started = std::atoll(log.c_str());

  // One event-10 record for the busy logger, written at the first failure and updated
  // in place at the retry: it holds the retry's call time and count.
  CErrorFile errors("DEMO", site + "/DATA", nullptr);
  errors.Load();
  std::vector<ErrorRecord> busyRecords;
  for (const ErrorNode& n : errors.Nodes())
    if (ErrorIdentityOf(n.record) == "DM00003") busyRecords.push_back(n.record);
  ASSERT_EQ(busyRecords.size(), 1u) << run.output;
  EXPECT_EQ(ErrorCodeOf(busyRecords[0]), 10);
  EXPECT_EQ(busyRecords[0][errrec::kCurrent], 1);
  EXPECT_EQ(int8_t(busyRecords[0][errrec::kSchedule]), 1);
  const long long retryAt = started + busy[1] / 1000;
  EXPECT_NEAR(double(ErrorLastCallTimeOf(busyRecords[0])), double(retryAt), 30.0);

  // The logger that only sends SMS: its two days from the GSM modem on COM2 are in its
  // archive, once each, and the report shows them with its text log and stores.
  EXPECT_EQ(Samples(site + "/DATA/RDM00___/RDM00005/A0001001.01D"), 2 * 96) << run.output;
  const size_t sms = run.output.find("DM00005 River gauge");
  ASSERT_NE(sms, std::string::npos) << run.output;
  EXPECT_NE(run.output.find("A0001001.01D", sms), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("2 with status 0"), std::string::npos) << run.output;

  // The screenshot is a PNG of the window, not of an empty screen.
  const std::string shot = ReadAll(site + "/demo-screenshot.png");
  ASSERT_GT(shot.size(), 8u);
  EXPECT_EQ(shot.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_TRUE(ShowsSomething(site + "/demo-screenshot.png"));

  // Run again on the site as this run left it: the modem's trace holds the first run's
  // calls, and the screenshot still waits for a call of the second run, with the window up.
  // The run's timed stops cut calls short, which no one stopped at the logger: the error
  // file holds one record per logger and code, none as the operator's, and the verdict
  // still finds every answering logger collected.
  const sim::RunResult again =
      sim::RunProgram({"env", "CI=1", "bash", std::string(DH_SOURCE_DIR) + "/tools/demo.sh", DH_BINARY_DIR,
                       "--seconds", std::to_string(kAgainSeconds), "--folder", site, "--again"},
                      (kAgainSeconds + 180) * 1000);
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("Every answering logger was collected."), std::string::npos) << again.output;
  EXPECT_TRUE(ShowsSomething(site + "/demo-screenshot.png")) << again.output;
  CErrorFile afterwards("DEMO", site + "/DATA", nullptr);
  afterwards.Load();
  std::map<std::pair<std::string, int>, int> perLoggerAndCode;
  for (const ErrorNode& n : afterwards.Nodes()) {
    const int code = ErrorCodeOf(n.record);
    EXPECT_NE(code, 5) << ErrorIdentityOf(n.record) << "\n" << again.output;
    EXPECT_EQ(++perLoggerAndCode[std::make_pair(ErrorIdentityOf(n.record), code)], 1)
        << ErrorIdentityOf(n.record) << " event " << code << "\n" << again.output;
  }
}

}  // namespace
}  // namespace dh
