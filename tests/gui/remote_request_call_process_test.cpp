// A call asked for from the command line of the remote viewer, carried out by the serving
// program: both real processes on the demonstration site, whose modem and loggers are the
// simulated peers. The request is called once and then deleted from the queue; a later,
// unrelated request does not bring it back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/config.h"
#include "core/record_file.h"
#include "platform/bytes.h"
#include "shell/remote_requests.h"
#include "tests/test_util.h"
#include "tools/sim_common/sim_harness.h"

extern char** environ;

namespace dh {
namespace {

namespace fs = std::filesystem;

// How often the simulated modem dialled a number.
int Dials(const std::string& trace, const std::string& number) {
  std::ifstream f(trace);
  int n = 0;
  for (std::string line; std::getline(f, line);) {
    long long ms = 0;
    char dialled[32] = {};
    if (std::sscanf(line.c_str(), " %lld -- dialling '%31[^']'", &ms, dialled) == 2 && number == dialled) ++n;
  }
  return n;
}

// The live requests of the queue file, by logger identity.
std::vector<std::string> LiveRequests(const std::string& path) {
  const std::string b = test::ReadFileBytes(path);
  std::vector<std::string> ids;
  for (size_t at = 0; at + kRecordFileHeaderSize <= b.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + at);
    const uint32_t length = GetU32(p + 2);
    if (at + kRecordFileHeaderSize + length > b.size()) break;
    if (GetI16(p) == 0 && length == kRemoteRequestSize)
      ids.emplace_back(reinterpret_cast<const char*>(p + kRecordFileHeaderSize + rreq::kId));
    at += kRecordFileHeaderSize + length;
  }
  return ids;
}

bool WaitFor(const std::function<bool()>& holds, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return holds();
}

TEST(RemoteRequestCallProcess, ViewerRequestIsCalledOnceAndDeleted) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  test::TempDir dir;
  const std::string site = dir.path() + "/site";
  const std::string tools = DH_TOOLS_DIR;
  sim::RunResult made = sim::RunProgram({tools + "/demo", "install", site, DH_RUN_DIR}, 60000);
  ASSERT_EQ(made.status, 0) << made.output;

  // Nothing is called by its schedule (calling is off at start) and there is no GSM
  // port: the request is the only call the program makes.
  {
    CConfig c(site);
    c.SetDefaults();
    ASSERT_EQ(c.Serialize(false, site), 1);
    c.GetRecord().SetU8(shellcfg::kCallingOffAtStart, 1);
    c.GetRecord().SetU8(cfg::kPortTable + 3, 0);
    ASSERT_EQ(c.Serialize(true, site), 1);
  }
  // The site's data folder is given relative to its program folder, where the program makes
  // no folders of its own: the queue's folder is laid out as the installation's others are.
  fs::create_directories(site + "/DATA/allusers");

  // The viewer's command line queues a call of the pump station, due a day ago.
  auto viewer = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "-C", site, std::string(DH_BINARY_DIR) + "/remotedialhome.exe"});
    return sim::RunProgram(args, 30000);
  };
  const sim::RunResult queued = viewer({"A", "5", "DM00002"});
  ASSERT_EQ(queued.status, 0) << queued.output;
  const std::string queue = RemoteQueuePath(site + "/DATA");
  ASSERT_EQ(LiveRequests(queue), std::vector<std::string>{"DM00002"});

  // The simulated modem on COM1.
  sim::PeerProcess modem;
  std::string err;
  ASSERT_TRUE(modem.Start("/usr/bin/env",
                          {"-C", site, tools + "/sim_modem", "--script", "peers/sim_modem.options", "--max-seconds",
                           "150"},
                          err))
      << err;
  fs::create_directories(site + "/devices");
  fs::create_symlink(modem.path(), site + "/devices/com1");

  // The serving program in its folder.
  const std::string program = std::string(DH_BINARY_DIR) + "/dialhome";
  const std::string log = dir.path() + "/dialhome.log";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, site.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> args = {program};
  std::vector<char*> argv = sim::ArgvOf(args);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGTERM);
      if (sim::WaitChild(pid, sim::HarnessNowMs() + 10000) == -1) {
        ::kill(pid, SIGKILL);
        sim::WaitChild(pid, sim::HarnessNowMs() + 5000);
      }
    }
  } reap{pid};

  // The ports settle (31 s), the request is read and called, and deleted once the call
  // is collected.
  const std::string trace = site + "/peers/sim_modem.trace";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitFor([&] { return LiveRequests(queue).empty(); }, 100))
      << test::ReadFileBytes(log) << test::ReadFileBytes(trace);
  ::testing::Test::RecordProperty(
      "seconds_to_deletion",
      int(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()));
  EXPECT_EQ(Dials(trace, "5550102"), 1) << test::ReadFileBytes(trace);

  // Another request, due tomorrow: the queue changes and is read again, and the deleted
  // request stays deleted.
  const time_t tomorrow = std::time(nullptr) + 86400;
  tm parts{};
  localtime_r(&tomorrow, &parts);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &parts);
  ASSERT_EQ(viewer({"A", "5", "DM00004", date, "235959"}).status, 0);
  ASSERT_EQ(LiveRequests(queue), std::vector<std::string>{"DM00004"});
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_EQ(Dials(trace, "5550102"), 1) << test::ReadFileBytes(trace);
  EXPECT_EQ(Dials(trace, "5550104"), 0) << "not due yet";
  EXPECT_EQ(LiveRequests(queue), std::vector<std::string>{"DM00004"});
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the program still runs\n" << test::ReadFileBytes(log);
}

}  // namespace
}  // namespace dh
