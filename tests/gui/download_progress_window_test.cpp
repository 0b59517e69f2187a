// A logger's download through the comms channel, the simulated logger on a pseudo-terminal
// and the engine ticking on window timers: the port panel's step bar shows the transfer as
// it comes in, and what is on the screen is what the bar holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/imaglist.h>

#include "comms/comms_channel.h"
#include "comms/ui/port_status_bar.h"
#include "core/archive_file.h"
#include "core/config.h"
#include "core/language_text.h"
#include "dialogs/missing_data_grid.h"
#include "dialogs/missing_data_report.h"
#include "platform/context.h"
#include "platform/ui/wx_timer_host.h"
#include "shell/call_list.h"
#include "shell/run_settings.h"
#include "tests/comms/call_doubles.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/gui/gui_util.h"
#include "tests/test_util.h"
#include "tools/sim_common/sim_harness.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// One look at the panel: the bar's filled steps and what the screen shows of them.
struct Look {
  int filled = 0;
  int steps = 1;
  int readSteps = 0;  // steps of colour 4 (a received record)
  int paintedWidth = 0;  // pixels of the bar's middle row not in the empty colour
  int filledWidth = 0;   // the pixels the filled steps take
  wxImage shot;
};

// Passes the channel's progress calls on to the panel's bar and has a look after each one,
// so every state the bar goes through is looked at, however late the test's own turns come
// on a loaded machine (one turn of the event loop can hold many of the channel's ticks).
class LookingProgress : public IStepProgress {
 public:
  LookingProgress(CStepProgressBar* bar, std::function<void()> look) : bar_(bar), look_(std::move(look)) {}
  void Reset(int steps, const char* caption) override {
    bar_->Reset(steps, caption);
    look_();
  }
  void AppendStep(int colour, const char* caption) override {
    bar_->AppendStep(colour, caption);
    look_();
  }
  void FillTo(int colour, int count, bool fullRepaint, const char* caption) override {
    bar_->FillTo(colour, count, fullRepaint, caption);
    look_();
  }
  int FilledCount() const override { return bar_->FilledCount(); }
  int StepCount() const override { return bar_->StepCount(); }

 private:
  CStepProgressBar* bar_;
  std::function<void()> look_;
};

// A two-channel logger that has logged 400 scans, reached on a direct line through the comms
// channel of port slot 0, whose panel is on the screen.
class PtyDownloadWindow : public testing::Test {
 protected:
  PtyDownloadWindow() : scope_(system_) {
    system_.timerHost = &host_;
    system_.programFolder = dir_.path();
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    config_.SetDefaults();
    SetConfig(&config_);
    entry_.LoggerId = kIdentity;
    entry_.LoggerFolder = dir_ / "RAB12___/RAB12345";
    fs::create_directories(entry_.LoggerFolder);
    entry_.TelephoneNumber = "5551234";
    entry_.ModelCode = 3;
    entry_.JobType = kJobLoggerCall;
    now_ = config_.MakeLocalTimeStamp(nullptr, 0);
    frame_ = new wxFrame(nullptr, wxID_ANY, "ports", wxDefaultPosition, wxSize(900, 120));
    for (int i = 0; i < 160; ++i) images_.Add(wxBitmap(16, 16));
    panel_ = new CPortStatusBar(frame_, &images_, 0, 1, "", nullptr);
    frame_->Show(true);
    test::PumpEvents();
  }
  ~PtyDownloadWindow() override {
    channel_.reset();
    frame_->Destroy();
    test::PumpEvents(2);
    SetConfig(nullptr);
    SetTexts(nullptr);
  }

  static bool PumpUntil(const std::function<bool()>& done, int64_t ms) {
    const int64_t end = Ctx().SteadyMs() + ms;
    while (!done() && Ctx().SteadyMs() < end) test::PumpEvents(1);
    return done();
  }

  // Starts the logger and the channel and assigns the call; true when the call started.
  bool StartCall() {
    if (!test::RegisterLogger(dir_.path(), kIdentity)) return false;
    const int64_t loggingStart = now_ / 900 * 900 - 400 * 900;
    std::string err;
    if (!logger_.Start(std::string(DH_TOOLS_DIR) + "/sim_logger",
                       {"--model", "3", "--identity", kIdentity, "--channels", "5", "--logged", "400",
                        "--logging-start", std::to_string(loggingStart), "--clock-offset",
                        std::to_string(now_ - int64_t(time(nullptr))), "--max-seconds", "120"},
                       err)) {
      ADD_FAILURE() << err;
      return false;
    }
    fs::create_directories(dir_ / "devices");
    fs::create_symlink(logger_.path(), dir_ / "devices/com1");
    CommsChannelSettings settings;
    settings.portSlot = 0;
    settings.portType = 1;
    settings.baudRate = 9600;
    settings.initText = "S2=43";
    settings.dataFolder = dir_.path();
    settings.errorFile = &errors_;
    settings.pendingCount = &pending_;
    channel_ = std::make_unique<CCommsChannel>(settings);
    channel_->SetTimerPeriod(100);
    channel_->SetStatusBar(panel_);
    channel_->SetProgressBar(progress_ ? progress_ : panel_->ProgressBar());
    channel_->StartCall();
    if (!PumpUntil([&] { return channel_->GetChannelState() != kChannelOpening; }, 60000) ||
        channel_->GetChannelState() != kChannelReady)
      return false;
    channel_->AssignCall(&entry_);
    return channel_->StartDueCall(now_, 0) == 0;
  }

  static constexpr const char* kIdentity = "AB12345";
  WxTimerHost host_;
  SystemContext system_;
  ScopedContext scope_;
  test::TempDir dir_;
  CLanguageText texts_;
  CConfig config_{dir_.path()};
  CallEntry entry_;
  int64_t now_ = 0;
  wxFrame* frame_ = nullptr;
  wxImageList images_{16, 16, true, 160};
  CPortStatusBar* panel_ = nullptr;
  sim::PeerProcess logger_;
  test::RecordingErrorFile errors_;
  test::CountingPending pending_;
  std::unique_ptr<CCommsChannel> channel_;
  IStepProgress* progress_ = nullptr;  // the panel's bar unless a test puts another in front
};

TEST_F(PtyDownloadWindow, TheFetchMovesThePanelsStepBar) {
  // The call, looked at after each of its progress calls while the panel says it is
  // fetching: the bar is painted then (as the window would paint it at its next turn) and
  // the screen read.
  const std::string format = Txt(854);
  const std::string fetching = format.substr(0, format.find('%'));
  CStepProgressBar* bar = panel_->ProgressBar();
  const auto look = [&] {
    Look l;
    l.filled = bar->FilledCount();
    l.steps = bar->StepCount();
    for (int k = 0; k < l.filled; ++k) l.readSteps += bar->Model().ColourOf(k) == kReadStepColour;
    const wxRect inner = bar->InnerRect();
    const StepSpan span = bar->Model().Span(0, l.filled, inner.width);
    l.filledWidth = span.right - span.left;
    l.shot = test::GrabClient(panel_);
    const wxRect r = bar->GetRect();
    const int y = r.y + inner.y + inner.height / 2;
    const Rgb empty = StepColour(kEmptyStepColour);
    for (int x = r.x + inner.x; x <= r.x + inner.GetRight(); ++x)
      if (Rgb{l.shot.GetRed(x, y), l.shot.GetGreen(x, y), l.shot.GetBlue(x, y)} != empty) ++l.paintedWidth;
    return l;
  };
  std::vector<Look> looks;
  LookingProgress looking(bar, [&] {
    if (panel_->StatusList()->GetItemText(0, 1).ToStdString().rfind(fetching, 0) != 0) return;
    bar->Update();
    looks.push_back(look());
  });
  progress_ = &looking;
  ASSERT_TRUE(StartCall());
  const bool ended = PumpUntil([&] { return channel_->GetCallState() == kCallEnded; }, 150000);
  ASSERT_TRUE(ended);
  EXPECT_EQ(entry_.ResultCode, 0);
  channel_.reset();
  test::PumpEvents();
  const Look last = look();

  // While the records came in the screen showed the bar filling bit by bit, and at the end
  // it shows every step the bar holds: the reply's records in colour 4 over at least half.
  ASSERT_FALSE(looks.empty());
  const int full = bar->InnerRect().width;
  std::vector<int> widths;
  const Look* partWay = nullptr;
  for (const Look& l : looks) {
    if (l.readSteps < 2) continue;  // the request's own steps and its prompt
    if (widths.empty() || l.paintedWidth != widths.back()) widths.push_back(l.paintedWidth);
    if (l.paintedWidth < full * 9 / 10 && (!partWay || 2 * l.paintedWidth <= full)) partWay = &l;
  }
  ASSERT_NE(partWay, nullptr) << "the bar was seen part-filled while the records came in";
  EXPECT_TRUE(std::is_sorted(widths.begin(), widths.end()));
  EXPECT_EQ(last.filled, last.steps);
  EXPECT_GE(2 * last.readSteps, last.steps);
  EXPECT_NEAR(last.paintedWidth, last.filledWidth, 1);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  partWay->shot.SaveFile(std::string(DH_BINARY_DIR) + "/port_panel_download.png", wxBITMAP_TYPE_PNG);
}

// What the missing-data report shows for a logger collected by call: its archive holds the
// 400 scans and its headers the series' start and interval, but the report's sample count
// is the missing-data map's, the status words of the channel, and a download without a gap
// writes none; so the row shows "..." as for a logger without archives.
TEST_F(PtyDownloadWindow, MissingDataReportOfALoggerCollectedByCall) {
  ASSERT_TRUE(StartCall());
  ASSERT_TRUE(PumpUntil([&] { return channel_->GetCallState() == kCallEnded; }, 150000));
  ASSERT_EQ(entry_.ResultCode, 0);
  channel_->WriteArchives(1);
  channel_.reset();
  CArchiveFile archive;
  for (int channel : {1, 3}) {
    int64_t bytes = 0;
    EXPECT_GE(archive.GetKindSize(FormatChannelFileName(entry_.LoggerFolder, 'A', 'D', channel, 1), 4, &bytes), 0);
    EXPECT_EQ(bytes, 400 * 2) << channel;
    EXPECT_FALSE(fs::exists(FormatChannelFileName(entry_.LoggerFolder, 'A', 'S', channel, 1))) << channel;
  }

  RunSettings run;
  CCallList list(dir_.path(), &run, nullptr);
  CallEntry listed = entry_;
  listed.SmsNumber = listed.TelephoneNumber;  // as the call list gives it to a logger without its own
  list.AppendEntry(listed);
  std::vector<LoggerCoverage> coverage = ScanLoggers(list, kFileKindA, dir_.path());
  ASSERT_EQ(coverage.size(), 1u);
  EXPECT_EQ(coverage[0].loggerNumber, 1);
  EXPECT_EQ(coverage[0].start, now_ / 900 * 900 - 400 * 900);
  EXPECT_EQ(coverage[0].interval, 900);
  EXPECT_EQ(coverage[0].sampleCount, 0);
  CMissingDataGridModel grid(&coverage);
  grid.reportFolder = dir_.path();
  grid.Fill(30, 1, now_, 0);
  ASSERT_EQ(grid.RowCount(), 2);
  EXPECT_EQ(grid.Text(1, 1), kIdentity);
  EXPECT_EQ(grid.Text(1, 3), "...");
  EXPECT_EQ(grid.Text(1, 4), "...");
}

}  // namespace
}  // namespace dh
