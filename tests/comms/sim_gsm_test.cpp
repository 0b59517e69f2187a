// The simulated GSM modem against Debian's gammu, with python-gammu as the
// PDU oracle, and its SMS commands on a raw line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/comms/sim_test_util.h"
#include "tests/test_util.h"

using namespace dh::sim;

namespace {

std::string Inbox() { return std::string(DH_SOURCE_DIR) + "/tests/comms/data/sim_gsm_inbox.txt"; }

struct Gsm {
  dh::test::TempDir scratch;
  PeerProcess peer;
  bool Start(std::vector<std::string> args) {
    args.insert(args.end(), {"--max-seconds", "90", "--stay", "--sent-file", scratch / "sent.txt"});
    if (!StartPeer(peer, "sim_gsm", args)) return false;
    std::ofstream rc(scratch / "gammurc");
    rc << "[gammu]\ndevice = " << peer.path() << "\nconnection = at\n";
    return true;
  }
  RunResult Gammu(std::vector<std::string> args) {
    args.insert(args.begin(), {"gammu", "-c", scratch / "gammurc"});
    return RunProgram(args, 40000);
  }
};

TEST(SimGsmGammu, Identify) {
  Gsm g;
  ASSERT_TRUE(g.Start({"--imei", "490154203237518", "--model", "TEST-9"}));
  RunResult r = g.Gammu({"identify"});
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* want : {"SIMULATED", "TEST-9", "490154203237518", "234150000000001", "1.0"})
    EXPECT_NE(r.output.find(want), std::string::npos) << want << " in " << r.output;
}

TEST(SimGsmGammu, GetAllSmsListsTheStoredMessages) {
  Gsm g;
  ASSERT_TRUE(g.Start({"--messages", Inbox()}));
  RunResult r = g.Gammu({"getallsms"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Hello from logger 42"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Second message"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("+447700900123"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("2 SMS parts in 2 SMS sequences"), std::string::npos) << r.output;
}

TEST(SimGsmGammu, SentPduIsStoredAndDecodes) {
  Gsm g;
  ASSERT_TRUE(g.Start({"--first-reference", "77"}));
  RunResult r = g.Gammu({"sendsms", "TEXT", "+447700900555", "-text", "Reading 12.5 m3 at 07:00"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("reference=77"), std::string::npos) << r.output;

  std::string sent = dh::test::ReadFileBytes(g.scratch / "sent.txt");
  ASSERT_FALSE(sent.empty());
  ASSERT_EQ(sent.back(), '\n');
  std::string pdu = sent.substr(0, sent.size() - 1);
  ASSERT_EQ(pdu.find('\n'), std::string::npos) << "one PDU expected: " << sent;

  const char* script =
      "import gammu, sys\n"
      "m = gammu.DecodePDU(bytes.fromhex(sys.argv[1]))\n"
      "print(m['Type'], m['Number'], m['Text'], sep='|')\n";
  RunResult d = RunProgram({"/usr/bin/python3", "-c", script, pdu}, 20000);
  ASSERT_EQ(d.status, 0) << d.output;
  EXPECT_EQ(d.output, "Submit|+447700900555|Reading 12.5 m3 at 07:00\n");
}

struct Line {
  Gsm g;
  PtyClient line;
  bool Start(std::vector<std::string> args) { return g.Start(std::move(args)) && line.Open(g.peer.path()); }
  std::string Ask(const std::string& cmd, const std::string& until = "\r\nOK\r\n", int ms = 3000) {
    return AskLine(line, cmd, until, ms);
  }
};

const char* kHello = "0791447758100650040C9144770009103200004250607080900014C8329BFD0699E5EF3688FD3E9FCB72104D06";
const char* kSecond = "0791447758100650040C914477000910320000425060708090000ED3F2F8ED2683DAE5F93C7C2E03";

TEST(SimGsm, ListReadAndDelete) {
  Line l;
  ASSERT_TRUE(l.Start({"--messages", Inbox()}));
  l.Ask("ATE0\r");
  l.Ask("AT+CMGF=0\r");
  std::string got = l.Ask("AT+CMGL=4\r");
  EXPECT_EQ(got, std::string("\r\n+CMGL: 1,0,,37\r\n") + kHello + "\r\n+CMGL: 2,1,,32\r\n" + kSecond +
                     "\r\n\r\nOK\r\n");
  // Listing marks unread messages read.
  EXPECT_EQ(l.Ask("AT+CMGL=0\r"), "\r\nOK\r\n");
  EXPECT_EQ(l.Ask("AT+CMGR=2\r"), std::string("\r\n+CMGR: 1,,32\r\n") + kSecond + "\r\n\r\nOK\r\n");
  l.Ask("AT+CMEE=1\r");
  l.Ask("AT+CMGD=1\r");
  EXPECT_EQ(l.Ask("AT+CMGR=1\r", "\r\n+CMS ERROR: 321\r\n"), "\r\n+CMS ERROR: 321\r\n");
  EXPECT_EQ(l.Ask("AT+CPMS?\r"), "\r\n+CPMS: \"SM\",1,30,\"SM\",1,30,\"SM\",1,30\r\n\r\nOK\r\n");
  l.Ask("AT+CMGD=1,4\r");
  EXPECT_EQ(l.Ask("AT+CMGL=4\r"), "\r\nOK\r\n");
  EXPECT_EQ(l.Ask("AT+CMGD=31\r", "\r\n+CMS ERROR: 321\r\n"), "\r\n+CMS ERROR: 321\r\n");
}

TEST(SimGsm, ServiceCentreFormatAndInformation) {
  Line l;
  ASSERT_TRUE(l.Start({"--smsc", "+441234567890", "--csq", "17"}));
  l.Ask("ATE0\r");
  EXPECT_EQ(l.Ask("AT+CSCA?\r"), "\r\n+CSCA: \"+441234567890\",145\r\n\r\nOK\r\n");
  l.Ask("AT+CSCA=\"0791000111\",129\r");
  EXPECT_EQ(l.Ask("AT+CSCA?\r"), "\r\n+CSCA: \"0791000111\",129\r\n\r\nOK\r\n");
  EXPECT_EQ(l.Ask("AT+CMGF=1\r", "ERROR\r\n"), "\r\nERROR\r\n");  // PDU mode only
  EXPECT_EQ(l.Ask("AT+CMGF?\r"), "\r\n+CMGF: 0\r\n\r\nOK\r\n");
  EXPECT_EQ(l.Ask("AT+CSQ;+CBC\r"), "\r\n+CSQ: 17,99\r\n+CBC: 0,85\r\n\r\nOK\r\n");
  EXPECT_EQ(l.Ask("AT+CGMM\r"), "\r\nSIM-GSM\r\n\r\nOK\r\n");
  l.Ask("AT+CNMI=2,1,0,0,0\r");
  EXPECT_EQ(l.Ask("AT+CNMI?\r"), "\r\n+CNMI: 2,1,0,0,0\r\n\r\nOK\r\n");
  EXPECT_EQ(l.Ask("ATV0\r", "0\r"), "0\r");
  EXPECT_EQ(l.Ask("AT+NOPE\r", "4\r"), "4\r");
}

// A valid SMS-SUBMIT of 16 octets: to +447700905555, 7-bit "hi", no service centre given.
const char* kSubmit = "0011000C914477000955550000AA02E834";

TEST(SimGsm, SendChecksThePdu) {
  struct Case {
    std::string length;
    std::string body;
    std::string reply;
    bool stored;
  };
  const Case cases[] = {
      {"16", std::string(kSubmit) + "\x1A", "\r\n+CMGS: 1\r\n\r\nOK\r\n", true},
      {"15", std::string(kSubmit) + "\x1A", "\r\n+CMS ERROR: 304\r\n", false},       // length disagrees
      {"16", "0011000C914477000955550000AA03E834\x1A", "\r\n+CMS ERROR: 304\r\n", false},  // UDL too long
      {"16", "0011000C914477000955550000AA02E83Z\x1A", "\r\n+CMS ERROR: 304\r\n", false},  // not hex
      {"16", "0004000C914477000955550000AA02E834\x1A", "\r\n+CMS ERROR: 304\r\n", false},  // a DELIVER
      {"16", std::string(kSubmit) + "\x1B", "\r\nOK\r\n", false},                   // ESC cancels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Line l;
    ASSERT_TRUE(l.Start({}));
    l.Ask("ATE0;+CMEE=1\r");
    l.Ask("AT+CMGS=" + c.length + "\r", "\r\n> ");
    std::string got = l.Ask(c.body, c.reply);
    EXPECT_EQ(got, c.reply);
    std::string sent = dh::test::ReadFileBytes(l.g.scratch / "sent.txt");
    EXPECT_EQ(sent, c.stored ? std::string(kSubmit) + "\n" : "");
  }
}

TEST(SimGsm, SendWithoutWaitingForThePrompt) {
  // The way a host that does not wait for "> " sends: the command, a pause,
  // then the PDU with Ctrl-Z and a CR.
  Line l;
  ASSERT_TRUE(l.Start({}));
  l.Ask("ATE0\r");
  l.line.Send("AT+CMGS=16\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  l.line.ReadFor(50);
  std::string got = l.Ask(std::string(kSubmit) + "\x1A\r");
  EXPECT_EQ(got, "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  EXPECT_EQ(l.Ask("AT\r"), "\r\nOK\r\n");
}

TEST(SimGsm, SendErrorOnRequest) {
  Line l;
  ASSERT_TRUE(l.Start({"--send-error", "500"}));
  l.Ask("ATE0+CMEE=1\r");
  l.Ask("AT+CMGS=16\r", "> ");
  EXPECT_EQ(l.Ask(std::string(kSubmit) + "\x1A", "\r\n+CMS ERROR: 500\r\n"), "\r\n+CMS ERROR: 500\r\n");
  EXPECT_EQ(dh::test::ReadFileBytes(l.g.scratch / "sent.txt"), "");
}

}  // namespace
