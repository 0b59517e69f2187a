// Configuration replies: registration of a new logger from its reply and the answer to it;
// the channel scaling that a received configuration sets in the work record.
#include "messages/config_reply.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "comms/channel_surface.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/named_record_store.h"
#include "core/number_match.h"
#include "core/record_db.h"
#include "core/scaling.h"
#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/names.h"
#include "platform/textformat.h"

namespace dh {

namespace {

// Reply positions.
constexpr size_t kNumberAt = 8;
constexpr size_t kIdFieldAt = 53;
constexpr size_t kIdentityAt = 54;
constexpr size_t kIdentityLength = 7;
constexpr size_t kChannelsAt = 76;
constexpr size_t kChannelField = 7;
constexpr size_t kSerialAt = 108;
constexpr size_t kSerialLength = 10;
constexpr size_t kDayAt = 119, kMonthAt = 122, kYearAt = 125;
constexpr size_t kNameAt = 128;
constexpr size_t kNameLength = 17;
constexpr int kReplyChannels = 4;
constexpr size_t kSenderLength = 30;
constexpr size_t kNumberLength = 20;

// Answer layout.
constexpr size_t kAnswerLength = 155;
constexpr size_t kNoteAt = 80;
constexpr size_t kNoteField = 74;
constexpr size_t kRegisteredLength = 144;

// Texts.
constexpr int kTextNotRegistered = 1016;
constexpr int kTextRegistered = 1017;
constexpr int kTextNumbersClash = 1018;
constexpr int kTextAlreadyKnown = 1019;
constexpr int kTextPressureUnit = 60;
constexpr int kTextFlowUnit = 61;

// Per-channel entries of 38 bytes that a registration resets.
constexpr size_t kEntryFlag = 0, kEntryFactor = 30, kEntryValue = 34;

// A scaling record's type-3 loop value and its flag.
constexpr size_t kLoopValue = 68;
constexpr size_t kLoopValueFlag = 62;
constexpr size_t kLinearFlagByte = 20;

// The characters from `at` up to the line end (NUL), at most n.
std::string Field(const ConfigReply& reply, size_t at, size_t n) {
  std::string s;
  for (size_t i = at; i < reply.size() && i < at + n && reply[i] != '\0'; ++i) s.push_back(reply[i]);
  return s;
}

// A two-character number of the date, or -1.
int DatePart(const ConfigReply& reply, size_t at) {
  int v = 0, digits = 0;
  for (size_t i = at; i < at + 2; ++i) {
    const char c = reply[i];
    if (c == ' ' && digits == 0) continue;
    if (!std::isdigit(static_cast<unsigned char>(c))) return digits ? v : -1;
    v = v * 10 + (c - '0');
    ++digits;
  }
  return digits ? v : -1;
}

int32_t ManufactureDate(const ConfigReply& reply) {
  const int day = DatePart(reply, kDayAt), month = DatePart(reply, kMonthAt), year = DatePart(reply, kYearAt);
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 0 || year > 99) return 0;
  const uint8_t packed[6] = {0, 0, 0, uint8_t(day), uint8_t(month), uint8_t(year)};
  return int32_t(CLoggerIdCodec::PackedTimeToSeconds(packed));
}

std::string Padded(const char* text, size_t n) {
  std::string s = text ? std::string(text).substr(0, n) : std::string();
  s.resize(n, ' ');
  return s;
}

bool OnlyDigitsAndPlus(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '+'; });
}

void Answer(IMessageCallList& callList, const ConfigReply& reply, const std::string& sender, int state,
            const std::string& otherIdentity) {
  callList.QueueSmsText(ConfigAnswerNumber(reply, sender), ConfigAnswerText(reply, state, otherIdentity),
                        Config().GetTimeStamp());
}

}  // namespace

std::optional<float> ParseChannelGain(const char* field, size_t width) {
  std::string s(field, strnlen(field, width));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  const size_t lead = s.find_first_not_of(' ');
  if (lead == std::string::npos) return std::nullopt;
  s.erase(0, lead);
  // A plain decimal number: no hexadecimal form, no words such as "nan" or "inf".
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '+' && c != '-' && c != 'e' && c != 'E')
      return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v) || std::fabs(v) > double(FLT_MAX)) return std::nullopt;
  return float(v);
}

std::optional<std::vector<uint8_t>> BuildRegisteredRecord(const ConfigReply& reply, const std::string& identity,
                                                          const std::string& sender) {
  CLoggerRecord r;
  InitLoggerRecord(r);
  r.SetU8(lrec::kTypeCode, 'A');
  r.SetText(lrec::kIdentity, lrec::kIdentityWidth, identity);
  std::string name = Field(reply, kNameAt, kNameLength);
  for (char& c : name)
    if (std::iscntrl(static_cast<unsigned char>(c))) c = ' ';
  r.SetText(lrec::kSiteName, kNameLength + 1, name);
  r.SetU8(lrec::kPrimaryChannel, 4);
  r.SetU8(lrec::kSensorKind, 3);
  r.SetText(lrec::kPhone, lrec::kPhoneWidth, sender.substr(0, kSenderLength));
  r.SetText(lrec::kSerialNumber, kSerialLength + 1, Field(reply, kSerialAt, kSerialLength));
  r.SetI32(lrec::kSerialValue1, ManufactureDate(reply));
  r.SetText(lrec::kMobile, kSenderLength + 1, sender.substr(0, kSenderLength));
  for (int k = 0; k < kReplyChannels; ++k) {
    const size_t at = kChannelsAt + kChannelField * size_t(k);
    const std::optional<float> gain = ParseChannelGain(&reply[at + 1], kChannelField - 1);
    if (!gain) return std::nullopt;
    const bool pressure = reply[at] == 'P' || reply[at] == 'p';
    const size_t s = lrec::ScalingAt(k);
    r.SetU8(s + Scl::kCorrection, 1);
    r.SetF32(s + Scl::kStoredGain, 1.0f);
    r.SetF32(s + Scl::kStoredOffset, 0.0f);
    r.SetU8(s + Scl::kType, pressure ? 2 : 0);
    r.SetF32(s + Scl::kGain, *gain);
    r.SetF32(s + Scl::kOffset, 0.0f);
    r.SetU8(s + kLinearFlagByte, 0);
    const size_t u = lrec::UnitAt(k);
    r.SetText(u, lrec::kUnitNameWidth, std::string(Txt(pressure ? kTextPressureUnit : kTextFlowUnit)).substr(0, 29));
    r.SetU16(u + lrec::kUnitId, pressure ? 1 : 2);
    const size_t e = lrec::kEntries38 + lrec::kEntry38Size * size_t(k);
    r.SetU8(e + kEntryFlag, 0);
    r.SetF32(e + kEntryFactor, 1.0f);
    r.SetI32(e + kEntryValue, 0);
  }
  return std::vector<uint8_t>(r.data(), r.data() + r.size());
}

std::string ConfigAnswerNumber(const ConfigReply& reply, const std::string& sender) {
  std::string number;
  for (size_t i = kNumberAt; i < reply.size() && reply[i] != '\0'; ++i) {
    if (reply[i] == ' ' && i > kNumberAt) break;
    number.push_back(reply[i]);
  }
  if (number.size() <= kNumberLength && OnlyDigitsAndPlus(number) && OnlyDigitsAndPlus(sender) &&
      NumbersMatch(number, sender))
    return number;
  return sender;
}

std::string ConfigAnswerText(const ConfigReply& replyIn, int state, const std::string& otherIdentity) {
  ConfigReply reply = replyIn;
  for (size_t i = kIdFieldAt; i < kIdFieldAt + 8; ++i)
    if (!std::isalnum(static_cast<unsigned char>(reply[i]))) reply[i] = ' ';
  auto toReturns = [](std::string& a) {
    for (size_t i = 0; i < kConfigReplyLength && i < a.size(); ++i)
      if (a[i] == '\0') a[i] = '\r';
  };
  if (state == kReplyRegistered) {
    std::string a(reply.data(), reply.size());
    a.replace(0, 7, Padded(Txt(kTextRegistered), 7));
    a[7] = '\0';
    toReturns(a);
    return a.substr(0, kRegisteredLength);
  }
  std::string a(kAnswerLength, ' ');
  a.replace(0, 7, Padded(Txt(kTextNotRegistered), 7));
  a[7] = '\0';
  std::memcpy(&a[8], &reply[8], 38);     // 8-45
  std::memcpy(&a[46], &reply[53], 9);    // 46-54
  std::memcpy(&a[55], &reply[62], 13);   // 55-67
  std::memcpy(&a[69], &reply[104], 11);  // 69-79
  std::string note;
  if (state == kReplyClash) {
    note = FormatText(Txt(kTextNumbersClash), otherIdentity);
  } else {
    // The copied identity field, up to its line end.
    std::string field;
    for (size_t i = 46; i < 54 && a[i] != '\0' && a[i] != '\r'; ++i) field.push_back(a[i]);
    note = FormatText(Txt(kTextAlreadyKnown), field);
  }
  for (size_t i = 0; i < kNoteField; ++i) a[kNoteAt + i] = i < note.size() ? note[i] : '\0';
  a[kAnswerLength - 1] = '\0';
  toReturns(a);
  return a.substr(0, a.find('\0'));
}

int ApplyMessageToLogger(ICommsChannel& channel, IMessageCallList& callList, const SmsRecord& message) {
  const std::string text = message.Text();
  ConfigReply reply{};
  if (ParseConfigReply(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), reply) != 1) return 0;
  const std::string identity(&reply[kIdentityAt], kIdentityLength);
  if (identity.find_first_not_of('_') == std::string::npos) return 0;
  // Only a sender that can be dialled becomes the logger's number.
  const std::string sender = message.Sender();
  if (!IsDialString(sender)) return 0;
  const std::string dataFolder = Config().GetDataFolder();

  CLoggerRecord probe;
  probe.SetText(lrec::kIdentity, lrec::kIdentityWidth, identity);
  probe.SetText(lrec::kPhone, lrec::kPhoneWidth, sender.substr(0, kSenderLength));
  if (std::unique_ptr<CLoggerRecord> other = FindClashingLogger(probe, dataFolder)) {
    Answer(callList, reply, sender, kReplyClash, other->Identity());
    return 1;
  }

  // The zone, its folder, the logger's folder, its record; the answer only when all stand.
  const int width = std::clamp<int>(Config().GetIdPart1Width(), 1, int(kIdentityLength));
  std::string zone = identity.substr(0, size_t(width));
  {
    CNamedRecordStore zones;
    OpenZoneDb(zones, dataFolder, false);
    std::array<uint8_t, kZoneRecordSize> z{};
    if (ReadZoneRecord(zones, zone, z.data()) != kRecordOk) {
      std::memcpy(&z[kZoneKeyOffset], zone.data(), std::min(zone.size(), kZoneKeyField - 1));
      std::memcpy(&z[kZoneDescOffset], zone.data(), std::min(zone.size(), kZoneDescField - 1));
      if (WriteZoneRecord(zones, z.data(), zone, zone, true) != kRecordOk) return 0;
    }
  }
  std::string zoneFolder = GetLoggerFolder(dataFolder, zone);
  if (CreatePath(zoneFolder) != 0) return 0;

  CRecordDb db;
  db.OpenLoggerDb(dataFolder, false);
  std::vector<uint8_t> known(lrec::kSize);
  int state = kReplyKnown;
  if (db.ReadLoggerRecord(identity, known.data()) != kRecordOk) {
    const std::optional<std::vector<uint8_t>> record = BuildRegisteredRecord(reply, identity, sender);
    if (!record) return 0;
    std::string folder = BuildLoggerPathPrefix(dataFolder, nullptr, nullptr, &identity);
    if (CreatePath(folder) != 0) return 0;
    // Another registration may have come first.
    if (db.ReadLoggerRecord(identity, known.data()) != kRecordOk) {
      const std::string name = CLoggerRecord(record->data(), record->size()).SiteName();
      if (db.WriteLoggerRecord(record->data(), identity, name, true) != kRecordOk) return 0;
      state = kReplyRegistered;
      callList.WriteEventLogLine(channel.PortSlot(), 7, identity + " " + sender);
    }
  }
  db.Close();
  Answer(callList, reply, sender, state, {});
  return 1;
}

bool SetChannelScaling(ICommsChannel& channel, IMessageCallList& callList, int c, int type, double value1,
                       double value2) {
  std::vector<uint8_t>& record = channel.LoggerRecord();
  if (record.size() < lrec::kSize || c < 0 || c >= kLoggerChannels) return false;
  if (type != 0 && type != 2 && type != 3) return false;
  if (!std::isfinite(value1) || !std::isfinite(value2) || std::fabs(value1) > double(FLT_MAX) ||
      std::fabs(value2) > double(FLT_MAX))
    return false;
  uint8_t* s = &record[lrec::ScalingAt(c)];
  const int now = int(int8_t(s[Scl::kType]));
  if (now != 0 && now != 2 && now != 3) return false;
  const float gain = float(value1), second = float(value2);
  const bool changed = now != type;
  if (changed) s[Scl::kType] = uint8_t(type);
  if (type == 3) {
    if (!changed && GetF32(s + Scl::kGain) == gain && GetF32(s + kLoopValue) == second && s[kLoopValueFlag] != 0)
      return false;
    PutF32(s + Scl::kGain, gain);
    PutF32(s + kLoopValue, second);
    s[kLoopValueFlag] = 1;
    if (changed) s[Scl::kLoopFlag] = 0;
  } else {
    const uint16_t unit = type == 0 ? 2 : 1;
    uint8_t* unitCode = &record[lrec::UnitAt(c) + lrec::kUnitId];
    if (!changed && GetF32(s + Scl::kGain) == gain && GetF32(s + Scl::kOffset) == second && GetU16(unitCode) == unit)
      return false;
    PutF32(s + Scl::kGain, gain);
    PutF32(s + Scl::kOffset, second);
    PutU16(unitCode, unit);
    // The flag after the offset belongs to the type: an option the operator set stays over
    // a new gain.
    if (changed) s[kLinearFlagByte] = 0;
  }
  const std::string id(reinterpret_cast<const char*>(&record[lrec::kIdentity]),
                       strnlen(reinterpret_cast<const char*>(&record[lrec::kIdentity]), lrec::kIdentityWidth));
  callList.WriteEventLogLine(channel.PortSlot(), 7, id);
  return true;
}

void InstallConfigReplySteps(MessageSteps& steps, IMessageCallList& callList) {
  IMessageCallList* calls = &callList;
  steps.applyMessageToLogger = [calls](ICommsChannel& channel, const SmsRecord& message) {
    return ApplyMessageToLogger(channel, *calls, message);
  };
}

}  // namespace dh
