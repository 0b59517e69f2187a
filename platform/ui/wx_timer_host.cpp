#include "platform/ui/wx_timer_host.h"

#include <wx/app.h>

namespace dh {

class WxTimerHost::Timer : public wxTimer {
 public:
  Timer(ITimerClient* client, int id) : client_(client), id_(id) {}
  void Notify() override { client_->OnTimer(id_); }

 private:
  ITimerClient* client_;
  int id_;
};

WxTimerHost::WxTimerHost() = default;

WxTimerHost::~WxTimerHost() {
  for (auto& t : timers_) t.second->Stop();
}

bool WxTimerHost::SetTimer(ITimerClient* client, int id, int intervalMs) {
  if (!client || intervalMs <= 0) return false;
  auto& slot = timers_[{client, id}];
  if (!slot) slot = std::make_unique<Timer>(client, id);
  slot->Stop();
  if (!slot->Start(intervalMs, wxTIMER_CONTINUOUS)) {
    timers_.erase({client, id});
    return false;
  }
  return true;
}

void WxTimerHost::KillTimer(ITimerClient* client, int id) {
  auto it = timers_.find({client, id});
  if (it == timers_.end()) return;
  // A timer may be killed from its own notification: stop it now, free it later.
  it->second->Stop();
  wxTimer* t = it->second.release();
  timers_.erase(it);
  if (wxTheApp)
    wxTheApp->CallAfter([t] { delete t; });
  else
    delete t;
}

}  // namespace dh
