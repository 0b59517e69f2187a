// The engine as a link to a logger: the port kind with its session limit and reply
// time-outs, and the modem, PAD and GSM command sets that the call session runs.
#pragma once

#include <string>

#include "comms/serial_comms.h"

namespace dh {

class CLoggerLink : public CSerialComms {
 public:
  explicit CLoggerLink(uint8_t portKind);

  void SetCommandTimeouts();
  uint8_t PortKind() const { return portKind_; }
  int DialValue() const { return dialValue_; }
  int ShortReplyTimeout() const { return shortReplyTimeout_; }
  int ReplyTimeout() const { return replyTimeout_; }
  int ModemCommandTimeout() const { return modemCommandTimeout_; }
  int LongReplyTimeout() const { return longReplyTimeout_; }

  // ---- Hayes modem ----------------------------------------------------------------------
  void ResetModem();                     // "ATZ"
  void SetModemAnswer(int on);           // "ATE0V0S0=1" when on is 1, else "ATE0V0S0=0"
  void SaveModemProfile();               // "AT&W"
  void SetModemCarrierWait(int seconds);  // "ATS0=0S7=%dV0E0Q0X0"
  void SendModemInit(const std::string& text);  // "AT" + the port's initialisation text
  void HangUpModem();                    // "ATH0"
  // "ATDP"/"ATDT", the prefix when asked (unless the number has it) or the number without
  // it, then the number. A number or prefix that is not a dial string is not sent: the
  // transaction ends at the next tick with result 11.
  void DialNumber(const std::string& number, const std::string& prefix, bool pulse, bool addPrefix,
                  int dialValue, int timeoutSeconds, bool longWait);
  void SetVerboseReplies();              // "ATV1"

  // ---- GSM modem --------------------------------------------------------------------------
  void SetSmsFormat(int pdu);            // "AT+CMGF=0" (PDU) or "AT+CMGF=1"
  // "AT+CMGD=%s"; an index that is not a plain number is not sent (result 11).
  void DeleteSms(const std::string& indexText);
  void QueryServiceCentre();             // "AT+CSCA?"
  void QueryModemModel();                // "AT+CGMM"
  void ListAllSms();                     // "AT+CMGL=4"
  // The PDU (hexadecimal digits only, else result 11) and Ctrl-Z.
  void SendSmsBody(const std::string& pduText);

  // ---- X.28 PAD ---------------------------------------------------------------------------
  // The text and a CR; a text holding control characters is not sent (result 14).
  void SendPadCommand(const std::string& text, int timeoutSeconds);
  // A PAD call: the address must be a dial string (else result 14).
  void CallPadAddress(const std::string& address, int timeoutSeconds);
  void SendPadEscape();                  // DLE, no CR
  void ClearPadCall();                   // "CLR"
  void ConfigurePad(char variant);       // "SET 3:34,4:10,1:1" for '7', else "SET 3:2"

  // ---- line bytes and pauses ----------------------------------------------------------------
  void SendNulBlock();                   // 128 NUL bytes
  void SendTab();                        // one byte 9
  void Pause(int ms);

  // ---- direct writes (no transaction; each flushes the input afterwards) --------------------
  void SendAT();
  void ResetModemSlowly();
  void SendCmgs(int length);

 private:
  void SendBytesRequest(const std::string& bytes, int leadingDelayMs);
  void RefuseCommand(int result);
  void WriteDirect(const std::string& text);

  uint8_t portKind_;
  int dialValue_ = 0;
  int shortReplyTimeout_ = 5;
  int replyTimeout_ = 5;
  int modemCommandTimeout_ = 8;
  int longReplyTimeout_ = 10;
};

}  // namespace dh
