/*
 * Checks the three forms of an alarm file (report, code line and host file) from the text in
 * memory to the bytes on disk. Most tests build an alarm with Make, at the fixed time kWhen, and
 * change only the argument under test. The expected strings are exact, spaces included, so they
 * also record the layout. The later tests write real files in the fixture's folders and cover name
 * clashes, two processes at once and a folder that cannot be used.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/alarm_file.h"
#include "archive/export_names.h"
#include "tests/archive/side_files_test_util.h"

namespace dh::test {
namespace {

// 2 January 2024 03:04:05.
const PackedTime kWhen = {5, 4, 3, 2, 1, 24};

class AlarmFileTest : public SideFilesEnv {
 protected:
  // Date order 0 puts the day first, so 2 January 2024 reads 02/01/24 in the expected strings. The
  // four texts are the words the report prints before its values.
  AlarmFileTest() {
    Record().SetU8(cfg::kDateOrder, 0);
    SetText(301, "Time");
    SetText(128, "Logger");
    SetText(386, "Channel");
    SetText(1045, "Alarm");
  }
  // Turns the folder stored in the record into the real path. The tests use field 94 for reports,
  // 95 for code lines and 96 for host files.
  std::string Folder(int field) { return MapStoredPath(Record().Text(FieldPos(field), 129)); }
};

// Channels count from 0 here and from 1 in the output, so the default of 1 appears as channel 2. A
// negative channel means an alarm without one, and its unit and name are then left empty.
CAlarmFile Make(uint8_t format, const std::string& id = "AB_1234", int channel = 1, int type = 57,
                const std::string& description = "High level", bool raised = true) {
  return CAlarmFile(format, kWhen, id, channel, channel < 0 ? "" : "m", type, description,
                    channel < 0 ? "" : "Inlet", "North", raised);
}

TEST(AlarmCodeTest, HostCodesOfAlarmTypes) {
  // The cases include the edges of the block from 1000 to 1255, which shares code 139 with type
  // 14: 999 and 1256 lie just outside it. Types without a code of their own, negative ones
  // included, give 999.
  const std::pair<int, int> cases[] = {
      {1, 115},   {13, 127},  {14, 139},  {1000, 139}, {1255, 139}, {15, 142},  {16, 144},  {82, 144},
      {51, 100},  {57, 106},  {58, 107},  {60, 113},   {62, 108},   {66, 112},  {67, 128},  {77, 138},
      {78, 140},  {79, 141},  {80, 114},  {81, 143},   {87, 143},   {83, 145},  {0, 999},   {17, 999},
      {59, 999},  {61, 999},  {89, 999},  {999, 999},  {1256, 999}, {-1, 999}};
  for (auto [type, code] : cases) {
    CAlarmFile a(kAlarmHostFile, kWhen, "A123456", -1, "", type, "", "", "", true);
    EXPECT_EQ(a.GetAlarmCode(), code) << type;
  }
}

// A type inside that block, here 1100, also reads back as type 14.
TEST(AlarmCodeTest, PadClearBecomesTypeFourteen) {
  CAlarmFile a(kAlarmHostFile, kWhen, "A123456", -1, "", 1100, "", "", "", true);
  EXPECT_EQ(a.GetAlarmCode(), 139);
  EXPECT_EQ(a.AlarmType(), 14);
}

TEST_F(AlarmFileTest, ReportTextAndLine) {
  CAlarmFile a = Make(kAlarmReport);
  EXPECT_EQ(a.BuildText("Alarm report", "V4.84"),
            "Alarm report V4.84\n\nTime   02/01/24  03:04:05\nLogger  AB_1234 : North\n"
            "Channel 2:  m : Inlet\nAlarm:  High level");
  // The literal is split after \x11 because a hex escape takes in every hex digit that follows,
  // and would swallow 1234.
  EXPECT_EQ(a.GetLine(), " 02/01/24  03:04:05 ,AB\x11" "1234 ,ch 2 ,m ,High level ,Inlet, North");
}

// Channel -1 is printed as 0. The empty unit and name keep their separators, so the fields stay in
// their places.
TEST_F(AlarmFileTest, AlarmWithoutChannelShowsChannelZero) {
  CAlarmFile a = Make(kAlarmReport, "A123456", -1, 10, "No answer");
  EXPECT_EQ(a.GetLine(), " 02/01/24  03:04:05 ,A123456 ,ch 0 , ,No answer ,, North");
  EXPECT_NE(a.BuildText("H", "V").find("Channel 0:   : \n"), std::string::npos);
}

TEST_F(AlarmFileTest, LineIsCutTo159) {
  // The 300-character description alone is past the limit. The start of the line stays intact and
  // the rest, the final "North" included, is cut off.
  CAlarmFile a = Make(kAlarmReport, "A123456", 1, 57, std::string(300, 'x'));
  const std::string line = a.GetLine();
  EXPECT_EQ(line.size(), 159u);
  EXPECT_EQ(line.substr(0, 40), " 02/01/24  03:04:05 ,A123456 ,ch 2 ,m ,x");
}

// The identity is set as three characters, a space and four more, padded with blanks. "A1234"
// becomes "A12 34" plus two blanks, and the ten characters of "ABCDEFGHIJ" are cut to seven. The
// digit follows the type: 57 gives 1, 58 gives 2 and 10 gives 0.
TEST_F(AlarmFileTest, CodeLines) {
  struct Case {
    const char* id;
    int type;
    const char* line;  // GetLine: '_' goes out as the GSM underscore
    const char* text;  // BuildText: the identity unchanged
  } cases[] = {
      {"ABCDEFGHIJ", 57, "ABC DEFG = 1", "ABC DEFG = 1"},
      {"AB_1234", 58, "AB\x11 1234 = 2", "AB_ 1234 = 2"},
      {"A1234", 10, "A12 34   = 0", "A12 34   = 0"},
      {"", 57, "         = 1", "         = 1"},
  };
  for (const Case& c : cases) {
    CAlarmFile a = Make(kAlarmCodeLine, c.id, 0, c.type);
    EXPECT_EQ(a.GetLine(), c.line) << c.id;
    EXPECT_EQ(a.BuildText("H", "V"), c.text) << c.id;
  }
}

TEST_F(AlarmFileTest, HostFileLines) {
  // AlarmType carries the host code, not the type passed in: 57 is written as 106, and 1100 below
  // as 139. Without a channel PointNumber stays empty, where the report shows 0.
  EXPECT_EQ(Make(kAlarmHostFile).BuildText("H", "V"),
            "\"text\",\"AlarmStatus:Alarm\"\n\"int\",\"AlarmType:106\"\n\"text\",\"DeviceType:QS\"\n"
            "\"text\",\"DeviceNumber:AB_1234\"\n\"text\",\"PointType:AI\"\n\"text\",\"PointNumber:2\"\n"
            "\"text\",\"Description:High level\"\n\"time\",\"AlarmTime:02/01/24,03:04:05\"\n");
  const std::string cleared = Make(kAlarmHostFile, "A123456", -1, 1100, "x", false).BuildText("H", "V");
  EXPECT_NE(cleared.find("\"text\",\"AlarmStatus:Cleared\"\n"), std::string::npos);
  EXPECT_NE(cleared.find("\"int\",\"AlarmType:139\"\n"), std::string::npos);
  EXPECT_NE(cleared.find("\"text\",\"PointNumber:\"\n"), std::string::npos);
}

TEST_F(AlarmFileTest, FileNames) {
  EXPECT_EQ(Make(kAlarmReport).MakeFileName(0), "AB_1234-2-240102-030405.txt");
  // The argument is a number of seconds added to the alarm time: 5 + 56 carries into the minute
  // and gives 03:05:01.
  EXPECT_EQ(Make(kAlarmCodeLine, "A123456", -1).MakeFileName(56), "A123456-0-240102-030501.txt");
  EXPECT_EQ(Make(kAlarmHostFile, "AB_1234", 2).MakeFileName(1), "QSAB_1234-AI3-20240102-030406.ZOA");
  // Host names have a four-digit year and pad a short identity on the left with underscores to
  // seven characters. Without a channel no number follows AI.
  EXPECT_EQ(Make(kAlarmHostFile, "A12", -1).MakeFileName(0), "QS____A12-AI-20240102-030405.ZOA");
}

TEST_F(AlarmFileTest, WriteMovesOnASecondForEachTakenName) {
  // Three alarms of the same second must all be kept, so each later one takes the next free second
  // in its name.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Make(kAlarmReport).Write("Alarm report", "V4.84"));
  EXPECT_EQ(Names(Folder(94)), (std::vector<std::string>{"AB_1234-2-240102-030405.txt", "AB_1234-2-240102-030406.txt",
                                                         "AB_1234-2-240102-030407.txt"}));
  // The line feeds of BuildText reach the disk as carriage return and line feed.
  EXPECT_EQ(ReadFileBytes(Folder(94) + "/AB_1234-2-240102-030405.txt"),
            "Alarm report V4.84\r\n\r\nTime   02/01/24  03:04:05\r\nLogger  AB_1234 : North\r\n"
            "Channel 2:  m : Inlet\r\nAlarm:  High level");
  EXPECT_TRUE(Make(kAlarmCodeLine).Write("H", "V"));
  // The name taken in folder 94 is free in folder 95, so no second is added.
  EXPECT_EQ(Names(Folder(95)), std::vector<std::string>{"AB_1234-2-240102-030405.txt"});
  EXPECT_EQ(ReadFileBytes(Folder(95) + "/AB_1234-2-240102-030405.txt"), "AB_ 1234 = 1");
}

TEST_F(AlarmFileTest, TwoProcessesInOneSecondGetTwoFiles) {
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it runs neither the rest of the tests nor the cleanup it
    // inherited from the parent.
    if (pid == 0) _exit(Make(kAlarmHostFile).Write("H", "V") ? 0 : 1);
    children.push_back(pid);
  }
  // Both children must have finished before the folder is listed. Which of them got the later
  // second does not matter.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Names(Folder(96)), (std::vector<std::string>{"QSAB_1234-AI2-20240102-030405.ZOA",
                                                         "QSAB_1234-AI2-20240102-030406.ZOA"}));
}

TEST_F(AlarmFileTest, HostFileReadsAsTwoFieldsALine) {
  // The description holds what could break a line of the format: quotes, a comma and a line break.
  // A standard CSV reader must still find two fields a line, with the quotes intact and the line
  // break turned into two spaces.
  CAlarmFile a = Make(kAlarmHostFile, "A123456", 0, 57, "Level \"high\",\r\nrising");
  ASSERT_TRUE(a.Write("H", "V"));
  const std::string path = Folder(96) + "/" + a.MakeFileName(0);
  const std::string out = RunCommand(
      "/usr/bin/python3 -c 'import csv,sys\n"
      "for row in csv.reader(open(sys.argv[1], newline=\"\")): print(len(row), row[1])' " + path);
  EXPECT_EQ(out,
            "2 AlarmStatus:Alarm\n2 AlarmType:106\n2 DeviceType:QS\n2 DeviceNumber:A123456\n2 PointType:AI\n"
            "2 PointNumber:1\n2 Description:Level \"high\",  rising\n2 AlarmTime:02/01/24,03:04:05\n");
}

TEST_F(AlarmFileTest, UnwritableFolderWritesNothing) {
  // A relative path cannot serve as the folder, and Write must report that by returning false.
  Record().SetText(FieldPos(96), 129, "relative\\folder");
  EXPECT_FALSE(Make(kAlarmHostFile).Write("H", "V"));
}

}  // namespace
}  // namespace dh::test
