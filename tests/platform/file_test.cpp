#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/bytes.h"
#include "platform/unattended.h"
#include "tests/test_util.h"

namespace dh {
namespace {

TEST(FileTest, BinaryReadSeekWriteAndLength) {
  test::TempDir dir;
  File f;
  int cause = -1;
  ASSERT_TRUE(f.Open(dir / "b.bin", OpenFlag::kCreate | OpenFlag::kReadWrite | OpenFlag::kShareDenyNone, &cause));
  EXPECT_EQ(cause, kCauseNone);
  ASSERT_TRUE(f.WriteString(std::string("ab\r\ncd\n", 7)));
  EXPECT_EQ(f.Length(), 7);
  EXPECT_EQ(f.Seek(2, SEEK_SET), 2);
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "\r\nc");  // binary passes bytes unchanged
  EXPECT_EQ(f.Tell(), 5);
  // A write after a read lands at the read position.
  ASSERT_TRUE(f.WriteString("XY"));
  EXPECT_EQ(test::ReadFileBytes(dir / "b.bin"), std::string("ab\r\ncXY", 7));
  EXPECT_EQ(f.Read(buf, 8), 0u);
  ASSERT_TRUE(f.SetLength(3));
  EXPECT_EQ(f.Length(), 3);
}

// The whole-file reader: the cap is checked before any room is asked for, and every
// outcome is a cause code.
TEST(FileTest, WholeFileReaderCapsAndCauses) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "ten", "0123456789");
  test::WriteFileBytes(dir / "empty", "");
  struct Case {
    const char* name;
    size_t cap;
    int cause;
    std::string bytes;
  } cases[] = {
      {"ten", 10, kCauseNone, "0123456789"},
      {"ten", 9, kCauseInvalidFile, ""},
      {"empty", 0, kCauseNone, ""},
      {"none", 100, kCauseFileNotFound, ""},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(ReadWholeFile(dir / c.name, c.cap, out), c.cause) << c.name << " cap " << c.cap;
    EXPECT_EQ(out, c.bytes) << c.name << " cap " << c.cap;
  }
  File f;
  ASSERT_TRUE(f.Open(dir / "ten", OpenFlag::kRead | OpenFlag::kShareDenyNone));
  bool asked = false;
  size_t n = 99;
  EXPECT_EQ(ReadWholeFile(f, 4, [&](size_t) { asked = true; return nullptr; }, &n), kCauseInvalidFile);
  EXPECT_FALSE(asked);
  EXPECT_EQ(n, 0u);
  // No room to be had is a failure, not a crash.
  EXPECT_EQ(ReadWholeFile(f, 10, [](size_t) -> uint8_t* { throw std::bad_alloc(); }, &n), kCauseGeneric);
}

TEST(FileTest, CausesForMissingFileFolderAndFolderItself) {
  test::TempDir dir;
  File f;
  int cause = 0;
  EXPECT_FALSE(f.Open(dir / "none", OpenFlag::kRead, &cause));
  EXPECT_EQ(cause, kCauseFileNotFound);
  EXPECT_FALSE(f.Open(dir / "nofolder/none", OpenFlag::kRead, &cause));
  EXPECT_EQ(cause, kCauseBadPath);
  EXPECT_FALSE(f.Open(dir.path(), OpenFlag::kRead, &cause));
  EXPECT_EQ(cause, kCauseAccessDenied);
}

TEST(FileTest, ExclusiveOpensExcludeEachOtherButNotDenyNone) {
  test::TempDir dir;
  File a, b, c;
  int cause = 0;
  ASSERT_TRUE(a.Open(dir / "x", OpenFlag::kCreate | OpenFlag::kReadWrite | OpenFlag::kShareDenyWrite));
  EXPECT_FALSE(b.Open(dir / "x", OpenFlag::kReadWrite | OpenFlag::kShareExclusive, &cause));
  EXPECT_EQ(cause, kCauseSharingViolation);
  EXPECT_TRUE(c.Open(dir / "x", OpenFlag::kRead | OpenFlag::kShareDenyNone));
  a.Close();
  EXPECT_TRUE(b.Open(dir / "x", OpenFlag::kReadWrite | OpenFlag::kShareExclusive));
}

TEST(FileTest, ReplaceFileAtomicKeepsModeAndLeavesNoTemporary) {
  test::TempDir dir;
  std::string path = dir / "tarvik.cfg";
  test::WriteFileBytes(path, "old");
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(ReplaceFileAtomic(path, std::string("new contents")));
  EXPECT_EQ(test::ReadFileBytes(path), "new contents");
  struct stat st;
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  // A folder that does not exist: nothing is written, the failure is reported.
  EXPECT_FALSE(ReplaceFileAtomic(dir / "missing/x", std::string("y")));
}

// A folder whose entries cannot be synced (here: one its writer may not read): the file is
// replaced all the same, so the replacement counts as done, and the folder is said once as
// a warning, not at every write.
TEST(FileTest, ReplaceFileAtomicSaysAnUnsyncedFolderOnceAsAWarning) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to an ordinary user";
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string folder = dir / "unlisted";
  std::filesystem::create_directories(folder);
  ::chown(folder.c_str(), 65534, 65534);
  ::chmod(folder.c_str(), 0333);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(99);
    int said = 0;
    SetFailureRecorder([&said](const std::string& text) {
      if (text.find("could not be synced") != std::string::npos) ++said;
    });
    const bool first = ReplaceFileAtomic(folder + "/a.dat", std::string("first"));
    const bool second = ReplaceFileAtomic(folder + "/a.dat", std::string("second"));
    const bool other = ReplaceFileAtomic(folder + "/b.dat", std::string("other"));
    ::_exit((first && second && other ? 1 : 0) | (said == 1 ? 2 : 0));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(test::ReadFileBytes(folder + "/a.dat"), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
}

TEST(ByteRecordTest, BoundedFieldsAndTexts) {
  ByteRecord r(10);
  r.SetU32(0, 0x11223344);
  EXPECT_EQ(r.data()[0], 0x44);
  EXPECT_EQ(r.U16(2), 0x1122);
  r.SetU32(8, 0xFFFFFFFF);  // would run past the end: ignored
  EXPECT_EQ(r.U8(8), 0);
  EXPECT_EQ(r.U32(8), 0u);
  r.SetText(4, 6, "ABCDEFGH");  // at most width - 1 characters and a zero
  EXPECT_EQ(r.Text(4, 6), "ABCDE");
  EXPECT_EQ(r.U8(9), 0);
  r.SetText(4, 6, "Z");
  EXPECT_EQ(r.Text(4, 6), "Z");
  EXPECT_EQ(r.U8(6), 0);

  const uint8_t raw[] = {1, 2, 3};
  ByteReader rd(raw, 3);
  uint16_t v;
  uint32_t w;
  EXPECT_TRUE(rd.U16(v));
  EXPECT_EQ(v, 0x0201);
  EXPECT_FALSE(rd.U32(w));  // only one byte left
  EXPECT_FALSE(rd.Ok());
}

}  // namespace
}  // namespace dh
