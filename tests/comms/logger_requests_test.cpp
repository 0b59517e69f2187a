// Requests to loggers as they go on the line: the ASCII commands of each family, the
// binary frames byte for byte, the memory blocks with the logger's acknowledging records,
// and the 'Q' and 't' requests chosen by model.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "comms/frame_codecs.h"
#include "comms/step_progress.h"
#include "tests/comms/comms_fake_port.h"

using namespace dh;
using namespace dh::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Built from the iterator range and not from a C string, so zero bytes inside a frame stay in the
// text and count towards its size when it is compared with what the port got.
std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Reads the step codes a send has laid out, up to the first kStepEnd; the kStepCount bound ends
// the walk when the slots are all filled and no end code is there. Call it before RunToEnd, as the
// tests do, to see the plan of the transaction.
std::vector<int> Steps(const CSerialComms& link) {
  std::vector<int> codes;
  for (int i = 0; i < CSerialComms::kStepCount && link.StepCodeAt(i) != kStepEnd; ++i)
    codes.push_back(link.StepCodeAt(i));
  return codes;
}

// A 74-byte header with the memory pointers the .VOK10U and .VOK40c spans read:
// first block 0x0100 at 64, end of memory 0x0500 at 66, write pointer at 68, wrap bit
// in byte 70.
Bytes MemoryHeader(uint16_t write, bool wrapped) {
  // The pointers are stored low byte first: a write pointer of 0x0300 becomes 0x00 at 68 and 0x03
  // at 69.
  Bytes h(74, 0);
  h[64] = 0x00, h[65] = 0x01;
  h[66] = 0x00, h[67] = 0x05;
  h[68] = uint8_t(write), h[69] = uint8_t(write >> 8);
  h[70] = wrapped ? 0x80 : 0x00;
  return h;
}

struct Link : LinkHarness {
  // The bar is handed over in the constructor body because the base class with the link is built
  // before this member. On the default port kind 2, model 49 and SendCommand50 are expected to
  // leave reply acknowledgement at 0.
  explicit Link(uint8_t portKind = 2) : LinkHarness(portKind) { link.SetProgressBar(&bar); }
  CStepProgressModel bar;
};

}  // namespace

// Each case checks what a send sets up before the clock runs, then lets the request run without an
// answer and compares what reached the port.
TEST(LoggerRequests, AsciiCommandsByFamily) {
  const Bytes plain = MemoryHeader(0x0300, false);    // span 0x200 = 512 bytes
  const Bytes wrapped = MemoryHeader(0x0300, true);   // span 0x400 = 1,024 bytes
  // 0x0080 - 0x0100 is negative. It has to count as a span of 0 blocks and not wrap to a huge
  // unsigned number, so the two cases with this header expect 7 + 0 + 4 - 1 = 10 progress steps.
  const Bytes backwards = MemoryHeader(0x0080, false);  // write pointer before the first block
  Bytes header20(184, 0);
  // Low byte first, so the three bytes give 0x012340. First block addresses have 16 bits, which is
  // why the 20w case expects 0x2340.
  header20[154] = 0x40, header20[155] = 0x23, header20[156] = 0x01;  // memory start 0x12340
  const Bytes data64(64, 0x11), data45(45, 0x22), data40(40, 0x33);
  const Bytes read10 = {0x00, 0x01, 100, 0};                // from 0x0100, 100 bytes
  // The expected progress extras agree with count / 32 + 2 in whole numbers: 320 / 32 + 2 = 12
  // here, and 100 / 32 + 2 = 5 for read10.
  const Bytes read20 = {0, 0, 0, 0, 0x40, 0x01, 0, 0};     // third word 320

  struct Case {
    const char* name;
    std::function<bool(CLoggerLink&)> send;
    std::string text;
    std::vector<int> steps;
    // Compared with the fields of the link's request record. marker is the character to wait for
    // before the data block goes out, and 0 for the requests that carry no data. The expectedTotal
    // of 74 for 'U' is the size of the header built by MemoryHeader.
    int type, marker, endRecord, expectedTotal;
    // Length of the command plus an extra, less one: ".VOK10U" has 7 characters and a span of 512
    // bytes makes 512 / 32 = 16 blocks, so 7 + 16 + 4 - 1 = 26.
    int progress;
    // Models 1 and 144 begin two bytes early: 'U' on model 1 expects 0x0100 - 2 = 0xFE, and 'H' on
    // both expects 0 - 2 = -2.
    int firstBlock;
    int replyAck, blockAck;
  };
  const Case cases[] = {
      {"10H model 1", [&](CLoggerLink& l) { return l.SendCommand10('H', nullptr, 0, 1, plain); }, ".VOK10H",
       {20, 0, 3}, 0, 0, 0, 0, 7 + 4 - 1, -2, 1, 1},
      {"10G", [&](CLoggerLink& l) { return l.SendCommand10('G', nullptr, 0, 4, plain); }, ".GSM10G", {20, 0, 3}, 0,
       0, 0, 0, 10, 0, 1, 1},
      {"10Q", [&](CLoggerLink& l) { return l.SendCommand10('Q', nullptr, 0, 4, plain); }, ".VOK10Q", {20, 0}, 5, 0,
       0, 0, 6, 0, 1, 1},
      {"10t", [&](CLoggerLink& l) { return l.SendCommand10('t', nullptr, 0, 4, plain); }, "t", {20, 0}, 5, 0, 0, 0,
       0, 0, 1, 1},
      {"10W", [&](CLoggerLink& l) { return l.SendCommand10('W', data64.data(), 64, 4, plain); }, ".VOK10W",
       {20, 0, 2, 1}, 1, 'U', 0, 0, 7 + 2 - 1, 0, 1, 1},
      {"10Z", [&](CLoggerLink& l) { return l.SendCommand10('Z', data40.data(), 40, 4, plain); }, ".VOK10Z",
       {20, 0, 2, 1}, 1, 'u', 1, 0, 7 + 1 - 1, 0, 1, 1},
      {"10w", [&](CLoggerLink& l) { return l.SendCommand10('w', read10.data(), 4, 4, plain); }, ".VOK10w",
       {20, 0, 2, 1, 3}, 2, 'u', 0, 0, 7 + 5 - 1, 0x100, 1, 1},
      {"10U model 1", [&](CLoggerLink& l) { return l.SendCommand10('U', nullptr, 0, 1, plain); }, ".VOK10U",
       {20, 0, 3}, 0, 0, 0, 74, 7 + 16 + 4 - 1, 0xFE, 1, 1},
      {"10U wrapped", [&](CLoggerLink& l) { return l.SendCommand10('U', nullptr, 0, 4, wrapped); }, ".VOK10U",
       {20, 0, 3}, 0, 0, 0, 74, 7 + 32 + 4 - 1, 0x100, 1, 1},
      {"10U pointers backwards", [&](CLoggerLink& l) { return l.SendCommand10('U', nullptr, 0, 4, backwards); },
       ".VOK10U", {20, 0, 3}, 0, 0, 0, 74, 7 + 0 + 4 - 1, 0x100, 1, 1},
      {"10H model 144", [&](CLoggerLink& l) { return l.SendCommand10('H', nullptr, 0, 144, plain); }, ".VOK10H",
       {20, 0, 3}, 0, 0, 0, 0, 10, -2, 0, 0},
      {"10H model 49 off a modem", [&](CLoggerLink& l) { return l.SendCommand10('H', nullptr, 0, 49, plain); },
       ".VOK10H", {20, 0, 3}, 0, 0, 0, 0, 10, 0, 0, 0},
      {"20H", [&](CLoggerLink& l) { return l.SendCommand20('H', nullptr, 0, header20); }, "VOK20H", {20, 0, 3}, 0, 0,
       0, 0, 6 + 7 - 1, 0, 1, 1},
      {"20G", [&](CLoggerLink& l) { return l.SendCommand20('G', nullptr, 0, header20); }, "GSM20G", {20, 0, 3}, 0, 0,
       0, 0, 12, 0, 1, 1},
      {"20W", [&](CLoggerLink& l) { return l.SendCommand20('W', data64.data(), 64, header20); }, "VOK20W",
       {20, 0, 2, 1}, 1, 'U', 1, 0, 6 + 2 - 1, 0, 1, 1},
      {"20w", [&](CLoggerLink& l) { return l.SendCommand20('w', read20.data(), 8, header20); }, "VOK20w",
       {20, 0, 2, 1, 3}, 2, 'u', 1, 0, 6 + 12 - 1, 0x2340, 1, 1},
      {"20t", [&](CLoggerLink& l) { return l.SendCommand20('t', nullptr, 0, header20); }, "t", {20, 0}, 5, 0, 0, 0,
       0, 0, 1, 1},
      {"50h", [&](CLoggerLink& l) { return l.SendCommand50('h', nullptr, 0, plain, 1500); }, ".VOK50h", {20, 0, 3},
       0, 0, 0, 0, 10, 0x100, 0, 0},
      {"50W", [&](CLoggerLink& l) { return l.SendCommand50('W', data45.data(), 45, plain, 1500); }, ".BSC10W",
       {20, 0, 2, 8}, 4, 'U', 0, 0, 7 + 4 - 1, 0x100, 0, 0},
      {"40h", [&](CLoggerLink& l) { return l.SendCommand40('h', nullptr, 0, plain, 1500); }, ".VOK40h", {20, 0, 3},
       0, 0, 0, 0, 10, 0x100, 0, 0},
      {"40c", [&](CLoggerLink& l) { return l.SendCommand40('c', nullptr, 0, plain, 1500); }, ".VOK40c", {20, 0, 3},
       0, 0, 0, 224, 7 + 16 + 4 - 1, 0x100, 0, 0},
      {"40c pointers backwards", [&](CLoggerLink& l) { return l.SendCommand40('c', nullptr, 0, backwards, 1500); },
       ".VOK40c", {20, 0, 3}, 0, 0, 0, 224, 10, 0x100, 0, 0},
      {"40W", [&](CLoggerLink& l) { return l.SendCommand40('W', data45.data(), 45, plain, 1500); }, ".BSC10W",
       {20, 0, 2, 8}, 4, 'U', 0, 0, 10, 0x100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new link for each case, so that steps, clock and written text of one request cannot show
    // up in the next.
    Link h;
    ASSERT_TRUE(c.send(h.link));
    EXPECT_EQ(Steps(h.link), c.steps);
    EXPECT_EQ(h.link.Request().type, c.type);
    EXPECT_EQ(h.link.Request().marker, c.marker);
    EXPECT_EQ(h.link.Request().endRecord, c.endRecord);
    EXPECT_EQ(h.link.Request().expectedTotal, c.expectedTotal);
    // The bare "t" works out at 1 + 0 - 1 = 0 steps, but the bar is expected to hold at least one.
    EXPECT_EQ(h.bar.StepCount(), std::max(1, c.progress));
    EXPECT_EQ(h.link.FirstBlockAddress(), int16_t(c.firstBlock));
    EXPECT_EQ(h.link.ReplyAckMode(), c.replyAck);
    EXPECT_EQ(h.link.BlockAckMode(), c.blockAck);
    EXPECT_EQ(h.link.StepTimeoutTicks(), 50);  // the link's reply time-out, 5 s
    // Without an answer the marker never comes, so the requests with a data block end after the
    // command and none of the block reaches the port.
    h.RunToEnd();
    EXPECT_EQ(h.port->written, c.text);  // no CR, nothing else: nobody answers
  }
}

// The same requests leave reply acknowledgement at 0 on port kind 2, so the mode depends on the
// port as well as on the model. Block acknowledgement does not follow: it stays 0 here.
TEST(LoggerRequests, ModemLikePortsAcknowledgeOlderModels) {
  const Bytes header = MemoryHeader(0x0300, false);
  for (uint8_t kind : {0, 8, 17}) {
    Link h(kind);
    h.link.SendCommand10('H', nullptr, 0, 49, header);
    EXPECT_EQ(h.link.ReplyAckMode(), 1) << int(kind);
    h.link.SendCommand50('h', nullptr, 0, header, 1500);
    EXPECT_EQ(h.link.ReplyAckMode(), 1) << int(kind);
    EXPECT_EQ(h.link.BlockAckMode(), 0) << int(kind);
  }
}

// A builder has to refuse a letter before it touches the link. The caller gets false, the link
// stays idle and no end is reported, so code that waits for an end after false would wait for
// ever.
TEST(LoggerRequests, LettersABuilderDoesNotSendStartNothing) {
  Link h;
  const Bytes header(400, 0);
  EXPECT_FALSE(h.link.SendCommand10('X', nullptr, 0, 4, header));
  EXPECT_FALSE(h.link.SendCommand20('U', nullptr, 0, header));
  EXPECT_FALSE(h.link.SendCommand50('c', nullptr, 0, header, 1500));
  EXPECT_FALSE(h.link.SendCommand40('H', nullptr, 0, header, 1500));
  EXPECT_FALSE(h.link.SendBscShortRequest('H', 50));
  EXPECT_FALSE(h.link.SendBscAckRequestB('G', 0, nullptr, 0, 0, 0, header, true));
  EXPECT_FALSE(h.link.SendBscAckRequestC('H', 0, nullptr, 0, 0, 0, header, true));
  EXPECT_FALSE(h.link.SendBscUnitRequest('Q', nullptr, 0, 0, 0, header));
  // The third argument selects the kind of block. 8 and 6 are accepted in the tests further down;
  // 9 is refused.
  EXPECT_FALSE(h.link.SendHexBlock(4, header.data(), 9, 10, 5, 0));
  EXPECT_TRUE(h.link.IsIdle());
  // Three seconds are longer than the 1,500 ms lead a frame has on this port kind, so a
  // transaction started by mistake would have written something by now.
  h.ctx.Advance(3000);
  EXPECT_EQ(h.port->written, "");
  EXPECT_EQ(h.link.ends, 0);
}

// The length counts from the addressing byte to the last byte before the check. For 'H' that is 02
// 48 00, so 3. For 'w' it is addressing byte, letter, selector, two bytes, then address and count
// in four bytes each, low byte first: 13. Stuffing comes after counting: a byte such as 0x0D goes
// as 0x10 and 0x0D + 0x20 = 0x2D, and the length does not grow with it.
TEST(LoggerRequests, BinaryFramesByteForByte) {
  const Bytes header(426, 0);
  struct Case {
    const char* name;
    std::function<bool(CLoggerLink&)> send;
    Bytes frame;
    int type;
    // For 'w' one step per 128 bytes asked for: the first frame has 36 characters with its
    // stuffing, so 36 + 256 / 128 - 1 = 37 steps.
    int progressExtra;  // the reply extra beyond the frame
    // A tick is 100 ms, so 70 is 7 s and 80 is 8 s.
    int timeoutTicks;
    int replyAck;
  };
  const Case cases[] = {
      // Length 13 at offset 15 goes as 0x10 0x2D; this address makes the check bytes 0x0D
      // and 0x10, which go as four bytes.
      {"w with stuffed length and check",
       [&](CLoggerLink& l) { return l.SendBscRequest('w', nullptr, 0, 0, 0x4B0F, 256, header, 50); },
       {0x2E, 0x2E, 0x2E, 0x2E, 0x56, 0x4F, 0x4B, 0x42, 0x53, 0x43, 0x16, 0x02, 0x00, 0x00, 0x00, 0x10, 0x2D, 0x02,
        0x77, 0x00, 0x00, 0x00, 0x0F, 0x4B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x2D, 0x10, 0x30, 0x04, 0x0D},
       12, 256 / 128, 70, 1},
      {"H", [&](CLoggerLink& l) { return l.SendBscRequest('H', nullptr, 0, 0, 0, 0, header, 50); },
       {0x2E, 0x2E, 0x2E, 0x2E, 0x56, 0x4F, 0x4B, 0x42, 0x53, 0x43, 0x16, 0x02, 0x00, 0x00, 0x00, 0x03, 0x02, 0x48,
        0x00, 0xFF, 0xB2, 0x04, 0x0D},
       12, 5, 70, 1},
      {"Q without acknowledgement: addressing byte 0",
       [&](CLoggerLink& l) { return l.SendBscAckRequestC('Q', 1, nullptr, 0, 0, 0, header, false); },
       {0x2E, 0x2E, 0x2E, 0x2E, 0x56, 0x4F, 0x4B, 0x42, 0x53, 0x43, 0x16, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x51,
        0x01, 0xEA, 0xBF, 0x04, 0x0D},
       5, 0, 50, 0},
      {"w of the acknowledging family: flag byte 1, 8 s",
       [&](CLoggerLink& l) { return l.SendBscAckRequestB('w', 0, nullptr, 0, 0x100, 0x80, header, true); },
       {0x2E, 0x2E, 0x2E, 0x2E, 0x56, 0x4F, 0x4B, 0x42, 0x53, 0x43, 0x16, 0x02, 0x00, 0x00, 0x00, 0x10, 0x2D,
        0x02, 0x77, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x5E, 0x98, 0x04, 0x0D},
       12, 1, 80, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link h;
    ASSERT_TRUE(c.send(h.link));
    EXPECT_EQ(h.link.Request().type, c.type);
    EXPECT_EQ(h.bar.StepCount(), int(c.frame.size()) + c.progressExtra - 1);
    EXPECT_EQ(h.link.StepTimeoutTicks(), c.timeoutTicks);
    EXPECT_EQ(h.link.ReplyAckMode(), c.replyAck);
    // One expected value serves for both modes: these frames acknowledge replies and blocks alike,
    // unlike SendCommand50 on a modem-like port, which has 1 and 0.
    EXPECT_EQ(h.link.BlockAckMode(), c.replyAck);
    h.RunToEnd();
    EXPECT_EQ(h.port->written, Str(c.frame));
  }
}

TEST(LoggerRequests, WriteRequestsSendTheirDataAfterTheMarker) {
  // Every frame builder sends 'W' as request type 14: frame, wait for 'W', a pause, data.
  const Bytes header(426, 0);
  const Bytes data(45, 0x5A);
  const Bytes unitW = {0x2E, 0x2E, 0x2E, 0x2E, 0x56, 0x4F, 0x4B, 0x42, 0x53, 0x43, 0x16, 0x02,
                       0x00, 0x00, 0x00, 0x03, 0x02, 0x57, 0x00, 0xD2, 0xD0, 0x04, 0x0D};
  const std::function<bool(CLoggerLink&)> senders[] = {
      [&](CLoggerLink& l) { return l.SendBscRequest('W', data.data(), data.size(), 0, 0, 0, header, 50); },
      [&](CLoggerLink& l) { return l.SendBscUnitRequest('W', data.data(), data.size(), 0, 0, header); },
      [&](CLoggerLink& l) { return l.SendBscPagedRequest('W', data.data(), data.size(), 0, 0, header); },
      [&](CLoggerLink& l) { return l.SendBscAckRequestB('W', 0, data.data(), data.size(), 0, 0, header, true); },
  };
  for (size_t i = 0; i < std::size(senders); ++i) {
    SCOPED_TRACE(i);
    Link h;
    // The port looks at the end of the text after each write, so it says 'W' once, when 0x04 and
    // CR have closed the frame. The data bytes are all 0x5A and cannot look like a second frame
    // end.
    h.port->onWrite = [](FakePort& p) {
      if (p.written.size() >= 2 && p.written.compare(p.written.size() - 2, 2, "\x04\r") == 0) p.Say("W");
    };
    ASSERT_TRUE(senders[i](h.link));
    EXPECT_EQ(Steps(h.link), (std::vector<int>{20, 0, 19, 20, 8}));
    EXPECT_EQ(h.link.Request().type, 14);
    EXPECT_EQ(h.link.Request().marker, 'W');
    // The frame has 23 characters and 45 / 20 is 2 in whole numbers, so 23 + 2 + 2 - 1 = 26 steps.
    EXPECT_EQ(h.bar.StepCount(), 23 + 45 / 20 + 2 - 1);
    h.RunToEnd();
    EXPECT_EQ(h.link.endResult, kResultOk);
    // This has to hold before the text is cut up, as substr(23) throws on a shorter string. It
    // also shows that nothing follows the data.
    ASSERT_EQ(h.port->written.size(), 23u + 45u);
    // SendBscUnitRequest has its frame compared byte for byte; for the other builders the total
    // size and the data behind the frame are checked.
    if (i == 1) EXPECT_EQ(h.port->written.substr(0, 23), Str(unitW));
    EXPECT_EQ(h.port->written.substr(23), Str(data));
  }
}

TEST(LoggerRequests, PagedFramesFollowThePageSize) {
  Bytes small(384, 0), big(384, 0);
  big[0] = 9;  // 4,096-byte pages
  struct Case {
    const Bytes* header;
    char letter;
    uint32_t count;
    // For 'w' the extra is the number of blocks or pages in the count: 8192 / 128 = 64 with the
    // small header, 8192 / 4096 = 2 with the big one.
    int extra;
  };
  const Case cases[] = {
      {&small, 'H', 0, 5}, {&big, 'H', 0, 2}, {&small, 'G', 0, 3},
      {&big, 'G', 0, 1},   {&small, 'w', 8192, 64}, {&big, 'w', 8192, 2},
  };
  for (const Case& c : cases) {
    Link h;
    ASSERT_TRUE(h.link.SendBscPagedRequest(c.letter, nullptr, 0, 0, c.count, *c.header));
    // 8192 is 0x2000 and goes as 00 20 00 00, which needs no stuffing, so the 34 characters of 'w'
    // include one stuffed byte, the length 13.
    const int frameLength = c.letter == 'w' ? 34 : c.letter == 'G' ? 22 : 23;
    EXPECT_EQ(h.bar.StepCount(), frameLength + c.extra - 1) << c.letter << " " << int((*c.header)[0]);
    EXPECT_EQ(h.link.StepTimeoutTicks(), 100);  // the long reply time-out
  }
  Link unit;
  unit.link.SendBscUnitRequest('w', nullptr, 0, 0, 1024, small);
  // 1024 is 0x0400, and 0x04 also ends a frame, so it goes as 0x10 0x24 and makes the frame 35
  // characters where 8192 gave 34. The bar then has 35 + 8 * 2 - 1 = 50 steps.
  EXPECT_EQ(unit.bar.StepCount(), 35 + 1024 / 128 * 2 - 1);  // the count 1024 stuffs a byte too
  unit.link.SendBscUnitRequest('H', nullptr, 0, 0, 0, small);
  EXPECT_EQ(unit.bar.StepCount(), 23 + 14 - 1);
}

TEST(LoggerRequests, DirectLineFramesGoOutQuickly) {
  const Bytes header(426, 0);
  struct Case {
    uint8_t kind;
    char letter;
    int64_t leadMs;  // until the first character
  };
  // The short lead needs both port kind 1 and a letter that writes no data: 'H' on kind 2 and 'W'
  // on kind 1 keep the 1,500 ms.
  for (const Case& c : {Case{1, 'H', 50}, Case{2, 'H', 1500}, Case{1, 'W', 1500}}) {
    Link h(c.kind);
    // -1 means that nothing was written yet. Later characters leave the first time alone, and a
    // request that never wrote fails the lower bound.
    int64_t first = -1;
    h.port->onWrite = [&](FakePort&) {
      if (first < 0) first = h.ctx.SteadyMs();
    };
    const Bytes data(4, 1);
    h.link.SendBscRequest(c.letter, data.data(), data.size(), 0, 0, 0, header, 50);
    h.RunToEnd();
    // first is a clock reading and not a difference, so the bounds rely on each link starting with
    // a clock at zero.
    EXPECT_GE(first, c.leadMs) << int(c.kind) << c.letter;
    EXPECT_LT(first, c.leadMs + 150) << int(c.kind) << c.letter;
  }
}

TEST(LoggerRequests, TextFrameRequest) {
  Link h;
  ASSERT_TRUE(h.link.SendTextFrameRequest("GET L=2 S=0 F=0", 3));
  EXPECT_EQ(Steps(h.link), (std::vector<int>{20, 0, 17}));
  // The second argument goes into the bar as it stands: 15 characters of text + 3 + 11 = 29.
  EXPECT_EQ(h.bar.StepCount(), 15 + 3 + 11);
  h.RunToEnd();
  // SOH, length 27 as 0x40 + 27 and 0x70, '!', "AAAA", CRC, the text, CRC, CR.
  ASSERT_EQ(h.port->written.size(), 28u);
  // The \x70 escape ends at '!', which is no hex digit. The two CRCs, at 8 and 25, are not
  // compared; with them the frame has 8 + 2 + 15 + 2 + 1 = 28 bytes, and the length 27 leaves out
  // the SOH.
  EXPECT_EQ(h.port->written.substr(0, 8), std::string("\x01\x5B\x70!AAAA"));
  EXPECT_EQ(h.port->written.substr(10, 15), "GET L=2 S=0 F=0");
  EXPECT_EQ(h.port->written.back(), '\r');
}

TEST(LoggerRequests, MemoryBlockAcknowledgedByTheLoggersRecords) {
  // 40 bytes at 0x0200 with the leading byte 'L': a record of 33 bytes (the leading byte
  // and 32 data bytes) at 0x0200, one of 9 at 0x0220, then the end record. The logger
  // names the next address after each; after the end record it answers with its 'L' record.
  Bytes data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  struct Case {
    const char* name;
    // An answer is a hex record. ":030000004120029A" holds three data bytes, 'A' and the address
    // 0x0220 low byte first, and a checksum that brings the sum to zero: 03 + 41 + 20 + 02 = 66 in
    // hex, and 100 - 66 = 9A.
    std::vector<std::string> answers;  // to the 1st, 2nd, ... record written
    int result;
    // Two data records and the end record make 3. The answer naming 0x0210 in place of 0x0220
    // costs one repeat, so 4. In the last case the checksum is 00 where 9A belongs, and the block
    // stops after its first record.
    size_t recordsWritten;
  };
  const Case cases[] = {
      {"acknowledged", {":030000004120029A", ":0300000041280292", ":020000004C01B1"}, kResultOk, 3},
      {"a wrong next address makes the record go again",
       {":03000000411002AA", ":030000004120029A", ":0300000041280292", ":020000004C01B1"}, kResultOk, 4},
      {"a failed checksum is a check failure", {":0300000041200200"}, kResultCheck, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link h;
    size_t writes = 0;
    // A record goes out in a single write, so counting writes counts records. When the answers are
    // used up the port stays silent.
    h.port->onWrite = [&](FakePort& p) {
      if (writes < c.answers.size()) p.Say(c.answers[writes]);
      ++writes;
    };
    ASSERT_TRUE(h.link.SendHexBlock(data.size(), data.data(), 8, 30, 5, 0x0200));
    EXPECT_EQ(Steps(h.link), (std::vector<int>{20, 1, 12}));
    EXPECT_EQ(h.link.BlockAckMode(), 2);
    h.RunToEnd();
    EXPECT_EQ(h.link.endResult, c.result);
    EXPECT_EQ(writes, c.recordsWritten);
    // Length 0x21 is 33, address 0x0200, type 00. The length includes the leading byte but the
    // address does not move for it: the next record is at 0x0220, 32 bytes on.
    EXPECT_EQ(h.port->written.substr(0, 9), ":21020000");
    EXPECT_EQ(h.port->written.substr(9, 2), "4C");  // the leading byte
    // After the checksum failure one record has gone out, so the second record and the end record
    // are looked for in the successful cases alone.
    if (c.result == kResultOk) {
      EXPECT_NE(h.port->written.find(":09022000"), std::string::npos);
      EXPECT_EQ(h.port->written.substr(h.port->written.size() - 11), ":00000001FF");
      // The logger's reply record is kept for the step that asked.
      std::string capture;
      // Status and size are asserted before single bytes are read. Byte 0 is the data length of
      // the answer, 2, and byte 6 its first data byte.
      ASSERT_EQ(ReadWholeFile(h.link.CapturePath1(), size_t(1) << 30, capture), kCauseNone);
      ASSERT_EQ(capture.size(), 42u);
      EXPECT_EQ(uint8_t(capture[0]), 2);
      EXPECT_EQ(capture[6], 'L');
    }
  }
}

TEST(LoggerRequests, WakeUpBeforeTheMemoryBlock) {
  Link h;
  const Bytes data = {1, 2, 3};
  // Three '*' are expected for the fifth argument, 3. With block kind 6 the first record has
  // length 03, the data alone: there is no leading byte as with kind 8.
  ASSERT_TRUE(h.link.SendHexBlockAfterWake(data.size(), data.data(), 6, 10, 3, 5, 0));
  h.RunToEnd();
  EXPECT_EQ(h.ctx.sleptMs, 0);  // the wake is paced on the clock, nothing sleeps
  ASSERT_GE(h.port->written.size(), 11u);
  EXPECT_EQ(h.port->written.substr(0, 11), "***VOK1S:03");
  // Each '*' is followed by 10 ms, VOK1S goes at once, the block after the leading delay.
  const std::vector<int64_t>& t = h.port->writeTimes;
  ASSERT_GE(t.size(), 9u);
  // Writes 0 to 2 are the '*', 3 to 7 the characters of VOK1S and 8 the start of the block. The
  // last gap of the loop is therefore the one between the third '*' and the 'V'.
  for (size_t i = 1; i <= 3; ++i) EXPECT_NEAR(t[i] - t[i - 1], 10, 2) << i;
  EXPECT_EQ(t[7], t[3]);
  EXPECT_GE(t[8] - t[7], 1500);
  // A line that takes nothing ends the step as a port failure, without a request.
  Link dead;
  dead.port->writeFails = true;
  // Starting still succeeds on the dead line; the failure shows in the end result once the clock
  // runs.
  ASSERT_TRUE(dead.link.SendHexBlockAfterWake(data.size(), data.data(), 6, 10, 60, 5, 0));
  dead.RunToEnd();
  EXPECT_EQ(dead.link.endResult, kResultWriteFailed);
}

TEST(LoggerRequests, RecordsThatTheLoggerNaksGoAgainFourTimesAtMost) {
  // .VOK10W on an acknowledging model: after the marker each record waits for ACK/NAK.
  Link h;
  const Bytes data(16, 0x42);
  // While the command is being sent the text has at most 7 characters, so no NAK falls into it.
  // The complete command gets the marker 'U', and each write after that gets a NAK, 0x15.
  h.port->onWrite = [](FakePort& p) {
    if (p.written == ".VOK10W")
      p.Say("U");
    else if (p.written.back() != 'W' && p.written.size() > 7)
      p.Say("\x15");
  };
  ASSERT_TRUE(h.link.SendCommand10('W', data.data(), data.size(), 1, Bytes(74, 0)));
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultNoReply);
  // The text is the start of a record with 0x10 = 16 data bytes at address 0. One first send and
  // four repeats make 5, and the last NAK ends the transaction as no reply, not as a check
  // failure.
  EXPECT_EQ(h.Count(":10000000"), 5u);
}

TEST(LoggerRequests, RequestsByModel) {
  const Bytes header(426, 0);
  struct Case {
    uint8_t model;
    uint8_t selector;
    // 0 means that a request was started. 255 means that the model has none, and the link must
    // then still be idle.
    int result;
    std::string sent;  // the start of what goes on the line
  };
  // The part behind these start bytes is given with an explicit length of 7, because it begins
  // with zero bytes and would be empty as a C string. Its last byte is the selector: models 56 and
  // 82 pass on the 1 asked for, models 10, 66 and 71 send 0.
  const std::string frame = "....VOKBSC\x16\x02";
  const Case cases[] = {
      {3, 0, 0, "VOK20Q"},
      {50, 0, 0, "VOK20Q"},
      {10, 1, 0, frame + std::string("\x00\x00\x00\x03\x02Q\x00", 7)},
      {66, 1, 0, frame + std::string("\x00\x00\x00\x03\x02Q\x00", 7)},  // selector always 0
      {56, 1, 0, frame + std::string("\x00\x00\x00\x03\x02Q\x01", 7)},
      {71, 1, 0, frame + std::string("\x00\x00\x00\x03\x02Q\x00", 7)},
      {82, 1, 0, frame + std::string("\x00\x00\x00\x03\x02Q\x01", 7)},
      {49, 0, 255, ""},
      {53, 0, 255, ""},
      {55, 0, 255, ""},
      {58, 0, 255, ""},
      {4, 0, 0, ".VOK10Q"},
  };
  for (const Case& c : cases) {
    Link h;
    EXPECT_EQ(h.link.SendCommandQByModel(c.model, c.selector, header), c.result) << int(c.model);
    EXPECT_EQ(h.link.IsIdle(), c.result == 255) << int(c.model);
    h.RunToEnd(20000);
    EXPECT_EQ(h.port->written.substr(0, c.sent.size()), c.sent) << int(c.model);
    // An empty prefix matches any text, so for the refused models the whole text has to be
    // compared as well.
    if (c.sent.empty()) EXPECT_EQ(h.port->written, "");
  }
  // Model 66 paces its characters 120 ms apart, model 56 50 ms.
  for (uint8_t model : {66, 56}) {
    Link h;
    std::vector<int64_t> at;
    h.port->onWrite = [&](FakePort&) { at.push_back(h.ctx.SteadyMs()); };
    h.link.SendCommandQByModel(model, 0, header);
    h.RunToEnd();
    ASSERT_GE(at.size(), 3u);
    // Taken between the second and third character, which keeps the lead before the first one out
    // of the measurement.
    const int64_t gap = at[2] - at[1];
    if (model == 66)
      EXPECT_GE(gap, 120);
    else
      EXPECT_LT(gap, 100);
  }
  // 't' goes out bare for the models that ask with VOK20Q (3 and 50) as well as for model 4 with
  // .VOK10Q.
  for (uint8_t model : {3, 50, 4}) {
    Link h;
    EXPECT_EQ(h.link.SendCommandTByModel(model, header), 0);
    h.RunToEnd();
    EXPECT_EQ(h.port->written, "t");
  }
}

TEST(LoggerRequests, UnknownRequestTypeIsAFailureThatSendsNothing) {
  Link h;
  RequestRecord r;
  // None of the requests above uses type 16. StartRequest is still called with it, and the refusal
  // appears as the result at the end of the transaction.
  r.type = 16;
  h.link.StartRequest("....", 1, 1, r, 0, 5, -1, 0, 0, 0, 0, false, false);
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultCheck);
  EXPECT_EQ(h.port->written, "");
}
