// Sending a text from the Send SMS dialog's core to the simulated GSM modem: the jobs it
// queues in the main frame's call list are picked up by the frame's own scheduler, run on a
// real GSM channel over a pty with the program's own PDU encoder and collected by the frame,
// and the independent codec reads back each number and the text from what the modem was
// given.
#include <gtest/gtest.h>

#include <algorithm>

#include "comms/comms_channel.h"
#include "dialogs/send_sms.h"
#include "messages/sms_store.h"
#include "tests/messages/gsm_site.h"
#include "tests/messages/pdu_oracle.h"
#include "tests/shell/frame_schedule_test.h"

namespace dh::test {
namespace {

class SendSmsThroughFrame : public FrameTimeTest {
 protected:
  SendSmsThroughFrame() : site_(dir_.path()) {
    site_.EnablePort(0, 9);
    site_.AddLogger({"1234001", "", 0, 3600, 20, 0, "+447700900042"});
  }
  int SmsTextJobs() const {
    const auto& jobs = frame_->CallList()->ActiveJobs();
    return int(std::count_if(jobs.begin(), jobs.end(), [](const auto& j) { return j->JobType == kJobSendSmsText; }));
  }

  FrameInstallation site_;
  sim::PeerProcess modem_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(SendSmsThroughFrame, TypedTextReachesEveryNumberAndLogger) {
  ASSERT_TRUE(StartSimGsm(modem_, dir_.path(), {}));
  frame_ = site_.MakeFrame([](const CommsChannelSettings& s) {
    auto c = std::make_unique<CCommsChannel>(s);
    c->SetTimerPeriod(100);
    return c;
  });
  frame_->StartTimer();
  ASSERT_TRUE(ctx_.AdvancePacedUntil([&] { return frame_->GetPortState() == 3; }, 120000))
      << "port state " << frame_->GetPortState();

  const std::string text = "Pump 3: reset & report (50%)";
  const SendSmsResult result =
      SendSms({frame_->CallList(), 0, nullptr}, "+447700900123; 07700900456", "1234001", text,
              site_.Config().GetTimeStamp(nullptr), LoggerDbSmsNumbers(site_.DataFolder()));
  ASSERT_EQ(result.queued, 3);
  ASSERT_EQ(SmsTextJobs(), 3);
  // The frame sends them one after another and drops each job once it is collected.
  ASSERT_TRUE(ctx_.AdvancePacedUntil([&] { return SmsTextJobs() == 0; }, 300000)) << SmsTextJobs() << " left";

  std::vector<std::string> requests;
  for (const std::string& pdu : SimGsmSentPdus(dir_.path())) requests.push_back("decode " + pdu);
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> numbers;
  for (const std::string& answer : AskPduOracle(requests)) {
    const auto d = SplitBar(answer);
    ASSERT_EQ(d.size(), 7u) << answer;
    EXPECT_EQ(d[0], "Submit");
    EXPECT_EQ(Unhex(d[6]), text);
    numbers.push_back(d[1]);
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"+447700900042", "+447700900123", "07700900456"}));
  // The frame logged each text it collected (the entry keeps an international number's
  // digits without the '+').
  const std::string log = ReadFileBytes(site_.DataFolder() + "/" + kSmsArchiveFolderName + "/sentsms.txt");
  for (const std::string& n : numbers) EXPECT_NE(log.find(n.substr(n[0] == '+')), std::string::npos) << n;
  EXPECT_TRUE(site_.ErrorRecords().empty());
}

}  // namespace
}  // namespace dh::test
