/*
 * Checks how gaps in a logger's records are turned into daily figures, bars, grid cells and text
 * files. The first tests call the day functions directly and compare their results with
 * hand-worked numbers and with a separate per-second count made by a Python script. The grid tests
 * put records into a shared list, fill the model from it for a number of days ending today, then
 * read back cells, marks, widths and files. Filling must come first, since sorting, toggling and
 * saving work on the rows it lays out.
 */
#include "dialogs/missing_data_grid.h"

#include <algorithm>
#include <random>
#include <sstream>

#include "tests/dialogs/csv_reader.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

constexpr int64_t kDay = 86400;
// The integer division drops the time of day: 1700000000 / 86400 gives 19675, and 19675 * 86400 is
// 1699920000. It has to be an exact midnight because the tests add whole hours to it and expect
// them as clock times.
constexpr int64_t kToday = 1700000000 / kDay * kDay;  // 2023-11-14 00:00:00

// The end is the time of the last missing sample, not the end of the hole: that sample still
// covers one interval. A hole from 01:00 up to 02:00 at 900 s is therefore written with the end
// 02:00 - 900, as the cases below do.
GapNode Gap(int64_t start, int64_t end, int32_t interval) {
  GapNode g;
  g.start = start;
  g.end = end;
  g.interval = interval;
  return g;
}

TEST(MissingDataDay, HandPickedDays) {
  const int64_t day = kToday;
  // Runs are inclusive at both ends. In the second case the gap's last sample is at 01:00, so it
  // reaches 3600 + 899, and the part before midnight is dropped: 4500 seconds. In the third, the
  // map gap covers 3600 to 7199 and the read gap 5400 to 8999, which leaves 1800 seconds for the
  // map alone.
  struct Case {
    const char* what;
    GapList map, read;
    int32_t missing, mapOnly;
    std::vector<SecondRun> missingRuns;
  } cases[] = {
      {"no gaps", {}, {}, 0, 0, {}},
      {"read gap from 23:00 the day before to 01:00",
       {},
       {Gap(day - 3600, day + 3600, 900)},
       3600 + 900,
       0,
       {{day, day + 3600 + 899}}},
      {"a second in both kinds counts as missing only",
       {Gap(day + 3600, day + 7200 - 900, 900)},
       {Gap(day + 5400, day + 9000 - 900, 900)},
       3600,
       1800,
       {{day + 5400, day + 8999}}},
      {"a gap ending just before the day", {}, {Gap(day - 7200, day - 901, 900)}, 0, 0, {}},
      {"a gap reaching past the day is cut at midnight", {}, {Gap(day + 82800, day + 90000, 900)}, 3600, 0,
       {{day + 82800, day + kDay - 1}}},
      {"overlapping read gaps count their seconds once",
       {},
       {Gap(day, day + 3600, 900), Gap(day + 1800, day + 5400, 900)},
       6300,
       0,
       {{day, day + 6299}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DayCoverage d = SetDay(day, c.map, c.read, 900);
    EXPECT_EQ(d.missingSeconds, c.missing);
    EXPECT_EQ(d.mapOnlySeconds, c.mapOnly);
    EXPECT_EQ(d.missingRuns, c.missingRuns);
  }
}

// 500 seeded days of gaps, each day counted by the report and by the per-second masks of
// data/day_mask_reference.py: the same counts and the same runs.
TEST(MissingDataDay, EqualsThePerSecondMasksOnSeededGapLists) {
  // The fixed seed makes a failing day come back on each run. The draws are taken in sequence, so
  // adding or moving one changes the days that follow.
  std::mt19937 rng(20261214);
  std::string days, ours;
  auto runs = [](const std::vector<SecondRun>& list) {
    std::string s;
    for (const SecondRun& r : list) s += (s.empty() ? "" : " ") + std::to_string(r.first) + "-" + std::to_string(r.last);
    return s;
  };
  for (int trial = 0; trial < 500; ++trial) {
    const int32_t interval = std::vector<int32_t>{1, 60, 300, 900, 3600, 7200}[rng() % 6];
    auto gaps = [&](int n, std::string& line) {
      GapList list;
      for (int i = 0; i < n; ++i) {
        // Starts fall from two days before the day to three days after its midnight, and a gap may
        // last 39 intervals, over three days at 7200 s. The lists thus hold gaps outside the day,
        // across either midnight and right over it.
        const int64_t start = kToday - 2 * kDay + int64_t(rng() % (5 * kDay));
        list.push_back(Gap(start, start + int64_t(rng() % 40) * interval, interval));
        line += " " + std::to_string(list.back().start) + "," + std::to_string(list.back().end);
      }
      return list;
    };
    // One input line for the script: the day, the interval, then the map gaps and the read gaps as
    // start,end pairs, each list after a bar.
    std::string line = std::to_string(kToday) + " " + std::to_string(interval) + " |";
    const GapList map = gaps(int(rng() % 12), line);
    line += " |";
    const GapList read = gaps(int(rng() % 12), line);
    days += line + "\n";
    const DayCoverage d = SetDay(kToday, map, read, interval);
    // This must match the script's output character for character, because the lines are compared
    // as text.
    ours += std::to_string(d.missingSeconds) + " " + std::to_string(d.mapOnlySeconds) + " | " + runs(d.missingRuns) +
            " | " + runs(d.mapOnlyRuns) + "\n";
  }
  test::TempDir dir;
  test::WriteFileBytes(dir / "days.txt", days);
  const std::string masks =
      test::RunCommand("/usr/bin/python3 " DH_SOURCE_DIR "/tests/dialogs/data/day_mask_reference.py < " + (dir / "days.txt"));
  ASSERT_FALSE(masks.empty());
  std::istringstream a(ours), b(masks), in(days);
  std::string x, y, gapsLine;
  // The loop ends at the shorter of the texts, so by itself it would pass on output that is cut
  // short; the line count after it rules that out.
  for (int trial = 0; std::getline(a, x) && std::getline(b, y) && std::getline(in, gapsLine); ++trial)
    ASSERT_EQ(x, y) << "day " << trial << ": " << gapsLine;
  EXPECT_EQ(std::count(masks.begin(), masks.end(), '\n'), 500);
}

// Exact hours and days are written without decimals; otherwise two are kept. Days then lose their
// trailing zeros but not the point: 172799 s is 1.99999 days, rounded to "2.00" and shortened to
// "2.", while the hours stay "48.00".
TEST(MissingDataDay, Texts) {
  struct Case {
    int64_t seconds;
    const char* hours;
    const char* days;
  } cases[] = {
      {6300, "1.75", "0.07"},  {5400, "1.50", "0.06"}, {7200, "2", "0.08"},    {90000, "25", "1.04"}, {43200, "12", "0.5"},
      {86400, "24", "1"},      {172799, "48.00", "2."}, {0, "0", "0"},        {1, "0.00", "0."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HourText(c.seconds), c.hours) << c.seconds;
    EXPECT_EQ(DaysText(c.seconds), c.days) << c.seconds;
  }
  // The first of a month carries the month's letter before its number, so that a row of days shows
  // where the month changes.
  EXPECT_EQ(DayLabel(kToday), "14");
  EXPECT_EQ(DayLabel(kToday - 13 * kDay), "N1");
  EXPECT_EQ(DayLabel(kToday + 17 * kDay), "D1");
  EXPECT_EQ(DayLabel(kToday - 13 * kDay - 304 * kDay), "J1");  // 1 January
}

TEST(MissingDataDay, BarsAndGradient) {
  // Data all day, map-only 06:00-12:00, missing 18:00-24:00, in a cell 96 pixels wide.
  const DayCoverage d =
      SetDay(kToday, {Gap(kToday + 6 * 3600, kToday + 12 * 3600 - 900, 900)},
             {Gap(kToday + 18 * 3600, kToday + kDay - 900, 900)}, 900);
  // The record starts a day earlier and holds 288 samples of 900 s, three days, so it covers this
  // whole day. The data bar spans the cell and the gap bars lie over parts of it. 06:00 is a
  // quarter of 95 pixels, 23.75, cut to 23.
  const std::vector<DayBar> bars = DayBars(d, kToday - kDay, 3 * 96, 900, 96);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].kind, DayBar::kData);
  EXPECT_EQ(bars[0].x0, 0);
  EXPECT_EQ(bars[0].x1, 95);  // cut to whole pixels
  EXPECT_EQ(bars[1].kind, DayBar::kMapOnly);
  EXPECT_EQ(bars[1].x0, 23);
  EXPECT_EQ(bars[1].x1, 47);
  EXPECT_EQ(bars[2].kind, DayBar::kMissing);
  EXPECT_EQ(bars[2].x0, 71);
  EXPECT_EQ(bars[2].x1, 95);
  EXPECT_EQ(GradientLevel(0, 20), 255);
  // 19 * 127 / 21 is 114 in whole numbers, which gives 141, still in the upper half of the range.
  EXPECT_EQ(GradientLevel(19, 20), 255 - 19 * 127 / 21);
  EXPECT_GE(GradientLevel(19, 20), 128);
}

class MissingDataGridTest : public test::ShellTest {
 protected:
  MissingDataGridTest() {
    ctx_.utc = kToday + 10 * 3600;
    grid_.reportFolder = dir_.path();
    // The last toggle is cleared for each test, so that one remembered from an earlier test can't
    // make a first click look like an echo.
    LastToggle() = {};
  }

  // The default count is 20 days of 96 samples at 900 s, so the data ends exactly at today's
  // midnight. The returned reference is good only until the next Add, which may move the list's
  // elements.
  LoggerCoverage& Add(const std::string& id, const std::string& name, GapList read, int32_t count = 20 * 96) {
    LoggerCoverage r;
    r.entry.LoggerId = id;
    r.entry.LoggerName = name;
    r.entry.SmsNumber = "0770" + id;
    r.readGaps = std::move(read);
    r.start = kToday - 20 * kDay;
    r.sampleCount = count;
    r.interval = 900;
    coverage_.push_back(r);
    return coverage_.back();
  }
  std::string Column(int column) const {
    std::string s;
    for (int r = 1; r < grid_.RowCount(); ++r) s += grid_.Text(r, column) + " ";
    return s;
  }

  // Declared before the grid, which is given its address, so the list is built first and destroyed
  // last.
  std::vector<LoggerCoverage> coverage_;
  CMissingDataGridModel grid_{&coverage_};
};

TEST_F(MissingDataGridTest, FillCountsAndSorts) {
  coverage_.reserve(4);
  Add("B000002", "beta", {Gap(kToday - kDay + 3600, kToday - kDay + 3600 + 6300 - 900, 900)});
  Add("_000001", "alpha", {});
  Add("A000003", "gamma", {Gap(kToday - 2 * kDay, kToday - 2 * kDay + 2 * kDay - 900, 900)});
  Add("A000004", "zero interval", {Gap(kToday - kDay, kToday, 0)}).interval = 0;
  grid_.Fill(3, 1, ctx_.utc, 0);

  EXPECT_EQ(grid_.ColumnCount(), 8);
  EXPECT_EQ(grid_.RowCount(), 5);
  EXPECT_EQ(grid_.Text(0, 5), "12");
  EXPECT_EQ(grid_.Text(0, 7), "14");
  EXPECT_EQ(Column(1), "_000001 A000003 A000004 B000002 ");  // identity order, '_' first
  // The logger with interval 0 has no total and shows "..."; 6300 s is 0.07 of a day.
  EXPECT_EQ(Column(3), "0 2 ... 0.07 ");
  EXPECT_EQ(Column(6), "0 24 0 1.75 ");  // yesterday
  EXPECT_EQ(grid_.Text(1, 4), "14/11/23  00:00:00");
  EXPECT_EQ(grid_.Text(3, 4), "...");
  // Marks follow the totals.
  EXPECT_EQ(grid_.Image(1, 0), kLeftOutImage);
  EXPECT_EQ(grid_.Image(2, 0), kIncludedImage);
  EXPECT_EQ(grid_.Image(3, 0), kLeftOutImage);

  // Header clicks: descending, then ascending again; a refill keeps the last choice.
  grid_.SortByColumn(1, true);
  // The fill left this column ascending, so the first click on it already turns the order round.
  EXPECT_EQ(Column(1), "B000002 A000004 A000003 _000001 ");
  grid_.SortByColumn(1, true);
  EXPECT_EQ(Column(1), "_000001 A000003 A000004 B000002 ");
  grid_.SortByColumn(3, true);
  EXPECT_EQ(Column(1), "A000003 B000002 _000001 A000004 ");  // most missing first, no data last
  grid_.Fill(3, 1, ctx_.utc, 0);
  EXPECT_EQ(Column(1), "A000003 B000002 _000001 A000004 ");
  grid_.SortByColumn(9, true);  // a day column: ignored
  EXPECT_EQ(grid_.SortColumn(), 3);

  // The missing runs went to the report file: one run a day for the gamma logger, one for beta.
  const std::string report = test::ReadFileBytes(Path(kExportReportName));
  // The lines keep the order in which the loggers were added, not the sorted one. A gap over
  // midnight gives one line a day, and the end is the second after the run: 01:00:00 plus 6300 s
  // is 02:45:00, with 6300 / 900 = 7 samples. The second fill has not added its lines to the
  // first's.
  EXPECT_EQ(report,
            "B000002, 0770B000002, 13/11/23, 01:00:00, 13/11/23, 02:45:00, 7\r\n"
            "A000003, 0770A000003, 12/11/23, 00:00:00, 13/11/23, 00:00:00, 96\r\n"
            "A000003, 0770A000003, 13/11/23, 00:00:00, 14/11/23, 00:00:00, 96\r\n");
}

// The columns are laid out again at each fill: every header whole in its column with its
// margins, the days alike, no column narrower than its usual width.
TEST_F(MissingDataGridTest, ColumnWidthsFitTheHeadersOfEachFill) {
  Add("A000001", "a", {});
  const auto textWidth = [](const std::string& text) { return int(text.size()) * 9; };
  constexpr int kMargins = 8;
  // The same grid is filled twice, so widths kept from the 30-day layout would show up in the
  // 7-day one.
  for (const int days : {30, 7}) {
    SCOPED_TRACE(days);
    grid_.Fill(days, 1, ctx_.utc, 0);
    const std::vector<int> widths = grid_.ColumnWidths(textWidth, kMargins);
    ASSERT_EQ(int(widths.size()), grid_.ColumnCount());
    for (int c = 0; c < grid_.ColumnCount(); ++c) {
      const std::string header = grid_.Text(0, c);
      if (!header.empty()) EXPECT_GE(widths[size_t(c)], textWidth(header) + kMargins) << "column " << c << " \"" << header << "\"";
      EXPECT_GE(widths[size_t(c)], c == 0 ? 25 : 20) << "column " << c;
      if (c > kGridInfoColumns) EXPECT_EQ(widths[size_t(c)], widths[size_t(c) - 1]) << "day column " << c;
    }
    // The seven days begin with the 8th and 9th, whose single digits would need only 17 pixels;
    // they still get the 26 of the widest day.
    EXPECT_EQ(widths[kGridInfoColumns], 2 * 9 + kMargins);  // two digits: wider than a day's usual 20
  }
  // A long name of an information column widens it.
  const std::vector<int> wide = grid_.ColumnWidths([](const std::string& t) { return t.empty() ? 0 : 200; }, kMargins);
  for (int c = 1; c < kGridInfoColumns; ++c) EXPECT_EQ(wide[size_t(c)], 208) << "column " << c;
}

TEST_F(MissingDataGridTest, DisplayModeCountsMapGaps) {
  LoggerCoverage& r = Add("A000001", "a", {Gap(kToday, kToday + 3600 - 900, 900)});
  r.mapGaps = {Gap(kToday, kToday + 7200 - 900, 900)};
  grid_.Fill(1, 0, ctx_.utc, 0);
  // In mode 0 the read hour lies within the two map hours, so the cell shows their union, 2, and
  // not the sum, 3. Refreshing with mode 1 leaves only the read hour, without a new fill.
  EXPECT_EQ(grid_.Text(1, 5), "2");
  EXPECT_EQ(grid_.Text(1, 3), "0.08");
  grid_.RefreshTexts(1);
  EXPECT_EQ(grid_.Text(1, 5), "1");
  EXPECT_EQ(grid_.Text(1, 3), "0.04");
}

TEST_F(MissingDataGridTest, ToggleIgnoresTheEchoWithinASecond) {
  Add("A000001", "a", {});
  Add("A000002", "b", {});
  grid_.Fill(2, 1, ctx_.utc, 0);
  EXPECT_TRUE(grid_.ToggleRow(1, 5000));
  // Exactly 1,000 ms after the first click still counts as its echo; the click at 6001 is the
  // first one late enough.
  EXPECT_FALSE(grid_.ToggleRow(1, 6000));  // within 1,000 ms: ignored
  EXPECT_EQ(grid_.Record(1)->includeMark, 1);
  EXPECT_TRUE(grid_.ToggleRow(2, 6000));  // another row
  EXPECT_TRUE(grid_.ToggleRow(1, 6001));
  EXPECT_EQ(grid_.Record(1)->includeMark, 0);
  EXPECT_FALSE(grid_.ToggleRow(0, 9000));  // the header row has no record
}

TEST_F(MissingDataGridTest, SaveTextBlanksCommas) {
  Add("A000001", "North, upper", {Gap(kToday, kToday + 3600 - 900, 900)});
  grid_.Fill(2, 1, ctx_.utc, 0);
  const std::string path = Path("out.txt");
  ASSERT_TRUE(grid_.SaveText(path));
  const std::string text = test::ReadFileBytes(path);
  EXPECT_EQ(text, std::string(",") + Txt(119) + "," + Txt(117) + "," + Txt(1129) + "," + Txt(1135) +
                      ",13,14\r\n,A000001,North  upper,0.04,14/11/23  00:00:00,0,1\r\n");
  EXPECT_FALSE(grid_.SaveText(Path("no/such/folder/out.txt")));

  // Read back as a spreadsheet would: 20 days from 26 October, the first of November by its
  // month's letter, and every line the five fixed fields and one a day.
  grid_.Fill(20, 1, ctx_.utc, 0);
  ASSERT_TRUE(grid_.SaveText(path));
  std::istringstream lines(test::ReadCsvWithPython(path));
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(lines, line);) {
    rows.emplace_back();
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, '|');) rows.back().push_back(f);
    // Reading up to each bar yields nothing for an empty field after the last one, so it is added
    // here to keep the count of 25 true.
    if (line.back() == '|') rows.back().push_back("");
  }
  // Two rows also show that the second save replaced the earlier file at the same path.
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_EQ(row.size(), 25u);
  EXPECT_EQ(rows[0][5], "26");
  EXPECT_EQ(rows[0][5 + 6], "N1");
  EXPECT_EQ(rows[0][24], "14");
  EXPECT_EQ(std::vector<std::string>(rows[1].begin(), rows[1].begin() + 5),
            (std::vector<std::string>{"", "A000001", "North  upper", "0.04", "14/11/23  00:00:00"}));
  EXPECT_EQ(rows[1][23], "0");
  EXPECT_EQ(rows[1][24], "1");
}

}  // namespace
}  // namespace dh
