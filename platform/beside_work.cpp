#include "platform/beside_work.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/stop_request.h"

namespace dh {
namespace {

// Every piece of work running now, for the program's close.
struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  std::set<BesideStop*> running;
};
Registry& TheRegistry() {
  // Never destroyed: a piece of work may still end while the process exits.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

bool BesideStop::Requested() const { return stop_.load() || ProgramStopRequested(); }

BesideWork::~BesideWork() {
  if (!state_) return;
  state_->stop.Request();
  state_->busy = false;  // its outcome, should it still come, is dropped
}

bool BesideWork::StartRaw(std::function<void(const BesideStop&)> work, std::function<void()> done) {
  if (Busy()) return false;
  auto state = std::make_shared<State>();
  state->busy = true;
  std::weak_ptr<State> weak = state;
  std::shared_ptr<PostedQueue> queue = Ctx().posted;
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.running.insert(&state->stop);
  }
  auto finished = [&registry, stop = &state->stop] {
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.running.erase(stop);
    registry.ended.notify_all();
  };
  // What the work holds (its own captures, and the outcome's until it is posted) goes before
  // the work counts as ended: the program's close waits for that, and may then run its exit
  // handlers under anything they still hold. The state outlives the count: a StopAll
  // meanwhile still reaches its flag.
  struct Held {
    std::function<void(const BesideStop&)> work;
    std::function<void()> done;
    std::shared_ptr<PostedQueue> queue;
  };
  auto held = std::make_unique<Held>(Held{std::move(work), std::move(done), std::move(queue)});
  try {
    std::thread([state, held = std::move(held), weak, finished]() mutable {
      held->work(state->stop);
      held->work = nullptr;
      held->queue->Push([weak, done = std::move(held->done)] {
        const auto s = weak.lock();
        // Gone, or started again: nobody waits for this outcome any more.
        if (!s || !s->busy) return;
        s->busy = false;
        done();
      });
      held.reset();
      finished();
    }).detach();
  } catch (const std::system_error&) {
    finished();
    return false;
  }
  state_ = std::move(state);
  return true;
}

int BesideWork::Running() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return int(registry.running.size());
}

bool BesideWork::WaitForAll(int64_t ms) {
  Registry& registry = TheRegistry();
  std::unique_lock<std::mutex> lock(registry.mutex);
  return registry.ended.wait_for(lock, std::chrono::milliseconds(ms), [&] { return registry.running.empty(); });
}

void BesideWork::StopAll() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (BesideStop* stop : registry.running) stop->Request();
}

}  // namespace dh
