// What a configured port type means for the rest of the program: how a channel works it,
// whether it has a serial port, and whether it is a GSM port.
#pragma once

#include <cstdint>

namespace dh {

// The port type as a channel works it: 10 and 22 as 0, 16 as 9.
uint8_t PortKindOf(uint8_t portType);

// Message sources and the data server (14, 15, 18, 19, 21) open no serial port and have
// no baud rate.
bool PortTypeUsesNoSerialPort(int portType);

// The GSM ports: an ordinary one (9), one that also uploads by FTP (16) and one that also
// posts to the data server (20).
bool IsGsmPortType(int portType);

// Port types whose idle channel never listens for incoming calls or unasked packets: the
// GSM ports and the ports without a serial line.
bool PortTypeNeverListens(int portType);

}  // namespace dh
