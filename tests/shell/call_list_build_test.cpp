/*
 * Checks how a CCallList is filled from the logger database and how schedule state travels to and
 * from the 16-byte .acl files. LoggerFixture supplies the raw bytes of a record, the test class
 * stores them with Put and a state file with PutState, and a list made on the same data folder
 * then reads both. The shared context ctx_ supplies the clock and a pump callback, so a test can
 * fix the time or run code in the middle of a build. Configuration, records and state files have
 * to be in place before the call that reads them.
 */
#include <filesystem>

#include "core/archive_file.h"
#include "core/named_record_store.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "shell/call_list.h"
#include "core/retry_bound.h"
#include "platform/unattended.h"
#include "shell/event_log.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

constexpr int64_t kMidnight = 1704844800;  // 10 January 2024 00:00
// Seconds in an hour, so kMidnight + 8 * H + 1800 reads as 08:30.
constexpr int64_t H = 3600;

// A logger record with the fields the list reads, at the offsets of the record layout.
struct LoggerFixture {
  std::string id = "1234001";
  std::string name = "Reservoir";
  uint8_t model = 20;
  uint8_t baudCode = 4;
  int8_t connection = 1;
  std::string phone = "01632960001";
  uint8_t dialOption = 0;
  uint8_t autoCalling = 1;
  int32_t base = 0;
  int32_t interval = 3600;
  std::string dataNumber;
  std::string owner = "Own";
  std::string sms;

  // Lays the fields into a zeroed buffer of the full record size. Texts are copied without a
  // terminator or a length check, so the zero behind them comes from the empty buffer: the id
  // starts at 1 and the name at 9, which leaves room for 7 id characters and one zero. A longer
  // text would run into the next field.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> r(12476, 0);
    auto text = [&r](size_t at, const std::string& s) { std::copy(s.begin(), s.end(), r.begin() + long(at)); };
    r[0] = model;
    text(1, id);
    text(9, name);
    r[60] = baudCode;
    r[61] = uint8_t(connection);
    text(78, phone);
    r[109] = dialOption;
    r[110] = autoCalling;
    PutI32(&r[112], uint32_t(base));
    PutI32(&r[116], uint32_t(interval));
    text(316, dataNumber);
    text(5584, owner);
    text(12418, sms);
    return r;
  }
};

// Gives each test a fresh, empty logger database and the site identity "Own". That is also the
// default owner in LoggerFixture, so a record lands in the main list unless the test changes its
// owner.
class CallListBuildTest : public test::ShellTest {
 protected:
  CallListBuildTest() {
    data_ = config_->GetDataFolder();
    // The folder has to exist before the store creates its files in it.
    fs::create_directories(data_);
    Record().SetText(cfg::kSiteIdentity, 20, "Own");
    ctx_.utc = kMidnight + 8 * H + 30 * 60;  // 08:30
    CNamedRecordStore store(data_, kLoggerDbStem);
    // A failed ASSERT returns from the function, which a constructor does not allow, hence EXPECT
    // here.
    EXPECT_EQ(store.Create(4, 3), kRecordOk);
  }
  // Opens the database anew for each record, so nothing stays open between a write and the list's
  // next read. A failed ASSERT leaves just this helper; the calling test runs on.
  void Put(const LoggerFixture& f) {
    CRecordDb db;
    db.OpenLoggerDb(data_, false);
    ASSERT_EQ(db.WriteLoggerRecord(f.Bytes().data(), f.id, f.name, true), kRecordOk);
  }
  // The first four characters of the id name the group folder: "1234001" gives
  // R1234___/R1234001/R1234001.acl below the data folder.
  std::string AclPath(const std::string& id) { return data_ + "/R" + id.substr(0, 4) + "___/R" + id + "/R" + id + ".acl"; }
  void PutState(const std::string& id, const std::string& bytes) {
    fs::create_directories(fs::path(AclPath(id)).parent_path());
    WriteFileBytes(AclPath(id), bytes);
  }
  // Builds a state file: retry count at 0, a spare byte at 1, last call at 2, last good call at 6,
  // result at 10 and due time at 12. The spare byte is 0x5A so that a test can tell a value read
  // from the file from one that was there before.
  static std::string State(int8_t retry, int32_t last, int32_t good, int16_t result, int32_t due) {
    uint8_t b[16];
    b[0] = uint8_t(retry);
    b[1] = 0x5A;
    PutI32(b + 2, uint32_t(last));
    PutI32(b + 6, uint32_t(good));
    PutI16(b + 10, uint16_t(result));
    PutI32(b + 12, uint32_t(due));
    // The length is given because the bytes contain zeros, which would end the string early.
    return std::string(reinterpret_cast<char*>(b), 16);
  }

  std::string data_;
  RunSettings run_;
};

// Records of the database that cannot be read are left out of the list, and every load
// says so in the event log (the operator is told once, by the database itself).
TEST_F(CallListBuildTest, UnreadableRecordsGoIntoTheEventLogAtEveryLoad) {
  for (const char* id : {"1234001", "1234002", "1234003", "1234004"}) {
    LoggerFixture f;
    f.id = id;
    Put(f);
  }
  const std::string data = ReadFileBytes(data_ + "/loggerdb.000");
  // Cutting the file in half loses the records at its end, among them 1234004, which was written
  // last.
  WriteFileBytes(data_ + "/loggerdb.000", data.substr(0, data.size() / 2));
  CEventLog log(dir_.path(), "Own");
  SetEventLog(&log);
  CCallList list(data_, &run_, nullptr);
  for (int load = 1; load <= 2; ++load) {
    // Damage does not fail the build: it still returns 1, with a shorter list.
    ASSERT_EQ(list.BuildFromDatabase(false), 1);
    EXPECT_LT(list.MainList().size(), 4u);
    const std::string events = ReadFileBytes(log.Path());
    size_t lines = 0;
    // Stepping on by one after a match keeps find from returning the same place for ever. The log
    // grows, so the count has to equal the number of loads so far: 1, then 2.
    for (size_t at = 0; (at = events.find("Logger Database Damaged,", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, size_t(load)) << events;
    EXPECT_NE(events.find("1234004"), std::string::npos) << events;
  }
  EXPECT_EQ(reports_.size(), 1u);
  // The log is a local object, so the global pointer to it has to be cleared before the test ends.
  SetEventLog(nullptr);
}

TEST_F(CallListBuildTest, EmptyDatabaseGivesAnEmptyListAndTakesTheStamp) {
  CCallList list(data_, &run_, nullptr);
  // -1 is the stamp of a list that has not been built yet.
  EXPECT_EQ(list.GetChangeStamp(), -1);
  EXPECT_EQ(list.BuildFromDatabase(true), 1);
  EXPECT_TRUE(list.MainList().empty());
  EXPECT_TRUE(list.ForeignList().empty());
  // The own site is entered even when no logger belongs to it, which keeps index 0 reserved for
  // it.
  EXPECT_EQ(list.SiteList(), std::vector<std::string>{"Own"});
  EXPECT_NE(list.GetChangeStamp(), -1);
  EXPECT_EQ(list.IsDatabaseChanged(), 0);
  // Two writes within the same second are both seen.
  Put(LoggerFixture{});
  // The writes can fall in the same second as the build before them, so a stamp that rested on
  // whole seconds alone would miss them.
  EXPECT_EQ(list.IsDatabaseChanged(), 1);
  list.BuildFromDatabase(true);
  EXPECT_EQ(list.IsDatabaseChanged(), 0);
  LoggerFixture second;
  second.id = "1234002";
  Put(second);
  EXPECT_EQ(list.IsDatabaseChanged(), 1);
}

TEST_F(CallListBuildTest, ScheduleStateFromTheFile) {
  const int32_t ten = int32_t(kMidnight + 10 * H);
  struct Case {
    const char* what;
    std::string file;  // empty: no file
    int32_t base, interval;
    uint8_t calling;
    int64_t now;
    int32_t due;
    int8_t retry;
  };
  // The due time read is fitted to the slots base + n * interval. A future one is pulled in to the
  // first slot not before now: 10:00 read at 08:30 becomes 09:00, and at 08:00 sharp it becomes
  // 08:00 itself. A past one stays, so a missed call is still made. A base later than now or than
  // the stored time wins, and a pending retry (count above 0) leaves the time alone. A count of -1
  // means due at once when active, but is kept on standby (calling 255). A 15-byte file counts as
  // no file.
  const Case cases[] = {
      {"due 10:00 read at 08:30", State(0, 1, 2, 3, ten), int32_t(kMidnight), 3600, 1, kMidnight + 8 * H + 1800,
       int32_t(kMidnight + 9 * H), 0},
      {"due 10:00 read at 10:30 stays overdue", State(0, 1, 2, 3, ten), int32_t(kMidnight), 3600, 1,
       kMidnight + 10 * H + 1800, ten, 0},
      {"read exactly on a slot", State(0, 1, 2, 3, ten), int32_t(kMidnight), 3600, 1, kMidnight + 8 * H,
       int32_t(kMidnight + 8 * H), 0},
      {"retry pending keeps a far due time", State(2, 1, 2, 3, ten + 30 * 86400), int32_t(kMidnight), 3600, 1,
       kMidnight + 8 * H, ten + 30 * 86400, 2},
      {"fresh start on standby keeps the mark", State(-1, 1, 2, 3, ten), int32_t(kMidnight), 3600, 255,
       kMidnight + 8 * H + 1800, int32_t(kMidnight + 9 * H), -1},
      {"fresh start while active is due now", State(-1, 1, 2, 3, ten), int32_t(kMidnight), 3600, 1,
       kMidnight + 8 * H + 1800, int32_t(kMidnight + 8 * H + 1800), 0},
      {"base after now", State(0, 1, 2, 3, ten), int32_t(kMidnight + 9 * H), 3600, 1, kMidnight + 8 * H,
       int32_t(kMidnight + 9 * H), 0},
      {"base after the stored due time", State(0, 1, 2, 3, ten), ten + 1, 3600, 1, kMidnight + 8 * H, ten + 1, 0},
      {"short file", State(0, 1, 2, 3, ten).substr(0, 15), int32_t(kMidnight), 3600, 1, kMidnight, int32_t(kMidnight), 0},
      {"no file", "", int32_t(kMidnight + 5), 3600, 1, kMidnight, int32_t(kMidnight + 5), 0},
      {"no interval counts as a day", State(0, 1, 2, 3, ten + 86400), int32_t(kMidnight - 86400), 0, 1,
       kMidnight + 8 * H, int32_t(kMidnight + 86400), 0},
  };
  for (const Case& c : cases) {
    // Removes the state file of the previous case, which the "no file" case would otherwise read.
    fs::remove_all(data_ + "/R1234___");
    if (!c.file.empty()) PutState("1234001", c.file);
    // The list is given the address of run_, so the mode is set before the state is read.
    run_.calling = c.calling;
    CCallList list(data_, &run_, nullptr);
    CallEntry e;
    InitEntry(e);
    e.LoggerId = "1234001";
    e.LoggerFolder = data_ + "/R1234___/R1234001";
    e.BaseTime = c.base;
    e.Interval = c.interval;
    // A marker that differs from the 0x5A in the files: still 9 afterwards means that nothing was
    // loaded.
    e.ScheduleSpare = 9;
    list.ReadCallState(e, c.now, true);
    EXPECT_EQ(e.DueTime, c.due) << c.what;
    EXPECT_EQ(e.RetryCount, c.retry) << c.what;
    // The stored fields are taken over just from a complete file.
    if (c.file.size() == 16) {
      EXPECT_EQ(e.LastCallTime, 1) << c.what;
      EXPECT_EQ(e.LastGoodCallTime, 2) << c.what;
      EXPECT_EQ(e.ResultCode, 3) << c.what;
      EXPECT_EQ(e.ScheduleSpare, 0x5A) << c.what;
    } else if (c.file.empty()) {
      EXPECT_EQ(e.ScheduleSpare, 9) << c.what;
    }
  }
}

TEST_F(CallListBuildTest, EntriesFromRecords) {
  PutState("1234001", State(0, 100, 200, 7, int32_t(kMidnight + 9 * H)));
  LoggerFixture a;
  a.model = 10;  // calls in by itself, also called
  a.connection = 0;
  a.sms = "07700900100";
  a.dataNumber = "0161";
  a.dialOption = 3;
  Put(a);
  // The setup file says the logger calls in daily.
  CArchiveFile setup;
  const uint8_t daily[4] = {1, 0, 0, 0};
  // PutState has already made this folder. The second logger gets no such file, and its
  // DailyCallInExpected is 0 below.
  ASSERT_EQ(setup.WriteBlock(data_ + "/R1234___/R1234001/R1234001.rdo", 80, 255, daily, 1, 4, false), 1);

  LoggerFixture b;
  b.id = "5678002";
  b.model = 112;
  // Connection 7 has no say here: the model alone leads to port type 2.
  b.connection = 7;
  b.autoCalling = 0;
  b.interval = 0;
  Put(b);

  CCallList list(data_, &run_, nullptr);
  ASSERT_EQ(list.BuildFromDatabase(true), 1);
  ASSERT_EQ(list.MainList().size(), 2u);
  // The reference points into the list's own entry and holds until the list is rebuilt or cleared.
  const CallEntry& ea = *CCallList::FindEntryById(list.MainList(), "1234001");
  EXPECT_EQ(ea.LoggerName, "Reservoir");
  EXPECT_EQ(ea.LoggerFolder, data_ + "/R1234___/R1234001");
  EXPECT_EQ(ea.CallInClass, 2);
  EXPECT_EQ(ea.PortType, 0);
  EXPECT_EQ(ea.DailyCallInExpected, 1);
  EXPECT_EQ(ea.ScheduledCalling, 1);
  // Baud code 4 stands for 9600.
  EXPECT_EQ(ea.BaudRate, 9600);
  EXPECT_EQ(ea.FrameType, 1);
  EXPECT_EQ(ea.SmsNumber, "07700900100");
  EXPECT_EQ(ea.DataNumber, "0161");
  EXPECT_EQ(ea.DialOption, 3);
  EXPECT_EQ(ea.Interval, 3600);
  EXPECT_EQ(ea.LastGoodCallTime, 200);
  // Base 0 with an interval of 3600 puts the slots on whole hours. At 08:30 the next one is 09:00,
  // which is also the stored time, so it comes through unchanged.
  EXPECT_EQ(ea.DueTime, kMidnight + 9 * H);

  const CallEntry& eb = *CCallList::FindEntryById(list.MainList(), "5678002");
  EXPECT_EQ(eb.CallInClass, 0);
  EXPECT_EQ(eb.ScheduledCalling, 0);
  EXPECT_EQ(eb.PortType, 2);
  EXPECT_EQ(eb.FrameType, 0);
  // The record's interval is 0, which is stored as a day so that later slot arithmetic has a
  // usable divisor.
  EXPECT_EQ(eb.Interval, 86400);
  EXPECT_EQ(eb.SmsNumber, "01632960001");  // no SMS number: the telephone number
  EXPECT_EQ(eb.DailyCallInExpected, 0);
}

// One logger is stored for each row, then a single build classifies them all. For models 20 and 64
// the connection picks the port type, and the same connection gives different types: connection 0
// gives 0 for model 20 but 11 for model 64. Models 96 to 99, 113 and 128 have a type of their own.
TEST_F(CallListBuildTest, PortTypeAndCallInClassFromModelAndConnection) {
  struct Case {
    uint8_t model;
    int8_t connection;
    uint8_t autoCalling;
    uint8_t portType;
    int callInClass;
  };
  const Case cases[] = {
      {64, 0, 0, 11, 0}, {20, 0, 0, 0, 0},   {64, 2, 0, 12, 0}, {20, 2, 0, 8, 0},  {20, 3, 0, 9, 0},
      {20, 5, 0, 17, 0}, {64, 1, 0, 13, 0},  {96, 4, 0, 3, 0},  {97, -1, 0, 4, 0}, {98, 1, 0, 5, 0},
      {99, 1, 0, 7, 0},  {113, 1, 0, 2, 0},  {128, 1, 0, 6, 0}, {20, 1, 0, 1, 0},  {50, 1, 1, 1, 2},
      {65, 1, 0, 1, 1},  {12, 1, 1, 1, 4},   {72, 1, 0, 1, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    LoggerFixture f;
    // Counting from 100 keeps the ids at seven characters, 9000100 to 9000117, which is what fits
    // before the name in the record.
    f.id = "9000" + std::to_string(100 + n++);
    f.model = c.model;
    f.connection = c.connection;
    f.autoCalling = c.autoCalling;
    Put(f);
  }
  CCallList list(data_, &run_, nullptr);
  ASSERT_EQ(list.BuildFromDatabase(false), 1);
  // Starting again at 0 makes the second loop produce the same ids in the same order.
  n = 0;
  for (const Case& c : cases) {
    const std::string id = "9000" + std::to_string(100 + n++);
    const CallEntry* e = CCallList::FindEntryById(list.MainList(), id);
    ASSERT_NE(e, nullptr) << id;
    EXPECT_EQ(e->PortType, c.portType) << "model " << int(c.model) << " connection " << int(c.connection);
    EXPECT_EQ(e->CallInClass, c.callInClass) << "model " << int(c.model);
  }
}

TEST_F(CallListBuildTest, ForeignLoggersShareTheirSiteIndex) {
  const char* owners[][2] = {{"1000001", "Own"}, {"2000001", "East"}, {"2000002", "West"}, {"2000003", "East"}};
  for (auto& o : owners) {
    LoggerFixture f;
    f.id = o[0];
    f.owner = o[1];
    Put(f);
  }
  CCallList list(data_, &run_, nullptr);
  ASSERT_EQ(list.BuildFromDatabase(false), 1);
  EXPECT_EQ(list.MainList().size(), 1u);
  // Sites are listed in the order in which they first appear, behind the own site. The second
  // "East" logger adds no entry and shares index 1.
  EXPECT_EQ(list.SiteList(), (std::vector<std::string>{"Own", "East", "West"}));
  EXPECT_EQ(CCallList::FindEntryById(list.ForeignList(), "2000001")->SiteIndex, 1);
  EXPECT_EQ(CCallList::FindEntryById(list.ForeignList(), "2000002")->SiteIndex, 2);
  EXPECT_EQ(CCallList::FindEntryById(list.ForeignList(), "2000003")->SiteIndex, 1);
}

TEST_F(CallListBuildTest, TelemetryMapNumberReplacesTheRecordsNumber) {
  LoggerFixture f;
  Put(f);
  LoggerFixture g;
  g.id = "1234002";
  Put(g);
  fs::create_directories(data_ + "/telemap");
  // A line holds the id, a space and the number. The line end must not become part of the number,
  // which the exact comparison below would show.
  WriteFileBytes(data_ + "/telemap/gateway.tel", "1234001 0800123456\r\n");
  Record().SetU8(shellcfg::kTelemetryMapSwitch, 1);
  Record().SetText(shellcfg::kTelemetryMapName, shellcfg::kTelemetryMapNameWidth, "gateway");
  CCallList list(data_, &run_, nullptr);
  ASSERT_EQ(list.BuildFromDatabase(false), 1);
  EXPECT_EQ(CCallList::FindEntryById(list.MainList(), "1234001")->TelephoneNumber, "0800123456");
  // A logger that the map does not name keeps the number of its record.
  EXPECT_EQ(CCallList::FindEntryById(list.MainList(), "1234002")->TelephoneNumber, "01632960001");
}

// Shows how settings and port requests turn into entries. Four sources give three entries, because
// the SMS service and the FTP upload requested for the same slot 5 are joined into one job.
TEST_F(CallListBuildTest, ServiceEntriesAndTheirSlots) {
  ConfigRecord& r = Record();
  r.SetU8(FieldPos(26) + 1, 1);  // outstation 2 on, at 21:00
  r.SetI32(FieldPos(26) + 6, 21 * 3600);
  // The port table has three bytes a slot: enabled, baud code, port type. Slot 2 therefore starts
  // at offset 6.
  r.SetU8(cfg::kPortTable + 3 * 2, 1);  // slot 2: enabled type 2 at 2400
  r.SetU8(cfg::kPortTable + 3 * 2 + 1, 2);
  r.SetU8(cfg::kPortTable + 3 * 2 + 2, 2);
  r.SetU8(cfg::kPortTable + 3 * 5 + 1, 5);  // slot 5's baud code: 19200
  r.SetI32(shellcfg::kMessagePollInterval, 3600);

  CCallList list(data_, &run_, nullptr);
  list.RequestSmsService(5);
  list.RequestFtpUpload(5);
  list.RequestDataServerFetch(7);
  list.CreateServiceEntries(kMidnight + 8 * H + 1800, kMidnight);
  ASSERT_EQ(list.MainList().size(), 3u);
  const CallEntry& klt = *list.MainList()[0];
  EXPECT_EQ(klt.LoggerId, "KLT 2");
  EXPECT_EQ(klt.JobType, kJobOutstationCall);
  EXPECT_EQ(klt.ModelCode, 112);
  EXPECT_EQ(klt.PortType, 2);
  // The rate comes from slot 2, whose type 2 matches the entry's port type; baud code 2 stands for
  // 2400.
  EXPECT_EQ(klt.BaudRate, 2400);
  EXPECT_EQ(klt.DueTime, kMidnight + 21 * H);
  const CallEntry& sms = *list.MainList()[1];
  EXPECT_EQ(sms.JobType, kJobSmsServiceFtpUpload);
  EXPECT_EQ(sms.PinnedPort, 5);
  EXPECT_EQ(sms.PortType, 9);
  // A requested service takes the rate of its own slot, although slot 5 is not marked enabled
  // here.
  EXPECT_EQ(sms.BaudRate, 19200);
  EXPECT_EQ(sms.Interval, 3600);
  // Slots are counted from midnight in steps of 3600, so the first one after 08:30 is 09:00.
  EXPECT_EQ(sms.DueTime, kMidnight + 9 * H);
  const CallEntry& server = *list.MainList()[2];
  EXPECT_EQ(server.JobType, kJobDataServerFetch);
  EXPECT_EQ(server.PortType, 19);
  EXPECT_EQ(server.PinnedPort, 7);
  // The test sets no baud code for slot 7, and the entry gets 9600.
  EXPECT_EQ(server.BaudRate, 9600);

  // No polling interval: slots a day apart, never a division by zero.
  r.SetI32(shellcfg::kMessagePollInterval, 0);
  CCallList daily(data_, &run_, nullptr);
  daily.RequestFolderImport(0);
  daily.CreateServiceEntries(kMidnight + 8 * H, kMidnight);
  // Outstation 2 is still switched on, so it comes first and the folder import second.
  ASSERT_EQ(daily.MainList().size(), 2u);
  EXPECT_EQ(daily.MainList()[1]->Interval, 86400);
  EXPECT_EQ(daily.MainList()[1]->DueTime, kMidnight + 86400);
}

TEST_F(CallListBuildTest, RebuildKeepsServiceEntriesAndIsRefusedWhileAOneOffJobIsListed) {
  Record().SetI32(shellcfg::kMessagePollInterval, 600);
  Put(LoggerFixture{});
  CCallList list(data_, &run_, nullptr);
  list.RequestLongMessageService(3);
  ASSERT_EQ(list.BuildFromDatabase(false), 1);
  ASSERT_EQ(list.MainList().size(), 2u);
  // The raw pointer and the odd due time 42 prove below that a rebuild keeps this very object and
  // does not make an equal new one.
  CallEntry* service = list.MainList()[0].get();
  EXPECT_EQ(service->JobType, kJobLongMessageService);
  service->DueTime = 42;

  ASSERT_EQ(list.BuildFromDatabase(false), 1);
  ASSERT_EQ(list.MainList().size(), 2u);
  EXPECT_EQ(list.MainList()[0].get(), service);
  EXPECT_EQ(service->DueTime, 42);

  CallEntry transfer;
  InitEntry(transfer);
  transfer.LoggerId = "handheld";
  transfer.JobType = kJobHandheldTransfer;
  // A handheld transfer exists just in the list, not in the database, so a rebuild would lose it.
  // That is why the build returns 0 and changes nothing.
  list.AppendEntry(transfer);
  EXPECT_EQ(list.BuildFromDatabase(false), 0);
  EXPECT_EQ(list.MainList().size(), 3u);
  EXPECT_EQ(list.ClearMainList(true, false), 0);
  // With false as the first argument the clearing goes ahead in spite of the one-off job and
  // leaves one of the three entries.
  EXPECT_EQ(list.ClearMainList(false, false), 1);
  EXPECT_EQ(list.MainList().size(), 1u);
}

// The build lets timers run between records. Whatever runs then finds the old lists
// whole, cannot start a second build, and a one-off job listed meanwhile keeps the old
// list (the build is refused as it would have been had the job been there first).
TEST_F(CallListBuildTest, TimersBetweenRecordsSeeTheOldListsWhole) {
  auto logger = [&](const std::string& id, const std::string& owner) {
    LoggerFixture f;
    f.id = id;
    f.owner = owner;
    Put(f);
  };
  logger("1234001", "Own");
  logger("1234002", "Own");
  logger("1234003", "Other");
  CCallList list(data_, &run_, nullptr);
  ASSERT_EQ(list.BuildFromDatabase(false), 1);
  const int64_t firstStamp = list.GetChangeStamp();
  logger("1234004", "Own");
  logger("1234005", "Third");

  std::vector<std::string> seen;
  // Notes the sizes of the main, foreign and site lists and the result of a nested build. That
  // build has to return 0, or it would swap the lists under the outer one.
  auto look = [&] {
    seen.push_back(std::to_string(list.MainList().size()) + "/" + std::to_string(list.ForeignList().size()) + "/" +
                   std::to_string(list.SiteList().size()) + "/" + std::to_string(list.BuildFromDatabase(false)));
  };
  ctx_.pump = look;
  ASSERT_EQ(list.BuildFromDatabase(false), 1);
  // A pump a record and one after the last: the old lists; then the new ones whole.
  std::vector<std::string> expected(6, "2/1/2/0");
  expected.push_back("3/2/3/0");
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(list.MainList().size(), 3u);
  EXPECT_EQ(list.ForeignList().size(), 2u);
  EXPECT_EQ(list.SiteList(), (std::vector<std::string>{"Own", "Other", "Third"}));
  EXPECT_NE(list.GetChangeStamp(), firstStamp);

  logger("1234006", "Own");
  const int64_t secondStamp = list.GetChangeStamp();
  ctx_.pump = [&] {
    // Appending makes the size 4, so this test lets the job be added once, however many pumps
    // follow.
    if (list.MainList().size() != 3) return;
    CallEntry transfer;
    InitEntry(transfer);
    transfer.LoggerId = "handheld";
    transfer.JobType = kJobHandheldTransfer;
    list.AppendEntry(transfer);
  };
  EXPECT_EQ(list.BuildFromDatabase(false), 0);
  ctx_.pump = nullptr;
  // The three old entries and the transfer remain; 1234006 was read but is not taken over.
  ASSERT_EQ(list.MainList().size(), 4u);
  EXPECT_EQ(list.MainList()[2]->LoggerId, "1234004");
  EXPECT_EQ(list.MainList()[3]->LoggerId, "handheld");
  EXPECT_EQ(list.GetChangeStamp(), secondStamp);
  // The refused build must leave the old stamp in place. Taking the new one would hide logger
  // 1234006 from the next check.
  EXPECT_EQ(list.IsDatabaseChanged(), 1);
}

// Becoming active reads every schedule again with timers running between the files:
// whatever runs then sees the old schedules whole and can start no build or second read;
// an entry unlinked meanwhile is left alone, the others change together at the end.
TEST_F(CallListBuildTest, ReadingAllStatesLetsTimersRunAndChangesTheSchedulesTogether) {
  const std::vector<std::string> ids = {"1234001", "1234002", "1234003"};
  for (const std::string& id : ids) {
    LoggerFixture f;
    f.id = id;
    Put(f);
    PutState(id, State(0, 100, 200, 7, int32_t(kMidnight + 9 * H)));
  }
  CCallList list(data_, &run_, nullptr);
  // This first build loads last call time 100 for all three loggers, the value the pump has to go
  // on seeing.
  ASSERT_EQ(list.BuildFromDatabase(true), 1);
  ASSERT_EQ(list.MainList().size(), 3u);
  // The partner has called them all since.
  for (size_t i = 0; i < ids.size(); ++i)
    PutState(ids[i], State(0, int32_t(300 + i), int32_t(400 + i), 0, int32_t(kMidnight + 8 * H)));

  std::vector<std::string> seen;
  ctx_.pump = [&] {
    std::string look;
    for (const auto& e : list.MainList()) look += std::to_string(e->LastCallTime) + " ";
    // Both nested calls return 0, which adds "00" to the text.
    look += std::to_string(list.BuildFromDatabase(true)) + std::to_string(list.ReadAllCallStates(ctx_.utc, true));
    seen.push_back(look);
    // The second logger leaves the list (and memory) while its turn is still to come.
    if (seen.size() == 1) list.UnlinkEntry(list.MainList()[1].get(), CCallList::kMainList, true);
  };
  // The pump frees an entry during this call, so the walk must not touch an entry after a pump
  // without making sure that it is still listed.
  ASSERT_EQ(list.ReadAllCallStates(ctx_.utc, true), 1);
  ctx_.pump = nullptr;
  // The second look shows two entries, both still at 100, although a new file has been read by
  // then.
  EXPECT_EQ(seen, (std::vector<std::string>{"100 100 100 00", "100 100 00"}));
  ASSERT_EQ(list.MainList().size(), 2u);
  EXPECT_EQ(list.MainList()[0]->LastCallTime, 300);
  EXPECT_EQ(list.MainList()[0]->LastGoodCallTime, 400);
  EXPECT_EQ(list.MainList()[0]->DueTime, int32_t(kMidnight + 8 * H));  // overdue: kept
  EXPECT_EQ(list.MainList()[1]->LoggerId, "1234003");
  // 1234003 has index 2 in ids, hence 300 + 2. The removed neighbour has not shifted the states.
  EXPECT_EQ(list.MainList()[1]->LastCallTime, 302);
}

TEST_F(CallListBuildTest, WriteCallStateAndItsMirrorCopy) {
  const std::string mirror = dir_ / "partner";
  Record().SetU8(cfg::kMirror, 1);
  Record().SetText(cfg::kMirror + 1, 129, mirror);
  // The mirror has the same folder layout as the data folder, below its own root.
  const std::string mirrorAcl = mirror + "/R1234___/R1234001/R1234001.acl";
  fs::create_directories(fs::path(mirrorAcl).parent_path());

  Put(LoggerFixture{});
  CCallList list(data_, &run_, nullptr);
  ASSERT_EQ(list.BuildFromDatabase(false), 1);
  CallEntry* e = list.MainList()[0].get();
  fs::create_directories(e->LoggerFolder);
  e->RetryCount = 1;
  // The bytes of these values all differ, so a wrong byte order or offset shows up in the file.
  e->LastCallTime = 0x11223344;
  e->LastGoodCallTime = 0x55667788;
  e->ResultCode = -2;
  e->DueTime = 0x0A0B0C0D;
  list.WriteCallState(*e);
  // Low byte first: 0x11223344 is stored as 44 33 22 11 and the result -2 as FE FF. The explicit
  // length keeps the zero in the second byte from ending the text.
  const std::string written("\x01\x00\x44\x33\x22\x11\x88\x77\x66\x55\xFE\xFF\x0D\x0C\x0B\x0A", 16);
  EXPECT_EQ(ReadFileBytes(AclPath("1234001")), written);
  EXPECT_EQ(ReadFileBytes(mirrorAcl), written);

  // The partner moves its schedule on; a one-off job here changes only the good call time.
  const std::string partners = State(0, 500, 600, 0, 700);
  WriteFileBytes(mirrorAcl, partners);
  CallEntry job = *e;
  job.JobType = kJobForcedCall;
  job.LastGoodCallTime = 0x01020304;
  // Due time and retry count belong to the one-off job alone. Were they written, they would
  // overwrite the logger's regular schedule.
  job.DueTime = 1;
  job.RetryCount = 3;
  list.WriteCallState(job);
  // The job is a separate copy, so the list has to find the logger's main entry and carry the good
  // call time over to it.
  EXPECT_EQ(e->LastGoodCallTime, 0x01020304);
  std::string expectMirror = partners;
  // The good call time sits at offset 6, four bytes long; the partner's other twelve bytes stay.
  expectMirror.replace(6, 4, std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(ReadFileBytes(mirrorAcl), expectMirror);
  std::string expectOwn = written;
  expectOwn.replace(6, 4, std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(ReadFileBytes(AclPath("1234001")), expectOwn);

  // A state that cannot be written, here or in the mirror, is recorded (the file-error log
  // and the event log), never put to anyone, and waited for no longer than a tick.
  std::vector<std::string> recorded;
  SetFailureRecorder([&](const std::string& text) { recorded.push_back(text); });
  fs::remove(AclPath("1234001"));
  // A folder with the file's name makes the write fail.
  fs::create_directories(AclPath("1234001"));
  reports_.clear();
  const int64_t slept = ctx_.steadyMs;
  list.WriteCallState(*e);
  // steadyMs is the context's own clock, so the difference is the time spent waiting.
  EXPECT_LE(ctx_.steadyMs - slept, kTickShareWaitMs);
  // The own path is usable again, so the second write can fail at the mirror alone.
  fs::remove(AclPath("1234001"));
  fs::remove(mirrorAcl);
  fs::create_directories(mirrorAcl);
  list.WriteCallState(*e);
  // The recorder refers to the local vector and has to be removed before that goes out of scope.
  SetFailureRecorder(nullptr);
  EXPECT_TRUE(reports_.empty());
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_NE(recorded[0].find(AclPath("1234001")), std::string::npos) << recorded[0];
  EXPECT_NE(recorded[1].find(mirrorAcl), std::string::npos) << recorded[1];
  // The failing mirror does not hold up the own file, which is written again with the same values.
  EXPECT_EQ(ReadFileBytes(AclPath("1234001")), expectOwn);
}

TEST_F(CallListBuildTest, StateFileNamesCannotLeaveTheLoggerFolder) {
  CallEntry e;
  InitEntry(e);
  e.LoggerId = "../../x";
  e.LoggerFolder = data_ + "/R1234/R1234001";
  // The six dots and slashes each become an underscore, so "../../x" turns into one plain file
  // name, "______x".
  EXPECT_EQ(CCallList::ScheduleStatePath(e), data_ + "/R1234/R1234001/R______x.acl");
}

}  // namespace
}  // namespace dh
