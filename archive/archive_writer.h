// Channel archive header files: one container file "%s\%c%04d001.%02dH" per channel that
// says which logger and channel it belongs to, when and how often it logged, how raw
// samples are scaled, the channel's name and units, how many samples the data files hold
// and which software wrote it. CArchiveWriter writes them; it writes no samples.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/model_rules.h"
#include "core/logger_id.h"

namespace dh {

// Header blocks (tag, sub) besides the 'A'/'0' requested-block record.
namespace HeaderBlock {
constexpr uint8_t kA = 'A', kB = 'B', kC = 'C';
constexpr uint8_t kSiteTag = 4, kSiteSub = 0;
constexpr uint8_t kSetupTag = 1;
constexpr uint8_t kUnitTag = 6, kUnitSub = 128;
constexpr uint8_t kNameTag = 4, kNameSub = 1;
constexpr uint8_t kIdentity = 18, kStart = 0, kFirstSetupTime = 1, kInterval3 = 31, kInterval16 = 32;
constexpr uint8_t kGainPair = 19, kOffset16 = 20, kGainFloat = 65, kOffsetFloat = 66;
constexpr uint8_t kLoggingStart = 16, kSecondSetupTime = 17, kKind = 199;
constexpr uint8_t kValue1 = 192, kValue2 = 193, kValue3 = 194, kValue4 = 195, kCount = 0;
constexpr uint8_t kScaling = 1, kDescription = 2, kDataKind = 64;
constexpr uint8_t kVersion = 'D', kStatus = 'C', kWriteTime = 'E', kWriteTimeDst = 'F', kFirmware = 'G';
constexpr uint8_t kValueH = 'H', kValueI = 'I';
constexpr size_t kSiteSize = 41, kIdentitySize = 7, kTimeSize = 6, kScalingSize = 90, kUnitSize = 32;
constexpr size_t kDescriptionSize = 296, kNameSize = 41, kVersionSize = 10, kStatusSize = 30, kFirmwareSize = 24;
}  // namespace HeaderBlock

constexpr const char kSoftwareVersion[] = "V4.84";
constexpr size_t kMessageChannelRecordSize = 26;
constexpr int kHeaderNames = 40;

// Everything one channel's full header is written from. Byte inputs are views of the
// caller's buffers; an input shorter than its field is padded with zeros.
struct ChannelHeaderDescription {
  char archiveLetter = 'A';  // 'A', 'S', 'M' or 'T'
  int32_t archiveNumber = 0;
  int32_t channel = 0;  // from 0
  int32_t descriptionChannel = 0;
  std::string dataFolder;
  std::optional<std::string> siteName;  // none: the logger record's
  int32_t modelCode = 0;
  Bytes setup;            // the setup record the rules read
  int32_t setupSize = 0;  // bytes of it written as block 1/model; 0 none
  uint8_t extra1Sub = 255;
  Bytes extra1;
  uint8_t extra2Sub = 255;
  Bytes extra2;
  int32_t firmwareMajor = 0;
  int32_t firmwareMinor = 0;
  Bytes loggerRecord;
  Bytes loggerIdentity;                 // 7 bytes
  std::optional<PackedTime> startTime;  // none: the logging start time
  PackedTime firstSetupTime{};
  std::optional<std::array<uint8_t, 3>> interval3;  // {s, m, h}; none: interval16
  PackedTime loggingStartTime{};
  std::optional<PackedTime> secondSetupTime;
  int32_t value1 = 0, value2 = 0, value3 = 0;
  uint8_t value4 = 0;
  int32_t storedCount = 0;
  int32_t newCount = 0;
  Bytes scalingSource;      // 90 bytes; with unitSource given, these are used
  Bytes unitSource;         // 32 bytes
  Bytes descriptionSource;  // 296 bytes
  Bytes channelNames;       // 40 names of 41 bytes; empty: the logger record's
  int32_t pendingCount = 0;
  uint8_t dataKind = 4;
  int32_t secondBank = 0;
  Bytes gainExtra;
  int16_t interval16 = 0;
  std::optional<std::string> statusText;  // when given, block 1's sub and the rules use 63
  uint8_t switchH = 0, valueH = 0, switchI = 0, valueI = 0;
};

struct ShortHeaderDescription {
  char archiveLetter = 'A';
  int32_t archiveNumber = 0;
  int32_t channel = 0;
  std::string dataFolder;
  Bytes loggerIdentity;
  PackedTime setupTime{};
  int32_t count = 0;
  uint8_t dataKind = 4;
  std::optional<std::string> statusText;
  uint8_t switchH = 0, valueH = 0, switchI = 0, valueI = 0;
};

// The two write times of a header: local, and with the daylight-saving offset.
struct HeaderClock {
  std::function<PackedTime()> local;
  std::function<PackedTime()> withDst;
};

// Per-bank sources of scaling (index b), unit (b + 16) and description (b + 32).
using ChannelSources = std::span<const Bytes>;

class CArchiveWriter {
 public:
  // mode 0 writes downloads for a comms channel (model 63 follows the rules of 56);
  // mode 1 writes message data. labels: "Min", "Max", "Avg", "SD".
  CArchiveWriter(int mode, const std::string& minLabel, const std::string& maxLabel, const std::string& avgLabel,
                 const std::string& sdLabel);

  void SetClock(HeaderClock clock) { clock_ = std::move(clock); }
  int Mode() const { return mode_; }

  // Writes the full header; returns the sample count of block 'A'/0. *written is false
  // when the header file could not be written.
  int32_t WriteChannelFiles(const ChannelHeaderDescription& d, bool* written = nullptr);
  int32_t WriteShortChannelFiles(const ShortHeaderDescription& d, bool* written = nullptr);
  // The short header of the message channel in byte 0 of the 26-byte record. 0 written,
  // -1 not (a record naming a channel outside 1..64, or a failed write).
  int WriteMessageSamples(const std::optional<std::string>& statusText, char letter, Bytes loggerIdentity,
                          const std::string& dataFolder, int32_t archiveNumber, int32_t count, Bytes record);
  int WriteMessageSamples(const std::optional<std::string>& statusText, char letter, Bytes loggerIdentity,
                          const std::string& dataFolder, int32_t archiveNumber, int32_t count, Bytes record,
                          uint8_t switchH, uint8_t valueH, uint8_t switchI, uint8_t valueI);
  struct MessageChannel {
    int32_t modelCode = 0;
    std::optional<std::string> statusText;
    char letter = 'A';
    Bytes loggerIdentity;
    Bytes loggerRecord;
    std::optional<std::string> siteName;
    int32_t newCount = 0;
    std::string dataFolder;
    int32_t archiveNumber = 0;
    int32_t storedCount = 0;
    Bytes record;             // the 26-byte message channel record
    ChannelSources sources;   // 48 entries or empty
    Bytes channelNames;
    std::optional<PackedTime> startTime;
    uint8_t switchH = 0, valueH = 0, switchI = 0, valueI = 0;
  };
  // The full header of the channel in byte 0 of the record. 0 written, -1 not.
  int WriteMessageChannel(const MessageChannel& m);

  // --- Per-model rules (model 63 is 56 in mode 0) ---
  int RuleModel(int model) const { return (mode_ == 0 && model == 63) ? 56 : model; }
  int ChannelBankIndex(int model, int channel) const { return dh::ChannelBankIndex(RuleModel(model), channel); }
  std::string DecorateChannelName(int model, const std::string& name, int channel, RecordView setup) const {
    return dh::DecorateChannelName(RuleModel(model), name, channel, setup, labels_);
  }
  int GetChannelMode(RecordView setup, int model, int secondBank) const {
    return dh::GetChannelMode(setup, RuleModel(model), secondBank);
  }
  int GetChannelKind(int model, RecordView setup, int channel, int secondBank, RecordView loggerRecord) const {
    return dh::GetChannelKind(RuleModel(model), setup, channel, secondBank, loggerRecord);
  }
  ChannelGain GetChannelGain(int model, RecordView setup, int channel, RecordView gainExtra, int secondBank) const {
    return dh::GetChannelGain(RuleModel(model), setup, channel, gainExtra, secondBank);
  }
  int ListEnabledChannels(int model, RecordView setup, uint8_t* flags, int channelCount, int secondBank) const {
    return dh::ListEnabledChannels(RuleModel(model), setup, flags, channelCount, secondBank);
  }
  // Default scaling and unit of a channel from the logger record, by its kind flag; the
  // gain comes back too.
  ChannelGain DefaultChannelScaling(int model, bool statusText, RecordView setup, int kindFlag, int channel,
                                    RecordView loggerRecord, uint8_t scaling[90], uint8_t unit[32],
                                    RecordView gainExtra, int secondBank) const;

  // --- Header writers by model (header_writers.cpp) ---
  struct DownloadHeaders {
    char letter = 'A';
    int32_t archiveNumber = 0;
    std::string dataFolder;
    std::optional<std::string> siteName;
    std::span<uint8_t> loggerRecord;  // written to by the model-53 writer only
    Bytes loggerIdentity;
    Bytes setup;
    std::span<const uint8_t> enabled;        // one flag per channel
    std::span<int32_t> newCounts;            // a channel that is off gets 0
    std::span<const int32_t> storedCounts;
    std::span<const int32_t> pendingCounts;  // empty: none
    std::span<const std::optional<PackedTime>> startTimes;  // empty: logging start
    ChannelSources sources;                  // 48 entries or empty
    Bytes channelNames;
    Bytes extraRecord;  // the 110-byte record of the first-bank type-56 writer
    Bytes gainExtra;    // model 49
    int32_t modelCode = 0;  // the caller's model where a writer takes it
    // Saves a changed logger record (model 53); returns false when it could not.
    std::function<bool(std::span<const uint8_t>)> saveLoggerRecord;
  };
  // Each returns true when every header it had to write was written.
  bool WriteType1Download(DownloadHeaders& h);
  bool WriteType3Download(DownloadHeaders& h);
  bool WriteType56Download(int secondBank, DownloadHeaders& h);
  bool WriteType61Download(DownloadHeaders& h);
  bool WriteType59Download(int secondBank, DownloadHeaders& h);
  bool WriteType49Download(DownloadHeaders& h);
  bool WriteDatabaseChannelDownload(DownloadHeaders& h);
  bool WriteBankedDownload(DownloadHeaders& h);
  bool WriteType58Download(DownloadHeaders& h);
  bool WriteTenChannelDownload(DownloadHeaders& h);
  bool WriteTenChannelDownloadB(DownloadHeaders& h);

 private:
  struct ModelLayout;
  bool WriteModelHeaders(const ModelLayout& layout, DownloadHeaders& h, int secondBank);

  int mode_;
  std::string labels_[4];
  HeaderClock clock_;
};

// Scaling gain and unit from the channel type code at byte 24 of a message channel
// record; other codes leave both records unchanged.
void SetUnitsFromChannelType(uint8_t scaling[90], uint8_t unit[32], RecordView record);
// The number of channels a logger model carries in message data.
int ChannelCountForType(int model);
// Scaling defaults of a type (the scaling code's) written into a header's 90-byte
// scaling block.
void SetHeaderScalingDefaults(uint8_t scaling[90], int type);

}  // namespace dh
