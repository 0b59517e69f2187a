// What a logger keeps of the set-up the base station writes to it, and the
// set-up it gives back when asked.
//
// The set-up arrives three ways: as 'Z' items in Intel-HEX records (entries
// and texts 9, power window 11, clock 10), as the items of a 'W' frame
// ('c' entries, texts and windows; 'd' clock; 1 date; the set-up items 9, 13,
// 16, 17, 28, 31, 35, 64, 'A', 'D', 'e'), or as a 6-byte date written at
// address 90 after "VOK10w" / "VOK20w". Read back it is 238 bytes (most
// models) or 200 bytes (the frame loggers 60, 65, 10 and 62).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include "tools/sim_logger/sim_logger.h"

namespace dh::simlog {

struct PacketSetup {
  std::array<uint8_t, 96> entries {};   // 24 four-byte entries
  std::array<uint8_t, 128> texts {};    // four 32-byte texts
  std::array<uint8_t, 6> window {};     // power window 0: flag, 0, start m, h, end m, h
  // The frame loggers' eight windows: start minute, start hour, length in minutes (16-bit).
  std::array<std::array<uint8_t, 4>, 8> frameWindows {};
  std::array<uint8_t, 3> clock {};      // second, minute, hour last set
  std::array<uint8_t, 6> date {};       // second, minute, hour, day, month, year as sent
  // Set-up items by code and, for the per-channel ones ('A', 64, 'D', 'e'), their first byte.
  std::map<std::pair<uint8_t, uint8_t>, Bytes> items;
  int entryWrites = 0, windowWrites = 0, clockWrites = 0, dateWrites = 0, frameWrites = 0, itemFrames = 0;
};

// Takes one 'Z' item (9 entries and texts, 10 clock, 11 power window 0).
void TakeSetupItem(PacketSetup& s, const Bytes& item);

// Takes the items of a 'W' frame's data, up to its '_' padding. False when an
// item is unknown or cut short; the items before it are kept.
bool TakeFrameItems(PacketSetup& s, const Bytes& data);

// The read-back replies.
Bytes SetupReply238(const PacketSetup& s);
Bytes SetupReply200(const PacketSetup& s);

}  // namespace dh::simlog
