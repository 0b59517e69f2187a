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

// ---- storing the texts ------------------------------------------------------------------

// A message file's date and time; as a packed time the year is taken modulo 1000.
struct FileTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  PackedTime Packed() const;
};

// A "**DATA**" text of a message file into the pending store and the sender's archive
// (source 33); 1 when stored.
int StoreDataTextMessage(const std::string& text, const FileTime& time);
// "**ALARM**" texts: the old 5-field form, the 7-field form, and the 7-field form then the
// 5-field one; 1 when stored.
int StoreAlarmTextMessage(const std::string& text, const FileTime& time);
int StoreAlarmTextMessageLong(const std::string& text, const FileTime& time);
int StoreAlarmTextMessageAnyForm(const std::string& text, const FileTime& time);
// A "**DATA**" text of a GPRS message file, for the port's inbox (StoreGprsMessage).
int ParseGprsDataFile(const std::string& text, const FileTime& time, const std::string& siteIdentity, int portIndex);
// A GPRS unit's text into the port's inbox (source 36), or its long-message inbox; 1 when
// stored or skipped as a connection test. writeFailed, when given, is set when a 0 comes
// from a store that could not be written rather than from content that was refused.
int StoreGprsMessage(const std::string& name, const PackedTime& time, const std::string& text,
                     const std::string& siteIdentity, int portIndex, uint8_t battery, uint8_t signal,
                     bool* writeFailed = nullptr);
// A text message of the data server into the pending store (source 36); 1 when stored;
// writeFailed as above.
int StoreImportedTextMessage(const std::string& name, const PackedTime& time, const std::string& text,
                             uint8_t battery, uint8_t signal, bool* writeFailed = nullptr);

// True when text is longer than prefix and begins with it.
bool BeginsLongerThan(const std::string& text, const char* prefix);

}  // namespace dh
