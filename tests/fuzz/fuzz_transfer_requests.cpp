// What a logger may send back to the requests that send data (request types 1, 2, 6, 7,
// 8 and 14): the marker waits, the Intel-HEX receivers with their acknowledge modes and
// the logger's acknowledging records, fed in reads of any size once the request's first
// bytes have gone out. The first input byte picks the type and the acknowledge modes,
// the second the read size and CR mode.
#include <cstdint>

#include "comms/serial_comms_wnd.h"
#include "platform/context.h"
#include "tests/fuzz/fuzz_line_port.h"
#include "tests/fuzz/fuzz_util.h"

using namespace dh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const uint8_t kTypes[] = {1, 2, 6, 7, 8, 14};
  const uint8_t control = data[0];
  const uint8_t type = kTypes[control % 6];
  const uint8_t replyAck = (control >> 3) % 3;
  const uint8_t blockAck = (control >> 5) % 3;
  const size_t chunk = 1 + data[1] % 96;
  const uint8_t* line = data + 2;
  const size_t n = size - 2;

  VirtualContext ctx;
  ScopedContext scope(ctx);
  ctx.programFolder = fuzz::Folder();

  CSerialCommsWnd link(0, 2);
  fuzz::LinePort* p = fuzz::AttachLine(link, 1, line, n, chunk);
  link.SetCrMode(data[1] >> 7);

  RequestRecord r;
  r.type = type;
  r.marker = '#';
  r.payload.resize(40 + (control >> 7) * 60);
  for (size_t i = 0; i < r.payload.size(); ++i) r.payload[i] = uint8_t(i * 7);
  r.endRecord = control & 1;
  r.startAddress = 0x100;
  r.leadingByte = (data[1] & 0x40) ? 0x4D : 0;
  r.expectedTotal = 64;
  link.StartRequest("WR", replyAck, blockAck, r, 0x100, 1, -1, 0, 0, 0, 0, false, false);
  // Time enough for every step to end on its time-out, and for the resends in between.
  for (int i = 0; i < 600 && !link.IsIdle(); ++i) {
    if (p->reads.empty()) p->Release();
    ctx.Advance(50);
  }
  return 0;
}
