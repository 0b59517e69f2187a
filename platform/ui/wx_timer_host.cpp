#include "platform/ui/wx_timer_host.h"
#include "platform/unattended.h"

#include <glib-unix.h>
#include <glib.h>
#include <wx/app.h>

namespace dh {

class WxTimerHost::Timer : public wxTimer {
 public:
  Timer(ITimerClient* client, int id) : client_(client), id_(id) {}
  void Notify() override {
    const ScopedUnattendedWork unattended;
    const HandlerScope handler(Ctx());
    client_->OnTimer(id_);
  }

 private:
  ITimerClient* client_;
  int id_;
};

// A unix descriptor source of the default main context (the one the toolkit's loop and
// its modal loops run). The source owns the watch: it is freed when the source is.
struct WxTimerHost::Watch {
  ITimerClient* client;
  int id;
  GSource* source = nullptr;
};

namespace {

gboolean OnWatchReady(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
  auto* w = static_cast<WxTimerHost::Watch*>(data);
  const ScopedUnattendedWork unattended;
  const HandlerScope handler(Ctx());
  w->client->OnReadable(w->id);  // may unwatch, and so destroy the source: GLib holds it meanwhile
  return G_SOURCE_CONTINUE;
}

void FreeWatch(gpointer data) { delete static_cast<WxTimerHost::Watch*>(data); }

}  // namespace

WxTimerHost::WxTimerHost() = default;

WxTimerHost::~WxTimerHost() {
  for (auto& t : timers_) t.second->Stop();
  while (!watches_.empty()) UnwatchFd(watches_.begin()->first.first, watches_.begin()->first.second);
}

bool WxTimerHost::WatchFd(ITimerClient* client, int id, int fd) {
  if (!client || fd < 0) return false;
  UnwatchFd(client, id);
  auto* w = new Watch{client, id};
  w->source = g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(w->source, G_SOURCE_FUNC(OnWatchReady), w, FreeWatch);
  if (g_source_attach(w->source, nullptr) == 0) {
    g_source_unref(w->source);  // frees w
    return false;
  }
  watches_[{client, id}] = w;
  return true;
}

void WxTimerHost::UnwatchFd(ITimerClient* client, int id) {
  auto it = watches_.find({client, id});
  if (it == watches_.end()) return;
  GSource* source = it->second->source;
  watches_.erase(it);
  g_source_destroy(source);
  g_source_unref(source);  // the watch goes with the last reference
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
