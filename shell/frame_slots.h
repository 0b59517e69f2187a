// The small reads the main frame's files share: the configured port slots, the ready test
// of a channel and the idle line of a port panel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comms/channel_surface.h"
#include "comms/port_types.h"
#include "core/config.h"
#include "core/logger_types.h"

namespace dh::frameslots {

// The idle line of a port panel: an empty status line with this image and this text.
constexpr int kIdleStatusImage = 56;
constexpr int kListenStatusImage = 57;
constexpr int kIdleActivityText = 810;
constexpr int kListenActivityText = 822;

inline const ConfigRecord& Rec() { return Config().GetRecord(); }

// The port table: 3 bytes a slot (enabled, baud code, port type).
inline size_t SlotField(int slot, size_t field) { return cfg::kPortTable + 3 * size_t(slot) + field; }
inline bool SlotEnabled(int slot) { return Rec().U8(SlotField(slot, 0)) == 1; }
inline uint8_t SlotBaudCode(int slot) { return Rec().U8(SlotField(slot, 1)); }
inline uint8_t SlotPortType(int slot) { return Rec().U8(SlotField(slot, 2)); }
// The configured baud rate of a slot; 0 for a port type without a serial port.
inline int SlotBaudRate(int slot) {
  return PortTypeUsesNoSerialPort(SlotPortType(slot)) ? 0 : BaudCodeToRate(SlotBaudCode(slot));
}

// A GSM port of the older kind (type 10) works as an ordinary GSM port (9) for the whole
// run; the configuration file is not rewritten for it. Every configuration the frame holds
// or compares with goes through this.
inline void TreatOlderGsmPortsAsCurrent(ConfigRecord& r) {
  for (int s = 0; s < cfg::kPortSlots; ++s) {
    const size_t at = cfg::kPortTable + 3 * size_t(s);
    if (r.U8(at) == 1 && r.U8(at + 2) == 10) r.SetU8(at + 2, 9);
  }
}

// The slot's entry of the modem table.
inline size_t ModemEntry(int slot) { return cfg::kModemTable + cfg::kModemEntrySize * size_t(slot); }

inline bool IsReady(const ICommsChannel* c) { return c && c->GetChannelState() == kChannelReady; }

}  // namespace dh::frameslots
