/*
 * Reads and writes the fields of a fixed-size message record and turns its time, sender and status
 * into text. Getters and setters reach each field by its offset in one byte array, so a record can
 * be stored or compared as plain bytes. SetData also writes the length that DataLen, DataBytes and
 * SameMessageKey rely on; code that writes through MutableData has to set it itself.
 */
#include "messages/sms_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/language_text.h"
#include "platform/bytes.h"

namespace dh {

namespace {

void SetFieldText(uint8_t* field, size_t width, const std::string& text) {
  // Clearing the whole field first removes the tail of a longer earlier text and leaves the last
  // byte as the NUL: a 30-character sender in the 28-byte field keeps 27. The width must be at
  // least 1, or width - 1 wraps around.
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

bool IsAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

SmsRecord SmsRecord::FromBytes(const uint8_t* bytes) {
  SmsRecord r;
  std::memcpy(r.bytes_.data(), bytes, smsrec::kSize);
  return r;
}

std::string SmsRecord::TimeText() const { return FieldText(bytes_.data() + smsrec::kTimeText, smsrec::kTimeTextWidth); }

std::string SmsRecord::Sender() const { return FieldText(bytes_.data() + smsrec::kSender, smsrec::kSenderWidth); }

int16_t SmsRecord::RawDataLength() const { return GetI16(bytes_.data() + smsrec::kDataLength); }

// A stored -5 gives 0 and 300 gives 160, so the result can bound a read of the data field.
int SmsRecord::DataLen() const { return std::clamp<int>(RawDataLength(), 0, int(smsrec::kDataWidth)); }

std::string SameMessageKey(const SmsRecord& record) {
  std::string key(reinterpret_cast<const char*>(record.Bytes()), smsrec::kSize);
  key[smsrec::kStatus] = 0;
  key[smsrec::kSource] = 0;
  // With a data length of 10, bytes 69 to 219 become zero. The length field itself stays in the
  // key as written, not clamped.
  std::fill(key.begin() + std::ptrdiff_t(smsrec::kData) + record.DataLen(), key.end(), '\0');
  return key;
}

std::string SmsRecord::DataBytes() const {
  return std::string(reinterpret_cast<const char*>(bytes_.data() + smsrec::kData), size_t(DataLen()));
}

std::string SmsRecord::Text() const { return FieldText(bytes_.data() + smsrec::kData, smsrec::kDataWidth); }

void SmsRecord::SetTimeText(const std::string& text) {
  SetFieldText(bytes_.data() + smsrec::kTimeText, smsrec::kTimeTextWidth, text);
}

void SmsRecord::SetSender(const std::string& sender) {
  SetFieldText(bytes_.data() + smsrec::kSender, smsrec::kSenderWidth, sender);
}

void SmsRecord::SetRawDataLength(int16_t n) { PutI16(bytes_.data() + smsrec::kDataLength, n); }

void SmsRecord::SetData(const uint8_t* data, size_t n) {
  n = std::min(n, smsrec::kDataWidth);
  // The source must not be this record's own data field, which is cleared before the copy. A null
  // pointer is accepted when n is 0.
  std::memset(bytes_.data() + smsrec::kData, 0, smsrec::kDataWidth);
  if (n) std::memcpy(bytes_.data() + smsrec::kData, data, n);
  SetRawDataLength(int16_t(n));
}

std::string FormatMessageTime(const uint8_t packed[6]) {
  auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi ? v : 0; };
  char buf[32];
  // For example {5, 30, 14, 9, 3, 124} gives "24 03 09 14 30 05".
  std::snprintf(buf, sizeof buf, "%02d %02d %02d %02d %02d %02d", packed[5] % 100, in(packed[4], 1, 12),
                in(packed[3], 1, 31), in(packed[2], 0, 23), in(packed[1], 0, 59), in(packed[0], 0, 59));
  return buf;
}

void ParseMessageTime(const std::string& timeText, uint8_t packed[6]) {
  int v[6] = {0, 0, 0, 0, 0, 0};
  // Reading stops at the first item that is no number and the rest keep their zeros: "24 03 x"
  // sets only year and month.
  std::sscanf(timeText.c_str(), "%d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  // year, month, day, hour, minute, second -> {second, minute, hour, day, month, year}
  for (int i = 0; i < 6; ++i) packed[5 - i] = uint8_t(v[i]);
}

int IsEightBitDcs(uint8_t dcs) {
  if (dcs >= 1 && dcs <= 63 && (dcs & 0x04)) return 1;
  return dcs >= 0xF4 && dcs <= 0xF7 ? 1 : 0;
}

std::string SenderFileName(const std::string& sender) {
  std::string out = sender;
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    // Separators and a leading dot are replaced, so the result stays one plain name: "../a"
    // becomes "_._a". Different senders can share a name, as "a/b" and "a_b" do.
    const bool keep = IsAsciiAlnum(c) || c == '+' || c == '-' || c == '_' || c == ' ' || (c == '.' && i > 0);
    if (!keep) out[i] = '_';
  }
  if (out.empty()) out = "_";
  return out;
}

int SmsStatusTextNumber(uint8_t status) {
  switch (status) {
    case kSmsPending: return 1048;
    case kSmsProcessedOk: return 1049;
    case kSmsNotDataMessage: return 0;
    case kSmsNumberNotFound: return 1050;
    case kSmsDataLengthError: return 1052;
    case kSmsUnrecognisedDataType: return 1053;
    case kSmsChecksumError: return 1088;
    case kSmsLoggerTimeError: return 1090;
    case kSmsLoggerChannelsError: return 1091;
    case kSmsFtpUploadError: return 1226;
    case kSmsMissingSetupFile: return 1232;
    case kSmsIntervalError: return 1234;
    case kSmsStatus12: return 1249;
    default: return 1051;
  }
}

std::string SmsStatusText(uint8_t status, uint8_t messageType) {
  // Status 2 has no text of its own; as a data message's status it reads as the others.
  const int number = status == kSmsNotDataMessage ? 1051 : SmsStatusTextNumber(status);
  std::string text = Txt(number);
  if (status == kSmsUnrecognisedDataType) text += " " + std::to_string(messageType);
  return text;
}

}  // namespace dh
