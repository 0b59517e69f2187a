// The store walk and the day messages, on real stores and real archive files of a logger in
// the logger database, with the other message steps scripted, in virtual time east of UTC.
#include "messages/message_processor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "archive/missing_data.h"
#include "comms/download_log.h"
#include "core/record_file.h"
#include "core/archive_file.h"
#include "core/archive_journal.h"
#include "core/datetime.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/scaling.h"
#include "messages/interval_messages.h"
#include "messages/message_sources.h"
#include "messages/sms_store.h"
#include "messages/text_log.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "shell/inert_channel.h"
#include "tests/comms/archived_samples.h"
#include "tests/comms/archive_set_files.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/core/config_test_util.h"
#include "tests/messages/ftp_server_fixture.h"
#include "tests/messages/sms_test_env.h"
#include "tests/random_kills.h"
#include "tools/sim_logger/core/prefix_code.h"
#include "tests/run_steps.h"

namespace dh {
namespace {

using Data = std::vector<uint8_t>;
constexpr int kSlot = 2;
constexpr const char kId[] = "ABC1234";
constexpr const char kNumber[] = "+447700900123";

class TestChannel : public CInertChannel {
 public:
  TestChannel() : CInertChannel(Settings()) {}
  void ReportEvent(int code, float a, int32_t time, int c, bool) override {
    events.push_back({code, int(a)});
    if (code == 57 || code == 58 || code == 89) alarms.push_back({code, c, time});
  }
  int ListingStepResult() const override { return listing; }
  bool ParseResponseFile() override {
    ++parsed;
    return true;
  }
  void DeleteResponseFile() override { ++deleted; }
  std::vector<std::pair<int, int>> events;
  std::vector<std::tuple<int, int, int32_t>> alarms;  // code, channel, time of the sample
  int listing = 0;
  int parsed = 0;
  int deleted = 0;

 private:
  static CommsChannelSettings Settings() {
    CommsChannelSettings s;
    s.portSlot = kSlot;
    s.portType = 9;
    return s;
  }
};

class TestCallList : public IMessageCallList {
 public:
  void QueueJob(const CallEntry&, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {}
  CallEntry* FindEntry(const std::function<bool(const CallEntry&)>& test) override {
    for (auto* list : {&main, &foreign})
      for (auto& e : *list)
        if (test(*e)) return e.get();
    return nullptr;
  }
  void WriteCallState(const CallEntry& e) override { saved.push_back(e.LastGoodCallTime); }
  void WriteEventLogLine(int, int kind, const std::string&) override { eventLines.push_back(kind); }
  CallEntry& Add(const std::string& id, const std::string& sms) {
    auto e = std::make_unique<CallEntry>();
    e->LoggerId = id;
    e->SmsNumber = sms;
    e->LoggerFolder = GetLoggerPathPrefix(id);
    main.push_back(std::move(e));
    return *main.back();
  }
  std::vector<std::unique_ptr<CallEntry>> main, foreign;
  std::vector<int32_t> saved;
  std::vector<int> eventLines;
};

// Day message bytes 0-3 (and the multiplier byte of types 6 and 7) laid out by hand.
Data DayHeader(int day, int month, int year, int hour, int ch1, int ch2, bool raw, int mulByte = -1) {
  const uint16_t date = uint16_t(day | (month << 5) | ((year % 100) << 9));
  const uint16_t chans = uint16_t(ch1 | (ch2 << 4) | (raw ? 0x100 : 0) | (hour << 11));
  Data d = {uint8_t(date), uint8_t(date >> 8), uint8_t(chans), uint8_t(chans >> 8)};
  if (mulByte >= 0) d.push_back(uint8_t(mulByte));
  return d;
}

class MessageProcessorTest : public test::SmsStoreEnv {
 protected:
  MessageProcessorTest() : tz_("TZ", "Asia/Tokyo") {
    ctx_.pump = [this] {
      ++pumps_;
      if (onPump_) onPump_(pumps_);
    };
    EXPECT_TRUE(test::RegisterLogger(DataFolder(), kId, [](CLoggerRecord& r) {
      ChannelScaling s(&r.data()[lrec::ScalingAt(0)]);
      PutF32(&r.data()[lrec::ScalingAt(0)] + Scl::kStoredGain, 2.5f);
      PutF32(&r.data()[lrec::ScalingAt(0)] + Scl::kStoredOffset, 7.0f);
    }));
    entry_ = &calls_.Add(kId, kNumber);
  }

  // A day message from the logger's number, stored in the port's inbox at `stored`.
  SmsRecord DayMessage(int type, const Data& payload, int typeExtra, const std::string& sender = kNumber,
                       const char* time = "24 03 11 09 00 00") {
    SmsRecord r;
    r.SetTimeText(time);
    r.SetSender(sender);
    r.SetDcs(0xF4);
    r.SetMessageType(uint8_t(type));
    r.SetTypeExtra(uint8_t(typeExtra));
    r.SetData(payload.data(), payload.size());
    r.SetSource(kSlot + 1);
    return r;
  }
  // A raw one-channel day message of day `day` (ending at 00:00 after it) with its samples.
  SmsRecord RawDay(int type, int day, const std::vector<int16_t>& samples, int ch = 1, int hour = 0, int mul = -1) {
    Data d = DayHeader(day, 3, 24, hour, ch, 0, true, mul);
    const int h = int(d.size());
    for (int16_t v : samples) d.push_back(uint8_t(v)), d.push_back(uint8_t(uint16_t(v) >> 8));
    return DayMessage(type, d, h + 2 * int(samples.size()));
  }
  void ToInbox(const SmsRecord& r) { ASSERT_EQ(CSmsInboxStore(kSite, kSlot).AddRecord(r), 1); }
  void ToPending(const SmsRecord& r) { ASSERT_EQ(CSmsStore(kSmsPendingStoreName).AddRecord(r), 1); }
  std::vector<SmsRecord> Pending() {
    CSmsStore s(kSmsPendingStoreName);
    return ReadAll(s);
  }
  std::vector<SmsRecord> Inbox() {
    CSmsInboxStore s(kSite, kSlot);
    return ReadAll(s);
  }
  std::vector<SmsRecord> Archived(const std::string& sender = kNumber) {
    CSmsArchiveStore s(sender);
    return ReadAll(s);
  }
  void Run(int job = 8, int pending = 0) {
    test::RunStep([&](std::function<void()> done) { std::make_shared<CMessageProcessor>(channel_, calls_, steps_)->ProcessMessageSources(job, pending, done); });
  }
  std::vector<int16_t> Channel(int archive, int channel) {
    return test::ArchivedSamples<int16_t>(entry_->LoggerFolder, archive, channel);
  }
  int TextLogLines(const std::string& sender = kNumber) {
    const std::string text = test::ReadFileBytes(JoinPath(JoinPath(DataFolder(), "smsarchive"), sender + ".txt"));
    return int(std::count(text.begin(), text.end(), '\n')) - 1;  // less the header line
  }
  // The records of the download log of today (the computer's UTC day).
  int DownloadLogRecords() { return test::DownloadLogRecordsOfDay(ctx_.UtcNow()); }
  // A GPRS unit's text of daily values: each field the values of channels 1 (1, bit 0x20), 2
  // (b4) and 3 (b5) of the day ending at 06:30 on `day` of March 2024.
  static std::string GprsField(int day, int b4, int b5) {
    char field[27];
    std::snprintf(field, sizeof field, "00000020%02X%02X0000%02X%02X%02X%02X%02X", b4, b5, 24, 3, day, 6, 30);
    return field;
  }
  SmsRecord GprsText(const std::vector<std::string>& fields, const std::string& sender = kNumber) {
    std::string text = "pqlt,unit 7";
    for (const std::string& f : fields) text += "," + f;
    return DayMessage(kMessageTypeKeptText, Data(text.begin(), text.end()), 0, sender);
  }

  test::ScopedEnv tz_;
  TestChannel channel_;
  TestCallList calls_;
  MessageSteps steps_;
  CallEntry* entry_ = nullptr;
  int pumps_ = 0;
  std::function<void(int)> onPump_;
};

std::vector<int16_t> Ramp(int n, int from = 1) {
  std::vector<int16_t> v;
  for (int i = 0; i < n; ++i) v.push_back(int16_t(from + i));
  return v;
}

// ---- day messages into the archive -------------------------------------------------------------

TEST_F(MessageProcessorTest, DayMessagesFillTheirDaysSlots) {
  // Type 2 (end-aligned), 48 samples: the day's second half only.
  ToInbox(RawDay(2, 10, Ramp(48, 100)));
  Run();
  std::vector<int16_t> expected(48, 0);
  for (int16_t v : Ramp(48, 100)) expected.push_back(v);
  EXPECT_EQ(Channel(1, 0), expected);
  const std::vector<uint16_t> status = ReadStatusWords(FormatChannelFileName(entry_->LoggerFolder, 'A', 'D', 1, 1));
  ASSERT_EQ(status.size(), 96u);
  EXPECT_EQ(status[0], 1) << "the first half is missing, not zero";
  EXPECT_EQ(status[95], 0);
  EXPECT_TRUE(FileExists(FormatChannelFileName(entry_->LoggerFolder, 'A', 'H', 1, 1)));

  // Type 1 (start-aligned) of the next day, 10 samples: 10 values and 86 zeros, one series.
  ToInbox(RawDay(1, 11, Ramp(10, 7)));
  Run();
  std::vector<int16_t> day2 = Ramp(10, 7);
  day2.resize(96, 0);
  std::vector<int16_t> both = expected;
  both.insert(both.end(), day2.begin(), day2.end());
  EXPECT_EQ(Channel(1, 0), both);

  // The same day again: the second message wins.
  ToInbox(RawDay(1, 11, Ramp(10, -5)));
  Run();
  std::vector<int16_t> again = Ramp(10, -5);
  again.resize(96, 0);
  const std::vector<int16_t> now = Channel(1, 0);
  ASSERT_EQ(now.size(), 192u);
  EXPECT_EQ(std::vector<int16_t>(now.begin() + 96, now.end()), again);

  // A type 2 that does not end a day after the series start: a new series.
  ToInbox(RawDay(2, 13, Ramp(48, 1)));
  Run();
  EXPECT_EQ(Channel(2, 0).size(), 96u);
  EXPECT_EQ(Channel(1, 0).size(), 192u);
  EXPECT_TRUE(Pending().empty());
}

TEST_F(MessageProcessorTest, HeaderAndDownloadLog) {
  ToInbox(RawDay(2, 10, Ramp(48)));
  Run();
  // The download log of the day of writing holds one record. The time of writing is the
  // computer's UTC clock: nine hours west of the program clock here, the day before.
  CDownloadLog log(false);
  const PackedTime today = CLoggerIdCodec::SecondsToPackedTime(ctx_.UtcNow());
  ASSERT_NE(today[3], CLoggerIdCodec::SecondsToPackedTime(config_.GetTimeStamp())[3]);
  log.SetDay(today);
  std::vector<uint8_t> rec(kDownloadLogRecordSize);
  int records = 0;
  for (int64_t at = log.LoadAndReadFirst(rec.data(), uint32_t(rec.size())); at >= 0;
       at = log.ReadNext(rec.data(), uint32_t(rec.size())))
    ++records;
  ASSERT_EQ(records, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.data()), 7), kId);
  EXPECT_TRUE(std::equal(today.begin(), today.end(), rec.begin() + DownloadLogOffset::kCallTime));
  EXPECT_EQ(GetI32(&rec[92]), 96);
  EXPECT_EQ((std::vector<uint8_t>(rec.begin() + 88, rec.begin() + 91)), (std::vector<uint8_t>{0, 15, 0}));
  EXPECT_EQ(rec[18], 1) << "channel 1";
  EXPECT_EQ(entry_->DataType, 2);
}

TEST_F(MessageProcessorTest, MultipliedSamplesAreClampedBothWays) {
  ToInbox(RawDay(6, 10, {20000, -20000, 100}, 1, 0, 0x01));
  Run();
  const std::vector<int16_t> c = Channel(1, 0);
  ASSERT_EQ(c.size(), 96u);
  EXPECT_EQ(c[0], 32767);
  EXPECT_EQ(c[1], -32768);
  EXPECT_EQ(c[2], 200);
}

TEST_F(MessageProcessorTest, CompressedTwoChannelsOneShortRepeatTheLast) {
  std::vector<uint16_t> values;
  for (int i = 0; i < 95; ++i) values.push_back(uint16_t(1000 + (i % 7)));
  Data d = DayHeader(10, 3, 24, 0, 1, 2, false);
  const Data stream = simlog::EncodePrefixSegment(values);
  d.insert(d.end(), stream.begin(), stream.end());
  ASSERT_LE(d.size(), 160u);
  ToInbox(DayMessage(1, d, 0));
  Run();
  const std::vector<int16_t> first = Channel(1, 0), second = Channel(1, 1);
  ASSERT_EQ(first.size(), 96u);
  ASSERT_EQ(second.size(), 96u);
  for (int k = 0; k < 48; ++k) EXPECT_EQ(first[size_t(k)], values[size_t(k)]) << k;
  for (int k = 0; k < 47; ++k) EXPECT_EQ(second[size_t(k)], values[size_t(48 + k)]) << k;
  EXPECT_EQ(second[47], values[94]) << "the last value repeated";
  EXPECT_EQ(second[48], 0);
}

TEST_F(MessageProcessorTest, ADayEndingInsideTheSeriesStoresOnlyWhatFollowsItsStart) {
  ToInbox(RawDay(1, 10, Ramp(60, 1)));
  Run();
  std::vector<int> alarmStarts;
  steps_.checkMessageAlarms = [&](ICommsChannel&, CallEntry&, const int16_t*, int n, int64_t first, int32_t, int) {
    EXPECT_EQ(n, 48);
    alarmStarts.push_back(int(first - entry_->DownloadMark));
  };
  // Ends at 12:00 of the series' first day: its first half would start 12 hours before it.
  ToInbox(RawDay(1, 9, Ramp(60, 500), 1, 12));
  Run();
  const std::vector<int16_t> c = Channel(1, 0);
  ASSERT_EQ(c.size(), 96u);
  EXPECT_EQ(c[0], 548) << "the second half lands on the series' first slots";
  EXPECT_EQ(c[11], 559);
  EXPECT_EQ(c[12], 0);
  EXPECT_EQ(c[48], 49) << "the rest of the series is the first message's";
  EXPECT_EQ(alarmStarts, (std::vector<int>{-43200, 0})) << "both halves are checked";
}

TEST_F(MessageProcessorTest, TheLoggersGainIsKeptInTheWorkRecord) {
  ToInbox(RawDay(1, 10, Ramp(5)));
  Run();
  const std::vector<uint8_t>& work = channel_.LoggerRecord();
  ASSERT_GE(work.size(), lrec::kSize);
  EXPECT_FLOAT_EQ(GetF32(&work[lrec::ScalingAt(0)] + Scl::kStoredGain), 2.5f);
  EXPECT_FLOAT_EQ(GetF32(&work[lrec::ScalingAt(0)] + Scl::kStoredOffset), 7.0f);
}

TEST_F(MessageProcessorTest, StatusOfMessagesThatCannotBeStored) {
  struct Row {
    const char* what;
    SmsRecord message;
    uint8_t status;
  };
  Data shortRaw = DayHeader(10, 3, 24, 0, 1, 0, true);
  shortRaw.push_back(5);  // one byte of a sample
  Data claims = DayHeader(10, 3, 24, 0, 1, 0, true);
  for (int16_t v : {11, 22}) claims.push_back(uint8_t(v)), claims.push_back(0);
  Data interval(15, 0);  // header and two raw samples
  interval[0] = 0x45;
  PutU32(&interval[1], (9u << 6) | (10u << 11) | (3u << 16) | (24u << 20) | (1u << 26));
  const std::vector<Row> rows = {
      {"raw samples none whole", DayMessage(1, shortRaw, 200), kSmsNotDataMessage},
      {"type 3", DayMessage(3, Data{1, 2, 3}, 0), kSmsUnrecognisedDataType},
      {"type 13", DayMessage(13, Data{1, 2, 3}, 0), kSmsProcessedOk},
      {"type 8 without its writer", DayMessage(8, interval, 15), kSmsArchiveWriteFailed},
      {"unknown sender", DayMessage(1, claims, 8, "+15550000"), kSmsNumberNotFound},
  };
  for (const Row& r : rows) {
    std::vector<int> dummy;
    const uint8_t s = CMessageProcessor(channel_, calls_, steps_)
                          .ProcessMessage(r.message, calls_.FindEntryById(r.message.Sender() == kNumber ? kId : ""),
                                          DataFolder());
    EXPECT_EQ(s, r.status) << r.what;
  }
  // A raw message whose extra byte claims more than the data hold: only the two samples.
  ToInbox(DayMessage(1, claims, 200));
  Run();
  const std::vector<int16_t> c = Channel(1, 0);
  ASSERT_EQ(c.size(), 96u);
  EXPECT_EQ(c[0], 11);
  EXPECT_EQ(c[1], 22);
  EXPECT_EQ(c[2], 0);
}

// ---- the store walk ------------------------------------------------------------------------------

TEST_F(MessageProcessorTest, AFailedListingIsNotParsed) {
  channel_.listing = 3;
  Run(8);
  EXPECT_EQ(channel_.parsed, 0);
  EXPECT_EQ(channel_.deleted, 1) << "the old listing goes too";
  channel_.listing = 0;
  Run(17);
  EXPECT_EQ(channel_.parsed, 1);
  Run(15);
  EXPECT_EQ(channel_.parsed, 1) << "the long-message service lists nothing";
}

TEST_F(MessageProcessorTest, SuccessLeavesOnlyTheArchiveCopyAndALogLine) {
  ToInbox(RawDay(1, 10, Ramp(5)));
  Run();
  EXPECT_TRUE(Inbox().empty());
  EXPECT_TRUE(Pending().empty());
  const std::vector<SmsRecord> archived = Archived();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].Status(), 0) << "archived with the status it had in the inbox";
  EXPECT_EQ(TextLogLines(), 1);
  // The inbox message's time of processing is the computer's UTC clock, not the program
  // clock nine hours east of it.
  EXPECT_EQ(entry_->LastGoodCallTime, ctx_.UtcNow());
  EXPECT_EQ(config_.GetTimeStamp(), ctx_.UtcNow() + 9 * 3600);
  EXPECT_EQ(calls_.saved.size(), 1u);
}

// A message leaves the inbox only once its copies are on the disk: the stores the run wrote
// are synced first, and a message whose copy went into a store that could not be synced
// stays in the inbox; the next run takes it again and it is kept once.
TEST_F(MessageProcessorTest, AnInboxMessageGoesOnlyOnceItsCopiesAreOnTheDisk) {
  struct Case {
    const char* name;
    bool archiveFails;
  } cases[] = {{"copies synced", false}, {"archive copy cannot be synced", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(JoinPath(DataFolder(), "smsarchive"));
    ToInbox(RawDay(1, c.archiveFails ? 11 : 10, Ramp(5)));
    const std::string archive = ResolvePath(JoinPath(JoinPath(DataFolder(), "smsarchive"), std::string(kNumber) + ".sms"));
    SetRecordSyncObserverForTesting([&](const std::string& path, bool folder) {
      return !(c.archiveFails && !folder && path == archive);
    });
    Run();
    SetRecordSyncObserverForTesting(nullptr);
    EXPECT_EQ(Inbox().size(), c.archiveFails ? 1u : 0u);
    EXPECT_EQ(Archived().size(), 1u);
    Run();
    EXPECT_TRUE(Inbox().empty());
    EXPECT_EQ(Archived().size(), 1u);
    EXPECT_EQ(TextLogLines(), 1);
  }
}

TEST_F(MessageProcessorTest, AMessageReadAgainIsDeletedUnprocessed) {
  const SmsRecord m = RawDay(1, 10, Ramp(5));
  for (int session = 1; session <= 3; ++session) {
    ToInbox(m);
    Run();
    EXPECT_TRUE(Inbox().empty()) << session;
  }
  EXPECT_EQ(TextLogLines(), 1) << "processed once";
  EXPECT_EQ(channel_.events, (std::vector<std::pair<int, int>>{{88, 3}}));
}

TEST_F(MessageProcessorTest, DuplicatesOfKnownSendersOnceOfUnknownOnesBoth) {
  int applied = 0;
  steps_.applyMessageToLogger = [&](ICommsChannel&, const SmsRecord&) {
    ++applied;
    return 0;
  };
  const SmsRecord known = RawDay(1, 10, Ramp(5));
  const SmsRecord unknown = DayMessage(1, DayHeader(10, 3, 24, 0, 1, 0, true), 4, "+15550000");
  // Two byte-identical records cannot sit live in one store; a second copy reaches the
  // inbox through a store file written by another program.
  for (const SmsRecord* r : {&known, &known, &unknown, &unknown}) {
    CSmsInboxStore inbox(kSite, kSlot);
    ASSERT_TRUE(inbox.OpenOrCreate());
    ASSERT_EQ(inbox.AddAt(r->Bytes(), SmsRecord::Size(), 1 << 30), 1);
    inbox.Close();
  }
  ASSERT_EQ(Inbox().size(), 4u);
  Run();
  EXPECT_EQ(TextLogLines(), 1);
  EXPECT_EQ(applied, 2) << "both unknown copies were processed";
  const std::vector<SmsRecord> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].Status(), kSmsNumberNotFound);
  EXPECT_TRUE(Inbox().empty());
}

TEST_F(MessageProcessorTest, UnknownSendersUnlessAConfigurationReply) {
  steps_.applyMessageToLogger = [](ICommsChannel&, const SmsRecord& r) { return r.Text() == "config" ? 1 : 0; };
  SmsRecord reply;
  reply.SetSender("+15550000");
  reply.SetTimeText("24 03 11 09 00 00");
  reply.SetData(reinterpret_cast<const uint8_t*>("config"), 6);
  SmsRecord other = reply;
  other.SetTimeText("24 03 11 09 00 01");
  other.SetData(reinterpret_cast<const uint8_t*>("hello"), 5);
  ToInbox(reply);
  ToInbox(other);
  Run();
  const std::vector<SmsRecord> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].Text(), "hello");
  EXPECT_EQ(pending[0].Status(), kSmsNumberNotFound);
  EXPECT_EQ(TextLogLines("+15550000"), 1);
}

TEST_F(MessageProcessorTest, APendingMessageThatFailsAlikeLeavesTheStoreUntouched) {
  SmsRecord m = DayMessage(1, DayHeader(10, 13, 24, 0, 1, 0, true), 6);  // month 13
  m.SetStatus(kSmsLoggerTimeError);
  ToPending(m);
  const std::string before = test::ReadFileBytes(DataPath(kSmsPendingStoreName));
  Run(8, 1);
  EXPECT_EQ(test::ReadFileBytes(DataPath(kSmsPendingStoreName)), before);
}

TEST_F(MessageProcessorTest, PendingSuccessTakesTheMessagesOwnTime) {
  SmsRecord m = RawDay(1, 10, Ramp(5));
  m.SetStatus(kSmsArchiveWriteFailed);
  ToPending(m);
  Run(8, 0);
  EXPECT_EQ(Pending().size(), 1u) << "pending messages only when asked";
  Run(8, 1);
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(entry_->LastGoodCallTime, CLoggerIdCodec::PackedTimeToSeconds(PackedTime{0, 0, 0, 10, 3, 24}));
  EXPECT_EQ(Archived().size(), 0u) << "pending messages were archived when they came in";
  Run(8, 1);
  EXPECT_FALSE(FileExists(DataPath(kSmsPendingStoreName))) << "a pending store with nothing live goes";
}

TEST_F(MessageProcessorTest, UploadFailureKeepsTheMessagePendingUntilItGoes) {
  int uploads = 0;
  steps_.writeSmsUploadFile = [&](ICommsChannel&, const SmsRecord&) { return ++uploads == 1 ? 9 : 1; };
  ToInbox(RawDay(1, 10, Ramp(5)));
  Run(17);
  std::vector<SmsRecord> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].Status(), kSmsFtpUploadError);
  EXPECT_EQ(pending[0].Source() & kSmsSourceUploaded, 0);
  EXPECT_EQ(Channel(1, 0).size(), 96u) << "converted all the same";
  Run(17, 1);
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(uploads, 2);
  Run(17, 1);
  EXPECT_EQ(uploads, 2) << "nothing is uploaded twice";

  // Without an upload step the message stays pending with its bit clear.
  steps_.writeSmsUploadFile = nullptr;
  ToInbox(RawDay(1, 11, Ramp(5)));
  Run(17);
  pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].Status(), kSmsPending);
  EXPECT_EQ(pending[0].Source() & kSmsSourceUploaded, 0);
}

// A modem's message that failed first and was finished from the pending store is as done
// as one finished at once: listed again after a restart it is dropped unprocessed.
TEST_F(MessageProcessorTest, AMessageFinishedFromThePendingStoreIsNotTakenAgainAfterARestart) {
  int uploads = 0;
  steps_.writeSmsUploadFile = [&](ICommsChannel&, const SmsRecord&) { return ++uploads == 1 ? 9 : 1; };
  const SmsRecord m = RawDay(1, 10, Ramp(5));
  ToInbox(m);
  Run(17);
  Run(17, 1);
  ASSERT_TRUE(Pending().empty());
  ASSERT_EQ(TextLogLines(), 1);

  TestChannel restarted;  // the seen lists of the last session are gone
  ToInbox(m);
  test::RunStep([&](std::function<void()> done) { std::make_shared<CMessageProcessor>(restarted, calls_, steps_)->ProcessMessageSources(17, 0, done); });
  EXPECT_TRUE(Inbox().empty());
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(TextLogLines(), 1);
  EXPECT_EQ(uploads, 2);
  const std::vector<SmsRecord> archived = Archived();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].Status(), kSmsProcessedOk);
}

// A GPRS message file fetched from the FTP site goes through the inbox, whose processing
// archives it under its sender once, with the status it got.
TEST_F(MessageProcessorTest, AGprsFileFromTheFtpSiteIsArchivedOnce) {
  test::FtpSite site;
  test::QuickFtpSessions quick;
  test::SetPortFtpSite(config_.GetRecord(), kSlot, site.port(), "");
  steps_.downloadGprsFilesFromFtp = DownloadGprsFilesFromFtp;
  test::WriteFileBytes(site / "FTP2unit_240311100000.txt", "x **DATA** Unit8**1**2**3**4**5**6**_ABC1234010A01");
  Run(18);
  EXPECT_FALSE(FileExists(site / "FTP2unit_240311100000.txt"));
  const std::vector<SmsRecord> archived = Archived("Unit8");
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].Status(), kSmsNumberNotFound);
  EXPECT_EQ(Pending().size(), 1u);
}

TEST_F(MessageProcessorTest, ExportForTheDataServerSkipsItsOwnMessages) {
  int exports = 0;
  steps_.exportMessageForPost = [&](ICommsChannel&, const SmsRecord&) { return ++exports, 1; };
  SmsRecord fromServer = RawDay(1, 10, Ramp(5));
  fromServer.SetSource(kSmsSourceGprs);
  ToInbox(fromServer);
  Run(20);
  EXPECT_EQ(exports, 0);
  EXPECT_TRUE(Pending().empty()) << "the conversion's outcome";
  ToInbox(RawDay(1, 11, Ramp(5)));
  Run(20);
  EXPECT_EQ(exports, 1);
}

// ---- entries, slots and stores that change while messages are pumped ----------------------------

TEST_F(MessageProcessorTest, TheEntryIsFoundAgainAfterTheListWasRebuilt) {
  ToInbox(RawDay(1, 10, Ramp(5)));
  ToInbox(RawDay(1, 11, Ramp(5)));
  int rebuilt = 0;
  onPump_ = [&](int) {
    if (rebuilt++ != 2) return;  // after the inbox pass, before the first message
    calls_.main.clear();
    entry_ = &calls_.Add(kId, kNumber);
  };
  Run();
  EXPECT_EQ(entry_->LastGoodCallTime, ctx_.UtcNow()) << "the new entry got the call time";
  EXPECT_TRUE(Pending().empty());

  ToInbox(RawDay(1, 12, Ramp(5)));
  int n = 0;
  onPump_ = [&](int) {
    if (n++ == 1) calls_.main.clear();
  };
  Run();
  const std::vector<SmsRecord> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].Status(), kSmsNumberNotFound) << "its logger is gone: kept pending";
}

TEST_F(MessageProcessorTest, AReusedPendingSlotIsNotOverwritten) {
  SmsRecord failing = DayMessage(1, DayHeader(10, 13, 24, 0, 1, 0, true), 6);
  ToPending(failing);
  SmsRecord other = RawDay(1, 11, Ramp(3));
  other.SetSender("+15550001");
  other.SetStatus(kSmsNumberNotFound);
  int n = 0;
  onPump_ = [&](int) {
    if (n++ != 1) return;  // before the failing message is processed
    CSmsStore store(kSmsPendingStoreName);
    store.DeleteMatching(failing.Bytes(), SmsRecord::Size());
    store.AddRecord(other);  // takes the freed slot
  };
  Run(8, 1);
  const std::vector<SmsRecord> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending[0] == other);
}

TEST_F(MessageProcessorTest, AMessageThePendingStoreCannotTakeStaysAndIsProcessedNextTime) {
  ASSERT_EQ(::mkdir(DataPath(kSmsPendingStoreName).c_str(), 0755), 0);
  const SmsRecord unknown = DayMessage(1, DayHeader(10, 3, 24, 0, 1, 0, true), 4, "+15550000");
  ToInbox(unknown);
  int applied = 0;
  steps_.applyMessageToLogger = [&](ICommsChannel&, const SmsRecord&) { return ++applied, 0; };
  Run();
  EXPECT_EQ(Inbox().size(), 1u) << "kept in the inbox";
  Run();
  EXPECT_EQ(applied, 2) << "processed again, not deleted as a repeat";
  EXPECT_EQ(Inbox().size(), 1u);
}

// A day written half-way when a write fails: the whole set goes back, byte for byte (the
// other channel's pads, the day's samples and status words, every header), the message stays
// pending, and the pass after the fault stores each of its samples once.
TEST_F(MessageProcessorTest, ADayNotWrittenWholeLeavesTheSetAsItWasAndStaysPending) {
  // Each row's messages are its own (other channels): none is taken for an earlier one.
  const struct {
    const char* fault;
    int day, other;  // the day's channel and the other channel of the series
    int blocked;     // whose header cannot be replaced: its old bytes cannot be kept aside
  } rows[] = {
      {"the day's own channel header", 1, 2, 1},
      {"the header of the other channel of the series", 3, 4, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    std::filesystem::remove_all(ResolvePath(entry_->LoggerFolder));
    // The 10th of both channels: the set the day after goes into.
    ToInbox(RawDay(2, 10, Ramp(48, 100), row.day));
    ToInbox(RawDay(2, 10, Ramp(48, 200), row.other));
    Run();
    ASSERT_TRUE(Pending().empty());
    test::ScopedArchiveJournal journal(dir_.path());
    const std::string folder = ResolvePath(entry_->LoggerFolder);
    const auto before = test::FolderFiles(folder);
    const std::string obstacle =
        ResolvePath(FormatChannelFileName(entry_->LoggerFolder, 'A', 'H', row.blocked, 1)) + ".jold";
    std::filesystem::create_directories(obstacle + "/in-the-way");

    // The 11th of the day's channel: the other is padded to the day's end, the day's
    // channel given its samples.
    ToInbox(RawDay(1, 11, Ramp(10, 7), row.day));
    Run();
    std::filesystem::remove_all(obstacle);
    EXPECT_EQ(test::FolderFiles(folder), before) << "every file of the set is as it was";
    std::vector<SmsRecord> pending = Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].Status(), kSmsArchiveWriteFailed);

    Run(8, 1);
    EXPECT_TRUE(Pending().empty());
    std::vector<int16_t> day(48, 0), other(48, 0);
    for (int16_t v : Ramp(48, 100)) day.push_back(v);
    for (int16_t v : Ramp(48, 200)) other.push_back(v);
    for (int16_t v : Ramp(10, 7)) day.push_back(v);
    day.resize(192, 0);
    other.resize(192, 0);
    EXPECT_EQ(Channel(1, row.day - 1), day);
    EXPECT_EQ(Channel(1, row.other - 1), other);
    for (int c : {row.day, row.other})
      EXPECT_EQ(test::HeaderCount(FormatChannelFileName(entry_->LoggerFolder, 'A', 'H', c, 1)), 192);
    EXPECT_TRUE(test::LeftBeside(folder).empty());
  }
}

// The alarms of a message are raised once its store is kept: a pass whose store is set back
// raises none, and the pass that stores the message raises each of them once. Every checked
// sample breaks its channel's high level here, so each written part (a day's half, an interval
// message's samples) raises one alarm at its highest sample.
TEST_F(MessageProcessorTest, AlarmsOfAMessageAreRaisedOnceItsStoreIsKept) {
  ASSERT_TRUE(test::RegisterLogger(DataFolder(), kId, [](CLoggerRecord& r) { test::HighAlarmAtAnyValue(r, 2); }));
  InstallIntervalMessageSteps(steps_, calls_);
  // A type-9 message of channel 1 in the series from 1 March: quarter-hour samples from
  // `hour` on the 1st, gain 3/2.
  auto type9 = [&](int hour, const std::vector<int16_t>& samples) {
    Data d(16, 0);
    d[0] = 0x40 | 15;
    auto word = [](int h) { return uint32_t(h) << 6 | 1u << 11 | 3u << 16 | 24u << 20; };
    PutU32(&d[1], word(hour) | 1u << 26);
    PutU32(&d[5], word(0));
    PutU16(&d[9], 3);
    d[11] = 2;
    for (int16_t v : samples) d.push_back(uint8_t(v)), d.push_back(uint8_t(uint16_t(v) >> 8));
    return DayMessage(9, d, int(d.size()));
  };
  // Both channels' day ending at 00:00 of the 11th, ten samples each (two channels come
  // compressed).
  std::vector<uint16_t> values;
  for (int16_t v : Ramp(10, 7)) values.push_back(uint16_t(v));
  for (int16_t v : Ramp(10, 30)) values.push_back(uint16_t(v));
  Data both = DayHeader(11, 3, 24, 0, 1, 2, false);
  const Data stream = simlog::EncodePrefixSegment(values);
  both.insert(both.end(), stream.begin(), stream.end());

  const int64_t march1 = DateToDayStart(2024, 3, 1), march10 = DateToDayStart(2024, 3, 10);
  // A start-aligned day of ten samples: the first half's highest is its tenth (ending at
  // 02:30), the second half is all zeros (its first ends at 12:15).
  auto dayOf = [&](int c) {
    return std::vector<std::tuple<int, int, int32_t>>{{58, c, int32_t(march10 + 10 * 900)},
                                                      {58, c, int32_t(march10 + 49 * 900)}};
  };
  std::vector<std::tuple<int, int, int32_t>> twoChannels = dayOf(0);
  for (const auto& a : dayOf(1)) twoChannels.push_back(a);

  // Messages of several blocks, each block a store of its own inside the message's: the
  // converter's output of channels 1 and 2 (quarter-hour samples ending at `hour` on the
  // 10th, as the converter would have left it for the message), and a GPRS unit's text of
  // daily values of channels 1-3. The second channel's data file cannot be rewritten: the
  // first block has padded it, so only the second block's own write of it fails.
  std::map<uint8_t, Data> outputs;  // by the message's one data byte
  auto converted = [&](uint8_t key, int hour, int16_t from) {
    Data out(48, 0);
    out[1] = 2;
    for (int channel : {1, 2}) {
      Data h(20, 0);
      h[0] = 10, h[1] = 3, h[2] = 24, h[3] = uint8_t(hour), h[8] = uint8_t(channel);
      PutU16(&h[5], 900);
      PutI16(&h[10], 1), PutI16(&h[12], 1);
      PutI32(&h[16], 4);
      for (int16_t v : Ramp(4, int16_t(from + 10 * channel))) h.push_back(uint8_t(v)), h.push_back(uint8_t(uint16_t(v) >> 8));
      out.insert(out.end(), h.begin(), h.end());
    }
    outputs[key] = out;
    return DayMessage(32, Data{key}, 0);
  };
  steps_.runSmsConverter = [&](ICommsChannel& channel, const SmsRecord& m, CallEntry& e) {
    const std::string path = dir_ / "converter_output";
    test::WriteFileBytes(path, std::string(outputs.at(m.Data()[0]).begin(), outputs.at(m.Data()[0]).end()));
    return CMessageProcessor(channel, calls_, steps_).ReadConverterOutput(m, e, path);
  };
  // Channel values 1 (bit 0x20), b4 and b5 of the day ending at 06:30 on `day`.
  auto gprsText = [&](int day, int b4, int b5) {
    char field[27];
    std::snprintf(field, sizeof field, "00000020%02X%02X0000%02X%02X%02X%02X%02X", b4, b5, 24, 3, day, 6, 30);
    const std::string text = std::string("pqlt,unit 7,") + field;
    return DayMessage(kMessageTypeKeptText, Data(text.begin(), text.end()), 0);
  };
  const int32_t tenth11 = int32_t(march10 + 11 * 3600), tenthGprs = int32_t(DateToDayStart(24, 3, 10) + 6 * 3600 + 1800);
  auto quarters = [](std::initializer_list<int> firsts) {
    std::vector<std::vector<int16_t>> channels;
    for (int first : firsts) {
      std::vector<int16_t> c = Ramp(8, int16_t(first));
      for (size_t k = 4; k < 8; ++k) c[k] = int16_t(c[k] + 96);  // the second block's from is 100 more
      channels.push_back(c);
    }
    return channels;
  };

  const struct {
    const char* what;
    std::vector<SmsRecord> earlier;  // the set the message goes into
    SmsRecord message;
    int blocked;  // whose header cannot be replaced
    std::vector<std::tuple<int, int, int32_t>> alarms;
    char blockedKind = 'H';  // or the data file: it cannot be rewritten
    std::vector<std::vector<int16_t>> samples = {};  // of each channel once stored, where checked
    int logged = 1;  // download log records of the message once stored: one a store
  } rows[] = {
      {"a day of one channel", {RawDay(2, 10, Ramp(48, 100))}, RawDay(1, 11, Ramp(10, 7)), 1, dayOf(0)},
      {"a day of two channels, the second's header in the way",
       {RawDay(2, 10, Ramp(48, 100), 1), RawDay(2, 10, Ramp(48, 200), 2)},
       DayMessage(1, both, 0),
       2,
       twoChannels},
      {"an interval message", {type9(1, {1, 2})}, type9(6, {7, 8}), 1, {{58, 0, int32_t(march1 + 6 * 3600 + 2 * 900)}}},
      {"converter output of two blocks, the second's write refused",
       {converted(1, 10, 0)},
       converted(2, 11, 100),
       2,
       {{58, 0, tenth11}, {58, 1, tenth11}},
       'D',
       quarters({10, 20}),
       2},
      {"a GPRS unit text of three channels, the second's write refused",
       {gprsText(9, 11, 12)},
       gprsText(10, 21, 22),
       2,
       {{58, 0, tenthGprs}, {58, 1, tenthGprs}},
       'D',
       {{1, 1}, {11, 21}, {12, 22}},
       3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(ResolvePath(entry_->LoggerFolder));
    for (const SmsRecord& r : row.earlier) ToInbox(r);
    Run();
    ASSERT_TRUE(Pending().empty());
    test::ScopedArchiveJournal journal(dir_.path());
    const std::string obstacle =
        ResolvePath(FormatChannelFileName(entry_->LoggerFolder, 'A', row.blockedKind, row.blocked, 1)) + ".jold";
    std::filesystem::create_directories(obstacle + "/in-the-way");
    channel_.alarms.clear();
    // The set's files (a compressed day is decoded through a work file beside them).
    auto setFiles = [&] {
      auto files = test::FolderFiles(ResolvePath(entry_->LoggerFolder));
      std::erase_if(files, [](const auto& f) { return f.first[0] != 'A'; });
      return files;
    };
    const auto before = setFiles();
    auto logRecords = [&] { return test::DownloadLogRecordsOfDay(ctx_.UtcNow()); };
    const int logged = logRecords();

    ToInbox(row.message);
    Run();
    ASSERT_EQ(Pending().size(), 1u) << "set back: the message stays pending";
    EXPECT_TRUE(channel_.alarms.empty()) << "a message set back raises no alarm";
    Run(8, 1);
    ASSERT_EQ(Pending().size(), 1u);
    EXPECT_TRUE(channel_.alarms.empty()) << "nor does it when set back again";
    std::filesystem::remove_all(obstacle);
    EXPECT_EQ(setFiles(), before) << "every block was set back";
    EXPECT_EQ(logRecords(), logged) << "nor logged as downloaded";

    Run(8, 1);
    EXPECT_TRUE(Pending().empty());
    EXPECT_EQ(channel_.alarms, row.alarms) << "stored, it raises each alarm once";
    EXPECT_EQ(logRecords(), logged + row.logged);
    Run(8, 1);
    EXPECT_EQ(channel_.alarms, row.alarms);
    for (size_t c = 0; c < row.samples.size(); ++c) EXPECT_EQ(Channel(1, int(c)), row.samples[c]) << "channel " << c + 1;
  }
}

// A GPRS unit's text raises its alarms and logs its lines once, whatever it waits for and
// however many passes and restarts that takes: a value refused for its time is refused
// alike on every pass, so the text is stored without it and done; a text whose logger has no
// record yet waits with nothing of it kept, and is stored once the logger is registered.
TEST_F(MessageProcessorTest, AGprsUnitTextRaisesItsAlarmsAndLogsItsLinesOnceWhateverItWaitsFor) {
  InstallIntervalMessageSteps(steps_, calls_);
  // Channels 1 and 2 raise their high alarm at any value.
  const auto alarmsOn = [](CLoggerRecord& r) { test::HighAlarmAtAnyValue(r, 2); };
  ASSERT_TRUE(test::RegisterLogger(DataFolder(), kId, alarmsOn));
  // A logger the call list knows and the logger database not yet.
  const std::string laterId = "XYZ5678", laterNumber = "+447700900456";
  CallEntry& later = calls_.Add(laterId, laterNumber);

  const int32_t tenth = int32_t(DateToDayStart(24, 3, 10) + 6 * 3600 + 1800);
  const struct {
    const char* what;
    CallEntry* entry;
    SmsRecord text;
    bool waits;  // for the logger's record
  } rows[] = {
      // The text came on the 11th at 09:00: a day ending on the 20th is too far ahead of it.
      {"a field dated past the text's time", entry_, GprsText({GprsField(10, 11, 12), GprsField(20, 13, 14)}),
       false},
      {"the logger's record missing until it is registered", &later, GprsText({GprsField(10, 11, 12)}, laterNumber),
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string sender = row.text.Sender();
    auto samples = [&] {
      std::vector<std::vector<int16_t>> channels;
      for (int c = 0; c < 3; ++c) channels.push_back(test::ArchivedSamples<int16_t>(row.entry->LoggerFolder, 1, c));
      return channels;
    };
    channel_.alarms.clear();
    const int logged = DownloadLogRecords();
    TestChannel restarted;  // the program after a restart: nothing of the passes before in memory
    auto runAfterRestart = [&] {
      test::RunStep([&](std::function<void()> done) {
        std::make_shared<CMessageProcessor>(restarted, calls_, steps_)->ProcessMessageSources(8, 1, done);
      });
    };
    auto alarms = [&] {
      std::vector<std::tuple<int, int, int32_t>> all = channel_.alarms;
      all.insert(all.end(), restarted.alarms.begin(), restarted.alarms.end());
      return all;
    };

    ToInbox(row.text);
    Run();
    Run(8, 1);
    Run(8, 1);
    runAfterRestart();
    if (row.waits) {
      EXPECT_EQ(Pending().size(), 1u) << "it waits";
      EXPECT_TRUE(alarms().empty());
      EXPECT_EQ(DownloadLogRecords(), logged);
      for (const auto& c : samples()) EXPECT_TRUE(c.empty());
      ASSERT_TRUE(test::RegisterLogger(DataFolder(), laterId, alarmsOn));
      runAfterRestart();
      runAfterRestart();
    }
    EXPECT_TRUE(Pending().empty());
    EXPECT_EQ(alarms(), (std::vector<std::tuple<int, int, int32_t>>{{58, 0, tenth}, {58, 1, tenth}}))
        << "each alarm once";
    EXPECT_EQ(DownloadLogRecords(), logged + 3) << "a line for each channel's value, once";
    EXPECT_EQ(samples(), (std::vector<std::vector<int16_t>>{{1}, {11}, {12}})) << "each sample once";
    EXPECT_EQ(TextLogLines(sender), 1);
  }
}

// ---- faults ---------------------------------------------------------------------------------------

// A write that fails while messages come in or are processed: the channel archive, the
// pending store while alarm files come from the import folder or an FTP site, and both in a
// job 17 pass that has just uploaded the message. While the fault lasts, pass after pass,
// every message is still held (its file, the inbox or the pending store) and none is logged
// as processed; once the fault is gone the next pass takes it.
TEST_F(MessageProcessorTest, AfterAFaultEveryMessageIsStillHeldAndTakenOnceItIsGone) {
  test::TempDir in;
  config_.GetRecord().SetText(FieldPos(124) + 456 * kSlot, 456, in.path());
  test::FtpSite site;
  test::QuickFtpSessions quick;
  test::SetPortFtpSite(config_.GetRecord(), kSlot, site.port(), "");
  steps_.importMessageFolder = ImportMessageFolder;
  steps_.downloadGprsFilesFromFtp = DownloadGprsFilesFromFtp;
  steps_.writeSmsUploadFile = [](ICommsChannel&, const SmsRecord&) { return 1; };

  // What is there goes aside; the archive folder becomes a file, the pending store a folder.
  const std::string archive = ResolvePath(entry_->LoggerFolder.substr(0, entry_->LoggerFolder.find_last_not_of("/\\") + 1));
  const std::string store = DataPath(kSmsPendingStoreName);
  auto block = [](const std::string& path, bool byFile) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (std::filesystem::exists(path)) std::filesystem::rename(path, path + ".away");
    byFile ? test::WriteFileBytes(path, "x") : void(std::filesystem::create_directory(path));
  };
  auto unblock = [](const std::string& path) {
    std::filesystem::remove(path);
    if (std::filesystem::exists(path + ".away")) std::filesystem::rename(path + ".away", path);
  };
  auto blockArchive = [&] { block(archive, true); };
  auto freeArchive = [&] { unblock(archive); };
  auto blockStore = [&] { block(store, false); };
  auto freeStore = [&] { unblock(store); };
  auto pendingText = [&](const std::string& text) {
    const std::vector<SmsRecord> p = Pending();
    return std::count_if(p.begin(), p.end(), [&](const SmsRecord& r) { return r.Text() == text; });
  };
  auto alarm = [](const std::string& text) { return "**ALARM****0**1**2**3***" + std::string(kId) + text; };

  struct Row {
    const char* fault;
    int job;
    std::function<void()> block, unblock, arrive;
    std::function<bool()> held;   // while the fault lasts
    std::function<bool()> taken;  // after it
  };
  const std::vector<Row> rows = {
      {"the archive cannot be written", 8, blockArchive, freeArchive, [&] { ToInbox(RawDay(1, 10, Ramp(5))); },
       [&] {
         const std::vector<SmsRecord> p = Pending();
         return p.size() == 1 && p[0].Status() == kSmsArchiveWriteFailed && Inbox().empty() && TextLogLines() <= 0;
       },
       [&] { return Pending().empty() && Channel(1, 0).size() == 96 && TextLogLines() == 1; }},
      {"the pending store cannot be written: an alarm file of the import folder", 21, blockStore, freeStore,
       [&] { test::WriteFileBytes(in / "ALARM_240311090000.txt", alarm("LEVEL LOW")); },
       [&] { return FileExists(in / "ALARM_240311090000.txt"); },
       [&] {
         return !FileExists(in / "ALARM_240311090000.txt") && pendingText("LEVEL LOW") == 1 &&
                Archived("ID-ABC1234").size() == 1;
       }},
      {"the pending store cannot be written: an alarm file of the FTP site", 18, blockStore, freeStore,
       [&] { test::WriteFileBytes(site / "ALARM_240311100000.txt", alarm("LEVEL HIGH")); },
       [&] { return FileExists(site / "ALARM_240311100000.txt"); },
       [&] { return !FileExists(site / "ALARM_240311100000.txt") && pendingText("LEVEL HIGH") == 1; }},
      {"job 17: uploaded, then neither the archive nor the pending store can be written", 17,
       [&] { blockArchive(), blockStore(); }, [&] { freeArchive(), freeStore(); },
       [&] { ToInbox(RawDay(1, 11, Ramp(5, 40))); },
       [&] { return Inbox().size() == 1 && TextLogLines() == 1; },
       [&] { return Inbox().empty() && Channel(1, 0).size() == 192 && Channel(1, 0)[96] == 40 && TextLogLines() == 2; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fault);
    r.block();
    r.arrive();
    for (int pass = 1; pass <= 2; ++pass) {
      Run(r.job, 1);
      EXPECT_TRUE(r.held()) << "pass " << pass;
    }
    r.unblock();
    Run(r.job, 1);
    EXPECT_TRUE(r.taken());
  }
}

// ---- killed while processing ------------------------------------------------------------------

// 2,000 day messages of eight loggers and a stranger in the inbox; the processing is killed
// at random moments, run after run, whatever it is writing then (the inbox, the pending
// store, the sender archives, the text logs, the channel archives and headers, the download
// log); then it runs to its end. Every message is archived with its text-log line, or
// still stored, and every store reads to its end.
TEST_F(MessageProcessorTest, KilledAtRandomMomentsEveryMessageIsArchivedOrStillStored) {
  constexpr int kLoggers = 8, kDays = 250;
  auto number = [](int i) { return "+4477009002" + std::to_string(10 + i); };
  for (int i = 0; i < kLoggers; ++i) {
    const std::string id = "KIL" + std::to_string(1000 + i);
    ASSERT_TRUE(test::RegisterLogger(DataFolder(), id));
    calls_.Add(id, number(i));
  }
  std::vector<SmsRecord> messages;
  for (int d = 0; d < kDays; ++d) {
    const time_t end = time_t(1672531200 + int64_t(d + 1) * 86400);  // the day from 1 January 2023 ends
    tm t{};
    gmtime_r(&end, &t);
    char when[32];
    for (int i = 0; i < kLoggers; ++i) {
      // Every tenth message comes from a number nobody knows: it goes to the pending store.
      const bool stranger = (d * kLoggers + i) % 10 == 9;
      std::snprintf(when, sizeof when, "%02d %02d %02d 09 %02d 00", t.tm_year % 100, t.tm_mon + 1, t.tm_mday, i);
      Data data = DayHeader(t.tm_mday, t.tm_mon + 1, t.tm_year % 100, 0, 1, 0, true);
      for (int16_t v : {int16_t(d), int16_t(i), int16_t(d * i), int16_t(-d)})
        data.push_back(uint8_t(v)), data.push_back(uint8_t(uint16_t(v) >> 8));
      messages.push_back(DayMessage(1, data, int(data.size()), stranger ? "+15550000" : number(i), when));
    }
  }
  ASSERT_EQ(messages.size(), 2000u);

  // The files the set-up made; each seed starts again from them.
  std::set<std::string> setUp;
  for (const auto& e : std::filesystem::directory_iterator(DataFolder())) setUp.insert(e.path().string());

  auto runChild = [&](int killAfterMs) { return test::RunChildKilledAfter([&] { Run(); }, killAfterMs); };

  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    for (const auto& e : std::filesystem::directory_iterator(DataFolder()))
      if (!setUp.count(e.path().string())) std::filesystem::remove_all(e.path());
    {
      CSmsInboxStore inbox(kSite, kSlot);
      ASSERT_TRUE(inbox.OpenOrCreate());
      for (const SmsRecord& m : messages) ASSERT_EQ(inbox.AddAt(m.Bytes(), SmsRecord::Size(), 1 << 30), 1);
      inbox.Close();
    }
    std::mt19937 random(seed);
    int killed = 0;
    for (int k = 0; k < 8; ++k) killed += runChild(int(random() % 1500)) == 128 + SIGKILL;
    EXPECT_GT(killed, 0);
    ASSERT_EQ(runChild(-1), 0) << "the last run ends by itself";

    const std::vector<SmsRecord> inbox = Inbox(), pending = Pending();
    EXPECT_TRUE(inbox.empty());
    std::map<std::string, std::vector<SmsRecord>> archived;
    std::map<std::string, std::string> logs;
    int stillStored = 0;
    for (const SmsRecord& m : messages) {
      const std::string sender = m.Sender();
      if (!archived.count(sender)) {
        archived[sender] = Archived(sender);
        logs[sender] = test::ReadFileBytes(JoinPath(JoinPath(DataFolder(), "smsarchive"), sender + ".txt"));
      }
      auto same = [&](const SmsRecord& r) { return r.Sender() == sender && r.TimeText() == m.TimeText(); };
      if (std::any_of(inbox.begin(), inbox.end(), same) || std::any_of(pending.begin(), pending.end(), same)) {
        ++stillStored;
        continue;
      }
      const auto& a = archived[sender];
      EXPECT_TRUE(std::any_of(a.begin(), a.end(), same)) << sender << " " << m.TimeText() << " is lost";
      std::string hex;
      for (unsigned char b : m.DataBytes()) {
        char two[4];
        std::snprintf(two, sizeof two, "%02X ", b);
        hex += two;
      }
      EXPECT_NE(logs[sender].find(hex), std::string::npos) << sender << " " << m.TimeText() << " has no log line";
    }
    EXPECT_EQ(stillStored, 200) << "the strangers' messages, pending";
  }
}

}  // namespace
}  // namespace dh
