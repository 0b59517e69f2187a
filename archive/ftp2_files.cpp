/*
 * Packs channel series into FTP2 records and writes those records as text message files.
 * BuildFtp2Record fills a record's times, gains and samples and has ScaleFtp2Value add slope,
 * intercept and channel type. WriteFtp2MessageFiles then takes one optional record per slot and
 * interleaves their samples row by row as hex behind a heading and a hex header. PlaceFtp2Channel
 * works out a channel's slot, statistics flag and file index.
 */
#include "archive/ftp2_files.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/config.h"
#include "core/logger_id.h"
#include "core/logger_types.h"
#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace dh {
namespace {

constexpr uint8_t kPostPortType = 20;

// NaN is tested first because it fails both range comparisons and has no defined integer
// conversion. Fractions are cut toward zero and large values clamp: -0.9 gives 0, 40000 gives
// 32767.
int16_t Saturate16(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return int16_t(v);
}

void PutTime6(uint8_t* out, int64_t seconds) { CLoggerIdCodec::SecondsToPackedTime(seconds, out); }

// Gives each calendar day its own number, since a day fits in 32 and a month in 16: 5 March of
// packed year 24 is 5 + 96 + 12288 = 12389. It is only compared for equality.
int DayOf(int64_t seconds) {
  PackedTime p = CLoggerIdCodec::SecondsToPackedTime(seconds);
  return p[3] + 32 * p[4] + 512 * p[5];
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 15]);
  }
  return s;
}

}  // namespace

int16_t Ftp2ChannelRecord::Slope() const { return int16_t(GetU16(&bytes[kSlope])); }
int16_t Ftp2ChannelRecord::Intercept() const { return int16_t(GetU16(&bytes[kIntercept])); }
uint16_t Ftp2ChannelRecord::GainNumerator() const { return GetU16(&bytes[kGainNumerator]); }
uint16_t Ftp2ChannelRecord::GainDenominator() const { return GetU16(&bytes[kGainDenominator]); }
int64_t Ftp2ChannelRecord::FirstSampleTime() const { return CLoggerIdCodec::PackedTimeToSeconds(&bytes[kFirstSample]); }
int32_t Ftp2ChannelRecord::IntervalSeconds() const {
  return bytes[kInterval + 2] * 3600 + bytes[kInterval + 1] * 60 + bytes[kInterval];
}

// Slope and intercept travel as 16-bit integers, in thousandths for scaling types 1 to 6 and in
// tenths otherwise: a slope of 0.0625 of type 1 is stored as 62. Both must use the same factor.
void ScaleFtp2Value(ChannelScaling& scaling, Ftp2ChannelRecord& record) {
  double slope = 0, intercept = 0;
  GetSetupChannelScaling(scaling, &slope, &intercept);
  const int type = scaling.Type();
  const double factor = type >= 1 && type <= 6 ? 1000.0 : 10.0;
  int16_t s = Saturate16(slope * factor);
  // A slope that truncates to 0 is sent as 100, so the record never holds a zero slope.
  if (s == 0) s = 100;
  PutU16(&record.bytes[Ftp2ChannelRecord::kSlope], uint16_t(s));
  PutU16(&record.bytes[Ftp2ChannelRecord::kIntercept], uint16_t(Saturate16(intercept * factor)));
  // Channel type 0 makes the file writer mark the slot as scaled ('6'); type 2 shares the factor
  // of 1000 but keeps the channel type already in the record.
  if (type == 1 || (type >= 3 && type <= 6)) record.bytes[Ftp2ChannelRecord::kChannelType] = 0;
}

Ftp2ChannelRecord BuildFtp2Record(const Ftp2Series& series, ChannelScaling& scaling) {
  Ftp2ChannelRecord r;
  PutTime6(&r.bytes[Ftp2ChannelRecord::kBaseTime], series.baseTime);
  const int32_t interval = std::max(series.interval, 0);
  // Stored as seconds, minutes, hours, which IntervalSeconds adds up again: 3661 becomes 1, 1, 1.
  // Hours stop at 255 to fit their byte.
  r.bytes[Ftp2ChannelRecord::kInterval] = uint8_t(interval % 60);
  r.bytes[Ftp2ChannelRecord::kInterval + 1] = uint8_t(interval / 60 % 60);
  r.bytes[Ftp2ChannelRecord::kInterval + 2] = uint8_t(std::min(interval / 3600, 255));
  PutTime6(&r.bytes[Ftp2ChannelRecord::kBuilt], series.nowWithDst);
  PutTime6(&r.bytes[Ftp2ChannelRecord::kFirstSample], series.firstSampleTime);
  PutU16(&r.bytes[Ftp2ChannelRecord::kGainNumerator], series.gainNumerator);
  PutU16(&r.bytes[Ftp2ChannelRecord::kGainDenominator], series.gainDenominator);
  PutU32(&r.bytes[Ftp2ChannelRecord::kCount], uint32_t(series.samples.size() % 65536));
  // Scaling types that set no channel type send the logger's own gain pair ('1').
  r.bytes[Ftp2ChannelRecord::kChannelType] = 1;
  // Must follow the default channel type above, which it may overwrite with 0.
  ScaleFtp2Value(scaling, r);
  r.samples = series.samples;
  return r;
}

std::string GetFtp2AutoExportFolder() { return JoinPath(Config().GetDataFolder(), kFtp2FolderName); }

// Returns the zero-based index of the first slot in use with the wanted port type. Slots are 3
// bytes long, the first non-zero when in use and the third holding the type.
std::optional<int> FindBrennarkPostPort() {
  const ConfigRecord& r = Config().GetRecord();
  for (int n = 0; n < cfg::kPortSlots; ++n) {
    const size_t at = cfg::kPortTable + 3 * size_t(n);
    if (r.U8(at) != 0 && r.U8(at + 2) == kPostPortType) return n;
  }
  return std::nullopt;
}

// Record channels from n upward are the statistics of channels 0 to n-1: with n = 2, record
// channel 3 lands in slot 1 as statistics, and a channelIndex of 3 becomes file index 19. Raising
// n to at least 1 keeps the modulo defined.
Ftp2Placement PlaceFtp2Channel(int loggerType, int recordChannel, int channelIndex) {
  const int n = std::max<int>(FindLoggerType(loggerType)->channelCount, 1);
  Ftp2Placement p;
  p.slot = std::max(recordChannel, 0) % n % kFtp2Slots;
  p.statistics = recordChannel >= n;
  p.fileIndex = p.statistics ? channelIndex + 16 : channelIndex;
  return p;
}

// Returns the number of files written, 0 when every slot is empty or some occupied slot has no
// samples. A negative channelIndex leaves the index out of the file name.
int WriteFtp2MessageFiles(const std::array<const Ftp2ChannelRecord*, kFtp2Slots>& slots, bool statistics,
                          const std::string& folder, const std::string& loggerIdentity,
                          const std::string& telephone, const std::string& serialNumber, int channelIndex) {
  // The lowest occupied slot supplies the common header bytes, start time and interval, so all
  // occupied slots must share the same timing.
  const Ftp2ChannelRecord* first = nullptr;
  for (const Ftp2ChannelRecord* s : slots)
    if (s && !first) first = s;
  if (!first) return 0;

  std::array<uint8_t, kFtp2HeaderSize> header{};
  header[0] = 12;
  std::copy(first->bytes.begin(), first->bytes.begin() + 15, header.begin() + 1);
  header[25] = statistics ? 2 : 0;
  header[76] = uint8_t(0x60 | (first->bytes[Ftp2ChannelRecord::kByte42] & 0x0F));
  header[77] = first->bytes[Ftp2ChannelRecord::kByte44];

  // The slot type text: '1' gain pair, '6' scaled, '0' empty; trailing '0's dropped.
  std::string types;
  // Gain pair, empty, scaled, empty gives "1060", which is then trimmed to "106".
  for (const Ftp2ChannelRecord* s : slots) {
    const uint8_t t = s ? s->ChannelType() : 0;
    types.push_back(!s ? '0' : (t == 0 || t == 2 || t == 3) ? '6' : '1');
  }
  while (!types.empty() && types.back() == '0') types.pop_back();

  // The number goes into the name as it is (only made safe for a path): no number, no
  // characters, so the name reads "FTP2_..." as the heading reads "**DATA****".
  const std::string phone = telephone.empty() ? std::string() : SanitizePathPart(telephone);
  const std::string serial = serialNumber.empty() ? "0" : serialNumber;
  const std::string heading = "**DATA**" + telephone + "**" + serial + "**V4.84**TARVIK**" + types + "**00**00**_" +
                              loggerIdentity;
  const int32_t interval = first->IntervalSeconds();
  // The shortest series sets the row count, so each row holds one value from every occupied slot;
  // longer series lose their tail.
  size_t rows = first->samples.size();
  for (const Ftp2ChannelRecord* s : slots)
    if (s) rows = std::min(rows, s->samples.size());

  int64_t fileStart = first->FirstSampleTime();
  int currentDay = DayOf(fileStart);
  int64_t rowTime = fileStart;
  std::string values;
  size_t waiting = 0;
  int written = 0;
  for (size_t j = 0; j < rows; ++j) {
    uint16_t mask = 0, scaled = 0;
    for (int k = 0; k < kFtp2Slots; ++k) {
      const Ftp2ChannelRecord* s = slots[size_t(k)];
      if (!s) continue;
      mask |= uint16_t(1u << k);
      const uint8_t t = s->ChannelType();
      if (t == 0 || t == 2 || t == 3) {
        scaled |= uint16_t(1u << k);
      } else {
        // The header has room for one gain pair only, so the highest slot that isn't scaled
        // decides it.
        PutU16(&header[28], s->GainNumerator());
        PutU16(&header[30], s->GainDenominator());
      }
      PutU16(&header[32 + 2 * size_t(k)], uint16_t(s->Slope()));
      PutU16(&header[40 + 2 * size_t(k)], uint16_t(s->Intercept()));
      const uint16_t v = uint16_t(s->samples[j]);
      // Low byte first: a sample of 258 (0x0102) is written as "0201".
      uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
      values += Hex(b, 2);
      ++waiting;
    }
    // With every occupied slot scaled, no slot supplied a gain pair, so a neutral 1/1 is sent.
    if ((mask & ~scaled) == 0) {
      PutU16(&header[28], 1);
      PutU16(&header[30], 1);
    }
    PutU16(&header[23], mask);
    PutU16(&header[26], scaled);
    // Running count of data bytes in the current file, two per value: 3 occupied slots over 10
    // rows give 60. It has to return to 0 with each new file.
    PutU16(&header[64], uint16_t(GetU16(&header[64]) + 2 * __builtin_popcount(mask)));

    const int64_t next = rowTime + interval;
    const int nextDay = DayOf(next);
    // The file is closed after this row if the next one falls on another day, no rows remain, or
    // enough values have gathered. Testing after a whole row means that rows are never split, so a
    // file may slightly exceed the limit.
    if (nextDay != currentDay || j + 1 == rows || waiting >= kFtp2MaxValuesPerFile) {
      PackedTime t = CLoggerIdCodec::SecondsToPackedTime(fileStart);
      std::copy(t.begin(), t.end(), header.begin() + 16);
      // The name carries no seconds; this digit is 0 only for a non-statistics file whose start
      // has a zero seconds byte.
      const int flag = (t[0] + (statistics ? 1 : 0)) != 0 ? 1 : 0;
      char name[96];
      if (channelIndex >= 0)
        std::snprintf(name, sizeof name, "_%02d%02d%02d%02d%02d%02d_%d.txt", t[5], t[4], t[3], t[2], t[1], flag,
                      channelIndex);
      else
        std::snprintf(name, sizeof name, "_%02d%02d%02d%02d%02d%02d.txt", t[5], t[4], t[3], t[2], t[1], flag);
      const std::string path = JoinPath(folder, "FTP2" + phone + name);
      DeleteFileSafe(path, true);
      CTextFile f;
      bool ok = f.Open(path, OpenFlag::kWrite | OpenFlag::kCreate | OpenFlag::kBinary | OpenFlag::kShareExclusive);
      if (ok) ok = f.WriteString(heading + Hex(header.data(), header.size()) + values) && f.Flush();
      f.Close();
      if (ok) {
        ++written;
      } else {
        Ctx().Report(ReportLevel::Error, "The FTP2 message file " + path + " could not be written; its " +
                                             std::to_string(waiting) + " values were not exported.");
      }
      // Done after a failed write too: those values are reported and dropped, and the next file
      // starts at the following row.
      fileStart = next;
      PutU16(&header[64], 0);
      values.clear();
      waiting = 0;
      currentDay = nextDay;
    }
    rowTime = next;
  }
  return written;
}

}  // namespace dh
