// The real folder browser over a folder whose name is no UTF-8.
#include <gtest/gtest.h>
#include <wx/wx.h>
#include <wx/dirdlg.h>

#include <filesystem>

#include "dialogs/folder_dialog.h"
#include "platform/ui/folder_chooser_dialog.h"
#include "tests/gui/gui_util.h"
#include "tests/test_util.h"

namespace dh {
namespace {

wxDirDialog* ShownDirDialog() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* d = dynamic_cast<wxDirDialog*>(w)) return d;
  return nullptr;
}

// Once the browser shows: reads its path as the file system's bytes, then ends it.
void EndBrowserSoon(int answer, std::string* seen) {
  auto* timer = new wxTimer;
  timer->Bind(wxEVT_TIMER, [timer, answer, seen](wxTimerEvent&) {
    wxDirDialog* d = ShownDirDialog();
    if (!d || !d->IsModal()) return;
    timer->Stop();
    const wxCharBuffer bytes = d->GetPath().mb_str(wxConvFile);
    *seen = bytes.data() ? bytes.data() : "";
    d->EndModal(answer);
    wxTheApp->CallAfter([timer] { delete timer; });
  });
  timer->Start(50);
}

TEST(FolderBrowserWindow, KeepsTheBytesOfANonUtf8Name) {
  test::TempDir dir;
  const std::string folder = dir.path() + "/caf\xe9";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  WxFolderBrowser browser;
  for (int answer : {wxID_OK, wxID_CANCEL}) {
    std::string seen;
    EndBrowserSoon(answer, &seen);
    CFolderDialog dialog(browser, "Folder", folder, nullptr, nullptr);
    const int result = dialog.DoModal();
    EXPECT_EQ(seen, folder) << answer;
    if (answer == wxID_OK) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(dialog.ChosenPath(), folder);
    } else {
      EXPECT_EQ(result, -1);
    }
  }
}

}  // namespace
}  // namespace dh
