// The message side's view of the call list: an answer text queued as a text job.
#include "shell/message_calls.h"

#include "shell/call_list.h"
#include "shell/event_log.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

constexpr int64_t kNow = 1704844800;  // 10 January 2024 00:00

class MessageCallsTest : public test::ShellTest {
 protected:
  RunSettings run_;
  CDialhomeCallList list_{dir_.path(), &run_, nullptr};
  CCallListMessageCalls calls_{list_};
};

TEST_F(MessageCallsTest, AnAnswerBecomesOneTextJobDueNow) {
  // An answer of the length and line ends a configuration answer has.
  std::string answer = "OK     \r" + std::string(120, 'x') + "\rDepot Road 7\r";
  answer.resize(144, ' ');
  calls_.QueueSmsText("+447700900555", answer, kNow);
  ASSERT_EQ(list_.ActiveJobs().size(), 1u);
  const CallEntry& job = *list_.ActiveJobs()[0];
  EXPECT_EQ(job.JobType, kJobSendSmsText);
  EXPECT_EQ(job.SmsNumber, "447700900555");
  EXPECT_EQ(job.InternationalNumber, 1);
  EXPECT_EQ(job.SmsText, answer);
  EXPECT_EQ(job.DueTime, kNow);

  // The same answer again is the same job; another answer is a job of its own.
  calls_.QueueSmsText("+447700900555", answer, kNow + 5);
  EXPECT_EQ(list_.ActiveJobs().size(), 1u);
  calls_.QueueSmsText("+447700900555", "FAILED \r", kNow + 5);
  EXPECT_EQ(list_.ActiveJobs().size(), 2u);
}

TEST_F(MessageCallsTest, ConverterLinesCarryTheirText) {
  CEventLog log(dir_.path(), "North");
  SetEventLog(&log);
  calls_.WriteEventLogLine(2, kEventSmsConverterNotRun, "+447700900555: stopped\tafter 10 seconds");
  SetEventLog(nullptr);
  const std::string text = test::ReadFileBytes(log.Path());
  EXPECT_NE(text.find(",COM03,SMS Converter Not Run,+447700900555: stopped after 10 seconds\r\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace dh

namespace dh {
namespace {

TEST_F(MessageCallsTest, LongMessageLinesCarryTheirCountOrText) {
  CEventLog log(dir_.path(), "North");
  SetEventLog(&log);
  calls_.WriteEventLogCount(0, kEventFtp2UnknownNumber, "Depot 3", 4);
  calls_.WriteEventLogCount(0, kEventFtp2StoreMovedAside, "/data/msgstoreftp2.sms1", 2500);
  calls_.WriteEventLogLine(1, kEventMessageStreamRefused, "ABC1234");
  SetEventLog(nullptr);
  const std::string text = test::ReadFileBytes(log.Path());
  for (const char* line : {",COM01,FTP2 Unknown Number,Depot 3,4 messages\r\n",
                           ",COM01,FTP2 Store Moved Aside,/data/msgstoreftp2.sms1,2500 messages\r\n",
                           ",COM02,Message Stream Refused,ABC1234\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
}  // namespace dh
