// An installation with one GSM port on COM1, a pty to the simulated GSM modem holding the
// messages given, the real call list and the message side over it, for end-to-end message
// tests. A test that wants to see the jobs the message side queues hands its own sink.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "comms/comms_channel.h"
#include "messages/message_service.h"
#include "shell/call_list.h"
#include "shell/message_calls.h"
#include "tests/comms/call_doubles.h"
#include "tests/comms/pty_installation.h"
#include "tests/comms/sim_gsm_modem.h"
#include "tests/comms/sim_test_util.h"
#include "tests/run_steps.h"

namespace dh::test {

struct GsmSite : PtyInstallation {
  explicit GsmSite(const std::string& siteIdentity, IMessageCallList* jobSink = nullptr)
      : service(jobSink ? *jobSink : messageCalls) {
    ConfigRecord& r = config->GetRecord();
    r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, dir.path());
    r.SetText(cfg::kSiteIdentity, 20, siteIdentity);
    r.SetU8(cfg::kPortTable, 1);
    r.SetU8(cfg::kPortTable + 1, 4);
    r.SetU8(cfg::kPortTable + 2, 9);
  }
  ~GsmSite() { channel.reset(); }

  bool Open(const std::vector<std::string>& modemLines) { return StartSimGsm(modem, dir.path(), modemLines) && OpenPort(); }
  // The port alone, to a modem started before (by another process of the test, say).
  bool OpenPort() {
    channel = OpenChannel(9, "", &errors, nullptr, {}, [&](CommsChannelSettings& s) {
      s.smsEncoder = service.Encoder();
      s.listingHooks = service.ListingHooks();
    });
    return channel != nullptr;
  }
  static CallEntry ListingJob() {
    CallEntry e;
    e.LoggerId = "SMS Service";
    e.PortType = 9;
    e.JobType = kJobSmsService;
    return e;
  }
  // Runs a job to its end; a listing job is then followed by the processing, as the main
  // frame collects it, unless the test looks at the listing's own result first.
  bool RunJob(CallEntry& e, bool processListing = true) {
    channel->AssignCall(&e);
    if (channel->StartDueCall(config->MakeLocalTimeStamp(nullptr, 0), 0) != 0) return false;
    const bool ended = rt.RunUntil([&] { return channel->GetCallState() == kCallEnded; }, 60000);
    if (ended && processListing && e.JobType == kJobSmsService) test::RunStep([&](std::function<void()> done) { service.ProcessMessageSources(*channel, kJobSmsService, 0, done); });
    channel->SetCallState(kCallNone);
    channel->SetCurrentCall(nullptr);
    return ended;
  }

  RunSettings run;
  CCallList calls{dir.path(), &run, nullptr};
  CCallListMessageCalls messageCalls{calls};
  CMessageService service;
  RecordingErrorFile errors;
  sim::PeerProcess modem;
  std::unique_ptr<CCommsChannel> channel;
};

}  // namespace dh::test
