/*
 * Checks the binary SMS request frames byte by byte, then the functions that put such frames on a
 * job list or hand them to a remote sink. The frame tests call the builders directly and compare
 * with bytes laid out by hand. The queue tests share a fixture holding a job list, a logger entry
 * and a recording sink, and the number in the middle of the request target decides which of the
 * two receives the request. A last test covers removal of the request list file.
 */
#include "dialogs/sms_requests.h"

#include <numeric>

#include "dialogs/remote_request_sink.h"
#include "shell/call_list.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

using Bytes = std::vector<uint8_t>;

// Adds up in unsigned int and keeps the low 8 bits, so the result is the sum modulo 256.
uint8_t ByteSum(const Bytes& b) { return uint8_t(std::accumulate(b.begin(), b.end(), 0u)); }

Bytes Cr(size_t n) { return Bytes(n, 0x0D); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The last byte brings the whole frame's sum to 0 modulo 256. In the update frame the bytes before
// it add up to 4 + 106 + 260 + 83 + 95 = 548, which leaves 36, so the check byte is 220, or 0xDC.
TEST(SmsRequestFrames, ByHand) {
  // Day request for 5 March 2008 from a 13-character number.
  EXPECT_EQ(BuildSmsDayFrame("+447700900123", {108, 3, 5}),
            Cat({{0x04, 'k'}, Text("+447700900123"), Cr(7), {5, 3, 108, '_', 0xD3}}));
  // Update request without an own number: the identity is all CR.
  EXPECT_EQ(BuildSmsUpdateFrame(""), Cat({{0x04, 'j'}, Cr(20), {'S', '_', 0xDC}}));

  struct Case {
    const char* what;
    Bytes frame;
    size_t length;
    // Multi-byte counts go low byte first: 288 is 0x0120, stored as 0x20, 0x01. Channels are a bit
    // mask, so 5 (binary 101) means channels 1 and 3.
    Bytes tail;  // record bytes 21 on (message bytes 22 on), before '_'
  } cases[] = {
      {"block of 288 samples from 23:45:10 on 31 December 2009",
       BuildSmsRangeFrame("0123", {23, 45, 10}, {109, 12, 31}, 288), 33, {10, 45, 23, 31, 12, 109, 0x20, 0x01, 0}},
      {"real time for 10 minutes every 2 on channels 1 and 3", BuildSmsRealTimeFrame("0123", 5, 10, 2), 28,
       {1, 10, 2, 5}},
      {"update", BuildSmsUpdateFrame("0123"), 25, {'S'}},
      {"day", BuildSmsDayFrame("0123", {124, 1, 10}), 27, {10, 1, 124}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops here on a wrong length, since the iterator ranges below would otherwise run past the
    // frame.
    ASSERT_EQ(c.frame.size(), c.length);
    EXPECT_EQ(c.frame[0], 0x04);
    EXPECT_EQ(Bytes(c.frame.begin() + 2, c.frame.begin() + 6), Text("0123"));
    EXPECT_EQ(Bytes(c.frame.begin() + 6, c.frame.begin() + 22), Cr(16));
    EXPECT_EQ(Bytes(c.frame.begin() + 22, c.frame.end() - 2), c.tail);
    EXPECT_EQ(c.frame[c.length - 2], '_');
    EXPECT_EQ(ByteSum(c.frame), 0);
  }
}

// The identity field stays 20 bytes wide, so a 24-character number loses its last four and the
// date still starts at byte 22.
TEST(SmsRequestFrames, LongOwnNumberIsCutAtTwenty) {
  const Bytes f = BuildSmsDayFrame("123456789012345678901234", {108, 3, 5});
  ASSERT_EQ(f.size(), 27u);
  EXPECT_EQ(Bytes(f.begin() + 2, f.begin() + 22), Text("12345678901234567890"));
  EXPECT_EQ(Bytes(f.begin() + 22, f.begin() + 25), Bytes({5, 3, 108}));
  EXPECT_EQ(ByteSum(f), 0);
}

// Keeps each request for inspection and answers with `accept`, so a test can play a sink that
// refuses.
class RecordingRemote : public IRemoteRequestSink {
 public:
  bool SendRemoteRequest(const RemoteRequest& r) override {
    sent.push_back(r);
    return accept;
  }
  std::vector<RemoteRequest> sent;
  bool accept = true;
};

class SmsRequestQueueTest : public test::ShellTest {
 protected:
  SmsRequestQueueTest() {
    InitEntry(entry_);
    entry_.LoggerId = "1234001";
    entry_.SmsNumber = "07700900555";
    list_.SetOwnId("+447700900123");
  }
  RunSettings run_;
  // Takes the address of `run_`, which is declared first and so outlives the list.
  CCallList list_{config_->GetDataFolder(), &run_, nullptr};
  CallEntry entry_;
  RecordingRemote remote_;
};

TEST_F(SmsRequestQueueTest, QueuedAsBinarySmsJob) {
  const SmsRequestTarget target{&list_, 0, &remote_};
  ASSERT_TRUE(QueueSmsDayRequest(target, 1700000000, entry_, {108, 3, 5}));
  ASSERT_EQ(list_.ActiveJobs().size(), 1u);
  const CallEntry& job = *list_.ActiveJobs()[0];
  EXPECT_EQ(job.JobType, kJobSendBinarySms);
  EXPECT_EQ(job.LoggerId, "1234001");
  EXPECT_EQ(job.SmsNumber, "07700900555");
  EXPECT_EQ(job.DueTime, 1700000000);
  EXPECT_EQ(job.SmsBinary, BuildSmsDayFrame("+447700900123", {108, 3, 5}));
  EXPECT_TRUE(remote_.sent.empty());
  // The same request again is the same job: it is not queued twice.
  ASSERT_TRUE(QueueSmsDayRequest(target, 1700000000, entry_, {108, 3, 5}));
  EXPECT_EQ(list_.ActiveJobs().size(), 1u);
}

TEST_F(SmsRequestQueueTest, RemoteViewerSendsToTheServingInstance) {
  const SmsRequestTarget target{&list_, 1, &remote_};
  ASSERT_TRUE(QueueSmsRealTimeRequest(target, 1700000100, entry_, 5, 10, 2));
  EXPECT_TRUE(list_.ActiveJobs().empty());
  ASSERT_EQ(remote_.sent.size(), 1u);
  const RemoteRequest& r = remote_.sent[0];
  EXPECT_EQ(r.loggerId, "1234001");
  EXPECT_EQ(r.letter, 'S');
  EXPECT_EQ(r.due, 1700000100);
  EXPECT_EQ(r.number, "07700900555");
  EXPECT_EQ(r.bytes, BuildSmsRealTimeFrame("", 5, 10, 2));  // identity all CR
  // The identity field to fill in is bytes 2 to 21. This frame has 22 + 4 + 2 = 28 bytes, so its
  // check byte is at index 27.
  EXPECT_EQ(r.insertOffset, 2);
  EXPECT_EQ(r.insertRoom, 20);
  // The serving instance renews the checksum once its number is in.
  EXPECT_EQ(r.checkPosition, int(r.bytes.size()) - 1);
  // A refusal by the sink must come back to the caller as false.
  remote_.accept = false;
  EXPECT_FALSE(QueueSmsUpdateRequest(target, 1700000100, entry_));
}

TEST_F(SmsRequestQueueTest, NoSmsNumberNothingQueued) {
  entry_.SmsNumber.clear();
  // Tried with both target values, because neither route may accept an entry without a number.
  EXPECT_FALSE(QueueSmsUpdateRequest({&list_, 0, &remote_}, 1700000000, entry_));
  EXPECT_FALSE(QueueSmsUpdateRequest({&list_, 1, &remote_}, 1700000000, entry_));
  EXPECT_TRUE(list_.ActiveJobs().empty());
  EXPECT_TRUE(remote_.sent.empty());
}

TEST_F(SmsRequestQueueTest, RequestListIsOnlyDeleted) {
  // A missing file counts as success, so deleting can be repeated.
  EXPECT_TRUE(DeleteSmsRequestList());  // none there
  test::WriteFileBytes(Path("sms_requests.txt"), "old\r\n");
  EXPECT_TRUE(DeleteSmsRequestList());
  EXPECT_FALSE(std::filesystem::exists(Path("sms_requests.txt")));
}

}  // namespace
}  // namespace dh
