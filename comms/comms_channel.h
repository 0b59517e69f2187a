// The comms channel: the station's worker for one port slot. It holds the call entry the
// scheduler lends it and, when the entry is due, runs the whole call: reads the logger's
// record, writes the call log, builds the call script, runs the logger codes, keeps the
// first failure as the call's result, retries failed logger steps, hangs up and leaves the
// call ended for the scheduler to collect.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/call_session.h"
#include "comms/channel_surface.h"
#include "comms/download_store.h"
#include "comms/logger_restart.h"
#include "comms/packet_exchange.h"
#include "platform/bytes.h"

namespace dh {

// Step results of the logger codes beyond the engine's own.
enum LoggerStepResult : int {
  kResultHeaderCheck = 51,    // a reply failed its check
  kResultSameIdentity = 59,   // the logger kept its identity
  kResultUnknownLogger = 60,  // the identity is not in the logger database
  kResultUnknownRadioLogger = 80,
};

// Events recorded without ending the call.
enum CallEvent : int {
  kEventDialFailed = 10,
  kEventModemHangUpFailed = 77,
};

// A request that the step could not start: the runner goes on with the next code.
constexpr int kNoRequest = 255;

class CCommsChannel : public CCallSessionWnd, public ICommsChannel {
 public:
  static constexpr size_t kLoggerHeaderSize = 1600;
  static constexpr size_t kIdentityCopySize = 74;
  static constexpr size_t kLoggerRecordBytes = 12476;

  explicit CCommsChannel(const CommsChannelSettings& settings);
  ~CCommsChannel() override;

  // ---- the main window's surface ------------------------------------------------------------
  void StartCall() override;
  void AssignCall(CallEntry* entry) override;
  uint8_t StartDueCall(int64_t now, uint8_t setLoggerClock) override;
  uint8_t IsArchiveWritePending() const override { return archiveWritePending_; }
  int8_t WriteArchives(int complete) override;
  void FreeOwnedCallEntry() override;
  void SetStatusBar(IPortPanel* panel) override { panel_ = panel; }
  void SetProgressBar(IStepProgress* bar) override { CSerialCommsWnd::SetProgressBar(bar); }
  void SuspendPolling() override { CSerialCommsWnd::SuspendPolling(); }
  void ResumePolling() override { CSerialCommsWnd::ResumePolling(); }
  void ClearScript() override { CCallSessionWnd::ClearScript(); }
  void StartListen(int seconds) override { CSerialComms::StartListen(seconds); }
  int GetNoReplyCount() const override { return CSerialComms::GetNoReplyCount(); }
  void SetNoReplyCount(int count) override { CSerialComms::SetNoReplyCount(count); }
  bool RequestTransferAbort() override { return CSerialComms::RequestTransferAbort(); }
  int SetPortParams(int baud, uint8_t crMode, uint8_t frameType, bool dropDtr) override {
    return CSerialComms::SetPortParams(baud, crMode, frameType, dropDtr);
  }
  void SendAT() override { CCallSessionWnd::SendAT(); }
  void SendEscape(bool noGap) override { CSerialComms::SendEscape(noGap); }
  bool StartClosingReset() override { return CCallSessionWnd::StartClosingReset(); }
  bool ClosingResetRunning() const override { return CCallSessionWnd::ClosingResetRunning(); }
  void ReportEvent(int code, float a, int32_t b, int channelIndex, bool forward) override;
  void ShowStatusText(const std::string& text) override;
  void ShowStatusNumber(long number) override;

  int PortSlot() const override { return portSlot_; }
  uint8_t ConfiguredPortType() const override { return portType_; }
  uint8_t PortKind() const override { return portKind_; }
  uint8_t GetChannelState() const override { return channelState_; }
  uint8_t GetCallState() const override { return callState_; }
  void SetCallState(uint8_t state) override { callState_ = state; }
  CallEntry* GetCurrentCall() const override { return currentCall_; }
  void SetCurrentCall(CallEntry* entry) override { currentCall_ = entry; }
  int GetBaudRate() const override { return baudRate_; }
  uint8_t IdleCrMode() const override { return idleCrMode_; }
  void SetIdleCrMode(uint8_t mode) override { idleCrMode_ = mode; }
  int OpenResult() const override { return openResult_; }
  int Available() const override { return available_; }
  void SetAvailable(int available) override { available_ = available; }
  uint8_t StopRequest() const override { return stopRequest_; }
  void SetStopRequest(uint8_t stop) override { stopRequest_ = stop; }
  uint8_t EngineStep() const override { return CurrentStep(); }
  int EngineBaudRate() const override { return BaudRate(); }
  uint8_t EngineCrMode() const override { return CrMode(); }
  std::vector<uint8_t>& LoggerRecord() override { return loggerRecord_; }
  ChannelMessageState& MessageState() override { return messages_; }
  int ListingStepResult() const override { return listingResult_; }
  bool ParseResponseFile() override { return CCallSessionWnd::ParseResponseFile(); }
  void DeleteResponseFile() override;

  // ---- what the steps use -----------------------------------------------------------------
  // The current call's model: its second model byte when the first is 147; 0 without a call.
  uint8_t GetLoggerModelCode() const;
  // 'S' when the current call asks for the 'S' archives, else 'A'.
  char GetArchiveLetter() const;
  using ICommsChannel::GetArchiveLetter;
  // Records a record that carries its own result code.
  void ReportResult(const CallEntry& record, float a, int32_t b, int channelIndex);

  // The logger header of the call's identification, and how much of it was read.
  Header HeaderBytes() const { return Header(loggerHeader_.data(), loggerHeaderLength_); }
  std::vector<uint8_t>& LoggerHeader() { return loggerHeader_; }
  size_t LoggerHeaderLength() const { return loggerHeaderLength_; }
  void SetLoggerHeaderLength(size_t n) { loggerHeaderLength_ = std::min(n, kLoggerHeaderSize); }
  // The first 74 bytes of the header kept after code 52 (empty until then).
  const std::vector<uint8_t>& IdentityCopy() const { return identityCopy_; }
  // The running download: start address, 0, length in bytes, the logger's sample count.
  std::array<int32_t, 4>& DownloadRange() { return downloadRange_; }
  uint8_t SetLoggerClockFlag() const { return setLoggerClock_; }
  const std::string& CallLogName() const { return callLogName_; }
  IPortPanel* Panel() const { return panel_; }

  // ---- the modem's message indexes and received-message lists -----------------------------
  void FreeSmsIndexList() { messages_.smsIndexes.Clear(); }
  void PopSmsIndex() { messages_.smsIndexes.Pop(); }
  int CountSmsIndexes() const { return messages_.smsIndexes.Count(); }
  static void FreeReceivedMessageList(ReceivedMessageList& list) { list.clear(); }

  // ---- identification and header checks ----------------------------------------------------
  int SendIdentifyRequest();
  int SendIdentifyRequestPlain();
  // Each 0 when the header was read whole, else 255.
  int CheckHeader74();
  int CheckHeader184();
  int CheckHeader384();
  int CheckHeader426A();
  int CheckHeader426B();
  int CheckHeader400();
  int CheckHeader224();
  int CheckHeader1600();
  int CheckBlock28();
  int CheckBlock32();
  // The header check for the model of the call (after code 1); 0 or 255.
  int CheckHeaderByModel();
  void AdoptLoggerIdentity(const std::string& identity);
  int RestartLogging();
  int RestartSecondLogging();
  void AppendOptionalCodes(bool withSecondRestart);

  // ---- steps of neighbouring work (each starts one request: 0, or 255 for none) --------
  // The download window and its read request (code 2). Until the model's preparation is
  // built, a stand-in can be set; without one nothing is started.
  using DownloadStarter = std::function<int(CCommsChannel&)>;
  void SetDownloadStarter(DownloadStarter starter) { downloadStarter_ = std::move(starter); }
  int StartDownloadStep();
  void PrepareArchiveInfo(uint16_t archiveNumber, int useLetter, char letter);
  // The logger part of the call types that read their pending set-up jobs; the next place.
  int AppendPendingJobSteps(int position, bool downloadWanted);
  int WriteEntriesBlock();
  int WriteSetupBlock();
  int WriteWindowBlock();
  int SetLoggerClock();
  int SetLoggerDate();
  int ReadLoggerSetup();
  int WriteEntriesFrame();
  int WriteFrameSetup(int kind);
  int RequestChannelStatusA();
  int RequestChannelStatusB();
  int RequestChannelSamplesA();
  int RequestChannelSamplesB();
  int SendStatusBlockA();
  int SendStatusBlockB();
  int SendSampleBlockA();
  int SendSampleBlockB();
  int StoreChannelSamplesA(int afterFailure);
  int StoreChannelSamplesB(int afterFailure);
  void ClearPendingJobFlag(int flag);
  void ClearSecondJobFlag(int flag);
  void StoreSetupReply();
  void StoreFrameSetupReply();
  void StoreFrameSetupReplyB();
  // A status or sample packet's handler after codes 46-49 and 55-58 without a call; true
  // when one ran.
  bool RunPacketHandler(int code);
  // Listening between calls: loggers that send packets by themselves.
  void ReceiveHexPackets();
  // Writes the call log line for the current call starting now.
  void WriteCallLogLine(int64_t startTime);

  // ---- incoming packets, packet exchanges and set-up steps ----------------------------------
  // Handlers of complete packets (the data are in Packets().packet); 0 when an answer runs.
  int OnStatusPacketA();
  int OnSamplePacketA();
  int OnStatusPacketB();
  int OnSamplePacketB();
  int OnAnnouncePacket();
  // 0 go on, 254 the logger's file does not match the archive, 255 nothing to fetch.
  int CheckChannelStatusA();
  int CheckChannelStatusB();
  PacketExchange& Packets() { return packets_; }
  std::string SetupFilePath() const;
  int WriteFrameSetup384();
  // The set-up record from a frame logger's 200-byte reply; 255 when it could not be read.
  int ConvertSetupReply(ByteRecord& setup);

  // ---- the download and its archive (comms/comms_channel_archive.cpp) ----------------------
  // The running download: range, sample total, leading bytes, gap counts, FTP2 switch.
  DownloadValues& Download() { return download_; }
  void CheckArchiveSet(char letter, int archiveNumber);
  int ReadArchiveHeaders(int64_t firstTime, int32_t interval, int intervalFromSeconds, int useLetter, char letter);
  // Mirrors the entry's logger when the configuration asks for it.
  void TidyLoggerArchives(const CallEntry& entry) override;
  // Single-channel headers of the meter steps.
  bool WriteTenChannelArchive(char letter, int32_t count, int channel, int archiveNumber);
  bool WriteTenChannelArchiveB(char letter, int32_t count, int channel, int archiveNumber);

  // ---- logger requests by model (0 when one was started, 255 for none) ---------------------
  // Sends a restart worked out for the model.
  int SendRestart(const RestartRequest& request);

 protected:
  int OnScriptStep(int code, bool& cont) override;
  int OnStepResult(int result) override;
  void RetryFailedStep() override;
  void OnFirstResponseEntry(const std::string& entry) override;
  void OnNextResponseEntry(const std::string& entry) override;
  void OnResponseEntriesEnd() override;
  void OnListenData() override { ReceiveHexPackets(); }

  // Runs a channel code; false when the code is the session's.
  bool RunLoggerCode(int code);
  // Starts the sync of the stores the modem deletes wait for (code 67).
  void StartIndexStoreSync();
  void EndOfCall();
  int AppendLoggerPart(int position);
  bool ReadLoggerRecordFor(const std::string& identity);
  void SetCallResult(int result);
  int CallResult() const { return currentCall_ ? currentCall_->ResultCode : 0; }
  void QueueModemHangUp(uint8_t state);
  void SendSmsCmgs(bool binary);
  void SendSmsBodyStep(bool binary);
  bool EncodeCallPdu(bool binary, EncodedPdu& out);
  int16_t ChannelUnitValue(int code, int channelIndex) const;
  void OnListenTimeout() override;
  // Ends a packet phase at a listen time-out: false while it goes on (nothing taken and
  // younger than 20 s); otherwise the phase is over, the line dropped when nothing was taken.
  bool EndPacketPhase();
  int DispatchPacket();
  int RunOneCodeScript(int8_t code);
  bool LookUpPacketLogger(const std::string& identity);
  int PrepareStatusAnswer(char letter, const std::string& identity, uint8_t channel, int fileNumber,
                          ChannelStatus& status);
  int PrepareSampleAnswer(char letter, const std::string& identity, uint8_t channel, uint32_t start, uint32_t count,
                          int fileNumber);
  int SendAnswer(bool samples);
  int RequestChannelStatus(bool familyB);
  int CheckChannelStatus(bool familyB);
  int RequestChannelSamples(bool familyB);
  int StoreChannelSamples(bool familyB, int afterFailure);
  bool MoveToNextChannel(int lastIndex);
  int SendSetupPayload(char letter, const std::vector<uint8_t>& payload);
  int SendItemsFrame(const std::vector<std::vector<uint8_t>>& items, bool paged, uint8_t selector, bool longPadding);
  void StoreFrameSetupReplyAs(char letter);

  CallEntry* currentCall_ = nullptr;
  std::unique_ptr<CallEntry> ownedCall_;  // the entry of a logger that called in
  std::vector<uint8_t> loggerHeader_;
  size_t loggerHeaderLength_ = 0;
  int32_t packetPhase_ = 0;
  int32_t packetDispatched_ = 0;
  int32_t packetPhaseStart_ = -1;
  std::string callLogName_;
  IPortPanel* panel_ = nullptr;
  IErrorFile* errorFile_ = nullptr;
  IPendingCount* pendingCount_ = nullptr;
  ISmsEncoder* smsEncoder_ = nullptr;
  ISmsListingHooks* listingHooks_ = nullptr;
  ChannelMessageState messages_;
  // The modem delete (code 67) waits until the stores its messages went into are on the
  // disk: the sync runs beside the window thread on the port's work, and the step waits
  // for its outcome in short pauses (indexSyncPause_: the pause running is that wait).
  bool indexSyncOut_ = false;
  bool indexSyncFailed_ = false;
  bool indexSyncPause_ = false;
  std::array<int32_t, 4> downloadRange_{};
  std::vector<uint8_t> packetData_;
  uint16_t firstMeterChannel_ = 0;
  uint16_t archiveFileNumber_ = 0;
  std::array<uint8_t, 16> meterSwitches_{};
  std::vector<uint8_t> loggerRecord_;
  std::vector<uint8_t> identityCopy_;
  uint8_t setLoggerClock_ = 0;
  std::vector<uint8_t> setupChangeFlags_;
  int available_ = 1;
  uint8_t stopRequest_ = 0;
  DownloadStarter downloadStarter_;
  int lastStepResult_ = 0;  // of the step that ended last
  int resultBeforeStep_ = 0;  // the call's result before that step ended
  int listingResult_ = -1;  // of the message-listing step of this call; -1 none
  PacketExchange packets_;
  DownloadValues download_;
  std::vector<uint8_t> setupCopy_;

 private:
  int StartDownload();
  void ExportFtp2Series(const WrittenSeries& series);
  bool WriteSingleChannelArchive(bool secondForm, char letter, int32_t count, int channel, int archiveNumber);
};

}  // namespace dh
