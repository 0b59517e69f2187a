// Sending a text from the Send SMS dialog's core to the simulated GSM modem: the jobs it
// queues in the call list run on a real GSM channel over a pty with the program's own PDU
// encoder, and the independent codec reads back each number and the text from what the
// modem was given.
#include <gtest/gtest.h>

#include "dialogs/send_sms.h"
#include "tests/messages/gsm_site.h"
#include "tests/messages/pdu_oracle.h"

namespace dh::test {
namespace {

TEST(SendSmsPty, TypedTextReachesEveryNumberAndLogger) {
  GsmSite site("North");
  ASSERT_TRUE(site.Open({}));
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
