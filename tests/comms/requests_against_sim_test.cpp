// The request builders and receivers against the simulated logger (written from the wire
// tables by another hand), in virtual time: each family's identification header and a
// memory read arrive whole in capture file 1, and the faults the logger is told to make
// end the step as they should.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "archive/capture_file.h"
#include "comms/serial_comms_wnd.h"
#include "tests/comms/comms_fake_port.h"
#include "tools/sim_logger/sim_logger.h"

using namespace dh;
using namespace dh::test;

namespace {

using Bytes = std::vector<uint8_t>;

// The line between the engine and the simulated logger, in the context's time.
class SimPort : public ISerialPort {
 public:
  explicit SimPort(simlog::SimLogger& sim) : sim_(sim) {}
  bool IsOpen() const override { return true; }
  int Configure(int, int) override { return kPortOk; }
  void SetDtr(bool) override {}
  long BytesWaiting() override {
    sim_.Tick(Ctx().SteadyMs());
    pending_ += sim_.TakeOutput();
    return long(pending_.size());
  }
  long Read(uint8_t* buffer, size_t max) override {
    sim_.Tick(Ctx().SteadyMs());
    pending_ += sim_.TakeOutput();
    const size_t n = std::min(max, pending_.size());
    std::copy(pending_.begin(), pending_.begin() + long(n), buffer);
    pending_.erase(0, n);
    if (firstRecordMs < 0 && std::find(buffer, buffer + n, ':') != buffer + n) firstRecordMs = Ctx().SteadyMs();
    // A real port that has less than was asked for waits out its read time.
    if (n < max) Ctx().SleepMs(readTimeMs);
    return long(n);
  }
  int64_t readTimeMs = 0;
  int64_t firstRecordMs = -1;  // when the first record of a reply began to arrive
  long Write(const uint8_t* data, size_t n) override {
    sim_.Feed(std::string_view(reinterpret_cast<const char*>(data), n), Ctx().SteadyMs());
    return long(n);
  }
  void ClearError() override {}
  void Purge() override { pending_.clear(); }
  void Close() override {}

 private:
  simlog::SimLogger& sim_;
  std::string pending_;
};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

struct SimLink {
  SimLink(int model, uint8_t portKind, Bytes header, Bytes memory, int ackWaitMs = 3000, int maxResends = 4)
      : scope(ctx), sim(Config(model, std::move(header), std::move(memory), ackWaitMs, maxResends)), link(0, portKind) {
    ctx.programFolder = dir.path();
    auto owned = std::make_unique<SimPort>(sim);
    port = owned.get();
    link.AttachPort(std::move(owned), 0);
    link.SetTimerPeriod(100);
  }
  static simlog::LoggerConfig Config(int model, Bytes header, Bytes memory, int ackWaitMs, int maxResends) {
    simlog::LoggerConfig c;
    c.model = model;
    c.header = std::move(header);
    c.memory = std::move(memory);
    c.ackWaitMs = ackWaitMs;
    c.maxResends = maxResends;
    return c;
  }
  int Run() {
    for (int i = 0; i < 20000 && link.ends == 0; ++i) ctx.Advance(10);
    const int result = link.endResult;
    link.ends = 0;
    return result;
  }

  VirtualContext ctx;
  ScopedContext scope;
  TempDir dir;
  simlog::SimLogger sim;
  TestLink link;
  SimPort* port = nullptr;
};

}  // namespace

TEST(RequestsAgainstSim, IdentificationHeaderByFamily) {
  struct Case {
    int model;
    uint8_t portKind;
    size_t headerSize;
    bool hex;        // Intel-HEX records, end record required; else blocks
    bool skip12;     // the paged family's 12 bytes before the header
    std::function<bool(CLoggerLink&, const Bytes&)> ask;
  };
  const Case cases[] = {
      {1, 2, 74, true, false, [](CLoggerLink& l, const Bytes& h) { return l.SendCommand10('H', nullptr, 0, 1, h); }},
      {4, 0, 74, true, false, [](CLoggerLink& l, const Bytes& h) { return l.SendCommand10('H', nullptr, 0, 4, h); }},
      {3, 2, 184, true, false, [](CLoggerLink& l, const Bytes& h) { return l.SendCommand20('H', nullptr, 0, h); }},
      {49, 0, 224, true, false,
       [](CLoggerLink& l, const Bytes& h) { return l.SendCommand50('h', nullptr, 0, h, 1500); }},
      {53, 2, 224, true, false,
       [](CLoggerLink& l, const Bytes& h) { return l.SendCommand40('h', nullptr, 0, h, 1500); }},
      {56, 2, 426, false, false,
       [](CLoggerLink& l, const Bytes& h) { return l.SendBscRequest('H', nullptr, 0, 0, 0, 0, h, 50); }},
      {66, 2, 426, false, false,
       [](CLoggerLink& l, const Bytes& h) { return l.SendBscRequestSlow('H', nullptr, 0, 0, 0, 0, h); }},
      {10, 2, 384, false, true,
       [](CLoggerLink& l, const Bytes& h) { return l.SendBscPagedRequest('H', nullptr, 0, 0, 0, h); }},
      {58, 2, 400, false, false,
       [](CLoggerLink& l, const Bytes& h) { return l.SendBscAckRequestB('H', 0, nullptr, 0, 0, 0, h, true); }},
      {59, 2, 1600, false, false,
       [](CLoggerLink& l, const Bytes& h) { return l.SendBscUnitRequest('H', nullptr, 0, 0, 0, h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const Bytes header = Pattern(c.headerSize, uint8_t(c.model));
    SimLink s(c.model, c.portKind, header, Pattern(4096, 3));
    ASSERT_TRUE(c.ask(s.link, Bytes{}));
    EXPECT_EQ(s.Run(), kResultOk);
    Bytes got(c.headerSize);
    if (c.hex) {
      EXPECT_EQ(ReadHexCapture(s.link.CapturePath1(), got.data(), got.size(), true), 0);
    } else {
      const CaptureBytesResult r =
          ReadCaptureBytes(s.link.CapturePath1(), got.data(), got.size(), false, c.skip12, nullptr, 0);
      EXPECT_EQ(r.code, 0);
    }
    EXPECT_EQ(got, header);
  }
}

TEST(RequestsAgainstSim, MemoryReadByFamily) {
  const Bytes memory = Pattern(8192, 11);
  struct Case {
    int model;
    size_t headerSize;
    uint32_t start, count;
    bool hex;
    std::function<bool(CLoggerLink&, const Bytes&, uint32_t, uint32_t)> ask;
  };
  const Case cases[] = {
      {4, 74, 0x0400, 256, true,
       [](CLoggerLink& l, const Bytes& h, uint32_t a, uint32_t n) {
         const Bytes p = {uint8_t(a), uint8_t(a >> 8), uint8_t(n), uint8_t(n >> 8)};
         return l.SendCommand10('w', p.data(), p.size(), 4, h);
       }},
      {3, 184, 0x0200, 320, true,
       [](CLoggerLink& l, const Bytes& h, uint32_t a, uint32_t n) {
         const Bytes p = {uint8_t(a), uint8_t(a >> 8), 0, 0, uint8_t(n), uint8_t(n >> 8), 0, 0};
         return l.SendCommand20('w', p.data(), p.size(), h);
       }},
      {56, 426, 0x0100, 1024, false,
       [](CLoggerLink& l, const Bytes& h, uint32_t a, uint32_t n) {
         return l.SendBscRequest('w', nullptr, 0, 0, a, n, h, 50);
       }},
      {59, 1600, 0x0100, 512, false,
       [](CLoggerLink& l, const Bytes& h, uint32_t a, uint32_t n) {
         return l.SendBscUnitRequest('w', nullptr, 0, a, n, h);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Bytes header(c.headerSize, 0);
    SimLink s(c.model, 2, header, memory);
    ASSERT_TRUE(c.ask(s.link, header, c.start, c.count));
    EXPECT_EQ(s.Run(), kResultOk);
    Bytes got(c.count);
    // The block families put a 12-byte lead-in before the bytes read.
    if (c.hex)
      EXPECT_EQ(ReadHexCapture(s.link.CapturePath1(), got.data(), got.size(), true), 0);
    else
      EXPECT_EQ(ReadCaptureBytes(s.link.CapturePath1(), got.data(), got.size(), true, true, nullptr, 0).code, 0);
    EXPECT_EQ(got, Bytes(memory.begin() + c.start, memory.begin() + c.start + c.count));
    EXPECT_EQ(s.link.ByteTotal(), int32_t(c.count + (c.hex ? 0 : 12)));
  }
}

// Each block goes out once: the logger answers an acknowledgement only when its EOT CR is
// in, and the engine keeps the next block it reads. A logger that never sends a block
// twice and waits a minute before trying would leave the step to time out otherwise.
TEST(RequestsAgainstSim, AcknowledgedBlocksAreEachSentOnce) {
  const Bytes memory = Pattern(4096, 21);
  struct Case {
    int model;
    size_t headerSize;
    uint32_t count;
    std::function<bool(CLoggerLink&, const Bytes&, uint32_t)> ask;
  };
  const Case cases[] = {
      {56, 426, 1024,  // the lead-in, eight blocks of 128 and the last block
       [](CLoggerLink& l, const Bytes& h, uint32_t n) { return l.SendBscRequest('w', nullptr, 0, 0, 0, n, h, 50); }},
      {59, 1600, 640,  // the lead-in and ten blocks of 64
       [](CLoggerLink& l, const Bytes& h, uint32_t n) { return l.SendBscUnitRequest('w', nullptr, 0, 0, n, h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const Bytes header(c.headerSize, 0);
    SimLink s(c.model, 2, header, memory, 60000, 0);
    const int64_t start = s.ctx.SteadyMs();
    ASSERT_TRUE(c.ask(s.link, header, c.count));
    EXPECT_EQ(s.Run(), kResultOk);
    EXPECT_EQ(s.link.ByteTotal(), int32_t(12 + c.count));
    EXPECT_LT(s.ctx.SteadyMs() - start, 10000);
  }
}

// A logger that sends each record only once the last is acknowledged waits for the
// answer: the engine gives it as soon as the record is in, not after the port's read time.
TEST(RequestsAgainstSim, AcknowledgedRecordsAreAnsweredWithoutWaitingOutTheRead) {
  const Bytes memory = Pattern(4096, 17);
  SimLink s(4, 0, Bytes(74, 0), memory);
  s.port->readTimeMs = 10;
  const Bytes params = {0, 0, 0x00, 0x04};  // 1,024 bytes from 0: 32 records and the end
  ASSERT_TRUE(s.link.SendCommand10('w', params.data(), params.size(), 4, Bytes(74, 0)));
  EXPECT_EQ(s.Run(), kResultOk);
  EXPECT_EQ(s.link.ByteTotal(), 1024);
  ASSERT_GE(s.port->firstRecordMs, 0);
  // 33 records at a read time each would take 330 ms.
  EXPECT_LT(s.link.endMs - s.port->firstRecordMs, 250);
}

TEST(RequestsAgainstSim, LoggerFaultsEndTheStepAsTheyShould) {
  const Bytes memory = Pattern(4096, 5);
  struct Case {
    const char* name;
    std::function<void(simlog::FaultPlan&)> fault;
    int result;
    bool whole;  // the header still arrives whole
  };
  const Case cases[] = {
      {"a corrupt block is sent again", [](simlog::FaultPlan& f) { f.corruptUnit = 2; }, kResultOk, true},
      {"a repeated block is stored once", [](simlog::FaultPlan& f) { f.repeatUnit = 2; }, kResultOk, true},
      {"a silent logger", [](simlog::FaultPlan& f) { f.silent = true; }, kResultNoReply, false},
      {"a reply that stops short", [](simlog::FaultPlan& f) { f.stopAfterUnits = 2; }, kResultNoReply, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes header = Pattern(426, 9);
    SimLink s(56, 2, header, memory);
    c.fault(s.sim.faults());
    ASSERT_TRUE(s.link.SendBscRequest('H', nullptr, 0, 0, 0, 0, Bytes{}, 50));
    EXPECT_EQ(s.Run(), c.result);
    Bytes got(426);
    const int code = ReadCaptureBytes(s.link.CapturePath1(), got.data(), got.size(), true, false, nullptr, 0).code;
    EXPECT_EQ(code == 0 && got == header, c.whole);
  }
}
