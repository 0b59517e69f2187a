/*
 * Decodes the two logger replies that arrive as plain text: alarm texts with a quoted hexadecimal
 * block, and the fixed-length configuration reply. An alarm text has its quote entities resolved,
 * the block between its last two quotes turned into bytes, and its alarm code mapped to a type
 * through one of two tables. The configuration reply is copied into the caller's array and tested
 * and normalised there. Nothing is stored here and no state is kept between calls; results go to
 * the caller's objects, with 1 or 0 as the verdict.
 */
#include "messages/message_texts.h"

#include <cctype>
#include <cstring>

#include "comms/hex_codec.h"

namespace dh {

namespace {

struct CodeType {
  uint8_t code;
  uint8_t type;
};

// Searched from the top by code alone. Types in both tables stay below 128, which leaves bit 7
// free for the logger's flag.
constexpr CodeType kSingleTable[] = {
    {1, 6},   {2, 7},   {3, 5},   {4, 2},   {5, 3},   {6, 1},   {7, 4},   {8, 16},  {9, 17},
    {10, 28}, {11, 29}, {12, 30}, {13, 31}, {14, 32}, {15, 33}, {16, 34}, {24, 35}, {25, 36},
};

struct PairType {
  uint8_t code;
  uint8_t channel;
  uint8_t type;
};

// Code and channel number must both match: code 4 is type 8 on channel 5 but type 10 on channel 6.
constexpr PairType kPairTable[] = {
    {1, 16, 37},                                                    //
    {2, 16, 38},                                                    //
    {3, 16, 39},                                                    //
    {4, 5, 8},   {4, 6, 10},  {4, 14, 20}, {4, 15, 40}, {4, 16, 41},  //
    {5, 5, 9},   {5, 6, 19},  {5, 7, 11},  {5, 14, 18}, {5, 15, 42}, {5, 16, 43},
    {6, 7, 23},  {6, 16, 44},                                       //
    {7, 7, 27},  {7, 16, 45},                                       //
    {8, 5, 8},   {8, 7, 24},  {8, 16, 46},                          //
    {9, 5, 9},   {9, 7, 25},  {9, 16, 47},                          //
    {10, 7, 26}, {10, 8, 12}, {10, 16, 48},                         //
    {11, 7, 49}, {11, 9, 13}, {11, 16, 50},                         //
    {12, 7, 51}, {12, 10, 14}, {12, 16, 52},                        //
    {13, 7, 53}, {13, 11, 15}, {13, 16, 54},                        //
    {14, 7, 55}, {14, 12, 21}, {14, 16, 56},                        //
    {15, 7, 57}, {15, 13, 22}, {15, 16, 58},                        //
    {16, 7, 59}, {16, 16, 60},                                      //
    {17, 7, 61}, {17, 16, 62},                                      //
    {18, 16, 63}, {19, 16, 64}, {20, 16, 65}, {21, 16, 66}, {22, 16, 67},
    {23, 16, 68}, {24, 16, 69}, {25, 16, 70}, {26, 16, 71},
};

constexpr size_t kAlarmBytes = 19;
constexpr size_t kAlarmDigits = 2 * kAlarmBytes;

// "&QUOT;" in any case becomes a double quote.
std::string WithQuotes(const std::string& text) {
  static const char kEntity[] = "&quot;";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.size() - i >= 6) {
      bool entity = true;
      // The text's character is lower-cased before the comparison, so the entity above must stay
      // in lower case.
      for (size_t k = 0; k < 6 && entity; ++k)
        entity = std::tolower(static_cast<unsigned char>(text[i + k])) == kEntity[k];
      if (entity) {
        out.push_back('"');
        i += 6;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Lower-cases the NUL-ended text from position at and tells whether it holds the word.
bool LineHolds(std::array<char, kConfigReplyLength>& reply, size_t at, const char* word) {
  // Works in place: the line stays lower-cased even when the word is not found.
  size_t end = at;
  while (end < reply.size() && reply[end] != '\0') {
    reply[end] = char(std::tolower(static_cast<unsigned char>(reply[end])));
    ++end;
  }
  return std::string(reply.data() + at, end - at).find(word) != std::string::npos;
}

}  // namespace

int MapAlarmCode(int code) {
  for (const auto& e : kSingleTable)
    if (e.code == code) return e.type;
  return 0;
}

int MapAlarmCodePair(int code, int channelNumber) {
  for (const auto& e : kPairTable)
    if (e.code == code && e.channel == channelNumber) return e.type;
  return 0;
}

int DecodeAlarmHexBlock(const std::string& text, LoggerAlarm& alarm) {
  const std::string t = WithQuotes(text);
  const size_t last = t.rfind('"');
  // A quote at position 0 has none before it, and last - 1 would wrap around.
  if (last == std::string::npos || last == 0) return 0;
  const size_t before = t.rfind('"', last - 1);
  if (before == std::string::npos) return 0;
  const size_t digits = last - before - 1;
  // Longer blocks pass, but only their first 38 digits are decoded. Every refusal comes before the
  // first write to alarm, so a 0 leaves it as it was.
  if (digits < kAlarmDigits) return 0;
  uint8_t b[kAlarmBytes];
  CHexCodec::HexToBytes(t.data() + before + 1, kAlarmBytes, b);
  const int channel = b[8];
  if (channel < 1 || channel > 64) return 0;
  // Clearing all nine characters first keeps the two after the 7-character identity zero.
  alarm.identity.fill(0);
  std::memcpy(alarm.identity.data(), b + 1, 7);
  alarm.time = {0, b[10], b[11], b[12], b[13], b[14]};
  alarm.channelIndex = uint8_t(channel - 1);
  alarm.value = uint16_t(b[15] | (b[16] << 8));
  const uint8_t flags = b[17];
  // With flag bit 7 set, bit 0 picks the table; otherwise channels from 5 up use the pair table.
  // Code 4 on channel 5 with flags 0 gives type 8, with flags 0x80 type 2, and with flags 0x02
  // type 0x88.
  const bool pair = (flags & 0x80) ? (flags & 0x01) != 0 : channel >= 5;
  int type = pair ? MapAlarmCodePair(b[9], channel) : MapAlarmCode(b[9]);
  if (flags & 0x02) type |= 0x80;
  alarm.type = uint8_t(type);
  return 1;
}

int ParseLoggerAlarmText(const std::string& text, LoggerAlarm& alarm) {
  if (!DecodeAlarmHexBlock(text, alarm)) return 0;
  // Must follow the decoding, which fills the whole time. "14:05" sets hour 14 and minute 5; the
  // date stays the block's.
  if (text.size() >= 5 && IsDigit(text[0]) && IsDigit(text[1]) && text[2] == ':' && IsDigit(text[3]) &&
      IsDigit(text[4])) {
    alarm.time[2] = uint8_t((text[0] - '0') * 10 + (text[1] - '0'));
    alarm.time[1] = uint8_t((text[3] - '0') * 10 + (text[4] - '0'));
  }
  return 1;
}

int ParseConfigReply(const uint8_t* text, int length, std::array<char, kConfigReplyLength>& reply) {
  if (!text || length != int(kConfigReplyLength)) return 0;
  // Turning carriage returns into NUL is what ends each line for the tests below. From here on
  // reply is overwritten, even when the result is 0.
  for (size_t i = 0; i < kConfigReplyLength; ++i) reply[i] = text[i] == '\r' ? '\0' : char(text[i]);
  if (!LineHolds(reply, 0, "config")) return 0;
  if (!LineHolds(reply, 104, "sno ")) return 0;
  if (!LineHolds(reply, 115, "dom ")) return 0;
  // A NUL left by a carriage return becomes '_' too, so the identity is always eight characters
  // without a gap.
  for (size_t i = 53; i <= 60; ++i)
    if (!std::isalnum(static_cast<unsigned char>(reply[i]))) reply[i] = '_';
  return 1;
}

bool BeginsLongerThan(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  // A text equal to the prefix gives false: something must follow it.
  return text.size() > n && text.compare(0, n, prefix) == 0;
}

}  // namespace dh
