// The engine as a link to a logger: the port kind with its session limit and reply
// time-outs, and the modem, PAD and GSM command sets that the call session runs.
#pragma once

#include <span>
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
  // A PAD call: any address of printable characters, facilities included (else result 14).
  void CallPadAddress(const std::string& address, int timeoutSeconds);
  // Whether a text can go to the PAD as one command: no byte that ends or escapes it.
  static bool IsPadCommandText(const std::string& text);
  void SendPadEscape();                  // DLE, no CR
  void ClearPadCall();                   // "CLR"
  void ConfigurePad(char variant);       // "SET 3:34,4:10,1:1" for '7', else "SET 3:2"

  // ---- line bytes and pauses ----------------------------------------------------------------
  void SendNulBlock();                   // 128 NUL bytes
  void SendTab();                        // one byte 9
  void Pause(int ms);

  // "AT" as a modem command: its answer is read by the command's reply step, not left on
  // the line for whatever reads it next.
  void SendAT();

  // ---- direct writes (no transaction; each flushes the input afterwards) --------------------
  // The clearing of a command cut short (LineClearText), "ATZ" and CR in one write, for a
  // port about to close that cannot wait for the paced reset (StartModemReset); the modem
  // takes the command as typed at any speed. A modem that may be online (a call up, the
  // escape's guard times too long to wait) gets DTR off instead and nothing written.
  void ResetModemAtOnce();
  void SendCmgs(int length);

  // ---- logger requests (comms/logger_requests.cpp) ----------------------------------------
  // Each builds one request to the logger and starts it. header is the logger's
  // identification header as the channel holds it (fields past its end read as 0). The
  // outcome arrives as the transaction's result; false means nothing was started (a
  // letter or block type the builder does not send), and the caller goes on by itself.
  using Header = std::span<const uint8_t>;
  bool SendCommand10(char letter, const uint8_t* data, size_t length, uint8_t modelCode, Header header);
  bool SendCommand20(char letter, const uint8_t* data, size_t length, Header header);
  bool SendCommand50(char letter, const uint8_t* data, size_t length, Header header, int leadingDelayMs);
  bool SendCommand40(char letter, const uint8_t* data, size_t length, Header header, int leadingDelayMs);
  // Binary frames; address and count name the memory a 'w' reads, data is what a 'W' writes.
  bool SendBscRequest(char letter, const uint8_t* data, size_t length, uint8_t selector, uint32_t address,
                      uint32_t count, Header header, int interCharMs);
  bool SendBscRequestSlow(char letter, const uint8_t* data, size_t length, uint8_t selector, uint32_t address,
                          uint32_t count, Header header);
  bool SendBscShortRequest(char letter, int interCharMs);
  bool SendBscAckRequestB(char letter, uint8_t selector, const uint8_t* data, size_t length, uint32_t address,
                          uint32_t count, Header header, bool acknowledge);
  bool SendBscAckRequestC(char letter, uint8_t selector, const uint8_t* data, size_t length, uint32_t address,
                          uint32_t count, Header header, bool acknowledge);
  bool SendBscUnitRequest(char letter, const uint8_t* data, size_t length, uint32_t address, uint32_t count,
                          Header header);
  bool SendBscPagedRequest(char letter, const uint8_t* data, size_t length, uint32_t address, uint32_t count,
                           Header header);
  // A plain text sent in a SOH frame.
  bool SendTextFrameRequest(const std::string& text, int replyExtra);
  // Memory blocks written as Intel-HEX records (block types 6, 7 and 8).
  bool SendHexBlock(size_t length, const uint8_t* data, int blockType, int progressTotal, int timeoutSeconds,
                    uint16_t startAddress);
  bool SendHexBlockAfterWake(size_t length, const uint8_t* data, int blockType, int progressTotal, int wakeCount,
                             int timeoutSeconds, uint16_t startAddress);
  bool SendHexBlockPaced(size_t length, const uint8_t* data, int blockType, int progressTotal, int timeoutSeconds,
                         uint16_t startAddress);
  // The 'Q' and 't' requests in each model family's form. 0 when a request was started,
  // 255 when the model has none.
  int SendCommandQByModel(uint8_t modelCode, uint8_t selector, Header header = {});
  int SendCommandTByModel(uint8_t modelCode, Header header = {});

 private:
  struct Pacing {
    int interCharMs;
    int leadingDelayMs;
    int changeOverCount;
    int delayAfterChangeOverMs;
  };
  // The reply extras of a frame request by letter: 'H', 'G' and the 'w' read.
  struct FrameExtras {
    int h;
    int g;
    int read;
  };
  bool SendBinaryFrame(char letter, const char* letters, uint8_t addressing, uint8_t selector, uint8_t flag,
                       const uint8_t* data, size_t length, uint32_t address, uint32_t count, FrameExtras extras,
                       uint8_t ackMode, int timeoutSeconds, Pacing pacing);
  bool SendMemoryBlock(size_t length, const uint8_t* data, int blockType, int progressTotal, int timeoutSeconds,
                       uint16_t startAddress, uint8_t leadingByte, Pacing pacing,
                       const std::string& wakeText = "");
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
