// What the benchmarks that time the window thread share: a port of one kind that shows
// nothing (it counts the events it reports and the texts it shows), and the processor
// time of the calling thread.
#pragma once

#include <time.h>

#include <string>

#include "shell/inert_channel.h"

namespace dh::bench {

class QuietChannel : public CInertChannel {
 public:
  explicit QuietChannel(int portType, int slot = 0) : CInertChannel(Settings(portType, slot)) {}
  void ReportEvent(int code, float, int32_t, int, bool) override { events += code != 0; }
  void ShowStatusText(const std::string&) override { ++texts; }
  int events = 0;
  long texts = 0;

 private:
  static CommsChannelSettings Settings(int portType, int slot) {
    CommsChannelSettings s;
    s.portSlot = slot;
    s.portType = portType;
    return s;
  }
};

// Seconds of processor time the calling thread has used.
inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace dh::bench
