// The configuration object: construction, accessors, FTP folder names, the date order of
// the locale, and the logger database check.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "core/config.h"
#include "core/farsi_calendar.h"
#include "core/language_text.h"
#include "tests/core/config_test_util.h"

namespace dh::test {
namespace {

// Exercises CConfig against a temporary program folder: a test builds a configuration, usually
// fills it with SetDefaults, and reads it back through accessors or straight from record
// positions. The tests of saved settings write with one object through Serialize and load with
// another through SetDefaultsAndLoad. Text table, port list, logger header reader and the
// installed object are program-wide hooks, so a test that sets one puts null back before it ends.
// The cases on FTP names and date samples need no folder and run without the fixture.
class ConfigObjectTest : public ConfigTest {};

TEST_F(ConfigObjectTest, ConstructionState) {
  CConfig c;
  EXPECT_EQ(c.GetProgramFolder(), dir_.path());
  EXPECT_EQ(c.GetIdPart1Width(), 4);
  EXPECT_EQ(c.GetIdPart2Width(), 3);
  // No logger header has been read yet, so both versions are -1; CheckLoggerDbVersion is what
  // later brings the supported one to 310.
  EXPECT_EQ(c.GetDbVersion(), -1);
  EXPECT_EQ(c.GetSupportedDbVersion(), -1);
  EXPECT_EQ(c.GetRecord().size(), 84604u);
  const ByteRecord& setup = c.GetScratchSetupRecord();
  ASSERT_EQ(setup.size(), 1876u);
  for (size_t i = 0; i < setup.size(); ++i) {
    // Marked bytes start at 177 and come every third one: 177, 180 and so on to 246, 24 in all.
    // The bytes between and around them must be zero.
    const bool marked = i >= 177 && i <= 248 && (i - 177) % 3 == 0;
    EXPECT_EQ(setup.U8(i), marked ? 255 : 0) << i;
  }
  EXPECT_EQ(c.GetScratchLoggerRecord().size(), 12476u);
}

TEST_F(ConfigObjectTest, DefaultFoldersAndNames) {
  CConfig c;
  c.SetDefaults();
  const std::string data = dir_ / "DATA";
  EXPECT_EQ(c.GetDataFolder(), data);
  EXPECT_EQ(c.GetMirrorFolder(), data + "2");
  EXPECT_EQ(c.GetUnitsFolder(), dir_.path());
  // An empty stored folder must fall back to the program folder, just as the defaults do, rather
  // than come back as an empty path.
  c.GetRecord().SetText(cfg::kUnitsFolder, 756, "");
  EXPECT_EQ(c.GetUnitsFolder(), dir_.path());
  c.GetRecord().SetText(cfg::kUnitsFolder, 756, "/units");
  EXPECT_EQ(c.GetUnitsFolder(), "/units");
  EXPECT_EQ(c.GetFtpDatabasePath(), data + "/ftp database.mdb");
  EXPECT_EQ(c.GetRecord().Text(FieldPos(94), 129), data + "/ASCII");
  EXPECT_EQ(c.GetRecord().Text(ExportSlotPos(28), 130), data + "/DailySummary");
  // Skips 10 bytes and three names of 128 bytes, so this reads the fourth name, 394 bytes into the
  // field.
  EXPECT_EQ(c.GetRecord().Text(FieldPos(35) + 10 + 128 * 3, 128), dir_ / "KLT_LINK.TXT");
  EXPECT_STREQ(CConfig::GetZoneDbName(), "zonedb");
  EXPECT_STREQ(CConfig::GetLoggerDbName(), "loggerdb");
  EXPECT_STREQ(CConfig::GetDownloadLogFolderName(), "DownloadLog");
  EXPECT_STREQ(GetAllUsersName(), "allusers");
  ASSERT_EQ(c.GetPortNames().size(), 32u);
  EXPECT_EQ(c.GetPortNames()[9], "COM10");
}

// The site name and the page header's labels come from the text table: before the word
// files are read they stay empty rather than taking the missing-text marker.
TEST_F(ConfigObjectTest, DefaultsFromTextsNeverHoldTheMissingTextMarker) {
  CLanguageText table;
  table.Load({{"none", 0, 60}});  // no word file: every text missing
  for (bool loaded : {false, true}) {
    if (loaded) {
      table.StoreText("North", 5, 55);
      table.StoreText("Site", 4, 56);
      table.StoreText("Zone", 4, 57);
    }
    SetTexts(&table);
    CConfig c;
    c.SetDefaults();
    // The table is detached before anything is read, so the checks see what SetDefaults stored in
    // the record and not a later lookup.
    SetTexts(nullptr);
    const ConfigRecord& r = c.GetRecord();
    EXPECT_EQ(r.Text(cfg::kSiteIdentity, 20), loaded ? "North" : "");
    EXPECT_EQ(r.Text(FieldPos(34) + 24, 41), loaded ? "Site" : "");
    // Labels lie 41 bytes apart from offset 24: the first (+24) takes text 56 and the third (+106)
    // takes text 57. The second (+65) has no stored text in either pass.
    EXPECT_EQ(r.Text(FieldPos(34) + 24 + 41 * 2, 41), loaded ? "Zone" : "");
    EXPECT_EQ(r.Text(FieldPos(34) + 24 + 41, 41), "") << "text 59 is missing either way";
  }
}

TEST_F(ConfigObjectTest, PortNamesComeFromTheInstalledList) {
  SetComPortListProvider([](int n) {
    std::vector<std::string> names;
    // Returns as many names as asked for and alters only port 2, so index 1 tells whether the list
    // came from this provider.
    for (int i = 1; i <= n; ++i) names.push_back(i == 2 ? "COM2: USB modem" : "COM" + std::to_string(i));
    return names;
  });
  CConfig c;
  c.SetDefaults();
  // Reset ahead of the ASSERT below, which leaves the test on failure and would otherwise keep the
  // provider installed for later tests.
  SetComPortListProvider(nullptr);
  ASSERT_EQ(c.GetPortNames().size(), 32u);
  EXPECT_EQ(c.GetPortNames()[1], "COM2: USB modem");
}

TEST_F(ConfigObjectTest, DateFormatsAndFlowBase) {
  CConfig c;
  const char* formats[] = {"%d/%m/%y", "%m/%d/%y", "%y/%m/%d", "%d/%m/%Y", "%m/%d/%Y", "%Y/%m/%d", "%d/%m/%Y"};
  // Orders 0 to 5 each have their own format; 6 is out of range and reads like order 3, day first
  // with a four-digit year.
  for (int order = 0; order < 7; ++order) {
    c.GetRecord().SetU8(cfg::kDateOrder, uint8_t(order));
    EXPECT_STREQ(c.GetDateFormat(), formats[order]) << order;
  }
  const double bases[] = {100.0, 4.0, 4.0, 100.0};
  for (int unit = 0; unit < 4; ++unit) {
    c.GetRecord().SetU8(cfg::kVolumeUnit, uint8_t(unit));
    EXPECT_EQ(c.GetFlowScaleBase(), bases[unit]) << unit;
  }
}

TEST(ConfigFtpFolderTest, NameIsKeptInTwoParts) {
  const std::string sixty = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWX";
  struct Case {
    std::string name, first, second;
  };
  // The first part holds 20 characters and the second 30. So 21 characters split into 20 and 1,
  // while the 60-character name keeps 50 and loses its last 10.
  const Case cases[] = {
      {"short", "short", ""},
      {sixty.substr(0, 20), sixty.substr(0, 20), ""},
      {sixty.substr(0, 21), sixty.substr(0, 20), sixty.substr(20, 1)},
      {sixty, sixty.substr(0, 20), sixty.substr(20, 30)},
  };
  for (const Case& c : cases) {
    uint8_t entry[376];
    // Filling with a nonzero byte shows up two errors: a missing terminator, which would let the
    // text run on into the filler, and a write outside the two parts.
    std::memset(entry, 'x', sizeof entry);
    SetFtpFolderName(entry, c.name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(entry + 201)), c.first);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(entry + 325)), c.second);
    EXPECT_EQ(entry[200], 'x');  // the site name before it is left alone
    // The first part owns bytes 201 to 221, 20 characters and a terminator; the second owns 325 to
    // 355, 30 and a terminator. The byte after each must survive.
    EXPECT_EQ(entry[222], 'x');
    EXPECT_EQ(entry[356], 'x');
    EXPECT_EQ(GetFtpFolderName(entry), c.first + c.second);
  }
}

TEST(ConfigDateOrderTest, SamplesOfShortDateFormats) {
  struct Case {
    const char* text;
    int order;
  };
  // The sample is 30 October 2011, whose parts 30, 10 and 11 all differ, so their positions give
  // the order, and 2011 instead of 11 selects orders 3 to 5. Separators make no difference, and an
  // empty sample gives 0. One literal is split because a hex escape would swallow the digits after
  // it.
  const Case cases[] = {
      {"30/10/11", 0},   {"10/30/11", 1},   {"11/10/30", 2},    {"30.10.2011", 3},
      {"10/30/2011", 4}, {"2011-10-30", 5}, {"30-10-11", 0},    {"2011\xe5\xb9\xb4" "10\xe6\x9c\x88" "30", 5},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DateOrderFromSample(c.text), c.order) << c.text;
}

TEST(ConfigDateOrderTest, RealLocales) {
  struct Case {
    const char* locale;
    int order;
  };
  const Case cases[] = {
      {"en_US.UTF-8", kDateMdy4}, {"de_DE.UTF-8", kDateDmy4}, {"en_GB.UTF-8", kDateDmy2},
      {"nl_NL.UTF-8", kDateDmy2}, {"sv_SE.UTF-8", kDateYmd4}, {"C", kDateMdy2},
  };
  std::string missing;
  for (const Case& c : cases) {
    if (!LocaleInstalled(c.locale)) {
      missing += std::string(" ") + c.locale;
      continue;
    }
    // From the environment while the program runs in the C locale...
    {
      ScopedEnv env("LC_ALL", c.locale);
      EXPECT_EQ(CConfig::GetDateOrderFromLocale(), c.order) << c.locale;
    }
    // ...and from the locale the program has set.
    ScopedEnv env("LC_ALL", "C");
    // Copied into a string because the next setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string previous = setlocale(LC_TIME, nullptr);
    ASSERT_NE(setlocale(LC_TIME, c.locale), nullptr);
    EXPECT_EQ(CConfig::GetDateOrderFromLocale(), c.order) << c.locale;
    setlocale(LC_TIME, previous.c_str());
  }
  if (!missing.empty()) GTEST_SKIP() << "not installed (./dev setup installs locales-all):" << missing;
}

TEST_F(ConfigObjectTest, DateOrderOfTheFileGivesWayToTheLocale) {
  CConfig a;
  a.SetDefaults();
  a.GetRecord().SetU8(cfg::kDateOrder, 5);
  a.Serialize(true);
  ScopedEnv env("LC_ALL", "de_DE.UTF-8");
  CConfig b;
  b.SetDefaultsAndLoad();
  // The saved 5 must not survive loading. German gives 3; where that locale is not installed the C
  // order, 1, applies.
  EXPECT_EQ(b.GetRecord().U8(cfg::kDateOrder), LocaleInstalled("de_DE.UTF-8") ? 3 : 1);
}

TEST_F(ConfigObjectTest, LoggerDatabaseCheck) {
  struct Case {
    bool present;
    int version, width1, width2;
    int result;
    int16_t wantW1, wantW2;
    bool reported;
  };
  // The supported version is 310: 310 and 210 pass, while 320, -100 and an absent database fail
  // and are reported. The widths are a separate matter: they are taken from the header for 310 and
  // for the refused 320, but stay 4 and 3 in the other cases.
  const Case cases[] = {
      {false, 0, 0, 0, 0, 4, 3, true},   {true, 320, 5, 2, 0, 5, 2, true}, {true, 310, 5, 2, 1, 5, 2, false},
      {true, 210, 6, 1, 1, 4, 3, false}, {true, -100, 5, 2, 0, 4, 3, true},
  };
  for (const Case& c : cases) {
    std::string folderSeen;
    // The lambda holds this pass's locals by reference, so every pass installs its own before
    // checking, and the last one is removed after the loop.
    SetLoggerDbHeaderReader([&](const std::string& folder, LoggerDbHeader& h) {
      folderSeen = folder;
      h.version = c.version;
      h.current = 310;
      h.width1 = c.width1;
      h.width2 = c.width2;
      return c.present;
    });
    CConfig cfg;
    cfg.SetDefaults();
    for (bool report : {false, true}) {
      ctx_.reports.clear();
      EXPECT_EQ(cfg.CheckLoggerDbVersion(report), c.result) << c.version;
      EXPECT_EQ(cfg.IsLoggerDbValid(), c.result);
      EXPECT_EQ(cfg.GetIdPart1Width(), c.wantW1) << c.version;
      EXPECT_EQ(cfg.GetIdPart2Width(), c.wantW2) << c.version;
      EXPECT_EQ(ctx_.reports.size(), report && c.reported ? 1u : 0u) << c.version;
    }
    EXPECT_EQ(folderSeen, cfg.GetDataFolder());
    EXPECT_EQ(cfg.GetSupportedDbVersion(), 310);
  }
  SetLoggerDbHeaderReader(nullptr);
}

TEST_F(ConfigObjectTest, PersianDisplayFollowsTheLoadedSwitch) {
  CConfig a;
  a.SetDefaults();
  a.GetRecord().SetU8(cfg::kPersianDisplay, 1);
  a.Serialize(true);
  CConfig b;
  b.SetDefaultsAndLoad();
  EXPECT_TRUE(IsPersianDisplayOn());
  // 2 must switch the display off, so the setting cannot be treated as a plain nonzero flag.
  a.GetRecord().SetU8(cfg::kPersianDisplay, 2);
  a.Serialize(true);
  b.SetDefaultsAndLoad();
  EXPECT_FALSE(IsPersianDisplayOn());
}

TEST(ConfigGlobalTest, InstalledObjectIsTheProgramWideOne) {
  CConfig mine("/prog");
  EXPECT_NE(&Config(), &mine);
  SetConfig(&mine);
  EXPECT_EQ(&Config(), &mine);
  // The object is a local, so it has to be uninstalled before it is destroyed; null brings back
  // another object.
  SetConfig(nullptr);
  EXPECT_NE(&Config(), &mine);
}

}  // namespace
}  // namespace dh::test
