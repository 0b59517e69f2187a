// Files read whole are capped at what their format can hold: a huge (here sparse) file is
// refused by every reader instead of sizing a buffer from its length.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/archive_file.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/named_record_store.h"
#include "core/record_file.h"
#include "platform/context.h"
#include "tests/core/named_record_test_util.h"

namespace dh {
namespace {

// Far more than any machine could give a buffer for; sparse, so it takes no disk.
constexpr off_t kHuge = off_t(3) << 39;  // 1.5 TiB

// Gives each test its own temporary folder, which is also the context's program folder.
class WholeFileCapsTest : public ::testing::Test {
 protected:
  WholeFileCapsTest() : scope_(ctx_) { ctx_.programFolder = dir_.path(); }
  // truncate only resizes a file that exists, so the folder and a one-byte file are made first;
  // the extension then reads as zeros. A failed ASSERT here leaves only this helper, not the
  // calling test.
  void MakeHuge(const std::string& path) {
    std::filesystem::create_directories(FolderPart(path));
    test::WriteFileBytes(path, "x");
    ASSERT_EQ(truncate(path.c_str(), kHuge), 0) << path;
  }

  // Order matters: members are destroyed in reverse, so the scope ends before the context it
  // refers to, and the folder goes last.
  test::TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
};

TEST_F(WholeFileCapsTest, EveryWholeFileReaderRefusesAHugeFile) {
  const std::string db = dir_ / "db";
  std::filesystem::create_directories(db);
  {
    // The database must exist before its case runs, since MakeHuge then replaces only the index.
    // The inner block ends this store first.
    CNamedRecordStore s(db, "loggerdb");
    ASSERT_EQ(s.Create(4, 3), kRecordOk);
  }
  struct Case {
    const char* what;
    std::string huge;
    // True means the reader reported its own failure value. The lambdas capture by reference and
    // run only in the loop below, while db and the fixture are still alive.
    std::function<bool()> refused;
  } cases[] = {
      {"container field list", dir_ / "huge.cfg",
       [&] {
         CArchiveFile a;
         std::vector<BlockDescriptor> list;
         return a.ReadBlockList(dir_ / "huge.cfg", list) == -1;
       }},
      {"container edit", dir_ / "edit.cfg",
       [&] {
         CArchiveFile a;
         const uint8_t b[4] = {1, 2, 3, 4};
         return a.WriteBlock(dir_ / "edit.cfg", 64, 1, b, 4, 1, true) == 0;
       }},
      {"configuration file", dir_ / "cfg/tarvik.cfg",
       [&] {
         CConfig c(dir_ / "cfg");
         return c.Serialize(false, dir_ / "cfg") == 0;
       }},
      {"word file", dir_ / "words/huge.eng",
       [&] {
         CLanguageText t;
         const std::string folder = dir_ / "words";
         return t.LoadWordFile(folder.c_str(), "huge", 0, 10) != 0;
       }},
      {"database index", db + "/loggerdb.idx",
       [&] {
         CNamedRecordStore s(db, "loggerdb");
         const auto body = test::Body(10, 1);
         std::vector<uint8_t> buf(100);
         // Both paths must refuse: the write has to fail first, or && skips the LoadAll check.
         return s.Write(body.data(), body.size(), "AAAA001", "", true, true) == kRecordFailed &&
                s.LoadAll(buf.data(), buf.size()) == kIterNoIndex;
       }},
      {"record file", dir_ / "store.dat",
       [&] {
         CRecordFile f("store.dat", dir_.path().c_str(), nullptr);
         const uint8_t rec[8] = {1};
         return f.AddOrReplace(rec, sizeof rec, 0) == 0;
       }},
  };
  for (const Case& c : cases) {
    MakeHuge(c.huge);
    // EXPECT rather than ASSERT, so one failing reader neither hides the later cases nor skips the
    // removal.
    EXPECT_TRUE(c.refused()) << c.what;
    std::filesystem::remove(c.huge);
  }
}

// A data file past the cap only loses its own records to iteration.
TEST_F(WholeFileCapsTest, AHugeDataFileIsSkippedByIteration) {
  const std::string db = dir_ / "db";
  std::filesystem::create_directories(db);
  CNamedRecordStore s(db, "loggerdb");
  ASSERT_EQ(s.Create(4, 3), kRecordOk);
  const auto body = test::Body(10, 1);
  ASSERT_EQ(s.Write(body.data(), body.size(), "AAAA001", "", true, true), kRecordOk);
  // Only this data file is replaced; the index written above stays intact.
  MakeHuge(db + "/loggerdb.001");
  std::vector<uint8_t> buf(100);
  std::string key;
  EXPECT_EQ(s.LoadAll(buf.data(), buf.size(), nullptr, &key), kIterRecord);
  EXPECT_EQ(key, "AAAA001");
  // Continues the pass LoadAll began. Reaching the end here shows the huge file added neither a
  // record nor an error.
  EXPECT_EQ(s.ReadNextCached(buf.data(), buf.size()), kIterEnd);
}

}  // namespace
}  // namespace dh
