// The loggers' 8-bit data messages: the compact binary header in front of the samples
// (day messages of types 1, 2, 6, 7 and interval messages of types 8 to 10), its checksum,
// and the configuration blocks of type 13 with their checked records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/logger_id.h"

namespace dh {

// What the decoder reads of a message: its two type bytes, its data bytes (a length
// already bounded to the record's 160-byte field) and the time the message was stored
// with, in program seconds.
struct DataMessageView {
  uint8_t messageType = 0;
  uint8_t typeExtra = 0;
  const uint8_t* data = nullptr;
  int length = 0;  // 0..160
  int64_t messageTime = 0;
};

// The message's data header, zeroed before decoding.
struct MessageDataHeader {
  uint8_t Compressed = 0;
  uint8_t FirstHalfOnly = 0;
  uint8_t SecondHalfOnly = 0;
  int32_t FirstChannel = 0;   // 1-based, 0 none
  int32_t SecondChannel = 0;  // 1-based, 0 none
  uint8_t DataType = 0;
  PackedTime DataTime{};      // day messages: the end of the day; interval messages: the first sample
  int32_t FirstMultiplier = 0;
  int32_t SecondMultiplier = 0;
  int32_t IntervalSeconds = 0;
  PackedTime SeriesStart{};
  uint16_t GainNumerator = 0;
  uint8_t GainDenominator = 0;
};

// A logger clock this far ahead of the time its message was stored is still believed.
constexpr int64_t kLoggerTimeSlack = 172800;

// A packed time whose fields name a real moment; others would fold into another day.
bool IsRealTime(const PackedTime& t);

// Bytes of the data before the samples, by message type (0 for types without samples).
int DataHeaderLength(int messageType);

// Decodes the header. 1 when it was filled and the message is usable, else 0; status gets
// 1, 4 (the data are shorter than the header), 5 (type not decodable), 7 (logger time
// error), 8 (no channel) or 11 (no interval). The two flags report the checksum test: a
// present but failed checksum is the caller's to turn into status 6. Type 13, a
// configuration block, gives 0 with status 1.
int DecodeDataMessage(const DataMessageView& message, MessageDataHeader& header, bool& checksumPresent,
                      bool& checksumOk, int& status);

// The time a message is ordered by: the decoded DataTime when asked and the message
// decodes, else its stored time.
int64_t GetMessageTime(const DataMessageView& message, bool useDataHeader);

// ---- configuration blocks ---------------------------------------------------------------

// One of the 16 channel slots of a block.
struct BlockChannel {
  bool present = false;
  double value = 0;
  bool flag6 = true;  // the gain flags of the channel record's first byte
  bool flag5 = false;
  bool flag4 = false;
  double gain = 0;
  double offset = 0;
  double raw1 = 0;
  double raw2 = 0;
};

// One compressed download chunk (record type 64), decoded into samples when it held any.
struct BlockChunk {
  int channel = 0;
  uint32_t firstTime = 0;
  uint16_t gainNumerator = 0;
  uint8_t gainDenominator = 0;
  uint16_t interval = 0;
  uint8_t loggerKind = 0;
  std::vector<int16_t> samples;
};

class CDataMessageBlock {
 public:
  static constexpr size_t kHeaderKept = 59;
  static constexpr int kChannels = 16;

  // Parses the block at once. The identity, the logger database folder and the port index
  // serve the download chunks: they are decoded through the port's work file into the
  // logger's folder. Without a database folder, chunks keep no samples.
  CDataMessageBlock(const uint8_t* data, size_t length, const std::string& loggerId = {},
                    const std::string& loggerDbFolder = {}, int portIndex = 0);
  void Free();

  // Block header (record type 0).
  bool HasHeader() const { return headerLength_ > 0; }
  const std::array<uint8_t, kHeaderKept>& HeaderBytes() const { return header_; }
  size_t HeaderLength() const { return headerLength_; }
  uint32_t TimeB() const;
  uint32_t TimeA() const;

  // Sample stream (record type 9).
  bool HasStream() const { return hasStream_; }
  uint32_t StreamStart() const { return streamStart_; }
  uint8_t StreamChannelCode() const { return streamChannelCode_; }
  int StreamChannelIndex() const { return (streamChannelCode_ >> 5) & 7; }
  uint32_t StreamLength() const { return streamLength_; }
  int32_t StreamIntervalSeconds() const { return streamInterval_; }  // 0 when given per second
  int32_t StreamSamplesPerSecond() const { return streamPerSecond_; }
  float StreamGain() const { return streamGain_; }
  float StreamOffset() const { return streamOffset_; }
  bool StreamDone() const { return streamSkip_ == 29; }
  int StreamScalingKind() const { return streamKind_; }
  // Stream length in bytes as 12-bit samples; 0 without a stream.
  int64_t StreamSampleCount() const;

  // Packed samples (record type 10).
  bool HasSamples() const { return hasSamples_; }
  uint32_t SamplesTime() const { return samplesTime_; }
  uint8_t SamplesChannelCode() const { return samplesChannelCode_; }
  uint16_t SamplesByteOffset() const { return samplesOffset_; }
  // The byte offset as a sample index; 0 without packed samples.
  int64_t OffsetIndex() const;
  const std::vector<uint16_t>& Samples() const { return samples_; }

  const std::array<BlockChannel, kChannels>& Channels() const { return channels_; }
  const std::vector<BlockChunk>& Chunks() const { return chunks_; }

 private:
  void Parse(const uint8_t* data, size_t length);
  void TakeRecord(uint8_t type, const uint8_t* d, size_t n);
  void TakeStream(const uint8_t* d, size_t n);
  void TakeSamples(const uint8_t* d, size_t n);
  void TakeChannel(int slot, const uint8_t* d, size_t n);
  void TakeChunk(const uint8_t* d, size_t n);

  std::string loggerId_;
  std::string loggerDbFolder_;
  int portIndex_ = 0;
  std::array<uint8_t, kHeaderKept> header_{};
  size_t headerLength_ = 0;
  bool hasStream_ = false;
  uint32_t streamStart_ = 0;
  uint8_t streamChannelCode_ = 0;
  uint32_t streamLength_ = 0;
  int32_t streamInterval_ = 0;
  int32_t streamPerSecond_ = 0;
  float streamGain_ = 0;
  float streamOffset_ = 0;
  uint8_t streamSkip_ = 0;
  int streamKind_ = 2;
  bool hasSamples_ = false;
  uint32_t samplesTime_ = 0;
  uint8_t samplesChannelCode_ = 0;
  uint16_t samplesOffset_ = 0;
  std::vector<uint16_t> samples_;
  std::array<BlockChannel, kChannels> channels_{};
  std::vector<BlockChunk> chunks_;
};

// The sum a block record's bytes add up to.
constexpr uint8_t kBlockRecordSum = 0x55;

// The port's work file of message samples in the program folder: "smsdata%03d.tmp".
std::string MessageWorkFilePath(int portIndex);
// Replaces the port's work file with these bytes; its path, or empty when it could not be
// written.
std::string WriteMessageWorkFile(int portIndex, const std::vector<uint8_t>& bytes);

}  // namespace dh
