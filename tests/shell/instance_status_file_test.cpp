#include "shell/instance_status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/bytes.h"
#include "tests/core/kill_test_util.h"
#include "shell/frame_schedule.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

class InstanceStatusFileTest : public test::ShellTest {
 protected:
  // A partner's file as it would write it: header with the state and time given.
  void WritePartnerFile(const std::string& folder, int state, int32_t time) {
    std::string bytes(kStatusFileSize, '\0');
    std::memcpy(bytes.data(), "Partner", 7);
    PutI32(reinterpret_cast<uint8_t*>(bytes.data()) + 24, uint32_t(time));
    PutI16(reinterpret_cast<uint8_t*>(bytes.data()) + 28, uint16_t(state));
    WriteFileBytes(folder + "/AUTOPartner.PLS", bytes);
  }
};

TEST_F(InstanceStatusFileTest, FileNameKeepsLettersAndDigitsOnly) {
  EXPECT_EQ(InstanceStatusFileName("North Works/2"), "AUTONorth_Works_2.PLS");
  EXPECT_EQ(InstanceStatusFileName("Site7"), "AUTOSite7.PLS");
  CInstanceStatusFile f("A B", dir_.path());
  EXPECT_EQ(f.GetPath(), dir_.path() + "/AUTOA_B.PLS");
}

TEST_F(InstanceStatusFileTest, WritesHeaderAndPortRecordsAtTheirOffsets) {
  CInstanceStatusFile own("North Works", dir_.path());
  uint8_t* rec = own.PortRecord(2);
  ASSERT_NE(rec, nullptr);
  std::memcpy(rec + 404, "Calling", 7);
  rec[504] = 1;
  EXPECT_EQ(own.PortRecord(32), nullptr);
  ctx_.utc = 0x01020304;
  ASSERT_TRUE(own.WriteState(3));

  const std::string b = ReadFileBytes(own.GetPath());
  ASSERT_EQ(b.size(), 19536u);
  EXPECT_EQ(b.substr(0, 12), std::string("North Works\0", 12));
  EXPECT_EQ(b.substr(24, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(b.substr(28, 2), std::string("\x03\x00", 2));
  EXPECT_EQ(b.substr(30, 50), std::string(50, '\0'));
  EXPECT_EQ(b.substr(80 + 2 * 608 + 404, 8), std::string("Calling\0", 8));
  EXPECT_EQ(b[80 + 2 * 608 + 504], '\x01');
  EXPECT_EQ(b.substr(80 + 3 * 608, 608), std::string(608, '\0'));
}

TEST_F(InstanceStatusFileTest, SameStateOncePerSecondNewStateAtOnceAnyOtherSecondCounts) {
  CInstanceStatusFile own("Site", dir_.path());
  const std::string path = own.GetPath();
  auto writtenTime = [&] { return GetI32(reinterpret_cast<const uint8_t*>(ReadFileBytes(path).data()) + 24); };
  auto writtenState = [&] { return GetI16(reinterpret_cast<const uint8_t*>(ReadFileBytes(path).data()) + 28); };

  ASSERT_TRUE(own.WriteState(3));
  std::filesystem::remove(path);
  own.WriteState(3);  // same state, same second: nothing written
  EXPECT_FALSE(std::filesystem::exists(path));

  own.WriteState(2);  // a new state is written at once
  EXPECT_EQ(writtenState(), 2);

  struct Step {
    int64_t clockMove;
    int32_t expectTime;
  };
  // Forward one second, stepped back ten, forward again: every new second is written, so
  // a partner keeps seeing the file change while the clock is set back.
  const Step steps[] = {{1, 1700000001}, {-10, 1699999991}, {1, 1699999992}};
  for (const Step& s : steps) {
    ctx_.utc += s.clockMove;
    ctx_.steadyMs += 1000;
    own.WriteState(2);
    EXPECT_EQ(writtenTime(), s.expectTime) << "clock moved " << s.clockMove;
  }
}

TEST_F(InstanceStatusFileTest, LeavesNoTemporaryFilesBehind) {
  CInstanceStatusFile own("Site", dir_.path());
  for (int i = 0; i < 3; ++i) {
    own.WriteState(3);
    ctx_.Advance(1);
  }
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(InstanceStatusFileTest, ActivePartnerJudgedInVirtualTime) {
  CInstanceStatusFile partnerWriter("Partner", dir_.path());
  CInstanceStatusFile watcher("Partner", dir_.path());

  partnerWriter.WriteState(3);
  EXPECT_EQ(watcher.GetState(), -1);  // first look
  ctx_.Advance(1);
  partnerWriter.WriteState(3);
  EXPECT_EQ(watcher.GetState(), 3);  // the file changed since
  // The partner stops writing: undecided until 90 s after the last change was seen.
  ctx_.Advance(1);
  EXPECT_EQ(watcher.GetState(), -1);
  ctx_.Advance(88);  // 89 s after the change was seen
  EXPECT_EQ(watcher.GetState(), -1);
  ctx_.Advance(1);
  EXPECT_EQ(watcher.GetState(), 4);
  // Judging forgets the look: the next one starts afresh.
  EXPECT_EQ(watcher.GetState(), -1);
}

TEST_F(InstanceStatusFileTest, WallClockStepsDoNotShortenOrStretchTheNinetySeconds) {
  CInstanceStatusFile watcher("Partner", dir_.path());
  WritePartnerFile(dir_.path(), 3, 5000);
  EXPECT_EQ(watcher.GetState(), -1);
  ctx_.utc += 3600;  // the wall clock jumps; the steady clock does not
  EXPECT_EQ(watcher.GetState(), -1);
  ctx_.steadyMs += 90'000;
  EXPECT_EQ(watcher.GetState(), 4);
  // A partner whose clock was set back still writes a different time: alive.
  WritePartnerFile(dir_.path(), 3, 5000);
  EXPECT_EQ(watcher.GetState(), -1);
  WritePartnerFile(dir_.path(), 3, 4000);
  EXPECT_EQ(watcher.GetState(), 3);
}

TEST_F(InstanceStatusFileTest, WrittenStatesAreAnsweredAsTheyStandAndResetTheObserver) {
  for (int state : {0, 1, 2, 4}) {
    CInstanceStatusFile watcher("Partner", dir_.path());
    WritePartnerFile(dir_.path(), 3, 100);
    EXPECT_EQ(watcher.GetState(), -1);
    WritePartnerFile(dir_.path(), state, 101);
    StatusHeader header{};
    EXPECT_EQ(watcher.GetState(header.data()), state);
    EXPECT_EQ(GetI16(header.data() + 28), state);
    // The look was forgotten: state 3 again is a first look.
    WritePartnerFile(dir_.path(), 3, 102);
    EXPECT_EQ(watcher.GetState(), -1) << "after state " << state;
  }
}

TEST_F(InstanceStatusFileTest, MissingUnreachableUnreadableAndTornPartners) {
  struct Case {
    const char* what;
    std::function<std::string()> setUp;  // gives the folder watched
    int firstLook;
    bool accessProblem;
  };
  const std::string sub = dir_ / "sub";
  std::filesystem::create_directories(sub);
  const Case cases[] = {
      {"missing file, reachable folder", [&] { return sub; }, 0, false},
      {"unreachable folder", [&] { return dir_ / "nowhere"; }, -1, true},
      {"unreadable file",
       [&] {
         std::filesystem::create_directories(sub + "/AUTOPartner.PLS");  // opens, never reads
         return sub;
       },
       -1, true},
      {"torn header",
       [&] {
         WriteFileBytes(sub + "/AUTOPartner.PLS", std::string(79, '\x03'));
         return sub;
       },
       -1, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(sub);
    std::filesystem::create_directories(sub);
    CInstanceStatusFile watcher("Partner", c.setUp());
    StatusHeader header;
    header.fill(0xEE);
    std::vector<uint8_t> block(kStatusBlockSize, 0xEE);
    EXPECT_EQ(watcher.GetState(header.data(), block.data()), c.firstLook) << c.what;
    EXPECT_EQ(watcher.HasAccessProblem(), c.accessProblem) << c.what;
    EXPECT_EQ(header, StatusHeader{}) << c.what;
    EXPECT_EQ(block, std::vector<uint8_t>(kStatusBlockSize, 0)) << c.what;
    if (c.firstLook == -1) {
      ctx_.steadyMs += 89'000;
      EXPECT_EQ(watcher.GetState(), -1) << c.what;
      ctx_.steadyMs += 1'000;
      EXPECT_EQ(watcher.GetState(), 4) << c.what;
    }
  }
}

TEST_F(InstanceStatusFileTest, ShortBlockReadsAsZero) {
  std::string bytes(kStatusHeaderSize + 100, '\x07');
  PutI16(reinterpret_cast<uint8_t*>(bytes.data()) + 28, 2);
  WriteFileBytes(dir_ / "AUTOPartner.PLS", bytes);
  CInstanceStatusFile watcher("Partner", dir_.path());
  std::vector<uint8_t> block(kStatusBlockSize, 0xEE);
  EXPECT_EQ(watcher.GetState(nullptr, block.data()), 2);
  EXPECT_EQ(block, std::vector<uint8_t>(kStatusBlockSize, 0));
}


// Only the file need be writable: the heartbeat goes on, and a partner's file is marked
// dead, in a folder that has gone read-only. A read-only file in a writable folder is
// written too, and left writable, so the next writes go in place again rather than replace
// it whole every second. Run as an ordinary user, for whom the modes hold.
TEST_F(InstanceStatusFileTest, AWritableFileIsEnoughInAReadOnlyFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to an ordinary user";
  struct Case {
    const char* what;
    bool folderWritable, fileWritable, written;
    uid_t fileOwner;
  } cases[] = {
      {"read-only folder, writable file", false, true, true, 65534},
      {"writable folder, read-only file", true, false, true, 65534},
      {"writable folder, another user's read-only file", true, false, true, 0},
      {"both read-only", false, false, false, 65534},
  };
  ::chmod(dir_.path().c_str(), 0755);
  for (const Case& c : cases) {
    const std::string folder = dir_ / (std::string("f") + char('0' + (&c - cases)));
    std::filesystem::create_directories(folder);
    WritePartnerFile(folder, kInstanceActive, 100);
    CInstanceStatusFile own("Site", folder);
    ctx_.utc = 200;
    ASSERT_TRUE(own.WriteState(kInstanceStandby));
    for (const char* name : {"/AUTOSite.PLS", "/AUTOPartner.PLS"}) {
      ::chown((folder + name).c_str(), c.fileOwner, c.fileOwner);
      ::chmod((folder + name).c_str(), c.fileWritable ? 0644 : 0444);
    }
    ::chown(folder.c_str(), 65534, 65534);
    ::chmod(folder.c_str(), c.folderWritable ? 0755 : 0555);
    ctx_.utc = 201;
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(9);
      const int wrote = own.WriteState(kInstanceActive) ? 1 : 0;
      const int marked = MarkPartnerFileDead(folder + "/AUTOPartner.PLS") ? 2 : 0;
      ::_exit(wrote | marked);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), c.written ? 3 : 0) << c.what;
    const std::string own2 = ReadFileBytes(folder + "/AUTOSite.PLS");
    const std::string partner = ReadFileBytes(folder + "/AUTOPartner.PLS");
    ASSERT_EQ(own2.size(), kStatusFileSize) << c.what;
    ASSERT_EQ(partner.size(), kStatusFileSize) << c.what;
    const auto* o = reinterpret_cast<const uint8_t*>(own2.data());
    EXPECT_EQ(GetI16(o + kStatusStateOffset), c.written ? kInstanceActive : kInstanceStandby) << c.what;
    EXPECT_EQ(GetI32(o + kStatusTimeOffset), c.written ? 201 : 200) << c.what;
    const auto* p = reinterpret_cast<const uint8_t*>(partner.data());
    EXPECT_EQ(GetI16(p + kStatusStateOffset), c.written ? kInstanceDead : kInstanceActive) << c.what;
    EXPECT_EQ(GetI32(p + kStatusTimeOffset), 100) << c.what;
    if (c.written) {
      for (const char* name : {"/AUTOSite.PLS", "/AUTOPartner.PLS"}) {
        struct stat st{};
        ASSERT_EQ(::stat((folder + name).c_str(), &st), 0);
        const bool writableByWriter = st.st_uid == 65534 && (st.st_mode & S_IWUSR);
        EXPECT_TRUE(writableByWriter) << c.what << name;
      }
      for (const auto& e : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << c.what;
    }
  }
}

// A kill while the file was being replaced leaves a temporary beside it. The writer of the
// file removes those that are well older than the file it has just written; a young one
// may be a write under way (the partner marking the file), and stays until it has aged.
// A reader of a partner's file never removes the partner's.
TEST_F(InstanceStatusFileTest, TheWriterRemovesItsOwnOldLeftoversOnly) {
  const std::string own = dir_ / "own", partner = dir_ / "partner";
  for (const std::string& f : {own, partner}) std::filesystem::create_directories(f);
  auto leftover = [](const std::string& folder, const std::string& name, int64_t ageSeconds) {
    const std::string path = folder + "/" + name;
    WriteFileBytes(path, std::string(100, 'x'));
    const timespec t[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, 0);
    return path;
  };
  const std::string old = leftover(own, "AUTOSite.PLS.tmpAb12Cd", 600);
  const std::string young = leftover(own, "AUTOSite.PLS.tmpEf34Gh", 5);
  const std::string other = leftover(own, "AUTOOther.PLS.tmpIj56Kl", 600);
  const std::string partners = leftover(partner, "AUTOPartner.PLS.tmpMn78Op", 600);
  WritePartnerFile(partner, kInstanceActive, 100);

  CInstanceStatusFile writer("Site", own);
  CInstanceStatusFile watcher("Partner", partner);
  EXPECT_EQ(watcher.GetState(), kInstanceUndecided);
  ASSERT_TRUE(writer.WriteState(kInstanceActive));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(partners));

  // Minutes on, the young one has aged and goes at the next look.
  leftover(own, "AUTOSite.PLS.tmpEf34Gh", 120);
  ctx_.Advance(60);
  ASSERT_TRUE(writer.WriteState(kInstanceActive));
  EXPECT_TRUE(std::filesystem::exists(young)) << "looked again too soon";
  ctx_.Advance(240);
  ASSERT_TRUE(writer.WriteState(kInstanceActive));
  EXPECT_FALSE(std::filesystem::exists(young));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(partners));
}

// The file is written over itself while others read it: a reader takes a whole write,
// never parts of two, and a read that met a write half done is read again.
TEST_F(InstanceStatusFileTest, ReadersNeverTakeHalfAWrite) {
  const std::string path = dir_ / "AUTOPartner.PLS";
  ASSERT_TRUE(WriteStatusFileInPlace(path, 0, std::string(kStatusFileSize, 'A').data(), kStatusFileSize));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string a(kStatusFileSize, 'A'), b(kStatusFileSize, 'B');
    for (int i = 0; !stop; ++i) WriteStatusFileInPlace(path, 0, (i % 2 ? b : a).data(), kStatusFileSize);
  });
  CInstanceStatusFile reader("Partner", dir_.path());
  int taken = 0, mixed = 0;
  for (int i = 0; i < 300; ++i) {
    StatusHeader header{};
    std::vector<uint8_t> block(kStatusBlockSize);
    if (!reader.Read(path, header.data(), block.data())) continue;
    ++taken;
    const uint8_t first = header[0];
    mixed += std::any_of(header.begin(), header.end(), [&](uint8_t x) { return x != first; }) ||
             std::any_of(block.begin(), block.end(), [&](uint8_t x) { return x != first; });
  }
  stop = true;
  writer.join();
  EXPECT_GT(taken, 0);
  EXPECT_EQ(mixed, 0) << "of " << taken;
}

// A writer killed at any moment leaves the file at its full size and no temporary file;
// one that an earlier way of writing left behind goes at the next start.
TEST_F(InstanceStatusFileTest, KilledWritersLeaveNoTemporaryFilesBehind) {
  auto temporaries = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      n += e.path().filename().string().find(".PLS.tmp") != std::string::npos;
    return n;
  };
  {
    CInstanceStatusFile own("Site", dir_.path());
    ctx_.utc = 1000;
    ASSERT_TRUE(own.WriteState(1));
    test::KillWritersAtRandom(
        200, 31,
        [&](int i) {
          ctx_.utc = 1001 + i;
          own.WriteState(1 + i % 3);
        },
        [&](int round) {
          EXPECT_LE(temporaries(), 1) << round;
          EXPECT_EQ(ReadFileBytes(own.GetPath()).size(), size_t(kStatusFileSize)) << round;
        },
        2000);
  }
  // A temporary file of an earlier run goes at the first write of the next.
  const std::string left = dir_.path() + "/AUTOSite.PLS.tmpAbC123";
  WriteFileBytes(left, "left over");
  const timespec before[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
  ::utimensat(AT_FDCWD, left.c_str(), before, 0);
  CInstanceStatusFile again("Site", dir_.path());
  EXPECT_EQ(temporaries(), 1);
  ctx_.utc = 5000;
  ASSERT_TRUE(again.WriteState(1));
  EXPECT_EQ(temporaries(), 0);
}

}  // namespace
}  // namespace dh
