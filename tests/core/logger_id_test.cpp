/*
 * Checks how logger identities are cut into two parts, joined again and turned into numbers and
 * record keys, and how six-byte packed times convert to and from Unix seconds. Codecs made without
 * widths expect 4 and 3 as long as no configuration is installed, so the one test that installs a
 * configuration takes it out again. A round trip over the numbers 0 to 9999 ties the two number
 * conversions together. Packed times are compared with the output of the date command, so those
 * tests need GNU date on the machine.
 */
#include "core/logger_id.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/config.h"
#include "tests/test_util.h"

namespace dh {
namespace {

// A short identity is filled with '_' on the left, so "AB12" becomes ___AB12 before the cut. From
// eight characters on, the first is dropped and the next seven are used: "abcd12345" gives BCD1
// and 234. The literals with \xE9 are split because a hex escape would also swallow the b, c and d
// after it.
TEST(LoggerIdCodec, SplitIdTable) {
  struct Case {
    std::string id, p1, p2;
  } cases[] = {
      {"ABCD123", "ABCD", "123"},
      {"_ABCD123", "ABCD", "123"},
      {"AB12", "___A", "B12"},
      {"abcd12345", "BCD1", "234"},
      {"ab-c1x3", "AB-C", "1X3"},       // only letters change case
      {"\xE9" "bcd123", "\xE9" "BCD", "123"},  // 8-bit characters keep their value
      {"", "____", "___"},
  };
  CLoggerIdCodec codec;
  for (const auto& c : cases) {
    std::string p1, p2;
    codec.SplitId(c.id, p1, p2);
    EXPECT_EQ(p1, c.p1) << c.id;
    EXPECT_EQ(p2, c.p2) << c.id;
  }
}

TEST(LoggerIdCodec, JoinPartsAndIdRecords) {
  CLoggerIdCodec codec;
  EXPECT_EQ(codec.JoinParts("ABCD", "123"), "_ABCD123");
  EXPECT_EQ(codec.JoinParts("__12", "_34"), "___12_34");
  EXPECT_EQ(codec.JoinParts("AB", "1"), "_AB__1__");  // short parts leave '_'
  struct Case {
    int spelling;
    std::string p1, p2, record;
  } cases[] = {
      {0, "__12", "_34", "00001234"}, {1, "__12", "_34", "____1234"}, {2, "__12", "_34", "___12_34"},
      {0, "ABCD", "XYZ", "0000CDYZ"},  // not digits: still "0000" and the last characters
      {7, "ABCD", "123", "_ABCD123"},
  };
  // Spelling 0 is "0000" and the last two characters of each part, spelling 1 is "____" and the
  // same four, and the other values tried, 2 and 7, give the joined record.
  for (const auto& c : cases) EXPECT_EQ(codec.MakeIdRecord(c.p1, c.p2, c.spelling), c.record) << c.spelling;
  // Spelling 1 needs a first width of 4; otherwise the joined record.
  CLoggerIdCodec narrow(IdWidths{3, 4});
  EXPECT_EQ(narrow.MakeIdRecord("_12", "__34", 1), "__12__34");
}

// The last two characters of each part are read together up to the first that is not a digit:
// "12X3" gives 12 and "AB34" gives 0.
TEST(LoggerIdCodec, LoggerNumbers) {
  CLoggerIdCodec codec;
  struct Case {
    std::string p1, p2;
    unsigned number;
  } cases[] = {
      {"__12", "_34", 1234}, {"AB12", "X34", 1234}, {"__12", "_X3", 12}, {"__AB", "_34", 0}, {"__00", "_07", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(codec.PartsToNumber(c.p1, c.p2), c.number) << c.p1 << c.p2;

  std::string p1, p2;
  codec.NumberToParts(1234, p1, p2);
  EXPECT_EQ(p1, "__12");
  EXPECT_EQ(p2, "_34");
  codec.NumberToParts(12345, p1, p2);  // five digits: the first four
  EXPECT_EQ(p1, "__12");
  EXPECT_EQ(p2, "_34");
  codec.PartsFromCodes("AB", "CD", p1, p2);
  EXPECT_EQ(p1, "__AB");
  EXPECT_EQ(p2, "_CD");

  // In each pair both widths are at least 2, enough for the two digits a part has to carry.
  for (IdWidths w : {IdWidths{2, 2}, IdWidths{4, 3}, IdWidths{3, 4}, IdWidths{5, 2}, IdWidths{2, 5}}) {
    CLoggerIdCodec c(w);
    for (unsigned n = 0; n <= 9999; ++n) {
      c.NumberToParts(n, p1, p2);
      ASSERT_EQ(c.PartsToNumber(p1, p2), n) << w.first << "/" << w.second;
      ASSERT_EQ(p1.size(), size_t(w.first));
      ASSERT_EQ(p2.size(), size_t(w.second));
    }
  }
}

// Both widths fall back together, even when only one is wrong. 5 and 3 fill all eight characters
// and leave no room for the leading '_', while 5 and 2 are accepted above.
TEST(LoggerIdCodec, WidthsTheFormsCannotHoldFallBack) {
  for (IdWidths w : {IdWidths{0, 3}, IdWidths{1, 3}, IdWidths{5, 3}, IdWidths{200, 3}, IdWidths{-4, 3}}) {
    CLoggerIdCodec c(w);
    EXPECT_EQ(c.Width1(), 4);
    EXPECT_EQ(c.Width2(), 3);
    std::string p1, p2;
    c.SplitId("ABCDEFGHIJ", p1, p2);
    EXPECT_EQ(c.JoinParts(p1, p2).size(), 8u);
  }
}

TEST(LoggerIdCodec, ResolveIdSpelling) {
  CLoggerIdCodec codec;
  std::vector<std::string> probes;
  auto probeFor = [&](std::string known) {
    // Knows a single pair and notes each question, so the order of the tries can be checked too.
    // The notes pile up across calls, hence the clearing between cases.
    return [&probes, known](const std::string& a, const std::string& b) {
      probes.push_back(a + "|" + b);
      return a + "|" + b == known;
    };
  };
  std::string p1, p2;

  // The letters are raised and '-' becomes '_' in the record itself; the parts are then taken from
  // its second character on.
  std::string record = "ab-c1234";
  codec.ResolveIdSpelling(record, 2, probeFor("B_C1|234"), p1, p2);
  EXPECT_EQ(record, "AB_C1234");
  EXPECT_EQ(p1 + "|" + p2, "B_C1|234");

  // Spelling 1 record "____1234" names the logger __12/_34 through the alternative form.
  probes.clear();
  record = "____1234";
  codec.ResolveIdSpelling(record, 1, probeFor("__12|_34"), p1, p2);
  EXPECT_EQ(p1 + "|" + p2, "__12|_34");
  EXPECT_EQ(probes, (std::vector<std::string>{"___1|234", "__12|_34"}));

  // Spelling 0 "00001234": text form, alternative, then the numeric form.
  probes.clear();
  record = "00001234";
  codec.ResolveIdSpelling(record, 0, probeFor("__12|_34"), p1, p2);
  EXPECT_EQ(p1 + "|" + p2, "__12|_34");
  EXPECT_EQ(probes.size(), 3u);

  // Nothing found: the text form; control characters and separators never survive.
  record = std::string("../\x01x12", 7);
  codec.ResolveIdSpelling(record, 0, probeFor("none"), p1, p2);
  // Seven characters go in: the two dots, the slash and the control character each become '_', x
  // is raised, and one '_' at the end fills the record to eight.
  EXPECT_EQ(record, "____X12_");
  EXPECT_EQ(p1 + "|" + p2, "___X|12_");
}

TEST(LoggerIdCodec, WidthsAndSpellingFromTheConfiguration) {
  CConfig config("/nonexistent");
  SetConfig(&config);
  config.SetIdPartWidths(3, 4);
  config.GetRecord().SetU8(cfg::kIdSpelling, 0);
  CLoggerIdCodec codec;
  EXPECT_EQ(codec.Width1(), 3);
  EXPECT_EQ(codec.Width2(), 4);
  std::string p1, p2;
  codec.SplitId("ABC1234", p1, p2);
  EXPECT_EQ(p1 + "|" + p2, "ABC|1234");
  // With spelling 0 from the configuration, "0000" is followed by BC and 34, the last two
  // characters of each part.
  EXPECT_EQ(codec.MakeIdRecord(p1, p2), "0000BC34");
  // A damaged database header can leave widths the forms cannot hold.
  config.SetIdPartWidths(9, 9);
  EXPECT_EQ(CLoggerArchiveFile().Width1(), 4);
  // The configuration is a local, so it is uninstalled before it is destroyed.
  SetConfig(nullptr);
}

// Seconds to a packed time as GNU date sees the UTC time.
std::string DatePacked(int64_t seconds) {
  // Asks for the fields in the order of the packed bytes: second, minute, hour, day, month and
  // two-digit year.
  std::string out = test::RunCommand("date -u -d @" + std::to_string(seconds) + " +'%S %M %H %d %m %y'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string Show(const uint8_t* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%02d %02d %02d %02d %02d %02d", p[0], p[1], p[2], p[3], p[4], p[5]);
  return b;
}

// The samples sit on edges: both sides of midnight and of the year 2000, 29 February 2000 and the
// day after, and the largest signed 32-bit value. The last one ends 2099; its year byte 99 reads
// back as 1999, so it gets no return trip.
TEST(PackedTime, AgreesWithGnuDate) {
  const int64_t times[] = {0,          59,         86399,      86400,      68169600,   631152000,  946684799,
                           946684800,  951782400,  951868800,  1583020800, 1700000000, 1709164800, 2147483647,
                           2524607999, 4102444799};
  for (int64_t t : times) {
    PackedTime p = CLoggerIdCodec::SecondsToPackedTime(t);
    EXPECT_EQ(Show(p.data()), DatePacked(t)) << t;
    // Back again wherever the two-digit year is unambiguous (1950..2049).
    if (t < 2524608000) EXPECT_EQ(CLoggerIdCodec::PackedTimeToSeconds(p), t) << t;
  }
}

// Year bytes 0 to 49 mean 2000 to 2049, and 50 to 99 mean 1950 to 1999. The 1965 row gives a
// negative number of seconds.
TEST(PackedTime, YearsBelowAndAboveFifty) {
  struct Case {
    PackedTime p;
    const char* date;
  } cases[] = {
      {{0, 0, 0, 1, 1, 0}, "2000-01-01 00:00:00"},   {{5, 4, 3, 31, 12, 49}, "2049-12-31 03:04:05"},
      {{59, 59, 23, 31, 12, 99}, "1999-12-31 23:59:59"}, {{0, 30, 12, 1, 6, 50}, "1950-06-01 12:30:00"},
      {{0, 0, 0, 29, 2, 24}, "2024-02-29 00:00:00"},  {{7, 8, 9, 1, 3, 19}, "2019-03-01 09:08:07"},
      {{0, 0, 0, 15, 7, 65}, "1965-07-15 00:00:00"},
  };
  for (const auto& c : cases) {
    const std::string expect = test::RunCommand(std::string("date -u -d '") + c.date + "' +%s");
    EXPECT_EQ(CLoggerIdCodec::PackedTimeToSeconds(c.p), std::stoll(expect)) << c.date;
  }
}

TEST(PackedTime, EdgeCases) {
  PackedTime p{30, 15, 10, 5, 6, 21};
  PackedTime flagged = p;
  flagged[0] |= 0x80;  // a logger's flag, not part of the time
  EXPECT_EQ(CLoggerIdCodec::PackedTimeToSeconds(flagged), CLoggerIdCodec::PackedTimeToSeconds(p));

  int64_t tod = 0, start = 0;
  CLoggerIdCodec::PackedTimeToDayAndTime(p.data(), &tod, &start);
  EXPECT_EQ(tod, 10 * 3600 + 15 * 60 + 30);
  EXPECT_EQ(start % 86400, 0);

  // Seconds below zero are held at the start of 1970, although the other direction does give
  // negative values.
  EXPECT_EQ(CLoggerIdCodec::SecondsToPackedTime(-5), (PackedTime{0, 0, 0, 1, 1, 70}));
  // The year may be given in full, counted from 1900 or with two digits: 2019, 119 and 19 name the
  // same day.
  EXPECT_EQ(DayStartOfDate(2019, 3, 31), DayStartOfDate(119, 3, 31));
  EXPECT_EQ(DayStartOfDate(19, 3, 31), DayStartOfDate(2019, 3, 31));
  EXPECT_EQ(DayStartOfDate(2019, 13, 1), DayStartOfDate(2020, 1, 1));  // months carry over

  PackedTime now{}, end{}, copy{};
  GetNowPacked(1700000000, now, &end, &copy);  // 2023-11-14 22:13:20
  EXPECT_EQ(now, (PackedTime{20, 13, 22, 14, 11, 23}));
  // The end is 23:45:00 on the day of the given time, and the last argument receives the same
  // value.
  EXPECT_EQ(end, (PackedTime{0, 45, 23, 14, 11, 23}));
  EXPECT_EQ(copy, end);
}

}  // namespace
}  // namespace dh
