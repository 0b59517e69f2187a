// Download preparation by logger model: what the logger's header says about its identity,
// channels, interval, clock and memory, compared with the call entry, and the memory
// window of the read request worked out from it. Pure functions over the header bytes and
// the entry; the channel turns the outcome into its request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "comms/call_entry.h"

namespace dh {

enum DownloadPrepResult : int {
  kResultBadPointers = 51,      // the header's memory pointers make no sense
  kResultOtherLogger = 52,
  kResultMixedIntervals = 53,
  kResultNoChannels = 54,
  kResultFewerHeld = 56,
  kResultPartScan = 62,
  kResultBadInterval = 68,
  kResultMeterMode = 81,
};

enum DownloadPrepEvent : int {
  kEventNoWrap = 55,
  kEventClockOff = 63,
  kEventBattery = 64,
  kEventEarlierStart = 69,
  kEventOffInterval = 70,
  kEventPointerLag = 82,
  kEventWrapRisk = 87,
};

// How a model keeps its samples in memory.
enum class MemoryKind { kLinear, kStartEndWrite, kTwoPointer, kRing };

// Where one model family keeps its fields in the header.
struct HeaderFields {
  enum class Id { kNumber, kText, kRecord } id;
  int idAt;
  enum class Interval { kHms, kByte20, kPerChannel } interval;
  int hours, minutes, seconds;  // offsets for kHms
  int channels;
  int rulesModel;     // the model whose channel rules apply; 0: the call's
  int lastSampleAt;   // the logging start
  int currentTimeAt;  // -1 none
  MemoryKind memory;
  int firstAt, endAt, readAt, writeAt;  // 16-bit for the linear kind, else 32-bit; -1 none
  int pointerSlots;                     // ring: channel pointers
  int wrapFlagByte, wrapFlagBit;
  int wrapWordAt;                       // -1: the wrap flag byte's low 7 bits
  bool wrapByte;                        // the wrap word is one byte: bit 7 and a 7-bit count
  int batteryByte, batteryBit;          // -1 none
  int sampleSize;
  int headerSize;
};

// The family row of a model code.
const HeaderFields& HeaderFieldsFor(int model);

struct PrepareInputs {
  std::span<const uint8_t> header;
  int model = 0;
  uint8_t portKind = 0;
  int64_t callStart = 0;        // the entry's last call time
  int32_t dstOffset = 0;        // added to the reference when useDst
  bool useDst = false;          // option byte 4
  uint8_t toleranceSetting = 0; // option byte 8
  bool secondRestartWanted = false;
  const CArchiveWriter* writer = nullptr;
  // Whether the logger database knows the logger of these parts (record identities).
  std::function<bool(const std::string&, const std::string&)> loggerExists;
  // Takes over the identity for job types 2 and 7; returns the result it set (0 none).
  std::function<int(const std::string&)> adoptIdentity;
};

struct PrepareOutcome {
  int channels = 0;      // enabled
  int64_t held = 0;      // samples over all channels
  int64_t perCycle = 0;  // samples of one memory cycle
  int64_t writePointer = 0;
  int64_t cycleBytes = 0;
  int64_t firstAddress = 0;
  int64_t endAddress = 0;
  int32_t interval = 0;
  int64_t lastSampleTime = 0;
  int bytesPerScan = 0;  // model 58
  std::string identity;
  std::vector<std::pair<int, int32_t>> events;  // code, value
  bool clockCodes = false;  // insert the clock-setting codes
  bool withSecondRestart = false;
};

// The preparation routine for the model; sets result codes into the entry and returns
// the outcome (its channel count is the routine's return value).
PrepareOutcome PrepareDownload(const PrepareInputs& in, CallEntry& entry);

// The clock check: event 63 (into out) when the logger's time is off.
void CheckLoggerClock(const PrepareInputs& in, int64_t loggerTime, int32_t interval, bool secondRestart,
                      PrepareOutcome& out);
// The wrap check of the 426-byte header: event 87 when the logger holds more samples than
// logging since its last sample would give.
void CheckMemoryWrapRisk(const PrepareInputs& in, int64_t lastSampleTime, int32_t interval, int64_t held,
                         int channels, PrepareOutcome& out);
// The tolerance of the clock setting for an interval.
int64_t ClockTolerance(uint8_t setting, int32_t interval);

// The memory window of the read request.
struct DownloadWindow {
  char letter = 'w';      // 'w', 'c' or 'U'
  int64_t start = 0;      // A
  int64_t bytes = 0;      // B: the sample bytes wanted
  int64_t requested = 0;  // R: the bytes asked for
  int64_t skip = 0;       // K: leading bytes to pass over
  int64_t held = 0;       // T
  int64_t samplesToFetch = 0;
  bool nothing = false;   // no request: the script goes on
};

// Works out the window (and the entry's first-sample time); sets result 56 into the entry
// when fewer samples are held than were fetched.
DownloadWindow ComputeDownloadWindow(const PrepareInputs& in, const PrepareOutcome& prep, CallEntry& entry);

}  // namespace dh
