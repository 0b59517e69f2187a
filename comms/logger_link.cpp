#include "comms/logger_link.h"

#include <cctype>
#include <cstdio>

#include "comms/command_list.h"
#include "comms/frame_codecs.h"
#include "platform/context.h"
#include "platform/names.h"

namespace dh {

CLoggerLink::CLoggerLink(uint8_t portKind) : CSerialComms(portKind == 1 ? 86400 : 3600), portKind_(portKind) {
  SetCommandTimeouts();
  modemGoesOnline_ = portKind == 0 || portKind == 17;
}

void CLoggerLink::SetCommandTimeouts() {
  modemCommandTimeout_ = 8;
  if (portKind_ == 8 || portKind_ == 17) {
    const int t = portKind_ == 8 ? 10 : 40;
    shortReplyTimeout_ = replyTimeout_ = longReplyTimeout_ = t;
  } else {
    shortReplyTimeout_ = 5;
    replyTimeout_ = 5;
    longReplyTimeout_ = 10;
  }
}

void CLoggerLink::RefuseCommand(int result) {
  // Nothing goes on the line; the transaction ends at the next tick with the result.
  FreeHexRecords();
  CloseCaptureFiles();
  ResetSteps();
  ResetAckChars();
  stepTicks_ = 0;
  list_ = nullptr;
  result_ = result;
  BeginTransaction();
}

void CLoggerLink::ResetModem() { StartModemCommand("ATZ", modemCommandTimeout_, 0); }

void CLoggerLink::SetModemAnswer(int on) {
  StartModemCommand(on == 1 ? "ATE0V0S0=1" : "ATE0V0S0=0", modemCommandTimeout_, 0);
}

void CLoggerLink::SaveModemProfile() { StartModemCommand("AT&W", modemCommandTimeout_, 0); }

void CLoggerLink::SetModemCarrierWait(int seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "ATS0=0S7=%dV0E0Q0X0", seconds);
  StartModemCommand(text, modemCommandTimeout_, 0);
}

void CLoggerLink::SendModemInit(const std::string& text) { StartModemCommand("AT" + text, modemCommandTimeout_, 0); }

void CLoggerLink::HangUpModem() { StartModemCommand("ATH0", modemCommandTimeout_, 0); }

void CLoggerLink::DialNumber(const std::string& number, const std::string& prefix, bool pulse, bool addPrefix,
                             int dialValue, int timeoutSeconds, bool longWait) {
  dialValue_ = dialValue;
  const bool hasPrefix = number.compare(0, prefix.size(), prefix) == 0;
  std::string text = pulse ? "ATDP" : "ATDT";
  std::string rest = number;
  if (addPrefix) {
    if (!hasPrefix) text += prefix;
  } else if (hasPrefix) {
    rest = number.substr(prefix.size());
  }
  text += rest;
  // Only dial characters reach the modem: a CR or ';' in a stored number must not
  // start another command.
  if (!IsDialString(number) || (!prefix.empty() && !IsDialString(prefix)) || rest.empty()) {
    RefuseCommand(kResultModemError);
    return;
  }
  StartModemCommand(text, timeoutSeconds + 10, longWait ? 4000 : 0);
}

void CLoggerLink::SetVerboseReplies() { StartModemCommand("ATV1", 4, 0); }

void CLoggerLink::SetSmsFormat(int pdu) { StartModemCommand(pdu ? "AT+CMGF=0" : "AT+CMGF=1", 4, 0); }

void CLoggerLink::DeleteSms(const std::string& indexText) {
  // The index comes from the modem's own listing; anything but digits is not an index.
  bool digits = !indexText.empty() && indexText.size() <= 10;
  for (char c : indexText) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    RefuseCommand(kResultModemError);
    return;
  }
  StartModemCommand("AT+CMGD=" + indexText, modemCommandTimeout_, 0);
}

void CLoggerLink::QueryServiceCentre() { StartMessageListCommand("AT+CSCA?", 4, 0); }

void CLoggerLink::QueryModemModel() { StartMessageListCommand("AT+CGMM", 4, 0); }

void CLoggerLink::ListAllSms() {
  char text[32];
  std::snprintf(text, sizeof text, "AT%s=4", GetMessageListWord());
  StartMessageListCommand(text, 2 * modemCommandTimeout_, 0);
}

void CLoggerLink::SendSmsBody(const std::string& pduText) {
  bool hex = !pduText.empty();
  for (char c : pduText) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
  if (!hex) {
    RefuseCommand(kResultModemError);
    return;
  }
  StartMessageBody(pduText + char(kCtrlZ), 2 * modemCommandTimeout_, 1000);
}

bool CLoggerLink::IsPadCommandText(const std::string& text) {
  // The PAD reads seven bits, so a byte with bit 7 set counts as its low seven: 0x8D would
  // end the command as a CR does and 0x90 escape as DLE does.
  for (char c : text) {
    const unsigned char low = static_cast<unsigned char>(c) & 0x7F;
    if (low < 32 || low == 127) return false;
  }
  return true;
}

void CLoggerLink::SendPadCommand(const std::string& text, int timeoutSeconds) {
  if (!IsPadCommandText(text)) {
    RefuseCommand(kResultPadError);
    return;
  }
  StartRawCommand(text, timeoutSeconds, true);
}

void CLoggerLink::CallPadAddress(const std::string& address, int timeoutSeconds) {
  // An X.28 address is more than a dial string: facilities go in front ("R-5550199") and
  // user data after a '*'. Only what would end or leave the command is refused; an empty
  // address would be a bare CR, which the PAD answers with its prompt as if connected.
  if (address.empty() || !IsPadCommandText(address)) {
    RefuseCommand(kResultPadError);
    return;
  }
  StartRawCommand(address, timeoutSeconds, true);
}

void CLoggerLink::SendPadEscape() { StartRawCommand(std::string(1, char(kDle)), 2, false); }

void CLoggerLink::ClearPadCall() { StartRawCommand("CLR", modemCommandTimeout_, true); }

void CLoggerLink::ConfigurePad(char variant) {
  RequestRecord request;
  request.type = 5;
  StartRequest(variant == '7' ? "SET 3:34,4:10,1:1" : "SET 3:2", 0, 0, request, 0, modemCommandTimeout_, -1, 0, 0,
               0, 0, false, false);
}

void CLoggerLink::SendBytesRequest(const std::string& bytes, int leadingDelayMs) {
  const uint8_t saved = SetCrMode(0);
  RequestRecord request;
  request.type = 5;
  StartRequest(bytes, 0, 0, request, 0, replyTimeout_, -1, 0, leadingDelayMs, 0, 0, false, false);
  SetCrMode(saved);
}

void CLoggerLink::SendNulBlock() { SendBytesRequest(std::string(128, '\0'), 1500); }

void CLoggerLink::SendTab() { SendBytesRequest(std::string(1, '\t'), 1500); }

void CLoggerLink::Pause(int ms) {
  RequestRecord request;
  request.type = 15;
  StartRequest("", 0, 0, request, 0, replyTimeout_, -1, 0, ms < 1 ? 1 : ms, 0, 0, false, false);
}

void CLoggerLink::WriteDirect(const std::string& text) {
  const long w = WritePort(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
  // Part of it went: the rest is missing from the modem's line.
  if (w > 0 && size_t(w) < text.size()) lineMayHoldCut_ = true;
}

void CLoggerLink::SendAT() { StartModemCommand("AT", modemCommandTimeout_, 0); }

void CLoggerLink::ResetModemAtOnce() {
  if (modemMayBeOnline_) {
    // No time for the escape's guard: DTR off hangs the call up, and nothing is written
    // that the far end could take. The port's next opening clears and resets the modem.
    if (port_) port_->SetDtr(false);
    modemMayBeOnline_ = false;
    return;
  }
  lineMayHoldCut_ = false;
  WriteDirect(LineClearText() + "ATZ\r");
}

void CLoggerLink::SendCmgs(int length) {
  char text[32];
  std::snprintf(text, sizeof text, "AT+CMGS=%d\r", length);
  // A command cut short before is cleared first; the modem's answer to that comes before
  // its prompt, and the body's leading delay reads both away.
  WriteDirect(TakeLineClear() + text);
  FlushInput();
  NoteMessageEntryOpen();
}

}  // namespace dh
