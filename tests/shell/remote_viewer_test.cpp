// The remote viewer's panels mirrored from hand-written status files of the serving
// installation, under the test's clocks.
#include <filesystem>
#include <map>

#include "core/language_text.h"
#include "platform/bytes.h"
#include "shell/instance_status_file.h"
#include "shell/main_frame.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// What the frame last told a panel.
class RecordingPanel : public IPortPanel {
 public:
  void SetCount(long) override {}
  void SetStateText(const std::string& text, int type) override {
    state = text;
    portType = type;
  }
  void HideAbort() override { abortHidden = true; }
  void SetColumn0(const std::string& text) override { column0 = text; }
  void SetColumn1(const std::string& text) override { column1 = text; }
  void SetStatusLine(const std::string& text, int image) override {
    line = text;
    if (image >= 0) lineImage = image;
  }
  void SetActivityText(const std::string& text) override { activity = text; }
  void ShowFailed() override { failed = true; }
  void ResetWithCaption() override { caption = 1; }
  void ResetWithOtherCaption() override { caption = 2; }
  bool IsAbortPressed() const override { return false; }
  void AppendDetail(const std::string& text) override {
    if (activity.find(text) == std::string::npos) activity = text + " (" + activity + ")";
  }

  std::string state, column0, column1, line, activity;
  int portType = -1, lineImage = -1, caption = 0;
  bool abortHidden = false, failed = false;
};

class RemoteViewerTest : public test::ShellTest {
 protected:
  RemoteViewerTest() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    Record().SetText(cfg::kSiteIdentity, 20, "North Works");
    fs::create_directories(config_->GetDataFolder());
    bytes_.assign(kStatusFileSize, 0);
  }
  ~RemoteViewerTest() override { SetTexts(nullptr); }

  std::string StatusPath() const { return config_->GetDataFolder() + "/" + InstanceStatusFileName("North Works"); }
  uint8_t* Rec(int slot) { return reinterpret_cast<uint8_t*>(&bytes_[kStatusHeaderSize + kPortStatusRecordSize * size_t(slot)]); }
  void Port(int slot, const std::string& name, int type, const std::string& activity) {
    uint8_t* r = Rec(slot);
    std::copy(name.begin(), name.end(), r + portrec::kColumn0);
    r[portrec::kPortType] = uint8_t(type);
    std::copy(activity.begin(), activity.end(), r + portrec::kActivityText);
  }
  // Writes the file as the serving installation would, stamped with the computer clock.
  void Write(int state) {
    auto* h = reinterpret_cast<uint8_t*>(bytes_.data());
    std::copy_n("North Works", 11, h);
    PutI32(h + kStatusTimeOffset, uint32_t(ctx_.utc));
    PutI16(h + kStatusStateOffset, int16_t(state));
    test::WriteFileBytes(StatusPath(), bytes_);
  }
  // The viewer frame with recording panels on the slots the file names, as the window
  // builds them.
  void Build() {
    panels_.clear();
    frame_->LoadViewerStatus();
    for (int slot : frame_->ViewerPanelSlots()) frame_->AttachViewerPanel(slot, &panels_[slot]);
    frame_->RefreshFromStatusFile(false);
  }
  void MakeViewer() {
    frame_ = std::make_unique<CMainFrame>("/opt/dialhome/remotedialhome.exe");
    frame_->Create(nullptr, nullptr);
    frame_->SetView({.rebuildViewerPanels = [this] {
      ++rebuilds_;
      Build();
    }});
  }

  CLanguageText texts_{DH_RUN_DIR};
  std::string bytes_;
  std::unique_ptr<CMainFrame> frame_;
  std::map<int, RecordingPanel> panels_;
  int rebuilds_ = 0;
};

TEST_F(RemoteViewerTest, PanelsAndServiceEntriesFollowTheServingInstallation) {
  Port(0, "Port1", 0, "Idle");
  Port(3, "Comm4", 9, "Waiting");
  Port(5, "Comm6", 19, "");
  uint8_t* r = Rec(3);
  std::copy_n("19200 baud", 10, r + portrec::kColumn1);
  std::copy_n("GSM modem", 9, r + portrec::kStateText);
  PutI32(r + portrec::kStatusImage, 60);
  std::copy_n("Next call 10:00", 15, r + portrec::kStatusText);
  r[portrec::kFailed] = 1;
  r[portrec::kCaptionMode] = 1;
  Write(kInstanceStopped);
  MakeViewer();
  Build();

  EXPECT_EQ(frame_->ViewerPanelSlots(), (std::vector<int>{0, 3, 5}));
  EXPECT_EQ(frame_->PanelSlots(), (std::vector<int>{0, 3, 5}));
  CDialhomeCallList* list = frame_->CallList();
  EXPECT_TRUE(list->PortRequested(kReqSmsService, 3));
  EXPECT_TRUE(list->PortRequested(kReqDataServerFetch, 5));
  EXPECT_FALSE(list->PortRequested(kReqSmsService, 0));

  const RecordingPanel& p = panels_[3];
  EXPECT_TRUE(p.abortHidden);
  EXPECT_EQ(p.column0, "Comm4");
  EXPECT_EQ(p.column1, "19200 baud");
  EXPECT_EQ(p.state, "GSM modem");
  EXPECT_EQ(p.portType, 9);
  EXPECT_EQ(p.line, "Next call 10:00");
  EXPECT_EQ(p.lineImage, 60);
  EXPECT_TRUE(p.failed);
  EXPECT_EQ(p.caption, 1);
  EXPECT_EQ(panels_[0].caption, 2);
  EXPECT_FALSE(panels_[0].failed);
  // The serving installation stopped: every panel says so ahead of its activity.
  EXPECT_EQ(p.activity, "Stopped (Waiting)");
  EXPECT_EQ(panels_[5].activity, "Stopped ()");

  // It comes back standing by, and changes the activity of one port.
  Port(0, "Port1", 0, "Calling 1000001");
  ctx_.Advance(1);
  Write(kInstanceStandby);
  EXPECT_EQ(frame_->RefreshFromStatusFile(), 0);
  EXPECT_EQ(panels_[0].activity, "Standing by (Calling 1000001)");
  EXPECT_EQ(rebuilds_, 0);

  // One more port enabled there: the viewer builds its panels again.
  Port(7, "Port8", 0, "");
  ctx_.Advance(1);
  Write(kInstanceStandby);
  EXPECT_EQ(frame_->RefreshFromStatusFile(), 1);
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_EQ(frame_->ViewerPanelSlots(), (std::vector<int>{0, 3, 5, 7}));
  EXPECT_EQ(panels_[7].column0, "Port8");
}

TEST_F(RemoteViewerTest, StateTextsAndAnUnreadableFileInTheTitle) {
  Port(0, "Port1", 0, "Idle");
  Write(kInstanceDead);
  MakeViewer();
  Build();
  EXPECT_EQ(panels_[0].activity, "Not responding (Idle)");
  EXPECT_EQ(frame_->ViewerLastState(), kInstanceDead);
  EXPECT_EQ(frame_->FrameTitle().find("ERROR"), std::string::npos);

  // The file goes: the title names it, and the panels keep what they showed.
  fs::remove(StatusPath());
  ctx_.Advance(1);
  frame_->RefreshFromStatusFile();
  EXPECT_EQ(frame_->FrameTitle(), "ERROR: UNABLE TO READ - " + StatusPath());
  EXPECT_EQ(panels_[0].column0, "Port1");
  EXPECT_EQ(rebuilds_, 0);

  // Back again: the ordinary title.
  ctx_.Advance(1);
  Write(kInstanceCallingOff);
  frame_->RefreshFromStatusFile();
  EXPECT_EQ(frame_->FrameTitle().find("ERROR"), std::string::npos);
  EXPECT_EQ(frame_->ViewerLastState(), kInstanceCallingOff);
}

TEST_F(RemoteViewerTest, HostileBlockIsReadWithinItsFields) {
  // Every byte set: no text ends inside its field, the image is far outside the list.
  std::fill(bytes_.begin() + long(kStatusHeaderSize), bytes_.end(), char(0xFF));
  Write(kInstanceActive);
  MakeViewer();
  Build();
  ASSERT_EQ(frame_->ViewerPanelSlots().size(), 32u);
  const RecordingPanel& p = panels_[31];
  EXPECT_EQ(p.column0.size(), 100u);
  EXPECT_EQ(p.column1.size(), 100u);
  EXPECT_EQ(p.state.size(), 99u);
  EXPECT_EQ(p.line.size(), 100u);
  EXPECT_EQ(p.lineImage, -1);
  EXPECT_EQ(p.portType, 255);
}

}  // namespace
}  // namespace dh
