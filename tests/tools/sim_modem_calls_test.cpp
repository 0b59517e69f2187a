// The simulated modem putting each dialled number through to a far side of its own: a
// peer program started for the call (here another simulated modem, which answers AT
// commands and so shows who is on the line) or an existing tty.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/comms/sim_test_util.h"

using namespace dh::sim;

namespace {

// A modem whose number 5550101 reaches a fresh simulated modem named FAR for each call.
struct BridgedModem {
  PeerProcess peer;
  PtyClient line;
  bool Start(std::vector<std::string> args) {
    args.insert(args.end(), {"--dial-delay", "50", "--max-seconds", "60"});
    if (!StartPeer(peer, "sim_modem", args) || !line.Open(peer.path())) return false;
    AskLine(line, "ATE0\r", "OK\r\n", 3000);
    return true;
  }
  static std::string FarSide(const std::string& extra = "") {
    return "5550101=exec:" + ToolPath("sim_modem") + " --ident FAR --max-seconds 30" + extra;
  }
  // Leaves the call for command state (guard time 200 ms) and hangs up.
  void HangUp() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    line.Send("+++");
    EXPECT_TRUE(line.ReadUntil("OK\r\n", 2000));
    AskLine(line, "ATH0\r", "OK\r\n", 3000);
  }
};

TEST(SimModemCalls, DialledNumberReachesAPeerStartedForTheCall) {
  BridgedModem m;
  ASSERT_TRUE(m.Start({"--number-bridge", BridgedModem::FarSide()}));
  AskLine(m.line, "ATS12=10\r", "OK\r\n", 3000);
  AskLine(m.line, "ATDT555-0101\r", "CONNECT 9600\r\n", 5000);
  // What is sent in the call reaches the started peer, and its answers come back.
  std::string got = AskLine(m.line, "ATI0\r", "OK\r\n", 3000);
  EXPECT_NE(got.find("FAR"), std::string::npos) << got;
  AskLine(m.line, "ATS0=5\r", "OK\r\n", 3000);
  m.HangUp();

  // The next call meets a fresh peer: the register set in the first call is back at 0.
  AskLine(m.line, "ATDT5550101\r", "CONNECT 9600\r\n", 5000);
  got = AskLine(m.line, "ATS0?\r", "OK\r\n", 3000);
  EXPECT_NE(got.find("000"), std::string::npos) << got;
}

TEST(SimModemCalls, PeerThatLeavesEndsTheCall) {
  BridgedModem m;
  ASSERT_TRUE(m.Start({"--number-bridge", "5550101=exec:" + ToolPath("sim_modem") + " --max-seconds 1"}));
  AskLine(m.line, "ATDT5550101\r", "CONNECT 9600\r\n", 5000);
  EXPECT_TRUE(m.line.ReadUntil("\r\nNO CARRIER\r\n", 5000));
  AskLine(m.line, "AT\r", "OK\r\n", 3000);
}

TEST(SimModemCalls, OutcomesByNumber) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* dial;
    const char* reply;  // what follows the dial
  } cases[] = {
      {"busy rule wins over the bridge",
       {"--number", "5550101=busy", "--number-bridge", BridgedModem::FarSide()}, "ATDT5550101\r", "\r\nBUSY\r\n"},
      {"no answer", {"--number", "5550104=no-answer"}, "ATDT5550104\r", "\r\nNO ANSWER\r\n"},
      {"a number without a bridge takes the default one (echo)",
       {"--other", "connect", "--number-bridge", BridgedModem::FarSide()}, "ATDT777\r", "\r\nCONNECT 9600\r\n"},
      {"a peer that cannot start drops the call",
       {"--number-bridge", "5550101=exec:/nonexistent/peer"}, "ATDT5550101\r",
       "\r\nCONNECT 9600\r\n\r\nNO CARRIER\r\n"},
      {"a peer that gives no pty drops the call",
       {"--number-bridge", "5550101=exec:/bin/true", "--peer-wait", "500"}, "ATDT5550101\r",
       "\r\nCONNECT 9600\r\n\r\nNO CARRIER\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgedModem m;
    ASSERT_TRUE(m.Start(c.args));
    m.line.Send(c.dial);
    std::string got;
    EXPECT_TRUE(m.line.ReadUntil(c.reply, 4000, &got)) << "[" << got << "]";
    EXPECT_EQ(got, c.reply);
  }
}

TEST(SimModemCalls, BadNumberBridges) {
  for (const char* bad : {"5550101", "=exec:/bin/true", "5550101=exec:", "5550101=socket:x", "5550101=device:"}) {
    SCOPED_TRACE(bad);
    RunResult r = RunProgram({ToolPath("sim_modem"), "--number-bridge", bad}, 5000);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("bad --number-bridge"), std::string::npos) << r.output;
  }
}

}  // namespace
