#include "tools/sim_logger/core/day_message.h"

#include <ctime>

#include "tools/sim_logger/core/prefix_code.h"

namespace dh::simlog {
namespace {

constexpr size_t kMaxUserData = 140;
constexpr size_t kTypeBytes = 2;      // message type and its extra byte
constexpr size_t kDayHeader = 4;      // date word, channel word

void PutHex(std::string& out, uint8_t b) {
  static const char* digits = "0123456789ABCDEF";
  out += digits[b >> 4];
  out += digits[b & 15];
}

// An address as the PDU carries it: digit count (without padding), type, swapped BCD.
bool PutAddress(std::string& out, const std::string& number, bool countOctets) {
  const bool international = !number.empty() && number[0] == '+';
  const std::string digits = international ? number.substr(1) : number;
  if (digits.empty() || digits.size() > 20) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  const size_t octets = (digits.size() + 1) / 2;
  PutHex(out, uint8_t(countOctets ? octets + 1 : digits.size()));
  PutHex(out, international ? 0x91 : 0x81);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int lo = digits[i] - '0';
    const int hi = i + 1 < digits.size() ? digits[i + 1] - '0' : 0x0F;
    PutHex(out, uint8_t(lo | (hi << 4)));
  }
  return true;
}

uint8_t SwappedBcd(int v) { return uint8_t((v % 10) << 4 | (v / 10) % 10); }

}  // namespace

std::string DayMessagePdu(const DayMessageSpec& spec) {
  if (spec.values.empty() || spec.values.size() > 96 || spec.channel < 1 || spec.channel > 15) return {};
  // The midnight that ends the day, and the centre's stamp five minutes later.
  std::tm t{};
  t.tm_year = spec.year - 1900;
  t.tm_mon = spec.month - 1;
  t.tm_mday = spec.day + 1;
  t.tm_min = 5;
  const time_t end = timegm(&t);
  if (end == time_t(-1)) return {};
  std::tm e{};
  gmtime_r(&end, &e);
  const int endYear = e.tm_year + 1900;
  if (endYear < 2000 || endYear > 2031) return {};  // five bits of year in the date word

  const uint16_t dateWord = uint16_t(e.tm_mday | ((e.tm_mon + 1) << 5) | ((endYear % 100) << 9));
  const bool raw = kTypeBytes + kDayHeader + 2 * spec.values.size() <= kMaxUserData;
  const uint16_t channelWord = uint16_t(spec.channel | (raw ? 0x100 : 0));  // hour 0
  std::vector<uint8_t> data = {uint8_t(dateWord), uint8_t(dateWord >> 8), uint8_t(channelWord),
                               uint8_t(channelWord >> 8)};
  if (raw) {
    for (uint16_t v : spec.values) data.push_back(uint8_t(v)), data.push_back(uint8_t(v >> 8));
  } else {
    const std::vector<uint8_t> stream = EncodePrefixSegment(spec.values);
    data.insert(data.end(), stream.begin(), stream.end());
  }
  if (kTypeBytes + data.size() > kMaxUserData) return {};

  std::string pdu;
  if (!PutAddress(pdu, spec.centre, true)) return {};
  PutHex(pdu, 0x04);  // SMS-DELIVER, no more messages waiting
  if (!PutAddress(pdu, spec.sender, false)) return {};
  PutHex(pdu, 0x00);  // protocol identifier
  PutHex(pdu, 0x04);  // 8-bit data
  for (int v : {e.tm_year % 100, e.tm_mon + 1, e.tm_mday, e.tm_hour, e.tm_min, e.tm_sec, 0}) PutHex(pdu, SwappedBcd(v));
  PutHex(pdu, uint8_t(kTypeBytes + data.size()));
  PutHex(pdu, 0x01);                                              // a type-1 day message
  PutHex(pdu, raw ? uint8_t(kDayHeader + 2 * spec.values.size()) : 0);  // bytes of a raw one
  for (uint8_t b : data) PutHex(pdu, b);
  return pdu;
}

std::string DayMessageLine(const DayMessageSpec& spec) {
  const std::string pdu = DayMessagePdu(spec);
  return pdu.empty() ? std::string() : "stat=0 " + pdu;
}

}  // namespace dh::simlog
