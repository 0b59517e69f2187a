// Feeds whatever may arrive on a serial line to the engine's receivers (modem and PAD
// replies, list replies, modem listings, markers, ACK/NAK, Intel-HEX text) in reads of
// any size, and the same bytes to the parsers and the capture-file readers.
#include <cstdint>
#include <string>

#include "archive/capture_file.h"
#include "comms/reply_parsers.h"
#include "comms/serial_comms_wnd.h"
#include "platform/context.h"
#include "tests/fuzz/fuzz_line_port.h"
#include "tests/fuzz/fuzz_util.h"

using namespace dh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 9;
  const size_t chunk = 1 + data[1] % 64;
  const uint8_t* line = data + 2;
  const size_t n = size - 2;

  // The parsers on their own.
  ModemReplyParser modem;
  modem.Feed(line, n);
  // Waiting for a command's echo: part of the input thrown away while sending.
  ModemReplyParser echoed;
  echoed.Reset("ATDT5551234");
  echoed.SeeDiscarded(line, n / 2);
  echoed.Feed(line + n / 2, n - n / 2);
  PadReplyParser pad;
  pad.Feed(line, n);
  ListReplyMatcher list;
  list.Reset("ID=\r");
  list.Feed(line, n);
  FindListingEndLine(line, n);
  HexRecordAssembler hex;
  HexTextRecord rec;
  for (size_t i = 0; i < n; ++i) hex.Feed(line[i], rec);

  // Time starts afresh for each input: the engine's timers belong to this run.
  VirtualContext ctx;
  ScopedContext scope(ctx);
  ctx.programFolder = fuzz::Folder();

  // The capture-file readers over the bytes as a file.
  {
    const std::string path = fuzz::Folder() + "/capture.tmp";
    fuzz::WriteFile(path, line, n);
    uint8_t out[512], spill[64];
    ReadHexCapture(path, out, data[1] % sizeof out, data[1] & 1);
    ReadCaptureBytes(path, out, data[1] % sizeof out, data[1] & 2, data[1] & 4, spill, sizeof spill);
    ReadCaptureRaw(path, out, data[1] % sizeof out);
  }

  // The engine's receivers, the bytes split into reads.
  CSerialCommsWnd link(0, 2);
  fuzz::AttachLine(link, 0, line, n, chunk);
  RequestRecord r;
  CommandList ids = BuildIdCommandList("AB12", std::nullopt);
  switch (mode) {
    case 0: link.HangUpModem(); break;
    case 1: link.SendPadCommand("2345", 1); break;
    case 2: link.ListAllSms(); break;
    case 3: link.StartListTransaction(ids); break;
    case 4:
      r.type = 4;
      r.marker = '#';
      r.payload = {1, 2, 3};
      link.StartRequest("RD", 0, 1, r, 0, 1, -1, 0, 0, 0, 0, false, false);
      break;
    case 5:
      r.type = 0;
      r.expectedTotal = 64;
      link.StartRequest("DL", 0, 0, r, 0, 1, -1, 0, 0, 0, 0, false, false);
      break;
    case 6:
      link.SetCrMode(1);
      r.type = 0;
      link.StartRequest("DL", 0, 0, r, 0x100, 1, -1, 0, 0, 0, 0, false, false);
      break;
    case 7: link.StartListen(1); break;
    default: link.StartMessageListCommand("AT+CGMM", 1, 0); break;
  }
  for (int i = 0; i < 400 && !link.IsIdle(); ++i) ctx.Advance(50);
  return 0;
}
