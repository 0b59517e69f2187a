// The program's wx side of the platform context: reports reach the operator (the log here)
// with their Windows-1252 texts intact, window timers run on wx, and a control the toolkit
// left unplaced is placed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>

#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/ui/child_placement.h"
#include "platform/ui/wx_report_sink.h"
#include "platform/ui/wx_timer_host.h"
#include "tests/gui/gui_util.h"

namespace dh {
namespace {

class CapturedLog : public wxLog {
 public:
  std::vector<std::pair<wxLogLevel, wxString>> lines;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    lines.emplace_back(level, msg);
  }
};

struct CountingClient : ITimerClient {
  std::vector<int> fired;
  void OnTimer(int id) override { fired.push_back(id); }
};

TEST(PlatformServices, ReportsReachTheLogAndTimersRunOnWx) {
  SystemContext context;
  ScopedContext scope(context);
  WxTimerHost timers;
  InstallWxPlatform(context, timers, ReportSinkKind::Log);
  CapturedLog capture;
  wxLog* previous = wxLog::SetActiveTarget(&capture);

  const struct {
    ReportLevel level;
    std::string text;
    wxLogLevel logged;
    const char* utf8;
  } cases[] = {
      {ReportLevel::Error, "Datei caf\xe9 besch\xe4" "digt", wxLOG_Error, "Datei caf\xc3\xa9 besch\xc3\xa4" "digt"},
      {ReportLevel::Warning, "not enough timers", wxLOG_Warning, "not enough timers"},
      {ReportLevel::Info, "\x80 5", wxLOG_Message, "\xe2\x82\xac 5"},
  };
  for (const auto& c : cases) Ctx().Report(c.level, c.text);
  wxLog::SetActiveTarget(previous);
  ASSERT_EQ(capture.lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(capture.lines[i].first, cases[i].logged) << i;
    EXPECT_EQ(capture.lines[i].second.utf8_string(), cases[i].utf8) << i;
  }

  ASSERT_EQ(Ctx().timerHost, &timers);
  CountingClient client;
  ASSERT_TRUE(Ctx().timerHost->SetTimer(&client, 12, 20));
  for (int i = 0; i < 100 && client.fired.empty(); ++i) test::PumpEvents(1);
  Ctx().timerHost->KillTimer(&client, 12);
  ASSERT_FALSE(client.fired.empty());
  EXPECT_EQ(client.fired.front(), 12);

  UninstallWxPlatform(context);
  EXPECT_EQ(context.timerHost, nullptr);
  EXPECT_FALSE(context.report);
}

// A wx timer that runs a step once, outside the timer host: as the operator's own input
// would come, not as unattended work.
class OneShot : public wxTimer {
 public:
  explicit OneShot(std::function<void()> step) : step_(std::move(step)) {}
  void Notify() override { step_(); }

 private:
  std::function<void()> step_;
};

struct ReportingClient : ITimerClient {
  void OnTimer(int) override {
    Ctx().timerHost->KillTimer(this, 1);
    Ctx().Report(ReportLevel::Error, "from a timer");
    done = true;
  }
  bool done = false;
};

// What a timer's work reports is recorded, never put in a box; the operator's own reports
// still open one; a stop ends every box still up (a message box and a dialog alike) and
// opens none after it.
TEST(PlatformServices, BoxesOnlyForTheOperatorAndNoneOnceStopping) {
  SystemContext context;
  ScopedContext scope(context);
  WxTimerHost timers;
  std::vector<std::string> recorded;
  InstallWxPlatform(context, timers, ReportSinkKind::MessageBox,
                    [&](const std::string& text) { recorded.push_back(text); });
  // A box that should not have opened, or that the stop left up, is ended after a while,
  // and the test then fails. That is a bound for a box nothing ends, not a pace: a loaded
  // machine may take long over a box, so what is checked is which of the two ended it.
  bool safetyFired = false;
  OneShot safety([&] {
    safetyFired = true;
    CloseReportBoxes();
  });
  safety.StartOnce(60000);

  ReportingClient client;
  ASSERT_TRUE(Ctx().timerHost->SetTimer(&client, 1, 10));
  for (int i = 0; i < 200 && !client.done; ++i) test::PumpEvents(1);
  ASSERT_TRUE(client.done);
  EXPECT_EQ(recorded, std::vector<std::string>{"from a timer"});

  // The operator's box is up when the stop comes: the report returns once the stop has
  // ended it.
  bool stopped = false;
  OneShot stop([&] {
    stopped = true;
    CloseReportBoxes();
  });
  stop.StartOnce(500);
  Ctx().Report(ReportLevel::Error, "the operator's");
  EXPECT_TRUE(stopped) << "no box opened";
  EXPECT_FALSE(safetyFired) << "the stop left the box up";
  EXPECT_EQ(recorded.size(), 1u);
  // Stopping: no box any more (one would stay up until the safety ended it).
  Ctx().Report(ReportLevel::Warning, "while stopping");
  EXPECT_FALSE(safetyFired) << "a box opened while stopping";
  EXPECT_EQ(recorded.back(), "while stopping");

  // A dialog of the program's own, modal when the stop comes.
  InstallWxPlatform(context, timers, ReportSinkKind::MessageBox, nullptr);
  wxDialog dialog(nullptr, wxID_ANY, "modal");
  OneShot stopAgain([] { CloseReportBoxes(); });
  stopAgain.StartOnce(500);
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_FALSE(safetyFired) << "the stop left the dialog up";
  safety.Stop();
  UninstallWxPlatform(context);
}

// A control the toolkit left at one pixel by one in its container's corner is given the
// place it was put at, in a scrolled container too; one where it belongs, or hidden, is
// left alone.
TEST(PlatformServices, AControlLeftUnplacedIsPlacedWhereItWasPut) {
  wxFrame frame(nullptr, wxID_ANY, "placement", wxDefaultPosition, wxSize(400, 300));
  auto* pane = new wxScrolledWindow(&frame);
  pane->SetVirtualSize(2000, 2000);
  pane->SetScrollRate(1, 1);
  auto* control = new wxButton(pane, wxID_ANY, "Control", wxPoint(300, 200), wxSize(120, 30));
  frame.Show();
  test::PumpEvents(5);
  const auto allocation = [control] {
    GtkAllocation a;
    gtk_widget_get_allocation(control->GetHandle(), &a);
    return wxRect(a.x, a.y, a.width, a.height);
  };
  const auto leftUnplaced = [control] {
    GtkAllocation corner{-1, -1, 1, 1};
    gtk_widget_set_allocation(control->GetHandle(), &corner);
  };
  for (const wxPoint scrolled : {wxPoint(0, 0), wxPoint(50, 20)}) {
    SCOPED_TRACE(testing::Message() << "scrolled by " << scrolled.x << "," << scrolled.y);
    pane->Scroll(scrolled);
    test::PumpEvents(5);
    const wxRect put(control->GetPosition(), control->GetSize());
    ASSERT_EQ(put, wxRect(wxPoint(300, 200) - scrolled, wxSize(120, 30)));
    // Where the toolkit lays it out itself, the same place.
    EXPECT_EQ(allocation(), put);
    PlaceWhereItWasPut(control);
    EXPECT_EQ(allocation(), put);
    leftUnplaced();
    PlaceWhereItWasPut(control);
    EXPECT_EQ(allocation(), put);
  }
  leftUnplaced();
  control->Hide();
  PlaceWhereItWasPut(control);
  EXPECT_EQ(allocation(), wxRect(-1, -1, 1, 1)) << "a hidden control was laid out";
  PlaceWhereItWasPut(nullptr);
}

}  // namespace
}  // namespace dh
