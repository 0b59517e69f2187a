// The long-message record, its stores, the header decoding and the per-port flags.
#include <gtest/gtest.h>

#include <filesystem>

#include "messages/ftp2_message.h"
#include "tests/messages/sms_test_env.h"

namespace dh::test {
namespace {

namespace fs = std::filesystem;

class Ftp2StoreTest : public SmsStoreEnv {
 protected:
  std::vector<Ftp2MessageRecord> ReadLong(CFtp2MessageStore& store) {
    std::vector<Ftp2MessageRecord> out;
    Ftp2MessageRecord r;
    for (int64_t at = store.LoadAndReadFirst(r.Bytes(), r.Size()); at >= 0; at = store.ReadNext(r.Bytes(), r.Size()))
      out.push_back(r);
    return out;
  }
};

// A header whose bytes 16..21 are a packed time.
std::string HeaderHex() {
  std::string h;
  for (int i = 0; i < 80; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", i >= 16 && i < 22 ? 0x10 + i : 0);
    h += b;
  }
  return h;
}

TEST_F(Ftp2StoreTest, RecordsAsBuiltAndReadBack) {
  const std::string header = HeaderHex();
  const std::string lower = "PREFIX01" + std::string(header).replace(0, 4, "abcd") + "ef";
  struct Case {
    std::string name;
    std::string text;
    std::string storedText;  // what Text() reads back
    bool start;              // the start time was decoded
  } cases[] = {
      {"unit", "PREFIX01" + std::string(160, '0'), "PREFIX01" + std::string(160, '0'), false},
      {"unit", "PREFIX01" + header + "00", "PREFIX01" + header + "00", true},
      {"unit", "PREFIX01" + header + "0", "PREFIX01" + header + "0", false},
      {"unit", lower, "PREFIX01ABCD" + header.substr(4) + "EF", true},
      {"unit", "PREFIX01AB CD", "PREFIX01AB", false},
      {"unit", "PREFIX01AB*CD", "PREFIX01AB", false},
      {"unit", "SHORT", "SHORT", false},
      {"unit", "PREFIX01" + std::string(6000, '0'), ("PREFIX01" + std::string(6000, '0')).substr(0, 5000), false},
      {std::string(40, 'n'), "PREFIX01", "PREFIX01", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    CFtp2MessageStore store(kFtp2PendingStoreName);
    ASSERT_EQ(store.AddLongMessage(c.name.c_str(), c.text, 3, 4, true), 0);
    const auto all = ReadLong(store);
    ASSERT_EQ(int(all.size()), ++n);
    const Ftp2MessageRecord& r = all.back();
    EXPECT_EQ(r.Text(), c.storedText) << c.text.substr(0, 20);
    EXPECT_EQ(r.Name(), c.name.substr(0, 27));
    EXPECT_EQ(r.BatteryCondition(), 3);
    EXPECT_EQ(r.SignalStrength(), 4);
    const uint8_t none[6] = {};
    const uint8_t time[6] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25};
    EXPECT_EQ(0, std::memcmp(r.StartTime(), c.start ? time : none, 6)) << c.text.substr(0, 20);
  }
  // The caller's text is cleaned in place by DecodeHeader (the add takes its own copy).
  std::string text = "PREFIX01ab!x";
  uint8_t header80[80];
  EXPECT_EQ(CFtp2MessageStore::DecodeHeader(text, header80), 0);
  EXPECT_EQ(text, "PREFIX01AB");
}

TEST_F(Ftp2StoreTest, AppendOrReplaceEqualRecords) {
  CFtp2MessageStore store(kFtp2PendingStoreName);
  store.AddLongMessage("u", "PREFIX01AA", 0, 0, false);
  store.AddLongMessage("u", "PREFIX01AA", 0, 0, false);
  EXPECT_EQ(ReadLong(store).size(), 1u);
  store.AddLongMessage("u", "PREFIX01AA", 0, 0, true);
  EXPECT_EQ(ReadLong(store).size(), 2u);
  fs::remove(DataPath(kFtp2PendingStoreName));
  fs::create_directory(DataPath(kFtp2PendingStoreName));
  EXPECT_EQ(CFtp2MessageStore(kFtp2PendingStoreName).AddLongMessage("u", "PREFIX01AA", 0, 0, true), -1);
}

TEST_F(Ftp2StoreTest, PerPortNames) {
  EXPECT_EQ(MakeFtp2InboxName("A/B", 3), "AUTOFTP2DNLDA_B04.sms");
  EXPECT_EQ(MakeFtp2ReprocessName("A/B", 3), "AUTOFTP2REPROCESSA_B04.sms");
  EXPECT_EQ(CFtp2InboxStore(kSite, 0).Path(), DataPath("AUTOFTP2DNLDNorth_Site_101.sms"));
  EXPECT_EQ(CFtp2ReprocessStore(kSite, 31).Path(), DataPath("AUTOFTP2REPROCESSNorth_Site_132.sms"));
}

// The flag says a port's inbox was worked through; only then may the data-server fetch
// delete it, and a message added since keeps it.
TEST_F(Ftp2StoreTest, InboxFlags) {
  const int port = 5;
  const std::string inbox = DataPath(MakeFtp2InboxName(kSite, port));
  auto add = [&] { ASSERT_EQ(CFtp2InboxStore(kSite, port).AddLongMessage("u", "PREFIX01AA", 0, 0, true), 0); };
  ClearFtp2InboxDone(port);
  add();
  DeleteDoneFtp2Inbox(kSite, port);
  EXPECT_TRUE(fs::exists(inbox)) << "flag unset: kept";
  MarkFtp2InboxDone(port);
  DeleteDoneFtp2Inbox(kSite, port);
  EXPECT_FALSE(fs::exists(inbox)) << "flag set: deleted";
  add();  // stored after the pass: clears the flag
  DeleteDoneFtp2Inbox(kSite, port);
  EXPECT_TRUE(fs::exists(inbox)) << "set, then an add: kept";
  // Other stores leave the flag alone; indexes out of range are ignored.
  MarkFtp2InboxDone(port);
  CFtp2ReprocessStore(kSite, port).AddLongMessage("u", "PREFIX01AA", 0, 0, true);
  EXPECT_TRUE(IsFtp2InboxDone(port));
  for (int bad : {-1, 32}) {
    MarkFtp2InboxDone(bad);
    EXPECT_FALSE(IsFtp2InboxDone(bad));
    DeleteDoneFtp2Inbox(kSite, bad);
  }
  ClearFtp2InboxDone(port);
}

}  // namespace
}  // namespace dh::test
