// The main window's client area: the logo from the program folder in its bottom-right
// corner, and nothing (and no complaint) without a readable one.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include "platform/paths.h"
#include "shell/ui/dialhome_view.h"
#include "shell/ui/main_frame_window.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

class DialhomeView : public test::ShellTest {
 protected:
  // A 30 x 20 logo: blue, with a green top-left and a red bottom-right pixel.
  void WriteLogo() {
    wxImage logo(30, 20);
    logo.SetRGB(wxRect(0, 0, 30, 20), 0, 0, 255);
    logo.SetRGB(0, 0, 0, 255, 0);
    logo.SetRGB(29, 19, 255, 0, 0);
    ASSERT_TRUE(logo.SaveFile(wxString::FromUTF8(Path("mainlogo.bmp").c_str()), wxBITMAP_TYPE_BMP));
  }
  static wxColour At(const wxImage& image, int x, int y) {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
  }
};

TEST_F(DialhomeView, LogoMeetsTheClientAreasBottomRightCorner) {
  WriteLogo();
  auto* frame = new CMainFrameWindow();
  frame->SetClientSize(420, 300);
  frame->Show(true);
  test::PumpEvents();
  CDialhomeView* view = frame->View();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->HasLogo());

  // Painted into an image of the view's size, as the view paints itself.
  const wxSize client = view->GetClientSize();
  ASSERT_GT(client.x, 40);
  ASSERT_GT(client.y, 30);
  wxBitmap canvas(client.x, client.y, 24);
  {
    wxMemoryDC dc(canvas);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    view->PaintLogo(dc, client);
  }
  const wxImage painted = canvas.ConvertToImage();
  EXPECT_EQ(At(painted, client.x - 1, client.y - 1), *wxRED);
  EXPECT_EQ(At(painted, client.x - 30, client.y - 20), wxColour(0, 255, 0));
  EXPECT_EQ(At(painted, client.x - 31, client.y - 21), *wxWHITE);
  EXPECT_EQ(At(painted, client.x - 15, client.y - 10), *wxBLUE);

  // And on the display, after a resize.
  frame->SetClientSize(500, 340);
  test::PumpEvents();
  const wxImage shot = test::GrabClient(view);
  const wxSize shown = view->GetClientSize();
  EXPECT_EQ(At(shot, shown.x - 1, shown.y - 1), *wxRED);
  EXPECT_EQ(At(shot, shown.x / 2, shown.y / 2), *wxWHITE);
  frame->Destroy();
  test::PumpEvents(2);
}

TEST_F(DialhomeView, MissingOrDamagedLogoLeavesTheAreaEmpty) {
  for (const char* bytes : {"", "BM not really a bitmap"}) {
    if (*bytes) test::WriteFileBytes(Path("mainlogo.bmp"), bytes);
    wxFrame parent(nullptr, wxID_ANY, "");
    auto* view = new CDialhomeView(&parent, Path("mainlogo.bmp"));
    EXPECT_FALSE(view->HasLogo()) << bytes;
    wxBitmap canvas(50, 40, 24);
    {
      wxMemoryDC dc(canvas);
      dc.SetBackground(*wxWHITE_BRUSH);
      dc.Clear();
      view->PaintLogo(dc, wxSize(50, 40));
    }
    EXPECT_EQ(At(canvas.ConvertToImage(), 49, 39), *wxWHITE) << bytes;
  }
}

}  // namespace
}  // namespace dh
