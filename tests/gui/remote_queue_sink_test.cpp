// The operator windows' remote requests as the serving instance reads them back from the
// queue of the data folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/remote_requests.h"
#include "shell/ui/remote_queue_sink.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

class RemoteQueueSink : public test::ShellTest {
 protected:
  // The live requests of the queue, read as the serving instance reads them.
  std::vector<ReadRemoteRequest> Served(const std::string& ownNumber) {
    std::vector<ReadRemoteRequest> out;
    CRemoteRequestFile queue(config_->GetDataFolder());
    RemoteRequestRecord raw;
    for (int64_t at = queue.LoadAndReadFirst(raw.data(), kRemoteRequestSize); at >= 0;
         at = queue.ReadNext(raw.data(), kRemoteRequestSize)) {
      ReadRemoteRequest q;
      if (ParseRemoteRequest(raw.data(), ownNumber, &q)) out.push_back(q);
    }
    return out;
  }
};

TEST_F(RemoteQueueSink, WindowRequestsReachTheServingInstanceIntact) {
  std::filesystem::create_directories(config_->GetDataFolder());
  CRemoteQueueSink sink;

  RemoteRequest ranged;
  ranged.loggerId = "ABC1234";
  ranged.letter = 'm';
  ranged.due = 1700000000;
  ranged.period = 2;
  ranged.ranged = true;
  ranged.rangeStart = {24, 1, 31, 23, 59, 0};
  ranged.rangeEnd = {24, 2, 1, 5, 0, 0};
  ranged.step = 3600;
  ranged.priority = 7;
  ASSERT_TRUE(sink.SendRemoteRequest(ranged));

  // An SMS frame whose last byte balances the sum once the serving number is put in.
  RemoteRequest sms;
  sms.loggerId = "XYZ0001";
  sms.letter = 'S';
  sms.due = 1700000100;
  sms.number = "+441234567890";
  sms.bytes = {'j', 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 9, 0x40};
  sms.insertOffset = 1;
  sms.insertRoom = 8;
  sms.checkPosition = int(sms.bytes.size()) - 1;
  ASSERT_TRUE(sink.SendRemoteRequest(sms));

  const std::vector<ReadRemoteRequest> served = Served("0770");
  ASSERT_EQ(served.size(), 2u);
  const ReadRemoteRequest& a = served[0];
  EXPECT_EQ(a.kind, 'm');
  EXPECT_EQ(a.id, "ABC1234");
  EXPECT_EQ(a.due, 1700000000);
  EXPECT_EQ(a.period, 2);
  EXPECT_EQ(a.rangeStart, ranged.rangeStart);
  EXPECT_EQ(a.rangeEnd, ranged.rangeEnd);
  EXPECT_EQ(a.step, 3600);
  EXPECT_EQ(a.priority, 7);

  const ReadRemoteRequest& s = served[1];
  EXPECT_EQ(s.kind, 'S');
  EXPECT_EQ(s.number, "+441234567890");
  ASSERT_EQ(s.bytes.size(), sms.bytes.size());
  EXPECT_EQ(std::string(s.bytes.begin() + 1, s.bytes.begin() + 5), "0770");
  unsigned sent = 0, got = 0;
  for (uint8_t b : sms.bytes) sent += b;
  for (uint8_t b : s.bytes) got += b;
  EXPECT_EQ(uint8_t(sent), uint8_t(got)) << "the check byte keeps the sum";
}

TEST_F(RemoteQueueSink, UnwritableQueueIsReportedAsNotSent) {
  // The data folder is a file: no queue can be made under it.
  test::WriteFileBytes(config_->GetDataFolder(), "x");
  CRemoteQueueSink sink;
  RemoteRequest forced;
  forced.loggerId = "ABC1234";
  EXPECT_FALSE(sink.SendRemoteRequest(forced));
}

}  // namespace
}  // namespace dh
