/*
 * Turns one alarm into text in one of three formats and puts it into a new file in the folder
 * configured for that format. The constructor keeps the alarm's data and formats its time once.
 * Write then looks up the folder, builds the text and offers it under one name after another until
 * a name is free. GetLine gives the one-line text without touching a file. The format chosen at
 * construction steers the folder, the text and the file name alike.
 */
#include "archive/alarm_file.h"

#include "archive/export_names.h"
#include "archive/published_file.h"
#include "core/config.h"
#include "core/datetime.h"
#include "core/language_text.h"
#include "core/textfile.h"
#include "platform/names.h"
#include "platform/textformat.h"

namespace dh {

namespace {

// How many seconds a name may move on before writing gives up: far more alarms than one
// logger raises, and a bound on the loop.
constexpr int64_t kNameAttempts = 3600;

constexpr size_t kAlarmFolderWidth = 129;

// Gives one line such as "int","AlarmType:139", with key and value sharing the second pair of
// quotes. The value goes through QuoteFieldValue first because it may be free text.
std::string HostLine(const char* type, const char* key, const std::string& value) {
  return StrPrintf("\"%s\",\"%s:", type, key) + QuoteFieldValue(value) + "\"\n";
}

}  // namespace

CAlarmFile::CAlarmFile(uint8_t format, const PackedTime& alarmTime, const std::string& identity, int channel,
                       const std::string& unitName, int alarmType, const std::string& description,
                       const std::string& channelName, const std::string& siteName, bool raised)
    : format_(format),
      identity_(identity),
      channel_(channel),
      unitName_(unitName),
      alarmType_(alarmType),
      description_(description),
      channelName_(channelName),
      siteName_(siteName),
      raised_(raised),
      alarmTime_(alarmTime) {
  // Needs alarmTime_ to be set already. The date order is read here, so a later change of the
  // configuration does not alter this object's text.
  timeText_ = FormatTime();
}

// An unknown format gives 0, which Write takes as a failure before it reads any folder.
int CAlarmFile::FolderField(uint8_t format) {
  switch (format) {
    case kAlarmReport: return 94;
    case kAlarmCodeLine: return 95;
    case kAlarmHostFile: return 96;
    default: return 0;
  }
}

std::string CAlarmFile::FormatTime() const {
  const int order = Config().GetRecord().U8(cfg::kDateOrder);
  const std::string date = FormatDate(alarmTime_[5], alarmTime_[4], alarmTime_[3], order);
  // Bytes 0 to 5 of the packed time are second, minute, hour, day, month and year. The mask drops
  // the top bit of the seconds byte: 0x9E is shown as 30.
  return StrPrintf(" %s  %02d:%02d:%02d", date.c_str(), alarmTime_[2], alarmTime_[1], alarmTime_[0] & 0x7F);
}

// Not const, because a type from 1000 to 1255 is overwritten with 14 in the object and so gives
// 139. The other ranges are shifted by a fixed amount: type 5 gives 119, 51 gives 100 and 67 gives
// 128. Types without a code, such as 59, give 999.
int CAlarmFile::GetAlarmCode() {
  if (alarmType_ >= 1000 && alarmType_ <= 1255) alarmType_ = 14;
  const int t = alarmType_;
  if (t >= 1 && t <= 13) return t + 114;
  if (t == 14) return 139;
  if (t == 15) return 142;
  if (t == 16 || t == 82) return 144;
  if (t >= 51 && t <= 58) return t + 49;
  if (t == 60) return 113;
  if (t >= 62 && t <= 66) return t + 46;
  if (t >= 67 && t <= 77) return t + 61;
  if (t == 78) return 140;
  if (t == 79) return 141;
  if (t == 80) return 114;
  if (t == 81 || t == 87) return 143;
  if (t == 83) return 145;
  return 999;
}

int CAlarmFile::CodeLineValue() const {
  if (alarmType_ == 57) return 1;
  if (alarmType_ == 58) return 2;
  return 0;
}

// Identity "AB_1234" with type 57 gives "AB_ 1234 = 1". Characters after the seventh are dropped.
std::string CAlarmFile::CodeLine(bool forSms) const {
  // An identity shorter than seven characters leaves blanks in its places.
  std::string id7 = identity_.substr(0, 7);
  id7.resize(7, ' ');
  if (forSms)
    for (char& c : id7)
      if (c == '_') c = kGsmUnderscore;
  return StrPrintf("%c%c%c %c%c%c%c = %d", id7[0], id7[1], id7[2], id7[3], id7[4], id7[5], id7[6],
                   CodeLineValue());
}

std::string CAlarmFile::GetLine() const {
  if (format_ == kAlarmCodeLine) return CodeLine(true);
  std::string id = identity_;
  for (char& c : id)
    if (c == '_') c = kGsmUnderscore;
  // Channels are shown from 1, so an alarm without a channel reads "ch 0". Only the identity had
  // its underscores replaced.
  std::string line = timeText_ + " ," + id + " ,ch " + std::to_string(channel_ + 1) + " ," + unitName_ + " ," +
                     description_ + " ," + channelName_ + ", " + siteName_;
  // The cut falls at the end, so the site name is lost first.
  if (line.size() > kAlarmLineLimit) line.resize(kAlarmLineLimit);
  return line;
}

std::string CAlarmFile::BuildText(const std::string& heading, const std::string& version) const {
  if (format_ == kAlarmCodeLine) return CodeLine(false);
  if (format_ == kAlarmHostFile) {
    // GetAlarmCode may change the type, so it runs on a copy and this method can stay const.
    CAlarmFile copy(*this);
    const int code = copy.GetAlarmCode();
    const PackedTime& t = alarmTime_;
    std::string text;
    text += HostLine("text", "AlarmStatus", raised_ ? "Alarm" : "Cleared");
    text += HostLine("int", "AlarmType", std::to_string(code));
    text += HostLine("text", "DeviceType", "QS");
    text += HostLine("text", "DeviceNumber", identity_);
    text += HostLine("text", "PointType", "AI");
    text += HostLine("text", "PointNumber", channel_ < 0 ? std::string() : std::to_string(channel_ + 1));
    text += HostLine("text", "Description", description_);
    // Day, month and year stand in this order whatever date order is configured.
    text += HostLine("time", "AlarmTime",
                     StrPrintf("%02d/%02d/%02d,%02d:%02d:%02d", t[3], t[4], t[5] % 100, t[2], t[1], t[0] & 0x7F));
    return text;
  }
  return heading + " " + version + "\n\n" + Txt(kAlarmTimeText) + "  " + timeText_ + "\n" + Txt(kAlarmLoggerText) +
         "  " + identity_ + " : " + siteName_ + "\n" + Txt(kAlarmChannelText) + " " + std::to_string(channel_ + 1) +
         ":  " + unitName_ + " : " + channelName_ + "\n" + Txt(kAlarmDescriptionText) + ":  " + description_;
}

std::string CAlarmFile::MakeFileName(int64_t offset) const {
  // The offset is added in seconds, so it carries over: 23:59:59 plus 1 becomes 00:00:00 of the
  // next day.
  const int64_t when = CLoggerIdCodec::PackedTimeToSeconds(alarmTime_) + offset;
  if (format_ == kAlarmHostFile) {
    ExportNameInput in;
    in.identity = identity_;
    in.text = siteName_;
    in.prefix = Config().GetRecord().Text(FieldPos(65), 2);
    in.timeA = in.timeD = in.timeG = when;
    in.number = channel_ + 1;
    in.text1 = in.text2 = in.text3 = "000000000";
    std::string name = MakeExportFileName(kHostPointExportType, in);
    name.back() = 'A';
    return name;
  }
  const PackedTime t = CLoggerIdCodec::SecondsToPackedTime(when);
  // Channel 0 on 5 March 2024 at 14:07:09 gives a name ending in "-1-240305-140709.txt".
  return SanitizePathPart(identity_) +
         StrPrintf("-%d-%02d%02d%02d-%02d%02d%02d.txt", channel_ + 1, t[5] % 100, t[4], t[3], t[2], t[1], t[0] & 0x7F);
}

bool CAlarmFile::Write(const std::string& heading, const std::string& version) {
  const int field = FolderField(format_);
  if (field == 0) return false;
  std::string folder = Config().GetRecord().Text(FieldPos(field), kAlarmFolderWidth);
  if (folder.empty() || CreatePath(folder) != 0) return false;
  const std::string text = WithCrLf(BuildText(heading, version));
  // A taken name moves on by one second; another failure ends the loop at once. The text is built
  // before the loop and keeps the true alarm time, even when the name carries a later one.
  for (int64_t offset = 0; offset < kNameAttempts; ++offset) {
    switch (PublishFile(folder, MakeFileName(offset), text, true)) {
      case PublishResult::kWritten: return true;
      case PublishResult::kNameTaken: continue;
      case PublishResult::kFailed: return false;
    }
  }
  return false;
}

}  // namespace dh
