// Restarting a logger on its next whole logging interval, and the clock codes a call adds.
#include <gtest/gtest.h>

#include <algorithm>

#include "comms/logger_restart.h"
#include "core/logger_id.h"
#include "tests/comms/channel_harness.h"

namespace dh {
namespace {

using Bytes = std::vector<uint8_t>;

// The packed order is seconds, minutes, hours, day, month, two-digit year. Comparing in seconds
// lets the tests write a moment as the six bytes a logger would hold.
int64_t Seconds(std::initializer_list<uint8_t> packed) {
  const Bytes p(packed);
  return CLoggerIdCodec::PackedTimeToSeconds(p.data());
}

// 2021-03-05 10:07:30 as the loggers pack it.
const Bytes kLoggerTime = {30, 7, 10, 5, 3, 21};

// timeAt is where the six bytes of the logger's time begin; hours, minutes and seconds are the
// offsets of the logging interval, and h, m, s its values. Nothing is bounds-checked, so timeAt +
// 6 and the three offsets must fit into size.
Bytes HeaderWith(size_t size, size_t timeAt, size_t hours, size_t minutes, size_t seconds, int h, int m, int s) {
  Bytes header(size, 0);
  std::copy(kLoggerTime.begin(), kLoggerTime.end(), header.begin() + long(timeAt));
  header[hours] = uint8_t(h);
  header[minutes] = uint8_t(m);
  header[seconds] = uint8_t(s);
  return header;
}

// Finds the bytes at any position, so a test can check the items of a frame without fixing what
// stands around them.
bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(LoggerRestart, NextStartIsTheNextWholeInterval) {
  const int64_t t = Seconds({30, 7, 10, 5, 3, 21});
  EXPECT_EQ(NextIntervalStart(t, 900), Seconds({0, 15, 10, 5, 3, 21}));
  // A time already on a boundary moves on by a whole interval: 10:15:00 gives 10:30:00, not
  // itself.
  EXPECT_EQ(NextIntervalStart(Seconds({0, 15, 10, 5, 3, 21}), 900), Seconds({0, 30, 10, 5, 3, 21}));
}

// The header says 10:07:30 with a 15-minute interval. In the second case the call lasts 8 min 40
// s, so the logger stands at 10:16:10 and starts at 10:30; without the call's length the result
// would be 10:15, already past. In the third, adding 7 min 25 s would give 10:14:55 and again
// 10:15, although the station's clock shows 10:15:05, so that clock is used.
TEST(LoggerRestart, LoggerTimeMovesOnByTheCallOrTakesTheStationClock) {
  const Bytes header = HeaderWith(74, 4, 12, 11, 10, 0, 15, 0);
  struct Case {
    const char* name;
    int64_t callStart, now, next;
  } cases[] = {
      // The logger reported its time as the call began: it moved on with the call.
      {"same as the call start", Seconds({30, 7, 10, 5, 3, 21}), Seconds({50, 7, 10, 5, 3, 21}),
       Seconds({0, 15, 10, 5, 3, 21})},
      {"logger ahead, call long", Seconds({20, 7, 10, 5, 3, 21}), Seconds({0, 16, 10, 5, 3, 21}),
       Seconds({0, 30, 10, 5, 3, 21})},
      // The logger's clock is behind the call: the station's clock counts.
      {"logger behind", Seconds({40, 7, 10, 5, 3, 21}), Seconds({5, 15, 10, 5, 3, 21}),
       Seconds({0, 30, 10, 5, 3, 21})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildRestartRequest(1, header, false, c.now, c.callStart).nextStart, c.next);
  }
}

TEST(LoggerRestart, BytesByFamily) {
  // Used both as the present and as the start of the call, and equal to the time in the headers,
  // so the logger's time comes back unchanged.
  const int64_t t = Seconds({30, 7, 10, 5, 3, 21});
  {
    SCOPED_TRACE(".VOK10 family: the first 64 header bytes");
    Bytes header = HeaderWith(74, 4, 12, 11, 10, 0, 15, 0);
    // Lies outside both times that are written, and so shows that the other header bytes are
    // carried over.
    header[60] = 0xAB;
    const RestartRequest r = BuildRestartRequest(51, header, false, t, t);
    EXPECT_EQ(r.send, RestartSend::Command10);
    ASSERT_EQ(r.data.size(), 64u);
    EXPECT_EQ(Bytes(r.data.begin() + 4, r.data.begin() + 10), (Bytes{30, 7, 10, 5, 3, 21}));
    EXPECT_EQ(Bytes(r.data.begin() + 38, r.data.begin() + 44), (Bytes{0, 15, 10, 5, 3, 21}));
    EXPECT_EQ(r.data[60], 0xAB);
    EXPECT_EQ(header[38], 0);  // the call's header is left as it was
  }
  {
    SCOPED_TRACE(".VOK10 family with channel 1 off: channel 2's interval");
    // Channel 1 has an interval of 0, which would leave nothing to send if the third argument did
    // not turn to channel 2.
    Bytes header = HeaderWith(74, 4, 12, 11, 10, 0, 0, 0);
    header[14] = 30;  // minutes of channel 2
    const RestartRequest r = BuildRestartRequest(1, header, true, t, t);
    EXPECT_EQ(Bytes(r.data.begin() + 38, r.data.begin() + 44), (Bytes{0, 30, 10, 5, 3, 21}));
  }
  {
    SCOPED_TRACE("VOK20 family: 135 header bytes");
    const Bytes header = HeaderWith(184, 89, 39, 38, 37, 0, 15, 0);
    const RestartRequest r = BuildRestartRequest(3, header, false, t, t);
    EXPECT_EQ(r.send, RestartSend::Command20);
    ASSERT_EQ(r.data.size(), 135u);
    // In this family the next start comes first, at 6, and the logger's time stays at 89, where
    // the header has it.
    EXPECT_EQ(Bytes(r.data.begin() + 89, r.data.begin() + 95), (Bytes{30, 7, 10, 5, 3, 21}));
    EXPECT_EQ(Bytes(r.data.begin() + 6, r.data.begin() + 12), (Bytes{0, 15, 10, 5, 3, 21}));
  }
  struct SynCase {
    int model;
    size_t size, timeAt, h, m, s;
    RestartSend send;
    // Tag 1 carries the logger's time and tag 16 the next start. The year goes as 21 or as 21 +
    // 100 = 121 depending on model and item: model 12 sends 21 in the first and 121 in the second,
    // model 59 sends 21 in both and has an 'R' behind them.
    Bytes items;  // as stuffed into the frame: the item tag 16 goes as DLE 48
  } synCases[] = {
      {56, 426, 46, 22, 21, 20, RestartSend::SynPlain, {1, 30, 7, 10, 5, 3, 121, 16, 48, 0, 15, 10, 5, 3, 121, 28}},
      {12, 426, 46, 22, 21, 20, RestartSend::SynPlain, {1, 30, 7, 10, 5, 3, 21, 16, 48, 0, 15, 10, 5, 3, 121, 28}},
      {10, 384, 38, 16, 15, 14, RestartSend::SynPaged, {1, 30, 7, 10, 5, 3, 121, 16, 48, 0, 15, 10, 5, 3, 121, 28}},
      {58, 400, 38, 16, 15, 14, RestartSend::SynAcked, {1, 30, 7, 10, 5, 3, 121, 16, 48, 0, 15, 10, 5, 3, 121, 28}},
      {59, 1600, 44, 243, 242, 241, RestartSend::SynUnit,
       {1, 30, 7, 10, 5, 3, 21, 16, 48, 0, 15, 10, 5, 3, 21, 28, 'R'}},
  };
  for (const SynCase& c : synCases) {
    SCOPED_TRACE(c.model);
    const Bytes header = HeaderWith(c.size, c.timeAt, c.h, c.m, c.s, 0, 15, 0);
    const RestartRequest r = BuildRestartRequest(uint8_t(c.model), header, false, t, t);
    EXPECT_EQ(r.send, c.send);
    EXPECT_TRUE(Contains(r.data, c.items));
    EXPECT_EQ(r.nextStart, Seconds({0, 15, 10, 5, 3, 21}));
  }
  for (int model : {49, 53}) {
    SCOPED_TRACE(model);
    Bytes header(224, 0);
    std::copy(kLoggerTime.begin(), kLoggerTime.end(), header.begin() + 12);
    header[20] = 15;  // minutes
    const RestartRequest r = BuildRestartRequest(uint8_t(model), header, false, t, t);
    // Both models are expected to carry the same bytes; they differ in the send that takes them.
    EXPECT_EQ(r.send, model == 49 ? RestartSend::SohCommand50 : RestartSend::SohCommand40);
    // The SOH frame stuffs 1 as DLE 33.
    EXPECT_TRUE(Contains(r.data, Bytes{16, 33, 30, 7, 10, 5, 3, 21, 10, 12}));
  }
}

TEST(LoggerRestart, NothingToSend) {
  const int64_t t = Seconds({30, 7, 10, 5, 3, 21});
  // An interval of 0 must not divide.
  EXPECT_EQ(BuildRestartRequest(1, HeaderWith(74, 4, 12, 11, 10, 0, 0, 0), false, t, t).send, RestartSend::None);
  EXPECT_EQ(BuildRestartRequest(56, Bytes(426, 0), false, t, t).send, RestartSend::None);
  // The header would do for model 1, with a time and an interval of 15 minutes, so it is the model
  // alone that leads to None.
  EXPECT_EQ(BuildRestartRequest(70, HeaderWith(74, 4, 12, 11, 10, 0, 15, 0), false, t, t).send, RestartSend::None);
  // A header too short for its family reads as zeros.
  EXPECT_EQ(BuildRestartRequest(3, Bytes(20, 0), false, t, t).send, RestartSend::None);
}

TEST(LoggerRestart, SecondRestart) {
  const int64_t now = Seconds({30, 7, 10, 5, 3, 21});
  Bytes header(426, 0);
  header[25] = 30;  // 30 minutes
  // Neither a call start nor a channel choice is passed: the next start counts from now, 10:07:30,
  // and 30 minutes give 10:30:00.
  const RestartRequest r = BuildSecondRestartRequest(60, header, now);
  EXPECT_EQ(r.send, RestartSend::SynPlain);
  EXPECT_EQ(r.nextStart, Seconds({0, 30, 10, 5, 3, 21}));
  EXPECT_TRUE(Contains(r.data, Bytes{16, 48, 0, 30, 10, 5, 3, 121, 28}));
  // Models 12 and 1 get the header that made a request for model 60, so the refusal is not due to
  // a missing interval.
  EXPECT_EQ(BuildSecondRestartRequest(12, header, now).send, RestartSend::None);
  EXPECT_EQ(BuildSecondRestartRequest(1, header, now).send, RestartSend::None);
  EXPECT_EQ(BuildSecondRestartRequest(56, Bytes(426, 0), now).send, RestartSend::None);
}

// The clock codes go in behind the download when the call was asked to set the clock.
TEST(LoggerRestart, OptionalCodesByModel) {
  struct Case {
    int model;
    bool second;
    uint8_t clock;
    // The expected codes ahead of the first 3. Code 70 appears for models 12 and 59 with second
    // set, model 49 gets 52 in front of 1 and 2, and model 4 gets nothing although both settings
    // are on.
    std::vector<int> script;
  } cases[] = {
      {1, false, 1, {1, 2, 42, 43, 51}},
      {12, true, 1, {1, 2, 39, 51, 70}},
      {56, false, 1, {1, 2, 51}},
      {59, true, 1, {1, 2, 51, 70}},
      {49, false, 1, {52, 1, 2, 51}},
      {4, true, 1, {1, 2}},
      {1, false, 0, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    test::ChannelHarness h(2);
    h.channel->Attach();
    CallEntry e;
    e.LoggerId = "AB12345";
    e.JobType = kJobHandheldTransfer;
    e.ModelCode = uint8_t(c.model);
    h.channel->AssignCall(&e);
    // The clock setting goes in with the start of the call, and the optional codes are appended
    // afterwards, so the test stops here if the start fails.
    ASSERT_EQ(h.channel->StartDueCall(0, c.clock), 0);
    h.channel->AppendOptionalCodes(c.second);
    std::vector<int> script;
    for (int8_t code : h.channel->Script()) {
      if (code == 3) break;
      script.push_back(code);
    }
    EXPECT_EQ(script, c.script);
  }
}

}  // namespace
}  // namespace dh
