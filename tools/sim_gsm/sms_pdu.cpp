/*
 * Turns PDU hex text into octets and checks that the length fields inside agree with the octets
 * present. A caller decodes with HexToOctets first; SplitPdu then finds where the TPDU starts, and
 * CheckSubmit runs that split itself before walking the fields. Results go into the caller's
 * objects, which may be partly filled after a failure. No state is kept between calls.
 */
#include "sms_pdu.h"

namespace dh::sim {

namespace {

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Semi-octet digits, low nibble first; 0xF fills the last octet.
std::string SemiOctets(const uint8_t* p, int digits) {
  // Fifteen characters for nibbles 0 to 14; the test for 0xF below keeps the index inside them.
  // Octets 21 43 F5 with 5 digits give "12345".
  static const char kDigits[] = "0123456789*#abc";
  std::string s;
  for (int i = 0; i < digits; ++i) {
    int nib = (i % 2 == 0) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4);
    if (nib == 0x0F) break;
    s += kDigits[nib];
  }
  return s;
}

}  // namespace

bool HexToOctets(const std::string& hex, std::vector<uint8_t>& out) {
  out.clear();
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexNibble(hex[i]), lo = HexNibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

bool SplitPdu(const std::vector<uint8_t>& pdu, PduInfo& info, std::string& why) {
  if (pdu.empty()) {
    why = "empty PDU";
    return false;
  }
  // The length octet does not count itself: 07 makes the part 8 octets, 00 makes it 1. At least
  // one octet must follow, because the message type is read from it.
  info.scaOctets = 1 + pdu[0];
  if (static_cast<size_t>(info.scaOctets) >= pdu.size()) {
    why = "service-centre part runs past the end";
    return false;
  }
  info.tpduOctets = static_cast<int>(pdu.size()) - info.scaOctets;
  info.mti = pdu[static_cast<size_t>(info.scaOctets)] & 0x03;
  return true;
}

bool CheckSubmit(const std::vector<uint8_t>& pdu, PduInfo& info, std::string& why) {
  if (!SplitPdu(pdu, info, why)) return false;
  const uint8_t* t = pdu.data() + info.scaOctets;
  const size_t n = static_cast<size_t>(info.tpduOctets);
  size_t pos = 0;
  auto need = [&](size_t k, const char* field) {
    if (pos + k > n) {
      why = std::string(field) + " runs past the end";
      return false;
    }
    return true;
  };
  if (!need(2, "first octet and message reference")) return false;
  uint8_t fo = t[0];
  if ((fo & 0x03) != 1) {
    why = "not an SMS-SUBMIT";
    return false;
  }
  int vpf = (fo >> 3) & 0x03;
  pos = 2;
  if (!need(2, "destination address header")) return false;
  int digits = t[pos];
  pos += 2;
  // The length field counts digits, not octets: 11 digits take 6 octets.
  size_t addrOctets = static_cast<size_t>((digits + 1) / 2);
  if (!need(addrOctets, "destination address")) return false;
  info.address = SemiOctets(t + pos, digits);
  pos += addrOctets;
  if (!need(2, "protocol identifier and coding scheme")) return false;
  uint8_t dcs = t[pos + 1];
  pos += 2;
  // Format 0 has no validity period, 2 is one relative octet, 1 and 3 take seven octets.
  size_t vpOctets = vpf == 2 ? 1 : (vpf == 0 ? 0 : 7);
  if (!need(vpOctets, "validity period")) return false;
  pos += vpOctets;
  if (!need(1, "user data length")) return false;
  int udl = t[pos++];

  bool sevenBit = true;
  // In these groups bits 2 and 3 choose the alphabet: 0x04 gives 1, 8-bit data, and 0x08 gives 2,
  // UCS2. Groups not tested here stay seven-bit.
  if ((dcs & 0xC0) == 0x00 || (dcs & 0xC0) == 0x40) {
    int alphabet = (dcs >> 2) & 0x03;
    sevenBit = alphabet == 0 || alphabet == 3;
  } else if ((dcs & 0xF0) == 0xF0) {
    sevenBit = (dcs & 0x04) == 0;
  } else if ((dcs & 0xF0) == 0xE0) {
    sevenBit = false;
  }
  // For seven-bit text the length counts septets: 10 of them are 70 bits, so 9 octets.
  size_t udOctets = sevenBit ? static_cast<size_t>((udl * 7 + 7) / 8) : static_cast<size_t>(udl);
  // Equality also rejects surplus octets at the end.
  if (pos + udOctets != n) {
    why = "user data length " + std::to_string(udl) + " does not match the " +
          std::to_string(n - pos) + " octets that follow";
    return false;
  }
  return true;
}

}  // namespace dh::sim
