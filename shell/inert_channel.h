// A channel that makes no call: what the frame builds for a port slot until the real comms
// channel is wired in through the channel factory. It keeps the state the frame reads and
// sets and opens no port, so the slot reads as a port that did not open.
#pragma once

#include <vector>

#include "comms/channel_surface.h"
#include "comms/port_types.h"

namespace dh {

// Setters store a value and the matching getters hand it back, while the methods that would drive
// an engine do nothing or give a fixed answer. StartCall sets the channel state and the open
// result from the port type: kChannelReady with -1 when the type uses no serial port, otherwise
// kChannelPortNotOpen with -12.
class CInertChannel : public ICommsChannel {
 public:
  explicit CInertChannel(const CommsChannelSettings& settings);

  void StartCall() override;
  // Nothing here dials, so kCallAssigned stays until StartCall or SetCallState replaces it.
  // CMainFrame::SetRunSettings looks for that state to release a held entry when the calling mode
  // changes.
  void AssignCall(CallEntry* entry) override {
    current_ = entry;
    callState_ = kCallAssigned;
  }
  uint8_t StartDueCall(int64_t, uint8_t) override { return 255; }
  uint8_t IsArchiveWritePending() const override { return 0; }
  int8_t WriteArchives(int) override { return 0; }
  // Drops the pointer without deleting the entry and leaves the call state as it was.
  void FreeOwnedCallEntry() override { current_ = nullptr; }

  void SetStatusBar(IPortPanel* panel) override { panel_ = panel; }
  void SetProgressBar(IStepProgress* bar) override { progress_ = bar; }
  void SuspendPolling() override {}
  void ResumePolling() override {}

  void ClearScript() override {}
  void StartListen(int) override {}
  int GetNoReplyCount() const override { return noReply_; }
  void SetNoReplyCount(int count) override { noReply_ = count; }
  bool RequestTransferAbort() override { return false; }
  // Of the parameters just the CR mode is kept, for EngineCrMode to read back; both baud rate
  // getters go on answering from the settings.
  int SetPortParams(int, uint8_t crMode, uint8_t, bool) override {
    engineCrMode_ = crMode;
    return 0;
  }
  void SendAT() override {}
  void SendEscape(bool) override {}

  void ReportEvent(int, float, int32_t, int, bool) override {}
  // The text is dropped while no panel is attached, as after CMainFrame::DetachPanels has passed a
  // null to SetStatusBar.
  void ShowStatusText(const std::string& text) override {
    if (panel_) panel_->SetActivityText(text);
  }

  int PortSlot() const override { return settings_.portSlot; }
  uint8_t ConfiguredPortType() const override { return settings_.portType; }
  uint8_t PortKind() const override;
  uint8_t GetChannelState() const override { return channelState_; }
  uint8_t GetCallState() const override { return callState_; }
  void SetCallState(uint8_t state) override { callState_ = state; }
  CallEntry* GetCurrentCall() const override { return current_; }
  void SetCurrentCall(CallEntry* entry) override { current_ = entry; }
  int GetBaudRate() const override { return settings_.baudRate; }
  uint8_t IdleCrMode() const override { return idleCrMode_; }
  void SetIdleCrMode(uint8_t mode) override { idleCrMode_ = mode; }
  int OpenResult() const override { return openResult_; }
  int Available() const override { return available_; }
  void SetAvailable(int available) override { available_ = available; }
  uint8_t StopRequest() const override { return stop_; }
  void SetStopRequest(uint8_t stop) override { stop_ = stop; }
  uint8_t EngineStep() const override { return 4; }
  int EngineBaudRate() const override { return settings_.baudRate; }
  uint8_t EngineCrMode() const override { return engineCrMode_; }
  // Hands out the member itself, so a caller's changes last; the constructor sizes it to 12476
  // zero bytes.
  std::vector<uint8_t>& LoggerRecord() override { return record_; }
  ChannelMessageState& MessageState() override { return messages_; }

  IPortPanel* Panel() const { return panel_; }

 protected:
  CommsChannelSettings settings_;
  uint8_t channelState_ = kChannelNew;
  uint8_t callState_ = kCallNone;
  CallEntry* current_ = nullptr;
  // Stays 0 until StartCall puts -1 or -12 here.
  int openResult_ = 0;
  uint8_t idleCrMode_ = 0;
  uint8_t engineCrMode_ = 0;
  int available_ = 1;
  int noReply_ = 0;
  uint8_t stop_ = 0;
  IPortPanel* panel_ = nullptr;
  IStepProgress* progress_ = nullptr;
  std::vector<uint8_t> record_;
  ChannelMessageState messages_;
};

}  // namespace dh
