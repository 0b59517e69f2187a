// The window search the process tests use to find a running program's windows, against a
// stand-in for xdotool that answers as the real one does: ids, nothing (status 1), or an
// X error when a window went in the middle of its walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/config_test_util.h"
#include "tests/gui/process_test_util.h"
#include "tests/test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

const char* const kXError =
    "X Error of failed request:  BadWindow (invalid Window parameter)\\n"
    "  Major opcode of failed request:  20 (X_GetProperty)\\n";

// An xdotool on the PATH that gives its scripted answers one per run ("STATUS|OUTPUT", the
// output with \n escapes; the last answer stays), counts its runs and keeps its arguments.
class ScriptedXdotool {
 public:
  explicit ScriptedXdotool(const std::vector<std::string>& answers)
      : path_("PATH", (dir_.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")).c_str()) {
    std::string list;
    for (const std::string& a : answers) list += a + "\n";
    test::WriteFileBytes(dir_.path() + "/answers", list);
    test::WriteFileBytes(dir_.path() + "/xdotool",
                         "#!/bin/sh\n"
                         "dir=$(dirname \"$0\")\n"
                         "echo \"$*\" > \"$dir/args\"\n"
                         "n=$(($(cat \"$dir/count\" 2>/dev/null || echo 0) + 1))\n"
                         "echo $n > \"$dir/count\"\n"
                         "line=$(sed -n \"${n}p\" \"$dir/answers\")\n"
                         "[ -n \"$line\" ] || line=$(tail -n 1 \"$dir/answers\")\n"
                         "printf '%b' \"${line#*|}\"\n"
                         "exit \"${line%%|*}\"\n");
    fs::permissions(dir_.path() + "/xdotool", fs::perms(0755));
  }
  int Runs() const { return std::atoi(test::ReadFileBytes(dir_.path() + "/count").c_str()); }
  std::string Args() const { return test::ReadFileBytes(dir_.path() + "/args"); }

 private:
  test::TempDir dir_;
  test::ScopedEnv path_;
};

TEST(WindowSearch, LooksAgainAfterAnXErrorUntilItsTimeIsUp) {
  const std::string xError = std::string("1|") + kXError;
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    bool untilFound;
    int ms;
    bool whole;
    std::vector<std::string> windows;
    int runs;  // at least
  } cases[] = {
      {"a walk cut by an X error is done again", {xError, "0|123\\n456\\n"}, false, 20000, true, {"123", "456"}, 2},
      // A window that goes after its id was printed: the ids of that walk are not taken.
      {"ids beside an X error are not taken", {"0|123\\n" + std::string(kXError), "0|456\\n"}, false, 20000, true,
       {"456"}, 2},
      {"one look takes none as its answer", {"1|", "0|77\\n"}, false, 20000, true, {}, 1},
      {"a wait looks again until a window comes", {"1|", xError, "0|77\\n"}, true, 20000, true, {"77"}, 3},
      // Never a clean walk: not "no window", so a caller waiting for a window to go waits on.
      {"X errors until the time is up", {xError}, false, 600, false, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedXdotool xdotool(c.answers);
    const test::WindowLook look = test::LookForWindows(4321, "^About", c.ms, c.untilFound);
    EXPECT_EQ(look.whole, c.whole) << look.output;
    EXPECT_EQ(look.windows, c.windows);
    EXPECT_GE(xdotool.Runs(), c.runs);
    if (c.whole) EXPECT_EQ(xdotool.Runs(), c.runs);
    // The process and the title both: xdotool's default takes a window that meets either.
    EXPECT_EQ(xdotool.Args(), "search --all --onlyvisible --pid 4321 --name ^About\n");
  }
}

}  // namespace
}  // namespace dh
