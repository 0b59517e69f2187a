// The termios settings a serial port is given, apart so that they can be checked on
// their own: a pseudo-terminal keeps only some of them (it always reads as 8 bits, no
// parity).
#pragma once

#include <termios.h>

namespace dh {

// Raw mode, receiver on, modem lines ignored, one stop bit, data bits and parity by frame
// type (parity checked on input when there is parity), no flow control of either kind,
// reads that return at once. The speed is left to the caller.
void MakeLineSettings(struct termios& t, int frameType);

// The modem-line request that raises or drops DTR. Only DTR: a modem hangs up on DTR,
// and RTS stays up through the drop.
struct ModemLineChange {
  unsigned long request;  // TIOCMBIS or TIOCMBIC
  int bits;
};
ModemLineChange DtrChange(bool on);

}  // namespace dh
