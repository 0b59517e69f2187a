// Long messages: the inbox, pending and reprocess stores worked through, long data
// messages split into the logger's channels, configuration blocks with meter readings and
// channel settings, and stores moved aside when they grow too large.
#include "messages/long_messages.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "archive/meter_archive.h"
#include "comms/archive_books.h"
#include "comms/download_log.h"
#include "comms/download_store.h"
#include "comms/hex_codec.h"
#include "core/datetime.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/number_match.h"
#include "core/record_db.h"
#include "core/scaling.h"
#include "core/textfile.h"
#include "messages/interval_messages.h"
#include "messages/store_aside.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/rename_testing.h"
#include "platform/paths.h"
#include "platform/textformat.h"
#include "shell/inert_channel.h"
#include "tests/comms/archived_samples.h"
#include "tests/comms/archive_set_files.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/messages/sms_test_env.h"
#include "tests/random_kills.h"
#include "tests/refused_system_calls.h"
#include "tests/run_steps.h"

namespace dh {
namespace {

constexpr const char kId[] = "LNG0001";
constexpr const char kNumber[] = "+447700900555";
constexpr int32_t kQuarter = 900;

class StoppingChannel : public CInertChannel {
 public:
  StoppingChannel() : CInertChannel(CommsChannelSettings{}) {}
  void ReportEvent(int code, float, int32_t time, int c, bool) override {
    if (code == 57 || code == 58 || code == 89) alarms.push_back({code, c, time});
  }
  std::vector<std::tuple<int, int, int32_t>> alarms;  // code, channel, time of the sample
  void ShowStatusText(const std::string& text) override {
    lines.push_back(text);
    if (onLine) onLine(text);
    if (!stopAt.empty() && text.find(stopAt) != std::string::npos) SetStopRequest(1);
  }
  std::vector<std::string> lines;
  std::string stopAt;
  std::function<void(const std::string&)> onLine;
};

struct EventLine {
  int kind;
  std::string text;
  int count;
  bool operator==(const EventLine&) const = default;
};

class Calls : public IMessageCallList {
 public:
  void QueueJob(const CallEntry&, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {}
  CallEntry* FindEntry(const std::function<bool(const CallEntry&)>& test) override {
    return entry && test(*entry) ? entry : nullptr;
  }
  void WriteEventLogLine(int, int kind, const std::string& text) override { lines.push_back({kind, text, -1}); }
  void WriteEventLogCount(int, int kind, const std::string& text, int count) override {
    lines.push_back({kind, text, count});
    if (onCount) onCount();
  }
  std::function<void()> onCount;  // what runs while a count is written (other work may)
  std::vector<EventLine> Kind(int kind) const {
    std::vector<EventLine> out;
    for (const EventLine& l : lines)
      if (l.kind == kind) out.push_back(l);
    return out;
  }
  CallEntry* entry = nullptr;
  std::vector<EventLine> lines;
};

std::string Hex(const std::vector<uint8_t>& b) { return CHexCodec::BytesToHex(b.data(), b.size()); }

// The 80-byte header of a long data message.
struct Header {
  int64_t seriesStart = 0, firstSample = 0;
  int32_t interval = kQuarter;
  uint16_t mask = 1;
  uint8_t kind = 0;
  uint16_t thousandths = 0;
  uint16_t numerator = 3, denominator = 2;
  std::array<int16_t, 4> gains{}, offsets{};
  int sampleBytes = 0;

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> h(80, 0);
    h[0] = 12;
    CLoggerIdCodec::SecondsToPackedTime(seriesStart, &h[1]);
    h[7] = uint8_t(interval % 60), h[8] = uint8_t(interval / 60 % 60), h[9] = uint8_t(interval / 3600);
    CLoggerIdCodec::SecondsToPackedTime(firstSample, &h[16]);
    PutU16(&h[23], mask);
    h[25] = kind;
    PutU16(&h[26], thousandths);
    PutU16(&h[28], numerator);
    PutU16(&h[30], denominator);
    for (int i = 0; i < 4; ++i) {
      PutI16(&h[32 + 2 * size_t(i)], gains[size_t(i)]);
      PutI16(&h[40 + 2 * size_t(i)], offsets[size_t(i)]);
    }
    PutU16(&h[64], uint16_t(sampleBytes));
    return h;
  }
};

class LongMessagesTest : public test::SmsStoreEnv {
 protected:
  LongMessagesTest() {
    config_.GetRecord().SetU8(FieldPos(55), 9);
    EXPECT_TRUE(test::RegisterLogger(DataFolder(), kId, [](CLoggerRecord& r) {
      r.data()[lrec::kTypeCode] = 56;  // four message channels
      for (int c = 0; c < 16; ++c) r.data()[lrec::ScalingAt(c) + Scl::kType] = 2;
    }));
    InstallIntervalMessageSteps(steps_, calls_);
    InstallLongMessageSteps(steps_, calls_);
    entry_.LoggerId = kId;
    entry_.SmsNumber = kNumber;
    entry_.LoggerFolder = GetLoggerPathPrefix(kId);
    calls_.entry = &entry_;
    channel_.SetCurrentCall(nullptr);
  }

  void ApplySettings(bool on) { config_.GetRecord().SetU8(shellcfg::kApplyReceivedSettings, on ? 1 : 0); }

  // A long data message's text: the logger prefix, header and samples in hexadecimal.
  static std::string Text(const Header& h, const std::string& samplesHex) {
    return std::string("_") + kId + Hex(h.Bytes()) + samplesHex;
  }
  Ftp2MessageRecord Record(const std::string& text, const std::string& name = kNumber) {
    Ftp2MessageRecord r;
    r.SetName(name);
    r.SetText(text);
    uint8_t header[80] = {};
    std::string t = text;
    if (CFtp2MessageStore::DecodeHeader(t, header)) r.SetStartTime(header + 16);
    return r;
  }
  // A message of a kind never applied whose samples start k quarters of an hour after
  // kStart: one a pending store keeps, in time order by k.
  Ftp2MessageRecord NeverApplied(int k) {
    Header h;
    h.seriesStart = kStart;
    h.firstSample = kStart + int64_t(k) * kQuarter;
    h.sampleBytes = 2;
    h.kind = 7;
    return Record(Text(h, "0100"));
  }
  std::vector<Ftp2MessageRecord> NeverApplied(int from, int n) {
    std::vector<Ftp2MessageRecord> records;
    for (int k = from; k < from + n; ++k) records.push_back(NeverApplied(k));
    return records;
  }
  void AddToInbox(const std::string& text, const std::string& name = kNumber) {
    ASSERT_EQ(CFtp2InboxStore(kSite, 0).AddLongMessage(name.c_str(), text, 70, 20, true), 0);
  }
  // Data messages a quarter of an hour apart, the first `from` quarters after kStart, from
  // "Depot", a sender that is no logger's: every one of them stays pending.
  std::vector<Ftp2MessageRecord> OfNoLogger(int from, int n) {
    Header h;
    h.seriesStart = kStart;
    h.sampleBytes = 2;
    std::vector<Ftp2MessageRecord> records;
    for (int k = from; k < from + n; ++k) {
      h.firstSample = kStart + int64_t(k) * kQuarter;
      records.push_back(Record(Text(h, "0100"), "Depot"));
    }
    return records;
  }
  // n data messages a quarter of an hour apart from "Depot", a sender that is no logger's:
  // every one of them stays pending.
  void AddMessagesOfNoLogger(int n) {
    Header h;
    h.seriesStart = kStart;
    h.sampleBytes = 2;
    for (int k = 0; k < n; ++k) {
      Header x = h;
      x.firstSample = kStart + int64_t(k) * kQuarter;
      AddToInbox(Text(x, "0100"), "Depot");
    }
  }
  template <class Store>
  static std::vector<Ftp2MessageRecord> Live(Store&& store) {
    std::vector<Ftp2MessageRecord> out;
    Ftp2MessageRecord r;
    for (int64_t p = store.LoadAndReadFirst(r.Bytes(), r.Size()); p >= 0; p = store.ReadNext(r.Bytes(), r.Size()))
      out.push_back(r);
    store.Close();
    return out;
  }
  std::vector<Ftp2MessageRecord> Pending() { return Live(CFtp2MessageStore(kFtp2PendingStoreName)); }
  std::vector<Ftp2MessageRecord> Reprocess() { return Live(CFtp2ReprocessStore(kSite, 0)); }
  std::string InboxPath() { return CFtp2InboxStore(kSite, 0).Path(); }

  // Runs a pass to its end from the test's loop.
  void Run(const MessageSteps::PassStep& step) {
    bool done = false;
    step(channel_, [&done](const std::set<std::string>&) { done = true; });
    ASSERT_TRUE(test::RunPostedUntil(done));
  }
  CLongMessageProcessor Processor() { return CLongMessageProcessor(channel_, calls_, steps_); }
  int Process(const std::string& text) {
    LongMessageNode node;
    node.Record = Record(text);
    return Processor().ProcessLongMessage(&entry_, text, node, 70, 20);
  }
  std::vector<int16_t> Samples(int c, char letter = 'A', int archive = 1) {
    return test::ArchivedSamples<int16_t>(entry_.LoggerFolder, archive, c, letter);
  }
  std::vector<uint8_t> StoredRecord() {
    CRecordDb db;
    db.OpenLoggerDb(DataFolder(), false);
    std::vector<uint8_t> r(lrec::kSize);
    EXPECT_EQ(db.ReadLoggerRecord(kId, r.data()), kRecordOk);
    return r;
  }

  const int64_t kStart = DateToDayStart(2023, 10, 1);  // before the virtual clock's now
  StoppingChannel channel_;
  Calls calls_;
  MessageSteps steps_;
  CallEntry entry_;
};

// ---- the work list ---------------------------------------------------------------------------

TEST_F(LongMessagesTest, QueueKeepsTimeOrderDropsExactCopiesAndPutsTheLaterReadFirst) {
  Header h;
  h.seriesStart = kStart;
  auto at = [&](int64_t t, const std::string& samples) {
    Header x = h;
    x.firstSample = t;
    return Record(Text(x, samples));
  };
  CLongMessageQueue list;
  CLongMessageProcessor p = Processor();
  EXPECT_EQ(p.QueueLongMessage(list, at(kStart + 2 * kQuarter, "0100"), -1), 1);
  EXPECT_EQ(p.QueueLongMessage(list, at(kStart, "0200"), 4), 1);
  EXPECT_EQ(p.QueueLongMessage(list, at(kStart + 2 * kQuarter, "0300"), -1), 1);  // same time, other bytes
  EXPECT_EQ(p.QueueLongMessage(list, at(kStart + 2 * kQuarter, "0100"), -1), 0);  // an exact copy
  EXPECT_EQ(p.QueueLongMessage(list, at(kStart + 9 * kQuarter, "0400"), -1), 1);
  std::vector<std::string> order;
  for (const LongMessageNode& n : list.Nodes()) order.push_back(n.Record.Text().substr(8 + 160));
  EXPECT_EQ(order, (std::vector<std::string>{"0200", "0300", "0100", "0400"}));
  EXPECT_EQ(list.Nodes().front().StorePosition, 4);
  EXPECT_TRUE(list.Nodes().front().Matched);
  EXPECT_EQ(list.Nodes().front().EntryId, kId);
}

// The list against the walk from the back it replaces, over arrivals in time order, in
// reverse and at random, with many messages of one time and exact copies: the same order
// (of equal times, the later read first) and the same copies dropped.
TEST(LongMessageQueue, KeepsTheOrderOfTheWalkItReplacesInAnyArrivalOrder) {
  using Message = std::pair<int64_t, std::string>;  // start time, text
  std::vector<Message> arrivals;
  for (int i = 0; i < 600; ++i)  // 300 messages, each twice; 40 start times
    arrivals.push_back({int64_t(1700000000) + 900 * (i % 300 % 40), "_ABC1234" + std::to_string(i % 300)});
  std::mt19937 random(7);
  for (const char* order : {"time", "reverse", "random"}) {
    SCOPED_TRACE(order);
    std::vector<Message> in = arrivals;
    if (order[0] == 't') std::stable_sort(in.begin(), in.end(), [](auto& a, auto& b) { return a.first < b.first; });
    if (order[1] == 'e') std::stable_sort(in.begin(), in.end(), [](auto& a, auto& b) { return a.first > b.first; });
    if (order[1] == 'a') std::shuffle(in.begin(), in.end(), random);
    std::list<Message> walk;
    std::vector<int> walkResults, results;
    CLongMessageQueue list;
    for (const Message& m : in) {
      auto it = walk.end();
      while (it != walk.begin() && std::prev(it)->first >= m.first) --it;
      bool copy = false;
      for (auto same = it; same != walk.end() && same->first == m.first; ++same) copy = copy || *same == m;
      if (!copy) walk.insert(it, m);
      walkResults.push_back(copy ? 0 : 1);

      LongMessageNode node;
      uint8_t packed[6];
      CLoggerIdCodec::SecondsToPackedTime(m.first, packed);
      node.Record.SetStartTime(packed);
      node.Record.SetText(m.second);
      node.StartSeconds = CLoggerIdCodec::PackedTimeToSeconds(packed);
      results.push_back(list.Queue(std::move(node)));
    }
    EXPECT_EQ(results, walkResults);
    std::vector<Message> queued;
    for (const LongMessageNode& n : list.Nodes()) queued.push_back({n.StartSeconds, n.Record.Text()});
    EXPECT_EQ(queued, std::vector<Message>(walk.begin(), walk.end()));
    list.Clear();
    EXPECT_EQ(list.Queue(LongMessageNode{}), 1) << "a cleared list holds no copy";
  }
}

// ---- one message ---------------------------------------------------------------------------

TEST_F(LongMessagesTest, MessagesThatAreDoneFailOrHaveNothingToWrite) {
  Header h;
  h.seriesStart = h.firstSample = kStart;
  h.sampleBytes = 2;
  const std::string header = Hex(h.Bytes());
  struct Case {
    const char* what;
    std::string text;
    bool withEntry;
    int result;
  };
  const std::vector<Case> cases = {
      {"test text", "________ GPRS Test message", false, 1},
      {"no entry", "_LNG0001" + header + "0100", false, 0},
      {"no text", "", true, 0},
      {"eight characters", "_LNG0001", true, 1},
      {"not hexadecimal", "_LNG0001" + header + "01G0", true, 1},
      {"header alone", "_LNG0001" + header, true, 1},
      {"unknown first byte", "_LNG000107" + header.substr(2) + "0100", true, 1},
      {"no channel in the mask", "_LNG0001" + header.substr(0, 46) + "0000" + header.substr(50) + "0100", true, 0},
  };
  for (const Case& c : cases) {
    LongMessageNode node;
    node.Record = Record(c.text);
    EXPECT_EQ(Processor().ProcessLongMessage(c.withEntry ? &entry_ : nullptr, c.text, node, 0, 0), c.result)
        << c.what;
  }
  EXPECT_FALSE(FileExists(FormatChannelFileName(entry_.LoggerFolder, 'A', 'D', 1, 1)));
}

TEST_F(LongMessagesTest, LongDataMessageIsSplitIntoItsChannels) {
  ApplySettings(true);
  Header h;
  h.seriesStart = h.firstSample = kStart;
  h.mask = 0x0021;  // channels 0 and 5
  h.thousandths = 0x0001;
  h.gains = {1500, 0, 0, 0};
  h.offsets = {-250, 0, 0, 0};
  h.sampleBytes = 12;
  // Interleaved: channel 0 then channel 5 for each time.
  ASSERT_EQ(Process(Text(h, "0100" "0A00" "0200" "1400" "0300" "1E00")), 1);
  EXPECT_EQ(Samples(0), (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(Samples(5), (std::vector<int16_t>{10, 20, 30}));
  const std::vector<uint8_t> r = StoredRecord();
  const uint8_t* s0 = &r[lrec::ScalingAt(0)];
  EXPECT_EQ(int(s0[Scl::kType]), 2);
  EXPECT_FLOAT_EQ(GetF32(s0 + Scl::kGain), 1.5f);
  EXPECT_FLOAT_EQ(GetF32(s0 + Scl::kOffset), -0.25f);
  EXPECT_EQ(calls_.Kind(7).size(), 1u);  // one channel's settings changed

  // A stated count past the bytes present is cut to them; an odd byte is no sample.
  h.firstSample = kStart + 3 * kQuarter;
  h.sampleBytes = 400;
  ASSERT_EQ(Process(Text(h, "0400" "2800" "05")), 1);
  EXPECT_EQ(Samples(0), (std::vector<int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(Samples(5), (std::vector<int16_t>{10, 20, 30, 40}));
}

// A long data message of two channels whose second channel cannot be written is set back
// whole and waits: nothing of it is kept, logged or raised, pass after pass. The pass that
// stores it writes each sample, logs each channel and raises each alarm once.
TEST_F(LongMessagesTest, LongDataMessageNotWrittenWholeKeepsNothingUntilItIsStoredOnce) {
  // Channels 1 and 2 raise their high alarm at any value.
  ASSERT_TRUE(test::RegisterLogger(DataFolder(), kId, [](CLoggerRecord& r) {
    r.data()[lrec::kTypeCode] = 56;
    for (int c = 0; c < 16; ++c) r.data()[lrec::ScalingAt(c) + Scl::kType] = 2;
    test::HighAlarmAtAnyValue(r, 2);
  }));
  auto logRecords = [&] { return test::DownloadLogRecordsOfDay(ctx_.UtcNow()); };
  Header h;
  h.seriesStart = h.firstSample = kStart;
  h.mask = 0x0003;
  h.sampleBytes = 4;
  ASSERT_EQ(Process(Text(h, "0100" "0A00")), 1);  // the series of both channels
  channel_.alarms.clear();
  const int logged = logRecords();

  test::ScopedArchiveJournal journal(dir_.path());
  const std::string folder = ResolvePath(entry_.LoggerFolder);
  const auto before = test::FolderFiles(folder);
  // The first channel's write pads the second to the message's end; the second's own write
  // over that pad cannot keep the old bytes aside.
  const std::string obstacle = ResolvePath(FormatChannelFileName(entry_.LoggerFolder, 'A', 'D', 2, 1)) + ".jold";
  std::filesystem::create_directories(obstacle + "/in-the-way");
  h.firstSample = kStart + kQuarter;
  const std::string next = Text(h, "0200" "1400");
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(Process(next), 0);
    EXPECT_TRUE(channel_.alarms.empty()) << "a message set back raises no alarm";
    EXPECT_EQ(logRecords(), logged) << "nor is it logged as downloaded";
  }
  std::filesystem::remove_all(obstacle);
  EXPECT_EQ(test::FolderFiles(folder), before) << "every channel was set back";

  ASSERT_EQ(Process(next), 1);
  const int32_t t = int32_t(kStart + 2 * kQuarter);
  EXPECT_EQ(channel_.alarms, (std::vector<std::tuple<int, int, int32_t>>{{58, 0, t}, {58, 1, t}}));
  EXPECT_EQ(logRecords(), logged + 2);
  EXPECT_EQ(Samples(0), (std::vector<int16_t>{1, 2}));
  EXPECT_EQ(Samples(1), (std::vector<int16_t>{10, 20}));
  EXPECT_TRUE(test::LeftBeside(folder).empty());
}

TEST_F(LongMessagesTest, ScalingSlotOfEachChannel) {
  ApplySettings(true);
  struct Row {
    uint8_t kind;
    int channel;
    uint16_t thousandths;
    int type;      // the scaling type stored after
    float gain;    // the stored gain; 0: no scaling taken
  };
  // Gains 100, 200, 300, 400 in the four slots.
  const std::vector<Row> rows = {
      {0, 2, 0x0000, 0, 30.0f},   // own slot, tenths
      {0, 2, 0x0004, 2, 0.3f},    // own slot, thousandths
      {1, 5, 0x0002, 2, 0.2f},    // kind 1 from channel 4 on: slot and bit four lower
      {2, 2, 0x0004, 2, 0.3f},    // kind 2 below 4: its own bit
      {2, 6, 0x0040, 0, 30.0f},   // kind 2: slot and bit four lower (its own bit is not read)
      {0, 6, 0x0040, 2, 0.0f},    // kind 0 beyond the four slots: no scaling
  };
  int k = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(k);
    Header h;
    h.seriesStart = kStart;
    h.firstSample = kStart + int64_t(k++) * kQuarter;
    h.mask = uint16_t(1u << row.channel);
    h.kind = row.kind;
    h.thousandths = row.thousandths;
    h.gains = {100, 200, 300, 400};
    h.sampleBytes = 2;
    // Start from a channel of type 2 with no gain each time.
    CRecordDb db;
    db.OpenLoggerDb(DataFolder(), false);
    std::vector<uint8_t> r = StoredRecord();
    r[lrec::ScalingAt(row.channel) + Scl::kType] = 2;
    PutF32(&r[lrec::ScalingAt(row.channel) + Scl::kGain], 0.0f);
    ASSERT_EQ(db.WriteLoggerRecord(r.data(), kId, "site", true), kRecordOk);
    db.Close();
    channel_.LoggerRecord().assign(lrec::kSize, 0);

    const size_t settings = calls_.Kind(7).size();
    ASSERT_EQ(Process(Text(h, "0700")), 1);
    if (row.gain == 0) {
      EXPECT_EQ(calls_.Kind(7).size(), settings);
      continue;
    }
    EXPECT_EQ(calls_.Kind(7).size(), settings + 1);
    const std::vector<uint8_t> after = StoredRecord();
    const uint8_t* s = &after[lrec::ScalingAt(row.channel)];
    EXPECT_EQ(int(s[Scl::kType]), row.type);
    EXPECT_FLOAT_EQ(GetF32(s + Scl::kGain), row.gain);
  }
}

TEST_F(LongMessagesTest, ReceivedScalingIsLeftAloneWithTheOptionOff) {
  ApplySettings(false);
  Header h;
  h.seriesStart = h.firstSample = kStart;
  h.thousandths = 1;
  h.gains = {1500, 0, 0, 0};
  h.sampleBytes = 2;
  const float gain = GetF32(&StoredRecord()[lrec::ScalingAt(0) + Scl::kGain]);
  ASSERT_EQ(Process(Text(h, "0900")), 1);
  EXPECT_EQ(Samples(0), (std::vector<int16_t>{9}));
  EXPECT_FLOAT_EQ(GetF32(&StoredRecord()[lrec::ScalingAt(0) + Scl::kGain]), gain);
  EXPECT_TRUE(calls_.Kind(7).empty());
}

// ---- configuration blocks ------------------------------------------------------------------

std::vector<uint8_t> BlockRecord(uint8_t type, std::vector<uint8_t> body) {
  // {type, 16-bit length, body, sum byte}: the record's bytes add up to 0x55.
  std::vector<uint8_t> r = {type, 0, 0};
  PutU16(&r[1], uint16_t(body.size() + 4));
  r.insert(r.end(), body.begin(), body.end());
  uint8_t sum = 0;
  for (uint8_t b : r) sum = uint8_t(sum + b);
  r.push_back(uint8_t(kBlockRecordSum - sum));
  return r;
}

TEST_F(LongMessagesTest, StreamHeaderMarkedDoneIsDoneAtOnce) {
  std::vector<uint8_t> stream(22, 0);
  PutU32(&stream[0], uint32_t(kStart));
  stream[4] = 0x20;  // channel index 1
  PutU32(&stream[5], 30);
  PutU16(&stream[9], kQuarter);
  stream[19] = 29;
  std::vector<uint8_t> samples(13, 0);
  PutU32(&samples[1], uint32_t(kStart));
  samples[5] = 0x20;
  std::vector<uint8_t> block = {13};
  for (const auto& r : {BlockRecord(9, stream), BlockRecord(10, samples)}) block.insert(block.end(), r.begin(), r.end());
  EXPECT_EQ(Process("_LNG0001" + Hex(block)), 1);
  EXPECT_FALSE(FileExists(FormatChannelFileName(entry_.LoggerFolder, 'M', 'D', 2, 1)));
}

TEST_F(LongMessagesTest, StreamsOpenTheirSeriesAndTakeTheirSamples) {
  // Four 12-bit samples packed two to three bytes, at the stream's first place.
  const std::vector<uint16_t> values = {0x123, 0xABC, 7, 0xFFF};
  std::vector<uint8_t> samples(16, 0);
  PutU32(&samples[1], uint32_t(kStart));
  samples[5] = 0x20;  // channel index 1
  for (size_t k = 0; k < values.size(); k += 2) {
    uint8_t* s = &samples[10 + k / 2 * 3];
    s[0] = uint8_t(values[k] & 0xFF);
    s[1] = uint8_t((values[k] >> 8) | ((values[k + 1] & 0x0F) << 4));
    s[2] = uint8_t(values[k + 1] >> 4);
  }
  struct Case {
    const char* name;
    uint16_t interval;     // with bit 15: samples per second
    bool opened;
    int32_t seriesInterval;  // as the series headers give it back
    int sixteenBit;          // the headers carry it as their 16-bit interval
    uint8_t kind;            // of the stored samples
  } cases[] = {
      {"quarter-hour", kQuarter, true, kQuarter, 0, 4},
      {"one a second", 0x8001, true, 1, 0, 4},
      {"four a second", 0x8004, true, 250, 1, 84},
      {"more than a thousand a second", 0x8000 | 2000, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(entry_.LoggerFolder);
    calls_.lines.clear();
    entry_.ArchiveNumber = 0;
    std::vector<uint8_t> stream(22, 0);
    PutU32(&stream[0], uint32_t(kStart));
    stream[4] = 0x20;
    PutU32(&stream[5], 9);  // six places
    PutU16(&stream[9], c.interval);
    std::vector<uint8_t> block = {13};
    for (const auto& r : {BlockRecord(9, stream), BlockRecord(10, samples)}) block.insert(block.end(), r.begin(), r.end());
    const int result = Process("_LNG0001" + Hex(block));
    const std::string data = FormatChannelFileName(entry_.LoggerFolder, 'M', 'D', 2, entry_.ArchiveNumber);
    if (!c.opened) {
      EXPECT_EQ(result, -1);  // the samples wait for a stream that can hold them
      EXPECT_EQ(calls_.Kind(14).size(), 1u);
      EXPECT_FALSE(FileExists(data));
      continue;
    }
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(calls_.Kind(14).empty());
    CArchiveFile f;
    int64_t bytes = 0;
    ASSERT_GE(f.GetKindSize(data, c.kind, &bytes), 0);
    std::vector<int16_t> stored(size_t(bytes / 2));
    f.ReadSamples(data, c.kind, stored.data(), 2, 0, int64_t(stored.size()), 0);
    EXPECT_EQ(stored, (std::vector<int16_t>{0x123, 0xABC, 7, 0xFFF, 0, 0}));
    // The next block of the stream finds its series again.
    CallEntry again = entry_;
    EXPECT_EQ(ReadArchiveHeaders(again, kStart, c.seriesInterval, c.sixteenBit, 1, 'M', {}), 1);
    EXPECT_EQ(again.ArchiveNumber, entry_.ArchiveNumber);
  }
}

// A stream's samples and their marks in the status file go into the set together: a status
// file that cannot be replaced sets the samples back too, and the block is taken once it can.
TEST_F(LongMessagesTest, StreamSamplesNotWrittenWholeLeaveTheSetAsItWasAndAreTakenLater) {
  std::vector<uint8_t> stream(22, 0);
  PutU32(&stream[0], uint32_t(kStart));
  stream[4] = 0x20;  // channel index 1
  PutU32(&stream[5], 9);
  PutU16(&stream[9], kQuarter);
  std::vector<uint8_t> opening = {13};
  for (uint8_t b : BlockRecord(9, stream)) opening.push_back(b);
  ASSERT_EQ(Process("_LNG0001" + Hex(opening)), 1);

  std::vector<uint8_t> samples(16, 0);
  PutU32(&samples[1], uint32_t(kStart));
  samples[5] = 0x20;
  for (size_t k = 10; k < samples.size(); ++k) samples[k] = uint8_t(k);
  std::vector<uint8_t> taking = {13};
  for (uint8_t b : BlockRecord(10, samples)) taking.push_back(b);

  test::ScopedArchiveJournal journal(dir_.path());
  const std::string folder = ResolvePath(entry_.LoggerFolder);
  const auto before = test::FolderFiles(folder);
  const std::string obstacle =
      ResolvePath(FormatChannelFileName(entry_.LoggerFolder, 'M', 'S', 2, entry_.ArchiveNumber)) + ".jold";
  std::filesystem::create_directories(obstacle + "/in-the-way");
  EXPECT_NE(Process("_LNG0001" + Hex(taking)), 1);
  std::filesystem::remove_all(obstacle);
  EXPECT_EQ(test::FolderFiles(folder), before) << "every file of the set is as it was";

  ASSERT_EQ(Process("_LNG0001" + Hex(taking)), 1);
  EXPECT_NE(test::FolderFiles(folder), before);
  EXPECT_TRUE(test::LeftBeside(folder).empty());
}

// The bytes of every file in a folder, names included, in name order: FNV-1a over them all.
struct FolderDigest {
  size_t files = 0;
  uint64_t bytes = 0;
  uint64_t hash = 1469598103934665603ull;
  bool operator==(const FolderDigest&) const = default;
};
std::ostream& operator<<(std::ostream& os, const FolderDigest& d) {
  return os << "{" << d.files << ", " << d.bytes << ", 0x" << std::hex << d.hash << std::dec << "ull}";
}
FolderDigest DigestOfFolder(const std::string& folder) {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  FolderDigest d;
  auto add = [&d](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) d.hash = (d.hash ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
  };
  for (const auto& path : paths) {
    const std::string name = std::filesystem::relative(path, folder).string();
    add(name.data(), name.size() + 1);
    std::string bytes;
    EXPECT_EQ(ReadWholeFile(path.string(), kMaxContainerBytes, bytes), kCauseNone);
    add(bytes.data(), bytes.size());
    ++d.files;
    d.bytes += bytes.size();
  }
  return d;
}

// What messages that pad a series leave in the logger's folder, byte for byte, as this
// version writes it: the headers' counts come from the data files the padding wrote.
TEST_F(LongMessagesTest, PaddedSeriesLeaveTheSameFiles) {
  const int64_t perFile = kMaxSamplePayload / 2;
  auto stream = [&](int64_t places, uint16_t interval) {
    std::vector<uint8_t> s(22, 0);
    PutU32(&s[0], uint32_t(kStart));
    s[4] = 0x20;  // channel index 1
    PutU32(&s[5], uint32_t(places * 12 / 8));
    PutU16(&s[9], interval);
    std::vector<uint8_t> samples(16, 0);
    PutU32(&samples[1], uint32_t(kStart));
    samples[5] = 0x20;
    for (size_t i = 10; i < samples.size(); ++i) samples[i] = uint8_t(i * 7);
    std::vector<uint8_t> block = {13};
    for (const auto& r : {BlockRecord(9, s), BlockRecord(10, samples)}) block.insert(block.end(), r.begin(), r.end());
    return "_LNG0001" + Hex(block);
  };
  struct Case {
    const char* name;
    std::function<void()> run;
    FolderDigest expected;
  };
  const std::vector<Case> cases = {
      {"interval messages padding a short series",
       [&] {
         IntervalMessage m;
         std::vector<int16_t> v = {1, 2, 3, 4};
         m.sender = kNumber;
         m.type = 9;
         m.seriesStart = kStart;
         m.interval = kQuarter;
         m.gainNumerator = 3;
         m.gainDenominator = 2;
         m.extras = {1, 80, 1, 20};
         for (auto [channel, first] : {std::pair{0, int64_t(0)}, {0, int64_t(200)}, {2, int64_t(3)}}) {
           m.channelIndex = channel;
           m.firstTime = kStart + first * kQuarter;
           m.count = int(v.size());
           m.samples = v.data();
           ASSERT_EQ(steps_.writeType9Message(channel_, entry_, m), 1);
         }
       },
       {6, 3322, 0x18ecfd942519125aull}},
      {"a long data message whose first samples lie three data files into the series",
       [&] {
         Header h;
         h.seriesStart = kStart;
         h.interval = 1;
         h.firstSample = kStart + 2 * perFile + 100;
         h.mask = 0x0003;
         h.sampleBytes = 4;
         ASSERT_EQ(Process(Text(h, "0700" "0900")), 1);
       },
       {14, 514808, 0x108fca20d6492748ull}},
      {"a stream over three data files",
       [&] { ASSERT_EQ(Process(stream(2 * perFile + 77, kQuarter)), 1); },
       {7, 257296, 0x131d47c0b99abbe1ull}},
      {"a fast stream over several data files",
       [&] { ASSERT_EQ(Process(stream(20 * perFile + 5, 0x8004)), 1); },
       {5, 2561081, 0x2c538719bc737ca0ull}},
      {"a stream filling the series' room",
       [&] { ASSERT_EQ(Process(stream(SeriesRoom(2), kQuarter)), 1); },
       {1999, 127950680, 0x1e1c1f49de83db3aull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(entry_.LoggerFolder);
    entry_ = CallEntry{};
    entry_.LoggerId = kId;
    entry_.SmsNumber = kNumber;
    entry_.LoggerFolder = GetLoggerPathPrefix(kId);
    c.run();
    EXPECT_EQ(DigestOfFolder(entry_.LoggerFolder), c.expected);
  }
}

TEST_F(LongMessagesTest, MeterReadingIsAppendedOnceWhateverTheRetries) {
  CLongMessageProcessor p = Processor();
  ASSERT_EQ(p.Messages().LoadLoggerRecordFor(entry_), 1);
  std::vector<uint8_t>& record = channel_.LoggerRecord();
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(p.AppendMeterReading(entry_, record, 2, 12.5, kStart), 1);
  EXPECT_EQ(p.AppendMeterReading(entry_, record, 2, 13.0, kStart + 60), 1);
  EXPECT_EQ(p.AppendMeterReading(entry_, record, 2, 99.0, 0), 0);  // a block without its time
  std::vector<MeterRecord> readings;
  std::string path;
  int format = 0;
  ASSERT_EQ(ReadMeterArchive(kId, "MeterCh3", &readings, &path, &format), 2);
  EXPECT_EQ(readings, (std::vector<MeterRecord>{{int32_t(kStart), 12.5}, {int32_t(kStart + 60), 13.0}}));
  // The channel took the meter's name, in the database too.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&StoredRecord()[lrec::ChannelNameAt(2)])), "MeterCh3");
}

// ---- the stores --------------------------------------------------------------------------------

TEST_F(LongMessagesTest, InboxPassAppliesKeepsAndReportsUnknownNames) {
  Header h;
  h.seriesStart = kStart;
  h.sampleBytes = 2;
  auto text = [&](int k, const char* sample) {
    Header x = h;
    x.firstSample = kStart + int64_t(k) * kQuarter;
    return Text(x, sample);
  };
  AddToInbox(text(1, "0200"));
  AddToInbox(text(0, "0100"));
  AddToInbox(text(0, "0100"));  // a copy
  AddToInbox(text(2, "0300"), "+441234000000");
  AddToInbox(text(3, "0400"), "+441234000000");
  AddToInbox(text(2, "0300"), "Depot");
  Header bad = h;
  bad.kind = 7;  // no writer for it: kept for a retry
  bad.firstSample = kStart + 5 * kQuarter;
  AddToInbox(Text(bad, "0500"));

  Run(steps_.processFtp2Inbox);
  EXPECT_EQ(Samples(0), (std::vector<int16_t>{1, 2}));
  EXPECT_FALSE(FileExists(InboxPath()));
  EXPECT_TRUE(IsFtp2InboxDone(0));
  const std::vector<Ftp2MessageRecord> pending = Pending();
  std::vector<std::string> names;
  for (const auto& r : pending) names.push_back(r.Name());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"+441234000000", "+441234000000", "+447700900555", "Depot"}));
  EXPECT_EQ(calls_.Kind(8), (std::vector<EventLine>{{8, "+441234000000", 2}, {8, "Depot", 1}}));
  EXPECT_TRUE(Reprocess().empty());

  // The retry applies what can be applied now and keeps the rest.
  entry_.SmsNumber = "+441234000000";
  Run(steps_.retryFtp2PendingStore);
  EXPECT_EQ(Pending().size(), 2u);  // the kind without a writer, and "Depot"
  EXPECT_EQ(Samples(0), (std::vector<int16_t>{1, 2, 3, 4}));
}

TEST_F(LongMessagesTest, StoppedPassKeepsWhatItDidNotComeTo) {
  Header h;
  h.seriesStart = kStart;
  h.sampleBytes = 2;
  for (int k = 0; k < 10; ++k) {
    Header x = h;
    x.firstSample = kStart + int64_t(k) * kQuarter;
    char sample[5];
    std::snprintf(sample, sizeof sample, "%02X00", k + 1);
    AddToInbox(Text(x, sample));
  }
  channel_.stopAt = "(3/10)";
  Run(steps_.processFtp2Inbox);
  EXPECT_EQ(Samples(0), (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(Pending().size(), 7u);
  EXPECT_FALSE(FileExists(InboxPath()));

  // Stopped while reading: what was not read stays in the inbox.
  for (int k = 0; k < 4; ++k) {
    Header x = h;
    x.firstSample = kStart + int64_t(20 + k) * kQuarter;
    AddToInbox(Text(x, "0100"));
  }
  channel_.SetStopRequest(0);
  channel_.stopAt = "FTP2: 1 ";
  Run(steps_.processFtp2Inbox);
  EXPECT_EQ(Live(CFtp2InboxStore(kSite, 0)).size(), 2u);
  EXPECT_EQ(Pending().size(), 9u);
  EXPECT_FALSE(IsFtp2InboxDone(0));
}

// Hundreds of messages in the inbox or in a store: each pass runs in slices, returning to
// the loop between them (work posted meanwhile runs before the pass goes on), and ends with
// every message applied once, in time order, and its store gone.
TEST_F(LongMessagesTest, PassesOfManyMessagesRunInSlicesAndApplyEveryMessage) {
  constexpr int kMessages = 130;
  struct Case {
    const char* what;
    std::function<std::string()> store;  // the path of the store the messages are put in
    MessageSteps::PassStep MessageSteps::*step;
  } cases[] = {
      {"inbox", [&] { return InboxPath(); }, &MessageSteps::processFtp2Inbox},
      {"pending store", [] { return CFtp2MessageStore(kFtp2PendingStoreName).Path(); },
       &MessageSteps::retryFtp2PendingStore},
      {"reprocess store", [] { return CFtp2ReprocessStore(kSite, 0).Path(); }, &MessageSteps::retryFtp2ReprocessStore},
  };
  std::vector<int16_t> expected;
  int first = 0;  // each case's messages follow the last case's in the channel
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Newest first, with a copy of every tenth: the pass puts them in time order.
    CFtp2MessageStore store(c.store().c_str(), std::string());
    for (int k = first + kMessages - 1; k >= first; --k) {
      Header h;
      h.seriesStart = kStart;
      h.firstSample = kStart + int64_t(k) * kQuarter;
      h.sampleBytes = 2;
      std::vector<uint8_t> v(2);
      PutI16(v.data(), int16_t(k + 1));
      for (int copy = 0; copy < (k % 10 == 0 ? 2 : 1); ++copy)
        ASSERT_EQ(store.AddLongMessage(kNumber, Text(h, Hex(v)), 70, 20, true), 0);
    }
    for (int k = first; k < first + kMessages; ++k) expected.push_back(int16_t(k + 1));
    first += kMessages;

    channel_.lines.clear();
    bool done = false;
    (steps_.*c.step)(channel_, [&done](const std::set<std::string>&) { done = true; });
    // Messages applied so far, by the status lines.
    auto applied = [&] {
      return long(std::count_if(channel_.lines.begin(), channel_.lines.end(),
                                [](const std::string& l) { return l.find("FTP2: (") != std::string::npos; }));
    };
    std::vector<long> seen;  // by work posted behind each slice
    for (int round = 0; !done && round < 1000; ++round) {
      ctx_.Post([&] { seen.push_back(applied()); });
      ctx_.DeliverPosted();
    }
    ASSERT_TRUE(done);
    EXPECT_GE(seen.size(), size_t(2 * kMessages / 64));
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.front(), kMessages);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(applied(), kMessages);
    EXPECT_EQ(Samples(0), expected);
    EXPECT_FALSE(FileExists(c.store()));
    EXPECT_TRUE(Pending().empty());
  }
}

// Hundreds of messages that all stay pending (their sender is no logger's), worked through in
// many slices: the pending store's index is read once for the inbox pass, not again in each
// slice as the store grows, and the retry reads the store once.
TEST_F(LongMessagesTest, MessagesThatStayPendingAreReadOncePerPass) {
  if (test::BytesRead() < 0) GTEST_SKIP() << "the kernel does not count the bytes read";
  constexpr int kMessages = 640;  // ten slices and more
  AddMessagesOfNoLogger(kMessages);
  const double storeBytes = double(kMessages) * double(kRecordFileHeaderSize + ftp2rec::kSize);
  struct Case {
    const char* what;
    MessageSteps::PassStep MessageSteps::*step;
    double most;  // bytes read, in store sizes: the inbox read once, the pending store once
  } cases[] = {
      {"inbox pass", &MessageSteps::processFtp2Inbox, 2.5},
      {"pending retry", &MessageSteps::retryFtp2PendingStore, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool done = false;
    int slices = 0;
    const int64_t before = test::BytesRead();
    (steps_.*c.step)(channel_, [&done](const std::set<std::string>&) { done = true; });
    for (; !done && slices < 10000; ++slices) ctx_.DeliverPosted();
    ASSERT_TRUE(done);
    EXPECT_GE(slices, 2 * kMessages / 64);
    EXPECT_LT(double(test::BytesRead() - before), c.most * storeBytes);
    EXPECT_EQ(Pending().size(), size_t(kMessages));
  }
  EXPECT_EQ(calls_.Kind(8), (std::vector<EventLine>{{8, "Depot", kMessages}}));
}

// Another installation sharing the pending store adds a message to it and takes another out
// between two slices of the inbox pass: the pass sees the store as it is then. The message
// it also has in its inbox is held once, and the one taken out is not put back.
TEST_F(LongMessagesTest, PendingStoreChangedByAnotherWriterBetweenSlices) {
  constexpr int kMessages = 300;
  AddMessagesOfNoLogger(kMessages);
  const std::vector<Ftp2MessageRecord> inbox = Live(CFtp2InboxStore(kSite, 0));
  ASSERT_EQ(inbox.size(), size_t(kMessages));
  const Ftp2MessageRecord& last = inbox.back();  // applied last
  const std::string pending = ResolvePath(CFtp2MessageStore(kFtp2PendingStoreName).Path());

  bool done = false, changed = false;
  steps_.processFtp2Inbox(channel_, [&done](const std::set<std::string>&) { done = true; });
  for (int round = 0; !done && round < 10000; ++round) {
    if (!changed && Pending().size() >= 100) {
      changed = true;
      // Written as another program writes: under its lock, not through this program's stores.
      const int fd = ::open(pending.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      uint8_t header[kRecordFileHeaderSize] = {};
      PutU16(header, kRecordDeleted);
      PutU32(header + 2, ftp2rec::kSize);
      ASSERT_EQ(::pwrite(fd, header, sizeof header, 0), ssize_t(sizeof header));  // the first one taken out
      PutU16(header, kRecordLive);
      const off_t end = ::lseek(fd, 0, SEEK_END);
      ASSERT_EQ(::pwrite(fd, header, sizeof header, end), ssize_t(sizeof header));
      ASSERT_EQ(::pwrite(fd, last.Bytes(), last.Size(), end + off_t(sizeof header)), ssize_t(last.Size()));
      ::close(fd);
    }
    ctx_.DeliverPosted();
  }
  ASSERT_TRUE(done);
  ASSERT_TRUE(changed);
  std::vector<Ftp2MessageRecord> expected(inbox.begin() + 1, inbox.end());
  std::vector<Ftp2MessageRecord> held = Pending();
  auto byBytes = [](const Ftp2MessageRecord& a, const Ftp2MessageRecord& b) {
    return std::memcmp(a.Bytes(), b.Bytes(), a.Size()) < 0;
  };
  std::sort(held.begin(), held.end(), byBytes);
  std::sort(expected.begin(), expected.end(), byBytes);
  ASSERT_EQ(held.size(), expected.size());
  for (size_t k = 0; k < held.size(); ++k) EXPECT_TRUE(held[k] == expected[k]) << k;
}

TEST_F(LongMessagesTest, BlockWhoseSamplesCannotBeWrittenWaitsInTheReprocessStore) {
  // Packed samples of a stream the archive does not hold.
  std::vector<uint8_t> samples(13, 0);
  PutU32(&samples[1], uint32_t(kStart));
  samples[5] = 0x20;
  std::vector<uint8_t> block = {13};
  const std::vector<uint8_t> r = BlockRecord(10, samples);
  block.insert(block.end(), r.begin(), r.end());
  AddToInbox("_LNG0001" + Hex(block));
  Run(steps_.processFtp2Inbox);
  EXPECT_EQ(Reprocess().size(), 1u);
  EXPECT_TRUE(Pending().empty());
  Run(steps_.retryFtp2ReprocessStore);
  EXPECT_EQ(Reprocess().size(), 1u);
}

TEST_F(LongMessagesTest, OversizedStoreIsMovedAsideKeepingTheNewest) {
  // 2,500 messages and one deleted filler: one byte over the limit.
  const std::vector<Ftp2MessageRecord> records = NeverApplied(0, 2500);
  // The store's bytes: a deleted record, then the messages newest first (the work list
  // puts them in time order).
  const size_t live = 2500 * (kRecordFileHeaderSize + ftp2rec::kSize);
  std::vector<uint8_t> image(size_t(kFtp2StoreLimit) + 1 - live, 0);
  PutU16(&image[0], kRecordDeleted);
  PutU32(&image[2], uint32_t(image.size() - kRecordFileHeaderSize));
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    uint8_t h[kRecordFileHeaderSize] = {};
    PutU32(h + 2, ftp2rec::kSize);
    image.insert(image.end(), h, h + sizeof h);
    image.insert(image.end(), it->Bytes(), it->Bytes() + ftp2rec::kSize);
  }
  test::WriteFileBytes(CFtp2MessageStore(kFtp2PendingStoreName).Path(), std::string(image.begin(), image.end()));
  const std::string path = CFtp2MessageStore(kFtp2PendingStoreName).Path();
  ASSERT_EQ(FileSize(path).value_or(-1), kFtp2StoreLimit + 1);
  { CTextFile f; ASSERT_TRUE(f.Open(path + "1", OpenFlag::kWrite | OpenFlag::kCreate)); }

  // The store is read, moved aside and its newest kept under its name beside the window
  // thread, whole under its lock; the move is noted as not yet told until the operator was.
  CLongMessageProcessor processor = Processor();
  BesideWork work;
  bool trimmed = false;
  ASSERT_TRUE(processor.TrimFtp2PendingStore(work, [&](const std::set<std::string>&) { trimmed = true; }));
  ASSERT_TRUE(BesideWork::WaitForAll(60000));
  EXPECT_TRUE(FileExists(path + ".aside"));
  EXPECT_TRUE(calls_.Kind(13).empty());
  ASSERT_TRUE(test::RunPostedUntil(trimmed));
  EXPECT_FALSE(FileExists(path + ".aside"));
  EXPECT_FALSE(FileExists(path + ".new"));
  EXPECT_EQ(FileSize(path + "2").value_or(-1), kFtp2StoreLimit + 1);
  const std::vector<Ftp2MessageRecord> kept = Pending();
  ASSERT_EQ(kept.size(), 2000u);
  EXPECT_TRUE(kept.front() == records[500]);
  EXPECT_TRUE(kept.back() == records[2499]);
  EXPECT_EQ(calls_.Kind(13), (std::vector<EventLine>{{13, path + "2", 2500}}));

  // A store under the limit stays where it is.
  EXPECT_FALSE(processor.TrimFtp2PendingStore(work, [](const std::set<std::string>&) { ADD_FAILURE(); }));
  EXPECT_FALSE(FileExists(path + "3"));

  // A message added once the store was moved goes into the store of the newest; the store
  // moved aside is the store as it was read (the store moved aside before was taken away).
  std::filesystem::remove(ResolvePath(path + "2"));
  test::WriteFileBytes(path, std::string(image.begin(), image.end()));
  trimmed = false;
  ASSERT_TRUE(processor.TrimFtp2PendingStore(work, [&](const std::set<std::string>&) { trimmed = true; }));
  ASSERT_TRUE(BesideWork::WaitForAll(60000));
  {
    Ftp2MessageRecord added = NeverApplied(-1);
    CRecordFile other(path.c_str(), nullptr);
    ASSERT_GE(other.AddOrReplace(added.Bytes(), ftp2rec::kSize, true), 0);
  }
  ASSERT_TRUE(test::RunPostedUntil(trimmed));
  EXPECT_EQ(Pending().size(), 2001u);
  EXPECT_EQ(FileSize(path + "2").value_or(-1), kFtp2StoreLimit + 1);
  EXPECT_EQ(calls_.Kind(13).back(), (EventLine{13, path + "2", 2500}));
  EXPECT_FALSE(FileExists(path + ".new"));
}

// An oversized pending store of messages a quarter of an hour apart (records[k] at kStart
// + k quarters, never applied): a free place of a message's length first, a deleted filler,
// then the messages newest first. One byte over the limit. Returns the store's bytes.
std::string WriteOversizedPending(const std::vector<Ftp2MessageRecord>& records) {
  const size_t place = kRecordFileHeaderSize + ftp2rec::kSize;
  std::vector<uint8_t> image(size_t(kFtp2StoreLimit) + 1 - records.size() * place, 0);
  PutU16(&image[0], kRecordDeleted);
  PutU32(&image[2], ftp2rec::kSize);
  PutU16(&image[place], kRecordDeleted);
  PutU32(&image[place + 2], uint32_t(image.size() - place - kRecordFileHeaderSize));
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    uint8_t h[kRecordFileHeaderSize] = {};
    PutU32(h + 2, ftp2rec::kSize);
    image.insert(image.end(), h, h + sizeof h);
    image.insert(image.end(), it->Bytes(), it->Bytes() + ftp2rec::kSize);
  }
  const std::string bytes(image.begin(), image.end());
  test::WriteFileBytes(CFtp2MessageStore(kFtp2PendingStoreName).Path(), bytes);
  return bytes;
}

// Another installation holds the pending store locked while it changes it, on a file system
// whose times are whole seconds: its size, its file and its time of change stay as they
// were. The trim waits a while for the lock, then leaves the store for the next pass with
// nothing made (no staged file, no second name, no move noted, no word); the next trim reads
// and moves what the store holds then.
TEST_F(LongMessagesTest, PendingStoreChangedUnderAnotherWritersLockWaitsForTheNextTrim) {
  const std::vector<Ftp2MessageRecord> records = NeverApplied(0, 2500);
  const Ftp2MessageRecord older = NeverApplied(-1);
  const std::string path = CFtp2MessageStore(kFtp2PendingStoreName).Path();
  const std::string system = ResolvePath(path);
  const size_t place = kRecordFileHeaderSize + ftp2rec::kSize;
  const size_t newestAt = size_t(kFtp2StoreLimit) + 1 - 2500 * place;  // records[2499]

  struct Case {
    const char* what;
    std::function<void(int fd)> change;  // under the writer's lock
    std::vector<Ftp2MessageRecord> held;  // what the store holds after it
  };
  std::vector<Ftp2MessageRecord> withOlder = records;
  withOlder.insert(withOlder.begin(), older);
  const std::vector<Ftp2MessageRecord> withoutNewest(records.begin(), records.end() - 1);
  const Case cases[] = {
      {"a message added into a free place",
       [&](int fd) {
         uint8_t header[kRecordFileHeaderSize] = {};
         PutU32(header + 2, ftp2rec::kSize);
         ASSERT_EQ(::pwrite(fd, older.Bytes(), older.Size(), off_t(kRecordFileHeaderSize)), ssize_t(older.Size()));
         ASSERT_EQ(::pwrite(fd, header, sizeof header, 0), ssize_t(sizeof header));
       },
       withOlder},
      {"a message taken out",
       [&](int fd) {
         uint8_t header[kRecordFileHeaderSize] = {};
         PutU16(header, kRecordDeleted);
         PutU32(header + 2, ftp2rec::kSize);
         ASSERT_EQ(::pwrite(fd, header, sizeof header, off_t(newestAt)), ssize_t(sizeof header));
       },
       withoutNewest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(system + "2");
    { CTextFile f; ASSERT_TRUE(f.Open(path + "1", OpenFlag::kWrite | OpenFlag::kCreate)); }
    WriteOversizedPending(records);
    // Times in whole seconds, the same before and after the change.
    const timespec second[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, system.c_str(), second, 0), 0);
    calls_.lines.clear();

    CLongMessageProcessor processor = Processor();
    BesideWork work;
    bool trimmed = false;
    {
      const int fd = ::open(system.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      ASSERT_TRUE(processor.TrimFtp2PendingStore(work, [&](const std::set<std::string>&) { trimmed = true; }));
      ASSERT_TRUE(BesideWork::WaitForAll(60000));  // the lock waited for, in vain
      c.change(fd);
      ASSERT_EQ(::futimens(fd, second), 0);
      ::close(fd);
    }
    ASSERT_TRUE(test::RunPostedUntil(trimmed));
    EXPECT_EQ(FileSize(path).value_or(-1), kFtp2StoreLimit + 1) << "the store stays whole";
    EXPECT_EQ(Pending().size(), c.held.size());
    EXPECT_TRUE(calls_.Kind(13).empty());
    for (const char* left : {".new", "2", ".aside"}) EXPECT_FALSE(FileExists(path + left)) << left;

    // The next pass trims the store as it is now.
    trimmed = false;
    ASSERT_TRUE(processor.TrimFtp2PendingStore(work, [&](const std::set<std::string>&) { trimmed = true; }));
    ASSERT_TRUE(test::RunPostedUntil(trimmed));
    const std::vector<Ftp2MessageRecord> kept = Pending();
    ASSERT_EQ(kept.size(), 2000u);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), c.held.end() - 2000));
    EXPECT_EQ(Live(CFtp2MessageStore((std::string(kFtp2PendingStoreName) + "2").c_str())).size(), c.held.size());
    ASSERT_FALSE(calls_.Kind(13).empty());
    EXPECT_EQ(calls_.Kind(13).back(), (EventLine{13, path + "2", int(c.held.size())}));
    EXPECT_FALSE(FileExists(path + ".new"));
    EXPECT_FALSE(FileExists(path + "3"));
  }
}

// Where the file system refuses a second name, the store moved aside is a synced copy of
// the store as read, made whole under a name of its own before it takes the name told. A
// copy left by a trim that a kill ended before the newest took the store's place is used
// again by the next trim, not copied a second time.
TEST_F(LongMessagesTest, TrimWithoutHardLinksMovesACopyAsideOnce) {
  const std::vector<Ftp2MessageRecord> records = NeverApplied(0, 2500);
  const std::string path = CFtp2MessageStore(kFtp2PendingStoreName).Path();
  const std::string system = ResolvePath(path);
  const std::string image = WriteOversizedPending(records);
  // The trim in the child: 0 when it ended and told the operator of "<store>1" only.
  auto trim = [&] {
    CLongMessageProcessor processor = Processor();
    BesideWork work;
    bool trimmed = false;
    if (!processor.TrimFtp2PendingStore(work, [&](const std::set<std::string>&) { trimmed = true; })) return 3;
    if (!test::RunPostedUntil(trimmed)) return 4;
    return calls_.Kind(13) == std::vector<EventLine>{{13, path + "1", 2500}} ? 0 : 5;
  };
  ASSERT_EQ(test::RunWithoutHardLinks(trim), 0);
  struct stat store {}, aside {};
  ASSERT_EQ(::stat(system.c_str(), &store), 0);
  ASSERT_EQ(::stat((system + "1").c_str(), &aside), 0);
  EXPECT_NE(store.st_ino, aside.st_ino);
  EXPECT_EQ(aside.st_nlink, 1u);
  EXPECT_TRUE(test::ReadFileBytes(system + "1") == image) << "the copy holds the store as it was read";
  const std::vector<Ftp2MessageRecord> kept = Pending();
  ASSERT_EQ(kept.size(), 2000u);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), records.end() - 2000));
  for (const char* left : {".new", "1.new", "2"}) EXPECT_FALSE(FileExists(path + left)) << left;

  // A kill before the newest took the store's place: the store whole, its copy aside.
  test::WriteFileBytes(system, image);
  ASSERT_EQ(test::RunWithoutHardLinks(trim), 0);
  EXPECT_EQ(Pending().size(), 2000u);
  EXPECT_TRUE(test::ReadFileBytes(system + "1") == image);
  for (const char* left : {".new", "1.new", "2"}) EXPECT_FALSE(FileExists(path + left)) << left;
}

// A pending store still too large after its retry is moved aside whole, the operator told,
// and a writer that opened the store before finds its name gone and makes the store anew
// instead of writing into the store moved aside.
TEST_F(LongMessagesTest, PendingStoreTooLargeAfterItsRetryIsMovedAsideWhole) {
  const std::vector<Ftp2MessageRecord> records = OfNoLogger(0, 2500);  // they stay
  WriteOversizedPending(records);
  const std::string path = CFtp2MessageStore(kFtp2PendingStoreName).Path();
  CFtp2MessageStore early(kFtp2PendingStoreName);
  ASSERT_EQ(early.OpenOrCreate(), 1);
  Run(steps_.retryFtp2PendingStore);
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(calls_.Kind(13), (std::vector<EventLine>{{13, path + "1", 2500}}));
  EXPECT_EQ(Live(CFtp2MessageStore((std::string(kFtp2PendingStoreName) + "1").c_str())).size(), 2500u);
  // A writer that had the store open before it was moved aside.
  ASSERT_EQ(early.AddAt(records[0].Bytes(), records[0].Size(), 0), 1);
  early.Close();
  EXPECT_EQ(Pending().size(), 1u);
  EXPECT_EQ(Live(CFtp2MessageStore((std::string(kFtp2PendingStoreName) + "1").c_str())).size(), 2500u);
}

// Another port's inbox pass ends in a trim of the pending store while this port's retry of
// it is between its read and its take-outs: the newest messages now stand at other places
// of a new file. Each message the retry applies is taken out where the store holds it now,
// so the next retry applies none of them again (no sample, download-log line or alarm
// twice), and what the trim moved aside is what was told.
TEST_F(LongMessagesTest, TrimBetweenARetrysReadAndItsTakeOutsLeavesEveryMessageAppliedOnce) {
  ASSERT_TRUE(test::RegisterLogger(DataFolder(), kId, [](CLoggerRecord& r) {
    r.data()[lrec::kTypeCode] = 56;
    for (int c = 0; c < 16; ++c) r.data()[lrec::ScalingAt(c) + Scl::kType] = 2;
    test::HighAlarmAtAnyValue(r, 1);
  }));
  constexpr int kMessages = 60;
  std::vector<Ftp2MessageRecord> records;
  for (int k = 0; k < kMessages; ++k) {
    Header h;
    h.seriesStart = kStart;
    h.firstSample = kStart + int64_t(k) * kQuarter;
    h.sampleBytes = 2;
    records.push_back(Record(Text(h, "0100")));
  }
  WriteOversizedPending(records);
  const std::string path = CFtp2MessageStore(kFtp2PendingStoreName).Path();
  auto logRecords = [&] { return test::DownloadLogRecordsOfDay(ctx_.UtcNow()); };
  const int logged = logRecords();

  bool trimmed = false;
  BesideWork work;
  CLongMessageProcessor other = Processor();
  channel_.onLine = [&](const std::string& line) {
    if (trimmed || line.find("FTP2: (1/") == std::string::npos) return;
    // The first message is about to be applied: the trim runs to its end meanwhile.
    bool done = false;
    ASSERT_TRUE(other.TrimFtp2PendingStore(work, [&](const std::set<std::string>&) { done = true; }));
    ASSERT_TRUE(test::RunPostedUntil(done));
    trimmed = true;
  };
  Run(steps_.retryFtp2PendingStore);
  channel_.onLine = nullptr;
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(calls_.Kind(13), (std::vector<EventLine>{{13, path + "1", kMessages}}));
  EXPECT_EQ(Live(CFtp2MessageStore((std::string(kFtp2PendingStoreName) + "1").c_str())).size(), size_t(kMessages));
  EXPECT_TRUE(Pending().empty()) << "every message applied was taken out of the trimmed store";
  EXPECT_EQ(logRecords(), logged + kMessages);
  EXPECT_FALSE(channel_.alarms.empty());

  // The next retry finds nothing to apply again.
  channel_.alarms.clear();
  Run(steps_.retryFtp2PendingStore);
  EXPECT_EQ(logRecords(), logged + kMessages);
  EXPECT_TRUE(channel_.alarms.empty());
}

// A message another writer adds to the pending store while the rotation tells the operator
// of the store moved aside (the event log's write may run such work) makes the store anew:
// the store was moved aside whole under its lock before the word, and the word counts what
// it holds. The same where the file system has no second names.
TEST_F(LongMessagesTest, MessageAddedWhileTheRotationTellsMakesTheStoreAnew) {
  const std::vector<Ftp2MessageRecord> records = OfNoLogger(0, 2500);  // they stay
  const Ftp2MessageRecord added = OfNoLogger(2500, 1)[0];
  const std::string path = CFtp2MessageStore(kFtp2PendingStoreName).Path();
  const std::string aside = std::string(kFtp2PendingStoreName) + "1";
  // 0 when the rotation ended as expected.
  auto rotate = [&] {
    calls_.lines.clear();
    calls_.onCount = [&] {
      calls_.onCount = nullptr;
      CFtp2MessageStore writer(kFtp2PendingStoreName);
      EXPECT_EQ(writer.AddOrReplace(added.Bytes(), added.Size(), false), 1);
    };
    bool done = false;
    steps_.retryFtp2PendingStore(channel_, [&done](const std::set<std::string>&) { done = true; });
    if (!test::RunPostedUntil(done)) return 3;
    if (calls_.Kind(13) != std::vector<EventLine>{{13, path + "1", 2500}}) return 4;
    if (Live(CFtp2MessageStore(aside.c_str())).size() != 2500u) return 5;
    if (FileExists(path + ".aside")) return 6;
    const std::vector<Ftp2MessageRecord> now = Pending();
    return now.size() == 1 && now[0] == added ? 0 : 7;
  };
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "with second names" : "without");
    std::filesystem::remove(ResolvePath(path + "1"));
    WriteOversizedPending(records);
    EXPECT_EQ(links ? rotate() : test::RunWithoutHardLinks(rotate), 0);
  }
}

// Two ports' runs walk the pending store at once: two entries of one interval due in one
// slot, or one due while another's walk is under way. Every message is applied once and its
// alarm raised once, by whichever run applies it: the run that finds the walk taken leaves
// the store to the one walking it.
TEST_F(LongMessagesTest, TwoRetriesOfThePendingStoreApplyEachMessageOnce) {
  ASSERT_TRUE(test::RegisterLogger(DataFolder(), kId, [](CLoggerRecord& r) {
    r.data()[lrec::kTypeCode] = 56;
    for (int c = 0; c < 16; ++c) r.data()[lrec::ScalingAt(c) + Scl::kType] = 2;
    test::HighAlarmAtAnyValue(r, 1);
  }));
  constexpr int kMessages = 300;
  struct Case {
    const char* what;
    const char* secondAt;  // the first run's line at which the second starts; none: at once
  };
  const Case cases[] = {{"started together", nullptr}, {"the second a few slices after the first", "FTP2: (130/"}};
  StoppingChannel other;
  int from = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      CFtp2MessageStore pending(kFtp2PendingStoreName);
      for (int k = from; k < from + kMessages; ++k) {
        Header h;
        h.seriesStart = kStart;
        h.firstSample = kStart + int64_t(k) * kQuarter;
        h.sampleBytes = 2;
        const Ftp2MessageRecord r = Record(Text(h, "0100"));
        ASSERT_EQ(pending.AddOrReplace(r.Bytes(), r.Size(), true), 1);
      }
    }
    from += kMessages;
    channel_.alarms.clear();
    other.alarms.clear();
    bool first = false, second = false, secondStarted = false;
    auto startSecond = [&] {
      steps_.retryFtp2PendingStore(other, [&](const std::set<std::string>&) { second = true; });
    };
    channel_.onLine = [&](const std::string& line) {
      if (c.secondAt && !secondStarted && line.find(c.secondAt) != std::string::npos) {
        secondStarted = true;
        ctx_.Post(startSecond);  // from the loop, between the first run's slices
      }
    };
    steps_.retryFtp2PendingStore(channel_, [&](const std::set<std::string>&) { first = true; });
    if (!c.secondAt) startSecond();
    ASSERT_TRUE(test::RunPostedUntil(first));
    ASSERT_TRUE(test::RunPostedUntil(second));
    channel_.onLine = nullptr;
    EXPECT_TRUE(!c.secondAt || secondStarted);
    EXPECT_EQ(channel_.alarms.size() + other.alarms.size(), size_t(kMessages));
    EXPECT_TRUE(Pending().empty());
  }
}

// Two moves of one store at once (a port's retry ends in a rotation while another's inbox
// pass ends in a trim, or two of either): the one that finds a move under way leaves the
// store to it, and the operator is told once of the store moved aside, with what it holds.
TEST_F(LongMessagesTest, SecondMoveOfAStoreWhileOneIsUnderWayLeavesItToThatOne) {
  const std::vector<Ftp2MessageRecord> records = NeverApplied(0, 2500);
  const std::string path = CFtp2MessageStore(kFtp2PendingStoreName).Path();
  const std::string aside = std::string(kFtp2PendingStoreName) + "1";
  CLongMessageProcessor processor = Processor();
  auto start = [&](bool trim, BesideWork& work, bool& done) {
    return trim ? processor.TrimFtp2PendingStore(work, [&done](const std::set<std::string>&) { done = true; })
                : processor.RotateFtp2Store(work, path, 2500, [&done] { done = true; });
  };
  for (const bool firstTrims : {true, false}) {
    for (const bool secondTrims : {true, false}) {
      SCOPED_TRACE(std::string(firstTrims ? "trim" : "rotation") + ", then " + (secondTrims ? "trim" : "rotation"));
      std::filesystem::remove(ResolvePath(path + "1"));
      WriteOversizedPending(records);
      calls_.lines.clear();
      BesideWork one, two;
      bool doneOne = false, doneTwo = false;
      ASSERT_TRUE(start(firstTrims, one, doneOne));
      ASSERT_TRUE(BesideWork::WaitForAll(60000));  // moved; the word waits for the loop
      EXPECT_FALSE(start(secondTrims, two, doneTwo));
      ASSERT_TRUE(test::RunPostedUntil(doneOne));
      EXPECT_EQ(calls_.Kind(13), (std::vector<EventLine>{{13, path + "1", 2500}}));
      EXPECT_EQ(Live(CFtp2MessageStore(aside.c_str())).size(), 2500u);
      EXPECT_EQ(Pending().size(), firstTrims ? 2000u : 0u);
      // Told: a later move finds nothing more to tell or move.
      EXPECT_FALSE(start(secondTrims, two, doneTwo));
      EXPECT_EQ(calls_.Kind(13).size(), 1u);
      for (const char* left : {"2", ".aside", ".new"}) EXPECT_FALSE(FileExists(path + left)) << left;
      EXPECT_FALSE(doneTwo);
    }
  }
}

// A kill after a store was moved aside and before the operator was told: the next pass over
// the store (its retry, or an inbox pass, which ends in a trim) tells of it once, with what it
// holds, and the pass after tells nothing. With second names or without.
TEST_F(LongMessagesTest, StoreMovedAsideAndNotToldBeforeAKillIsToldOnceByTheNextPass) {
  const std::vector<Ftp2MessageRecord> records = NeverApplied(0, 2500);
  const std::string path = CFtp2MessageStore(kFtp2PendingStoreName).Path();
  const std::string system = ResolvePath(path);
  const std::string aside = std::string(kFtp2PendingStoreName) + "1";
  struct Case {
    AsideMove move;
    bool links;
    bool retry;  // the next pass: the store's retry, else an inbox pass
    size_t pending;
  };
  const Case cases[] = {
      {AsideMove::kTrim, true, false, 2000},
      {AsideMove::kTrim, false, true, 2000},
      {AsideMove::kRotate, true, true, 0},
      {AsideMove::kRotate, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.move == AsideMove::kTrim ? "trim" : "rotation") + (c.links ? "" : " without links") +
                 (c.retry ? ", then a retry" : ", then an inbox pass"));
    std::filesystem::remove(system + "1");
    WriteOversizedPending(records);
    calls_.lines.clear();
    // 0 when the move was told once, by the next pass.
    auto row = [&] {
      const BesideStop never;
      const AsideOutcome out = MoveStoreAsideBeside(system, c.move, never, 1);
      if (out.step != AsideOutcome::Step::kDone || out.tell != std::vector<AsideWord>{{1, 2500}}) return 10;
      // Killed here. The next pass, and the one after it.
      for (int pass = 0; pass < 2; ++pass) {
        bool done = false;
        (c.retry ? steps_.retryFtp2PendingStore : steps_.processFtp2Inbox)(
            channel_, [&done](const std::set<std::string>&) { done = true; });
        if (!test::RunPostedUntil(done)) return 11;
        if (calls_.Kind(13) != std::vector<EventLine>{{13, path + "1", 2500}}) return 12 + pass;
      }
      if (Live(CFtp2MessageStore(aside.c_str())).size() != 2500u) return 14;
      if (Pending().size() != c.pending) return 15;
      return FileExists(path + ".aside") || FileExists(path + "2") ? 16 : 0;
    };
    EXPECT_EQ(c.links ? row() : test::RunWithoutHardLinks(row), 0);
  }
}

// A store's record bytes: live messages each behind its header, in the order given.
std::string StoreBytes(const std::vector<Ftp2MessageRecord>& records) {
  std::string bytes;
  for (const Ftp2MessageRecord& r : records) {
    uint8_t h[kRecordFileHeaderSize] = {};
    PutU32(h + 2, ftp2rec::kSize);
    bytes.append(reinterpret_cast<const char*>(h), sizeof h);
    bytes.append(reinterpret_cast<const char*>(r.Bytes()), ftp2rec::kSize);
  }
  return bytes;
}

// An oversized store at systemPath: a deleted filler (a hole on disk), then the messages
// newest first. One byte over the limit.
void WriteOversizedAt(const std::string& systemPath, const std::vector<Ftp2MessageRecord>& records) {
  const std::string live = StoreBytes(std::vector<Ftp2MessageRecord>(records.rbegin(), records.rend()));
  const size_t filler = size_t(kFtp2StoreLimit) + 1 - live.size();
  uint8_t h[kRecordFileHeaderSize] = {};
  PutU16(h, kRecordDeleted);
  PutU32(h + 2, uint32_t(filler - kRecordFileHeaderSize));
  ::unlink(systemPath.c_str());
  const int fd = ::open(systemPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WriteFullyAt(fd, 0, h, sizeof h));
  EXPECT_TRUE(WriteFullyAt(fd, int64_t(filler), live.data(), live.size()));
  ::close(fd);
}

// The pending store's first trim ended and is still noted as untold (the program closed
// before the word, or was killed at it); the store grew over the limit again, and the next
// trim was cut at one of its steps, its newest staged under the staged name of this version
// or under the one earlier versions used for every trim. The pass after tells each store
// moved aside once, with what it holds; no message is lost, and no two stores moved aside
// hold the same messages.
TEST_F(LongMessagesTest, TrimCutAfterAnEndedTrimStillNotedLosesNothingAndTellsEachStoreOnce) {
  const std::vector<Ftp2MessageRecord> records = NeverApplied(0, 3100);
  const std::string path = CFtp2MessageStore(kFtp2PendingStoreName).Path();
  const std::string system = ResolvePath(path);
  // The first trim moved 0..2499 aside to 1 and kept 500..2499; 600 more came since.
  const std::vector<Ftp2MessageRecord> first(records.begin(), records.begin() + 2500);
  const std::vector<Ftp2MessageRecord> now(records.begin() + 500, records.end());
  const std::string newest = StoreBytes(std::vector<Ftp2MessageRecord>(records.begin() + 1100, records.end()));
  enum Cut { kNothing, kStagedPart, kStaged, kNoted, kNamed, kMoved };
  struct Case {
    Cut cut;
    const char* staged;  // the staged file's name after the store's
    bool links;          // the second trim's second name a hard link, else a copy
  };
  const Case cases[] = {
      {kNothing, "", true},     {kStagedPart, ".new2", true}, {kStaged, ".new2", true}, {kNoted, ".new2", true},
      {kNamed, ".new2", true},  {kNamed, ".new2", false},     {kMoved, "", true},       {kStagedPart, ".new", true},
      {kStaged, ".new", true},  {kNoted, ".new", true},       {kNamed, ".new", true},   {kNamed, ".new", false},
  };
  auto texts = [](const std::vector<Ftp2MessageRecord>& held) {
    std::set<std::string> t;
    for (const Ftp2MessageRecord& r : held) t.insert(r.Text());
    return t;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cut " + std::to_string(int(c.cut)) + " staged as " + c.staged + (c.links ? "" : ", copies"));
    for (const auto& e : std::filesystem::directory_iterator(FolderPart(system)))
      if (e.path().filename().string().rfind(kFtp2PendingStoreName, 0) == 0) std::filesystem::remove(e.path());
    calls_.lines.clear();
    WriteOversizedAt(system + "1", first);
    WriteOversizedAt(system, now);
    test::WriteFileBytes(path + ".aside", c.cut >= kNoted ? "1 t\n2 t\n" : "1 t\n");
    const std::string staged = system + c.staged;
    if (c.cut == kStagedPart) test::WriteFileBytes(staged, newest.substr(0, newest.size() / 3));
    if (c.cut >= kStaged && c.cut <= kNamed) test::WriteFileBytes(staged, newest);
    if (c.cut >= kNamed) {
      if (c.links)
        ASSERT_EQ(::link(system.c_str(), (system + "2").c_str()), 0);
      else
        std::filesystem::copy_file(system, system + "2");
    }
    if (c.cut == kMoved) {  // the staged newest renamed over the store
      std::filesystem::remove(system);
      test::WriteFileBytes(path, newest);
    }

    for (int pass = 0; pass < 2; ++pass) {
      bool done = false;
      BesideWork work;
      if (CLongMessageProcessor processor = Processor();
          processor.TrimFtp2PendingStore(work, [&done](const std::set<std::string>&) { done = true; }))
        ASSERT_TRUE(test::RunPostedUntil(done));
    }
    // Each store moved aside told once, with what it holds; the two hold different messages.
    std::map<std::string, int> told;
    for (const EventLine& l : calls_.Kind(13)) EXPECT_TRUE(told.emplace(l.text, l.count).second) << l.text << " told again";
    std::set<std::set<std::string>> sets;
    std::set<std::string> kept = texts(Pending());
    for (const auto& [store, count] : told) {
      const std::vector<Ftp2MessageRecord> held = Live(CFtp2MessageStore(NamePart(store).c_str()));
      EXPECT_EQ(texts(held).size(), size_t(count)) << store;
      EXPECT_TRUE(sets.insert(texts(held)).second) << store << " holds what another store moved aside holds";
      for (const Ftp2MessageRecord& r : held) kept.insert(r.Text());
    }
    EXPECT_EQ(told, (std::map<std::string, int>{{path + "1", 2500}, {path + "2", 2600}}));
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const Ftp2MessageRecord& r) { return !kept.count(r.Text()); }),
              0) << "messages lost";
    EXPECT_EQ(Pending().size(), 2000u);
    for (const char* left : {"3", ".aside", ".new", ".new1", ".new2", ".new3"}) EXPECT_FALSE(FileExists(path + left)) << left;
  }
}

// Where the file system has no rename that never replaces, a rotation links the store's
// second name and then takes the first away. A kill between the two leaves the store under
// both names (on the disk a cut leaves, perhaps as two files of the same bytes): the next
// pass ends the rotation and tells of the store once; it is not moved aside again.
TEST_F(LongMessagesTest, RotationCutBetweenItsLinkAndUnlinkIsToldOnce) {
  const std::vector<Ftp2MessageRecord> records = NeverApplied(0, 2500);
  const std::string path = CFtp2MessageStore(kFtp2PendingStoreName).Path();
  const std::string system = ResolvePath(path);
  constexpr int kCut = 42;
  for (const bool copied : {false, true}) {
    for (const bool retry : {true, false}) {
      SCOPED_TRACE(std::string(copied ? "two files" : "two names of one file") + (retry ? ", a retry" : ", an inbox pass"));
      std::filesystem::remove(system + "1");
      std::filesystem::remove(system + "2");
      WriteOversizedPending(records);
      calls_.lines.clear();
      const int status = test::RunWithSystemCallsRefused({{SYS_renameat2, ENOSYS}}, [&] {
        SetRenameLinkedForTesting([] { ::_exit(kCut); });
        const BesideStop never;
        MoveStoreAsideBeside(system, AsideMove::kRotate, never, 1);
        return 0;
      });
      ASSERT_EQ(status, kCut);
      ASSERT_TRUE(FileExists(path) && FileExists(path + "1") && FileExists(path + ".aside"));
      if (copied) {
        std::filesystem::remove(system + "1");
        std::filesystem::copy_file(system, system + "1");
      }
      for (int pass = 0; pass < 2; ++pass) {
        bool done = false;
        (retry ? steps_.retryFtp2PendingStore : steps_.processFtp2Inbox)(
            channel_, [&done](const std::set<std::string>&) { done = true; });
        ASSERT_TRUE(test::RunPostedUntil(done));
      }
      EXPECT_EQ(calls_.Kind(13), (std::vector<EventLine>{{13, path + "1", 2500}}));
      EXPECT_EQ(Live(CFtp2MessageStore((std::string(kFtp2PendingStoreName) + "1").c_str())).size(), 2500u);
      EXPECT_TRUE(Pending().empty());
      for (const char* left : {"2", ".aside"}) EXPECT_FALSE(FileExists(path + left)) << left;
    }
  }
}

// 500 long messages in the inbox, data messages and configuration blocks with meter
// readings; the pass is killed at random moments, run after run, whatever it is writing
// (the channel archive and its headers, the meter archives, the logger record, the stores
// and the inbox); then it runs to its end. Every message is archived once, or still
// stored, and every store reads to its end.
TEST_F(LongMessagesTest, KilledAtRandomMomentsEveryMessageIsArchivedOnceOrStillStored) {
  ApplySettings(true);
  constexpr int kMessages = 500;
  auto isBlock = [](int k) { return k % 5 == 4; };
  auto readingTime = [&](int k) { return kStart + int64_t(k) * 60; };
  std::vector<std::string> texts;
  for (int k = 0; k < kMessages; ++k) {
    if (isBlock(k)) {
      std::vector<uint8_t> header(14, 0);
      PutU32(&header[10], uint32_t(readingTime(k)));
      std::vector<uint8_t> meter = {0x00, 0, 0, 0, 0, 10, 0};  // value x 10, gain 10 x 0.1
      PutU32(&meter[1], uint32_t(k));
      std::vector<uint8_t> block = {13};
      for (const auto& r : {BlockRecord(0, header), BlockRecord(16, meter)}) block.insert(block.end(), r.begin(), r.end());
      texts.push_back("_LNG0001" + Hex(block));
    } else {
      Header h;
      h.seriesStart = kStart;
      h.firstSample = kStart + int64_t(k) * kQuarter;
      h.sampleBytes = 2;
      std::vector<uint8_t> v(2);
      PutI16(v.data(), int16_t(k + 1));
      texts.push_back(Text(h, Hex(v)));
    }
  }
  std::set<std::string> setUp;
  for (const auto& e : std::filesystem::directory_iterator(DataFolder())) setUp.insert(e.path().string());

  auto pass = [&] {
    Run(steps_.processFtp2Inbox);
    Run(steps_.retryFtp2ReprocessStore);
  };
  auto reset = [&] {
    for (const auto& e : std::filesystem::directory_iterator(DataFolder()))
      if (!setUp.count(e.path().string())) std::filesystem::remove_all(e.path());
    std::filesystem::remove_all(entry_.LoggerFolder);
    for (const std::string& t : texts) AddToInbox(t);
  };
  // The kills fall within a quarter of what a whole pass takes on this machine: each run
  // is killed well before the work left is done, until little is left. Kills fall into
  // every part of the pass, its end included.
  const int whole = test::WholeRunMs(reset, pass);
  ASSERT_GE(whole, 0) << "a whole pass ends by itself";
  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    const test::RandomKills kills = test::KillAtRandomMoments(reset, pass, seed, std::max(20, whole / 4), 3);
    EXPECT_GE(kills.killed, 3) << "kills within " << kills.windowMs << " ms";
    ASSERT_TRUE(kills.lastStatus == 0 || kills.lastStatus == 128 + SIGKILL) << "a run ended " << kills.lastStatus;
    ASSERT_EQ(test::RunChildKilledAfter(pass, -1), 0) << "the last run ends by itself";

    std::vector<Ftp2MessageRecord> stored = Live(CFtp2InboxStore(kSite, 0));
    EXPECT_TRUE(stored.empty());
    for (const Ftp2MessageRecord& r : Pending()) stored.push_back(r);
    for (const Ftp2MessageRecord& r : Reprocess()) stored.push_back(r);
    auto isStored = [&](const std::string& text) {
      return std::any_of(stored.begin(), stored.end(), [&](const Ftp2MessageRecord& r) { return r.Text() == text; });
    };
    const std::vector<int16_t> samples = Samples(0);
    std::vector<MeterRecord> readings;
    std::string path;
    int format = 0;
    ASSERT_GE(ReadMeterArchive(kId, "MeterCh1", &readings, &path, &format), 0);

    for (int k = 0; k < kMessages; ++k) {
      if (isBlock(k)) {
        std::vector<double> values;
        for (const MeterRecord& r : readings)
          if (r.time == int32_t(readingTime(k))) values.push_back(r.value);
        if (values.empty())
          EXPECT_TRUE(isStored(texts[size_t(k)])) << "block " << k << " is lost";
        else
          EXPECT_EQ(values, std::vector<double>{k * 10.0}) << "block " << k;
      } else if (size_t(k) >= samples.size() || samples[size_t(k)] != k + 1) {
        EXPECT_TRUE(isStored(texts[size_t(k)])) << "message " << k << " is lost";
      }
    }
  }
}

}  // namespace
}  // namespace dh
