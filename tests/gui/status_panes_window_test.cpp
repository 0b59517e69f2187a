// The main window's status panes 3 and 5 while the program runs: pane 3 shows the
// configured label whatever calling does, pane 5 the calling state as the tick leaves it.
#include <gtest/gtest.h>
#include <wx/statbmp.h>
#include <wx/wx.h>

#include <filesystem>

#include "dialogs/ui/icon_bitmap.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "shell/instance_status_file.h"
#include "shell/logger_image_table.h"
#include "shell/ui/main_frame_window.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

bool SameImage(const wxImage& a, const wxImage& b) {
  return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
         std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
}

class StatusPanesWindow : public test::ShellTest {
 protected:
  StatusPanesWindow() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    fs::copy(fs::path(DH_RUN_DIR) / "icons", Path("icons"), fs::copy_options::recursive);
    Record().SetText(cfg::kSiteIdentity, 20, "North");
    fs::create_directories(config_->GetDataFolder());
    // A partner whose file says it is active and does not change: this instance, standing
    // by, waits (90 s) before it judges it.
    const std::string partner = Path("partner");
    Record().SetU8(cfg::kMirror, 1);
    Record().SetText(cfg::kMirror + 1, 129, partner);
    std::string bytes(kStatusFileSize, '\0');
    std::copy_n("North", 5, bytes.begin());
    PutI32(reinterpret_cast<uint8_t*>(&bytes[kStatusTimeOffset]), uint32_t(ctx_.utc));
    PutI16(reinterpret_cast<uint8_t*>(&bytes[kStatusStateOffset]), int16_t(kInstanceActive));
    fs::create_directories(partner);
    test::WriteFileBytes(JoinPath(partner, InstanceStatusFileName("North")), bytes);
  }
  ~StatusPanesWindow() override { SetTexts(nullptr); }

  // The calling icon pane 5 shows, as an index of the state icons (-1: none of them).
  int CallingIconShown(CMainFrameWindow* frame) {
    std::vector<wxStaticBitmap*> icons;
    for (wxWindow* w : frame->GetStatusBar()->GetChildren())
      if (auto* b = dynamic_cast<wxStaticBitmap*>(w)) icons.push_back(b);
    if (icons.empty()) return -2;
    const wxImage shown = icons[0]->GetBitmap().ConvertToImage();
    for (int i = 0; i < kStateIconCount; ++i)
      if (SameImage(shown, LoadIconBitmap(dir_.path(), kStateIconFirst + i).ConvertToImage())) return i;
    return -1;
  }
  // A second passes and the window's own timer runs its tick.
  void NextSecond() {
    ctx_.Advance(1);
    test::PumpEvents(70);
  }

  CLanguageText texts_;
};

TEST_F(StatusPanesWindow, ModeLabelStaysAndStateIconFollowsCalling) {
  for (int label : {0, 1}) {
    SCOPED_TRACE(label);
    Record().SetU8(shellcfg::kModePaneText, uint8_t(label));
    const wxString mode = wxString("  ") + wxString(Txt(label ? 301 : 459));
    auto* frame = new CMainFrameWindow();
    frame->Show(true);
    frame->Core().EnterRunningState();
    struct Step {
      uint8_t calling;
      int icon;
    } steps[] = {{kCallingStandby, kIconStandby}, {kCallingActive, kIconCallingActive}, {kCallingOff, kIconCallingOff}};
    for (const Step& s : steps) {
      SCOPED_TRACE(int(s.calling));
      // What the Opening Ports check boxes and the failover decision change.
      RunSettings run = frame->Core().GetRunSettings();
      run.calling = s.calling;
      frame->Core().SetRunSettings(run);
      NextSecond();
      ASSERT_EQ(frame->Core().GetRunSettings().calling, s.calling) << "the tick kept it";
      EXPECT_EQ(CallingIconShown(frame), s.icon);
      EXPECT_EQ(frame->GetStatusBar()->GetStatusText(kPaneMode), mode);
    }
    frame->Destroy();
    test::PumpEvents(2);
  }
}

}  // namespace
}  // namespace dh
