// Window timers on wxTimer: one timer per (client, id), each firing on the UI thread; and
// descriptor watches beside them, as sources of the main loop the window toolkit runs.
#pragma once

#include <map>
#include <memory>

#include <wx/timer.h>

#include "platform/context.h"

namespace dh {

class WxTimerHost : public ITimerHost {
 public:
  WxTimerHost();
  ~WxTimerHost() override;
  bool SetTimer(ITimerClient* client, int id, int intervalMs) override;
  void KillTimer(ITimerClient* client, int id) override;
  bool WatchFd(ITimerClient* client, int id, int fd) override;
  void UnwatchFd(ITimerClient* client, int id) override;

  struct Watch;

 private:
  class Timer;
  std::map<std::pair<ITimerClient*, int>, std::unique_ptr<Timer>> timers_;
  std::map<std::pair<ITimerClient*, int>, Watch*> watches_;
};

}  // namespace dh
