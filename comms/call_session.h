// The call session: a row of one-byte script codes run one after the other on a port.
// A code either starts one transaction of the engine and waits for its result, or changes
// the session's state and goes straight on. Codes below zero are the session's own modem,
// PAD and GSM codes; positive codes are mostly logger steps that the comms channel runs.
// Scripts are built in parts: the port's initialisation script when it opens, and per
// call a dial part by port kind, the channel's logger part and a hang-up part.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comms/call_entry.h"
#include "comms/command_list.h"
#include "comms/port_types.h"
#include "comms/serial_comms_wnd.h"

namespace dh {

// The session's own script codes (the positive logger codes are the channel's).
enum ScriptCode : int8_t {
  kCodeClearLine = -18,  // the modem's command line cleared when its port opens (LineClearText)
  kCodeSmsFormat = -17,
  kCodeQueryCentre = -16,
  kCodeVerbose = -15,
  kCodeDtrHangUp = -14,  // the modem still online after the escape: DTR hangs it up
  kCodePagingWait = -13,
  kCodePagingInit = -12,
  kCodeDialPaging = -11,
  kCodeWakeWait = -10,
  kCodeWakeCarrierWait = -9,
  kCodeDialSecond = -8,
  kCodeHangUp = -7,
  kCodeEscape = -6,
  kCodeReady = -5,
  kCodeModemInit = -4,
  kCodeCarrierWait = -3,
  kCodeAnswer = -2,
  kCodeReset = -1,
  kCodeDial = 0,
  kCodeIdentify = 1,
  kCodeDownload = 2,
  kCodeEnd = 3,
  kCodeSignOff = 10,
  kCodePadLine = 20,
  kCodePadCall = 21,
  kCodeCallLine = 22,
  kCodePadEscape = 23,
  kCodePadClear = 24,
  kCodeOutstationList = 25,
  kCodeConfigurePad = 29,
  kCodePagingList = 32,
  kCodeNoModemStart = 33,
  kCodeNoModemEnd = 34,
  kCodeSaveProfile = 35,
};

class CCallSessionWnd : public CSerialCommsWnd {
 public:
  static constexpr int kScriptSize = 150;
  static constexpr size_t kStatusTextSize = 200;

  CCallSessionWnd(int portSlot, uint8_t portType, int baudRate, uint8_t pulseDialling, const std::string& initText,
                  const std::string& dataFolder, int autoAnswer);
  ~CCallSessionWnd() override;

  // Opens the port and runs the initialisation script (the window's StartCall).
  void StartSession();
  // At close: a modem port is left reset (StartModemReset, with the escape first while a
  // call may be up), whatever it was doing; the script does not go on after it. False when there is nothing to reset (not a modem, or
  // its port is not open) or the reset has been started already.
  bool StartClosingReset();
  bool ClosingResetRunning() const { return closingReset_ == ClosingReset::kRunning; }
  // "AT" to the modem between calls (the main window's, after it set the line back): a
  // command beside the script, whose end runs nothing of the script. Until its answer has
  // come (or its time-out has passed) the port neither listens nor starts a call.
  void SendAT();
  bool AsideCommandRunning() const { return asideCommand_; }
  // Clears the script and writes the dial part from place 0; the next free place.
  int BuildCallScript(uint8_t callType, bool outstation, bool withGsmPart);
  int AppendHangUp(int position);
  // The outstation ID list (code 25); 0 with an all-end script when there is no list.
  int AppendOutstationList(int position);
  int AppendPagingMessage(int position);
  int AppendSmsCentreQuery(int position);
  // Inserts a code at the insert position (when inserting is on) and advances it.
  void InsertCode(int8_t code);
  void ResetInsertPosition() { insertPosition_ = -1; }
  virtual void ClearScript();
  // Runs codes until one starts a transaction or the script ends.
  void RunScript();
  void SetLineParams(int baud, uint8_t crMode, uint8_t frameType, bool dropDtr);
  void SendPadClear();
  bool ReadSmsCentreReply();
  // Cuts the captured "+CMGL" listing into entries for the listing hooks; true when at
  // least one entry was delivered.
  bool ParseResponseFile();

  // ---- the window's operations (the channel overrides them) ------------------------------
  virtual void ShowStatusText(const std::string& text) {}
  virtual void ShowStatusNumber(long number) {}
  virtual CallEntry* GetCurrentCall() const { return attachedCall_; }

  // ---- state ------------------------------------------------------------------------------
  int PortSlot() const { return portSlot_; }
  uint8_t ConfiguredPortType() const { return portType_; }
  uint8_t SessionPortKind() const { return portKind_; }
  int SessionBaudRate() const { return baudRate_; }
  int OpenResult() const { return openResult_; }
  uint8_t ChannelStateValue() const { return channelState_; }
  uint8_t CallStateValue() const { return callState_; }
  void SetCallStateValue(uint8_t s) { callState_ = s; }
  uint8_t IdleCrModeValue() const { return idleCrMode_; }
  uint8_t ArchiveWritePending() const { return archiveWritePending_; }
  void SetArchiveWritePending(uint8_t v) { archiveWritePending_ = v; }
  int32_t DownloadedBytes() const { return downloadedBytes_; }
  void SetDownloadedBytes(int32_t n) { downloadedBytes_ = n; }
  const std::array<int8_t, kScriptSize>& Script() const { return script_; }
  void SetScriptCode(int place, int8_t code) {
    if (place >= 0 && place < kScriptSize) script_[size_t(place)] = code;
  }
  int8_t ScriptIndex() const { return scriptIndex_; }
  int InsertPosition() const { return insertPosition_; }
  void SetInsertPosition(int p) { insertPosition_ = p; }
  uint8_t HangUpState() const { return hangUpState_; }
  int StepRetries() const { return stepRetries_; }
  const std::optional<std::string>& SmsServiceCentre() const { return smsCentre_; }
  void SetSmsServiceCentre(const std::string& centre) { smsCentre_ = centre; }
  CallEntry* AttachedCall() const { return attachedCall_; }
  void SetAttachedCall(CallEntry* entry) { attachedCall_ = entry; }
  const std::string& StatusBuffer() const { return statusText_; }
  int64_t LastDialStart() const { return lastDialStart_; }

 protected:
  // 0 when the code is not the channel's (the session runs it); cont: go on at once.
  virtual int OnScriptStep(int code, bool& cont) {
    cont = false;
    return 0;
  }
  // Whether the runner goes on after a finished transaction.
  virtual int OnStepResult(int result) { return 1; }
  virtual void RetryFailedStep() {}
  virtual void OnFirstResponseEntry(const std::string& entry) {}
  virtual void OnNextResponseEntry(const std::string& entry) {}
  virtual void OnResponseEntriesEnd() {}

  // The engine's slots.
  int OnResult() override;
  void OnListenTimeout() override;
  void OnScriptEnd() override;
  // Ends an idle listen that has taken nothing, at once and without a script end: the port
  // is idle again and keeps its call state and entry.
  void EndListenQuietly();

  // Opens the line for StartSession: 0 or the port's failure. Tests put a fake port here.
  virtual int OpenLinePort();

  // Runs one of the session's own codes; true when the runner goes on at once.
  bool RunSessionCode(int code);
  void ShowText(int number);
  void DialWithWait(const std::string& number, int waitSeconds, bool longWait);
  // Seconds the -10 and -13 waits still have to run: total - e, less e - first when e
  // exceeds first; e is the time since the last dial started.
  int64_t RemainingWaitMs(int64_t totalSeconds, int64_t firstSeconds);
  void FillScript(std::initializer_list<int8_t> codes, int from = 0);
  int Put(int position, int8_t code);

  int16_t portSlot_;
  uint8_t portType_;
  uint8_t portKind_;
  int baudRate_;
  uint8_t pulseDialling_;
  std::string dataFolder_;
  CallEntry* attachedCall_ = nullptr;
  int openResult_ = 0;
  uint8_t channelState_ = 0;
  uint8_t callState_ = 0;
  uint8_t idleCrMode_ = 0;
  uint8_t archiveWritePending_ = 0;
  std::string statusText_;
  int autoAnswer_;
  std::string initText_;
  int pagingBaud_ = 9600;
  std::string pagingInitText_;
  uint8_t pagingFrameType_ = 0;
  std::optional<std::string> pagingMessage_;
  int insertPosition_ = -1;
  std::array<int8_t, kScriptSize> script_{};
  int8_t scriptIndex_ = -1;
  uint8_t hangUpState_ = 0;
  bool dtrHangUpTried_ = false;  // this call's hang-up has dropped DTR once
  int32_t downloadedBytes_ = 0;
  CommandList commandList_;
  int stepRetries_ = 0;
  std::optional<std::string> smsCentre_;
  int64_t lastDialStart_ = 0;
  bool inResult_ = false;
  // The listen that just timed out had met nothing: its script end is not a call's end.
  bool quietListenEnd_ = false;
  enum class ClosingReset { kNone, kRunning, kDone } closingReset_ = ClosingReset::kNone;
  // A command beside the script runs (SendAT).
  bool asideCommand_ = false;
};

// The entries of a captured "+CMGL" listing: each listing header with the PDU lines after
// it, cut to the characters a listing holds.
std::vector<std::string> SplitListingEntries(const std::string& listing);

// Length of the first file that matches the path; 0 when none.
int64_t GetFileLength(const std::string& path);

}  // namespace dh
