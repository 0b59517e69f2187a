// Conversion of logger records stored by older versions. Each fixture is a record of one
// stored version with marker bytes at its fields; the offsets below are written out from
// the layout tables of the record format (old place -> place in the current layout), not
// taken from the conversion's own tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/logger_record.h"
#include "tests/core/logger_record_test_util.h"

namespace dh {
namespace {

struct Move {
  size_t from;  // offset in the stored layout
  size_t to;    // offset in the current layout
  size_t len;
};

struct VersionCase {
  int version;
  size_t size;
  std::vector<Move> moves;
};

// Stored size of each version and where its fields land.
const std::vector<VersionCase>& Cases() {
  static const std::vector<VersionCase> cases = {
      {100, 844,
       {{1, 1, 8}, {9, 9, 20}, {62, 62, 8},
        // channel scaling k at 214 + 90k, bytes 22..29 of records 0, 3 and 6
        {214 + 22, 348 + 22, 8}, {214 + 270 + 22, 348 + 270 + 22, 8}, {214 + 540 + 22, 348 + 540 + 22, 8},
        {843, 348 + 540 + 89, 1}}},
      {120, 1810,
       {{1, 1, 8}, {106, 110, 1}, {108, 112, 4}, {112, 116, 4}, {116, 120, 4},
        {120, 124, 4}, {156, 160, 4},    // per-channel values A, slots 0 and 9
        {160, 188, 4}, {196, 224, 4},    // per-channel values B
        {200, 252, 10},                  // per-channel bytes
        {210 + 22, 348 + 22, 8}, {210 + 810 + 22, 348 + 810 + 22, 8},
        {1110, 1788, 20}, {1110 + 288, 1788 + 288, 20},  // unit names 0 and 9
        {1430, 2300, 38}, {1430 + 342, 2300 + 342, 38},  // 38-byte entries 0 and 9
        {1809, 2300 + 342 + 37, 1}}},
      {200, 1820,
       {{1, 1, 8}, {108, 112, 4}, {112, 116, 4}, {120, 124, 4}, {160, 188, 4}, {200, 252, 10},
        {210 + 22, 348 + 22, 8}, {1110, 1788, 20}, {1430, 2300, 38}, {1809, 2300 + 342 + 37, 1}}},
      {210, 1840,
       {{1, 1, 8}, {108, 112, 4}, {112, 116, 4}, {120, 124, 40}, {160, 188, 40},
        {200, 252, 10}, {210, 268, 10}, {220, 284, 10}, {230, 300, 10},
        {240 + 22, 348 + 22, 8}, {240 + 810 + 22, 348 + 810 + 22, 8},
        {1140, 1788, 20}, {1140 + 288, 1788 + 288, 20},
        {1460, 2300, 38}, {1460 + 342, 2300 + 342, 38}, {1839, 2300 + 342 + 37, 1}}},
      {220, 3180,
       {{1, 1, 8}, {108, 112, 4}, {112, 116, 4}, {120, 124, 40}, {160, 188, 40},
        {200, 252, 10}, {230, 300, 10}, {240 + 22, 348 + 22, 8},
        {1140, 1788, 20}, {1460, 2300, 38},
        {1840, 2908, 130}, {1840 + 1170, 2908 + 1494, 130},  // host entries 0 and 9
        {3140, 5564, 40}, {3179, 5603, 1}}},
      {230, 6144,
       {{1, 1, 8}, {70, 70, 4}, {74, 74, 4}, {112, 112, 4}, {116, 116, 4}, {124, 124, 40}, {164, 188, 40},
        {204, 252, 10}, {214, 268, 10}, {224, 284, 10}, {234, 300, 10},
        {244 + 22, 348 + 22, 8}, {1144, 1788, 20}, {1464, 2300, 38},
        {1844, 2908, 130}, {1844 + 1170, 2908 + 1494, 130}, {3144, 5564, 40},
        {3184, 5604, 296}, {3184 + 2664, 5604 + 2664, 296}, {6143, 8563, 1}}},
      {240, 6536,
       {{1, 1, 8}, {70, 70, 8}, {110, 110, 1}, {112, 112, 12}, {124, 124, 40}, {164, 188, 40},
        {204, 252, 10}, {234, 300, 10}, {244, 316, 28}, {272, 344, 2}, {274, 346, 1},
        {276 + 22, 348 + 22, 8}, {276 + 810 + 22, 348 + 810 + 22, 8},
        {1176, 1788, 32}, {1496, 2300, 38},
        {1876, 2908, 166}, {1876 + 1494, 2908 + 1494, 166}, {3536, 5564, 40},
        {3576, 5604, 296}, {6535, 8563, 1}}},
      {250, 6946,
       {{1, 1, 8}, {109, 109, 2}, {112, 112, 12}, {124, 124, 40}, {164, 188, 40},
        {204, 252, 10}, {214, 268, 10}, {224, 284, 10}, {234, 300, 10}, {244, 316, 28},
        {276 + 22, 348 + 22, 8}, {1176, 1788, 32}, {1496, 2300, 38}, {1876, 2908, 166},
        {3536, 5564, 40}, {3576, 5604, 296},
        {6536, 10340, 40}, {6536 + 369, 10340 + 369, 40},  // channel names 0 and 9
        {6944, 10748, 1}}},
      {300, 10996,
       {{1, 1, 8}, {70, 70, 8}, {109, 109, 2}, {112, 112, 12}, {124, 124, 128},
        {252, 252, 64}, {316, 316, 32}, {348 + 22, 348 + 22, 8}, {348 + 1350 + 22, 348 + 1350 + 22, 8},
        {1788, 1788, 512}, {2300, 2300, 608}, {2908, 2908, 2656}, {5564, 5564, 40},
        {5604, 5604, 4736}, {10340, 10340, 40}, {10340 + 615, 10340 + 615, 40}, {10994, 10994, 1}}},
  };
  return cases;
}

class LoggerRecordVersionsTest : public test::LoggerRecordEnv {
 protected:
  // A stored record: type 49, primary channel 3, sensor kind 1 (which type 49 allows on
  // channel 3, so the completion keeps them), and distinct bytes at every marker.
  static std::vector<uint8_t> Fixture(const VersionCase& c) {
    std::vector<uint8_t> b(c.size, 0);
    b[0] = 49;
    b[60] = 3;
    b[61] = 1;
    uint8_t v = 1;
    for (const Move& m : c.moves)
      for (size_t i = 0; i < m.len; ++i) {
        if (m.from + i == 0 || m.from + i == 60 || m.from + i == 61) continue;
        b[m.from + i] = uint8_t(0x20 + (v++ % 0x5F));
      }
    return b;
  }
};

TEST_F(LoggerRecordVersionsTest, EveryStoredVersionLandsItsFieldsInTheCurrentLayout) {
  for (const VersionCase& c : Cases()) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(StoredLoggerRecordSize(c.version), c.size);
    const std::vector<uint8_t> stored = Fixture(c);
    CLoggerRecord out;
    ASSERT_EQ(UpgradeLoggerRecord(stored.data(), stored.size(), c.version, out), kLoggerRecordOk);
    ASSERT_EQ(out.size(), 12476u);
    for (const Move& m : c.moves) {
      SCOPED_TRACE(::testing::Message() << m.from << " -> " << m.to);
      EXPECT_EQ(0, std::memcmp(out.data() + m.to, stored.data() + m.from, m.len));
    }
    EXPECT_EQ(out.U8(0), 49);
    EXPECT_EQ(out.U8(60), 3);
    EXPECT_EQ(out.U8(61), 1);
  }
}

TEST_F(LoggerRecordVersionsTest, EachLayoutEndsAtItsStoredSize) {
  for (const VersionCase& c : Cases()) {
    SCOPED_TRACE(c.version);
    const std::vector<uint8_t> stored = Fixture(c);
    CLoggerRecord out;
    out.SetU8(500, 0x77);
    EXPECT_EQ(UpgradeLoggerRecord(stored.data(), c.size - 1, c.version, out), kLoggerRecordRefused);
    EXPECT_EQ(out.U8(500), 0x77) << "a refused record must leave the caller's record alone";
    EXPECT_EQ(UpgradeLoggerRecord(stored.data(), c.size, c.version, out), kLoggerRecordOk);
  }
}

TEST_F(LoggerRecordVersionsTest, UnknownAndCurrentVersionsAreNotConverted) {
  std::vector<uint8_t> stored(12476, 0x41);
  for (int version : {0, -100, 110, 260, 311, 999}) {
    SCOPED_TRACE(version);
    CLoggerRecord out;
    out.SetU8(9, 'K');
    EXPECT_EQ(UpgradeLoggerRecord(stored.data(), stored.size(), version, out), kLoggerRecordRefused);
    EXPECT_EQ(out.U8(9), 'K');
    EXPECT_EQ(out.U8(10), 0);
    EXPECT_EQ(StoredLoggerRecordSize(version), 12476u);
  }
  CLoggerRecord out;
  out.SetU8(9, 'K');
  EXPECT_EQ(UpgradeLoggerRecord(stored.data(), stored.size(), 310, out), kLoggerRecordOk);
  EXPECT_EQ(out.U8(9), 'K');
}

TEST_F(LoggerRecordVersionsTest, Version100GetsUnitIdsByScalingTypeAndDefaultsBeyondItsSevenChannels) {
  std::vector<uint8_t> stored(844, 0);
  stored[0] = 49;
  stored[60] = 3;
  stored[61] = 1;
  std::memcpy(&stored[74], "0123456789", 11);
  const uint8_t types[7] = {2, 3, 0, 0, 4, 1, 6};
  for (size_t k = 0; k < 7; ++k) {
    stored[214 + 90 * k + 10] = types[k];
    stored[214 + 90 * k + 16] = 0x55;
  }
  CLoggerRecord out;
  ASSERT_EQ(UpgradeLoggerRecord(stored.data(), stored.size(), 100, out), kLoggerRecordOk);
  EXPECT_EQ(out.Phone(), "0123456789");
  const int16_t expectUnit[7] = {1, 1, 2, 2, 1, 2, 2};
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(out.I16(1788 + 32 * size_t(k) + 30), expectUnit[k]);
    EXPECT_EQ(out.U8(348 + 90 * size_t(k) + 10), types[k]);
    // The byte after a current-loop or counts full scale is cleared on the way to 2.30.
    EXPECT_EQ(out.U8(348 + 90 * size_t(k) + 16), (types[k] == 3 || types[k] == 4) ? 0 : 0x55);
  }
  for (int k = 7; k < 16; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(out.U8(348 + 90 * size_t(k)), 1);
    EXPECT_EQ(out.U8(348 + 90 * size_t(k) + 10), 0);
    EXPECT_FLOAT_EQ(out.F32(348 + 90 * size_t(k) + 12), 1.0f);
    EXPECT_EQ(out.I16(1788 + 32 * size_t(k) + 30), 2);
    EXPECT_EQ(out.UnitName(k), "unit-two");
    EXPECT_FLOAT_EQ(out.F32(2300 + 38 * size_t(k) + 30), 1.0f);
  }
  // Blocks the old layout lacks come from the defaults of the layouts on the way.
  EXPECT_EQ(out.I32(116), 86400);
  EXPECT_EQ(out.I32(112) % 86400, 0);
  // The per-channel bytes first appear in 2.10, whose defaults (0, 1, 1, 1) travel on.
  EXPECT_EQ(out.U8(252), 0);
  EXPECT_EQ(out.U8(268), 1);
  EXPECT_EQ(out.U8(284), 1);
  EXPECT_EQ(out.U8(300), 1);
  EXPECT_EQ(out.Text(5584, 20), "SITE-7");
  EXPECT_EQ(out.I32(5856), 0) << "descriptions of 2.30 to 3.00 default to zeros";
  EXPECT_FLOAT_EQ(out.F32(12460), 100.0f);
  EXPECT_EQ(out.U8(12470), '0');
  EXPECT_EQ(out.U8(12471), '1');
  EXPECT_EQ(out.I16(11578), 1);
}

TEST_F(LoggerRecordVersionsTest, OldTelephoneTextWithoutItsEndStaysInItsField) {
  std::vector<uint8_t> stored(844, 0);
  stored[0] = 49;
  std::memset(&stored[74], '7', 140);  // no NUL up to the scaling records
  stored[105] = 0;
  CLoggerRecord out;
  ASSERT_EQ(UpgradeLoggerRecord(stored.data(), stored.size(), 100, out), kLoggerRecordOk);
  EXPECT_EQ(out.Phone(), std::string(30, '7'));
  EXPECT_EQ(out.U8(108), 0);
}

TEST_F(LoggerRecordVersionsTest, IntegerAt70BecomesAFloatAndTheAlternativeSensorFlagBecomesKind2) {
  struct Case {
    int version;
    size_t size;
    size_t altFlag;  // where the alternative-sensor flag lies in that layout
  };
  for (const Case& c : {Case{210, 1840, 105}, Case{220, 3180, 105}, Case{230, 6144, 109}}) {
    SCOPED_TRACE(c.version);
    std::vector<uint8_t> stored(c.size, 0);
    stored[0] = 49;
    stored[60] = 3;
    stored[61] = 0;
    stored[c.altFlag] = 1;
    if (c.version < 230)
      PutI32(&stored[70], -12);
    else
      PutF32(&stored[70], 2.5f);
    CLoggerRecord out;
    ASSERT_EQ(UpgradeLoggerRecord(stored.data(), stored.size(), c.version, out), kLoggerRecordOk);
    EXPECT_FLOAT_EQ(out.F32(70), c.version < 230 ? -12.0f : 2.5f);
    EXPECT_EQ(out.U8(61), 2);
    EXPECT_EQ(out.U8(109), 0);
  }
  // From 2.40 on the flag is kept as it is.
  std::vector<uint8_t> stored(6536, 0);
  stored[0] = 49;
  stored[109] = 1;
  CLoggerRecord out;
  ASSERT_EQ(UpgradeLoggerRecord(stored.data(), stored.size(), 240, out), kLoggerRecordOk);
  EXPECT_EQ(out.U8(109), 1);
  EXPECT_EQ(out.U8(61), 0);
}

TEST_F(LoggerRecordVersionsTest, ChannelsAnOldLayoutLacksTakeTheDefaultsOfTheirLayout) {
  // Before 2.50 channel 0 has no defaults of its own: a 1.00 record, which has no units,
  // gets the common unit name for channel 0 too.
  std::vector<uint8_t> v100(844, 0);
  v100[0] = 49;
  CLoggerRecord out;
  ASSERT_EQ(UpgradeLoggerRecord(v100.data(), v100.size(), 100, out), kLoggerRecordOk);
  EXPECT_EQ(out.UnitName(0), "unit-two");
  EXPECT_EQ(out.UnitName(7), "unit-two");

  // Channels 10 to 15 of a 2.50 record come from the 3.00 defaults.
  std::vector<uint8_t> v250(6946, 0);
  v250[0] = 49;
  ASSERT_EQ(UpgradeLoggerRecord(v250.data(), v250.size(), 250, out), kLoggerRecordOk);
  for (int k = 10; k < 16; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(out.U8(348 + 90 * size_t(k) + 10), 0);
    EXPECT_EQ(out.I16(1788 + 32 * size_t(k) + 30), 2);
    EXPECT_EQ(out.UnitName(k), "unit-two");
    EXPECT_EQ(out.U8(300 + size_t(k)), 1);
    EXPECT_EQ(out.U8(252 + size_t(k)), 0);
    EXPECT_EQ(out.ChannelName(k), "");
  }
}

TEST_F(LoggerRecordVersionsTest, Version300TailComesFromTheDefaultRecordFile) {
  std::vector<uint8_t> stored(10996, 0x33);
  stored[0] = 49;
  stored[60] = 3;
  stored[61] = 1;
  {
    CLoggerRecord out;
    ASSERT_EQ(UpgradeLoggerRecord(stored.data(), stored.size(), 300, out), kLoggerRecordOk);
    EXPECT_EQ(0, std::memcmp(out.data() + 1, stored.data() + 1, 59));
    EXPECT_EQ(out.I32(12332), 86400);
    EXPECT_EQ(out.I32(12404), 7);
    EXPECT_EQ(out.U8(12322), 'X');
    EXPECT_EQ(out.U8(12323), 'Y');
    EXPECT_EQ(out.U8(11476), 0);
  }
  // A default record with its own tail.
  CLoggerRecord defaults;
  InitLoggerRecord(defaults);
  defaults.SetI32(12404, 99);
  defaults.SetText(12340, 60, "from the default file");
  defaults.SetU8(11476 + 5, 1);
  CArchiveFile file;
  ASSERT_EQ(file.WriteBlock(ProgramFolder() + "/defloctn.cfg", 112, 0, defaults.data(), 12476, 1, true), 1);
  CLoggerRecord out;
  ASSERT_EQ(UpgradeLoggerRecord(stored.data(), stored.size(), 300, out), kLoggerRecordOk);
  EXPECT_EQ(0, std::memcmp(out.data() + 1, stored.data() + 1, 59));
  EXPECT_EQ(out.I32(12404), 99);
  EXPECT_EQ(out.Text(12340, 60), "from the default file");
  EXPECT_EQ(out.U8(11476 + 5), 1);
}

}  // namespace
}  // namespace dh
