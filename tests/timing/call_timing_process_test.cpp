// The demonstration's set-up on the real clock: the program on its own X server, a simulated
// modem whose numbers lead to simulated loggers on COM1 and a simulated GSM modem on COM2.
// One logger is called every 2 minutes and the GSM port is checked every minute, for ten
// minutes. Every call and every check starts within 2 s of its due second and none is
// missing: the due second of a logger call is the one its schedule-state file held before
// the call (the base time before its first), that of a check the whole minute; the start
// is the second the port's call log gives. The modem's answers between calls are read by
// the commands they answer, so no listen takes one for a packet, holds the port and
// drops the line at the end of a packet phase that never was.
//
// The test mostly waits: it looks at a few small files five times a second. A shorter one
// stops the program on the same set-up between calls and times its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comms/call_log.h"
#include "core/config.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/core/config_test_util.h"
#include "shell/call_list.h"
#include "tests/gui/process_test_util.h"
#include "tests/machine_pace.h"
#include "tests/test_util.h"
#include "tools/demo/demo_site.h"
#include "tools/sim_common/sim_harness.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kRunSeconds = 600;
constexpr int64_t kLatestStart = 2;  // seconds after the due second
constexpr int64_t kGsmInterval = 60;
// Logger record places the demonstration's installation writes.
constexpr size_t kRecAutoCalling = 110;
constexpr size_t kRecBaseTime = 112;
constexpr size_t kRecInterval = 116;

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The start of the call a call log names: its identity and its program second, placed on
// the day of `now` (the day before when the time of day is later than now's).
bool ParseCallLog(const std::string& text, int64_t now, std::string& identity, int64_t& start) {
  const size_t open = text.find("Calling '");
  const size_t close = open == std::string::npos ? open : text.find("' - ", open + 9);
  if (close == std::string::npos) return false;
  int h = 0, m = 0, s = 0;
  if (std::sscanf(text.c_str() + close + 4, "%2d:%2d:%2d", &h, &m, &s) != 3) return false;
  identity = text.substr(open + 9, close - open - 9);
  start = now - now % 86400 + h * 3600 + m * 60 + s;
  if (start > now + 60) start -= 86400;
  return true;
}

struct Start {
  int64_t due;
  int64_t start;
  std::string identity;
};

std::string Listing(const std::vector<Start>& starts) {
  std::ostringstream out;
  for (const Start& s : starts)
    out << "  " << s.identity << " due " << s.due << " started " << s.start << " (+" << s.start - s.due << ")\n";
  return out.str();
}

class DemoSiteOnTheClock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const sim::RunResult made = sim::RunProgram({tools_ + "/demo", "install", site_, DH_RUN_DIR}, 60000);
    ASSERT_EQ(made.status, 0) << made.output;
  }
  void TearDown() override {
    if (program_ > 0) {
      ::kill(program_, SIGTERM);
      if (sim::WaitChild(program_, sim::HarnessNowMs() + 15000) == -1) {
        ::kill(program_, SIGKILL);
        sim::WaitChild(program_, sim::HarnessNowMs() + 5000);
      }
    }
    gsm_.Stop();
    modem_.Stop();
  }

  // Only the 2-minute logger is called, first 8 s past a whole minute at least 90 s from now:
  // a check of the GSM port (due at the whole minutes) is over within those seconds and a call
  // within the 52 s after them, even on a busy machine where a missed escape makes the
  // call's hang-up wait for its time-outs; so neither falls due while the other is under way
  // (the scheduler starts nothing while any port is busy). The base time, in program seconds.
  int64_t CallOnlyTheTwoMinuteLogger() {
    const std::string folder = Ctx().programFolder;
    Ctx().programFolder = site_;
    CConfig config(site_);
    config.SetDefaults();
    EXPECT_EQ(config.Serialize(false, site_), 1);
    SetConfig(&config);
    const int64_t now = config.GetTimeStamp();
    const int64_t base = (now + 90) / 60 * 60 + 60 + 8;
    InstallLoggerRecordUpgrader();
    {
      CRecordDb db;
      db.OpenLoggerDb(site_ + "/DATA", false);
      for (const demo::DemoLogger& l : demo::kLoggers) {
        std::vector<uint8_t> rec(kLoggerRecordSize, 0);
        EXPECT_EQ(db.ReadLoggerRecord(l.id, rec.data()), kRecordOk) << l.id;
        const bool called = l.interval == 120;
        rec[kRecAutoCalling] = called ? 1 : 0;
        if (called) {
          EXPECT_EQ(l.answer, demo::Answer::Collected);
          PutI32(&rec[kRecBaseTime], uint32_t(base));
          EXPECT_EQ(GetI32(&rec[kRecInterval]), 120);
          loggerId_ = l.id;
        }
        EXPECT_EQ(db.WriteLoggerRecord(rec.data(), l.id, l.name, true), kRecordOk) << l.id;
      }
    }
    SetConfig(nullptr);
    Ctx().programFolder = folder;
    return base;
  }

  // The simulated modems as the demonstration starts them, their ports linked as COM1 and
  // COM2; the steady millisecond the modem's trace counts from.
  void StartPeers() {
    std::string err;
    modemStartMs_ = SteadyMs();
    ASSERT_TRUE(modem_.Start("/usr/bin/env",
                             {"-C", site_, tools_ + "/sim_modem", "--script", "peers/sim_modem.options",
                              "--max-seconds", std::to_string(kRunSeconds + 300)},
                             err))
        << err;
    ASSERT_TRUE(gsm_.Start("/usr/bin/env",
                           {"-C", site_, tools_ + "/sim_gsm", "--messages", "peers/sim_gsm.messages", "--stay",
                            "--trace", "peers/sim_gsm.trace", "--max-seconds", std::to_string(kRunSeconds + 300)},
                           err))
        << err;
    fs::create_directories(site_ + "/devices");
    fs::create_symlink(modem_.path(), site_ + "/devices/com1");
    fs::create_symlink(gsm_.path(), site_ + "/devices/com2");
  }

  // The program's own clock, read as the program reads it (its configuration's rule).
  int64_t ProgramNow() {
    if (!clock_) {
      clock_ = std::make_unique<CConfig>(site_);
      clock_->SetDefaults();
      EXPECT_EQ(clock_->Serialize(false, site_), 1);
    }
    return clock_->GetTimeStamp();
  }

  test::TempDir dir_;
  const std::string site_ = dir_.path() + "/site";
  const std::string tools_ = DH_TOOLS_DIR;
  const std::string log_ = dir_.path() + "/dialhome.log";
  sim::PeerProcess modem_;
  sim::PeerProcess gsm_;
  int64_t modemStartMs_ = 0;
  pid_t program_ = -1;
  std::string loggerId_;
  std::unique_ptr<CConfig> clock_;
};

TEST_F(DemoSiteOnTheClock, CallsAndChecksStartOnTheirSecond) {
  const int64_t base = CallOnlyTheTwoMinuteLogger();
  ASSERT_FALSE(loggerId_.empty());
  ASSERT_NO_FATAL_FAILURE(StartPeers());
  program_ = test::StartInFolder(std::string(DH_BINARY_DIR) + "/dialhome", {}, site_, log_);
  ASSERT_GT(program_, 0);
  ASSERT_TRUE(test::PressOpeningPortsContinue(program_, 120)) << test::ReadFileBytes(log_);
  const int64_t callingFrom = ProgramNow();
  const int64_t windowStartMs = SteadyMs();
  ASSERT_LT(callingFrom + 5, base) << "the program took too long to open its ports";

  const std::string statePath = site_ + "/DATA/RDM00___/R" + loggerId_ + "/R" + loggerId_ + ".acl";
  const std::string loggerLog = site_ + "/" + CallLogName(0);
  const std::string gsmLog = site_ + "/" + CallLogName(1);

  // The logger's schedule as its state file holds it now (the base time before it has one).
  auto state = [&]() {
    CallEntry e;
    e.DueTime = int32_t(base);
    const std::string b = test::ReadFileBytes(statePath);
    if (b.size() >= kScheduleStateSize) DecodeScheduleState(reinterpret_cast<const uint8_t*>(b.data()), e);
    return e;
  };

  std::vector<Start> calls, checks;
  std::vector<int> results;
  std::string lastLoggerLine, lastGsmLine;
  int64_t due = base;
  bool duePending = true;
  int64_t now = callingFrom;
  // The program's second with the time the machine had kept its window thread from a core
  // by then, at every look: a start late by that much is the machine's pace, not the
  // program's doing.
  std::vector<std::pair<int64_t, double>> machineWaits = {{now, test::MainThreadRunQueueWaitMs(program_)}};
  while (now < callingFrom + kRunSeconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::waitpid(program_, nullptr, WNOHANG), 0) << "the program ended\n" << test::ReadFileBytes(log_);
    now = ProgramNow();
    machineWaits.emplace_back(now, test::MainThreadRunQueueWaitMs(program_));
    // A new call line: the call started with the due second read before it.
    const std::string loggerLine = test::ReadFileBytes(loggerLog);
    std::string id;
    int64_t start = 0;
    if (loggerLine != lastLoggerLine && ParseCallLog(loggerLine, now, id, start)) {
      lastLoggerLine = loggerLine;
      EXPECT_EQ(id, loggerId_);
      calls.push_back({duePending ? due : -1, start, id});
      duePending = false;
    } else if (!duePending) {
      // After the call its collection writes the next due second.
      const CallEntry e = state();
      if (e.DueTime != due) {
        due = e.DueTime;
        duePending = true;
        results.push_back(e.ResultCode);
      }
    }
    const std::string gsmLine = test::ReadFileBytes(gsmLog);
    if (gsmLine != lastGsmLine && ParseCallLog(gsmLine, now, id, start)) {
      lastGsmLine = gsmLine;
      checks.push_back({start / kGsmInterval * kGsmInterval, start, id});
    }
  }
  const int64_t windowEndMs = SteadyMs();
  const int64_t end = now;
  // Seconds the window thread waited for a core from the due second to the second after the
  // start (whole seconds: the looks may lie anywhere within them).
  auto latestStart = [&](const Start& c) {
    double from = machineWaits.front().second, to = machineWaits.back().second;
    for (const auto& [second, waited] : machineWaits)
      if (second <= c.due) from = waited;
    for (auto it = machineWaits.rbegin(); it != machineWaits.rend(); ++it)
      if (it->first >= c.start + 1) to = it->second;
    return double(kLatestStart) + std::max(0.0, to - from) / 1000;
  };

  // Every logger call that fell due started on time, and so did the one due last.
  std::ostringstream report;
  report << "logger calls (program seconds):\n" << Listing(calls) << "results " << ::testing::PrintToString(results)
         << "\nGSM checks:\n" << Listing(checks);
  EXPECT_GE(calls.size(), size_t(kRunSeconds / 120 - 1)) << report.str();
  for (const Start& c : calls) {
    EXPECT_GE(c.due, 0) << "a call started with no due second before it\n" << report.str();
    EXPECT_GE(c.start - c.due, 0) << report.str();
    EXPECT_LE(c.start - c.due, latestStart(c)) << report.str();
  }
  EXPECT_FALSE(duePending && double(end - due) > latestStart(Start{due, end, ""})) << "the call due at " << due << " never started\n"
                                                        << report.str();
  // Every whole minute once calling had begun brought a check on time, one each. The port's
  // other work (deleting the messages a check listed) goes by another name.
  std::map<std::string, int> byName;
  for (const Start& c : checks) ++byName[c.identity];
  std::string check;
  for (const auto& [name, count] : byName)
    if (check.empty() || count > byName[check]) check = name;
  std::erase_if(checks, [&](const Start& c) { return c.identity != check; });
  std::map<int64_t, int> checksBySlot;
  for (const Start& c : checks) {
    if (c.start - c.due <= latestStart(c)) ++checksBySlot[c.due];
  }
  for (int64_t slot = (callingFrom + 5 + kGsmInterval - 1) / kGsmInterval * kGsmInterval;
       slot + kLatestStart < end; slot += kGsmInterval)
    EXPECT_EQ(checksBySlot[slot], 1) << "the check due at " << slot << "\n" << report.str();
  for (const Start& c : checks)
    if (c.due >= callingFrom + 5) EXPECT_LE(c.start - c.due, latestStart(c)) << report.str();

  // The modem's trace between calls, from the answer to the "AT" after a call to the reset
  // that starts the next: DTR stays on, as it would not when a listen took the answer for a
  // packet and dropped the line at the end of the phase. (Within a call DTR may drop: a
  // modem that misses the escape is hung up that way.)
  const std::string trace = test::ReadFileBytes(site_ + "/peers/sim_modem.trace");
  std::istringstream lines(trace);
  bool betweenCalls = false;
  int gaps = 0;
  for (std::string line; std::getline(lines, line);) {
    long long ms = 0;
    char what[64] = {};
    if (std::sscanf(line.c_str(), " %lld -- %63[^\n]", &ms, what) != 2) continue;
    const std::string note = what;
    if (note == "command AT") {
      betweenCalls = true;
      ++gaps;
    } else if (note == "command ATZ") {
      betweenCalls = false;
    } else if (note == "DTR off") {
      const int64_t at = modemStartMs_ + ms;
      EXPECT_FALSE(betweenCalls && at > windowStartMs && at < windowEndMs)
          << "the line was dropped between calls, " << (at - windowStartMs) / 1000 << " s into the run\n"
          << trace;
    }
  }
  EXPECT_GE(gaps, int(calls.size()) - 1) << trace;
  ::testing::Test::RecordProperty("logger_calls", int(calls.size()));
  ::testing::Test::RecordProperty("gsm_checks", int(checks.size()));
  std::printf("%s", report.str().c_str());
}

// A stop signal with the modem port open and no call in progress: the port is idle (it has
// listened between the scheduler's passes) and its reset at close goes at once, without the
// escape's guard times a call would need; the program is gone within 3 s. The bound allows
// for the time the machine kept the program and the processes its close waits on from a core.
TEST_F(DemoSiteOnTheClock, AStopWithNoCallEndsTheProgramWithinThreeSeconds) {
  const int64_t base = CallOnlyTheTwoMinuteLogger();
  ASSERT_NO_FATAL_FAILURE(StartPeers());
  {
    // Timed as the program stops for the operator: a sanitizer's leak scan at its exit
    // (kept by the other process tests) is no part of that.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
    const test::ScopedEnv noLeakScan("ASAN_OPTIONS", options.c_str());
    program_ = test::StartInFolder(std::string(DH_BINARY_DIR) + "/dialhome", {}, site_, log_);
  }
  ASSERT_GT(program_, 0);
  ASSERT_TRUE(test::PressOpeningPortsContinue(program_, 120)) << test::ReadFileBytes(log_);
  // Some passes with their listens on the idle modem port, away from the GSM port's check
  // at the whole minute.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  while (ProgramNow() % 60 < 15 || ProgramNow() % 60 > 40) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_LT(ProgramNow() + 10, base) << "the logger's call would be under way";
  ASSERT_EQ(::waitpid(program_, nullptr, WNOHANG), 0) << test::ReadFileBytes(log_);

  // What the machine kept from a core meanwhile: every thread of the program (its close
  // runs on several), the simulated modems that answer its reset and the X server its
  // windows close on. A process's count goes with it: the most seen of each counts.
  const char* xServer = std::getenv("DH_X_SERVER_PID");
  std::vector<test::ProcessWait> waits;
  for (const pid_t pid : {program_, modem_.pid(), gsm_.pid(), pid_t(xServer ? std::atoi(xServer) : 0)})
    if (pid > 0) waits.emplace_back(pid);
  std::vector<double> seen(waits.size(), 0.0);
  const int64_t stopAt = SteadyMs();
  ASSERT_EQ(::kill(program_, SIGTERM), 0);
  int status = 0;
  int64_t goneAt = -1;
  while (goneAt < 0 && SteadyMs() - stopAt < 20000) {
    for (size_t i = 0; i < waits.size(); ++i) seen[i] = std::max(seen[i], waits[i].Ms());
    if (::waitpid(program_, &status, WNOHANG) == program_) goneAt = SteadyMs();
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (size_t i = 0; i < waits.size(); ++i) seen[i] = std::max(seen[i], waits[i].Ms());
  const double machineMs = std::accumulate(seen.begin(), seen.end(), 0.0);
  ASSERT_GE(goneAt, 0) << "still running 20 s after the stop signal";
  program_ = -1;
  EXPECT_TRUE(WIFEXITED(status)) << test::ReadFileBytes(log_);
  EXPECT_LE(goneAt - stopAt, 3000 + int64_t(machineMs)) << "machine " << machineMs << " ms\n" << test::ReadFileBytes(log_);
  ::testing::Test::RecordProperty("stop_ms", int(goneAt - stopAt));
  std::printf("stop took %lld ms (machine %.0f ms)\n", (long long)(goneAt - stopAt), machineMs);
}

}  // namespace
}  // namespace dh
