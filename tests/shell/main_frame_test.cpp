/*
 * Checks how the main frame takes its run mode from the program path, makes channels from the port
 * table, and turns configuration and user rights into run settings. The tests share one
 * configuration record through their fixture, and the port table has to be filled before Create,
 * which asks for a channel per enabled slot. Channels and the error file come from factories given
 * to Create, so no real port is opened. The start-up tests extend the same fixture with user files
 * and databases on disk and drive FinishStartup, which decides whether the frame is released to
 * open its ports.
 */
#include "shell/main_frame.h"

#include <filesystem>

#include "core/language_text.h"
#include "core/named_record_store.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "shell/startup.h"
#include "tests/comms/call_doubles.h"
#include "tests/shell/channel_double.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;

TEST(RunMode, FromTheProgramFileName) {
  struct Case {
    const char* path;
    int mode;
    const char* name;
    bool stress;
  };
  // Letter case is ignored and the stress name is looked for separately from the mode names, so
  // "quorvex.exe-remotedialhome.exe" gives both mode 1 and stress. The name returned is the fixed
  // lower-case one of the mode, not the one passed in: plain quorvex.exe gives mode 0 and
  // "dialhome.exe".
  const Case cases[] = {
      {"/opt/dialhome/dialhome", 0, "dialhome.exe", false},
      {"C:\\Program Files\\Dialhome\\RemoteDialhome.exe", 1, "remotedialhome.exe", false},
      {"/usr/local/bin/remotedialhome.exe", 1, "remotedialhome.exe", false},
      {"/usr/local/bin/DialhomeService.EXE", 2, "dialhomeservice.exe", false},
      {"/usr/local/bin/quorvex.exe", 0, "dialhome.exe", true},
      {"/links/quorvex.exe-remotedialhome.exe", 1, "remotedialhome.exe", true},
      {"./remotedialhome", 0, "dialhome.exe", false},  // the name must hold the whole ".exe" name
  };
  for (const Case& c : cases) {
    const RunModeChoice r = ChooseRunMode(c.path);
    EXPECT_EQ(r.mode, c.mode) << c.path;
    EXPECT_EQ(r.programFileName, c.name) << c.path;
    EXPECT_EQ(r.databaseStress, c.stress) << c.path;
  }
}

// Lets a test choose the pending count the frame starts with: a count of 12 here is what
// GetPendingCount gives after Create.
class CountingErrorFile : public CErrorFileStandIn {
 public:
  long CountCurrent() override { return count; }
  long count = 0;
};

class MainFrameTest : public test::ShellTest {
 protected:
  MainFrameTest() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    // The site name shows up in the frame title and, with its space turned into an underscore, in
    // status file names such as AUTONorth_Works.PLS.
    Record().SetText(cfg::kSiteIdentity, 20, "North Works");
    fs::create_directories(config_->GetDataFolder());
  }
  // Takes the pointer back while texts_ still exists, since a destructor's body runs before the
  // members are destroyed.
  ~MainFrameTest() override { SetTexts(nullptr); }

  // A slot has three bytes in the port table: enabled flag, baud code and type. Slot 3 starts at
  // offset 9, so its type is at offset 11. Code 4 comes out as 9600 and code 5 as 19200.
  void EnablePort(int slot, int type, int baudCode) {
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot), 1);
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 1, uint8_t(baudCode));
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 2, uint8_t(type));
  }
  // Creates the frame with channels that record how they were made.
  std::unique_ptr<CMainFrame> MakeFrame(const std::string& program, long pending = 0) {
    auto frame = std::make_unique<CMainFrame>(program);
    // The first factory copies the settings into made_ before it builds the channel, so made_
    // keeps the order in which the frame asked for channels and can be examined after Create
    // returns.
    frame->Create(
        [this](const CommsChannelSettings& s) {
          made_.push_back(s);
          return std::make_unique<test::ScriptedChannel>(s);
        },
        [pending](const std::string&, const std::string&, const COfficeNames*) {
          // The count is set before the file is handed over, because from then on the frame owns
          // it.
          auto f = std::make_unique<CountingErrorFile>();
          f->count = pending;
          return f;
        });
    return frame;
  }

  CLanguageText texts_{DH_RUN_DIR};
  std::vector<CommsChannelSettings> made_;
};

TEST_F(MainFrameTest, ChannelsForTheEnabledPortSlots) {
  EnablePort(0, 0, 4);
  EnablePort(3, 10, 5);  // an older GSM port: works as type 9
  EnablePort(7, 15, 4);  // no serial port: no baud rate
  // The modem table has 42 bytes per slot, a flag byte followed by the initialisation text. Slot 3
  // starts at offset 126 and its text at 127.
  Record().SetText(cfg::kModemTable + 42 * 3 + 1, 39, "ATZ");
  Record().SetU8(cfg::kModemTable + 42 * 3, 1);
  auto frame = MakeFrame("/opt/dialhome/dialhome", 12);
  // Indexes into made_ follow the order of creation, not the slot number: slots 0, 3 and 7 are
  // entries 0, 1 and 2.
  ASSERT_EQ(made_.size(), 3u);
  EXPECT_EQ(made_[0].portSlot, 0);
  EXPECT_EQ(made_[0].baudRate, 9600);
  EXPECT_EQ(made_[1].portSlot, 3);
  EXPECT_EQ(made_[1].portType, 9);
  EXPECT_EQ(made_[1].baudRate, 19200);
  EXPECT_EQ(made_[1].initText, "ATZ");
  EXPECT_EQ(made_[1].pulseDialling, 1);
  EXPECT_EQ(made_[1].autoAnswer, 1);
  // The frame passes itself to the channel as the keeper of the pending count, together with the
  // error file it owns.
  EXPECT_EQ(made_[1].pendingCount, frame.get());
  EXPECT_EQ(made_[1].errorFile, frame->ErrorFile());
  EXPECT_EQ(made_[2].baudRate, 0);
  // The older type 10 is replaced by 9 in the configuration record itself, not only in the
  // settings handed to the channel.
  EXPECT_EQ(Record().U8(cfg::kPortTable + 3 * 3 + 2), 9);
  EXPECT_EQ(frame->GetPendingCount(), 12);
  EXPECT_NE(frame->Channel(7), nullptr);
  EXPECT_EQ(frame->Channel(1), nullptr);
  EXPECT_EQ(frame->PanelSlots(), (std::vector<int>{0, 3, 7}));
  EXPECT_TRUE(frame->NeedsPanelScrollBar());
}

TEST_F(MainFrameTest, RemoteViewerMakesNoChannelsOrPanels) {
  // With a port enabled, the empty lists below can only come from the run mode, not from an empty
  // port table.
  EnablePort(0, 0, 4);
  auto frame = MakeFrame("/usr/bin/remotedialhome.exe");
  EXPECT_TRUE(made_.empty());
  EXPECT_TRUE(frame->PanelSlots().empty());
  EXPECT_NE(frame->OfficeNames(), nullptr);
  // The release is accepted with 1 in the viewer too, but it leads to no request to open ports.
  EXPECT_EQ(frame->ReleaseForStart(), 1);
  EXPECT_FALSE(frame->IsOpenPortsRequested());
  // The path is worked out before the frame goes, since closing a frame is a moment at which a
  // status file is written.
  const std::string status = config_->GetDataFolder() + "/AUTONorth_Works.PLS";
  frame.reset();
  EXPECT_FALSE(fs::exists(status));  // the viewer writes no state
}

TEST_F(MainFrameTest, TitleAndPaneTexts) {
  auto frame = MakeFrame("/opt/dialhome/dialhome", -3);
  EXPECT_EQ(frame->FrameTitle(), "Dialhome V4.84 - North Works (" + config_->GetDataFolder() + ")");
  EXPECT_EQ(frame->UpdatePendingPane(), "0");  // a negative count becomes 0 when shown
  EXPECT_FALSE(frame->PendingPaneAlert());
  // Showing the count also stored the 0. Two increments therefore give 2; had -3 been kept, they
  // would give -1 and the pane would still show "0".
  frame->IncrementPendingCount();
  frame->IncrementPendingCount();
  EXPECT_EQ(frame->UpdatePendingPane(), "2");
  EXPECT_TRUE(frame->PendingPaneAlert());
  EXPECT_EQ(frame->ModePaneText(), "  Base station");
  Record().SetU8(shellcfg::kModePaneText, 1);
  EXPECT_EQ(frame->ModePaneText(), "  Time");
  EXPECT_EQ(frame->TextPaneText(), "Ready");
  Record().SetU8(cfg::kDateOrder, 0);
  EXPECT_EQ(CMainFrame("x").ClockPaneFormat(), " %d/%m/%y  %H:%M:%S");

  auto viewer = std::make_unique<CMainFrame>("remotedialhome.exe");
  EXPECT_EQ(viewer->FrameTitle().substr(0, 16), "Remote Dialhome ");
  // The stress name decides the start of the title even when the viewer's name is present as well.
  EXPECT_EQ(CMainFrame("quorvex.exe remotedialhome.exe").FrameTitle().substr(0, 8), "Quorvex ");
  EXPECT_EQ(CMainFrame("dialhomeservice.exe").FrameTitle().substr(0, 9), "Dialhome ");
}

TEST_F(MainFrameTest, RunSettingsFromTheConfiguration) {
  struct Case {
    const char* what;
    size_t place;
    uint8_t value;
    RunSettings expected;
  };
  // The expected result for an untouched configuration; each case below sets one byte of the
  // record and changes at most one field of this.
  RunSettings base;
  base.calling = kCallingStandby;
  base.answerIncoming = 1;
  // Works on a copy of base, so one case's change does not carry over into the next.
  auto with = [base](auto change) {
    RunSettings s = base;
    change(s);
    return s;
  };
  // Two of the bytes work in reverse: a 1 in "calling off at start" or "no incoming calls" clears
  // its field. Direct calling is stored as 7 but expected as 1, so the field holds yes or no and
  // not the byte itself.
  const Case cases[] = {
      {"defaults", shellcfg::kCallingOffAtStart, 0, base},
      {"calling off at start", shellcfg::kCallingOffAtStart, 1, with([](RunSettings& s) { s.calling = 0; })},
      {"update logger time", shellcfg::kUpdateLoggerTime, 1, with([](RunSettings& s) { s.updateLoggerTime = 1; })},
      {"no incoming calls", shellcfg::kNoAnswerIncoming, 1, with([](RunSettings& s) { s.answerIncoming = 0; })},
      {"direct calling", shellcfg::kDirectCalling, 7, with([](RunSettings& s) { s.directCalling = 1; })},
      {"newest data", shellcfg::kNewestDataColumn, 1, with([](RunSettings& s) { s.newestData = 1; })},
  };
  for (const Case& c : cases) {
    // Clears the byte set by the case before, so that each case differs from the defaults in one
    // place only.
    config_->SetDefaults();
    Record().SetU8(c.place, c.value);
    CMainFrame frame("dialhome");
    frame.OpenStatusFiles();
    EXPECT_EQ(frame.GetRunSettings(), c.expected) << c.what;
    EXPECT_EQ(frame.PartnerStatusFile(), nullptr) << c.what;
  }
  // The mirror flag brings the partner's status file into being in the mirror folder. Its name
  // holds the default site name, because SetDefaults in the loop has replaced "North Works".
  Record().SetU8(cfg::kMirror, 1);
  CMainFrame frame("dialhome");
  frame.OpenStatusFiles();
  ASSERT_NE(frame.PartnerStatusFile(), nullptr);
  EXPECT_EQ(frame.PartnerStatusFile()->GetPath(), config_->GetMirrorFolder() + "/AUTOBase_Station.PLS");
}

TEST_F(MainFrameTest, RightsDecideCallingAndTheGreyedCommands) {
  auto frame = MakeFrame("dialhome");
  EXPECT_EQ(frame->GetRunSettings().calling, kCallingStandby);
  // The function answers for a pair of module and item, and grants just (4,1) and (4,9). Item 1
  // covers the logger time. Without the right to change calling, the mode itself also drops from
  // standby to off, and the icon follows it.
  auto m = frame->ApplyRights([](int module, int item) { return module == 4 && (item == 1 || item == 9) ? 1 : 0; });
  EXPECT_EQ(frame->GetRunSettings().mayChangeCalling, 0);
  EXPECT_EQ(frame->GetRunSettings().mayChangeLoggerTime, 1);
  EXPECT_EQ(frame->GetRunSettings().calling, kCallingOff);
  EXPECT_EQ(frame->CallingIcon(), kIconCallingOff);
  EXPECT_FALSE(m.reprocessSms);
  EXPECT_TRUE(m.abortAllForcedCalls);
}

TEST_F(MainFrameTest, ChangingCallingTakesBackAssignedEntries) {
  EnablePort(0, 0, 4);
  EnablePort(1, 0, 4);
  auto frame = MakeFrame("dialhome");
  test::RecordingPanel panel0, panel1;
  frame->AttachPanel(0, &panel0);
  frame->AttachPanel(1, &panel1);
  CallEntry a, b;
  // Channel returns the base type; the cast holds because the factory in MakeFrame makes nothing
  // but ScriptedChannel objects.
  static_cast<test::ScriptedChannel*>(frame->Channel(0))->Hold(&a, kCallAssigned);
  static_cast<test::ScriptedChannel*>(frame->Channel(1))->Hold(&b, kCallInProgress);

  RunSettings s = frame->GetRunSettings();
  s.directCalling = 1;  // calling unchanged: nothing taken back
  frame->SetRunSettings(s);
  EXPECT_EQ(frame->Channel(0)->GetCallState(), kCallAssigned);
  EXPECT_EQ(frame->DirectCallingIcon(), kIconDirectOn);

  // A new calling mode takes back an entry that is merely assigned, but lets a call in progress
  // run on: channel 0 loses its entry and its panel goes back to waiting, while channel 1 and its
  // panel stay as they were.
  s.calling = kCallingActive;
  frame->SetRunSettings(s);
  EXPECT_EQ(frame->Channel(0)->GetCallState(), kCallNone);
  EXPECT_EQ(frame->Channel(0)->GetCurrentCall(), nullptr);
  EXPECT_EQ(panel0.activities.back(), "Waiting for calls");
  EXPECT_EQ(frame->Channel(1)->GetCallState(), kCallInProgress);
  EXPECT_TRUE(panel1.activities.empty());
  // The entry b is destroyed before the frame, as it was declared later, so the channel must let
  // go of the pointer first.
  frame->Channel(1)->SetCurrentCall(nullptr);
}

TEST_F(MainFrameTest, PanelsShowTheChannelAndTheHighestSlotsWhenScrolled) {
  EnablePort(1, 0, 4);
  EnablePort(2, 19, 4);
  EnablePort(5, 0, 6);
  EnablePort(9, 9, 8);
  // Server records are indexed by port slot, so this is the address for the data-server port in
  // slot 2.
  Record().SetText(cfg::kServers + cfg::kServerRecordSize * 2, 303, "https://server.example/api/");
  auto frame = MakeFrame("dialhome");
  test::RecordingPanel panel;
  frame->AttachPanel(2, &panel);
  EXPECT_EQ(panel.state, "Data server {https://server.example/api/}");
  // A data-server port has no speed to show, even with baud code 4 in its slot. The modem in slot
  // 5, with code 6, gets 38400 twice.
  EXPECT_EQ(panel.counts, (std::vector<long>{0, 0}));
  test::RecordingPanel modem;
  frame->AttachPanel(5, &modem);
  EXPECT_EQ(modem.counts, (std::vector<long>{38400, 38400}));
  EXPECT_EQ(modem.state, "Modem");

  struct Case {
    int position;
    std::vector<int> shown;
  };
  // The position counts panels, not slots: 1 skips just slot 1, and 3 leaves slot 9 alone.
  // Positions outside the range are brought back into it, so 9 still shows the last panel and -2
  // shows them all.
  const Case cases[] = {{0, {1, 2, 5, 9}}, {1, {2, 5, 9}}, {3, {9}}, {9, {9}}, {-2, {1, 2, 5, 9}}};
  for (const Case& c : cases) EXPECT_EQ(frame->PanelSlotsShownFrom(c.position), c.shown) << c.position;
  frame->DetachPanels();
  EXPECT_EQ(frame->Panel(2), nullptr);
}

TEST_F(MainFrameTest, PortTypeNames) {
  uint8_t* site = Record().data() + cfg::kFtpSites + cfg::kFtpSiteSize * 4;
  std::memcpy(site, "ftp.example", 11);
  SetFtpFolderName(site, "incoming/sms");
  // The import folder is reached by its plain offset with 456 bytes per slot, which for slot 4 is
  // 69498 + 1824 = 71322.
  Record().SetText(69498 + 456 * 4, 260, "/srv/import");
  // The names come from the configuration record, so the frame needs neither Create nor an enabled
  // port.
  CMainFrame frame("dialhome");
  struct Case {
    int type;
    std::string name;
  };
  // Every case asks about slot 4, where the host, FTP folder and import folder were stored above.
  // Host and folder are joined with a backslash whatever separators the folder has, and a type
  // without a name gives "?".
  const Case cases[] = {{0, "Modem"},
                        {7, "Type 99 logger"},
                        {11, "Modem (Type 64 logger)"},
                        {15, "FTP SMS files {ftp.example\\incoming/sms}"},
                        {18, "FTP GPRS files {ftp.example\\incoming/sms}"},
                        {21, "Folder import {/srv/import}"},
                        {22, "?"}};
  for (const Case& c : cases) EXPECT_EQ(frame.GetPortTypeName(c.type, 4), c.name) << c.type;
}

TEST_F(MainFrameTest, ClosingWritesStateZero) {
  auto frame = MakeFrame("dialhome");
  ctx_.utc = 1704844800;
  // State 3 goes in first, so that the 0 read at the end must have been written by closing and not
  // left from a new file.
  frame->OwnStatusFile()->WriteState(3);
  // Taken now, because the status file object goes away with the frame.
  const std::string path = frame->OwnStatusFile()->GetPath();
  frame.reset();
  const std::string bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 19536u);
  // The state is a 16-bit number at byte 28 of the file.
  EXPECT_EQ(GetI16(reinterpret_cast<const uint8_t*>(bytes.data()) + 28), 0);
}

// The result is a text number, and 0 means the control has no tip. For control 255 the first flag
// decides whether there is a tip at all, and the second picks 731 or 732.
TEST(ToolTips, TextsOfTheControls) {
  EXPECT_EQ(CMainFrame::ToolTipText(32775, true, false), 801);
  EXPECT_EQ(CMainFrame::ToolTipText(32776, true, false), 802);
  EXPECT_EQ(CMainFrame::ToolTipText(32771, false, false), 14);
  EXPECT_EQ(CMainFrame::ToolTipText(255, true, false), 731);
  EXPECT_EQ(CMainFrame::ToolTipText(255, true, true), 732);
  EXPECT_EQ(CMainFrame::ToolTipText(255, false, true), 0);
  EXPECT_EQ(CMainFrame::ToolTipText(1, true, true), 0);
}

// ---- start-up after the frame exists --------------------------------------------------------

class ScriptedChooser : public IFolderChooser {
 public:
  // An empty answer plays a cancelled dialog: folder stays untouched, yet the question is still
  // counted.
  bool ChooseFolder(const std::string&, std::string& folder) override {
    ++asked;
    if (answer.empty()) return false;
    folder = answer;
    return true;
  }
  std::string answer;
  int asked = 0;
};

class StartupTest : public MainFrameTest {
 protected:
  StartupTest() {
    InstallLoggerDbHeaderReader();
    logon_ = dir_ / "logon";
    fs::create_directories(logon_);
    Record().SetText(cfg::kLogonPath, 258, logon_);
    ui_.errorBox = [this](const std::string& text, const std::string& caption) { boxes_.push_back(caption + ": " + text); };
    ui_.chooser = &chooser_;
  }
  // The users: "ann" may run the program, "bob" may not.
  void WriteUsers(bool logonRequired) {
    // The ten digits of a rights line stand for items 0 to 9 of module 4, given to user number 1
    // or 2. Bob's 0100000000 lacks item 0, needed to run the program, but has item 1, which allows
    // changing the logger time.
    const std::string cmd = std::string(DH_TOOLS_DIR) + "/userfiles " + logon_ +
                            " <<'EOF'\nuser ann secret1 1\nuser bob secret2 2\nrights 4 1 1100000001\nrights 4 2 0100000000\nEOF\n";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string file = ReadFileBytes(logon_ + "/tarvik.pwd");
    ASSERT_GE(file.size(), 54u);
    // Byte 50 of the password file switches the logon on or off. The size check above keeps this
    // index inside the file.
    file[50] = logonRequired ? 1 : 0;
    test::WriteFileBytes(logon_ + "/tarvik.pwd", file);
  }
  void MakeDatabase(const std::string& folder) {
    fs::create_directories(folder);
    CNamedRecordStore store(folder, kLoggerDbStem);
    ASSERT_EQ(store.Create(4, 3), kRecordOk);
  }

  std::string logon_;
  StartupUi ui_;
  ScriptedChooser chooser_;
  std::vector<std::string> boxes_;
  CUserRights rights_;
};

TEST_F(StartupTest, LogonAndDatabaseTable) {
  struct Case {
    const char* what;
    bool logonRequired;
    const char* name;
    const char* password;
    bool database;
    const char* chosen;  // "" cancels the chooser
    bool result;
    bool errorBox;
    bool released;
  };
  const Case cases[] = {
      {"no logon asked, database there", false, "", "", true, "", true, false, true},
      {"good logon", true, "ann", "secret1", true, "", true, false, true},
      {"user without right (4,0)", true, "bob", "secret2", true, "", false, true, false},
      {"wrong password", true, "ann", "secret2", true, "", false, true, false},
      {"unknown user", true, "eve", "x", true, "", false, true, false},
      {"no database, chooser cancelled", false, "", "", false, "", false, false, false},
      {"no database, a folder chosen", false, "", "", false, "chosen", true, false, true},
  };
  for (const Case& c : cases) {
    boxes_.clear();
    chooser_.asked = 0;
    // A case may leave another data folder in the record, so every round starts from the defaults,
    // and the logon path has to be set again after them.
    config_->SetDefaults();
    Record().SetText(cfg::kLogonPath, 258, logon_);
    // Removes the database of an earlier case, which would otherwise keep the chooser from being
    // asked.
    fs::remove_all(dir_ / "DATA");
    if (c.database) MakeDatabase(dir_ / "DATA");
    const std::string chosen = c.chosen[0] ? dir_ / c.chosen : "";
    if (!chosen.empty()) MakeDatabase(chosen);
    chooser_.answer = chosen;
    WriteUsers(c.logonRequired);
    // Saving and loading again puts the starting state into the file, so that the file checks at
    // the end show what FinishStartup itself saved.
    config_->Serialize(true);
    config_->SetDefaultsAndLoad();

    CUserRights rights;
    CMainFrame frame("dialhome");
    frame.Create(nullptr, nullptr);
    const bool r = FinishStartup(frame, *config_, rights, c.name, c.password, ui_);
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(!boxes_.empty(), c.errorBox) << c.what;
    // A missing right, a wrong password and an unknown name all give this same text; a cancelled
    // chooser ends start-up without any box.
    if (c.errorBox && !boxes_.empty())
      EXPECT_EQ(boxes_[0], "Logon: You do not have the right to run the base station.") << c.what;
    EXPECT_EQ(frame.IsOpenPortsRequested(), c.released) << c.what;
    if (!chosen.empty()) {
      EXPECT_EQ(chooser_.asked, 1) << c.what;
      EXPECT_EQ(config_->GetDataFolder(), chosen) << c.what;
      // A second configuration object reads the file afresh, which shows that the chosen folder
      // was saved and not just kept in memory.
      CConfig reread(dir_.path());
      reread.SetDefaultsAndLoad();
      EXPECT_EQ(reread.GetDataFolder(), chosen) << c.what;
    }
  }
}

TEST_F(StartupTest, RefusedLogonStillSetsTheRights) {
  MakeDatabase(dir_ / "DATA");
  WriteUsers(true);
  config_->SetDefaultsAndLoad();
  // Set after loading, because SetDefaultsAndLoad puts the defaults back into the record.
  Record().SetText(cfg::kLogonPath, 258, logon_);
  CMainFrame frame("dialhome");
  frame.Create(nullptr, nullptr);
  CUserRights rights;
  EXPECT_FALSE(FinishStartup(frame, *config_, rights, "bob", "secret2", ui_));
  // The rights are applied although the result is false: bob has no right to calling, so it is
  // off, while his item 1 still lets him change the logger time.
  EXPECT_EQ(frame.GetRunSettings().mayChangeCalling, 0);
  EXPECT_EQ(frame.GetRunSettings().mayChangeLoggerTime, 1);
  EXPECT_EQ(frame.GetRunSettings().calling, kCallingOff);
}

}  // namespace
}  // namespace dh
