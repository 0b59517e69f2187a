/*
 * Pins the exact bytes of the CSV event log and what a purge does to it. Each test builds a log in
 * the fixture's folder, writes events through WriteEventLogLine or plants a ready-made file, and
 * compares the whole file afterwards. The fixture's fixed clock makes every new stamp 1700000000,
 * so both the expected lines and the purge cut-off are constants.
 */
#include "shell/event_log.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

class EventLogTest : public test::ShellTest {
 protected:
  EventLogTest() {
    ctx_.utc = 1700000000;  // 14/11/23 22:13:20 in the program clock
    // Order 0 puts the day first, which the expected "14/11/23" relies on.
    Record().SetU8(cfg::kDateOrder, 0);
  }
};

TEST_F(EventLogTest, LinesByteForByte) {
  struct Case {
    int port, kind;
    std::string text;
    int count;
    std::string line;
  };
  const std::string at = "1700000000,14/11/23,22:13:20,";
  // The port counts from zero and prints one higher in two digits, so 3 gives COM04 and -1 gives
  // COM00. Startup and shutdown drop their text, and kind 8 adds the count as a further field.
  const Case cases[] = {
      {-1, 1, "ignored", 0, at + "COM00,Dialhome Startup\r\n"},
      {-1, 2, "", 0, at + "COM00,Dialhome Shutdown\r\n"},
      {3, 4, "file1.txt", 0, at + "COM04,Write SMS to FTP Upload File,file1.txt\r\n"},
      {0, 5, "up.sms", 0, at + "COM01,Upload Message File To FTP,up.sms\r\n"},
      {0, 6, "ftp.example", 0, at + "COM01,FTP Connection Error,ftp.example\r\n"},
      {1, 7, "1234001", 0, at + "COM02,Database Transducer Update,1234001\r\n"},
      {2, 8, "+4477", 12, at + "COM03,FTP2 Unknown Number,+4477,12 messages\r\n"},
      {31, 9, "1234001 ch 3", 0, at + "COM32,Confirm New Channel - Header Exists,1234001 ch 3\r\n"},
      {31, 10, "x", 0, at + "COM32,Confirm New Channel - Data Exists,x\r\n"},
      // A text from outside cannot start a line of its own.
      {0, 7, "a\r\n1,forged\tline", 0, at + "COM01,Database Transducer Update,a  1,forged line\r\n"},
  };
  CEventLog log(dir_.path(), "Site");
  // All cases go to one log and are compared once at the end, which also shows that each event is
  // appended after the earlier ones.
  std::string expected;
  for (const Case& c : cases) {
    WriteEventLogLine(&log, c.port, c.kind, c.text, c.count);
    expected += c.line;
  }
  EXPECT_EQ(ReadFileBytes(log.Path()), expected);
}

TEST_F(EventLogTest, FileNamedAfterTheSiteAndCreatedByTheFirstEvent) {
  CEventLog log(dir_.path(), "North Works");
  EXPECT_EQ(log.Path(), dir_.path() + "/DialhomeLog_North_Works.csv");
  // Building the log object and asking for its path must not create the file.
  EXPECT_FALSE(std::filesystem::exists(log.Path()));
  WriteEventLogLine(&log, -1, kEventStartup);
  EXPECT_TRUE(std::filesystem::exists(log.Path()));
  WriteEventLogLine(nullptr, -1, kEventStartup);  // no log: nothing happens
}

TEST_F(EventLogTest, LongTextIsCutToTheLineLimit) {
  CEventLog log(dir_.path(), "Site");
  WriteEventLogLine(&log, 0, kEventUploadToFtp, std::string(2000, 'x'));
  const std::string b = ReadFileBytes(log.Path());
  // The limit of 1000 bytes includes the line end: 998 bytes of content, then CR LF. The cut must
  // not take the line end, or the next event would run on in the same line.
  ASSERT_EQ(b.size(), 1000u);
  EXPECT_EQ(b.substr(998), "\r\n");
  EXPECT_EQ(b.find('\n'), 999u);
}

TEST_F(EventLogTest, PurgeKeepsFourteenDaysLessOneSecond) {
  CEventLog log(dir_.path(), "Site");
  // Fourteen days are 1,209,600 seconds, and a line exactly that old already goes.
  const std::string kept = "1698790401,31/10/23,22:13:21,COM01,kept\r\n";  // now - 1,209,599
  WriteFileBytes(log.Path(), "1698790400,31/10/23,22:13:20,COM01,dropped\r\n"  // now - 1,209,600
                                 + kept +
                                 "no stamp here\r\n"
                                 "\r\n"
                                 "-5,negative\r\n"
                                 "1699999999,late\r\n");
  ASSERT_TRUE(log.Purge());
  // Lines that do not start with a positive stamp are dropped too, and the purge logs itself last.
  EXPECT_EQ(ReadFileBytes(log.Path()),
            kept + "1699999999,late\r\n" + "1700000000,14/11/23,22:13:20,COM01,Purge Log\r\n");
  EXPECT_FALSE(std::filesystem::exists(log.Path() + "purge"));
}

TEST_F(EventLogTest, PurgeCopiesLongLinesWhole) {
  CEventLog log(dir_.path(), "Site");
  // Far longer than an event line may be when written. Copied in pieces, the later pieces would
  // have no stamp of their own to be judged by.
  const std::string longLine = "1699999000," + std::string(20000, 'y') + "\r\n";
  const std::string oldLong = "1000," + std::string(20000, 'z') + "\r\n";
  WriteFileBytes(log.Path(), oldLong + longLine);
  ASSERT_TRUE(log.Purge());
  EXPECT_EQ(ReadFileBytes(log.Path()), longLine + "1700000000,14/11/23,22:13:20,COM01,Purge Log\r\n");
}

TEST_F(EventLogTest, LeftoverTemporaryFromAnEarlierPurgeIsReplaced) {
  CEventLog log(dir_.path(), "Site");
  // The stale line's stamp is recent enough to survive a purge, so its absence shows that the
  // leftover was replaced, not appended to and filtered.
  WriteFileBytes(log.Path() + "purge", "1699999999,stale copy\r\n");
  WriteFileBytes(log.Path(), "1699999998,real\r\n");
  ASSERT_TRUE(log.Purge());
  EXPECT_EQ(ReadFileBytes(log.Path()), "1699999998,real\r\n1700000000,14/11/23,22:13:20,COM01,Purge Log\r\n");
}

TEST_F(EventLogTest, PurgeThatCannotWriteItsCopyKeepsEveryLine) {
  CEventLog log(dir_.path(), "Site");
  WriteFileBytes(log.Path(), "1000,old\r\n1699999998,new\r\n");
  // A folder where the copy would go (and that cannot be deleted as a file).
  std::filesystem::create_directories(log.Path() + "purge/inside");
  // Even the expired line stays when the purge fails, and the purge line is still added to the
  // log.
  EXPECT_FALSE(log.Purge());
  EXPECT_EQ(ReadFileBytes(log.Path()), "1000,old\r\n1699999998,new\r\n1700000000,14/11/23,22:13:20,COM01,Purge Log\r\n");
}

// A purge killed at any moment leaves either the whole log or the purged one.
TEST_F(EventLogTest, KilledPurgeLosesNoLine) {
  CEventLog log(dir_.path(), "Site");
  std::ostringstream original;
  std::vector<std::string> recent;
  for (int i = 0; i < 20000; ++i) {
    // Even lines are stamped from 1000 and must go; odd ones, such as 1699000001 for i = 1, are
    // within the fourteen days and must stay.
    const bool old = i % 2 == 0;
    const std::string line = std::to_string(old ? 1000 + i : 1699000000 + i) + ",line " + std::to_string(i) + "\r\n";
    original << line;
    if (!old) recent.push_back(line);
  }
  const std::string purgeLine = "1700000000,14/11/23,22:13:20,COM01,Purge Log\r\n";
  // The spread of delays aims the kill at different stages of the purge. Only the log is rewritten
  // each round, so a copy left by one killed purge is still there for the next.
  for (int delayUs : {0, 200, 1000, 3000, 10000, 30000}) {
    WriteFileBytes(log.Path(), original.str());
    const pid_t child = fork();
    // This must stop the test before the kill below: a pid of -1 would send SIGKILL to every
    // process the user may signal.
    ASSERT_GE(child, 0);
    if (child == 0) {
      log.Purge();
      // Leaves without running the test runner's exit handlers or the fixture's destructor a
      // second time in the child.
      _exit(0);
    }
    usleep(useconds_t(delayUs));
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so nothing changes the log while it is read. The
    // status is not checked, since with a long delay the child may have finished first.
    waitpid(child, &status, 0);
    const std::string after = ReadFileBytes(log.Path());
    // The purged content counts only with its purge line, so that line must already be there when
    // the new content takes the log's place.
    const bool whole = after == original.str() || after == original.str() + purgeLine;
    std::string purged;
    for (const auto& l : recent) purged += l;
    purged += purgeLine;
    EXPECT_TRUE(whole || after == purged) << "killed after " << delayUs << " us, size " << after.size();
  }
}

}  // namespace
}  // namespace dh
