#include "shell/error_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "core/language_text.h"
#include "platform/bytes.h"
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
      {3, 0, 0, "No answer"},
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
