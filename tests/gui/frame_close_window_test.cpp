// Closing the main window with a modem port open: File > Exit and the title bar leave the
// modem reset at its paced moments while the window thread goes on (a 100 ms timer keeps
// its beat, nothing sleeps), and the window goes once the reset is done; a close that
// cannot wait sends the reset at once, without sleeping either.
#include <gtest/gtest.h>
#include <glib.h>
#include <pty.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "comms/comms_channel.h"
#include "comms/serial_comms.h"
#include "platform/context.h"
#include "platform/serial_port.h"
#include "platform/ui/wx_timer_host.h"
#include "shell/ui/main_frame_window.h"
#include "tests/comms/pty_far_end.h"
#include "tests/gui/gui_util.h"
#include "tests/machine_pace.h"
#include "tests/shell/frame_schedule_test.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::NowMs;

class CountingSleeps : public SystemContext {
 public:
  void SleepMs(int64_t ms) override {
    sleptMs += ms;
    SystemContext::SleepMs(ms);
  }
  int64_t sleptMs = 0;
};

TEST(FrameCloseWindow, ModemPortsAreResetWithoutHoldingTheWindowThread) {
  const struct {
    const char* name;
    std::function<void(CMainFrameWindow*)> close;
    bool paced;
  } cases[] = {
      {"File > Exit",
       [](CMainFrameWindow* f) {
         wxCommandEvent exit(wxEVT_MENU, WxCommandId(cmd::kExit));
         f->ProcessWindowEvent(exit);
       },
       true},
      {"title bar", [](CMainFrameWindow* f) { f->Close(); }, true},
      {"close that cannot be refused", [](CMainFrameWindow* f) { f->Close(true); }, false},
  };
  test::ScopedEnv tz("TZ", "UTC");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingSleeps context;
    ScopedContext scope(context);
    WxTimerHost timers;
    context.timerHost = &timers;
    test::TempDir dir;
    context.programFolder = dir.path();
    std::filesystem::copy_file(std::filesystem::path(DH_RUN_DIR) / "136.xrc",
                               std::filesystem::path(dir.path()) / "136.xrc");
    CLanguageText texts;
    texts.programFileFolder = DH_RUN_DIR;
    texts.LoadStandard();
    SetTexts(&texts);
    test::FrameInstallation site(dir.path());
    site.EnablePort(0, 0);  // a modem
    SetConfig(&site.Config());

    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    CCommsChannel* modem = nullptr;
    auto* frame = new CMainFrameWindow(
        dir.path() + "/dialhome",
        [&](const CommsChannelSettings& s) -> std::unique_ptr<ICommsChannel> {
          auto channel = std::make_unique<CCommsChannel>(s);
          modem = channel.get();
          return channel;
        },
        nullptr);
    ASSERT_NE(modem, nullptr);
    auto port = std::make_unique<SerialPort>();
    ASSERT_EQ(port->OpenDevice(name), kPortOk);
    ASSERT_EQ(port->Configure(9600, 0), kPortOk);
    modem->AttachPort(std::move(port), 0);
    modem->SetTimerPeriod(100);
    frame->Show(true);
    test::PumpEvents(3);

    wxWeakRef<CMainFrameWindow> alive(frame);
    test::FarEnd far(master);
    test::TimerBeat beat;
    beat.Start(100);
    const double waited0 = test::OwnRunQueueWaitMs();
    const int64_t closeAt = NowMs();
    c.close(frame);
    int64_t goneAt = -1;
    // The beat while the frame closes; the window's own teardown at the end is not part of it.
    int64_t latestWhileClosing = 0;
    while (goneAt < 0 && NowMs() - closeAt < 10000) {
      latestWhileClosing = beat.latest;
      g_main_context_iteration(nullptr, FALSE);
      if (!alive) goneAt = NowMs();
      if (goneAt < 0 && !wxTheApp->Pending()) {
        latestWhileClosing = beat.latest;
        wxTheApp->ProcessIdle();  // a destroyed window is deleted when the loop is idle
        if (!alive) goneAt = NowMs();
        if (goneAt < 0) g_main_context_iteration(nullptr, TRUE);
      }
    }
    beat.Stop();
    far.Stop();
    // The upper bounds allow for the time the machine kept the window thread or the far
    // end's watch from a core: a loaded machine's pace is not the program's doing. A reset
    // that held the window thread would still show as the modem's second.
    const int64_t machine = int64_t(test::OwnRunQueueWaitMs() - waited0 + far.waitedMs);

    ASSERT_GE(goneAt, 0) << "the window did not close";
    EXPECT_EQ(context.sleptMs, 0);
    std::string sent;
    for (const auto& b : far.bytes) sent += b.c;
    // The clearing of a command the close may have cut short comes first.
    const size_t clear = LineClearText().size();
    ASSERT_EQ(sent, LineClearText() + "ATZ\r");
    const int64_t first = far.bytes.front().ms, last = far.bytes.back().ms;
    if (c.paced) {
      // The clearing at once, then "ATZ" and CR 10 ms apart; the window stays until the
      // modem's second has passed and goes at the next tick after it. The observer on the far
      // side is a thread of a loaded machine: some ms either way are its own (two characters
      // may reach it in one read), so the pacing shows in the span of the four, which a reset
      // sent at once would not have.
      for (size_t i = clear + 1; i < far.bytes.size(); ++i) {
        EXPECT_GE(far.LongestGap(i), kModemResetCharMs - 15) << i;
        EXPECT_LE(far.bytes[i].ms - far.bytes[i - 1].ms, kModemResetCharMs + 60 + machine) << i;
      }
      EXPECT_GE(last - far.bytes[clear].afterMs, 3 * kModemResetCharMs - 15);
      EXPECT_LE(first - closeAt, kModemResetCharMs + 60 + machine);
      EXPECT_GE(goneAt - far.bytes.back().afterMs, int64_t(kModemResetSettleMs) - 15);
      EXPECT_LE(goneAt - last, int64_t(kModemResetSettleMs) + 2 * CMainFrame::kTimerMs + machine);
      EXPECT_GE(beat.firings, std::max<int64_t>(2, 8 - machine / 100));
      EXPECT_LE(latestWhileClosing, 50 + machine) << "the window timer fired that many ms late";
    } else {
      EXPECT_LE(goneAt - closeAt, 300 + machine);
    }
    ::close(master);
    ::close(slave);
    SetConfig(nullptr);
    SetTexts(nullptr);
  }
}

}  // namespace
}  // namespace dh
