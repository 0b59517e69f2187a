// What a message file's name says, and the size guard on message files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "messages/message_sources.h"
#include "tests/test_util.h"

namespace dh {
namespace {

TEST(MessageFileName, TimeAndKindFromTheName) {
  // The twelve digits are read in pairs, year first: 190510123456 gives 19, 5, 10, 12, 34, 56. The
  // GPRS mark comes from an FTP2 or SecFTP2 prefix in either case. Dates are checked against the
  // calendar, so 29 February passes for 2020 but not for 2019.
  struct Case {
    const char* name;
    bool taken;
    bool gprs;
    std::array<uint8_t, 6> time;
  } cases[] = {
      {"FTP2UNIT7_190510123456.txt", true, true, {19, 5, 10, 12, 34, 56}},
      {"secftp2unit7_190510123456.txt", true, true, {19, 5, 10, 12, 34, 56}},
      {"DATA_190510123456.txt", true, false, {19, 5, 10, 12, 34, 56}},
      {"x_200229000000.txt", true, false, {20, 2, 29, 0, 0, 0}},
      {"note.txt", false, false, {}},
      {"a_190510123456", false, false, {}},        // nothing after the time
      {"a_19051012345x.txt", false, false, {}},    // not twelve digits
      {"a_191310123456.txt", false, false, {}},    // month 13
      {"a_190229123456.txt", false, false, {}},    // 29 February 2019
      {"a_190510246000.txt", false, false, {}},    // hour 24
      {"FTP2_UNIT7_190510123456.txt", false, false, {}},  // the first '_' comes before the time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = ReadMessageFileName(c.name);
    // Stops the test on a mismatch, so the fields below are read only from a name that was taken.
    ASSERT_EQ(n.has_value(), c.taken);
    if (!n) continue;
    EXPECT_EQ(n->gprs, c.gprs);
    EXPECT_EQ(n->time, c.time);
  }
}

TEST(MessageFileName, SizeGuardReadsTheWholeSize) {
  test::TempDir dir;
  // 25,000,000 bytes is the largest size let through. The last case, 4,294,967,297 bytes, would
  // look like 1 byte if the size were cut to 32 bits.
  struct Case {
    int64_t size;
    bool tooLarge;
  } cases[] = {{0, false}, {25'000'000, false}, {25'000'001, true}, {(int64_t(1) << 32) + 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = dir / "m.sms";
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so the case above 4 GiB takes next to no disk space.
    ASSERT_EQ(::ftruncate(fd, c.size), 0);  // sparse
    ::close(fd);
    EXPECT_EQ(IsFileTooLarge(path), c.tooLarge);
  }
  // A file that is not there does not count as too large.
  EXPECT_FALSE(IsFileTooLarge(dir / "missing.sms"));
}

}  // namespace
}  // namespace dh
