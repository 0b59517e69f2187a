// The main window at its default width with the help panel open while a call runs: every
// port panel keeps its step bar and its Abort button in view beside the help panel, and
// the operator's click on Abort reaches the call.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <filesystem>
#include <memory>

#include "comms/ui/port_status_bar.h"
#include "dialogs/ui/help_bar.h"
#include "shell/ui/dialhome_view.h"
#include "shell/ui/main_frame_window.h"
#include "tests/gui/gtk_widget_util.h"
#include "tests/gui/gui_util.h"
#include "tests/gui/screen_shot.h"
#include "tests/gui/window_manager.h"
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

// A window manager on the display from before the main window is made, when asked for.
class ManagedDisplay {
 protected:
  explicit ManagedDisplay(bool managed) : manager_(managed ? std::make_unique<test::WindowManager>() : nullptr) {}
  std::unique_ptr<test::WindowManager> manager_;
};

class FrameHelpAbortWindow : public ManagedDisplay, public test::FrameTimeTest {
 protected:
  explicit FrameHelpAbortWindow(bool managed = false) : ManagedDisplay(managed), site_(dir_.path()) {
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
  // The window resized as the operator's desktop resizes it, and laid out anew all the way
  // down to what the toolkit gives each list on the screen.
  void ResizeAndSettle(int width, bool help);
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
  test::SaveScreenArea(frame_->GetScreenRect(), std::string(DH_BINARY_DIR) + "/frame_help_call_abort.png");

  // The operator's click on Abort reaches the call, and the panel says so.
  test::ClickOn(sim, calling->AbortButton());
  EXPECT_EQ(channels_[slot]->aborts, 1);
  EXPECT_EQ(calling->StatusList()->GetItemText(0, 1), wxString(Txt(832)));
  EXPECT_TRUE(frame_->HelpBar()->IsShown());
}

void FrameHelpAbortWindow::ResizeAndSettle(int width, bool help) {
  frame_->SetSize(width, 560);
  frame_->ShowHelpBar(help);
  frame_->Raise();
  // The size asked for is the toolkit's (and the window manager's) to give: waited for
  // until the window's client area has it on the screen, each round a few milliseconds.
  GtkWidget* client = frame_->m_wxwindow;
  auto given = [&] {
    return frame_->GetSize().x == width && client &&
           gtk_widget_get_allocated_width(client) == frame_->GetClientSize().x;
  };
  for (int i = 0; i < 500 && !given(); ++i) test::PumpEvents(1);
  ASSERT_TRUE(given()) << "the window was not given " << width << " px: " << frame_->GetSize().x;
  // Laid out at the size it now has, as its own size event lays it out, and then by the
  // toolkit, which places each list's widget only in its own layout pass.
  frame_->SendSizeEvent();
  frame_->Layout();
  WindowTick();
  auto listsPlaced = [this] {
    for (CPortStatusBar* panel : frame_->Panels())
      for (wxListCtrl* list : {panel->PortList(), panel->StatusList()})
        if (gtk_widget_get_allocated_width(list->GetHandle()) != list->GetSize().x) return false;
    return true;
  };
  for (int i = 0; i < 500 && !listsPlaced(); ++i) test::PumpEvents(1);
  EXPECT_TRUE(listsPlaced()) << "a list of the panels was not laid out at its size";
  frame_->Refresh();
  frame_->Update();
  test::PumpEvents(5);
}

// The port panels at the window's default width and at 640 pixels, with and without the
// help panel beside them, during a call: the port's name and the logger's identity show
// whole wherever the row has the room for them, the other columns giving theirs up first.
void FrameHelpAbortWindow::CheckPanelsAtEveryWidth(const std::string& shotSuffix) {
  ASSERT_EQ(frame_->Core().GetPortState(), kPortsRunning);
  while (CallingSlot() < 0 && ctx_.UtcNow() < kDay0 + 60) Tick();
  ASSERT_GE(CallingSlot(), 0) << "no call started";
  for (const int width : {800, 640}) {
    for (const bool help : {false, true}) {
      SCOPED_TRACE(testing::Message() << width << " px" << (help ? ", help panel open" : ""));
      ResizeAndSettle(width, help);
      if (HasFatalFailure()) return;
      const wxRect area = frame_->View()->GetScreenRect();
      for (size_t i = 0; i < frame_->Panels().size(); ++i) {
        CPortStatusBar* panel = frame_->Panels()[i];
        SCOPED_TRACE("slot " + std::to_string(frame_->PanelSlotOrder()[i]));
        EXPECT_TRUE(area.Contains(panel->GetScreenRect())) << "the panel reaches out of the window";
        for (wxListCtrl* list : {panel->PortList(), panel->StatusList()}) {
          if (list->GetItemCount() == 0) continue;
          const wxString text = list->GetItemText(0, 0);
          if (text.empty()) continue;
          // What the row shows on the screen: the width the toolkit gave the list.
          const int shown = std::min(list->GetClientSize().x, gtk_widget_get_allocated_width(list->GetHandle()));
          // The image before the text, and the margins the list keeps round them.
          const int needs = 16 + list->GetTextExtent(text).x + 8;
          EXPECT_GE(list->GetColumnWidth(0), std::min(needs, shown))
              << "\"" << text << "\" cut in a row " << shown << " px wide";
        }
      }
      test::SaveScreenArea(frame_->GetScreenRect(), std::string(DH_BINARY_DIR) + "/frame_panels_" +
                                                        std::to_string(width) + (help ? "_help" : "") + shotSuffix +
                                                        ".png");
    }
  }
}

TEST_F(FrameHelpAbortWindow, PanelsShowWholeNamesAtEveryWidth) { CheckPanelsAtEveryWidth(""); }

// The same under a window manager, which frames the window and answers its resizes in its
// own time.
class FrameHelpAbortUnderAWindowManager : public FrameHelpAbortWindow {
 protected:
  FrameHelpAbortUnderAWindowManager() : FrameHelpAbortWindow(true) {}
  void SetUp() override { ASSERT_TRUE(manager_->Running()) << manager_->Problem(); }
};

TEST_F(FrameHelpAbortUnderAWindowManager, PanelsShowWholeNamesAtEveryWidth) { CheckPanelsAtEveryWidth("_wm"); }

}  // namespace
}  // namespace dh
