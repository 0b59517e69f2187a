/*
 * Builds a regular series of slots for one channel from its archive files. ReadChannel finds the
 * logger's record and walks the series of each selected letter from the highest number down.
 * ReadArchiveFile takes a file's time span and scaling from ReadChannelHeader, reads the samples,
 * fills gaps through MarkGaps, resamples when the intervals differ and converts with
 * ValueTransform. A Read object carries slot values and status between files; a slot with status 0
 * is final, so files read earlier win over later ones. At the end the remaining slots are filled
 * and the series is combined into the caller's values.
 */
#include "archive/channel_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "archive/missing_data.h"
#include "core/archive_file.h"
#include "core/config.h"
#include "core/config_record.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/units.h"
#include "platform/bytes.h"

namespace dh {

namespace {

constexpr float kRawStep = 1.2715658e-8f;  // the loggers' conversion constant, in single precision
// Equals 7.86432, the inverse of 10,000,000 * kRawStep (about 0.12716), so Raw undoes what Apply
// multiplies by.
constexpr double kRawStepInverse = 78643200.0 * 1e-7;

std::string WithLastChar(std::string path, char c) {
  if (!path.empty()) path.back() = c;
  return path;
}

// Whether an (aligned) span lies wholly before or wholly after the window.
bool OutsideWindow(int64_t start, int64_t end, int64_t begin, int64_t windowEnd) {
  return (start < begin && end <= begin) || (start >= windowEnd && end > windowEnd);
}

int32_t ClampTime(int64_t t) {
  return int32_t(std::clamp<int64_t>(t, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// --- Samples ---

uint32_t ChannelSamples::SizeOfKind(uint8_t kind) {
  return (kind == 5 || kind == 85 || kind == 33 || kind == 113) ? 4 : 2;
}

// A negative n gives an empty buffer. bytes_ is sized from size_, so the class must declare size_
// first.
ChannelSamples::ChannelSamples(uint8_t kind, int64_t n)
    : kind_(kind), size_(SizeOfKind(kind)), bytes_(size_t(std::max<int64_t>(n, 0)) * size_, 0) {}

double ChannelSamples::At(int64_t i) const {
  const uint8_t* p = &bytes_[size_t(i) * size_];
  if (IsFloat()) return GetF32(p);
  if (size_ == 4) return GetI32(p);
  return GetI16(p);
}

void ChannelSamples::Set(int64_t i, double v) {
  uint8_t* p = &bytes_[size_t(i) * size_];
  if (IsFloat()) {
    PutF32(p, float(v));
    return;
  }
  // Nearest integer, halves away from zero, held to the kind's range; NaN has no raw form.
  const double r = std::isnan(v) ? 0.0 : std::round(v);
  if (size_ == 4) {
    PutI32(p, int32_t(std::clamp<double>(r, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
  } else {
    PutI16(p, int16_t(std::clamp<double>(r, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max())));
  }
}

// --- Value transform ---

ValueTransform::ValueTransform(const ChannelScaling& scaling) {
  ChannelScaling s = scaling;
  type = s.Type();
  GetChannelScaling(s, &gain, &offset);
  const size_t u = s.UnitBlock();
  signRule = s.U32(u + Scl::kUnitValid) == 1 ? s.U8(u + Scl::kUnitSign) : 0;
}

// Linear types divide by the gain and add the offset: a raw 10 with gain 2 and offset 5 gives 10.
// For types 5 and 6 the offset, or 1 when it is 0, stands in for a raw 0, which type 5 could not
// divide by.
double ValueTransform::Apply(double x) const {
  double v;
  if (type == 5 || type == 6) {
    const double q = offset == 0 ? 1.0 : offset;
    if (x == 0) x = q;
    const double X = x * 10000000.0 * double(kRawStep);
    v = type == 5 ? (10000000.0 / (q * q) - 10000000.0 / (X * X)) * gain : X;
  } else {
    v = x / gain + offset;
  }
  switch (signRule) {
    case 1: return v < 0 ? 0 : v;
    case 2: return v > 0 ? 0 : v;
    case 3: return v < 0 ? -v : v;
    case 4: return v > 0 ? -v : v;
    default: return v;
  }
}

// Inverse of Apply before the sign rule; MarkGaps uses it to put a fill value among integer
// samples. For type 5 a negative term under the root gives NaN, which Set stores as 0 for integer
// kinds.
double ValueTransform::Raw(double f) const {
  if (type == 5) {
    const double q = offset == 0 ? 1.0 : offset;
    return std::sqrt(10000000.0 / (10000000.0 / (q * q) - f / gain)) * kRawStepInverse;
  }
  if (type == 6) return f * kRawStepInverse;
  return (f - offset) * gain;
}

// --- Grid and gaps ---

int64_t CChannelReader::AlignToGrid(int64_t t, int64_t step, int64_t origin) {
  // Rounds to the nearest grid point, exact halves going toward the origin: for step 60 and origin
  // 1000, 1030 gives 1000, 1031 gives 1060 and 969 gives 940. Without a positive step and origin
  // there is no grid and t comes back unchanged.
  if (step <= 0 || origin <= 0) return t;
  const int64_t d = t >= origin ? t - origin : origin - t;
  int64_t q = d / step;
  if (d % step > step / 2) ++q;
  return t >= origin ? origin + q * step : origin - q * step;
}

void CChannelReader::AddGap(GapEntryList* list, const std::string& identity, int64_t start, int64_t end,
                            uint8_t loggerType, const std::string& siteName, uint16_t status) {
  if (!list) return;
  GapEntry e{identity.substr(0, 7), ClampTime(start), ClampTime(end), loggerType, siteName.substr(0, 50), status};
  if (std::find(list->begin(), list->end(), e) == list->end()) list->push_back(std::move(e));
}

// --- Resampling ---

double CChannelReader::InterpolateSample(int64_t origin, int32_t b, int64_t n, const ChannelSamples& s, int64_t t,
                                         bool* incomplete) {
  const int64_t u = t - origin;
  // A time less than one step before the origin also gives i = 0, so the first line is drawn
  // backward: with b 60 and samples 10 and 16, u = -30 gives 7.
  const int64_t i = u / b;  // toward zero
  const int64_t g = i * b;
  if (i < 0 || i >= n || (u != g && i == n - 1)) {
    // Past the samples read: counted as 0, and the caller told.
    if (incomplete) *incomplete = true;
    return 0;
  }
  if (u == g) return s.At(i);
  return s.At(i) + double(u - g) / b * (s.At(i + 1) - s.At(i));
}

double CChannelReader::AverageSamplesAt(int64_t origin, int32_t b, int64_t n, const ChannelSamples& s, int64_t t,
                                        int32_t d, bool* incomplete) {
  // An output step that divides the sample step takes the single value at t; a multiple of it
  // averages the values at t, t - b and so on, so 180 over 60 takes three. Other ratios need the
  // mean by seconds further down.
  if (d <= 0) d = b;
  if (d <= b && b % d == 0) return InterpolateSample(origin, b, n, s, t, incomplete);
  double sum = 0;
  if (d > b && d % b == 0) {
    const int64_t r = d / b;
    for (int64_t k = 0; k < r; ++k) sum += InterpolateSample(origin, b, n, s, t - k * b, incomplete);
    return sum / double(r);
  }
  // The mean of the interpolated signal at each second of (t - d, t]: the seconds are
  // summed a sample segment at a time in closed form, never one by one.
  const int64_t hi = t - origin;
  const int64_t lo = hi - d + 1;
  // Seconds the samples read can give a value for: a segment's line reaches back one
  // segment before the first sample (when there is a second one to draw it with) and
  // ends on the last sample. Seconds outside count as 0 and mark the value incomplete.
  const int64_t firstValid = n > 1 ? 1 - int64_t(b) : 0;
  const int64_t lastValid = (n - 1) * int64_t(b);
  if (n <= 0 || lo < firstValid || hi > lastValid) {
    if (incomplete) *incomplete = true;
  }
  int64_t a = std::max(lo, firstValid);
  const int64_t z = std::min(hi, lastValid);
  while (a <= z) {
    const int64_t i = std::clamp<int64_t>(a / b, 0, n - 1);  // toward zero, as a single sample is found
    const int64_t g = i * b;
    if (i == n - 1) {  // only the last sample's own second is left
      sum += s.At(i);
      break;
    }
    const int64_t e = std::min(z, g + b - 1);
    const double count = double(e - a + 1);
    // Offsets a - g .. e - g from the segment's start, summed.
    const double offsets = double((a - g) + (e - g)) * count / 2;
    const double base = s.At(i);
    // With b 60, d 90, samples 10 and 16 and seconds -59 to 30, count is 90 and offsets -1305, so
    // the sum is 900 - 130.5 and the mean 8.55.
    sum += base * count + offsets / b * (s.At(i + 1) - base);
    a = e + 1;
  }
  return sum / double(d);
}

std::vector<double> CChannelReader::Resample(int64_t origin, int32_t b, const ChannelSamples& s, int64_t m, int32_t d,
                                             std::vector<uint8_t>* incomplete, int64_t limit) {
  if (d <= 0) d = b;
  std::vector<double> out;
  if (m <= 0 || b <= 0) return out;
  // Five samples at 60 s and d 120 give 240 / 120 + 1 = 3 values; the third leans on a sample past
  // the end and is marked incomplete.
  int64_t count = int64_t(b) * (m - 1) / d + 1;
  if (limit >= 0) count = std::min(count, limit);
  out.resize(size_t(count));
  if (incomplete) incomplete->assign(size_t(count), 0);
  for (int64_t j = 0; j < count; ++j) {
    bool partial = false;
    // Value j ends on the last sample before slot j + 1 begins: with b 60 and d 120, value 0 is
    // taken at 60 s and averages samples 0 and 1.
    out[size_t(j)] = AverageSamplesAt(origin, b, m, s, origin + (j + 1) * d - b, d, &partial);
    if (incomplete) (*incomplete)[size_t(j)] = partial;
  }
  return out;
}

// --- Header ---

int CChannelReader::ReadChannelHeader(int64_t begin, int64_t end, int32_t interval, const std::string& headerPath,
                                      ChannelHeaderInfo* info) {
  *info = ChannelHeaderInfo{};
  // Eleven characters follow the letter in a name such as A0001001.01H, so it is twelfth from the
  // end. It decides which block holds the start time.
  const char letter = headerPath.size() >= 12 ? headerPath[headerPath.size() - 12] : 0;
  const bool loggingStart = letter == 'A' || letter == 'a' || letter == 'S' || letter == 's';
  uint8_t start[6] = {}, channelKind = 0, count[4] = {}, hms[3] = {}, scaling[90] = {}, kind = 4;
  // The code below finds results by position in this list, so the order must stay; entry 0 is a
  // placeholder until the start block is chosen.
  std::vector<BlockDescriptor> list = {{'A', 0, nullptr, 0, 0, 0},
                                       {'A', 199, &channelKind, 1, 1, 0},
                                       {'A', 0, count, 4, 1, 0},
                                       {'A', 31, hms, 3, 1, 0},
                                       {'C', 1, scaling, 90, 1, 0},
                                       {6, 128, info->unit.data(), 32, 1, 0},
                                       {'A', 64, &kind, 1, 1, 0}};
  list[0] = loggingStart ? BlockDescriptor{'A', 16, start, 6, 1, 0} : BlockDescriptor{'B', 0, start, 6, 1, 0};
  CArchiveFile file;
  if (file.ReadBlockList(headerPath, list) != 0) return 255;

  int result = 255;
  // Stored as seconds, minutes, hours: {0, 15, 1} is 4,500 seconds. A result of 0 is refused, as
  // later steps divide by it.
  const int64_t b = int64_t(hms[2]) * 3600 + int64_t(hms[1]) * 60 + hms[0];
  if (list[0].found && list[3].found && b > 0) {
    info->sampleInterval = int32_t(b);
    info->kind = list[6].found ? kind : 4;
    if (list[4].found) {
      info->scaling = ChannelScaling(scaling);
    } else {
      SetScalingDefaults(info->scaling, (channelKind == 0 || channelKind == 2 || channelKind == 3) ? 2 : 0);
    }
    ValidateChannelUnits(info->scaling);

    const int64_t t = CLoggerIdCodec::PackedTimeToSeconds(start);
    const int64_t headerCount = list[2].found ? GetI32(count) : 0;
    info->start = t;
    // The end is one interval past the last sample: ten samples of 60 s from 1000 end at 1600.
    info->end = t + b * headerCount;
    const int64_t alignedStart = AlignToGrid(info->start, interval, begin);
    const int64_t alignedEnd = AlignToGrid(info->end, interval, begin);
    if (!OutsideWindow(alignedStart, alignedEnd, begin, end)) {
      // The size of the data file outranks the header's count. It is looked up only for files that
      // touch the window.
      int64_t bytes = 0;
      file.GetKindSize(WithLastChar(headerPath, 'D'), info->kind, &bytes);
      const int64_t dataCount = bytes / ChannelSamples::SizeOfKind(info->kind);
      if (list[2].found && dataCount != headerCount) {
        OnFileProblem(0, WithLastChar(headerPath, 'D'));
        info->end = t + b * dataCount;
      }
      CMissingDataMap map(headerPath, int32_t(b));
      // A gap at the very start is passed over instead of read; start moves along, so a following
      // run that begins at the new start is passed over too.
      for (const GapNode& run : map.List()) {
        if (run.start != info->start) continue;
        info->start += int64_t(run.record.count) * b;
        info->skipped += run.record.count;
      }
      result = 0;
    }
  }
  if (info->start < 0 || info->end < 0 || info->start > info->end) {
    OnFileProblem(0, headerPath);
    return 255;
  }
  return result;
}

// --- Gaps inside a file ---

void CChannelReader::MarkGaps(GapEntryList* fileGaps, ChannelSamples& samples, int64_t m, const std::string& dataPath,
                              int64_t t0, int32_t b, const ValueTransform& transform, uint16_t fillFlag,
                              float fillValue, const std::string& identity, uint8_t loggerType,
                              const std::string& siteName) {
  if (m <= 0) return;
  const int64_t w = t0 + m * b;
  CMissingDataMap map(dataPath, b);
  const GapList marked = BuildGapList(map.Words().data(), map.Words().size(), map.Interval(), map.Start(), {}, 2);
  // Pass 0 takes the runs in the map's own list (status 1), pass 1 those built from its words
  // (status 2).
  const GapList* passes[2] = {&map.List(), &marked};
  double fill = fillValue;
  // Integer samples are still raw at this point, so the fill value, given in converted units, goes
  // through Raw first.
  if (fillFlag != 0 && !samples.IsFloat()) fill = transform.Raw(fillValue);
  for (int pass = 0; pass < 2; ++pass) {
    for (const GapNode& run : *passes[pass]) {
      if (run.end < t0 || run.start > w) continue;
      const int64_t a = std::max(run.start, t0);
      const int64_t e = std::min(run.end, w);
      // The run's end is a sample inside the gap, so adding b makes it exclusive, as
      // ReadArchiveFile tests it: 600 to 720 at 60 s becomes 600 to 780 and covers three samples.
      AddGap(fileGaps, identity, a, e + b, loggerType, siteName, uint16_t(pass + 1));
      const int64_t lo = std::max<int64_t>((a - t0) / b, 0);
      const int64_t hi = std::min<int64_t>((e - t0) / b, m - 1);
      if (lo > hi) continue;
      // With no fill value the run takes the value at its last position, read before the loop
      // overwrites it. Filling matters because averages for neighbouring slots may lean on these
      // samples.
      const double v = fillFlag != 0 ? fill : samples.At(hi);
      for (int64_t i = lo; i <= hi; ++i) samples.Set(i, v);
    }
  }
}

// --- The read ---

struct CChannelReader::Read {
  int count = 0;
  int64_t begin = 0;
  int64_t windowEnd = 0;
  int32_t interval = 0;  // the output interval
  std::vector<float> values;
  // 0 once the slot has its value, kSlotUncovered while no file has settled it, otherwise the
  // flags of the gaps found there.
  std::vector<uint16_t> status;
  // First slot a file has reached; it starts at count, so that ReadChannel returns 0 when nothing
  // was read.
  int earliest = 0;
  uint16_t fillFlag = 1;
  float fillValue = 0;
  std::optional<int> unitId;
  uint8_t* unitRecord = nullptr;
  const LookupTable* table = nullptr;
  std::string identity;
  uint8_t loggerType = 0;
  std::string siteName;

  // Slots in gaps count as needed, since a file read later may still hold their values.
  bool StillNeeded() const {
    return std::any_of(status.begin(), status.end(),
                       [](uint16_t s) { return s == kSlotUncovered || (s & (kSlotMissing | kSlotMarked)); });
  }
};

void CChannelReader::ReadArchiveFile(Read& r, const std::string& headerPath) {
  ChannelHeaderInfo h;
  if (ReadChannelHeader(r.begin, r.windowEnd, r.interval, headerPath, &h) != 0) return;
  const int64_t b = h.sampleInterval;
  // The end lies one interval past the last sample, so this and n can be one more than the file
  // holds. That is why a read one sample short is accepted below.
  const int64_t available = (h.end - h.start) / b + 1;
  int64_t start = h.start, end = h.end;
  if (r.interval > 0 && r.begin > 0) {
    start = AlignToGrid(start, r.interval, r.begin);
    end = AlignToGrid(end, r.interval, r.begin);
  }
  if (OutsideWindow(start, end, r.begin, r.windowEnd)) return;

  if (r.unitRecord) std::memcpy(r.unitRecord, h.unit.data(), h.unit.size());
  const ValueTransform transform(h.scaling);
  const int unitId = GetI16(&h.unit[30]);
  if (!r.unitId || *r.unitId != unitId) {
    UnitConversion conversion;
    uint8_t user[kUserUnitRecordSize] = {};
    ReadUnitConversion(unitId, CUnitsFiles().GetPath(ConfiguredVolumeUnit()), &conversion, user);
    r.fillFlag = GetU16(user);
    r.fillValue = GetF32(user + 2);
    r.unitId = unitId;
  }

  const std::string dataPath = WithLastChar(headerPath, 'D');
  // With no interval asked for, the first file that fits the window sets it for the later files
  // and the gap list.
  if (r.interval <= 0) r.interval = int32_t(b);
  const int64_t d = r.interval;

  const int64_t skip = start < r.begin ? (r.begin - start) / b : 0;
  const int64_t first = skip + h.skipped;
  // The time of the data file's sample 0, leading gap included, because first counts from there.
  // With start 880, begin 1000, b 60 and 2 skipped samples, first is 4, origin 760 and t0 1000.
  const int64_t origin = start - h.skipped * b;
  const int64_t t0 = origin + first * b;
  // Samples past the last slot (and the one after it, which a mean or an interpolation
  // may lean on) are never placed: they are not read.
  const int64_t lastUseful = r.begin + (int64_t(r.count) + 1) * d + b;
  int64_t n = (std::min({end, r.windowEnd, lastUseful}) - t0) / b + 1;
  n = std::min(n, available);
  if (n <= 0) return;

  ChannelSamples samples(h.kind, n);
  CArchiveFile file;
  int64_t m = file.ReadSamples(dataPath, h.kind, samples.Data(), samples.Size(), first, n, 0);
  if (m <= 0 || m < n - 1) {
    OnFileProblem(0, dataPath);
    return;
  }

  GapEntryList gaps;
  MarkGaps(&gaps, samples, m, dataPath, t0, int32_t(b), transform, r.fillFlag, r.fillValue, r.identity, r.loggerType,
           r.siteName);

  const int64_t o = std::max<int64_t>((t0 - r.begin) / d, 0);
  std::vector<double> resampled;
  std::vector<uint8_t> incomplete;
  const bool resample = d != b;
  if (resample) {
    // Values past the last slot would be made for nothing.
    resampled = Resample(t0, int32_t(b), samples, m, int32_t(d), &incomplete, std::max<int64_t>(r.count - o, 0));
    for (double& v : resampled) v = transform.Apply(v);
    m = int64_t(resampled.size());
  }

  if (o < r.earliest) r.earliest = int(o);
  const int64_t last = std::min<int64_t>(o + m, r.count);
  for (int64_t i = o; i < last; ++i) {
    uint16_t& st = r.status[size_t(i)];
    if (st == 0) continue;
    const int64_t t = r.begin + i * d;
    uint16_t gapStatus = 0;
    bool inGap = false;
    for (const GapEntry& g : gaps) {
      if (g.start <= t && t < g.end) {
        inGap = true;
        gapStatus |= g.status;
      }
    }
    if (inGap) {
      // kSlotUncovered is compared as a whole value, not as a flag, so it is replaced, while flags
      // from earlier files are added to.
      st = st == kSlotUncovered ? gapStatus : uint16_t(st | gapStatus);
      continue;
    }
    double v;
    if (resample) {
      if (incomplete[size_t(i - o)]) continue;  // leaned on samples this file does not have
      v = resampled[size_t(i - o)];
    } else {
      v = samples.IsFloat() ? samples.At(i - o) : transform.Apply(samples.At(i - o));
    }
    if (r.table) {
      double y = 0;
      if (r.table->Interpolate(v, &y) == kLookupOk) v = y;
    }
    st = 0;
    r.values[size_t(i)] = float(v);
  }
}

// Reads the channel into a Read object, fills what no file could give, then combines the result
// into values, which the caller must therefore have set beforehand. The logger record comes from
// knownLoggerRecord when the identity matches, else from the database; without one no archive file
// is read and every slot ends as missing. Returns the number of slots from the first one reached
// to the end, such as 7 when slot 3 of 10 is the first.
int CChannelReader::ReadChannel(int count, float* values, const ChannelReadRequest& request,
                                const std::string& dataFolder, uint8_t* loggerRecord, int64_t begin, int64_t end,
                                int32_t interval, uint8_t* unitRecord, bool collectGaps, GapEntryList* gapList,
                                uint16_t* status) {
  if (count <= 0 || !values) return 0;
  if (request.channelIndex > kMaxReadChannel) {
    // No such channel: nothing is read and nothing combined, every slot is missing.
    if (status)
      for (int i = 0; i < count; ++i) status[i] |= kSlotMissing;
    return 0;
  }
  Read r;
  r.count = count;
  r.begin = begin;
  r.windowEnd = end;
  r.interval = interval;
  r.values.assign(size_t(count), 0.0f);
  r.status.assign(size_t(count), kSlotUncovered);
  r.earliest = count;
  r.unitRecord = unitRecord;
  r.identity = FieldText(reinterpret_cast<const uint8_t*>(request.loggerIdentity), sizeof request.loggerIdentity);

  std::vector<uint8_t> ownRecord;
  if (!loggerRecord) {
    ownRecord.resize(lrec::kSize);
    loggerRecord = ownRecord.data();
  }
  bool haveRecord = false;
  if (knownLoggerRecord && !r.identity.empty() &&
      FieldText(knownLoggerRecord + lrec::kIdentity, lrec::kIdentityWidth) == r.identity) {
    if (loggerRecord != knownLoggerRecord) std::memmove(loggerRecord, knownLoggerRecord, lrec::kSize);
    haveRecord = true;
  } else {
    CRecordDb db;
    db.OpenLoggerDb(dataFolder, false);
    haveRecord = !r.identity.empty() && db.ReadLoggerRecord(r.identity, loggerRecord) == kRecordOk;
    db.Close();
  }
  if (haveRecord) {
    r.loggerType = loggerRecord[lrec::kTypeCode];
    r.siteName = FieldText(loggerRecord + lrec::kSiteName, lrec::kSiteNameWidth);
  } else {
    r.loggerType = Config().GetRecord().U8(FieldPos(19));
  }

  if (haveRecord) {
    LookupTable table;
    if (request.calibrate == 1) {
      table.Load(dataFolder,
                 FieldText(reinterpret_cast<const uint8_t*>(request.tableName), sizeof request.tableName));
      r.table = &table;
    }
    static const char kLetters[4] = {'A', 'M', 'U', 'I'};
    for (int l = 0; l < 4; ++l) {
      // Bits 0 to 3 select A, M, U and I: a value of 5 reads A, then U.
      if (!(letters_ & (1 << l))) continue;
      std::string headerPath;
      int number = FindLatestHeaderNumber(r.identity, request.channelIndex, &headerPath, kLetters[l]);
      // Series are numbered from 0000 on (a logger number of 0 gives 0000).
      for (; number >= 0 && r.StillNeeded(); --number) {
        if (headerPath.size() >= 11) {
          char digits[8];
          std::snprintf(digits, sizeof digits, "%04d", number);
          // Replaces the four digits after the letter: A0012001.01H becomes A0011001.01H.
          headerPath.replace(headerPath.size() - 11, 4, digits);
        }
        ReadArchiveFile(r, headerPath);
      }
    }
    // The table is local to this block, so the pointer must not outlive it.
    r.table = nullptr;
  }

  // Final fill, from the last slot back: a gap takes the next later value.
  float carried = r.values[size_t(count - 1)];
  // Unless the fill flag is 1, slots 5, gap, gap, 8 become 5, 8, 8, 8; a gap at the end has no
  // later value and keeps the initial 0.
  for (int i = count - 1; i >= 0; --i) {
    uint16_t& st = r.status[size_t(i)];
    if (st == kSlotUncovered) st = kSlotMissing;
    if (st == 0) {
      carried = r.values[size_t(i)];
    } else if (st & (kSlotMissing | kSlotMarked)) {
      r.values[size_t(i)] = r.fillFlag == 1 ? r.fillValue : carried;
    }
  }

  // Combining.
  const int op = request.combineOperator;
  for (int i = 0; i < count; ++i) {
    double v = r.values[size_t(i)];
    // The increment operators use the change since the slot before, so a series of 100, 103, 107
    // contributes 3 and 4 and slot 0 is left alone. The test relies on their enum values being
    // consecutive.
    if (op >= kCombineAddIncrement && op <= kCombineDivideIncrement) {
      if (i == 0) continue;
      v -= r.values[size_t(i - 1)];
    }
    switch (op) {
      case kCombineAdd:
      case kCombineAddIncrement: values[i] = float(values[i] + v); break;
      case kCombineSubtract:
      case kCombineSubtractIncrement: values[i] = float(values[i] - v); break;
      case kCombineMultiply:
      case kCombineMultiplyIncrement: values[i] = float(values[i] * v); break;
      case kCombineDivide:
      case kCombineDivideIncrement:
        // Division by 0 is passed over and leaves the caller's value unchanged.
        if (v != 0) values[i] = float(values[i] / v);
        break;
      default: break;
    }
  }
  if (status)
    for (int i = 0; i < count; ++i) status[i] |= r.status[size_t(i)];

  if (collectGaps && gapList) {
    const std::string identity = haveRecord ? FieldText(loggerRecord + lrec::kIdentity, 8) : r.identity;
    const int64_t d = r.interval;
    for (int i = 0; i < count;) {
      if (!(r.status[size_t(i)] & (kSlotMissing | kSlotMarked))) {
        ++i;
        continue;
      }
      // Neighbouring missing slots become one entry with an exclusive end: slots 2 to 4 from 1000
      // at 60 s give 1120 to 1300.
      int j = i;
      while (j < count && (r.status[size_t(j)] & (kSlotMissing | kSlotMarked))) ++j;
      const int64_t start = begin + int64_t(i) * d;
      AddGap(gapList, identity, start, start + int64_t(j - i) * d, r.loggerType, r.siteName, kSlotMissing);
      i = j;
    }
  }
  return count - r.earliest;
}

}  // namespace dh
