// Every window template opened by the code that opens it in the program. Shown, and worked
// where its pickers and radio buttons are, none makes the toolkit report anything on the
// standard error (no critical, no warning): a toolkit message means a control was given
// less room than it needs, or was told something it refuses, and is drawn wrong for it.
// And every dialog closes on Esc, as the operator expects of any dialog, from the moment it
// opens. Each walk is made on a bare X server and again under a window manager, which
// frames, places and focuses the windows as the operator's desktop does.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/datectrl.h>
#include <wx/grid.h>
#include <wx/timectrl.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "comms/ui/port_status_bar.h"
#include "dialogs/forced_download.h"
#include "dialogs/ui/call_list_dlg.h"
#include "dialogs/ui/choice_dialogs.h"
#include "dialogs/ui/download_log_dlg.h"
#include "dialogs/ui/download_type_dlg.h"
#include "dialogs/ui/error_table_dlg.h"
#include "dialogs/ui/force_download_dlg.h"
#include "dialogs/ui/help_bar.h"
#include "dialogs/ui/missing_data_report_dlg.h"
#include "dialogs/ui/send_sms_dlg.h"
#include "dialogs/ui/sms_reprocess_dlg.h"
#include "dialogs/ui/stored_sms_dlg.h"
#include "dialogs/ui/window_pieces.h"
#include "shell/call_list.h"
#include "shell/opening_ports.h"
#include "shell/status_monitor.h"
#include "shell/ui/about_dlg.h"
#include "shell/ui/configuration_dlg.h"
#include "shell/ui/logger_image_list.h"
#include "shell/ui/opening_ports_dlg.h"
#include "shell/ui/splash_dlg.h"
#include "shell/ui/status_monitor_dlg.h"
#include "tests/gui/gui_util.h"
#include "tests/gui/screen_shot.h"
#include "tests/gui/toolkit_complaints.h"
#include "tests/gui/window_manager.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

using test::StderrCapture;
using test::ToolkitComplaints;

// Every picker, radio button and check box of a window (and of its panels), enabled and
// shown, so that the operator's ways into them are worked too.
void EnableEverything(wxWindow* w) {
  for (wxWindow* c : w->GetChildren()) {
    if (c->IsTopLevel()) continue;
    if (dynamic_cast<wxDatePickerCtrlBase*>(c) || dynamic_cast<wxTimePickerCtrlBase*>(c) ||
        dynamic_cast<wxRadioButton*>(c) || dynamic_cast<wxCheckBox*>(c))
      c->Enable();
    EnableEverything(c);
  }
}

class EveryTemplateWindow : public test::ShellTest {
 protected:
  EveryTemplateWindow() {
    for (const auto& e : fs::directory_iterator(DH_RUN_DIR))
      if (e.path().extension() == ".xrc") fs::copy_file(e.path(), fs::path(dir_.path()) / e.path().filename());
    Record().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, Folder());
    fs::create_directories(Folder());
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    fs::copy(fs::path(DH_RUN_DIR) / "icons", fs::path(dir_.path()) / "icons");
    // The pictures and texts the installed program shows in its boxes.
    for (const char* name : {"splash.bmp", "techsprt.txt"}) fs::copy_file(fs::path(DH_RUN_DIR) / name, Path(name));
    images_ = std::make_unique<CLoggerImageList>(dir_.path());
    call_.LoggerId = "A001001";
    call_.LoggerName = "North reservoir";
    request_ = MakeDefaultRequest(call_, 1, 0, 1704844800);
    node_.record[errrec::kCurrent] = 1;
    std::memcpy(node_.record.data() + errrec::kIdentity, "A001001", 7);
  }
  ~EveryTemplateWindow() override { SetTexts(nullptr); }
  // What the screen shows of the window, its frame included, for the operator's eye.
  void SaveScreenShot(wxWindow* w, const std::string& name) {
    test::SaveScreenArea(w->GetScreenRect().Inflate(24),
                         std::string(DH_BINARY_DIR) + "/" + name + (underWindowManager_ ? "_wm" : "") + ".png");
  }
  bool underWindowManager_ = false;
  // The walks, made by the tests below with and without a window manager.
  void OpenEveryTemplate();
  void CloseEveryDialogByEsc();
  void WorkTheConfigurationGrid();
  std::string Folder() const { return dir_ / "data"; }

  using Open = std::function<wxWindow*()>;
  // Each template's window, made as the program makes it (not shown yet); a panel's
  // template inside a frame that holds it.
  std::map<int, Open> Openers() {
  // A panel's template inside the window that holds it.
  auto inFrame = [](std::function<void(wxFrame*)> fill) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "holder", wxDefaultPosition, wxSize(900, 600));
    fill(frame);
    return frame;
  };
  return {
      {118, [&] { return new CSplashDlg("Base Station", "Second line", "Third line"); }},
      {131, [&] { return inFrame([&](wxFrame* f) { new CPortStatusBar(f, images_.get(), 0, 0, "", nullptr); }); }},
      {134, [&] { return new CCallListDlg(nullptr, images_.get(), &list_, &run_, callListHost_); }},
      {136, [&] { return new COpeningPortsDlg(nullptr, images_.get(), &openingPorts_, {}); }},
      {189, [&] { return new CErrorTableDlg(nullptr, images_.get(), errorHost_); }},
      {193, [&] { return new CErrorSelectDlg(nullptr, 1, 0); }},
      {194, [&] { return new CForceDownloadDlg(nullptr, images_.get(), &list_, 0, 0, ListStamp{}, {}); }},
      {196, [&] { return new CErrorDetailDlg(nullptr, images_.get(), node_, "No answer", Folder()); }},
      {224, [&] { return new CUnprocessedSMSMessagesDlg(nullptr, images_.get(), &list_, sendHost_,
                                                        [](int, int) { return 1; }); }},
      {225, [&] { return new CSendSMSDlg(nullptr, images_.get(), &list_, sendHost_); }},
      {229, [&] { return new CSelectDownloadTypeDlg(nullptr, &request_, images_.get(), 0); }},
      {230, [&] { return new CSelectSmsDownloadTypeDlg(nullptr, &request_, images_.get(), false, 0); }},
      {243, [&] { return new CBlockDownloadConfirmDlg(nullptr); }},
      {246, [&] { return new CPowerWindowsDlg(nullptr, images_.get(), "A001001", 20); }},
      {255, [&] {
         return inFrame([](wxFrame* f) { new CHelpBar(f, "Help", "Dialhome Help", "Contents", "Search", "Find", "", ""); });
       }},
      {256, [&] { return new CStatusMonitorDlg(nullptr, images_.get(), std::make_unique<CStatusMonitor>(Folder(), "")); }},
      {262, [&] { return new CDownloadedDataLogDlg(nullptr, images_.get()); }},
      {263, [&] { return new CReprocessSMSSelectDlg(nullptr, images_.get(), &list_); }},
      {267, [&] { return new CSMSLoggerCommandListDlg(nullptr, Folder() + "/smscommands.txt"); }},
      {274, [&] { return new CSMSAlllMissingDataReportDlg(nullptr, &list_, images_.get(), reportHost_); }},
      {279, [&] { return new CSMSAlllMissingDataReportConfirmDlg(nullptr, 4); }},
      {292, [&] { return new CUnprocessedSMSExportTypeDlg(nullptr); }},
      {300, [&] { return new CRealTimeDataRequestDlg(nullptr); }},
      {1040, [&]() -> wxWindow* { return MakeTechnicalSupport(nullptr).release(); }},
  };
  }

  CLanguageText texts_;
  RunSettings run_;
  CCallList list_{Folder(), &run_, nullptr};
  std::unique_ptr<CLoggerImageList> images_;
  CallEntry call_;
  ForcedDownloadRequest request_;
  ErrorNode node_;
  SendSmsHost sendHost_;
  MissingDataReportHost reportHost_;
  CallListHost callListHost_;
  ErrorTableHost errorHost_;
  COpeningPorts openingPorts_{&run_};
};

void EveryTemplateWindow::OpenEveryTemplate() {
  const std::map<int, Open> opened = Openers();
  // Templates of pages, opened inside the windows that hold them.
  const std::map<int, int> pages = {{135, 134}, {190, 189}, {290, 224}};

  int checked = 0;
  for (const auto& e : fs::directory_iterator(DH_RUN_DIR)) {
    if (e.path().extension() != ".xrc") continue;
    const int number = std::stoi(e.path().stem().string());
    SCOPED_TRACE("template " + std::to_string(number));
    if (pages.count(number)) {
      EXPECT_TRUE(opened.count(pages.at(number))) << "the window holding the page is opened";
      continue;
    }
    const auto open = opened.find(number);
    ASSERT_NE(open, opened.end()) << "a template nobody here opens";
    StderrCapture capture;
    wxWindow* w = open->second();
    w->Show();
    test::PumpEvents(5);
    EnableEverything(w);
    test::PumpEvents(3);
    // Shown at another size, as the operator's window manager may ask.
    w->SetSize(w->GetSize() + wxSize(40, 30));
    test::PumpEvents(3);
    SaveScreenShot(w, "walk_" + std::to_string(number));
    w->Hide();
    w->Destroy();
    test::PumpEvents(3);
    const std::string text = capture.Text();
    EXPECT_EQ(ToolkitComplaints(text), std::vector<std::string>{}) << text;
    ++checked;
  }
  EXPECT_EQ(checked, int(opened.size())) << "an opener here for a template that is gone";
}

// Esc pressed in every dialog, the pointer over it as the operator's is: a modal dialog
// ends, a window that stays open beside the main window (the Call List, the Error Table)
// goes out of sight.
void EveryTemplateWindow::CloseEveryDialogByEsc() {
  // Not dialogs the operator closes: the port panel and the help panel, the start-up box
  // with its own keys (its tests cover them), and the Opening Ports window, whose one way
  // out is Continue or Abort of the program's start.
  const std::set<int> notClosed = {118, 131, 136, 255};
  const std::set<std::string> modeless = {"template 134", "template 189"};
  wxUIActionSimulator sim;
  auto pressEsc = [&sim](wxWindow* d) {
    // The pointer over the dialog: on a bare X server the keys go where it is.
    sim.MouseMove(d->GetScreenRect().GetPosition() + wxPoint(d->GetSize().x / 2, d->GetSize().y / 2));
    test::PumpEvents(3);
    sim.Char(WXK_ESCAPE);
    test::PumpEvents(5);
  };
  std::vector<std::pair<std::string, Open>> dialogs;
  for (const auto& [number, open] : Openers())
    if (!notClosed.count(number)) dialogs.emplace_back("template " + std::to_string(number), open);
  // The About box: the start-up template with its fields and OK put away.
  dialogs.emplace_back("About", [] {
    auto* about = new CSplashDlg("Base Station", "Second line", "Third line");
    about->SetAboutMode();
    about->AddVersionLine("Tuneboard.DLL", "V1.00");
    return about;
  });
  for (const auto& [name, open] : dialogs) {
    SCOPED_TRACE(name);
    auto* d = dynamic_cast<wxDialog*>(open());
    ASSERT_NE(d, nullptr);
    // The keys go where the focus is: a dialog whose focus rests on none of its controls
    // hears no Esc until the operator clicks into it.
    auto focusInside = [this, d] {
      // A window manager hands the new window the keyboard in its own time: waited for
      // (each round a few milliseconds), so the keys go to the dialog and not to the window
      // before it.
      for (int i = 0; underWindowManager_ && i < 500 && !d->IsActive(); ++i) test::PumpEvents(1);
      if (underWindowManager_) EXPECT_TRUE(d->IsActive()) << "the window manager gave the dialog no keyboard";
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(d->GetHandle()));
      // Typing goes where the cursor is: never into a read-only text (the hint at the top
      // of several dialogs), where it would go nowhere.
      const bool readOnlyText = focus && ((GTK_IS_TEXT_VIEW(focus) && !gtk_text_view_get_editable(GTK_TEXT_VIEW(focus))) ||
                                          (GTK_IS_ENTRY(focus) && !gtk_editable_get_editable(GTK_EDITABLE(focus))));
      EXPECT_FALSE(readOnlyText) << "the dialog opens with the cursor in a read-only text";
      // Send SMS is opened to write a message: the cursor waits in its box.
      if (auto* send = dynamic_cast<CSendSMSDlg*>(d))
        EXPECT_TRUE(focus && (focus == send->message->m_widget || gtk_widget_is_ancestor(focus, send->message->m_widget)))
            << "the cursor is not in the message box";
      return focus && gtk_widget_is_visible(focus);
    };
    if (modeless.count(name)) {
      d->Show();
      test::PumpEvents(5);
      EXPECT_TRUE(focusInside()) << "no control has the focus";
      pressEsc(d);
      EXPECT_FALSE(d->IsShown());
    } else {
      bool stillOpen = false;
      d->CallAfter([&] {
        test::PumpEvents(3);
        EXPECT_TRUE(focusInside()) << "no control has the focus";
        pressEsc(d);
        stillOpen = d->IsModal();
        if (stillOpen) d->EndModal(wxID_CANCEL);
      });
      d->ShowModal();
      EXPECT_FALSE(stillOpen) << "Esc left the dialog open";
    }
    d->Destroy();
    test::PumpEvents(3);
  }
}


// The Configuration dialog's port grid worked as the operator works it: the choosers of
// several rows opened and closed again, then the grid scrolled by the wheel, down and up.
// An edited cell's chooser must not stay behind in the grid: the toolkit moves every child
// of a scrolled window, and complains of each hidden one it is asked to move.
void EveryTemplateWindow::WorkTheConfigurationGrid() {
  for (const bool advanced : {false, true}) {
    SCOPED_TRACE(advanced ? "advanced" : "simple");
    StderrCapture capture;
    wxFrame parent(nullptr, wxID_ANY, "");
    auto* dialog = new CConfigurationDlg(&parent, *config_, advanced, false);
    wxGrid* ports = dialog->Ports();
    ASSERT_NE(ports, nullptr);
    dialog->Show();
    dialog->Raise();
    test::PumpEvents(5);
    wxUIActionSimulator sim;
    constexpr int kBaudColumn = 1, kTypeColumn = 2;
    for (int row = 0; row < 3; ++row) {
      for (const int column : {kTypeColumn, kBaudColumn}) {
        // A click to choose the cell, another to open its chooser; Esc closes it again.
        wxRect cell = ports->CellToRect(row, column);
        cell.SetPosition(ports->GetGridWindow()->ClientToScreen(ports->CalcScrolledPosition(cell.GetPosition())));
        const wxPoint middle(cell.x + cell.width / 2, cell.y + cell.height / 2);
        test::ClickAt(sim, middle);
        test::ClickAt(sim, middle);
        for (int i = 0; i < 50 && !ports->IsCellEditControlShown(); ++i) test::PumpEvents(1);
        EXPECT_TRUE(ports->IsCellEditControlShown()) << "row " << row << " column " << column;
        ports->DisableCellEditControl();
        test::PumpEvents(3);
      }
    }
    // The wheel over the grid, a step at a time (the X server's own wheel buttons, 5 down
    // and 4 up), down to the last port and back.
    sim.MouseMove(ports->GetGridWindow()->GetScreenRect().GetPosition() + wxPoint(30, 30));
    test::PumpEvents(3);
    auto wheel = [&](int button) {
      EXPECT_EQ(std::system(("xdotool click " + std::to_string(button)).c_str()), 0);
      test::PumpEvents(2);
    };
    const int before = ports->GetViewStart().y;
    for (int i = 0; i < 12; ++i) wheel(5);
    EXPECT_GT(ports->GetViewStart().y, before) << "the grid did not scroll";
    SaveScreenShot(dialog, advanced ? "configuration_advanced_scrolled" : "configuration_scrolled");
    for (int i = 0; i < 12; ++i) wheel(4);
    dialog->Hide();
    dialog->Destroy();
    test::PumpEvents(3);
    const std::string text = capture.Text();
    EXPECT_EQ(ToolkitComplaints(text), std::vector<std::string>{}) << text;
  }
}

TEST_F(EveryTemplateWindow, EveryTemplateOpensWithoutAToolkitComplaint) { OpenEveryTemplate(); }
TEST_F(EveryTemplateWindow, EveryDialogClosesOnEsc) { CloseEveryDialogByEsc(); }
TEST_F(EveryTemplateWindow, TheConfigurationGridWorkedWithoutAToolkitComplaint) { WorkTheConfigurationGrid(); }

// The same walks with a window manager on the display.
class EveryTemplateUnderAWindowManager : public EveryTemplateWindow {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.Running()) << manager_.Problem();
    underWindowManager_ = true;
    test::PumpEvents(3);
  }
  test::WindowManager manager_;
};

TEST_F(EveryTemplateUnderAWindowManager, EveryTemplateOpensWithoutAToolkitComplaint) { OpenEveryTemplate(); }
TEST_F(EveryTemplateUnderAWindowManager, EveryDialogClosesOnEsc) { CloseEveryDialogByEsc(); }
TEST_F(EveryTemplateUnderAWindowManager, TheConfigurationGridWorkedWithoutAToolkitComplaint) {
  WorkTheConfigurationGrid();
}

}  // namespace
}  // namespace dh
