// The main window worked as an operator works it: its toolbar buttons, menu items and F1
// clicked and pressed, the list windows that replace each other, the help viewer's pages,
// and a configuration change with a list window open.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/wx.h>
#include <wx/html/helpfrm.h>
#include <wx/html/helpwnd.h>
#include <wx/html/htmlwin.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <filesystem>
#include <fstream>
#include <typeinfo>

#include "comms/ui/port_status_bar.h"
#include "dialogs/ui/call_list_dlg.h"
#include "dialogs/ui/download_log_dlg.h"
#include "dialogs/ui/error_table_dlg.h"
#include "dialogs/ui/help_bar.h"
#include "dialogs/ui/missing_data_report_dlg.h"
#include "dialogs/ui/sms_reprocess_dlg.h"
#include "dialogs/ui/stored_sms_dlg.h"
#include "dialogs/ui/window_pieces.h"
#include "messages/ui/brennark_status_dlg.h"
#include "platform/bytes.h"
#include "platform/ui/wx_help_engine.h"
#include "shell/error_file.h"
#include "shell/instance_status_file.h"
#include "shell/startup.h"
#include "shell/ui/about_dlg.h"
#include "shell/ui/dialhome_view.h"
#include "shell/ui/main_frame_window.h"
#include "shell/ui/status_monitor_dlg.h"
#include "tests/gui/gtk_widget_util.h"
#include "tests/gui/gui_util.h"
#include "tests/gui/screen_shot.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

void ClickTool(wxUIActionSimulator& sim, wxFrame* frame, int command) {
  wxToolBar* bar = frame->GetToolBar();
  const int pos = bar->GetToolPos(WxCommandId(command));
  ASSERT_GE(pos, 0) << command;
  GtkToolItem* item = gtk_toolbar_get_nth_item(bar->GTKGetToolbar(), pos);
  ASSERT_NE(item, nullptr) << command;
  test::ClickAt(sim, test::WidgetCentre(GTK_WIDGET(item)));
}

// Each modal window asked for, by its class; each is answered at once (OK for a question
// box, else Cancel).
class ModalLog : public wxModalDialogHook {
 public:
  ModalLog() { Register(); }
  ~ModalLog() override { Unregister(); }
  std::vector<std::string> shown;

 protected:
  int Enter(wxDialog* dialog) override {
    shown.push_back(typeid(*dialog).name());
    return dynamic_cast<wxMessageDialog*>(dialog) ? wxID_OK : wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

std::string Name(const std::type_info& t) { return t.name(); }

class FrameWindows : public test::ShellTest {
 protected:
  FrameWindows() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    for (const auto& e : fs::directory_iterator(DH_RUN_DIR))
      if (e.path().extension() == ".xrc") fs::copy_file(e.path(), fs::path(dir_.path()) / e.path().filename());
    fs::copy(fs::path(DH_RUN_DIR) / "icons", Path("icons"));
    Record().SetText(cfg::kSiteIdentity, 20, "North");
    Record().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, Folder());
    fs::create_directories(Folder());
    ctx_.utc = time(nullptr);
  }
  ~FrameWindows() override {
    SetConfigurationComponent(nullptr);
    SetHelpContextHandler(nullptr);
    if (frame_) frame_->Destroy();
    test::PumpEvents(3);
    SetTexts(nullptr);
  }
  std::string Folder() const { return dir_ / "data"; }
  // The installation's call error file, one current record per logger.
  void WriteErrors(const std::vector<std::string>& loggers, const std::string& folder = "") {
    std::ofstream out((folder.empty() ? Folder() : folder) + "/AUTONorth.ERR", std::ios::binary | std::ios::trunc);
    int32_t t = 1700000000;
    for (const std::string& id : loggers) {
      ErrorRecord b{};
      b[errrec::kCurrent] = 1;
      PutI32(b.data() + errrec::kBaudRate, 9600);
      std::memcpy(b.data() + errrec::kIdentity, id.data(), std::min<size_t>(id.size(), 7));
      PutI32(b.data() + errrec::kLastCallTime, t += 600);
      PutI16(b.data() + errrec::kCode, 3);
      PutI16(b.data() + errrec::kUnitId, int16_t(0x8000));
      out.write(reinterpret_cast<const char*>(b.data()), b.size());
    }
  }
  CMainFrameWindow* Open(bool running, const std::string& programPath = "") {
    frame_ = programPath.empty() ? new CMainFrameWindow() : new CMainFrameWindow(programPath, nullptr, errorFiles_);
    frame_->Show(true);
    if (running) frame_->Core().EnterRunningState();
    test::PumpEvents(5);
    return frame_;
  }
  std::vector<std::string> ErrorRows() {
    std::vector<std::string> ids;
    wxListCtrl* list = frame_->ErrorTableWindow()->Page(0)->List();
    for (long i = 0; i < list->GetItemCount(); ++i) ids.push_back(ToStoredText(list->GetItemText(i, 0)));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  bool Shows(wxWindow* w) { return w && w->IsShown(); }
  // What the screen shows where the window is, the windows over it included.
  void Shot(wxWindow* w, const std::string& name) {
    test::PumpEvents(5);
    test::SaveScreenArea(w->GetScreenRect(), std::string(DH_BINARY_DIR) + "/" + name + ".png");
  }

  CLanguageText texts_;
  CMainFrameWindow* frame_ = nullptr;
  const ErrorFileFactory errorFiles_ = [](const std::string& site, const std::string& folder,
                                          const COfficeNames* offices) -> std::unique_ptr<IFrameErrorFile> {
    return std::make_unique<CErrorFile>(site, folder, offices);
  };
};

TEST_F(FrameWindows, EveryToolAndMenuItemActs) {
  std::vector<int> displays;
  SetConfigurationComponent([&displays](int display, CConfig&, const uint8_t*) {
    displays.push_back(display);
    return 0;
  });
  CMainFrameWindow* frame = Open(true);
  frame->SetSize(900, 600);
  wxUIActionSimulator sim;
  ModalLog modals;
  auto helpShown = [frame] { return frame->HelpBar()->IsShown(); };

  // The toolbar: each list window in turn, the help panel on and off again.
  ClickTool(sim, frame, cmd::kToolCallList);
  EXPECT_TRUE(Shows(frame->CallListWindow()));
  ClickTool(sim, frame, cmd::kToolErrorTable);
  EXPECT_TRUE(Shows(frame->ErrorTableWindow()));
  EXPECT_EQ(frame->CallListWindow(), nullptr) << "the Error Table replaces the Call List";
  ASSERT_FALSE(helpShown());
  ClickTool(sim, frame, cmd::kHelpPanel);
  EXPECT_TRUE(helpShown());
  frame->ErrorTableWindow()->Move(frame->GetScreenRect().GetBottomLeft());
  EXPECT_TRUE(frame->GetToolBar()->GetToolState(WxCommandId(cmd::kHelpPanel)));
  EXPECT_TRUE(frame->GetMenuBar()->IsChecked(WxCommandId(cmd::kHelpTopics)));
  Shot(frame, "frame_help_panel");
  ClickTool(sim, frame, cmd::kHelpPanel);
  EXPECT_FALSE(helpShown());

  // Every item of the Options, Configure and Help menus.
  struct Case {
    int command;
    std::string modal;             // the modal window it shows, if any
    std::function<bool()> acted;  // else what it changed
  } cases[] = {
      {cmd::kCallList, "", [frame] { return frame->CallListWindow() && frame->CallListWindow()->IsShown(); }},
      {cmd::kErrorTable, "", [frame] { return frame->ErrorTableWindow() && !frame->CallListWindow(); }},
      {cmd::kSmsList, Name(typeid(CUnprocessedSMSMessagesDlg)), {}},
      {cmd::kProcessUnprocessed, "", [frame] { return frame->Core().GetProcessUnprocessed() == 0; }},
      {cmd::kReprocessSms, Name(typeid(CReprocessSMSSelectDlg)), {}},
      {cmd::kRequestMissingSmsData, Name(typeid(CSMSAlllMissingDataReportDlg)), {}},
      {cmd::kStatusMonitor, Name(typeid(CStatusMonitorDlg)), {}},
      {cmd::kDataServerStatus, Name(typeid(CBrennarkStatusDlg)), {}},
      {cmd::kDownloadedDataLog, Name(typeid(CDownloadedDataLogDlg)), {}},
      {cmd::kAbortAllForcedCalls, Name(typeid(wxMessageDialog)),
       [frame] { return frame->Core().Schedule().abortAll; }},
      {cmd::kConfiguration, "", [&displays] { return displays == std::vector<int>{kConfigSimple}; }},
      {cmd::kAdvancedConfiguration, "", [&displays] { return displays.size() == 2 && displays[1] == kConfigAdvanced; }},
      {cmd::kHelpTopics, "", helpShown},
      {cmd::kTechnicalSupport, Name(typeid(CAboutDlg)), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    modals.shown.clear();
    test::ClickMenuItem(sim, frame, c.command);
    test::PumpEvents(3);
    if (!c.modal.empty()) EXPECT_EQ(modals.shown, std::vector<std::string>{c.modal});
    if (c.acted) EXPECT_TRUE(c.acted());
  }

  // File > Exit: the program closes once idle, and the window goes.
  wxWeakRef<wxFrame> alive(frame);
  test::ClickMenuItem(sim, frame, cmd::kExit);
  for (int i = 0; i < 300 && alive; ++i) test::PumpEvents(1);
  EXPECT_FALSE(alive) << "Exit left the window open";
  if (!alive) frame_ = nullptr;
}

// F1 shows and hides the help panel wherever in the main window the operator clicked
// last, whether or not the click left a control with the focus: the empty area under the
// port panels (panels of panels, which take no focus) leaves none.
TEST_F(FrameWindows, F1ActsWhereverTheWindowIsActive) {
  for (size_t slot : {0, 1}) {
    Record().SetU8(cfg::kPortTable + 3 * slot, 1);
    Record().SetU8(cfg::kPortTable + 3 * slot + 2, 21);
  }
  CMainFrameWindow* frame = Open(true);
  frame->SetSize(900, 600);
  test::PumpEvents(5);
  ASSERT_EQ(frame->Panels().size(), 2u);
  wxUIActionSimulator sim;
  const struct {
    const char* where;
    std::function<void()> click;
  } cases[] = {
      {"the empty area under the panels",
       [&] { test::ClickOn(sim, frame->View(), wxPoint(20, frame->View()->GetClientSize().y - 20)); }},
      {"a port panel's list", [&] { test::ClickOn(sim, frame->Panels()[1]->StatusList()); }},
      {"the status bar", [&] { test::ClickOn(sim, frame->GetStatusBar(), wxPoint(10, 6)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    frame->Raise();
    c.click();
    for (bool shown : {true, false}) {
      sim.Char(WXK_F1);
      test::PumpEvents(5);
      EXPECT_EQ(frame->HelpBar()->IsShown(), shown);
      EXPECT_EQ(frame->GetMenuBar()->IsChecked(WxCommandId(cmd::kHelpTopics)), shown);
    }
  }
}

TEST_F(FrameWindows, OneListWindowReplacesTheOtherAndReadsItsFileAgain) {
  WriteErrors({"DM00001"});
  CMainFrameWindow* frame = Open(false);
  wxUIActionSimulator sim;

  // While the ports open the Call List stays shut; the Error Table opens, and shown again
  // after its close it lists the file as it is now.
  ClickTool(sim, frame, cmd::kToolCallList);
  EXPECT_EQ(frame->CallListWindow(), nullptr);
  ClickTool(sim, frame, cmd::kToolErrorTable);
  ASSERT_TRUE(Shows(frame->ErrorTableWindow()));
  EXPECT_EQ(ErrorRows(), std::vector<std::string>{"DM00001"});
  CErrorTableDlg* first = frame->ErrorTableWindow();
  test::ClickOn(sim, first->Control(2));
  EXPECT_FALSE(first->IsShown());
  WriteErrors({"DM00005"});
  ClickTool(sim, frame, cmd::kToolErrorTable);
  EXPECT_EQ(frame->ErrorTableWindow(), first);
  EXPECT_TRUE(first->IsShown());
  EXPECT_EQ(ErrorRows(), std::vector<std::string>{"DM00005"});

  // Running: each replaces the other, and a closed Error Table opens afresh.
  frame->Core().EnterRunningState();
  test::PumpEvents(3);
  ClickTool(sim, frame, cmd::kToolErrorTable);
  ASSERT_TRUE(Shows(frame->ErrorTableWindow()));
  ClickTool(sim, frame, cmd::kToolCallList);
  EXPECT_TRUE(Shows(frame->CallListWindow()));
  EXPECT_EQ(frame->ErrorTableWindow(), nullptr);
  Shot(frame->CallListWindow(), "frame_call_list");
  WriteErrors({"DM00002", "DM00005"});
  ClickTool(sim, frame, cmd::kToolErrorTable);
  EXPECT_EQ(frame->CallListWindow(), nullptr);
  ASSERT_TRUE(Shows(frame->ErrorTableWindow()));
  EXPECT_EQ(ErrorRows(), (std::vector<std::string>{"DM00002", "DM00005"}));
  Shot(frame->ErrorTableWindow(), "frame_error_table");
}

// The viewer takes a new data folder in place, freeing what the Error Table read from:
// the window goes with it, and the one opened next works over the new folder.
TEST_F(FrameWindows, ViewerConfigurationChangeWithTheErrorTableOpen) {
  const std::string other = Path("other");
  fs::create_directories(other);
  for (const std::string& folder : {Folder(), other}) {
    std::string bytes(kStatusFileSize, '\0');
    auto* b = reinterpret_cast<uint8_t*>(bytes.data());
    std::copy_n("North", 5, b);
    PutI32(b + kStatusTimeOffset, uint32_t(ctx_.utc));
    PutI16(b + kStatusStateOffset, int16_t(kInstanceActive));
    test::WriteFileBytes(JoinPath(folder, InstanceStatusFileName("North")), bytes);
  }
  WriteErrors({"DM00001"});
  WriteErrors({"DM00007", "DM00008"}, other);
  SetConfigurationComponent([other](int, CConfig& running, const uint8_t*) {
    CConfig edit(running.GetProgramFolder());
    edit.SetDefaultsAndLoad();
    edit.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, other);
    return edit.Serialize(true);
  });
  ASSERT_EQ(config_->Serialize(true), 1);
  CMainFrameWindow* frame = Open(false, "/opt/dialhome/remotedialhome.exe");
  wxUIActionSimulator sim;
  ClickTool(sim, frame, cmd::kToolErrorTable);
  ASSERT_TRUE(Shows(frame->ErrorTableWindow()));
  EXPECT_EQ(ErrorRows(), std::vector<std::string>{"DM00001"});

  test::ClickMenuItem(sim, frame, cmd::kConfiguration);
  test::PumpEvents(3);
  ASSERT_EQ(Config().GetDataFolder(), other);
  EXPECT_EQ(frame->ErrorTableWindow(), nullptr);

  // Opened again and worked: another computer's file and back, a sort, the details.
  ClickTool(sim, frame, cmd::kToolErrorTable);
  CErrorTableDlg* errors = frame->ErrorTableWindow();
  ASSERT_TRUE(Shows(errors));
  EXPECT_EQ(ErrorRows(), (std::vector<std::string>{"DM00007", "DM00008"}));
  wxControlWithItems* chooser = errors->IdentityChooser();
  if (chooser && chooser->GetCount() > 1) {
    ASSERT_TRUE(test::ChooseByKeys(sim, chooser, 1));
    ASSERT_TRUE(test::ChooseByKeys(sim, chooser, 0));
  }
  test::ClickHeader(sim, errors->Page(0)->List(), 0);
  EXPECT_EQ(ErrorRows(), (std::vector<std::string>{"DM00007", "DM00008"}));
}

// Help for a window opens the help viewer at the window's page, shown as text, not as
// its markup.
TEST_F(FrameWindows, HelpOpensTheWindowsPageRendered) {
  WriteErrors({"DM00001"});
  WxHelpEngine help(DH_RUN_DIR);
  SetHelpContextHandler([&help](int context) { help.ShowContext(context); });
  CMainFrameWindow* frame = Open(true);
  wxUIActionSimulator sim;
  struct Case {
    int tool;
    bool byKey;  // F1 in the window's list, else its Help button
    const char* page;
    const char* text;
  } cases[] = {
      {cmd::kToolErrorTable, true, "errortable.htm", "The Error Table lists every failed call"},
      {cmd::kToolCallList, false, "calllist.htm", "Call List"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    ClickTool(sim, frame, c.tool);
    wxDialog* window = c.tool == cmd::kToolErrorTable ? static_cast<wxDialog*>(frame->ErrorTableWindow())
                                                      : static_cast<wxDialog*>(frame->CallListWindow());
    ASSERT_TRUE(Shows(window));
    if (c.byKey) {
      // Without a window manager the keys go to the window under the pointer.
      wxWindow* list = frame->ErrorTableWindow()->Page(0)->List();
      sim.MouseMove(list->GetScreenRect().GetTopLeft() + wxPoint(10, 30));
      test::PressKey(sim, list, WXK_F1);
    } else {
      test::ClickOn(sim, window->FindWindow(1038));
    }
    test::PumpEvents(10);
    wxHtmlHelpFrame* viewer = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* f = dynamic_cast<wxHtmlHelpFrame*>(w); f && f->IsShown()) viewer = f;
    ASSERT_NE(viewer, nullptr) << "no help viewer";
    wxHtmlWindow* page = viewer->GetHelpWindow()->GetHtmlWindow();
    EXPECT_TRUE(page->GetOpenedPage().EndsWith(c.page)) << page->GetOpenedPage();
    const std::string text = std::string(page->ToText().utf8_str());
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_EQ(text.find('<'), std::string::npos) << "markup shown: " << text;
    if (c.byKey) Shot(viewer, "help_viewer_error_table");
    // Out of the way of the next click on the toolbar.
    viewer->Close();
    test::PumpEvents(5);
  }
}

}  // namespace
}  // namespace dh
