// Channel archive file names, series paths and the finders.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/archive_file.h"
#include "tests/core/archive_test_util.h"

namespace dh {
namespace {

// Checks how channel archive names are built, parsed and stepped through a series, then how the
// finders pick numbers out of a folder. The name tests need no disk. The finder tests fill the
// fixture's folder with files of one byte, since names alone decide the answers. Later checks in a
// test rest on the files that earlier steps left, so the order of the steps matters.
TEST(ChannelFileNames, FormatAndParse) {
  EXPECT_EQ(FormatChannelFileName("/data/L1", 'A', 'D', 1, 1234), "/data/L1/A1234001.01D");
  // The separator follows the one the folder already uses, and a short number is padded to four
  // digits: 7 gives S0007001.
  EXPECT_EQ(FormatChannelFileName("C:\\data", 'S', 'H', 12, 7), "C:\\data\\S0007001.12H");
  EXPECT_EQ(FormatChannelFileName("/d", 'A', 'D', 3, 0), "/d/A0000001.03D");

  struct Case {
    // Zero is a valid logger number, so failure has to be -1. "A123001.01D" fails because only six
    // digits stand before the dot, where four of number and three of file are needed.
    const char* path;
    int number;
  } cases[] = {{"/d/A1234001.01D", 1234}, {"A0000001.03H", 0},  {"C:\\x\\V9999123.64S", 9999},
               {"A123001.01D", -1},       {"/d/Ax234001.01D", -1}, {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(ParseLoggerNumber(c.path), c.number) << c.path;
}

TEST(ChannelFileNames, SeriesPaths) {
  EXPECT_EQ(NextSeriesPath("/d/A1234001.01D"), "/d/A1234002.01D");
  // The carry stays within the three file digits: 099 becomes 100, while 999 has no successor and
  // gives an empty path instead of spilling into the logger number.
  EXPECT_EQ(NextSeriesPath("/d/A1234099.01D"), "/d/A1234100.01D");
  EXPECT_EQ(NextSeriesPath("/d/A1234999.01D"), "");
  EXPECT_EQ(NextSeriesPath("01.01D"), "");
  EXPECT_EQ(NextSeriesPath("/d/A1234xyz.01D"), "");
  EXPECT_EQ(SeriesPath("/d/A1234001.01D", 17), "/d/A1234017.01D");
  EXPECT_EQ(SeriesPath("/d/A1234001.01D", 1000), "");
}

using ChannelFinders = test::ArchiveTest;

TEST_F(ChannelFinders, LatestLoggerWithAndWithoutAnUpperBound) {
  for (const char* name : {"A1234001.01H", "A1234001.03H", "A1240001.02H", "A1240001.12H", "A0999001.05H",
                           "B2000001.01H", "A3000001.01D", "A1240001.02D", "notes.txt"})
    test::WriteFileBytes(Path(name), "x");
  struct Case {
    // An input of 0 means no upper bound; any other value is an exclusive bound, so feeding each
    // result back in walks down the loggers: 1240, 1234, 999, then 0 for none.
    int in;
    int out;
    std::vector<uint8_t> flags;
  } cases[] = {
      {0, 1240, {0, 1, 0, 0, 0, 0, 0, 0}},     // channel 12 lies beyond the 8 asked for
      {1240, 1234, {1, 0, 1, 0, 0, 0, 0, 0}},  // numbers at and above the bound are ignored
      {1234, 999, {0, 0, 0, 0, 1, 0, 0, 0}},
      {999, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    int number = c.in;
    // The flags start at 7 so that an entry the finder fails to write shows up; it must clear
    // unused channels as well as set found ones.
    std::vector<uint8_t> flags(8, 7);
    FindChannelsOfLatestLogger('A', dir_.path(), &number, flags.data(), 8);
    EXPECT_EQ(number, c.out);
    EXPECT_EQ(flags, c.flags);
  }
  // Here the incoming 1234 is no bound: the answer is still the highest number, 1240, and with 16
  // flags its channel 12 now shows at index 11.
  int number = 1234;
  std::vector<uint8_t> flags(16, 0);
  FindChannelsOfLatestLoggerAny('A', dir_.path(), &number, flags.data(), 16);
  EXPECT_EQ(number, 1240);
  EXPECT_EQ(flags[11], 1);
}

TEST_F(ChannelFinders, HighestNumbersAndDeletion) {
  for (const char* name : {"A1234001.01H", "A1300001.02H", "A1234001.01D", "A1234002.01D", "a1234017.01d",
                           "A1234005.02D", "A1234001.02S", "A1235001.01D", "B1234001.01D"})
    test::WriteFileBytes(Path(name), "x");
  int number = -1;
  // Channel 1 also has a data file of logger 1235, yet the answer is 1234, because header files
  // alone count here.
  FindHighestLoggerNumber('A', dir_.path(), &number, 1);
  EXPECT_EQ(number, 1234);
  FindHighestLoggerNumber('A', dir_.path(), &number, 2);
  EXPECT_EQ(number, 1300);
  FindHighestLoggerNumber('A', dir_.path(), &number, 3);
  EXPECT_EQ(number, 0);
  FindHighestFileNumber('A', 'D', dir_.path(), 1234, 1, &number);
  EXPECT_EQ(number, 17);  // found without regard to case
  FindHighestFileNumber('A', 'D', dir_.path(), 1234, 2, &number);
  EXPECT_EQ(number, 5);
  FindHighestFileNumber('A', 'D', dir_.path(), 4321, 1, &number);
  EXPECT_EQ(number, 0);

  DeleteLoggerDataFiles('A', dir_.path(), 1234);
  std::vector<std::string> left;
  // Directory iteration has no defined order, hence the sort before comparing. Only the D files of
  // logger 1234 went, on both channels and in either letter case.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"A1234001.01H", "A1234001.02S", "A1235001.01D", "A1300001.02H",
                                            "B1234001.01D"}));
}

// The highest file of a series is asked for on every append; a folder that has been
// still may answer from the last listing, but a file made, removed or renamed there by
// anyone is seen at the next ask.
TEST_F(ChannelFinders, HighestFileSeesWhatOthersDoInAStillFolder) {
  auto backdate = [&] {
    // Setting the folder's times ten seconds back makes it look still, which is the state in which
    // an earlier listing may be reused.
    const timespec old[2] = {{time(nullptr) - 10, 0}, {time(nullptr) - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.path().c_str(), old, 0), 0);
  };
  auto highest = [&] {
    int number = -1;
    FindHighestFileNumber('A', 'D', dir_.path(), 1234, 1, &number);
    return number;
  };
  test::WriteFileBytes(Path("A1234001.01D"), "x");
  test::WriteFileBytes(Path("A1234002.01D"), "x");
  backdate();
  EXPECT_EQ(highest(), 2);
  EXPECT_EQ(highest(), 2);
  test::WriteFileBytes(Path("a1234005.01d"), "x");  // another program adds a file
  EXPECT_EQ(highest(), 5);
  backdate();
  EXPECT_EQ(highest(), 5);
  std::filesystem::rename(Path("a1234005.01d"), Path("A1234009.01D"));
  EXPECT_EQ(highest(), 9);
  backdate();
  EXPECT_EQ(highest(), 9);
  std::filesystem::remove(Path("A1234009.01D"));
  // The rename took file 005 away, so with 009 removed the highest one left is 002.
  EXPECT_EQ(highest(), 2);
}

}  // namespace
}  // namespace dh
