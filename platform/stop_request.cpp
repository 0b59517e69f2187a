#include "platform/stop_request.h"

#include <signal.h>

#include <atomic>

namespace dh {
namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and set from a signal handler");

// The handlers found before ours, by signal number.
struct sigaction g_previous[NSIG];

void NoteAndPass(int signal, siginfo_t* info, void* context) {
  g_stop.store(true);
  const struct sigaction& before = g_previous[signal];
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction) before.sa_sigaction(signal, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler) {
    before.sa_handler(signal);
  }
}

}  // namespace

bool ProgramStopRequested() { return g_stop.load(); }
void RequestProgramStop() { g_stop.store(true); }
void ClearProgramStopForTesting() { g_stop.store(false); }

void NoteStopSignalsAtOnce(std::initializer_list<int> signals) {
  for (int signal : signals) {
    if (signal <= 0 || signal >= NSIG) continue;
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) != 0) continue;
    // A signal that would end the program at once (no handler yet) needs no note.
    if (!(before.sa_flags & SA_SIGINFO) && (before.sa_handler == SIG_DFL || before.sa_handler == SIG_IGN)) continue;
    g_previous[signal] = before;
    struct sigaction ours = before;
    ours.sa_flags |= SA_SIGINFO;
    ours.sa_sigaction = NoteAndPass;
    ::sigaction(signal, &ours, nullptr);
  }
}

}  // namespace dh
