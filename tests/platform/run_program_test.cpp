// Starting programs: no shell between us and the program, its own process group when asked,
// and a stop that takes the whole group.
#include "platform/run_program.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/test_util.h"

namespace dh {
namespace {

std::optional<int> WaitForExit(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (std::optional<int> s = ProgramExitStatus(pid)) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(RunProgramTest, MissingProgramIsAFailedStart) {
  ProgramStart start;
  start.program = "/no/such/program";
  start.args = {"program"};
  pid_t pid = 0;
  EXPECT_EQ(StartProgram(start, &pid), ENOENT);
  EXPECT_EQ(pid, 0);
  start.args.clear();
  EXPECT_EQ(StartProgram(start, &pid), EINVAL);
}

TEST(RunProgramTest, ArgumentsReachTheProgramAsTheyAre) {
  test::TempDir dir;
  ProgramStart start;
  start.program = "/bin/sh";
  // The script writes its second argument; a shell reading it again would run the command.
  start.args = {"sh", "-c", "printf '%s' \"$1\" > out", "sh", "$(touch pwned); `touch pwned`"};
  start.folder = dir.path();
  start.quietOutput = true;
  pid_t pid = 0;
  ASSERT_EQ(StartProgram(start, &pid), 0);
  EXPECT_EQ(WaitForExit(pid), 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "out"), "$(touch pwned); `touch pwned`");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(RunProgramTest, StopTakesTheWholeGroup) {
  test::TempDir dir;
  ProgramStart start;
  start.program = "/bin/sh";
  // A program that starts one of its own and waits for it.
  start.args = {"sh", "-c", "sleep 60 & echo $! > child; wait"};
  start.folder = dir.path();
  start.ownSession = true;
  start.quietOutput = true;
  start.closeOtherFiles = true;
  pid_t pid = 0;
  ASSERT_EQ(StartProgram(start, &pid), 0);
  EXPECT_EQ(::getpgid(pid), pid);
  std::string child;
  for (int i = 0; i < 500 && child.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    child = test::ReadFileBytes(dir / "child");
  }
  ASSERT_FALSE(child.empty());
  const pid_t grandchild = pid_t(std::stol(child));
  EXPECT_TRUE(IsProgramRunning(pid));

  EXPECT_TRUE(StopProgramGroup(pid));
  EXPECT_EQ(WaitForExit(pid), 128 + SIGKILL);
  EXPECT_FALSE(IsProgramRunning(pid));
  EXPECT_FALSE(StopProgramGroup(pid));
  // The grandchild is not ours to reap: it is dead once it is gone or a zombie.
  auto dead = [grandchild] {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  bool gone = false;
  for (int i = 0; i < 500 && !(gone = dead()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace dh
