// A GSM port in real time against the simulated GSM modem, with the program's own SMS
// encoder and listing hooks: received messages reach the port's inbox and are deleted from
// the modem afterwards, and sent messages reach the modem as the independent codec reads them.
#include <gtest/gtest.h>

#include <filesystem>

#include "comms/comms_channel.h"
#include "messages/message_service.h"
#include "messages/sms_store.h"
#include "tests/messages/gsm_site.h"
#include "tests/messages/pdu_oracle.h"

namespace dh::test {
namespace {

// Stands in for the call list: it keeps a copy of each queued job and ignores the other arguments,
// so a queued job runs only when the test takes it out and runs it.
class QueueingCallList : public IMessageCallList {
 public:
  void QueueJob(const CallEntry& entry, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {
    jobs.push_back(entry);
  }
  std::vector<CallEntry> jobs;
};

// Two readable messages from +447700900123 and one whose 30-digit sender fits no record.
const char kFirst[] = "0791447758100650040C9144770009103200004250607080900014C8329BFD0699E5EF3688FD3E9FCB72104D06";
const char kSecond[] = "0791447758100650040C914477000910320000425060708090000ED3F2F8ED2683DAE5F93C7C2E03";
const std::string kThird = "00041E91" + std::string(30, '3') + "000042506070809000" "05E8329BFD06";

const char kSite[] = "North";

CallEntry Job(uint8_t type) {
  CallEntry e;
  e.LoggerId = "SMS TEXT";
  e.ModelCode = 63;
  e.PortType = 9;
  e.JobType = type;
  return e;
}

// The site with a sink that keeps the jobs the listing queues.
struct GsmMessagePort {
  bool Open() { return site.Open({kFirst, kSecond, kThird}); }
  bool RunJob(CallEntry& e) { return site.RunJob(e, false); }

  // Declared before the site, which holds its address: members are destroyed in reverse order, so
  // the list outlives the site that points to it.
  QueueingCallList calls;
  GsmSite site{kSite, &calls};
  // A reference to the pointer itself, not to the channel, so it follows whatever channel the site
  // puts there later.
  std::unique_ptr<CCommsChannel>& channel = site.channel;
};

TEST(SmsListingPty, ReceivedMessagesReachTheInboxAndLeaveTheModem) {
  GsmMessagePort g;
  ASSERT_TRUE(g.Open());

  CallEntry list = Job(kJobSmsService);
  ASSERT_TRUE(g.RunJob(list));
  EXPECT_EQ(list.ResultCode, 0);
  ASSERT_TRUE(g.channel->ParseResponseFile());

  CSmsInboxStore inbox(kSite, 0);
  std::vector<SmsRecord> stored;
  SmsRecord r;
  for (int64_t at = inbox.LoadAndReadFirst(r.Bytes(), r.Size()); at >= 0; at = inbox.ReadNext(r.Bytes(), r.Size()))
    stored.push_back(r);
  // Two of the three: the message with the 30-digit sender goes to the undecodable file checked
  // below. The size is asserted first because the next lines index the vector.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Sender(), "+447700900123");
  EXPECT_EQ(stored[0].Text(), "Hello from logger 42");
  EXPECT_EQ(stored[1].Text(), "Second message");
  EXPECT_EQ(stored[0].Source(), 1);
  // The undecodable message still counts here, so the single deletion job has three indexes to
  // remove, not two.
  EXPECT_EQ(g.channel->CountSmsIndexes(), 3);
  EXPECT_NE(ReadFileBytes(g.site.dir / "smsarchive/undecodable.txt").find(kThird.substr(4)), std::string::npos);

  ASSERT_EQ(g.calls.jobs.size(), 1u);
  // A copy, since running a job writes its result into the entry; the queued one stays as it was.
  CallEntry remove = g.calls.jobs[0];
  EXPECT_EQ(remove.LoggerId, "Delete SMS");
  EXPECT_EQ(remove.JobType, kJobDeleteSms);
  EXPECT_EQ(remove.PinnedPort, 0);
  EXPECT_EQ(remove.BaudRate, 9600);
  ASSERT_TRUE(g.RunJob(remove));
  EXPECT_EQ(remove.ResultCode, 0);
  EXPECT_EQ(g.channel->CountSmsIndexes(), 0);

  CallEntry again = Job(kJobSmsService);
  ASSERT_TRUE(g.RunJob(again));
  // With the modem empty there is nothing to parse, and the job count stays at 1 because no second
  // deletion is queued.
  EXPECT_FALSE(g.channel->ParseResponseFile());
  EXPECT_EQ(g.calls.jobs.size(), 1u);
}

TEST(SmsListingPty, SentMessagesAsTheIndependentCodecReadsThem) {
  GsmMessagePort g;
  ASSERT_TRUE(g.Open());
  CallEntry text = Job(kJobSendSmsText);
  text.SmsNumber = "447700900123";
  // With this set, the number given without a plus is read back as +447700900123; the binary job
  // below leaves it alone and its number comes back as 07700900123.
  text.InternationalNumber = 1;
  text.SmsText = "Reading 42 ok";
  ASSERT_TRUE(g.RunJob(text));
  EXPECT_EQ(text.ResultCode, 0);

  CallEntry binary = Job(kJobSendBinarySms);
  binary.SmsNumber = "07700900123";
  binary.SmsBinary = {0x6A, 0x00, 0xFF, 0x10};
  binary.SmsBinaryLength = 4;
  ASSERT_TRUE(g.RunJob(binary));
  EXPECT_EQ(binary.ResultCode, 0);

  std::vector<std::string> requests;
  const std::string sent = ReadFileBytes(g.site.dir / "sent.txt");
  size_t start = 0;
  // Takes only lines ended by a newline, strips a carriage return and skips blanks: "AB\r\n\r\n"
  // gives the one request "decode AB".
  for (size_t nl; (nl = sent.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = sent.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) requests.push_back("decode " + line);
  }
  ASSERT_EQ(requests.size(), 2u) << sent;
  const auto answers = AskPduOracle(requests);
  ASSERT_EQ(answers.size(), 2u);
  const auto t = SplitBar(answers[0]);
  ASSERT_EQ(t.size(), 7u) << answers[0];
  EXPECT_EQ(t[1], "+447700900123");
  EXPECT_EQ(Unhex(t[6]), "Reading 42 ok");
  const auto b = SplitBar(answers[1]);
  ASSERT_EQ(b.size(), 7u) << answers[1];
  EXPECT_EQ(b[1], "07700900123");
  EXPECT_EQ(b[2], "8bit");
  // The explicit length is needed because the second byte is zero; without it the expected string
  // would stop after 0x6A, one byte instead of four.
  EXPECT_EQ(Unhex(b[6]), std::string("\x6A\x00\xFF\x10", 4));
}

}  // namespace
}  // namespace dh::test
