// The 220-byte message record kept in every SMS message store, its status and source
// codes, and the few rules for reading one back. Records come back from files that other
// programs and FTP sites write, so every reader goes through the bounded view below: no
// field is trusted to hold a NUL, and the data length is clamped to the data field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dh {

namespace smsrec {
constexpr size_t kSize = 220;
constexpr size_t kTimeText = 0;  // 22 bytes, NUL-terminated text
constexpr size_t kTimeTextWidth = 22;
constexpr size_t kDcs = 22;
constexpr size_t kSender = 23;  // 28 bytes, NUL-terminated text
constexpr size_t kSenderWidth = 28;
constexpr size_t kSenderMax = 27;  // characters kept of a name
constexpr size_t kBattery = 51;
constexpr size_t kSignal = 52;
constexpr size_t kMessageType = 53;
constexpr size_t kTypeExtra = 54;
constexpr size_t kDataLength = 55;  // signed 16-bit
constexpr size_t kStatus = 57;
constexpr size_t kSource = 58;
constexpr size_t kData = 59;  // 160 bytes
constexpr size_t kDataWidth = 160;
constexpr size_t kTerminator = 219;
static_assert(kData + kDataWidth + 1 == kSize);
static_assert(kSender + kSenderWidth == kBattery);
}  // namespace smsrec

// Processing status of a stored message (byte 57).
enum SmsStatus : uint8_t {
  kSmsPending = 0,
  kSmsProcessedOk = 1,
  kSmsNotDataMessage = 2,
  kSmsNumberNotFound = 3,
  kSmsDataLengthError = 4,
  kSmsUnrecognisedDataType = 5,
  kSmsChecksumError = 6,
  kSmsLoggerTimeError = 7,
  kSmsLoggerChannelsError = 8,
  kSmsFtpUploadError = 9,
  kSmsMissingSetupFile = 10,
  kSmsIntervalError = 11,
  kSmsStatus12 = 12,
  kSmsArchiveWriteFailed = 225,
};

// Source codes (byte 58 bits 0..5) and the two flag bits.
enum SmsSource : uint8_t {
  kSmsSourceFirstPort = 1,  // 1..32: the GSM modem of port number N (slot + 1)
  kSmsSourceLastPort = 32,
  kSmsSourceTextFile = 33,
  kSmsSourceFtpSmsFile = 34,
  kSmsSourceOther = 35,
  kSmsSourceGprs = 36,  // a GPRS unit or the data server
  kSmsSourceCodeMask = 0x3F,
  kSmsSourceUploaded = 0x40,
  kSmsSourceReprocessed = 0x80,
};

// Message types of 8-bit messages (the first user-data byte).
constexpr uint8_t kMessageTypeText = 0;
constexpr uint8_t kMessageTypeLoggerCommand = 3;
constexpr uint8_t kMessageTypeUploadMessage = 4;
constexpr uint8_t kMessageTypeLongMessage = 12;
constexpr uint8_t kMessageTypeConfigBlock = 13;
constexpr uint8_t kMessageTypeKeptText = 255;

// One record: owned bytes with named accessors.
class SmsRecord {
 public:
  SmsRecord() { bytes_.fill(0); }
  static SmsRecord FromBytes(const uint8_t* bytes);

  uint8_t* Bytes() { return bytes_.data(); }
  const uint8_t* Bytes() const { return bytes_.data(); }
  static constexpr uint32_t Size() { return uint32_t(smsrec::kSize); }

  // ---- the bounded view -------------------------------------------------------------
  // Up to the first NUL or the end of the field.
  std::string TimeText() const;
  std::string Sender() const;
  // The stored length, as written (may be out of range in a damaged record).
  int16_t RawDataLength() const;
  // The stored length clamped to 0..160.
  int DataLen() const;
  // The first DataLen() data bytes.
  std::string DataBytes() const;
  // The data field as a text: up to the first NUL, at most 160 characters.
  std::string Text() const;
  uint8_t Dcs() const { return bytes_[smsrec::kDcs]; }
  uint8_t BatteryCondition() const { return bytes_[smsrec::kBattery]; }
  uint8_t SignalStrength() const { return bytes_[smsrec::kSignal]; }
  uint8_t MessageType() const { return bytes_[smsrec::kMessageType]; }
  uint8_t TypeExtra() const { return bytes_[smsrec::kTypeExtra]; }
  uint8_t Status() const { return bytes_[smsrec::kStatus]; }
  uint8_t Source() const { return bytes_[smsrec::kSource]; }
  uint8_t SourceCode() const { return bytes_[smsrec::kSource] & kSmsSourceCodeMask; }
  const uint8_t* Data() const { return bytes_.data() + smsrec::kData; }

  // ---- building ---------------------------------------------------------------------
  // Texts are cut to the field (time text 21, sender 27 characters) and NUL-terminated.
  void SetTimeText(const std::string& text);
  void SetSender(const std::string& sender);
  void SetDcs(uint8_t v) { bytes_[smsrec::kDcs] = v; }
  void SetBatteryCondition(uint8_t v) { bytes_[smsrec::kBattery] = v; }
  void SetSignalStrength(uint8_t v) { bytes_[smsrec::kSignal] = v; }
  void SetMessageType(uint8_t v) { bytes_[smsrec::kMessageType] = v; }
  void SetTypeExtra(uint8_t v) { bytes_[smsrec::kTypeExtra] = v; }
  void SetRawDataLength(int16_t n);
  void SetStatus(uint8_t v) { bytes_[smsrec::kStatus] = v; }
  void SetSource(uint8_t v) { bytes_[smsrec::kSource] = v; }
  // Copies at most 160 bytes into the data field and sets the length to their count.
  void SetData(const uint8_t* data, size_t n);
  uint8_t* MutableData() { return bytes_.data() + smsrec::kData; }

  bool operator==(const SmsRecord& other) const { return bytes_ == other.bytes_; }

 private:
  std::array<uint8_t, smsrec::kSize> bytes_;
};

// What makes two records the same message: every byte but the processing status, the
// source byte (its code and the uploaded and reprocessed marks) and the data bytes past the
// data length. A message read or fetched again has this key of its earlier copy.
std::string SameMessageKey(const SmsRecord& record);

// "%02d %02d %02d %02d %02d %02d" of a packed time {second, minute, hour, day, month,
// year % 100} as year, month, day, hour, minute, second. Always 17 characters: a field out
// of its range (month 0 or over 12, day 0 or over 31, hour over 23, minute or second over
// 59) is written as 00, the year modulo 100.
std::string FormatMessageTime(const uint8_t packed[6]);

// Reads "%d %d %d %d %d %d" (year, month, day, hour, minute, second) from a record's time
// text into a packed time {second, minute, hour, day, month, year}; numbers that cannot be
// read count as 0.
void ParseMessageTime(const std::string& timeText, uint8_t packed[6]);

// 1 when the data coding scheme means 8-bit data: 1..63 with bit 2 set, or 0xF4..0xF7.
int IsEightBitDcs(uint8_t dcs);

// The file-name form of a sender (per-sender archives and text logs): every character but
// ASCII letters, digits, '+', '-', '_', ' ' and a '.' that is not the first becomes '_'; an
// empty sender becomes "_". Telephone numbers and "ID-" names come out unchanged.
std::string SenderFileName(const std::string& sender);

// Text-table numbers of the status and source texts.
int SmsStatusTextNumber(uint8_t status);  // 0 for status 2 (shown with its kind)
// "%s" of the status text; status 5 adds a blank and the message type.
std::string SmsStatusText(uint8_t status, uint8_t messageType);

}  // namespace dh
