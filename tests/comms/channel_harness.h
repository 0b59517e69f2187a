// A comms channel on a scripted port in virtual time, with the configuration defaults,
// the built word files and recording stand-ins for the shell's services. Every script
// code the channel runs is traced.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/comms_channel.h"
#include "core/config.h"
#include "core/language_text.h"
#include "platform/beside_work.h"
#include "platform/context.h"
#include "tests/comms/call_doubles.h"
#include "tests/comms/comms_fake_port.h"
#include "tests/test_util.h"

namespace dh::test {

class TestChannel : public CCommsChannel {
 public:
  using CCommsChannel::CCommsChannel;
  using CCommsChannel::RemainingWaitMs;
  void SetLastDialStart(int64_t t) { lastDialStart_ = t; }
  // The port StartSession opens: a fake one, or a failure.
  int OpenLinePort() override {
    ++opens;
    if (openFailure != 0) return openFailure;
    auto p = std::make_unique<FakePort>();
    port = p.get();
    if (onPort) onPort(*port);
    AttachPort(std::move(p), PortSlot());
    return 0;
  }
  // Puts a fake port on the line without the initialisation script.
  FakePort& Attach() {
    auto p = std::make_unique<FakePort>();
    port = p.get();
    AttachPort(std::move(p), PortSlot());
    return *port;
  }
  void AttachLine(std::unique_ptr<ISerialPort> line) { AttachPort(std::move(line), PortSlot()); }
  std::vector<int> trace;
  // Called with each code as it starts, before it runs.
  std::function<void(int)> onCode;
  int opens = 0;
  int openFailure = 0;
  FakePort* port = nullptr;
  std::function<void(FakePort&)> onPort;

 protected:
  int OnScriptStep(int code, bool& cont) override {
    trace.push_back(code);
    if (onCode) onCode(code);
    return CCommsChannel::OnScriptStep(code, cont);
  }
};

// A modem that answers every command line: OK, CONNECT to dials (or the dial reply given).
inline void AnswerAsModem(FakePort& port, std::string dialReply = "\r\nCONNECT 9600\r\n") {
  port.AnswerLines([dialReply](const std::string& line) -> std::string {
    if (line.rfind("ATD", 0) == 0) return dialReply;
    if (line.rfind("AT", 0) == 0) return "\r\nOK\r\n";
    return "";
  });
}

struct ChannelHarness {
  explicit ChannelHarness(uint8_t portType = 0, int slot = 0) : scope(ctx) {
    ctx.programFolder = dir.path();
    texts.programFileFolder = DH_RUN_DIR;
    texts.LoadStandard();
    SetTexts(&texts);
    config = std::make_unique<CConfig>(dir.path());
    config->SetDefaults();
    SetConfig(config.get());
    settings.portSlot = slot;
    settings.portType = portType;
    settings.baudRate = 9600;
    settings.initText = "S2=43";
    settings.dataFolder = dir.path();
    settings.errorFile = &errors;
    settings.pendingCount = &pending;
    settings.smsEncoder = &encoder;
    settings.listingHooks = &hooks;
    channel = std::make_unique<TestChannel>(settings);
    channel->SetStatusBar(&panel);
    channel->SetTimerPeriod(100);
  }
  ~ChannelHarness() {
    channel.reset();
    SetConfig(nullptr);
    SetTexts(nullptr);
  }
  // Advances virtual time until the call state is the one wanted (or the limit); true when
  // it was reached.
  bool RunUntilCallState(uint8_t state, int64_t limitMs = 900000) {
    const int64_t start = ctx.SteadyMs();
    while (channel->GetCallState() != state && ctx.SteadyMs() - start < limitMs) {
      // Work beside the window thread (a sync a step waits on) reports back in real time.
      if (BesideWork::Running() > 0) ctx.AwaitPosted(5000);
      ctx.Advance(10);
    }
    return channel->GetCallState() == state;
  }
  bool RunUntilChannelState(uint8_t state, int64_t limitMs = 900000) {
    const int64_t start = ctx.SteadyMs();
    while (channel->GetChannelState() != state && ctx.SteadyMs() - start < limitMs) ctx.Advance(10);
    return channel->GetChannelState() == state;
  }
  // Runs the script as it stands from its first place.
  void RunScriptFromStart(std::initializer_list<int8_t> codes) {
    channel->CCallSessionWnd::ClearScript();
    int p = 0;
    for (int8_t c : codes) channel->SetScriptCode(p++, c);
    channel->RunScript();
  }

  VirtualContext ctx;
  ScopedContext scope;
  TempDir dir;
  CLanguageText texts;
  std::unique_ptr<CConfig> config;
  RecordingErrorFile errors;
  CountingPending pending;
  RecordingPanel panel;
  FakeSmsEncoder encoder;
  RecordingListingHooks hooks;
  CommsChannelSettings settings;
  std::unique_ptr<TestChannel> channel;
};

}  // namespace dh::test
