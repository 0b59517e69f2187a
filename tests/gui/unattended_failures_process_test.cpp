// Two installations of the demonstration site standing in for each other (each one's
// mirror folder is the other's data folder, as the failover test lays them out), each with
// its own simulated modem, everything run as an ordinary user so that folder permissions
// hold. The active one's logger folder goes read-only during a call, then its mirror folder
// for three minutes: no window but the main frames appears, the active one's status file
// is rewritten at least every 2 s throughout, the other loggers are called and collected,
// the failures are in the event log, and the partner never takes over. Then a stop signal
// in the middle of a call ends the program in order and leaves the call's error record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "platform/bytes.h"
#include "shell/error_file.h"
#include "shell/event_log.h"
#include "shell/instance_status_file.h"
#include "tests/gui/process_test_util.h"
#include "tests/machine_pace.h"
#include "tests/test_util.h"
#include "tools/sim_common/sim_harness.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The ordinary user everything runs as.
constexpr uid_t kUser = 65534;
const std::vector<std::string> kAsUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

double Since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

bool WaitFor(const std::function<bool()>& holds, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return holds();
}

// Every write permission of a folder tree off, or back on (files 0644, folders 0755). The
// program may be writing there meanwhile: a file it renames away between the listing and
// its change is passed over.
void SetTreeWritable(const std::string& root, bool writable) {
  auto set = [&](const fs::path& p) {
    std::error_code ec;
    const bool folder = fs::is_directory(p, ec);
    ::chmod(p.c_str(), folder ? (writable ? 0755 : 0555) : (writable ? 0644 : 0444));
  };
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    set(it->path());
  set(root);
}

// The numbers the simulated modem dialled, in order, with the harness time of each line.
struct Dial {
  long long ms;
  std::string number;
};
std::vector<Dial> Dials(const std::string& trace) {
  std::vector<Dial> out;
  std::ifstream f(trace);
  for (std::string line; std::getline(f, line);) {
    long long ms = 0;
    char dialled[32] = {};
    if (std::sscanf(line.c_str(), " %lld -- dialling '%31[^']'", &ms, dialled) == 2) out.push_back({ms, dialled});
  }
  return out;
}
int DialsOf(const std::string& trace, const std::string& number) {
  int n = 0;
  for (const Dial& d : Dials(trace)) n += d.number == number;
  return n;
}

// The number of the call the modem has up now: the last one dialled, when the program has
// not left it since (its escape to command state before the hang-up, or a hang-up) and,
// with `connected`, once the far side has answered; empty when there is none.
std::string CallUnderWay(const std::string& trace, bool connected) {
  std::ifstream f(trace);
  std::string number;
  bool answered = false;
  for (std::string line; std::getline(f, line);) {
    long long ms = 0;
    char note[64] = {};
    if (std::sscanf(line.c_str(), " %lld -- %63[^\n]", &ms, note) != 2) continue;
    const std::string what = note;
    char dialled[32] = {};
    if (std::sscanf(note, "dialling '%31[^']'", dialled) == 1) {
      number = dialled;
      answered = false;
    } else if (what == "connected") {
      answered = true;
    } else if (what == "escaped to command state" || what == "hung up" || what == "remote side hung up" ||
               what == "DTR off") {
      number.clear();
    }
  }
  return connected && !answered ? std::string() : number;
}

// The newest change of any file of a logger folder but its call state: when the logger
// was last collected. The program writes there meanwhile: a file listed that is gone when
// it is looked at (a whole file's temporary name, renamed to its own) is passed over.
fs::file_time_type NewestArchiveWrite(const std::string& folder) {
  // The clock's zero lies in the future here: min() is earlier than any file.
  fs::file_time_type newest = fs::file_time_type::min();
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code look;
    if (!it->is_regular_file(look) || it->path().extension() == ".acl") continue;
    const fs::file_time_type written = it->last_write_time(look);
    if (!look) newest = std::max(newest, written);
  }
  return newest;
}

struct Instance {
  std::string folder;
  std::string data() const { return folder + "/DATA"; }
  std::string status() const { return data() + "/" + InstanceStatusFileName("DEMO"); }
  std::string trace() const { return folder + "/peers/sim_modem.trace"; }
  std::string events() const { return test::ReadFileBytes(folder + "/" + EventLogFileName("DEMO")); }
  std::string log;
  sim::PeerProcess modem;
  pid_t pid = -1;
};

// The state word and time of an instance's status file; state -1 while there is none.
struct StatusLook {
  int state = -1;
  int32_t time = 0;
};
StatusLook Look(const std::string& path) {
  const std::string b = test::ReadFileBytes(path);
  if (b.size() < kStatusHeaderSize) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  return {GetI16(p + kStatusStateOffset), GetI32(p + kStatusTimeOffset)};
}

class UnattendedFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run the program as another user";
    ::chmod(dir_.path().c_str(), 0755);
    // The programs the ordinary user runs, where it can reach them (the demonstration's
    // logger beside its simulated logger, as the build lays them out).
    ASSERT_TRUE(test::CopyProgramsForAnotherUser(
        {std::string(DH_BINARY_DIR) + "/dialhome", std::string(DH_TOOLS_DIR) + "/demo",
         std::string(DH_TOOLS_DIR) + "/sim_modem", std::string(DH_TOOLS_DIR) + "/sim_logger"},
        dir_.path() + "/programs", &programs_));
    tools_ = programs_.folder;
    a_.folder = dir_.path() + "/a";
    b_.folder = dir_.path() + "/b";
    a_.log = dir_.path() + "/a.log";
    b_.log = dir_.path() + "/b.log";
    Install(a_, b_.data());
    Install(b_, a_.data());
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) ::lchown(e.path().c_str(), kUser, kUser);
  }
  void TearDown() override {
    for (Instance* i : {&a_, &b_}) {
      if (i->pid <= 0) continue;
      ::kill(i->pid, SIGKILL);
      ::waitpid(i->pid, nullptr, 0);
    }
    // Folders left read-only by a failed run are still removed.
    if (fs::exists(dir_.path())) SetTreeWritable(dir_.path(), true);
  }

  void Install(Instance& i, const std::string& mirror) {
    const sim::RunResult made = sim::RunProgram({tools_ + "/demo", "install", i.folder, DH_RUN_DIR}, 60000);
    ASSERT_EQ(made.status, 0) << made.output;
    CConfig c(i.folder);
    c.SetDefaults();
    ASSERT_EQ(c.Serialize(false, i.folder), 1);
    c.GetRecord().SetU8(cfg::kPortTable + 3, 0);  // no GSM modem: the modem port alone
    c.GetRecord().SetU8(cfg::kMirror, 1);
    c.GetRecord().SetText(cfg::kMirror + 1, 129, mirror);
    ASSERT_EQ(c.Serialize(true, i.folder), 1);
    fs::create_directories(i.folder + "/DATA/allusers");
    fs::create_directories(i.folder + "/devices");
  }

  // The instance's modem and the program, both as the ordinary user, running once the
  // operator has gone on from the Opening Ports window.
  void Start(Instance& i, int expectedState) {
    std::vector<std::string> modemArgs = kAsUser;
    modemArgs.insert(modemArgs.end(), {"/usr/bin/env", "-C", i.folder});
    modemArgs.insert(modemArgs.end(), programs_.environment.begin(), programs_.environment.end());
    modemArgs.insert(modemArgs.end(),
                     {tools_ + "/sim_modem", "--script", "peers/sim_modem.options", "--max-seconds", "900"});
    std::string err;
    ASSERT_TRUE(i.modem.Start(modemArgs[0], {modemArgs.begin() + 1, modemArgs.end()}, err)) << err;
    fs::remove(i.folder + "/devices/com1");
    fs::create_symlink(i.modem.path(), i.folder + "/devices/com1");
    std::vector<std::string> args(kAsUser.begin() + 1, kAsUser.end());
    args.push_back(programs_.folder + "/dialhome");
    // The user's own home: the toolkit keeps its settings there.
    std::vector<std::string> environment = programs_.environment;
    environment.push_back("HOME=" + i.folder);
    i.pid = test::StartInFolder(kAsUser[0], args, i.folder, i.log, environment);
    ASSERT_GT(i.pid, 0);
    ASSERT_TRUE(test::PressOpeningPortsContinue(i.pid, 90)) << test::ReadFileBytes(i.log);
    // A bound for a program that never gets there: how soon it does is the machine's pace.
    ASSERT_TRUE(WaitFor([&] { return Look(i.status()).state == expectedState; }, 90))
        << Look(i.status()).state << "\n" << test::ReadFileBytes(i.log);
  }

  test::TempDir dir_;
  test::ProgramsForAnotherUser programs_;
  std::string tools_;
  Instance a_, b_;
};

// Watches both instances from beside them: the longest time the active one's status file
// went without a new write, any state but active/standby, and every visible window beyond
// the main frames.
class Watcher {
 public:
  Watcher(const Instance& active, const Instance& standby) : a_(active), b_(standby) {
    files_ = std::thread([this] { WatchFiles(); });
    windows_ = std::thread([this] { WatchWindows(); });
  }
  ~Watcher() { Stop(); }
  void Stop() {
    stop_ = true;
    if (files_.joinable()) files_.join();
    if (windows_.joinable()) windows_.join();
  }
  double longestSilence = 0, rawLongestSilence = 0;
  // Every time the file stood still for more than 1.5 s, with the end of the silence on
  // the clock of the modem's trace (its dials can be matched to it).
  std::vector<std::string> longSilences;
  std::vector<std::string> Problems() {
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_;
  }

 private:
  // Looked at every 100 ms, on a thread of its own that nothing else holds up. The time
  // between writes is taken from the file's own modification times, so a look that comes
  // late does not count against the program; nor does the time the machine kept the
  // program's window thread from a core meanwhile (`rawLongestSilence` counts it too).
  static double ModifiedSeconds(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
  }
  void WatchFiles() {
    using namespace std::chrono;
    const double steadyMsMinusWall =
        double(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) -
        duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
    double waitedAtLastWrite = test::MainThreadRunQueueWaitMs(a_.pid);
    auto silence = [&](double from, double to) {
      const double waited = std::max(0.0, test::MainThreadRunQueueWaitMs(a_.pid) - waitedAtLastWrite) / 1000;
      rawLongestSilence = std::max(rawLongestSilence, to - from);
      longestSilence = std::max(longestSilence, to - from - waited);
      if (to - from - waited > 1.5)
        longSilences.push_back(std::to_string(to - from) + " s (" + std::to_string(waited) + " s of it waiting for a core) to " +
                               std::to_string((long long)(to * 1000 + steadyMsMinusWall)));
    };
    double lastWrite = ModifiedSeconds(a_.status());
    while (!stop_) {
      const double write = ModifiedSeconds(a_.status());
      if (write != lastWrite) {
        if (lastWrite > 0 && write > 0) silence(lastWrite, write);
        lastWrite = write;
        waitedAtLastWrite = test::MainThreadRunQueueWaitMs(a_.pid);
      }
      const StatusLook now = Look(a_.status());
      if (now.state != kInstanceActive) Note("active instance in state " + std::to_string(now.state));
      const int partner = Look(b_.status()).state;
      if (partner != kInstanceStandby) Note("partner in state " + std::to_string(partner));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The write that ends the watch counts as well: a file that has stood still since.
    const double now = duration<double>(system_clock::now().time_since_epoch()).count();
    if (lastWrite > 0) silence(lastWrite, now);
  }
  void WatchWindows() {
    while (!stop_) {
      for (pid_t pid : {a_.pid, b_.pid}) {
        const std::vector<std::string> windows = test::LookForWindows(pid, ".", 5000, false).windows;
        if (windows.size() > 1) {
          std::string names;
          for (const std::string& w : windows) names += " [" + sim::RunProgram({"xdotool", "getwindowname", w}, 5000).output + "]";
          Note("process " + std::to_string(pid) + " shows " + std::to_string(windows.size()) + " windows:" + names);
        }
      }
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(problems_.begin(), problems_.end(), what) == problems_.end()) problems_.push_back(what);
  }
  const Instance& a_;
  const Instance& b_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> problems_;
  std::thread files_, windows_;
};

// The live records of an installation's call error file: identity and result code.
std::vector<std::pair<std::string, int>> ErrorRecordsOf(const Instance& i) {
  const std::string errors = test::ReadFileBytes(i.data() + "/AUTODEMO.ERR");
  std::vector<std::pair<std::string, int>> out;
  for (size_t at = 0; at + errrec::kSize <= errors.size(); at += errrec::kSize) {
    const auto* r = reinterpret_cast<const uint8_t*>(errors.data() + at);
    if (r[errrec::kDeleted] == 0)
      out.emplace_back(std::string(reinterpret_cast<const char*>(r + errrec::kIdentity)), GetI16(r + errrec::kCode));
  }
  return out;
}
std::string Describe(const Instance& i) {
  std::string out = "error records:";
  for (const auto& [id, code] : ErrorRecordsOf(i)) out += " " + id + "/" + std::to_string(code);
  out += "\ndials:";
  for (const Dial& d : Dials(i.trace())) out += " " + std::to_string(d.ms) + ":" + d.number;
  return out + "\nevents:\n" + i.events();
}

TEST_F(UnattendedFailures, FileFailuresNeverStopTheHeartbeatAndAStopEndsACallInOrder) {
  const auto testStart = Clock::now();
  ASSERT_NO_FATAL_FAILURE(Start(a_, kInstanceActive));
  ASSERT_NO_FATAL_FAILURE(Start(b_, kInstanceStandby));
  Watcher watcher(a_, b_);

  // The north reservoir's folder goes read-only while it is being called: from a call of it
  // that is still up, not merely one made (the first may be over before the partner has
  // started on a loaded machine; the next comes 2 minutes later).
  const std::string north = a_.data() + "/RDM00___/RDM00001";
  ASSERT_TRUE(WaitFor([&] { return CallUnderWay(a_.trace(), false) == "5550101"; }, 200))
      << test::ReadFileBytes(a_.trace());
  SetTreeWritable(north, false);
  const auto readOnlyFrom = Clock::now();
  const auto pumpCollected = NewestArchiveWrite(a_.data() + "/RDM00___/RDM00002");
  ::testing::Test::RecordProperty("north_dials_before_read_only", DialsOf(a_.trace(), "5550101") - 1);
  // The pump station (every 5 minutes) is called and collected after the failing call: at
  // once when that was the first round of calls, else at its next round.
  EXPECT_TRUE(WaitFor([&] { return NewestArchiveWrite(a_.data() + "/RDM00___/RDM00002") > pumpCollected; }, 360))
      << Describe(a_);
  ::testing::Test::RecordProperty("seconds_to_pump_station_collected", int(Since(readOnlyFrom)));
  EXPECT_TRUE(WaitFor([&] { return a_.events().find("DM00001") != std::string::npos; }, 10)) << Describe(a_);
  SetTreeWritable(north, true);

  // Then the mirror, the partner's data folder, for three minutes, and for as long after as
  // the north reservoir (every 2 minutes, or 3 after its failed call) takes to be called
  // and collected meanwhile: when its call comes round depends on the calls before it,
  // each at the machine's pace. The longer bound is for a call that never comes.
  const int northDials = DialsOf(a_.trace(), "5550101");
  const auto northCollected = NewestArchiveWrite(north);
  SetTreeWritable(b_.data(), false);
  const auto mirrorReadOnlyFrom = Clock::now();
  std::this_thread::sleep_for(std::chrono::minutes(3));
  auto northCollectedAgain = [&] {
    return DialsOf(a_.trace(), "5550101") > northDials && NewestArchiveWrite(north) > northCollected;
  };
  auto mirrorFailureLogged = [&] {
    const std::string events = a_.events();
    return events.find("Unattended Failure,") != std::string::npos && events.find("mirror") != std::string::npos;
  };
  WaitFor([&] { return northCollectedAgain() && mirrorFailureLogged(); }, 240);
  ::testing::Test::RecordProperty("seconds_mirror_read_only", int(Since(mirrorReadOnlyFrom)));
  SetTreeWritable(b_.data(), true);
  watcher.Stop();
  EXPECT_GT(DialsOf(a_.trace(), "5550101"), northDials) << Describe(a_);
  EXPECT_GT(NewestArchiveWrite(north), northCollected) << Describe(a_);
  const std::string events = a_.events();
  EXPECT_NE(events.find("Unattended Failure,"), std::string::npos) << events;
  EXPECT_NE(events.find("mirror"), std::string::npos) << events;
  ::testing::Test::RecordProperty("longest_status_silence_ms", int(watcher.rawLongestSilence * 1000));
  ::testing::Test::RecordProperty("status_silences_above_1500ms", int(watcher.longSilences.size()));
  std::string silences;
  for (const std::string& s : watcher.longSilences) silences += "\n" + s;
  EXPECT_LE(watcher.longestSilence, 2.0) << "silences above 1.5 s:" << silences << "\n" << Describe(a_);
  const std::vector<std::string> problems = watcher.Problems();
  EXPECT_TRUE(problems.empty()) << problems.front();

  // A stop signal in the middle of a call (one put through to its logger and still up; a
  // busy number's call is over as it begins, so the next answered call is taken): the
  // program ends in order and the partner reads state 0 at once. The stop came from
  // outside, not from the operator: nothing is recorded against the cut call, whose
  // schedule stays as it was for the next start to call it.
  const int dialsBefore = int(Dials(a_.trace()).size());
  std::string number;
  ASSERT_TRUE(WaitFor(
      [&] {
        number = CallUnderWay(a_.trace(), true);
        return !number.empty() && int(Dials(a_.trace()).size()) > dialsBefore;
      },
      200))
      << test::ReadFileBytes(a_.trace());
  ASSERT_EQ(::kill(a_.pid, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return ::waitpid(a_.pid, &status, WNOHANG) == a_.pid; }, 30)) << "still running";
  a_.pid = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(Look(a_.status()).state, kInstanceStopped);
  EXPECT_NE(a_.events().find("Dialhome Shutdown"), std::string::npos) << a_.events();
  const std::string id = "DM0000" + number.substr(number.size() - 1);
  bool recorded = false;
  for (const auto& [who, code] : ErrorRecordsOf(a_)) recorded = recorded || (who == id && code == 5);
  EXPECT_FALSE(recorded) << "the cut call of " << id << " recorded as stopped by the operator\n" << Describe(a_);
  ::testing::Test::RecordProperty("seconds", int(Since(testStart)));
}

// The active one stopped (SIGSTOP) for two minutes beside its partner, then let go on: the
// partner takes over meanwhile and calls what comes due; the resumed one learns that at
// its first tick, before it starts a call of the list it held, and stands by. No logger
// is dialled by both.
TEST_F(UnattendedFailures, AResumedActiveStandsByWithoutDialling) {
  ASSERT_NO_FATAL_FAILURE(Start(a_, kInstanceActive));
  ASSERT_NO_FATAL_FAILURE(Start(b_, kInstanceStandby));
  ASSERT_EQ(::kill(a_.pid, SIGSTOP), 0);
  const auto stopped = Clock::now();
  const size_t partnerDials = Dials(b_.trace()).size();
  EXPECT_TRUE(WaitFor([&] { return Look(b_.status()).state == kInstanceActive; }, 100)) << Describe(b_);
  // Stopped across a whole round of the two-minute logger: it is overdue in the list the
  // stopped one holds.
  std::this_thread::sleep_for(std::chrono::seconds(122) - (Clock::now() - stopped));
  const size_t dials = Dials(a_.trace()).size();
  ASSERT_EQ(::kill(a_.pid, SIGCONT), 0);
  // At its first tick: later by as long as the machine keeps its window thread from a core.
  const auto resumed = Clock::now();
  test::MainThreadWait waited(a_.pid);
  EXPECT_TRUE(WaitFor(
      [&] {
        waited.Sample();
        return Look(a_.status()).state == kInstanceStandby;
      },
      60))
      << Describe(a_);
  EXPECT_LE(Since(resumed), 10 + waited.Ms() / 1000) << Describe(a_);
  // The partner calls what came due while it was active; how soon its modem gets the
  // dial is the machine's pace (the bound is for a partner that never calls). The resumed
  // one dials nothing meanwhile, for 20 s at least.
  const auto standingBy = Clock::now();
  EXPECT_TRUE(WaitFor([&] { return Dials(b_.trace()).size() > partnerDials; }, 120)) << Describe(b_);
  std::this_thread::sleep_for(std::chrono::seconds(20) - (Clock::now() - standingBy));
  EXPECT_EQ(Dials(a_.trace()).size(), dials) << Describe(a_);
  EXPECT_EQ(Look(b_.status()).state, kInstanceActive);
}

}  // namespace
}  // namespace dh
