// Paced sends measured on a pseudo-terminal in real time: the engine sends with no sleep
// on its thread, and the far side sees every character, leading delay and DTR pause when
// it is due, within a few milliseconds, even with the ticks late.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "comms/serial_comms_wnd.h"
#include "platform/serial_port.h"
#include "tests/comms/comms_real_time.h"
#include "tests/comms/comms_fake_port.h"
#include "tests/comms/pty_far_end.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::FarEnd;
using test::NowMs;

struct PacedLink {
  PacedLink() : scope(rt), link(0, 0) {
    rt.programFolder = dir.path();
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    auto port = std::make_unique<SerialPort>();
    EXPECT_EQ(port->OpenDevice(name), kPortOk);
    EXPECT_EQ(port->Configure(9600, 0), kPortOk);
    link.AttachPort(std::move(port), 0);
    link.SetTimerPeriod(100);
  }
  ~PacedLink() {
    link.ClosePort();
    ::close(master);
    ::close(slave);
  }
  int64_t RunToEnd() {
    const int before = link.ends;
    rt.RunUntil([&] { return link.ends != before; }, 20000);
    return NowMs();
  }

  test::RealTimeContext rt;
  ScopedContext scope;
  test::TempDir dir;
  test::TestLink link;
  int master = -1, slave = -1;
  char name[128] = {};
};

TEST(PacedSendsPty, EveryPauseAsConfigured) {
  struct Case {
    const char* name;
    std::function<void(PacedLink&)> start;
    std::string text;
    std::vector<int> gapsMs;  // before each character (the first: from the start)
    int tailMs;               // from the last character to the end of the transaction
  };
  const auto request = [](int interCharMs, int leadingMs, int changeOver, int afterMs) {
    return [=](PacedLink& h) {
      RequestRecord r;
      r.type = 5;
      h.link.StartRequest("ABCD", 0, 0, r, 0, 5, -1, interCharMs, leadingMs, changeOver, afterMs, false, false);
    };
  };
  // The port opened afresh (as COM1 of the program folder) right before the request: the
  // open returns at once and the line's settling time passes before the first character.
  const auto afterOpen = [request](int leadingMs) {
    return [=](PacedLink& h) {
      h.link.ClosePort();
      std::filesystem::create_directories(h.dir / "devices");
      std::filesystem::create_symlink(h.name, h.dir / "devices/com1");
      const int64_t before = NowMs();
      const double waited0 = test::OwnRunQueueWaitMs();
      ASSERT_EQ(h.link.OpenPort(0, 9600), kPortOk);
      EXPECT_LE(double(NowMs() - before) - (test::OwnRunQueueWaitMs() - waited0), 50) << "the open waited";
      request(0, leadingMs, 1000, 0)(h);
    };
  };
  std::vector<int> resetGaps(LineClearText().size() + 1, 0);
  resetGaps.insert(resetGaps.end(), {kModemResetCharMs, kModemResetCharMs, kModemResetCharMs});
  const Case cases[] = {
      {"inter-character delay", request(150, 0, 1000, 0), "ABCD", {150, 150, 150, 150}, 0},
      {"leading delay", request(0, 700, 1000, 0), "ABCD", {700, 0, 0, 0}, 0},
      {"change-over", request(60, 300, 2, 250), "ABCD", {360, 60, 60, 250}, 0},
      // Silence before the first '+' (the lead-in and its own pause), 400 ms between them,
      // and silence after.
      {"escape", [](PacedLink& h) { h.link.SendEscape(false); }, "+++", {1900, 400, 400}, 1500},
      {"escape without gaps", [](PacedLink& h) { h.link.SendEscape(true); }, "+++", {1500, 0, 0}, 1500},
      // The modem reset at close: the clearing of a command cut short at once, then "ATZ"
      // and CR 10 ms apart, then the modem's second.
      {"modem reset", [](PacedLink& h) { h.link.StartModemReset(); }, LineClearText() + "ATZ\r",
       resetGaps, int(kModemResetSettleMs)},
      {"port just opened", afterOpen(0), "ABCD", {CSerialComms::kOpenSettleMs, 0, 0, 0}, 0},
      {"port just opened, leading delay", afterOpen(300), "ABCD", {CSerialComms::kOpenSettleMs + 300, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacedLink h;
    h.rt.stretchRepeatsMs = 300;  // ticks late: the pacing must not lean on them
    FarEnd far(h.master, ::gettid());
    const int64_t start = NowMs();
    const double waited0 = test::OwnRunQueueWaitMs();
    c.start(h);
    const int64_t end = h.RunToEnd();
    far.Stop();
    // The time the machine kept the sender (this thread) or the observer from a core.
    const int64_t machine = int64_t(test::OwnRunQueueWaitMs() - waited0 + far.waitedMs);
    ASSERT_EQ(far.bytes.size(), c.text.size());
    int64_t previous = start;
    for (size_t i = 0; i < far.bytes.size(); ++i) {
      EXPECT_EQ(far.bytes[i].c, c.text[i]);
      const int64_t gap = far.bytes[i].ms - previous;
      // The observer on the far side is a thread of a loaded machine: some ms either way
      // are its own, and a byte it stamps late makes the next gap look short, so the lower
      // bound is judged against the longest the gap can have been; the upper bound allows
      // for the time the machine kept the sender or the observer from a core meanwhile. A
      // tick's lateness (300 ms here) would show plainly.
      EXPECT_GE(far.LongestGap(i, start), c.gapsMs[i] - 15) << "before character " << i;
      EXPECT_LE(gap, c.gapsMs[i] + 100 + far.MachineMsBefore(i)) << "before character " << i;
      previous = far.bytes[i].ms;
    }
    if (c.tailMs > 0) {
      EXPECT_GE(end - far.bytes.back().afterMs, c.tailMs - 15);
      EXPECT_LE(end - previous, c.tailMs + 100 + machine);
    }
  }
}

TEST(PacedSendsPty, DtrPauseOfAHangUp) {
  PacedLink h;
  h.rt.stretchRepeatsMs = 300;
  FarEnd far(h.master, ::gettid());
  h.link.StartDtrHangUp();
  h.RunToEnd();
  far.Stop();
  ASSERT_EQ(far.dtrOff.size(), 1u);
  const int64_t off = far.dtrOff[0].second - far.dtrOff[0].first;
  // The far end may see the drop late (a loaded machine keeps its watch from a core): the
  // lower bound is judged against the longest the drop can have lasted.
  EXPECT_GE(far.dtrOffLongest[0], CSerialComms::kDtrDropMs - 15);
  EXPECT_LE(off, CSerialComms::kDtrDropMs + 100 + far.dtrOffMachineMs[0]);
  // Up again at the rate the line had.
  struct termios t;
  ASSERT_EQ(tcgetattr(h.master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
}

}  // namespace
}  // namespace dh

namespace dh {
namespace {

// The engine on a pty in virtual time: the descriptor watch of the virtual clock runs the
// step when bytes arrive, and the faults of a port end in the step's result without a busy
// loop or a watch left behind.
class CountingLink : public test::TestLink {
 public:
  using test::TestLink::TestLink;
  int readable = 0;
  void OnReadable(int id) override {
    ++readable;
    test::TestLink::OnReadable(id);
  }
};

struct WatchedPty {
  WatchedPty() : scope(ctx), link(0, 1) {
    ctx.programFolder = dir.path();
    char name[128];
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    auto port = std::make_unique<SerialPort>();
    EXPECT_EQ(port->OpenDevice(name), kPortOk);
    EXPECT_EQ(port->Configure(9600, 0), kPortOk);
    link.AttachPort(std::move(port), 0);
    link.SetTimerPeriod(100);
  }
  ~WatchedPty() {
    link.ClosePort();
    if (master >= 0) ::close(master);
    ::close(slave);
  }
  // The far end says something and the driver has it before the clock moves on.
  void Say(const std::string& s) {
    ASSERT_EQ(::write(master, s.data(), s.size()), ssize_t(s.size()));
    usleep(20000);
  }
  void StartMarkerWait() {
    RequestRecord r;
    r.type = 14;  // send, wait for the marker, ...
    r.marker = 'W';
    r.payload = {1, 2, 3};
    link.StartRequest("R", 0, 0, r, 0, 2, -1, 0, 0, 0, 0, false, false);
  }

  VirtualContext ctx;
  ScopedContext scope;
  test::TempDir dir;
  CountingLink link;
  int master = -1, slave = -1;
};

TEST(SerialWatchPty, BytesWakeTheStepBetweenTicks) {
  WatchedPty h;
  h.StartMarkerWait();
  h.ctx.Advance(150);  // the command is out; the watch is on
  ASSERT_TRUE(h.ctx.IsWatched(&h.link, h.link.TimerId()));
  char sent[8] = {};
  EXPECT_EQ(::read(h.master, sent, sizeof sent), 1);
  h.Say("W");
  const int64_t before = h.ctx.SteadyMs();
  h.ctx.Advance(1);  // no tick falls due: the bytes alone move the step on
  EXPECT_EQ(h.link.CurrentStep(), kStepDelay);
  EXPECT_EQ(h.ctx.SteadyMs() - before, 1);
}

TEST(SerialWatchPty, FaultsEndTheStepWithoutABusyLoop) {
  struct Case {
    const char* name;
    std::function<void(WatchedPty&)> fault;
    int result;
  };
  const Case cases[] = {
      // The far side hangs up: readable for ever with nothing to read.
      {"hang-up", [](WatchedPty& h) { ::close(h.master); h.master = -1; }, kResultNoReply},
      // A port that keeps talking without the marker.
      {"talks without the marker", [](WatchedPty& h) { h.Say(std::string(200, 'x')); }, kResultNoMarker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedPty h;
    h.StartMarkerWait();
    h.ctx.Advance(150);
    c.fault(h);
    const int before = h.link.readable;
    h.ctx.Advance(3000);  // the 2 s step time-out
    EXPECT_EQ(h.link.ends, 1);
    EXPECT_EQ(h.link.endResult, c.result);
    // At most a call per tick and a few more: the watch rests when a wake reads nothing.
    EXPECT_LE(h.link.readable - before, 40);
    EXPECT_FALSE(h.ctx.IsWatched(&h.link, h.link.TimerId()));
  }
  // A port closed while its watch is on leaves no watch on the closed descriptor.
  WatchedPty h;
  h.StartMarkerWait();
  h.ctx.Advance(150);
  ASSERT_TRUE(h.ctx.IsWatched(&h.link, h.link.TimerId()));
  h.link.ClosePort();
  EXPECT_FALSE(h.ctx.IsWatched(&h.link, h.link.TimerId()));
  h.ctx.Advance(3000);
  EXPECT_FALSE(h.ctx.IsWatched(&h.link, h.link.TimerId()));
}

}  // namespace
}  // namespace dh
