// Per-model channel settings: where each logger model keeps, in the setup record it
// reports, which channels are on, how they log, their gain and offset, their kind flag,
// their statistics bank and the decoration of their names. The rules are data tables
// keyed by model code; the functions here read them through bounds-checked views, so a
// setup shorter than a model's offsets reads zeros instead of running past it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/logger_record.h"
#include "core/scaling.h"

namespace dh {

using Bytes = std::span<const uint8_t>;

// A read-only byte record: fields past its end read as 0.
class RecordView {
 public:
  RecordView() = default;
  RecordView(Bytes b) : b_(b) {}  // NOLINT: a span is a view
  bool Has(size_t off, size_t n) const { return off <= b_.size() && n <= b_.size() - off; }
  uint8_t U8(size_t off) const { return Has(off, 1) ? b_[off] : 0; }
  uint16_t U16(size_t off) const;
  int16_t I16(size_t off) const { return int16_t(U16(off)); }
  uint32_t U32(size_t off) const;
  int32_t I32(size_t off) const { return int32_t(U32(off)); }
  float F32(size_t off) const;
  // n bytes from off, zero-filled where the record ends.
  void Copy(size_t off, uint8_t* out, size_t n) const;
  // A zero-terminated text of at most width bytes.
  std::string Text(size_t off, size_t width) const;
  Bytes bytes() const { return b_; }
  bool empty() const { return b_.empty(); }

 private:
  Bytes b_;
};

// Where the rules and header writers read the logger record, in their own names. The
// places themselves are the logger record's (lrec); the scaling record's are in Scl.
namespace LoggerRecordOffset {
using lrec::kSize;
using lrec::kIdentity;
using lrec::kSiteName;
using lrec::kScaling;  // + 90 c
constexpr size_t kUnit = lrec::kUnits;  // + 32 c
using lrec::kSerialNumber;  // 12-byte text
constexpr size_t kSerialDate = lrec::kSerialValue1;  // signed 32-bit seconds
constexpr size_t kDescription = lrec::kDescriptions;  // + 296 c
constexpr size_t kChannelName = lrec::kChannelNames;  // + 41 c
using lrec::kScalingSize;
using lrec::kUnitSize;
using lrec::kDescriptionSize;
constexpr size_t kNameSize = lrec::kChannelNameSize;
constexpr int kChannels = kLoggerChannels;
}  // namespace LoggerRecordOffset

// Gain outputs of a channel: the pair with its offset, and the float gain and offset.
struct ChannelGain {
  uint16_t numerator = 0;
  uint16_t denominator = 0;
  int16_t offset = 0;
  float gain = 0.0f;
  float floatOffset = 0.0f;
};

// Index of a channel within its statistics bank (banks of 4, 8 for model 59, else 16);
// an index not below the bank size gives 0.
int ChannelBankIndex(int model, int channel);
// The name with its bank label: " [ %s %d ]" at min(length, 39 - suffix length).
// labels: "Min", "Max", "Avg", "SD".
std::string DecorateChannelName(int model, const std::string& name, int channel, RecordView setup,
                                const std::string labels[4]);
// 0 off, 1 logging, 2 logging in its second mode.
int GetChannelMode(RecordView setup, int model, int secondBank);
// The channel kind flag (header block 'A'/199).
int GetChannelKind(int model, RecordView setup, int channel, int secondBank, RecordView loggerRecord);
ChannelGain GetChannelGain(int model, RecordView setup, int channel, RecordView gainExtra, int secondBank);
// Fills one flag byte per channel (1 on) and returns the number of channels on.
int ListEnabledChannels(int model, RecordView setup, uint8_t* flags, int channelCount, int secondBank);
// Logging interval of models 49 and 53 from setup byte 20: bit 7 set, the low 7 bits
// are seconds; otherwise minutes (60 is one hour).
int32_t ByteIntervalSeconds(uint8_t b);

}  // namespace dh
