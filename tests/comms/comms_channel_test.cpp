// The comms channel over a scripted modem in virtual time: starting calls, the logger part
// of the script, failures, retries and hang-ups, events and the SMS codes.
#include <gtest/gtest.h>

#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/record_file.h"
#include "platform/paths.h"
#include "platform/unattended.h"
#include "tests/comms/channel_harness.h"
#include "tests/comms/logger_db_fixture.h"

namespace dh {
namespace {

using test::AnswerAsModem;
using test::ChannelHarness;
using Trace = std::vector<int>;

// A logger database in the harness's data folder holding these loggers.
void AddLoggers(ChannelHarness& h, std::initializer_list<const char*> ids) {
  for (const char* id : ids) ASSERT_TRUE(test::RegisterLogger(h.dir.path(), id, {}, std::string("site ") + id));
}

CallEntry DueEntry(const char* id, uint8_t job, uint8_t model = 1) {
  CallEntry e;
  e.LoggerId = id;
  e.TelephoneNumber = "0123";
  e.JobType = job;
  e.ModelCode = model;
  e.DueTime = 1000;
  return e;
}

TEST(CommsChannelStart, NothingBeforeTheDueTime) {
  ChannelHarness h(0);
  h.channel->Attach();
  CallEntry e = DueEntry("AB12345", kJobForcedCall);
  h.channel->AssignCall(&e);
  EXPECT_EQ(h.channel->GetCallState(), kCallAssigned);
  EXPECT_EQ(h.channel->StartDueCall(999, 0), 0);
  EXPECT_EQ(h.channel->GetCallState(), kCallAssigned);
  EXPECT_EQ(e.CallStarted, 0);
  EXPECT_TRUE(h.channel->trace.empty());
  // Without a call nothing happens either.
  ChannelHarness idle(0);
  EXPECT_EQ(idle.channel->StartDueCall(5000, 0), 0);
}

TEST(CommsChannelStart, CallsThatCannotStart) {
  struct Case {
    const char* name;
    const char* id;
    uint8_t job;
    uint8_t model;
  } cases[] = {
      {"logger not in the database", "ZZ99999", kJobForcedCall, 1},
      {"refused model 55", "AB12345", kJobForcedCall, 55},
      {"refused model 64 as second model", "AB12345", kJobHandheldTransfer, 147},
      {"outstation without a list", "KLT 5", kJobOutstationCall, 112},
      {"outstation list file missing", "KLT 1", kJobOutstationCallNow, 112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelHarness h(0);
    AddLoggers(h, {"AB12345"});
    test::FakePort& port = h.channel->Attach();
    CallEntry e = DueEntry(c.id, c.job, c.model);
    e.SubModelCode = 64;
    h.channel->AssignCall(&e);
    EXPECT_EQ(h.channel->StartDueCall(1000, 0), 255);
    EXPECT_EQ(h.channel->GetCallState(), kCallAssigned);
    EXPECT_TRUE(h.channel->trace.empty());
    EXPECT_TRUE(port.written.empty());
    for (int8_t code : h.channel->Script()) EXPECT_EQ(code, 3);
  }
}

TEST(CommsChannelStart, WorkWithoutASerialPortEndsAtOnce) {
  ChannelHarness h(15);
  CallEntry e = DueEntry("FTP", kJobFtpSmsFetch);
  e.ResultCode = 12;
  h.channel->AssignCall(&e);
  EXPECT_EQ(h.channel->StartDueCall(1500, 0), 0);
  EXPECT_EQ(h.channel->GetCallState(), kCallEnded);
  EXPECT_EQ(e.CallStarted, 1);
  EXPECT_EQ(e.ResultCode, 0);
  EXPECT_EQ(e.LastCallTime, 1500);
  EXPECT_TRUE(h.channel->trace.empty());
}

// The script a call starts with, on a port kind without a dial or hang-up part.
TEST(CommsChannelStart, LoggerPartByModelAndJob) {
  struct Case {
    const char* name;
    uint8_t model;
    uint8_t job;
    int smsIndexes;
    Trace script;
  } cases[] = {
      {"plain logger", 1, kJobHandheldTransfer, 0, {1, 2}},
      {"model 49 asks plainly first", 49, kJobRadioLinkTransfer, 0, {52, 1, 2}},
      {"pending-job models", 10, kJobHandheldTransfer, 0, {1, 2, 10}},
      {"sms listing", 63, kJobSmsService, 0, {64}},
      {"sms text", 63, kJobSendSmsText, 0, {65, 66}},
      {"sms delete, one per index", 63, kJobDeleteSms, 3, {67, 67, 67}},
      {"binary sms", 63, kJobSendBinarySms, 0, {68, 69}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelHarness h(2);
    h.channel->Attach();
    for (int i = 0; i < c.smsIndexes; ++i) h.channel->MessageState().smsIndexes.Add(long(i + 1));
    CallEntry e = DueEntry("AB12345", c.job, c.model);
    h.channel->AssignCall(&e);
    EXPECT_EQ(h.channel->StartDueCall(1000, 0), 0);
    Trace script;
    for (int8_t code : h.channel->Script()) {
      if (code == 3) break;
      script.push_back(code);
    }
    EXPECT_EQ(script, c.script);
  }
}

TEST(CommsChannelStart, MeterLoggerPartNeverUsesThePreviousCallsRecord) {
  ChannelHarness h(2);
  AddLoggers(h, {"AB12345"});
  h.channel->Attach();
  // A forced call reads the record: its channel 2 is on, so the meter steps run.
  CallEntry first = DueEntry("AB12345", kJobForcedCall, 96);
  h.channel->AssignCall(&first);
  ASSERT_EQ(h.channel->StartDueCall(1000, 0), 0);
  EXPECT_EQ(h.channel->Script()[0], 44);
  // A call that reads no record (a hand-held transfer) finds no channel switched on.
  h.channel->CCallSessionWnd::ClearScript();
  std::fill(h.channel->LoggerRecord().begin() + 300, h.channel->LoggerRecord().begin() + 316, 1);
  CallEntry second = DueEntry("AB12345", kJobHandheldTransfer, 96);
  h.channel->AssignCall(&second);
  ASSERT_EQ(h.channel->StartDueCall(1000, 0), 0);
  EXPECT_EQ(h.channel->Script()[0], 3);
}

TEST(CommsChannelStart, SecondModelByteAppliesEverywhere) {
  ChannelHarness h(2);
  CallEntry e = DueEntry("AB12345", kJobRadioLinkTransfer, 147);
  e.SubModelCode = 49;
  h.channel->AssignCall(&e);
  EXPECT_EQ(h.channel->GetLoggerModelCode(), 49);
  e.ModelCode = 12;
  EXPECT_EQ(h.channel->GetLoggerModelCode(), 12);
  h.channel->SetCurrentCall(nullptr);
  EXPECT_EQ(h.channel->GetLoggerModelCode(), 0);
}

TEST(CommsChannelCall, OpeningChannelFailsOnlyWithACall) {
  ChannelHarness h(0);
  h.channel->onPort = [](test::FakePort& p) { p.AnswerLines([](const std::string&) { return "\r\nERROR\r\n"; }); };
  h.channel->StartCall();
  h.ctx.Advance(50);
  EXPECT_EQ(h.channel->GetChannelState(), kChannelOpening);
  ASSERT_TRUE(h.RunUntilChannelState(kChannelReady));

  ChannelHarness g(9);
  g.channel->onPort = [](test::FakePort& p) { p.AnswerLines([](const std::string&) { return "\r\nERROR\r\n"; }); };
  g.channel->StartCall();
  CallEntry e = DueEntry("AB12345", kJobLoggerCall);
  g.channel->SetCurrentCall(&e);
  g.ctx.Advance(30000);
  EXPECT_EQ(g.channel->GetChannelState(), kChannelPortNotOpen);
  EXPECT_EQ(e.ResultCode, kResultModemError);
}

TEST(CommsChannelEvents, ReportEventNeedsACallAndBoundsTheChannel) {
  ChannelHarness h(0);
  h.channel->ReportEvent(57, 1.5f, 99, 2, true);
  EXPECT_TRUE(h.errors.records.empty());

  CallEntry e = DueEntry("AB12345", kJobLoggerCall);
  e.ResultCode = 3;
  h.channel->SetCurrentCall(&e);
  // Unit ids of channels 0 and 2 in the logger record.
  std::vector<uint8_t>& record = h.channel->LoggerRecord();
  record[1818] = 7;
  record[1818 + 64] = 0x34;
  record[1818 + 65] = 0x12;
  h.errors.answer = 0;
  h.channel->ReportEvent(57, 1.5f, 99, 2, false);
  h.channel->ReportEvent(79, 0, 0, 2, true);
  h.channel->ReportEvent(58, 0, 0, 400, true);
  h.channel->ReportEvent(89, 0, 0, -1, true);
  ASSERT_EQ(h.errors.records.size(), 4u);
  EXPECT_EQ(h.errors.records[0].code, 57);
  EXPECT_EQ(h.errors.records[0].args.unitId, 0x1234);
  EXPECT_EQ(h.errors.records[0].args.channel, 2);
  EXPECT_FLOAT_EQ(h.errors.records[0].args.value, 1.5f);
  EXPECT_EQ(h.errors.records[0].args.valueTime, 99);
  EXPECT_FALSE(h.errors.records[0].args.forward);
  EXPECT_EQ(h.errors.records[1].args.unitId, 0);  // not an alarm code
  EXPECT_EQ(h.errors.records[2].args.unitId, 0);  // outside the record's channels
  EXPECT_EQ(h.errors.records[3].args.unitId, 0);
  EXPECT_EQ(h.pending.count, 0);
  EXPECT_EQ(e.ResultCode, 3);  // the entry keeps its own result
}

TEST(CommsChannelEvents, EndOfCallTexts) {
  struct Case {
    uint8_t job;
    int16_t result;
    const char* text;
  } cases[] = {
      {kJobOutstationCall, 0, "Outstation call complete"},
      {kJobOutstationCallNow, 3, "Outstation call failed"},
      {kJobLoggerCall, 0, "Call to AB12345 complete"},
      {kJobForcedCall, 51, "Call to AB12345 failed"},
      {kJobHandheldTransfer, 59, "The hand-held terminal sent the same logger again"},
      {kJobHandheldTransfer, 3, "Hand-held terminal transfer failed"},
      {kJobRadioLinkTransfer, 59, "The radio link unit sent the same logger again"},
      {kJobRadioLinkTransfer, 60, "Radio link transfer failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ChannelHarness h(2);
    CallEntry e = DueEntry("AB12345", c.job);
    e.ResultCode = c.result;
    h.channel->SetCurrentCall(&e);
    h.RunScriptFromStart({3});
    EXPECT_EQ(h.channel->GetCallState(), kCallEnded);
    ASSERT_FALSE(h.panel.activities.empty());
    EXPECT_EQ(h.panel.activities.back(), c.text);
  }
}

// SMS jobs on a GSM modem.
struct SmsRun {
  explicit SmsRun(uint8_t job) : h(9) {
    port = &h.channel->Attach();
    port->AnswerLines([this](const std::string& line) -> std::string {
      lines.push_back(line);
      return "\r\nOK\r\n";
    });
    h.channel->SetSmsServiceCentre("+447785016005");
    entry = DueEntry("SMS TEXT", job, 63);
    entry.SmsNumber = "447700900123";
    entry.InternationalNumber = 1;
    entry.SmsText = "hello";
    entry.SmsBinary = {1, 2, 3};
    entry.SmsBinaryLength = 3;
  }
  void Run() {
    h.channel->AssignCall(&entry);
    h.channel->StartDueCall(1000, 0);
    ASSERT_TRUE(h.RunUntilCallState(kCallEnded));
  }
  ChannelHarness h;
  test::FakePort* port = nullptr;
  std::vector<std::string> lines;
  CallEntry entry;
};

TEST(CommsChannelSms, TextMessageIsAnnouncedThenSent) {
  SmsRun s(kJobSendSmsText);
  s.h.encoder.result = {"0011000C914477009021320000AA05E8329BFD06", 19};
  s.h.channel->SetSmsServiceCentre("+447785016005");
  s.Run();
  EXPECT_EQ(s.h.channel->trace, (Trace{-15, -16, -17, 65, 66, 3}));
  EXPECT_NE(s.port->written.find("AT+CMGS=19\r0011000C914477009021320000AA05E8329BFD06\x1a"), std::string::npos);
  ASSERT_EQ(s.h.encoder.calls.size(), 2u);
  EXPECT_EQ(s.h.encoder.calls[0].second, "447700900123|hello|intl");
  EXPECT_EQ(s.entry.ResultCode, 0);
}

TEST(CommsChannelSms, RefusedMessageSendsNothingAndFailsItsBody) {
  SmsRun s(kJobSendBinarySms);
  s.h.encoder.refuse = true;
  s.Run();
  EXPECT_EQ(s.h.channel->trace, (Trace{-15, -16, -17, 68, 69, 3}));
  EXPECT_EQ(s.port->written.find("AT+CMGS"), std::string::npos);
  EXPECT_EQ(s.entry.ResultCode, kResultModemError);
  EXPECT_EQ(s.h.encoder.calls[0].second, std::string("447700900123|\x01\x02\x03|intl"));
}

TEST(CommsChannelSms, DeleteJobDeletesEachListedIndex) {
  SmsRun s(kJobDeleteSms);
  s.h.channel->MessageState().smsIndexes.Add(4L);
  s.h.channel->MessageState().smsIndexes.Add(17L);
  s.Run();
  EXPECT_EQ(s.h.channel->trace, (Trace{67, 67, 3}));
  EXPECT_EQ(s.lines, (std::vector<std::string>{"AT+CMGD=4", "AT+CMGD=17"}));
  EXPECT_EQ(s.h.channel->CountSmsIndexes(), 0);
}

// The modem's copies go only once the stores that took them are on the disk; when one of
// those cannot be synced, nothing is deleted, the indexes stay for the next try and the event
// log says why once. Another port's store that cannot be synced holds back nothing here.
TEST(CommsChannelSms, DeleteJobSyncsTheStoresOfItsMessagesBeforeItsFirstDelete) {
  const struct {
    const char* name;
    const char* failing;  // the store whose sync fails
    bool deletes;
  } cases[] = {
      {"the stores sync", "", true},
      {"another port's store cannot be synced", "other.sms", true},
      {"the port's inbox cannot be synced", "inbox.sms", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmsRun s(kJobDeleteSms);
    const std::string folder = s.h.dir.path();
    const uint8_t record[4] = {1, 2, 3, 4};
    ASSERT_EQ(CRecordFile("other.sms", folder.c_str()).AddOrReplace(record, sizeof record, true), 1);
    {
      CRecordFileWrites writes;
      ASSERT_EQ(CRecordFile("inbox.sms", folder.c_str()).AddOrReplace(record, sizeof record, true), 1);
      s.h.channel->MessageState().smsIndexStores = writes.Files();
    }
    std::vector<std::string> recorded;
    SetFailureRecorder([&](const std::string& text) {
      if (text.find("could not be synced") != std::string::npos) recorded.push_back(text);
    });
    SetRecordSyncObserverForTesting([&](const std::string& path, bool isFolder) {
      if (path.rfind(folder, 0) != 0) return true;
      s.lines.push_back(isFolder ? "sync folder" : "sync " + NamePart(path));
      return isFolder || NamePart(path) != c.failing;
    });
    s.h.channel->MessageState().smsIndexes.Add(4L);
    s.h.channel->MessageState().smsIndexes.Add(17L);
    s.Run();
    SetRecordSyncObserverForTesting(nullptr);
    SetFailureRecorder(nullptr);
    if (c.deletes) {
      EXPECT_EQ(s.lines, (std::vector<std::string>{"sync inbox.sms", "sync folder", "AT+CMGD=4", "AT+CMGD=17"}));
      EXPECT_EQ(s.h.channel->CountSmsIndexes(), 0);
      EXPECT_TRUE(recorded.empty());
    } else {
      for (const std::string& line : s.lines) EXPECT_EQ(line.find("CMGD"), std::string::npos) << line;
      EXPECT_EQ(s.h.channel->CountSmsIndexes(), 2);
      EXPECT_EQ(s.entry.ResultCode, kResultModemError);
      ASSERT_EQ(recorded.size(), 1u);
      EXPECT_NE(recorded[0].find("inbox.sms"), std::string::npos) << recorded[0];
    }
    SyncWrittenRecordFiles();
  }
}

TEST(CommsChannelSms, ListingJobAsksForEveryMessage) {
  SmsRun s(kJobSmsService);
  s.Run();
  EXPECT_EQ(s.h.channel->trace, (Trace{-15, -16, -17, 64, 3}));
  EXPECT_EQ(s.lines.back(), "AT+CMGL=4");
}

// A logger's identity taken over by the call (hand-held and radio transfers).
TEST(CommsChannelIdentity, AdoptionByTheDatabase) {
  struct Case {
    const char* name;
    uint8_t job;
    std::optional<std::string> first;
    std::string reported;
    int result;
    std::string loggerId;
  } cases[] = {
      {"known logger", kJobHandheldTransfer, std::nullopt, "AB12345", 0, "AB12345"},
      {"unknown logger", kJobHandheldTransfer, std::nullopt, "CD99999", 60, "CD99999"},
      {"unknown through the radio link", kJobRadioLinkTransfer, std::nullopt, "CD99999", 80, "CD99999"},
      {"same logger twice", kJobHandheldTransfer, "AB12345", "AB12345", 59, "AB12345"},
      {"a path in the identity", kJobHandheldTransfer, std::nullopt, "../AB12", 60, "HANDHLD"},
      {"empty identity", kJobRadioLinkTransfer, std::nullopt, std::string("\0AB", 3), 80, "HANDHLD"},
      {"longer than an identity", kJobHandheldTransfer, std::nullopt, "AB12345XYZ", 0, "AB12345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelHarness h(1);
    AddLoggers(h, {"AB12345"});
    CallEntry e = DueEntry("HANDHLD", c.job);
    e.FirstLoggerId = c.first;
    e.LastGoodCallTime = 77;
    h.channel->SetCurrentCall(&e);
    h.channel->AdoptLoggerIdentity(c.reported);
    EXPECT_EQ(e.ResultCode, c.result);
    EXPECT_EQ(e.LoggerId, c.loggerId);
    if (c.result == 60 || c.result == 80) {
      ASSERT_EQ(h.errors.records.size(), 1u);
      EXPECT_EQ(h.errors.records[0].code, c.result);
      EXPECT_EQ(h.errors.records[0].lastGoodCallTime, 0);
    } else {
      EXPECT_TRUE(h.errors.records.empty());
    }
    if (c.result == 0) EXPECT_EQ(e.LoggerFolder, GetLoggerPathPrefix(std::string("AB12345")));
  }
}

// The first identity belongs to one call: the next call of the same entry may meet the same
// logger again without being told it was sent twice.
TEST(CommsChannelIdentity, FirstIdentityLastsOneCall) {
  ChannelHarness h(0);
  h.channel->Attach();
  AddLoggers(h, {"AB12345"});
  CallEntry e = DueEntry("HANDHLD", kJobHandheldTransfer);
  e.FirstLoggerId = "AB12345";  // left by the previous call
  h.channel->AssignCall(&e);
  ASSERT_EQ(h.channel->StartDueCall(1000, 0), 0);
  EXPECT_FALSE(e.FirstLoggerId.has_value());
  h.channel->AdoptLoggerIdentity("AB12345");
  EXPECT_EQ(e.ResultCode, 0);
  h.channel->AdoptLoggerIdentity("AB12345");
  EXPECT_EQ(e.ResultCode, 59);
}

// An idle port listens for five seconds at a time. The end of a listen that met nothing is
// not the end of a call, and an entry handed to the port while it listens is its own: the
// listen ends first, and nothing of the call starts or ends until the entry is due.
TEST(CommsChannelListen, HeldEntryOutlivesTheListen) {
  ChannelHarness h(0);
  h.channel->Attach();
  h.channel->StartListen(5);
  h.ctx.Advance(6000);
  EXPECT_TRUE(h.channel->IsIdle());
  EXPECT_EQ(h.channel->GetCallState(), kCallNone) << "a quiet listen ended a call";
  EXPECT_TRUE(h.channel->trace.empty());

  h.channel->StartListen(5);
  h.ctx.Advance(2000);
  CallEntry e = DueEntry("AB12345", kJobLoggerCall);
  e.DueTime = 1 << 30;
  h.channel->AssignCall(&e);
  EXPECT_EQ(h.channel->EngineStep(), 4);
  h.ctx.Advance(20000);
  EXPECT_EQ(h.channel->GetCallState(), kCallAssigned);
  EXPECT_EQ(h.channel->GetCurrentCall(), &e);
  EXPECT_EQ(e.ResultCode, 0);
  EXPECT_TRUE(h.channel->trace.empty());

  // The port listens while it holds the entry; the listen's end leaves the entry.
  h.channel->StartListen(5);
  h.ctx.Advance(6000);
  EXPECT_TRUE(h.channel->IsIdle());
  EXPECT_EQ(h.channel->GetCallState(), kCallAssigned);
  EXPECT_EQ(h.channel->GetCurrentCall(), &e);
  EXPECT_TRUE(h.channel->trace.empty());
}

// The "AT" the main window sends between calls is a command of its own: its answer, early
// or late, is read by it and left for nothing that listens after it. Until it is answered
// (or its time is up and the modem counted silent) a due entry waits and nothing else goes
// on the line; the end of the command is not the end of a call.
TEST(CommsChannelBetweenCalls, ModemCheckKeepsItsAnswer) {
  struct Case {
    const char* name;
    int answerAfterMs;  // -1: the modem says nothing
    int64_t doneWithinMs;
    int noReplyCount;
  } cases[] = {
      {"answered at once", 0, 1000, 0},
      {"answered late", 700, 1500, 0},
      {"silent modem", -1, 2 * 8000 + 1500, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelHarness h(0);
    test::FakePort& port = h.channel->Attach();
    AddLoggers(h, {"AB12345"});
    h.channel->SendAT();
    EXPECT_NE(h.channel->EngineStep(), 4);
    CallEntry e = DueEntry("AB12345", kJobLoggerCall);
    h.channel->AssignCall(&e);
    const int64_t start = h.ctx.SteadyMs();
    bool answered = c.answerAfterMs < 0;
    while (h.channel->EngineStep() != 4 && h.ctx.SteadyMs() - start < 30000) {
      if (!answered && h.ctx.SteadyMs() - start >= c.answerAfterMs && port.written.find('\r') != std::string::npos) {
        port.Say("0\r");
        answered = true;
      }
      EXPECT_EQ(h.channel->StartDueCall(1000, 0), 0);
      ASSERT_EQ(h.channel->GetCallState(), kCallAssigned) << "the call started over the command";
      h.ctx.Advance(50);
    }
    EXPECT_LE(h.ctx.SteadyMs() - start, c.doneWithinMs);
    EXPECT_TRUE(h.channel->IsIdle());
    const std::string once = "AT\r";
    EXPECT_EQ(port.written, c.answerAfterMs < 0 ? once + once : once);
    EXPECT_EQ(h.channel->GetNoReplyCount(), c.noReplyCount);
    EXPECT_TRUE(h.channel->trace.empty()) << "the command's end ran the script";
    EXPECT_EQ(h.channel->GetCurrentCall(), &e);

    // The listen after it hears nothing and ends on time, the entry still held.
    h.channel->StartListen(5);
    h.ctx.Advance(5500);
    EXPECT_TRUE(h.channel->IsIdle());
    EXPECT_EQ(h.channel->GetCallState(), kCallAssigned);

    // Then the call starts with the modem's reset.
    port.written.clear();
    AnswerAsModem(port);
    EXPECT_EQ(h.channel->StartDueCall(1000, 0), 0);
    EXPECT_EQ(h.channel->GetCallState(), kCallInProgress);
    h.ctx.Advance(2000);
    EXPECT_EQ(port.written.rfind("ATZ\r", 0), 0u) << port.written;
  }
}

}  // namespace
}  // namespace dh
