// FTP2 message files: a downloaded 16-bit channel series passed on to the data server as
// text files of one line each, "**DATA**" heading, an 80-byte header in hexadecimal and
// the samples in hexadecimal, at most 192 values and one day per file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/scaling.h"

namespace dh {

constexpr const char kFtp2FolderName[] = "FTP2AutoExport";
constexpr size_t kFtp2HeaderSize = 80;
constexpr int kFtp2Slots = 4;
constexpr size_t kFtp2MaxValuesPerFile = 192;

// The channel record of one written series (offsets as the header copies them).
struct Ftp2ChannelRecord {
  static constexpr size_t kBaseTime = 0, kInterval = 6, kBuilt = 9, kFirstSample = 15, kGainNumerator = 22,
                          kGainDenominator = 24, kSlope = 26, kIntercept = 28, kCount = 36, kChannelType = 40,
                          kByte42 = 42, kByte44 = 44;
  std::array<uint8_t, 48> bytes{};
  std::span<const int16_t> samples;  // every written sample (the count field keeps 16 bits)

  uint8_t ChannelType() const { return bytes[kChannelType]; }
  int16_t Slope() const;
  int16_t Intercept() const;
  uint16_t GainNumerator() const;
  uint16_t GainDenominator() const;
  int64_t FirstSampleTime() const;
  int32_t IntervalSeconds() const;
};

// What a record is built from.
struct Ftp2Series {
  int64_t baseTime = 0;         // the call entry's series base time
  int32_t interval = 0;
  int64_t nowWithDst = 0;       // when the record is built
  int64_t firstSampleTime = 0;  // of the first written sample
  uint16_t gainNumerator = 0, gainDenominator = 0;
  std::span<const int16_t> samples;
};

// Scaled slope and intercept of the scaling record into the record: times 1,000 for
// scaling types 1 to 6, times 10 for the others, cut toward zero and held within 16 bits;
// types 1 and 3 to 6 mark the record's channel type 0. A slope of 0 is sent as 100.
void ScaleFtp2Value(ChannelScaling& scaling, Ftp2ChannelRecord& record);
Ftp2ChannelRecord BuildFtp2Record(const Ftp2Series& series, ChannelScaling& scaling);

// "%s\FTP2AutoExport" of the configured data folder.
std::string GetFtp2AutoExportFolder();
// The data-server record (503 bytes) of the first enabled port slot of port type 20.
std::optional<int> FindBrennarkPostPort();

// Writes the files of the four slots (empty slots have no samples). Returns the number of
// files written; a file that could not be made is reported.
int WriteFtp2MessageFiles(const std::array<const Ftp2ChannelRecord*, kFtp2Slots>& slots, bool statistics,
                          const std::string& folder, const std::string& loggerIdentity,
                          const std::string& telephone, const std::string& serialNumber, int channelIndex);

// The slot and file index of a logger-record channel on a logger type with n slots.
struct Ftp2Placement {
  int slot = 0;
  bool statistics = false;
  int fileIndex = 0;
};
Ftp2Placement PlaceFtp2Channel(int loggerType, int recordChannel, int channelIndex);

}  // namespace dh
