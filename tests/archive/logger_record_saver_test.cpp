#include <gtest/gtest.h>

#include "archive/logger_record_saver.h"
#include "core/logger_folders.h"
#include "core/record_db.h"
#include "tests/archive/side_files_test_util.h"

namespace dh::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1700000000;  // the virtual clock: 14 November 2023 22:13:20

struct RecordingBoxes : IErrorBoxes {
  void ShowError(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

// Folder and identity are joined with a bar, so that one string comparison checks both.
struct RecordingMirror : ILoggerMirror {
  void Run(const std::string& folder, const std::string& identity) override { runs.push_back(folder + "|" + identity); }
  std::vector<std::string> runs;
};

class SaverTest : public SideFilesEnv {
 protected:
  // The time zone reaches the base fixture first, because the program clock depends on it. The
  // database has to exist before a save: FailedWriteLeavesSideFilesAlone shows that a save without
  // its files returns 0.
  explicit SaverTest(const char* tz = "UTC") : SideFilesEnv(tz) {
    InstallLoggerRecordUpgrader();
    CRecordDb db;
    db.OpenLoggerDb(DataFolder(), false);
    db.Create(4, 3);
    Record().SetU8(FieldPos(93), 1);  // host point files on
  }
  // The upgrader is set through a free function and not held by the fixture, so it is taken out
  // again here.
  ~SaverTest() override { SetLoggerRecordUpgrader(nullptr); }

  // Points fill the list slots in the order given. An empty list gives a logger without point
  // files, which keeps the tests of other side files apart from them.
  CLoggerRecord Logger(std::initializer_list<uint8_t> points, const std::string& id = "A123456") {
    // A record as the database gives it back, so that saving it again changes nothing.
    CLoggerRecord r;
    InitLoggerRecord(r);
    CompleteLoggerRecord(r);
    r.SetU8(lrec::kTypeCode, 56);
    r.SetText(lrec::kIdentity, lrec::kIdentityWidth, id);
    r.SetText(lrec::kSiteName, lrec::kSiteNameWidth, "North");
    r.SetU8(lrec::kHostPointSwitch, 1);
    size_t i = 0;
    for (uint8_t p : points) r.SetU8(lrec::kHostPointList + i++, p);
    // A value other than zero keeps the saver from clearing kClearedOnSave.
    r.SetI16(lrec::kThreeValues, 1);
    return r;
  }
  // The record is passed by reference and can be changed by the save, as the reschedule flag is in
  // ChecksShowBoxesButDoNotStopTheSave. With check off, problems in the record neither show a box
  // nor lower the result.
  int Save(ByteRecord& r, bool check = false) { return saver_.SaveLoggerRecord(r, nullptr, nullptr, nullptr, check, true); }
  std::string PointFolder() const { return DataFolder() + "/zof"; }
  // Signal status of each point file, as "point:status".
  std::vector<std::string> PointStatuses() {
    std::vector<std::string> out;
    for (const std::string& name : Names(PointFolder())) {
      const std::string text = ReadFileBytes(PointFolder() + "/" + name);
      // In "QSA123456-AI3-20231114-221320.ZOF" the mark is found at 9 and the next dash at 13,
      // which leaves the one character "3". Offset 21 of the text is the letter after
      // "SignalStatus:" in the first line.
      const size_t ai = name.find("-AI");
      out.push_back(name.substr(ai + 3, name.find('-', ai + 1) - ai - 3) + ":" + text.substr(21, 1));
    }
    return out;
  }
  std::string StatePath() const { return MapStoredPath(LoggerSideFilePath("A123456", "acl")); }
  void WriteState() {
    fs::create_directories(fs::path(StatePath()).parent_path());
    // Filled with a byte that differs from what the saver writes, so a change at any of the
    // checked places is visible.
    WriteFileBytes(StatePath(), std::string(20, '\x07'));
  }
  // Opens the database anew, so the answer comes from what was stored and not from the saver's own
  // objects.
  ByteRecord Stored(const std::string& id) {
    CRecordDb db;
    db.OpenLoggerDb(DataFolder(), false);
    ByteRecord r(lrec::kSize);
    EXPECT_EQ(db.ReadLoggerRecord(id, r.data()), kRecordOk);
    return r;
  }

  RecordingBoxes boxes_;
  RecordingMirror mirror_;
  // Declared after the two recorders because it is given their addresses; it is therefore also
  // destroyed before them.
  CLoggerRecordSaver saver_{&boxes_, &mirror_};
};

// The first argument is the new record and the second the previous one; either may be null. Point
// p has its mark at index p - 1. Going from {1, 3} to {3, 4, 16} gives D for 1, U for 3 and N for
// 4 and 16, while 0, 17 and 255 lie outside 1 to 16 and are passed over. A record with its switch
// off counts as an empty list.
TEST(HostPointMarksTest, MarksFromPreviousAndNewLists) {
  auto rec = [](bool on, std::initializer_list<uint8_t> list) {
    CLoggerRecord r;
    r.SetU8(lrec::kHostPointSwitch, on ? 1 : 0);
    size_t i = 0;
    for (uint8_t p : list) r.SetU8(lrec::kHostPointList + i++, p);
    return r;
  };
  auto marks = [](const std::string& s) {
    HostPointMarks m{};
    for (size_t i = 0; i < s.size(); ++i) m[i] = s[i] == '.' ? kMarkNone : s[i];
    return m;
  };
  const CLoggerRecord a = rec(true, {1, 3});
  const CLoggerRecord b = rec(true, {3, 4, 0, 17, 255, 16});
  const CLoggerRecord off = rec(false, {1, 2});
  EXPECT_EQ(MakeHostPointMarks(&a, nullptr), marks("N.N............."));
  EXPECT_EQ(MakeHostPointMarks(nullptr, &a), marks("D.D............."));
  EXPECT_EQ(MakeHostPointMarks(&b, &a), marks("D.UN...........N"));
  EXPECT_EQ(MakeHostPointMarks(&off, &a), marks("D.D............."));
  EXPECT_EQ(MakeHostPointMarks(&a, &off), marks("N.N............."));
}

TEST_F(SaverTest, PointFilesFollowTheListAcrossSaves) {
  CLoggerRecord r = Logger({1, 3});
  ASSERT_EQ(Save(r), 1);
  EXPECT_EQ(Names(PointFolder()),
            (std::vector<std::string>{"QSA123456-AI1-20231114-221320.ZOF", "QSA123456-AI3-20231114-221320.ZOF"}));
  EXPECT_EQ(PointStatuses(), (std::vector<std::string>{"1:N", "3:N"}));
  EXPECT_TRUE(fs::exists(DataFolder() + "/WebDocs/tarvikdbA123456.xml"));
  EXPECT_EQ(Stored("A123456").bytes(), r.bytes());

  // Removes the first save's files, so that the statuses below come from the second save alone.
  // Its list is compared with the stored one: 1 was dropped, 3 stayed and 4 is new.
  fs::remove_all(PointFolder());
  ctx_.Advance(60000);
  r = Logger({3, 4});
  ASSERT_EQ(Save(r), 1);
  EXPECT_EQ(PointStatuses(), (std::vector<std::string>{"1:D", "3:U", "4:N"}));
  EXPECT_TRUE(boxes_.shown.empty());
}

// Relies on a file system that tells upper from lower case, where "ZOF" and "zof" are two folders.
TEST_F(SaverTest, ExistingExportFolderInAnotherCaseIsUsed) {
  fs::create_directories(DataFolder() + "/ZOF");
  CLoggerRecord r = Logger({2});
  ASSERT_EQ(Save(r), 1);
  EXPECT_EQ(Names(DataFolder() + "/ZOF").size(), 1u);
  EXPECT_FALSE(fs::exists(PointFolder()));
}

TEST_F(SaverTest, NoPointFilesWithTheSwitchOff) {
  // This is the switch in the program settings; the logger's own switch stays on, so both are
  // needed for point files.
  Record().SetU8(FieldPos(93), 0);
  CLoggerRecord r = Logger({1, 2});
  ASSERT_EQ(Save(r), 1);
  EXPECT_FALSE(fs::exists(PointFolder()));
}

// Three things must hold together before the state file is written: the reschedule flag is set,
// the record differs from the stored one, and the next call is due. Each of the first three saves
// lacks one of the last two.
TEST_F(SaverTest, ScheduleStateIsTouchedOnlyForADueChangedReschedule) {
  WriteState();
  const std::string untouched(20, '\x07');
  CLoggerRecord r = Logger({});
  r.SetU8(lrec::kReschedule, 1);
  r.SetI32(lrec::kNextCall, int32_t(kNow - 10));
  ASSERT_EQ(Save(r), 1);  // a new logger: nothing to compare
  EXPECT_EQ(ReadFileBytes(StatePath()), untouched);
  ASSERT_EQ(Save(r), 1);  // the same record again
  EXPECT_EQ(ReadFileBytes(StatePath()), untouched);
  r.SetI32(lrec::kNextCall, int32_t(kNow + 3600));  // changed, but due later
  ASSERT_EQ(Save(r), 1);
  EXPECT_EQ(ReadFileBytes(StatePath()), untouched);
  r.SetI32(lrec::kNextCall, int32_t(kNow - 10));  // changed and due
  ASSERT_EQ(Save(r), 1);
  std::string touched = untouched;
  // Only byte 0 and the four bytes from 12 change; the other fifteen must keep their old value.
  touched[0] = '\xFF';
  // The explicit length is needed because the first byte is zero, which would otherwise end the
  // string at once.
  touched.replace(12, 4, std::string("\x00\xF1\x53\x65", 4));  // 1,700,000,000 little-endian
  EXPECT_EQ(ReadFileBytes(StatePath()), touched);
}

TEST_F(SaverTest, MissingScheduleStateStaysMissing) {
  CLoggerRecord r = Logger({});
  ASSERT_EQ(Save(r), 1);
  r.SetU8(lrec::kReschedule, 1);
  // Zero lies in the past, so the call is due and changed, and only the absent file keeps the
  // state from being written.
  r.SetI32(lrec::kNextCall, 0);
  ASSERT_EQ(Save(r), 1);
  EXPECT_FALSE(fs::exists(StatePath()));
}

class SaverAheadTest : public SaverTest {
 protected:
  // In this notation the sign is reversed: -10 means ten hours ahead of UTC.
  SaverAheadTest() : SaverTest("<+10>-10") {}
};

TEST_F(SaverAheadTest, NextCallIsWeighedAgainstTheProgramClock) {
  // Program seconds run ten hours ahead of the system clock here: a call due five hours
  // after the system clock is already due by the program's clock.
  WriteState();
  CLoggerRecord r = Logger({});
  ASSERT_EQ(Save(r), 1);
  r.SetU8(lrec::kReschedule, 1);
  // Five hours is less than the ten-hour lead, so the call is due; under UTC even one hour ahead
  // is not, as the schedule state test shows.
  r.SetI32(lrec::kNextCall, int32_t(kNow + 5 * 3600));
  ASSERT_EQ(Save(r), 1);
  EXPECT_EQ(ReadFileBytes(StatePath())[0], '\xFF');
}

TEST_F(SaverTest, ChecksShowBoxesButDoNotStopTheSave) {
  CLoggerRecord other = Logger({}, "B000001");
  other.SetText(lrec::kPhone, lrec::kPhoneWidth, "0123456789");
  ASSERT_EQ(Save(other), 1);

  CLoggerRecord r = Logger({});
  r.SetU8(lrec::kTypeCode, 48);
  r.SetU8(lrec::kReschedule, 1);
  r.SetText(lrec::kPhone, lrec::kPhoneWidth, "0123456789");
  // A result of 0 does not mean that nothing was stored. The phone number is already held by the
  // other logger and the flag is set on type 48; the save shows two boxes and clears the flag, and
  // the record still reaches the database.
  EXPECT_EQ(Save(r, true), 0);
  EXPECT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(r.U8(lrec::kReschedule), 0);
  EXPECT_EQ(Stored("A123456").bytes(), r.bytes());

  boxes_.shown.clear();
  EXPECT_EQ(Save(r, false), 1);  // the same problems without the check
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(SaverTest, ClearsByteWhenTheThreeValuesAreZero) {
  CLoggerRecord r = Logger({});
  r.SetU8(lrec::kClearedOnSave, 1);
  ASSERT_EQ(Save(r), 1);
  EXPECT_EQ(Stored("A123456").U8(lrec::kClearedOnSave), 1);
  // The only change between the two saves, so the cleared byte can come from nothing else.
  r.SetI16(lrec::kThreeValues, 0);
  ASSERT_EQ(Save(r), 1);
  EXPECT_EQ(Stored("A123456").U8(lrec::kClearedOnSave), 0);
}

TEST_F(SaverTest, UncreatableLoggerFolderSavesNothing) {
  // A plain file under the zone folder's name makes creating the folder fail. Unlike a failed
  // check, this ends the save before the record is stored.
  WriteFileBytes(DataFolder() + "/RA123___", "a file where the zone folder goes");
  CLoggerRecord r = Logger({1});
  EXPECT_EQ(Save(r, true), 0);
  EXPECT_EQ(boxes_.shown.size(), 1u);
  EXPECT_FALSE(fs::exists(PointFolder()));
  CRecordDb db;
  db.OpenLoggerDb(DataFolder(), false);
  ByteRecord back(lrec::kSize);
  EXPECT_NE(db.ReadLoggerRecord("A123456", back.data()), kRecordOk);
}

TEST_F(SaverTest, FailedWriteLeavesSideFilesAlone) {
  fs::remove_all(MapStoredPath(DataFolder()) + "/loggerdb.idx");
  // Removes what the fixture's Create made, matching by the start of the name, so that the record
  // write fails. Point files and XML come after that write and must not appear.
  for (const auto& e : fs::directory_iterator(DataFolder()))
    if (e.path().filename().string().rfind("loggerdb", 0) == 0) fs::remove(e.path());
  CLoggerRecord r = Logger({1});
  EXPECT_EQ(Save(r), 0);
  EXPECT_FALSE(fs::exists(PointFolder()));
  EXPECT_FALSE(fs::exists(DataFolder() + "/WebDocs"));
  EXPECT_TRUE(mirror_.runs.empty());
}

// A failure on the XML side does not lower the result, and the point file is still written.
TEST_F(SaverTest, WebDocsThatCannotBeMadeOnlySkipsTheXml) {
  WriteFileBytes(DataFolder() + "/WebDocs", "not a folder");
  CLoggerRecord r = Logger({1});
  EXPECT_EQ(Save(r), 1);
  EXPECT_EQ(Names(PointFolder()).size(), 1u);
}

TEST_F(SaverTest, MemoAndMirror) {
  CLoggerRecord r = Logger({});
  const std::string memo = "pipe replaced";
  ASSERT_EQ(saver_.SaveLoggerRecord(r, &memo, nullptr, nullptr, false, true), 1);
  const std::string bytes = ReadFileBytes(MapStoredPath(LoggerSideFilePath("A123456", "mmo")));
  ASSERT_EQ(bytes.size(), 146u);  // 132 + 13 + 1
  EXPECT_EQ(bytes.substr(0, 128), std::string(128, '\0'));
  // 0x92 is 146: the length field counts the whole file, with the header and the terminator.
  EXPECT_EQ(bytes.substr(128, 4), std::string("\x92\x00\x00\x00", 4));
  EXPECT_EQ(bytes.substr(132), memo + '\0');
  EXPECT_TRUE(mirror_.runs.empty());

  // The mirror is off until this byte is set, which is why the first save ran nothing. The folder
  // text starts at the byte after it.
  Record().SetU8(cfg::kMirror, 1);
  Record().SetText(cfg::kMirror + 1, 129, "/mirror");
  ASSERT_EQ(Save(r), 1);
  EXPECT_EQ(mirror_.runs, std::vector<std::string>{"/mirror|A123456"});
}

// The results differ from the saver's: 0 is success here, and 255 means that the file could not be
// created.
TEST(MemoFileTest, WithoutText) {
  TempDir dir;
  ASSERT_EQ(WriteHeaderTextFile(dir / "R1.mmo", nullptr), 0);
  // The length field still counts a terminator: 132 + 0 + 1.
  std::string expected(132, '\0');
  expected[128] = char(133);
  EXPECT_EQ(ReadFileBytes(dir / "R1.mmo"), expected);
  EXPECT_EQ(WriteHeaderTextFile(dir / "none/R1.mmo", nullptr), 255);
}

}  // namespace
}  // namespace dh::test

namespace dh::test {
namespace {

// A second process reads the point folder while 200 saves replace files in it, so a file written
// in place could be caught half done.
TEST_F(SaverTest, PollingHostNeverSeesAPartialOrMissingFile) {
  fs::create_directories(PointFolder());
  const std::string stop = DataFolder() + "/stop";
  const std::string poller = std::string(DH_SOURCE_DIR) + "/tools/host_poller/host_poller.py";
  FILE* out = ::popen(("/usr/bin/python3 " + poller + " " + PointFolder() + " " + stop).c_str(), "r");
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 200; ++i) {
    // The pairs run {1, 2}, {2, 3}, {3, 4} and round again, so after the first save points are
    // added and dropped each time, and some are updated.
    CLoggerRecord r = Logger({uint8_t(1 + i % 3), uint8_t(2 + i % 3)});
    r.SetText(lrec::ChannelNameAt(1), lrec::kChannelNameSize, std::string(size_t(i % 40), 'n'));
    const int saved = Save(r);
    EXPECT_EQ(saved, 1) << "save " << i;
    if (saved != 1) break;  // the poller is still stopped below
    // The clock stands still for four saves at a time. File names carry the time, so saves 0 and 1
    // both write point 2 under one name, and the second has to replace the first.
    if (i % 4 == 3) ctx_.Advance(1000);
  }
  // Must come before the reading below, which waits for the end of the poller's output.
  WriteFileBytes(stop, "");
  std::string report;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, out)) > 0) report.append(buf, n);
  ASSERT_EQ(::pclose(out), 0) << report;
  EXPECT_NE(report.find(" bad=0\n"), std::string::npos) << report;
  const size_t read = std::stoul(report.substr(report.find("read=") + 5));
  // Without a lower bound, a poller that read nothing could also report no bad files.
  EXPECT_GT(read, 10u) << report;
  // Nothing but the point files is left in the folder: no temporary file stays behind.
  for (const std::string& name : Names(PointFolder())) EXPECT_EQ(name.substr(name.size() - 4), ".ZOF");
}

}  // namespace
}  // namespace dh::test
