// A stop asked of the whole program: a service manager's SIGTERM, a lost terminal's SIGHUP,
// the desktop's log-off. The program closes through its main loop, which a transfer on the
// window thread holds until it ends; the transfers look at this and end within a second,
// so the close follows at once instead of when the transfer's own limits run out.
#pragma once

#include <initializer_list>

namespace dh {

bool ProgramStopRequested();
// Safe to call from a signal handler.
void RequestProgramStop();
void ClearProgramStopForTesting();

// Notes a stop the moment one of these signals arrives, in the signal handler itself, and
// then hands the signal on to the handler that was installed before (the main loop's,
// which closes the program in order). Call after that handler is in place.
void NoteStopSignalsAtOnce(std::initializer_list<int> signals);

}  // namespace dh
