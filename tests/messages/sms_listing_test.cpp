// The listing hooks over a channel stand-in: what is stored, what is remembered for the
// delete job, and the job itself.
#include <gtest/gtest.h>

#include <filesystem>

#include "messages/message_service.h"
#include "messages/pdu_codec.h"
#include "messages/sms_listing.h"
#include "messages/sms_store.h"
#include "shell/inert_channel.h"
#include "tests/messages/sms_test_env.h"

namespace dh::test {
namespace {

namespace fs = std::filesystem;

// The entry is held by value, so a test can check it after the call that queued it has returned.
struct QueuedJob {
  CallEntry entry;
  char letter;
  int64_t due;
};

class RecordingCallList : public IMessageCallList {
 public:
  void QueueJob(const CallEntry& entry, char letter, int64_t dueTime, int32_t, const uint8_t*, const uint8_t*,
                int32_t) override {
    jobs.push_back({entry, letter, dueTime});
  }
  void WriteEventLogLine(int port, int kind, const std::string& text) override {
    // Port, kind and text are joined by single spaces, so a line for port 3 of kind 17 reads "3 17
    // index 4: ...".
    lines.push_back(std::to_string(port) + " " + std::to_string(kind) + " " + text);
  }
  std::vector<QueuedJob> jobs;
  std::vector<std::string> lines;
};

// A complete DELIVER entry from +447700900123 ("hello").
std::string Good(int index) {
  // The index digit becomes half of the timestamp's last octet. One digit keeps the hexadecimal
  // text even, here 48 characters or 24 octets, and makes entries with different last digits
  // differ in content.
  const std::string tpdu = "040C914477000910320000421020304050" + std::to_string(index % 10) + "005E8329BFD06";
  // The announced length counts the octets after the service centre address, so the 8 octets of
  // that prefix are left out.
  return "+CMGL: " + std::to_string(index) + ",0,," + std::to_string(tpdu.size() / 2) + "\r\n07914477581006F0" + tpdu;
}
// Complete, but its 30-digit sender does not fit a record.
std::string Undecodable(int index) {
  // 1E announces 30 digits, packed into 15 octets. The length is right for the whole entry, so
  // only the sender's size stands in the way.
  const std::string tpdu = "041E91" + std::string(30, '1') + "00004210203040500005E8329BFD06";
  return "+CMGL: " + std::to_string(index) + ",0,," + std::to_string(tpdu.size() / 2) + "\r\n00" + tpdu;
}
// The index is no number, so nothing can be remembered for deletion or named in the event log.
std::string Malformed() { return "+CMGL: x,0,,20\r\n00"; }
// Dropping four characters takes two octets away while the header still announces 24.
std::string Cut(int index) { return Good(index).substr(0, Good(index).size() - 4); }
// A stored outgoing message (SMS-SUBMIT).
std::string Submit(int index) {
  const std::string tpdu = "11000C914477000910320000AA05E8329BFD06";
  return "+CMGL: " + std::to_string(index) + ",2,," + std::to_string(tpdu.size() / 2) + "\r\n00" + tpdu;
}

class SmsListingTest : public SmsStoreEnv {
 protected:
  // Each call replaces the channel held by the fixture, so a reference from an earlier call must
  // not be used afterwards.
  CInertChannel& Channel(int slot, uint8_t type) {
    CommsChannelSettings s;
    s.portSlot = slot;
    s.portType = type;
    channel_ = std::make_unique<CInertChannel>(s);
    return *channel_;
  }
  void SetPort(int slot, uint8_t enabled, uint8_t baudCode, uint8_t type) {
    ConfigRecord& r = config_.GetRecord();
    // Three bytes per port: slot 2 starts 6 bytes into the table.
    const size_t at = cfg::kPortTable + 3 * size_t(slot);
    r.SetU8(at, enabled);
    r.SetU8(at + 1, baudCode);
    r.SetU8(at + 2, type);
  }
  // Plays one listing session: the first entry goes through the start hook, the others through the
  // store hook, then the end hook is called. With no entries no hook is called at all.
  void List(ICommsChannel& ch, const std::vector<std::string>& entries, CMessageService* service = nullptr) {
    ISmsListingHooks* hooks = (service ? service : &service_)->ListingHooks();
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i == 0)
        hooks->StartSmsListing(ch, entries[i]);
      else
        hooks->StoreModemSms(ch, entries[i]);
    }
    if (!entries.empty()) hooks->EndSmsListing(ch);
  }
  std::vector<std::string> Indexes(ICommsChannel& ch) {
    std::vector<std::string> out;
    // Popping empties the list, so it is done on a copy and the channel keeps its indexes.
    SmsIndexList copy = ch.MessageState().smsIndexes;
    for (; !copy.Empty(); copy.Pop()) out.push_back(copy.Front());
    return out;
  }

  RecordingCallList calls_;
  // Built from calls_, so it has to be declared after it.
  CMessageService service_{calls_};
  std::unique_ptr<CInertChannel> channel_;
};

TEST_F(SmsListingTest, ThreeMessagesOneUndecodable) {
  SetPort(2, 1, 5, 9);
  auto& ch = Channel(2, 9);
  ch.MessageState().smsIndexes.Add(99L);  // from an earlier listing: replaced
  List(ch, {Good(1), Undecodable(2), Good(3), Malformed(), Cut(4)});
  CSmsInboxStore inbox(kSite, 2);
  const auto stored = ReadAll(inbox);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Source(), 3);
  // The undecodable message is remembered as well, since its text is kept in the archive file. The
  // malformed and the cut entry are not, and so stay on the modem.
  EXPECT_EQ(Indexes(ch), (std::vector<std::string>{"1", "2", "3"}));
  // Skipping 20 characters leaves out the header line, the empty service centre octet and the
  // first message octet, so the search rests on the message's own digits.
  EXPECT_NE(ReadFileBytes(DataPath("smsarchive/undecodable.txt")).find(Undecodable(2).substr(20)), std::string::npos);
  ASSERT_EQ(calls_.jobs.size(), 1u);
  const CallEntry& e = calls_.jobs[0].entry;
  EXPECT_EQ(calls_.jobs[0].letter, char(kJobDeleteSms));
  // The time goes with the queued job, while the entry's own DueTime stays 0.
  EXPECT_EQ(calls_.jobs[0].due, config_.GetTimeStamp());
  EXPECT_EQ(e.LoggerId, "Delete SMS");
  EXPECT_EQ(e.LoggerName, "");
  EXPECT_EQ(e.JobType, kJobDeleteSms);
  EXPECT_EQ(e.PortType, 9);
  EXPECT_EQ(e.PinnedPort, 2);
  EXPECT_EQ(e.BaudRate, 19200);
  EXPECT_EQ(e.ModelCode, 63);
  EXPECT_EQ(e.FrameType, 1);
  EXPECT_EQ(e.Interval, 60);
  EXPECT_EQ(e.DownloadMark, -1);
  EXPECT_EQ(e.LoggingInterval, -1);
  EXPECT_EQ(e.DueTime, 0);
  EXPECT_EQ(e.SmsNumber, "");
}

TEST_F(SmsListingTest, NothingDoneWithQueuesNoJob) {
  auto& ch = Channel(0, 9);
  ch.MessageState().smsIndexes.Add(5L);
  // Even a first entry that cannot be read starts a new listing, which drops index 5.
  List(ch, {Malformed(), Cut(1)});
  EXPECT_TRUE(calls_.jobs.empty());
  EXPECT_TRUE(ch.MessageState().smsIndexes.Empty());
  // A session that lists nothing leaves the list alone.
  ch.MessageState().smsIndexes.Add(6L);
  List(ch, {});
  EXPECT_EQ(Indexes(ch), std::vector<std::string>{"6"});
  EXPECT_TRUE(calls_.jobs.empty());
}

// What stays on the modem is said once in the event log, with its index and why; the
// same entries listed again a minute later are not said again, a new one is.
TEST_F(SmsListingTest, EntriesLeftOnTheModemAreSaidOnce) {
  auto& ch = Channel(3, 9);
  List(ch, {Good(1), Cut(4), Submit(5), Malformed()});
  List(ch, {Good(1), Cut(4), Submit(5), Malformed()});
  // Without index 4 in this listing, what was said about it is forgotten.
  List(ch, {Submit(5), Submit(6)});
  EXPECT_EQ(calls_.lines, (std::vector<std::string>{
                              "3 17 index 4: the entry is cut short",
                              "3 17 index 5: it is no received message (a stored outgoing one, or another type)",
                              "3 17 an entry: its header line cannot be read",
                              "3 17 index 6: it is no received message (a stored outgoing one, or another type)",
                          }));
  // After a restart what was said stays said; the cut entry had gone from the modem, so
  // when it is listed again it is new.
  calls_.lines.clear();
  // A new service shares no members with the first, so its silence about 5 and 6 must come from
  // state kept outside the object.
  CMessageService restarted{calls_};
  List(ch, {Submit(5), Submit(6), Cut(4)}, &restarted);
  List(ch, {Submit(5), Submit(6), Cut(4)}, &restarted);
  EXPECT_EQ(calls_.lines, (std::vector<std::string>{"3 17 index 4: the entry is cut short"}));
}

TEST_F(SmsListingTest, InboxThatCannotBeWrittenKeepsEverythingOnTheModem) {
  auto& ch = Channel(0, 9);
  // A folder under the inbox's file name makes opening the store fail.
  fs::create_directory(DataPath(MakeSmsInboxName(kSite, 0)));
  List(ch, {Good(1), Good(2)});
  // An index is remembered only once its message is kept, otherwise the delete job would lose it.
  EXPECT_TRUE(ch.MessageState().smsIndexes.Empty());
  EXPECT_TRUE(calls_.jobs.empty());
}

// Types 9 and 20 stay as configured, while 10 and 16 become 9. The baud code counts only on an
// enabled port, and type 20 gets 9600 even with code 8, which gives type 9 115200.
TEST_F(SmsListingTest, JobPortTypeAndBaudRate) {
  struct Case {
    uint8_t enabled, baudCode, configured;
    int portType, baud;
  } cases[] = {
      {1, 4, 20, 20, 9600}, {1, 8, 9, 9, 115200}, {1, 6, 16, 9, 38400},
      {1, 7, 10, 9, 57600}, {0, 8, 9, 9, 9600},   {1, 8, 20, 20, 9600},
  };
  for (const auto& c : cases) {
    SetPort(4, c.enabled, c.baudCode, c.configured);
    const CallEntry e = CSmsListingHooks::MakeDeleteSmsEntry(4, c.configured);
    EXPECT_EQ(e.PortType, c.portType) << int(c.configured);
    EXPECT_EQ(e.BaudRate, c.baud) << int(c.configured) << " " << int(c.enabled);
  }
}

TEST_F(SmsListingTest, TheServiceHandsOutTheEncoder) {
  EncodedPdu out;
  ASSERT_TRUE(service_.Encoder()->EncodeSmsSubmitPduText("+447785016005", "447700900123", true, "hello", out));
  // The same octets as in Submit: 4 up to the address type, 6 for twelve digits, 4 up to the text
  // length and 5 for "hello" in seven-bit packing.
  EXPECT_EQ(out.length, 19);
}

}  // namespace
}  // namespace dh::test
