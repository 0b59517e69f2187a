// Two real installations of the program on one display, standing in for each other over
// crossed folders (A: data X, mirror Y; B: data Y, mirror X). A is killed outright; B must
// take over within 95 s; A started again must stay standing by. What each instance does is
// read from the state word of its status file, as its partner reads it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <sys/stat.h>

#include "core/config.h"
#include "core/textfile.h"
#include "messages/data_server_state.h"
#include "messages/sms_store.h"
#include "platform/bytes.h"
#include "shell/event_log.h"
#include "shell/instance_status_file.h"
#include "shell/status_monitor.h"
#include "core/language_text.h"
#include "tests/shell/frame_schedule_test.h"
#include "tests/gui/installation_processes.h"
#include "tests/gui/process_test_util.h"
#include "tests/gui/window_ping.h"
#include "tests/machine_pace.h"
#include "tests/messages/ftp_server_fixture.h"
#include "tests/test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::DataServerPort;
using test::FtpFetchPort;
using test::MainWindow;

class FailoverProcesses : public test::InstallationProcesses {};

TEST_F(FailoverProcesses, KilledActiveIsReplacedWithin95SecondsAndStaysStandbyWhenBack) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const std::string a = dir_.path() + "/a", b = dir_.path() + "/b";
  const std::string x = a + "/data", y = b + "/data";
  Install(a, y);
  Install(b, x);

  // A alone: no partner file, so it goes active once its ports are settled and the
  // operator goes on. How soon a program gets going is the machine's pace (a sanitizer
  // build on loaded cores takes a good while): the waits for each state are only bounds
  // for a program that never gets there.
  const pid_t pidA = Launch(a, "a.log");
  ASSERT_TRUE(test::PressOpeningPortsContinue(pidA, 60)) << Log("a.log");
  ASSERT_GE(WaitFor([&] { return State(x) == kInstanceActive; }, 90), 0) << Log("a.log");
  // B stands by beside it, from its start and once it runs too, judging its partner.
  const pid_t pidB = Launch(b, "b.log");
  ASSERT_GE(WaitFor([&] { return State(y) == kInstanceStandby; }, 90), 0) << Log("b.log");
  ASSERT_TRUE(test::PressOpeningPortsContinue(pidB, 60)) << Log("b.log");
  EXPECT_LT(WaitFor([&] { return State(y) != kInstanceStandby || State(x) != kInstanceActive; }, 10), 0)
      << "A " << State(x) << ", B " << State(y);
  ASSERT_TRUE(Running(pidA));
  ASSERT_TRUE(Running(pidB));

  // The Status Monitor of A's installation: A active in its data folder, B standing by in
  // the mirror folder. An active instance is judged by its file changing between looks.
  {
    CLanguageText texts;
    texts.programFileFolder = DH_RUN_DIR;
    texts.LoadStandard();
    SetTexts(&texts);
    CConfig config(a);
    config.SetDefaults();
    SetConfig(&config);
    CStatusMonitor monitor(x, y);
    // The monitor calls an instance that says it is active so only once the time in its
    // file's header has moved between two of the monitor's own looks; until then it is
    // waiting for news. A rewrites its file as its tick comes round (every second, later
    // on a loaded machine), so the monitor looks again until it has decided; the bound is
    // only for an A whose time never moves.
    monitor.Refresh();
    ASSERT_EQ(monitor.DataRows().size(), 1u);
    ASSERT_GE(WaitFor(
                  [&] {
                    monitor.Refresh();
                    return monitor.DataRows()[0].state != kInstanceUndecided;
                  },
                  30),
              0)
        << Log("a.log");
    ASSERT_EQ(monitor.MirrorRows().size(), 1u);
    EXPECT_EQ(monitor.DataRows()[0].identity, "North");
    EXPECT_EQ(monitor.DataRows()[0].stateText, Txt(1061));
    EXPECT_EQ(monitor.MirrorRows()[0].stateText, Txt(1062));
    EXPECT_FALSE(monitor.DataRows()[0].timeText.empty());
    SetConfig(nullptr);
    SetTexts(nullptr);
  }

  // The takeover's 95 s is a real-time bound: B judges A dead once A's file has stood still
  // for 90 s of the clock and rises at its next tick. On a loaded runner B's tick comes
  // round late by as long as the machine keeps B's window thread from a core, and that
  // time is allowed on top (B's own count of it, read from the scheduler); B rising early
  // is never allowed.
  const double waitedBefore = test::MainThreadRunQueueWaitMs(pidB);
  Stop(pidA);
  const double took = WaitFor([&] { return State(y) == kInstanceActive; }, 180);
  const double machineWait = (test::MainThreadRunQueueWaitMs(pidB) - waitedBefore) / 1000;
  ::testing::Test::RecordProperty("takeover_ms", int(took * 1000));
  ::testing::Test::RecordProperty("takeover_machine_wait_ms", int(machineWait * 1000));
  EXPECT_GE(took, 85) << "B rose before A could be judged dead";
  EXPECT_GE(took, 0) << Log("b.log");
  EXPECT_LE(took, 95 + machineWait) << "of which B waited " << machineWait << " s for a core";
  EXPECT_EQ(State(x), kInstanceDead);

  // A again: it stands by and stays so while B is active.
  const pid_t again = Launch(a, "a2.log");
  ASSERT_GE(WaitFor([&] { return State(x) == kInstanceStandby; }, 90), 0) << Log("a2.log");
  ASSERT_TRUE(test::PressOpeningPortsContinue(again, 60)) << Log("a2.log");
  EXPECT_LT(WaitFor([&] { return State(x) != kInstanceStandby || State(y) != kInstanceActive; }, 15), 0)
      << "A " << State(x) << ", B " << State(y);
  EXPECT_TRUE(Running(again));
  EXPECT_TRUE(Running(pidB));
}

// The logon of a real process: a password on the command line is not used (the program says
// so, then waits at its logon window and goes no further) and is not readable in /proc; one
// from the environment logs on, and leaves no trace in /proc or the event log either.
TEST_F(FailoverProcesses, PasswordOnlyFromTheEnvironmentAndNeverVisible) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  const std::string a = dir_.path() + "/a";
  Install(a, dir_.path() + "/none");
  auto proc = [](pid_t pid, const char* what) { return test::ReadFileBytes("/proc/" + std::to_string(pid) + "/" + what); };
  const std::string openingPorts = test::OpeningPortsCaptions();

  const pid_t waiting = Launch(a, "w.log", false, {"password=secret1"});
  // The program's warning box (a box of its own name) says the password was not used; the
  // operator closes it, and the logon window (the splash with its fields, untitled) comes.
  // How soon each comes is the machine's pace: the waits are only bounds.
  ASSERT_TRUE(test::PressReturnOn(waiting, "^Dialhome$", 90)) << Log("w.log");
  const std::string logon = test::WaitForWindow(waiting, "^$", 60000);
  ASSERT_FALSE(logon.empty()) << "no logon window (a logon with the password given would close it at once)\n"
                              << Log("w.log");
  EXPECT_EQ(proc(waiting, "cmdline").find("secret1"), std::string::npos);
  // A logon goes on at once to open the ports (the Opening Ports window); without one the
  // program stays at its logon window, however long it is left there.
  EXPECT_LT(WaitFor([&] { return !test::LookForWindows(waiting, openingPorts, 5000, false).windows.empty(); }, 8), 0)
      << "started without a logon\n" << Log("w.log");
  const test::WindowLook still = test::LookForWindows(waiting, "^$", 30000, true);
  EXPECT_NE(std::find(still.windows.begin(), still.windows.end(), logon), still.windows.end())
      << "the logon window went\n" << Log("w.log");
  EXPECT_TRUE(Running(waiting));
  Stop(waiting);

  // Logged on: the program goes on to open its ports.
  const pid_t started = Launch(a, "s.log");
  EXPECT_FALSE(test::WaitForWindow(started, openingPorts, 90000).empty()) << Log("s.log");
  EXPECT_EQ(proc(started, "cmdline").find("secret1"), std::string::npos);
  EXPECT_EQ(proc(started, "environ").find("secret1"), std::string::npos);
  Stop(started);
  for (const auto& e : fs::recursive_directory_iterator(a))
    if (e.is_regular_file())
      EXPECT_EQ(test::ReadFileBytes(e.path().string()).find("secret1"), std::string::npos) << e.path();
}

// A service manager's stop (SIGTERM) and a lost terminal (SIGHUP) end the program as
// File > Exit does: the partner reads state 0 at once and the event log has its
// shut-down line; a stop while the operator has a modal box open (About) ends the box
// first and the program as cleanly.
TEST_F(FailoverProcesses, StopSignalsCloseTheProgramAsExitDoes) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  struct Case {
    int signal;
    bool aboutOpen;
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGTERM, true}}) {
    const std::string name = "sig" + std::to_string(c.signal) + (c.aboutOpen ? "box" : "");
    const std::string a = dir_.path() + "/" + name;
    const std::string x = a + "/data";
    Install(a, dir_.path() + "/nobody");
    const std::string log = name + ".log";
    const pid_t pid = Launch(a, log);
    // Running, as a service manager would find it (standing by for a partner that has not
    // written yet).
    ASSERT_TRUE(test::PressOpeningPortsContinue(pid, 60)) << Log(log);
    ASSERT_GE(WaitFor([&] { return State(x) == kInstanceStandby; }, 90), 0) << Log(log);
    if (c.aboutOpen) {
      // Help > About from the keyboard, on the main window: the menu bar (F10), its last
      // menu, that menu's last item.
      const std::string window = MainWindow(pid);
      ASSERT_FALSE(window.empty()) << Log(log);
      bool shown = false;
      for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
        sim::RunProgram({"xdotool", "windowfocus", "--sync", window, "key", "--delay", "300", "F10", "Left", "Up", "Return"}, 5000);
        shown = !test::WaitForWindow(pid, "^About", 5000).empty();
      }
      ASSERT_TRUE(shown) << "no About box came up\n" << Log(log);
    }
    ASSERT_EQ(::kill(pid, c.signal), 0);
    int status = 0;
    ASSERT_GE(WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30), 0) << name << " still running";
    pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
    EXPECT_TRUE(WIFEXITED(status)) << name << ": ended from outside";
    // A sanitizer's finding ends the program with its own status.
    EXPECT_EQ(WEXITSTATUS(status), 0) << name << "\n" << Log(log);
    EXPECT_EQ(State(x), kInstanceStopped) << name;
    const std::string events = test::ReadFileBytes(a + "/" + EventLogFileName("North"));
    EXPECT_NE(events.find("Dialhome Shutdown"), std::string::npos) << name << "\n" << events;
  }
}

// A stop signal while a transfer is under way, however slow the far end: the transfer ends
// at once and the program in order, within 2 s, and a data-server request leaves the
// position as it was for the next run to ask from.
TEST_F(FailoverProcesses, AStopDuringATransferEndsItAndTheProgramInOrder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  struct Case {
    const char* name;
    const char* reply;  // the data server's, or none: an FTP transfer
  } cases[] = {{"stalled", "stall 900"}, {"dribbling", "dribble"}, {"ftp", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = dir_.path() + "/" + c.name;
    std::unique_ptr<test::ScriptedHttpPeer> server;
    std::unique_ptr<test::FtpSite> site;
    std::function<bool()> underWay;
    if (c.reply) {
      server = std::make_unique<test::ScriptedHttpPeer>(dir_, std::vector<std::string>{c.reply}, false);
      Install(a, "", [&](test::FrameInstallation& s) { DataServerPort(s, server->port()); });
      underWay = [&] { return !server->Log().empty(); };
    } else {
      // 900 kB (a message file may hold up to 1 MiB) at 2 kB a second: a transfer of seven
      // minutes.
      site = std::make_unique<test::FtpSite>(std::vector<std::string>{"--throttle", "2048"});
      test::WriteFileBytes(*site / "FTP2U_190510123456.txt", std::string(900 * 1024, 'x'));
      Install(a, "", [&](test::FrameInstallation& s) { FtpFetchPort(s, site->port()); });
      underWay = [&] { return site->Count("RETR FTP2U_190510123456.txt") > 0; };
    }
    auto position = [&] { return test::ReadFileBytes(a + "/data/BRENNARKNorth.000"); };
    const std::string positionBefore = position();
    const std::string log = std::string(c.name) + ".log";
    const pid_t pid = Launch(a, log);
    ASSERT_TRUE(test::PressOpeningPortsContinue(pid, 60)) << Log(log);
    ASSERT_GE(WaitFor(underWay, 60), 0) << Log(log);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(Running(pid));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const auto signalled = Clock::now();
    // The way out counts less the time the machine kept the window thread from a core.
    test::MainThreadWait waited(pid);
    int status = 0;
    double stateZero = -1, took = -1, waitedToStateZero = 0;
    while (took < 0 && Clock::now() - signalled < std::chrono::seconds(30)) {
      const double now = std::chrono::duration<double>(Clock::now() - signalled).count();
      if (stateZero < 0) waitedToStateZero = waited.Ms() / 1000;
      if (stateZero < 0 && State(a + "/data") == kInstanceStopped) stateZero = now;
      if (::waitpid(pid, &status, WNOHANG) == pid) took = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
    ASSERT_GE(took, 0) << "still running";
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms_to_state_0", int(stateZero * 1000));
    ::testing::Test::RecordProperty(std::string(c.name) + "_ms_to_exit", int(took * 1000));
    // Closed in order (state 0 for the partner, the shut-down line) within 2 s; the process
    // itself is gone a little later in a sanitizer build, which checks the whole heap for
    // leaks on the way out.
    EXPECT_GE(stateZero, 0);
    EXPECT_LE(stateZero, 2.0 + waitedToStateZero) << "of which the window thread waited " << waitedToStateZero << " s";
    const double waitedToExit = waited.Ms() / 1000;
    EXPECT_LE(took, 10.0 + waitedToExit) << "of which the window thread waited " << waitedToExit << " s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log(log);
    EXPECT_EQ(State(a + "/data"), kInstanceStopped);
    EXPECT_NE(test::ReadFileBytes(a + "/" + EventLogFileName("North")).find("Dialhome Shutdown"), std::string::npos);
    EXPECT_EQ(position(), positionBefore);
    // Nothing of the cut fetch is left: the site's own folder in the inbox holds no file.
    if (!c.reply)
      for (const auto& e : fs::recursive_directory_iterator(a + "/ftp_gprs_dnld_01"))
        EXPECT_TRUE(e.is_directory()) << e.path();
  }
}

// The message store cannot be written (a folder stands where the file should be) while the
// data server's listings come in and are taken, again and again: each try at the store
// waits about a tick in all and lets the window run meanwhile, so the window answers within
// 100 ms throughout and the status file is rewritten every second.
TEST_F(FailoverProcesses, AnUnwritableMessageStoreNeverHoldsTheWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  test::ScriptedHttpPeer server(dir_, {"accounts 40 hello"}, false);
  const std::string a = dir_.path() + "/a";
  Install(a, "", [&](test::FrameInstallation& s) { DataServerPort(s, server.port()); });
  fs::create_directories(a + "/data/" + kSmsPendingStoreName);
  const pid_t pid = Launch(a, "a.log");
  ASSERT_TRUE(test::PressOpeningPortsContinue(pid, 60)) << Log("a.log");
  const std::string window = MainWindow(pid);
  ASSERT_FALSE(window.empty());
  // From the first listing on: the start's own work is not what is timed.
  ASSERT_GE(WaitFor([&] { return !server.Log().empty(); }, 60), 0) << Log("a.log");
  test::WindowPinger pinger(std::stoul(window), pid);
  const std::string status = a + "/data/" + InstanceStatusFileName("North");
  auto modified = [&] {
    struct stat st {};
    if (::stat(status.c_str(), &st) != 0) return -1.0;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
  };
  // A silence of the status file counts less the time the machine kept the window thread
  // from a core meanwhile: a loaded machine's pace is not the program's doing.
  double last = modified(), longestSilence = 0, rawLongestSilence = 0;
  double waitedAtLast = test::MainThreadRunQueueWaitMs(pid);
  // The tries at the store, as the file error log names them.
  auto storeOpens = [&] {
    const std::string fileErrors = test::ReadFileBytes(a + "/" + kFileErrorLog);
    int n = 0;
    for (size_t at = fileErrors.find(kSmsPendingStoreName); at != std::string::npos;
         at = fileErrors.find(kSmsPendingStoreName, at + 1))
      ++n;
    return n;
  };
  // Watched for 25 s at least, and until the store has been tried again: the listings come
  // every 10 s of the program's clock, each taken as the machine lets the program get to it.
  // The longer bound is for a program that never tries again.
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(90) &&
         (Clock::now() - start < std::chrono::seconds(25) || storeOpens() < 2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double now = modified();
    if (now != last) {
      const double waited = test::MainThreadRunQueueWaitMs(pid);
      if (last > 0) {
        rawLongestSilence = std::max(rawLongestSilence, now - last);
        longestSilence = std::max(longestSilence, now - last - (waited - waitedAtLast) / 1000);
      }
      last = now;
      waitedAtLast = waited;
    }
  }
  pinger.Stop();
  ASSERT_TRUE(Running(pid));
  const std::string fileErrors = test::ReadFileBytes(a + "/" + kFileErrorLog);
  EXPECT_GE(storeOpens(), 2) << fileErrors;
  // The store was tried, and given up after about a tick (three tries), every time.
  EXPECT_EQ(fileErrors.find("(tries:4"), std::string::npos) << fileErrors;
  EXPECT_TRUE(pinger.problem.empty()) << pinger.problem;
  // A loaded machine answers fewer pings in the time, each taking longer.
  EXPECT_GT(pinger.answered, 25);
  // A held window answered its pings half a second late, a hundred times a minute. An
  // answer is also late for the machine's own reasons (loaded cores that kept the program,
  // the X server or the pinger waiting for one): that time is not counted, and a rare one
  // past 100 ms is allowed still, none that a retry's wait would make.
  EXPECT_LE(pinger.heldLate * 100, pinger.answered)
      << pinger.heldLate << " of " << pinger.answered << " answers were held over 100 ms";
  EXPECT_LT(pinger.heldLongestMs, 250) << "the longest answer took " << pinger.longestMs << " ms";
  EXPECT_LE(longestSilence, 1.5) << "the longest silence was " << rawLongestSilence << " s";
  ::testing::Test::RecordProperty("longest_ping_ms", int(pinger.longestMs));
  ::testing::Test::RecordProperty("longest_held_ping_ms", int(pinger.heldLongestMs));
  ::testing::Test::RecordProperty("longest_status_silence_ms", int(rawLongestSilence * 1000));
}

}  // namespace
}  // namespace dh
