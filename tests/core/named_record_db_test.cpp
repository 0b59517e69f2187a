/*
 * Checks the logger and zone databases built on the named record store, working on real files in a
 * temporary folder. The fixture makes a program folder and a data folder with an empty logger
 * database, and the tests write records through one object and read them through another, so what
 * they compare has passed through the files. They cover local copies, queued deletions, older
 * record layouts, the header as the configuration sees it, and several processes writing at once.
 * Expected bodies are rebuilt from the same seed and size rather than kept.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "core/config.h"
#include "core/language_text.h"
#include "core/record_db.h"
#include "platform/context.h"
#include "tests/core/named_record_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
using test::Body;
using test::PatchFile;

// Bytes 1 to 8 are cleared and at most 7 characters of the identity copied in, so a zero always
// follows them: "ABC1234" fills bytes 1 to 7 and byte 8 stays zero. The rest keeps the seeded
// pattern, so two seeds tell two versions of one logger apart. The size must be at least 9.
std::vector<uint8_t> LoggerRecord(const std::string& identity, uint8_t seed, size_t size = kLoggerRecordSize) {
  std::vector<uint8_t> r = Body(size, seed);
  std::memset(r.data() + 1, 0, 8);
  std::memcpy(r.data() + 1, identity.data(), std::min<size_t>(identity.size(), 7));
  return r;
}

class RecordDbTest : public ::testing::Test {
 protected:
  // The widths 4 and 3 split an identity such as "ABC1234" into "ABC1" and "234"; the folder names
  // in the tests below follow that split.
  RecordDbTest() : scope_(ctx_) {
    prog_ = dir_ / "prog";
    db_ = dir_ / "data";
    fs::create_directories(prog_);
    fs::create_directories(db_);
    ctx_.programFolder = prog_;
    CNamedRecordStore s(db_, kLoggerDbStem);
    EXPECT_EQ(s.Create(4, 3), kRecordOk);
  }
  // Uses a database object of its own for each call, so a test's later objects find the record in
  // the files. A failed assertion here ends this helper but not the calling test.
  void PutLogger(const std::string& key, const std::vector<uint8_t>& rec) {
    CRecordDb db;
    db.OpenLoggerDb(db_, false);
    ASSERT_EQ(db.WriteLoggerRecord(rec.data(), key, "site", true), kRecordOk);
  }

  test::TempDir dir_;
  VirtualContext ctx_;
  // Declared after ctx_, so it is destroyed first and never outlives the context it refers to.
  ScopedContext scope_;
  std::string prog_, db_;
};

TEST_F(RecordDbTest, LocalCopyIsRefreshedOnlyWhenTheMasterChanged) {
  PutLogger("ABC1234", LoggerRecord("ABC1234", 1));
  std::string effective;
  // Starts at -1 so that the 0 expected below must have been set by the call.
  int copied = -1;
  // On the program folder's own file system the master is used as it is.
  EXPECT_EQ(MirrorDbToLocal(db_, kLoggerDbStem, effective, false, &copied), 255);
  EXPECT_EQ(effective, db_);
  EXPECT_EQ(copied, 0);

  // Passing true asks for the copy even though both folders share a file system.
  ASSERT_EQ(MirrorDbToLocal(db_, kLoggerDbStem, effective, true, &copied), 0);
  EXPECT_EQ(fs::path(effective), fs::path(prog_) / "localdbs");
  EXPECT_EQ(copied, 5);  // idx, nmx, 000, upd and the (void) journal
  ASSERT_EQ(MirrorDbToLocal(db_, kLoggerDbStem, effective, true, &copied), 0);
  EXPECT_EQ(copied, 0);  // same sizes and times: nothing copied again

  // Replacing in place keeps every size; the time still tells the change.
  PutLogger("ABC1234", LoggerRecord("ABC1234", 2));
  ASSERT_EQ(MirrorDbToLocal(db_, kLoggerDbStem, effective, true, &copied), 0);
  EXPECT_GE(copied, 3);
  CRecordDb local(db_, kLoggerDbStem, true, true);
  // Differing folders show that the read below comes from the copy, so finding seed 2 there proves
  // the refresh carried the new body.
  EXPECT_NE(local.Folder(), local.MasterFolder());
  std::vector<uint8_t> rec(kLoggerRecordSize);
  ASSERT_EQ(local.ReadLoggerRecord("ABC1234", rec.data()), kRecordOk);
  EXPECT_EQ(rec, LoggerRecord("ABC1234", 2));
  local.Close();
  EXPECT_EQ(ListDbFiles(effective, kLoggerDbStem).size(), 5u);
}

// With widths 4 and 3 a full identity has 7 characters; "ABC123" has 6, so the iteration must pass
// over it and delete it.
TEST_F(RecordDbTest, IterationQueuesShortIdentitiesAndRemovesThem) {
  PutLogger("ABC1234", LoggerRecord("ABC1234", 1));
  PutLogger("ABC123", LoggerRecord("ABC123", 2));
  PutLogger("XYZ0007", LoggerRecord("XYZ0007", 3));
  // Folders of the short logger (empty) and of its zone neighbour (holding a file).
  fs::create_directories(db_ + "/RABC1___/RABC123");
  // This folder differs from the short logger's by one final character and shares its zone folder,
  // so a deletion that matched by prefix or cleared the whole zone would be caught.
  fs::create_directories(db_ + "/RABC1___/RABC1234");
  test::WriteFileBytes(db_ + "/RABC1___/RABC1234/RABC1234.rdo", "x");

  CRecordDb db;
  db.OpenLoggerDb(db_, false);
  std::vector<uint8_t> rec(kLoggerRecordSize);
  std::vector<std::string> seen;
  std::string key;
  for (int r = db.ReadFirstLoggerRecord(rec.data(), &key); r == kIterRecord; r = db.ReadNextLoggerRecord(rec.data(), &key))
    seen.push_back(key);
  EXPECT_EQ(seen, (std::vector<std::string>{"ABC1234", "XYZ0007"}));
  // Nothing here calls ProcessDeletions, so the empty queue shows that reading to the end has
  // already worked through it.
  EXPECT_TRUE(db.QueuedDeletions().empty());
  EXPECT_NE(db.ReadLoggerRecord("ABC123", rec.data()), kRecordOk);
  EXPECT_FALSE(fs::exists(db_ + "/RABC1___/RABC123"));
  EXPECT_TRUE(fs::exists(db_ + "/RABC1___/RABC1234/RABC1234.rdo"));
}

TEST_F(RecordDbTest, DeletionThroughTheLocalCopyReachesTheMaster) {
  PutLogger("ABC1234", LoggerRecord("ABC1234", 1));
  PutLogger("DEF5678", LoggerRecord("DEF5678", 2));
  fs::create_directories(db_ + "/RDEF5___/RDEF5678");
  {
    CRecordDb local(db_, kLoggerDbStem, true, true);
    ASSERT_NE(local.Folder(), local.MasterFolder());
    // The key is given in lower case, yet the record stored as "DEF5678" must go.
    local.QueueDelete("def5678");
  }  // the destructor works through the list
  CRecordDb master;
  master.OpenLoggerDb(db_, false);
  std::vector<uint8_t> rec(kLoggerRecordSize);
  EXPECT_EQ(master.ReadLoggerRecord("DEF5678", rec.data()), kRecordFailed);
  EXPECT_EQ(master.ReadLoggerRecord("ABC1234", rec.data()), kRecordOk);
  EXPECT_FALSE(fs::exists(db_ + "/RDEF5___"));  // no zone database knows the zone
}

// Folder names are formed as in RABC1___/RABC1234, so "AB/CD" would give RAB/C___/RAB/CD, where
// the slashes in the key become extra folder levels. The folder is left empty, so its survival
// cannot be put down to its contents.
TEST_F(RecordDbTest, AQueuedKeyNeverNamesAFolderOutsideItsPlace) {
  // Folders an unchecked key "AB/CD" would name; they must survive.
  fs::create_directories(db_ + "/RAB/C___/RAB/CD");
  CRecordDb db;
  db.OpenLoggerDb(db_, false);
  db.QueueDelete("AB/CD");
  db.QueueDelete("..");
  db.ProcessDeletions();
  EXPECT_TRUE(fs::exists(db_ + "/RAB/C___/RAB/CD"));
  EXPECT_TRUE(fs::exists(db_));
}

// Records the calls the database makes into the logger record code.
class FakeUpgrader : public IRecordUpgrader {
 public:
  // Version 300 stands for the shorter old layout; other versions have the current size.
  size_t StoredSize(int v) const override { return v == 300 ? 10996 : kLoggerRecordSize; }
  // Fills the whole record with 0xAB before laying the n stored bytes over its start, so the bytes
  // past n show that the upgrade ran. It needs n to be no larger than kLoggerRecordSize.
  bool Upgrade(const uint8_t* stored, size_t n, int v, uint8_t* record) const override {
    upgrades.push_back({v, n});
    std::memset(record, 0xAB, kLoggerRecordSize);
    std::memcpy(record, stored, n);
    return true;
  }
  void Complete(uint8_t* record) const override {
    ++completions;
    record[kLoggerRecordSize - 1] = 0xCC;
  }
  // Mutable because the interface's methods are const and still have to be counted.
  mutable std::vector<std::pair<int, size_t>> upgrades;
  mutable int completions = 0;
};

TEST_F(RecordDbTest, OlderRecordsGoThroughTheUpgradeHookPerStore) {
  // A second database of version 3.00 beside the current one.
  const std::string oldDb = dir_ / "old";
  fs::create_directories(oldDb);
  {
    CNamedRecordStore s(oldDb, kLoggerDbStem);
    ASSERT_EQ(s.Create(4, 3), kRecordOk);
    // The header is patched after Create, which writes the current version, so the store then
    // passes for an older one.
    PatchFile(oldDb + "/loggerdb.idx", kHdrVersion, test::F32(3.0f));
    const auto old = LoggerRecord("OLD0001", 5, 10996);
    ASSERT_EQ(s.Write(old.data(), old.size(), "OLD0001", "old site", true, false), kRecordOk);
  }
  PutLogger("NEW0001", LoggerRecord("NEW0001", 6));

  FakeUpgrader up;
  CRecordDb oldStore, newStore;
  oldStore.OpenLoggerDb(oldDb, false);
  newStore.OpenLoggerDb(db_, false);
  oldStore.SetUpgrader(&up);
  newStore.SetUpgrader(&up);
  std::vector<uint8_t> rec(kLoggerRecordSize);

  // Iterating before any keyed read still knows the old layout.
  ASSERT_EQ(oldStore.ReadFirstLoggerRecord(rec.data()), kIterRecord);
  ASSERT_EQ(up.upgrades.size(), 1u);
  EXPECT_EQ(up.upgrades[0], (std::pair<int, size_t>{300, 10996}));
  // The stored bytes end at index 10995, so this is the first byte that only the upgrade can have
  // filled.
  EXPECT_EQ(rec[10996], 0xAB);

  ASSERT_EQ(newStore.ReadLoggerRecord("NEW0001", rec.data()), kRecordOk);
  // One completion after an old and a new record have been read: the current record went through
  // Complete, the upgraded one did not.
  EXPECT_EQ(up.completions, 1);
  EXPECT_EQ(rec[kLoggerRecordSize - 1], 0xCC);
  ASSERT_EQ(oldStore.ReadLoggerRecord("OLD0001", rec.data()), kRecordOk);
  EXPECT_EQ(up.upgrades.size(), 2u);
  EXPECT_EQ(oldStore.StoredVersion(), 300);  // each store keeps its own version
  EXPECT_EQ(newStore.StoredVersion(), 310);
  EXPECT_EQ(oldStore.AllocStoredLoggerRecordBuffer().size(), 10996u);

  // Without a converter an older record is not handed out as if it were read.
  CRecordDb plain;
  plain.OpenLoggerDb(oldDb, false);
  // The 0x11 filling makes any write to the caller's buffer visible when the read fails.
  std::vector<uint8_t> untouched(kLoggerRecordSize, 0x11);
  EXPECT_EQ(plain.ReadLoggerRecord("OLD0001", untouched.data()), kRecordFailed);
  EXPECT_EQ(untouched, std::vector<uint8_t>(kLoggerRecordSize, 0x11));
}

TEST_F(RecordDbTest, ZoneRecordsAndTheirOldLayout) {
  CNamedRecordStore zones(db_, kZoneDbStem);
  ASSERT_EQ(zones.Create(4, 3), kRecordOk);
  uint8_t zone[kZoneRecordSize] = {};
  std::memcpy(zone, "ABC1", 4);
  std::memcpy(zone + kZoneDescOffset, "North zone", 10);
  ASSERT_EQ(WriteZoneRecord(zones, zone, "ABC1", "North zone", true), kRecordOk);
  uint8_t back[kZoneRecordSize];
  // Reads with a lower-case key what was written under "ABC1".
  ASSERT_EQ(ReadZoneRecord(zones, "abc1", back), kRecordOk);
  EXPECT_EQ(std::memcmp(back, zone, sizeof zone), 0);

  // A version 2.00 store holds 46-byte records with a 5-byte key.
  const std::string oldDir = dir_ / "oldzones";
  fs::create_directories(oldDir);
  CNamedRecordStore old;
  OpenZoneDb(old, oldDir, false);
  ASSERT_EQ(old.Create(4, 3), kRecordOk);
  PatchFile(oldDir + "/zonedb.idx", kHdrVersion, test::F32(2.0f));
  uint8_t stored[kOldZoneRecordSize] = {};
  std::memcpy(stored, "XY12", 4);
  // In the old layout the description starts at byte 5; the reads below must move it to
  // kZoneDescOffset, both by key and by iteration.
  std::memcpy(stored + 5, "South", 5);
  ASSERT_EQ(old.Write(stored, sizeof stored, "XY12", "South", true, false), kRecordOk);
  ASSERT_EQ(ReadZoneRecord(old, "XY12", back), kRecordOk);
  EXPECT_STREQ(reinterpret_cast<const char*>(back), "XY12");
  EXPECT_STREQ(reinterpret_cast<const char*>(back + kZoneDescOffset), "South");
  std::string key;
  ASSERT_EQ(ReadFirstZoneRecord(old, back, &key), kIterRecord);
  EXPECT_EQ(key, "XY12");
  EXPECT_STREQ(reinterpret_cast<const char*>(back + kZoneDescOffset), "South");
  EXPECT_EQ(ReadNextZoneRecord(old, back), kIterEnd);
}

TEST_F(RecordDbTest, ConfigurationReadsTheDatabaseHeader) {
  const std::string other = dir_ / "wide";
  fs::create_directories(other);
  CNamedRecordStore s(other, kLoggerDbStem);
  ASSERT_EQ(s.Create(5, 2), kRecordOk);
  CConfig config(prog_);
  config.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, other);
  // The configuration gets at the database header through this installed reader, which is taken
  // out again at the end of the test.
  InstallLoggerDbHeaderReader();
  EXPECT_EQ(config.CheckLoggerDbVersion(false), 1);
  EXPECT_EQ(config.GetIdPart1Width(), 5);
  EXPECT_EQ(config.GetIdPart2Width(), 2);
  EXPECT_EQ(config.GetDbVersion(), 310);
  config.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, dir_ / "none");
  EXPECT_EQ(config.CheckLoggerDbVersion(false), 0);
  EXPECT_LT(config.GetDbVersion(), 0);

  // A missing database and a damaged index are told apart.
  CLanguageText texts;
  texts.programFileFolder = DH_RUN_DIR;
  texts.LoadStandard();
  SetTexts(&texts);
  // Emptied before each reporting check, so the single report counted afterwards belongs to that
  // check.
  ctx_.reports.clear();
  EXPECT_EQ(config.CheckLoggerDbVersion(true), 0);
  ASSERT_EQ(ctx_.reports.size(), 1u);
  EXPECT_EQ(ctx_.reports[0].second, Txt(545));
  config.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, other);
  // Nine bytes replace the index: the file exists but holds no usable header, and the report must
  // name it instead of giving the text for a missing database.
  test::WriteFileBytes(other + "/loggerdb.idx", "cut short");
  ctx_.reports.clear();
  EXPECT_EQ(config.CheckLoggerDbVersion(true), 0);
  ASSERT_EQ(ctx_.reports.size(), 1u);
  EXPECT_NE(ctx_.reports[0].second.find("loggerdb.idx"), std::string::npos);
  EXPECT_NE(ctx_.reports[0].second, Txt(545));
  // The texts object is local to this test, so the global pointer to it is cleared before it goes
  // away.
  SetTexts(nullptr);
  SetLoggerDbHeaderReader(nullptr);
}

// Several processes write the same database at once; every record survives, and a key
// they all write ends with one live entry holding one writer's last body.
TEST_F(RecordDbTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 3, kRecords = 120;
  const std::string shared = "SHARED1";
  // Lengths differ between writers at the same step: at the last one, i = 119, they are 245, 285
  // and 325 bytes, so a mixture of two writers' bodies cannot pass for either. Lengths also rise
  // and fall with i, so the shared record is both grown and shrunk.
  auto sharedBody = [](int w, int i) { return Body(150 + size_t(40 * w + (i % 20) * 5), uint8_t(w * 7 + i)); };
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Real time: the writers wait out each other's locks.
      SystemContext real;
      ScopedContext scope(real);
      // Failures are counted and passed on through the exit status, since a test assertion failing
      // in the child would not reach the parent's results.
      int failures = 0;
      CNamedRecordStore s(db_, kLoggerDbStem);
      for (int i = 0; i < kRecords; ++i) {
        const std::string key = "W" + std::to_string(w) + std::to_string(1000 + i);
        // Every third record is first written shorter, then replaced by a longer body.
        if (i % 3 == 0) {
          const auto first = Body(100, uint8_t(i));
          failures += s.Write(first.data(), first.size(), key, "first", true, true) != kRecordOk;
        }
        const auto body = Body(200 + size_t(i % 5), uint8_t(w * 50 + i));
        failures += s.Write(body.data(), body.size(), key, "site", true, true) != kRecordOk;
        // Each writer writes the shared key 13 times, at 0, 10 and so on to 110 and then at 119,
        // so its last body is known in advance.
        if (i % 10 == 0 || i == kRecords - 1) {
          const auto mine = sharedBody(w, i);
          failures += s.Write(mine.data(), mine.size(), shared, "shared", true, true) != kRecordOk;
        }
      }
      // Leaves without running destructors, so the child does not tear down the fixture whose
      // files the other processes still use.
      _exit(failures == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  // All writers must have ended before the reading starts, or a record could be looked for before
  // it is written.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  CNamedRecordStore s(db_, kLoggerDbStem);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kRecords; ++i) {
      const std::string key = "W" + std::to_string(w) + std::to_string(1000 + i);
      std::vector<uint8_t> body;
      ASSERT_EQ(s.Read(key, body), kRecordOk) << key;
      EXPECT_EQ(body, Body(200 + size_t(i % 5), uint8_t(w * 50 + i))) << key;
    }
  }
  std::vector<uint8_t> last;
  ASSERT_EQ(s.Read(shared, last), kRecordOk);
  bool someonesLast = false;
  for (int w = 0; w < kWriters; ++w) someonesLast = someonesLast || last == sharedBody(w, kRecords - 1);
  EXPECT_TRUE(someonesLast);
  std::vector<uint8_t> buf(1000);
  std::set<std::string> keys;
  std::string key;
  int count = 0;
  for (int r = s.LoadAll(buf.data(), buf.size(), nullptr, &key); r == kIterRecord;
       r = s.ReadNextCached(buf.data(), buf.size(), nullptr, &key)) {
    keys.insert(key);
    ++count;
  }
  // Three writers with 120 keys each and the shared key make 361. The count catches a key listed
  // twice, which the set alone would hide, and the set's size shows that the entries are distinct.
  EXPECT_EQ(count, kWriters * kRecords + 1);
  EXPECT_EQ(keys.size(), size_t(kWriters * kRecords + 1));
}

}  // namespace
}  // namespace dh
