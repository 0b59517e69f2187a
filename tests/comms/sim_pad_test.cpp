// The simulated X.28 PAD on a raw line: calls, clearing, parameters and the
// escape from data transfer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/comms/sim_test_util.h"

using namespace dh::sim;

namespace {

const std::string kDle = "\x10";

struct Pad {
  PeerProcess peer;
  PtyClient line;
  bool Start(std::vector<std::string> args) {
    args.insert(args.end(), {"--max-seconds", "60", "--call-delay", "50"});
    return StartPeer(peer, "sim_pad", args) && line.Open(peer.path());
  }
  std::string Ask(const std::string& cmd, const std::string& until, int ms = 3000) {
    return AskLine(line, cmd, until, ms);
  }
};

TEST(SimPad, CallOutcomes) {
  struct Case {
    std::vector<std::string> args;
    std::string call;
    std::string reply;
  };
  const Case cases[] = {
      {{"--address", "2345=connect"}, "2345\r", "\r\nCOM\r\n"},
      {{"--address", "2345=connect"}, "CALL 2345\r", "\r\nCOM\r\n"},
      {{"--address", "2345=connect"}, "N-2345*ABC\r", "\r\nCOM\r\n"},
      {{"--address", "2345=clear:OCC"}, "2345\r", "\r\nCLR OCC C:1 D:0\r\n"},
      {{"--address", "2345=clear:DER:9:122"}, "2345\r", "\r\nCLR DER C:9 D:122\r\n"},
      {{"--address", "2345=clear:OCC", "--clear-style", "1"}, "2345\r", "\r\nCLR OCC C:1\r\n"},
      {{"--address", "2345=clear:OCC", "--clear-style", "0"}, "2345\r", "\r\nCLR OCC\r\n"},
      {{"--address", "2345=clear:OCC", "--clear-style", "3"}, "R-2345\r", "\r\nCLR OCC 00001\r\n"},
      {{}, "999\r", "\r\nCLR NP C:13 D:0\r\n"},
      {{"--other", "connect"}, "999\r", "\r\nCOM\r\n"},
      {{}, "HELLO\r", "\r\nERR\r\n\r\n*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Pad p;
    ASSERT_TRUE(p.Start(c.args));
    std::string got = p.Ask(c.call, c.reply);
    EXPECT_EQ(got, c.reply);
  }
}

TEST(SimPad, PreparationCallAndClear) {
  // The order a base station uses: escape, clear, set, call, data, escape, clear.
  Pad p;
  ASSERT_TRUE(p.Start({"--address", "2345=connect"}));
  EXPECT_EQ(p.Ask(kDle, "*"), "\r\n*");
  EXPECT_EQ(p.Ask("CLR\r", "*"), "\r\nERR\r\n\r\n*");  // no call to clear
  EXPECT_EQ(p.Ask("SET 3:2\r", "*"), "\r\n*");
  EXPECT_EQ(p.Ask("STAT\r", "*"), "\r\nFREE\r\n\r\n*");
  EXPECT_EQ(p.Ask("2345\r", "COM\r\n"), "\r\nCOM\r\n");
  // Forwarding on CR only: nothing comes back through the echoing call before it.
  p.line.Send("abc");
  EXPECT_EQ(p.line.ReadFor(300), "");
  EXPECT_EQ(p.Ask("\r", "abc\r"), "abc\r");
  EXPECT_EQ(p.Ask(kDle, "*"), "\r\n*");
  EXPECT_EQ(p.Ask("STAT\r", "ENGAGED\r\n"), "\r\nENGAGED\r\n");
  // STAT during a call goes back to data transfer.
  EXPECT_EQ(p.Ask("x\r", "x\r"), "x\r");
  p.Ask(kDle, "*");
  EXPECT_EQ(p.Ask("CLR\r", "CLR CONF\r\n"), "\r\nCLR CONF\r\n");
  EXPECT_EQ(p.Ask("STAT\r", "*"), "\r\nFREE\r\n\r\n*");
}

TEST(SimPad, Parameters) {
  Pad p;
  ASSERT_TRUE(p.Start({}));
  EXPECT_EQ(p.Ask("SET 3:34,4:10,1:1\r", "*"), "\r\n*");
  EXPECT_EQ(p.Ask("PAR? 3,4,1,11\r", "*"), "\r\nPAR 3:34,4:10,1:1,11:14\r\n\r\n*");
  EXPECT_EQ(p.Ask("SET 2:5,11:3,3:2\r", "*"), "\r\nPAR 2:INV,11:INV\r\n\r\n*");
  EXPECT_EQ(p.Ask("SET? 4:0\r", "*"), "\r\nPAR 4:0\r\n\r\n*");
  EXPECT_EQ(p.Ask("PAR? 3\r", "*"), "\r\nPAR 3:2\r\n\r\n*");
  EXPECT_EQ(p.Ask("PAR? 40\r", "*"), "\r\nPAR 40:INV\r\n\r\n*");
}

TEST(SimPad, IdleTimerForwardsAndRemoteClears) {
  Pad p;
  ASSERT_TRUE(p.Start({"--other", "connect", "--param", "3:0,4:4"}));
  p.Ask("77\r", "COM\r\n");
  p.line.Send("data");
  EXPECT_TRUE(p.line.ReadUntil("data", 2000));  // after 200 ms of quiet
  p.peer.Signal(SIGUSR2);
  EXPECT_EQ(p.Ask("", "\r\nCLR DTE C:0 D:0\r\n"), "\r\nCLR DTE C:0 D:0\r\n");
  // An incoming call.
  p.peer.Signal(SIGUSR1);
  EXPECT_TRUE(p.line.ReadUntil("\r\nCOM\r\n", 2000));
}

TEST(SimPad, EvenParityAndEcho) {
  Pad p;
  ASSERT_TRUE(p.Start({"--even-parity", "--param", "2:1"}));
  // 'S' (0x53, four ones) stays, 'T' (0x54, three ones) gets bit 7; input is taken as 7-bit.
  p.line.Send(std::string("S") + static_cast<char>('T' | 0x80) + "AT\r");
  std::string got = p.line.ReadFor(500);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(got[0]), 0x53);
  EXPECT_EQ(static_cast<unsigned char>(got[1]), 0xD4);
  EXPECT_NE(got.find(static_cast<char>('E' | 0x80)), std::string::npos);  // "ERR": 'E' has 3 ones
}

TEST(SimPad, StopsAtTheTimeLimit) {
  PeerProcess peer;
  std::string err;
  ASSERT_TRUE(peer.Start(ToolPath("sim_pad"), {"--max-seconds", "0.5"}, err)) << err;
  EXPECT_EQ(peer.WaitExit(5000), 0);
}

}  // namespace
