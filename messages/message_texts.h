// The loggers' and gateways' message texts: "**DATA**" and "**ALARM**" texts of message
// files, the texts of GPRS units and the data server, the quoted hexadecimal block of an
// alarm SMS, and the 145-character configuration reply.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/logger_id.h"

namespace dh {

// An alarm decoded from an alarm text's hexadecimal block.
struct LoggerAlarm {
  std::array<char, 9> identity{};       // 7 characters, NUL, a zero byte
  std::array<uint8_t, 15> unused{};     // left as the caller had them
  PackedTime time{};                    // second 0, minute, hour, day, month, year
  uint8_t type = 0;                     // bit 7: the logger's flag bit 1
  uint8_t channelIndex = 0;
  uint16_t value = 0;
};

// Alarm code to alarm type: the single table and the (code, channel number) pair table.
// A code a table does not hold gives 0.
int MapAlarmCode(int code);
int MapAlarmCodePair(int code, int channelNumber);

// 1 when a block of 38 or more digits between the text's last two double quotes ("&QUOT;"
// in any case counts as one) decoded to an alarm of channel 1..64.
int DecodeAlarmHexBlock(const std::string& text, LoggerAlarm& alarm);

// An alarm SMS's text: the block decoded, then the alarm's hour and minute taken from the
// text's leading "hh:mm" when it has one. 1 when it was an alarm.
int ParseLoggerAlarmText(const std::string& text, LoggerAlarm& alarm);

constexpr size_t kConfigReplyLength = 145;
// The configuration reply in a message's text (which must be exactly 145 characters):
// 1 with the processed copy in reply (carriage returns as NUL, the three tested lines
// lower-cased, characters 53 to 60 of the identity with every non-alphanumeric as '_').
int ParseConfigReply(const uint8_t* text, int length, std::array<char, kConfigReplyLength>& reply);

// The identity in a processed configuration reply (characters 53 to 60).
inline std::string ConfigReplyIdentity(const std::array<char, kConfigReplyLength>& reply) {
  return std::string(reply.data() + 53, 8);
}

// Texts that GPRS units send with their name.
constexpr const char kGprsTestText[] = "________ GPRS Test";
constexpr const char kGprsUnitPrefix[] = "pqlt";

// True when text is longer than prefix and begins with it.
bool BeginsLongerThan(const std::string& text, const char* prefix);

}  // namespace dh
