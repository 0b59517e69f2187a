// The main window over a running frame: each port panel shows the call its channel holds.
#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/wx.h>

#include <filesystem>

#include "shell/ui/main_frame_window.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/frame_schedule_test.h"

namespace dh {
namespace {

using test::kDay0;

// Every text the window shows, its panels' labels and list cells included.
void CollectTexts(wxWindow* w, std::vector<std::string>& out) {
  const wxCSConv cp1252(wxFONTENCODING_CP1252);
  if (auto* label = dynamic_cast<wxStaticText*>(w)) out.push_back(std::string(label->GetLabel().mb_str(cp1252)));
  if (auto* list = dynamic_cast<wxListCtrl*>(w))
    for (long r = 0; r < list->GetItemCount(); ++r)
      for (int c = 0; c < list->GetColumnCount(); ++c)
        out.push_back(std::string(list->GetItemText(r, c).mb_str(cp1252)));
  for (wxWindow* child : w->GetChildren()) CollectTexts(child, out);
}

bool Shows(wxWindow* w, const std::string& text) {
  std::vector<std::string> texts;
  CollectTexts(w, texts);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class NextCallWindow : public test::FrameTimeTest {
 protected:
  NextCallWindow() : site_(dir_.path()) {
    std::filesystem::copy_file(std::filesystem::path(DH_RUN_DIR) / "136.xrc",
                               std::filesystem::path(dir_.path()) / "136.xrc");
    site_.EnablePort(0, 0);
    site_.Record().SetU8(cfg::kDateOrder, 0);
  }
  // One tick a second, as the window's timer would give them.
  void TickFor(CMainFrameWindow* frame, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      ctx_.Advance(1000);
      frame->Core().OnTimer(CMainFrame::kTimerId);
    }
    test::PumpEvents(3);
  }
  test::FrameInstallation site_;
};

TEST_F(NextCallWindow, PanelShowsTheHeldCallAndThenTheNextOne) {
  site_.AddLogger({"1000003", "300", int32_t(kDay0 + 2 * 3600), 0});
  site_.plays["1000003"] = {20, {0}, {}};
  SetConfig(&site_.Config());
  auto* frame = new CMainFrameWindow(
      dir_.path() + "/dialhome",
      [this](const CommsChannelSettings& s) -> std::unique_ptr<ICommsChannel> {
        auto c = std::make_unique<test::PlayingChannel>(s, &site_.plays, &site_.starts);
        site_.channels[s.portSlot] = c.get();
        return c;
      },
      nullptr);
  frame->Show(true);
  frame->Core().ReleaseForStart();
  // The ports open, Continue is pressed by itself in the 31st second, the list is read
  // and the first walk hands the daily call to the modem.
  TickFor(frame, 40);
  ASSERT_EQ(frame->Core().GetPortState(), kPortsRunning);
  EXPECT_EQ(frame->OpeningPortsDialog(), nullptr);
  EXPECT_TRUE(Shows(frame, "Next call: 1000003 at 02:00:00 on 10/01/24")) << "the held call";
  EXPECT_TRUE(Shows(frame, "1000003"));

  // After the 02:00 call the panel shows the next day's.
  const int64_t now = ctx_.UtcNow();
  TickFor(frame, int(kDay0 + 2 * 3600 + 30 - now));
  ASSERT_EQ(site_.starts.size(), 1u);
  EXPECT_EQ(site_.starts[0].at, kDay0 + 2 * 3600);
  EXPECT_TRUE(Shows(frame, "Next call: 1000003 at 02:00:00 on 11/01/24")) << "the next day's call";

  frame->Destroy();
  test::PumpEvents(2);
}

}  // namespace
}  // namespace dh
