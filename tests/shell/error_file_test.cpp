#include "shell/error_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "core/archive_file.h"
#include "core/language_text.h"
#include "core/logger_record.h"
#include "core/named_record_store.h"
#include "core/phone_book.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "shell/call_list.h"
#include "tests/core/kill_test_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

class ErrorFileTest : public test::ShellTest {
 protected:
  ErrorFileTest() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    fs::create_directories(Folder());
  }
  ~ErrorFileTest() override { SetTexts(nullptr); }

  std::string Folder() const { return dir_ / "data"; }
  std::string FilePath() const { return dir_ / "data/AUTONorth_Works.ERR"; }
  std::string Bytes() const {
    std::ifstream in(FilePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static CallEntry Entry(const std::string& id, int code, int32_t lastCall = 1000) {
    CallEntry e;
    e.LoggerId = id;
    e.ResultCode = int16_t(code);
    e.LastCallTime = lastCall;
    e.PortType = 0;
    e.BaudRate = 9600;
    return e;
  }
  static ErrorArgs Alarm(float value, int32_t time, int16_t channel) {
    ErrorArgs a;
    a.value = value;
    a.valueTime = time;
    a.channel = channel;
    a.unitId = 3;
    return a;
  }
  // Record i of the file as written.
  ErrorRecord RecordAt(size_t i) const {
    const std::string b = Bytes();
    ErrorRecord r{};
    std::memcpy(r.data(), b.data() + i * 46, 46);
    return r;
  }

  CLanguageText texts_;
  CErrorFile file_{"North Works", Folder(), nullptr};
};

TEST_F(ErrorFileTest, RecordLayoutAtTheStatedOffsets) {
  CallEntry e = Entry("A123456", 3, 0x01020304);
  e.PortType = 17;
  e.BaudRate = 19200;
  e.RetryCount = 2;
  e.LastGoodCallTime = 0x0A0B0C0D;
  e.DueTime = 0x11223344;
  EXPECT_EQ(file_.AddError(e, 5, ErrorArgs{}), 1);
  const std::string b = Bytes();
  ASSERT_EQ(b.size(), 46u);
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  EXPECT_EQ(p[0], 0);                       // live
  EXPECT_EQ(p[1], 1);                       // current
  EXPECT_EQ(GetI16(p + 2), 5);              // port slot
  EXPECT_EQ(p[4], 17);                      // port type
  EXPECT_EQ(GetI32(p + 6), 19200);          // baud
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 10)), "A123456");
  EXPECT_EQ(p[17], 0);
  EXPECT_EQ(p[18], 2);                      // retry count
  EXPECT_EQ(GetI32(p + 20), 0x01020304);    // last call
  EXPECT_EQ(GetI32(p + 24), 0x0A0B0C0D);    // last good call
  EXPECT_EQ(GetI16(p + 28), 3);             // code
  EXPECT_EQ(GetI32(p + 30), 0x11223344);    // due
}

TEST_F(ErrorFileTest, ResultZeroWritesNothing) {
  EXPECT_EQ(file_.AddError(Entry("A1", 0), 0, ErrorArgs{}), 0);
  EXPECT_FALSE(fs::exists(FilePath()));
}

TEST_F(ErrorFileTest, RepeatUpdatesInPlaceAndCountsOnce) {
  EXPECT_EQ(file_.AddError(Entry("A1", 3, 100), 1, ErrorArgs{}), 1);
  EXPECT_EQ(file_.AddError(Entry("A1", 3, 200), 4, ErrorArgs{}), 0);  // still current
  ASSERT_EQ(Bytes().size(), 46u);
  EXPECT_EQ(GetI16(RecordAt(0).data() + 2), 4);        // port of the later call
  EXPECT_EQ(ErrorLastCallTimeOf(RecordAt(0)), 200);    // schedule of the later call
  // A good call clears it (code 3 is deleted); the next failure counts again.
  EXPECT_EQ(file_.ClearLoggerErrors("A1", 0, 300), 0);
  EXPECT_EQ(file_.AddError(Entry("A1", 3, 400), 1, ErrorArgs{}), 1);
  EXPECT_EQ(Bytes().size(), 46u);  // the freed slot was reused
}

TEST_F(ErrorFileTest, ChannelAlarmsKeepTheExtremeOfTheDay) {
  struct Step {
    int code;
    float value;
    int32_t time;
    float keptValue;
    int32_t keptTime;
    size_t records;
  };
  const int32_t day = 86400 * 20000;
  const Step steps[] = {
      {58, 12.5f, day + 100, 12.5f, day + 100, 1},
      {58, 10.0f, day + 200, 12.5f, day + 100, 1},   // lower: the high is kept
      {58, 13.0f, day + 300, 13.0f, day + 300, 1},   // higher: replaces
      {58, 1.0f, day + 86400, 1.0f, day + 86400, 2}, // next day: a new record
      {57, 5.0f, day + 10, 5.0f, day + 10, 3},
      {57, 6.0f, day + 20, 5.0f, day + 10, 3},       // higher: the low is kept
      {57, 4.0f, day + 30, 4.0f, day + 30, 3},
  };
  size_t lastIndex = 0;
  for (const Step& s : steps) {
    file_.AddError(Entry("A1", s.code), 0, Alarm(s.value, s.time, 2));
    ASSERT_EQ(Bytes().size(), 46 * s.records) << s.code << " " << s.value;
    // The record of this code and day.
    for (size_t i = 0; i < s.records; ++i) {
      const ErrorRecord r = RecordAt(i);
      if (ErrorCodeOf(r) == s.code && GetI32(r.data() + 38) / 86400 == s.time / 86400) lastIndex = i;
    }
    const ErrorRecord r = RecordAt(lastIndex);
    EXPECT_FLOAT_EQ(GetF32(r.data() + 34), s.keptValue) << s.code << " " << s.value;
    EXPECT_EQ(GetI32(r.data() + 38), s.keptTime) << s.code << " " << s.value;
    EXPECT_EQ(GetI16(r.data() + 42), 2);
    EXPECT_EQ(GetI16(r.data() + 44), 3);
  }
  // Another channel is another record.
  file_.AddError(Entry("A1", 58), 0, Alarm(1.0f, day + 100, 3));
  EXPECT_EQ(Bytes().size(), 46u * 4);
}

TEST_F(ErrorFileTest, PortCodesMatchByPortWhateverTheIdentity) {
  EXPECT_EQ(file_.AddError(Entry("SMS A", 83), 3, ErrorArgs{}), 1);
  EXPECT_EQ(file_.AddError(Entry("OTHER", 83), 3, ErrorArgs{}), 0);
  EXPECT_EQ(Bytes().size(), 46u);
  EXPECT_EQ(ErrorIdentityOf(RecordAt(0)), "OTHER");
  EXPECT_EQ(file_.AddError(Entry("THIRD", 83), 4, ErrorArgs{}), 1);  // another port and logger
  EXPECT_EQ(Bytes().size(), 92u);
}

TEST_F(ErrorFileTest, GoodCallDeletesCommunicationErrorsClearsOthersLeavesAlarms) {
  file_.AddError(Entry("A1", 3, 100), 0, ErrorArgs{});
  file_.AddError(Entry("A1", 60, 100), 0, ErrorArgs{});
  file_.AddError(Entry("A1", 57, 100), 0, Alarm(1.0f, 100, 0));
  file_.AddError(Entry("A1", 1007, 100), 0, ErrorArgs{});
  file_.AddError(Entry("B2", 3, 100), 0, ErrorArgs{});
  file_.AddError(Entry("A1", 62, 500), 0, ErrorArgs{});  // same time as the good call
  EXPECT_EQ(file_.CountCurrent(), 6);

  // The good call at 500: codes 3 and 1007 go, 60 is cleared, 57 and B2 stay current, and
  // the record of the call itself (62 at 500) is cleared unless asked to keep it.
  EXPECT_EQ(file_.ClearLoggerErrors("A1", 1, 500), 3);
  const bool deleted[] = {true, false, false, true, false, false};
  const bool current[] = {false, false, true, false, true, true};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(RecordAt(i)[0] == 1, deleted[i]) << i;
    if (!deleted[i]) EXPECT_EQ(RecordAt(i)[1] == 1, current[i]) << i;
  }
  EXPECT_EQ(file_.ClearLoggerErrors("A1", 0, 500), 2);
  EXPECT_EQ(RecordAt(5)[1], 0);
}

// A record that cannot be written back stays as it was and counts as current, and the
// operator is told, once while the writes keep failing.
TEST_F(ErrorFileTest, AClearThatCannotBeWrittenIsReportedAndNotCounted) {
  file_.AddError(Entry("A1", 3, 100), 0, ErrorArgs{});   // record 0: a communication error
  file_.AddError(Entry("A1", 60, 100), 0, ErrorArgs{});  // record 1, from byte 46
  // Nothing may be written from byte 46 on: the first record can be, the second not.
  auto clearWithWritesEndingAt = [&](rlim_t limit) {
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    const rlimit cut{limit, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &cut);
    const long current = file_.ClearLoggerErrors("A1", 0, 500);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    return current;
  };
  EXPECT_EQ(clearWithWritesEndingAt(46), 1) << "the record left standing is still current";
  EXPECT_EQ(RecordAt(0)[0], 1);
  EXPECT_EQ(RecordAt(1)[1], 1);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("A1"), std::string::npos) << reports_[0];
  EXPECT_NE(reports_[0].find(".ERR"), std::string::npos) << reports_[0];
  EXPECT_EQ(clearWithWritesEndingAt(46), 1);
  EXPECT_EQ(reports_.size(), 1u) << "said once while it keeps failing";
  // Writes work again: cleared, nothing more to say; a later failure is said again.
  EXPECT_EQ(file_.ClearLoggerErrors("A1", 0, 500), 0);
  EXPECT_EQ(RecordAt(1)[1], 0);
  EXPECT_EQ(reports_.size(), 1u);
  file_.AddError(Entry("A1", 60, 600), 0, ErrorArgs{});
  EXPECT_EQ(clearWithWritesEndingAt(46), 1);
  EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(ErrorFileTest, PurgeOldAndCountCurrentDeleteAnEmptyFile) {
  file_.AddError(Entry("A1", 3, 86400 * 10), 0, ErrorArgs{});
  file_.AddError(Entry("A2", 3, 86400 * 40), 0, ErrorArgs{});
  // Cut-off 86400 * 10: the first is at it, so it goes.
  EXPECT_EQ(file_.PurgeOld(86400 * 41, 31), 1);
  EXPECT_EQ(RecordAt(0)[0], 1);
  EXPECT_EQ(file_.PurgeOld(86400 * 100, 31), 0);
  EXPECT_FALSE(fs::exists(FilePath()));

  file_.AddError(Entry("A1", 3), 0, ErrorArgs{});
  EXPECT_EQ(file_.ClearLoggerErrors("A1", 0, 9999), 0);
  EXPECT_TRUE(fs::exists(FilePath()));
  EXPECT_EQ(file_.CountCurrent(), 0);
  EXPECT_FALSE(fs::exists(FilePath()));
}

// A file that cannot be read looks as if it held no live record: whichever operation finds
// it so, the file stays as it is and the failure is told.
TEST_F(ErrorFileTest, AFileThatCannotBeReadIsKeptAndTold) {
  file_.AddError(Entry("A1", 3, 86400 * 40), 0, ErrorArgs{});
  file_.AddError(Entry("A2", 60, 86400 * 40), 0, ErrorArgs{});
  const std::string before = Bytes();
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"CountCurrent", [&] { file_.CountCurrent(); }},
      {"PurgeOld", [&] { file_.PurgeOld(86400 * 41, 31); }},
      {"Load", [&] { file_.Load(); }},
  };
  for (const auto& [name, operation] : operations) {
    const int status = test::WithFailingReads(EIO, [&, &run = operation] {
      reports_.clear();
      run();
      for (const std::string& r : reports_)
        if (r.find("could not be read") != std::string::npos && r.find(".ERR") != std::string::npos) return 0;
      return 3;
    });
    EXPECT_EQ(status, 0) << name << ": the failure is told";
    EXPECT_EQ(Bytes(), before) << name;
  }
}

// An error file far too large to be one (a huge sparse file here) is kept aside as ".bad",
// reported, and a new one started, so no access reads all of it; a folder in its place is
// reported and refused without retries.
TEST_F(ErrorFileTest, OversizedFileIsKeptAsideAndAFolderInPlaceIsReported) {
  {
    std::ofstream make(FilePath(), std::ios::binary);
  }
  fs::resize_file(FilePath(), uintmax_t(3) << 30);
  EXPECT_EQ(file_.CountCurrent(), 0);
  ASSERT_TRUE(fs::exists(FilePath() + ".bad"));
  EXPECT_EQ(fs::file_size(FilePath() + ".bad"), uintmax_t(3) << 30);
  ASSERT_FALSE(reports_.empty());
  EXPECT_NE(reports_.back().find("AUTONorth_Works.ERR.bad"), std::string::npos);
  EXPECT_EQ(file_.AddError(Entry("A1", 3), 0, ErrorArgs{}), 1);
  EXPECT_EQ(Bytes().size(), 46u);
  fs::remove(FilePath() + ".bad");

  fs::remove(FilePath());
  fs::create_directories(FilePath());
  reports_.clear();
  EXPECT_EQ(file_.AddError(Entry("A1", 3), 0, ErrorArgs{}), 0);
  EXPECT_EQ(file_.CountCurrent(), 0);
  ASSERT_EQ(reports_.size(), 1u);  // said once
  EXPECT_NE(reports_[0].find("folder"), std::string::npos);
}

TEST_F(ErrorFileTest, ClearRecordOnlyWhileUnchanged) {
  file_.AddError(Entry("A1", 3, 100), 0, ErrorArgs{});
  file_.AddError(Entry("A2", 60, 100), 0, ErrorArgs{});
  const ErrorRecord listed = RecordAt(1);
  file_.AddError(Entry("A2", 60, 200), 0, ErrorArgs{});  // changed since it was listed
  EXPECT_EQ(file_.ClearRecord(46, listed), 0);
  EXPECT_EQ(file_.ClearRecord(46, RecordAt(1)), 1);
  EXPECT_EQ(file_.ClearRecord(47, RecordAt(0)), 0);   // not a record boundary
  EXPECT_EQ(file_.ClearRecord(4600, RecordAt(0)), 0);  // past the end
  // The freed slot takes the next new record.
  file_.AddError(Entry("A3", 5), 0, ErrorArgs{});
  EXPECT_EQ(ErrorIdentityOf(RecordAt(1)), "A3");
  EXPECT_EQ(Bytes().size(), 92u);
}

TEST_F(ErrorFileTest, TornTailIsWrittenOverNotAppendedAfter) {
  file_.AddError(Entry("A1", 3), 0, ErrorArgs{});
  {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::app);
    out << std::string(20, '\x7f');
  }
  EXPECT_EQ(file_.CountCurrent(), 1);
  EXPECT_EQ(file_.AddError(Entry("A2", 4), 0, ErrorArgs{}), 1);
  ASSERT_EQ(Bytes().size(), 92u);
  EXPECT_EQ(ErrorIdentityOf(RecordAt(1)), "A2");
  EXPECT_EQ(file_.AddError(Entry("A3", 4), 0, ErrorArgs{}), 1);
  EXPECT_EQ(ErrorIdentityOf(RecordAt(2)), "A3");
}

TEST_F(ErrorFileTest, TwoProcessesAddingAtOnceLoseNothing) {
  // Real time: a writer waiting for the other's lock must really wait.
  SystemContext real;
  real.programFolder = dir_.path();
  ScopedContext inRealTime(real);
  constexpr int kEach = 40;
  auto addMany = [&](const char* prefix) {
    for (int i = 0; i < kEach; ++i) file_.AddError(Entry(prefix + std::to_string(i), 3), 0, ErrorArgs{});
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    addMany("C");
    _exit(0);
  }
  addMany("P");
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(Bytes().size(), 46u * 2 * kEach);
  EXPECT_EQ(file_.CountCurrent(), 2 * kEach);
}

TEST_F(ErrorFileTest, Texts) {
  struct Case {
    int code;
    float value;
    int16_t channel;
    const char* description;
  };
  const Case cases[] = {
      {3, 0, 0, "No reply in time"},
      {10, 0, 0, "No connection: no carrier, no dial tone, busy or no answer"},
      {70, 0, 0, "The logger's last sample is off its logging interval"},
      {57, 0, 4, "Low alarm on channel 5"},
      {89, 0, 0, "Alarm outside the time window on channel 1"},
      {88, 3.7f, 0, "3 times a message was read again from the modem"},
      // A count read from a damaged file: no value, or far out of range.
      {88, std::numeric_limits<float>::quiet_NaN(), 0, "0 times a message was read again from the modem"},
      {88, 1e30f, 0, "2147483647 times a message was read again from the modem"},
      {1007, 0, 0, "Logger error 7"},
      {59, 0, 0, "Unknown error"},
  };
  for (const Case& c : cases) {
    ErrorRecord r{};
    PutI16(r.data() + 28, int16_t(c.code));
    PutF32(r.data() + 34, c.value);
    PutI16(r.data() + 42, c.channel);
    EXPECT_EQ(CErrorFile::GetDescription(r), c.description) << c.code;
  }
  EXPECT_EQ(CErrorFile::FormatErrorTime(0, 0), "--/--/--  --:--:--");
  EXPECT_EQ(CErrorFile::FormatErrorTime(86400 + 3661, 0), "02/01/70  01:01:01");
  // A value far beyond 70 characters keeps every digit.
  const std::string big = CErrorFile::FormatErrorValue(3.0e38f, 0x8000);
  EXPECT_GT(big.size(), 39u);
  EXPECT_EQ(big.substr(big.size() - 7), ".000000");
}

TEST_F(ErrorFileTest, LoadListsLiveRecordsWithFixedModels) {
  file_.AddError(Entry("A1", 83), 2, ErrorArgs{});
  file_.AddError(Entry("HANDSET", 60), 0, ErrorArgs{});
  file_.AddError(Entry("KLT 1", 76), 0, ErrorArgs{});
  file_.AddError(Entry("ZZ99", 3), 0, ErrorArgs{});
  file_.AddError(Entry("A1", 3), 0, ErrorArgs{});
  ASSERT_EQ(file_.ClearRecord(46 * 4, RecordAt(4)), 1);
  EXPECT_EQ(file_.Load(), 4);
  const auto& n = file_.Nodes();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].modelCode, 112);
  EXPECT_EQ(n[0].image, 73);
  EXPECT_EQ(n[1].modelCode, 146);
  EXPECT_EQ(n[2].modelCode, 112);
  EXPECT_EQ(n[3].modelCode, 1);
  EXPECT_EQ(n[3].name, "Unknown logger");
  EXPECT_EQ(n[3].offset, 46 * 3);
}

}  // namespace
}  // namespace dh

namespace dh {
namespace {

// A logger whose alarm contacts ask for SMS messages and alarm files, a phone book, and
// the main call list the messages are queued on.
class ForwardAlarmTest : public ErrorFileTest {
 protected:
  ForwardAlarmTest() : list_(Folder(), &run_, nullptr, channelPtrs_.data()) {
    InstallLoggerDbHeaderReader();
    Record().SetU8(cfg::kDateOrder, 0);
    Record().SetText(FieldPos(95), 129, dir_ / "codes");
    Record().SetText(FieldPos(94), 129, dir_ / "reports");
    fs::create_directories(dir_ / "codes");
    fs::create_directories(dir_ / "reports");
    file_.SetAlarmCallList(&list_);

    CNamedRecordStore store(Folder(), kLoggerDbStem);
    EXPECT_EQ(store.Create(4, 3), kRecordOk);
    CLoggerRecord rec;
    rec.SetText(lrec::kIdentity, 7, "A123456");
    rec.SetText(lrec::kSiteName, lrec::kSiteNameWidth, "North");
    rec.SetText(lrec::UnitAt(1), lrec::kUnitNameWidth, "m3/h");
    rec.SetI16(lrec::UnitAt(1) + lrec::kUnitId, 150);  // the logger's own unit
    rec.SetText(lrec::ChannelNameAt(1), lrec::kChannelNameSize, "Inlet");
    struct Contact {
      uint8_t sms;
      uint16_t book;
      uint8_t third, format, file;
    };
    const Contact contacts[] = {
        {1, 3, 0, 1, 1},    // SMS to entry 3, a code-line file
        {0, 0, 0, 0, 1},    // a report file only
        {0, 5, 0, 1, 0},    // asks for nothing
        {1, 250, 0, 0, 0},  // no such phone-book entry
        {1, 4, 0, 0, 0},    // an entry without a number
    };
    for (size_t c = 0; c < std::size(contacts); ++c) {
      const size_t at = lrec::kEntries24 + lrec::kEntry24Size * c;
      rec.SetU8(at, contacts[c].sms);
      rec.SetU16(at + 1, contacts[c].book);
      rec.SetU8(at + 3, contacts[c].third);
      rec.SetU8(at + 4, contacts[c].format);
      rec.SetU8(at + 5, contacts[c].file);
    }
    CRecordDb db;
    db.OpenLoggerDb(Folder(), false);
    EXPECT_EQ(db.WriteLoggerRecord(rec.data(), "A123456", "logger", true), kRecordOk);
    db.Close();

    std::vector<uint8_t> entries(200 * 90, 0);
    std::memcpy(&entries[3 * 90 + 30], "+447700900123", 13);
    std::memcpy(&entries[4 * 90], "Nobody", 6);
    CArchiveFile book;
    EXPECT_EQ(book.WriteBlock(Folder() + "/kxphoneb.ook", kTagPhoneBook, 0, entries.data(), uint32_t(entries.size()), 1,
                              true),
              1);
  }
  static std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }

  RunSettings run_;
  std::array<ICommsChannel*, 32> channelPtrs_{};
  CDialhomeCallList list_;
};

TEST_F(ForwardAlarmTest, ChannelAlarmGoesToEachContactAsItAsks) {
  // 2 January 2024 03:04:05.
  EXPECT_EQ(file_.AddError(Entry("A123456", 58), 0, Alarm(12.5f, 1704164645, 1)), 1);

  // One SMS, to the one contact with a number, with the alarm's one-line text.
  ASSERT_EQ(list_.ActiveJobs().size(), 1u);
  const CallEntry& sms = *list_.ActiveJobs().front();
  EXPECT_EQ(sms.JobType, 10);
  EXPECT_EQ(sms.SmsText, "A12 3456 = 2");
  // A code-line file and a report file, each in its format's folder.
  EXPECT_EQ(FilesIn(dir_ / "codes"), std::vector<std::string>{"A123456-2-240102-030405.txt"});
  ASSERT_EQ(FilesIn(dir_ / "reports"), std::vector<std::string>{"A123456-2-240102-030405.txt"});
  EXPECT_EQ(test::ReadFileBytes(dir_ / "codes/A123456-2-240102-030405.txt"), "A12 3456 = 2");
  const std::string report = test::ReadFileBytes(dir_ / "reports/A123456-2-240102-030405.txt");
  EXPECT_NE(report.find("02/01/24  03:04:05"), std::string::npos) << report;
  EXPECT_NE(report.find("2:  m3/h : Inlet"), std::string::npos) << report;
  EXPECT_NE(report.find("High alarm on channel 2"), std::string::npos) << report;
}

TEST_F(ForwardAlarmTest, UnknownLoggerOrAChannelOutsideTheRecordSendsSafely) {
  file_.AddError(Entry("ZZ99999", 3), 0, ErrorArgs{});
  EXPECT_TRUE(list_.ActiveJobs().empty());
  EXPECT_TRUE(FilesIn(dir_ / "codes").empty());

  // A channel number no logger has: the alarm still goes out, without unit or channel text.
  file_.AddError(Entry("A123456", 57), 0, Alarm(1.0f, 1704164645, 4000));
  ASSERT_EQ(list_.ActiveJobs().size(), 1u);
  const std::string report = test::ReadFileBytes(dir_ / "reports/A123456-4001-240102-030405.txt");
  EXPECT_NE(report.find("Channel 4001:   : \r\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace dh
