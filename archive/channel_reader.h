// Reading one channel of one logger back from its channel archive files onto a regular
// grid of output slots: a value in engineering units and a status word per slot, with the
// stretches without values as a list of gap entries. Archive series are read newest
// first until every slot is covered; raw samples are scaled, averaged or interpolated to
// the output interval, gaps are filled, and the channel is finally combined into the
// caller's accumulator with an arithmetic operator.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/lookup_table.h"
#include "core/scaling.h"

namespace dh {

// Slot status bits.
constexpr uint16_t kSlotMissing = 1;       // no value there
constexpr uint16_t kSlotMarked = 2;        // the samples carry status bit 1
constexpr uint16_t kSlotUncovered = 0x8000;  // working value: no archive file reached it yet

// Archive letters a reader searches, in this order.
constexpr int16_t kReadLetterA = 1, kReadLetterM = 2, kReadLetterU = 4, kReadLetterI = 8;
constexpr int kMaxReadChannel = 63;

// Combine operators: the channel's value v into the caller's values[i].
enum CombineOperator : int8_t {
  kCombineAdd = 0,
  kCombineSubtract = 1,
  kCombineMultiply = 2,
  kCombineDivide = 3,
  kCombineNone = 4,
  // The same four with the increment over the slot before in place of v.
  kCombineAddIncrement = 5,
  kCombineSubtractIncrement = 6,
  kCombineMultiplyIncrement = 7,
  kCombineDivideIncrement = 8,
};

struct ChannelReadRequest {
  int8_t combineOperator = kCombineAdd;
  uint8_t unused = 0;
  char loggerIdentity[8] = {};  // NUL-terminated
  uint8_t channelIndex = 0;     // 0..63; file names carry index + 1
  char tableName[5] = {};       // calibration table, NUL-terminated
  uint8_t calibrate = 0;        // 1: every placed value goes through the table
};

struct GapEntry {
  std::string loggerIdentity;
  int32_t start = 0;
  int32_t end = 0;  // exclusive
  uint8_t loggerType = 0;
  std::string siteName;
  uint16_t status = 0;  // 1 missing, 2 marked with status bit 1
  bool operator==(const GapEntry&) const = default;
};
using GapEntryList = std::vector<GapEntry>;

// What a channel header file says, as the reader uses it.
struct ChannelHeaderInfo {
  int64_t start = -1;  // time of the first usable sample
  int64_t end = -1;
  int32_t sampleInterval = -1;
  ChannelScaling scaling;
  std::array<uint8_t, 32> unit{};
  int64_t skipped = 0;  // samples at the start of the series that are missing
  uint8_t kind = 4;
};

// Samples of one data kind: signed 32-bit for kinds 5 and 85, floats for 33 and 113,
// signed 16-bit for the others.
class ChannelSamples {
 public:
  ChannelSamples(uint8_t kind, int64_t n);
  static uint32_t SizeOfKind(uint8_t kind);
  static bool IsFloatKind(uint8_t kind) { return kind == 33 || kind == 113; }

  uint8_t Kind() const { return kind_; }
  uint32_t Size() const { return size_; }
  int64_t Count() const { return int64_t(bytes_.size() / size_); }
  bool IsFloat() const { return IsFloatKind(kind_); }
  uint8_t* Data() { return bytes_.data(); }
  double At(int64_t i) const;
  // Stores a value of the sample's own form (an integer kind takes it rounded and held
  // to the kind's range).
  void Set(int64_t i, double v);
  void Resize(int64_t n) { bytes_.resize(size_t(n) * size_); }

 private:
  uint8_t kind_;
  uint32_t size_;
  std::vector<uint8_t> bytes_;
};

// The conversion from raw samples to engineering values of one channel's scaling record.
struct ValueTransform {
  explicit ValueTransform(const ChannelScaling& scaling);
  double Apply(double raw) const;
  // The raw sample that reads as the engineering value f (for the gap fill).
  double Raw(double f) const;

  int type = 0;
  double gain = 1;    // p
  double offset = 0;  // q
  int signRule = 0;
};

class CChannelReader {
 public:
  explicit CChannelReader(int16_t letters) : letters_(letters) {}
  virtual ~CChannelReader() = default;

  // Told of an archive file that cannot be used: code is 0, path the header or data file.
  virtual void OnFileProblem(int code, const std::string& path) {}

  // Reads the request's channel onto count slots from begin at the output interval (-1:
  // the sample interval of the first file read) and combines it into values. Returns
  // count minus the earliest slot that any file gave data for, 0 when none did.
  int ReadChannel(int count, float* values, const ChannelReadRequest& request, const std::string& dataFolder,
                  uint8_t* loggerRecord, int64_t begin, int64_t end, int32_t interval, uint8_t* unitRecord,
                  bool collectGaps, GapEntryList* gapList, uint16_t* status);
  // A logger record the caller has read already: ReadChannel then takes the logger from it
  // (when its identity is the request's) instead of opening the logger database for every
  // channel it reads.
  const uint8_t* knownLoggerRecord = nullptr;

  // 0 when the header file is usable and meets the window [begin, end), 255 otherwise.
  int ReadChannelHeader(int64_t begin, int64_t end, int32_t interval, const std::string& headerPath,
                        ChannelHeaderInfo* info);

  // t moved to the nearest grid point of step seconds from origin; a remainder of exactly
  // half a step stays on the origin's side. t itself when step or origin is not above 0.
  static int64_t AlignToGrid(int64_t t, int64_t step, int64_t origin);

  // Adds an entry at the tail unless an identical one is listed already.
  static void AddGap(GapEntryList* list, const std::string& identity, int64_t start, int64_t end, uint8_t loggerType,
                     const std::string& siteName, uint16_t status);

  // The m samples from origin at the sample interval as values at the output interval;
  // `incomplete` gets, per value, whether it leaned on samples past the last one read.
  // At most `limit` values are made when it is not negative.
  static std::vector<double> Resample(int64_t origin, int32_t sampleInterval, const ChannelSamples& samples, int64_t m,
                                      int32_t outputInterval, std::vector<uint8_t>* incomplete, int64_t limit = -1);
  // The value over the output interval that ends at t, and the sample value at t.
  static double AverageSamplesAt(int64_t origin, int32_t sampleInterval, int64_t n, const ChannelSamples& samples,
                                 int64_t t, int32_t outputInterval, bool* incomplete = nullptr);
  static double InterpolateSample(int64_t origin, int32_t sampleInterval, int64_t n, const ChannelSamples& samples,
                                  int64_t t, bool* incomplete = nullptr);

  // Fills the samples of the file's missing and marked runs and lists those runs.
  void MarkGaps(GapEntryList* fileGaps, ChannelSamples& samples, int64_t m, const std::string& dataPath, int64_t t0,
                int32_t sampleInterval, const ValueTransform& transform, uint16_t fillFlag, float fillValue,
                const std::string& identity, uint8_t loggerType, const std::string& siteName);

 private:
  struct Read;
  void ReadArchiveFile(Read& r, const std::string& headerPath);

  int16_t letters_;
};

}  // namespace dh
