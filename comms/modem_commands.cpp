// The command transactions of the engine: modem commands, raw PAD commands, the escape
// to command mode and the GSM modem's list commands.
#include <algorithm>
#include <cstring>

#include "comms/frame_codecs.h"
#include "comms/serial_comms.h"
#include "platform/context.h"

namespace dh {

namespace {
void SetTable(uint8_t* codes, uint32_t* durations, std::initializer_list<std::pair<uint8_t, uint32_t>> steps) {
  int i = 0;
  for (const auto& s : steps) {
    codes[i] = s.first;
    durations[i] = s.second;
    ++i;
  }
}
}  // namespace

void CSerialComms::ResetForCommand(int timeoutSeconds) {
  FreeHexRecords();
  stepTimeout_ = (1000 / tickPeriodMs_) * timeoutSeconds;
  stepTicks_ = 0;
  retryCount_ = 0;
  ResetReceiveState();
  FlushInput();
  result_ = kResultOk;
  ResetAckChars();
  if (port_) port_->ClearError();
  CloseCaptureFiles();
  ResetSteps();
  replyAckMode_ = blockAckMode_ = 0;
  list_ = nullptr;
}

void CSerialComms::BeginCommandTransaction(size_t clearLength) {
  if (clearLength > 0) {
    // The clearing goes at once, the command after it at the command's own pace.
    interCharMs_ = 0;
    changeOverCount_ = int(clearLength);
    delayAfterChangeOverMs_ = 10;
  } else {
    interCharMs_ = 10;
    changeOverCount_ = 1000;
    delayAfterChangeOverMs_ = 1500;
  }
  BeginTransaction();
}

std::string CSerialComms::TakeLineClear() {
  // A modem that may be online would pass the clearing to the far end: it waits for the
  // first command after the escape or the hang-up.
  if (!lineMayHoldCut_ || modemMayBeOnline_) return {};
  lineMayHoldCut_ = false;
  return LineClearText();
}

void CSerialComms::StartModemCommand(const std::string& text, int timeoutSeconds, int trailingDelayMs) {
  modemRetried_ = false;
  progress_ = true;
  writeFailures_ = 0;
  ResetForCommand(timeoutSeconds);
  // A dial may bring a call up: from its first character on, what follows may be the far
  // end's.
  if (MayBringCallUp(text)) NoteModemMayBeOnline();
  // What a send cut short left on the line is cleared first; the modem's answer to the
  // clearing is read away in the pause before the command.
  const std::string clear = TakeLineClear();
  ProgressBegin(int(clear.size() + text.size()));
  if (clear.empty()) {
    SetTable(codes_, durations_, {{kStepDelay, 0}, {kStepSend, 0}, {kStepModemReply, 0}});
  } else {
    SetTable(codes_, durations_, {{kStepSend, 0}, {kStepDelay, kLineClearSettleMs}, {kStepSend, 0}, {kStepModemReply, 0}});
  }
  if (trailingDelayMs > 0) {
    const int after = clear.empty() ? 3 : 4;
    codes_[after] = kStepDelay;
    durations_[after] = uint32_t(trailingDelayMs);
  }
  if (LoadTransmit(clear + text, true)) {
    txBreak_ = clear.size();
  } else {
    ResetSteps();
    result_ = kResultCheck;
    if (!clear.empty()) lineMayHoldCut_ = true;  // nothing went
  }
  // A modem with echo on sends the line back first (without the CR that ends it).
  modemReply_.Reset(!text.empty() && text.back() == '\r' ? text.substr(0, text.size() - 1) : text);
  BeginCommandTransaction(clear.size());
}

void CSerialComms::StartRawCommand(const std::string& text, int timeoutSeconds, bool addCr) {
  progress_ = false;
  ResetForCommand(timeoutSeconds);
  SetTable(codes_, durations_, {{kStepDelay, 750}, {kStepSend, 0}, {kStepPadReply, 0}});
  // The text goes as it is: a CR is added only when asked for.
  txSent_ = 0;
  if (!LoadTransmit(text, addCr)) {
    ResetSteps();
    result_ = kResultCheck;
  }
  padReply_.Reset();
  BeginCommandTransaction();
}

void CSerialComms::SendEscape(bool noGap) {
  FreeHexRecords();
  progress_ = true;
  ProgressBegin(3);
  // Its own time-out: one left over from an earlier transaction (none at all on a fresh
  // engine) could end the escape before its first character.
  stepTimeout_ = (1000 / tickPeriodMs_) * kEscapeTimeoutSeconds;
  stepTicks_ = 0;
  retryCount_ = 0;
  ResetReceiveState();
  result_ = kResultOk;
  CloseCaptureFiles();
  ResetSteps();
  list_ = nullptr;
  SetTable(codes_, durations_, {{kStepDelay, kEscapeGuardMs}, {kStepSend, 0}, {kStepDelay, kEscapeGuardMs}});
  sendIsEscape_ = true;
  LoadTransmit("+++", false);
  interCharMs_ = noGap ? 0 : kEscapeCharMs;
  changeOverCount_ = 1000;
  delayAfterChangeOverMs_ = 1500;
  BeginTransaction();
}

void CSerialComms::StartDtrHangUp() {
  progress_ = false;
  ResetForCommand(kEscapeTimeoutSeconds);
  RaiseDtr();  // a pause still running ends here: this one starts afresh
  SetTable(codes_, durations_, {{kStepDelay, uint32_t(kDtrDropMs)}});
  BeginTransaction();
  DropDtr();  // the delay ends with the pause
}

void CSerialComms::StartModemReset(bool escapeNoGap) {
  progress_ = false;
  // The close may come in the middle of a command: "ATZ" joined onto its start could be
  // run as part of it.
  const std::string clear = LineClearText();
  lineMayHoldCut_ = false;
  if (modemMayBeOnline_) {
    // The escape first, with the silence it needs on either side; the clearing and the
    // reset only once the modem takes commands again.
    ResetForCommand(kEscapeTimeoutSeconds);
    SetTable(codes_, durations_,
             {{kStepDelay, kEscapeGuardMs},
              {kStepSend, 0},
              {kStepDelay, kEscapeGuardMs},
              {kStepSend, 0},
              {kStepDelay, kModemResetSettleMs}});
    LoadTransmit("+++" + clear + "ATZ\r", false);
    txBreak_ = 3;
    sendIsEscape_ = true;
    // The escape's characters at their pace; from the last of them on, none.
    interCharMs_ = escapeNoGap ? 0 : kEscapeCharMs;
    changeOverCount_ = 2;
    delayAfterChangeOverMs_ = 0;
    BeginTransaction();
    return;
  }
  ResetForCommand(kEscapeTimeoutSeconds);
  SetTable(codes_, durations_, {{kStepSend, 0}, {kStepDelay, kModemResetSettleMs}});
  LoadTransmit(clear + "ATZ\r", false);
  interCharMs_ = 0;
  changeOverCount_ = int(clear.size());
  delayAfterChangeOverMs_ = kModemResetCharMs;
  BeginTransaction();
}

std::string LineTakeBackText() { return char(kEsc) + std::string(size_t(kLineClearBackspaces), '\b'); }

std::string LineClearText() { return LineTakeBackText() + '\r'; }

void CSerialComms::StartLineClear() {
  progress_ = false;
  ResetForCommand(kEscapeTimeoutSeconds);
  SetTable(codes_, durations_, {{kStepSend, 0}, {kStepDelay, kLineClearSettleMs}});
  if (modemMayBeOnline_) {
    // Not the far end's: the clearing waits for the first command after an escape.
    LoadTransmit("", false);
  } else {
    lineMayHoldCut_ = false;  // unless this is cut short in its turn
    LoadTransmit(LineClearText(), false);
  }
  interCharMs_ = 0;
  changeOverCount_ = 1000;
  delayAfterChangeOverMs_ = 0;
  BeginTransaction();
}

void CSerialComms::DropDtr() {
  if (!port_) return;
  port_->SetDtr(false);
  modemMayBeOnline_ = false;  // the modem hangs up
  dtrDown_ = true;
  dtrUpDueMs_ = Ctx().SteadyMs() + kDtrDropMs;
  ScheduleWake(kDtrDropMs);
}

void CSerialComms::RaiseDtr() {
  if (!dtrDown_) return;
  dtrDown_ = false;
  if (!port_) return;
  port_->Configure(LineBaud(baud_), frameType_);
  port_->SetDtr(true);
}

void CSerialComms::StartMessageListCommand(const std::string& text, int timeoutSeconds, int leadingDelayMs) {
  modemRetried_ = false;
  progress_ = true;
  writeFailures_ = 0;
  ResetForCommand(timeoutSeconds);
  const std::string clear = TakeLineClear();
  ProgressBegin(int(clear.size() + text.size()));
  if (!RecreateCaptureFiles(false)) {
    result_ = kResultCaptureFile;
    if (!clear.empty()) lineMayHoldCut_ = true;  // nothing went
  } else {
    // The clearing's answer is read away in the pause before the command (the leading
    // delay, when it is the longer).
    const uint32_t lead = uint32_t(leadingDelayMs > 0 ? leadingDelayMs : 0);
    if (clear.empty()) {
      SetTable(codes_, durations_, {{kStepDelay, lead}, {kStepSend, 0}, {kStepMessageList, 0}});
    } else {
      SetTable(codes_, durations_,
               {{kStepSend, 0}, {kStepDelay, std::max(lead, kLineClearSettleMs)}, {kStepSend, 0}, {kStepMessageList, 0}});
    }
    if (LoadTransmit(clear + text, true)) {
      txBreak_ = clear.size();
    } else {
      ResetSteps();
      result_ = kResultCheck;
      if (!clear.empty()) lineMayHoldCut_ = true;
    }
  }
  modemReply_.Reset();
  BeginCommandTransaction(clear.size());
}

void CSerialComms::StartMessageBody(const std::string& text, int timeoutSeconds, int leadingDelayMs) {
  modemRetried_ = false;
  progress_ = true;
  ProgressBegin(int(text.size()));
  writeFailures_ = 0;
  ResetForCommand(timeoutSeconds);
  // The message entry "AT+CMGS" opened is this text's to finish: until its Ctrl-Z has
  // gone, the modem's line is not a command line, and a body that stops short (or never
  // starts) leaves it so for the next command to clear.
  lineMayHoldCut_ = false;
  if (!RecreateCaptureFiles(false)) {
    result_ = kResultCaptureFile;
    lineMayHoldCut_ = true;
  } else {
    SetTable(codes_, durations_,
             {{kStepDelay, uint32_t(leadingDelayMs > 0 ? leadingDelayMs : 0)}, {kStepSend, 0}, {kStepMessageList, 0}});
    if (LoadTransmit(text, true)) {
      sendOpen_ = true;
    } else {
      ResetSteps();
      result_ = kResultCheck;
      lineMayHoldCut_ = true;
    }
  }
  modemReply_.Reset();
  BeginCommandTransaction();
}

}  // namespace dh
