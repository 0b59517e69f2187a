// A GSM port in real time against the simulated GSM modem: the service centre from the
// initialisation script, a listing handed to the listing hooks, a text message sent with
// a PDU made by python-gammu, and the listed messages deleted; and a port opened on a
// modem that an earlier run left in the middle of a command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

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
  // modemArgs go to the simulated modem; beforePort runs once it is up, before the port opens.
  bool Open(const std::vector<std::string>& modemArgs = {}, const std::function<void()>& beforePort = {}) {
    if (!test::StartSimGsmWithFile(modem, dir.path(), std::string(DH_SOURCE_DIR) + "/tests/comms/data/sim_gsm_inbox.txt",
                                   modemArgs))
      return false;
    if (beforePort) beforePort();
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


// The modem's trace: what the host sent (its escapes undone) and the command lines the
// modem's interpreter ran, in order.
struct ModemTrace {
  std::string fromHost;
  std::vector<std::string> commands;
  std::vector<std::string> notes;
};

ModemTrace ReadModemTrace(const std::string& path) {
  ModemTrace t;
  const std::string all = test::ReadFileBytes(path);
  for (size_t start = 0, nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = all.substr(start, nl - start);
    if (const size_t at = line.find(" host> "); at != std::string::npos) {
      const std::string e = line.substr(at + 7);
      for (size_t i = 0; i < e.size(); ++i) {
        if (e[i] != '\\' || i + 1 >= e.size()) {
          t.fromHost += e[i];
        } else if (e[i + 1] == 'x' && i + 3 < e.size()) {
          t.fromHost += char(std::stoi(e.substr(i + 2, 2), nullptr, 16));
          i += 3;
        } else {
          t.fromHost += e[i + 1] == 'r' ? '\r' : e[i + 1] == 'n' ? '\n' : e[i + 1];
          ++i;
        }
      }
    } else if (const size_t note = line.find(" -- "); note != std::string::npos) {
      const std::string text = line.substr(note + 4);
      if (text.rfind("command ", 0) == 0)
        t.commands.push_back(text.substr(8));
      else
        t.notes.push_back(text);
    }
  }
  return t;
}

// A run killed while it typed a command leaves the command's start in the modem (here
// typed by the test on the modem's line, as the killed run's port had left it). The next
// run's port clears the modem's command line before its first command: nothing is joined
// onto what was left, nothing left is run, and a message entry left at the prompt is
// cancelled, not sent.
TEST(GsmPortPty, PortOpensOnACleanCommandLine) {
  struct Case {
    const char* name;
    // Written in turn, each up to what the modem answers to it.
    std::vector<std::pair<std::string, std::string>> left;
    std::vector<std::string> commands;  // what the modem's interpreter runs, in order
    bool entryCancelled;
  };
  // A received message in place 14, which the half delete command names.
  const std::string kStoredPdu =
      "0791447758100650040C9144770009103200004250607080900014C8329BFD0699E5EF3688FD3E9FCB72104D06";
  const std::vector<std::string> init = {"ATV1", "AT+CSCA?", "AT+CMGF=0", "AT&W"};
  const auto with = [&](std::vector<std::string> first) {
    first.insert(first.end(), init.begin(), init.end());
    return first;
  };
  const Case cases[] = {
      // The start of "AT+CMGD=145": a line end alone would delete message 14.
      {"half a delete command", {{"AT+CMGD=14", "AT+CMGD=14"}}, init, false},
      {"half a message at the prompt", {{"AT+CMGS=19\r", "> "}, {"0011000C9144", "0011000C9144"}},
       with({"AT+CMGS=19"}), true},
      {"nothing pending", {}, init, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GsmPort g;
    const std::string trace = g.dir.path() + "/modem.trace";
    std::string left;
    ASSERT_TRUE(g.Open({"--stay", "--trace", trace, "--message", "index=14 " + kStoredPdu}, [&] {
      sim::PtyClient line;
      ASSERT_TRUE(line.Open(g.modem.path()));
      for (const auto& [bytes, answer] : c.left) {
        line.Send(bytes);
        ASSERT_TRUE(line.ReadUntil(answer, 5000)) << bytes;
        left += bytes;
      }
    }));
    EXPECT_EQ(g.channel->SmsServiceCentre().value_or(""), "+447785016005");

    const ModemTrace t = ReadModemTrace(trace);
    ASSERT_EQ(t.fromHost.compare(0, left.size(), left), 0) << t.fromHost;
    EXPECT_EQ(t.fromHost.substr(left.size(), LineClearText().size()), LineClearText());
    EXPECT_EQ(t.commands, c.commands);
    const bool cancelled = std::find(t.notes.begin(), t.notes.end(), "message entry cancelled") != t.notes.end();
    EXPECT_EQ(cancelled, c.entryCancelled);
    EXPECT_TRUE(test::SimGsmSentPdus(g.dir.path()).empty());
  }
}

}  // namespace
}  // namespace dh
