// The channel reader on archives written by the program's own writers: placing,
// resampling, gaps, filling, combining and the files it cannot use. Expected slots are
// worked by hand from the small series below.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/channel_reader.h"
#include "core/units.h"
#include "tests/archive/channel_reader_test_util.h"
#include "tests/core/archive_test_util.h"

namespace dh::test {
namespace {

std::vector<int16_t> Ramp(int n, int step = 10, int first = -1) {
  std::vector<int16_t> v;
  for (int k = 0; k < n; ++k) v.push_back(int16_t(first < 0 ? step * (k + 1) : first + step * k));
  return v;
}

class ChannelReaderTest : public ChannelReaderEnv {
 protected:
  struct Result {
    std::vector<float> values;
    std::vector<uint16_t> status;
    GapEntryList gaps;
    int returned = 0;
  };
  Result ReadOne(RecordingReader& reader, int channel, int64_t begin, int count, int32_t interval,
                 int8_t op = kCombineAdd, std::vector<float> start = {}, const char* id = kReaderId) {
    Result r;
    r.values = start.empty() ? std::vector<float>(size_t(count), 0.0f) : start;
    r.status.assign(size_t(count), 0);
    std::vector<uint8_t> record(lrec::kSize);
    uint8_t unit[32] = {};
    const int64_t d = interval > 0 ? interval : 900;
    r.returned = reader.ReadChannel(count, r.values.data(), Request(channel, op, id), DataFolder(), record.data(),
                                    begin, begin + count * d, interval, unit, true, &r.gaps, r.status.data());
    return r;
  }
  Result ReadOne(int channel, int64_t begin, int count, int32_t interval) {
    RecordingReader reader;
    return ReadOne(reader, channel, begin, count, interval);
  }
  static GapEntry Gap(int64_t start, int64_t end, uint16_t status = 1) {
    return GapEntry{kReaderId, int32_t(start), int32_t(end), 56, "North Reservoir", status};
  }
};

void ExpectSlots(const std::vector<float>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << "slot " << i;
}

// Output intervals against sample intervals on three small series.
TEST_F(ChannelReaderTest, OutputIntervalsAgainstSampleIntervals) {
  Series day;  // 192 samples of 15 minutes, raw k + 1
  day.channel = 0;
  day.samples = Ramp(192, 1, 1);
  Write(day);
  Series eight;  // 10, 20, ..., 80 every 15 minutes
  eight.channel = 1;
  eight.samples = Ramp(8);
  Write(eight);
  Series tenMinutes;  // 10, 20, ..., 60 every 10 minutes
  tenMinutes.channel = 2;
  tenMinutes.interval = 600;
  tenMinutes.samples = Ramp(6);
  Write(tenMinutes);
  Series sevenSeconds;  // 0, 1, 2, ... every 7 seconds
  sevenSeconds.channel = 3;
  sevenSeconds.interval = 7;
  sevenSeconds.samples = Ramp(30, 1, 0);
  Write(sevenSeconds);

  struct Case {
    const char* what;
    int channel;
    int64_t begin;
    int count;
    int32_t interval;
    std::vector<double> values;
    std::vector<uint16_t> status;
    int returned;
  };
  const Case cases[] = {
      {"one to one", 0, kT, 4, 900, {1, 2, 3, 4}, {0, 0, 0, 0}, 4},
      {"one to one further in", 0, kT + 900 * 188, 4, 900, {189, 190, 191, 192}, {0, 0, 0, 0}, 4},
      {"two samples a slot", 0, kT, 3, 1800, {1.5, 3.5, 5.5}, {0, 0, 0}, 3},
      {"three samples a slot", 0, kT, 2, 2700, {2, 5}, {0, 0}, 2},
      {"four samples a slot", 0, kT, 2, 3600, {2.5, 6.5}, {0, 0}, 2},
      {"a day a slot", 0, kT, 2, 86400, {48.5, 144.5}, {0, 0}, 2},
      // The third mean would lean on a ninth sample the file does not have: no value.
      {"a mean past the last sample", 1, kT, 3, 2700, {20, 50, 0}, {0, 0, 1}, 3},
      // Shorter intervals interpolate, extrapolating before the first sample.
      {"half a sample", 1, kT, 4, 450, {5, 10, 15, 20}, {0, 0, 0, 0}, 4},
      {"a third of a sample", 1, kT, 3, 300, {3.33333, 6.66667, 10}, {0, 0, 0}, 3},
      {"600 s on 900 s", 1, kT, 3, 600, {3.33889, 10.00556, 16.67222}, {0, 0, 0}, 3},
      {"900 s on 600 s", 2, kT, 2, 900, {7.50833, 22.50833}, {0, 0}, 2},
      {"60 s on 7 s", 3, kT, 2, 60, {3.35714, 11.92857}, {0, 0}, 2},
      {"the sample interval of the file", 1, kT, 3, -1, {10, 20, 30}, {0, 0, 0}, 3},
      {"an output interval of 0 as well", 1, kT, 3, 0, {10, 20, 30}, {0, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingReader reader;
    Result r = ReadOne(reader, c.channel, c.begin, c.count, c.interval);
    ExpectSlots(r.values, c.values);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.returned, c.returned);
    EXPECT_TRUE(reader.problems.empty());
  }
}

TEST_F(ChannelReaderTest, GapsInsideAFile) {
  Series s;
  s.samples = Ramp(8);  // 10 .. 80
  struct Case {
    const char* what;
    int64_t missingFirst, missingCount, markedFirst, markedCount;
    std::vector<double> values;
    std::vector<uint16_t> status;
    std::vector<GapEntry> gaps;
    int returned;
  };
  const Case cases[] = {
      {"missing samples take the next later value", 2, 2, 0, 0, {10, 20, 50, 50, 50, 60, 70, 80},
       {0, 0, 1, 1, 0, 0, 0, 0}, {Gap(kT + 1800, kT + 3600)}, 8},
      {"marked samples too, both where both runs meet", 2, 2, 3, 2, {10, 20, 60, 60, 60, 60, 70, 80},
       {0, 0, 1, 3, 2, 0, 0, 0}, {Gap(kT + 1800, kT + 4500)}, 8},
      {"a missing run at the series start is skipped", 0, 2, 0, 0, {30, 30, 30, 40, 50, 60, 70, 80},
       {1, 1, 0, 0, 0, 0, 0, 0}, {Gap(kT, kT + 1800)}, 6},
      {"the last slots keep the last slot's value", 6, 2, 0, 0, {10, 20, 30, 40, 50, 60, 0, 0},
       {0, 0, 0, 0, 0, 0, 1, 1}, {Gap(kT + 5400, kT + 7200)}, 8},
  };
  int channel = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.channel = channel++;
    Write(s);
    if (c.missingCount) Mark(s, c.missingFirst, c.missingCount, 1);
    if (c.markedCount) Mark(s, c.markedFirst, c.markedCount, 2);
    Result r = ReadOne(s.channel, kT, 8, 900);
    ExpectSlots(r.values, c.values);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.gaps, c.gaps);
    EXPECT_EQ(r.returned, c.returned);
  }
}

TEST_F(ChannelReaderTest, RequestedBlocksReadAsMissing) {
  // 6 samples stored and 2 requested from the logger: the header asks for samples 6 and 7.
  Series s;
  s.channel = 0;
  s.samples = Ramp(6);
  s.pending = 2;
  WriteHeader(s, 6);
  AppendData(s);
  Result r = ReadOne(s.channel, kT, 8, 900);
  EXPECT_EQ(r.status, (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(r.gaps, (GapEntryList{Gap(kT + 5400, kT + 7200)}));
}

TEST_F(ChannelReaderTest, NewerSeriesFilledFromOlder) {
  Series older;
  older.number = 1;
  older.samples = Ramp(8);  // 10 .. 80 from kT
  Write(older);
  Series newer;
  newer.number = 2;
  newer.start = kT + 3600;
  newer.samples = {500, 600, 700, 800};
  Write(newer);
  Mark(newer, 1, 1, 1);  // kT + 4500 missing in the newer series
  Result r = ReadOne(1, kT, 8, 900);
  ExpectSlots(r.values, {10, 20, 30, 40, 500, 60, 700, 800});
  EXPECT_EQ(r.status, std::vector<uint16_t>(8, 0));
  EXPECT_TRUE(r.gaps.empty());
  EXPECT_EQ(r.returned, 8);

  // Series 0000 is a series too.
  Series zero;
  zero.number = 0;
  zero.channel = 5;
  zero.samples = {7, 8};
  Write(zero);
  Result z = ReadOne(5, kT, 2, 900);
  ExpectSlots(z.values, {7, 8});
  EXPECT_EQ(z.status, (std::vector<uint16_t>{0, 0}));
}

TEST_F(ChannelReaderTest, SeriesOverTwoDataFiles) {
  Series s;
  s.channel = 4;
  for (int k = 0; k < 32010; ++k) s.samples.push_back(int16_t(k % 1000));
  Write(s);
  ASSERT_TRUE(PathExists(FormatChannelFileName(folder_, 'A', 'D', 5, 1).replace(folder_.size() + 6, 3, "002")));
  Result r = ReadOne(4, kT + 900LL * 31998, 4, 900);
  ExpectSlots(r.values, {998, 999, 0, 1});
  EXPECT_EQ(r.status, std::vector<uint16_t>(4, 0));

  // File 002 damaged: the samples asked for are not all there, the file is dropped.
  const std::string second = FormatChannelFileName(folder_, 'A', 'D', 5, 1).replace(folder_.size() + 6, 3, "002");
  std::string bytes = ReadFileBytes(MapStoredPath(second));
  bytes[0] ^= 1;
  WriteFileBytes(MapStoredPath(second), bytes);
  RecordingReader reader;
  Result bad = ReadOne(reader, 4, kT + 900LL * 31998, 4, 900);
  EXPECT_EQ(bad.status, std::vector<uint16_t>(4, 1));
  EXPECT_EQ(reader.problems, (std::vector<std::string>{DataPath(s)}));
}

TEST_F(ChannelReaderTest, GridAlignment) {
  struct Case {
    int64_t t, step, origin, want;
  };
  const Case cases[] = {
      {kT + 450, 900, kT, kT},       {kT + 451, 900, kT, kT + 900}, {kT - 450, 900, kT, kT},
      {kT - 451, 900, kT, kT - 900}, {kT + 30, 60, kT, kT},         {kT + 31, 60, kT, kT + 60},
      {kT + 1000, 900, kT, kT + 900}, {kT + 31, 0, kT, kT + 31},    {kT + 31, -1, kT, kT + 31},
      {kT + 31, 60, 0, kT + 31},
  };
  for (const Case& c : cases) EXPECT_EQ(CChannelReader::AlignToGrid(c.t, c.step, c.origin), c.want) << c.t - kT;

  // A file starting 7:30 into a 15-minute grid lands on 00:00; one starting 7:31 on 00:15.
  Series early;
  early.channel = 0;
  early.start = kT + 450;
  early.samples = Ramp(4);
  Write(early);
  Series late = early;
  late.channel = 1;
  late.start = kT + 451;
  Write(late);
  Result a = ReadOne(0, kT, 4, 900);
  ExpectSlots(a.values, {10, 20, 30, 40});
  Result b = ReadOne(1, kT, 4, 900);
  ExpectSlots(b.values, {10, 10, 20, 30});
  EXPECT_EQ(b.status, (std::vector<uint16_t>{1, 0, 0, 0}));
  EXPECT_EQ(b.returned, 3);
}

TEST_F(ChannelReaderTest, ValueTransform) {
  struct Case {
    const char* what;
    ChannelScaling scaling;
    double raw, value;
  };
  auto typed = [](int type, float gain, float offset) {
    ChannelScaling s = LinearScaling(gain, offset);
    s.SetType(type);
    return s;
  };
  const Case cases[] = {
      {"linear", LinearScaling(0.5f, 10), 40, 30},
      {"linear below zero", LinearScaling(0.5f, 10), -40, -10},
      {"negatives become 0", LinearScaling(0.5f, 10, 1), -40, 0},
      {"negatives kept by rule 1 when positive", LinearScaling(0.5f, 10, 1), 40, 30},
      {"positives become 0", LinearScaling(0.5f, 10, 2), 40, 0},
      {"negatives negated", LinearScaling(0.5f, 10, 3), -40, 10},
      {"positives negated", LinearScaling(0.5f, 10, 4), 40, -30},
      {"an unknown rule changes nothing", LinearScaling(0.5f, 10, 9), -40, -10},
      {"type 6", typed(6, 1, 0), 100, 12.715658},
      {"type 6 at 0 takes the offset", typed(6, 1, 0), 0, 0.12715658},
      {"type 5", typed(5, 4, 1), 100, 39752609.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ValueTransform t(c.scaling);
    EXPECT_NEAR(t.Apply(c.raw), c.value, std::fabs(c.value) * 1e-6 + 1e-6);
  }
  // The raw form of a value inverts the linear transform.
  EXPECT_NEAR(ValueTransform(LinearScaling(0.5f, 10)).Raw(30), 40, 1e-9);

  // End to end: integer samples go through the transform as they are placed.
  Series s;
  s.channel = 0;
  s.samples = {-40, 0, 40};
  s.scaling = LinearScaling(0.5f, 10, 1);
  Write(s);
  ExpectSlots(ReadOne(0, kT, 3, 900).values, {0, 10, 30});
}

TEST_F(ChannelReaderTest, FillValueOfTheUserUnit) {
  // Unit 101 fills gaps with 99.5; unit 102 with a value no 16-bit sample can hold.
  auto userUnit = [&](int id, float fill) {
    uint8_t rec[kUserUnitRecordSize] = {};
    PutU16(rec, 1);
    PutF32(rec + 2, fill);
    CArchiveFile c;
    ASSERT_EQ(c.WriteBlock(UserUnitPath(ProgramFolder(), id), kTagUserUnit, kSubUserUnitRecord, rec,
                           kUserUnitRecordSize, 1, true),
              1);
  };
  userUnit(101, 99.5f);
  userUnit(102, 1e9f);
  struct Case {
    const char* what;
    int16_t unit;
    int32_t interval;
    std::vector<double> values;
    std::vector<uint16_t> status;
  };
  const Case cases[] = {
      {"gap slots take the fill value", 101, 900, {10, 20, 30, 99.5, 50, 60}, {0, 0, 0, 1, 0, 0}},
      // 99.5 is the raw sample 100 (halves away from zero) under unit scaling.
      {"a mean over a filled sample", 101, 1800, {15, 65, 55}, {0, 0, 0}},
      {"without a fill value the sample itself", 1, 1800, {15, 35, 55}, {0, 0, 0}},
      {"a fill value beyond the samples' range is held to it", 102, 1800, {15, 16398.5, 55}, {0, 0, 0}},
  };
  int channel = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Series s;
    s.channel = channel++;
    s.samples = Ramp(6);
    s.unitId = c.unit;
    Write(s);
    Mark(s, 3, 1, 1);
    Result r = ReadOne(s.channel, kT, int(c.values.size()), c.interval);
    ExpectSlots(r.values, c.values);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(ChannelReaderTest, CombineOperators) {
  Series s;
  s.channel = 0;
  s.samples = {10, 0, 30, 30};
  Write(s);
  struct Case {
    int8_t op;
    std::vector<double> want;
  };
  const Case cases[] = {
      {kCombineAdd, {110, 100, 130, 130}},
      {kCombineSubtract, {90, 100, 70, 70}},
      {kCombineMultiply, {1000, 0, 3000, 3000}},
      {kCombineDivide, {10, 100, 3.33333, 3.33333}},
      {kCombineNone, {100, 100, 100, 100}},
      {kCombineAddIncrement, {100, 90, 130, 100}},
      {kCombineSubtractIncrement, {100, 110, 70, 100}},
      {kCombineMultiplyIncrement, {100, -1000, 3000, 0}},
      {kCombineDivideIncrement, {100, -10, 3.33333, 100}},
      {9, {100, 100, 100, 100}},
      {-1, {100, 100, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.op));
    RecordingReader reader;
    Result r = ReadOne(reader, 0, kT, 4, 900, c.op, std::vector<float>(4, 100.0f));
    ExpectSlots(r.values, c.want);
  }
  // The status is OR'ed into what the caller has.
  std::vector<float> values(6, 0.0f);
  std::vector<uint16_t> status(6, 4);
  RecordingReader reader;
  reader.ReadChannel(6, values.data(), Request(0), DataFolder(), nullptr, kT, kT + 6 * 900, 900, nullptr, false,
                     nullptr, status.data());
  EXPECT_EQ(status, (std::vector<uint16_t>{4, 4, 4, 4, 5, 5}));
}

TEST_F(ChannelReaderTest, CalibrationTable) {
  Series s;
  s.channel = 0;
  s.samples = {-10, 10, 20, 80};
  Write(s);
  const std::string cmd = std::string("/usr/bin/python3 ") + DH_SOURCE_DIR + "/tools/container_writer.py lookup " +
                          DataFolder() + " TB 0,0 100,1000";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ChannelReadRequest req = Request(0);
  std::snprintf(req.tableName, sizeof req.tableName, "TB");
  req.calibrate = 1;
  std::vector<float> values(4, 0.0f);
  RecordingReader reader;
  reader.ReadChannel(4, values.data(), req, DataFolder(), nullptr, kT, kT + 3600, 900, nullptr, false, nullptr,
                     nullptr);
  ExpectSlots(values, {-10, 100, 200, 800});  // below the table: unchanged
}

TEST_F(ChannelReaderTest, RequestsThatReadNothing) {
  Series s;
  s.channel = 0;
  s.samples = Ramp(4);
  Write(s);
  // A logger that is not in the database: every slot missing at 0.0, one gap run with the
  // request's identity and the configured default logger type.
  RecordingReader reader;
  Result r = ReadOne(reader, 0, kT, 4, 900, kCombineAdd, std::vector<float>(4, 5.0f), "XYZ9999");
  ExpectSlots(r.values, {5, 5, 5, 5});
  EXPECT_EQ(r.status, std::vector<uint16_t>(4, 1));
  EXPECT_EQ(r.gaps, (GapEntryList{GapEntry{"XYZ9999", int32_t(kT), int32_t(kT + 3600), 49, "", 1}}));
  EXPECT_EQ(r.returned, 0);

  // A channel beyond 64 is refused without touching the values.
  std::vector<float> values(4, 5.0f);
  std::vector<uint16_t> status(4, 0);
  EXPECT_EQ(reader.ReadChannel(4, values.data(), Request(64), DataFolder(), nullptr, kT, kT + 3600, 900, nullptr,
                               false, nullptr, status.data()),
            0);
  ExpectSlots(values, {5, 5, 5, 5});
  EXPECT_EQ(status, std::vector<uint16_t>(4, 1));

  // A window the files do not reach: nothing read, nothing told.
  Result later = ReadOne(reader, 0, kT + 86400, 4, 900);
  EXPECT_EQ(later.status, std::vector<uint16_t>(4, 1));
  EXPECT_EQ(later.returned, 0);
  EXPECT_TRUE(reader.problems.empty());
}

TEST_F(ChannelReaderTest, ALoggerRecordReadAlreadyIsUsed) {
  Series s;
  s.channel = 0;
  s.samples = Ramp(4);
  Write(s);
  // The caller's record stands for the logger: its type and site name, even where the
  // database has none of it.
  CLoggerRecord known;
  known.SetText(lrec::kIdentity, lrec::kIdentityWidth, "XYZ9999");
  known.SetText(lrec::kSiteName, lrec::kSiteNameWidth, "Known Site");
  known.SetU8(lrec::kTypeCode, 77);
  RecordingReader reader;
  reader.knownLoggerRecord = known.data();
  Result r = ReadOne(reader, 0, kT, 4, 900, kCombineAdd, {}, "XYZ9999");
  EXPECT_EQ(r.gaps, (GapEntryList{GapEntry{"XYZ9999", int32_t(kT), int32_t(kT + 3600), 77, "Known Site", 1}}));
  // A record of another logger is not taken for this one.
  Result own = ReadOne(reader, 0, kT, 4, 900);
  ExpectSlots(own.values, {10, 20, 30, 40});
  EXPECT_TRUE(own.gaps.empty());
}

TEST_F(ChannelReaderTest, FilesItCannotUse) {
  const std::string writer = std::string("/usr/bin/python3 ") + DH_SOURCE_DIR + "/tools/container_writer.py blocks ";
  // Packed 1 March 2024 00:00, 15 minutes, a count of 4.
  const std::string start = "A:16:000000010318", interval = "A:31:000f00", count = "A:0:04000000";
  struct Case {
    const char* what;
    std::string blocks;  // the header's
    char told;           // 'H' the header was reported, 'D' the data files, 0 nothing
    std::vector<double> values;
  };
  const std::vector<double> none = {0, 0, 0, 0};
  const Case cases[] = {
      {"no start time", interval + " " + count, 'H', none},
      {"no interval", start + " " + count, 'H', none},
      {"an interval of 0", start + " A:31:000000 " + count, 'H', none},
      {"a start before 1970", "A:16:000000010345 " + interval + " " + count, 'H', none},
      // The data files' count stands over the header's. (No scaling record: see below.)
      {"a negative count", start + " " + interval + " A:0:fbffffff", 'D', {1, 2, 3, 4}},
      // Without a scaling record: the defaults of type 2 (gain 0.1) for channel kind 0, of
      // type 0 (gain 1) for kind 5.
      {"no scaling record", start + " " + interval + " " + count, 0, {1, 2, 3, 4}},
      {"no scaling record, channel kind 5", start + " " + interval + " " + count + " A:199:05", 0, {10, 20, 30, 40}},
  };
  int channel = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Series s;
    s.channel = channel++;
    s.samples = Ramp(4);
    AppendData(s);
    ASSERT_EQ(std::system((writer + MapStoredPath(HeaderPath(s)) + " " + c.blocks).c_str()), 0);
    RecordingReader reader;
    Result r = ReadOne(reader, s.channel, kT, 4, 900);
    std::vector<std::string> told;
    if (c.told) told.push_back(c.told == 'H' ? HeaderPath(s) : DataPath(s));
    EXPECT_EQ(reader.problems, told);
    ExpectSlots(r.values, c.values);
    EXPECT_EQ(r.status, std::vector<uint16_t>(4, c.values == none ? 1 : 0));
  }

  // A header whose check fails is passed over without a word.
  Series broken;
  broken.channel = channel++;
  broken.samples = Ramp(4);
  Write(broken);
  std::string bytes = ReadFileBytes(MapStoredPath(HeaderPath(broken)));
  bytes[0] ^= 1;
  WriteFileBytes(MapStoredPath(HeaderPath(broken)), bytes);
  RecordingReader quiet;
  EXPECT_EQ(ReadOne(quiet, broken.channel, kT, 4, 900).status, std::vector<uint16_t>(4, 1));
  EXPECT_TRUE(quiet.problems.empty());

  // A header counting 10 samples over data files holding 8: told, and the 8 are used.
  Series counted;
  counted.channel = channel++;
  counted.samples = Ramp(8);
  counted.headerCount = 10;
  Write(counted);
  RecordingReader told;
  Result r = ReadOne(told, counted.channel, kT, 8, 900);
  ExpectSlots(r.values, {10, 20, 30, 40, 50, 60, 70, 80});
  EXPECT_EQ(told.problems, (std::vector<std::string>{DataPath(counted)}));
}

TEST_F(ChannelReaderTest, GapEntriesAreListedOnce) {
  GapEntryList list;
  CChannelReader::AddGap(&list, kReaderId, kT, kT + 900, 56, "North", 1);
  CChannelReader::AddGap(&list, kReaderId, kT, kT + 900, 56, "North", 1);
  CChannelReader::AddGap(&list, kReaderId, kT, kT + 900, 56, "North", 2);
  EXPECT_EQ(list.size(), 2u);
}

}  // namespace
}  // namespace dh::test

namespace dh::test {
namespace {

TEST(ChannelResampleTest, SampleValuesAtTimes) {
  ChannelSamples s(4, 3);
  s.Set(0, 10);
  s.Set(1, 20);
  s.Set(2, 40);
  struct Case {
    int64_t t;
    double value;
    bool incomplete;
  };
  const Case cases[] = {
      {0, 10, false},    {900, 20, false},  {1800, 40, false},  // on a sample
      {450, 15, false},  {1350, 30, false},                     // between two
      {-450, 5, false},                                         // before the first: extrapolated
      {2000, 0, true},   {2700, 0, true},   {-900, 0, true},    // past the samples
  };
  for (const Case& c : cases) {
    bool incomplete = false;
    EXPECT_DOUBLE_EQ(CChannelReader::InterpolateSample(0, 900, 3, s, c.t, &incomplete), c.value) << c.t;
    EXPECT_EQ(incomplete, c.incomplete) << c.t;
  }
  bool incomplete = false;
  EXPECT_DOUBLE_EQ(CChannelReader::AverageSamplesAt(0, 900, 3, s, 900, 1800, &incomplete), 15);
  EXPECT_FALSE(incomplete);
  EXPECT_DOUBLE_EQ(CChannelReader::AverageSamplesAt(0, 900, 3, s, 2700, 1800, &incomplete), 20);
  EXPECT_TRUE(incomplete);

  // Means over seconds (an output interval that is no multiple of the sample interval):
  // the mean of the interpolated value at every second of the interval, as a plain loop
  // over the seconds gives it, with the edges of the samples read.
  ChannelSamples five(4, 5);
  for (int i = 0; i < 5; ++i) five.Set(i, (i * 37) % 11 - 3);
  struct MeanCase {
    int64_t n;
    int32_t b, d;
    int64_t t;
  };
  const MeanCase means[] = {
      {5, 900, 600, 1500},  {5, 900, 600, 3600},  {5, 900, 600, 3700},  {5, 900, 600, 0},
      {5, 900, 600, -250},  {5, 900, 600, -400},  {5, 60, 1000, 240},   {5, 60, 1000, 1240},
      {5, 7, 5, 13},        {1, 900, 600, 0},     {1, 900, 600, 300},   {2, 900, 1300, 900},
      {5, 60, 90, 60},      {5, 60, 90, 61},
  };
  for (const MeanCase& c : means) {
    bool plainIncomplete = false, incompleteMean = false;
    double sum = 0;
    for (int64_t k = 0; k < c.d; ++k)
      sum += CChannelReader::InterpolateSample(100, c.b, c.n, five, 100 + c.t - k, &plainIncomplete);
    const double mean = CChannelReader::AverageSamplesAt(100, c.b, c.n, five, 100 + c.t, c.d, &incompleteMean);
    EXPECT_NEAR(mean, sum / c.d, 1e-9) << c.b << "/" << c.d << " at " << c.t;
    EXPECT_EQ(incompleteMean, plainIncomplete) << c.b << "/" << c.d << " at " << c.t;
  }

  // Kinds: 32-bit integers and floats keep their own form; 16-bit values are held to range.
  ChannelSamples wide(5, 1), real(33, 1), narrow(4, 2);
  wide.Set(0, 100000.4);
  real.Set(0, 2.75);
  narrow.Set(0, -1e9);
  narrow.Set(1, std::nan(""));
  EXPECT_EQ(wide.At(0), 100000);
  EXPECT_EQ(real.At(0), 2.75);
  EXPECT_EQ(narrow.At(0), -32768);
  EXPECT_EQ(narrow.At(1), 0);
}

}  // namespace
}  // namespace dh::test
