// A real-time installation for calls over pseudo-terminals: the program folder in a
// temporary folder, the word files of the build, and a default configuration.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "comms/comms_channel.h"
#include "core/config.h"
#include "core/language_text.h"
#include "platform/context.h"
#include "tests/comms/comms_real_time.h"
#include "tests/test_util.h"

namespace dh::test {

struct PtyInstallation {
  PtyInstallation() : scope(rt) {
    rt.programFolder = dir.path();
    texts.programFileFolder = DH_RUN_DIR;
    texts.LoadStandard();
    SetTexts(&texts);
    config = std::make_unique<CConfig>(dir.path());
    config->SetDefaults();
    SetConfig(config.get());
  }
  ~PtyInstallation() {
    SetConfig(nullptr);
    SetTexts(nullptr);
  }
  // The channel of port slot 0 on COM1 (devices/com1), opened and ready; null when the port
  // did not become ready. `settings` completes the channel's settings; `prepare` runs
  // before the port opens.
  std::unique_ptr<CCommsChannel> OpenChannel(uint8_t portType, const std::string& initText, IErrorFile* errors,
                                             IPendingCount* pending,
                                             const std::function<void(CCommsChannel&)>& prepare = {},
                                             const std::function<void(CommsChannelSettings&)>& settings = {}) {
    CommsChannelSettings s;
    s.portSlot = 0;
    s.portType = portType;
    s.baudRate = 9600;
    s.initText = initText;
    s.dataFolder = dir.path();
    s.errorFile = errors;
    s.pendingCount = pending;
    if (settings) settings(s);
    auto channel = std::make_unique<CCommsChannel>(s);
    channel->SetTimerPeriod(100);
    if (prepare) prepare(*channel);
    channel->StartCall();
    rt.RunUntil([&] { return channel->GetChannelState() != kChannelOpening; }, 60000);
    if (channel->GetChannelState() != kChannelReady) {
      ADD_FAILURE() << "the port did not become ready";
      return nullptr;
    }
    return channel;
  }

  PtyInstallation(const PtyInstallation&) = delete;
  PtyInstallation& operator=(const PtyInstallation&) = delete;

  RealTimeContext rt;
  ScopedContext scope;
  TempDir dir;
  CLanguageText texts;
  std::unique_ptr<CConfig> config;
};

}  // namespace dh::test
