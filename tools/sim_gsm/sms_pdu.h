// Structure checks of SMS PDUs as a GSM modem makes them: the hexadecimal
// text with its leading service-centre part, and the TPDU length that the
// "+CMGS=<length>", "+CMGL" and "+CMGR" lines carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dh::sim {

struct PduInfo {
  int scaOctets = 0;   // the service-centre part, its length octet included
  int tpduOctets = 0;  // what +CMGS/+CMGL count
  int mti = 0;         // 0 DELIVER, 1 SUBMIT
  std::string address; // destination (SUBMIT) or originator (DELIVER), as digits
};

// Hex text -> bytes; false for odd length or a non-hex character.
bool HexToOctets(const std::string& hex, std::vector<uint8_t>& out);

// Splits off the service-centre part; false when it runs past the end.
bool SplitPdu(const std::vector<uint8_t>& pdu, PduInfo& info, std::string& why);

// Walks an SMS-SUBMIT TPDU field by field; false (with the reason) when a
// field runs past the end or the user data length disagrees with what is left.
bool CheckSubmit(const std::vector<uint8_t>& pdu, PduInfo& info, std::string& why);

}  // namespace dh::sim
