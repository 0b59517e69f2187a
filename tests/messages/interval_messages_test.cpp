// Interval messages, GPRS units' daily texts and the alarm checks of message samples, on a
// logger of the logger database and its real archive files.
#include "messages/interval_messages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <sys/time.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/missing_data.h"
#include "core/archive_file.h"
#include "core/archive_journal.h"
#include "core/textfile.h"
#include "core/datetime.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/scaling.h"
#include "messages/message_processor.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "shell/inert_channel.h"
#include "tests/comms/archived_samples.h"
#include "tests/comms/archive_set_files.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/core/config_test_util.h"
#include "tests/messages/sms_test_env.h"

namespace dh {
namespace {

constexpr const char kId[] = "IVL0001";
constexpr const char kNumber[] = "+447700900555";
constexpr int32_t kQuarter = 900;

struct Report {
  int code;
  float value;
  int32_t time;
  int channel;
  int32_t lastGood;  // the entry's LastGoodCallTime while it was reported
  bool current;      // the entry was the channel's current call
  bool operator==(const Report&) const = default;
};

class RecordingChannel : public CInertChannel {
 public:
  RecordingChannel() : CInertChannel(CommsChannelSettings{}) {}
  void ReportEvent(int code, float a, int32_t b, int c, bool) override {
    CallEntry* e = GetCurrentCall();
    reports.push_back({code, a, b, c, e ? e->LastGoodCallTime : -1, e == watched});
  }
  std::vector<Report> reports;
  CallEntry* watched = nullptr;
};

class NoCallList : public IMessageCallList {
 public:
  void QueueJob(const CallEntry&, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {}
  CallEntry* FindEntry(const std::function<bool(const CallEntry&)>& test) override {
    return entry && test(*entry) ? entry : nullptr;
  }
  CallEntry* entry = nullptr;
};

class IntervalMessagesTest : public test::SmsStoreEnv {
 protected:
  IntervalMessagesTest() {
    EXPECT_TRUE(test::RegisterLogger(DataFolder(), kId, [](CLoggerRecord& r) {
      r.data()[lrec::kTypeCode] = 56;  // four message channels
      for (int c = 0; c < 16; ++c) {
        uint8_t* s = r.data() + lrec::ScalingAt(c);
        s[Scl::kType] = 2;
        PutF32(s + Scl::kStoredGain, 2.5f);
        PutF32(s + Scl::kStoredOffset, 7.0f);
      }
      // Channel 2 (index 1) has a unit and scaling of its own.
      r.data()[lrec::ScalingAt(1) + Scl::kType] = 3;
      std::memcpy(r.data() + lrec::UnitAt(1), "bar", 3);
    }));
    InstallIntervalMessageSteps(steps_, calls_);
    entry_.LoggerId = kId;
    entry_.SmsNumber = kNumber;
    entry_.LoggerFolder = GetLoggerPathPrefix(kId);
    channel_.watched = &entry_;
    calls_.entry = &entry_;
  }

  IntervalMessage Message(int type, int64_t first, const std::vector<int16_t>& samples, int c = 0) {
    samples_ = samples;
    IntervalMessage m;
    m.sender = kNumber;
    m.type = uint8_t(type);
    m.firstTime = first;
    m.seriesStart = kStart;
    m.interval = kQuarter;
    m.count = int(samples_.size());
    m.channelIndex = c;
    m.gainNumerator = 3;
    m.gainDenominator = 2;
    m.samples = samples_.data();
    m.extras = {1, 80, 1, 20};
    return m;
  }
  int Write(int type, const IntervalMessage& m) {
    const auto& w = type == 8 ? steps_.writeType8Message : type == 9 ? steps_.writeType9Message : steps_.writeType10Message;
    return w(channel_, entry_, m);
  }
  CMessageProcessor Processor() { return CMessageProcessor(channel_, calls_, steps_); }
  std::vector<int16_t> Samples(int archive, int c, char letter = 'A') {
    return test::ArchivedSamples<int16_t>(entry_.LoggerFolder, archive, c, letter);
  }
  std::vector<uint8_t> StoredRecord() {
    CRecordDb db;
    db.OpenLoggerDb(DataFolder(), false);
    std::vector<uint8_t> r(lrec::kSize);
    EXPECT_EQ(db.ReadLoggerRecord(kId, r.data()), kRecordOk);
    return r;
  }
  float WorkGain(int c) { return GetF32(&channel_.LoggerRecord()[lrec::ScalingAt(c) + Scl::kStoredGain]); }

  const int64_t kStart = DateToDayStart(2024, 3, 1);
  RecordingChannel channel_;
  NoCallList calls_;
  MessageSteps steps_;
  CallEntry entry_;
  std::vector<int16_t> samples_;
};

TEST_F(IntervalMessagesTest, Type9StartsASeriesAppendsAndOverwritesInPlace) {
  ASSERT_EQ(Write(9, Message(9, kStart, {1, 2, 3, 4})), 1);
  EXPECT_EQ(Samples(1, 0), (std::vector<int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(entry_.DownloadMark, kStart);
  EXPECT_EQ(entry_.LoggingInterval, kQuarter);
  EXPECT_EQ(entry_.DataType, 9);
  EXPECT_TRUE(FileExists(FormatChannelFileName(entry_.LoggerFolder, 'A', 'H', 1, 1)));

  // Two hours later: the channel is padded with missing zeros up to the new samples.
  ASSERT_EQ(Write(9, Message(9, kStart + 6 * kQuarter, {7, 8})), 1);
  EXPECT_EQ(Samples(1, 0), (std::vector<int16_t>{1, 2, 3, 4, 0, 0, 7, 8}));
  const std::vector<uint16_t> status = ReadStatusWords(FormatChannelFileName(entry_.LoggerFolder, 'A', 'D', 1, 1));
  EXPECT_EQ(status, (std::vector<uint16_t>{0, 0, 0, 0, 1, 1, 0, 0}));

  // Samples that end before the stored end overwrite theirs; nothing is padded.
  ASSERT_EQ(Write(9, Message(9, kStart + kQuarter, {-5, -6})), 1);
  EXPECT_EQ(Samples(1, 0), (std::vector<int16_t>{1, -5, -6, 4, 0, 0, 7, 8}));

  // Another channel joins the series: both end together.
  ASSERT_EQ(Write(9, Message(9, kStart + 2 * kQuarter, {40}, 2)), 1);
  EXPECT_EQ(Samples(1, 2), (std::vector<int16_t>{0, 0, 40, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Samples(1, 0).size(), 8u);

  // A message of another series start: a new archive.
  IntervalMessage other = Message(9, kStart + 86400, {9});
  other.seriesStart = kStart + 86400;
  ASSERT_EQ(Write(9, other), 1);
  EXPECT_EQ(entry_.ArchiveNumber, 2);
  EXPECT_EQ(Samples(2, 0), (std::vector<int16_t>{9}));
}

// A write of the message that fails half-way sets the whole archive set back, byte for byte
// (the other channel's pads and every header with the samples), and the message is not
// stored; written again once the fault is gone, each sample lands once.
TEST_F(IntervalMessagesTest, AMessageNotWrittenWholeLeavesTheSetAsItWasAndIsWrittenOnceLater) {
  const struct {
    const char* fault;
    int channel;  // whose header cannot be replaced: its old bytes cannot be kept aside
  } rows[] = {
      {"the message's own channel header", 0},
      {"the header of the other channel of the series", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    std::filesystem::remove_all(ResolvePath(entry_.LoggerFolder));
    entry_ = CallEntry{};
    entry_.LoggerId = kId;
    entry_.SmsNumber = kNumber;
    entry_.LoggerFolder = GetLoggerPathPrefix(kId);
    ASSERT_EQ(Write(9, Message(9, kStart, {1, 2, 3, 4})), 1);
    ASSERT_EQ(Write(9, Message(9, kStart + 2 * kQuarter, {40}, 2)), 1);
    test::ScopedArchiveJournal journal(dir_.path());
    const std::string folder = ResolvePath(entry_.LoggerFolder);
    const auto before = test::FolderFiles(folder);
    const std::string obstacle =
        ResolvePath(FormatChannelFileName(entry_.LoggerFolder, 'A', 'H', row.channel + 1, 1)) + ".jold";
    std::filesystem::create_directories(obstacle + "/in-the-way");

    // Six quarters on: channel 3 is padded, channel 1 padded and given its two samples.
    EXPECT_EQ(Write(9, Message(9, kStart + 6 * kQuarter, {7, 8})), 0) << "not stored: the message stays pending";
    std::filesystem::remove_all(obstacle);
    EXPECT_EQ(test::FolderFiles(folder), before) << "every file of the set is as it was";

    ASSERT_EQ(Write(9, Message(9, kStart + 6 * kQuarter, {7, 8})), 1);
    EXPECT_EQ(Samples(1, 0), (std::vector<int16_t>{1, 2, 3, 4, 0, 0, 7, 8}));
    EXPECT_EQ(Samples(1, 2), (std::vector<int16_t>{0, 0, 40, 0, 0, 0, 0, 0}));
    for (int c : {0, 2}) EXPECT_EQ(test::HeaderCount(FormatChannelFileName(entry_.LoggerFolder, 'A', 'H', c + 1, 1)), 8);
    EXPECT_TRUE(test::LeftBeside(folder).empty());
  }
}

// With the archive journal held by another instance nothing of the message is written: it
// is not stored, the failure is recorded, and it is written once the journal is free.
TEST_F(IntervalMessagesTest, AMessageIsNotWrittenWhileAnotherInstanceHoldsTheJournal) {
  ASSERT_EQ(Write(9, Message(9, kStart, {1, 2, 3, 4})), 1);
  test::ScopedArchiveJournal journal(dir_.path());
  const std::string folder = ResolvePath(entry_.LoggerFolder);
  const auto before = test::FolderFiles(folder);
  // Another process's hold: a lock on another opening of the journal.
  const int other = ::open((dir_ / kArchiveJournalName).c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Write(9, Message(9, kStart + 6 * kQuarter, {7, 8})), 0);
  EXPECT_EQ(test::FolderFiles(folder), before);
  EXPECT_NE(test::ReadFileBytes(dir_ / kFileErrorLog).find("in use by another instance"), std::string::npos);
  ::close(other);
  ASSERT_EQ(Write(9, Message(9, kStart + 6 * kQuarter, {7, 8})), 1);
  EXPECT_EQ(Samples(1, 0), (std::vector<int16_t>{1, 2, 3, 4, 0, 0, 7, 8}));
}

TEST_F(IntervalMessagesTest, Type9OnALaterBankTakesTheBaseChannelsScalingAndSavesIt) {
  ASSERT_TRUE(Processor().LoadLoggerRecordFor(entry_));
  // Alarm levels on channel 6 that its samples would break: they are not checked there.
  std::vector<uint8_t>& work = channel_.LoggerRecord();
  PutF32(&work[lrec::kChannelValuesB + 4 * 5], 100.0f);
  work[lrec::kChannelBytesC + 5] = 1;
  // The operator renames the site while the message waits.
  {
    std::vector<uint8_t> r = StoredRecord();
    std::memcpy(&r[lrec::kSiteName], "Renamed", 8);
    CRecordDb db;
    db.OpenLoggerDb(DataFolder(), false);
    ASSERT_EQ(db.WriteLoggerRecord(r.data(), kId, "Renamed", true), kRecordOk);
  }
  // His write renewed the database's change stamp (set back here to tell the seconds
  // apart); the message's save leaves it, so the call list is not reloaded for it.
  ASSERT_GT(GetDbChangeStamp(DataFolder(), "loggerdb"), 0);
  const timeval old[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(::utimes(ResolvePath(JoinPath(DataFolder(), "loggerdb.upd")).c_str(), old), 0);

  ASSERT_EQ(Write(9, Message(9, kStart, {1, 2}, 5)), 1);
  EXPECT_EQ(GetDbChangeStamp(DataFolder(), "loggerdb"), 946684800);
  const std::vector<uint8_t> saved = StoredRecord();
  EXPECT_EQ(saved[lrec::ScalingAt(5) + Scl::kType], 3) << "channel 2's scaling";
  EXPECT_EQ(std::memcmp(&saved[lrec::UnitAt(5)], &saved[lrec::UnitAt(1)], lrec::kUnitSize), 0);
  EXPECT_EQ(std::memcmp(&saved[lrec::UnitAt(5)], "bar", 3), 0);
  EXPECT_FLOAT_EQ(GetF32(&saved[lrec::ScalingAt(5) + Scl::kStoredGain]), 1.5f);
  EXPECT_FLOAT_EQ(GetF32(&saved[lrec::ScalingAt(5) + Scl::kStoredOffset]), 0.0f);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&saved[lrec::kSiteName])), "Renamed");
  EXPECT_EQ(saved[lrec::kChannelBytesC + 5], 0) << "only the channel's scaling and unit are saved";
  EXPECT_TRUE(channel_.reports.empty());
  EXPECT_EQ(Samples(1, 5), (std::vector<int16_t>{1, 2}));
}

TEST_F(IntervalMessagesTest, Type10WritesAnSSeriesAndKeepsTheRecordsGain) {
  entry_.FileTypeLetter = 'B';
  ASSERT_EQ(Write(10, Message(10, kStart, {5, 6, 7})), 1);
  EXPECT_EQ(Samples(1, 0, 'S'), (std::vector<int16_t>{5, 6, 7}));
  EXPECT_TRUE(Samples(1, 0, 'A').empty());
  EXPECT_EQ(entry_.FileTypeLetter, 'B') << "the entry's own letter comes back";
  EXPECT_FLOAT_EQ(WorkGain(0), 2.5f);
  EXPECT_FLOAT_EQ(GetF32(&StoredRecord()[lrec::ScalingAt(0) + Scl::kStoredGain]), 2.5f);
}

TEST_F(IntervalMessagesTest, Type8KeepsTheRecordsGainAndTheCurrentCall) {
  CallEntry other;
  channel_.SetCurrentCall(&other);
  ASSERT_EQ(Write(8, Message(8, kStart, {3, 4})), 1);
  EXPECT_EQ(Samples(1, 0), (std::vector<int16_t>{3, 4}));
  EXPECT_FLOAT_EQ(WorkGain(0), 2.5f);
  EXPECT_EQ(channel_.GetCurrentCall(), &other);
}

TEST_F(IntervalMessagesTest, MessagesThatCannotBeStoredAreRefusedWithTheirStatus) {
  const int64_t now = Config().GetTimeStamp();
  struct Row {
    const char* what;
    int type;
    std::function<void(IntervalMessage&, CallEntry&)> change;
    int result;
  } rows[] = {
      {"zero gain denominator", 9, [](IntervalMessage& m, CallEntry&) { m.gainDenominator = 0; }, -kSmsDataLengthError},
      {"logger not in the database", 9, [](IntervalMessage&, CallEntry& e) { e.LoggerId = "NOSUCH1"; },
       -kSmsNumberNotFound},
      {"first sample before the series start", 8,
       [this](IntervalMessage& m, CallEntry&) { m.firstTime = kStart - kQuarter; }, -kSmsLoggerTimeError},
      {"data ending more than two days after the message", 9,
       [&](IntervalMessage& m, CallEntry&) {
         m.messageTime = now;
         m.seriesStart = m.firstTime = now + 172800 - kQuarter;
         m.count = 2;
       },
       -kSmsLoggerTimeError},
      {"series longer than a channel can hold", 9,
       [](IntervalMessage& m, CallEntry&) { m.firstTime = m.seriesStart + int64_t(kQuarter) * 100000000; },
       -kSmsLoggerTimeError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    IntervalMessage m = Message(row.type, kStart, {1, 2});
    CallEntry saved = entry_;
    row.change(m, entry_);
    EXPECT_EQ(Write(row.type, m), row.result);
    EXPECT_FALSE(PathExists(FormatChannelFileName(GetLoggerPathPrefix(kId), 'A', 'D', 1, 1)));
    entry_ = saved;
  }
  // Just inside the lead, the message is stored.
  IntervalMessage m = Message(9, kStart, {1, 2});
  m.messageTime = now;
  m.seriesStart = m.firstTime = now + 172800 - 2 * kQuarter;
  EXPECT_EQ(Write(9, m), 1);
}

// A type-9 message as the logger sends it: interval byte, first sample and series start
// words, gain, then the samples.
SmsRecord Type9Record(int day, int hour, uint8_t denominator, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> d(16, 0);
  d[0] = 0x40 | 15;  // 15 minutes
  auto word = [](int minute, int hour, int day) {
    return uint32_t(minute) | uint32_t(hour) << 6 | uint32_t(day) << 11 | 3u << 16 | 24u << 20;
  };
  PutU32(&d[1], word(0, hour, day) | 1u << 26);
  PutU32(&d[5], word(0, 0, 1));
  PutU16(&d[9], 3);
  d[11] = denominator;
  for (int16_t v : samples) d.push_back(uint8_t(v)), d.push_back(uint8_t(uint16_t(v) >> 8));
  SmsRecord r;
  r.SetTimeText("24 03 12 10 00 00");
  r.SetSender(kNumber);
  r.SetDcs(0xF4);
  r.SetMessageType(9);
  r.SetTypeExtra(uint8_t(d.size()));
  r.SetData(d.data(), d.size());
  return r;
}

TEST_F(IntervalMessagesTest, TheConversionGivesTheWritersStatus) {
  CMessageProcessor p = Processor();
  const std::string db = p.LoggerDbFolder();
  EXPECT_EQ(p.ProcessMessage(Type9Record(1, 1, 0, {1, 2}), &entry_, db), kSmsDataLengthError);
  EXPECT_FALSE(PathExists(FormatChannelFileName(entry_.LoggerFolder, 'A', 'D', 1, 1)));
  EXPECT_EQ(p.ProcessMessage(Type9Record(1, 1, 2, {1, 2}), &entry_, db), kSmsProcessedOk);
  // Four quarters of 00:00-01:00 missing, then the two samples.
  EXPECT_EQ(Samples(1, 0), (std::vector<int16_t>{1, 1, 1, 1, 1, 2}));
  entry_.LoggerId = "NOSUCH1";
  EXPECT_EQ(p.ProcessMessage(Type9Record(1, 2, 2, {1, 2}), &entry_, db), kSmsNumberNotFound);
}

TEST_F(IntervalMessagesTest, MessageAlarmsAreStampedAtTheEndOfTheirInterval) {
  // East of UTC, so that the program clock and the computer's UTC clock differ.
  test::ScopedEnv tz("TZ", "Asia/Tokyo");
  const int32_t utc = int32_t(ctx_.UtcNow());
  ASSERT_NE(Config().GetTimeStamp(), utc);
  ASSERT_TRUE(Processor().LoadLoggerRecordFor(entry_));
  std::vector<uint8_t>& r = channel_.LoggerRecord();
  const int c = 3;
  r[lrec::ScalingAt(c) + Scl::kType] = 0;  // raw / gain + offset with gain 1, offset 0
  PutF32(&r[lrec::ScalingAt(c) + Scl::kGain], 1.0f);
  PutF32(&r[lrec::ScalingAt(c) + Scl::kOffset], 0.0f);
  PutF32(&r[lrec::ScalingAt(c) + Scl::kStoredGain], 1.0f);
  PutF32(&r[lrec::ScalingAt(c) + Scl::kStoredOffset], 0.0f);
  PutF32(&r[lrec::kChannelValuesB + 4 * c], 5.0f);
  PutF32(&r[lrec::kChannelValuesA + 4 * c], 11.0f);
  const int64_t F = kStart;
  const int32_t before = 12345;
  struct Row {
    const char* what;
    std::vector<int16_t> samples;
    bool lowOn, highOn;
    std::vector<std::pair<int, int>> alarms;  // code, index of the sample
  } rows[] = {
      {"low: the first of the lowest", {5, 7, 4, 4}, true, true, {{57, 2}}},
      {"high: the first of the highest", {10, 6, 12, 12}, true, true, {{58, 2}}},
      {"switched off", {5, 7, 4, 12}, false, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    r[lrec::kChannelBytesC + c] = row.lowOn;
    r[lrec::kChannelBytesB + c] = row.highOn;
    channel_.reports.clear();
    entry_.LastGoodCallTime = before;
    Processor().CheckMessageAlarms(entry_, row.samples.data(), int(row.samples.size()), F, kQuarter, c);
    std::vector<Report> expected;
    for (auto [code, k] : row.alarms)
      expected.push_back({code, float(row.samples[size_t(k)]), int32_t(F + (k + 1) * kQuarter), c, utc, true});
    EXPECT_EQ(channel_.reports, expected);
    EXPECT_EQ(entry_.LastGoodCallTime, before);
    if (!row.alarms.empty()) EXPECT_EQ(entry_.LastCallTime, utc) << "the time of the reports stays";
  }
  EXPECT_EQ(channel_.GetCurrentCall(), nullptr);
}

TEST_F(IntervalMessagesTest, GprsUnitTextStoresDailyValuesOfValidFields) {
  // Bytes 3-5 the values, 8-12 year, month, day, hour, minute.
  auto field = [](int b3, int b4, int b5, int y, int mo, int d, int h, int mi) {
    char text[27];
    std::snprintf(text, sizeof text, "000000%02X%02X%02X0000%02X%02X%02X%02X%02X", b3, b4, b5, y, mo, d, h, mi);
    return std::string(text);
  };
  std::string text = "pqlt,unit 7";
  text += "," + field(0x20, 11, 12, 24, 3, 10, 6, 30);
  text += "," + field(0x00, 21, 22, 24, 3, 11, 6, 30);
  text += "," + field(0x20, 1, 2, 24, 2, 30, 6, 30);       // 30 February
  text += "," + field(0x20, 1, 2, 24, 13, 1, 6, 30);       // month 13
  text += "," + field(0x20, 1, 2, 24, 3, 12, 6, 30).substr(0, 25);
  text += "," + std::string("000000200102") + "G" + std::string(13, '0');  // not hexadecimal
  SmsRecord m;
  m.SetTimeText("24 03 12 10 00 00");
  m.SetSender(kNumber);
  m.SetMessageType(kMessageTypeKeptText);
  m.SetData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ASSERT_EQ(steps_.convertGprsUnitText(channel_, m, entry_), 1);

  EXPECT_EQ(entry_.LoggingInterval, 86400);
  EXPECT_EQ(entry_.DownloadMark, DateToDayStart(24, 3, 9) + 6 * 3600 + 30 * 60);
  EXPECT_EQ(Samples(1, 0), (std::vector<int16_t>{1, 0}));
  EXPECT_EQ(Samples(1, 1), (std::vector<int16_t>{11, 21}));
  EXPECT_EQ(Samples(1, 2), (std::vector<int16_t>{12, 22}));

  SmsRecord plain = m;
  plain.SetData(reinterpret_cast<const uint8_t*>("hello,a,b"), 9);
  EXPECT_EQ(steps_.convertGprsUnitText(channel_, plain, entry_), 0);
}

}  // namespace
}  // namespace dh
