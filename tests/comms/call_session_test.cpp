// Call session scripts: the runner, the initialisation scripts, dialling, the wake-up waits
// and the captured replies of a GSM modem.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "comms/call_session.h"
#include "core/config_record.h"
#include "tests/comms/channel_harness.h"
#include "tests/comms/sim_modem_port.h"

namespace dh {
namespace {

using test::AnswerAsModem;
using test::ChannelHarness;

TEST(CallSessionRunner, StopsAfterPlace127WithAnEnd) {
  ChannelHarness h(2);
  h.channel->Attach();
  // 149 logger codes that start nothing, so each goes straight on to the next.
  h.channel->CCallSessionWnd::ClearScript();
  for (int i = 0; i < 149; ++i) h.channel->SetScriptCode(i, 44);
  h.channel->RunScript();
  ASSERT_EQ(h.channel->trace.size(), 129u);
  EXPECT_EQ(std::count(h.channel->trace.begin(), h.channel->trace.end(), 44), 128);
  EXPECT_EQ(h.channel->trace.back(), 3);
  EXPECT_EQ(h.channel->GetCallState(), kCallEnded);
  EXPECT_EQ(h.channel->ScriptIndex(), 0);
}

TEST(CallSessionRunner, InsertCodeShiftsTheRestAndLosesTheLastPlace) {
  ChannelHarness h(2);
  h.channel->CCallSessionWnd::ClearScript();
  h.channel->SetScriptCode(0, 1);
  h.channel->SetScriptCode(1, 2);
  h.channel->SetScriptCode(149, 44);
  h.channel->InsertCode(42);  // inserting is off
  EXPECT_EQ(h.channel->Script()[0], 1);
  h.channel->SetInsertPosition(1);
  h.channel->InsertCode(42);
  h.channel->InsertCode(43);
  EXPECT_EQ(h.channel->Script()[0], 1);
  EXPECT_EQ(h.channel->Script()[1], 42);
  EXPECT_EQ(h.channel->Script()[2], 43);
  EXPECT_EQ(h.channel->Script()[3], 2);
  EXPECT_EQ(h.channel->Script()[149], 3);  // the 44 fell off the end
  EXPECT_EQ(h.channel->InsertPosition(), 3);
}

struct InitCase {
  const char* name;
  uint8_t portType;
  std::vector<int> trace;
  bool opens;
};

TEST(CallSessionInit, ScriptByPortType) {
  const InitCase cases[] = {
      {"modem", 0, {-6, -18, -1, -2, 35, -5}, true},
      {"modem 17", 17, {-6, -18, -1, -2, 35, -5}, true},
      {"gsm", 9, {-18, -15, -16, -17, 35, -5}, true},
      {"gsm with modem reset", 10, {-6, -18, -1, -2, -15, -16, -17, 35, -5}, true},
      {"direct", 1, {}, true},
      {"type 16 opens but runs no script", 16, {}, true},
      {"no serial port", 14, {}, false},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelHarness h(c.portType);
    h.channel->onPort = [](test::FakePort& p) {
      p.AnswerLines([](const std::string& line) -> std::string {
        if (line == "AT+CSCA?") return "\r\n+CSCA: \"+447785016005\",145\r\n\r\nOK\r\n";
        return "\r\nOK\r\n";
      });
    };
    h.channel->StartCall();
    EXPECT_TRUE(h.RunUntilChannelState(kChannelReady));
    EXPECT_EQ(h.channel->trace, c.trace);
    EXPECT_EQ(h.channel->opens, c.opens ? 1 : 0);
  }
}

TEST(CallSessionInit, FailingStepsDoNotStopTheScript) {
  ChannelHarness h(0);
  h.channel->onPort = [](test::FakePort& p) { p.AnswerLines([](const std::string&) { return "\r\nERROR\r\n"; }); };
  h.channel->StartCall();
  EXPECT_TRUE(h.RunUntilChannelState(kChannelReady));
  EXPECT_EQ(h.channel->trace, (std::vector<int>{-6, -18, -1, -2, 35, -5}));
}

TEST(CallSessionInit, PortThatDoesNotOpen) {
  {
    ChannelHarness h(0);
    h.channel->openFailure = -5;
    h.channel->StartCall();
    EXPECT_EQ(h.channel->GetChannelState(), kChannelPortNotOpen);
    EXPECT_EQ(h.channel->OpenResult(), -5);
    EXPECT_TRUE(h.channel->trace.empty());
  }
  {
    // Port types without a port to open are never ready.
    ChannelHarness h(12);
    h.channel->StartCall();
    EXPECT_EQ(h.channel->GetChannelState(), kChannelPortNotOpen);
    EXPECT_EQ(h.channel->opens, 0);
  }
}

TEST(CallSessionGsm, ServiceCentreTakenOnlyAsANumber) {
  struct Case {
    const char* reply;
    std::string centre;  // expected afterwards; "old" when unchanged
  } cases[] = {
      {"\r\n+CSCA: \"+447785016005\",145\r\n\r\nOK\r\n", "+447785016005"},
      {"\r\n+CSCA: \"0123456789\",129\r\n\r\nOK\r\n", "0123456789"},
      {"\r\n+CSCA: \"+4477850160\r\n\r\nOK\r\n", "old"},                        // one quote only
      {"\r\n+CSCA: \"+123456789012345678901\",145\r\n\r\nOK\r\n", "old"},       // 21 digits
      {"\r\n+CSCA: \"+44;ATD112\",145\r\n\r\nOK\r\n", "old"},                    // not a number
      {"\r\n+CSCA: \"\",145\r\n\r\nOK\r\n", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ChannelHarness h(9);
    test::FakePort& port = h.channel->Attach();
    const std::string reply = c.reply;
    port.AnswerLines([reply](const std::string& line) { return line == "AT+CSCA?" ? reply : "\r\nOK\r\n"; });
    h.channel->SetSmsServiceCentre("old");
    h.RunScriptFromStart({-16});
    EXPECT_TRUE(h.RunUntilCallState(kCallEnded));
    ASSERT_TRUE(h.channel->SmsServiceCentre().has_value());
    EXPECT_EQ(*h.channel->SmsServiceCentre(), c.centre);
  }
}

TEST(CallSessionGsm, ServiceCentreFromTheConfigurationSkipsTheQuery) {
  ChannelHarness h(9, 2);
  const size_t at = FieldPos(91) + 31 * 2;
  h.config->GetRecord().SetU8(at, 1);
  h.config->GetRecord().SetText(at + 1, 30, "+441234");
  h.channel->onPort = [](test::FakePort& p) { p.AnswerLines([](const std::string&) { return "\r\nOK\r\n"; }); };
  h.channel->StartCall();
  EXPECT_TRUE(h.RunUntilChannelState(kChannelReady));
  EXPECT_EQ(h.channel->trace, (std::vector<int>{-18, -15, -17, 35, -5}));
  EXPECT_EQ(h.channel->SmsServiceCentre().value_or(""), "+441234");
}

TEST(CallSessionDial, PrefixByModemEntryFlag) {
  struct Case {
    const char* prefix;
    uint8_t addFlag;
    const char* number;
    const char* sent;
  } cases[] = {
      {"9", 0, "912", "ATDT12\r"},
      {"9", 1, "12", "ATDT912\r"},
      {"9", 1, "912", "ATDT912\r"},
      {"", 0, "912", "ATDT912\r"},
      {"", 1, "912", "ATDT912\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + "/" + c.number);
    ChannelHarness h(0);
    test::FakePort& port = h.channel->Attach();
    AnswerAsModem(port);
    h.config->GetRecord().SetText(FieldPos(31), FieldSize(31), c.prefix);
    h.config->GetRecord().SetU8(cfg::kModemTable + 41, c.addFlag);
    CallEntry call;
    call.TelephoneNumber = c.number;
    h.channel->SetCurrentCall(&call);
    h.RunScriptFromStart({0});
    EXPECT_TRUE(h.RunUntilCallState(kCallEnded));
    EXPECT_EQ(port.written, c.sent);
  }
}

TEST(CallSessionDial, PulseDiallingAndStatusText) {
  ChannelHarness h(0);
  h.settings.pulseDialling = 1;
  h.channel = std::make_unique<test::TestChannel>(h.settings);
  h.channel->SetStatusBar(&h.panel);
  h.channel->SetTimerPeriod(100);
  test::FakePort& port = h.channel->Attach();
  AnswerAsModem(port);
  CallEntry call;
  call.LoggerId = "AB12345";
  call.TelephoneNumber = "0123";
  h.channel->SetCurrentCall(&call);
  h.RunScriptFromStart({0});
  EXPECT_TRUE(h.RunUntilCallState(kCallEnded));
  EXPECT_EQ(port.written, "ATDP0123\r");
  ASSERT_FALSE(h.panel.activities.empty());
  EXPECT_EQ(h.panel.activities.front(), "Calling AB12345 on 0123");
}

TEST(CallSessionWaits, WakeUpWaitCountsFromTheLastDial) {
  // W1 45 s, W3 120 s (the defaults).
  struct Case {
    int64_t sinceDial;
    int64_t waitMs;
  } cases[] = {{30, 90000}, {60, 45000}, {90, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sinceDial);
    ChannelHarness h(0);
    h.channel->Attach();
    h.channel->SetLastDialStart(h.config->MakeLocalTimeStamp(nullptr, 0) - c.sinceDial);
    const int64_t start = h.ctx.SteadyMs();
    h.RunScriptFromStart({-10});
    EXPECT_TRUE(h.RunUntilCallState(kCallEnded));
    const int64_t waited = h.ctx.SteadyMs() - start;
    EXPECT_GE(waited, c.waitMs);
    EXPECT_LT(waited, c.waitMs + 300);
  }
}

// The captured "+CMGL" listing, cut into entries for the listing hooks.
TEST(CallSessionGsm, ResponseFileEntries) {
  struct Case {
    const char* name;
    std::string listing;
    std::vector<std::string> events;
  } cases[] = {
      {"one message",
       "\r\n+CMGL: 1,0,,23\r\n0791447758100650040C9144\r\n\r\nOK\r\n",
       {"first:+CMGL:1,0,,23\r\n0791447758100650040C9144", "end"}},
      {"two messages",
       "+CMGL: 1,1,,5\r\nABCDEF\r\n+CMGL: 2,1,,5\r\n0102\r\nOK\r\n",
       {"first:+CMGL:1,1,,5\r\nABCDEF", "next:+CMGL:2,1,,5\r\n0102", "end"}},
      {"foreign characters dropped", "+CMGL: 3,\"REC READ\"\r\n00zz11\r\nOK\r\n",
       {"first:+CMGL:3,ECEAD\r\n0011", "end"}},
      {"no end of listing", "+CMGL: 1,0,,23\r\n0791\r\n", {}},
      {"nothing listed", "\r\nOK\r\n", {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelHarness h(9);
    test::FakePort& port = h.channel->Attach();
    const std::string listing = c.listing;
    port.AnswerLines([listing](const std::string& line) { return line.find("CMGL") != std::string::npos ? listing : ""; });
    h.channel->ListAllSms();
    for (int i = 0; i < 200 && !h.channel->IsIdle(); ++i) h.ctx.Advance(100);
    EXPECT_EQ(h.channel->ParseResponseFile(), !c.events.empty());
    EXPECT_EQ(h.hooks.events, c.events);
  }
}

// A recorded listing reply, however the port hands it over, gives the same entries: the
// echoed command in one read with the first header, or joined straight onto it, or typed
// back as the command goes; the reply cut at every byte and into many pieces. What the
// engine reads goes to the capture file, and the entries are read from there.
TEST(CallSessionGsm, ListingEntriesWhateverTheReadsBring) {
  const std::string kPdu1 =
      "0791447758100650040C9144770009103200004250607080900014C8329BFD0699E5EF3688FD3E9FCB72104D06";
  const std::string kPdu2 = "07914477581006500410D0C8329BFD060000425060708090000341E110";
  const std::string entries = "\r\n+CMGL: 14,1,,39\r\n" + kPdu1 + "\r\n+CMGL: 145,0,,20\r\n" + kPdu2 + "\r\n\r\nOK\r\n";
  const std::vector<std::string> expected = {"first:+CMGL:14,1,,39\r\n" + kPdu1, "next:+CMGL:145,0,,20\r\n" + kPdu2,
                                             "end"};
  struct Variant {
    const char* name;
    std::string reply;     // said once the command's line end has gone
    bool echoAsTyped;      // each character of the command comes back as it goes
  };
  const Variant variants[] = {
      {"no echo", entries, false},
      {"the echo in the reply", "AT+CMGL=4\r" + entries, false},
      {"the echo joined onto the first header", "+CMGL=4\r" + entries.substr(2), false},
      {"the echo as typed", entries, true},
  };
  ChannelHarness h(9);
  test::FakePort& port = h.channel->Attach();
  for (const Variant& v : variants) {
    // Two pieces cut at every byte, then many pieces of a few sizes.
    std::vector<std::vector<size_t>> cutSets;
    for (size_t at = 0; at <= v.reply.size(); ++at) cutSets.push_back({at});
    for (size_t step : {size_t(1), size_t(2), size_t(5), size_t(13), size_t(64)}) {
      std::vector<size_t> cuts;
      for (size_t at = step; at < v.reply.size(); at += step) cuts.push_back(at);
      cutSets.push_back(cuts);
    }
    for (const std::vector<size_t>& cuts : cutSets) {
      SCOPED_TRACE(std::string(v.name) + ", first cut at " + std::to_string(cuts.empty() ? 0 : cuts[0]) + " of " +
                   std::to_string(cuts.size()));
      h.hooks.events.clear();
      port.incoming.clear();
      port.written.clear();
      port.onWrite = [&v, &cuts, seen = size_t(0)](test::FakePort& p) mutable {
        for (; seen < p.written.size(); ++seen) {
          const char c = p.written[seen];
          if (v.echoAsTyped) p.Say(std::string(1, c));
          if (c != '\r') continue;
          size_t from = 0;
          for (size_t at : cuts) {
            p.Say(v.reply.substr(from, at - from));
            from = at;
          }
          p.Say(v.reply.substr(from));
        }
      };
      h.channel->ListAllSms();
      for (int i = 0; i < 200 && !h.channel->IsIdle(); ++i) h.ctx.Advance(100);
      ASSERT_EQ(h.channel->Result(), kResultOk);
      EXPECT_TRUE(h.channel->ParseResponseFile());
      ASSERT_EQ(h.hooks.events, expected);
    }
  }
}

}  // namespace
}  // namespace dh

namespace dh {
namespace {

std::vector<int> ScriptUpTo(const test::TestChannel& ch, int end) {
  return std::vector<int>(ch.Script().begin(), ch.Script().begin() + end);
}

// The dial part by port kind and call type, and the hang-up part after it.
TEST(CallSessionParts, DialAndHangUpByPortKind) {
  struct Case {
    const char* name;
    uint8_t portType;
    uint8_t callType;
    bool withGsm;
    std::vector<int> script;  // dial part, then the hang-up part
  } cases[] = {
      {"modem, plain dial", 0, kCallPlainDial, true, {-1, -2, -3, -4, 0, -6, -7, -2}},
      {"modem woken by ringing",
       0,
       kCallWakeByRinging,
       true,
       {-6, -1, -2, -9, -4, -8, -6, -7, -2, -10, -1, -2, -3, -4, 0, -6, -7, -2}},
      {"modem woken by paging",
       0,
       kCallWakeByPaging,
       true,
       {-6, -1, -2, -9, -12, -11, 32, -6, -7, -2, -13, -1, -2, -3, -4, 0, -6, -7, -2}},
      {"modem type 22 works as a modem", 22, kCallPlainDial, true, {-1, -2, -3, -4, 0, -6, -7, -2}},
      {"kind 17 never wakes", 17, kCallWakeByRinging, true, {-1, -2, -3, -4, 0, -6, -7, -2}},
      {"PAD", 8, kCallPlainDial, true, {20, 23, 24, 29, 21, 22, 20, 23, 24, 22}},
      {"GSM with its part", 9, kCallPlainDial, true, {-15, -16, -17}},
      {"GSM type 16 works as GSM", 16, kCallPlainDial, true, {-15, -16, -17}},
      {"GSM without", 9, kCallPlainDial, false, {}},
      {"no modem", 12, kCallPlainDial, true, {33, 34}},
      {"direct", 1, kCallWakeByPaging, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ChannelHarness h(c.portType);
    CallEntry e;
    e.SecondNumber = "PAGER1";
    h.channel->SetAttachedCall(&e);
    const int dialEnd = h.channel->BuildCallScript(c.callType, false, c.withGsm);
    const int end = h.channel->AppendHangUp(dialEnd);
    EXPECT_EQ(ScriptUpTo(*h.channel, end), c.script);
    EXPECT_EQ(h.channel->Script()[size_t(end)], 3);
    EXPECT_EQ(h.channel->GetCallState(), kCallInProgress);
  }
}

TEST(CallSessionParts, OutstationListFromTheConfiguredFile) {
  test::ChannelHarness h(2);
  test::WriteFileBytes(h.dir / "klt2.txt", "TATZ\r\nROK\r\nTATD123\r\nRCONNECT\r\n");
  h.config->GetRecord().SetText(FieldPos(35) + 10 + 128, 128, h.dir / "klt2.txt");
  CallEntry e;
  e.LoggerId = "KLT 2";
  h.channel->SetAttachedCall(&e);
  EXPECT_EQ(h.channel->BuildCallScript(kCallPlainDial, true, true), 1);
  EXPECT_EQ(h.channel->Script()[0], 25);
  e.LoggerId = "KLT 1";  // its file does not exist
  EXPECT_EQ(h.channel->BuildCallScript(kCallPlainDial, true, true), 0);
  for (int8_t code : h.channel->Script()) EXPECT_EQ(code, 3);
}

}  // namespace
}  // namespace dh

namespace dh {
namespace {

// A channel on a simulated modem's command interpreter in virtual time. The line can stop
// taking characters part-way through a command; it takes them again as soon as the script
// moves on to its next code (the engine has given the command up by then).
struct CutLine {
  explicit CutLine(uint8_t portType, sim::ModemConfig hayes = {}) : h(portType) {
    sim::GsmConfig gsm;
    gsm.capacity = 200;
    auto p = std::make_unique<test::SimModemPort>(portType == 9, hayes, gsm);
    port = p.get();
    h.channel->AttachLine(std::move(p));
    h.channel->onCode = [this](int) {
      if (port->Stalled()) port->Release();
    };
    call.LoggerId = "SMS TEXT";
    call.TelephoneNumber = "0123456789";
    call.JobType = kJobLoggerCall;
    call.ModelCode = 63;
    call.DueTime = 1000;
    call.SmsNumber = "447700900123";
    call.InternationalNumber = 1;
    call.SmsText = "hello";
    h.encoder.result = {"0011000C914477009021320000AA05E8329BFD06", 19};
  }
  // Runs codes as a script to its end.
  void RunCodes(std::initializer_list<int8_t> codes) {
    h.channel->SetCallState(kCallInProgress);
    h.RunScriptFromStart(codes);
    EXPECT_TRUE(h.RunUntilCallState(kCallEnded));
  }
  // Runs a job of the port (GSM) to its end.
  void RunJob(uint8_t job) {
    call.JobType = job;
    h.channel->AssignCall(&call);
    ASSERT_EQ(h.channel->StartDueCall(1000, 0), 0);
    EXPECT_TRUE(h.RunUntilCallState(kCallEnded));
  }
  void RunUntilIdle() {
    for (int i = 0; i < 100000 && !h.channel->IsIdle(); ++i) h.ctx.Advance(10);
  }

  test::ChannelHarness h;
  test::SimModemPort* port = nullptr;
  CallEntry call;
};

// A command cut short part-way within a run (a line that stops taking characters and the
// engine's give-up or step time-out, the operator's Abort) leaves its start in the modem.
// Whatever the program writes to the modem next starts on a clean line: the modem's
// interpreter runs each command whole, nothing is joined onto what was left, a message
// entry left open is cancelled and not sent, and the clearing never reaches the far end of
// a call.
TEST(CallSessionCutCommands, NextCommandStartsOnACleanLine) {
  const std::vector<std::string> nextListing = {"ATV1", "AT+CSCA?", "AT+CMGF=0", "AT+CMGL=4"};
  struct Case {
    const char* name;
    uint8_t portType;
    std::function<void(CutLine&)> run;
    std::vector<std::string> lines;  // every command line the modem's interpreter ran
  };
  const Case cases[] = {
      {"a step of the initialisation, then the next step", 0,
       [](CutLine& c) {
         // No call: a failed step does not stop the script.
         c.port->StallAfter("ATE0V0");
         c.RunCodes({kCodeReset, kCodeAnswer, kCodeSaveProfile});
       },
       {"ATZ", "AT&W"}},
      {"a dial, then the hang-up the failed dial queues", 0,
       [](CutLine& c) {
         c.h.channel->SetCurrentCall(&c.call);
         c.port->StallAfter("ATDT01234");
         c.RunCodes({kCodeDial});
         EXPECT_EQ(c.h.channel->trace, (std::vector<int>{0, -6, -7, -2, 3}));
         EXPECT_EQ(c.h.errors.Codes(), std::vector<int>{10});
       },
       {"ATH0", "ATE0V0S0=0"}},
      {"a hang-up, then the hang-up again", 0,
       [](CutLine& c) {
         c.h.channel->SetCurrentCall(&c.call);
         c.port->StallAfter("ATH");
         c.RunCodes({kCodeEscape, kCodeHangUp, kCodeAnswer});
       },
       {"ATH0", "ATE0V0S0=0"}},
      {"a paced request cut by the operator's Abort while online, then the hang-up", 0,
       [](CutLine& c) {
         c.h.channel->SetCurrentCall(&c.call);
         c.call.TelephoneNumber = "0123";
         c.RunCodes({kCodeDial});
         ASSERT_TRUE(c.port->Hayes()->Online());
         c.h.channel->SetCurrentCall(nullptr);
         RequestRecord r;
         r.type = 5;
         c.h.channel->StartRequest(".VOK10w", 0, 1, r, 0, 5, -1, 250, 1500, 1000, 1500, false, false);
         for (int i = 0; i < 100000 && c.port->remote.size() < 3; ++i) c.h.ctx.Advance(10);
         EXPECT_TRUE(c.h.channel->RequestTransferAbort());
         c.RunUntilIdle();
         EXPECT_EQ(c.h.channel->Result(), kResultAborted);
         EXPECT_EQ(c.port->remote, ".VO");
         c.RunCodes({kCodeEscape, kCodeHangUp, kCodeAnswer});
         EXPECT_FALSE(c.port->Hayes()->CallUp());
         // The far end had the request's start and the escape, none of the clearing.
         EXPECT_EQ(c.port->remote, ".VO+++");
       },
       {"ATDT0123", "ATH0", "ATE0V0S0=0"}},
      {"a command, then the modem check between calls", 0,
       [](CutLine& c) {
         c.port->StallAfter("ATE0V");
         c.RunCodes({kCodeAnswer});
         c.h.channel->SendAT();
         c.RunUntilIdle();
         EXPECT_EQ(c.h.channel->Result(), kResultOk);
       },
       {"AT"}},
      {"a delete of message 145 cut after 14, then the next job", 9,
       [](CutLine& c) {
         c.h.channel->MessageState().smsIndexes.Add(145L);
         c.port->StallAfter("AT+CMGD=14");
         c.RunJob(kJobDeleteSms);
         EXPECT_EQ(c.call.ResultCode, kResultWriteFailed);
         c.RunJob(kJobSmsService);
         EXPECT_EQ(c.call.ResultCode, 0);
       },
       nextListing},
      {"a job's first command cut by its step time-out, then the next job", 9,
       [](CutLine& c) {
         c.port->StallAfter("ATV");
         c.RunJob(kJobSmsService);
         EXPECT_EQ(c.call.ResultCode, kResultNoReply);
         c.RunJob(kJobSmsService);
         EXPECT_EQ(c.call.ResultCode, 0);
       },
       nextListing},
      {"a message cut part-way at the prompt, then the next job", 9,
       [](CutLine& c) {
         c.port->StallAfter("0011000C91");
         c.RunJob(kJobSendSmsText);
         EXPECT_EQ(c.call.ResultCode, kResultWriteFailed);
         c.RunJob(kJobSmsService);
         EXPECT_EQ(c.call.ResultCode, 0);
         EXPECT_NE(std::find(c.port->notes.begin(), c.port->notes.end(), "message entry cancelled"),
                   c.port->notes.end());
         EXPECT_TRUE(c.port->sent.empty());
       },
       {"ATV1", "AT+CSCA?", "AT+CMGF=0", "AT+CMGS=19", "ATV1", "AT+CSCA?", "AT+CMGF=0", "AT+CMGL=4"}},
  };
  // A received message in places 14 and 145: the half delete command names the first.
  const std::string kStoredPdu =
      "0791447758100650040C9144770009103200004250607080900014C8329BFD0699E5EF3688FD3E9FCB72104D06";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sim::ModemConfig hayes;
    hayes.numbers["0123"] = {sim::DialOutcome::Connect, 50};
    CutLine c(k.portType, hayes);
    if (sim::GsmModem* gsm = c.port->Gsm()) {
      std::string why;
      ASSERT_TRUE(gsm->Store(kStoredPdu, 1, 14, why)) << why;
      ASSERT_TRUE(gsm->Store(kStoredPdu, 1, 145, why)) << why;
    }
    k.run(c);
    EXPECT_EQ(c.port->lines, k.lines);
    for (const std::string& note : c.port->notes) EXPECT_EQ(note.rfind("deleted message", 0), std::string::npos);
    EXPECT_EQ(c.port->remote.find_first_of("\x1b\b"), std::string::npos);
  }
}

// Lends the channel a line that the test keeps: what the modem did can still be looked at
// once the channel and its port are gone.
class LentLine : public ISerialPort {
 public:
  explicit LentLine(ISerialPort& to) : to_(to) {}
  bool IsOpen() const override { return open_; }
  int Configure(int baud, int frameType) override { return to_.Configure(baud, frameType); }
  void SetDtr(bool on) override { to_.SetDtr(on); }
  long Read(uint8_t* buffer, size_t max) override { return to_.Read(buffer, max); }
  long BytesWaiting() override { return to_.BytesWaiting(); }
  long Write(const uint8_t* data, size_t n) override { return to_.Write(data, n); }
  void ClearError() override { to_.ClearError(); }
  void Purge() override { to_.Purge(); }
  void Close() override { open_ = false; }
  int WatchableFd() const override { return to_.WatchableFd(); }

 private:
  ISerialPort& to_;
  bool open_ = true;
};

class LentLineChannel : public test::TestChannel {
 public:
  LentLineChannel(const CommsChannelSettings& settings, ISerialPort& line) : TestChannel(settings), line_(line) {}
  int OpenLinePort() override {
    ++opens;
    AttachPort(std::make_unique<LentLine>(line_), PortSlot());
    return 0;
  }

 private:
  ISerialPort& line_;
};

// A Hayes modem port whose modem has a call up to a logger (the far end): every byte it
// passes on in data mode is the logger's.
struct OnlineModem {
  static sim::ModemConfig Hayes() {
    sim::ModemConfig hayes;
    hayes.numbers["0123"] = {sim::DialOutcome::Connect, 50};
    return hayes;
  }
  OnlineModem() : h(0) {
    h.channel = std::make_unique<LentLineChannel>(h.settings, modem);
    h.channel->SetStatusBar(&h.panel);
    h.channel->SetTimerPeriod(100);
    call.LoggerId = "AB12345";
    call.TelephoneNumber = "0123";
    call.JobType = kJobLoggerCall;
  }
  void Advance(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 10) h.ctx.Advance(10);
  }
  void RunCodes(std::initializer_list<int8_t> codes) {
    h.channel->SetCallState(kCallInProgress);
    h.RunScriptFromStart(codes);
    EXPECT_TRUE(h.RunUntilCallState(kCallEnded));
  }
  // The port opened and the call dialled by the program.
  void OpenAndDial() {
    h.channel->StartSession();
    ASSERT_TRUE(h.RunUntilChannelState(3));
    h.channel->SetCurrentCall(&call);
    RunCodes({kCodeDial});
    ASSERT_TRUE(modem.Hayes()->Online());
  }
  // A request to the logger cut short by the operator's Abort: its start is on the line.
  void CutRequest() {
    // Without the call, whose failed step would queue the hang-up at once.
    h.channel->SetCurrentCall(nullptr);
    RequestRecord r;
    r.type = 5;
    h.channel->StartRequest(".VOK10w", 0, 1, r, 0, 5, -1, 250, 1500, 1000, 1500, false, false);
    for (int i = 0; i < 100000 && modem.remote.size() < 3; ++i) h.ctx.Advance(10);
    EXPECT_TRUE(h.channel->RequestTransferAbort());
    for (int i = 0; i < 100000 && !h.channel->IsIdle(); ++i) h.ctx.Advance(10);
    ASSERT_TRUE(h.channel->LineMayHoldCutCommand());
    h.channel->SetCurrentCall(&call);
  }
  // The reset at close, run to its end.
  void CloseWithReset() {
    ASSERT_TRUE(h.channel->StartClosingReset());
    for (int i = 0; i < 100000 && h.channel->ClosingResetRunning(); ++i) h.ctx.Advance(10);
    EXPECT_FALSE(h.channel->ClosingResetRunning());
    h.channel.reset();
  }

  test::SimModemPort modem{false, Hayes()};  // outlives the channel
  test::ChannelHarness h;
  CallEntry call;
};

// Whenever the program may have a call up, what clears the modem's command line goes to
// the modem, never through it to the logger: the port opened on a modem a run left online,
// the reset at close during a call, the channel closed at once during a call, and a
// command after a request was cut short. The logger gets the call's own bytes and the
// escape, no ESC, backspaces or commands; the call ends.
TEST(CallSessionOnlineModem, LineClearingNeverReachesTheFarEnd) {
  const std::vector<std::string> opening = {"ATZ", "ATE0V0S0=0", "AT&W"};
  struct Case {
    const char* name;
    std::function<void(OnlineModem&)> run;
    std::string farEnd;               // what the logger received after the dial
    std::vector<std::string> lines;   // command lines the modem ran after the opening
  };
  const Case cases[] = {
      {"the reset at close", [](OnlineModem& m) { m.CloseWithReset(); }, "+++", {"ATDT0123", "ATZ"}},
      {"the reset at close after a request cut short",
       [](OnlineModem& m) {
         m.CutRequest();
         m.CloseWithReset();
       },
       ".VO+++",
       {"ATDT0123", "ATZ"}},
      {"the channel closed at once",
       [](OnlineModem& m) {
         m.CutRequest();
         m.h.channel.reset();
       },
       ".VO",
       {"ATDT0123"}},
      {"the hang-up after a request cut short",
       [](OnlineModem& m) {
         m.CutRequest();
         m.RunCodes({kCodeEscape, kCodeHangUp, kCodeAnswer});
       },
       ".VO+++",
       {"ATDT0123", "ATH0", "ATE0V0S0=0"}},
      {"the hang-up without the escape after a request cut short",
       [](OnlineModem& m) {
         m.CutRequest();
         // The modem does not hear it: DTR hangs the call up and the command goes again.
         m.RunCodes({kCodeHangUp, kCodeAnswer});
       },
       ".VOATH0\rATH0\r",
       {"ATDT0123", "ATH0", "ATE0V0S0=0"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OnlineModem m;
    m.OpenAndDial();
    const std::string before = m.modem.remote;
    k.run(m);
    ASSERT_GE(m.modem.remote.size(), before.size());
    EXPECT_EQ(m.modem.remote.substr(before.size()), k.farEnd);
    EXPECT_FALSE(m.modem.Hayes()->CallUp());
    std::vector<std::string> lines = opening;
    lines.insert(lines.end(), k.lines.begin(), k.lines.end());
    EXPECT_EQ(m.modem.lines, lines);
  }

  // A run that ended during a call left the modem online: the port's opening escapes
  // before it clears the line.
  OnlineModem m;
  const std::string dial = "ATDT0123\r";
  m.modem.Write(reinterpret_cast<const uint8_t*>(dial.data()), dial.size());
  for (int i = 0; i < 100 && !m.modem.Hayes()->Online(); ++i) {
    m.Advance(10);
    uint8_t drop[64];
    while (m.modem.Read(drop, sizeof drop) > 0) {
    }
  }
  ASSERT_TRUE(m.modem.Hayes()->Online());
  m.modem.written.clear();
  m.h.channel->StartSession();
  ASSERT_TRUE(m.h.RunUntilChannelState(3));
  EXPECT_EQ(m.modem.remote, "+++");
  EXPECT_FALSE(m.modem.Hayes()->CallUp());
  std::vector<std::string> lines = {"ATDT0123"};
  lines.insert(lines.end(), opening.begin(), opening.end());
  EXPECT_EQ(m.modem.lines, lines);
}

// The reset at close escapes only where the engine knows that a call may be up: the port
// just opened and brought to its command state, or a listen that met silence, leave the
// modem offline and the reset goes at once (the program's stop is not held up by the
// escape's guard times); a listen that heard the modem ring, and a dialled call, escape
// first.
TEST(CallSessionOnlineModem, ResetAtCloseEscapesOnlyWhereACallMayBeUp) {
  const struct {
    const char* name;
    std::function<void(OnlineModem&)> before;
    bool escapes;
  } cases[] = {
      {"the port opened", [](OnlineModem&) {}, false},
      {"a listen that met silence",
       [](OnlineModem& m) {
         m.h.channel->StartListen(5);
         for (int i = 0; i < 1000 && !m.h.channel->IsIdle(); ++i) m.h.ctx.Advance(10);
         ASSERT_TRUE(m.h.channel->IsIdle());
       },
       false},
      {"a listen during which the modem rang",
       [](OnlineModem& m) {
         m.h.channel->StartListen(5);
         m.Advance(500);
         m.modem.Hayes()->IncomingCall(m.h.ctx.SteadyMs());
         for (int i = 0; i < 1000 && !m.h.channel->IsIdle(); ++i) m.h.ctx.Advance(10);
         ASSERT_TRUE(m.h.channel->IsIdle());
       },
       true},
      {"a dialled call",
       [](OnlineModem& m) {
         m.h.channel->SetCurrentCall(&m.call);
         m.RunCodes({kCodeDial});
         ASSERT_TRUE(m.modem.Hayes()->Online());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnlineModem m;
    m.h.channel->StartSession();
    ASSERT_TRUE(m.h.RunUntilChannelState(3));
    ASSERT_NO_FATAL_FAILURE(c.before(m));
    EXPECT_EQ(m.h.channel->ModemMayBeOnline(), c.escapes);
    m.modem.written.clear();
    const int64_t closeAt = m.h.ctx.SteadyMs();
    ASSERT_TRUE(m.h.channel->StartClosingReset());
    for (int i = 0; i < 100000 && m.h.channel->ClosingResetRunning(); ++i) m.h.ctx.Advance(10);
    ASSERT_FALSE(m.h.channel->ClosingResetRunning());
    const int64_t took = m.h.ctx.SteadyMs() - closeAt;
    EXPECT_EQ(m.modem.written.find("+++") != std::string::npos, c.escapes) << m.modem.written;
    EXPECT_EQ(m.modem.lines.back(), "ATZ");
    EXPECT_FALSE(m.modem.Hayes()->CallUp());
    if (c.escapes) {
      EXPECT_GE(took, 2 * int64_t(kEscapeGuardMs));
    } else {
      // The clearing and the reset at once, then the modem's second to take it.
      EXPECT_GE(took, int64_t(kModemResetSettleMs));
      EXPECT_LE(took, int64_t(kModemResetSettleMs) + 300);
    }
    m.h.channel.reset();
  }
}

}  // namespace
}  // namespace dh
