// The rollback journal: a complete journal puts the old bytes and lengths back, one cut
// anywhere short of its end (or damaged) is dropped and the files are left alone.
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
  EXPECT_FALSE(std::filesystem::exists(P("x.jnl")));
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
    EXPECT_EQ(RecoverJournal(P("x.jnl")), JournalRecovery::kDiscarded) << i;
    EXPECT_EQ(test::ReadFileBytes(P("a.bin")), "0123abcd89xyz") << i;
    EXPECT_FALSE(std::filesystem::exists(P("x.jnl"))) << i;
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
