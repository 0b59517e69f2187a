// Download preparation: headers built at the offsets of each family, read against a call
// entry; every expected value worked by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "comms/download_prep.h"
#include "core/logger_id.h"
#include "platform/bytes.h"
#include "platform/context.h"

namespace dh {
namespace {

void PutTime(std::vector<uint8_t>& h, size_t at, int64_t seconds) {
  CLoggerIdCodec::SecondsToPackedTime(seconds, &h[at]);
}

constexpr int64_t kDay = 1700006400;  // 00:00 on a day in November 2023 (program seconds)

// A default-family header (74 bytes): logger 1234, both channels on at 15 minutes,
// memory 768..31999 written up to `write`, logging since kDay, clock at kDay + 10 h.
std::vector<uint8_t> DefaultHeader(uint16_t first, uint16_t end, uint16_t write) {
  std::vector<uint8_t> h(74, 0);
  PutU16(&h[0], 1234);
  h[2] = 1;  // channel 1 on
  h[3] = 1;  // channel 2 on
  h[11] = 15;
  h[14] = 15;
  PutTime(h, 38, kDay);
  PutTime(h, 4, kDay + 36000);
  PutU16(&h[64], first);
  PutU16(&h[66], end);
  PutU16(&h[68], write);
  h[1] |= 0x80;  // the memory may wrap
  return h;
}

class PrepFixture : public ::testing::Test {
 protected:
  PrepFixture() : scope_(ctx_), writer_(0, "Min", "Max", "Avg", "SD") {
    entry_.LoggerId = "__12_34";
    entry_.LastCallTime = int32_t(kDay + 36000);
    entry_.DownloadMark = int32_t(kDay);
    entry_.LoggingInterval = 900;
    entry_.ChannelPresent[0] = entry_.ChannelPresent[1] = 1;
  }
  PrepareInputs Inputs(const std::vector<uint8_t>& header, int model) {
    PrepareInputs in;
    in.header = header;
    in.model = model;
    in.callStart = entry_.LastCallTime;
    in.writer = &writer_;
    return in;
  }
  bool HasEvent(const PrepareOutcome& out, int code, int32_t* value = nullptr) {
    for (auto [c, v] : out.events)
      if (c == code) {
        if (value) *value = v;
        return true;
      }
    return false;
  }
  VirtualContext ctx_;
  ScopedContext scope_;
  CArchiveWriter writer_;
  CallEntry entry_;
};

TEST_F(PrepFixture, DefaultFamilyTable) {
  struct Case {
    const char* name;
    uint16_t first, end, write;
    int result;
    int64_t held;
  } cases[] = {
      {"plain", 0, 31999, 398, 0, 200},          // (398 + 2 - 0) / 2
      {"first at 770", 770, 31999, 1000, 0, 116},  // (1000 - 770 + 2) / 2
      {"write below first", 800, 31999, 700, 0, 0},
      {"half a scan", 800, 31999, 1002, 62, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallEntry saved = entry_;
    const std::vector<uint8_t> h = DefaultHeader(c.first, c.end, c.write);
    const PrepareOutcome out = PrepareDownload(Inputs(h, 1), entry_);
    EXPECT_EQ(entry_.ResultCode, c.result);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.held, c.held);
    EXPECT_EQ(out.identity, "__12_34");
    entry_ = saved;
  }
}

TEST_F(PrepFixture, ResultsThatEndTheCall) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&, CallEntry&)> change;
    int result;
  } cases[] = {
      {"interval 0", [](auto& h, auto&) { h[11] = 0; h[14] = 0; }, 68},
      {"interval 86,401 s", [](auto& h, auto&) { h[12] = h[15] = 24; h[11] = h[14] = 0; h[10] = h[13] = 1; }, 68},
      {"another logger", [](auto&, auto& e) { e.LoggerId = "__12_35"; }, 52},
      {"no channel on", [](auto& h, auto&) { h[2] = h[3] = 0; }, 54},
      {"channels at different intervals", [](auto& h, auto&) { h[14] = 5; }, 53},
      {"meter mode on an ordinary call", [](auto& h, auto&) { h[71] = 1; }, 81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallEntry e = entry_;
    std::vector<uint8_t> h = DefaultHeader(0, 31999, 398);
    c.change(h, e);
    PrepareDownload(Inputs(h, 1), e);
    EXPECT_EQ(e.ResultCode, c.result);
  }
}

TEST_F(PrepFixture, IdentityTextComparedByteForByte) {
  // A 426-byte header carries its identity as text: "abcd123" reads as ABCD123, which
  // differs from an entry that spells it "abcd123".
  std::vector<uint8_t> h(426, 0);
  std::memcpy(&h[38], "_ABCD123", 8);
  h[21] = 15;
  h[56] = 0x80;  // channel 1 on
  PutTime(h, 8, kDay);
  PutTime(h, 46, kDay + 36000);
  PutU32(&h[136], 0);
  PutU32(&h[140], 65535);
  PutU32(&h[144], 0);
  h[28] = 0x80;
  CallEntry e = entry_;
  e.LoggerId = "abcd123";
  PrepareDownload(Inputs(h, 56), e);
  EXPECT_EQ(e.ResultCode, 52);
  e = entry_;
  e.LoggerId = "ABCD123";
  PrepareDownload(Inputs(h, 56), e);
  EXPECT_EQ(e.ResultCode, 0);
}

TEST_F(PrepFixture, ClockCheck) {
  struct Case {
    const char* name;
    uint8_t setting;
    int64_t ahead;
    bool event;
    int32_t value;
  } cases[] = {
      {"61 s ahead, setting 2", 2, 61, true, -61},
      {"60 s ahead, setting 2", 2, 60, false, 0},
      {"5 min behind, setting 3", 3, -300, true, 300},
      {"10 min ahead, interval as tolerance", 0, 600, false, 0},
      {"16 min ahead, interval as tolerance", 0, 960, true, -960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareInputs in = Inputs({}, 1);
    in.toleranceSetting = c.setting;
    PrepareOutcome out;
    CheckLoggerClock(in, in.callStart + c.ahead, 900, false, out);
    int32_t value = 0;
    EXPECT_EQ(HasEvent(out, 63, &value), c.event);
    EXPECT_EQ(out.clockCodes, c.event);
    if (c.event) EXPECT_EQ(value, c.value);
  }
}

TEST_F(PrepFixture, PointersOutsideTheMemoryRequestNothing) {
  // A 400-byte header whose write pointer lies past the end of memory, and one whose wrap
  // count times the cycle overflows 32 bits.
  std::vector<uint8_t> h(400, 0);
  std::memcpy(&h[44], "_ABCD123", 8);
  h[15] = 15;
  h[257] = 0x80;
  PutTime(h, 8, kDay);
  PutTime(h, 38, kDay + 36000);
  PutU32(&h[22], 0);
  PutU32(&h[26], 0x7FFFFFFF);
  PutU32(&h[30], 0x90000000u);
  CallEntry e = entry_;
  e.LoggerId = "ABCD123";
  PrepareDownload(Inputs(h, 58), e);
  EXPECT_EQ(e.ResultCode, 51);

  PutU32(&h[30], 100);
  h[34] = 0x80;
  PutU16(&h[36], 0xFFFF);  // 32,767 cycles of 2^31 bytes
  e = entry_;
  e.LoggerId = "ABCD123";
  PrepareDownload(Inputs(h, 58), e);
  EXPECT_EQ(e.ResultCode, 51);
}

TEST_F(PrepFixture, DownloadWindow) {
  struct Case {
    const char* name;
    uint16_t first, write;
    int32_t fetched;
    uint8_t job;
    int64_t start, bytes, requested;
    int result;
  } cases[] = {
      // 200 held, 190 fetched: 10 wanted, 5 scans: 20 bytes before the write pointer
      // (400 once it counts its 2 more), asked as 32.
      {"20 bytes read as 32", 0, 398, 190, kJobLoggerCall, 380, 20, 32, 0},
      {"the same for a hand-held transfer", 0, 398, 190, kJobHandheldTransfer, 380, 20, 20, 0},
      {"more fetched than held", 0, 398, 300, kJobLoggerCall, 0, 0, 0, 56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallEntry e = entry_;
    e.FullDownload = 0;
    e.JobType = c.job;
    e.LatestDataTime = c.fetched;
    const std::vector<uint8_t> h = DefaultHeader(c.first, 31999, c.write);
    PrepareInputs in = Inputs(h, 1);
    in.adoptIdentity = [](const std::string&) { return 0; };
    const PrepareOutcome out = PrepareDownload(in, e);
    e.FullDownload = 0;  // the entry already matches the header
    const DownloadWindow w = ComputeDownloadWindow(in, out, e);
    EXPECT_EQ(e.ResultCode, c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(w.start, c.start);
    EXPECT_EQ(w.bytes, c.bytes);
    EXPECT_EQ(w.requested, c.requested);
    // 200 held, 10 fetched now: the first of them is sample (200 - 10) / 2 = 95 of its channel.
    EXPECT_EQ(e.BlockStartTime, kDay + 95 * 900);
  }
}

}  // namespace
}  // namespace dh
