// Feeds whatever a logger may send to the data-transfer receivers: acknowledged Intel-HEX
// records (ACK/NAK and address requests), the logger's acknowledging records while memory
// blocks go out, SOH frames and their conversion, SYN blocks with and without
// acknowledgement, and ESC frames, in reads of any size; and the same bytes to the SYN
// block parser on its own.
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "comms/serial_comms_wnd.h"
#include "comms/transfer_frames.h"
#include "platform/context.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

using namespace dh;

class LinePort : public ISerialPort {
 public:
  bool IsOpen() const override { return true; }
  int Configure(int, int) override { return kPortOk; }
  void SetDtr(bool) override {}
  long Read(uint8_t* buffer, size_t max) override {
    if (reads.empty()) return 0;
    std::string& f = reads.front();
    const size_t n = std::min(max, f.size());
    std::memcpy(buffer, f.data(), n);
    f.erase(0, n);
    if (f.empty()) reads.pop_front();
    return long(n);
  }
  long Write(const uint8_t*, size_t n) override {
    // The logger talks once the request has gone out, a little more after each answer.
    for (int i = 0; i < 2 && !pending.empty(); ++i) {
      reads.push_back(pending.front());
      pending.pop_front();
    }
    return long(n);
  }
  void ClearError() override {}
  void Purge() override { reads.clear(); }
  void Close() override {}
  std::deque<std::string> reads, pending;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 9;
  const size_t chunk = 1 + data[1] % 200;
  const uint8_t* line = data + 2;
  const size_t n = size - 2;

  SynBlockParser parser;
  for (size_t i = 0; i < n; ++i) {
    if (parser.Feed(line[i]) == SynBlockParser::Event::kBlock) {
      volatile uint8_t sink = parser.Count() ? parser.Data()[parser.Count() - 1] : 0;
      (void)sink;
      (void)parser.CheckOk();
    }
  }

  VirtualContext ctx;
  ScopedContext scope(ctx);
  ctx.programFolder = fuzz::Folder();

  CSerialCommsWnd link(0, 2);
  auto port = std::make_unique<LinePort>();
  LinePort* p = port.get();
  for (size_t at = 0; at < n; at += chunk)
    p->pending.emplace_back(reinterpret_cast<const char*>(line + at), std::min(chunk, n - at));
  link.AttachPort(std::move(port), 0);
  link.SetTimerPeriod(100);
  const std::vector<uint8_t> header(426, 0);
  const uint8_t memory[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  RequestRecord r;
  switch (mode) {
    case 0: link.SendCommand10('H', nullptr, 0, 4, header); break;              // records, ACK/NAK
    case 1: link.SendHexBlock(sizeof memory, memory, 7, 10, 1, 0); break;       // records, address requests
    case 2: link.SendHexBlock(sizeof memory, memory, 8, 10, 1, 0x200); break;   // the logger's 'A' records
    case 3: link.SendHexBlock(sizeof memory, memory, 6, 10, 1, 0); break;       // its reply record
    case 4: link.SendTextFrameRequest("GET L=2 S=0 F=0", 3); break;             // SOH frames
    case 5: link.SendBscRequest('w', nullptr, 0, 0, 0, 1024, header, 0); break;  // SYN blocks, acknowledged
    case 6: link.SendBscAckRequestB('w', 0, nullptr, 0, 0, 1024, header, false); break;
    case 7:
      r.type = 23;
      r.leadingByte = 'x';
      link.StartRequest("R", 0, 0, r, 0, 1, -1, 0, 0, 0, 0, false, false);
      break;
    default:
      link.SetCrMode(1);
      link.SendCommand10('w', memory, 4, 1, header);
      break;
  }
  for (int i = 0; i < 600 && !link.IsIdle(); ++i) ctx.Advance(50);
  return 0;
}
