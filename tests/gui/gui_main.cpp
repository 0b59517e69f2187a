// Window tests run inside a real wx application on the X display (Xvfb in ./dev test).
#include <gtest/gtest.h>
#include <wx/wx.h>

#include "tests/gui/toolkit_complaints.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery) needs no display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Any toolkit critical or warning during a test fails it.
  dh::test::ToolkitComplaintWatcher::Install();
  // The toolkit's choosers keep their settings (the last folder, the sort order): in the
  // test's memory, never in the user's settings, and with no settings service to reach.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) {
    fprintf(stderr, "no display for the window tests\n");
    return 1;
  }
  wxTheApp->OnInit();
  // What the toolkit logs goes to the test's output: a log box would wait for a click.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  int rc = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
