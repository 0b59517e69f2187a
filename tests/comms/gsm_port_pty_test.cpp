// A GSM port in real time against the simulated GSM modem: the service centre from the
// initialisation script, a listing handed to the listing hooks, a text message sent with
// a PDU made by python-gammu, and the listed messages deleted.
#include <gtest/gtest.h>

#include <filesystem>

#include "comms/comms_channel.h"
#include "core/config.h"
#include "core/language_text.h"
#include "tests/comms/call_doubles.h"
#include "tests/comms/comms_real_time.h"
#include "tests/comms/pty_installation.h"
#include "tests/comms/sim_gsm_modem.h"
#include "tests/comms/sim_test_util.h"
#include "tests/test_util.h"

namespace dh {
namespace {

// Remembers each listed message's index as the message side does.
class IndexingHooks : public test::RecordingListingHooks {
 public:
  void StartSmsListing(ICommsChannel& channel, const std::string& entry) override {
    channel.MessageState().smsIndexes.Clear();
    Keep(channel, entry);
    RecordingListingHooks::StartSmsListing(channel, entry);
  }
  void StoreModemSms(ICommsChannel& channel, const std::string& entry) override {
    Keep(channel, entry);
    RecordingListingHooks::StoreModemSms(channel, entry);
  }

 private:
  static void Keep(ICommsChannel& channel, const std::string& entry) {
    const size_t colon = entry.find(':'), comma = entry.find(',');
    if (colon != std::string::npos && comma != std::string::npos && comma > colon + 1)
      channel.MessageState().smsIndexes.Add(entry.substr(colon + 1, comma - colon - 1));
  }
};

struct GsmPort : test::PtyInstallation {
  GsmPort() {
  }
  ~GsmPort() {
    channel.reset();
  }
  bool Open() {
    if (!test::StartSimGsmWithFile(modem, dir.path(), std::string(DH_SOURCE_DIR) + "/tests/comms/data/sim_gsm_inbox.txt"))
      return false;
    channel = OpenChannel(9, "", &errors, nullptr, {}, [&](CommsChannelSettings& s) {
      s.smsEncoder = &encoder;
      s.listingHooks = &hooks;
    });
    return channel != nullptr;
  }
  // Runs one job on the port to its end.
  bool RunJob(CallEntry& e) {
    channel->AssignCall(&e);
    if (channel->StartDueCall(config->MakeLocalTimeStamp(nullptr, 0), 0) != 0) return false;
    return rt.RunUntil([&] { return channel->GetCallState() == kCallEnded; }, 60000);
  }
  static CallEntry Job(uint8_t type) {
    CallEntry e;
    e.LoggerId = "SMS TEXT";
    e.ModelCode = 63;
    e.PortType = 9;
    e.JobType = type;
    return e;
  }

  test::RecordingErrorFile errors;
  test::FakeSmsEncoder encoder;
  IndexingHooks hooks;
  sim::PeerProcess modem;
  std::unique_ptr<CCommsChannel> channel;
};

// A text message to +447700900123 through +447785016005, as python-gammu encodes it.
std::string GammuSubmitPdu() {
  const std::string script =
      "import gammu\n"
      "m = gammu.EncodeSMS({'Class': -1, 'Unicode': False, 'Entries': [{'ID': 'Text', 'Buffer': 'hello'}]})[0]\n"
      "m['SMSC'] = {'Location': 0, 'Number': '+447785016005', 'Validity': 'NA', 'Format': 'Text'}\n"
      "m['Number'] = '+447700900123'\n"
      "print(gammu.EncodePDU(m, 'Submit').hex().upper())\n";
  std::string out = test::RunCommand("/usr/bin/python3 -c \"" + script + "\"");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(GsmPortPty, CentreListingSendingAndDeleting) {
  GsmPort g;
  ASSERT_TRUE(g.Open());
  EXPECT_EQ(g.channel->SmsServiceCentre().value_or(""), "+447785016005");

  // The listing of the modem's two messages reaches the hooks after the session.
  CallEntry list = GsmPort::Job(kJobSmsService);
  ASSERT_TRUE(g.RunJob(list));
  EXPECT_EQ(list.ResultCode, 0);
  EXPECT_TRUE(g.channel->ParseResponseFile());
  ASSERT_EQ(g.hooks.events.size(), 3u);
  EXPECT_EQ(g.hooks.events[0].rfind("first:+CMGL:", 0), 0u);
  EXPECT_EQ(g.hooks.events[1].rfind("next:+CMGL:", 0), 0u);
  EXPECT_EQ(g.hooks.events[2], "end");
  EXPECT_EQ(g.channel->CountSmsIndexes(), 2);

  // A text message: announced with its length without the centre's octets, then sent.
  const std::string pdu = GammuSubmitPdu();
  ASSERT_EQ(pdu.substr(0, 2), "07");
  g.encoder.result = {pdu, int(pdu.size() / 2 - 8)};
  CallEntry text = GsmPort::Job(kJobSendSmsText);
  text.SmsNumber = "447700900123";
  text.InternationalNumber = 1;
  text.SmsText = "hello";
  ASSERT_TRUE(g.RunJob(text));
  EXPECT_EQ(text.ResultCode, 0);
  EXPECT_EQ(g.encoder.calls.at(0).first, "+447785016005");
  EXPECT_EQ(g.encoder.result.length, 19);
  const std::string sent = test::ReadFileBytes(g.dir / "sent.txt");
  EXPECT_NE(sent.find(pdu.substr(16)), std::string::npos) << sent;

  // The listed messages are deleted; the modem then lists none.
  CallEntry remove = GsmPort::Job(kJobDeleteSms);
  ASSERT_TRUE(g.RunJob(remove));
  EXPECT_EQ(remove.ResultCode, 0);
  EXPECT_EQ(g.channel->CountSmsIndexes(), 0);
  g.hooks.events.clear();
  CallEntry again = GsmPort::Job(kJobSmsService);
  ASSERT_TRUE(g.RunJob(again));
  EXPECT_FALSE(g.channel->ParseResponseFile());
  EXPECT_TRUE(g.hooks.events.empty());
}

}  // namespace
}  // namespace dh
