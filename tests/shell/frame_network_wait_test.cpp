// A message port's network exchange runs inside the collection of its job, on the window
// thread, and waits by pumping. While it waits the frame's nested ticks keep the heartbeat
// and nothing else starts: no scheduler pass (so no second job on any port and no reload),
// and another port's message job, collected in the same pass, waits for its own turn. An
// operator's Abort pressed meanwhile changes nothing under the wait.
#include <gtest/gtest.h>

#include <string>

#include "comms/channel_surface.h"
#include "platform/bytes.h"
#include "shell/instance_status_file.h"
#include "tests/messages/ftp_server_fixture.h"
#include "tests/shell/frame_schedule_test.h"

namespace dh {
namespace {

class FrameNetworkWaitTest : public test::FrameTimeTest {};

TEST_F(FrameNetworkWaitTest, AWaitingExchangeKeepsTheHeartbeatAndStartsNothingElse) {
  // Slot 0's site sends its file at 1,000 bytes a second: a wait of seconds; slot 1's at
  // once.
  test::FtpSite slow({"--throttle", "1000"}), quick;
  ASSERT_GT(slow.port(), 0);
  ASSERT_GT(quick.port(), 0);
  const std::string slowFile = "FTP2A_190510123456.txt", quickFile = "FTP2B_190510123456.txt";
  test::WriteFileBytes(slow / slowFile, std::string(8000, '1'));
  test::WriteFileBytes(quick / quickFile, "2");
  test::FrameInstallation site(dir_.path());
  site.EnablePort(0, 18);
  site.EnablePort(1, 18);
  site.Record().SetI32(shellcfg::kMessagePollInterval, 10);
  test::SetPortFtpSite(site.Record(), 0, slow.port(), "");
  test::SetPortFtpSite(site.Record(), 1, quick.port(), "");

  std::unique_ptr<CMainFrame> frame;
  const std::string status = site.DataFolder() + "/" + InstanceStatusFileName("North");
  struct Seen {
    int pumps = 0;              // inside slot 0's exchange
    long passes = -1;           // scheduler passes when it began
    size_t starts = 0;          // jobs started when it began
    const CallEntry* entry = nullptr;
    int64_t stalest = 0;        // seconds the status file lagged the clock, at most
    int otherJobInside = 0;     // pumps that found slot 1's fetch under way
    int passesInside = 0, startsInside = 0, entryChanged = 0;
    bool aborted = false;
  } seen;
  // The window's pump: the timers fall due meanwhile as the real ones would.
  ctx_.pump = [&] {
    ctx_.Advance(20);
    if (!frame) return;
    test::PlayingChannel* c0 = site.channels[0];
    test::PlayingChannel* c1 = site.channels[1];
    // Slot 0 is collected first; slot 1, ended in the same second, waits its turn.
    if (c0->GetCallState() != kCallCollecting || c1->GetCallState() != kCallEnded || slow.Count("RETR " + slowFile) == 0)
      return;
    if (seen.pumps++ == 0) {
      seen.passes = frame->Schedule().passes;
      seen.starts = site.starts.size();
      seen.entry = c0->GetCurrentCall();
    }
    if (frame->Schedule().passes != seen.passes) ++seen.passesInside;
    if (site.starts.size() != seen.starts) ++seen.startsInside;
    if (c0->GetCurrentCall() != seen.entry) ++seen.entryChanged;
    if (quick.Count("RETR " + quickFile) > 0) ++seen.otherJobInside;
    const std::string bytes = test::ReadFileBytes(status);
    if (bytes.size() >= kStatusHeaderSize)
      seen.stalest = std::max<int64_t>(
          seen.stalest, ctx_.UtcNow() - int64_t(GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + kStatusTimeOffset)));
    if (seen.pumps == 50) {
      // The operator presses both ports' Abort (the window lets those through).
      frame->AbortPort(0);
      frame->AbortPort(1);
      seen.aborted = true;
    }
  };
  frame = site.MakeFrame();
  frame->StartTimer();
  const int64_t until = ctx_.UtcNow() + 300;
  while (ctx_.UtcNow() < until && !(seen.pumps > 0 && quick.Count("RETR " + quickFile) > 0)) ctx_.Advance(500);

  // Seconds of waiting, pumped every 20 ms or so.
  EXPECT_GT(seen.pumps, 100);
  EXPECT_TRUE(seen.aborted);
  EXPECT_LE(seen.stalest, 1);
  EXPECT_EQ(seen.passesInside, 0);
  EXPECT_EQ(seen.startsInside, 0);
  EXPECT_EQ(seen.entryChanged, 0);
  EXPECT_EQ(seen.otherJobInside, 0);
  // The slow file came whole at the first try, and slot 1's job ran after it.
  EXPECT_EQ(slow.Count("RETR " + slowFile), 1);
  EXPECT_EQ(quick.Count("RETR " + quickFile), 1);
  frame.reset();
}

}  // namespace
}  // namespace dh
