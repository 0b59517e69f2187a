// The serial engine's transactions in virtual time: step and session time-outs, modem
// retries, listen and list transactions, abort, capture failures and delays.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "archive/capture_file.h"
#include "comms/frame_codecs.h"
#include "comms/serial_comms_wnd.h"
#include "tests/comms/comms_fake_port.h"

using namespace dh;
using namespace dh::test;

namespace {

RequestRecord Request(uint8_t type, uint8_t marker = 0) {
  RequestRecord r;
  r.type = type;
  r.marker = marker;
  return r;
}

}  // namespace

TEST(SerialEngine, SessionLimitsByPortKind) {
  VirtualContext ctx;
  ScopedContext scope(ctx);
  EXPECT_EQ(CLoggerLink(1).SessionLimitTicks(), 864000);
  EXPECT_EQ(CLoggerLink(2).SessionLimitTicks(), 36000);
  CLoggerLink pad(8), radio(17), plain(3);
  EXPECT_EQ(pad.ReplyTimeout(), 10);
  EXPECT_EQ(pad.LongReplyTimeout(), 10);
  EXPECT_EQ(radio.ShortReplyTimeout(), 40);
  EXPECT_EQ(plain.ShortReplyTimeout(), 5);
  EXPECT_EQ(plain.ReplyTimeout(), 5);
  EXPECT_EQ(plain.LongReplyTimeout(), 10);
  EXPECT_EQ(plain.ModemCommandTimeout(), 8);
}

TEST(SerialEngine, StepTimeoutEndsWithNoReply) {
  LinkHarness h;
  // Send, wait for the marker '#', send a payload: nothing answers.
  RequestRecord r = Request(4, '#');
  r.payload = {1, 2, 3};
  h.link.StartRequest("RD", 0, 0, r, 0, 2, -1, 0, 0, 0, 0, false, false);
  EXPECT_EQ(h.port->written, "RD");
  const int64_t took = h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultNoReply);
  EXPECT_EQ(h.link.ends, 1);
  EXPECT_TRUE(h.link.IsIdle());
  EXPECT_FALSE(h.link.TickGate());
  // Twenty ticks of 100 ms.
  EXPECT_GE(took, 2000);
  EXPECT_LT(took, 2200);
  // Data without the marker is result 9, kept until the time-out.
  h.link.StartRequest("RD", 0, 0, r, 0, 2, -1, 0, 0, 0, 0, false, false);
  h.port->Say("xyz");
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultNoMarker);
  // The marker moves on to the payload, sent 20 bytes a tick.
  r.payload.assign(45, 'p');
  h.port->written.clear();
  h.link.StartRequest("RD", 0, 0, r, 0, 2, -1, 0, 0, 0, 0, false, false);
  h.port->Say("ok#");
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultOk);
  EXPECT_EQ(h.port->written, "RD" + std::string(45, 'p'));
}

TEST(SerialEngine, SessionLimitEndsTheTransaction) {
  LinkHarness h;
  h.link.SetSessionLimitSeconds(3);
  EXPECT_EQ(h.link.SessionLimitTicks(), 30);
  // A step that keeps getting data (no marker) never times out on its own.
  RequestRecord r = Request(4, '#');
  h.link.StartRequest("RD", 0, 0, r, 0, 2, -1, 0, 0, 0, 0, false, false);
  h.port->onWrite = nullptr;
  for (int i = 0; i < 40 && h.link.ends == 0; ++i) {
    h.port->Say("x");
    h.ctx.Advance(100);
  }
  // The first non-zero result stays: 9 was set before the limit.
  EXPECT_EQ(h.link.endResult, kResultNoMarker);
  // With the result still 0 the limit gives 17: a step waiting on a long time-out.
  h.link.StartRequest("RD", 0, 0, r, 0, 100, -1, 0, 0, 0, 0, false, false);
  const int64_t took = h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultSessionLimit);
  EXPECT_GE(took, 3000);
  EXPECT_LT(took, 3200);
}

TEST(SerialEngine, SilentModemIsAskedTwiceThenSixteen) {
  LinkHarness h;
  h.link.ResetModem();
  const int64_t took = h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultModemSilent);
  EXPECT_EQ(h.Count("ATZ\r"), 2u);
  EXPECT_EQ(h.link.GetNoReplyCount(), 1);
  EXPECT_GE(took, 16000);
  EXPECT_LT(took, 17000);
  // A reply of any kind clears the count.
  h.port->AnswerLines([](const std::string&) { return "\r\nOK\r\n"; });
  h.link.ResetModem();
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultOk);
  EXPECT_EQ(h.link.GetNoReplyCount(), 0);
}

TEST(SerialEngine, ModemRepliesAndTheirResults) {
  // A failure other than 10 sends the command a second time; 10 and success never do.
  struct Case {
    const char* reply;
    bool hangUp;
    int result;
    const char* written;
    // A command was cut short after its "A" before: the clearing goes first, and its
    // answer is no answer to the command.
    bool afterCut = false;
  };
  const std::string clear = LineClearText();
  const Case cases[] = {
      {"\r\nOK\r\n", false, 0, "AT&W\r"},
      {"0\r", false, 0, "AT&W\r"},
      {"\r\nCONNECT 9600\r\n", false, 0, "AT&W\r"},
      {"\r\nRING\r\n", false, 12, "AT&W\rAT&W\r"},
      {"\r\nERROR\r\n", false, 11, "AT&W\rAT&W\r"},
      {"4\r", false, 11, "AT&W\rAT&W\r"},
      {"\r\nNO CARRIER\r\n", false, 10, "AT&W\r"},
      {"3\r", false, 10, "AT&W\r"},
      {"\r\nBUSY\r\n", false, 10, "AT&W\r"},
      {"\r\nNO DIALTONE\r\n", false, 10, "AT&W\r"},
      {"\r\nNO ANSWER\r\n", false, 10, "AT&W\r"},
      {"7\r", false, 10, "AT&W\r"},
      {"5\r", false, 16, "AT&W\rAT&W\r"},  // no decision: waits, retried, then silent
      {"\r\nNO CARRIER\r\n", true, 0, "ATH0\r"},
      {"3\r", true, 0, "ATH0\r"},
      {"\r\nERROR\r\n", true, 0, "ATH0\r"},
      {"\r\nOK\r\n", false, 0, "AT&W\r", true},
      {"\r\nERROR\r\n", false, 11, "AT&W\r", true},
      {"\r\nNO CARRIER\r\n", true, 0, "ATH0\r", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reply) + (c.afterCut ? " after a cut" : ""));
    LinkHarness h;
    std::string written = c.written;
    if (c.afterCut) {
      // The line takes the first character, then nothing until the engine gives up.
      h.port->onWrite = [](FakePort& p) { p.writeFails = true; };
      h.link.ResetModem();
      h.RunToEnd();
      ASSERT_EQ(h.link.endResult, kResultWriteFailed);
      h.port->writeFails = false;
      h.port->onWrite = nullptr;
      written = "A" + clear + written;
      if (c.result == kResultModemError) written = "A" + clear + c.written + clear + c.written;
    }
    const std::string reply = c.reply;
    h.port->AnswerLines([reply](const std::string&) { return reply; });
    if (c.hangUp)
      h.link.HangUpModem();
    else
      h.link.SaveModemProfile();
    h.RunToEnd();
    EXPECT_EQ(h.link.endResult, c.result);
    EXPECT_EQ(h.port->written, written);
  }
}

namespace {

// A modem on the fake port: with echo on, every byte it is sent comes straight back, and
// each command line (up to its CR) is answered with the reply given.
void ModemWithEcho(FakePort& port, bool echo, const std::string& reply) {
  port.onWrite = [echo, reply, seen = size_t(0)](FakePort& p) mutable {
    const std::string fresh = p.written.substr(seen);
    seen = p.written.size();
    if (echo) p.Say(fresh);
    if (fresh.find('\r') != std::string::npos && !reply.empty()) p.Say(reply);
  };
}

}  // namespace

TEST(SerialEngine, ModemEchoIsNotItsReply) {
  // The echo of a command ending in a digit looked like a numeric result: "ATDT5551234"
  // read as 4 (ERROR), "AT&F0" as 0 (OK) before the modem said anything.
  struct Case {
    const char* what;
    std::function<void(CLoggerLink&)> start;
    bool echo;
    const char* reply;
    int result;
    size_t sends;
  };
  auto dial = [](CLoggerLink& l) { l.DialNumber("5551234", "", false, false, 0, 30, false); };
  auto factory = [](CLoggerLink& l) { l.SendModemInit("&F0"); };
  auto answer = [](CLoggerLink& l) { l.SetModemAnswer(1); };
  const Case cases[] = {
      {"dial, echo on, CONNECT", dial, true, "\r\nCONNECT\r\n", 0, 1},
      {"dial, echo on, numeric CONNECT", dial, true, "1\r", 0, 1},
      {"dial, echo on, BUSY", dial, true, "7\r", kResultNoCarrier, 1},
      {"dial, echo off, numeric CONNECT", dial, false, "1\r", 0, 1},
      {"init, echo on, silent modem", factory, true, "", kResultModemSilent, 2},
      {"init, echo on, OK", factory, true, "0\r", 0, 1},
      {"init, echo on, ERROR", factory, true, "4\r", kResultModemError, 2},
      {"init, echo off, OK", factory, false, "0\r", 0, 1},
      {"init, echo off, verbose OK", factory, false, "\r\nOK\r\n", 0, 1},
      {"answer, echo on, OK", answer, true, "0\r", 0, 1},
  };
  for (const Case& c : cases) {
    LinkHarness h;
    ModemWithEcho(*h.port, c.echo, c.reply);
    c.start(h.link);
    h.RunToEnd();
    EXPECT_EQ(h.link.endResult, c.result) << c.what;
    EXPECT_EQ(h.Count("\r"), c.sends) << c.what;
  }
}

TEST(ModemReplyParser, EchoSeenInPiecesIsPassedOver) {
  // The sender throws input away while a command goes out, so the echo may reach the
  // reply step whole, in part or not at all.
  struct Case {
    const char* command;
    const char* discarded;  // thrown away while sending
    std::string line;       // what the reply step reads
    int code;
  };
  const Case cases[] = {
      {"ATDT5551234", "ATDT555123", "4\r1\r", 1},
      {"ATDT5551234", "", "ATDT5551234\r\r\nNO CARRIER\r\n", 3},
      {"AT&F0", "", "AT&F0\r", -1},                   // the echo alone: no reply yet
      {"AT&F0", "AT&F0", "\r0\r", 0},
      {"AT&F0", "", "0\r", 0},                        // echo off
      {"AT&F0", "", "\r\nOK\r\n", 0},
      {"AT&F0", "\r\nOK\r\nAT", "&F0\r4\r", 4},    // a late reply to an earlier command first
      {"ATS7=45", "ATS7=", "45\r0\r", 0},
      {"ATZ", "", "\nATZ\r\nOK\r\n", 0},
      {"ATE0", "", "ERROR\r", 4},                    // shares no first character with the command
  };
  for (const Case& c : cases) {
    for (size_t split : {size_t(1), size_t(3), size_t(100)}) {
      ModemReplyParser p;
      p.Reset(c.command);
      p.SeeDiscarded(reinterpret_cast<const uint8_t*>(c.discarded), std::strlen(c.discarded));
      const auto* d = reinterpret_cast<const uint8_t*>(c.line.data());
      for (size_t at = 0; at < c.line.size(); at += split) p.Feed(d + at, std::min(split, c.line.size() - at));
      EXPECT_EQ(p.Code(), c.code) << c.command << " / " << c.line << " in pieces of " << split;
    }
  }
}

TEST(SerialEngine, EscapeHasItsOwnTimeout) {
  // On a fresh engine no earlier transaction left a time-out: the escape still goes out,
  // its three characters 400 ms apart between guard times of 1.5 s.
  for (bool noGap : {false, true}) {
    LinkHarness h;
    std::vector<int64_t> at;
    h.port->onWrite = [&](FakePort&) { at.push_back(h.ctx.SteadyMs()); };
    const int64_t start = h.ctx.SteadyMs();
    h.link.SendEscape(noGap);
    const int64_t took = h.RunToEnd();
    EXPECT_EQ(h.link.endResult, 0) << noGap;
    EXPECT_EQ(h.port->written, "+++") << noGap;
    ASSERT_EQ(at.size(), 3u);
    EXPECT_GE(at[0] - start, 1500);
    if (!noGap) {
      EXPECT_GE(at[1] - at[0], 400);
      EXPECT_GE(at[2] - at[1], 400);
    }
    EXPECT_GE(took, 3000) << noGap;
    EXPECT_LT(took, 5000) << noGap;
  }
}

TEST(SerialEngine, RetriedModemCommandListensAfresh) {
  LinkHarness h;
  int n = 0;
  h.port->AnswerLines([&n](const std::string&) { return ++n == 1 ? "\r\nERROR\r\n" : "\r\nOK\r\n"; });
  h.link.ResetModem();
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultOk);
  EXPECT_EQ(h.Count("ATZ\r"), 2u);
}

TEST(SerialEngine, HangUpInsideAnotherCommandIsNotAHangUp) {
  LinkHarness h;
  h.port->AnswerLines([](const std::string&) { return "\r\nNO CARRIER\r\n"; });
  h.link.SendModemInit("&H0");
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultNoCarrier);
  EXPECT_TRUE(IsHangUpCommand("ATH0"));
  EXPECT_TRUE(IsHangUpCommand("ATH"));
  EXPECT_TRUE(IsHangUpCommand("ate0h0"));
  EXPECT_TRUE(IsHangUpCommand("ATS0=1H0"));
  EXPECT_FALSE(IsHangUpCommand("AT&H0"));
  EXPECT_FALSE(IsHangUpCommand("ATDT0800H0"));
  EXPECT_FALSE(IsHangUpCommand("ATH1"));
  EXPECT_FALSE(IsHangUpCommand("AT+CMGD=10H0"));
  EXPECT_FALSE(IsHangUpCommand("H0"));
}

TEST(SerialEngine, DialTextAndPrefixRule) {
  struct Case {
    const char* number;
    const char* prefix;
    bool pulse, addPrefix;
    const char* sent;
  };
  const Case cases[] = {
      {"901234", "9", false, true, "ATDT901234\r"},  // has the prefix: unchanged
      {"901234", "9", false, false, "ATDT01234\r"},  // flag clear: the prefix comes off
      {"01234", "9", false, true, "ATDT901234\r"},   // gets it in front
      {"01234", "9", true, false, "ATDP01234\r"},
      {"01234", "", false, true, "ATDT01234\r"},
  };
  for (const Case& c : cases) {
    LinkHarness h;
    h.port->AnswerLines([](const std::string&) { return "\r\nCONNECT\r\n"; });
    h.link.DialNumber(c.number, c.prefix, c.pulse, c.addPrefix, 7, 30, false);
    EXPECT_EQ(h.link.StepTimeoutTicks(), 400) << c.number;
    h.RunToEnd();
    EXPECT_EQ(h.port->written, c.sent);
    EXPECT_EQ(h.link.endResult, 0);
    EXPECT_EQ(h.link.DialValue(), 7);
  }
}

TEST(SerialEngine, NumbersThatAreNotDialStringsAreNotSent) {
  for (const char* number : {"0123\rATH0", "0123;+++", "", "0800 ATZ"}) {
    LinkHarness h;
    h.link.DialNumber(number, "9", false, true, 0, 30, false);
    h.RunToEnd();
    EXPECT_EQ(h.port->written, "") << number;
    EXPECT_EQ(h.link.endResult, kResultModemError) << number;
  }
  LinkHarness h;
  h.link.DialNumber("0123", "9\r", false, true, 0, 30, false);
  h.RunToEnd();
  EXPECT_EQ(h.port->written, "");
  // A PAD address ends at CR and the PAD escapes at DLE, seven bits read.
  for (const char* address : {"2341\rCLR", "2341\nCLR", "23\x10" "41", "23\x8d" "CLR", "23\x7f", ""}) {
    h.link.CallPadAddress(address, 5);
    h.RunToEnd();
    EXPECT_EQ(h.port->written, "") << address;
    EXPECT_EQ(h.link.endResult, kResultPadError) << address;
  }
  h.link.DeleteSms("3\rAT+CMGD=4");
  h.RunToEnd();
  EXPECT_EQ(h.port->written, "");
  h.link.SendSmsBody("0011\x1a" "AT");
  h.RunToEnd();
  EXPECT_EQ(h.port->written, "");
}

TEST(SerialEngine, CommandTexts) {
  struct Case {
    std::function<void(CLoggerLink&)> start;
    const char* sent;
  };
  const Case cases[] = {
      {[](CLoggerLink& l) { l.ResetModem(); }, "ATZ\r"},
      {[](CLoggerLink& l) { l.SetModemAnswer(1); }, "ATE0V0S0=1\r"},
      {[](CLoggerLink& l) { l.SetModemAnswer(2); }, "ATE0V0S0=0\r"},
      {[](CLoggerLink& l) { l.SetModemCarrierWait(45); }, "ATS0=0S7=45V0E0Q0X0\r"},
      {[](CLoggerLink& l) { l.SendModemInit("&F&C1"); }, "AT&F&C1\r"},
      {[](CLoggerLink& l) { l.SetVerboseReplies(); }, "ATV1\r"},
      {[](CLoggerLink& l) { l.SetSmsFormat(1); }, "AT+CMGF=0\r"},
      {[](CLoggerLink& l) { l.SetSmsFormat(0); }, "AT+CMGF=1\r"},
      {[](CLoggerLink& l) { l.DeleteSms("12"); }, "AT+CMGD=12\r"},
      {[](CLoggerLink& l) { l.QueryServiceCentre(); }, "AT+CSCA?\r"},
      {[](CLoggerLink& l) { l.QueryModemModel(); }, "AT+CGMM\r"},
      {[](CLoggerLink& l) { l.ListAllSms(); }, "AT+CMGL=4\r"},
      {[](CLoggerLink& l) { l.SendSmsBody("0011AB"); }, "0011AB\x1a\r"},
      {[](CLoggerLink& l) { l.ClearPadCall(); }, "CLR\r"},
      {[](CLoggerLink& l) { l.CallPadAddress("R-5550199", 5); }, "R-5550199\r"},
      {[](CLoggerLink& l) { l.CallPadAddress("N-2345*AB C", 5); }, "N-2345*AB C\r"},
      {[](CLoggerLink& l) { l.SendPadEscape(); }, "\x10"},
      {[](CLoggerLink& l) { l.ConfigurePad('7'); }, "SET 3:34,4:10,1:1"},
      {[](CLoggerLink& l) { l.ConfigurePad('1'); }, "SET 3:2"},
      {[](CLoggerLink& l) { l.SendTab(); }, "\t"},
  };
  for (const Case& c : cases) {
    LinkHarness h;
    h.port->AnswerLines([](const std::string&) { return "\r\nOK\r\n"; });
    c.start(h.link);
    h.RunToEnd();
    EXPECT_EQ(h.port->written, c.sent);
  }
  LinkHarness h;
  h.link.SetCrMode(1);
  h.link.SendNulBlock();
  h.RunToEnd();
  EXPECT_EQ(h.port->written, std::string(128, '\0'));
  EXPECT_EQ(h.link.CrMode(), 1);
}

TEST(SerialEngine, PadReplies) {
  struct Case {
    const char* reply;
    int result;
  };
  const Case cases[] = {
      {"\r\nCOM\r\n", 0},         {"CLR CONF\r", 0},       {"\r\nERR\r\n", 14},
      {"CLR DTE C:00\r", 1000},   {"CLR OCC 13\r", 1013},  {"CLR NP\r", 14},
      {"CLR 999\r", 14},          {"*\r", 0},              {"", 0},  // a time-out decides nothing: 0
      {"PAD>\rCOM\r", 0},       {"CLR OCC 00001\r", 1001}, {"CLR OCC 00255\r", 1255},
      {"CLR OCC 00256\r", 14},
  };
  for (const Case& c : cases) {
    LinkHarness h(8);
    const std::string reply = c.reply;
    h.port->AnswerLines([reply](const std::string&) { return reply; });
    h.link.SendPadCommand("N2341", 3);
    h.RunToEnd();
    EXPECT_EQ(h.link.endResult, c.result) << c.reply;
    EXPECT_EQ(h.port->written, "N2341\r");
  }
  // Bit 7 is ignored.
  PadReplyParser p;
  const uint8_t high[] = {'C' | 0x80, 'O' | 0x80, 'M', '\r'};
  EXPECT_EQ(p.Feed(high, sizeof high), 0);
}

TEST(SerialEngine, MessageListingKeepsEverythingInCapture) {
  LinkHarness h;
  const std::string listing = "\r\n+CMGL: 1,0,,23\r\n0791447728008000040C91\r\n\r\nERROR\r\n";
  h.port->AnswerLines([&](const std::string&) { return listing; });
  h.link.ListAllSms();
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultModemError);
  EXPECT_EQ(ReadFileBytes(h.link.CapturePath1()), listing);
  // NUL bytes are removed; an OK line ends it with success.
  h.port->AnswerLines([&](const std::string&) { return std::string("+CMGL: 2\r\nAB\0CD\r\n\r\nOK\r\n", 24); });
  h.link.ListAllSms();
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, 0);
  EXPECT_EQ(ReadFileBytes(h.link.CapturePath1()), "+CMGL: 2\r\nABCD\r\n\r\nOK\r\n");
}

TEST(SerialEngine, LongMessageListingArrivesInPieces) {
  // Twenty stored messages make a listing of about 1,300 bytes, more than the 1,000 the
  // step keeps before it cuts its buffer to the last 100; the end line still has to be
  // found when it straddles two reads, and the capture file keeps every byte.
  std::string body;
  for (int i = 1; i <= 20; ++i) {
    char head[40];
    std::snprintf(head, sizeof head, "+CMGL: %d,1,,23\r\n", i);
    body += head;
    body += "07914477280080000" + std::string(29, char('A' + i % 6)) + "\r\n";
  }
  ASSERT_GT(body.size(), 1200u);
  struct Case {
    const char* end;
    int result;
  };
  const Case cases[] = {{"\r\nOK\r\n", 0}, {"\r\nERROR\r\n", kResultModemError}, {"", kResultNoReply}};
  for (const Case& c : cases) {
    for (size_t piece : {size_t(97), size_t(1001), size_t(4096)}) {
      LinkHarness h;
      const std::string listing = body + c.end;
      h.port->AnswerLines([&](const std::string&) {
        for (size_t at = 0; at < listing.size(); at += piece) h.port->Say(listing.substr(at, piece));
        return std::string();
      });
      h.link.ListAllSms();
      h.RunToEnd();
      EXPECT_EQ(h.link.endResult, c.result) << c.end << " in pieces of " << piece;
      EXPECT_EQ(ReadFileBytes(h.link.CapturePath1()), listing) << c.end << " in pieces of " << piece;
    }
  }
}

TEST(SerialEngine, ListenTimesOutQuietly) {
  LinkHarness h;
  h.link.flushOnListen = false;
  h.link.StartListen(5);
  EXPECT_EQ(h.link.listenData, 1);  // at once
  const int64_t took = h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultOk);
  EXPECT_TRUE(h.link.IsIdle());
  EXPECT_GE(took, 5000);
  EXPECT_LT(took, 5200);
  EXPECT_GE(h.link.listenData, 50);
}

TEST(SerialEngine, AbortOnlyStopsAcknowledgedTransfers) {
  LinkHarness h;
  RequestRecord r = Request(4, '#');
  // No acknowledge mode: the abort request is refused and the step runs to its time-out.
  h.link.StartRequest("RD", 0, 0, r, 0, 3, -1, 0, 0, 0, 0, false, false);
  EXPECT_FALSE(h.link.RequestTransferAbort());
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultNoReply);
  // Block acknowledge: the acknowledge characters become 't' and the transfer ends with 5.
  h.link.StartRequest("RD", 0, 1, r, 0, 30, -1, 0, 0, 0, 0, false, false);
  h.ctx.Advance(500);
  EXPECT_TRUE(h.link.RequestTransferAbort());
  EXPECT_EQ(h.link.AckChar(), 't');
  EXPECT_EQ(h.link.NakChar(), 't');
  const int64_t took = h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultAborted);
  EXPECT_LT(took, 300);
  // The next transaction starts with plain acknowledge characters again.
  EXPECT_EQ(h.link.AckChar(), kAck);
  EXPECT_FALSE(h.link.AbortFlag());
}

TEST(SerialEngine, AckNakStep) {
  LinkHarness h;
  RequestRecord r = Request(4, '#');
  r.payload = {'x'};
  h.port->onWrite = [](FakePort& p) {
    if (p.written == "RD") p.Say("#");
    if (p.written == "RDx") p.Say(std::string(1, char(kNak)));
  };
  h.link.StartRequest("RD", 0, 1, r, 0, 2, -1, 0, 0, 0, 0, false, false);
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultNak);
  h.port->written.clear();
  h.port->onWrite = [](FakePort& p) {
    if (p.written == "RD") p.Say("#");
    if (p.written == "RDx") p.Say(std::string{char(kNak), char(kAck)});
  };
  h.link.StartRequest("RD", 0, 1, r, 0, 2, -1, 0, 0, 0, 0, false, false);
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultOk);
}

TEST(SerialEngine, CaptureFilesThatCannotBeMadeGive18WithoutTraffic) {
  LinkHarness h;
  h.ctx.programFolder = h.dir.path() + "/missing/folder";
  h.link.AttachPort(std::make_unique<FakePort>(), 3);
  auto* port = new FakePort;
  h.link.AttachPort(std::unique_ptr<ISerialPort>(port), 3);
  h.link.StartRequest("RD", 0, 0, Request(0), 0, 5, -1, 0, 0, 0, 0, false, false);
  const int64_t took = h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultCaptureFile);
  EXPECT_EQ(port->written, "");
  EXPECT_LE(took, 100);
}

TEST(SerialEngine, PauseAndLeadingDelay) {
  LinkHarness h;
  h.link.Pause(1234);
  int64_t took = h.RunToEnd();
  EXPECT_EQ(h.link.endResult, 0);
  EXPECT_GE(took, 1234);
  EXPECT_LT(took, 1400);
  // A type 15 request with no leading delay has no step: it ends at the next tick.
  h.link.StartRequest("", 0, 0, Request(15), 0, 5, -1, 0, 0, 0, 0, false, false);
  took = h.RunToEnd();
  EXPECT_EQ(h.link.endResult, 0);
  EXPECT_LE(took, 100);
  // The delay step turns the timer to 50 ms and back.
  h.link.Pause(500);
  EXPECT_EQ(h.link.TimerPeriod(), 50);
  h.RunToEnd();
  EXPECT_EQ(h.link.TimerPeriod(), 100);
}

TEST(SerialEngine, WritesThatSendNothingEndWith15) {
  LinkHarness h;
  h.port->writeFails = true;
  h.link.StartRequest("RD", 0, 0, Request(5), 0, 20, -1, 0, 0, 0, 0, false, false);
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultWriteFailed);
  EXPECT_GT(h.link.WriteFailures(), 50);
}

TEST(SerialEngine, OverlongCommandIsNotSent) {
  LinkHarness h;
  h.link.StartRequest(std::string(1200, 'A'), 0, 0, Request(5), 0, 5, -1, 0, 0, 0, 0, false, false);
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultCheck);
  EXPECT_EQ(h.port->written, "");
}

TEST(SerialEngine, ListTransactionRetriesAndMovesOn) {
  LinkHarness h;
  CommandList list = BuildIdCommandList("AB12", std::nullopt);
  int wakes = 0;
  h.port->onWrite = [&](FakePort& p) {
    if (p.written.size() == 1 || p.written.back() != '\r') return;
    const std::string& w = p.written;
    if (w == "\r\r\r") p.Say("junk ID=\r");  // answers the third CR
    if (w.size() > 3 && w.compare(w.size() - 5, 5, "\x1bPG1\r") == 0) p.Say("\x1b[p\r");
    if (w.find('\x03') != std::string::npos && w.back() == '\r' && w.size() > 8) p.Say("\x06\r");
    ++wakes;
  };
  h.link.StartListTransaction(list);
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, 0);
  EXPECT_EQ(list[0].tries, 7);  // three tries of ten
  EXPECT_EQ(list[1].tries, 1);
  EXPECT_EQ(list[2].tries, 1);
  // A node whose tries run out ends the list with the time-out.
  CommandList silent = {CommandNode{"X", std::string("Y"), 2, 1}};
  h.port->onWrite = nullptr;
  h.port->written.clear();
  h.link.StartListTransaction(silent);
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultNoReply);
  EXPECT_EQ(h.port->written, "XX");
}

TEST(SerialEngine, EmptyListEndsAtOnce) {
  // A logger-ID list file that is missing gives an empty list: the caller must still hear
  // the end, with a failure, without a single tick.
  LinkHarness h;
  CommandList none;
  h.link.StartListTransaction(none);
  EXPECT_EQ(h.link.ends, 1);
  EXPECT_EQ(h.link.endResult, kResultNoReply);
  EXPECT_TRUE(h.link.IsIdle());
  CommandList one = {CommandNode{"X", std::string("Y"), 1, 1}};
  h.link.StartListTransaction(one, 1);  // past its end
  EXPECT_EQ(h.link.ends, 2);
  EXPECT_EQ(h.link.endResult, kResultNoReply);
  h.ctx.Advance(2000);
  EXPECT_EQ(h.link.ends, 2);
  EXPECT_EQ(h.port->written, "");
}

TEST(SerialEngine, CheckStepTime) {
  LinkHarness h;
  h.link.StartRequest("RD", 0, 0, Request(4, '#'), 0, 2, -1, 0, 0, 0, 0, false, false);
  EXPECT_EQ(h.link.CheckStepTime(-1), 1);
  h.ctx.SleepMs(9000);  // beyond four step time-outs (8 s)
  EXPECT_EQ(h.link.CheckStepTime(-1), 0);
  EXPECT_EQ(h.link.StepTicks(), h.link.StepTimeoutTicks() - 1);
}

TEST(SerialEngine, PortSettingsRatesAndDtrDrop) {
  struct Case {
    int baud;
    int line;
  };
  const Case cases[] = {{230400, 256000}, {600, 600}, {4800, 4800}, {38400, 38400}, {115200, 115200}};
  for (const Case& c : cases) {
    LinkHarness h;
    EXPECT_EQ(h.link.SetPortParams(c.baud, 1, 2, false), kPortOk) << c.baud;
    EXPECT_EQ(h.port->lastBaud, c.line) << c.baud;
    EXPECT_EQ(h.port->lastFrame, 2);
    EXPECT_EQ(h.link.BaudRate(), c.baud);
    EXPECT_EQ(h.link.CrMode(), 1);
  }
  // Hanging up by the line: DTR off, 250 ms, on again, frame type 0, the stored rate. The
  // pause is no wait: the call returns at once and DTR comes on again on the clock; a
  // transaction started meanwhile sends nothing before that.
  LinkHarness h;
  h.link.SetPortParams(230400, 1, 3, false);
  h.port->dtrChanges.clear();
  const int64_t start = h.ctx.SteadyMs();
  EXPECT_EQ(h.link.ResetPortParams(), kPortOk);
  EXPECT_EQ(h.ctx.SteadyMs(), start);
  EXPECT_EQ(h.port->dtrChanges, "0");
  h.link.StartRawCommand("X", 2, false);  // 750 ms lead-in of its own
  h.ctx.Advance(249);
  EXPECT_EQ(h.port->dtrChanges, "0");
  h.ctx.Advance(1);
  EXPECT_EQ(h.port->dtrChanges, "01");
  EXPECT_EQ(h.port->lastBaud, 256000);
  EXPECT_EQ(h.port->lastFrame, 0);
  h.ctx.Advance(700);
  EXPECT_EQ(h.port->written, "");
  h.ctx.Advance(1000);
  EXPECT_EQ(h.port->written, "X");
  // Idle, the pause ends all the same.
  LinkHarness idle;
  idle.link.ResetPortParams();
  idle.ctx.Advance(250);
  EXPECT_EQ(idle.port->dtrChanges, "01");
  h.port->configureResult = kPortBadSettings;
  EXPECT_EQ(h.link.SetPortParams(9600, 0, 0, false), kPortBadSettings);
}

TEST(SerialEngine, EachListNodeStartsAsAFreshTransaction) {
  // The session limit bounds one node: three tries of 2 s under a limit of 3 s succeed.
  LinkHarness h;
  h.link.SetSessionLimitSeconds(3);
  CommandList list = {CommandNode{"X", std::string("Y"), 3, 2}};
  h.port->onWrite = [](FakePort& p) {
    if (p.written == "XXX") p.Say("Y");
  };
  h.link.StartListTransaction(list);
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultOk);
  EXPECT_EQ(h.port->written, "XXX");
  // What was waiting before the node started is not its reply.
  LinkHarness stale;
  CommandList one = {CommandNode{"X", std::string("Y"), 1, 1}};
  stale.port->Say("Y");
  stale.link.StartListTransaction(one);
  stale.RunToEnd();
  EXPECT_EQ(stale.link.endResult, kResultNoReply);
}

// A line that never stops talking: each wait step takes a bounded share of it per tick, or
// per wake on its bytes, and returns, whatever the step is waiting for.
TEST(SerialEngine, EndlessNoiseLeavesEachTickBounded) {
  struct Case {
    const char* name;
    uint8_t type;
    uint8_t marker;
  };
  const Case cases[] = {
      {"marker wait", 4, '#'},
      {"hex text reply", 0, 0},
  };
  for (const Case& c : cases)
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(std::string(c.name) + (watched ? ", woken on bytes" : ", ticks only"));
    LinkHarness h;
    // Without a descriptor to watch only the tick reads; with one, each wake on bytes is
    // measured on its own (several may come within one step of the clock).
    h.port->watchable = watched;
    h.link.wakePort = h.port;
    bool talking = false;
    h.port->onWrite = [&](FakePort&) { talking = true; };
    RequestRecord r = Request(c.type, c.marker);
    r.payload = {'x'};
    h.link.StartRequest("RD", 0, 0, r, 0, 2, -1, 0, 0, 0, 0, false, false);
    // Each round offers far more reads than a tick may take; unbounded, one tick takes them all.
    int worst = 0;
    for (int i = 0; i < 100; ++i) {
      const bool noisy = talking;  // from the round after the command went out
      if (noisy)
        for (int k = 0; k < 200; ++k) h.port->Say(std::string(512, 'x'));
      const int before = h.port->reads;
      h.ctx.Advance(10);
      if (noisy) worst = std::max(worst, h.port->reads - before);
      h.port->incoming.clear();
    }
    EXPECT_TRUE(talking);
    if (watched) {
      EXPECT_GT(h.link.worstWakeReads, 0);
      EXPECT_LE(h.link.worstWakeReads, 64);
    } else {
      EXPECT_GT(worst, 0);
      EXPECT_LE(worst, 64);
      EXPECT_EQ(h.link.worstWakeReads, 0);
    }
  }
}

namespace {

// The far end of the fake port: once the engine's request is out, the reply comes a fixed
// time later, between the engine's ticks.
class LatePeer : public ITimerClient {
 public:
  LatePeer(FakePort& port, std::string request, std::string reply, int afterMs)
      : port_(port), reply_(std::move(reply)) {
    port.onWrite = [this, request = std::move(request), afterMs](FakePort& p) {
      if (!armed_ && p.written.size() >= request.size() &&
          p.written.compare(p.written.size() - request.size(), request.size(), request) == 0) {
        armed_ = true;
        Ctx().timerHost->SetTimer(this, 1, afterMs);
      }
    };
  }
  ~LatePeer() override { Ctx().timerHost->KillTimer(this, 1); }
  void OnTimer(int id) override {
    Ctx().timerHost->KillTimer(this, id);
    saidAt = Ctx().SteadyMs();
    port_.Say(reply_);
  }
  int64_t saidAt = -1;

 private:
  FakePort& port_;
  std::string reply_;
  bool armed_ = false;
};

}  // namespace

// A step waiting for a reply takes it when its bytes arrive, not at the next tick.
TEST(SerialEngine, RepliesAreTakenWhenTheyArrive) {
  struct Case {
    const char* what;
    uint8_t portKind;
    std::function<void(TestLink&)> start;
    const char* request;
    const char* reply;
  } cases[] = {
      {"modem command", 2, [](TestLink& l) { l.SaveModemProfile(); }, "AT&W\r", "\r\nOK\r\n"},
      {"packet PAD command", 8, [](TestLink& l) { l.SendPadCommand("N2341", 3); }, "N2341\r", "\r\nCOM\r\n"},
      {"request with a marker", 2,
       [](TestLink& l) { l.StartRequest("RD", 0, 0, Request(4, '#'), 0, 2, -1, 0, 0, 0, 0, false, false); }, "RD",
       "ok#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int afterMs : {35, 55}) {
      LinkHarness h(c.portKind);
      LatePeer peer(*h.port, c.request, c.reply, afterMs);
      c.start(h.link);
      h.RunToEnd(5000);
      ASSERT_EQ(h.link.ends, 1);
      EXPECT_EQ(h.link.endResult, kResultOk);
      ASSERT_GT(peer.saidAt, 0);
      EXPECT_NE(peer.saidAt % 100, 0) << "the reply should fall between ticks";
      EXPECT_EQ(h.link.endMs, peer.saidAt) << afterMs;
    }
  }
}
