// Alarm event files: one alarm (raised or cleared) of a logger described in one of three
// formats, 0 a readable report, 1 a one-line code for systems that read codes, 2 a
// key/value file for the host system. Each format has its own configured folder; the
// one-line text also goes out as an SMS.
#pragma once

#include <cstdint>
#include <string>

#include "core/logger_id.h"

namespace dh {

enum AlarmFormat : uint8_t { kAlarmReport = 0, kAlarmCodeLine = 1, kAlarmHostFile = 2 };

// Alarm-type texts of the alarm text table.
constexpr int kAlarmHeadingText = 788;
constexpr int kAlarmTimeText = 301;
constexpr int kAlarmLoggerText = 128;
constexpr int kAlarmChannelText = 386;
constexpr int kAlarmDescriptionText = 1045;
constexpr size_t kAlarmLineLimit = 159;
// The GSM 7-bit alphabet's underscore, in place of '_' in texts sent by SMS.
constexpr char kGsmUnderscore = 17;

class CAlarmFile {
 public:
  // channel is 0-based, -1 when the alarm concerns no channel.
  CAlarmFile(uint8_t format, const PackedTime& alarmTime, const std::string& identity, int channel,
             const std::string& unitName, int alarmType, const std::string& description,
             const std::string& channelName, const std::string& siteName, bool raised);
  virtual ~CAlarmFile() = default;

  // The one-line text for messages.
  std::string GetLine() const;
  // The whole text of the object's format (LF line ends).
  std::string BuildText(const std::string& heading, const std::string& version) const;
  // Writes the text into a new file in the format's folder; false when none was written.
  bool Write(const std::string& heading, const std::string& version);
  // The file name for the alarm time plus offset seconds.
  std::string MakeFileName(int64_t offset) const;
  // The host system's code of the alarm type; types 1000..1255 (PAD clears) become 14.
  int GetAlarmCode();
  // " date  hh:mm:ss" of the alarm time in the configured date order.
  std::string FormatTime() const;

  int AlarmType() const { return alarmType_; }
  uint8_t Format() const { return format_; }
  // The configuration field holding the folder of a format.
  static int FolderField(uint8_t format);

 private:
  int CodeLineValue() const;
  std::string CodeLine(bool forSms) const;

  uint8_t format_;
  std::string identity_;
  int channel_;
  std::string unitName_;
  int alarmType_;
  std::string description_;
  std::string channelName_;
  std::string siteName_;
  bool raised_;
  PackedTime alarmTime_;
  std::string timeText_;
};

}  // namespace dh
