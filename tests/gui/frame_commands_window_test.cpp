// The main window's menus and toolbar as the commands stand, and the Status Monitor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/wx.h>

#include <filesystem>

#include "core/user_rights.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "shell/frame_commands.h"
#include "shell/instance_status_file.h"
#include "shell/ui/main_frame_window.h"
#include "shell/ui/status_monitor_dlg.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

std::string Cell(wxListCtrl* list, long row, int column) {
  return std::string(list->GetItemText(row, column).mb_str(wxCSConv(wxFONTENCODING_CP1252)));
}

int ImageOf(wxListCtrl* list, long row) {
  wxListItem item;
  item.SetId(row);
  item.SetColumn(0);
  item.SetMask(wxLIST_MASK_IMAGE);
  list->GetItem(item);
  return item.GetImage();
}

class FrameCommandsWindow : public test::ShellTest {
 protected:
  FrameCommandsWindow() : probeOut_("ARGV_PROBE_OUT", Path("probe.out").c_str()) {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    fs::copy_file(fs::path(DH_RUN_DIR) / "256.xrc", fs::path(dir_.path()) / "256.xrc");
  }
  ~FrameCommandsWindow() override { SetTexts(nullptr); }
  std::string Label(wxMenuBar* bar, int command) {
    return std::string(bar->GetLabel(WxCommandId(command)).mb_str(wxCSConv(wxFONTENCODING_CP1252)));
  }
  void PutStatus(const std::string& folder, const std::string& identity, int state, int32_t time) {
    std::string bytes(kStatusFileSize, '\0');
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
  auto* frame = new CMainFrameWindow();
  frame->Show(true);
  test::PumpEvents(5);
  wxMenuBar* bar = frame->GetMenuBar();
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
               {cmd::kErrorTable, false},    {cmd::kSmsList, false},
               {cmd::kReprocessSms, false},  {cmd::kRequestMissingSmsData, false},
               {cmd::kDataServerStatus, true}, {cmd::kDownloadedDataLog, false},
               {cmd::kConfiguration, false}, {cmd::kTechnicalSupport, false},
               {cmd::kHelpTopics, false}};
  for (const Item& i : items) EXPECT_EQ(bar->IsEnabled(WxCommandId(i.command)), i.enabled) << i.command;
  EXPECT_TRUE(frame->GetToolBar()->GetToolEnabled(cmd::kToolCallList));
  EXPECT_FALSE(frame->GetToolBar()->GetToolEnabled(cmd::kToolErrorTable));

  // Without right (4,9) Abort All Forced Calls greys.
  frame->ApplyMenuRights(true, false);
  EXPECT_FALSE(bar->IsEnabled(WxCommandId(cmd::kAbortAllForcedCalls)));
  frame->ApplyMenuRights(true, true);

  // Process Unprocessed Messages switches the option and its tick.
  ASSERT_EQ(frame->Core().GetProcessUnprocessed(), 1);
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
  for (int i = 0; i < 500 && !fs::exists(Path("probe.out")); ++i) wxMilliSleep(10);
  const std::string probe = test::ReadFileBytes(Path("probe.out"));
  EXPECT_NE(probe.find("arg\tusername=ann\n"), std::string::npos) << probe;
  EXPECT_EQ(probe.find("cmdline\tpassword"), std::string::npos) << probe;
  frame->SetUserRights(nullptr);
  frame->Destroy();
  test::PumpEvents(2);
}

TEST_F(FrameCommandsWindow, StatusMonitorListsBothFolders) {
  const std::string data = dir_.path() + "/data", mirror = dir_.path() + "/mirror";
  PutStatus(data, "North Works", kInstanceStandby, 1700000000);
  PutStatus(data, "South Works", kInstanceCallingOff, 1700000000);
  PutStatus(mirror, "North Works", kInstanceStopped, 1700000000);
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
  EXPECT_EQ(ImageOf(own, 0), 1);
  EXPECT_EQ(Cell(own, 1, 1), Txt(1065));
  EXPECT_EQ(ImageOf(own, 1), 2);
  EXPECT_EQ(Cell(own, 0, 2).substr(0, 9), "22:13:20 ");  // the writer's clock in local time (UTC here)
  ASSERT_EQ(dialog->MirrorList()->GetItemCount(), 1);
  EXPECT_EQ(Cell(dialog->MirrorList(), 0, 1), Txt(1064));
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

}  // namespace
}  // namespace dh
