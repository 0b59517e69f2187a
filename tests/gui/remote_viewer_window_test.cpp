// The remote viewer's window: panels built from the serving installation's status file,
// without Abort, the viewer running at once.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <filesystem>

#include "comms/ui/port_status_bar.h"
#include "platform/bytes.h"
#include "shell/instance_status_file.h"
#include "shell/ui/main_frame_window.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

class RemoteViewerWindow : public test::ShellTest {
 protected:
  RemoteViewerWindow() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    fs::copy_file(fs::path(DH_RUN_DIR) / "131.xrc", fs::path(dir_.path()) / "131.xrc");
    Record().SetText(cfg::kSiteIdentity, 20, "North");
    fs::create_directories(config_->GetDataFolder());
  }
  ~RemoteViewerWindow() override { SetTexts(nullptr); }
  // The serving installation's status file in the folder: standing by, ports 2 and 5.
  std::string WriteServedStatus(const std::string& folder) {
    std::string bytes(kStatusFileSize, '\0');
    auto* b = reinterpret_cast<uint8_t*>(bytes.data());
    std::copy_n("North", 5, b);
    PutI32(b + kStatusTimeOffset, uint32_t(ctx_.utc));
    PutI16(b + kStatusStateOffset, kInstanceStandby);
    auto put = [b](int slot, size_t at, const std::string& text) {
      std::copy(text.begin(), text.end(), b + kStatusHeaderSize + kPortStatusRecordSize * size_t(slot) + at);
    };
    put(1, portrec::kColumn0, "Port2");
    put(1, portrec::kActivityText, "Calling 1000001");
    put(4, portrec::kColumn0, "Comm5");
    b[kStatusHeaderSize + kPortStatusRecordSize * 4 + portrec::kPortType] = 9;
    test::WriteFileBytes(folder + "/" + InstanceStatusFileName("North"), bytes);
    return bytes;
  }
  static std::string Cell(wxListCtrl* list, int column) {
    return std::string(list->GetItemText(0, column).mb_str(wxCSConv(wxFONTENCODING_CP1252)));
  }

  CLanguageText texts_;
};

TEST_F(RemoteViewerWindow, MirrorsTheServingPanelsWithoutAbort) {
  const std::string bytes = WriteServedStatus(config_->GetDataFolder());

  auto* frame = new CMainFrameWindow("/opt/dialhome/remotedialhome.exe", nullptr, nullptr);
  frame->Show(true);
  test::PumpEvents();
  EXPECT_EQ(frame->Core().GetPortState(), 3);
  ASSERT_EQ(frame->Panels().size(), 2u);
  EXPECT_EQ(frame->PanelSlotOrder(), (std::vector<int>{1, 4}));
  EXPECT_NE(frame->PanelScrollBar(), nullptr);
  for (CPortStatusBar* p : frame->Panels()) EXPECT_FALSE(p->AbortButton()->IsShown());
  EXPECT_EQ(Cell(frame->Panels()[0]->PortList(), 0), "Port2");
  EXPECT_EQ(Cell(frame->Panels()[0]->StatusList(), 1), "Standing by (Calling 1000001)");
  EXPECT_TRUE(frame->Core().CallList()->PortRequested(kReqSmsService, 4));
  // The window's ticks, a second apart, leave the served file as the serving installation
  // wrote it: the ticks are given here, not awaited from the window's timer.
  wxTimer beat(frame, CMainFrame::kTimerId);
  for (int second = 0; second < 3; ++second) {
    ctx_.Advance(1);
    wxTimerEvent tick(beat);
    frame->ProcessWindowEvent(tick);
  }
  test::PumpEvents(2);
  EXPECT_EQ(test::ReadFileBytes(config_->GetDataFolder() + "/" + InstanceStatusFileName("North")), bytes);
  frame->Destroy();
  test::PumpEvents(2);
}

// The title names the installation while the file it mirrors can be read, however the
// configuration spells the data folder, and says so when the file is missing. The viewer
// runs in its program folder, as it is started, where a relative data folder lies.
TEST_F(RemoteViewerWindow, TitleSaysWhetherTheServedFileCanBeRead) {
  struct InFolder {
    explicit InFolder(const std::string& folder) : before(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(before); }
    fs::path before;
  } inProgramFolder(dir_.path());
  fs::create_directories(dir_ / "DATA");
  fs::create_directories(dir_ / "devices");
  fs::create_directory_symlink(dir_.path(), dir_ / "devices/x:");
  const struct {
    const char* folder;
    bool written;
    std::string title;  // its start
  } cases[] = {
      {"DATA", true, std::string(Txt(789)) + " "},
      {"x:\\DATA", true, std::string(Txt(789)) + " "},
      {"DATA", false, "ERROR: UNABLE TO READ - DATA\\AUTONorth.PLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Record().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, c.folder);
    fs::remove(fs::path(dir_.path()) / "DATA" / InstanceStatusFileName("North"));
    if (c.written) WriteServedStatus(dir_ / "DATA");
    auto* frame = new CMainFrameWindow("/opt/dialhome/remotedialhome.exe", nullptr, nullptr);
    frame->Show(true);
    test::PumpEvents(3);
    // One tick of the window, which sets its title.
    wxTimer beat(frame, CMainFrame::kTimerId);
    wxTimerEvent tick(beat);
    ctx_.Advance(1);
    frame->ProcessWindowEvent(tick);
    const std::string title(frame->GetTitle().utf8_str());
    EXPECT_EQ(title.substr(0, c.title.size()), c.title) << title;
    if (c.written) {
      ASSERT_EQ(frame->Panels().size(), 2u);
      EXPECT_EQ(Cell(frame->Panels()[0]->PortList(), 0), "Port2");
    }
    frame->Destroy();
    test::PumpEvents(2);
  }
}

}  // namespace
}  // namespace dh
