/*
 * Shows the main window, lets its events run and checks the centre pixel of a grab of its client
 * area.
 */
#include <gtest/gtest.h>

#include "shell/ui/dialhome_app.h"
#include "tests/gui/gui_util.h"

namespace dh {
namespace {

TEST(MainWindow, OpensAndPaintsOnTheDisplay) {
  auto* frame = new CMainFrameWindow();
  frame->Show(true);
  frame->Raise();
  test::PumpEvents();
  ASSERT_TRUE(frame->IsShown());
  wxSize client = frame->GetClientSize();
  ASSERT_GT(client.x, 100);
  ASSERT_GT(client.y, 100);
  wxImage shot = test::GrabClient(frame);
  ASSERT_TRUE(shot.IsOk());
  // The middle of the empty client area is painted white.
  int x = client.x / 2, y = client.y / 2;
  EXPECT_EQ(shot.GetRed(x, y), 255);
  EXPECT_EQ(shot.GetGreen(x, y), 255);
  EXPECT_EQ(shot.GetBlue(x, y), 255);
  // Destroy only queues a top-level window for deletion; the events pumped after it let the
  // deletion happen.
  frame->Destroy();
  test::PumpEvents(2);
}

}  // namespace
}  // namespace dh
