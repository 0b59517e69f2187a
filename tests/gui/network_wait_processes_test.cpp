// Real installations of the program whose network exchanges are slow, late or never
// answered: the exchanges go on beside the window thread, so the heartbeat (the status file,
// rewritten every second), the window, its menus and dialogs, failover and a stop of the
// program all go on meanwhile, and a partner never takes over from an instance that is only
// busy.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "comms/call_log.h"
#include "messages/data_server_post.h"
#include "core/config.h"
#include "shell/event_log.h"
#include "tests/gui/installation_processes.h"
#include "tests/gui/window_ping.h"
#include "tools/sim_common/sim_harness.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NetworkWaitProcesses : public test::InstallationProcesses {
 protected:
  std::string StatusFile(const std::string& dataFolder) const { return dataFolder + "/" + InstanceStatusFileName("North"); }
};

// Two installations over crossed folders (A: data X, mirror Y; B: data Y, mirror X), each
// fetching GPRS files from its own FTP site; only A's, the active's, is slow: 20,000 bytes
// at 100 bytes a second, about 200 s, more than twice the 90 s after which a partner is
// judged dead. A's status file never stands still for more than 2 s, B never marks it dead
// nor rises, A's window answers within 250 ms throughout, a menu item chosen meanwhile opens
// its dialog at once, and the slow file comes whole at the first try (its limit fits its
// size).
TEST_F(NetworkWaitProcesses, ASlowTransferOfTheActiveKeepsItsPartnerStandingBy) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const std::string slowFile = "FTP2U_190510123456.txt";
  test::FtpSite slow({"--throttle", "100"}), quick;
  ASSERT_GT(slow.port(), 0);
  ASSERT_GT(quick.port(), 0);
  test::WriteFileBytes(slow / slowFile, std::string(20000, '7'));
  const std::string a = dir_.path() + "/a", b = dir_.path() + "/b";
  const std::string x = a + "/data", y = b + "/data";
  Install(a, y, [&](test::FrameInstallation& s) { test::FtpFetchPort(s, slow.port()); });
  Install(b, x, [&](test::FrameInstallation& s) { test::FtpFetchPort(s, quick.port()); });

  const pid_t pidA = Launch(a, "a.log");
  ASSERT_TRUE(test::PressOpeningPortsContinue(pidA, 60)) << Log("a.log");
  ASSERT_GE(WaitFor([&] { return State(x) == kInstanceActive; }, 90), 0) << Log("a.log");
  const std::string window = test::MainWindow(pidA);
  ASSERT_FALSE(window.empty());
  const pid_t pidB = Launch(b, "b.log");
  ASSERT_GE(WaitFor([&] { return State(y) == kInstanceStandby; }, 90), 0) << Log("b.log");
  ASSERT_TRUE(test::PressOpeningPortsContinue(pidB, 60)) << Log("b.log");
  ASSERT_GE(WaitFor([&] { return slow.Count("RETR " + slowFile) > 0; }, 60), 0) << Log("a.log");

  // Watched from B's start in the running state to the end of A's transfer: the command
  // after the RETR (the next listing) says the file has come.
  const auto started = Clock::now();
  test::WindowPinger pinger(std::stoul(window), pidA);
  test::SilenceWatch silence(StatusFile(x), pidA);
  auto transferEnded = [&] {
    const std::string commands = slow.Commands();
    const size_t retr = commands.find("RETR " + slowFile);
    return retr != std::string::npos && commands.find('\n', retr) + 1 < commands.size();
  };
  int aNotActive = 0, bNotStandingBy = 0;
  // 20 s into the transfer the operator opens Help > About from the keyboard (the menu bar,
  // its last menu, that menu's last item); it stays open, a modal box, while the heartbeat
  // and the transfer go on.
  double aboutShownAfter = -1;
  std::thread operatorAtTheWindow([&] {
    std::this_thread::sleep_for(std::chrono::seconds(20));
    const auto pressed = Clock::now();
    test::MainThreadWait programWaited(pidA);
    const double serverWaited = test::XServerRunQueueWaitMs();
    sim::RunProgram({"xdotool", "windowfocus", "--sync", window, "key", "--delay", "300", "F10", "Left", "Up", "Return"}, 5000);
    if (test::WaitForWindow(pidA, "^About", 10000).empty()) return;
    // Less the time the machine kept the program or the X server from a core.
    const double machine = (programWaited.Ms() + test::XServerRunQueueWaitMs() - serverWaited) / 1000;
    aboutShownAfter = std::max(0.0, std::chrono::duration<double>(Clock::now() - pressed).count() - machine);
  });
  while (!transferEnded() && Clock::now() - started < std::chrono::seconds(330)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    silence.Sample();
    if (State(x) != kInstanceActive) ++aNotActive;
    if (State(y) != kInstanceStandby) ++bNotStandingBy;
  }
  operatorAtTheWindow.join();
  pinger.Stop();
  const double took = std::chrono::duration<double>(Clock::now() - started).count();
  ::testing::Test::RecordProperty("watched_s", int(took));
  ::testing::Test::RecordProperty("longest_status_silence_ms", int(silence.rawLongest * 1000));
  ::testing::Test::RecordProperty("longest_ping_ms", int(pinger.longestMs));
  ::testing::Test::RecordProperty("longest_held_ping_ms", int(pinger.heldLongestMs));
  EXPECT_TRUE(transferEnded()) << "the transfer did not end";
  // Most of the transfer was watched: well past the 90 s a partner waits.
  EXPECT_GE(took, 120);
  EXPECT_TRUE(Running(pidA));
  EXPECT_TRUE(Running(pidB));
  // Silences and answers count less the time the machine kept the program (and the X
  // server, and the pinger) from a core: a loaded machine's pace is not the program's doing.
  EXPECT_LE(silence.longest, 2.0) << "the longest silence was " << silence.rawLongest << " s";
  EXPECT_EQ(aNotActive, 0) << "A " << State(x);
  EXPECT_EQ(bNotStandingBy, 0) << "B " << State(y);
  EXPECT_TRUE(pinger.problem.empty()) << pinger.problem;
  EXPECT_GT(pinger.answered, 100);
  EXPECT_LT(pinger.heldLongestMs, 250) << "the longest answer took " << pinger.longestMs << " ms";
  EXPECT_GE(aboutShownAfter, 0) << "the menu's About did not open during the transfer\n" << Log("a.log");
  EXPECT_LT(aboutShownAfter, 5.0);
  // Fetched whole at the first try: the limit of a 20,000-byte file is far beyond 200 s.
  EXPECT_EQ(slow.Count("RETR " + slowFile), 1);
}

// Sites that answer late: one carries out and answers each DELE 75 s late (past the
// program's 60 s reply limit), one sends each "226" 45 s late (within it). Neither
// installation's status file stands still for more than 6 s, and each file is fetched once
// and leaves its site.
TEST_F(NetworkWaitProcesses, LateRepliesNeverStillTheHeartbeatAndEachFileIsFetchedOnce) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  struct Case {
    const char* name;
    std::vector<std::string> flags;
  } cases[] = {{"late DELE", {"--late-dele", "75"}}, {"late 226", {"--late-226", "45"}}};
  // A data text the import takes (so the file goes from its site once it is stored).
  const std::string file = "DATA_190510123456.txt";
  struct LateSite {
    std::unique_ptr<test::FtpSite> site;
    std::string folder;
    pid_t pid = -1;
    std::unique_ptr<test::SilenceWatch> silence;
  };
  std::vector<LateSite> runs;
  for (const Case& c : cases) {
    LateSite r;
    r.site = std::make_unique<test::FtpSite>(c.flags);
    ASSERT_GT(r.site->port(), 0);
    test::WriteFileBytes(*r.site / file, "**DATA** **000000000**01**02**03**04**05**_ABC1234010a0b0c0d0e*****");
    r.folder = dir_.path() + "/" + (c.name[5] == 'D' ? "dele" : "226");
    Install(r.folder, "", [&](test::FrameInstallation& s) { test::FtpFetchPort(s, r.site->port()); });
    r.pid = Launch(r.folder, std::string(c.name[5] == 'D' ? "dele" : "226") + ".log");
    runs.push_back(std::move(r));
  }
  for (LateSite& r : runs) {
    ASSERT_TRUE(test::PressOpeningPortsContinue(r.pid, 60));
    ASSERT_GE(WaitFor([&] { return State(r.folder + "/data") == kInstanceActive; }, 30), 0);
    r.silence = std::make_unique<test::SilenceWatch>(StatusFile(r.folder + "/data"), r.pid);
  }
  auto allTaken = [&] {
    for (LateSite& r : runs)
      if (fs::exists(*r.site / file)) return false;
    return true;
  };
  // Past the last reply, and one more poll of each site after it.
  const auto started = Clock::now();
  auto lastStill = Clock::time_point();
  while (Clock::now() - started < std::chrono::seconds(400)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (LateSite& r : runs) r.silence->Sample();
    if (!allTaken()) continue;
    if (lastStill == Clock::time_point()) lastStill = Clock::now();
    if (Clock::now() - lastStill > std::chrono::seconds(30)) break;
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    LateSite& r = runs[i];
    ::testing::Test::RecordProperty(std::string(cases[i].name[5] == 'D' ? "dele" : "226") + "_longest_silence_ms",
                                    int(r.silence->rawLongest * 1000));
    EXPECT_TRUE(Running(r.pid));
    EXPECT_LE(r.silence->longest, 6.0) << "the longest silence was " << r.silence->rawLongest << " s";
    EXPECT_FALSE(fs::exists(*r.site / file)) << r.site->Commands();
    EXPECT_EQ(r.site->Count("RETR " + file), 1) << r.site->Commands();
  }
}

// Two installations; the standby is in a 200 s transfer of its own when the active is
// killed: the standby takes over within 95 s of the active's last write, as when it has
// nothing to do (its takeover waits 90 s from the last change it saw; the rest is the
// runner's pace).
TEST_F(NetworkWaitProcesses, AStandbyInATransferTakesOverFromAKilledActiveInTime) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const std::string slowFile = "FTP2U_190510123456.txt";
  test::FtpSite slow({"--throttle", "100"}), quick;
  ASSERT_GT(slow.port(), 0);
  ASSERT_GT(quick.port(), 0);
  test::WriteFileBytes(slow / slowFile, std::string(20000, '7'));
  const std::string a = dir_.path() + "/a", b = dir_.path() + "/b";
  const std::string x = a + "/data", y = b + "/data";
  Install(a, y, [&](test::FrameInstallation& s) { test::FtpFetchPort(s, quick.port()); });
  Install(b, x, [&](test::FrameInstallation& s) { test::FtpFetchPort(s, slow.port()); });
  const pid_t pidA = Launch(a, "a.log");
  ASSERT_TRUE(test::PressOpeningPortsContinue(pidA, 60)) << Log("a.log");
  ASSERT_GE(WaitFor([&] { return State(x) == kInstanceActive; }, 90), 0) << Log("a.log");
  const pid_t pidB = Launch(b, "b.log");
  ASSERT_GE(WaitFor([&] { return State(y) == kInstanceStandby; }, 90), 0) << Log("b.log");
  ASSERT_TRUE(test::PressOpeningPortsContinue(pidB, 60)) << Log("b.log");
  ASSERT_GE(WaitFor([&] { return slow.Count("RETR " + slowFile) > 0; }, 90), 0) << Log("b.log");
  Stop(pidA);
  const auto lastWrite = fs::last_write_time(StatusFile(x));
  // B's takeover comes round late by as long as the machine keeps B's window thread from a
  // core meanwhile: that is not B's doing.
  test::MainThreadWait waitedB(pidB);
  const double tookOver = WaitFor(
      [&] {
        waitedB.Sample();
        return State(y) == kInstanceActive;
      },
      150);
  ASSERT_GE(tookOver, 0) << Log("b.log");
  const double sinceLastWrite = std::chrono::duration<double>(fs::file_time_type::clock::now() - lastWrite).count();
  const double machineWait = waitedB.Ms() / 1000;
  ::testing::Test::RecordProperty("takeover_s_after_last_write", int(sinceLastWrite));
  ::testing::Test::RecordProperty("takeover_machine_wait_ms", int(machineWait * 1000));
  EXPECT_LE(sinceLastWrite, 95.0 + 0.5 + machineWait) << "of which B waited " << machineWait << " s for a core";
  // Taken over while its own transfer was still under way.
  const std::string commands = slow.Commands();
  const size_t retr = commands.find("RETR " + slowFile);
  EXPECT_EQ(commands.find('\n', retr) + 1, commands.size()) << "the transfer had ended first";
}

// A GSM port that posts its messages to a data server that takes the post and never
// answers: the status file never stands still for more than 2 s while the post waits, and a
// SIGTERM during it ends the program in order (state 0, the shut-down line) within 2 s.
TEST_F(NetworkWaitProcesses, AnUnansweredPostKeepsTheHeartbeatAndEndsAtAStop) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  test::ScriptedHttpPeer server(dir_, {"stall 900"}, false);
  ASSERT_GT(server.port(), 0);
  const std::string a = dir_.path() + "/a", x = a + "/data";
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/receiver";
  Install(a, "", [&](test::FrameInstallation& s) {
    s.EnablePort(0, 20);
    test::PollOften(s);
    s.Record().SetText(cfg::kServers, 201, address);
  });
  // A message exported for the server before: the port's processing posts it.
  {
    CConfig config(a);
    config.SetDefaults();
    SetConfig(&config);
    const std::string folder = GetServerExportFolder(address);
    SetConfig(nullptr);
    fs::create_directories(folder);
    test::WriteFileBytes(folder + "/07700900001190510123456.txt", "**ALARM**000000**000000**000000000**0**00**00**00**low");
  }
  sim::PeerProcess gsm;
  std::string err;
  ASSERT_TRUE(gsm.Start(std::string(DH_TOOLS_DIR) + "/sim_gsm", {"--stay", "--max-seconds", "600"}, err)) << err;
  fs::create_directories(a + "/devices");
  fs::create_symlink(gsm.path(), a + "/devices/com1");

  const pid_t pid = Launch(a, "a.log");
  ASSERT_TRUE(test::PressOpeningPortsContinue(pid, 60)) << Log("a.log");
  ASSERT_GE(WaitFor([&] { return server.Log().find("\"POST\"") != std::string::npos; }, 90), 0)
      << Log("a.log") << test::ReadFileBytes(a + "/" + CallLogName(0))
      << test::ReadFileBytes(a + "/" + EventLogFileName("North"));
  test::SilenceWatch silence(StatusFile(x), pid);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    silence.Sample();
  }
  ASSERT_TRUE(Running(pid));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto signalled = Clock::now();
  // The way to state 0 counts less the time the machine kept the window thread from a core.
  test::MainThreadWait waited(pid);
  int status = 0;
  double stateZero = -1, exited = -1, machineWait = 0;
  while (exited < 0 && Clock::now() - signalled < std::chrono::seconds(30)) {
    const double now = std::chrono::duration<double>(Clock::now() - signalled).count();
    if (stateZero < 0) machineWait = waited.Ms() / 1000;
    if (stateZero < 0 && State(x) == kInstanceStopped) stateZero = now;
    if (::waitpid(pid, &status, WNOHANG) == pid) exited = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
  ::testing::Test::RecordProperty("longest_status_silence_ms", int(silence.rawLongest * 1000));
  ::testing::Test::RecordProperty("ms_to_state_0", int(stateZero * 1000));
  // Only one post was under way: the first try had not ended when the stop came.
  EXPECT_EQ(server.Log().find("\"POST\"", server.Log().find("\"POST\"") + 1), std::string::npos) << server.Log();
  EXPECT_LE(silence.longest, 2.0) << "the longest silence was " << silence.rawLongest << " s";
  ASSERT_GE(exited, 0) << "still running";
  EXPECT_GE(stateZero, 0);
  EXPECT_LE(stateZero, 2.0 + machineWait) << "of which the window thread waited " << machineWait << " s for a core";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log("a.log");
  EXPECT_NE(test::ReadFileBytes(a + "/" + EventLogFileName("North")).find("Dialhome Shutdown"), std::string::npos);
}

}  // namespace
}  // namespace dh
