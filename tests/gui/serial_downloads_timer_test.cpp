// Four downloads at once over pseudo-terminals on the window thread, woken by the bytes as
// they come, while a window timer must keep its 100 ms beat: the serial work never holds
// the window thread long enough to make a timer late. A firing is late by the serial work
// as far as the downloads' own turns (wall time, waits inside them included) took up the
// time past the moment it was due: a busy machine that holds up the whole process between
// turns is not the serial work's doing, nor is the time a loaded machine left a turn
// waiting for a core, nor the turns done before the firing was due.
#include <gtest/gtest.h>
#include <glib.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "comms/serial_comms_wnd.h"
#include "platform/context.h"
#include "platform/serial_port.h"
#include "platform/ui/wx_timer_host.h"
#include "tests/comms/pty_far_end.h"
#include "tests/gui/gui_util.h"
#include "tests/machine_pace.h"
#include "tests/test_util.h"
#include "tools/sim_common/sim_harness.h"

namespace dh {
namespace {

constexpr size_t kBytes = 16384;

using test::NowMs;

// When the beat's next firing is due, and the wall time the downloads' turns have taken on
// the window thread since then, less the time the machine kept the thread from a core
// meanwhile, in ms.
double g_dueMs = 0;
double g_turnsPastDueMs = 0;

double SteadyMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Download : public CSerialCommsWnd {
 public:
  explicit Download(int slot) : CSerialCommsWnd(slot, 1) {}
  bool ended = false;

  void OnTimer(int id) override { Timed([&] { CSerialCommsWnd::OnTimer(id); }); }
  void OnReadable(int id) override { Timed([&] { CSerialCommsWnd::OnReadable(id); }); }

 protected:
  void OnScriptEnd() override {
    ended = true;
    CSerialCommsWnd::OnScriptEnd();
  }

 private:
  template <class Turn>
  static void Timed(Turn turn) {
    const double t0 = SteadyMs(), waited0 = test::OwnRunQueueWaitMs();
    turn();
    const double t1 = SteadyMs(), waited = test::OwnRunQueueWaitMs() - waited0;
    // The part of the turn past the due moment, less its share of the wait for a core.
    const double pastDue = std::max(0.0, t1 - std::max(t0, g_dueMs));
    if (pastDue > 0) g_turnsPastDueMs += std::max(0.0, pastDue - waited * pastDue / (t1 - t0));
  }
};

// The beat, and how late the downloads' turns made it: the lateness of a firing, but no
// more than the time the turns took past the moment it was due. The same work takes longer
// while the machine runs slower (a shared core, a contended cache): `heldLatestAtPace` is
// each lateness over the slower of the paces measured at the firings around it.
class HeldBeat : public test::TimerBeat {
 public:
  void Notify() override {
    test::TimerBeat::Notify();
    const double now = SteadyMs();
    const double pace = pace_.Probe();
    if (lastMs_ >= 0) {
      const double held = std::min(now - lastMs_ - GetInterval(), g_turnsPastDueMs);
      heldLatest = std::max(heldLatest, held);
      const double slower = std::max({1.0, pace, lastPace_});
      if (held / slower > heldLatestAtPace) {
        heldLatestAtPace = held / slower;
        paceThen = slower;
      }
    }
    lastMs_ = now;
    lastPace_ = pace;
    g_dueMs = now + GetInterval();
    g_turnsPastDueMs = 0;
  }
  double heldLatest = 0;        // ms
  double heldLatestAtPace = 0;  // ms at the best pace
  double paceThen = 1;

 private:
  double lastMs_ = -1;
  double lastPace_ = 1;
  test::WorkPace pace_;
};

TEST(SerialDownloadsOnTheWindowThread, FrameTimerKeepsItsBeat) {
  SystemContext context;
  ScopedContext scope(context);
  WxTimerHost timers;
  context.timerHost = &timers;
  test::TempDir dir;
  context.programFolder = dir.path();

  std::string memory(kBytes, '\0');
  for (size_t i = 0; i < kBytes; ++i) memory[i] = char(i * 13 + 5);
  test::WriteFileBytes(dir / "header.bin", std::string(426, '\0'));
  test::WriteFileBytes(dir / "memory.bin", memory);

  constexpr int kPorts = 4;
  std::vector<std::unique_ptr<sim::PeerProcess>> loggers;
  std::vector<std::unique_ptr<Download>> links;
  const std::vector<uint8_t> header(426, 0);
  for (int i = 0; i < kPorts; ++i) {
    loggers.push_back(std::make_unique<sim::PeerProcess>());
    std::string err;
    ASSERT_TRUE(loggers.back()->Start(std::string(DH_TOOLS_DIR) + "/sim_logger",
                                      {"--model", "56", "--header", dir / "header.bin", "--memory",
                                       dir / "memory.bin", "--max-seconds", "60"},
                                      err))
        << err;
    auto port = std::make_unique<SerialPort>();
    ASSERT_EQ(port->OpenDevice(loggers.back()->path()), kPortOk);
    ASSERT_EQ(port->Configure(115200, 0), kPortOk);
    links.push_back(std::make_unique<Download>(i));
    links.back()->AttachPort(std::move(port), i);
    links.back()->SetTimerPeriod(100);
  }

  g_dueMs = 0;
  g_turnsPastDueMs = 0;
  HeldBeat beat;
  beat.Start(100);
  for (auto& l : links) ASSERT_TRUE(l->SendBscRequest('w', nullptr, 0, 0, 0, kBytes, header, 50));
  const int64_t end = NowMs() + 60000;
  const auto allEnded = [&] {
    return std::all_of(links.begin(), links.end(), [](const auto& l) { return l->ended; });
  };
  while (!allEnded() && NowMs() < end) g_main_context_iteration(nullptr, TRUE);
  beat.Stop();

  ASSERT_TRUE(allEnded());
  for (auto& l : links) {
    EXPECT_EQ(l->Result(), 0);
    EXPECT_GE(l->ByteTotal(), int32_t(kBytes));
  }
  EXPECT_GT(beat.firings, 3);
  EXPECT_LE(beat.heldLatestAtPace, 50) << "the downloads' turns made the window timer " << beat.heldLatest
                                        << " ms late at worst, at " << beat.paceThen
                                        << " times the best pace (it was " << beat.latest << " ms late at worst)";
  links.clear();  // their watches and timers go before the host
}

}  // namespace
}  // namespace dh
