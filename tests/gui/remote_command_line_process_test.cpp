// The remote viewer started with a call request: the real program under its viewer name
// queues the forced call in its data folder's queue and ends with an exit code that says
// whether it did.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "core/logger_id.h"
#include "platform/bytes.h"
#include "shell/remote_requests.h"
#include "tests/core/config_test_util.h"
#include "tests/shell/frame_schedule_test.h"
#include "tests/gui/process_test_util.h"
#include "tests/test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// Each case runs the real program on one shared installation, then reads the raw queue file back
// to compare the stored fields with the arguments given.
TEST(RemoteCommandLineProcess, QueuesTheCallAndEndsWithItsExitCode) {
  test::ScopedEnv tz("TZ", "UTC");
  test::TempDir dir;
  const std::string folder = dir.path() + "/viewer";
  fs::create_directories(folder);
  for (const auto& e : fs::directory_iterator(DH_RUN_DIR))
    fs::copy(e.path(), fs::path(folder) / e.path().filename(), fs::copy_options::recursive);
  std::string data;
  {
    // The site object lives only in this block. It supplies the data folder path and the
    // configuration written to disk, which must be there before the first run.
    test::FrameInstallation site(folder);
    data = site.DataFolder();
    ASSERT_EQ(site.Config().Serialize(true, folder), 1);
    SetConfig(nullptr);
  }
  auto run = [&](std::vector<std::string> args) {
    const pid_t pid =
        test::StartInFolder(std::string(DH_BINARY_DIR) + "/remotedialhome.exe", args, folder, dir.path() + "/run.log");
    EXPECT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run ended by a signal gives -1, which matches neither expected exit code, so a crash fails
    // the case.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Gives a record only when the file holds exactly one header and one request; a missing file, or
  // one with two requests, gives nothing.
  auto stored = [&]() -> std::optional<RemoteRequestRecord> {
    const std::string bytes = test::ReadFileBytes(RemoteQueuePath(data));
    if (bytes.size() != kRecordFileHeaderSize + kRemoteRequestSize) return std::nullopt;
    RemoteRequestRecord r;
    std::copy(bytes.begin() + long(kRecordFileHeaderSize), bytes.end(), r.begin());
    return r;
  };

  // The date arguments read year, month, day, then hour, minute, second, while PackedTime starts
  // from the seconds: 20240131 235959 is {59, 59, 23, 31, 1, 24}. The date 20241301 has month 13
  // and must be refused.
  struct Case {
    std::vector<std::string> args;
    int exit;
    // Below 0: the command is refused and nothing may be queued.
    int64_t due;  // 0: a day before the run
  } cases[] = {
      {{"A", "5", "ABC1234"}, 0, 0},
      {{"A", "5", "ABC1234", "20240131", "235959"}, 0,
       CLoggerIdCodec::PackedTimeToSeconds(PackedTime{59, 59, 23, 31, 1, 24})},
      {{"A", "5"}, 1, -1},
      {{"X", "5", "ABC1234"}, 1, -1},
      {{"A", "5", "ABC1234", "20241301", "000000"}, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] + " " + std::to_string(c.args.size()) : "");
    // A request left by the previous case would break the one-record size check.
    fs::remove(RemoteQueuePath(data));
    const int64_t before = int64_t(std::time(nullptr));
    EXPECT_EQ(run(c.args), c.exit) << test::ReadFileBytes(dir.path() + "/run.log");
    const auto r = stored();
    if (c.due < 0) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)[rreq::kKind], 'A');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&(*r)[rreq::kId])), "ABC1234");
    EXPECT_EQ(GetI16(&(*r)[rreq::kPriority]), 5);
    const int64_t due = GetI32(&(*r)[rreq::kDue]);
    if (c.due == 0) {
      // The run falls between the two clock readings, so the due time must lie between them less
      // 86400 seconds, with 2 seconds of slack either side.
      EXPECT_GE(due, before - 86400 - 2);
      EXPECT_LE(due, int64_t(std::time(nullptr)) - 86400 + 2);
    } else {
      EXPECT_EQ(due, c.due);
    }
  }
}

}  // namespace
}  // namespace dh
