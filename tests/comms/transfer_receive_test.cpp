// The data-transfer receivers in recorded conversations: what a logger sends, turn by
// turn, after each thing the engine writes; what the engine answers, what lands in
// capture file 1 and the step's result.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/capture_file.h"
#include "comms/frame_codecs.h"
#include "tests/comms/comms_fake_port.h"

using namespace dh;
using namespace dh::test;

namespace {

using Bytes = std::vector<uint8_t>;
using Turn = std::vector<std::string>;  // the logger's reads of one turn

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The running-sum check of the block frames, worked as the logger does it.
void RunningCheck(const Bytes& b, uint8_t& first, uint8_t& second) {
  uint8_t sum = 0, total = 0;
  for (uint8_t x : b) {
    sum = uint8_t(sum + x);
    total = uint8_t(total + sum);
  }
  first = uint8_t(-(sum + total));
  second = total;
}

std::string Stuffed(const Bytes& b) {
  std::string out;
  for (uint8_t x : b) {
    if (x == 4 || x == 13 || x == 16 || x == 22) {
      out += char(16);
      out += char(x + 32);
    } else {
      out += char(x);
    }
  }
  return out;
}

// A SYN block as a logger sends it; corrupt spoils the second check byte.
std::string SynBlock(uint8_t type, uint32_t address, const Bytes& data, bool corrupt = false) {
  Bytes b{type, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16)};
  const size_t width = type == 64 ? 2 : type == 128 ? 3 : 1;
  for (size_t i = 0; i < width; ++i) b.push_back(uint8_t(data.size() >> (8 * i)));
  b.insert(b.end(), data.begin(), data.end());
  uint8_t c1, c2;
  RunningCheck(b, c1, c2);
  b.push_back(c1);
  b.push_back(uint8_t(corrupt ? c2 + 1 : c2));
  return std::string(1, char(22)) + Stuffed(b) + "\x04\r";
}

// A SOH frame; last sets bit 5 of the third byte.
std::string SohFrame(const std::string& payload, bool last, bool corrupt = false) {
  const size_t l = payload.size() + 12;
  std::string f = {char(1), char(0x40 + (l & 0x3F)), char(0x40 + (last ? 0x20 : 0) + 0x10 + ((l >> 6) & 1)), '!',
                   'A', 'A', 'A', 'A'};
  uint8_t crc[2];
  Crc16(reinterpret_cast<const uint8_t*>(f.data()), 8, crc);
  f += char(crc[0]);
  f += char(crc[1]);
  f += payload;
  Crc16(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), crc);
  f += char(corrupt ? crc[0] ^ 1 : crc[0]);
  f += char(crc[1]);
  return f + "\r";
}

std::string EscFrame(char letter, const Bytes& payload, bool corrupt = false) {
  const uint8_t letterByte = uint8_t(letter + 128);
  uint8_t sum = letterByte;
  for (uint8_t x : payload) sum = uint8_t(sum + x);
  Bytes body = payload;
  body.push_back(uint8_t(-sum + (corrupt ? 1 : 0)));
  std::string f = {char(10), char(letterByte)};
  for (uint8_t x : body) {
    if (x == 10 || x == 13 || x == 27) {
      f += char(27);
      f += char(~x);
    } else {
      f += char(x);
    }
  }
  return f + "\r";
}

std::string HexRecord(uint16_t address, const Bytes& data, bool corrupt = false) {
  uint8_t sum = uint8_t(data.size() + (address >> 8) + (address & 0xFF));
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02X%04X00", unsigned(data.size()), unsigned(address));
  std::string r = buf;
  for (uint8_t x : data) {
    std::snprintf(buf, sizeof buf, "%02X", x);
    r += buf;
    sum = uint8_t(sum + x);
  }
  std::snprintf(buf, sizeof buf, "%02X", uint8_t(-sum + (corrupt ? 1 : 0)));
  return r + buf + "\r\n";
}

Bytes Counting(size_t n, uint8_t from = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(from + i);
  return b;
}

// Plays the logger: when a write of the engine is a turn (by isTurn over the write and
// everything written so far), the logger says the next turn's reads.
void Converse(FakePort& port, std::function<bool(const std::string&, const std::string&)> isTurn,
              std::vector<Turn> turns) {
  port.onWrite = [isTurn, turns, next = size_t(0), seen = size_t(0)](FakePort& p) mutable {
    const std::string last = p.written.substr(seen);
    seen = p.written.size();
    if (next < turns.size() && isTurn(last, p.written))
      for (const std::string& read : turns[next++]) p.Say(read);
  };
}

std::string Capture(const LinkHarness& h) {
  std::string bytes;
  ReadWholeFile(h.link.CapturePath1(), size_t(1) << 30, bytes);
  return bytes;
}

}  // namespace

TEST(SynBlocks, AcknowledgedBlockByBlock) {
  const Bytes header(426, 0);
  Bytes first = Counting(22);
  first[5] = 0x16;  // goes as DLE 0x36
  const std::string block1 = SynBlock(0, 0x100, first);
  const size_t dle = block1.find("\x10\x36");
  ASSERT_NE(dle, std::string::npos);
  const std::string b4 = SynBlock(0, 0x104, Counting(4)), b8 = SynBlock(0, 0x108, Counting(4));
  struct Case {
    const char* name;
    std::vector<Turn> turns;
    int result;
    std::vector<size_t> records;  // capture record sizes, in order
    std::vector<std::string> answers;  // frames the engine wrote, before their EOT CR
  };
  const Case cases[] = {
      {"a DLE pair split across reads",
       {{block1.substr(0, dle + 1), block1.substr(dle + 1)}, {SynBlock(0, 0x116, Counting(4))},
        {SynBlock(1, 0x11A, {})}},
       kResultOk, {264, 264, 264},
       // ACK for 0x100 + 22 = 0x116: the address byte 0x16 stuffed.
       {std::string("\x16\x03\x10\x36\x01\x00\x01\x06\x53\x8C", 10), "", ""}},
      {"a long block of 300 bytes", {{SynBlock(64, 0, Counting(300))}, {SynBlock(1, 300, {})}}, kResultOk,
       {8201, 264}, {}},
      {"a failed check is refused with NAK and sent again",
       {{SynBlock(0, 0x200, Counting(4), true)}, {SynBlock(0, 0x200, Counting(4))}, {SynBlock(1, 0x204, {})}},
       kResultOk, {264, 264},
       {std::string("\x16\x03\x00\x02\x00\x01\x15\xB4\x31", 9)}},
      {"a repeated block is stored once",
       {{SynBlock(0, 0x100, Counting(4))}, {b4}, {b4}, {b8}, {SynBlock(1, 0x10C, {})}}, kResultOk,
       {264, 264, 264, 264}, {}},
      {"a gap is refused and stays the result", {{SynBlock(0, 0x100, Counting(4))}, {b4}, {SynBlock(0, 0x300, Counting(4))}, {SynBlock(1, 0x300, {})}},
       kResultSequence, {264, 264, 264}, {}},
      {"a count over the block record is refused",
       {{SynBlock(128, 0, Bytes(8193, 0x55))}, {SynBlock(1, 0, {})}}, kResultCheck, {264}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHarness h;
    Converse(*h.port, [](const std::string& last, const std::string& all) {
      return last.back() == '\r' && all.size() >= 2 && all[all.size() - 2] == 4;
    }, c.turns);
    ASSERT_TRUE(h.link.SendBscRequest('w', nullptr, 0, 0, 0x100, 0x400, header, 50));
    h.RunToEnd();
    EXPECT_EQ(h.link.endResult, c.result);
    const std::string capture = Capture(h);
    size_t at = 0;
    for (size_t size : c.records) {
      ASSERT_LE(at + size, capture.size());
      EXPECT_EQ(size_t(CaptureBlockSize(uint8_t(capture[at]))), size);
      at += size;
    }
    EXPECT_EQ(at, capture.size());
    // The engine's answers after the request frame.
    const size_t frameEnd = h.port->written.find("\x04\r") + 2;
    std::string answers = h.port->written.substr(frameEnd);
    for (const std::string& a : c.answers) {
      if (a.empty()) continue;
      EXPECT_EQ(answers.substr(0, a.size()), a);
      EXPECT_EQ(answers.substr(a.size(), 2), "\x04\r");
      answers.erase(0, a.size() + 2);
    }
  }
}

// Blocks that arrive together are each answered as soon as they are read, in their
// order, not one block a turn.
TEST(SynBlocks, BlocksThatArriveTogetherAreAllAnsweredInTheTurnThatReadsThem) {
  const Bytes header(426, 0);
  LinkHarness h;
  const std::string together =
      SynBlock(0, 0x100, Counting(4)) + SynBlock(0, 0x104, Counting(4)) + SynBlock(0, 0x108, Counting(4));
  Converse(*h.port, [](const std::string& last, const std::string& all) {
    return last.back() == '\r' && all.size() >= 2 && all[all.size() - 2] == 4;
  }, {{together}, {}, {}, {SynBlock(1, 0x10C, {})}});
  ASSERT_TRUE(h.link.SendBscRequest('w', nullptr, 0, 0, 0x100, 0x400, header, 50));
  const size_t frameEnd = [&] {
    while (h.port->written.find("\x04\r") == std::string::npos) h.ctx.Advance(10);
    return h.port->written.find("\x04\r") + 2;
  }();
  // Tick by tick until the first answer: the same tick has written all three, in order.
  while (h.port->written.size() == frameEnd) h.ctx.Advance(10);
  const std::string answers = h.port->written.substr(frameEnd);
  const std::string ack = "\x16\x03";
  std::vector<uint8_t> acked;
  for (size_t at = answers.find(ack); at != std::string::npos; at = answers.find(ack, at + 1))
    acked.push_back(answers[at + 2] == 16 ? uint8_t(answers[at + 3] - 32) : uint8_t(answers[at + 2]));  // DLE-stuffed
  // The low address byte after each block; the logger here sends its last block the moment
  // the third answer is written, and that one is read and answered in the same turn too.
  EXPECT_EQ(acked, (std::vector<uint8_t>{0x04, 0x08, 0x0C, 0x0C}));
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultOk);
}

TEST(SynBlocks, DataComesOutUnstuffedAndUnacknowledgedModeAnswersNothing) {
  const Bytes header(426, 0);
  Bytes data = Counting(40);
  data[3] = 4, data[4] = 13, data[5] = 16, data[6] = 22;
  LinkHarness h;
  Converse(*h.port, [](const std::string& last, const std::string&) { return last == "\r"; },
           {{SynBlock(0, 0, Bytes(12, 0xEE)) + SynBlock(0, 12, data) + SynBlock(1, 52, {})}});
  // Without acknowledgement the blocks come back to back.
  ASSERT_TRUE(h.link.SendBscAckRequestB('w', 0, nullptr, 0, 0, 40, header, false));
  h.RunToEnd();
  EXPECT_EQ(h.link.endResult, kResultOk);
  EXPECT_EQ(h.link.ByteTotal(), 52);
  EXPECT_EQ(h.port->written.size(), h.port->written.find("\x04\r") + 2);  // no answers
  Bytes out(40);
  const CaptureBytesResult r = ReadCaptureBytes(h.link.CapturePath1(), out.data(), out.size(), false, true, nullptr, 0);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(out, data);
}

TEST(SohFrames, ReplyFramesIntoCaptureRecords) {
  struct Case {
    const char* name;
    Turn reads;
    int result;
    std::vector<std::string> payloads;
  };
  std::string tooLong = SohFrame(std::string(20, 'x'), true);
  tooLong[1] = char(0x40 + 1);  // length field 1: a frame of 256 bytes, more than a record holds
  tooLong[2] = char(0x70);
  // A talkative line: the last frame comes in the 64th read of one tick, the most a
  // tick reads.
  Turn longReply(63, std::string(16, 'x'));
  longReply.push_back(SohFrame("END", true));
  const Case cases[] = {
      {"two frames, the second the last", {SohFrame("ID=AB12", false), SohFrame("OK", true)}, kResultOk,
       {"ID=AB12", "OK"}},
      {"a frame split over reads", {SohFrame("HELLO", true).substr(0, 9), SohFrame("HELLO", true).substr(9)},
       kResultOk, {"HELLO"}},
      {"a failed CRC drops the frame", {SohFrame("BAD", false, true), SohFrame("GOOD", true)}, kResultCheck,
       {"GOOD"}},
      {"a length field of 0 to 12 past a record is refused", {tooLong, SohFrame("AFTER", true)}, kResultCheck,
       {"AFTER"}},
      {"the last frame in the last read of a tick", longReply, kResultOk, {"END"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHarness h;
    Converse(*h.port, [](const std::string&, const std::string& all) { return all.size() == 28; }, {c.reads});
    ASSERT_TRUE(h.link.SendTextFrameRequest("GET L=2 S=0 F=0", 3));
    h.RunToEnd();
    EXPECT_EQ(h.link.endResult, c.result);
    const std::string capture = Capture(h);
    ASSERT_EQ(capture.size(), c.payloads.size() * kSohCaptureRecordSize);
    for (size_t i = 0; i < c.payloads.size(); ++i) {
      const std::string rec = capture.substr(i * kSohCaptureRecordSize, kSohCaptureRecordSize);
      EXPECT_EQ(uint8_t(rec[1]), c.payloads[i].size());
      EXPECT_EQ(rec.substr(2, c.payloads[i].size()), c.payloads[i]);
    }
  }
}

TEST(EscFrames, LetterCheckAndEscapes) {
  const Bytes payload = {0x41, 10, 13, 27, 0x42};
  struct Case {
    const char* name;
    Turn reads;
    int result;
    std::string captured;
  };
  const Case cases[] = {
      {"escaped bytes come back", {EscFrame('x', payload)}, kResultOk, Str(payload)},
      {"another letter's frame is passed over", {EscFrame('y', {1, 2}), "noise", EscFrame('x', {7})}, kResultOk,
       std::string(1, char(7))},
      {"split across reads", {EscFrame('x', payload).substr(0, 4), EscFrame('x', payload).substr(4)}, kResultOk,
       Str(payload)},
      {"a bad check", {EscFrame('x', payload, true)}, kResultCheck, ""},
      {"a frame that never ends", {"\n\xF8" + std::string(40000, 'a')}, kResultCheck, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHarness h;
    Converse(*h.port, [](const std::string&, const std::string& all) { return all == "R"; }, {c.reads});
    RequestRecord r;
    r.type = 23;
    r.leadingByte = 'x';
    h.link.StartRequest("R", 0, 0, r, 0, 5, -1, 0, 0, 0, 0, false, false);
    const int64_t took = h.RunToEnd();
    EXPECT_EQ(h.link.endResult, c.result);
    EXPECT_LT(took, 5000);  // the frame ends the step, not the time-out
    EXPECT_EQ(Capture(h), c.captured);
  }
}

TEST(HexRecordsAcked, AcknowledgedWithAckAndNak) {
  const std::string rec0 = HexRecord(0x0000, Counting(16)), rec1 = HexRecord(0x0010, Counting(16, 16));
  const std::string end = ":00000001FF\r\n";
  struct Case {
    const char* name;
    std::vector<Turn> turns;
    int result;
    size_t records;  // 42-byte records kept, end record included
    std::string answers;
  };
  const Case cases[] = {
      {"acknowledged", {{rec0}, {rec1}, {end}}, kResultOk, 3, "\x06\x06\x06"},
      {"a repeated record is kept once", {{rec0}, {rec1}, {rec1}, {end}}, kResultOk, 3, "\x06\x06\x06\x06"},
      {"a failed checksum is NAKed and sent again",
       {{rec0}, {HexRecord(0x0010, Counting(16, 16), true)}, {rec1}, {end}}, kResultOk, 3, "\x06\x15\x06\x06"},
      {"a count over 33 is refused", {{rec0}, {":22000000" + std::string(70, '0') + "\r\n"}, {end}}, kResultCheck, 2,
       "\x06\x15\x06"},
      {"a gap is refused", {{rec0}, {HexRecord(0x0040, Counting(16))}, {end}}, kResultSequence, 2, "\x06\x15\x06"},
      // A logger that does not wait for each answer: nothing it sent is lost, and only the
      // end record is answered, whether the port gives the records in one read or not.
      {"sent back to back in one write", {{rec0 + rec1 + end}}, kResultOk, 3, "\x06"},
      {"sent back to back, read one by one", {{rec0, rec1, end}}, kResultOk, 3, "\x06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHarness h;
    Converse(*h.port, [](const std::string& last, const std::string& all) {
      return all == ".VOK10H" || last == "\x06" || last == "\x15";
    }, c.turns);
    ASSERT_TRUE(h.link.SendCommand10('H', nullptr, 0, 4, Bytes(74, 0)));
    h.RunToEnd();
    EXPECT_EQ(h.link.endResult, c.result);
    EXPECT_EQ(h.port->written.substr(7), c.answers);
    const std::string capture = Capture(h);
    EXPECT_EQ(capture.size(), c.records * kHexCaptureRecordSize);
    if (c.records == 3) {
      Bytes header(32);
      EXPECT_EQ(ReadHexCapture(h.link.CapturePath1(), header.data(), header.size(), true), 0);
      EXPECT_EQ(header, Counting(32));
    }
  }
}

TEST(HexRecordsAcked, AddressRequestsAnswerAndChase) {
  const Bytes data = {1, 2, 3, 4};
  // A good record at 0x1000 of 16 bytes is answered with a request naming 0x100F.
  {
    LinkHarness h;
    Converse(*h.port, [](const std::string& last, const std::string&) { return last[0] == ':'; },
             {{HexRecord(0x1000, Counting(16))}, {":00000001FF\r\n"}});
    ASSERT_TRUE(h.link.SendHexBlock(data.size(), data.data(), 7, 10, 5, 0));
    EXPECT_EQ(h.link.ReplyAckMode(), 2);
    h.RunToEnd();
    EXPECT_EQ(h.link.endResult, kResultOk);
    EXPECT_NE(h.port->written.find(":03000000410F109D"), std::string::npos);
    EXPECT_EQ(Capture(h).size(), 2 * kHexCaptureRecordSize);
  }
  // Records sent back to back are all kept, and only the end record is answered: an
  // address request for one of them would throw away the others with its input flush.
  for (const bool oneRead : {true, false}) {
    SCOPED_TRACE(oneRead ? "in one read" : "read one by one");
    LinkHarness h;
    Bytes first = {'L'}, second = {'L'};
    for (uint8_t i = 0; i < 16; ++i) first.push_back(i), second.push_back(uint8_t(16 + i));
    const Turn together = {HexRecord(0x1000, first), HexRecord(0x1010, second), ":00000001FF\r\n"};
    Converse(*h.port, [](const std::string& last, const std::string&) { return last[0] == ':'; },
             {oneRead ? Turn{together[0] + together[1] + together[2]} : together});
    ASSERT_TRUE(h.link.SendHexBlock(data.size(), data.data(), 7, 10, 5, 0));
    h.RunToEnd();
    EXPECT_EQ(h.link.endResult, kResultOk);
    EXPECT_EQ(h.Count(":0300000041"), 1u);
    EXPECT_EQ(h.Count(":0300000041FFFFBE"), 1u);  // the end record's answer
    EXPECT_EQ(Capture(h).size(), 3 * kHexCaptureRecordSize);
  }
  // A silent logger is asked four times for the first block, then the step gives up.
  {
    LinkHarness h;
    ASSERT_TRUE(h.link.SendHexBlock(data.size(), data.data(), 7, 10, 5, 0));
    h.RunToEnd();
    EXPECT_EQ(h.link.endResult, kResultNoReply);
    EXPECT_EQ(h.Count(":03000000410000BC"), 4u);
  }
}

TEST(HexRecordsAcked, AddressRequestText) {
  LinkHarness h;
  h.link.RequestHexResend(0x1234);
  EXPECT_EQ(h.port->written, ":0300000041341276");
  h.port->written.clear();
  h.link.SetCrMode(1);
  h.link.RequestHexResend(0x1234);
  EXPECT_EQ(h.port->written, ":0300000041341276\r");
  // Four in all until a good record comes in.
  h.link.RequestHexResend(0x1234);
  h.link.RequestHexResend(0x1234);
  h.link.RequestHexResend(0x1234);
  EXPECT_EQ(h.Count(":03"), 3u);
}

TEST(Receivers, ALineThatNeverStopsLetsTheTickReturn) {
  struct Case {
    const char* name;
    std::function<bool(CLoggerLink&)> ask;
    std::string sentLast;  // how the request ends on the line
  };
  const Case cases[] = {
      {"SYN blocks", [](CLoggerLink& l) { return l.SendBscRequest('w', nullptr, 0, 0, 0, 64, Bytes(426, 0), 50); },
       "\x04\r"},
      {"acknowledged Intel-HEX", [](CLoggerLink& l) { return l.SendCommand10('H', nullptr, 0, 4, Bytes(74, 0)); },
       "10H"},
      {"ESC frames",
       [](CLoggerLink& l) {
         RequestRecord r;
         r.type = 23;
         r.leadingByte = 'x';
         l.StartRequest("R", 0, 0, r, 0, 5, -1, 0, 0, 0, 0, false, false);
         return true;
       },
       "R"},
  };
  for (const Case& c : cases)
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(std::string(c.name) + (watched ? ", woken on bytes" : ", ticks only"));
    LinkHarness h;
    // Without a descriptor to watch only the tick reads; with one, each wake on bytes is
    // held to the same share (several may come within one step of the clock).
    h.port->watchable = watched;
    h.link.wakePort = h.port;
    bool queued = false;
    h.port->onWrite = [&](FakePort& p) {
      const std::string& w = p.written;
      if (queued || w.size() < c.sentLast.size() || w.compare(w.size() - c.sentLast.size(), c.sentLast.size(), c.sentLast) != 0)
        return;
      queued = true;
      for (int i = 0; i < 200; ++i) p.Say(std::string(32768, 'U'));  // no frame or record in it
    };
    ASSERT_TRUE(c.ask(h.link));
    while (!queued && h.ctx.SteadyMs() < 10000) h.ctx.Advance(10);
    ASSERT_TRUE(queued);
    if (!watched) {
      // The tick that sent the request's end began reading, and came back with most still waiting.
      EXPECT_GT(h.port->incoming.size(), 100u);
    }
    h.ctx.Advance(100);
    EXPECT_LT(h.port->incoming.size(), 150u);
    if (watched) {
      // Each wake on bytes took a share and came back with most of the 200 still waiting.
      EXPECT_GT(h.link.worstWakeReads, 0);
      EXPECT_LT(h.link.worstWakeReads, 100);
    }
  }
}
