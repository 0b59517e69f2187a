// The external converter: its command line, its output read block by block, and its runs
// (started, never waited for, picked up later, killed at the deadline), with the stand-in
// converter tools/fake_converter/vqsmsor.py in the test's program folder and a logger of the
// logger database with its real archive files.
#include "messages/sms_converter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/datetime.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/scaling.h"
#include "core/units.h"
#include "messages/message_processor.h"
#include "messages/sms_store.h"
#include "platform/bytes.h"
#include "shell/inert_channel.h"
#include "tests/comms/archived_samples.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/messages/sms_test_env.h"
#include "tests/run_steps.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

constexpr const char kId[] = "CNV0001";
constexpr const char kNumber[] = "+447700900777";
// The message was stored on 7 March 2024 at 12:00; the blocks end earlier that day.
constexpr const char kMessageTime[] = "24 03 07 12 00 00";

// One block of converter output, laid out as the converter writes it.
struct Block {
  int day = 7, month = 3, year = 24, hour = 10, minute = 0;
  int interval = 900;
  int channel = 1;
  int unit = 0;
  int a = 1, b = 1, c = 0;
  std::vector<int16_t> samples;
  std::optional<int32_t> n;  // the count written, when it is not the samples'
};

std::vector<uint8_t> Output(int result, const std::vector<Block>& blocks, size_t cut = 0) {
  std::vector<uint8_t> out(48, 0);
  out[0] = uint8_t(result);
  out[1] = uint8_t(blocks.size());
  for (const Block& b : blocks) {
    uint8_t h[20] = {};
    h[0] = uint8_t(b.day);
    h[1] = uint8_t(b.month);
    h[2] = uint8_t(b.year);
    h[3] = uint8_t(b.hour);
    h[4] = uint8_t(b.minute);
    PutU16(h + 5, uint16_t(b.interval));
    h[8] = uint8_t(b.channel);
    h[9] = uint8_t(b.unit);
    PutI16(h + 10, int16_t(b.a));
    PutI16(h + 12, int16_t(b.b));
    PutI16(h + 14, int16_t(b.c));
    PutI32(h + 16, b.n.value_or(int32_t(b.samples.size())));
    out.insert(out.end(), h, h + 20);
    for (int16_t s : b.samples) {
      uint8_t two[2];
      PutI16(two, s);
      out.insert(out.end(), two, two + 2);
    }
  }
  out.resize(out.size() - cut);
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

SmsRecord Message(const std::string& sender, uint8_t type = 32, size_t dataBytes = 6) {
  SmsRecord r;
  r.SetSender(sender);
  r.SetTimeText(kMessageTime);
  r.SetDcs(4);
  r.SetMessageType(type);
  r.SetTypeExtra(0x5A);
  std::vector<uint8_t> data(dataBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xA0 + i);
  r.SetData(data.data(), data.size());
  return r;
}

std::vector<int16_t> Channel(const ConverterOutput& out, size_t k) { return out.blocks.at(k).samples; }

TEST(ConverterArgumentsTest, MessageAsHexSenderAndDayMonthYear) {
  const std::vector<std::string> args = ConverterArguments(Message("0 7'$(touch pwned)"));
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "vqsmsor.exe");
  EXPECT_EQ(args[1], "-p205AA0A1A2A3A4A5");
  EXPECT_EQ(args[2], "-t0 7'$(touch pwned)");
  EXPECT_EQ(args[3], "-d070324");
  // 160 data bytes after the type and its extra byte: 324 characters.
  EXPECT_EQ(ConverterArguments(Message("1", 32, 160))[1].size(), 2u + 324u);
}

TEST(ConverterOutputTest, ResultAndBlockBounds) {
  const Block one{.channel = 1, .samples = {1, 2}};
  const Block two{.channel = 2, .samples = {3}};
  const Block three{.channel = 3, .samples = {4, 5, 6}};
  const std::vector<uint8_t> headerOnly = Output(0, {one});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t status;
    std::vector<int> channels;  // of the blocks that can be stored
  };
  const std::vector<Case> cases = {
      {"no output", {}, 2, {}},
      {"ten bytes", std::vector<uint8_t>(10, 0), 2, {}},
      {"setup file missing", Output(2, {one}), 10, {}},
      {"nothing to store", Output(7, {one}), 1, {}},
      {"no blocks", Output(0, {}), 1, {}},
      {"header only", std::vector<uint8_t>(headerOnly.begin(), headerOnly.begin() + 40), 1, {}},
      {"three channels", Output(0, {one, two, three}), 1, {1, 2, 3}},
      {"last block cut", Output(0, {one, two, three}, 1), 1, {1, 2}},
      {"last header cut", Output(0, {one, two, three}, 3 * 2 + 5), 1, {1, 2}},
      {"negative count ends the file", Output(0, {one, Block{.channel = 2, .samples = {3}, .n = -5}, three}), 1,
       {1}},
      {"count past the file", Output(0, {one, Block{.channel = 2, .samples = {3}, .n = 1000000000}, three}), 1,
       {1}},
      {"interval 0 skipped", Output(0, {one, Block{.interval = 0, .channel = 2, .samples = {3}}, three}), 1, {1, 3}},
      {"channel 0 and 17 skipped",
       Output(0, {Block{.channel = 0, .samples = {9}}, two, Block{.channel = 17, .samples = {9}}, three}), 1, {2, 3}},
      {"no such date skipped", Output(0, {Block{.day = 31, .month = 2, .samples = {9}}, two}), 1, {2}},
      {"month 13 skipped", Output(0, {Block{.month = 13, .samples = {9}}, two}), 1, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConverterOutput out = ParseConverterOutput(c.bytes);
    EXPECT_EQ(out.status, c.status);
    std::vector<int> channels;
    for (const ConverterBlock& b : out.blocks) channels.push_back(b.channel);
    EXPECT_EQ(channels, c.channels);
  }
  const ConverterOutput out = ParseConverterOutput(Output(0, {one, two, three}));
  EXPECT_EQ(Channel(out, 2), (std::vector<int16_t>{4, 5, 6}));
}

class OneEntryCallList : public IMessageCallList {
 public:
  void QueueJob(const CallEntry&, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {}
  CallEntry* FindEntry(const std::function<bool(const CallEntry&)>& test) override {
    return entry && test(*entry) ? entry : nullptr;
  }
  void WriteEventLogLine(int, int kind, const std::string& text) override { lines.push_back({kind, text}); }
  CallEntry* entry = nullptr;
  std::vector<std::pair<int, std::string>> lines;
};

class SmsConverterTest : public test::SmsStoreEnv {
 protected:
  SmsConverterTest() {
    ResetConverterRun();
    EXPECT_TRUE(test::RegisterLogger(DataFolder(), kId, [](CLoggerRecord& r) {
      for (int c = 0; c < 16; ++c) {
        uint8_t* s = r.data() + lrec::ScalingAt(c);
        s[Scl::kType] = 0;
        PutF32(s + Scl::kGain, 9.0f);
        PutF32(s + Scl::kStoredGain, 2.5f);
        // The second sign option, set: a change of scaling type clears it.
        PutU32(s + Scl::kLinearUnits + Scl::kUnitValid, 1);
        s[Scl::kLinearUnits + Scl::kUnitSign] = 3;
      }
      std::memcpy(r.data() + lrec::UnitAt(1), "bar", 3);
    }));
    fs::copy_file(std::string(DH_SOURCE_DIR) + "/tools/fake_converter/vqsmsor.py", Program());
    fs::permissions(Program(), fs::perms(0755));
    InstallSmsConverterSteps(steps_, calls_);
    entry_.LoggerId = kId;
    entry_.SmsNumber = kNumber;
    entry_.LoggerFolder = GetLoggerPathPrefix(kId);
  }
  ~SmsConverterTest() override { ResetConverterRun(); }

  std::string Program() const { return dir_ / "vqsmsor.exe"; }
  std::string OutputPath(const std::string& sender) const { return dir_ / ("fen_sms/" + sender); }

  void Plan(const std::string& json) { test::WriteFileBytes(dir_ / "converter_plan.json", json); }
  // A plan whose output is these bytes.
  void PlanOutput(const std::vector<uint8_t>& bytes, const std::string& sender = "*") {
    Plan("{\"" + sender + "\": {\"raw\": \"" + Hex(bytes) + "\"}}");
  }

  uint8_t Hook(const SmsRecord& m) { return steps_.runSmsConverter(channel_, m, entry_); }

  // Lets the run end in real time while the virtual clock moves on in small steps; true when
  // it ended.
  bool WaitForRun(int64_t stepMs = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ConverterRunPid() != 0 && std::chrono::steady_clock::now() < until) {
      ctx_.Advance(stepMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ConverterRunPid() == 0;
  }

  // The first pass starts the converter and leaves the message pending; the pass after its
  // end reads the output.
  uint8_t Convert(const SmsRecord& m) {
    const uint8_t first = Hook(m);
    EXPECT_EQ(first, kSmsNotDataMessage);
    if (ConverterRunPid() == 0) return first;
    EXPECT_TRUE(WaitForRun());
    return Hook(m);
  }

  std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::string all = test::ReadFileBytes(dir_ / "converter_calls.jsonl");
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(all.substr(at, end - at));
    return lines;
  }

  std::vector<uint8_t> StoredRecord() {
    CRecordDb db;
    db.OpenLoggerDb(DataFolder(), false);
    std::vector<uint8_t> r(lrec::kSize);
    EXPECT_EQ(db.ReadLoggerRecord(kId, r.data()), kRecordOk);
    return r;
  }
  std::vector<int16_t> Samples(int c) { return test::ArchivedSamples<int16_t>(entry_.LoggerFolder, 1, c); }

  CInertChannel channel_{CommsChannelSettings{}};
  OneEntryCallList calls_;
  MessageSteps steps_;
  CallEntry entry_;
};

TEST_F(SmsConverterTest, StoresEachChannelWithItsScaling) {
  PlanOutput(Output(0, {Block{.channel = 1, .unit = 5, .a = 3, .b = 2, .c = 4, .samples = {10, 11, 12, 13}},
                        Block{.channel = 2, .unit = 0, .a = 5, .b = 1, .c = -1, .samples = {20, 21, 22, 23}},
                        Block{.channel = 3, .unit = 9, .samples = {30, 31, 32, 33}}}));
  EXPECT_EQ(Convert(Message(kNumber)), kSmsProcessedOk);

  EXPECT_EQ(Samples(0), (std::vector<int16_t>{10, 11, 12, 13}));
  EXPECT_EQ(Samples(1), (std::vector<int16_t>{20, 21, 22, 23}));
  EXPECT_EQ(Samples(2), (std::vector<int16_t>{30, 31, 32, 33}));
  // The blocks end at 10:00: the first sample covers 9:00 to 9:15.
  EXPECT_EQ(entry_.DownloadMark, DateToDayStart(2024, 3, 7) + HmsToSeconds(9, 0, 0));
  EXPECT_EQ(entry_.DataType, 32);

  const std::vector<uint8_t> r = StoredRecord();
  struct Want {
    int c, type, unit;
    float gain, offset;
  };
  for (const Want& w : {Want{0, 0, 12, 1.5f, 6.0f}, Want{1, 2, 2, 5.0f, -5.0f}, Want{2, 0, 2, 1.0f, 0.0f}}) {
    SCOPED_TRACE(w.c);
    const uint8_t* s = &r[lrec::ScalingAt(w.c)];
    EXPECT_EQ(s[Scl::kCorrection], 1);
    EXPECT_EQ(int(s[Scl::kType]), w.type);
    EXPECT_FLOAT_EQ(GetF32(s + Scl::kGain), w.gain);
    EXPECT_FLOAT_EQ(GetF32(s + Scl::kOffset), w.offset);
    EXPECT_FLOAT_EQ(GetF32(s + Scl::kStoredGain), 1.0f);
    EXPECT_EQ(GetI16(&r[lrec::UnitAt(w.c) + lrec::kUnitId]), w.unit);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[lrec::UnitAt(w.c)])), GetUnitName(w.unit).substr(0, 29));
    // Only the channel whose type changed loses its sign option.
    EXPECT_EQ(GetU32(s + Scl::kLinearUnits + Scl::kUnitValid), w.type == 0 ? 1u : 0u);
  }
}

TEST_F(SmsConverterTest, TheMessageWaitsPendingWhileItsConverterRunsAndIsStoredWhenItEnds) {
  // A day message of a model 'F' logger is the converter's.
  entry_.ModelCode = 70;
  calls_.entry = &entry_;
  SmsRecord m = Message(kNumber, 1);
  {
    CSmsInboxStore inbox(kSite, channel_.PortSlot());
    ASSERT_EQ(inbox.AddRecord(m), 1);
  }
  // The run holds its output until the pass has been looked at, however quick it is.
  Plan("{\"*\": {\"wait_for\": \"go\", \"raw\": \"" + Hex(Output(0, {Block{.channel = 1, .samples = {4, 5, 6}}})) +
       "\"}}");
  test::RunStep([&](std::function<void()> done) { std::make_shared<CMessageProcessor>(channel_, calls_, steps_)->ProcessMessageSources(0, 0, done); });
  CSmsStore pending(kSmsPendingStoreName);
  std::vector<SmsRecord> waiting = ReadAll(pending);
  pending.Close();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].Status(), kSmsNotDataMessage);
  {
    CSmsInboxStore inbox(kSite, channel_.PortSlot());
    EXPECT_TRUE(ReadAll(inbox).empty());
  }
  EXPECT_TRUE(Samples(0).empty());

  // No pass over the pending store: the run's end stores it.
  test::WriteFileBytes(dir_ / "go", "");
  ASSERT_TRUE(WaitForRun());
  EXPECT_EQ(Samples(0), (std::vector<int16_t>{4, 5, 6}));
  waiting = ReadAll(pending);
  pending.Close();
  EXPECT_TRUE(waiting.empty());
  EXPECT_EQ(Calls().size(), 1u);
}

// Twenty messages of one listing for the converter behind one that hangs: the first run
// starts in the pass and the others wait. The hanging run is stopped at the deadline and its
// message stays pending; every other run's end stores its message and starts the next at
// once, with no further pass.
TEST_F(SmsConverterTest, EachRunsEndStoresItsMessageAndStartsTheNext) {
  const std::string hanging = "+447700900778";
  entry_.ModelCode = 70;  // its day messages are the converter's
  entry_.TelephoneNumber = hanging;
  calls_.entry = &entry_;
  const std::string output = Hex(Output(0, {Block{.channel = 1, .samples = {4, 5, 6}}}));
  Plan("{\"" + std::string(kNumber) + "\": {\"raw\": \"" + output + "\"}, \"" + hanging +
       "\": {\"sleep\": 60, \"raw\": \"" + output + "\"}}");
  {
    CSmsInboxStore inbox(kSite, channel_.PortSlot());
    SmsRecord first = Message(hanging, 1);
    first.SetTimeText("24 03 07 11 00 00");
    ASSERT_EQ(inbox.AddRecord(first), 1);
    for (int k = 0; k < 20; ++k) {
      SmsRecord m = Message(kNumber, 1);
      char when[24];
      std::snprintf(when, sizeof when, "24 03 07 12 %02d 00", k);
      m.SetTimeText(when);
      ASSERT_EQ(inbox.AddRecord(m), 1);
    }
  }
  test::RunStep([&](std::function<void()> done) { std::make_shared<CMessageProcessor>(channel_, calls_, steps_)->ProcessMessageSources(0, 0, done); });
  auto pending = [&] {
    CSmsStore store(kSmsPendingStoreName);
    return ReadAll(store);
  };
  EXPECT_EQ(pending().size(), 21u);
  EXPECT_EQ(ConvertersWaiting(), 20u);

  // Once the hanging converter runs, its deadline passes at once in virtual time; then the
  // runs go in real time.
  for (int i = 0; i < 2000 && Calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ctx_.Advance(kConverterDeadlineMs);
  const auto start = std::chrono::steady_clock::now();
  while (pending().size() > 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    ctx_.Advance(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("20 converter runs stored in %.2f s\n", seconds);
  EXPECT_LT(seconds, 15.0);
  const std::vector<SmsRecord> left = pending();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Sender(), hanging);
  EXPECT_EQ(left[0].Status(), kSmsNotDataMessage);
  EXPECT_EQ(ConvertersWaiting(), 0u);
  EXPECT_EQ(Calls().size(), 21u);
  const std::string log = test::ReadFileBytes(JoinPath(JoinPath(DataFolder(), "smsarchive"), std::string(kNumber) + ".txt"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 21) << "a header and one line a message";
  EXPECT_EQ(Samples(0), (std::vector<int16_t>{4, 5, 6}));
  EXPECT_EQ(calls_.lines, (std::vector<std::pair<int, std::string>>{
                              {kConverterEventKind, hanging + ": stopped, still running after 5 seconds"}}));
}

// Converted messages are done whichever way they were finished: after a restart (the
// channel's seen lists and the converter's state gone) the modem lists the same messages
// again, and none is converted, logged or archived a second time.
TEST_F(SmsConverterTest, ConvertedMessagesListedAgainAfterARestartAreNotConvertedAgain) {
  entry_.ModelCode = 70;  // its day messages are the converter's
  calls_.entry = &entry_;
  PlanOutput(Output(0, {Block{.channel = 1, .samples = {4, 5, 6}}}));
  constexpr int kMessages = 3;
  const auto list = [&](ICommsChannel& channel) {
    CSmsInboxStore inbox(kSite, channel.PortSlot());
    for (int k = 0; k < kMessages; ++k) {
      SmsRecord m = Message(kNumber, 1);
      m.SetTimeText("24 03 07 12 0" + std::to_string(k) + " 00");
      m.SetSource(uint8_t(kSmsSourceFirstPort + channel.PortSlot()));
      ASSERT_EQ(inbox.AddRecord(m), 1);
    }
  };
  const auto pending = [&] {
    CSmsStore store(kSmsPendingStoreName);
    return ReadAll(store);
  };
  const auto processUntilDone = [&](ICommsChannel& channel) {
    test::RunStep([&](std::function<void()> done) { std::make_shared<CMessageProcessor>(channel, calls_, steps_)->ProcessMessageSources(0, 0, done); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!pending().empty() || ConverterRunPid() != 0) && std::chrono::steady_clock::now() < until) {
      ctx_.Advance(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  const std::string log = JoinPath(JoinPath(DataFolder(), "smsarchive"), std::string(kNumber) + ".txt");
  const auto logLines = [&] {
    const std::string text = test::ReadFileBytes(log);
    return std::count(text.begin(), text.end(), '\n') - 1;  // less the header
  };

  list(channel_);
  processUntilDone(channel_);
  ASSERT_TRUE(pending().empty());
  ASSERT_EQ(Calls().size(), size_t(kMessages));
  ASSERT_EQ(logLines(), kMessages);

  ResetConverterRun();
  CInertChannel restarted{CommsChannelSettings{}};
  list(restarted);
  processUntilDone(restarted);
  EXPECT_EQ(Calls().size(), size_t(kMessages)) << "converted again";
  EXPECT_EQ(logLines(), kMessages) << "logged again";
  EXPECT_TRUE(pending().empty());
  CSmsInboxStore inbox(kSite, restarted.PortSlot());
  EXPECT_TRUE(ReadAll(inbox).empty());
  CSmsArchiveStore archive(kNumber);
  const std::vector<SmsRecord> archived = ReadAll(archive);
  EXPECT_EQ(archived.size(), size_t(kMessages));
  for (const SmsRecord& r : archived) EXPECT_EQ(r.Status(), kSmsProcessedOk);
}

// A run's end is handled whenever the converter ends, also while its channel is in the
// middle of a data call of another logger: the call's logger record and current call are
// what the call goes on with, whatever the finish loaded and switched meanwhile.
TEST_F(SmsConverterTest, ARunsEndLeavesACallInProgressOnItsChannelAlone) {
  entry_.ModelCode = 70;
  calls_.entry = &entry_;
  {
    CSmsInboxStore inbox(kSite, channel_.PortSlot());
    ASSERT_EQ(inbox.AddRecord(Message(kNumber, 1)), 1);
  }
  // A divisor: the finish changes its logger's scaling and saves it.
  Plan("{\"*\": {\"wait_for\": \"go\", \"raw\": \"" +
       Hex(Output(0, {Block{.channel = 1, .unit = 5, .a = 3, .b = 2, .samples = {4, 5, 6}}})) + "\"}}");
  test::RunStep([&](std::function<void()> done) { std::make_shared<CMessageProcessor>(channel_, calls_, steps_)->ProcessMessageSources(0, 0, done); });
  ASSERT_NE(ConverterRunPid(), 0);

  // The channel starts a call of another logger meanwhile.
  CallEntry call;
  call.LoggerId = "CAL0001";
  std::vector<uint8_t> callRecord(lrec::kSize);
  for (size_t i = 0; i < callRecord.size(); ++i) callRecord[i] = uint8_t(i * 7 + 1);
  channel_.AssignCall(&call);
  channel_.SetCallState(kCallInProgress);
  channel_.LoggerRecord() = callRecord;

  test::WriteFileBytes(dir_ / "go", "");
  ASSERT_TRUE(WaitForRun());
  EXPECT_EQ(Samples(0), (std::vector<int16_t>{4, 5, 6})) << "the run's end finished its message";
  EXPECT_EQ(channel_.GetCurrentCall(), &call);
  EXPECT_TRUE(channel_.LoggerRecord() == callRecord) << "the call's logger record was changed";
  const std::vector<uint8_t> saved = StoredRecord();
  EXPECT_FLOAT_EQ(GetF32(&saved[lrec::ScalingAt(0)] + Scl::kGain), 1.5f);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&saved[lrec::kIdentity]), 7), kId);
}

TEST_F(SmsConverterTest, OutputGivesTheMessageStatus) {
  const Block one{.channel = 1, .samples = {1, 2}};
  const Block two{.channel = 2, .samples = {3, 4}};
  struct Case {
    const char* name;
    std::string plan;  // the plan for any sender
    uint8_t status;
    std::vector<int16_t> channel1, channel2;
  };
  const std::vector<Case> cases = {
      {"setup file missing", "{\"raw\": \"" + Hex(Output(2, {one})) + "\"}", kSmsMissingSetupFile, {}, {}},
      {"nothing to store", "{\"raw\": \"" + Hex(Output(7, {one})) + "\"}", kSmsProcessedOk, {}, {}},
      {"no output", "{\"none\": true}", kSmsNotDataMessage, {}, {}},
      {"ten bytes", "{\"raw\": \"" + Hex(std::vector<uint8_t>(10, 0)) + "\"}", kSmsNotDataMessage, {}, {}},
      {"last block cut", "{\"raw\": \"" + Hex(Output(0, {one, two}, 1)) + "\"}", kSmsProcessedOk, {1, 2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(entry_.LoggerFolder);
    entry_ = CallEntry();
    entry_.LoggerId = kId;
    entry_.LoggerFolder = GetLoggerPathPrefix(kId);
    Plan("{\"*\": " + c.plan + "}");
    EXPECT_EQ(Convert(Message(kNumber)), c.status);
    EXPECT_EQ(Samples(0), c.channel1);
    EXPECT_EQ(Samples(1), c.channel2);
  }
}

TEST_F(SmsConverterTest, WithoutADivisorTheSamplesAreStoredAndTheScalingKept) {
  const std::vector<uint8_t> before = StoredRecord();
  PlanOutput(Output(0, {Block{.channel = 2, .unit = 5, .a = 3, .b = 0, .c = 4, .samples = {7, 8}}}));
  EXPECT_EQ(Convert(Message(kNumber)), kSmsProcessedOk);
  EXPECT_EQ(Samples(1), (std::vector<int16_t>{7, 8}));
  const std::vector<uint8_t> r = StoredRecord();
  const size_t s = lrec::ScalingAt(1), u = lrec::UnitAt(1);
  // Type, gain, offset, flag and sign options as they were, and the unit block.
  EXPECT_TRUE(std::equal(&r[s + Scl::kType], &r[s + lrec::kScalingSize], &before[s + Scl::kType]));
  EXPECT_TRUE(std::equal(&r[u], &r[u + lrec::kUnitSize], &before[u]));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[u]), 3), "bar");
}

TEST_F(SmsConverterTest, UnreadableLoggerRecordKeepsTheMessagePending) {
  entry_.LoggerId = "NOSUCH1";
  entry_.LoggerFolder = GetLoggerPathPrefix("NOSUCH1");
  PlanOutput(Output(0, {Block{.channel = 1, .samples = {1}}}));
  EXPECT_EQ(Convert(Message(kNumber)), kSmsNumberNotFound);
}

TEST_F(SmsConverterTest, HostileSenderIsOneArgumentAndTheConverterGetsNothingOfOurs) {
  // Descriptors of ours that a careless start would hand on.
  const int leaked = ::open(Program().c_str(), O_RDONLY);
  ASSERT_GE(leaked, 3);
  const std::string sender = "0 7'$(touch pwned)";
  PlanOutput(Output(7, {}));
  EXPECT_EQ(Convert(Message(sender)), kSmsProcessedOk);
  ::close(leaked);

  const std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string& call = calls[0];
  // A script sees its own path as its first argument; the rest is ours, one entry each.
  EXPECT_NE(call.find("\"argv\": [\"" + fs::canonical(Program()).string() +
                      "\", \"-p205AA0A1A2A3A4A5\", \"-t0 7'$(touch pwned)\", \"-d070324\"]"),
            std::string::npos)
      << call;
  EXPECT_NE(call.find("\"cwd\": \"" + fs::canonical(dir_.path()).string() + "\""), std::string::npos) << call;
  // Standard input, output and error on /dev/null, and nothing else of ours.
  EXPECT_NE(call.find("\"fds\": {\"0\": \"/dev/null\", \"1\": \"/dev/null\", \"2\": \"/dev/null\"}"),
            std::string::npos)
      << call;
  // Its own session: the session id is its pid.
  const size_t pid = call.find("\"pid\": ");
  const size_t sid = call.find("\"sid\": ");
  ASSERT_NE(sid, std::string::npos);
  EXPECT_EQ(std::stol(call.substr(pid + 7)), std::stol(call.substr(sid + 7)));

  // No shell saw the sender: nothing was made of it, neither here nor where the test runs.
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(SmsConverterTest, SenderThatCannotNameAFileIsNotRun) {
  for (const std::string sender : {"../x", "a/b", ".."}) {
    SCOPED_TRACE(sender);
    EXPECT_EQ(Hook(Message(sender)), kSmsNotDataMessage);
    EXPECT_EQ(ConverterRunPid(), 0);
  }
  EXPECT_TRUE(Calls().empty());
  ASSERT_EQ(calls_.lines.size(), 3u);
  EXPECT_EQ(calls_.lines[0], (std::pair<int, std::string>{kConverterEventKind,
                                                          "../x: the sender cannot name an output file"}));
  EXPECT_TRUE(ctx_.reports.empty()) << "no box";
}

TEST_F(SmsConverterTest, MissingProgramLeavesTheMessagePending) {
  fs::remove(Program());
  EXPECT_EQ(Hook(Message(kNumber)), kSmsNotDataMessage);
  EXPECT_EQ(ConverterRunPid(), 0);
  ASSERT_EQ(calls_.lines.size(), 1u);
  EXPECT_EQ(calls_.lines[0].first, kConverterEventKind);
  EXPECT_NE(calls_.lines[0].second.find("could not be started"), std::string::npos) << calls_.lines[0].second;
  EXPECT_TRUE(ctx_.reports.empty()) << "no box";
}

TEST_F(SmsConverterTest, OldOutputAndLinksAreNeverRead) {
  const std::string target = dir_ / "precious.bin";
  const std::vector<uint8_t> good = Output(0, {Block{.channel = 1, .samples = {5, 6}}});
  test::WriteFileBytes(target, std::string(good.begin(), good.end()));
  fs::create_directories(dir_ / "fen_sms");

  // A link left at the output path goes before the run; what it points at is untouched.
  fs::create_symlink(target, OutputPath(kNumber));
  Plan("{\"*\": {\"none\": true}}");
  EXPECT_EQ(Convert(Message(kNumber)), kSmsNotDataMessage);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(OutputPath(kNumber))));
  EXPECT_EQ(test::ReadFileBytes(target), std::string(good.begin(), good.end()));
  EXPECT_TRUE(Samples(0).empty());

  // A converter that leaves a link is not followed.
  Plan("{\"*\": {\"link\": \"" + target + "\"}}");
  EXPECT_EQ(Convert(Message(kNumber)), kSmsNotDataMessage);
  EXPECT_TRUE(Samples(0).empty());
}

TEST_F(SmsConverterTest, OneRunAtATimeAndTheOthersWait) {
  Plan("{\"*\": {\"sleep\": 0.3, \"raw\": \"" + Hex(Output(7, {})) + "\"}}");
  const SmsRecord first = Message(kNumber), second = Message("+447700900999");
  EXPECT_EQ(Hook(first), kSmsNotDataMessage);
  const pid_t pid = ConverterRunPid();
  ASSERT_NE(pid, 0);
  // The second waits its turn, and the first, still running, stays pending.
  EXPECT_EQ(Hook(second), kSmsNotDataMessage);
  EXPECT_EQ(Hook(first), kSmsNotDataMessage);
  EXPECT_EQ(ConverterRunPid(), pid);
  ASSERT_TRUE(WaitForRun());
  EXPECT_EQ(Hook(first), kSmsProcessedOk);
  EXPECT_EQ(Convert(second), kSmsProcessedOk);
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(SmsConverterTest, ConverterThatHangsIsKilledAtTheDeadlineWithoutBlocking) {
  Plan("{\"*\": {\"sleep\": 60, \"raw\": \"" + Hex(Output(0, {Block{.channel = 1, .samples = {1}}})) + "\"}}");
  const SmsRecord m = Message(kNumber);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Hook(m), kSmsNotDataMessage);
  const pid_t pid = ConverterRunPid();
  ASSERT_NE(pid, 0);
  // Its first line says it runs (and so sleeps).
  for (int i = 0; i < 2000 && Calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Calls().size(), 1u);

  ctx_.Advance(kConverterDeadlineMs - 200);
  EXPECT_EQ(ConverterRunPid(), pid);
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_EQ(Hook(m), kSmsNotDataMessage);  // a pass meanwhile does not wait either
  ASSERT_TRUE(WaitForRun(100));
  EXPECT_GE(ctx_.SteadyMs(), kConverterDeadlineMs);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(ctx_.sleptMs, 0);
  EXPECT_EQ(calls_.lines, (std::vector<std::pair<int, std::string>>{
                              {kConverterEventKind, std::string(kNumber) + ": stopped, still running after 5 seconds"}}));
  EXPECT_TRUE(ctx_.reports.empty()) << "no box";

  // The killed run's output is never read; the pass after runs the converter again.
  EXPECT_EQ(Hook(m), kSmsNotDataMessage);
  EXPECT_TRUE(Samples(0).empty());
  EXPECT_EQ(Hook(m), kSmsNotDataMessage);
  EXPECT_NE(ConverterRunPid(), 0);
  EXPECT_NE(ConverterRunPid(), pid);
}

}  // namespace
}  // namespace dh
