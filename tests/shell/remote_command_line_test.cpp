/*
 * Turns argument lists into remote requests and checks what running them leaves behind. A table
 * passes each list with a fixed clock to ParseRemoteCommandLine and compares the outcome. The
 * second test hands parsed results to RunCommandLineRequest, then reads the exit code, the queue
 * file and the event log.
 */
#include "shell/remote_command_line.h"

#include <filesystem>

#include "core/logger_id.h"
#include "platform/bytes.h"
#include "shell/event_log.h"
#include "shell/remote_requests.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1704844800 + 12 * 3600;  // 10 January 2024 12:00, program seconds

TEST(RemoteCommandLineTest, ArgumentTable) {
  // PackedTime is filled from the second up to a two-digit year, so this is 31 January 2024
  // 23:59:59, the time the table gives as 20240131 235959.
  const int64_t jan31 = CLoggerIdCodec::PackedTimeToSeconds(PackedTime{59, 59, 23, 31, 1, 24});
  const int64_t feb29 = CLoggerIdCodec::PackedTimeToSeconds(PackedTime{0, 0, 0, 29, 2, 24});
  // A refused list still sets commandLineRun; only a well-formed one sets request. Without a date
  // and time the call is due one day before kNow, on 9 January at 12:00, so it is already overdue.
  struct Case {
    std::vector<std::string> args;
    bool run, request;
    std::string id;
    int16_t priority;
    int64_t due;
  } cases[] = {
      {{}, false, false, "", 0, kNow - 86400},
      {{"A", "5", "ABC1234"}, true, true, "ABC1234", 5, kNow - 86400},
      {{"A", "5", "ABC1234", "20240131", "235959"}, true, true, "ABC1234", 5, jan31},
      {{"A", "-3", "ABC1234", "20240229", "000000"}, true, true, "ABC1234", -3, feb29},
      {{"A", "32767", "1"}, true, true, "1", 32767, kNow - 86400},
      {{"A", "5"}, true, false, "", 0, 0},
      {{"X", "5", "ABC1234"}, true, false, "", 0, 0},
      {{"a", "5", "ABC1234"}, true, false, "", 0, 0},
      {{"A", "70000", "ABC1234"}, true, false, "", 0, 0},
      {{"A", "5x", "ABC1234"}, true, false, "", 0, 0},
      {{"A", "", "ABC1234"}, true, false, "", 0, 0},
      {{"A", "5", "ABC12345"}, true, false, "", 0, 0},
      {{"A", "5", ""}, true, false, "", 0, 0},
      {{"A", "5", "ABC1234", "20241301", "120000"}, true, false, "", 0, 0},
      {{"A", "5", "ABC1234", "20230229", "120000"}, true, false, "", 0, 0},
      {{"A", "5", "ABC1234", "2024013", "120000"}, true, false, "", 0, 0},
      {{"A", "5", "ABC1234", "20240131", "246000"}, true, false, "", 0, 0},
      {{"A", "5", "ABC1234", "20240131", "12:00:"}, true, false, "", 0, 0},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += "'" + a + "' ";
    SCOPED_TRACE(joined);
    const RemoteCommandLine r = ParseRemoteCommandLine(c.args, kNow);
    EXPECT_EQ(r.commandLineRun, c.run);
    EXPECT_EQ(r.request, c.request);
    // A refused row ends here, so the id, priority and due values it lists are not expectations.
    if (!c.request) continue;
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.priority, c.priority);
    EXPECT_EQ(r.due, c.due);
  }
}

class RemoteCommandLineRunTest : public test::ShellTest {};

TEST_F(RemoteCommandLineRunTest, TheRunQueuesTheCallOrExitsNonZeroWithAnEventLine) {
  const std::string data = config_->GetDataFolder();
  fs::create_directories(data);
  CEventLog log(dir_.path(), "Site");
  SetEventLog(&log);
  EXPECT_EQ(RunCommandLineRequest(ParseRemoteCommandLine({"A", "5", "ABC1234"}, kNow)), 0);
  const std::string queue = test::ReadFileBytes(RemoteQueuePath(data));
  // Header plus body and nothing more: exactly one record was written.
  ASSERT_EQ(queue.size(), kRecordFileHeaderSize + kRemoteRequestSize);
  const auto* r = reinterpret_cast<const uint8_t*>(queue.data() + kRecordFileHeaderSize);
  EXPECT_EQ(r[rreq::kKind], 'A');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + rreq::kId)), "ABC1234");
  EXPECT_EQ(GetI32(r + rreq::kDue), kNow - 86400);
  EXPECT_EQ(GetI16(r + rreq::kPriority), 5);
  // A queued call writes no event line, so the log file does not exist yet.
  EXPECT_FALSE(fs::exists(log.Path()));

  EXPECT_EQ(RunCommandLineRequest(ParseRemoteCommandLine({"X", "5", "ABC1234"}, kNow)), 1);
  EXPECT_NE(test::ReadFileBytes(log.Path()).find("Remote Request Not Queued,"), std::string::npos);
  // A queue that cannot be written: the data folder is a file.
  fs::remove_all(data);
  test::WriteFileBytes(data, "x");
  EXPECT_EQ(RunCommandLineRequest(ParseRemoteCommandLine({"A", "5", "ABC1234"}, kNow)), 1);
  // log is a local object, so the pointer given to SetEventLog is cleared before it goes out of
  // scope.
  SetEventLog(nullptr);
}

}  // namespace
}  // namespace dh
