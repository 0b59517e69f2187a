// Date and time helpers: day starts in any time zone, the six date orders, time texts and
// the Persian calendar table.
#include <gtest/gtest.h>

#include <ctime>

#include "core/datetime.h"
#include "core/farsi_calendar.h"
#include "tests/core/config_test_util.h"

namespace dh::test {
namespace {

// Checks the date helpers against day starts computed with timegm, which ignores the TZ setting,
// so expected values are the same in every zone. Splitting and joining dates come first, then the
// texts made from them, then the Persian table that supplies display dates while its switch is on.
// Table and switch are program-wide state, so the table tests release any loaded table before
// reading and their fixture turns the display off at the end.
int64_t UtcDay(int y, int m, int d) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  return int64_t(timegm(&tm));
}

// These run from UTC+14 to UTC-11 and include a half-hour offset and a half-hour summer shift, so
// a result that leaned on local time would move.
const char* const kZones[] = {"UTC",          "Europe/London",     "Australia/Sydney", "America/Los_Angeles",
                              "Asia/Kolkata", "Pacific/Kiritimati", "Pacific/Pago_Pago", "Australia/Lord_Howe"};

TEST(DateTimeTest, DayStartIsTheUtcDayInEveryZone) {
  for (const char* zone : kZones) {
    ScopedEnv tz("TZ", zone);
    // The year may be given in full, counted from 1900 (119) or as two digits (19); all three mean
    // 2019.
    for (int year : {2019, 119, 19}) EXPECT_EQ(DateToDayStart(year, 3, 31), UtcDay(2019, 3, 31)) << zone << " " << year;
    EXPECT_EQ(DateToDayStart(1999, 12, 31), UtcDay(1999, 12, 31)) << zone;
    EXPECT_EQ(DateToDayStart(99, 12, 31), UtcDay(1999, 12, 31)) << zone;
    // Two-digit years fall in different centuries: 99 is 1999, but 49 is 2049.
    EXPECT_EQ(DateToDayStart(49, 7, 1), UtcDay(2049, 7, 1)) << zone;
    EXPECT_EQ(DateToDayStart(2019, 10, 27), UtcDay(2019, 10, 27)) << zone;  // a change day in summer zones
    EXPECT_EQ(DateToDayStart(1970, 1, 1), 86400) << zone;                  // taken as the 2nd
    EXPECT_EQ(DateToDayStart(1970, 1, 5), UtcDay(1970, 1, 5)) << zone;
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(DateToDayStart(2020, m, 15) % 86400, 0) << zone << " " << m;
  }
}

TEST(DateTimeTest, SplitDateAndTime) {
  int d = 0, m = 0, y = 0;
  EXPECT_EQ(SplitDate(UtcDay(2019, 3, 31) + 3661, &d, &m, &y), 0);  // a Sunday
  EXPECT_EQ(d, 31);
  EXPECT_EQ(m, 3);
  // The year comes back counted from 1900, a form DateToDayStart accepts again.
  EXPECT_EQ(y, 119);
  EXPECT_EQ(SplitDate(-5, &d, &m, &y), 4);  // counts as 1 January 1970, a Thursday
  // Packs day 1, month 1 and year 70 into a single number to compare.
  EXPECT_EQ(d * 10000 + m * 100 + y, 10170);
  int h = 0, mi = 0, s = 0;
  EXPECT_EQ(SplitTime(UtcDay(2019, 3, 31) + 3661, &h, &mi, &s), 0);
  EXPECT_EQ(h * 10000 + mi * 100 + s, 10101);
  // Unlike the date, the time of day of a negative value is its own.
  EXPECT_EQ(SplitTime(-5, &h, &mi, &s), 0);
  // Five seconds before midnight: -5 wraps to 86395 seconds into the day, 23:59:55.
  EXPECT_EQ(h * 10000 + mi * 100 + s, 235955);
  EXPECT_EQ(HmsToSeconds(1, 1, 1), 3661);
}

TEST(DateTimeTest, TimeTexts) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  // The text treats a negative time as zero, where SplitTime wraps it to 23:59:55. The last case
  // is the final second of a day and shows that the date part is dropped.
  const Case cases[] = {{3661, "01:01:01"}, {-5, "00:00:00"}, {UtcDay(2019, 5, 5) + 86399, "23:59:59"}};
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(FormatTimeHMS(c.seconds, out), 0);
    EXPECT_EQ(out, c.text);
  }
}

TEST(DateTimeTest, DateTextsInEveryOrder) {
  struct Case {
    int year, month, day, order;
    const char* text;
  };
  // Years 5, 105 and 2005 give the same text, and the order alone decides between two and four
  // digits. Order 9 is out of range and is written like order 3.
  const Case cases[] = {
      {5, 1, 2, 0, "02/01/05"},       {2005, 1, 2, 5, "2005/01/02"}, {99, 12, 31, 3, "31/12/1999"},
      {2005, 1, 2, 1, "01/02/05"},    {2005, 1, 2, 2, "05/01/02"},   {2005, 1, 2, 4, "01/02/2005"},
      {105, 1, 2, 3, "02/01/2005"},   {2005, 1, 2, 9, "02/01/2005"}, {1999, 12, 31, 0, "31/12/99"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDate(c.year, c.month, c.day, c.order), c.text) << c.year << " " << c.order;
}

TEST(DateTimeTest, DisplayDates) {
  // The switch is program-wide, so it is set here rather than assumed from whatever ran before.
  SetPersianDisplayOff();
  std::string out;
  EXPECT_EQ(FormatDateForDisplay(UtcDay(2019, 3, 21) + 50000, out, 4), 4);  // a Thursday
  EXPECT_EQ(out, "03/21/2019");
  EXPECT_EQ(FormatDateForDisplay(-1, out, 0), 4);
  EXPECT_EQ(out, "01/01/70");
  EXPECT_STREQ(GetSoftwareVersion(), "V4.84");
}

TEST(PersianCalendarTest, LineParsing) {
  struct Case {
    const char* line;
    bool ok;
    const char* key;
    const char* value;
  };
  // Blanks and line ends around both halves are trimmed. Only the first comma separates, so
  // "a,b,c" keeps "b,c" as its value, and a lone comma still counts as a pair with two empty
  // halves.
  const Case cases[] = {
      {" 21/03/2019 , 01/01/1398\r\n", true, "21/03/2019", "01/01/1398"},
      {"21/03/2019,  01/01/1398", true, "21/03/2019", "01/01/1398"},
      {"a,b,c", true, "a", "b,c"},
      {"no comma here", false, "", ""},
      {",", true, "", ""},
  };
  for (const Case& c : cases) {
    std::string key, value;
    EXPECT_EQ(ParsePersianLine(c.line, key, value), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(key, c.key);
      EXPECT_EQ(value, c.value);
    }
  }
}

class PersianTableTest : public ConfigTest {
 protected:
  // Runs after a failed assertion too, so neither the switch nor a table from this folder reaches
  // the next test.
  ~PersianTableTest() override { SetPersianDisplayOff(); }
};

TEST_F(PersianTableTest, TableFromTheProgramFolder) {
  ReleasePersianCalendar();
  WriteFileBytes(Path("farsi.csv"),
                 "21/03/2019 , 01/01/1398\r\n"
                 "header line without comma\r\n"
                 "22/03/2019,02/01/1398\n"
                 "22/03/2019,duplicate\r\n" +
                     std::string(300, 'x') + "\r\n");
  std::string out;
  EXPECT_EQ(FormatPersianDate(UtcDay(2019, 3, 22) + 10, out), 5);  // a Friday
  EXPECT_EQ(out, "02/01/1398");  // the first pair with the key
  EXPECT_EQ(FormatPersianDate(UtcDay(2019, 3, 21), out), 4);
  EXPECT_EQ(out, "01/01/1398");
  // A day without a pair gives dots for the date, yet the weekday is still returned.
  EXPECT_EQ(FormatPersianDate(UtcDay(2019, 3, 23), out), 6);
  EXPECT_EQ(out, "../../....");
  // The duplicate key stays in the table as a third pair; the two lines without a comma, the
  // header and the 300 characters, add nothing.
  EXPECT_EQ(PersianCalendarTable().size(), 3u);

  // The display switch sends display dates through the table; switching it off releases it.
  SetPersianDisplayOn();
  EXPECT_EQ(FormatDateForDisplay(UtcDay(2019, 3, 21), out, 3), 4);
  EXPECT_EQ(out, "01/01/1398");
  SetPersianDisplayOff();
  EXPECT_TRUE(PersianCalendarTable().empty());
  EXPECT_EQ(FormatDateForDisplay(UtcDay(2019, 3, 21), out, 3), 4);
  EXPECT_EQ(out, "21/03/2019");
}

TEST_F(PersianTableTest, MissingTableReadsDots) {
  ReleasePersianCalendar();
  std::string out;
  EXPECT_EQ(FormatPersianDate(UtcDay(2019, 3, 21), out), 4);
  EXPECT_EQ(out, "../../....");
  EXPECT_TRUE(PersianCalendarTable().empty());
}

}  // namespace
}  // namespace dh::test
