// Whatever may arrive while a port listens, fed to the ':' record assembly in reads of any
// size; the packets it completes, and the same bytes as status blocks, capture records,
// set-up replies and set-up headers, go to the block readers and builders.
#include <cstdint>
#include <vector>

#include "comms/hex_packet_receiver.h"
#include "comms/packet_blocks.h"
#include "comms/setup_payloads.h"
#include "platform/bytes.h"

using namespace dh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const uint8_t* line = data + 1;
  const size_t n = size - 1;

  CHexPacketAssembler a;
  std::vector<CHexPacketAssembler::Event> events;
  for (size_t at = 0; at < n; at += chunk) {
    a.Feed(line + at, std::min(chunk, n - at), events);
    if (a.Buffered() > CHexPacketAssembler::kBufferSize) __builtin_trap();
    if (a.PacketComplete()) {
      if (a.PacketDataCount() > int(CHexPacketAssembler::kMaxDataBytes)) __builtin_trap();
      a.TakePacket();
    }
  }

  ChannelStatus s;
  ParseStatusBlockA(line, n, s);
  ParseStatusBlockB(line, n, s);
  SamplesFromHexCapture(line, n);
  if (n >= 12) {
    const SampleWindow w = SampleWindowFor(char(line[0]), GetU32(line + 1), GetU32(line + 5), GetU16(line + 9));
    // 'L' and 'l' take the count asked, up to one answer; the others stop at the file's end.
    const bool whole = line[0] == 'L' || line[0] == 'l';
    if (w.count > (whole ? uint64_t(kMaxSampleAnswerBytes) : uint64_t(GetU16(line + 9)) + 2)) __builtin_trap();
  }
  ByteRecord setup;
  ConvertFrameSetupReply(ByteSpan(line, n), setup);
  SetupItems426(ByteSpan(line, n), data[0] & 1);
  SetupItems384(ByteSpan(line, n));
  BuildEntriesFrame(ByteSpan(line, n), ByteSpan(line, n), ByteSpan(line, n), ByteSpan(line, n));
  return 0;
}
