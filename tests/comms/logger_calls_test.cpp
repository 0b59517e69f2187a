// Whole logger calls in virtual time: the simulated logger behind a scripted modem or on a
// direct line, the channel running the call from dial to hang-up.
#include <gtest/gtest.h>

#include <map>

#include "archive/capture_file.h"
#include "core/archive_file.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/paths.h"
#include "tests/comms/channel_harness.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/comms/sim_logger_port.h"
#include "tools/sim_logger/core/packet_peer.h"

namespace dh {
namespace {

using test::ChannelHarness;
using test::SimLoggerPort;
using Trace = std::vector<int>;

// A void helper because the constructor below cannot hold a fatal assertion itself. A failure here
// returns from this function only, so the test is marked failed but carries on.
void AddLogger(ChannelHarness& h, const char* id) {
  ASSERT_TRUE(test::RegisterLogger(h.dir.path(), id));
}

// Byte i is i * 7 + 3 modulo 256: 3, 10, 17 and so on, with byte 36 giving 255 and byte 37
// wrapping to 6. As 7 is odd, the pattern repeats only after 256 bytes, so a 256-byte image holds
// no value twice and a lost or shifted byte shows up in the comparison.
std::vector<uint8_t> MemoryImage(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = uint8_t(i * 7 + 3);
  return m;
}

// A call of one logger in virtual time.
struct LoggerCall {
  // Leaves the call assigned to nothing: a test can still script faults, modem replies or a
  // download starter before Run() hands the entry to the channel.
  LoggerCall(uint8_t portType, simlog::LoggerConfig cfg, uint8_t job = kJobLoggerCall)
      : logger(std::move(cfg)), h(portType) {
    AddLogger(h, "AB12345");
    auto p = std::make_unique<SimLoggerPort>(logger, PortKindOf(portType) == 0);
    // The pointer has to be taken before the move, which passes ownership to the channel and
    // empties p.
    port = p.get();
    h.channel->AttachLine(std::move(p));
    entry.LoggerId = "AB12345";
    entry.TelephoneNumber = "0123";
    entry.JobType = job;
    entry.ModelCode = uint8_t(logger.model());
    // The same value as the time Run() passes to StartDueCall, so the call is due at once.
    entry.DueTime = 1000;
  }
  // A download stand-in: reads `length` bytes from address 0 with the model's 'w'.
  void DownloadWithReadRequest(uint16_t length) {
    // The length is captured by value because the starter runs during the call, long after this
    // method has returned. It goes out low byte first: 256 becomes 0, 1 after the two address
    // bytes. The starter returns 0 when the request was sent and 255 when it was not.
    h.channel->SetDownloadStarter([length](CCommsChannel& ch) {
      const uint8_t params[4] = {0, 0, uint8_t(length), uint8_t(length >> 8)};
      return ch.SendCommand10('w', params, 4, ch.GetLoggerModelCode(), ch.HeaderBytes()) ? 0 : 255;
    });
  }
  // Waits for the end only if the call started; otherwise the non-zero start code goes back to the
  // test. The wait is checked with EXPECT since a fatal assertion cannot be used in a function
  // that returns a value.
  uint8_t Run() {
    h.channel->AssignCall(&entry);
    const uint8_t started = h.channel->StartDueCall(1000, 0);
    if (started == 0) EXPECT_TRUE(h.RunUntilCallState(kCallEnded, 1800000));
    return started;
  }

  simlog::SimLogger logger;  // outlives the channel, which still talks to it as it closes
  ChannelHarness h;
  // Not owned: the channel holds the port, and tests use this pointer to script its replies and
  // read what was written.
  SimLoggerPort* port = nullptr;
  CallEntry entry;
};

// A header of 74 bytes is what passes the header check for this model; the failure table cuts it
// to 40 to make the check fail.
simlog::LoggerConfig Model1(size_t memoryBytes = 256) {
  simlog::LoggerConfig cfg;
  cfg.model = 1;
  cfg.header.assign(74, 0);
  cfg.memory = MemoryImage(memoryBytes);
  return cfg;
}

TEST(LoggerCall, ModemCallFetchesTheMemoryIntoCaptureFileOne) {
  LoggerCall c(0, Model1(256));
  c.DownloadWithReadRequest(256);
  ASSERT_EQ(c.Run(), 0);
  // Set against the failure table, code 1 is reached once the modem connects and code 2 only after
  // the header has been accepted; the negative codes after them belong to the hang-up.
  EXPECT_EQ(c.h.channel->trace, (Trace{-1, -2, -3, -4, 0, 1, 2, -6, -7, -2, 3}));
  EXPECT_EQ(c.entry.ResultCode, 0);
  EXPECT_EQ(c.entry.CallStarted, 1);
  EXPECT_EQ(c.h.channel->GetCallState(), kCallEnded);
  std::vector<uint8_t> got(256);
  ASSERT_EQ(ReadHexCapture(c.h.channel->CapturePath1(), got.data(), got.size(), true), 0);
  EXPECT_EQ(got, MemoryImage(256));
  EXPECT_EQ(c.h.channel->DownloadedBytes(), 256);
  ASSERT_GE(c.logger.heard().size(), 2u);
  // The header must be asked for before the memory, as the download starter runs only after
  // identification.
  EXPECT_EQ(c.logger.heard()[0].what, ".VOK10H");
  EXPECT_EQ(c.logger.heard()[1].what, ".VOK10w");
  EXPECT_EQ(c.h.panel.activities.back(), "Call to AB12345 complete");
  EXPECT_EQ(test::ReadFileBytes(c.h.dir / "dialhom1.log").rfind("Calling 'AB12345' - ", 0), 0u);
}

TEST(LoggerCall, HeaderOfEachFamilyKeepsTwoDigitYears) {
  // The years are byte offsets into the header, and differ by model.
  struct Case {
    int model;
    size_t size;
    std::vector<size_t> years;
  } cases[] = {
      {1, 74, {9, 43, 57}},      {3, 184, {94, 11, 5}},      {49, 224, {17, 11, 5}},
      {53, 224, {17, 11, 5}},    {56, 426, {51, 13, 19, 7}}, {11, 426, {51, 13, 7}},
      {10, 384, {43, 13, 7}},    {58, 400, {43, 13, 7}},     {59, 1600, {49, 234, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    simlog::LoggerConfig cfg;
    cfg.model = c.model;
    cfg.header.assign(c.size, 0);
    // Years as some loggers send them (121 for 2021), one already reduced, and a byte
    // that is no year.
    for (size_t i = 0; i < c.years.size(); ++i) cfg.header[c.years[i]] = uint8_t(i == 0 ? 99 : 120 + i);
    // This offset is in none of the year lists, so its 121 must come through unchanged, although a
    // year of 121 would be reduced to 21.
    cfg.header[c.size - 1] = 121;
    // On a direct line the base station acknowledges no .VOK50 reply.
    if (c.model == 49) cfg.replyAck = 0;
    LoggerCall call(1, cfg, kJobHandheldTransfer);
    call.h.channel->SetDownloadStarter([](CCommsChannel&) { return 255; });  // identification only
    ASSERT_EQ(call.Run(), 0);
    EXPECT_EQ(call.entry.ResultCode, 0);
    const std::vector<uint8_t>& header = call.h.channel->LoggerHeader();
    // The first year, 99, is already two digits and stays. The others lose 100: 121 is kept as 21,
    // 122 as 22.
    for (size_t i = 0; i < c.years.size(); ++i) EXPECT_EQ(header[c.years[i]], i == 0 ? 99 : 20 + i);
    EXPECT_EQ(header[c.size - 1], 121);
    EXPECT_EQ(call.h.channel->LoggerHeaderLength(), c.size);
  }
}

// How calls fail: the call's result, the events recorded, the codes run.
TEST(LoggerCall, FailureTable) {
  struct Case {
    const char* name;
    uint8_t job;
    std::function<void(LoggerCall&)> setup;
    // A negative value accepts any non-zero result code.
    int result;
    // The codes expected in the error file, in order. With no carrier the failure appears here, as
    // 10, while the call's result stays 0.
    std::vector<int> events;
    Trace trace;
    int started;
    const char* hangUp = "ATH0";  // how the line was left
  } cases[] = {
      {"no carrier", kJobLoggerCall,
       [](LoggerCall& c) { c.port->dialReply = "\r\nNO CARRIER\r\n"; }, 0, {10},
       {-1, -2, -3, -4, 0, -6, -7, -2, 3}, 0},
      {"silent logger", kJobLoggerCall, [](LoggerCall& c) { c.logger.faults().silent = true; }, kResultNoReply, {},
       {-1, -2, -3, -4, 0, 1, -6, -7, -2, 3}, 1},
      {"short header", kJobLoggerCall, [](LoggerCall& c) {}, kResultHeaderCheck, {},
       {-1, -2, -3, -4, 0, 1, -6, -7, -2, 3}, 1},
      {"header without its end record", kJobLoggerCall,
       [](LoggerCall& c) { c.logger.faults().stopAfterUnits = 3; }, -1, {}, {-1, -2, -3, -4, 0, 1, -6, -7, -2, 3},
       1},
      {"session limit", kJobLoggerCall,
       [](LoggerCall& c) {
         // The silent logger alone would end in kResultNoReply, as in the row above; the limit of
         // 3 seconds has to cut the call off before that.
         c.logger.faults().silent = true;
         c.h.channel->SetSessionLimitSeconds(3);
       },
       kResultSessionLimit, {}, {-1, -2, -3, -4, 0, 1, -6, -7, -2, 3}, 1},
      {"incoming call whose download keeps failing", kJobIncomingCall,
       [](LoggerCall& c) {
         // The logger answers everything but the memory read.
         c.port->onData = [&c, seen = std::string()](const std::string& bytes) mutable {
           // Text is gathered over all writes so that the latest of the three commands can be
           // found however they are split. The logger is mute while the memory read is the latest;
           // a following 't' or header request makes it answer again. Each retry therefore gets
           // through identification and fails at the read, which gives the repeated 1, 2, 43 in
           // the trace.
           seen += bytes;
           const size_t read = seen.rfind(".VOK10w"), identify = seen.rfind(".VOK10H"), wake = seen.rfind('t');
           c.logger.faults().silent = read != std::string::npos &&
                                      (identify == std::string::npos || read > identify) &&
                                      (wake == std::string::npos || read > wake);
         };
         c.DownloadWithReadRequest(64);
       },
       kResultNoReply, {}, {-1, -2, -3, -4, 0, 1, 2, 43, 1, 2, 43, 1, 2, 43, 1, 2, 43, 10, 3}, 1, "BYEBYE-BYE"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    simlog::LoggerConfig cfg = Model1();
    // Done by row name because the header must be short before the configuration moves into the
    // logger, and setup sees only the finished call. Renaming the row would leave the full header
    // in place.
    if (std::string(k.name) == "short header") cfg.header.assign(40, 0);
    LoggerCall c(0, cfg, k.job);
    k.setup(c);
    ASSERT_EQ(c.Run(), 0);
    if (k.result >= 0)
      EXPECT_EQ(c.entry.ResultCode, k.result);
    else
      EXPECT_NE(c.entry.ResultCode, 0);
    EXPECT_EQ(c.h.errors.Codes(), k.events);
    EXPECT_EQ(c.h.channel->trace, k.trace);
    EXPECT_EQ(c.entry.CallStarted, k.started);
    EXPECT_NE(c.port->written.find(k.hangUp), std::string::npos);
  }
}

TEST(LoggerCall, OperatorAbortEndsTheDownload) {
  LoggerCall c(0, Model1(4096));
  // The operator presses Abort as the read starts.
  c.h.channel->SetDownloadStarter([](CCommsChannel& ch) {
    // The length bytes 0, 16 make 16 * 256 = 4096, the whole image. The request is sent before the
    // abort, so there is a transfer to stop, and returning 0 reports the download as started.
    const uint8_t params[4] = {0, 0, 0, 16};
    ch.SendCommand10('w', params, 4, ch.GetLoggerModelCode(), ch.HeaderBytes());
    EXPECT_TRUE(ch.RequestTransferAbort());
    return 0;
  });
  ASSERT_EQ(c.Run(), 0);
  EXPECT_EQ(c.entry.ResultCode, kResultAborted);
  // An aborted call must still run through to code 3, the last one in the other traces too.
  EXPECT_EQ(c.h.channel->trace.back(), 3);
}

// A station call of a packet-family logger on a direct line: the channel asks channel by
// channel for the samples the archive lacks, and the logger answers each request with
// sample records, one at a time as the station asks for the next address, or all of them
// in one write without waiting.
TEST(LoggerCall, PacketLoggerSamplesAllArchivedHoweverTheLoggerSendsThem) {
  struct Case {
    const char* name;
    int model;
    bool atOnce;
  } cases[] = {{"number family, record by record", 112, false},
               {"number family, all records in one write", 112, true},
               {"identity family, record by record", 113, false},
               {"identity family, all records in one write", 113, true}};
  // Samples first, first + 1, ... as the logger keeps them.
  const auto samples = [](int n, int first) {
    // Two bytes a sample, low byte first: sample 500 is stored as F4 01.
    simlog::Bytes b;
    for (int i = 0; i < n; ++i) b.insert(b.end(), {uint8_t((first + i) & 0xFF), uint8_t((first + i) >> 8)});
    return b;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simlog::PacketConfig pc;
    std::string identity = "AB12345";
    // The number family knows itself by a number, so the identity the station registers is derived
    // from that same 1234; the identity family uses the text directly on both sides.
    if (c.model == 112) {
      pc.number = 1234;
      CLoggerIdCodec codec;
      std::string p1, p2;
      codec.NumberToParts(1234, p1, p2);
      identity = codec.JoinParts(p1, p2).substr(1);
    } else {
      pc.identityFamily = true;
      pc.identity = identity;
    }
    pc.answerAtOnce = c.atOnce;
    // Channel 1 keeps files 1 (40 samples, three records) and 2 (25), channel 2 file 1 (10).
    const std::map<std::pair<int, int>, simlog::Bytes> held = {
        {{1, 1}, samples(40, 100)}, {{1, 2}, samples(25, 500)}, {{2, 1}, samples(10, 900)}};
    for (const auto& [key, data] : held) {
      simlog::PacketFile f;
      f.data = data;
      f.scale1 = f.scale2 = 0x7FFF;
      f.lastSample = {0, 0, 12, 1, 6, 24};
      pc.files[key] = f;
    }
    simlog::LoggerConfig cfg;
    cfg.model = c.model;
    // Declared before the harness so that it is destroyed after it, since the port attached to the
    // channel refers to it.
    simlog::SimLogger logger(cfg);
    logger.AddExtension(std::make_unique<simlog::PacketPeer>(pc));
    ChannelHarness h(1);
    ASSERT_TRUE(test::RegisterLogger(h.dir.path(), identity, [&](CLoggerRecord& r) {
      r.SetU8(lrec::kTypeCode, uint8_t(c.model));
      // Indexes count from 0, so this clears channel 3 upwards and leaves channels 1 and 2, the
      // ones the logger holds files for.
      for (size_t i = 2; i < kLoggerChannels; ++i) r.SetU8(lrec::kChannelBytesD + i, 0);
    }));
    h.channel->AttachLine(std::make_unique<SimLoggerPort>(logger, false));
    CallEntry entry;
    entry.LoggerId = identity;
    entry.LoggerFolder = GetLoggerPathPrefix(identity);
    std::filesystem::create_directories(MapStoredPath(entry.LoggerFolder));
    entry.ModelCode = uint8_t(c.model);
    entry.JobType = kJobLoggerCall;
    // No download starter is set: the sample requests under test come from the channel's own
    // download.
    h.channel->AssignCall(&entry);
    ASSERT_EQ(h.channel->StartDueCall(h.config->MakeLocalTimeStamp(nullptr, 0), 0), 0);
    ASSERT_TRUE(h.RunUntilCallState(kCallEnded, 1800000));
    EXPECT_EQ(entry.ResultCode, 0);
    EXPECT_TRUE(h.errors.records.empty()) << ::testing::PrintToString(h.errors.Codes());
    for (const auto& [key, data] : held) {
      SCOPED_TRACE(::testing::PrintToString(key));
      CArchiveFile f;
      const std::string path = FormatChannelFileName(entry.LoggerFolder, 'A', 'D', key.first, key.second);
      int64_t bytes = 0;
      ASSERT_GE(f.GetKindSize(path, 4, &bytes), 0);
      // Sized from the archive and not from the expected data, so missing or surplus samples fail
      // the comparison. For file 1 of channel 1, 40 samples give 80 bytes, and bytes / 2 turns
      // that back into the sample count.
      simlog::Bytes got(static_cast<size_t>(bytes), 0);
      f.ReadSamples(path, 4, got.data(), 2, 0, bytes / 2, 0);
      EXPECT_EQ(got, data);
    }
  }
}

}  // namespace
}  // namespace dh
