/*
 * Exercises the queue file that carries remote requests from their senders to the call list that
 * serves them. Fields are built into fixed-size records and stored by SendRemoteRequest;
 * LoadRemoteRequests turns them into jobs, and removing a job flags its record as deleted. The
 * tests share one data folder, configuration record and scripted channel, and read the raw file to
 * see what each step left. Further tests cover the comparison that decides whether two requests
 * are the same, the refusal of damaged records, the choice between two instances' queues, and
 * writers killed while sending.
 */
#include "shell/remote_requests.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/named_record_store.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "shell/call_list.h"
#include "shell/instance_status_file.h"
#include "tests/shell/channel_double.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Site 0 is the one the tests load with LoadRemoteRequests(0), so an entry made with the default
// site has its requests served there. InitEntry runs first, as the fields set here must not be
// reset by it.
CallEntry Logger(const std::string& id, int32_t site = 0) {
  CallEntry e;
  InitEntry(e);
  e.LoggerId = id;
  e.LoggerName = "Logger " + id;
  e.SiteIndex = site;
  return e;
}

// Builds an 'A' request, which loading turns into a kJobForcedCall job. Tests that need another
// kind start from this and change kind and period before sending.
RemoteRequestFields Forced(const std::string& id, int64_t due, int16_t priority = 0) {
  RemoteRequestFields f;
  f.kind = 'A';
  f.id = id;
  f.due = due;
  f.priority = priority;
  return f;
}

class RemoteRequestTest : public test::ShellTest {
 protected:
  // list_ receives the address of the channel array while its 32 entries are still null; the body
  // then puts the scripted channel into slot 0 and leaves the others null.
  RemoteRequestTest() : data_(config_->GetDataFolder()), list_(data_, &run_, nullptr, channelPtrs_.data()) {
    fs::create_directories(data_);
    channelPtrs_[0] = &channel_;
  }
  // Sets how many trailing digits count when two phone numbers are compared; 0 compares whole
  // numbers. The cast through int8_t stores the value as a signed byte.
  void SetDigitsCompared(int n) { Record().SetU8(FieldPos(55), uint8_t(int8_t(n))); }
  // The queue's records as {deleted flag, body}.
  std::vector<std::pair<int, RemoteRequestRecord>> Stored() {
    std::vector<std::pair<int, RemoteRequestRecord>> out;
    const std::string bytes = ReadFileBytes(RemoteQueuePath(data_));
    size_t at = 0;
    while (at + kRecordFileHeaderSize <= bytes.size()) {
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
      // The record header starts with the deleted flag in two bytes, followed by the body length
      // in four. The length leads from one record to the next, so a deleted record has to keep its
      // own.
      const uint32_t len = GetU32(p + 2);
      // A body of another size, or one cut off by the end of the file, is stepped over and not
      // returned.
      if (len == kRemoteRequestSize && at + kRecordFileHeaderSize + len <= bytes.size()) {
        RemoteRequestRecord r;
        std::copy(p + kRecordFileHeaderSize, p + kRecordFileHeaderSize + len, r.begin());
        out.emplace_back(GetU16(p), r);
      }
      at += kRecordFileHeaderSize + len;
    }
    return out;
  }
  void CreateDatabase() {
    CNamedRecordStore store(data_, kLoggerDbStem);
    ASSERT_EQ(store.Create(4, 3), kRecordOk);
  }
  // The owner text decides where BuildFromDatabase puts the logger: an owner other than the
  // configured site identity sends it to the foreign list. The tests call CreateDatabase before
  // this.
  void PutLogger(const std::string& id, const std::string& owner) {
    CLoggerRecord rec;
    rec.SetText(lrec::kIdentity, lrec::kIdentityWidth, id);
    rec.SetText(5584, 20, owner);  // the owning site
    CRecordDb db;
    db.OpenLoggerDb(data_, false);
    ASSERT_EQ(db.WriteLoggerRecord(rec.data(), id, id, true), kRecordOk);
  }
  // Deleted records stay in the file with their flag set, so the file size does not tell how many
  // requests are waiting; this count does.
  size_t Live() {
    size_t n = 0;
    for (auto& [deleted, r] : Stored()) n += deleted == 0;
    return n;
  }

  // Members are constructed in this order and destroyed in reverse. list_ stays last because it is
  // built from the data folder, the run settings and the channel array above it.
  std::string data_;
  RunSettings run_;
  test::ScriptedChannel channel_;
  std::array<ICommsChannel*, 32> channelPtrs_{};
  CDialhomeCallList list_;
};

// The rows show which fields make two requests the same: the logger for 'A', the period as well
// for 'M', number and bytes for 'S', number and text for 'T', logger, start and step but not the
// end for 'a'. An unknown kind does not even equal itself. With 9 digits, +441234567890 and
// 01234567890 agree, since both end in 234567890.
TEST_F(RemoteRequestTest, ComparerTable) {
  auto bytes = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
  auto make = [](char kind, std::string id, std::string number, int32_t period, std::vector<uint8_t> b,
                 std::string text, int64_t start, int64_t end, int32_t step) {
    RemoteRequestFields f;
    f.kind = kind;
    f.id = std::move(id);
    f.number = std::move(number);
    f.period = period;
    f.bytes = std::move(b);
    f.text = std::move(text);
    // A zero time leaves the range field at its default, for the kinds that carry no range.
    if (start) f.rangeStart = CLoggerIdCodec::SecondsToPackedTime(start);
    if (end) f.rangeEnd = CLoggerIdCodec::SecondsToPackedTime(end);
    f.step = step;
    return f;
  };
  const int64_t t0 = 1704844800;
  struct Case {
    const char* what;
    int digits;
    RemoteRequestFields a, b;
    int equal;
  } cases[] = {
      {"A same logger, other due and number", 9, make('A', "1234001", "1", 0, {}, "", 0, 0, 0),
       make('A', "1234001", "2", 0, {}, "", 0, 0, 0), 1},
      {"A other logger", 9, make('A', "1234001", "", 0, {}, "", 0, 0, 0), make('A', "1234002", "", 0, {}, "", 0, 0, 0), 0},
      {"M other period", 9, make('M', "1234001", "", 3600, {}, "", 0, 0, 0),
       make('M', "1234001", "", 7200, {}, "", 0, 0, 0), 0},
      {"M same period", 9, make('M', "1234001", "", 3600, {}, "", 0, 0, 0),
       make('M', "1234001", "", 3600, {}, "", 0, 0, 0), 1},
      {"S last 9 digits", 9, make('S', "x", "+441234567890", 0, bytes({1, 2, 3}), "", 0, 0, 0),
       make('S', "y", "01234567890", 0, bytes({1, 2, 3}), "", 0, 0, 0), 1},
      {"S other bytes", 9, make('S', "x", "01234567890", 0, bytes({1, 2, 3}), "", 0, 0, 0),
       make('S', "x", "01234567890", 0, bytes({1, 2, 4}), "", 0, 0, 0), 0},
      {"T other number", 9, make('T', "", "07700900001", 0, {}, "hello", 0, 0, 0),
       make('T', "", "07700900002", 0, {}, "hello", 0, 0, 0), 0},
      {"T other text", 9, make('T', "", "07700900001", 0, {}, "hello", 0, 0, 0),
       make('T', "", "07700900001", 0, {}, "hullo", 0, 0, 0), 0},
      {"T whole numbers, one with '+'", 0, make('T', "", "+441234567890", 0, {}, "hi", 0, 0, 0),
       make('T', "", " 441234567890", 0, {}, "hi", 0, 0, 0), 1},
      {"T whole numbers differ", 0, make('T', "", "+441234567890", 0, {}, "hi", 0, 0, 0),
       make('T', "", "01234567890", 0, {}, "hi", 0, 0, 0), 0},
      {"a other end", 9, make('a', "1234001", "", 0, {}, "", t0, t0 + 3600, 900),
       make('a', "1234001", "", 0, {}, "", t0, t0 + 7200, 900), 1},
      {"a other start", 9, make('a', "1234001", "", 0, {}, "", t0, t0 + 3600, 900),
       make('a', "1234001", "", 0, {}, "", t0 + 60, t0 + 3600, 900), 0},
      {"a other step", 9, make('a', "1234001", "", 0, {}, "", t0, t0 + 3600, 900),
       make('a', "1234001", "", 0, {}, "", t0, t0 + 3600, 600), 0},
      {"a against m", 9, make('a', "1234001", "", 0, {}, "", t0, t0 + 3600, 900),
       make('m', "1234001", "", 0, {}, "", t0, t0 + 3600, 900), 0},
      {"unknown kind", 9, make('X', "1234001", "", 0, {}, "", 0, 0, 0), make('X', "1234001", "", 0, {}, "", 0, 0, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetDigitsCompared(c.digits);
    const RemoteRequestRecord a = BuildRemoteRequest(c.a), b = BuildRemoteRequest(c.b);
    EXPECT_EQ(CompareRemoteRequests(a.data(), b.data()), c.equal);
    // The answer must not depend on which request is the stored one and which the new one.
    EXPECT_EQ(CompareRemoteRequests(b.data(), a.data()), c.equal);
  }
}

// Each text is longer than its field: an identity of 10 characters is cut to 7, a number of 40 to
// 30 and a text of 200 to 160. The caller's own text keeps its 200.
TEST_F(RemoteRequestTest, BuildingCutsTextsToTheirRoomAndLeavesTheCallersAlone) {
  RemoteRequestFields f;
  f.kind = 'T';
  f.id = "1234001XYZ";
  f.number = std::string(40, '7');
  f.text = std::string(200, 'x');
  const RemoteRequestRecord r = BuildRemoteRequest(f);
  EXPECT_EQ(f.text.size(), 200u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[rreq::kId])), "1234001");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[rreq::kNumber])).size(), 30u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[rreq::kText])).size(), 160u);

  f.kind = 'S';
  f.bytes.assign(150, 0x41);
  const RemoteRequestRecord s = BuildRemoteRequest(f);
  // The stored count must be the cut one, 140 and not 150, because ParseRemoteRequest refuses a
  // record with a higher count. Index 139 is then the last byte copied.
  EXPECT_EQ(GetI16(&s[rreq::kByteCount]), 140);
  EXPECT_EQ(s[rreq::kBytes + 139], 0x41);
}

// The three sends concern the same logger, so one record remains. It carries the due time of the
// last send, 3000, but the highest priority seen, 5, although the last send asked for 3.
TEST_F(RemoteRequestTest, ASecondSendReplacesTheFirstAndKeepsTheHigherPriority) {
  ASSERT_EQ(SendRemoteRequest(Forced("1234001", 1000, 2), false), 1);
  ASSERT_EQ(SendRemoteRequest(Forced("1234001", 2000, 5), false), 1);
  ASSERT_EQ(SendRemoteRequest(Forced("1234001", 3000, 3), false), 1);
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(GetI16(&stored[0].second[rreq::kPriority]), 5);
  EXPECT_EQ(GetI32(&stored[0].second[rreq::kDue]), 3000);
}

TEST_F(RemoteRequestTest, AFinishedJobDeletesItsRequestAndTheNextSendReusesTheSlot) {
  list_.AppendEntry(Logger("1234001"));
  ASSERT_EQ(SendRemoteRequest(Forced("1234001", 1000, 4), false), 1);
  ASSERT_EQ(SendRemoteRequest(Forced("9999999", 1000), false), 1);  // nobody here serves it
  // Sending marks the queue as changed and loading clears the mark, which is how a scheduler pass
  // knows whether it has to read the file again.
  ASSERT_TRUE(list_.IsRemoteQueueChanged());
  ASSERT_EQ(list_.LoadRemoteRequests(0), 1);
  EXPECT_FALSE(list_.IsRemoteQueueChanged());
  ASSERT_EQ(list_.RemoteJobs().size(), 1u);
  CallEntry* job = list_.RemoteJobs()[0].get();
  EXPECT_EQ(job->JobType, kJobForcedCall);
  EXPECT_EQ(job->Priority, 4);
  EXPECT_EQ(job->DueTime, 1000);

  // Measured while the file holds two records, to prove below that the next send does not lengthen
  // it.
  const auto size = fs::file_size(RemoteQueuePath(data_));
  EXPECT_EQ(list_.RemoveJob(job, false, 5000), 1);
  EXPECT_TRUE(list_.RemoteJobs().empty());
  EXPECT_EQ(Live(), 1u);  // the foreign request stays
  RemoteRequestFields m = Forced("1234001", 6000);
  m.kind = 'M';
  m.period = 86400;
  // An 'M' request matches neither record, so it is stored as a new one. It takes the slot the
  // finished 'A' request gave up: the size is unchanged and two records are live again.
  ASSERT_EQ(SendRemoteRequest(m, false), 1);
  EXPECT_EQ(fs::file_size(RemoteQueuePath(data_)), size);
  EXPECT_EQ(Live(), 2u);
}

// Finishing a job may delete only the request the job was made from. Here the operator's second
// request replaces the record during the call, so its due time changes from 1000 to 4000 and the
// old job must leave it alone.
TEST_F(RemoteRequestTest, ARequestLeftDuringTheCallOutlivesTheJobThatFinishes) {
  list_.AppendEntry(Logger("1234001"));
  SendRemoteRequest(Forced("1234001", 1000), false);
  list_.LoadRemoteRequests(0);
  // This plain pointer outlives the reload only because the channel holds the job: a held job is
  // parked, while the others are replaced.
  CallEntry* job = list_.RemoteJobs()[0].get();
  channel_.Hold(job, kCallInProgress);
  SendRemoteRequest(Forced("1234001", 4000), false);  // the operator asks again meanwhile
  // The next pass reloads; the job in the call is parked, not freed.
  ASSERT_TRUE(list_.IsRemoteQueueChanged());
  list_.LoadRemoteRequests(0);
  EXPECT_EQ(list_.ParkedCount(), 1u);
  channel_.Release();
  list_.RemoveJob(job, false, 5000);
  list_.HandBack(job);
  // The job with due time 1000 is finished, yet the record with 4000 is still live and will be
  // loaded as a new job.
  EXPECT_EQ(Live(), 1u);
  EXPECT_EQ(GetI32(&Stored()[0].second[rreq::kDue]), 4000);

  // A parked job whose request is still the one it was made from deletes it.
  list_.LoadRemoteRequests(0);
  job = list_.RemoteJobs()[0].get();
  channel_.Hold(job, kCallInProgress);
  SendRemoteRequest(Forced("7654321", 1), false);  // any write makes the next pass reload
  list_.LoadRemoteRequests(0);
  channel_.Release();
  list_.RemoveJob(job, false, 5000);
  list_.HandBack(job);
  // The one left is the request for 7654321, which no entry here serves; the request for 1234001
  // went with its job.
  EXPECT_EQ(Live(), 1u);
  EXPECT_EQ(list_.ParkedCount(), 0u);
}

TEST_F(RemoteRequestTest, SmsRequestsBecomeJobsWhoseCompletionDeletesThem) {
  // With whole numbers compared, finishing the text job must still find its record, although the
  // job holds 441234567890 and the record +441234567890.
  SetDigitsCompared(0);
  RemoteRequestFields t;
  t.kind = 'T';
  t.number = "+441234567890";  // the job keeps it without the '+'
  t.text = "reset";
  t.due = 100;
  RemoteRequestFields s;
  s.kind = 'S';
  s.id = "1234001";
  s.number = "+441234567891";
  s.bytes = {'j', 0, 0, 0, 0, 0, 0x10};
  s.insertOffset = 1;
  s.insertRoom = 5;
  s.checkPosition = 6;
  s.due = 100;
  SendRemoteRequest(t, false);
  SendRemoteRequest(s, false);
  // The own number goes into the binary message while the queue is being loaded, so it has to be
  // set before that.
  list_.SetOwnId("12345");
  list_.LoadRemoteRequests(0);
  ASSERT_EQ(list_.RemoteJobs().size(), 2u);
  EXPECT_EQ(list_.RemoteJobs()[0]->JobType, kJobSendSmsText);
  EXPECT_EQ(list_.RemoteJobs()[0]->SmsNumber, "441234567890");
  EXPECT_EQ(list_.RemoteJobs()[1]->JobType, kJobSendBinarySms);
  // The digits 1 to 5 fill bytes 1 to 5 and add 49+50+51+52+53 = 255 to the sum. The check byte
  // makes up for it modulo 256: 0x10 - 255 gives 0x11.
  EXPECT_EQ(list_.RemoteJobs()[1]->SmsBinary, (std::vector<uint8_t>{'j', '1', '2', '3', '4', '5', 0x11}));
  // The job also keeps the message as it was stored. 'S' requests are compared by their bytes, so
  // the altered message would no longer match the record to be deleted.
  EXPECT_EQ(list_.RemoteJobs()[1]->SmsBinaryTemplate, s.bytes);
  while (!list_.RemoteJobs().empty()) list_.RemoveJob(list_.RemoteJobs()[0].get(), false, -1);
  EXPECT_EQ(Live(), 0u);
}

TEST_F(RemoteRequestTest, ReaderTable) {
  // 'S' message of 40 bytes with the own number to go at 2 (room 20), check byte at 30.
  std::vector<uint8_t> message(40);
  // Multiples of 7 modulo 256 give 40 different values, so a byte that was moved or overwritten
  // shows up.
  for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 7);
  auto request = [&](int32_t offset, int32_t room, int16_t check) {
    RemoteRequestFields f;
    f.kind = 'S';
    f.id = "1234001";
    f.number = "07700900001";
    f.bytes = message;
    f.insertOffset = offset;
    f.insertRoom = room;
    f.checkPosition = check;
    return BuildRemoteRequest(f);
  };
  // Byte sum modulo 256, the quantity the check byte has to keep constant when the number is put
  // in.
  auto sum = [](const std::vector<uint8_t>& b) {
    unsigned s = 0;
    for (uint8_t x : b) s += x;
    return uint8_t(s);
  };
  ReadRemoteRequest q;
  {
    SCOPED_TRACE("number put in, sum kept");
    ASSERT_TRUE(ParseRemoteRequest(request(2, 20, 30).data(), "447700900123", &q));
    // Twelve digits occupy bytes 2 to 13 of the room, which runs from 2 to 21. The rest of the
    // room and the bytes up to the check byte at 30 stay as stored.
    EXPECT_EQ(std::string(q.bytes.begin() + 2, q.bytes.begin() + 14), "447700900123");
    EXPECT_EQ(sum(q.bytes), sum(message));
    EXPECT_EQ(q.template_, message);
    EXPECT_EQ(std::vector<uint8_t>(q.bytes.begin() + 14, q.bytes.begin() + 30),
              std::vector<uint8_t>(message.begin() + 14, message.begin() + 30));
  }
  {
    SCOPED_TRACE("no own number, or one longer than the room: as stored");
    ASSERT_TRUE(ParseRemoteRequest(request(2, 20, 30).data(), "", &q));
    EXPECT_EQ(q.bytes, message);
    // Twelve digits do not fit into a room of 5. The request is still accepted, but the message
    // goes unchanged instead of with a shortened number.
    ASSERT_TRUE(ParseRemoteRequest(request(2, 5, 30).data(), "447700900123", &q));
    EXPECT_EQ(q.bytes, message);
  }
  // Each row spoils one thing in a valid record, which must then be refused as a whole. With a
  // room of 20, an offset of 30 would end at 50 in a 40-byte message; check position 40 is one
  // past the last byte, and 5 lies inside the room from 2 to 21.
  struct Faulty {
    const char* what;
    std::function<void(RemoteRequestRecord&)> spoil;
  } faulty[] = {
      {"count above 140", [](RemoteRequestRecord& r) { PutI16(&r[rreq::kByteCount], 141); }},
      {"negative count", [](RemoteRequestRecord& r) { PutI16(&r[rreq::kByteCount], -1); }},
      {"number runs past the message", [](RemoteRequestRecord& r) { PutI32(&r[rreq::kInsertOffset], 30); }},
      {"check byte past the message", [](RemoteRequestRecord& r) { PutI16(&r[rreq::kCheckPosition], 40); }},
      {"check byte inside the number", [](RemoteRequestRecord& r) { PutI16(&r[rreq::kCheckPosition], 5); }},
      {"unterminated identity", [](RemoteRequestRecord& r) { std::fill_n(&r[rreq::kId], 8, 'A'); }},
      {"unterminated number", [](RemoteRequestRecord& r) { std::fill_n(&r[rreq::kNumber], 31, '7'); }},
      {"unknown kind", [](RemoteRequestRecord& r) { r[rreq::kKind] = 'Z'; }},
      {"unterminated text",
       [](RemoteRequestRecord& r) {
         // The record was built as 'S', so its kind is changed to make the text matter. 161
         // characters leave no space for the terminator after the 160 allowed.
         r[rreq::kKind] = 'T';
         std::fill_n(&r[rreq::kText], 161, 'x');
       }},
  };
  for (const Faulty& f : faulty) {
    SCOPED_TRACE(f.what);
    // A fresh record for each row, so that the faults do not add up.
    RemoteRequestRecord r = request(2, 20, 30);
    f.spoil(r);
    EXPECT_FALSE(ParseRemoteRequest(r.data(), "447700900123", &q));
  }
}

TEST_F(RemoteRequestTest, AnotherSitesRequestsAreShownAsCopiesAndCancelledFromThere) {
  // The own identity must be in place before BuildFromDatabase, which compares it with each
  // logger's owner.
  Record().SetText(cfg::kSiteIdentity, 20, "Own");
  CreateDatabase();
  PutLogger("1234001", "Own");
  PutLogger("2222001", "North Works");
  ASSERT_EQ(list_.BuildFromDatabase(false), 1);
  ASSERT_EQ(list_.ForeignList().size(), 1u);
  // The index is taken from the foreign entry, not assumed, because building the list assigns it.
  const int site = list_.ForeignList()[0]->SiteIndex;
  SendRemoteRequest(Forced("2222001", 10), false);

  SendRemoteRequest(Forced("1234001", 20), false);

  list_.LoadRemoteRequests(0);
  ASSERT_EQ(list_.RemoteJobs().size(), 1u);
  const CallEntry* own = list_.RemoteJobs()[0].get();
  EXPECT_EQ(own->LoggerId, "1234001");
  // The page of the other site shows copies; the scheduler's jobs stay as they were.
  list_.LoadRemoteRequests(site);
  ASSERT_EQ(list_.RemoteJobsOfSite(site).size(), 1u);
  CallEntry* shown = list_.RemoteJobsOfSite(site)[0].get();
  EXPECT_EQ(shown->LoggerId, "2222001");
  ASSERT_EQ(list_.RemoteJobs().size(), 1u);
  // The same pointer as before, not merely an equal job: looking at another site's page must not
  // rebuild the jobs the scheduler is working with.
  EXPECT_EQ(list_.RemoteJobs()[0].get(), own);
  EXPECT_FALSE(list_.IsRemoteQueueChanged());

  // Cancelling the copy deletes its request: the next look shows none, the own one stays.
  EXPECT_EQ(list_.RemoveJob(shown, true, -1), 1);
  EXPECT_TRUE(list_.RemoteJobsOfSite(site).empty());
  int live = 0;
  for (const auto& [deleted, body] : Stored()) live += deleted == 0;
  EXPECT_EQ(live, 1);
  // Reading the file again shows that the request itself is gone, not only the copy on the page.
  list_.LoadRemoteRequests(site);
  EXPECT_TRUE(list_.RemoteJobsOfSite(site).empty());
  list_.LoadRemoteRequests(0);
  ASSERT_EQ(list_.RemoteJobs().size(), 1u);
  EXPECT_EQ(list_.RemoteJobs()[0]->LoggerId, "1234001");
}

// Status files written by hand, the logger's record in the database: a request with
// chooseInstance goes to the queue of the instance serving the logger.
TEST_F(RemoteRequestTest, TheSenderPicksTheServingInstancesQueue) {
  const std::string mirror = dir_.path() + "/mirror";
  fs::create_directories(mirror);
  // The mirror switch is one byte, and the text of the mirror folder follows directly after it.
  Record().SetU8(cfg::kMirror, 1);
  Record().SetText(cfg::kMirror + 1, 129, mirror);
  CreateDatabase();
  PutLogger("1234001", "North Works");
  // Writes a status file for the owning site into one of the two folders; a negative state removes
  // the file instead, for an instance that left none.
  auto status = [](const std::string& folder, int state, int32_t time) {
    const std::string path = JoinPath(folder, InstanceStatusFileName("North Works"));
    if (state < 0) {
      fs::remove(path);
      return;
    }
    std::string bytes(kStatusFileSize, '\0');
    bytes.replace(0, 11, "North Works");
    PutI32(reinterpret_cast<uint8_t*>(&bytes[kStatusTimeOffset]), time);
    PutI16(reinterpret_cast<uint8_t*>(&bytes[kStatusStateOffset]), int16_t(state));
    WriteFileBytes(path, bytes);
  };
  // An active partner wins over an own instance that is standing by, dead or without a file. If
  // both stand by, the newer file decides: 100 against 200 goes to the mirror, 300 against 200
  // stays here.
  struct Case {
    const char* what;
    int own, partner;  // file states, -1 no file
    int32_t ownTime, partnerTime;
    bool toMirror;
  } cases[] = {
      {"own standing by, partner active", 2, 3, 100, 100, true},
      {"own active, partner standing by", 3, 2, 100, 100, false},
      {"own file missing", -1, 3, 0, 100, true},
      {"both standing by, own older", 2, 2, 100, 200, true},
      {"both standing by, own newer", 2, 2, 300, 200, false},
      {"own judged dead, partner calling off", 4, 1, 100, 100, false},
      {"own judged dead, partner active", 4, 3, 100, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    status(data_, c.own, c.ownTime);
    status(mirror, c.partner, c.partnerTime);
    // Both queues are removed first, so a file found afterwards can only come from this send.
    fs::remove(RemoteQueuePath(data_));
    fs::remove(RemoteQueuePath(mirror));
    ASSERT_EQ(SendRemoteRequest(Forced("1234001", 10), true), 1);
    EXPECT_EQ(fs::exists(RemoteQueuePath(mirror)), c.toMirror);
    EXPECT_EQ(fs::exists(RemoteQueuePath(data_)), !c.toMirror);
  }
  // Without the switch, or for a logger the database does not know: the own queue.
  fs::remove(RemoteQueuePath(data_));
  // These states would send a known logger's request to the mirror, as in the first row. The
  // request below stays here only because the database has no record of 5555555.
  status(data_, 2, 1);
  status(mirror, 3, 1);
  ASSERT_EQ(SendRemoteRequest(Forced("5555555", 10), true), 1);
  EXPECT_TRUE(fs::exists(RemoteQueuePath(data_)));
}

// Four writers, one killed at some point of its writes, and the serving side loading
// meanwhile: every request whose send answered 1 is in the queue afterwards.
TEST_F(RemoteRequestTest, KilledWriterLosesNoRequestThatWasReportedStored) {
  constexpr int kWriters = 4, kEach = 150;
  const std::string log = Path("sent.log");
  // The delays place the kill early, in the middle or late in the writers' work.
  for (int killAfterUs : {300, 3000, 20000}) {
    SCOPED_TRACE(killAfterUs);
    fs::remove(RemoteQueuePath(data_));
    fs::remove(log);
    std::vector<pid_t> kids;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Append mode lets the four processes share one log, and the flush after each line puts it
        // in the file before the writer can be killed at a later step.
        FILE* out = std::fopen(log.c_str(), "a");
        for (int i = 0; i < kEach; ++i) {
          RemoteRequestFields f;
          f.kind = 'T';
          f.number = "0770090000" + std::to_string(w);
          // Number and text differ between writers and the text between rounds, so no send
          // replaces an earlier request.
          f.text = "w" + std::to_string(w) + " n" + std::to_string(i);
          // Noted only after the send has answered 1. A writer killed between the two leaves a
          // stored request that is not in the log, which the check below allows.
          if (SendRemoteRequest(f, false) == 1) {
            std::fprintf(out, "%s\n", f.text.c_str());
            std::fflush(out);
          }
          // Every writer deletes some of its own, so slots are reused under the others.
          if (i % 5 == 4) {
            // Noted before the delete: a writer killed in between must not count it stored.
            f.text = "w" + std::to_string(w) + " n" + std::to_string(i - 1);
            // In round 4 this takes back n3, in round 9 n8, and so on: 30 of the 150 requests,
            // leaving 120 for a writer that finishes.
            std::fprintf(out, "-%s\n", f.text.c_str());
            std::fflush(out);
            DeleteRemoteRequest(f);
          }
        }
        // _exit skips destructors and exit handlers, so the child does not tear down the fixture
        // it shares with the parent.
        _exit(0);
      }
      kids.push_back(pid);
    }
    for (int i = 0; i < 20; ++i) {
      list_.LoadRemoteRequests(0);
      // Twenty loads with these pauses spread the reading over roughly the time before the kill,
      // so it overlaps with the writing.
      usleep(useconds_t(killAfterUs / 20 + 1));
    }
    kill(kids[0], SIGKILL);
    // All writers have to end before the files are read; the three that were not killed finish
    // their rounds first.
    for (pid_t k : kids) waitpid(k, nullptr, 0);

    std::set<std::string> expected;
    std::istringstream in(ReadFileBytes(log));
    for (std::string line; std::getline(in, line);) {
      // The log is replayed in order: a line with a leading '-' cancels the request noted earlier
      // by the same writer.
      if (!line.empty() && line[0] == '-')
        expected.erase(line.substr(1));
      else
        expected.insert(line);
    }
    std::set<std::string> stored;
    for (auto& [deleted, r] : Stored())
      if (deleted == 0) stored.insert(reinterpret_cast<const char*>(&r[rreq::kText]));
    // Checked in one direction only: extra requests in the queue are allowed, missing ones are
    // not.
    for (const std::string& e : expected) EXPECT_TRUE(stored.count(e)) << e;
    // Guards against an empty check. The three surviving writers alone should leave 3 * 120 = 360
    // requests, well above 150.
    EXPECT_GT(expected.size(), size_t(kEach));
  }
}

}  // namespace
}  // namespace dh
