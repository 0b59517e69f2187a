// The far end of a benchmark's pseudo-terminal: writes text at a set rate, as a line of that
// speed would bring it, lingers so the reader can drain the tail, and ends the process.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace dh::bench {

[[noreturn]] inline void SendPacedAndExit(int master, const std::string& text, double bytesPerSecond,
                                          useconds_t lingerUs) {
  const auto start = std::chrono::steady_clock::now();
  size_t sent = 0;
  while (sent < text.size()) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t due = std::min(text.size(), size_t(s * bytesPerSecond));
    if (due > sent) {
      const ssize_t w = write(master, text.data() + sent, due - sent);
      if (w > 0) sent += size_t(w);
    }
    usleep(2000);
  }
  usleep(lingerUs);
  _exit(0);
}

}  // namespace dh::bench
