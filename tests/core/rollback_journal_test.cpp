// The rollback journal: a complete journal puts the old bytes and lengths back, one cut
// anywhere short of its end (or damaged) is dropped and the files are left alone; a
// journal once finished or recovered is void and undoes nothing, however long the file.
#include "core/rollback_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/test_util.h"

namespace dh {
namespace {

class RollbackJournalTest : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return dir_.path() + "/" + name; }
  // Journals a change to a.bin (bytes 2..5 overwritten, 3 bytes appended) and to the new
  // file c.bin, makes the change, and leaves the journal behind as a kill would.
  void ChangeAndDie() {
    test::WriteFileBytes(P("a.bin"), "0123456789");
    RollbackJournal j(P("x.jnl"));
    const int fd = ::open(P("a.bin").c_str(), O_RDWR);
    ASSERT_TRUE(j.Keep("a.bin", fd, 2, 4));
    ASSERT_TRUE(j.Keep("a.bin", fd, 10, 3));
    j.KeepAbsent("c.bin");
    ASSERT_TRUE(j.Commit());
    ASSERT_EQ(::pwrite(fd, "abcd", 4, 2), 4);
    ASSERT_EQ(::pwrite(fd, "xyz", 3, 10), 3);
    ::close(fd);
    test::WriteFileBytes(P("c.bin"), "new");
  }
  test::TempDir dir_;
};

TEST_F(RollbackJournalTest, CompleteJournalPutsTheOldBytesBack) {
  ChangeAndDie();
  EXPECT_EQ(RecoverJournal(P("x.jnl")), JournalRecovery::kRolledBack);
  EXPECT_EQ(test::ReadFileBytes(P("a.bin")), "0123456789");
  EXPECT_FALSE(std::filesystem::exists(P("c.bin")));
  EXPECT_FALSE(JournalMayBeLive(P("x.jnl")));
  EXPECT_EQ(RecoverJournal(P("x.jnl")), JournalRecovery::kNone);
}

TEST_F(RollbackJournalTest, FinishedJournalUndoesNothingAndIsWrittenOverByTheNext) {
  test::WriteFileBytes(P("a.bin"), "0123456789");
  const int fd = ::open(P("a.bin").c_str(), O_RDWR);
  {
    // A long change first, so the next journal is shorter than the file it is written into.
    RollbackJournal j(P("x.jnl"));
    ASSERT_TRUE(j.Keep("a.bin", fd, 0, 10));
    ASSERT_TRUE(j.Keep("a.bin", fd, 0, 10));
    ASSERT_TRUE(j.Commit());
    ASSERT_EQ(::pwrite(fd, "ABCDEFGHIJ", 10, 0), 10);
    EXPECT_TRUE(JournalMayBeLive(P("x.jnl")));
    ASSERT_TRUE(j.Finish());
  }
  const size_t longLength = test::ReadFileBytes(P("x.jnl")).size();
  EXPECT_FALSE(JournalMayBeLive(P("x.jnl")));
  EXPECT_EQ(RecoverJournal(P("x.jnl")), JournalRecovery::kNone);
  EXPECT_EQ(test::ReadFileBytes(P("a.bin")), "ABCDEFGHIJ");
  {
    RollbackJournal j(P("x.jnl"));
    ASSERT_TRUE(j.Keep("a.bin", fd, 4, 2));
    ASSERT_TRUE(j.Commit());
    ASSERT_EQ(::pwrite(fd, "ef", 2, 4), 2);
  }  // killed before Finish: the journal stays live
  ::close(fd);
  EXPECT_EQ(test::ReadFileBytes(P("x.jnl")).size(), longLength);
  EXPECT_TRUE(JournalMayBeLive(P("x.jnl")));
  EXPECT_EQ(RecoverJournal(P("x.jnl")), JournalRecovery::kRolledBack);
  EXPECT_EQ(test::ReadFileBytes(P("a.bin")), "ABCDEFGHIJ");
  EXPECT_FALSE(JournalMayBeLive(P("x.jnl")));
}

TEST_F(RollbackJournalTest, UndoPutsTheOldBytesBackAndLeavesTheJournalVoid) {
  test::WriteFileBytes(P("a.bin"), "0123456789");
  const int fd = ::open(P("a.bin").c_str(), O_RDWR);
  RollbackJournal j(P("x.jnl"));
  ASSERT_TRUE(j.Keep("a.bin", fd, 8, 4));
  j.KeepAbsent("c.bin");
  ASSERT_TRUE(j.Commit());
  ASSERT_EQ(::pwrite(fd, "xyzw", 4, 8), 4);
  test::WriteFileBytes(P("c.bin"), "new");
  EXPECT_EQ(j.Undo(), JournalRecovery::kRolledBack);
  ::close(fd);
  EXPECT_EQ(test::ReadFileBytes(P("a.bin")), "0123456789");
  EXPECT_FALSE(std::filesystem::exists(P("c.bin")));
  EXPECT_FALSE(JournalMayBeLive(P("x.jnl")));
  EXPECT_EQ(RecoverJournal(P("x.jnl")), JournalRecovery::kNone);
}

TEST_F(RollbackJournalTest, IncompleteOrDamagedJournalIsDropped) {
  ChangeAndDie();
  const std::string journal = test::ReadFileBytes(P("x.jnl"));
  std::vector<std::string> bad;
  for (size_t cut = 0; cut < journal.size(); ++cut) bad.push_back(journal.substr(0, cut));
  for (size_t at = 0; at < journal.size(); ++at) {
    std::string flipped = journal;
    flipped[at] = char(flipped[at] ^ 0x20);
    bad.push_back(flipped);
  }
  for (size_t i = 0; i < bad.size(); ++i) {
    test::WriteFileBytes(P("a.bin"), "0123abcd89xyz");
    test::WriteFileBytes(P("x.jnl"), bad[i]);
    // A journal whose mark is gone is void, one that fails its check is made void.
    EXPECT_EQ(RecoverJournal(P("x.jnl")),
              bad[i].compare(0, 4, "RBJ1") == 0 ? JournalRecovery::kDiscarded : JournalRecovery::kNone)
        << i;
    EXPECT_EQ(test::ReadFileBytes(P("a.bin")), "0123abcd89xyz") << i;
    EXPECT_FALSE(JournalMayBeLive(P("x.jnl"))) << i;
  }
}

TEST_F(RollbackJournalTest, NamesOutsideTheFolderAreNotFollowed) {
  // A journal is trusted with names in its own folder only.
  std::filesystem::create_directories(P("sub"));
  test::WriteFileBytes(P("a.bin"), "keep");
  RollbackJournal j(P("sub/x.jnl"));
  j.KeepAbsent("../a.bin");
  ASSERT_TRUE(j.Commit());
  EXPECT_EQ(RecoverJournal(P("sub/x.jnl")), JournalRecovery::kDiscarded);
  EXPECT_EQ(test::ReadFileBytes(P("a.bin")), "keep");
}

}  // namespace
}  // namespace dh
