// The texts of message files, GPRS units and the data server, stored as message records.
#include <cctype>
#include <cstring>

#include "messages/ftp2_message.h"
#include "messages/message_texts.h"
#include "messages/sms_store.h"

namespace dh {

namespace {

constexpr const char kSeparator[] = "**";
constexpr size_t kPrefixLength = 8;  // one prefix character and a 7-character identity

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The fields of a "**" text: the name after the marker, then the text after the n-th
// separator (the one that ends the name counting as the first).
struct Fields {
  bool found = false;
  std::string name;
  size_t after = 0;  // position after the last separator taken
  int separators = 0;
};

Fields Split(const std::string& text, const char* marker, int separators) {
  Fields f;
  size_t at = text.find(marker);
  if (at == std::string::npos) return f;
  at += std::strlen(marker);
  while (at < text.size() && IsBlank(text[at])) ++at;
  const size_t end = text.find(kSeparator, at);
  if (end == std::string::npos) return f;
  f.name = text.substr(at, end - at);
  f.after = end + 2;
  f.separators = 1;
  while (f.separators < separators) {
    const size_t next = text.find(kSeparator, f.after);
    if (next == std::string::npos) return f;
    f.after = next + 2;
    ++f.separators;
  }
  f.found = true;
  return f;
}

// The hexadecimal digits at the start of the text, upper-cased.
std::string CleanHex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    out.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const char* NameOrNull(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }

void AddToSenderArchive(const SmsRecord& record) { CSmsArchiveStore(record.Sender()).AddRecord(record); }

bool HasLoggerPrefix(const std::string& text, size_t atLeast) {
  return text.size() >= atLeast && (text[0] == '_' || text.compare(0, 8, "00000000") == 0);
}

// The alarm forms: identity from the payload, the alarm text after it, upper-cased. 1 when
// stored; 0 when the text is not of this form or, with writeFailed set, when the pending
// store did not take it (the file that holds it must then stay).
int StoreAlarmForm(const std::string& text, const FileTime& time, int separators, bool& writeFailed) {
  writeFailed = false;
  const Fields f = Split(text, "**ALARM**", separators);
  if (!f.found) return 0;
  const std::string payload = text.substr(f.after);
  if (payload.size() < kPrefixLength) return 0;
  const std::string id = payload.substr(1, 7);
  const PackedTime t = time.Packed();
  SmsRecord copy;
  if (CSmsStore(kSmsPendingStoreName)
          .AddPlainTextMessage(NameOrNull(f.name), id.c_str(), t.data(), Upper(payload.substr(kPrefixLength)).c_str(),
                               kSmsSourceTextFile, 0, 0, &copy) != 0) {
    writeFailed = true;
    return 0;
  }
  AddToSenderArchive(copy);
  return 1;
}

}  // namespace

PackedTime FileTime::Packed() const {
  return PackedTime{uint8_t(second), uint8_t(minute), uint8_t(hour), uint8_t(day), uint8_t(month),
                    uint8_t(year % 1000)};
}

int StoreDataTextMessage(const std::string& text, const FileTime& time) {
  Fields f = Split(text, "**DATA**", 5);
  if (!f.found) return 0;
  std::string rest = text.substr(f.after);
  const size_t end = rest.find("*****");
  if (end != std::string::npos) rest.resize(end);
  for (int i = 0; i < 2; ++i) {
    const size_t next = rest.find(kSeparator);
    if (next == std::string::npos) break;
    rest = rest.substr(next + 2);
  }
  if (rest.size() < kPrefixLength) return 0;
  const std::string id = rest.substr(1, 7);
  const std::string hex = CleanHex(rest.substr(kPrefixLength));
  const PackedTime t = time.Packed();
  SmsRecord copy;
  if (CSmsStore(kSmsPendingStoreName)
          .AddHexDataMessage(NameOrNull(f.name), id.c_str(), t.data(), hex.c_str(), kSmsSourceTextFile, 0, 0, &copy) !=
      0)
    return 0;
  AddToSenderArchive(copy);
  return 1;
}

int StoreAlarmTextMessage(const std::string& text, const FileTime& time) {
  bool failed = false;
  return StoreAlarmForm(text, time, 5, failed);
}

int StoreAlarmTextMessageLong(const std::string& text, const FileTime& time) {
  bool failed = false;
  return StoreAlarmForm(text, time, 7, failed);
}

int StoreAlarmTextMessageAnyForm(const std::string& text, const FileTime& time) {
  bool failed = false;
  if (StoreAlarmForm(text, time, 7, failed) == 1) return 1;
  // A long form the store did not take is not read again as the short one.
  return failed ? 0 : StoreAlarmForm(text, time, 5, failed);
}

int ParseGprsDataFile(const std::string& text, const FileTime& time, const std::string& siteIdentity, int portIndex) {
  const Fields f = Split(text, "**DATA**", 7);
  if (!f.found || f.name.empty()) return 0;
  return StoreGprsMessage(f.name, time.Packed(), text.substr(f.after), siteIdentity, portIndex, 0, 99);
}

// Into the port's inbox only: the processing of the inbox adds each message to its sender's
// archive, with the status the processing gave it. Archived here as well, a message would
// stand there twice.
int StoreGprsMessage(const std::string& name, const PackedTime& time, const std::string& text,
                     const std::string& siteIdentity, int portIndex, uint8_t battery, uint8_t signal,
                     bool* writeFailed) {
  if (writeFailed) *writeFailed = false;
  if (text.empty()) return 0;
  if (BeginsLongerThan(text, kGprsTestText)) return 1;
  CSmsInboxStore inbox(siteIdentity, portIndex);
  SmsRecord copy;
  if (BeginsLongerThan(text, kGprsUnitPrefix)) {
    if (inbox.AddTextMessage(NameOrNull(name), "", time.data(), text.c_str(), kSmsSourceGprs, battery, signal, &copy) !=
        1) {
      if (writeFailed) *writeFailed = true;
      return 0;
    }
    return 1;
  }
  std::string id;
  std::string hex = text;
  if (HasLoggerPrefix(text, kPrefixLength)) {
    id = text.substr(1, 7);
    hex = text.substr(kPrefixLength);
  }
  hex = CleanHex(hex);
  const int added =
      inbox.AddHexDataMessage(NameOrNull(name), id.c_str(), time.data(), hex.c_str(), kSmsSourceGprs, battery, signal, &copy);
  if (added == 0) return 1;
  if (added == -2) {
    if (writeFailed) *writeFailed = true;
    return 0;
  }
  const int type = hex.size() >= 2 ? std::stoi(hex.substr(0, 2), nullptr, 16) : -1;
  if (type == kMessageTypeLongMessage || type == kMessageTypeConfigBlock) {
    if (CFtp2InboxStore(siteIdentity, portIndex).AddLongMessage(NameOrNull(name), text, battery, signal, true) == 0)
      return 1;
    if (writeFailed) *writeFailed = true;
  }
  return 0;
}

int StoreImportedTextMessage(const std::string& name, const PackedTime& time, const std::string& text,
                             uint8_t battery, uint8_t signal, bool* writeFailed) {
  if (writeFailed) *writeFailed = false;
  if (text.empty()) return 0;
  std::string id;
  std::string body = text;
  if (text.size() > 7 && HasLoggerPrefix(text, 1)) {
    id = text.substr(1, 7);
    body = text.size() > kPrefixLength ? text.substr(kPrefixLength) : std::string();
  }
  SmsRecord copy;
  if (CSmsStore(kSmsPendingStoreName)
          .AddPlainTextMessage(NameOrNull(name), id.c_str(), time.data(), Upper(body).c_str(), kSmsSourceGprs, battery,
                               signal, &copy) != 0) {
    if (writeFailed) *writeFailed = true;
    return 0;
  }
  AddToSenderArchive(copy);
  return 1;
}

}  // namespace dh
