// A comms channel as message work that runs outside the channel's own session sees it: the
// converter's end is handled whenever its child ends, while the channel may be in the
// middle of a data call that reads the channel's logger record (scaling, model) and its
// current call. This view lends everything to the channel but those two: the work gets a
// logger record and a current call of its own, so nothing it loads or switches reaches the
// call.
#pragma once

#include <utility>
#include <vector>

#include "comms/channel_surface.h"

namespace dh {

class COwnRecordChannel : public ICommsChannel {
 public:
  explicit COwnRecordChannel(ICommsChannel& channel) : c_(channel) {}

  // The two things of its own.
  std::vector<uint8_t>& LoggerRecord() override { return record_; }
  CallEntry* GetCurrentCall() const override { return current_; }
  void SetCurrentCall(CallEntry* entry) override { current_ = entry; }
  // The error record is the work's: its entry, and the unit ids of its logger's record. The
  // channel's own are put back before anything else can run (the error file does not pump).
  void ReportEvent(int code, float a, int32_t b, int channelIndex, bool forward) override {
    if (!current_) return;
    CallEntry* const before = c_.GetCurrentCall();
    c_.SetCurrentCall(current_);
    std::swap(c_.LoggerRecord(), record_);
    c_.ReportEvent(code, a, b, channelIndex, forward);
    std::swap(c_.LoggerRecord(), record_);
    c_.SetCurrentCall(before);
  }

  // Everything else is the channel's.
  void StartCall() override { c_.StartCall(); }
  void AssignCall(CallEntry* entry) override { c_.AssignCall(entry); }
  uint8_t StartDueCall(int64_t now, uint8_t setClock) override { return c_.StartDueCall(now, setClock); }
  uint8_t IsArchiveWritePending() const override { return c_.IsArchiveWritePending(); }
  int8_t WriteArchives(int complete) override { return c_.WriteArchives(complete); }
  void FreeOwnedCallEntry() override { c_.FreeOwnedCallEntry(); }
  void SetStatusBar(IPortPanel* panel) override { c_.SetStatusBar(panel); }
  void SetProgressBar(IStepProgress* bar) override { c_.SetProgressBar(bar); }
  void SuspendPolling() override { c_.SuspendPolling(); }
  void ResumePolling() override { c_.ResumePolling(); }
  void ClearScript() override { c_.ClearScript(); }
  void StartListen(int seconds) override { c_.StartListen(seconds); }
  int GetNoReplyCount() const override { return c_.GetNoReplyCount(); }
  void SetNoReplyCount(int count) override { c_.SetNoReplyCount(count); }
  bool RequestTransferAbort() override { return c_.RequestTransferAbort(); }
  int SetPortParams(int baud, uint8_t crMode, uint8_t frameType, bool dropDtr) override {
    return c_.SetPortParams(baud, crMode, frameType, dropDtr);
  }
  void SendAT() override { c_.SendAT(); }
  void SendEscape(bool noGap) override { c_.SendEscape(noGap); }
  bool StartClosingReset() override { return c_.StartClosingReset(); }
  bool ClosingResetRunning() const override { return c_.ClosingResetRunning(); }
  void ShowStatusText(const std::string& text) override { c_.ShowStatusText(text); }
  int PortSlot() const override { return c_.PortSlot(); }
  uint8_t ConfiguredPortType() const override { return c_.ConfiguredPortType(); }
  uint8_t PortKind() const override { return c_.PortKind(); }
  uint8_t GetChannelState() const override { return c_.GetChannelState(); }
  uint8_t GetCallState() const override { return c_.GetCallState(); }
  void SetCallState(uint8_t state) override { c_.SetCallState(state); }
  int GetBaudRate() const override { return c_.GetBaudRate(); }
  uint8_t IdleCrMode() const override { return c_.IdleCrMode(); }
  void SetIdleCrMode(uint8_t mode) override { c_.SetIdleCrMode(mode); }
  int OpenResult() const override { return c_.OpenResult(); }
  int Available() const override { return c_.Available(); }
  void SetAvailable(int available) override { c_.SetAvailable(available); }
  uint8_t StopRequest() const override { return c_.StopRequest(); }
  void SetStopRequest(uint8_t stop) override { c_.SetStopRequest(stop); }
  uint8_t EngineStep() const override { return c_.EngineStep(); }
  int EngineBaudRate() const override { return c_.EngineBaudRate(); }
  uint8_t EngineCrMode() const override { return c_.EngineCrMode(); }
  ChannelMessageState& MessageState() override { return c_.MessageState(); }
  int ListingStepResult() const override { return c_.ListingStepResult(); }
  bool ParseResponseFile() override { return c_.ParseResponseFile(); }
  void DeleteResponseFile() override { c_.DeleteResponseFile(); }
  void TidyLoggerArchives(const CallEntry& entry) override { c_.TidyLoggerArchives(entry); }
  char GetArchiveLetter(const CallEntry& entry) const override { return c_.GetArchiveLetter(entry); }

 private:
  ICommsChannel& c_;
  std::vector<uint8_t> record_;
  CallEntry* current_ = nullptr;
};

}  // namespace dh
