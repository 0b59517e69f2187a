// The comms channel as the main window sees it: one per enabled port slot. The window
// lends it call entries, starts them when due, collects them when ended, shows the channel
// on a port panel and watches its modem. CCommsChannel implements this; shell tests drive
// a scripted stand-in instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/call_entry.h"
#include "comms/call_services.h"
#include "comms/port_panel.h"
#include "comms/sms_services.h"
#include "comms/step_progress.h"

namespace dh {

// Channel states.
enum ChannelState : uint8_t {
  kChannelNew = 0,
  kChannelOpening = 1,
  kChannelReady = 3,
  kChannelPortNotOpen = 255,
};

// Call states.
enum CallState : uint8_t {
  kCallNone = 0,
  kCallAssigned = 1,
  kCallInProgress = 2,
  kCallEnded = 3,
  kCallCollecting = 4,   // set by the main window while it collects the call
  kCallPacketBusy = 5,   // an incoming packet is being handled
};

// What a channel is built with: the port slot's settings and the shell's services.
struct CommsChannelSettings {
  int portSlot = 0;             // 0..31; the port is COM slot+1
  uint8_t portType = 0;         // configured port type
  int baudRate = 9600;          // 0 for the port types without a serial port
  uint8_t pulseDialling = 0;    // option byte of the port's modem entry; non-zero: "ATDP"
  std::string initText;         // modem initialisation text of the port's modem entry
  std::string dataFolder;
  int autoAnswer = 0;           // 1: the modem answers calls
  IErrorFile* errorFile = nullptr;
  IPendingCount* pendingCount = nullptr;
  ISmsEncoder* smsEncoder = nullptr;        // none until the message side provides one
  ISmsListingHooks* listingHooks = nullptr;
};

class ICommsChannel {
 public:
  virtual ~ICommsChannel() = default;

  // ---- life and calls ---------------------------------------------------------------------
  // Clears the current call; port types without a serial port become ready at once, the
  // others open their port and run the initialisation script (state 1, then 3 or 255).
  virtual void StartCall() = 0;
  // Holds the entry (lent, not owned); call state 1.
  virtual void AssignCall(CallEntry* entry) = 0;
  // Starts the held entry when it is due (now >= DueTime). 255 when the call cannot start
  // (the caller records that); 0 otherwise.
  virtual uint8_t StartDueCall(int64_t now, uint8_t setLoggerClock) = 0;
  // 1 while downloaded data of the current call wait to be written.
  virtual uint8_t IsArchiveWritePending() const = 0;
  // Writes the waiting download into the logger's archive; 0 and 1 count as written.
  virtual int8_t WriteArchives(int complete) = 0;
  // Frees the current entry when it is the channel's own (job type 3) and clears it.
  virtual void FreeOwnedCallEntry() = 0;

  // ---- panel, progress and polling --------------------------------------------------------
  virtual void SetStatusBar(IPortPanel* panel) = 0;
  virtual void SetProgressBar(IStepProgress* bar) = 0;
  virtual void SuspendPolling() = 0;
  virtual void ResumePolling() = 0;

  // ---- script and engine ------------------------------------------------------------------
  virtual void ClearScript() = 0;
  virtual void StartListen(int seconds) = 0;
  virtual int GetNoReplyCount() const = 0;
  virtual void SetNoReplyCount(int count) = 0;
  // Aborts the call in progress (it ends with result 5); the abort flag.
  virtual bool RequestTransferAbort() = 0;
  virtual int SetPortParams(int baud, uint8_t crMode, uint8_t frameType, bool dropDtr) = 0;
  // "AT" to the modem: a command of its own; the port neither listens nor starts a call
  // until the modem has answered it (or its time is up).
  virtual void SendAT() = 0;
  virtual void SendEscape(bool noGap) = 0;
  // At close: a modem port is left reset, a transaction of its own (the window thread goes
  // on meanwhile). False when the channel has nothing to reset.
  virtual bool StartClosingReset() { return false; }
  virtual bool ClosingResetRunning() const { return false; }

  // ---- events and texts -------------------------------------------------------------------
  // Records the code for the current call in the error file (nothing without a call).
  virtual void ReportEvent(int code, float a, int32_t b, int channelIndex, bool forward) = 0;
  virtual void ShowStatusText(const std::string& text) = 0;

  // ---- what the main window reads and sets ------------------------------------------------
  virtual int PortSlot() const = 0;
  virtual uint8_t ConfiguredPortType() const = 0;
  // The port type as the channel works it: 10 and 22 as 0, 16 as 9.
  virtual uint8_t PortKind() const = 0;
  virtual uint8_t GetChannelState() const = 0;
  virtual uint8_t GetCallState() const = 0;
  virtual void SetCallState(uint8_t state) = 0;
  virtual CallEntry* GetCurrentCall() const = 0;
  // Hands the channel another entry to work on (message writing), or takes it back.
  virtual void SetCurrentCall(CallEntry* entry) = 0;
  virtual int GetBaudRate() const = 0;
  virtual uint8_t IdleCrMode() const = 0;
  // The CR mode the port goes back to between calls (the outstation jobs switch it on).
  virtual void SetIdleCrMode(uint8_t mode) {}
  // 0 when the port opened; -1 when the kind opens no port; else the open error.
  virtual int OpenResult() const = 0;
  // Availability: cleared by the main window for a modem port that stops answering.
  virtual int Available() const = 0;
  virtual void SetAvailable(int available) = 0;
  // The operator's stop request for a running import (the panel's Abort button).
  virtual uint8_t StopRequest() const = 0;
  virtual void SetStopRequest(uint8_t stop) = 0;
  // The engine's current step (4 when idle) and line settings.
  virtual uint8_t EngineStep() const = 0;
  virtual int EngineBaudRate() const = 0;
  virtual uint8_t EngineCrMode() const = 0;
  // The current logger's record (12,476 bytes).
  virtual std::vector<uint8_t>& LoggerRecord() = 0;
  // What the message side keeps in the channel.
  virtual ChannelMessageState& MessageState() = 0;

  // ---- what the message processing asks of a GSM port's session ---------------------------
  // The result of the session's message-listing step; -1 when none ran.
  virtual int ListingStepResult() const { return -1; }
  // Hands the captured listing to the listing hooks; true when an entry was passed.
  virtual bool ParseResponseFile() { return false; }
  // Removes the captured listing, so no later run can take it for a new one.
  virtual void DeleteResponseFile() {}
  // Merges and mirrors the logger's archives when the configuration asks for it.
  virtual void TidyLoggerArchives(const CallEntry& entry) {}
  // The entry's archive type letter: 'S' when its file type letter says so, else 'A'.
  virtual char GetArchiveLetter(const CallEntry& entry) const { return entry.FileTypeLetter == 'S' ? 'S' : 'A'; }
};

// Makes the channel for one port slot.
using CommsChannelFactory = std::function<std::unique_ptr<ICommsChannel>(const CommsChannelSettings&)>;

// The program's channel for a port slot.
std::unique_ptr<ICommsChannel> MakeCommsChannel(const CommsChannelSettings& settings);

}  // namespace dh
