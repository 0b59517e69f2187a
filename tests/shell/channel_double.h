// A channel the test sets up by hand: its channel state, call state and held entry.
#pragma once

#include "shell/inert_channel.h"

namespace dh::test {

class ScriptedChannel : public CInertChannel {
 public:
  explicit ScriptedChannel(int slot = 0, uint8_t portType = 0)
      : CInertChannel(Settings(slot, portType)) {
    channelState_ = kChannelReady;
  }
  explicit ScriptedChannel(const CommsChannelSettings& settings) : CInertChannel(settings) {
    channelState_ = kChannelReady;
  }
  void SetChannelState(uint8_t s) { channelState_ = s; }
  void Hold(CallEntry* entry, uint8_t callState) {
    current_ = entry;
    callState_ = callState;
  }
  // What the collection does when it is finished with a call.
  void Release() {
    current_ = nullptr;
    callState_ = kCallNone;
  }
  // The modem reset at close: a channel with resetsAtClose starts one when asked and runs
  // it until the test ends it (closingResetRunning = false).
  bool StartClosingReset() override {
    if (!resetsAtClose) return false;
    ++closingResets;
    closingResetRunning = true;
    return true;
  }
  bool ClosingResetRunning() const override { return closingResetRunning; }
  bool resetsAtClose = false;
  int closingResets = 0;
  bool closingResetRunning = false;

 private:
  static CommsChannelSettings Settings(int slot, uint8_t portType) {
    CommsChannelSettings s;
    s.portSlot = slot;
    s.portType = portType;
    return s;
  }
};

}  // namespace dh::test
