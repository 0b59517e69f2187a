// Sending a text from the Send SMS dialog's core to the simulated GSM modem: the jobs it
// queues in the call list run on a real GSM channel over a pty with the program's own PDU
// encoder, and the independent codec reads back each number and the text from what the
// modem was given.
#include <gtest/gtest.h>

#include <filesystem>

#include "comms/comms_channel.h"
#include "dialogs/send_sms.h"
#include "messages/message_service.h"
#include "shell/call_list.h"
#include "shell/message_calls.h"
#include "tests/comms/call_doubles.h"
#include "tests/comms/pty_installation.h"
#include "tests/comms/sim_test_util.h"
#include "tests/messages/pdu_oracle.h"

namespace dh::test {
namespace {

struct SendSite : PtyInstallation {
  ~SendSite() { channel.reset(); }

  bool Open() {
    WriteFileBytes(dir / "modem.txt", "");
    if (!sim::StartPeer(modem, "sim_gsm",
                        {"--messages", dir / "modem.txt", "--sent-file", dir / "sent.txt", "--max-seconds", "120"}))
      return false;
    std::filesystem::create_directories(dir / "devices");
    std::filesystem::create_symlink(modem.path(), dir / "devices/com1");
    CommsChannelSettings s;
    s.portType = 9;
    s.baudRate = 9600;
    s.dataFolder = dir.path();
    s.errorFile = &errors;
    s.smsEncoder = service.Encoder();
    s.listingHooks = service.ListingHooks();
    channel = std::make_unique<CCommsChannel>(s);
    channel->SetTimerPeriod(100);
    channel->StartCall();
    return rt.RunUntil([&] { return channel->GetChannelState() != kChannelOpening; }, 60000) &&
           channel->GetChannelState() == kChannelReady;
  }
  // Runs a queued job on the GSM port to its end, as the scheduler hands it over.
  bool RunJob(CallEntry& e) {
    channel->AssignCall(&e);
    if (channel->StartDueCall(config->MakeLocalTimeStamp(nullptr, 0), 0) != 0) return false;
    const bool ended = rt.RunUntil([&] { return channel->GetCallState() == kCallEnded; }, 60000);
    channel->SetCallState(kCallNone);
    channel->SetCurrentCall(nullptr);
    return ended;
  }

  RunSettings run;
  CCallList calls{dir.path(), &run, nullptr};
  CCallListMessageCalls messageCalls{calls};
  CMessageService service{messageCalls};
  RecordingErrorFile errors;
  sim::PeerProcess modem;
  std::unique_ptr<CCommsChannel> channel;
};

TEST(SendSmsPty, TypedTextReachesEveryNumberAndLogger) {
  SendSite site;
  ASSERT_TRUE(site.Open());
  const LoggerSmsNumber loggerNumber = [](const std::string& id, std::string* number) {
    if (id != "1234001") return false;
    *number = "+447700900042";
    return true;
  };
  const std::string text = "Pump 3: reset & report (50%)";
  const SendSmsResult result = SendSms({&site.calls, 0, nullptr}, "+447700900123; 07700900456", "1234001", text,
                                       site.config->GetTimeStamp(), loggerNumber);
  ASSERT_EQ(result.queued, 3);
  ASSERT_EQ(site.calls.ActiveJobs().size(), 3u);
  for (const auto& job : site.calls.ActiveJobs()) {
    ASSERT_EQ(job->JobType, kJobSendSmsText);
    ASSERT_TRUE(site.RunJob(*job)) << job->SmsNumber;
    EXPECT_EQ(job->ResultCode, 0) << job->SmsNumber;
  }

  std::vector<std::string> requests;
  const std::string sent = ReadFileBytes(site.dir / "sent.txt");
  for (size_t start = 0, nl; (nl = sent.find('\n', start)) != std::string::npos; start = nl + 1)
    if (nl > start) requests.push_back("decode " + sent.substr(start, nl - start));
  ASSERT_EQ(requests.size(), 3u) << sent;
  std::vector<std::string> numbers;
  for (const std::string& answer : AskPduOracle(requests)) {
    const auto d = SplitBar(answer);
    ASSERT_EQ(d.size(), 7u) << answer;
    EXPECT_EQ(d[0], "Submit");
    EXPECT_EQ(Unhex(d[6]), text);
    numbers.push_back(d[1]);
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"+447700900123", "07700900456", "+447700900042"}));
}

}  // namespace
}  // namespace dh::test
