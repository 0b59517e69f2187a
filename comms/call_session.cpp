// The call session: building scripts and running them code by code.
#include "comms/call_session.h"

#include <algorithm>
#include <cstdio>

#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_types.h"
#include "core/retry_bound.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {
namespace {

// Configuration field 47: the four waits in seconds.
int ConfigWait(int which) {
  return int(Config().GetRecord().I32(FieldPos(47) + 4 * size_t(which)));
}
int DialWaitW1() { return ConfigWait(0); }
int PadWaitW2() { return ConfigWait(1); }
int WakeWaitW3() { return ConfigWait(2); }
int DialWaitW4() { return ConfigWait(3); }

// Field 51: the paging line and service.
constexpr size_t kPagingNumber = 0;
constexpr size_t kPagingNumberSize = 31;
constexpr size_t kPagingMessage = 31;
constexpr size_t kPagingMessageSize = 51;
constexpr size_t kPagingBaudCode = 82;
constexpr size_t kPagingFrameType = 83;
constexpr size_t kPagingInitTexts = 84;
constexpr size_t kPagingInitSize = 39;
constexpr size_t kPagingDialWait = 2580;
constexpr size_t kPagingWait = 2584;

// Field 38: one 42-byte modem entry per port.
constexpr size_t kModemEntrySize = 42;
constexpr size_t kModemEscapeFlag = 40;
constexpr size_t kModemPrefixFlag = 41;
// Field 91: one 31-byte entry per port: a switch and a service centre text.
constexpr size_t kCentreEntrySize = 31;
// Field 35: the four outstation list paths.
constexpr size_t kOutstationPaths = 10;
constexpr size_t kOutstationPathSize = 128;
// Field 26: the value handed with the outstation list.
constexpr size_t kOutstationValue = 16;

bool ValidSlot(int slot) { return slot >= 0 && slot < cfg::kPortSlots; }

uint8_t ModemEntryByte(int slot, size_t byte) {
  if (!ValidSlot(slot)) return 0;
  return Config().GetRecord().U8(cfg::kModemTable + kModemEntrySize * size_t(slot) + byte);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The largest modem listing or reply read back from a capture file.
constexpr int64_t kMaxCaptureRead = 1 << 20;

bool ReadCaptured(const std::string& path, std::string& out) {
  const int64_t length = GetFileLength(path);
  if (length <= 0 || length > kMaxCaptureRead) return false;
  return ReadWholeFile(path, size_t(kMaxCaptureRead), out) == kCauseNone;
}

}  // namespace

int64_t GetFileLength(const std::string& path) {
  const std::vector<FoundFile> found = FindFiles(path);
  for (const FoundFile& f : found)
    if (!f.isFolder) return f.size;
  return 0;
}

CCallSessionWnd::CCallSessionWnd(int portSlot, uint8_t portType, int baudRate, uint8_t pulseDialling,
                                 const std::string& initText, const std::string& dataFolder, int autoAnswer)
    : CSerialCommsWnd(portSlot, PortKindOf(portType)),
      portSlot_(int16_t(portSlot)),
      portType_(portType),
      portKind_(PortKindOf(portType)),
      baudRate_(baudRate),
      pulseDialling_(pulseDialling),
      dataFolder_(dataFolder),
      autoAnswer_(autoAnswer),
      initText_(initText) {
  script_.fill(kCodeEnd);
  const ConfigRecord& r = Config().GetRecord();
  const size_t f51 = FieldPos(51);
  pagingBaud_ = BaudCodeToRate(r.U8(f51 + kPagingBaudCode));
  pagingFrameType_ = r.U8(f51 + kPagingFrameType);
  if (ValidSlot(portSlot)) pagingInitText_ = r.Text(f51 + kPagingInitTexts + kPagingInitSize * size_t(portSlot), kPagingInitSize);
  const std::string message = r.Text(f51 + kPagingMessage, kPagingMessageSize);
  if (!message.empty()) pagingMessage_ = message;
}

namespace {
bool IsModemKind(uint8_t portKind) { return portKind == 0 || portKind == 17; }
}  // namespace

CCallSessionWnd::~CCallSessionWnd() {
  // An owner that closes without the closing reset (StartClosingReset) still leaves the
  // modem reset, or hung up by DTR where a call may be up (ResetModemAtOnce); nothing
  // waits here, the window thread may be the one closing. The port is
  // closed straight after, without the purge of the last close, which would throw the
  // reset away before it left (the line has no flow control: it drains at once).
  if (closingReset_ == ClosingReset::kNone && IsModemKind(portKind_) && IsPortOpen()) {
    ResetModemAtOnce();
    ClosePort();
  }
}

bool CCallSessionWnd::StartClosingReset() {
  if (closingReset_ != ClosingReset::kNone || !IsModemKind(portKind_) || !IsPortOpen()) return false;
  closingReset_ = ClosingReset::kRunning;
  // A call may be up: the reset escapes first, with the port's own escape pacing.
  StartModemReset(ModemEntryByte(portSlot_, kModemEscapeFlag) != 0);
  return true;
}

void CCallSessionWnd::SendAT() {
  asideCommand_ = true;
  CLoggerLink::SendAT();
}

int CCallSessionWnd::OpenLinePort() { return OpenPort(portSlot_, baudRate_); }

void CCallSessionWnd::StartSession() {
  channelState_ = 1;
  attachedCall_ = nullptr;
  ClearScript();
  openResult_ = (portKind_ == 11 || portKind_ == 12 || portKind_ == 13) ? -1 : OpenLinePort();
  if (openResult_ != 0) {
    channelState_ = 255;
    return;
  }
  NoteModemMayBeOnline();
  // A modem keeps what an earlier run typed before it was killed: its command line is
  // cleared before the first command, so that nothing is joined onto it. A modem that may
  // still be online is brought to its command state first: the clearing would otherwise
  // go to the far end.
  int p = 0;
  switch (portType_) {
    case 0:
    case 17:
      FillScript({kCodeEscape, kCodeClearLine, kCodeReset, kCodeAnswer, kCodeSaveProfile, kCodeReady});
      break;
    case 9:
    case 20:
      p = Put(0, kCodeClearLine);
      p = Put(p, kCodeVerbose);
      p = AppendSmsCentreQuery(p);
      FillScript({kCodeSmsFormat, kCodeSaveProfile, kCodeReady}, p);
      break;
    case 10:
      FillScript({kCodeEscape, kCodeClearLine, kCodeReset, kCodeAnswer, kCodeVerbose});
      p = AppendSmsCentreQuery(5);
      FillScript({kCodeSmsFormat, kCodeSaveProfile, kCodeReady}, p);
      break;
    default:
      channelState_ = 3;
      return;
  }
  RunScript();
}

void CCallSessionWnd::FillScript(std::initializer_list<int8_t> codes, int from) {
  for (int8_t c : codes) from = Put(from, c);
}

int CCallSessionWnd::Put(int position, int8_t code) {
  if (position < 0 || position >= kScriptSize) return position;
  script_[size_t(position)] = code;
  return position + 1;
}

int CCallSessionWnd::AppendSmsCentreQuery(int position) {
  if (ValidSlot(portSlot_)) {
    const size_t at = FieldPos(91) + kCentreEntrySize * size_t(portSlot_);
    const ConfigRecord& r = Config().GetRecord();
    if (r.U8(at) != 0) {
      if (!smsCentre_) smsCentre_ = r.Text(at + 1, kCentreEntrySize - 1);
      return position;
    }
  }
  return Put(position, kCodeQueryCentre);
}

int CCallSessionWnd::BuildCallScript(uint8_t callType, bool outstation, bool withGsmPart) {
  ClearScript();
  callState_ = 2;
  hangUpState_ = 0;
  dtrHangUpTried_ = false;
  stepRetries_ = 0;
  if (outstation) return AppendOutstationList(0);
  int p = 0;
  auto plainDial = [&] {
    for (int8_t c : {kCodeReset, kCodeAnswer, kCodeCarrierWait, kCodeModemInit, kCodeDial}) p = Put(p, c);
  };
  switch (portKind_) {
    case 0:
      if (callType == kCallWakeByRinging) {
        for (int8_t c : {kCodeEscape, kCodeReset, kCodeAnswer, kCodeWakeCarrierWait, kCodeModemInit, kCodeDialSecond,
                         kCodeEscape, kCodeHangUp, kCodeAnswer, kCodeWakeWait})
          p = Put(p, c);
      } else if (callType == kCallWakeByPaging) {
        for (int8_t c : {kCodeEscape, kCodeReset, kCodeAnswer, kCodeWakeCarrierWait, kCodePagingInit, kCodeDialPaging})
          p = Put(p, c);
        p = AppendPagingMessage(p);
        for (int8_t c : {kCodeEscape, kCodeHangUp, kCodeAnswer, kCodePagingWait}) p = Put(p, c);
      }
      plainDial();
      break;
    case 17:
      plainDial();
      break;
    case 8:
      for (int8_t c : {kCodePadLine, kCodePadEscape, kCodePadClear, kCodeConfigurePad, kCodePadCall, kCodeCallLine})
        p = Put(p, c);
      break;
    case 9:
      if (withGsmPart) {
        p = Put(p, kCodeVerbose);
        p = AppendSmsCentreQuery(p);
        p = Put(p, kCodeSmsFormat);
      }
      break;
    case 11:
    case 12:
    case 13:
      p = Put(p, kCodeNoModemStart);
      break;
    default:
      break;
  }
  return p;
}

int CCallSessionWnd::AppendHangUp(int position) {
  switch (portKind_) {
    case 0:
    case 17:
      for (int8_t c : {kCodeEscape, kCodeHangUp, kCodeAnswer}) position = Put(position, c);
      break;
    case 8:
      for (int8_t c : {kCodePadLine, kCodePadEscape, kCodePadClear, kCodeCallLine}) position = Put(position, c);
      break;
    case 11:
    case 12:
    case 13:
      position = Put(position, kCodeNoModemEnd);
      break;
    default:
      break;
  }
  return position;
}

int CCallSessionWnd::AppendOutstationList(int position) {
  commandList_.clear();
  int n = 0;
  if (attachedCall_ && std::sscanf(attachedCall_->LoggerId.c_str(), "KLT %d", &n) == 1 && n >= 1 && n <= 4) {
    const ConfigRecord& r = Config().GetRecord();
    const std::string path =
        r.Text(FieldPos(35) + kOutstationPaths + kOutstationPathSize * size_t(n - 1), kOutstationPathSize);
    const int value = r.I32(FieldPos(26) + kOutstationValue);
    if (!path.empty()) commandList_ = LoadLoggerIdList(path, value);
  }
  if (commandList_.empty()) {
    script_.fill(kCodeEnd);
    return 0;
  }
  return Put(position, kCodeOutstationList);
}

int CCallSessionWnd::AppendPagingMessage(int position) {
  commandList_.clear();
  if (attachedCall_) commandList_ = BuildIdCommandList(attachedCall_->SecondNumber, pagingMessage_);
  if (commandList_.empty()) return position;
  return Put(position, kCodePagingList);
}

void CCallSessionWnd::InsertCode(int8_t code) {
  if (insertPosition_ < 0 || insertPosition_ >= kScriptSize) return;
  for (int i = kScriptSize - 1; i > insertPosition_; --i) script_[size_t(i)] = script_[size_t(i - 1)];
  script_[size_t(insertPosition_)] = code;
  ++insertPosition_;
}

void CCallSessionWnd::ClearScript() {
  script_.fill(kCodeEnd);
  scriptIndex_ = -1;
  insertPosition_ = -1;
}

void CCallSessionWnd::SetLineParams(int baud, uint8_t crMode, uint8_t frameType, bool dropDtr) {
  SetPortParams(baud, crMode, frameType, dropDtr);
  ShowStatusNumber(baud);
}

void CCallSessionWnd::SendPadClear() {
  RequestRecord request;
  request.type = 5;
  StartRequest("BYEBYE-BYE", 0, 0, request, 0, 2, -1, 250, 1500, 1000, 1500, false, false);
}

void CCallSessionWnd::RunScript() {
  if (scriptIndex_ >= 0 && script_[size_t(scriptIndex_)] == kCodeDownload && downloadedBytes_ > 0)
    archiveWritePending_ = 1;
  RetryFailedStep();
  // The index is a signed byte: after place 127 it wraps, the script is cleared and the
  // next code run is place 0, an end. So the loop ends within 130 rounds.
  for (int round = 0; round < 2 * kScriptSize; ++round) {
    scriptIndex_ = int8_t(scriptIndex_ + 1);
    if (scriptIndex_ < 0) {
      script_.fill(kCodeEnd);
      scriptIndex_ = -1;
      insertPosition_ = -1;
      continue;
    }
    const int code = script_[size_t(scriptIndex_)];
    bool cont = false;
    if (OnScriptStep(code, cont) != 0) {
      if (!cont) return;
      continue;
    }
    if (!RunSessionCode(code)) return;
  }
}

void CCallSessionWnd::ShowText(int number) {
  statusText_ = Txt(number);
  if (statusText_.size() >= kStatusTextSize) statusText_.resize(kStatusTextSize - 1);
  ShowStatusText(statusText_);
}

int64_t CCallSessionWnd::RemainingWaitMs(int64_t totalSeconds, int64_t firstSeconds) {
  const int64_t e = Config().MakeLocalTimeStamp(nullptr, 0) - lastDialStart_;
  int64_t wait = totalSeconds - e;
  if (e > firstSeconds) wait -= e - firstSeconds;
  return wait <= 0 ? 1 : wait * 1000;
}

void CCallSessionWnd::DialWithWait(const std::string& number, int waitSeconds, bool longWait) {
  const std::string prefix = Config().GetRecord().Text(FieldPos(31), FieldSize(31));
  lastDialStart_ = Config().MakeLocalTimeStamp(nullptr, 0);
  DialNumber(number, prefix, pulseDialling_ != 0, ModemEntryByte(portSlot_, kModemPrefixFlag) != 0, waitSeconds,
             waitSeconds, longWait);
}

bool CCallSessionWnd::RunSessionCode(int code) {
  const ConfigRecord& r = Config().GetRecord();
  const size_t f51 = FieldPos(51);
  CallEntry* call = attachedCall_;
  auto showWithNumber = [&](const std::string& number) {
    statusText_ = std::string(Txt(469)) + " : " + number;
    if (statusText_.size() >= kStatusTextSize) statusText_.resize(kStatusTextSize - 1);
    ShowStatusText(statusText_);
  };
  auto showDialText = [&] {
    statusText_ = FormatText(Txt(482), call ? call->LoggerId : std::string(), call ? call->TelephoneNumber : std::string());
    if (statusText_.size() >= kStatusTextSize) statusText_.resize(kStatusTextSize - 1);
    ShowStatusText(statusText_);
  };
  switch (code) {
    case kCodeClearLine:
      StartLineClear();
      return false;
    case kCodeSmsFormat:
      ShowText(612);
      SetSmsFormat(1);
      return false;
    case kCodeQueryCentre:
      ShowText(611);
      QueryServiceCentre();
      return false;
    case kCodeVerbose:
      ShowText(610);
      SetVerboseReplies();
      return false;
    case kCodePagingWait:
      ShowText(473);
      if (call) SetLineParams(call->BaudRate, call->FrameType, 0, false);
      Pause(int(RemainingWaitMs(r.I32(f51 + kPagingWait), r.I32(f51 + kPagingDialWait))));
      return false;
    case kCodePagingInit:
      ShowText(488);
      SendModemInit(pagingInitText_);
      return false;
    case kCodeDialPaging:
      showWithNumber(r.Text(f51 + kPagingNumber, kPagingNumberSize));
      SetLineParams(pagingBaud_, 0, pagingFrameType_, false);
      DialWithWait(r.Text(f51 + kPagingNumber, kPagingNumberSize), r.I32(f51 + kPagingDialWait), false);
      return false;
    case kCodeWakeWait:
      ShowText(470);
      Pause(int(RemainingWaitMs(WakeWaitW3(), DialWaitW1())));
      return false;
    case kCodeWakeCarrierWait:
      ShowText(488);
      SetModemCarrierWait(DialWaitW1());
      return false;
    case kCodeDialSecond:
      showWithNumber(call ? call->SecondNumber : std::string());
      DialWithWait(call ? call->SecondNumber : std::string(), DialWaitW1(), false);
      return false;
    case kCodeHangUp:
      ShowText(487);
      HangUpModem();
      return false;
    case kCodeEscape:
      SendEscape(ModemEntryByte(portSlot_, kModemEscapeFlag) != 0);
      return false;
    case kCodeDtrHangUp:
      ShowText(487);
      StartDtrHangUp();
      return false;
    case kCodeReady:
      channelState_ = 3;
      return false;
    case kCodeModemInit:
      ShowText(488);
      SendModemInit(initText_);
      return false;
    case kCodeCarrierWait:
      ShowText(488);
      SetModemCarrierWait(portKind_ == 17 ? DialWaitW4() : DialWaitW1());
      return false;
    case kCodeAnswer:
      ShowText(466);
      SetModemAnswer(autoAnswer_);
      return false;
    case kCodeReset:
      ShowText(486);
      ResetModem();
      return false;
    case kCodeDial: {
      showDialText();
      bool longWait = false;
      if (call) {
        const uint8_t model = call->ModelCode == kModelUseSubModel ? call->SubModelCode : call->ModelCode;
        static constexpr uint8_t kSlowModels[] = {10, 12, 13, 50, 51, 60, 62, 65, 67, 68, 69, 72, 82};
        longWait = call->CallType == kCallWakeByRinging || call->CallType == kCallWakeByPaging ||
                   std::find(std::begin(kSlowModels), std::end(kSlowModels), model) != std::end(kSlowModels);
      }
      DialWithWait(call ? call->TelephoneNumber : std::string(), portKind_ == 17 ? DialWaitW4() : DialWaitW1(),
                   longWait);
      return false;
    }
    case kCodeSignOff:
      ShowText(597);
      SendPadClear();
      return false;
    case kCodePadLine:
      SetLineParams(baudRate_, 1, 1, false);
      return true;
    case kCodePadCall:
      showDialText();
      CallPadAddress(call ? call->TelephoneNumber : std::string(), PadWaitW2());
      return false;
    case kCodeCallLine:
      if (call) SetLineParams(call->BaudRate, 1, 0, false);
      return true;
    case kCodePadEscape:
      SendPadEscape();
      return false;
    case kCodePadClear:
      ClearPadCall();
      return false;
    case kCodeOutstationList:
      ShowText(847);
      StartListTransaction(commandList_);
      return false;
    case kCodeConfigurePad:
      statusText_ = "Configuring Paknet Pad";
      ShowStatusText(statusText_);
      ConfigurePad('2');
      return false;
    case kCodePagingList:
      ShowText(472);
      StartListTransaction(commandList_);
      return false;
    case kCodeNoModemStart:
    case kCodeNoModemEnd:
      return true;
    case kCodeSaveProfile:
      ShowText(466);
      SaveModemProfile();
      return false;
    default:  // 3, and every code nobody runs: the call ends here
      callState_ = 3;
      statusText_.clear();
      return false;
  }
}

int CCallSessionWnd::OnResult() {
  if (inResult_) return 1;
  inResult_ = true;
  CSerialCommsWnd::OnResult();
  const int result = Result();
  const int code = scriptIndex_ >= 0 ? script_[size_t(scriptIndex_)] : kCodeEnd;
  // What a download step received counts towards the call's downloaded bytes.
  if (code == kCodeDownload && ByteTotal() > 0) downloadedBytes_ += ByteTotal();
  // What the result and the codes that follow do with files waits no longer for a held
  // or unwritable file than the step itself could take.
  const ScopedRetryBound bound(int64_t(StepTimeoutTicks()) * TickPeriodMs());
  const int goOn = OnStepResult(result);
  if (result == kResultOk && code == kCodeQueryCentre) ReadSmsCentreReply();
  if (code == kCodeSignOff) ResetPortParams();
  inResult_ = false;
  if (goOn) RunScript();
  return 1;
}

void CCallSessionWnd::OnListenTimeout() {
  CSerialCommsWnd::OnListenTimeout();
  callState_ = 0;
  attachedCall_ = nullptr;
}

void CCallSessionWnd::EndListenQuietly() {
  if (IsIdle() || CurrentStep() != kStepListen) return;
  // The engine's own time-out path without the derived ones: the step ends, the engine is
  // idle, and no script end follows.
  CSerialComms::OnListenTimeout();
}

void CCallSessionWnd::OnScriptEnd() {
  if (closingReset_ == ClosingReset::kRunning) {
    // The reset at close ends the channel's work: nothing of the script follows.
    closingReset_ = ClosingReset::kDone;
    FlushInput();
    return;
  }
  if (asideCommand_) {
    // The modem has answered (or its time is up): the port is idle again, and the script,
    // the last call's, stays where it ended.
    asideCommand_ = false;
    CSerialCommsWnd::OnResult();
    return;
  }
  if (quietListenEnd_) {
    // A listen that met nothing ends the tick here: running the script now would end a
    // call that never started, and the collection that follows would take every held
    // entry back.
    quietListenEnd_ = false;
    return;
  }
  CSerialCommsWnd::OnScriptEnd();
}

bool CCallSessionWnd::ReadSmsCentreReply() {
  const std::string path = CloseCaptureFile();
  std::string reply;
  if (!ReadCaptured(path, reply)) return false;
  const size_t first = reply.find('"');
  const size_t last = reply.rfind('"');
  if (first == std::string::npos || last == std::string::npos || last <= first) return false;
  const std::string centre = reply.substr(first + 1, last - first - 1);
  // The modem's reply goes into every PDU this port sends: only a number is taken.
  const size_t digitsFrom = !centre.empty() && centre[0] == '+' ? 1 : 0;
  const size_t digits = centre.size() - digitsFrom;
  if (digits == 0 || digits > 20) return false;
  for (size_t i = digitsFrom; i < centre.size(); ++i)
    if (centre[i] < '0' || centre[i] > '9') return false;
  smsCentre_ = centre;
  return true;
}

std::vector<std::string> SplitListingEntries(const std::string& raw) {
  static const std::string kWord = GetMessageListWord();
  std::string kept;
  kept.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw.compare(i, kWord.size(), kWord) == 0) {
      // A listing header has its colon after the word; the command echoed back
      // ("AT+CMGL=4", whole or in part, and in the same read as the first header or not)
      // has not: its word starts no entry.
      size_t after = i + kWord.size();
      while (after < raw.size() && raw[after] == ' ') ++after;
      if (after >= raw.size() || raw[after] != ':') {
        i += kWord.size() - 1;
        continue;
      }
    }
    const char c = raw[i];
    if (kWord.find(c) != std::string::npos || IsHexDigit(c) || c == ',' || c == ':' || c == 'O' || c == 'K' ||
        c == '\r' || c == '\n')
      kept += c;
  }
  std::vector<std::string> entries;
  size_t at = kept.find(kWord);
  while (at != std::string::npos) {
    const size_t next = kept.find(kWord, at + kWord.size());
    size_t end = next;
    if (end == std::string::npos) {
      end = kept.find("OK", at);
      if (end == std::string::npos) break;
    }
    if (end - at > 5) {
      std::string entry = kept.substr(at, 6);
      for (size_t i = at + 6; i < end; ++i) {
        const char c = kept[i];
        if (IsHexDigit(c) || c == ',' || c == '\r' || c == '\n') entry += c;
      }
      while (entry.size() > 5 && entry.compare(entry.size() - 2, 2, "\r\n") == 0) entry.resize(entry.size() - 2);
      if (entry.size() > 5) entries.push_back(std::move(entry));
    }
    at = next;
  }
  return entries;
}

bool CCallSessionWnd::ParseResponseFile() {
  std::string raw;
  if (!ReadCaptured(CapturePath1(), raw)) return false;
  const std::vector<std::string> entries = SplitListingEntries(raw);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == 0)
      OnFirstResponseEntry(entries[i]);
    else
      OnNextResponseEntry(entries[i]);
  }
  if (!entries.empty()) OnResponseEntriesEnd();
  return !entries.empty();
}

}  // namespace dh
