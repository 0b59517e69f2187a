/*
 * Builds SMS-SUBMIT messages as hexadecimal text and converts between characters and packed 7-bit
 * codes. Both encoders check the payload size, let AddressPart write everything up to the protocol
 * identifier, then append the coding octets, the user-data length and the user data. SubmitLength
 * derives the length for the modem command from the size of the string before that second step.
 * Text passes through PackSeptets, whose inverse is UnpackSeptets, while binary data is written
 * octet by octet. The functions share no state, and a refused input gives an empty optional, which
 * CSmsPduEncoder turns into false.
 */
#include "messages/pdu_codec.h"

#include <algorithm>
#include <cstdio>

namespace dh {

namespace {

constexpr uint8_t kTypeInternational = 0x91;
constexpr uint8_t kTypeUnknown = 0x81;

// A number as the encoders take it: an optional '+' (international), then 0..20 digits.
struct Number {
  std::string digits;
  bool international = false;
};

// An empty text and a lone '+' both parse, with no digits, so a caller that needs a number has to
// check for digits itself. A '+' after the first character is refused like any other non-digit.
std::optional<Number> ParseNumber(const std::string& text) {
  Number n;
  size_t i = 0;
  if (!text.empty() && text[0] == '+') {
    n.international = true;
    i = 1;
  }
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n.digits += text[i];
  }
  // The '+' is not counted: "+" and 20 digits still pass.
  if (n.digits.size() > kMaxSmsNumberDigits) return std::nullopt;
  return n;
}

void AppendByte(std::string& out, unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  out += b;
}

// The digits in swapped pairs; an odd last digit as 'F' and the digit.
void AppendSwappedDigits(std::string& out, const std::string& digits) {
  // "123" becomes "21F3": the loop swaps the full pair, then the odd digit is padded to a whole
  // octet.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out += digits[i + 1];
    out += digits[i];
  }
  if (digits.size() % 2) {
    out += 'F';
    out += digits.back();
  }
}

// Everything up to the protocol identifier; the service-centre length through scLength.
std::optional<std::string> AddressPart(const std::string& serviceCentre, const std::string& destination,
                                       bool international, int& scLength) {
  const auto sc = ParseNumber(serviceCentre);
  const auto dest = ParseNumber(destination);
  // Only the destination must have digits; the service centre may be left empty.
  if (!sc || !dest || dest->digits.empty()) return std::nullopt;
  std::string out;
  // Counts octets, the type octet plus one for each started pair of digits: 11 digits give 1 + 6 =
  // 7. The length octet itself is not included.
  scLength = 1 + int(sc->digits.size() + 1) / 2;
  AppendByte(out, unsigned(scLength));
  AppendByte(out, sc->international ? kTypeInternational : kTypeUnknown);
  AppendSwappedDigits(out, sc->digits);
  out += "1100";  // SMS-SUBMIT with a relative validity period; message reference 0
  // Unlike the service-centre length, this is the number of digits, not octets: 11 digits are
  // listed as 0B though they fill 6 octets.
  AppendByte(out, unsigned(dest->digits.size()));
  AppendByte(out, international || dest->international ? kTypeInternational : kTypeUnknown);
  AppendSwappedDigits(out, dest->digits);
  return out;
}

// The length "AT+CMGS" is given: the octets after the service-centre part.
int SubmitLength(size_t charsBeforeUserData, size_t userDataOctets, int scLength) {
  // The 8 are the hex characters of the three coding octets and the user-data length, which follow
  // the address part. The last 1 is the service-centre length octet, which scLength leaves out.
  // With an 11-digit service centre and destination the address part has 36 characters, so 5
  // user-data octets give (36 + 8) / 2 + 5 - 7 - 1 = 19.
  return int((charsBeforeUserData + 8) / 2 + userDataOctets) - scLength - 1;
}

}  // namespace

std::vector<uint8_t> PackSeptets(const std::string& text, size_t count) {
  count = std::min(count, text.size());
  // Rounded up to whole octets, so 160 characters fit in 140. The zero fill matters: the loop only
  // sets bits, and unused bits at the end stay 0.
  std::vector<uint8_t> out((count * 7 + 7) / 8, 0);
  size_t bit = 0;
  for (size_t i = 0; i < count; ++i) {
    // The eighth bit is dropped, so characters above 0x7F come out as a different character. "hi"
    // (68 69) packs to E8 34: the lowest bit of 'i' fills the top bit of the first octet.
    const unsigned septet = static_cast<unsigned char>(text[i]) & 0x7F;
    for (int b = 0; b < 7; ++b, ++bit)
      if (septet & (1u << b)) out[bit / 8] |= uint8_t(1u << (bit % 8));
  }
  return out;
}

std::string UnpackSeptets(size_t count, const uint8_t* octets, size_t octetCount) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    unsigned septet = 0;
    for (int b = 0; b < 7; ++b) {
      const size_t bit = i * 7 + size_t(b);
      const uint8_t octet = bit / 8 < octetCount ? octets[bit / 8] : 0;
      if (octet & (1u << (bit % 8))) septet |= 1u << b;
    }
    out += char(septet);
  }
  return out;
}

std::optional<EncodedPdu> EncodeSmsSubmitPduText(const std::string& serviceCentre, const std::string& destination,
                                                 bool international, const std::string& text) {
  if (text.size() > kMaxSmsTextChars) return std::nullopt;
  int scLength = 0;
  auto head = AddressPart(serviceCentre, destination, international, scLength);
  if (!head) return std::nullopt;
  EncodedPdu out;
  out.pdu = *head;
  const size_t before = out.pdu.size();
  out.pdu += "0000FF";
  // The count is in characters (septets), while SubmitLength below needs the packed octets:
  // "hello" is listed as 05 and also takes 5 octets, but 160 characters take 140.
  AppendByte(out.pdu, unsigned(text.size()));
  const std::vector<uint8_t> septets = PackSeptets(text, text.size());
  for (uint8_t o : septets) AppendByte(out.pdu, o);
  out.length = SubmitLength(before, septets.size(), scLength);
  // With the present limits the longest PDU is 60 characters before the user data and 280 of it,
  // 340 in all; raising a limit has to keep this bound in mind.
  if (out.pdu.size() > kMaxPduText) return std::nullopt;
  return out;
}

std::optional<EncodedPdu> EncodeSmsSubmitPduBinary(const std::string& serviceCentre, const std::string& destination,
                                                   bool international, const uint8_t* data, size_t length) {
  // A null pointer is accepted only together with length 0, where the loop below never reads it.
  if (length > kMaxSmsDataBytes || (length && !data)) return std::nullopt;
  int scLength = 0;
  auto head = AddressPart(serviceCentre, destination, international, scLength);
  if (!head) return std::nullopt;
  EncodedPdu out;
  out.pdu = *head;
  const size_t before = out.pdu.size();
  out.pdu += "0004A7";  // 8-bit data, valid for 24 hours
  AppendByte(out.pdu, unsigned(length));
  for (size_t i = 0; i < length; ++i) AppendByte(out.pdu, data[i]);
  out.length = SubmitLength(before, length, scLength);
  if (out.pdu.size() > kMaxPduText) return std::nullopt;
  return out;
}

bool CSmsPduEncoder::EncodeSmsSubmitPduText(const std::string& serviceCentre, const std::string& destination,
                                            bool international, const std::string& text, EncodedPdu& out) {
  // The dh:: is needed: inside the class the plain name finds this member and hides the free
  // function. On failure out keeps its former value.
  auto pdu = dh::EncodeSmsSubmitPduText(serviceCentre, destination, international, text);
  if (!pdu) return false;
  out = std::move(*pdu);
  return true;
}

bool CSmsPduEncoder::EncodeSmsSubmitPduBinary(const std::string& serviceCentre, const std::string& destination,
                                              bool international, const uint8_t* data, size_t length,
                                              EncodedPdu& out) {
  auto pdu = dh::EncodeSmsSubmitPduBinary(serviceCentre, destination, international, data, length);
  if (!pdu) return false;
  out = std::move(*pdu);
  return true;
}

}  // namespace dh
