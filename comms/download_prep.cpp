/*
 * Reads a logger's raw header through a table of field offsets per model family, checks it against
 * the call entry and works out which stretch of logger memory to request. PrepareDownload runs its
 * steps in order; a result code stops most of the later ones, while events are only collected in
 * the outcome. ComputeDownloadWindow must run afterwards with the same inputs and entry: it needs
 * the outcome's pointers and counts, and the FullDownload mark that the first pass may have set in
 * the entry.
 */
#include "comms/download_prep.h"

#include <algorithm>
#include <limits>

#include "archive/model_rules.h"
#include "core/logger_id.h"
#include "platform/bytes.h"

namespace dh {
namespace {

using F = HeaderFields;
using M = MemoryKind;

// One row per family. Offsets are bytes from the start of the header.
const HeaderFields kModel49{F::Id::kNumber, 18, F::Interval::kByte20, 0, 0, 0, 2, 49, 6, -1, M::kLinear, 64, 66, -1, 68,
                            0, 70, 7, -1, true, -1, 0, 2, 224};
// The values are positional, in the member order of HeaderFields; a member inserted there shifts
// the values after it in each row.
const HeaderFields kModel53{F::Id::kText, 74, F::Interval::kByte20, 0, 0, 0, 1, 53, 6, -1, M::kLinear, 64, 66, -1, 68,
                            0, 70, 7, -1, true, -1, 0, 2, 224};
const HeaderFields kModel11{F::Id::kText, 38, F::Interval::kHms, 22, 21, 20, 2, 0, 8, 46, M::kRing, 136, 140, -1, 144,
                            2, 28, 7, 202, false, -1, 0, 2, 426};
const HeaderFields kModel3{F::Id::kRecord, 14, F::Interval::kHms, 39, 38, 37, 7, 0, 6, 89, M::kTwoPointer, 154, 158, 162,
                           166, 0, 12, 7, 179, true, 180, 3, 2, 184};
const HeaderFields kDefault{F::Id::kNumber, 0, F::Interval::kPerChannel, 12, 11, 10, 2, 1, 38, 4, M::kLinear, 64, 66, -1,
                            68, 0, 1, 7, 70, true, 71, 3, 2, 74};
const HeaderFields kModel56{F::Id::kText, 38, F::Interval::kHms, 22, 21, 20, 8, 0, 8, 46, M::kRing, 136, 140, -1, 144,
                            4, 28, 7, 202, false, 270, 4, 2, 426};
const HeaderFields kModel58{F::Id::kText, 44, F::Interval::kHms, 16, 15, 14, 8, 0, 8, 38, M::kStartEndWrite, 22, 26, -1,
                            30, 0, 34, 7, 36, false, 196, 4, 2, 400};
const HeaderFields kModel59{F::Id::kText, 55, F::Interval::kHms, 243, 242, 241, 40, 0, 229, 44, M::kStartEndWrite, 211,
                            215, -1, 219, 0, 228, 0, 209, false, 208, 4, 4, 1600};
const HeaderFields kModel10{F::Id::kText, 44, F::Interval::kHms, 16, 15, 14, 16, 0, 8, 38, M::kStartEndWrite, 22, 26, -1,
                            30, 0, 34, 7, 36, false, -1, 0, 2, 384};

bool In(int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

constexpr int64_t kMaxSamples = std::numeric_limits<int32_t>::max();

// Bounds-checked little reader over the header. An offset of -1 or a field that runs past the end
// reads as 0, so absent fields and short headers need no test at the call. Time and Text go byte
// by byte and may therefore see part of a field.
struct View {
  std::span<const uint8_t> b;
  uint8_t U8(int off) const { return off >= 0 && size_t(off) < b.size() ? b[size_t(off)] : 0; }
  uint16_t U16(int off) const { return off >= 0 && size_t(off) + 2 <= b.size() ? GetU16(&b[size_t(off)]) : 0; }
  uint32_t U32(int off) const { return off >= 0 && size_t(off) + 4 <= b.size() ? GetU32(&b[size_t(off)]) : 0; }
  int64_t Time(int off) const {
    uint8_t p[6] = {U8(off), U8(off + 1), U8(off + 2), U8(off + 3), U8(off + 4), U8(off + 5)};
    p[0] &= 0x7F;  // bit 7 of the seconds is a flag of the logger's
    return CLoggerIdCodec::PackedTimeToSeconds(p);
  }
  std::string Text(int off, size_t width) const {
    std::string s;
    for (size_t i = 0; i < width; ++i) {
      const uint8_t c = U8(off + int(i));
      if (c == 0) break;
      s.push_back(char(c));
    }
    return s;
  }
};

// The first code wins; a later finding does not overwrite it, so the order of the checks decides
// which result is reported.
void SetResult(CallEntry& e, int code) {
  if (e.ResultCode == 0) e.ResultCode = int16_t(code);
}

}  // namespace

// PrepareDownload and ComputeDownloadWindow recognise the default family by the address of the
// returned row, so this has to return the row itself and not a copy.
const HeaderFields& HeaderFieldsFor(int model) {
  if (model == 49) return kModel49;
  if (model == 53) return kModel53;
  if (In(model, {11, 66})) return kModel11;
  if (In(model, {3, 50})) return kModel3;
  if (In(model, {12, 13, 56, 60, 63, 65, 68})) return kModel56;
  if (model == 58) return kModel58;
  if (model == 59) return kModel59;
  if (In(model, {10, 61, 62})) return kModel10;
  return kDefault;
}

// For a 600-second interval, setting 1 gives 300, setting 4 gives 300 and an unlisted setting 600.
// The two settings that follow the interval do not go below 60.
int64_t ClockTolerance(uint8_t setting, int32_t interval) {
  switch (setting) {
    case 1: return std::max<int64_t>(interval / 2, 60);
    case 2: return 60;
    case 3: return 120;
    case 4: return 300;
    case 5: return 420;
    case 6: return 600;
    case 7: return 900;
    default: return std::max<int64_t>(interval, 60);
  }
}

// The difference is reference minus logger time, so a slow logger gives a positive value. With a
// tolerance of 60, a logger 60 seconds behind passes and one 61 behind is reported with 61. The
// value is clamped because an event holds 32 bits.
void CheckLoggerClock(const PrepareInputs& in, int64_t loggerTime, int32_t interval, bool secondRestart,
                      PrepareOutcome& out) {
  const int64_t tolerance = ClockTolerance(in.toleranceSetting, interval);
  const int64_t reference = in.callStart + (in.useDst ? in.dstOffset : 0);
  if (interval <= 0) return;
  if (loggerTime < reference - tolerance || loggerTime > reference + tolerance) {
    const int64_t diff = std::clamp<int64_t>(reference - loggerTime, INT32_MIN, INT32_MAX);
    out.events.emplace_back(kEventClockOff, int32_t(diff));
    out.clockCodes = true;
    out.withSecondRestart = secondRestart;
  }
}

// The limit is the expected number of samples plus one channel's share. Two channels at 600
// seconds, a full day after the start and with tolerance 60, give 2 * 86460 / 600 = 288 expected,
// so 432 held samples raise the event. Less than a day of logging or fewer than 6 samples per
// channel is too little to judge by.
void CheckMemoryWrapRisk(const PrepareInputs& in, int64_t lastSampleTime, int32_t interval, int64_t held,
                         int channels, PrepareOutcome& out) {
  if (interval <= 0 || channels <= 0) return;
  const int64_t tolerance = in.toleranceSetting == 2 || interval < 60 ? 60 : ClockTolerance(in.toleranceSetting, interval);
  const int64_t reference = in.callStart + (in.useDst ? in.dstOffset : 0);
  if (reference - lastSampleTime < 86400 || held / channels < 6) return;
  const int64_t expected = channels * (reference + tolerance - lastSampleTime) / interval;
  if (held >= expected + expected / channels) out.events.emplace_back(kEventWrapRisk, 0);
}

// Besides the outcome, this updates the entry: a changed channel set or interval, or (except for
// models 49 and 53) a changed start time, is stored there and sets FullDownload, which makes
// ComputeDownloadWindow start again from sample 0.
PrepareOutcome PrepareDownload(const PrepareInputs& in, CallEntry& e) {
  PrepareOutcome out;
  const HeaderFields& f = HeaderFieldsFor(in.model);
  const View h{in.header};
  const bool byteInterval = f.interval == F::Interval::kByte20;  // models 49 and 53
  const bool defaultModel = &f == &kDefault;
  const bool is426 = f.headerSize == 426;

  // 1. Identity.
  CLoggerIdCodec codec(ConfiguredIdWidths());
  std::string p1, p2;
  if (f.id == F::Id::kNumber) {
    // The default family keeps its wrap flag in the top bit of the number's high byte.
    const unsigned number = defaultModel ? (h.U16(f.idAt) & 0x7FFF) : h.U16(f.idAt);
    codec.NumberToParts(number, p1, p2);
  } else if (f.id == F::Id::kText) {
    codec.SplitId(h.Text(f.idAt, kIdRecordLength), p1, p2);
  } else {
    std::string record = h.Text(f.idAt, kIdRecordLength);
    // Calling an empty std::function throws, so an unset lookup is replaced by one that answers
    // no.
    auto exists = in.loggerExists ? in.loggerExists
                                  : std::function<bool(const std::string&, const std::string&)>(
                                        [](const std::string&, const std::string&) { return false; });
    codec.ResolveIdSpelling(record, ConfiguredIdSpelling(), exists, p1, p2);
  }
  out.identity = codec.JoinParts(p1, p2).substr(1);
  if (e.JobType == kJobHandheldTransfer || e.JobType == kJobRadioLinkTransfer) {
    if (in.adoptIdentity) in.adoptIdentity(out.identity);
  } else if (out.identity != e.LoggerId) {
    SetResult(e, kResultOtherLogger);
  }

  const int rules = f.rulesModel ? f.rulesModel : in.model;
  const bool meterJob = e.JobType == kJobPeriodDownload || e.JobType == kJobRangePeriodDownload;
  // 2. Channel mode.
  if (e.ResultCode == 0 && !meterJob && in.writer && in.writer->GetChannelMode(in.header, rules, 0) == 1)
    SetResult(e, kResultMeterMode);

  // 3. Enabled channels.
  std::vector<uint8_t> flags(size_t(f.channels), 0);
  if (e.ResultCode == 0) {
    if (in.model == 53)
      flags[0] = 1;
    else if (in.writer)
      in.writer->ListEnabledChannels(rules, in.header, flags.data(), f.channels, 0);
    out.channels = int(std::count(flags.begin(), flags.end(), uint8_t(1)));
    if (out.channels == 0) {
      SetResult(e, kResultNoChannels);
    } else {
      for (int i = 0; i < f.channels; ++i) {
        if (e.ChannelPresent[size_t(i)] != flags[size_t(i)]) {
          e.ChannelPresent[size_t(i)] = flags[size_t(i)];
          e.FullDownload = 1;
        }
      }
    }
  }

  // 4. Interval.
  int32_t interval = 0;
  if (byteInterval) {
    interval = ByteIntervalSeconds(h.U8(20));
  } else if (f.interval == F::Interval::kPerChannel) {
    const int32_t i1 = h.U8(12) * 3600 + h.U8(11) * 60 + h.U8(10);
    const int32_t i2 = h.U8(15) * 3600 + h.U8(14) * 60 + h.U8(13);
    // The second channel's interval counts only when the first is off; with both enabled they must
    // agree, as one interval serves the whole download.
    interval = flags[0] == 1 ? i1 : i2;
    if (e.ResultCode == 0 && flags[0] == 1 && flags[1] == 1 && i1 != i2) SetResult(e, kResultMixedIntervals);
  } else {
    interval = h.U8(f.hours) * 3600 + h.U8(f.minutes) * 60 + h.U8(f.seconds);
  }
  out.interval = interval;
  if (e.ResultCode == 0) {
    if (e.LoggingInterval != interval) {
      e.LoggingInterval = interval;
      e.FullDownload = 1;
    }
    if (!byteInterval && (interval <= 0 || interval > 86400)) SetResult(e, kResultBadInterval);
  }

  // 5. Logging start.
  out.lastSampleTime = h.Time(f.lastSampleAt);
  if (e.ResultCode == 0) {
    if (byteInterval) {
      e.DownloadMark = int32_t(out.lastSampleTime);
    } else {
      // Has to be compared before DownloadMark is overwritten below.
      if (out.lastSampleTime < e.DownloadMark) out.events.emplace_back(kEventEarlierStart, 0);
      if (out.lastSampleTime != e.DownloadMark) {
        e.DownloadMark = int32_t(out.lastSampleTime);
        e.FullDownload = 1;
      }
      if (interval > 0 && out.lastSampleTime % interval > 5)
        out.events.emplace_back(kEventOffInterval, int32_t(out.lastSampleTime % interval));
    }
  }

  // 6. Memory.
  const int n = std::max(out.channels, 1);
  // Model 58 has mixed widths: channels 0, 1 and 2 together take 4 + 2 + 4 = 10 bytes per scan.
  if (in.model == 58) {
    for (int i = 0; i < 8; ++i)
      if (flags[size_t(i)] == 1) out.bytesPerScan += i % 2 == 0 ? 4 : 2;
  }
  if (e.ResultCode == 0) {
    const int ss = f.sampleSize;
    const bool wide = f.memory != M::kLinear;
    auto ptr = [&](int at) -> int64_t { return at < 0 ? 0 : wide ? int64_t(h.U32(at)) : int64_t(h.U16(at)); };
    int64_t first = ptr(f.firstAt), end = ptr(f.endAt), write = ptr(f.writeAt);
    const bool wrapFlag = (h.U8(f.wrapFlagByte) >> f.wrapFlagBit) & 1;
    int64_t wraps = 0;
    // Without a separate counter, the flag byte holds both flag and count: 0x83 means 3 wraps.
    // Otherwise the flag and the counter's own top bit must both be set, so 0x8003 counts as 3 but
    // 0x0003 as 0.
    if (f.wrapWordAt < 0) {
      wraps = wrapFlag ? (h.U8(f.wrapFlagByte) & 0x7F) : 0;
    } else if (f.wrapByte) {
      const uint8_t w = h.U8(f.wrapWordAt);
      wraps = wrapFlag && (w & 0x80) ? (w & 0x7F) : 0;
    } else {
      const uint16_t w = h.U16(f.wrapWordAt);
      wraps = wrapFlag && (w & 0x8000) ? (w & 0x7FFF) : 0;
    }
    bool bad = end < first;
    int64_t heldBytes = 0, cycleBytes = end - first + 1;
    int64_t take = 0;  // ring: samples that lag behind the slowest channel pointer
    if (f.memory == M::kLinear) {
      if (defaultModel && (first == 768 || (first == 0 && end == 31999))) write += 2;
      if (defaultModel && first == 770) {
        heldBytes = write - first + 2;
        cycleBytes += 2;
      } else {
        heldBytes = write - first;
      }
      // A write pointer before the start counts as empty memory for the default family; the other
      // linear models are refused for it.
      if (write < first) heldBytes = 0;
      if (!defaultModel && (write < first || write > end + 1)) bad = true;
    } else if (f.memory == M::kTwoPointer) {
      const int64_t read = ptr(f.readAt);
      if (read < first || read > end + 1 || write < first || write > end + 1) bad = true;
      // With memory from 0 to 99, read at 90 and write at 10, this gives 10 + 10 = 20 bytes. Equal
      // pointers count as empty.
      heldBytes = write < read ? (end - read + 1) + (write - first) : write - read;
    } else if (f.memory == M::kStartEndWrite) {
      if (write < first || write > end + 1) bad = true;
      heldBytes = write - first;
    } else {
      if (write < first || write > end + 1) bad = true;
      int64_t lag = 0;
      bool overrun = false;
      const int64_t scan = 2 * int64_t(n);
      for (int i = 0; i < f.pointerSlots; ++i) {
        // A slot takes part only when bit 7 is set in both of its flag bytes; the pointer furthest
        // behind write then sets the lag.
        const bool on = (h.U8(56 + 2 * i) & 0x80) && (h.U8(30 + i) & 0x80);
        if (!on) continue;
        const int64_t p = h.U32(178 + 4 * i);
        if (p < write) lag = std::max(lag, write - p);
        if (p >= write + scan) overrun = true;
      }
      const int64_t cycle = cycleBytes / 2;
      if (overrun) {
        take = cycle;
        if (wraps > 0) --wraps;
        out.events.emplace_back(kEventPointerLag, 0);
      } else if (lag > 0) {
        // Rounded up to whole scans so that write stays on a scan boundary: with 3 channels a scan
        // is 6 bytes, and a lag of 8 becomes 12.
        lag = (lag + scan - 1) / scan * scan;
        write -= lag;
        take = lag / 2;
        out.events.emplace_back(kEventPointerLag, 0);
      }
      heldBytes = std::max<int64_t>(write - first, 0);
    }
    if (bad || cycleBytes <= 0) {
      SetResult(e, kResultBadPointers);
    } else {
      const int64_t cycleSamples = cycleBytes / ss;
      int64_t held = heldBytes / ss;
      int64_t perCycle = held;
      if (in.model == 58 && out.bytesPerScan > 0) {
        // Sample widths differ here, so bytes become scans first: 100 bytes at 10 per scan with 3
        // channels are 30 samples.
        held = heldBytes / out.bytesPerScan * n;
        perCycle = held;
      }
      const int64_t cycleHeld = in.model == 58 && out.bytesPerScan > 0 ? cycleBytes / out.bytesPerScan * n : cycleSamples;
      // Dividing instead of multiplying tests the total before it is formed; it must fit a signed
      // 32-bit count.
      if (wraps > 0 && cycleHeld > (kMaxSamples - held) / wraps) {
        SetResult(e, kResultBadPointers);
      } else {
        if (f.memory == M::kRing) {
          if (wraps > 0) {
            held += wraps * cycleHeld - take;
            perCycle = cycleHeld - take;
          }
        } else if (wraps > 0) {
          // held counts what was logged since the start, including samples already overwritten,
          // while perCycle is what the memory can still hold. With a cycle of 1000 samples, 200
          // since the last wrap and 2 wraps, held is 2200 and perCycle 1000.
          held += wraps * cycleHeld;
          perCycle = cycleHeld;
        }
        if (!byteInterval && !wrapFlag) out.events.emplace_back(kEventNoWrap, 0);
        out.held = std::max<int64_t>(held, 0);
        out.perCycle = std::max<int64_t>(perCycle, 0);
        out.writePointer = write;
        out.cycleBytes = cycleBytes;
        out.firstAddress = first;
        out.endAddress = end;
        // Whole scans: the default models always; the others while the memory has not
        // wrapped and is nearly full.
        const int64_t scanBytes = in.model == 58 ? out.bytesPerScan : int64_t(n) * ss;
        const int64_t allBytes = heldBytes + wraps * cycleBytes;
        const bool check = defaultModel || (!wrapFlag && write + 4 >= end);
        if (!byteInterval && check && scanBytes > 0 && allBytes % scanBytes != 0) SetResult(e, kResultPartScan);
        if (is426) CheckMemoryWrapRisk(in, out.lastSampleTime, interval, out.held, n, out);
      }
    }
  }

  // 7. Clock and battery.
  if (!byteInterval && e.ResultCode != kResultOtherLogger) {
    if (e.JobType != kJobHandheldTransfer && e.JobType != kJobRadioLinkTransfer && f.currentTimeAt >= 0) {
      const bool second = in.secondRestartWanted && is426 && (h.U8(270) & 0x0C) != 0;
      CheckLoggerClock(in, h.Time(f.currentTimeAt), interval, second, out);
    }
    bool battery = f.batteryByte >= 0 && ((h.U8(f.batteryByte) >> f.batteryBit) & 1);
    if (is426 && f.batteryByte >= 0 && h.U16(272) * 0.025 < 15) battery = true;
    if (battery) out.events.emplace_back(kEventBattery, 0);
  }
  return out;
}

DownloadWindow ComputeDownloadWindow(const PrepareInputs& in, const PrepareOutcome& prep, CallEntry& e) {
  DownloadWindow w;
  w.held = prep.held;
  const HeaderFields& f = HeaderFieldsFor(in.model);
  const int n = prep.channels;
  const int32_t interval = prep.interval;
  if (n <= 0) {
    w.nothing = true;
    return w;
  }
  // LatestDataTime is subtracted from held below, so it acts as a count of samples already
  // fetched; zero makes everything held wanted.
  if (e.FullDownload == 1) {
    e.ChannelLatestTime.fill(0);
    e.LatestDataTime = 0;
  }
  const bool meterJob = e.JobType == kJobPeriodDownload || e.JobType == kJobRangePeriodDownload;
  const bool defaultModel = &f == &kDefault;
  const int ss = f.sampleSize;
  const bool model58 = in.model == 58 && prep.bytesPerScan > 0;

  // 1-2. Samples wanted, within one cycle of whole scans.
  int64_t wanted = prep.held - e.LatestDataTime;
  // Only whole intervals count: a period of 3600 at 600 seconds with 2 channels asks for 12
  // samples.
  if (meterJob) wanted = interval > 0 ? int64_t(e.RequestedPeriod / interval) * n : 0;
  if (wanted < 0) {
    SetResult(e, kResultFewerHeld);
    return w;
  }
  // Older samples have been overwritten, and the cap is cut to whole scans: 1000 per cycle with 3
  // channels allows 999.
  wanted = std::min(wanted, prep.perCycle / n * n);
  if (in.model == 53) {
    w.letter = 'c';
    w.bytes = w.requested = wanted * ss;
    w.samplesToFetch = wanted;
    w.nothing = wanted <= 0;
    return w;
  }
  if (in.model == 49 && !In(in.portKind, {0, 8, 17})) {
    w.letter = 'U';
    w.start = prep.firstAddress;
    w.bytes = w.requested = prep.writePointer - prep.firstAddress;
    w.samplesToFetch = w.bytes / ss;
    e.BlockStartTime = 0;
    return w;
  }

  // 3. Re-read margin.
  const int64_t m = interval > 9 ? 1 : (interval > 0 ? 10 / interval : 10);
  // The margin covers roughly ten seconds of logging: one scan for intervals above 9 seconds,
  // three scans at 3 seconds.
  const int64_t margin = model58 ? m * prep.bytesPerScan : m * n * ss;

  // 4. Start address, wrapped into the memory.
  int64_t bytes = model58 ? wanted / n * prep.bytesPerScan : wanted * ss;
  int64_t write = prep.writePointer, cycle = prep.cycleBytes, first = prep.firstAddress;
  if (defaultModel && first == 770) {
    write += 2;
    cycle += 2;
    first -= 2;
  }
  const int64_t end = prep.endAddress;
  int64_t start = write - bytes;
  // With first 0, a cycle of 1000 and write at 100, 300 bytes start at -200, which becomes 800.
  if (start < first) start += cycle;
  // The bytes just ahead of write are the oldest and the next to be overwritten, so a start within
  // the margin is moved past them. The second half measures the same distance across the end of
  // memory: with a cycle of 1000, write 990 and margin 20, a start of 5 is 15 ahead and moves to
  // 25.
  if ((start >= write && start < write + margin) || (start < write && start < write + margin - cycle)) {
    start += margin;
    bytes -= margin;
  }
  if (start > end) start -= cycle;
  // When nothing is wanted, start equals write, the margin test applies and bytes turns negative;
  // this brings it back to an empty window.
  if (bytes < 0) bytes = 0;

  // 5. The two-pointer loggers read at most 16 kB at a time: the newest whole scans.
  if (In(in.model, {3, 50}) && bytes > 16384) {
    const int64_t scan = int64_t(n) * ss;
    const int64_t cut = 16384 / scan * scan;
    // Moving start by the amount cut drops the oldest data. With 6-byte scans the cut is 16380, so
    // no scan is split.
    start += bytes - cut;
    if (start > end) start -= cycle;
    bytes = cut;
  }
  int64_t requested = bytes;
  // 6. These loggers send at least 32 bytes.
  if ((In(in.model, {3, 50}) || defaultModel) && e.JobType != kJobHandheldTransfer &&
      e.JobType != kJobRadioLinkTransfer && bytes > 0) {
    if (requested < 32) requested = 32;
    // Fewer than 32 bytes remain before the end, so the read begins 32 earlier and skip marks the
    // extra ones. With end 31999, start 31980 and 20 bytes wanted, start becomes 31948 and 52
    // bytes are requested.
    if (defaultModel && start + 32 > end + 1) {
      start -= 32;
      if (bytes + 32 <= cycle)
        requested = std::max(requested, bytes + 32);
      else
        bytes -= 32;
      w.skip = 32;
    }
  }

  // 7. Time of the first sample fetched.
  const int64_t fetched = model58 ? bytes / prep.bytesPerScan * n : bytes / ss;
  // held counts from the start of logging, so the scans before the window give its time: 1000
  // held, 200 fetched, 2 channels at 600 seconds is 400 scans, or 240000 seconds after
  // lastSampleTime.
  e.BlockStartTime = int32_t(((prep.held - fetched) / n) * int64_t(interval) + prep.lastSampleTime);

  w.start = start;
  w.bytes = bytes;
  w.requested = requested;
  w.samplesToFetch = fetched;
  w.nothing = bytes <= 0;
  return w;
}

}  // namespace dh
