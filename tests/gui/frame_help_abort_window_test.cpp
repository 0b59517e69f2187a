// The main window at its default width with the help panel open while a call runs: every
// port panel keeps its step bar and its Abort button in view beside the help panel, and
// the operator's click on Abort reaches the call.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/dcscreen.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <filesystem>

#include "comms/ui/port_status_bar.h"
#include "dialogs/ui/help_bar.h"
#include "shell/ui/dialhome_view.h"
#include "shell/ui/main_frame_window.h"
#include "tests/gui/gtk_widget_util.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/frame_schedule_test.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
using test::kDay0;

// A playing channel that counts the operator's aborts of its call.
class AbortableChannel : public test::PlayingChannel {
 public:
  using PlayingChannel::PlayingChannel;
  bool RequestTransferAbort() override {
    ++aborts;
    return true;
  }
  int aborts = 0;
};

class FrameHelpAbortWindow : public test::FrameTimeTest {
 protected:
  FrameHelpAbortWindow() : site_(dir_.path()) {
    for (const auto& e : fs::directory_iterator(DH_RUN_DIR))
      if (e.path().extension() == ".xrc") fs::copy_file(e.path(), fs::path(dir_.path()) / e.path().filename());
    fs::copy(fs::path(DH_RUN_DIR) / "icons", fs::path(dir_.path()) / "icons");
    fs::copy_file(fs::path(DH_RUN_DIR) / "Dialhome Help.eng", fs::path(dir_.path()) / "Dialhome Help.eng");
    fs::copy_file(fs::path(DH_RUN_DIR) / "helpbarlogo.bmp", fs::path(dir_.path()) / "helpbarlogo.bmp");
    // Two modem ports: the panels share the window with their scroll bar.
    site_.EnablePort(0, 0);
    site_.EnablePort(1, 0);
    site_.AddLogger({"1000001", "100", int32_t(kDay0 - 10), 86400, 20, 1, ""});
    site_.plays["1000001"].duration = 600;  // the call runs through the test
    SetConfig(&site_.Config());
    frame_ = new CMainFrameWindow(
        dir_.path() + "/dialhome",
        [this](const CommsChannelSettings& s) -> std::unique_ptr<ICommsChannel> {
          auto c = std::make_unique<AbortableChannel>(s, &site_.plays, &site_.starts);
          channels_[s.portSlot] = c.get();
          return c;
        },
        nullptr);
    frame_->Show(true);
    frame_->Core().ReleaseForStart();
    for (int i = 0; i < 40; ++i) Tick();  // the ports open; Continue by itself
    test::PumpEvents(3);
  }
  ~FrameHelpAbortWindow() override {
    frame_->Destroy();
    test::PumpEvents(2);
  }
  void Tick() {
    ctx_.Advance(1000);
    frame_->Core().OnTimer(CMainFrame::kTimerId);
  }
  // The window's own tick, which brings the Abort buttons up to date.
  void WindowTick() {
    wxTimer beat(frame_, CMainFrame::kTimerId);
    wxTimerEvent tick(beat);
    frame_->ProcessWindowEvent(tick);
    test::PumpEvents(3);
  }
  // The panels at several widths of the window, with and without the help panel.
  void CheckPanelsAtEveryWidth(const std::string& shotSuffix);
  int CallingSlot() const {
    for (const auto& [slot, c] : channels_)
      if (c->GetCallState() == kCallInProgress) return slot;
    return -1;
  }

  test::FrameInstallation site_;
  CMainFrameWindow* frame_ = nullptr;
  std::map<int, AbortableChannel*> channels_;
};

TEST_F(FrameHelpAbortWindow, AbortStaysInViewAndWorksWithTheHelpPanelOpen) {
  ASSERT_EQ(frame_->Core().GetPortState(), kPortsRunning);
  ASSERT_EQ(frame_->GetSize(), wxSize(800, 560)) << "the window's default size";
  while (CallingSlot() < 0 && ctx_.UtcNow() < kDay0 + 60) Tick();
  const int slot = CallingSlot();
  ASSERT_GE(slot, 0) << "no call started";

  // The operator opens the help panel from the toolbar.
  wxUIActionSimulator sim;
  frame_->Raise();
  wxToolBar* tools = frame_->GetToolBar();
  GtkToolItem* help = gtk_toolbar_get_nth_item(tools->GTKGetToolbar(), tools->GetToolPos(WxCommandId(cmd::kHelpPanel)));
  ASSERT_NE(help, nullptr);
  test::ClickAt(sim, test::WidgetCentre(GTK_WIDGET(help)));
  ASSERT_TRUE(frame_->HelpBar()->IsShown());
  WindowTick();

  // Every panel's bar and Abort lie whole inside the panel and the window's panel area,
  // clear of the help panel.
  const wxRect area = frame_->View()->GetScreenRect();
  const wxRect helpRect = frame_->HelpBar()->GetScreenRect();
  CPortStatusBar* calling = nullptr;
  for (size_t i = 0; i < frame_->Panels().size(); ++i) {
    CPortStatusBar* panel = frame_->Panels()[i];
    if (frame_->PanelSlotOrder()[i] == slot) calling = panel;
    SCOPED_TRACE("slot " + std::to_string(frame_->PanelSlotOrder()[i]));
    const wxRect inside = panel->GetScreenRect().Intersect(area);
    const struct {
      const char* what;
      wxWindow* control;
    } controls[] = {{"step bar", panel->ProgressBar()},
                    {"Abort", panel->AbortButton()},
                    {"port row", panel->PortList()},
                    {"status row", panel->StatusList()}};
    for (const auto& c : controls) {
      EXPECT_TRUE(c.control->IsShownOnScreen()) << c.what;
      const wxRect r = c.control->GetScreenRect();
      EXPECT_TRUE(inside.Contains(r)) << c.what << " cut off: " << r.x << "+" << r.width << " in " << inside.x << "+"
                                      << inside.width;
      EXPECT_FALSE(r.Intersects(helpRect)) << c.what << " under the help panel";
    }
    EXPECT_FALSE(panel->PortList()->GetRect().Intersects(panel->ProgressBar()->GetRect()));
    EXPECT_FALSE(panel->StatusList()->GetRect().Intersects(panel->AbortButton()->GetRect()));
  }
  ASSERT_NE(calling, nullptr);
  ASSERT_TRUE(calling->AbortButton()->IsEnabled()) << "Abort greyed during the call";

  // A transfer under way on the calling port's bar, and the window as the operator sees it.
  calling->ProgressBar()->Reset(10, nullptr);
  for (int i = 0; i < 4; ++i) calling->ProgressBar()->AppendStep(4, nullptr);
  test::PumpEvents(5);
  {
    const wxRect r = frame_->GetScreenRect();
    wxScreenDC screen;
    wxBitmap shot(r.width, r.height);
    wxMemoryDC copy(shot);
    copy.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
    copy.SelectObject(wxNullBitmap);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    shot.SaveFile(std::string(DH_BINARY_DIR) + "/frame_help_call_abort.png", wxBITMAP_TYPE_PNG);
  }

  // The operator's click on Abort reaches the call, and the panel says so.
  test::ClickOn(sim, calling->AbortButton());
  EXPECT_EQ(channels_[slot]->aborts, 1);
  EXPECT_EQ(calling->StatusList()->GetItemText(0, 1), wxString(Txt(832)));
  EXPECT_TRUE(frame_->HelpBar()->IsShown());
}

// The port panels at the window's default width and at 640 pixels, with and without the
// help panel beside them, during a call: the port's name and the logger's identity show
// whole wherever the row has the room for them, the other columns giving theirs up first.
void FrameHelpAbortWindow::CheckPanelsAtEveryWidth(const std::string& shotSuffix) {
  ASSERT_EQ(frame_->Core().GetPortState(), kPortsRunning);
  while (CallingSlot() < 0 && ctx_.UtcNow() < kDay0 + 60) Tick();
  ASSERT_GE(CallingSlot(), 0) << "no call started";
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  for (const int width : {800, 640}) {
    for (const bool help : {false, true}) {
      SCOPED_TRACE(testing::Message() << width << " px" << (help ? ", help panel open" : ""));
      frame_->SetSize(width, 560);
      frame_->ShowHelpBar(help);
      frame_->Raise();
      WindowTick();
      frame_->Refresh();
      frame_->Update();
      test::PumpEvents(10);
      for (size_t i = 0; i < frame_->Panels().size(); ++i) {
        CPortStatusBar* panel = frame_->Panels()[i];
        SCOPED_TRACE("slot " + std::to_string(frame_->PanelSlotOrder()[i]));
        for (wxListCtrl* list : {panel->PortList(), panel->StatusList()}) {
          if (list->GetItemCount() == 0) continue;
          const wxString text = list->GetItemText(0, 0);
          if (text.empty()) continue;
          // The image before the text, and the margins the list keeps round them.
          const int needs = 16 + list->GetTextExtent(text).x + 8;
          EXPECT_GE(list->GetColumnWidth(0), std::min(needs, list->GetClientSize().x))
              << "\"" << text << "\" cut in a row " << list->GetClientSize().x << " px wide";
        }
      }
      const wxRect r = frame_->GetScreenRect();
      wxScreenDC screen;
      wxBitmap shot(r.width, r.height);
      wxMemoryDC copy(shot);
      copy.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
      copy.SelectObject(wxNullBitmap);
      shot.SaveFile(std::string(DH_BINARY_DIR) + "/frame_panels_" + std::to_string(width) + (help ? "_help" : "") +
                        shotSuffix + ".png",
                    wxBITMAP_TYPE_PNG);
    }
  }
}

TEST_F(FrameHelpAbortWindow, PanelsShowWholeNamesAtEveryWidth) { CheckPanelsAtEveryWidth(""); }

}  // namespace
}  // namespace dh
