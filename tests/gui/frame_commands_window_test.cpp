// The main window's menus and toolbar as the commands stand, and the Status Monitor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/wx.h>
#include <wx/testing.h>

#include <filesystem>

#include "core/language_text.h"
#include "core/user_rights.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "shell/frame_commands.h"
#include "shell/instance_status_file.h"
#include "shell/startup.h"
#include "shell/ui/configuration_dlg.h"
#include "shell/ui/main_frame_window.h"
#include "shell/ui/status_monitor_dlg.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// The text goes back to single-byte Windows-1252, so that a cell can be compared byte for byte
// with what Txt() gives.
std::string Cell(wxListCtrl* list, long row, int column) {
  return std::string(list->GetItemText(row, column).mb_str(wxCSConv(wxFONTENCODING_CP1252)));
}

// GetItem fills in just the fields named by the mask, so without wxLIST_MASK_IMAGE the image index
// would not be fetched. The picture belongs to the row's first column.
int ImageOf(wxListCtrl* list, long row) {
  wxListItem item;
  item.SetId(row);
  item.SetColumn(0);
  item.SetMask(wxLIST_MASK_IMAGE);
  list->GetItem(item);
  return item.GetImage();
}

// Fixture for the window tests: the standard texts are set for as long as it lives, and
// ARGV_PROBE_OUT names a file in the test's own folder. A program started by the window inherits
// that variable and so leaves its record where the test looks for it.
class FrameCommandsWindow : public test::ShellTest {
 protected:
  FrameCommandsWindow() : probeOut_("ARGV_PROBE_OUT", Path("probe.out").c_str()) {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    fs::copy_file(fs::path(DH_RUN_DIR) / "256.xrc", fs::path(dir_.path()) / "256.xrc");
  }
  // SetTexts was given the address of a member, so the pointer is cleared here, before texts_
  // itself is destroyed.
  ~FrameCommandsWindow() override { SetTexts(nullptr); }
  std::string Label(wxMenuBar* bar, int command) {
    return std::string(bar->GetLabel(WxCommandId(command)).mb_str(wxCSConv(wxFONTENCODING_CP1252)));
  }
  // Writes one installation's status file: zero bytes throughout except the identity at the start
  // and the time and state at their offsets. The file name comes from the identity, so two
  // identities can share a folder, while one identity written to two folders gets the same name in
  // both.
  void PutStatus(const std::string& folder, const std::string& identity, int state, int32_t time) {
    std::string bytes(kStatusFileSize, '\0');
    // As many bytes are replaced as are put in, so the length stays kStatusFileSize and the
    // offsets used below still hold.
    bytes.replace(0, identity.size(), identity);
    PutI32(reinterpret_cast<uint8_t*>(&bytes[kStatusTimeOffset]), time);
    PutI16(reinterpret_cast<uint8_t*>(&bytes[kStatusStateOffset]), int16_t(state));
    fs::create_directories(folder);
    test::WriteFileBytes(JoinPath(folder, InstanceStatusFileName(identity)), bytes);
  }

  CLanguageText texts_;
  test::ScopedEnv probeOut_;
};

TEST_F(FrameCommandsWindow, MenusOfferWhatIsBuiltAllowedAndInstalled) {
  // One companion program is installed: its Start entry alone is enabled.
  fs::copy_file(DH_TOOLS_DIR "/argv_probe", Path("dataview.exe"));
  fs::copy(fs::path(DH_RUN_DIR) / "icons", Path("icons"), fs::copy_options::recursive);
  auto* frame = new CMainFrameWindow();
  frame->Show(true);
  test::PumpEvents(5);
  wxMenuBar* bar = frame->GetMenuBar();
  // This has to stop the test on failure, since the loop below reads five menus by index.
  ASSERT_EQ(bar->GetMenuCount(), 5u);
  std::vector<std::string> tops;
  for (size_t i = 0; i < 5; ++i) tops.push_back(std::string(bar->GetMenuLabelText(i).mb_str()));
  EXPECT_EQ(tops, (std::vector<std::string>{"File", "Options", "Configure", "Start", "Help"}));

  for (int command : StartMenuCommands()) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Label(bar, command), Txt(CompanionKeyOfCommand(command)));
    EXPECT_EQ(bar->IsEnabled(WxCommandId(command)), command == 32794);  // key 137, dataview.exe
  }
  struct Item {
    int command;
    bool enabled;
  } items[] = {{cmd::kExit, true},           {cmd::kAbout, true},
               {cmd::kStatusMonitor, true},  {cmd::kAbortAllForcedCalls, true},
               {cmd::kProcessUnprocessed, true}, {cmd::kCallList, true},
               {cmd::kErrorTable, true},    {cmd::kSmsList, true},
               {cmd::kReprocessSms, true},  {cmd::kRequestMissingSmsData, true},
               {cmd::kDataServerStatus, true}, {cmd::kDownloadedDataLog, true},
               {cmd::kConfiguration, true},  {cmd::kTechnicalSupport, true},
               {cmd::kHelpTopics, true}};
  for (const Item& i : items) EXPECT_EQ(bar->IsEnabled(WxCommandId(i.command)), i.enabled) << i.command;
  // The pictured items.
  for (int command : {cmd::kCallList, cmd::kErrorTable, cmd::kSmsList, cmd::kConfiguration}) {
    wxMenuItem* item = bar->FindItem(WxCommandId(command));
    ASSERT_NE(item, nullptr) << command;
    EXPECT_TRUE(item->GetBitmap().IsOk()) << command;
  }
  // The Call List's picture is its own: a blue mark at (4, 4).
  const wxImage callList = bar->FindItem(WxCommandId(cmd::kCallList))->GetBitmap().ConvertToImage();
  EXPECT_EQ(wxColour(callList.GetRed(4, 4), callList.GetGreen(4, 4), callList.GetBlue(4, 4)), wxColour(30, 90, 200));
  for (int tool : {cmd::kToolCallList, cmd::kToolErrorTable, cmd::kHelpPanel})
    EXPECT_TRUE(frame->GetToolBar()->GetToolEnabled(WxCommandId(tool))) << tool;

  // Without right (4,9) Abort All Forced Calls greys.
  frame->ApplyMenuRights(true, false);
  // Between this call and the next one just the second argument differs, so that argument is the
  // one which governs this entry.
  EXPECT_FALSE(bar->IsEnabled(WxCommandId(cmd::kAbortAllForcedCalls)));
  frame->ApplyMenuRights(true, true);

  // Process Unprocessed Messages switches the option and its tick.
  ASSERT_EQ(frame->Core().GetProcessUnprocessed(), 1);
  // An event sent by hand does not flip a check item as a real click would, so a change of the
  // tick has to come from the window's own handling of the command. The option stands at 1
  // beforehand, hence one command must bring it to 0.
  wxCommandEvent toggle(wxEVT_MENU, WxCommandId(cmd::kProcessUnprocessed));
  frame->ProcessWindowEvent(toggle);
  EXPECT_EQ(frame->Core().GetProcessUnprocessed(), 0);
  EXPECT_FALSE(bar->IsChecked(WxCommandId(cmd::kProcessUnprocessed)));

  // The Start entry starts the program with the logged-on user.
  CUserRights rights;
  rights.SetName("ann");
  rights.SetPassword("secret");
  frame->SetUserRights(&rights);
  wxCommandEvent start(wxEVT_MENU, WxCommandId(32794));
  frame->ProcessWindowEvent(start);
  // The companion is a process of its own and writes its record in its own time. The wait ends as
  // soon as the file exists and gives up after 500 rounds of 10 ms, about five seconds. No events
  // are pumped meanwhile, so the start must not depend on the window's event loop going round.
  for (int i = 0; i < 500 && !fs::exists(Path("probe.out")); ++i) wxMilliSleep(10);
  const std::string probe = test::ReadFileBytes(Path("probe.out"));
  // The user's name has to arrive as an argument, while no command line entry in the record may
  // begin with the password.
  EXPECT_NE(probe.find("arg\tusername=ann\n"), std::string::npos) << probe;
  EXPECT_EQ(probe.find("cmdline\tpassword"), std::string::npos) << probe;
  // The window was given the address of a local object, so it is taken away again before the
  // window is torn down.
  frame->SetUserRights(nullptr);
  // Destroy on a top-level window just marks it for deletion. The events pumped afterwards give
  // the loop its chance to delete it while the fixture's texts are still set.
  frame->Destroy();
  test::PumpEvents(2);
}

// Three status files are laid out, two in the data folder and one in the mirror, and each list
// must show its own folder alone. North Works is in both with different states, so a mix-up of the
// folders would show in the state column.
TEST_F(FrameCommandsWindow, StatusMonitorListsBothFolders) {
  const std::string data = dir_.path() + "/data", mirror = dir_.path() + "/mirror";
  PutStatus(data, "North Works", kInstanceStandby, 1700000000);
  PutStatus(data, "South Works", kInstanceCallingOff, 1700000000);
  PutStatus(mirror, "North Works", kInstanceStopped, 1700000000);
  // The images are numbered in the order they are added: green 0, yellow 1, red 2. The list stays
  // the test's own and serves both dialogs, so it must outlive them.
  wxImageList images(16, 16, true, 3);
  for (const wxColour& c : {*wxGREEN, *wxYELLOW, *wxRED}) {
    wxImage square(16, 16);
    square.SetRGB(wxRect(0, 0, 16, 16), c.Red(), c.Green(), c.Blue());
    images.Add(wxBitmap(square));
  }
  auto* dialog = new CStatusMonitorDlg(nullptr, &images, std::make_unique<CStatusMonitor>(data, mirror));
  dialog->Show(true);
  test::PumpEvents(5);
  EXPECT_EQ(std::string(dialog->GetTitle().mb_str()), Txt(1055));
  wxListCtrl* own = dialog->DataList();
  ASSERT_EQ(own->GetItemCount(), 2);
  EXPECT_EQ(Cell(own, 0, 0), "North Works");
  EXPECT_EQ(Cell(own, 0, 1), Txt(1062));
  // Standby takes image 1, the yellow square; calling off, in the next row, takes image 2, the red
  // one.
  EXPECT_EQ(ImageOf(own, 0), 1);
  EXPECT_EQ(Cell(own, 1, 1), Txt(1065));
  EXPECT_EQ(ImageOf(own, 1), 2);
  // 1700000000 leaves 80000 seconds over whole days, which is 22 hours, 13 minutes and 20 seconds.
  // The comparison takes nine characters, the clock and the blank after it, and leaves the rest of
  // the cell open.
  EXPECT_EQ(Cell(own, 0, 2).substr(0, 9), "22:13:20 ");  // the writer's clock in local time (UTC here)
  ASSERT_EQ(dialog->MirrorList()->GetItemCount(), 1);
  EXPECT_EQ(Cell(dialog->MirrorList(), 0, 1), Txt(1064));
  // A picture is saved just when DH_SCREENSHOTS names a folder; no check depends on it.
  if (const char* shots = getenv("DH_SCREENSHOTS")) test::GrabClient(dialog).SaveFile(std::string(shots) + "/status_monitor.png", wxBITMAP_TYPE_PNG);
  dialog->Destroy();
  test::PumpEvents(2);

  // With the mirror switch off the second list stays empty under text 319.
  auto* off = new CStatusMonitorDlg(nullptr, &images, std::make_unique<CStatusMonitor>(data, ""));
  off->Show(true);
  test::PumpEvents(2);
  EXPECT_EQ(off->MirrorList()->GetItemCount(), 0);
  EXPECT_EQ(std::string(off->MirrorPath()->GetLabel().mb_str()), Txt(319));
  off->Destroy();
  test::PumpEvents(2);
}

// The Configuration commands with a scripted configuration component that edits the file.
class ConfigurationCommands : public FrameCommandsWindow {
 protected:
  // The identity "North" is written to the file as well as held in the running record, so the
  // scripted component, which loads the file afresh, starts from the same settings as the program.
  ConfigurationCommands() {
    Record().SetText(cfg::kSiteIdentity, 20, "North");
    fs::create_directories(config_->GetDataFolder());
    EXPECT_EQ(config_->Serialize(true), 1);
  }
  // The component's function holds a pointer to this fixture and must not stay registered once the
  // fixture is gone.
  ~ConfigurationCommands() override { SetConfigurationComponent(nullptr); }
  // The component changes the file as given and answers that it saved.
  void Component(std::function<void(ConfigRecord&)> change) {
    // The edit is made on a second CConfig loaded from the file; the running one serves just to
    // name the folder. Whatever later shows in Record() was therefore taken over by the window,
    // not put there by the component. `change` is captured by copy because it runs later, when a
    // command opens the configuration.
    SetConfigurationComponent([this, change](int display, CConfig& running, const uint8_t*) {
      displays_.push_back(display);
      CConfig edit(running.GetProgramFolder());
      edit.SetDefaultsAndLoad();
      change(edit.GetRecord());
      return edit.Serialize(true);
    });
  }
  // Gives a shown window in the running state with calling active. The restart handler merely
  // notes the path, so no program is really started. The caller must destroy the window.
  CMainFrameWindow* Running() {
    auto* frame = new CMainFrameWindow();
    frame->Show(true);
    frame->Core().EnterRunningState();
    RunSettings s = frame->Core().GetRunSettings();
    s.calling = kCallingActive;
    frame->Core().SetRunSettings(s);
    frame->SetRestartHandler([this](const std::string& path) { restartPath_ = path; });
    return frame;
  }
  // The handler runs inside this call, so any question it asks is shown and answered before the
  // call returns. That is why wxTEST_DIALOG can be wrapped around it.
  static void Command(wxWindow* frame, int command) {
    wxCommandEvent e(wxEVT_MENU, WxCommandId(command));
    frame->ProcessWindowEvent(e);
  }

  std::vector<int> displays_;
  std::string restartPath_;
};

// Three edits are made in turn on one window: a modem text that needs no restart, an identity
// whose restart is declined, and an identity whose restart is accepted. The running record and
// closeRequested tell the outcomes apart.
TEST_F(ConfigurationCommands, ModemTextAppliesInPlaceAndSiteIdentityAsksForARestart) {
  CMainFrameWindow* frame = Running();
  const wxString title = frame->GetTitle();

  // A modem text: taken at once, no question, calling kept.
  Component([](ConfigRecord& r) { r.SetText(cfg::kModemTable + 1, 39, "ATZ&F"); });
  Command(frame, cmd::kAdvancedConfiguration);
  EXPECT_EQ(displays_, (std::vector<int>{kConfigAdvanced}));
  EXPECT_EQ(Record().Text(cfg::kModemTable + 1, 39), "ATZ&F");
  EXPECT_EQ(frame->Core().GetRunSettings().calling, kCallingActive);
  EXPECT_FALSE(frame->Core().Schedule().closeRequested);

  // The site identity: the program asks to start again; Cancel keeps it running as it was.
  Component([](ConfigRecord& r) { r.SetText(cfg::kSiteIdentity, 20, "South"); });
  // The dialogs are expected in this order: Cancel to the question, then OK to the notice that
  // follows it.
  wxTEST_DIALOG(Command(frame, cmd::kConfiguration),
                wxExpectModal<wxMessageDialog>(wxCANCEL).Describe("restart now?"),
                wxExpectModal<wxMessageDialog>(wxOK).Describe("goes on with the old settings"));
  EXPECT_EQ(displays_.back(), kConfigSimple);
  EXPECT_EQ(frame->GetTitle(), title);
  // The component has saved "South", yet the running record keeps the old identity. The next edit
  // uses a third name, "West", so it differs from both.
  EXPECT_EQ(Record().Text(cfg::kSiteIdentity, 20), "North");
  EXPECT_FALSE(frame->Core().Schedule().closeRequested);
  EXPECT_TRUE(restartPath_.empty());

  // OK: the program's own file is to be started once this one has closed.
  const std::string program = Path("dialhome");
  // The restart needs a real file to start, so one is written and made executable; the next test
  // points programPath at a missing file and gets an error message instead.
  test::WriteFileBytes(program, "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  ctx_.programPath = program;
  Component([](ConfigRecord& r) { r.SetText(cfg::kSiteIdentity, 20, "West"); });
  wxTEST_DIALOG(Command(frame, cmd::kConfiguration), wxExpectModal<wxMessageDialog>(wxOK).Describe("restart now?"));
  EXPECT_EQ(restartPath_, program);
  EXPECT_TRUE(frame->Core().Schedule().closeRequested);
  frame->Destroy();
  test::PumpEvents(2);
}

// The restart handler must not be called for a program file that does not exist, but the close is
// requested all the same: the operator has already agreed to it.
TEST_F(ConfigurationCommands, RestartThatCannotHappenIsSaidAndTheProgramStillCloses) {
  CMainFrameWindow* frame = Running();
  ctx_.programPath = Path("gone");
  Component([](ConfigRecord& r) { r.SetText(cfg::kSiteIdentity, 20, "South"); });
  wxTEST_DIALOG(Command(frame, cmd::kConfiguration), wxExpectModal<wxMessageDialog>(wxOK).Describe("restart now?"),
                wxExpectModal<wxMessageDialog>(wxOK).Describe("could not be started"));
  EXPECT_TRUE(restartPath_.empty());
  EXPECT_TRUE(frame->Core().Schedule().closeRequested);
  frame->Destroy();
  test::PumpEvents(2);
}

// EnterRunningState is not called here, so the command must be ignored without the component being
// reached; displays_ would otherwise hold an entry.
TEST_F(ConfigurationCommands, NothingBeforeTheRunningState) {
  auto* frame = new CMainFrameWindow();
  Component([](ConfigRecord&) {});
  Command(frame, cmd::kConfiguration);
  EXPECT_TRUE(displays_.empty());
  frame->Destroy();
  test::PumpEvents(2);
}

TEST_F(ConfigurationCommands, ViewerRebuildsInPlaceOverTheNewDataFolder) {
  // The new data folder holds a serving installation with a GSM port.
  const std::string other = Path("other");
  // The status file is built by hand in a zeroed buffer, so the short texts copied in below are
  // followed by zero bytes without any being written.
  std::string bytes(kStatusFileSize, '\0');
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  std::copy_n("North", 5, b);
  PutI32(b + kStatusTimeOffset, uint32_t(ctx_.utc));
  PutI16(b + kStatusStateOffset, int16_t(kInstanceActive));
  // The port records follow the header one after another. Skipping two of them reaches index 2,
  // which is the slot the panel order and the SMS service request are checked for below.
  std::copy_n("Comm3", 5, b + kStatusHeaderSize + kPortStatusRecordSize * 2);
  b[kStatusHeaderSize + kPortStatusRecordSize * 2 + portrec::kPortType] = 9;
  fs::create_directories(other);
  test::WriteFileBytes(JoinPath(other, InstanceStatusFileName("North")), bytes);

  // The program name passed in makes this window the viewer: the same command now opens
  // kConfigRemoteSimple where the other tests get kConfigSimple. It has no panels until the data
  // folder changes.
  auto* frame = new CMainFrameWindow("/opt/dialhome/remotedialhome.exe", nullptr, nullptr);
  frame->Show(true);
  EXPECT_TRUE(frame->Panels().empty());
  Component([other](ConfigRecord& r) { r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, other); });
  Command(frame, cmd::kConfiguration);
  EXPECT_EQ(displays_, (std::vector<int>{kConfigRemoteSimple}));
  EXPECT_EQ(Config().GetDataFolder(), other);
  EXPECT_EQ(frame->PanelSlotOrder(), (std::vector<int>{2}));
  EXPECT_TRUE(frame->Core().CallList()->PortRequested(kReqSmsService, 2));
  EXPECT_FALSE(frame->Core().Schedule().closeRequested);
  EXPECT_NE(frame->GetTitle().Find(wxString::FromUTF8(other.c_str())), wxNOT_FOUND);
  frame->Destroy();
  test::PumpEvents(2);
}

// The dialog is run twice over one file, first with the ports and then as the viewer. Each round
// must start from what the file holds and save to it, while the running record stays at "North".
TEST_F(ConfigurationCommands, DialogSavesTheFileNotTheRunningConfiguration) {
  Record().SetU8(cfg::kPortTable, 1);
  Record().SetU8(cfg::kPortTable + 2, 10);
  // The port settings have to reach the file, since the dialog shows what is stored there.
  ASSERT_EQ(config_->Serialize(true), 1);
  wxFrame parent(nullptr, wxID_ANY, "");
  for (bool remote : {false, true}) {
    CConfigurationDlg dialog(&parent, *config_, true, remote);
    EXPECT_EQ(dialog.Ports() == nullptr, remote) << "the viewer has no ports";
    // What the file holds, which the first round changed.
    EXPECT_EQ(dialog.SiteIdentity()->GetValue(), remote ? "South" : "North");
    dialog.SiteIdentity()->ChangeValue(remote ? "West" : "South");
    if (!remote) {
      // Named as the texts name them, not by their codes.
      EXPECT_EQ(dialog.Ports()->GetCellValue(0, 1), "300");
      // The type 10 stored above for the first port appears as text 598; the second port, whose
      // type was not set here, shows text 51.
      EXPECT_EQ(dialog.Ports()->GetCellValue(0, 2), FromStoredText(Txt(598)));
      EXPECT_EQ(dialog.Ports()->GetCellValue(1, 2), FromStoredText(Txt(51)));
      dialog.Show();
      test::PumpEvents(5);
      // Saving as PNG needs its handler, which is added just once however often this runs in the
      // program.
      if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
      test::GrabClient(&dialog).SaveFile(std::string(DH_BINARY_DIR) + "/configuration_ports.png", wxBITMAP_TYPE_PNG);
      dialog.Hide();
      dialog.Ports()->SetCellValue(4, 1, "19200");
      dialog.Ports()->SetCellValue(4, 2, FromStoredText(Txt(596)));
      dialog.Ports()->SetCellValue(0, 3, "ATZ");
      dialog.Ports()->SetCellValue(4, 0, "1");
    }
    ASSERT_EQ(dialog.Save(), 1);
    // A fresh configuration is loaded from disk, so the checks see what was really saved and not
    // what the dialog holds in memory.
    CConfig saved(dir_.path());
    saved.SetDefaultsAndLoad();
    EXPECT_EQ(saved.GetRecord().Text(cfg::kSiteIdentity, 20), remote ? "West" : "South");
    // This is checked in both rounds: the viewer has no port table to edit, and its save must
    // still leave the stored ports as they were.
    EXPECT_EQ(saved.GetRecord().U8(cfg::kPortTable + 2), 10) << "the stored port type is kept";
    if (!remote) {
      EXPECT_EQ(saved.GetRecord().Text(cfg::kModemTable + 1, 39), "ATZ");
      // A port takes three bytes in the table: in use, rate code, type. Row 4 therefore starts at
      // byte 12, and its rate and type are at 13 and 14.
      EXPECT_EQ(saved.GetRecord().U8(cfg::kPortTable + 3 * 4), 1);
      EXPECT_EQ(saved.GetRecord().U8(cfg::kPortTable + 3 * 4 + 1), 5) << "19,200 bit/s";
      EXPECT_EQ(saved.GetRecord().U8(cfg::kPortTable + 3 * 4 + 2), 9);
      // The first port's rate was shown as "300" and not touched, so its code 0 must come back as
      // 0.
      EXPECT_EQ(saved.GetRecord().U8(cfg::kPortTable + 1), 0) << "an unchanged rate keeps its code";
    }
    EXPECT_EQ(Record().Text(cfg::kSiteIdentity, 20), "North");
  }
}

}  // namespace
}  // namespace dh
