// The command interpreter of the simulated GSM modem: V.250 lines with basic
// and extended commands, the SMS commands in PDU mode and one message store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dh::sim {

struct StoredSms {
  bool used = false;
  int stat = 0;     // 0 REC UNREAD, 1 REC READ, 2 STO UNSENT, 3 STO SENT
  std::string pdu;  // upper-case hex, service-centre part included
  int tpduOctets = 0;
};

struct GsmConfig {
  std::string manufacturer = "SIMULATED";
  std::string model = "SIM-GSM";
  std::string revision = "1.0";
  std::string imei = "356938035643809";
  std::string imsi = "234150000000001";
  std::string serviceCentre = "+447785016005";
  int serviceCentreType = 145;
  std::string memory = "SM";
  int capacity = 30;
  int signal = 20;       // +CSQ rssi
  int battery = 85;      // +CBC percent
  int firstReference = 1;
  int sendError = -1;    // >= 0: +CMGS answers this +CMS ERROR
};

class GsmModem {
 public:
  using Sink = std::function<void(std::string_view)>;
  using Note = std::function<void(const std::string&)>;
  // Called with each PDU accepted by +CMGS (upper-case hex, as received).
  using SentSink = std::function<void(const std::string&)>;

  GsmModem(GsmConfig cfg, Sink toHost, SentSink sent, Note note);

  // Adds a message to the first free slot; false when the PDU is not
  // hexadecimal, its parts do not fit or the store is full.
  bool Store(const std::string& pduHex, int stat, int index, std::string& why);

  void FromHost(std::string_view bytes);

 private:
  enum class Mode { Command, PduEntry };

  void CommandByte(char c);
  void ExecuteLine(const std::string& line);
  // One command; appends its information lines to info. Returns "" on success
  // or the error line to send (the rest of the line is then not run).
  std::string Basic(char letter, int value, bool& handled);
  std::string Extended(const std::string& name, char kind, const std::string& args,
                       std::vector<std::string>& info, bool& deferred);
  std::string SmsCommand(const std::string& name, char kind, const std::vector<std::string>& a,
                         std::vector<std::string>& info, bool& deferred);
  void FinishPdu(bool send);

  std::string CmeError(int code) const;
  std::string CmsError(int code) const;
  std::string Eol() const { return "\r\n"; }
  void SendInfo(const std::vector<std::string>& info);
  void SendFinal(const std::string& result);  // "OK", "ERROR" or an error line

  int UsedCount() const;
  std::string UsedIndexList() const;

  GsmConfig cfg_;
  Sink toHost_;
  SentSink sent_;
  Note note_;
  std::vector<StoredSms> store_;

  Mode mode_ = Mode::Command;
  std::string line_;
  std::string pdu_;
  int pduLength_ = 0;

  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  int cmee_ = 0;
  int cmgf_ = 0;
  std::string charset_ = "GSM";
  std::string cnmi_ = "0,0,0,0,0";
  int nextReference_ = 1;
};

}  // namespace dh::sim
