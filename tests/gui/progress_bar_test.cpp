// The step progress bar on the display: step edges and colours part-way through a
// transfer, a full repaint that changes nothing, and the bar driven by an engine ticking
// on wx timers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <wx/frame.h>
#include <wx/panel.h>

#include "comms/serial_comms_wnd.h"
#include "comms/ui/step_progress_bar.h"
#include "platform/ui/wx_timer_host.h"
#include "tests/comms/comms_fake_port.h"
#include "tests/gui/gui_util.h"

namespace dh {
namespace {

struct BarWindow {
  explicit BarWindow(int width = 202, int height = 20) {
    frame = new wxFrame(nullptr, wxID_ANY, "bar");
    // A frame stretches a sole child; the panel keeps the bar at its size.
    auto* panel = new wxPanel(frame);
    bar = new CStepProgressBar(panel, wxID_ANY, wxPoint(0, 0), wxSize(width, height));
    frame->SetClientSize(width + 20, height + 20);
    frame->Show(true);
    test::PumpEvents();
  }
  ~BarWindow() {
    frame->Destroy();
    test::PumpEvents(2);
  }
  Rgb At(const wxImage& shot, int x, int y) const {
    return Rgb{shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)};
  }
  wxFrame* frame;
  CStepProgressBar* bar;
};

TEST(StepProgressBar, StepsPartWayThroughATransfer) {
  BarWindow w;
  w.bar->Reset(10, nullptr);
  test::PumpEvents();
  // Two received blocks and one write, appended one at a time with paints between.
  for (int colour : {4, 4, 9}) {
    w.bar->AppendStep(colour, nullptr);
    test::PumpEvents(3);
  }
  ASSERT_EQ(w.bar->FilledCount(), 3);
  auto check = [&](const wxImage& shot) {
    const wxRect inner = w.bar->InnerRect();
    ASSERT_EQ(inner.width, 199);
    const int y = inner.y + inner.height / 2;
    // Step k ends at k * (W + 1) / n = 20k pixels from the inner left edge.
    EXPECT_EQ(w.At(shot, inner.x + 0, y), StepColour(4));
    EXPECT_EQ(w.At(shot, inner.x + 19, y), StepColour(4));
    EXPECT_EQ(w.At(shot, inner.x + 39, y), StepColour(4));
    EXPECT_EQ(w.At(shot, inner.x + 40, y), StepColour(9));
    EXPECT_EQ(w.At(shot, inner.x + 59, y), StepColour(9));
    EXPECT_EQ(w.At(shot, inner.x + 60, y), StepColour(7));
    EXPECT_EQ(w.At(shot, inner.x + 150, y), StepColour(7));
    // The sunken frame: grey along the left and top, white along the right and bottom.
    EXPECT_EQ(w.At(shot, 0, y), (Rgb{128, 128, 128}));
    EXPECT_EQ(w.At(shot, 100, 0), (Rgb{128, 128, 128}));
    EXPECT_EQ(w.At(shot, 201, y), (Rgb{255, 255, 255}));
    EXPECT_EQ(w.At(shot, 100, 19), (Rgb{255, 255, 255}));
  };
  check(test::GrabClient(w.bar));
  // A full repaint shows the same picture.
  w.bar->Refresh();
  test::PumpEvents();
  check(test::GrabClient(w.bar));
}

// The newest step alone is painted only where nothing else of the bar needs painting: a bar
// uncovered (another window taken off it) while a step is on its way shows every step,
// not the newest one on an empty ground.
TEST(StepProgressBar, UncoveredWhileAStepIsPendingShowsTheWholeBar) {
  BarWindow w;
  w.bar->Reset(10, nullptr);
  for (int i = 0; i < 5; ++i) w.bar->AppendStep(4, nullptr);
  test::PumpEvents();
  const wxRect screen = w.bar->GetScreenRect();
  auto* cover = new wxFrame(nullptr, wxID_ANY, "cover", screen.GetPosition() - wxPoint(10, 10),
                            screen.GetSize() + wxSize(20, 20), wxFRAME_NO_TASKBAR | wxBORDER_NONE);
  cover->SetBackgroundColour(*wxGREEN);
  cover->Show();
  test::PumpEvents();
  // The cover goes and the server has taken it off before the step arrives: the toolkit
  // then has the uncovered bar and the new step to paint at once.
  cover->Hide();
  gdk_display_sync(gdk_display_get_default());
  w.bar->AppendStep(9, nullptr);
  test::PumpEvents();
  cover->Destroy();
  const wxImage shot = test::GrabClient(w.bar);
  const wxRect inner = w.bar->InnerRect();
  const int y = inner.y + inner.height / 2;
  // Step k ends 20k pixels from the inner left edge.
  EXPECT_EQ(w.At(shot, inner.x, y), StepColour(4));
  EXPECT_EQ(w.At(shot, inner.x + 99, y), StepColour(4));
  EXPECT_EQ(w.At(shot, inner.x + 110, y), StepColour(9));
  EXPECT_EQ(w.At(shot, inner.x + 150, y), StepColour(7));
  EXPECT_EQ(w.At(shot, 0, y), (Rgb{128, 128, 128}));  // the frame too
}

TEST(StepProgressBar, FillPastTheEndColoursEveryStep) {
  BarWindow w;
  w.bar->Reset(10, nullptr);
  w.bar->FillTo(12, 15, true, nullptr);
  test::PumpEvents();
  EXPECT_EQ(w.bar->FilledCount(), 9);
  const wxImage shot = test::GrabClient(w.bar);
  const wxRect inner = w.bar->InnerRect();
  const int y = inner.y + inner.height / 2;
  EXPECT_EQ(w.At(shot, inner.x, y), StepColour(12));
  EXPECT_EQ(w.At(shot, inner.GetRight(), y), StepColour(12));
  // One more step fits (the fill stops one short); after that nothing goes on.
  w.bar->AppendStep(2, nullptr);
  w.bar->AppendStep(2, nullptr);
  EXPECT_EQ(w.bar->FilledCount(), 10);
}

TEST(StepProgressBar, EngineTicksOnWxTimersAndFillsTheBar) {
  WxTimerHost host;
  SystemContext system;
  system.timerHost = &host;
  ScopedContext scope(system);
  test::TempDir dir;
  system.programFolder = dir.path();
  BarWindow w;
  test::TestLink link(0, 2);
  auto port = std::make_unique<test::FakePort>();
  port->AnswerLines([](const std::string&) { return "\r\nOK\r\n"; });
  link.AttachPort(std::move(port), 0);
  link.SetProgressBar(w.bar);
  link.SetTimerPeriod(100);
  link.ResetModem();
  for (int i = 0; i < 300 && link.ends == 0; ++i) test::PumpEvents(1);
  ASSERT_EQ(link.ends, 1);
  EXPECT_EQ(link.endResult, 0);
  // "ATZ" sets a bar of three steps; every write that sent data adds one of colour 1.
  EXPECT_EQ(w.bar->StepCount(), 3);
  EXPECT_EQ(w.bar->FilledCount(), 3);
  test::PumpEvents();
  const wxImage shot = test::GrabClient(w.bar);
  EXPECT_EQ(w.At(shot, 100, 10), StepColour(1));
}

}  // namespace
}  // namespace dh
