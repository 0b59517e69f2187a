// The serial communications engine: one per port. It runs one transaction at a time as
// a short table of step codes (send, wait for a character, read a modem reply, receive
// records, wait, ...), each step with a time-out and the whole transaction with a session
// limit, all counted in timer ticks. Nothing blocks and nothing sleeps: the owner's timer
// calls OnTick every tick period and each tick polls the current step once; between ticks
// the step also runs when bytes arrive on the port (the owner's descriptor watch calls
// OnBytesReady) and when a paced send or a delay falls due (the owner's one-shot wake
// calls OnWake). Time-outs are counted in ticks only. When the table runs out or a step
// fails, OnScriptEnd hands the result on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/command_list.h"
#include "comms/hex_codec.h"
#include "comms/reply_parsers.h"
#include "comms/transfer_frames.h"
#include "core/textfile.h"
#include "platform/context.h"
#include "platform/serial_port.h"

namespace dh {

// Transaction results.
enum CommsResult : int {
  kResultOk = 0,
  kResultRepeat = 1,         // a record was received twice (not an error of the transfer)
  kResultCheck = 2,          // a record or block failed its check
  kResultNoReply = 3,        // no reply within the step time-out
  kResultSequence = 4,       // a record or block out of sequence
  kResultAborted = 5,        // stopped by the operator
  kResultNoMarker = 9,       // a reply came, but without the marker character
  kResultNoCarrier = 10,     // NO CARRIER, NO DIALTONE, BUSY or NO ANSWER
  kResultModemError = 11,    // ERROR
  kResultRing = 12,          // RING
  kResultNak = 13,           // NAK received
  kResultPadError = 14,      // PAD error or call cleared
  kResultWriteFailed = 15,   // more than 50 consecutive writes sent nothing
  kResultModemSilent = 16,   // the modem did not answer its command (after one retry)
  kResultSessionLimit = 17,  // session time limit reached
  kResultCaptureFile = 18,   // a capture file could not be created
  kResultPadClearBase = 1000,  // + the cause number of a PAD clear
};

// The modem reset at close: the gap between its characters, and the pause after the last
// (its own character time and the second the modem takes).
constexpr int kModemResetCharMs = 10;
constexpr uint32_t kModemResetSettleMs = 1010;
// The escape to command mode: the silence before and after "+++" and the gap between its
// characters (none when the port's modem entry asks for none).
constexpr uint32_t kEscapeGuardMs = 1500;
constexpr int kEscapeCharMs = 400;

// What clears a modem's command line: when its port opens, and before the next command
// wherever a command was cut short. A run killed while it typed a command, or a send this
// run gave up in the middle of (the operator's abort, a line that stopped taking
// characters, the session limit), leaves that command's start in the modem; a line end
// alone would run it (a half "AT+CMGD=145" deletes message 14), and the next command would
// be joined onto it. ESC first ends a message entry left at the "> " prompt without
// sending it (where the modem is at its command line it is one more character to take
// back); the backspaces take back every character typed, more than the longest command
// this program writes ("AT" and a 39-character initialisation text, a dial string,
// "AT+CMGD=" and ten digits, with a "+++" typed after it); the line end then finds an
// empty line, which the modem ignores, or "AT": many modems keep that prefix whatever is
// backspaced, so a command typed straight after the backspaces would be joined onto it
// ("ATATH0" answers instead of hanging up); the line end makes it an "AT" of its own, which
// the modem answers OK. Whatever it says comes within the pause after, and is read away at
// its end.
constexpr int kLineClearBackspaces = 80;
constexpr uint32_t kLineClearSettleMs = 500;
// ESC and the backspaces; LineClearText adds the line end.
std::string LineTakeBackText();
std::string LineClearText();

// Step codes of the transaction tables.
enum StepCode : uint8_t {
  kStepSend = 0,
  kStepSendHexRecords = 1,
  kStepWaitMarker = 2,
  kStepReceiveHex = 3,
  kStepEnd = 4,
  kStepRecordAck = 5,
  kStepModemReply = 6,
  kStepSendPayload = 8,
  kStepAckNak = 9,
  kStepListen = 10,
  kStepHexAckRecord = 11,
  kStepHexAckReply = 12,
  kStepPadReply = 13,
  kStepListReply = 15,
  kStepSohFrames = 17,
  kStepSynBlocks = 18,
  kStepWaitMarkerLate = 19,
  kStepDelay = 20,
  kStepListSend = 21,
  kStepMessageList = 23,
  kStepEscFrame = 29,
};

// What a logger request hands to StartRequest (an in-memory record: its fields are the
// 24-byte request record's, the payload held by value instead of by pointer).
struct RequestRecord {
  uint8_t type = 0;
  uint8_t marker = 0;  // the character steps 2 and 19 wait for
  std::vector<uint8_t> payload;
  uint8_t endRecord = 0;      // Intel-HEX types: 1 = append the end record
  int32_t expectedTotal = 0;  // expected data byte total of a download
  uint16_t startAddress = 0;  // of the Intel-HEX records
  uint8_t leadingByte = 0;    // of each Intel-HEX record (0 = none); type 23: the frame letter
};

// The rate a port is driven at for a rate of the port table.
int LineBaud(int baud);

class CSerialComms : public CHexCodec {
 public:
  static constexpr int kStepCount = 10;
  static constexpr size_t kRxBufferSize = 32768;
  static constexpr size_t kTxBufferSize = 1001;
  static constexpr size_t kReplyLineSize = 4097;
  static constexpr size_t kReadChunk = 16384;
  // Reads one drain takes at most: a line that never stops talking still lets the tick return.
  static constexpr int kMaxDrainReads = 64;
  static constexpr int kMaxWriteFailures = 50;
  // How long the escape's send step may stall, as long as a modem command waits.
  static constexpr int kEscapeTimeoutSeconds = 8;
  // How long DTR stays off when it is dropped to hang a modem up.
  static constexpr int kDtrDropMs = 250;
  // How long a port just opened is left to settle before anything is sent on it.
  static constexpr int kOpenSettleMs = 200;

  // sessionLimitSeconds bounds one transaction.
  explicit CSerialComms(int sessionLimitSeconds = 3600);
  ~CSerialComms() override;
  CSerialComms(const CSerialComms&) = delete;
  CSerialComms& operator=(const CSerialComms&) = delete;

  // ---- the port and capture files ------------------------------------------------------
  // Opens COM<portIndex + 1> at the baud rate, 8N1; 0 or a SerialPortResult. The first
  // transaction after it waits out the port's settling time (kOpenSettleMs) as a delay.
  int OpenPort(int portIndex, int baud);
  // Takes a port that is already open (tests, or a port opened elsewhere).
  void AttachPort(std::unique_ptr<ISerialPort> port, int portIndex);
  bool IsPortOpen() const { return port_ && port_->IsOpen(); }
  void ClosePort();
  // 0 or kPortBadSettings. dropDtr: DTR off for the DTR pause (hangs up a modem); it
  // comes on again by itself when the pause is over, and a transaction started meanwhile
  // sends nothing before that.
  int SetPortParams(int baud, uint8_t crMode, uint8_t frameType, bool dropDtr);
  int ResetPortParams() { return SetPortParams(baud_, crMode_, 0, true); }
  // One write; bytes written. Counts consecutive empty writes (result 15 above 50).
  long WritePort(const uint8_t* data, size_t n, bool progress);
  // One read of what has arrived; bytes read (0 on a failure).
  long ReadPort(uint8_t* buffer, size_t max, bool progress, bool stripNul);
  // What the port holds unread; -1 when it cannot tell.
  long PortBytesWaiting() { return port_ ? port_->BytesWaiting() : 0; }
  void FlushInput();

  // Closes capture file 1 and returns its path.
  std::string CloseCaptureFile();
  const std::string& CapturePath1() const { return capturePath1_; }
  const std::string& CapturePath2() const { return capturePath2_; }
  // Readers over capture file 1 (closed first) or a named file; 0 or 255.
  int ReadCaptureRaw(uint8_t* buffer, size_t count, const std::string* path = nullptr);
  int ReadHexCapture(uint8_t* buffer, size_t count, bool endRequired, const std::string* path = nullptr);

  // ---- transactions -------------------------------------------------------------------
  void StartRequest(const std::string& command, uint8_t replyAckMode, uint8_t blockAckMode,
                    const RequestRecord& request, int16_t firstBlockAddress, int timeoutSeconds,
                    int progressTotal, int interCharMs, int leadingDelayMs, int changeOverCount,
                    int delayAfterChangeOverMs, bool reserved, bool keepCapture);
  void StartModemCommand(const std::string& text, int timeoutSeconds, int trailingDelayMs);
  void StartRawCommand(const std::string& text, int timeoutSeconds, bool addCr);
  void SendEscape(bool noGap);
  // Hangs a modem up the hard way: DTR off for the DTR pause, then on again; the
  // transaction ends when DTR is back.
  void StartDtrHangUp();
  // Leaves a modem reset: the clearing of whatever command the modem was given last
  // (LineClearText; a port may close in the middle of a command) at once, "ATZ" and CR ten
  // milliseconds a character, then a second and a little for the modem to settle; the
  // transaction ends after that pause. A modem that may be online (ModemMayBeOnline) is
  // first brought to its command state by the escape with its guard times (as SendEscape;
  // escapeNoGap: no pause between the three characters), and the clearing and "ATZ" go
  // at once after it: otherwise they would be the far end's.
  void StartModemReset(bool escapeNoGap = false);
  // Clears a modem's command line (LineClearText) and reads its answer away: the text at
  // once, then kLineClearSettleMs, at whose end what came in is discarded. It ends with
  // success whatever the modem said, or if it said nothing.
  void StartLineClear();
  void StartMessageListCommand(const std::string& text, int timeoutSeconds, int leadingDelayMs);
  // The message text the modem waits for at its "> " prompt after "AT+CMGS" (its PDU and
  // Ctrl-Z), sent and answered as a message list command. Nothing goes before it: a
  // clearing would cancel the message.
  void StartMessageBody(const std::string& text, int timeoutSeconds, int leadingDelayMs);
  // True while the modem's command line may hold the start of a command (or an open
  // message entry) that this program did not finish: the next modem command clears the
  // line first (LineClearText and its pause, then the command).
  bool LineMayHoldCutCommand() const { return lineMayHoldCut_; }
  // True while a data call may be up on a modem that makes and takes calls, with the
  // modem passing what the port writes to the far end: from the port's opening (a run
  // that ended during a call left it so), a dial and a listen that the line brought
  // anything (the modem may have answered a call by itself; a listen that met silence
  // changes nothing), until a whole escape, a DTR hang-up or an answered command (not a
  // dial's CONNECT) shows the modem in its command state. Meanwhile no line clearing is
  // sent: a clearing that waits goes with the first command after the escape, and the
  // reset at close escapes first; otherwise the reset goes at once.
  bool ModemMayBeOnline() const { return modemMayBeOnline_; }
  // Runs the nodes of a list from index on; the list must outlive the transaction.
  void StartListTransaction(CommandList& list, size_t index = 0);
  void StartListen(int seconds);

  // One timer tick (virtual: the owner may add to it).
  virtual void OnTick();
  // A wake asked for with ScheduleWake fell due: the step goes on where it waited.
  void OnWake();
  // The port has bytes to read (or reports readable with nothing behind it).
  void OnBytesReady();

  void ReplaceStepCode(uint8_t oldCode, uint8_t newCode);
  uint8_t SetCrMode(uint8_t mode);
  // The operator's Abort: only while an acknowledge mode is on. Returns the abort flag.
  bool RequestTransferAbort();
  void ResetAckChars();
  int GetNoReplyCount() const { return noReplyCount_; }
  void SetNoReplyCount(int n) { noReplyCount_ = n; }
  const std::vector<uint8_t>& GetRxBuffer(int* result = nullptr) const {
    if (result) *result = result_;
    return rx_;
  }
  size_t RxFill() const { return rxFill_; }
  // 1 while the step has time left (ticks, or -1 for four step time-outs); else forces
  // the step's time-out and returns 0.
  int CheckStepTime(int ticks);

  // ---- state --------------------------------------------------------------------------
  bool IsIdle() const { return idle_; }
  int Result() const { return result_; }
  void SetResult(int r) { result_ = r; }
  uint8_t CurrentStep() const { return cur_; }
  uint8_t StepCodeAt(int i) const { return i >= 0 && i < kStepCount ? codes_[i] : kStepEnd; }
  int StepTimeoutTicks() const { return stepTimeout_; }
  int StepTicks() const { return stepTicks_; }
  int SessionLimitTicks() const { return sessionLimit_; }
  int SessionTicks() const { return sessionTicks_; }
  void SetSessionLimitSeconds(int seconds) { sessionLimit_ = seconds * (1000 / tickPeriodMs_); }
  int TickPeriodMs() const { return tickPeriodMs_; }
  int BaudRate() const { return baud_; }
  uint8_t CrMode() const { return crMode_; }
  uint8_t FrameType() const { return frameType_; }
  int PortIndex() const { return portIndex_; }
  int WriteFailures() const { return writeFailures_; }
  bool AbortFlag() const { return abort_; }
  uint8_t AckChar() const { return ack_[0]; }
  uint8_t NakChar() const { return nak_[0]; }
  const std::vector<std::string>& HexRecords() const { return hexRecords_; }
  int32_t ByteTotal() const { return byteTotal_; }
  // What the running request was started with.
  const RequestRecord& Request() const { return request_; }
  uint8_t ReplyAckMode() const { return replyAckMode_; }
  uint8_t BlockAckMode() const { return blockAckMode_; }
  int16_t FirstBlockAddress() const { return firstBlockAddress_; }
  int RecordsReceived() const { return records_; }

  // Intel-HEX records for the data; adds the line time of a record to the step time-out.
  void BuildHexRecords(const uint8_t* data, size_t length, bool endRecord, uint16_t startAddress,
                       uint8_t leadingByte);
  void FreeHexRecords();
  // Wraps a payload in a SOH frame in the transmit buffer; the frame length, or 0 when
  // the payload does not fit a frame.
  size_t BuildSohFrame(const uint8_t* payload, size_t length);

  // Asks the logger for its records from an address (the Intel-HEX address request); not
  // while aborting and at most four times until a good record resets the retry count.
  void RequestHexResend(uint16_t address);
  // Acknowledges a SYN block (ACK or NAK; NAK whenever aborting) with an address; at most
  // four times until a good block resets the retry count.
  void SendBlockAck(uint8_t character, uint32_t address);

 protected:
  // ---- the owner's operations (a window supplies them) ----------------------------------
  virtual void StartTimer(int ms) {}
  virtual void StopTimer() {}
  virtual void EnablePolling() {}
  virtual void DisablePolling() {}
  virtual void SetTimerPeriod(int ms) {}
  virtual void ProgressBegin(int total) {}
  virtual void ProgressStep(int colour) {}
  virtual int GetProgressPosition() { return 1; }
  virtual int GetProgressTotal() { return 1; }
  virtual void OnBaudChanged(int baud) {}
  virtual void OnScriptEnd() { OnResult(); }
  virtual int OnResult() {
    if (!idle_) EndTransaction();
    return 1;
  }
  virtual void OnListenData() { FlushInput(); }
  virtual void OnListenTimeout();
  // A one-shot call of OnWake in ms (a later request replaces an earlier one).
  virtual void ScheduleWake(int ms) {}
  virtual void CancelWake() {}
  // Calls of OnBytesReady while fd is readable; false when the owner cannot watch.
  virtual bool WatchInput(int fd) { return false; }
  virtual void UnwatchInput() {}

  // ---- the machine's moves --------------------------------------------------------------
  void PollStep();
  void SendStep();
  void NextStep();
  void RestartTransaction();
  void ResetSteps();
  void StartDelay(int ms);
  void EndTransaction();
  void ForceStepTimeout() {
    stepTicks_ = stepTimeout_ - 1;
    timeoutForced_ = true;
  }
  // What a tick does after polling the step: time-outs, retries and the end of the script.
  void AfterStep();
  // The step run between ticks, with no tick counted.
  void RunStepBetweenTicks();
  // The descriptor watch follows the transaction: on while one runs, off otherwise.
  void UpdateInputWatch();
  // DTR on again after a DTR pause, at the line settings in force.
  void RaiseDtr();
  void RaiseDtrWhenDue() {
    if (dtrDown_ && Ctx().SteadyMs() >= dtrUpDueMs_) RaiseDtr();
  }
  void DropDtr();
  uint8_t NextCode() const;
  bool IsFinalEndRecord() const;

  // Step handlers.
  void SendCommandText();
  void SendPayloadChunk();
  void WaitForMarker();
  void WaitForAckNak();
  void PollModemReply();
  void PollPadReply();
  void PollMessageList();
  void PollListReply();
  // Data-transfer steps (Intel-HEX records, SOH frames, SYN blocks, ESC frames).
  void SendHexRecord();
  void WaitRecordAck();
  void ReceiveHexText();
  void ConvertHexCapture();
  void ReceiveHexRecordsAcked();
  void ReceiveHexAck();
  void ReceiveSohFrames();
  void ReceiveSynBlocks();
  void ReceiveEscFrame();
  void OnHexReceiveTimeout();
  // Pieces of the acknowledged and framed receivers (comms/serial_receive_*.cpp).
  void ConvertSohCapture();
  bool HandleAckedHexRecord(const HexTextRecord& record, bool moreInBuffer);
  void AnswerHexRecord(bool good, uint16_t address);
  void EarlyHexRepeatCheck();
  bool HandleSynBlock();
  bool ScanEscFrame();

  // Transaction preparation shared by the starters.
  void ResetReceiveState();
  bool RecreateCaptureFiles(bool both);
  void CloseCaptureFiles();
  bool LoadTransmit(const std::string& text, bool addCr);
  void StartListNode(size_t index);
  void BeginTransaction();
  // The state every command transaction starts from, and the line pacing it sends with;
  // clearLength: the clearing that goes before the command, at once.
  void ResetForCommand(int timeoutSeconds);
  void BeginCommandTransaction(size_t clearLength = 0);
  // The clearing a modem command starts with: LineClearText when the line may hold a cut
  // command (the mark is taken), else nothing.
  std::string TakeLineClear();
  // A send that stopped before its last character leaves it on the modem's line.
  void NoteCutSend();
  // After "AT+CMGS": the modem takes what comes next as the message until its Ctrl-Z.
  void NoteMessageEntryOpen() { lineMayHoldCut_ = true; }
  // A call may come up (a dial, what a listen hears, a port just opened): see ModemMayBeOnline.
  void NoteModemMayBeOnline() {
    if (modemGoesOnline_) modemMayBeOnline_ = true;
  }
  bool WriteCapture(CTextFile& file, const uint8_t* data, size_t n);
  // Reads everything waiting, chunk by chunk, handing each to sink until it returns false
  // or a read brings nothing; the bytes read in all.
  size_t DrainInput(bool stripNul, const std::function<bool(const uint8_t*, size_t)>& sink);
  // Reads everything waiting; the last ACK or NAK byte in it, -1 when there was none.
  int DrainToLastAckNak();
  // A reply that completes the step: whatever follows it is dropped and the next step starts.
  void AcceptReply();

  // ---- fields --------------------------------------------------------------------------
  int tickPeriodMs_ = 100;
  int64_t stepStart_ = 0;  // seconds since 1970
  bool progress_ = false;
  bool modemRetried_ = false;
  int64_t delayDeadlineMs_ = 0;  // steady clock
  bool delayPassed_ = true;
  int64_t charDueMs_ = -1;        // steady clock: when the next paced character may go
  bool timeoutForced_ = false;
  bool inStep_ = false;           // a tick or a wake is running the step
  bool watching_ = false;         // the port's descriptor is watched
  bool dtrDown_ = false;          // DTR is off for a DTR pause
  int64_t dtrUpDueMs_ = 0;        // steady clock: when it comes on again
  int64_t settleDueMs_ = 0;       // steady clock: when a port just opened may send
  uint64_t bytesRead_ = 0;        // by ReadPort, all told

  std::unique_ptr<ISerialPort> port_;
  int portIndex_ = 0;
  int baud_ = 9600;
  uint8_t frameType_ = 0;
  uint8_t crMode_ = 0;
  int writeFailures_ = 0;

  CTextFile capture1_, capture2_;
  std::string capturePath1_, capturePath2_;

  std::vector<uint8_t> rx_;
  size_t rxFill_ = 0;
  long recordStart_ = -1;
  long expectedLength_ = -1;
  int32_t byteTotal_ = 0;
  int records_ = 0;

  uint8_t cur_ = kStepEnd;
  bool idle_ = true;
  int stepTimeout_ = 0;
  int stepTicks_ = 0;
  int sessionLimit_ = 0;
  int sessionTicks_ = 0;
  int result_ = 0;
  uint8_t codes_[kStepCount];
  uint32_t durations_[kStepCount];
  uint8_t index_ = 255;
  bool abort_ = false;

  uint8_t blockAckMode_ = 0;
  uint8_t replyAckMode_ = 0;
  uint8_t ack_[2] = {6, 13};
  uint8_t nak_[2] = {21, 13};
  int ackLength_ = 1;
  int nakLength_ = 1;

  int16_t firstBlockAddress_ = 0;
  int16_t previousAddress_ = 0;
  int32_t lastBlockAddress_ = -1;
  RequestRecord request_;

  std::vector<std::string> hexRecords_;
  size_t currentRecord_ = 0;
  size_t recordSent_ = 0;          // characters of the current record already written
  uint16_t expectedAddress_ = 0;   // where the next record should start
  uint16_t hexStartAddress_ = 0;

  std::vector<uint8_t> payload_;
  size_t payloadSent_ = 0;

  std::vector<uint8_t> tx_;
  size_t txLength_ = 0;
  size_t txSent_ = 0;
  // A send step stops here and the next send step goes on from it (the clearing before a
  // command and the pause after it); 0 when the text goes in one step.
  size_t txBreak_ = 0;
  // The send step running has written some of its text and not yet its end.
  bool sendOpen_ = false;
  // The transaction sends the escape: cut short, its characters went to the far end.
  bool sendIsEscape_ = false;
  // See LineMayHoldCutCommand.
  bool lineMayHoldCut_ = false;
  // A Hayes modem on a port that makes and takes data calls (port kinds 0 and 17).
  bool modemGoesOnline_ = false;
  // See ModemMayBeOnline.
  bool modemMayBeOnline_ = false;

  ModemReplyParser modemReply_;
  PadReplyParser padReply_;
  ListReplyMatcher listReply_;
  HexTextWatcher hexEndWatcher_;
  int retryCount_ = 0;

  CommandList* list_ = nullptr;
  size_t listIndex_ = 0;

  int interCharMs_ = 0;
  int changeOverCount_ = 0;
  int delayAfterChangeOverMs_ = 0;

  int noReplyCount_ = 0;
  bool inReceiver_ = false;  // re-entry guard of the long receivers
  TransferReceiveState transfer_;
  HexRecordAssembler hexAssembler_;
};

}  // namespace dh
