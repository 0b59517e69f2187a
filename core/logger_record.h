// The logger record: the 12,476-byte record of one logger in the logger database
// (identity, names, telephone numbers, type, call schedule, channels with their scaling
// and units, host point settings). Records stored by older versions of the suite are
// brought to this layout on reading (core/logger_record_versions.h); everything else only
// ever sees the current layout, through the named offsets below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bytes.h"

namespace dh {

constexpr int kLoggerRecordVersion = 310;  // database version 3.10, in hundredths
constexpr int kLoggerChannels = 16;
constexpr size_t kSetupRecordBytes = 1876;  // the setup record that "defloctn.cfg" may carry
constexpr const char kDefaultLoggerRecordFile[] = "defloctn.cfg";
constexpr uint8_t kDefaultRecordTag = 112;

// Offsets of the current layout. Per-channel fields are at base + stride * channel.
namespace lrec {
constexpr size_t kSize = 12476;
constexpr size_t kTypeCode = 0;
constexpr size_t kIdentity = 1;  // 7 characters and NUL
constexpr size_t kIdentityWidth = 8;
constexpr size_t kSiteName = 9;
constexpr size_t kSiteNameWidth = 51;
constexpr size_t kPrimaryChannel = 60;
constexpr size_t kSensorKind = 61;
constexpr size_t kValue62 = 62;
constexpr size_t kValue66 = 66;
constexpr size_t kFloat70 = 70;
constexpr size_t kFloat74 = 74;
constexpr size_t kPhone = 78;
constexpr size_t kPhoneWidth = 31;
constexpr size_t kAltSensor = 109;
constexpr size_t kReschedule = 110;
constexpr size_t kNextCall = 112;
constexpr size_t kCallInterval = 116;
constexpr size_t kChannelValuesA = 124;  // 16 x int32
constexpr size_t kChannelValuesB = 188;  // 16 x int32
constexpr size_t kChannelBytesA = 252;
constexpr size_t kChannelBytesB = 268;
constexpr size_t kChannelBytesC = 284;
constexpr size_t kChannelBytesD = 300;  // default 1
constexpr size_t kScaling = 348;
constexpr size_t kScalingSize = 90;
constexpr size_t kUnits = 1788;
constexpr size_t kUnitSize = 32;
constexpr size_t kUnitNameWidth = 30;
constexpr size_t kUnitId = 30;  // inside a unit entry, int16
constexpr size_t kEntries38 = 2300;
constexpr size_t kEntry38Size = 38;
constexpr size_t kHostEntries = 2908;
constexpr size_t kHostEntrySize = 166;
constexpr size_t kSerialNumber = 5564;
constexpr size_t kSerialNumberWidth = 12;
constexpr size_t kSerialValue1 = 5576;
constexpr size_t kSerialValue2 = 5580;
constexpr size_t kSerialSiteText = 5584;  // from configuration field 22
constexpr size_t kSerialSiteTextWidth = 20;
constexpr size_t kDescriptions = 5604;
constexpr size_t kDescriptionSize = 296;
constexpr size_t kWindowValues = 5832;  // six int32
constexpr size_t kWindowStart = 5856;
constexpr size_t kWindowEnd = 5860;
constexpr size_t kLatitude = 6120;   // double, seconds of arc
constexpr size_t kLongitude = 6128;  // double, seconds of arc
constexpr size_t kDesc2Values = 6392;  // 16 x int32
constexpr size_t kDesc3Bytes = 6736;   // 16 bytes
constexpr size_t kChannelNames = 10340;
constexpr size_t kChannelNameSize = 41;
constexpr size_t kEntries24 = 10996;
constexpr size_t kEntry24Size = 24;
constexpr int kEntry24Count = 20;
constexpr size_t kOfficeFlags = 11476;
constexpr int kOfficeFlagCount = 100;
constexpr size_t kValue11576 = 11576;
constexpr size_t kValue11578 = 11578;  // int16, at least 1
constexpr size_t kValue11580 = 11580;  // int16, at least 1
constexpr size_t kHostPointSwitch = 11601;
constexpr size_t kHostPointList = 11986;  // 16 bytes: channel numbers 1..16, 0 unused
constexpr size_t kExportLetters = 12322;  // two letters from configuration field 65
constexpr size_t kValue12332 = 12332;     // default 86,400
constexpr size_t kText12340 = 12340;
constexpr size_t kValue12404 = 12404;  // default 7
constexpr size_t kMobile = 12418;
constexpr size_t kMobileWidth = 31;
constexpr size_t kClearedOnSave = 12456;
constexpr size_t kExportChars = 12457;  // three characters, default '0'
constexpr size_t kFlowScaleBase = 12460;
constexpr size_t kThreeValues = 12464;  // three int16
constexpr size_t kExportPair = 12470;   // '0' and '1'
constexpr size_t kLast = 12475;
static_assert(kLast + 1 == kSize);
static_assert(kChannelNames + kChannelNameSize * kLoggerChannels == kEntries24);
static_assert(kEntries24 + kEntry24Size * kEntry24Count == kOfficeFlags);
static_assert(kDescriptions + kDescriptionSize * kLoggerChannels == kChannelNames);
static_assert(kSerialNumber + 40 == kDescriptions);
static_assert(kHostEntries + kHostEntrySize * kLoggerChannels == kSerialNumber);
static_assert(kEntries38 + kEntry38Size * kLoggerChannels == kHostEntries);
static_assert(kUnits + kUnitSize * kLoggerChannels == kEntries38);
static_assert(kScaling + kScalingSize * kLoggerChannels == kUnits);

constexpr size_t ScalingAt(int c) { return kScaling + kScalingSize * size_t(c); }
constexpr size_t UnitAt(int c) { return kUnits + kUnitSize * size_t(c); }
constexpr size_t DescriptionAt(int c) { return kDescriptions + kDescriptionSize * size_t(c); }
constexpr size_t ChannelNameAt(int c) { return kChannelNames + kChannelNameSize * size_t(c); }
constexpr size_t HostEntryAt(int c) { return kHostEntries + kHostEntrySize * size_t(c); }
constexpr size_t Entry38At(int c) { return kEntries38 + kEntry38Size * size_t(c); }
}  // namespace lrec

// The record as bytes with the accessors other code reads most.
class CLoggerRecord : public ByteRecord {
 public:
  CLoggerRecord() : ByteRecord(lrec::kSize) {}
  CLoggerRecord(const uint8_t* data, size_t n) : ByteRecord(lrec::kSize) { CopyIn(0, data, n < size() ? n : size()); }

  uint8_t TypeCode() const { return U8(lrec::kTypeCode); }
  std::string Identity() const { return Text(lrec::kIdentity, lrec::kIdentityWidth); }
  std::string SiteName() const { return Text(lrec::kSiteName, lrec::kSiteNameWidth); }
  std::string Phone() const { return Text(lrec::kPhone, lrec::kPhoneWidth); }
  std::string Mobile() const { return Text(lrec::kMobile, lrec::kMobileWidth); }
  std::string SerialNumber() const { return Text(lrec::kSerialNumber, lrec::kSerialNumberWidth); }
  std::string ChannelName(int c) const { return Text(lrec::ChannelNameAt(c), lrec::kChannelNameSize); }
  std::string UnitName(int c) const { return Text(lrec::UnitAt(c), lrec::kUnitNameWidth); }
  int16_t UnitId(int c) const { return I16(lrec::UnitAt(c) + lrec::kUnitId); }
  int32_t NextCall() const { return I32(lrec::kNextCall); }
  int32_t CallInterval() const { return I32(lrec::kCallInterval); }
  // The 90-byte scaling record of a channel, in place.
  uint8_t* Scaling(int c) { return data() + lrec::ScalingAt(c); }
  const uint8_t* Scaling(int c) const { return data() + lrec::ScalingAt(c); }
};

// Fills the record (resized to the current layout) with the defaults of a new logger.
void InitLoggerRecord(ByteRecord& record);

// InitLoggerRecord, then the blocks of "defloctn.cfg" in the program folder over it: block
// 112/0 replaces the whole record and, when a setup record is given, block 112/1 replaces
// that. A missing file, or a block that is missing or not of its full size, leaves what
// was there.
void LoadDefaultLoggerRecord(ByteRecord& record, ByteRecord* setup = nullptr);

// Results of converting a stored record.
enum LoggerRecordResult : int { kLoggerRecordOk = 0, kLoggerRecordRefused = 255 };

// Bytes a record of a stored version takes in the database; the current size for a
// version the table does not know.
size_t StoredLoggerRecordSize(int storedVersion);
// True for the stored versions that are converted (100 to 300).
bool IsOldLoggerRecordVersion(int storedVersion);

// Converts a record read at an older version into the current layout, step by step
// through every layout in between, and completes it. Refused (kLoggerRecordRefused),
// leaving `record` exactly as it was, for an unknown version or fewer stored bytes than the
// version's stored size. The current version has nothing to convert: kLoggerRecordOk and
// `record` untouched.
int UpgradeLoggerRecord(const uint8_t* stored, size_t storedLength, int storedVersion, ByteRecord& record);

// Applied to every record read at the current version and after every conversion.
void CompleteLoggerRecord(ByteRecord& record);

// Office check of configuration field 59: true when checking is off or no office names are
// given (officeNames null: the 100 entries of 60 bytes of "officena.mes"); otherwise true
// when some office is enabled in the configuration, flagged in the record and named.
bool LoggerHasEnabledOffice(const ByteRecord& record, const uint8_t* officeNames);

// Makes the logger database convert older records with UpgradeLoggerRecord and complete
// current ones with CompleteLoggerRecord. Called once at start-up.
void InstallLoggerRecordUpgrader();

}  // namespace dh
