/*
 * Sorts port type numbers by fixed lists and keeps no state; a number on none of them is its own
 * kind.
 */
#include "comms/port_types.h"

namespace dh {

uint8_t PortKindOf(uint8_t portType) {
  if (portType == 10 || portType == 22) return 0;
  if (portType == 16) return 9;
  return portType;
}

bool PortTypeUsesNoSerialPort(int t) { return t == 14 || t == 15 || t == 18 || t == 19 || t == 21; }

bool IsGsmPortType(int t) { return t == 9 || t == 16 || t == 20; }

bool PortTypeNeverListens(int t) { return IsGsmPortType(t) || PortTypeUsesNoSerialPort(t); }

}  // namespace dh
