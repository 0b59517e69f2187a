// The set-up a logger keeps (see setup_keeper.h).
#include "tools/sim_logger/core/setup_keeper.h"

#include <algorithm>

namespace dh::simlog {

namespace {

// Data bytes after the code byte of each frame item; -1 for a code we do not know.
int ItemLength(uint8_t code) {
  switch (code) {
    case 1: return 6;      // date: second, minute, hour, day, month, year
    case 9: return 16;
    case 13: return 128;
    case 16: case 17: return 6;
    case 28: return 0;
    case 31: return 3;
    case 35: return 1;
    case 64: return 2;     // channel, byte
    case 'A': return 4;    // channel, bits, 0, 0
    case 'D': return 3;    // channel, bits, byte
    case 'c': return 192;  // entries, texts and windows
    case 'd': return 9;    // clock: 0, "0000", second, minute, hour, 0
    case 'e': return 17;   // index, 0, 8, value (16-bit), 12 more
    default: return -1;
  }
}

bool PerChannel(uint8_t code) { return code == 'A' || code == 64 || code == 'D' || code == 'e'; }

// Window 0 kept both ways: as flag and end time, and as start and length.
void WindowFromTimes(PacketSetup& s) {
  const auto& w = s.window;
  int minutes = (w[5] - w[3]) * 60 + w[4] - w[2];
  if (minutes < 0) minutes += 1440;
  if (w[0] != 1) minutes = 0;
  s.frameWindows[0] = {w[2], w[3], static_cast<uint8_t>(minutes), static_cast<uint8_t>(minutes >> 8)};
}

void WindowFromLength(PacketSetup& s) {
  const auto& f = s.frameWindows[0];
  const int minutes = f[2] | (f[3] << 8);
  const int end = f[1] * 60 + f[0] + minutes;
  s.window = {static_cast<uint8_t>(minutes > 0 ? 1 : 0), 0, f[0], f[1], static_cast<uint8_t>(end % 60),
              static_cast<uint8_t>(end / 60 % 24)};
}

}  // namespace

void TakeSetupItem(PacketSetup& s, const Bytes& d) {
  if (d.empty()) return;
  switch (d[0]) {
    case 9:  // entries and texts
      if (d.size() >= 226) {
        std::copy(d.begin() + 2, d.begin() + 98, s.entries.begin());
        std::copy(d.begin() + 98, d.begin() + 226, s.texts.begin());
        ++s.entryWrites;
      }
      break;
    case 11:  // power window 0: 11, 0, flag, 0, start m, h, end m, h
      if (d.size() >= 8) {
        s.window = {d[2], d[3], d[4], d[5], d[6], d[7]};
        WindowFromTimes(s);
        ++s.windowWrites;
      }
      break;
    case 10:  // clock: 10, 0, '0' x 4, second, minute, hour, 0
      if (d.size() >= 9) {
        s.clock = {d[6], d[7], d[8]};
        ++s.clockWrites;
      }
      break;
    default:
      break;
  }
}

bool TakeFrameItems(PacketSetup& s, const Bytes& data) {
  bool setupItems = false;
  size_t at = 0;
  bool whole = true;
  while (at < data.size() && data[at] != '_') {
    const uint8_t code = data[at];
    const int n = ItemLength(code);
    if (n < 0 || at + 1 + static_cast<size_t>(n) > data.size()) {
      whole = false;
      break;
    }
    const Bytes item(data.begin() + static_cast<long>(at + 1), data.begin() + static_cast<long>(at + 1 + n));
    at += 1 + static_cast<size_t>(n);
    switch (code) {
      case 'c':
        std::copy(item.begin(), item.begin() + 32, s.entries.begin());
        std::copy(item.begin() + 32, item.begin() + 160, s.texts.begin());
        for (size_t w = 0; w < 8; ++w) std::copy_n(item.begin() + 160 + 4 * static_cast<long>(w), 4, s.frameWindows[w].begin());
        WindowFromLength(s);
        ++s.frameWrites;
        break;
      case 'd':
        s.clock = {item[5], item[6], item[7]};
        ++s.clockWrites;
        break;
      case 1:
        std::copy(item.begin(), item.end(), s.date.begin());
        ++s.dateWrites;
        break;
      default:
        s.items[{code, PerChannel(code) ? item[0] : uint8_t(0)}] = item;
        setupItems = true;
        break;
    }
  }
  if (setupItems) ++s.itemFrames;
  return whole;
}

Bytes SetupReply238(const PacketSetup& s) {
  Bytes r(238, 0);
  std::copy(s.entries.begin(), s.entries.end(), r.begin() + 8);
  std::copy(s.texts.begin(), s.texts.end(), r.begin() + 104);
  std::copy(s.window.begin(), s.window.end(), r.begin() + 232);
  return r;
}

Bytes SetupReply200(const PacketSetup& s) {
  // The 193-byte frame as the logger keeps it, after 7 bytes of its own: 'c', the eight
  // entries at 8, the four texts at 40 (dial lines: the number follows "ATD" at 43), the
  // eight windows at 168.
  Bytes r(200, 0);
  r[7] = 'c';
  std::copy_n(s.entries.begin(), 32, r.begin() + 8);
  std::copy(s.texts.begin(), s.texts.end(), r.begin() + 40);
  for (size_t w = 0; w < 8; ++w) std::copy(s.frameWindows[w].begin(), s.frameWindows[w].end(), r.begin() + 168 + 4 * static_cast<long>(w));
  return r;
}

}  // namespace dh::simlog
