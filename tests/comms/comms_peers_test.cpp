// The command sets against the simulated peers (Hayes modem, GSM modem, X.28 PAD) on
// pseudo-terminals, through the real serial port and the engine's own timer, in real time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

#include "comms/serial_comms_wnd.h"
#include "tests/comms/comms_fake_port.h"
#include "tests/comms/comms_real_time.h"
#include "tests/comms/sim_test_util.h"

using namespace dh;

namespace {

// A peer on a pty linked as COM1 of a temporary program folder, and a link on that port.
struct PeerLine {
  PeerLine(const char* tool, std::vector<std::string> args, uint8_t portKind)
      : scope(ctx), link(0, portKind) {
    ctx.programFolder = dir.path();
    if (!sim::StartPeer(peer, tool, std::move(args))) return;
    std::filesystem::create_directories(dir / "devices");
    std::filesystem::create_symlink(peer.path(), dir / "devices/com1");
    opened = link.OpenPort(0, 9600);
    link.SetTimerPeriod(100);
  }
  int Run(const std::function<void()>& start, int64_t limitMs = 30000) {
    const int before = link.ends;
    start();
    EXPECT_TRUE(ctx.RunUntil([&] { return link.ends > before; }, limitMs));
    return link.endResult;
  }

  test::RealTimeContext ctx;
  ScopedContext scope;
  test::TempDir dir;
  sim::PeerProcess peer;
  test::TestLink link;
  int opened = -1;
};

}  // namespace

TEST(PeersModem, ResetConfigureDialConnectHangUp) {
  PeerLine l("sim_modem", {"--number", "5551234=connect:300", "--number", "5550000=busy", "--max-seconds", "60"}, 2);
  ASSERT_EQ(l.opened, kPortOk);
  EXPECT_EQ(l.Run([&] { l.link.ResetModem(); }), 0);
  EXPECT_EQ(l.Run([&] { l.link.SetModemAnswer(0); }), 0);  // numeric replies from here on
  EXPECT_EQ(l.Run([&] { l.link.SendModemInit("X4"); }), 0);
  EXPECT_EQ(l.Run([&] { l.link.SetModemCarrierWait(30); }), 0);
  EXPECT_EQ(l.Run([&] { l.link.DialNumber("5550000", "9", false, false, 0, 20, false); }), kResultNoCarrier);
  EXPECT_EQ(l.Run([&] { l.link.SetVerboseReplies(); }), 0);
  EXPECT_EQ(l.Run([&] { l.link.DialNumber("5550000", "", false, false, 0, 20, false); }), kResultNoCarrier);
  EXPECT_EQ(l.Run([&] { l.link.DialNumber("95551234", "9", false, false, 0, 20, false); }), 0);
  // Back to command state with the guard times, then hang up.
  EXPECT_EQ(l.Run([&] { l.link.SendEscape(false); }), 0);
  EXPECT_EQ(l.Run([&] { l.link.HangUpModem(); }), 0);
  EXPECT_EQ(l.link.GetNoReplyCount(), 0);
}

TEST(PeersModem, NumericRepliesWithEchoOnAndOff) {
  // Commands whose last character is a digit: with echo on, that digit comes back just
  // before the modem's own numeric result.
  for (bool echo : {true, false}) {
    SCOPED_TRACE(echo ? "echo on" : "echo off");
    PeerLine l("sim_modem", {"--number", "5551234=connect:300", "--number", "5550000=busy", "--max-seconds", "60"},
               2);
    ASSERT_EQ(l.opened, kPortOk);
    EXPECT_EQ(l.Run([&] { l.link.ResetModem(); }), 0);
    EXPECT_EQ(l.Run([&] { l.link.SendModemInit(echo ? "E1V0" : "E0V0"); }), 0);
    EXPECT_EQ(l.Run([&] { l.link.SendModemInit("X4"); }), 0);
    EXPECT_EQ(l.Run([&] { l.link.SendModemInit("S7=45"); }), 0);
    EXPECT_EQ(l.Run([&] { l.link.SendModemInit("+GCI"); }), kResultModemError);
    EXPECT_EQ(l.Run([&] { l.link.DialNumber("5550000", "", false, false, 0, 20, false); }), kResultNoCarrier);
    EXPECT_EQ(l.Run([&] { l.link.DialNumber("5551234", "", false, false, 0, 20, false); }), 0);
    EXPECT_EQ(l.Run([&] { l.link.SendEscape(true); }), 0);
    EXPECT_EQ(l.Run([&] { l.link.HangUpModem(); }), 0);
    EXPECT_EQ(l.link.GetNoReplyCount(), 0);
  }
}

TEST(PeersGsm, ListSendAndDeleteMessages) {
  const std::string inbox = std::string(DH_SOURCE_DIR) + "/tests/comms/data/sim_gsm_inbox.txt";
  PeerLine l("sim_gsm", {"--messages", inbox, "--max-seconds", "60"}, 9);
  ASSERT_EQ(l.opened, kPortOk);
  EXPECT_EQ(l.Run([&] { l.link.ResetModem(); }), 0);
  // Echo off first, as a session does: an echoed digit at the start of a line would read
  // as a numeric result.
  EXPECT_EQ(l.Run([&] { l.link.SetModemAnswer(0); }), 0);
  // Listings end on verbose result lines.
  EXPECT_EQ(l.Run([&] { l.link.SetVerboseReplies(); }), 0);
  EXPECT_EQ(l.Run([&] { l.link.SetSmsFormat(1); }), 0);
  EXPECT_EQ(l.Run([&] { l.link.SetSmsFormat(0); }), kResultModemError);  // text mode refused
  EXPECT_EQ(l.Run([&] { l.link.QueryServiceCentre(); }), 0);
  EXPECT_NE(test::ReadFileBytes(l.link.CapturePath1()).find("+CSCA:"), std::string::npos);
  EXPECT_EQ(l.Run([&] { l.link.ListAllSms(); }), 0);
  const std::string listing = test::ReadFileBytes(l.link.CapturePath1());
  EXPECT_NE(listing.find("+CMGL: 1,"), std::string::npos) << listing;
  EXPECT_NE(listing.find("+CMGL: 2,"), std::string::npos) << listing;
  EXPECT_EQ(l.Run([&] { l.link.DeleteSms("1"); }), 0);
  EXPECT_EQ(l.Run([&] { l.link.ListAllSms(); }), 0);
  EXPECT_EQ(test::ReadFileBytes(l.link.CapturePath1()).find("+CMGL: 1,"), std::string::npos);
  // "hello" to +44770090012: an SMS-SUBMIT of 19 TPDU octets.
  l.link.SendCmgs(19);
  EXPECT_EQ(l.Run([&] { l.link.SendSmsBody("001100" "0B914477000910F2" "0000AA05E8329BFD06"); }), 0);
  EXPECT_NE(test::ReadFileBytes(l.link.CapturePath1()).find("+CMGS:"), std::string::npos);
}

TEST(PeersPad, ConfigureCallAndClear) {
  PeerLine l("sim_pad",
             {"--address", "23421920=connect:200", "--address", "23421999=clear:OCC", "--max-seconds", "60"}, 8);
  ASSERT_EQ(l.opened, kPortOk);
  l.link.SetCrMode(1);
  EXPECT_EQ(l.Run([&] { l.link.ConfigurePad('7'); }), 0);
  EXPECT_EQ(l.Run([&] { l.link.CallPadAddress("23421999", 5); }), kResultPadClearBase + 1);
  EXPECT_EQ(l.Run([&] { l.link.CallPadAddress("23421920", 5); }), 0);
  // The escape brings the prompt; the clear is confirmed.
  EXPECT_EQ(l.Run([&] { l.link.SendPadEscape(); }), 0);
  EXPECT_EQ(l.Run([&] { l.link.ClearPadCall(); }), 0);
  EXPECT_EQ(l.Run([&] { l.link.ClearPadCall(); }), kResultPadError);  // no call left: ERR
}
