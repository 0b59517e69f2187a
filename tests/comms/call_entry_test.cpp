/*
 * Checks the helpers that work on a call entry: restoring its defaults, emptying its channel
 * slots, building the name of its setup file and reporting an error under another code. Each test
 * fills an entry by hand with values unlike the expected ones, calls one helper and compares the
 * fields or the path. No channel or port is involved, and the error file is the recording double.
 */
#include <gtest/gtest.h>

#include "comms/call_entry.h"
#include "comms/call_services.h"
#include "tests/comms/call_doubles.h"

namespace dh {
namespace {

TEST(CallEntry, InitEntryRestoresTheDefaults) {
  CallEntry e;
  e.BaudRate = 1200;
  e.PortType = 9;
  e.Interval = 60;
  e.PinnedPort = 3;
  e.FileTypeLetter = 'S';
  e.LoggingInterval = 900;
  e.DownloadMark = 5;
  e.ResultCode = 51;
  e.ScheduledCalling = 0;
  e.FirstLoggerId = "AB12345";
  e.ChannelSlots[7].SampleCount = 4;
  e.LoggerId = "AB12345";
  InitEntry(e);
  EXPECT_EQ(e.BaudRate, 9600);
  EXPECT_EQ(e.PortType, 1);
  EXPECT_EQ(e.Interval, 86400);
  EXPECT_EQ(e.PinnedPort, -1);
  // The same -1 reads as 255 where the field is taken as an unsigned byte.
  EXPECT_EQ(uint8_t(e.PinnedPort), 255);
  EXPECT_EQ(e.FileTypeLetter, 'A');
  EXPECT_EQ(e.LoggingInterval, -1);
  EXPECT_EQ(e.DownloadMark, -1);
  EXPECT_EQ(e.ResultCode, 0);
  EXPECT_EQ(e.ScheduledCalling, 1);
  EXPECT_EQ(e.FrameType, 1);
  EXPECT_EQ(e.ModelCode, 1);
  EXPECT_FALSE(e.FirstLoggerId.has_value());
  EXPECT_EQ(e.ChannelSlots[7], ChannelSlot{});
  EXPECT_TRUE(e.LoggerId.empty());
}

TEST(CallEntry, ClearChannelSlotsZeroesEveryRecord) {
  CallEntry e;
  // Each slot gets a different first value, so a slot that was passed over would show.
  for (int i = 0; i < kChannelCount; ++i) e.ChannelSlots[i] = {100 + i, 60, 10, 'A'};
  e.ArchiveNumber = 12;
  ClearChannelSlots(e);
  for (const ChannelSlot& s : e.ChannelSlots) EXPECT_EQ(s, ChannelSlot{});
  // Clearing is limited to the slots; the archive number has to survive it.
  EXPECT_EQ(e.ArchiveNumber, 12);
}

TEST(CallEntry, SetupFileAndItsCompanion) {
  CallEntry e;
  e.LoggerFolder = "C:\\data\\AB";
  e.LoggerId = "AB12345";
  std::string path = GetRdoFilePath(e);
  EXPECT_EQ(path, "C:\\data\\AB\\RAB12345.rdo");
  EXPECT_EQ(MakeHourFileName(path), "C:\\data\\AB\\RAB12345.HHH");
  // MakeHourFileName changes the string it is given as well as returning it, so a caller that
  // still needs the .rdo path must copy it first.
  EXPECT_EQ(path, "C:\\data\\AB\\RAB12345.HHH");
  // A name too short to carry an extension comes back unchanged.
  std::string shortName = "ab";
  EXPECT_EQ(MakeHourFileName(shortName), "ab");
}

// Slashes, backslashes, colons, dots and control characters of the id each become one underscore,
// so "AB/../x" gives four in a row and the path cannot climb out of the folder.
TEST(CallEntry, SetupFileNameStaysInTheLoggerFolder) {
  const struct {
    const char* id;
    const char* path;
  } cases[] = {
      {"AB/../x", "C:\\data\\AB\\RAB____x.rdo"},
      {"..\\..\\evil", "C:\\data\\AB\\R______evil.rdo"},
      {"C:boot", "C:\\data\\AB\\RC_boot.rdo"},
      {"A\rB", "C:\\data\\AB\\RA_B.rdo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    CallEntry e;
    e.LoggerFolder = "C:\\data\\AB";
    e.LoggerId = c.id;
    EXPECT_EQ(GetRdoFilePath(e), c.path);
  }
}

TEST(CallEntry, AddErrorAsWritesTheCodeWithoutTouchingTheEntry) {
  test::RecordingErrorFile file;
  CallEntry e;
  e.LoggerId = "AB12345";
  e.ResultCode = 3;
  EXPECT_EQ(file.AddErrorAs(10, e, 4, ErrorArgs{}), 1);
  ASSERT_EQ(file.records.size(), 1u);
  EXPECT_EQ(file.records[0].code, 10);
  EXPECT_EQ(file.records[0].portSlot, 4);
  // The entry's own code is still 3, though the record was made with 10.
  EXPECT_EQ(e.ResultCode, 3);
}

}  // namespace
}  // namespace dh
