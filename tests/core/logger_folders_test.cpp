// Logger folders and side-file paths (hostile identities included), making the folders of
// known zones and loggers, the latest header file, channel descriptions, number clashes
// and the rounding rule.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/record_db.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "tests/core/logger_record_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// Installs the record upgrader before each test and clears it afterwards, so it does not leak into
// other tests. The helpers write real databases, because EnsureZoneFolder and EnsureLoggerFolder
// make folders only for entries found there.
class LoggerFoldersTest : public test::LoggerRecordEnv {
 protected:
  void SetUp() override { InstallLoggerRecordUpgrader(); }
  void TearDown() override { SetLoggerRecordUpgrader(nullptr); }

  std::string D(const std::string& rest) const { return DataFolder() + "/" + rest; }

  // A logger database in the data folder holding loggers with these identities and numbers.
  void AddLogger(const std::string& id, const std::string& phone = "", const std::string& mobile = "",
                 const std::string& folder = "") {
    CRecordDb db;
    db.OpenLoggerDb(folder.empty() ? DataFolder() : folder, false);
    db.Create(4, 3);
    CLoggerRecord r;
    InitLoggerRecord(r);
    r.SetText(1, 8, id);
    r.SetText(78, 31, phone);
    r.SetText(12418, 31, mobile);
    // A fatal assertion inside a helper returns from the helper only. The test is marked as failed
    // but goes on.
    ASSERT_EQ(db.WriteLoggerRecord(r.data(), id, "site " + id, true), kRecordOk);
  }
  void AddZone(const std::string& key) {
    CNamedRecordStore zones(DataFolder(), "zonedb");
    zones.Create(4, 3);
    // copy adds no terminator. At most 7 characters go into the zeroed record, so a zero always
    // follows and the key can be read back as a C string.
    uint8_t rec[49] = {};
    key.copy(reinterpret_cast<char*>(rec), 7);
    ASSERT_EQ(WriteZoneRecord(zones, rec, key, "zone " + key, true), kRecordOk);
  }
};

// A zone folder is R, the first part and one '_' for each place of the second width, so widths 4
// and 3 give R1234___. The logger folder inside it is R and both parts, and side files repeat that
// name.
TEST_F(LoggerFoldersTest, FolderNamesFromIdentityAndParts) {
  EXPECT_EQ(GetLoggerPathPrefix("1234567"), D("R1234___/R1234567"));
  EXPECT_EQ(LoggerSideFilePath("1234567", "rdo"), D("R1234___/R1234567/R1234567.rdo"));
  EXPECT_EQ(LoggerSideFilePath("1234567", "acl"), D("R1234___/R1234567/R1234567.acl"));
  EXPECT_EQ(MakeHourFileName(MakeSetupFilePath(D("R1234___/R1234567"), "1234567")),
            D("R1234___/R1234567/R1234567.HHH"));

  std::string p1 = "12", p2 = "5";
  // Pads the parts on the left in the caller's strings, "12" to "__12" and "5" to "__5", so it
  // needs variables that may change.
  EXPECT_EQ(BuildLoggerPathPrefix(DataFolder(), &p1, &p2, nullptr), D("R__12___/R__12__5"));
  EXPECT_EQ(p1, "__12");
  EXPECT_EQ(p2, "__5");

  // A long first part is cut for the zone name only; a long second part is never cut.
  std::string long1 = "123456", zone = GetLoggerFolder(DataFolder(), long1);
  EXPECT_EQ(zone, D("R1234___"));
  EXPECT_EQ(long1, "123456");
  std::string a = "AB", b = "12345";
  // "AB" is padded to four characters while "12345" stays whole, so the logger name grows to ten
  // characters instead of eight.
  EXPECT_EQ(BuildLoggerPathPrefix(DataFolder(), &a, &b, nullptr), D("R__AB___/R__AB12345"));

  // The second width of 4 now gives four '_' after the zone, and ABCDEFG is cut into ABC and DEFG.
  config_.SetIdPartWidths(3, 4);
  std::string c = "7", d = "9";
  EXPECT_EQ(BuildLoggerPathPrefix(DataFolder(), &c, &d, nullptr), D("R__7____/R__7___9"));
  EXPECT_EQ(GetLoggerPathPrefix("ABCDEFG"), D("RABC____/RABCDEFG"));
}

TEST_F(LoggerFoldersTest, FoldersSplitIdentitiesAsTheCodecDoes) {
  // Widths the 8-character forms cannot hold fall back to 4 and 3 for the folders exactly
  // as for the codec, so a logger's files and its folder always name the same parts.
  struct Case {
    int16_t w1, w2;
    const char* identity;
    const char* folder;
  };
  const Case cases[] = {
      {4, 3, "_ABCD123", "RABCD___/RABCD123"}, {5, 3, "_ABCD123", "RABCD___/RABCD123"},
      {1, 6, "_ABCD123", "RABCD___/RABCD123"}, {7, 7, "_ABCD123", "RABCD___/RABCD123"},
      {2, 5, "_AB12345", "RAB_____/RAB12345"}, {3, 4, "_ABC1234", "RABC____/RABC1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w1) + "/" + std::to_string(c.w2));
    config_.SetIdPartWidths(c.w1, c.w2);
    std::string p1, p2;
    // A new codec for each row, made after the widths are set, because a codec made without
    // arguments takes its widths from the configuration.
    CLoggerIdCodec().SplitId(c.identity, p1, p2);
    // Joined before the parts go to BuildLoggerPathPrefix, which may pad them. The folder must
    // come out the same from the two parts and from the joined key.
    const std::string key = p1 + p2;
    EXPECT_EQ(BuildLoggerPathPrefix(DataFolder(), &p1, &p2, nullptr), D(c.folder));
    EXPECT_EQ(GetLoggerPathPrefix(key), D(c.folder));
  }
}

// Tries separators, parent folders, a drive letter, control characters and an empty identity.
TEST_F(LoggerFoldersTest, HostileIdentitiesStayInsideTheDataFolder) {
  const std::vector<std::string> hostile = {"../../x", "..", "a/../..", "..\\..\\w", "C:\\Win", "/etc/pa",
                                            "\x01\x02..", "./.", ""};
  for (const std::string& id : hostile) {
    SCOPED_TRACE(id);
    for (const std::string& path : {GetLoggerPathPrefix(id), LoggerSideFilePath(id, "rdo")}) {
      // An empty path leads nowhere, so it is an acceptable answer; any other path must pass the
      // checks below.
      if (path.empty()) continue;
      EXPECT_TRUE(PathIsUnder(path, DataFolder())) << path;
      // Each part below the data folder is one plain name.
      const std::string rest = path.substr(DataFolder().size() + 1);
      // Takes the text from start to the next slash on each turn and stops after the part with no
      // slash behind it. start may equal the length of rest, so an empty part after a trailing
      // slash is checked as well.
      size_t start = 0;
      for (size_t slash = rest.find('/'); start <= rest.size(); slash = rest.find('/', start)) {
        const std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        EXPECT_TRUE(IsSafePathPart(part)) << part;
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
    }
  }
  // Parts that the logger database knows: the folders made for them stay inside too.
  const std::string inner = D("inner");
  fs::create_directories(inner);
  AddLogger("../../x", "", "", inner);
  // This is "../../x" cut after four characters, so the parts name the logger just added. For an
  // unknown logger no folder would be made and the checks below would prove nothing.
  std::string p1 = "../.", p2 = "./x";
  EXPECT_EQ(EnsureLoggerFolder(p1, p2, nullptr, inner), kFolderOk);
  // Works on copies, since building the prefix can pad the strings it is given.
  std::string q1 = p1, q2 = p2;
  const std::string made = BuildLoggerPathPrefix(inner, &q1, &q2, nullptr);
  EXPECT_TRUE(IsFolder(made)) << made;
  EXPECT_TRUE(PathIsUnder(made, inner)) << made;
  // Lists the folder one level above inner: a folder made outside inner would show up here as a
  // second entry.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(DataFolder())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"inner"});
}

// The database decides first: an empty zone, a missing zone database and an unknown zone or logger
// all fail, and an unknown one leaves no folder behind.
TEST_F(LoggerFoldersTest, EnsureFoldersOnlyForKnownZonesAndLoggers) {
  EXPECT_EQ(EnsureZoneFolder("", nullptr), kFolderFailed);
  EXPECT_EQ(EnsureZoneFolder("1234", nullptr), kFolderFailed) << "no zone database";
  AddZone("1234");
  uint8_t zone[49] = {};
  // The second argument, when not null, receives the zone's record.
  EXPECT_EQ(EnsureZoneFolder("1234", zone), kFolderOk);
  EXPECT_STREQ(reinterpret_cast<const char*>(zone), "1234");
  EXPECT_TRUE(IsFolder(D("R1234___")));
  EXPECT_EQ(EnsureZoneFolder("9999", nullptr), kFolderFailed);
  EXPECT_FALSE(PathExists(D("R9999___")));

  AddLogger("1234567", "01234");
  std::string a = "1234", b = "567";
  CLoggerRecord r;
  EXPECT_EQ(EnsureLoggerFolder(a, b, r.data()), kFolderOk);
  EXPECT_EQ(r.Phone(), "01234");
  EXPECT_TRUE(IsFolder(D("R1234___/R1234567")));
  EXPECT_TRUE(MakeLoggerFolderProbe()("1234", "567"));

  std::string x = "1234", y = "99";
  EXPECT_EQ(EnsureLoggerFolder(x, y, nullptr), kFolderFailed);
  // The part is padded in the caller's string even though the call fails.
  EXPECT_EQ(y, "_99");
  EXPECT_FALSE(PathExists(D("R1234___/R1234_99")));
  EXPECT_FALSE(MakeLoggerFolderProbe()("1234", "_99"));
}

// The number is the four digits after the first letter, 34 in A0034001.01H, and the highest one
// wins. The higher 99 and 77 do not count for 'A' with 0, because one name starts with S and the
// other ends in D.
TEST_F(LoggerFoldersTest, LatestHeaderNumber) {
  const std::string folder = D("R1234___/R1234567");
  std::string out;
  EXPECT_EQ(FindLatestHeaderNumber("1234567", 0, &out, 'A'), -1) << "no logger folder";
  EXPECT_EQ(out, folder + "/A????001.01H");
  fs::create_directories(folder);
  for (const char* name : {"A0012001.01H", "A0034001.01H", "A0020001.02H", "S0099001.01H", "a0050001.03h",
                           "A0077001.01D"})
    test::WriteFileBytes(folder + "/" + name, "x");
  EXPECT_EQ(FindLatestHeaderNumber("1234567", 0, &out, 'A'), 34);
  EXPECT_EQ(out, folder + "/A0034001.01H");
  // The extension number is one above the argument: 0 looks for .01H, 1 for .02H and 5 for .06H.
  // The path argument may be null.
  EXPECT_EQ(FindLatestHeaderNumber("1234567", 1, nullptr, 'A'), 20);
  // Number 50 occurs only in a0050001.03h, so 128 leads to a lower-case name although 'A' is
  // passed.
  EXPECT_EQ(FindLatestHeaderNumber("1234567", 128, nullptr, 'A'), 50);
  EXPECT_EQ(FindLatestHeaderNumber("1234567", 0, nullptr, 'S'), 99);
  EXPECT_EQ(FindLatestHeaderNumber("1234567", 5, &out, 'A'), -1);
  EXPECT_EQ(out, folder + "/A????001.06H");
}

// Channel entries are 296 bytes each from 5604 on, and 16 of them end at 10340. Bytes 0 to 79 and
// 276 to 295 of an entry are copied; the 196 between them come out as zero.
TEST_F(LoggerFoldersTest, ChannelTypeInfoCopiesTheArchiveHeaderPartOnly) {
  CLoggerRecord r;
  // Channel 2 starts at 5604 + 592 = 6196. One value throughout its entry makes a byte left out of
  // the copy show as zero.
  std::fill(r.data() + 5604 + 296 * 2, r.data() + 5604 + 296 * 3, 0xAB);
  const auto info = GetChannelTypeInfo(2, r);
  for (size_t i = 0; i < 296; ++i) {
    const bool copied = i < 80 || i >= 276;
    ASSERT_EQ(info[i], copied ? 0xAB : 0) << i;
  }
  // Fills all 16 entries, so the zeros expected for channels outside 0 to 15 cannot come from an
  // empty record.
  std::fill(r.data() + 5604, r.data() + 10340, 0xCD);
  for (int channel : {-1, 16, 200}) {
    const auto none = GetChannelTypeInfo(channel, r);
    EXPECT_EQ(std::count(none.begin(), none.end(), 0), 296) << channel;
  }
}

// The last n characters are compared: +441234567890 and 01234567890 agree in ten, but at eleven a
// 4 stands against a 0. Flag 0 is a1 with b1, flag 2 is a2 with b1 and flag 3 is a2 with b2. Two
// empty numbers do not clash.
TEST_F(LoggerFoldersTest, NumbersClashOnTheirLastCharacters) {
  struct Case {
    int n;
    const char *a1, *a2, *b1, *b2;
    std::array<bool, 4> flags;
  };
  const Case cases[] = {
      {9, "+441234567890", "", "01234567890", "", {true, false, false, false}},
      {10, "+441234567890", "", "01234567890", "", {true, false, false, false}},
      {11, "+441234567890", "", "01234567890", "", {false, false, false, false}},
      {9, "", "", "01234567890", "01234567890", {false, false, false, false}},  // A has no numbers
      {9, "555", "0791234567", "", "440791234567", {false, false, false, true}},
      // A number shorter than n is compared whole: 345 is not the tail 2345 of 12345.
      {4, "12345", "345", "345", "", {false, false, true, false}},
      {9, "123", "", "", "", {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " " << c.a1 << "/" << c.a2 << " vs " << c.b1 << "/" << c.b2);
    std::array<bool, 4> flags{};
    const bool any = c.flags[0] || c.flags[1] || c.flags[2] || c.flags[3];
    EXPECT_EQ(NumbersClash(c.n, c.a1, c.a2, c.b1, c.b2, &flags), any);
    EXPECT_EQ(flags, c.flags);
  }
}

// ABC1234 and abc1234 have the same number as the record but count as the logger itself, so the
// only clash is XYZ0009, through its mobile number in international form.
TEST_F(LoggerFoldersTest, ClashingLoggerIsAnotherLogger) {
  AddLogger("ABC1234", "01234567890");
  AddLogger("abc1234", "01234567890");  // the same logger in another case
  AddLogger("QQQ0001", "0800000000");
  AddLogger("XYZ0009", "", "+441234567890");
  CLoggerRecord me;
  InitLoggerRecord(me);
  me.SetText(1, 8, "ABC1234");
  me.SetText(78, 31, "01234567890");
  auto other = FindClashingLogger(me, DataFolder());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Identity(), "XYZ0009");

  // 0700000000 and the 0800000000 of QQQ0001 share their last eight characters, so the null result
  // also shows that more than eight are compared.
  me.SetText(78, 31, "0700000000");
  EXPECT_EQ(FindClashingLogger(me, DataFolder()), nullptr);
}

// A plain cast would cut 309.99998 to 309, and for NaN or values beyond int it is undefined in
// C++. Such values are held at INT_MAX or INT_MIN, and NaN gives 0.
TEST_F(LoggerFoldersTest, RoundToIntHalvesAwayFromZero) {
  const std::pair<double, int> cases[] = {{2.5, 3},          {-2.5, -3}, {309.99998, 310}, {0.49, 0},
                                          {-0.49, 0},        {3.1 * 100, 310}, {1e20, INT_MAX}, {-1e20, INT_MIN},
                                          {std::nan(""), 0}};
  for (const auto& [x, want] : cases) EXPECT_EQ(RoundToInt(x), want) << x;
}

}  // namespace
}  // namespace dh
