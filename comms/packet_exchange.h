// What a channel keeps while it talks with a packet-family logger: the record assembly of
// its incoming packets, the packet being answered, the prepared answer, and on a call
// that the station started, where it stands in the logger's channels and files.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "comms/hex_packet_receiver.h"
#include "comms/packet_blocks.h"

namespace dh {

struct PacketExchange {
  CHexPacketAssembler assembler;
  // The packet being answered: its data bytes, letter first, and their count.
  std::array<uint8_t, CHexPacketAssembler::kPacketDataSize> packet{};
  int packetCount = 0;
  // The answer prepared for the one-code script: a status block or samples.
  Block statusBlock;
  uint8_t statusChannel = 0;  // channel (1-based) of the status block answered last
  std::vector<int16_t> samples;
  uint32_t sampleStart = 0;   // in bytes
  // The station's own walk through a logger's channels and files.
  int lastCheck = 0;          // of the status check: 0 go on, 254 mismatch, 255 nothing
  uint32_t samplesHeld = 0;
  uint32_t bytesRequested = 0;
  int32_t samplesToBe = 0;
  ChannelStatus loggerStatus;
  // The logger's status block as received (28 bytes for A, 32 for B): the record the
  // channel's header is written from.
  std::vector<uint8_t> statusRecord;
};

}  // namespace dh
