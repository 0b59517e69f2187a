/*
 * Checks the rows, caption and check boxes of the dialog shown while ports open. The constructor
 * builds the rows from the port table, so the ports have to be enabled before it runs. Later calls
 * update a row by its slot, and UpdateForState decides which controls can be used. The dialog
 * works on the caller's run settings through a pointer, and ticking an enabled box changes them at
 * once.
 */
#include "shell/opening_ports.h"

#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

class OpeningPortsTest : public test::ShellTest {
 protected:
  OpeningPortsTest() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
  }
  ~OpeningPortsTest() override { SetTexts(nullptr); }
  // Leaves the baud byte between the two alone, since a row gets its speed from SetRowBaud.
  void EnablePort(int slot, int type) {
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot), 1);
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 2, uint8_t(type));
  }
  CLanguageText texts_;
  RunSettings run_;
};

TEST_F(OpeningPortsTest, RowsByPortType) {
  struct Case {
    int slot, type, image;
    const char* name;
  };
  // Types 0 and 9 are named "Port" and the others here "Comm", both followed by the slot plus one,
  // so slot 31 becomes "Port32".
  const Case cases[] = {{0, 0, 26, "Port1"}, {2, 14, 73, "Comm3"}, {3, 21, 73, "Comm4"}, {4, 15, 150, "Comm5"},
                        {5, 18, 150, "Comm6"}, {6, 19, 153, "Comm7"}, {31, 9, 26, "Port32"}};
  for (const Case& c : cases) EnablePort(c.slot, c.type);
  COpeningPorts dlg(&run_);
  ASSERT_EQ(dlg.Rows().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(dlg.Rows()[i].slot, cases[i].slot);
    EXPECT_EQ(dlg.Rows()[i].image, cases[i].image);
    EXPECT_EQ(dlg.Rows()[i].column0, cases[i].name);
  }
  EXPECT_EQ(dlg.ColumnTwelfths(), (std::vector<double>{2.2, 3.0, 6.6}));
  EXPECT_EQ(dlg.Caption(), "Opening Ports");

  // The first argument is a slot, not a row: slot 4 is row 3 and slot 5 is row 4. A speed of 0
  // leaves the column empty.
  dlg.SetRowBaud(0, 9600);
  dlg.SetRowBaud(2, 0);
  dlg.SetRowStatus(4, "opened");
  dlg.MarkRowFailed(5);
  dlg.SetRowStatus(7, "no such row");  // nothing happens
  EXPECT_EQ(dlg.Rows()[0].column1, "9600 bit/s");
  EXPECT_EQ(dlg.Rows()[1].column1, "");
  EXPECT_EQ(dlg.Rows()[3].column2, "opened");
  EXPECT_EQ(dlg.Rows()[4].image, 27);
}

TEST_F(OpeningPortsTest, NoEnabledPortShowsOneRow) {
  COpeningPorts dlg(&run_);
  ASSERT_EQ(dlg.Rows().size(), 1u);
  EXPECT_EQ(dlg.Rows()[0].image, 27);
  EXPECT_EQ(dlg.Rows()[0].column0, "No ports are enabled");
  EXPECT_EQ(dlg.ColumnTwelfths(), std::vector<double>{11.8});
  // With no port to wait for, Continue becomes usable even in state 255, but the calling group
  // does not.
  dlg.UpdateForState(255);
  EXPECT_TRUE(dlg.IsEnabled(COpeningPorts::kContinue));
  EXPECT_FALSE(dlg.IsEnabled(COpeningPorts::kCallingGroup));
}

TEST_F(OpeningPortsTest, CheckBoxesFollowTheRights) {
  EnablePort(0, 0);
  struct Case {
    uint8_t mayCalling, mayTime;
    bool calling, direct, time;
  };
  // Direct calling has no right of its own and follows the one for calling.
  const Case cases[] = {{1, 1, true, true, true}, {0, 1, false, false, true}, {1, 0, true, true, false},
                        {0, 0, false, false, false}};
  for (const Case& c : cases) {
    RunSettings run;
    // A non-zero start shows the box ticked, and a refused click is then visible as 255 staying in
    // place instead of turning to 0.
    run.calling = 255;
    run.mayChangeCalling = c.mayCalling;
    run.mayChangeLoggerTime = c.mayTime;
    COpeningPorts dlg(&run);
    // Everything stays disabled while ports are opening.
    EXPECT_FALSE(dlg.IsEnabled(COpeningPorts::kCalling));
    EXPECT_FALSE(dlg.IsEnabled(COpeningPorts::kContinue));
    EXPECT_TRUE(dlg.IsChecked(COpeningPorts::kCalling));
    dlg.UpdateForState(2);
    EXPECT_EQ(dlg.Caption(), "All ports opened");
    EXPECT_EQ(dlg.IsEnabled(COpeningPorts::kCalling), c.calling);
    EXPECT_EQ(dlg.IsEnabled(COpeningPorts::kDirect), c.direct);
    EXPECT_EQ(dlg.IsEnabled(COpeningPorts::kUpdateTime), c.time);
    // A disabled box changes nothing; an enabled one writes the run settings.
    dlg.OnCheck(COpeningPorts::kCalling, false);
    EXPECT_EQ(run.calling, c.calling ? 0 : 255);
    dlg.OnCheck(COpeningPorts::kUpdateTime, true);
    EXPECT_EQ(run.updateLoggerTime, c.time ? 1 : 0);
  }
}

TEST_F(OpeningPortsTest, FormerDataServerAddressOpensEachNoteOnce) {
  EnablePort(1, 19);
  EnablePort(2, 19);
  EnablePort(3, 20);
  for (int s : {1, 2, 3})
    Record().SetText(cfg::kServers + cfg::kServerRecordSize * size_t(s), 201, "http://vlnold.example.net/api");
  COpeningPorts dlg(&run_);
  // Three ports have the former address but only two notes are listed, because the two ports of
  // type 19 share one.
  EXPECT_EQ(dlg.Documents(), (std::vector<std::string>{COpeningPorts::kFetchNote, COpeningPorts::kPostNote}));
  ASSERT_EQ(dlg.Rows().size(), 4u);
  // The fourth row is an extra one placed ahead of the ports; it belongs to no slot, hence -1.
  EXPECT_EQ(dlg.Rows()[0].slot, -1);
  EXPECT_EQ(dlg.Rows()[0].image, 50);
}

}  // namespace
}  // namespace dh
