// The command transactions of the engine: modem commands, raw PAD commands, the escape
// to command mode and the GSM modem's list commands.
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

void CSerialComms::BeginCommandTransaction() {
  interCharMs_ = 10;
  changeOverCount_ = 1000;
  delayAfterChangeOverMs_ = 1500;
  BeginTransaction();
}

void CSerialComms::StartModemCommand(const std::string& text, int timeoutSeconds, int trailingDelayMs) {
  modemRetried_ = false;
  progress_ = true;
  ProgressBegin(int(text.size()));
  writeFailures_ = 0;
  ResetForCommand(timeoutSeconds);
  SetTable(codes_, durations_, {{kStepDelay, 0}, {kStepSend, 0}, {kStepModemReply, 0}});
  if (trailingDelayMs > 0) {
    codes_[3] = kStepDelay;
    durations_[3] = uint32_t(trailingDelayMs);
  }
  if (!LoadTransmit(text, true)) {
    ResetSteps();
    result_ = kResultCheck;
  }
  // A modem with echo on sends the line back first (without the CR that ends it).
  modemReply_.Reset(!text.empty() && text.back() == '\r' ? text.substr(0, text.size() - 1) : text);
  BeginCommandTransaction();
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
  SetTable(codes_, durations_, {{kStepDelay, 1500}, {kStepSend, 0}, {kStepDelay, 1500}});
  LoadTransmit("+++", false);
  interCharMs_ = noGap ? 0 : 400;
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

void CSerialComms::StartModemReset() {
  progress_ = false;
  ResetForCommand(kEscapeTimeoutSeconds);
  SetTable(codes_, durations_, {{kStepSend, 0}, {kStepDelay, kModemResetSettleMs}});
  // The close may come in the middle of a command: "ATZ" joined onto its start could be
  // run as part of it.
  const std::string takeBack = LineTakeBackText();
  LoadTransmit(takeBack + "ATZ\r", false);
  interCharMs_ = 0;
  changeOverCount_ = int(takeBack.size());
  delayAfterChangeOverMs_ = kModemResetCharMs;
  BeginTransaction();
}

std::string LineTakeBackText() { return char(kEsc) + std::string(size_t(kLineClearBackspaces), '\b'); }

std::string LineClearText() { return LineTakeBackText() + '\r'; }

void CSerialComms::StartLineClear() {
  progress_ = false;
  ResetForCommand(kEscapeTimeoutSeconds);
  SetTable(codes_, durations_, {{kStepSend, 0}, {kStepDelay, kLineClearSettleMs}});
  LoadTransmit(LineClearText(), false);
  interCharMs_ = 0;
  changeOverCount_ = 1000;
  delayAfterChangeOverMs_ = 0;
  BeginTransaction();
}

void CSerialComms::DropDtr() {
  if (!port_) return;
  port_->SetDtr(false);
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
  ProgressBegin(int(text.size()));
  writeFailures_ = 0;
  ResetForCommand(timeoutSeconds);
  if (!RecreateCaptureFiles(false)) {
    result_ = kResultCaptureFile;
  } else {
    SetTable(codes_, durations_,
             {{kStepDelay, uint32_t(leadingDelayMs > 0 ? leadingDelayMs : 0)}, {kStepSend, 0}, {kStepMessageList, 0}});
    if (!LoadTransmit(text, true)) {
      ResetSteps();
      result_ = kResultCheck;
    }
  }
  modemReply_.Reset();
  BeginCommandTransaction();
}

}  // namespace dh
