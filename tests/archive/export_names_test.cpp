/*
 * Checks how an export type number becomes a default folder and a file name. The folder is looked
 * up by way of a configuration field, so the fixture tests read or change that record before
 * asking for it. The name is built from an identity, a number and a time. The plain tests pass the
 * fill choice directly, while the last test lets the configuration supply it.
 */
#include <gtest/gtest.h>

#include "archive/export_names.h"
#include "tests/archive/side_files_test_util.h"

namespace dh::test {
namespace {

class ExportNamesTest : public SideFilesEnv {};

TEST_F(ExportNamesTest, EveryTypeFindsItsOwnSlotNotTheSlotOfItsNumber) {
  // type -> default sub-folder, typed from the export-type table (slot k is not type k:
  // type 19 lives in field 89, slot 12, while slot 19 is field 76, "\BILLING").
  const char* expected[kExportTypeCount] = {
      "ASCII",      "SUMMARY",      "SUMMARY",   "BINARY",   "PRESSURE",  "FENNET",     "BRUNE",
      nullptr,      nullptr,        "PRESSURE",  "ZOF",      "TOLLY",     "DAILYMIN",   "SUMMARY",
      "ASCII",      "ZOF",          "QENS",      "SUMMARY",  "ZOF",       "ZOF",        "KDR",
      "SALTON",     "FLOWSURVEY",   "ASCIIALL",  "XLSALL",   "ASCIIALL2", "KDR2",       "OKRIS",
      "DailySummary", "DAILYMIN",   "ZOF",       "XW",       "ASCIIALL3", "NXL",        "ASCIIALL4",
      "ASCIIALL5"};
  for (int t = 0; t < kExportTypeCount; ++t) {
    SCOPED_TRACE(t);
    // A null entry, types 7 and 8, means the type has no folder and the lookup must return nothing
    // rather than an empty path.
    const auto folder = GetExportFolder(t);
    if (!expected[t]) {
      EXPECT_FALSE(folder.has_value());
      continue;
    }
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, JoinPath(DataFolder(), expected[t]));
  }
  // One step outside the range on either side, since the last valid type is 35.
  EXPECT_FALSE(GetExportFolder(-1).has_value());
  EXPECT_FALSE(GetExportFolder(36).has_value());
  EXPECT_EQ(ExportFieldOfType(19), 89);
}

// Both fields are set so that a mix-up shows: reading slot 19 directly would give the folder of
// field 76.
TEST_F(ExportNamesTest, TypeNineteenFolderFollowsItsField) {
  Record().SetText(FieldPos(89), 130, "/srv/host");
  Record().SetText(FieldPos(76), 130, "/srv/billing");
  EXPECT_EQ(GetExportFolder(19).value(), "/srv/host");
}

// The identity fills exactly seven characters: a shorter one is padded on the left with _ or 0, a
// longer one keeps its last seven, so XYA123456 becomes A123456. A number of zero or less leaves
// only AI, and a negative time reads as the start of 1970.
TEST(ExportNameTest, HostPointNames) {
  struct Case {
    const char* identity;
    bool zeroFill;
    int number;
    int64_t time;
    const char* name;
  } cases[] = {
      {"ABCD12", false, 3, 0, "QS_ABCD12-AI3-19700101-000000.ZOF"},
      {"ABCD12", true, 3, 0, "QS0ABCD12-AI3-19700101-000000.ZOF"},
      {"ABCD12", false, 0, 0, "QS_ABCD12-AI-19700101-000000.ZOF"},
      {"ABCD12", false, -4, 0, "QS_ABCD12-AI-19700101-000000.ZOF"},
      {"A123456", false, 16, 1704164645, "QSA123456-AI16-20240102-030405.ZOF"},
      {"XYA123456", false, 1, 1704164645, "QSA123456-AI1-20240102-030405.ZOF"},
      {"A1", true, 2, 2498447167, "QS00000A1-AI2-20490304-050607.ZOF"},
      // 2050 packs as year 50, which the names read as 1950.
      {"A123456", false, 2, 2556143998, "QSA123456-AI2-19501231-235958.ZOF"},
      {"A123456", false, 2, -5, "QSA123456-AI2-19700101-000000.ZOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportNameInput in;
    in.identity = c.identity;
    in.number = c.number;
    in.timeG = c.time;
    in.timeA = in.timeD = 999999999;  // not the time the name takes
    EXPECT_EQ(MakeExportFileName(19, in, c.zeroFill), c.name);
  }
}

// Takes the neighbours of type 19, the first and last types and a value beyond each end.
TEST(ExportNameTest, OtherTypesHaveNoPattern) {
  ExportNameInput in;
  in.identity = "A123456";
  for (int t : {0, 18, 20, 35, 36, -1}) EXPECT_EQ(MakeExportFileName(t, in, false), "Unknown") << t;
}

TEST(ExportNameTest, IdentityCannotLeaveTheFolder) {
  ExportNameInput in;
  // Six characters, so cutting to seven cannot remove the separators by chance.
  in.identity = "../a/b";
  const std::string name = MakeExportFileName(19, in, false);
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(name.find(".."), std::string::npos) << name;
}

TEST_F(ExportNamesTest, ZeroFillComesFromTheConfiguration) {
  ExportNameInput in;
  in.identity = "ABCD12";
  // Setting the field both ways shows that it is read on each call.
  Record().SetU8(FieldPos(61), 1);
  EXPECT_EQ(MakeExportFileName(19, in), "QS0ABCD12-AI-19700101-000000.ZOF");
  Record().SetU8(FieldPos(61), 0);
  EXPECT_EQ(MakeExportFileName(19, in), "QS_ABCD12-AI-19700101-000000.ZOF");
}

}  // namespace
}  // namespace dh::test
