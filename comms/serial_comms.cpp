// The transaction machine: starting requests, moving from step to step, the tick with its
// time-outs, list transactions and listen mode.
#include "comms/serial_comms.h"

#include <algorithm>
#include <cstring>

#include "comms/frame_codecs.h"
#include "platform/context.h"

namespace dh {

CSerialComms::CSerialComms(int sessionLimitSeconds) : rx_(kRxBufferSize, 0), tx_(kTxBufferSize, 0) {
  SetSessionLimitSeconds(sessionLimitSeconds);
  ResetSteps();
}

CSerialComms::~CSerialComms() {
  FreeHexRecords();
  CloseCaptureFiles();
  if (port_ && port_->IsOpen()) {
    FlushInput();
    port_->Purge();
  }
  ClosePort();
}

void CSerialComms::ResetSteps() {
  // A transaction replaced in the middle of its send leaves what it sent on the line.
  NoteCutSend();
  sendIsEscape_ = false;
  std::fill(std::begin(codes_), std::end(codes_), uint8_t(kStepEnd));
  std::fill(std::begin(durations_), std::end(durations_), 0u);
  cur_ = kStepEnd;
  idle_ = true;
  index_ = 255;
}

void CSerialComms::ResetAckChars() {
  ack_[0] = kAck;
  ack_[1] = kCr;
  nak_[0] = kNak;
  nak_[1] = kCr;
  ackLength_ = crMode_ ? 2 : 1;
  nakLength_ = crMode_ ? 2 : 1;
  abort_ = false;
  sessionTicks_ = 0;
}

bool CSerialComms::RequestTransferAbort() {
  if (replyAckMode_ != 0 || blockAckMode_ != 0) {
    ack_[0] = 't';
    nak_[0] = 't';
    abort_ = true;
  }
  return abort_;
}

uint8_t CSerialComms::SetCrMode(uint8_t mode) {
  const uint8_t previous = crMode_;
  crMode_ = mode;
  return previous;
}

void CSerialComms::ReplaceStepCode(uint8_t oldCode, uint8_t newCode) {
  for (uint8_t& c : codes_)
    if (c == oldCode) c = newCode;
}

int CSerialComms::CheckStepTime(int ticks) {
  const int64_t limit = ticks >= 0 ? int64_t(ticks) * tickPeriodMs_ / 1000
                                   : 4 * (int64_t(stepTimeout_) * tickPeriodMs_ / 1000);
  if (Ctx().UtcNow() <= stepStart_ + limit) return 1;
  ForceStepTimeout();
  return 0;
}

uint8_t CSerialComms::NextCode() const {
  const int next = index_ == 255 ? 0 : index_ + 1;
  return next < kStepCount ? codes_[next] : uint8_t(kStepEnd);
}

void CSerialComms::ResetReceiveState() {
  recordStart_ = -1;
  rxFill_ = 0;
  expectedLength_ = -1;
  records_ = 0;
  byteTotal_ = 0;
  hexEndWatcher_.Reset();
  transfer_.Reset();
  hexAssembler_.Reset();
}

bool CSerialComms::LoadTransmit(const std::string& text, bool addCr) {
  const bool cr = addCr && (text.empty() || text.back() != '\r');
  const size_t n = text.size() + (cr ? 1 : 0);
  txSent_ = 0;
  txBreak_ = 0;
  if (n > kTxBufferSize - 1) {
    txLength_ = 0;
    return false;
  }
  if (!text.empty()) std::memcpy(tx_.data(), text.data(), text.size());
  if (cr) tx_[text.size()] = kCr;
  txLength_ = n;
  return true;
}

void CSerialComms::NoteCutSend() {
  if (sendOpen_ && !sendIsEscape_) lineMayHoldCut_ = true;
  sendOpen_ = false;
}

void CSerialComms::BeginTransaction() {
  idle_ = false;
  charDueMs_ = -1;
  RaiseDtrWhenDue();
  // DTR still off for its pause, or a port just opened and still settling: the
  // transaction opens with the rest of that time.
  const int64_t now = Ctx().SteadyMs();
  const int64_t lineReadyMs = std::max(dtrDown_ ? dtrUpDueMs_ : 0, settleDueMs_);
  if (lineReadyMs > now && codes_[kStepCount - 1] == kStepEnd) {
    std::copy_backward(codes_, codes_ + kStepCount - 1, codes_ + kStepCount);
    std::copy_backward(durations_, durations_ + kStepCount - 1, durations_ + kStepCount);
    codes_[0] = kStepDelay;
    durations_[0] = uint32_t(lineReadyMs - now);
  }
  index_ = 255;
  EnablePolling();
  cur_ = codes_[0];
  NextStep();
  if (!inStep_) UpdateInputWatch();  // a step under way arms it when it is done
}

void CSerialComms::StartRequest(const std::string& command, uint8_t replyAckMode, uint8_t blockAckMode,
                                const RequestRecord& request, int16_t firstBlockAddress, int timeoutSeconds,
                                int progressTotal, int interCharMs, int leadingDelayMs, int changeOverCount,
                                int delayAfterChangeOverMs, bool reserved, bool keepCapture) {
  (void)reserved;
  // 1. Progress.
  progress_ = progressTotal != -1;
  if (progress_) ProgressBegin(progressTotal);
  // 2.
  interCharMs_ = interCharMs;
  changeOverCount_ = changeOverCount;
  delayAfterChangeOverMs_ = delayAfterChangeOverMs;
  writeFailures_ = 0;
  stepTicks_ = 0;
  retryCount_ = 0;
  lastBlockAddress_ = -1;
  // 3.
  stepTimeout_ = (1000 / tickPeriodMs_) * timeoutSeconds;
  ResetSteps();
  // 4.
  ResetReceiveState();
  FlushInput();
  result_ = kResultOk;
  FreeHexRecords();
  ResetAckChars();
  if (port_) port_->ClearError();
  firstBlockAddress_ = firstBlockAddress;
  expectedAddress_ = uint16_t(firstBlockAddress);  // until a record says otherwise
  // 5. Capture files.
  bool captureOk = true;
  if (!keepCapture) {
    CloseCaptureFiles();
    switch (request.type) {
      case 0: case 2: case 6: case 7: case 8: case 11: case 12: case 23:
        captureOk = RecreateCaptureFiles(true);
        break;
      default:
        break;
    }
  }
  // 6. The step table.
  payload_.clear();
  payloadSent_ = 0;
  std::vector<uint8_t> table;
  // A memory block (types 6-8) sends no command; a text given with one wakes the logger
  // and goes first, paced as the command text is, before the leading delay.
  const bool wakeText = !command.empty() && request.type >= 6 && request.type <= 8;
  if (wakeText) table.push_back(kStepSend);
  if (leadingDelayMs >= 1) table.push_back(kStepDelay);
  const int leadIndex = leadingDelayMs >= 1 ? (wakeText ? 1 : 0) : -1;
  bool sendsText = false;
  bool tooLong = false;
  bool knownType = true;
  size_t sohLength = 0;
  switch (request.type) {
    case 0: table.insert(table.end(), {kStepSend, kStepReceiveHex}); break;
    case 1:
      table.insert(table.end(), {kStepSend, kStepWaitMarker, kStepSendHexRecords});
      break;
    case 2:
      table.insert(table.end(), {kStepSend, kStepWaitMarker, kStepSendHexRecords, kStepReceiveHex});
      break;
    case 4:
      table.insert(table.end(), {kStepSend, kStepWaitMarker, kStepSendPayload});
      if (blockAckMode == 1) table.push_back(kStepAckNak);
      break;
    case 5: table.push_back(kStepSend); break;
    case 6: case 8: table.insert(table.end(), {kStepSendHexRecords, kStepHexAckReply}); break;
    case 7: table.insert(table.end(), {kStepSendHexRecords, kStepReceiveHex}); break;
    case 11: table.insert(table.end(), {kStepSend, kStepSohFrames}); break;
    case 12: table.insert(table.end(), {kStepSend, kStepSynBlocks}); break;
    case 14:
      table.insert(table.end(), {kStepSend, kStepWaitMarkerLate, kStepDelay, kStepSendPayload});
      break;
    case 15: break;
    case 23: table.insert(table.end(), {kStepSend, kStepEscFrame}); break;
    default: knownType = false; break;
  }
  if (table.size() > size_t(kStepCount - 1)) table.resize(kStepCount - 1);
  if (captureOk) {
    for (size_t i = 0; i < table.size(); ++i) codes_[i] = table[i];
    if (leadIndex >= 0) durations_[leadIndex] = uint32_t(leadingDelayMs);
    for (size_t i = 0; i < table.size(); ++i)
      if (table[i] == kStepDelay && int(i) != leadIndex) durations_[i] = 200;  // type 14's pause
  }
  switch (request.type) {
    case 1: case 2: case 6: case 7: case 8:
      BuildHexRecords(request.payload.data(), request.payload.size(), request.endRecord == 1,
                      request.startAddress, request.leadingByte);
      break;
    case 4: case 14:
      payload_ = request.payload;
      break;
    default:
      break;
  }
  // 7.
  request_ = request;
  blockAckMode_ = blockAckMode;
  replyAckMode_ = replyAckMode;
  // 8. The command text.
  sendsText = std::find(table.begin(), table.end(), uint8_t(kStepSend)) != table.end();
  if (sendsText) {
    if (request.type == 11) {
      sohLength = BuildSohFrame(reinterpret_cast<const uint8_t*>(command.data()), command.size());
      tooLong = sohLength == 0;
    } else {
      tooLong = !LoadTransmit(command, crMode_ != 0 && !wakeText);
    }
  }
  if (captureOk && (tooLong || !knownType)) {
    // A command that does not fit its buffer, or a request of a type the engine has no
    // steps for, is not sent: the transaction ends at the next tick as a check failure
    // rather than as a success that sent nothing.
    ResetSteps();
    result_ = kResultCheck;
  }
  if (!captureOk) result_ = kResultCaptureFile;
  // 9.
  BeginTransaction();
}

void CSerialComms::NextStep() {
  stepStart_ = Ctx().UtcNow();
  CancelWake();  // whatever the step before waited for is past
  if (cur_ == kStepEnd) return;
  if (cur_ == kStepDelay) {
    // The DTR pause may be over (not at a delay that opens the table).
    if (index_ != 255) RaiseDtrWhenDue();
    // A delay just ended: whatever came in meanwhile is not a reply.
    ResetReceiveState();
    FlushInput();
    result_ = kResultOk;
  }
  stepTicks_ = 0;
  retryCount_ = 0;
  records_ = 0;
  charDueMs_ = -1;
  const int next = index_ == 255 ? 0 : index_ + 1;
  const uint8_t code = next < kStepCount ? codes_[next] : uint8_t(kStepEnd);
  if (code == kStepDelay) StartDelay(int(durations_[next]));
  index_ = uint8_t(next < kStepCount ? next : kStepCount - 1);
  cur_ = code;
  if (cur_ != kStepDelay) PollStep();
}

void CSerialComms::StartDelay(int ms) {
  delayDeadlineMs_ = Ctx().SteadyMs() + ms;
  delayPassed_ = false;
  SetTimerPeriod(50);
  // The delay ends on the clock, not on whichever tick comes after it.
  ScheduleWake(ms > 0 ? ms : 1);
}

void CSerialComms::RestartTransaction() { BeginTransaction(); }

void CSerialComms::EndTransaction() {
  // Ended in the middle of a send (an abort, a time-out, the session limit): the modem
  // may hold the start of a command.
  NoteCutSend();
  idle_ = true;
  CancelWake();
  DisablePolling();
  CloseCaptureFiles();
  payload_.clear();
  ResetAckChars();
}

void CSerialComms::PollStep() {
  if (abort_ && replyAckMode_ != 1) {
    FlushInput();
    ForceStepTimeout();
    cur_ = kStepEnd;
    return;
  }
  switch (cur_) {
    case kStepSend:
    case kStepListSend:
      if (txLength_ - txSent_ > 2) FlushInput();
      SendStep();
      break;
    case kStepSendHexRecords:
      if (!(NextCode() == kStepHexAckReply && IsFinalEndRecord())) {
        FlushInput();
        SendStep();
      }
      break;
    case kStepWaitMarker:
    case kStepWaitMarkerLate: WaitForMarker(); break;
    case kStepReceiveHex:
      if (replyAckMode_ == 0)
        ReceiveHexText();
      else
        ReceiveHexRecordsAcked();
      break;
    case kStepRecordAck: WaitRecordAck(); break;
    case kStepModemReply: PollModemReply(); break;
    case kStepAckNak: WaitForAckNak(); break;
    case kStepListen: OnListenData(); break;
    case kStepHexAckRecord:
    case kStepHexAckReply: {
      ReceiveHexAck();
      // Resend rule: one tick short of the time-out, when the wait came from a record send.
      if ((cur_ == kStepHexAckRecord || cur_ == kStepHexAckReply) && stepTicks_ == stepTimeout_ - 1 &&
          index_ < kStepCount && codes_[index_] == kStepSendHexRecords && retryCount_ <= 3) {
        ++retryCount_;
        stepTicks_ = 0;
        if (cur_ == kStepHexAckReply && currentRecord_ < hexRecords_.size()) {
          const std::string& r = hexRecords_[currentRecord_];
          WritePort(reinterpret_cast<const uint8_t*>(r.data()), r.size(), progress_);
        }
      }
      break;
    }
    case kStepPadReply: PollPadReply(); break;
    case kStepListReply: PollListReply(); break;
    case kStepSohFrames: ReceiveSohFrames(); break;
    case kStepSynBlocks: ReceiveSynBlocks(); break;
    case kStepMessageList: PollMessageList(); break;
    case kStepEscFrame: ReceiveEscFrame(); break;
    default:
      if (NextCode() != kStepWaitMarker) FlushInput();
      SendStep();
      break;
  }
}

bool CSerialComms::IsFinalEndRecord() const {
  return currentRecord_ + 1 == hexRecords_.size() && request_.endRecord == 1 &&
         hexRecords_[currentRecord_].compare(0, 11, ":00000001FF") == 0;
}

void CSerialComms::SendStep() {
  switch (cur_) {
    case kStepSend:
    case kStepListSend: SendCommandText(); break;
    case kStepSendHexRecords: SendHexRecord(); break;
    case kStepSendPayload: SendPayloadChunk(); break;
    default: break;
  }
}

void CSerialComms::OnTick() {
  RaiseDtrWhenDue();
  if (idle_) {
    UpdateInputWatch();
    return;
  }
  inStep_ = true;
  timeoutForced_ = false;
  if (cur_ == kStepDelay && !delayPassed_) {
    if (Ctx().SteadyMs() >= delayDeadlineMs_) {
      delayPassed_ = true;
      SetTimerPeriod(tickPeriodMs_);
      NextStep();
    }
  } else {
    PollStep();
    ++stepTicks_;
    ++sessionTicks_;
  }
  AfterStep();
  inStep_ = false;
  UpdateInputWatch();
}

void CSerialComms::RunStepBetweenTicks() {
  if (idle_ || inStep_) return;
  inStep_ = true;
  timeoutForced_ = false;
  if (cur_ == kStepDelay && !delayPassed_) {
    const int64_t left = delayDeadlineMs_ - Ctx().SteadyMs();
    if (left > 0) {
      ScheduleWake(int(left));
    } else {
      delayPassed_ = true;
      SetTimerPeriod(tickPeriodMs_);
      NextStep();
    }
  } else if (cur_ == kStepSendPayload || cur_ == kStepSendHexRecords) {
    // These go a piece per tick: their pace is the tick's, whatever arrives meanwhile.
  } else {
    PollStep();
    // A step that gave up runs its time-out now, as the tick that found it would have.
    if (timeoutForced_ && stepTicks_ == stepTimeout_ - 1) ++stepTicks_;
  }
  if (timeoutForced_ || cur_ == kStepEnd) AfterStep();
  inStep_ = false;
  UpdateInputWatch();
}

void CSerialComms::OnWake() {
  RaiseDtrWhenDue();
  RunStepBetweenTicks();
}

void CSerialComms::OnBytesReady() {
  if (idle_ || inStep_ || (cur_ == kStepDelay && !delayPassed_)) {
    // Nobody reads now: the next tick looks again (a level-triggered watch would call
    // back at once, for ever).
    UnwatchInput();
    watching_ = false;
    return;
  }
  const uint64_t before = bytesRead_;
  RunStepBetweenTicks();
  if (bytesRead_ == before && watching_) {
    // Readable with nothing to read (a hang-up, a failed device, or a step that reads
    // nothing now): no busy loop, the watch rests until the next tick.
    UnwatchInput();
    watching_ = false;
  }
}

void CSerialComms::UpdateInputWatch() {
  const int fd = port_ && port_->IsOpen() ? port_->WatchableFd() : -1;
  const bool wanted = !idle_ && fd >= 0;
  if (wanted && !watching_) {
    watching_ = WatchInput(fd);
  } else if (!wanted && watching_) {
    UnwatchInput();
    watching_ = false;
  }
}

void CSerialComms::AfterStep() {
  if (stepTicks_ >= stepTimeout_ || sessionTicks_ >= sessionLimit_) {
    const bool session = sessionTicks_ >= sessionLimit_;
    if (cur_ == kStepListen) {
      OnListenTimeout();
    } else if (cur_ == kStepModemReply && !modemRetried_ && result_ != kResultNoCarrier) {
      // A modem that did not answer, or answered with a failure, gets the command once more.
      stepTicks_ = 0;
      txSent_ = 0;
      if (txBreak_ > 0) interCharMs_ = 0;  // a clearing before the command goes at once again
      modemRetried_ = true;
      modemReply_.Reset();
      RestartTransaction();
    } else if (cur_ == kStepReceiveHex && replyAckMode_ == 2 && retryCount_ < 4) {
      OnHexReceiveTimeout();
    } else {
      if (result_ == kResultOk && cur_ != kStepPadReply) {
        result_ = session ? kResultSessionLimit : kResultNoReply;
        if (cur_ == kStepModemReply) {
          result_ = kResultModemSilent;
          ++noReplyCount_;
        }
      }
      cur_ = kStepEnd;
    }
  }
  if (cur_ == kStepEnd) {
    if (abort_) result_ = kResultAborted;
    // An escape sent whole, with its silence after it: the modem takes commands again.
    if (sendIsEscape_ && result_ == kResultOk && txSent_ == txLength_) modemMayBeOnline_ = false;
    if (list_ && std::find(std::begin(codes_), std::end(codes_), uint8_t(kStepListSend)) != std::end(codes_)) {
      if ((result_ == kResultNoReply || result_ == kResultModemSilent) && listIndex_ < list_->size() &&
          (*list_)[listIndex_].tries > 0) {
        StartListNode(listIndex_);
        return;
      }
      if (result_ == kResultOk && listIndex_ + 1 < list_->size()) {
        StartListNode(listIndex_ + 1);
        return;
      }
    }
    OnScriptEnd();
  }
}

void CSerialComms::OnListenTimeout() {
  EndTransaction();
  stepTicks_ = stepTimeout_ + 1;
  result_ = kResultOk;
  ResetSteps();
  idle_ = true;
  index_ = 0;
  cur_ = kStepEnd;  // the tick that called this ends with OnScriptEnd
}

void CSerialComms::StartListTransaction(CommandList& list, size_t index) {
  if (index >= list.size()) {
    // Nothing to send (a list file that is missing or holds no command): no logger can
    // answer, and the caller hears so at once instead of waiting for an end that never
    // comes.
    list_ = nullptr;
    ResetSteps();
    idle_ = false;
    result_ = kResultNoReply;
    OnScriptEnd();
    return;
  }
  list_ = &list;
  StartListNode(index);
}

void CSerialComms::StartListNode(size_t index) {
  listIndex_ = index;
  if (!list_ || index >= list_->size()) return;
  CommandNode& node = (*list_)[index];
  --node.tries;
  const std::string reply = node.reply.value_or("");
  progress_ = true;
  ProgressBegin(int(node.command.size() + reply.size()));
  stepTimeout_ = (1000 / tickPeriodMs_) * node.timeoutSeconds;
  stepTicks_ = 0;
  retryCount_ = 0;
  ResetReceiveState();
  FlushInput();
  CloseCaptureFiles();
  FreeHexRecords();
  // Each node is a transaction of its own: the session limit bounds one node.
  ResetAckChars();
  if (port_) port_->ClearError();
  ResetSteps();
  result_ = kResultOk;
  // Each node goes out 750 ms after the one before it ended.
  codes_[0] = kStepDelay;
  durations_[0] = 750;
  codes_[1] = kStepListSend;
  if (node.reply) codes_[2] = kStepListReply;
  replyAckMode_ = 0;
  blockAckMode_ = 0;
  interCharMs_ = 0;
  changeOverCount_ = 0;
  delayAfterChangeOverMs_ = 0;
  writeFailures_ = 0;
  if (!LoadTransmit(node.command, false)) {
    ResetSteps();
    result_ = kResultCheck;
  }
  listReply_.Reset(reply);
  BeginTransaction();
}

void CSerialComms::StartListen(int seconds) {
  stepTicks_ = 0;
  idle_ = false;
  retryCount_ = 0;
  stepTimeout_ = (1000 / tickPeriodMs_) * seconds;
  FreeHexRecords();
  ResetReceiveState();
  result_ = kResultOk;
  ResetAckChars();
  if (port_) port_->ClearError();
  CloseCaptureFiles();
  payload_.clear();
  ResetSteps();
  idle_ = false;
  codes_[0] = kStepListen;
  index_ = 0;
  cur_ = kStepListen;
  list_ = nullptr;
  SetTimerPeriod(tickPeriodMs_);
  EnablePolling();
  stepStart_ = Ctx().UtcNow();
  // A listen alone leaves the modem as it was: only what the line brings meanwhile (a
  // ring, the modem's connect, a caller's bytes) says that a call may have come up.
  OnListenData();
}

void CSerialComms::BuildHexRecords(const uint8_t* data, size_t length, bool endRecord, uint16_t startAddress,
                                   uint8_t leadingByte) {
  hexRecords_ = BuildHexRecordTexts(data, length, endRecord, startAddress, leadingByte, crMode_ != 0);
  currentRecord_ = 0;
  hexStartAddress_ = startAddress;
  // The line time of a record, in ticks.
  if (baud_ > 0 && baud_ <= 946) stepTimeout_ += 946 / baud_;
}

void CSerialComms::FreeHexRecords() {
  hexRecords_.clear();
  currentRecord_ = 0;
}

size_t CSerialComms::BuildSohFrame(const uint8_t* payload, size_t length) {
  std::vector<uint8_t> frame;
  const size_t n = dh::BuildSohFrame(payload, length, frame);
  txSent_ = 0;
  if (n == 0 || n > kTxBufferSize) {
    txLength_ = 0;
    return 0;
  }
  std::memcpy(tx_.data(), frame.data(), n);
  txLength_ = n;
  txBreak_ = 0;
  return n;
}

}  // namespace dh
