// A message port's network exchange goes on beside the window thread while its job stays
// in collection: the tick runs in full meanwhile (the status file kept, the scheduler's
// passes), no new call starts, another port's ended message job is collected and waits for
// its turn to fetch (one message source at a time), and the port's Abort ends its exchange
// at once, after which the other port fetches.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "comms/channel_surface.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "shell/instance_status_file.h"
#include "tests/messages/ftp_server_fixture.h"
#include "tests/shell/frame_schedule_test.h"

namespace dh {
namespace {

class FrameNetworkWaitTest : public test::FrameTimeTest {};

TEST_F(FrameNetworkWaitTest, AnExchangeGoesOnBesideTheTickAndItsAbortEndsIt) {
  // Slot 0's site sends its file at 1,000 bytes a second: seconds of real time; slot 1's
  // at once.
  test::FtpSite slow({"--throttle", "1000"}), quick;
  ASSERT_GT(slow.port(), 0);
  ASSERT_GT(quick.port(), 0);
  const std::string slowFile = "FTP2A_190510123456.txt", quickFile = "FTP2B_190510123456.txt";
  test::WriteFileBytes(slow / slowFile, std::string(20000, '1'));
  test::WriteFileBytes(quick / quickFile, "2");
  test::FrameInstallation site(dir_.path());
  site.EnablePort(0, 18);
  site.EnablePort(1, 18);
  site.Record().SetI32(shellcfg::kMessagePollInterval, 10);
  test::SetPortFtpSite(site.Record(), 0, slow.port(), "");
  test::SetPortFtpSite(site.Record(), 1, quick.port(), "");

  std::unique_ptr<CMainFrame> frame = site.MakeFrame();
  const std::string status = site.DataFolder() + "/" + InstanceStatusFileName("North");
  frame->StartTimer();
  struct Seen {
    long passes = -1;    // scheduler passes when slot 0's exchange was first seen out
    size_t starts = 0;   // jobs started then
    int64_t stalest = 0;  // seconds the status file lagged the clock, at most
    bool quickWaited = false;  // the other port's job was out, its site not yet asked
    bool quickInside = false;  // the other port fetched while this exchange was out
    long passesInside = 0;
    size_t startsInside = 0;
    double abortTookSeconds = -1;
  } seen;
  using Clock = std::chrono::steady_clock;
  Clock::time_point abortedAt;
  const int64_t until = ctx_.UtcNow() + 600;
  while (ctx_.UtcNow() < until && seen.abortTookSeconds < 0) {
    ctx_.Advance(200);
    ctx_.AwaitPosted(10);
    const bool out = frame->Schedule().messageWorkOut[0];
    if (!out) {
      if (seen.passes >= 0 && abortedAt != Clock::time_point())
        seen.abortTookSeconds = std::chrono::duration<double>(Clock::now() - abortedAt).count();
      continue;
    }
    if (slow.Count("RETR " + slowFile) == 0) continue;
    if (seen.passes < 0) {
      seen.passes = frame->Schedule().passes;
      seen.starts = site.starts.size();
    }
    seen.passesInside = frame->Schedule().passes - seen.passes;
    seen.startsInside = site.starts.size() - seen.starts;
    if (quick.Count("RETR " + quickFile) > 0) seen.quickInside = true;
    if (frame->Schedule().messageWorkOut[1] && quick.Count("RETR " + quickFile) == 0) seen.quickWaited = true;
    const std::string bytes = test::ReadFileBytes(status);
    if (bytes.size() >= kStatusHeaderSize)
      seen.stalest = std::max<int64_t>(
          seen.stalest, ctx_.UtcNow() - int64_t(GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + kStatusTimeOffset)));
    // Once the tick has run a while beside the exchange, the operator presses its Abort.
    if (seen.passesInside >= 10 && seen.quickWaited && abortedAt == Clock::time_point()) {
      EXPECT_TRUE(frame->IsAbortLive(0));
      frame->AbortPort(0);
      abortedAt = Clock::now();
    }
  }

  EXPECT_LE(seen.stalest, 1);
  EXPECT_GE(seen.passesInside, 10);
  EXPECT_EQ(seen.startsInside, 0u);
  EXPECT_TRUE(seen.quickWaited);
  EXPECT_FALSE(seen.quickInside);
  ASSERT_GE(seen.abortTookSeconds, 0) << "the exchange was never aborted";
  EXPECT_LT(seen.abortTookSeconds, 2.0);
  // The slow file was cut short: it stays on the site, and nothing of it was taken.
  EXPECT_EQ(slow.Count("RETR " + slowFile), 1);
  EXPECT_TRUE(PathExists(slow / slowFile));
  EXPECT_TRUE(FindFiles(JoinPath(dir_.path() + "/ftp_gprs_dnld_01", "*")).empty());
  // The quick one's turn came once the aborted exchange had ended: it was fetched once.
  const int64_t later = ctx_.UtcNow() + 600;
  while (ctx_.UtcNow() < later && (quick.Count("RETR " + quickFile) == 0 || frame->Schedule().messageWorkOut[1])) {
    ctx_.Advance(200);
    ctx_.AwaitPosted(10);
  }
  EXPECT_EQ(quick.Count("RETR " + quickFile), 1);
  frame.reset();
}

}  // namespace
}  // namespace dh
