// Every window template opened by the code that opens it in the program. Shown, and worked
// where its pickers and radio buttons are, none makes the toolkit report anything on the
// standard error (no critical, no warning): a toolkit message means a control was given
// less room than it needs, or was told something it refuses, and is drawn wrong for it.
// And every dialog closes on Esc, as the operator expects of any dialog.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/datectrl.h>
#include <wx/timectrl.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <cstdio>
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
#include "shell/ui/logger_image_list.h"
#include "shell/ui/opening_ports_dlg.h"
#include "shell/ui/splash_dlg.h"
#include "shell/ui/status_monitor_dlg.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// What the process writes to its standard error while it lives: the toolkit's own log
// writer prints its criticals and warnings there, whoever installed the writer.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    Restore();
    std::fclose(file_);
  }
  // Everything written so far; the standard error is the process's own again.
  std::string Text() {
    Restore();
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

// The toolkit's criticals and warnings among what was written ("Gtk-WARNING **: ...",
// "GLib-GObject-CRITICAL **: ...").
std::vector<std::string> ToolkitComplaints(const std::string& text) {
  static const std::regex complaint(R"([A-Za-z-]+-(CRITICAL|WARNING) \*\*)");
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, complaint)) out.push_back(line);
  return out;
}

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
    images_ = std::make_unique<CLoggerImageList>(dir_.path());
    call_.LoggerId = "A001001";
    call_.LoggerName = "North reservoir";
    request_ = MakeDefaultRequest(call_, 1, 0, 1704844800);
    node_.record[errrec::kCurrent] = 1;
    std::memcpy(node_.record.data() + errrec::kIdentity, "A001001", 7);
  }
  ~EveryTemplateWindow() override { SetTexts(nullptr); }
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

TEST_F(EveryTemplateWindow, EveryTemplateOpensWithoutAToolkitComplaint) {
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
TEST_F(EveryTemplateWindow, EveryDialogClosesOnEsc) {
  // Not dialogs the operator closes: the port panel and the help panel, the start-up box
  // with its own keys (its tests cover them), and the Opening Ports window, whose one way
  // out is Continue or Abort of the program's start.
  const std::set<int> notClosed = {118, 131, 136, 255};
  const std::set<int> modeless = {134, 189};
  wxUIActionSimulator sim;
  auto pressEsc = [&sim](wxWindow* d) {
    sim.MouseMove(d->GetScreenRect().GetPosition() + wxPoint(d->GetSize().x / 2, d->GetSize().y / 2));
    test::PumpEvents(3);
    sim.Char(WXK_ESCAPE);
    test::PumpEvents(5);
  };
  for (const auto& [number, open] : Openers()) {
    if (notClosed.count(number)) continue;
    SCOPED_TRACE("template " + std::to_string(number));
    auto* d = dynamic_cast<wxDialog*>(open());
    ASSERT_NE(d, nullptr);
    if (modeless.count(number)) {
      d->Show();
      test::PumpEvents(5);
      pressEsc(d);
      EXPECT_FALSE(d->IsShown());
    } else {
      bool stillOpen = false;
      d->CallAfter([&] {
        test::PumpEvents(3);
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

}  // namespace
}  // namespace dh
