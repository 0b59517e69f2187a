#include "shell/status_monitor.h"

#include <filesystem>

#include "core/language_text.h"
#include "platform/bytes.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

class StatusMonitorTest : public test::ShellTest {
 protected:
  StatusMonitorTest() : london_("TZ", "Europe/London") {
    fs::create_directories(data_);
    fs::create_directories(mirror_);
  }
  // A status file written by hand under a file name of our choosing.
  void Put(const std::string& folder, const std::string& fileName, const std::string& identity, int state,
           int32_t time) {
    std::string bytes(kStatusFileSize, '\0');
    bytes.replace(0, identity.size(), identity);
    PutI32(reinterpret_cast<uint8_t*>(&bytes[kStatusTimeOffset]), time);
    PutI16(reinterpret_cast<uint8_t*>(&bytes[kStatusStateOffset]), int16_t(state));
    test::WriteFileBytes(folder + "/" + fileName, bytes);
  }
  static std::vector<std::pair<std::string, int>> States(const std::vector<StatusMonitorRow>& rows) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& r : rows) out.emplace_back(r.identity, r.state);
    return out;
  }
  using States_ = std::vector<std::pair<std::string, int>>;

  test::ScopedEnv london_;
  std::string data_ = dir_.path() + "/data";
  std::string mirror_ = dir_.path() + "/mirror";
};

TEST_F(StatusMonitorTest, StatesFollowTheLivenessRuleAndRowsStayOnceSeen) {
  CStatusMonitor monitor(data_, mirror_);
  monitor.Refresh();
  EXPECT_TRUE(monitor.DataRows().empty());
  EXPECT_TRUE(monitor.MirrorRows().empty());

  const int32_t summer = 1720000000;  // 3 July 2024 09:46:40 UTC
  Put(data_, "AUTOEast.PLS", "East", kInstanceActive, summer);
  Put(data_, "AUTOWest.PLS", "West", kInstanceStandby, summer);
  Put(data_, "AUTOwest2.PLS", "WEST", kInstanceStandby, summer);  // the same site in other case
  // The file name need not be what the identity would give: the file found is watched.
  Put(mirror_, "AUTOold_name.PLS", "North Works", kInstanceCallingOff, summer);
  monitor.Refresh();
  EXPECT_EQ(States(monitor.DataRows()), (States_{{"East", kInstanceUndecided}, {"West", kInstanceStandby}}));
  EXPECT_EQ(States(monitor.MirrorRows()), (States_{{"North Works", kInstanceCallingOff}}));
  EXPECT_EQ(monitor.DataRows()[0].stateText, Txt(1066));
  EXPECT_EQ(monitor.DataRows()[0].image, 0);
  EXPECT_EQ(monitor.DataRows()[1].stateText, Txt(1062));
  EXPECT_EQ(monitor.DataRows()[1].image, 1);
  EXPECT_EQ(monitor.MirrorRows()[0].image, 2);
  // The writer's UTC clock, shown in local (summer) time.
  EXPECT_EQ(monitor.DataRows()[1].timeText.substr(0, 9), "10:46:40 ");

  // The active file keeps changing: active; then it stands still for 90 s: not responding.
  ctx_.Advance(5);
  Put(data_, "AUTOEast.PLS", "East", kInstanceActive, summer + 5);
  monitor.Refresh();
  EXPECT_EQ(monitor.DataRows()[0].state, kInstanceActive);
  EXPECT_EQ(monitor.DataRows()[0].stateText, Txt(1061));
  ctx_.Advance(89);
  monitor.Refresh();
  EXPECT_EQ(monitor.DataRows()[0].state, kInstanceUndecided);
  ctx_.Advance(1);
  monitor.Refresh();
  EXPECT_EQ(monitor.DataRows()[0].state, kInstanceDead);
  EXPECT_EQ(monitor.DataRows()[0].stateText, Txt(1067));

  // A file that goes away keeps its row; with nothing read there is no time to show.
  fs::remove(data_ + "/AUTOWest.PLS");
  fs::remove(data_ + "/AUTOwest2.PLS");
  monitor.Refresh();
  ASSERT_EQ(monitor.DataRows().size(), 2u);
  EXPECT_EQ(monitor.DataRows()[1].state, kInstanceStopped);
  EXPECT_EQ(monitor.DataRows()[1].timeText, "");
}

TEST_F(StatusMonitorTest, WithTheMirrorSwitchOffTheSecondListStaysEmpty) {
  Put(mirror_, "AUTOEast.PLS", "East", kInstanceStandby, 1700000000);
  CStatusMonitor monitor(data_, "");
  monitor.Refresh();
  EXPECT_TRUE(monitor.MirrorRows().empty());
}

}  // namespace
}  // namespace dh
