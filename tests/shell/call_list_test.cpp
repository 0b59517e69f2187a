/*
 * Checks what a call list does with entries once it has them: queuing and merging jobs, removing
 * them, lending them to channels, and working out slot times, port rates and port requests. The
 * fixture joins a list to eight scripted channels through a table of pointers, and a test puts an
 * entry into a channel with Hold to act out a call in some state. An entry that a call still uses
 * when it is removed is parked, and is freed after the channel has released it, by HandBack or by
 * a later freeing operation.
 */
#include "shell/call_list.h"

#include <array>
#include <functional>

#include "core/logger_id.h"
#include "tests/shell/channel_double.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

constexpr int64_t kMidnight = 1704844800;  // 10 January 2024 00:00
constexpr int64_t H = 3600;

// InitEntry gives the fields their defaults first; tests then change what matters to them.
CallEntry Logger(const std::string& id) {
  CallEntry e;
  InitEntry(e);
  e.LoggerId = id;
  e.LoggerName = "Logger " + id;
  e.SmsNumber = "07700900001";
  return e;
}

// QueueJob takes range limits as packed bytes, so tests convert their seconds here and pass
// data().
PackedTime Packed(int64_t seconds) { return CLoggerIdCodec::SecondsToPackedTime(seconds); }

class CallListTest : public test::ShellTest {
 protected:
  // The list gets the address of the pointer table, which is filled in afterwards. This works
  // because the list looks into the table later, and because the table and the channels are
  // declared before list_ and so outlive it. Slots 8 to 31 stay null.
  CallListTest() : list_(dir_.path(), &run_, nullptr, channelPtrs_.data()) {
    for (int s = 0; s < 8; ++s) channelPtrs_[size_t(s)] = &channels_[size_t(s)];
  }
  RunSettings run_;
  std::array<test::ScriptedChannel, 8> channels_;
  std::array<ICommsChannel*, 32> channelPtrs_{};
  CDialhomeCallList list_;
};

// What makes two jobs equal depends on the kind. A forced call ignores the due time, 'M' compares
// the period, an SMS text its number and text, a binary SMS its number and bytes, and a deletion
// its port. Requests without a usable range or step, and 'M' for an outstation, add nothing.
TEST_F(CallListTest, QueuingKeepsOneOfEqualJobs) {
  const CallEntry logger = Logger("1234001");
  CallEntry outstation = Logger("KLT 1");
  outstation.JobType = kJobOutstationCall;
  const PackedTime a = Packed(kMidnight), b = Packed(kMidnight + 2 * H);
  const uint8_t bytes1[] = {1, 2, 3}, bytes2[] = {1, 2, 4};
  struct Case {
    const char* what;
    std::function<void(CCallList&)> queue;
    size_t jobs;
  };
  const Case cases[] = {
      {"forced call twice", [&](CCallList& l) { l.QueueJob(logger, 'A', 0, 0, nullptr, nullptr, 0); l.QueueJob(logger, 'A', 5, 0, nullptr, nullptr, 0); }, 1},
      {"an unknown letter is a forced call", [&](CCallList& l) { l.QueueJob(logger, 'A', 0, 0, nullptr, nullptr, 0); l.QueueJob(logger, 'Z', 0, 0, nullptr, nullptr, 0); }, 1},
      {"'M' with two periods", [&](CCallList& l) { l.QueueJob(logger, 'M', 0, 3600, nullptr, nullptr, 0); l.QueueJob(logger, 'M', 0, 7200, nullptr, nullptr, 0); }, 2},
      {"'M' with one period twice", [&](CCallList& l) { l.QueueJob(logger, 'M', 0, 3600, nullptr, nullptr, 0); l.QueueJob(logger, 'M', 0, 3600, nullptr, nullptr, 0); }, 1},
      {"'a' twice", [&](CCallList& l) { l.QueueJob(logger, 'a', 0, 0, a.data(), b.data(), 900); l.QueueJob(logger, 'a', 0, 0, b.data(), b.data(), 60); }, 1},
      {"'a' with a zero step", [&](CCallList& l) { l.QueueJob(logger, 'a', 0, 0, a.data(), b.data(), 0); }, 0},
      {"'m' without a range end", [&](CCallList& l) { l.QueueJob(logger, 'm', 0, 60, a.data(), nullptr, 900); }, 0},
      {"outstation with 'M'", [&](CCallList& l) { l.QueueJob(outstation, 'M', 0, 3600, nullptr, nullptr, 0); }, 0},
      {"outstation with 'A'", [&](CCallList& l) { l.QueueJob(outstation, 'A', 0, 0, nullptr, nullptr, 0); }, 1},
      {"one SMS text to two spellings of a number",
       [&](CCallList& l) {
         // "+447700900123" and "07700900123" are the same number in international and national
         // form, so they must be compared by meaning and not by characters.
         l.QueueJob(*l.CreateSmsTextJob("+447700900123", "hello", 0), 'T', 0, 0, nullptr, nullptr, 0);
         l.QueueJob(*l.CreateSmsTextJob("07700900123", "hello", 0), 'T', 0, 0, nullptr, nullptr, 0);
       }, 1},
      {"two SMS texts to one number",
       [&](CCallList& l) {
         l.QueueJob(*l.CreateSmsTextJob("07700900123", "hello", 0), 'T', 0, 0, nullptr, nullptr, 0);
         l.QueueJob(*l.CreateSmsTextJob("07700900123", "bye", 0), 'T', 0, 0, nullptr, nullptr, 0);
       }, 2},
      {"binary SMS, same and other bytes",
       [&](CCallList& l) {
         // The names "x" and "y" do not count, so the first two are one job; the third differs in
         // its last byte and is a second one.
         l.QueueJob(*l.CreateBinarySmsJob("x", "07700900123", bytes1, 3, 0), 'S', 0, 0, nullptr, nullptr, 0);
         l.QueueJob(*l.CreateBinarySmsJob("y", "+447700900123", bytes1, 3, 0), 'S', 0, 0, nullptr, nullptr, 0);
         l.QueueJob(*l.CreateBinarySmsJob("x", "07700900123", bytes2, 3, 0), 'S', 0, 0, nullptr, nullptr, 0);
       }, 2},
      {"message deletion on two ports and again on one",
       [&](CCallList& l) {
         CallEntry del = Logger("Delete SMS");
         del.JobType = kJobDeleteSms;
         // The third round repeats port 1 and is dropped, which leaves one job for port 1 and one
         // for port 2.
         for (int port : {1, 2, 1}) {
           del.PinnedPort = int8_t(port);
           l.QueueJob(del, 'A', 0, 0, nullptr, nullptr, 0);
         }
       }, 2},
  };
  for (const Case& c : cases) {
    // A new list for each case keeps jobs of earlier cases out of the count. It has no channels,
    // as queuing needs none.
    CCallList l(dir_.path(), &run_, nullptr);
    c.queue(l);
    EXPECT_EQ(l.ActiveJobs().size(), c.jobs) << c.what;
  }
}

TEST_F(CallListTest, QueuedJobsAreCopiesWithTheirOwnSchedule) {
  CallEntry outstation = Logger("KLT 2");
  // These values belong to the listed entry's own progress. The queued copy has to start without
  // them, or a new job would begin with two retries already used.
  outstation.JobType = kJobOutstationCall;
  outstation.RetryCount = 2;
  outstation.DownloadMark = 77;
  outstation.ChannelPresent[3] = 1;
  list_.QueueJob(outstation, 'A', kMidnight + 60, 0, nullptr, nullptr, 0);
  ASSERT_EQ(list_.ActiveJobs().size(), 1u);
  const CallEntry& job = *list_.ActiveJobs()[0];
  // The job type changes with queuing: the regular outstation call becomes a call made now.
  EXPECT_EQ(job.JobType, kJobOutstationCallNow);
  EXPECT_EQ(job.DueTime, kMidnight + 60);
  EXPECT_EQ(job.BaseTime, kMidnight + 60);
  EXPECT_EQ(job.Interval, 1);
  EXPECT_EQ(job.RetryCount, 0);
  EXPECT_EQ(job.DownloadMark, -1);
  EXPECT_EQ(job.ChannelPresent[3], 0);
  EXPECT_EQ(job.LoggerName, "Logger KLT 2");

  // A second 'a' request moves the queued range instead of adding a job.
  const CallEntry logger = Logger("1234001");
  const PackedTime a = Packed(kMidnight), b = Packed(kMidnight + 2 * H), c = Packed(kMidnight + 5 * H);
  list_.QueueJob(logger, 'a', 0, 0, a.data(), b.data(), 900);
  list_.QueueJob(logger, 'a', 0, 0, b.data(), c.data(), 60);
  ASSERT_EQ(list_.ActiveJobs().size(), 2u);
  const CallEntry& ranged = *list_.ActiveJobs()[1];
  EXPECT_EQ(ranged.JobType, kJobRangeCall);
  // The second request replaces start, end and step of the range, here 02:00 to 05:00 in steps of
  // 60.
  EXPECT_EQ(ranged.BaseTime, kMidnight + 2 * H);
  EXPECT_EQ(ranged.RangeEnd, kMidnight + 5 * H);
  EXPECT_EQ(ranged.Interval, 60);
  EXPECT_EQ(ranged.DueTime, kMidnight);  // the due time stays that of the first request
}

TEST_F(CallListTest, RangedJobStaysUntilItsRangeIsReached) {
  const CallEntry logger = Logger("1234001");
  const PackedTime start = Packed(kMidnight + 10 * H), end = Packed(kMidnight + 12 * H);
  list_.QueueJob(logger, 'a', 0, 0, start.data(), end.data(), 900);
  CallEntry* job = list_.ActiveJobs()[0].get();
  // At 11:00 the range has not reached its end of 12:00, so the removal is refused with 0 and the
  // job stays queued. At 12:30 the end has passed and the same call frees the job, after which the
  // pointer must not be used.
  EXPECT_EQ(list_.RemoveJob(job, false, kMidnight + 11 * H), 0);
  EXPECT_EQ(list_.ActiveJobs().size(), 1u);
  EXPECT_EQ(job->RangeEnd, kMidnight + 12 * H);
  EXPECT_EQ(list_.RemoveJob(job, false, kMidnight + 12 * H + 1800), 1);
  EXPECT_TRUE(list_.ActiveJobs().empty());
  // A null job is answered with 0.
  EXPECT_EQ(list_.RemoveJob(nullptr, false, -1), 0);
}

TEST_F(CallListTest, RemovingAJobTakesItBackOnlyFromAChannelThatMerelyHoldsIt) {
  list_.QueueJob(Logger("1"), 'A', 0, 0, nullptr, nullptr, 0);
  list_.QueueJob(Logger("2"), 'A', 0, 0, nullptr, nullptr, 0);
  CallEntry* assigned = list_.ActiveJobs()[0].get();
  CallEntry* calling = list_.ActiveJobs()[1].get();
  channels_[0].Hold(assigned, kCallAssigned);
  channels_[1].Hold(calling, kCallInProgress);

  // A call that is only assigned has not begun, so the channel can be made to forget it.
  EXPECT_EQ(list_.RemoveJob(assigned, true, -1), 1);
  EXPECT_EQ(channels_[0].GetCurrentCall(), nullptr);
  EXPECT_EQ(channels_[0].GetCallState(), kCallNone);

  // With true as the second argument a job in a running call is not removed at all. With false it
  // leaves the list and is parked, as the next test shows.
  EXPECT_EQ(list_.RemoveJob(calling, true, -1), 0);
  EXPECT_EQ(list_.ActiveJobs().size(), 1u);
  EXPECT_EQ(channels_[1].GetCurrentCall(), calling);
}

// Every operation that frees entries, against entries lent to channels in each call
// state: an entry only assigned is taken back and freed; one in a call survives (ASan
// watches the reads below) until the collection hands it back.
TEST_F(CallListTest, LentEntriesSurviveEveryFreeingOperation) {
  // Pairs one freeing operation with the step that first puts an entry where that operation will
  // find it, so that all of them run through the same checks.
  struct Op {
    const char* what;
    std::function<CallEntry*(CDialhomeCallList&)> place;  // puts one entry where the op frees it
    std::function<void(CDialhomeCallList&, CallEntry*)> free;
  };
  const Op ops[] = {
      {"ClearMainList", [](CDialhomeCallList& l) { return l.AppendEntry(Logger("1")); },
       [](CDialhomeCallList& l, CallEntry*) { EXPECT_EQ(l.ClearMainList(true, true), 1); }},
      {"RemoveMainEntry", [](CDialhomeCallList& l) { return l.AppendEntry(Logger("1")); },
       [](CDialhomeCallList& l, CallEntry* e) { EXPECT_EQ(l.RemoveMainEntry(e), 1); }},
      {"FreeActiveJobs",
       [](CDialhomeCallList& l) {
         l.QueueJob(Logger("1"), 'A', 0, 0, nullptr, nullptr, 0);
         return l.ActiveJobs()[0].get();
       },
       [](CDialhomeCallList& l, CallEntry*) { l.FreeActiveJobs(); }},
      {"RemoveJob", [](CDialhomeCallList& l) {
         l.QueueJob(Logger("1"), 'A', 0, 0, nullptr, nullptr, 0);
         return l.ActiveJobs()[0].get();
       },
       [](CDialhomeCallList& l, CallEntry* e) { EXPECT_EQ(l.RemoveJob(e, false, -1), 1); }},
      {"FreeRemoteJobs",
       [](CDialhomeCallList& l) { return l.AppendRemoteJob(std::make_unique<CallEntry>(Logger("1"))); },
       [](CDialhomeCallList& l, CallEntry*) { l.FreeRemoteJobs(); }},
  };
  for (const Op& op : ops) {
    // Even an ended or collecting call counts as in use, because the channel still refers to the
    // entry.
    for (uint8_t state : {kCallAssigned, kCallInProgress, kCallEnded, kCallCollecting}) {
      // Declared before the list, so that the channel still exists when the list is destroyed.
      test::ScriptedChannel channel(0, 0);
      std::array<ICommsChannel*, 32> slots{};
      // A slot other than the first shows that the whole table is searched and not just its start.
      slots[5] = &channel;
      CDialhomeCallList l(dir_.path(), &run_, nullptr, slots.data());
      CallEntry* e = op.place(l);
      channel.Hold(e, state);
      op.free(l, e);
      const std::string what = std::string(op.what) + " in call state " + std::to_string(state);
      if (state == kCallAssigned) {
        EXPECT_EQ(channel.GetCurrentCall(), nullptr) << what;
        // Nothing is parked here: the channel has let go, so the entry could be freed at once.
        EXPECT_EQ(l.ParkedCount(), 0u) << what;
        continue;
      }
      ASSERT_EQ(channel.GetCurrentCall(), e) << what;
      // Reads through the channel's pointer on purpose; had the entry been freed, the memory
      // checker would stop here.
      EXPECT_EQ(channel.GetCurrentCall()->LoggerId, "1") << what;  // still alive
      EXPECT_EQ(l.ParkedCount(), 1u) << what;
      // The channel has to let go first. HandBack then frees the parked entry, and e is no longer
      // valid.
      channel.Release();
      l.HandBack(e);
      EXPECT_EQ(l.ParkedCount(), 0u) << what;
    }
  }
}

TEST_F(CallListTest, EntryHeldByAChannelThatIsNotReadyIsNotFreedUnderIt) {
  CallEntry* e = list_.AppendEntry(Logger("9"));
  // The channel's own state must not matter: a closed port can still hold a pointer to an entry,
  // so the search may not skip it.
  channels_[2].SetChannelState(kChannelPortNotOpen);
  channels_[2].Hold(e, kCallInProgress);
  EXPECT_EQ(list_.RemoveMainEntry(e), 1);
  EXPECT_EQ(channels_[2].GetCurrentCall()->LoggerId, "9");
  // HandBack is left out here, so the entry stays parked until the next freeing operation notices
  // that no channel holds it.
  channels_[2].Release();
  list_.ClearMainList(false, true);  // any later freeing operation sweeps it up
  EXPECT_EQ(list_.ParkedCount(), 0u);
}

TEST_F(CallListTest, OwnNumber) {
  EXPECT_EQ(list_.GetOwnId(), "");
  list_.SetOwnId("+447700900999");
  EXPECT_EQ(list_.GetOwnId(), "+447700900999");
  // Null leaves the number as it is.
  list_.SetOwnId(nullptr);
  EXPECT_EQ(list_.GetOwnId(), "+447700900999");
  // Text that is not a number, such as a modem's error reply, clears the old one.
  list_.SetOwnId("\r\nERROR");
  EXPECT_EQ(list_.GetOwnId(), "");
}

// The result is base + ((now - base) / interval + 1) * interval. For now 5000, base 1000 and
// interval 600 that is 4000 / 600 = 6, then 1000 + 7 * 600 = 5200. Before the base the division
// rounds toward zero, so now 999 gives 1600 and not 1000. An interval of 0 or less counts as
// 86400, and the sum needs 64 bits.
TEST_F(CallListTest, SlotTimes) {
  struct Case {
    int64_t now, base, interval, next;
  };
  const Case cases[] = {
      {1000, 1000, 600, 1600},  // now on the base
      {999, 1000, 600, 1600},   // a second before: the division truncates toward zero
      {399, 1000, 600, 1000},   // base - interval - 1
      {5000, 1000, 600, 5200},
      {5000, 1000, 0, 87400},   // no interval: a day
      {5000, 1000, -5, 87400},
      {int64_t(3) << 31, 0, 2000000000, 8000000000},  // past 32 bits
  };
  for (const Case& c : cases)
    EXPECT_EQ(CCallList::NextSlotTime(c.now, c.base, c.interval), c.next) << c.now << " " << c.base << " " << c.interval;
}

// The number in the id selects the outstation, and its time of day is added to midnight. At 23:00
// the 06:00 of outstation 2 has passed, so the call moves to the next day; at 05:00 it is still to
// come today. An unknown outstation has time 0, which means the next midnight.
TEST_F(CallListTest, OutstationTimes) {
  Record().SetI32(FieldPos(26) + 6, 6 * H);  // outstation 2 at 06:00
  Record().SetI32(FieldPos(35) + 6, 12 * H);  // outstation 4 at 12:00
  struct Case {
    const char* id;
    int64_t now, due;
  };
  const Case cases[] = {
      {"KLT 2", kMidnight + 23 * H, kMidnight + 86400 + 6 * H},
      {"KLT 2", kMidnight + 5 * H, kMidnight + 6 * H},
      {"KLT 4", kMidnight + 6 * H, kMidnight + 12 * H},
      {"KLT 9", kMidnight + 1, kMidnight + 86400},  // no such outstation: time of day 0
  };
  for (const Case& c : cases) {
    CallEntry e = Logger(c.id);
    EXPECT_EQ(CCallList::NextOutstationTime(e, c.now, kMidnight), c.due) << c.id;
  }
}

TEST_F(CallListTest, SmsJobsTakeTheirNumberAndPortRate) {
  ConfigRecord& r = Record();
  // Fills one slot of the port table. The baud code comes before the type in the record, the other
  // way round from the parameters.
  auto port = [&](int slot, int type, int baudCode) {
    r.SetU8(cfg::kPortTable + 3 * size_t(slot), 1);
    r.SetU8(cfg::kPortTable + 3 * size_t(slot) + 1, uint8_t(baudCode));
    r.SetU8(cfg::kPortTable + 3 * size_t(slot) + 2, uint8_t(type));
  };
  port(0, 9, 4);   // 9600
  port(3, 16, 5);  // 19200: text jobs only
  auto text = list_.CreateSmsTextJob("  +447700900123", "Reading", kMidnight);
  EXPECT_EQ(text->LoggerId, "SMS TEXT");
  EXPECT_EQ(text->LoggerName, "Reading");
  EXPECT_EQ(text->SmsText, "Reading");
  // The leading blanks and the plus sign are removed; the flag on the next line keeps the fact
  // that the number was international.
  EXPECT_EQ(text->SmsNumber, "447700900123");
  EXPECT_EQ(text->InternationalNumber, 1);
  // The text job takes its rate from the type 16 port in slot 3, while the binary job below uses
  // the type 9 port in slot 0 and gets 9600.
  EXPECT_EQ(text->BaudRate, 19200);
  EXPECT_EQ(text->JobType, kJobSendSmsText);
  EXPECT_EQ(text->Interval, 60);
  EXPECT_EQ(text->DueTime, kMidnight);

  const uint8_t bytes[] = {0x04, 0x41, 0x5F};
  auto bin = list_.CreateBinarySmsJob("1234001", "07700900123", bytes, 3, kMidnight);
  EXPECT_EQ(bin->BaudRate, 9600);
  EXPECT_EQ(bin->InternationalNumber, 0);
  EXPECT_EQ(bin->SmsBinary, std::vector<uint8_t>(bytes, bytes + 3));
  EXPECT_EQ(bin->SmsBinaryLength, 3);
  // A length that reads negative as a 16-bit count copies nothing.
  auto odd = list_.CreateBinarySmsJob("x", "1", bytes, 0x18000, kMidnight);
  EXPECT_EQ(odd->SmsBinaryLength, 0);
  EXPECT_TRUE(odd->SmsBinary.empty());
}

TEST_F(CallListTest, PortRequestsAndAvailability) {
  list_.RequestFtpUpload(4);
  // Slot 31 is the last of the 32 and has to be accepted.
  list_.RequestFolderImport(31);
  list_.RequestSmsService(32);  // outside the slots: ignored
  EXPECT_EQ(list_.HasFtpUploadPort(), 1);
  EXPECT_EQ(list_.PortRequested(kReqFolderImport, 31), 1);
  list_.ClearPortRequests();
  EXPECT_EQ(list_.HasFtpUploadPort(), 0);

  CallEntry a = Logger("1"), b = Logger("2");
  b.PortType = 9;
  list_.AppendEntry(a);
  list_.AppendEntry(b);
  list_.MarkPortTypeAvailable(9);
  // The first entry has another port type and must stay unavailable until MarkAllAvailable, which
  // does not look at types.
  EXPECT_EQ(list_.MainList()[0]->PortAvailable, 0);
  EXPECT_EQ(list_.MainList()[1]->PortAvailable, 1);
  list_.MarkAllAvailable();
  EXPECT_EQ(list_.MainList()[0]->PortAvailable, 1);
}

}  // namespace
}  // namespace dh
