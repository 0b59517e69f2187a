// The human-readable message logs in "smsarchive": one "<sender>.txt" per sender, to which
// every processed message is appended, and "sentsms.txt" of the SMS messages sent by call
// entries. Lines are fixed: 698 columns, then CR LF. A new file starts with its header
// line; two programs appending at once (the partner instance, an export) write the header
// once and never interleave within a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "messages/sms_record.h"

namespace dh {

constexpr size_t kTextLogLineWidth = 698;  // columns before CR LF

// Writes text and ',' at the column of a 698-column line (made of blanks when empty).
// Text past column 698 is cut; control characters are written as blanks.
void PlaceColumnText(std::string& line, int column, const std::string& text);

// The header columns of a decoded 8-bit data message, as the message log shows them.
struct MessageLogHeader {
  int firstChannel = -1;
  int secondChannel = -1;
  int compressed = 255;
  int firstHalfOnly = 255;
  int secondHalfOnly = 255;
  int dataType = 0;
  uint8_t dataTime[6] = {0, 0, 0, 0, 0, 0};  // packed {second, minute, hour, day, month, year}
};

// How the log reads a message it cannot read by itself: the decoder of data messages
// (types 1, 2 and 6 to 10) and the alarm-text test. The message processing installs them;
// until then a data message shows the header's defaults and no text counts as an alarm.
struct MessageLogReaders {
  std::function<void(const SmsRecord&, MessageLogHeader&)> decodeDataMessage;
  std::function<bool(const std::string&)> isLoggerAlarmText;
};
void SetMessageLogReaders(MessageLogReaders readers);

// Kind texts of the messages that are not decoded data.
constexpr const char kKindLoggerCommand[] = "Logger Command:";
constexpr const char kKindUploadMessage[] = "Logger Upload Message:";
constexpr const char kKindConfigBlock[] = "0x0D Config Block:";
constexpr const char kKindLoggerAlarm[] = "Logger Alarm";
constexpr const char kKindTextMessage[] = "Text Message";

// ", %s Com%d" and the like, with the reprocessed and uploaded notes.
std::string MessageLogSourceText(uint8_t source);

class CSmsTextLog {
 public:
  // The log "<data folder>\smsarchive\<name>.txt" (the name through SenderFileName).
  CSmsTextLog(const std::string& name, bool withStatus, bool deleteFirst);
  // The same under another data folder.
  CSmsTextLog(const std::string& name, bool withStatus, bool deleteFirst, const std::string& dataFolder);
  virtual ~CSmsTextLog();
  CSmsTextLog(const CSmsTextLog&) = delete;
  CSmsTextLog& operator=(const CSmsTextLog&) = delete;

  // Closes an open file; the path becomes "%s\%s" of folder and name, or the name.
  void SetFileName(const std::string& name, const std::string& folder);
  // Non-zero when the file is open for appending (made with its header when new).
  virtual int Open();
  // Appends one line for the record; nothing when the file cannot be opened.
  virtual void WriteMessage(const SmsRecord& record);
  // The line WriteMessage writes, without its CR LF.
  std::string FormatMessageLine(const SmsRecord& record) const;

  const std::string& Path() const { return path_; }

 protected:
  virtual std::string HeaderLine() const;
  // One write of the line and CR LF.
  bool AppendLine(const std::string& line);

  std::string path_;
  bool withStatus_;
  bool deleteFirst_;
  int fd_ = -1;
};

class CSentSmsLog : public CSmsTextLog {
 public:
  CSentSmsLog(const std::string& name, bool deleteFirst);
  CSentSmsLog(const std::string& name, bool deleteFirst, const std::string& dataFolder);
  // One line: identity, time and date of now (program clock), number and the message
  // (length > 0: that many bytes as "%02X" each; else the text).
  void WriteSentMessage(const std::string& identity, const std::string& number, const std::string& message,
                        int length);
  std::string FormatSentLine(const std::string& identity, const std::string& number, const std::string& message,
                             int length, int64_t now) const;

 protected:
  std::string HeaderLine() const override;
};

}  // namespace dh
