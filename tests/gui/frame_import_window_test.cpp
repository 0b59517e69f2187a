// The main window over a folder-import port as the operator meets it: the Process
// Unprocessed Messages tick follows the option while the message processing and the
// hourly reload change it, and the port's Abort is live while an import runs and stops it
// between two files. The import runs inside the collection of its port, a slice at a time
// from the window loop.
#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/listctrl.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <filesystem>
#include <regex>
#include <set>

#include "comms/comms_channel.h"
#include "comms/ui/port_status_bar.h"
#include "messages/message_sources.h"
#include "platform/ui/wx_report_sink.h"
#include "shell/ui/main_frame_window.h"
#include "tests/gui/gtk_widget_util.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/frame_schedule_test.h"
#include "tests/test_util.h"
#include "tools/sim_common/sim_harness.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
using test::kDay0;

// Every text a panel's lists show.
std::vector<std::string> PanelTexts(CPortStatusBar* panel) {
  std::vector<std::string> out;
  for (wxListCtrl* list : {panel->PortList(), panel->StatusList()})
    for (long r = 0; r < list->GetItemCount(); ++r)
      for (int c = 0; c < list->GetColumnCount(); ++c) out.push_back(std::string(list->GetItemText(r, c).utf8_str()));
  return out;
}

class FrameImportWindow : public test::FrameTimeTest {
 protected:
  FrameImportWindow() : site_(dir_.path()) {
    for (const char* t : {"131.xrc", "136.xrc"}) fs::copy_file(fs::path(DH_RUN_DIR) / t, fs::path(dir_.path()) / t);
    site_.EnablePort(0, 21);
    // Slots at 7-minute steps from midnight: none falls on a clock hour before 07:00.
    site_.Record().SetI32(shellcfg::kMessagePollInterval, 420);
    site_.Record().SetText(FieldPos(124), 456, ImportFolder());
    fs::create_directories(ImportFolder());
    SetConfig(&site_.Config());
    frame_ = new CMainFrameWindow(
        dir_.path() + "/dialhome",
        [this](const CommsChannelSettings& s) -> std::unique_ptr<ICommsChannel> {
          auto c = std::make_unique<CCommsChannel>(s);
          channel_ = c.get();
          return c;
        },
        nullptr);
    frame_->Show(true);
    frame_->Core().ReleaseForStart();
    // The port opens and Continue is pressed by itself in the 31st second.
    for (int i = 0; i < 40; ++i) Tick();
    test::PumpEvents(3);
  }
  ~FrameImportWindow() override {
    ctx_.pump = nullptr;
    frame_->Destroy();
    test::PumpEvents(2);
  }
  std::string ImportFolder() const { return dir_.path() + "/import"; }
  // One second, as the window's timer gives it.
  void Tick() {
    ctx_.Advance(1000);
    frame_->Core().OnTimer(CMainFrame::kTimerId);
  }
  bool Importing() const { return channel_->GetCallState() == kCallCollecting; }

  test::FrameInstallation site_;
  CMainFrameWindow* frame_ = nullptr;
  CCommsChannel* channel_ = nullptr;
};

TEST_F(FrameImportWindow, TickFollowsTheOptionAtEveryMoment) {
  ASSERT_EQ(frame_->Core().GetPortState(), kPortsRunning);
  wxMenuBar* bar = frame_->GetMenuBar();
  const int item = WxCommandId(cmd::kProcessUnprocessed);
  // Each second for an hour and a bit: the message runs take the option off, the reload of
  // the changed logger database an hour after the last one puts it on again, and the tick
  // shows it all along.
  std::set<std::pair<int, int>> changes;
  int option = frame_->Core().GetProcessUnprocessed();
  const int64_t until = ctx_.UtcNow() + 3600 + 120;
  while (ctx_.UtcNow() < until && changes.size() < 2) {
    Tick();
    const int now = frame_->Core().GetProcessUnprocessed();
    ASSERT_EQ(bar->IsChecked(item), now != 0) << "at " << ctx_.UtcNow() - kDay0 << " s after midnight";
    if (now != option) {
      changes.insert({option, now});
      if (changes.size() == 1) site_.AddLogger({"1000001", "", 0, 3600, 20, 0, ""});
    }
    option = now;
  }
  EXPECT_EQ(changes, (std::set<std::pair<int, int>>{{1, 0}, {0, 1}}));

  // Shown as it is, the item is switched by the operator's click.
  ASSERT_EQ(option, 1);
  wxUIActionSimulator sim;
  frame_->Raise();
  test::ClickMenuItem(sim, frame_, cmd::kProcessUnprocessed);
  test::PumpEvents(3);
  EXPECT_EQ(frame_->Core().GetProcessUnprocessed(), 0);
  EXPECT_FALSE(bar->IsChecked(item));
}

TEST_F(FrameImportWindow, AbortIsLiveWhileAnImportRunsAndStopsIt) {
  ASSERT_EQ(frame_->Core().GetPortState(), kPortsRunning);
  for (char c = 'a'; c <= 'e'; ++c)
    test::WriteFileBytes(ImportFolder() + "/" + std::string(1, c) + "_240110000000.txt", "not a message");
  CPortStatusBar* panel = frame_->Panels().at(0);
  wxButton* abort = panel->AbortButton();
  test::PumpEvents(3);
  EXPECT_FALSE(abort->IsEnabled()) << "nothing to stop between imports";

  // One file a slice: the window loop runs between two files of the import, and the
  // operator clicks Abort after the first. The click goes to the X server from another
  // program, so that it arrives the way any click does: as the toolkit's input, taken in by
  // the loop between two slices.
  const int slice = SetImportSliceFiles(1);
  while (!Importing() && ctx_.UtcNow() < kDay0 + 900) Tick();
  ASSERT_TRUE(Importing()) << "no import ran";
  std::set<std::string> files;  // the import's "(n/5)" steps shown on the panel
  const std::regex step(R"(\((\d)/5\))");
  auto seeSteps = [&] {
    for (const std::string& text : PanelTexts(panel))
      if (std::smatch m; std::regex_search(text, m, step)) files.insert(m[1]);
  };
  for (int turn = 0; turn < 10 && files.empty() && Importing(); ++turn) {
    ctx_.DeliverPosted();  // the next slice, and that alone
    seeSteps();
  }
  ASSERT_EQ(files, (std::set<std::string>{"1"})) << "the import's first slice";
  frame_->Core().OnTimer(CMainFrame::kTimerId);  // the panels as the next second shows them
  test::PumpEvents(3);
  const bool liveDuringImport = abort->IsEnabled();
  const wxPoint at = abort->GetScreenRect().GetPosition() + abort->GetSize() / 2;
  const sim::RunResult click = sim::RunProgram(
      {"xdotool", "mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "1"}, 10000);
  EXPECT_EQ(click.status, 0) << click.output;
  // The loop takes the click in (no slice runs meanwhile: posted work waits for Advance).
  bool stopSeen = false;
  {
    wxGUIEventLoop loop;
    const wxEventLoopActivator active(&loop);
    const wxLongLong until = wxGetLocalTimeMillis() + 20000;
    while (!stopSeen && wxGetLocalTimeMillis() < until) {
      PumpWindowThread();
      stopSeen = channel_->StopRequest() != 0;
      if (!stopSeen) wxMilliSleep(5);
    }
  }
  // The next slice sees the request and ends the import; the collection ends from the loop.
  for (int turn = 0; turn < 600 && Importing(); ++turn) {
    Tick();
    seeSteps();
    ctx_.AwaitPosted(20);
  }
  SetImportSliceFiles(slice);

  EXPECT_TRUE(liveDuringImport) << "Abort was greyed while the import ran";
  EXPECT_TRUE(stopSeen) << "the click did not reach the port";
  EXPECT_FALSE(Importing());
  EXPECT_EQ(files, (std::set<std::string>{"1"})) << "the import went on past the file it was on";
  EXPECT_EQ(channel_->StopRequest(), 0) << "the import clears the request it honoured";
  // The window's next tick.
  wxTimer beat(frame_, CMainFrame::kTimerId);
  wxTimerEvent tick(beat);
  frame_->ProcessWindowEvent(tick);
  EXPECT_FALSE(abort->IsEnabled()) << "nothing to stop once the import is over";
}

}  // namespace
}  // namespace dh
