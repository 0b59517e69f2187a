// The simulated logger as a program: on its own pty, and at the far end of a
// call through the simulated modem and PAD (--bridge device:PATH), in real time.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/comms/sim_test_util.h"
#include "tests/test_util.h"

using namespace dh::sim;

namespace {

// The 74-byte header 0..73 in a file; its first record as the logger sends it
// (checksum: 0x20 + 0..31 (496) = 0x210 -> F0).
std::string HeaderFile(const dh::test::TempDir& dir, size_t n) {
  const std::string path = dir / "header.bin";
  std::ofstream f(path, std::ios::binary);
  for (size_t i = 0; i < n; ++i) f.put(static_cast<char>(i));
  return path;
}
const std::string kFirstRecord =
    ":20000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FF0\r";

struct Logger {
  PeerProcess peer;
  PtyClient line;
  bool Start(std::vector<std::string> args, bool open = true) {
    args.insert(args.end(), {"--max-seconds", "60"});
    return StartPeer(peer, "sim_logger", args) && (!open || line.Open(peer.path()));
  }
};

}  // namespace

TEST(SimLoggerProgram, AnswersOnItsOwnPtyAndPrintsWhatItHeard) {
  dh::test::TempDir dir;
  Logger l;
  ASSERT_TRUE(l.Start({"--model", "1", "--header", HeaderFile(dir, 74)}));
  std::string got = AskLine(l.line, ".VOK10H\r", kFirstRecord, 3000);
  EXPECT_EQ(got, kFirstRecord);
  EXPECT_EQ(l.peer.NextLine(2000), "heard .VOK10H ");
  AskLine(l.line, "\x06\r", ":20002000", 3000);
  AskLine(l.line, "\x06\r", ":0A004000", 3000);
  AskLine(l.line, "\x06\r", ":00000001FF\r", 3000);
  l.line.Send("\x06\rBYEBYE-BYE");
  EXPECT_EQ(l.peer.NextLine(2000), "heard BYEBYE-BYE ");
}

TEST(SimLoggerProgram, DropsTheLineAndEnds) {
  dh::test::TempDir dir;
  Logger l;
  ASSERT_TRUE(l.Start({"--header", HeaderFile(dir, 74), "--reply-ack", "0", "--drop-after", "1"}));
  AskLine(l.line, ".VOK10H\r", kFirstRecord, 3000);
  EXPECT_EQ(l.peer.NextLine(2000), "heard .VOK10H ");
  EXPECT_EQ(l.peer.NextLine(2000), "dropped");
  EXPECT_EQ(l.peer.WaitExit(3000), 0);
}

TEST(SimLoggerProgram, BehindTheModemForTheLengthOfACall) {
  dh::test::TempDir dir;
  Logger l;
  ASSERT_TRUE(l.Start({"--model", "1", "--header", HeaderFile(dir, 74), "--drop-after", "3"}, false));
  PeerProcess modem;
  ASSERT_TRUE(StartPeer(modem, "sim_modem",
                        {"--other", "connect", "--dial-delay", "50", "--bridge", "device:" + l.peer.path(),
                         "--max-seconds", "60"}));
  PtyClient host;
  ASSERT_TRUE(host.Open(modem.path()));
  AskLine(host, "ATE0\r", "OK\r\n", 3000);
  AskLine(host, "ATD5551234\r", "CONNECT 9600\r\n", 3000);
  EXPECT_EQ(AskLine(host, ".VOK10H\r", kFirstRecord, 3000), kFirstRecord);
  AskLine(host, "\x06\r", ":20002000", 3000);
  // The third record is the last before the logger hangs up: the modem says so.
  AskLine(host, "\x06\r", ":0A004000", 3000);
  EXPECT_TRUE(host.ReadUntil("NO CARRIER\r\n", 5000));
  EXPECT_EQ(l.peer.NextLine(2000), "heard .VOK10H ");
  EXPECT_EQ(l.peer.NextLine(2000), "dropped");
}

TEST(SimLoggerProgram, BehindThePad) {
  dh::test::TempDir dir;
  Logger l;
  ASSERT_TRUE(l.Start({"--model", "3", "--header", HeaderFile(dir, 184), "--reply-ack", "0"}, false));
  PeerProcess pad;
  ASSERT_TRUE(StartPeer(pad, "sim_pad",
                        {"--other", "connect", "--call-delay", "50", "--bridge", "device:" + l.peer.path(),
                         "--max-seconds", "60"}));
  PtyClient host;
  ASSERT_TRUE(host.Open(pad.path()));
  AskLine(host, "2345\r", "COM\r\n", 3000);
  // VOK20H: 184 bytes, six records, then the end record.
  std::string got;
  host.Send("VOK20H\r");
  ASSERT_TRUE(host.ReadUntil(":00000001FF\r", 5000, &got));
  size_t records = 0;
  for (char c : got) records += c == ':';
  EXPECT_EQ(records, 7u);
  EXPECT_NE(got.find(":1800A000"), std::string::npos);  // 24 bytes at 160
  EXPECT_EQ(l.peer.NextLine(2000), "heard VOK20H ");
}

TEST(SimLoggerProgram, HelpAndBadOptions) {
  RunResult help = RunProgram({ToolPath("sim_logger"), "--help"}, 5000);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: sim_logger"), std::string::npos);
  for (std::vector<std::string> bad : {std::vector<std::string> {"--model", "x"},
                                       {"--header", "/nonexistent/header.bin"},
                                       {"--reply-ack", "2"},
                                       {"--no-such-option"}}) {
    bad.insert(bad.begin(), ToolPath("sim_logger"));
    EXPECT_EQ(RunProgram(bad, 5000).status, 2) << bad[1];
  }
}
