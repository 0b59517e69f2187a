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

}  // namespace dh
