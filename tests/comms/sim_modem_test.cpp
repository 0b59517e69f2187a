// The simulated Hayes modem against ppp's chat and against a raw line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/serial_comms.h"
#include "tests/comms/sim_test_util.h"

using namespace dh::sim;

namespace {

struct Modem {
  PeerProcess peer;
  PtyClient line;
  bool Start(std::vector<std::string> args, bool open = true) {
    args.push_back("--max-seconds");
    args.push_back("60");
    return StartPeer(peer, "sim_modem", args) && (!open || line.Open(peer.path()));
  }
  // Sends a command line and returns what came back until `until` appeared.
  std::string Ask(const std::string& cmd, const std::string& until, int ms = 3000) {
    return AskLine(line, cmd, until, ms);
  }
};

TEST(SimModemChat, ChatScriptDialsAndConnects) {
  Modem m;
  ASSERT_TRUE(m.Start({"--number", "5551234=connect"}, false));
  RunResult r = RunProgram({"chat", "-t", "5", "-e", "", "AT", "OK", "ATE0V1", "OK", "ATDT5551234", "CONNECT"},
                           20000, m.peer.path(), m.peer.path());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("CONNECT"), std::string::npos) << r.output;
}

TEST(SimModemChat, ChatAbortsOnBusy) {
  Modem m;
  ASSERT_TRUE(m.Start({"--number", "666=busy"}, false));
  // chat exits with 4 when the first ABORT string arrives.
  RunResult r = RunProgram({"chat", "-t", "5", "ABORT", "BUSY", "ABORT", "NO CARRIER", "", "ATX4", "OK",
                            "ATDT666", "CONNECT"},
                           20000, m.peer.path(), m.peer.path());
  EXPECT_EQ(r.status, 4) << r.output;
}

TEST(SimModem, DialOutcomesFollowVerbosityAndXLevel) {
  struct Case {
    const char* setup;  // sent first, answered OK
    const char* dial;
    const char* reply;
  };
  const Case cases[] = {
      {"ATV1X4", "ATDT5551234", "\r\nCONNECT 9600\r\n"},
      {"ATV1X0", "ATDT5551234", "\r\nCONNECT\r\n"},
      {"ATV0X4", "ATDT5551234", "12\r"},
      {"ATV0X0", "ATDP5551234", "1\r"},
      {"ATV1X4", "ATDT666", "\r\nBUSY\r\n"},
      {"ATV0X4", "ATDT666", "7\r"},
      {"ATV1X0", "ATDT666", "\r\nNO CARRIER\r\n"},
      {"ATV1X4", "ATDT777", "\r\nNO DIALTONE\r\n"},
      {"ATV1X3", "ATDT777", "\r\nNO CARRIER\r\n"},
      {"ATV0X4", "ATDT888", "8\r"},
      {"ATV1X4", "ATDT 9,(123) 4", "\r\nNO CARRIER\r\n"},  // not listed
      {"ATV1X4S7=1", "ATDT555", "\r\nNO CARRIER\r\n"},      // carrier later than S7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setup) + " " + c.dial);
    Modem m;
    ASSERT_TRUE(m.Start({"--number", "5551234=connect", "--number", "666=busy", "--number", "777=no-dialtone",
                         "--number", "888=no-answer", "--number", "555=connect:1500", "--dial-delay", "50"}));
    std::string setup = c.setup;
    bool numeric = setup.find("V0") != std::string::npos;
    m.Ask("ATE0\r", "OK\r\n");
    m.Ask(setup + "\r", numeric ? "0\r" : "OK\r\n");
    m.line.Send(std::string(c.dial) + "\r");
    std::string got;
    EXPECT_TRUE(m.line.ReadUntil(c.reply, 4000, &got)) << "[" << got << "]";
    EXPECT_EQ(got, c.reply);
  }
}

TEST(SimModem, CommandLineHandling) {
  Modem m;
  ASSERT_TRUE(m.Start({}));
  // The echo shows the line as typed; E0 takes effect after it.
  std::string got = m.Ask("ATE0V0S0=1\r", "0\r");
  EXPECT_EQ(got, "ATE0V0S0=1\r0\r");
  m.Ask("ATV1\r", "\r\nOK\r\n");
  // Noise before "AT" (an escape sent in command state) is ignored.
  m.Ask("+++ATZ\r", "OK\r\n");
  m.Ask("ATE0\r", "OK\r\n");
  got = m.Ask("ATS7=45S7?\r", "OK\r\n");
  EXPECT_EQ(got, "\r\n045\r\n\r\nOK\r\n");
  m.Ask("ATS7=30&W\r", "OK\r\n");
  m.Ask("ATS7=10E1\r", "OK\r\n");
  m.Ask("ATZ\r", "OK\r\n");
  got = m.Ask("ATS7?\r", "OK\r\n");
  EXPECT_NE(got.find("030"), std::string::npos) << got;
  m.Ask("AT&F\r", "OK\r\n");
  got = m.Ask("ATS7?\r", "OK\r\n");
  EXPECT_NE(got.find("050"), std::string::npos) << got;
  m.Ask("ATE0\r", "OK\r\n");
  m.Ask("AT+CGMI\r", "ERROR\r\n");
  m.Ask("ATS300=1\r", "ERROR\r\n");
  m.Ask("ATI\r", "OK\r\n");
  got = m.Ask("A/", "OK\r\n");
  EXPECT_NE(got.find("SIM-HAYES"), std::string::npos) << got;
  // Quiet: no result at all.
  m.line.Send("ATQ1\r");
  EXPECT_EQ(m.line.ReadFor(400), "");
  m.line.Send("ATX9\r");
  EXPECT_EQ(m.line.ReadFor(400), "");
}

// The line a port clears the modem's command line with when it opens: what an earlier
// run left typed is taken back, not run, and the modem answers the next command alone.
TEST(SimModem, ClearingLineTakesBackAHalfCommand) {
  for (const char* left : {"ATS7=99", "ATS7=99S7", "AT", ""}) {
    SCOPED_TRACE(left);
    Modem m;
    ASSERT_TRUE(m.Start({}));
    m.Ask("ATE0\r", "OK\r\n");
    m.line.Send(left);
    m.line.Send(dh::LineClearText());
    const std::string got = m.Ask("ATS7?\r", "OK\r\n");
    // S7 as it was (the half line neither set nor read it), and no answer before it.
    EXPECT_EQ(got, "\r\n050\r\n\r\nOK\r\n");
  }
}

TEST(SimModem, EscapeNeedsGuardTimeAndKeepsTheCall) {
  Modem m;
  ASSERT_TRUE(m.Start({"--other", "connect", "--dial-delay", "50"}));
  m.Ask("ATE0S12=10\r", "OK\r\n");  // guard time 200 ms
  m.Ask("ATDT1\r", "CONNECT 9600\r\n");
  m.Ask("hello", "hello");  // the echo bridge sends data back
  // "+++" right after data is data.
  m.line.Send("x+++");
  std::string got = m.line.ReadFor(700);
  EXPECT_EQ(got, "x+++");
  m.line.Send("+++");
  got = m.line.ReadFor(700);
  EXPECT_EQ(got, "+++\r\nOK\r\n");
  m.Ask("ATO\r", "CONNECT 9600\r\n");
  m.Ask("again", "again");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  m.line.Send("+++");
  EXPECT_TRUE(m.line.ReadUntil("OK\r\n", 2000));
  m.Ask("ATH0\r", "OK\r\n");
  m.Ask("ATO\r", "NO CARRIER\r\n");
}

TEST(SimModem, IncomingCallsRingAndAnswer) {
  Modem m;
  ASSERT_TRUE(m.Start({"--ring-interval", "200", "--answer-delay", "50"}));
  m.Ask("ATE0\r", "OK\r\n");
  m.peer.Signal(SIGUSR1);
  EXPECT_TRUE(m.line.ReadUntil("\r\nRING\r\n", 3000));
  m.Ask("ATA\r", "CONNECT 9600\r\n");
  m.line.Send("+++");  // no guard-time silence before it: stays data
  EXPECT_TRUE(m.line.ReadUntil("+++", 1000));
  m.peer.Signal(SIGUSR2);
  EXPECT_TRUE(m.line.ReadUntil("\r\nNO CARRIER\r\n", 3000));

  // Auto-answer after two rings.
  m.Ask("ATS0=2\r", "OK\r\n");
  m.peer.Signal(SIGUSR1);
  std::string got;
  EXPECT_TRUE(m.line.ReadUntil("CONNECT 9600\r\n", 3000, &got));
  EXPECT_EQ(got, "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 9600\r\n");
}

TEST(SimModem, DroppingDtrHangsUp) {
  Modem m;
  ASSERT_TRUE(m.Start({"--other", "connect", "--dial-delay", "50"}));
  m.Ask("ATE0\r", "OK\r\n");
  m.Ask("ATD123\r", "CONNECT 9600\r\n");
  m.line.SetSpeed(B0);
  EXPECT_TRUE(m.line.ReadUntil("\r\nNO CARRIER\r\n", 2000));
  m.line.SetSpeed(B9600);
  m.Ask("AT\r", "OK\r\n");
}

TEST(SimModem, BridgesACallToASecondPty) {
  Modem m;
  ASSERT_TRUE(m.Start({"--other", "connect", "--dial-delay", "50", "--bridge", "pty"}));
  std::string bridgeLine = m.peer.NextLine(2000);
  ASSERT_EQ(bridgeLine.rfind("bridge ", 0), 0u) << bridgeLine;
  PtyClient far;
  ASSERT_TRUE(far.Open(bridgeLine.substr(7)));
  m.Ask("ATE0\r", "OK\r\n");
  m.Ask("ATDT42\r", "CONNECT 9600\r\n");
  m.line.Send("to logger");
  EXPECT_TRUE(far.ReadUntil("to logger", 2000));
  far.Send("from logger");
  EXPECT_TRUE(m.line.ReadUntil("from logger", 2000));
}

TEST(SimModem, StopsWhenTheClientCloses) {
  Modem m;
  ASSERT_TRUE(m.Start({}));
  m.Ask("AT\r", "OK\r\n");
  m.line.Close();
  EXPECT_EQ(m.peer.WaitExit(3000), 0);
}

TEST(SimPeers, HelpTextsAndBadOptions) {
  for (const char* tool : {"sim_modem", "sim_gsm", "sim_pad"}) {
    RunResult help = RunProgram({ToolPath(tool), "--help"}, 5000);
    EXPECT_EQ(help.status, 0) << tool;
    EXPECT_NE(help.output.find("usage:"), std::string::npos) << tool;
    RunResult bad = RunProgram({ToolPath(tool), "--no-such-option"}, 5000);
    EXPECT_EQ(bad.status, 2) << tool;
  }
}

}  // namespace
