// A logger's download through the comms channel, the simulated logger on a pseudo-terminal
// and the engine ticking on window timers: the port panel's step bar shows the transfer as
// it comes in, and what is on the screen is what the bar holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/imaglist.h>

#include "comms/comms_channel.h"
#include "comms/ui/port_status_bar.h"
#include "core/config.h"
#include "core/language_text.h"
#include "platform/context.h"
#include "platform/ui/wx_timer_host.h"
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

TEST(DownloadProgress, TheFetchMovesThePanelsStepBar) {
  WxTimerHost host;
  SystemContext system;
  system.timerHost = &host;
  ScopedContext scope(system);
  test::TempDir dir;
  system.programFolder = dir.path();
  CLanguageText texts;
  texts.programFileFolder = DH_RUN_DIR;
  texts.LoadStandard();
  SetTexts(&texts);
  CConfig config(dir.path());
  config.SetDefaults();
  SetConfig(&config);
  struct Unset {
    ~Unset() {
      SetConfig(nullptr);
      SetTexts(nullptr);
    }
  } unset;

  // A two-channel logger that has logged 400 scans, on a direct line.
  const std::string identity = "AB12345";
  ASSERT_TRUE(test::RegisterLogger(dir.path(), identity));
  CallEntry entry;
  entry.LoggerId = identity;
  entry.LoggerFolder = dir / "logger";
  fs::create_directories(entry.LoggerFolder);
  entry.TelephoneNumber = "5551234";
  entry.ModelCode = 3;
  entry.JobType = kJobLoggerCall;
  const int64_t now = config.MakeLocalTimeStamp(nullptr, 0);
  const int64_t loggingStart = now / 900 * 900 - 400 * 900;
  sim::PeerProcess logger;
  std::string err;
  ASSERT_TRUE(logger.Start(std::string(DH_TOOLS_DIR) + "/sim_logger",
                           {"--model", "3", "--identity", identity, "--channels", "5", "--logged", "400",
                            "--logging-start", std::to_string(loggingStart), "--clock-offset",
                            std::to_string(now - int64_t(time(nullptr))), "--max-seconds", "120"},
                           err))
      << err;
  fs::create_directories(dir / "devices");
  fs::create_symlink(logger.path(), dir / "devices/com1");

  auto* frame = new wxFrame(nullptr, wxID_ANY, "ports", wxDefaultPosition, wxSize(900, 120));
  wxImageList images(16, 16, true, 160);
  for (int i = 0; i < 160; ++i) images.Add(wxBitmap(16, 16));
  auto* panel = new CPortStatusBar(frame, &images, 0, 1, "", nullptr);
  frame->Show(true);
  test::PumpEvents();

  test::RecordingErrorFile errors;
  test::CountingPending pending;
  CommsChannelSettings settings;
  settings.portSlot = 0;
  settings.portType = 1;
  settings.baudRate = 9600;
  settings.initText = "S2=43";
  settings.dataFolder = dir.path();
  settings.errorFile = &errors;
  settings.pendingCount = &pending;
  auto channel = std::make_unique<CCommsChannel>(settings);
  channel->SetTimerPeriod(100);
  channel->SetStatusBar(panel);
  channel->SetProgressBar(panel->ProgressBar());
  channel->StartCall();
  const auto pumpUntil = [](const std::function<bool()>& done, int64_t ms) {
    const int64_t end = Ctx().SteadyMs() + ms;
    while (!done() && Ctx().SteadyMs() < end) test::PumpEvents(1);
    return done();
  };
  ASSERT_TRUE(pumpUntil([&] { return channel->GetChannelState() != kChannelOpening; }, 60000));
  ASSERT_EQ(channel->GetChannelState(), kChannelReady);

  // The call, looked at between the window's turns while the panel says it is fetching.
  channel->AssignCall(&entry);
  ASSERT_EQ(channel->StartDueCall(now, 0), 0);
  const std::string format = Txt(854);
  const std::string fetching = format.substr(0, format.find('%'));
  CStepProgressBar* bar = panel->ProgressBar();
  const auto look = [&] {
    Look l;
    l.filled = bar->FilledCount();
    l.steps = bar->StepCount();
    for (int k = 0; k < l.filled; ++k) l.readSteps += bar->Model().ColourOf(k) == kReadStepColour;
    const wxRect inner = bar->InnerRect();
    const StepSpan span = bar->Model().Span(0, l.filled, inner.width);
    l.filledWidth = span.right - span.left;
    l.shot = test::GrabClient(panel);
    const wxRect r = bar->GetRect();
    const int y = r.y + inner.y + inner.height / 2;
    const Rgb empty = StepColour(kEmptyStepColour);
    for (int x = r.x + inner.x; x <= r.x + inner.GetRight(); ++x)
      if (Rgb{l.shot.GetRed(x, y), l.shot.GetGreen(x, y), l.shot.GetBlue(x, y)} != empty) ++l.paintedWidth;
    return l;
  };
  std::vector<Look> looks;
  const bool ended = pumpUntil(
      [&] {
        if (channel->GetCallState() == kCallEnded) return true;
        if (panel->StatusList()->GetItemText(0, 1).ToStdString().rfind(fetching, 0) == 0) looks.push_back(look());
        return false;
      },
      150000);
  ASSERT_TRUE(ended);
  EXPECT_EQ(entry.ResultCode, 0);
  channel.reset();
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

  frame->Destroy();
  test::PumpEvents(2);
}

}  // namespace
}  // namespace dh
