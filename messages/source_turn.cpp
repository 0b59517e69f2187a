#include "messages/source_turn.h"

#include <deque>
#include <mutex>
#include <utility>

#include "comms/channel_surface.h"
#include "comms/port_status_table.h"
#include "platform/context.h"
#include "platform/textformat.h"

namespace dh {
namespace {

struct Waiter {
  std::weak_ptr<const bool> alive;  // the port's; gone with it
  ICommsChannel* channel = nullptr;
  MessageSource source = MessageSource::kSmsFetch;
  std::function<void(SourceTurn)> start;
  // Where the waiter's start is posted when its turn comes: its own window loop.
  std::weak_ptr<PostedQueue> loop;
};

// The installation's one turn. A hold can go on a thread beside the window thread (the last
// copy of a cut run's outcome may be dropped there), so the state is guarded; every start
// runs on the window thread, from the loop.
struct Turn {
  std::mutex mutex;
  const SourceTurnHold* holder = nullptr;
  std::string holderName;  // as the holder's port panel is named
  MessageSource holderSource = MessageSource::kSmsFetch;
  std::deque<Waiter> waiting;
  bool startPosted = false;
};

Turn& TheTurn() {
  // Never destroyed: a hold let go of while the process exits may still pass it on.
  static Turn* turn = new Turn;
  return *turn;
}

void StartNext();
std::string PanelName(const ICommsChannel& channel);

// With the lock held: the next waiter's start goes to its loop, once.
void PostStartLocked(Turn& t) {
  if (t.startPosted || t.holder || t.waiting.empty()) return;
  while (!t.waiting.empty()) {
    if (auto loop = t.waiting.front().loop.lock()) {
      t.startPosted = true;
      loop->Push([] { StartNext(); });
      return;
    }
    t.waiting.pop_front();  // its program's loop has gone (a test's context)
  }
}

void StartNext() {
  Turn& t = TheTurn();
  std::deque<Waiter> gone;
  Waiter next;
  SourceTurn hold;
  std::vector<std::pair<ICommsChannel*, std::string>> told;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.startPosted = false;
    if (t.holder) return;
    while (!t.waiting.empty() && t.waiting.front().alive.expired()) {
      gone.push_back(std::move(t.waiting.front()));
      t.waiting.pop_front();
    }
    if (t.waiting.empty()) return;
    next = std::move(t.waiting.front());
    t.waiting.pop_front();
    hold = std::make_shared<SourceTurnHold>();
    t.holder = hold.get();
    t.holderName = PanelName(*next.channel);
    t.holderSource = next.source;
    for (const Waiter& w : t.waiting)
      if (!w.alive.expired()) told.emplace_back(w.channel, SourceWaitText(t.holderName, t.holderSource));
  }
  for (auto& [channel, text] : told) channel->ShowStatusText(text);
  next.start(std::move(hold));
}

std::string PanelName(const ICommsChannel& channel) {
  return PortLabelFor(channel.ConfiguredPortType(), channel.PortSlot(), "").name;
}

const char* SourceName(MessageSource s) {
  switch (s) {
    case MessageSource::kSmsFetch: return "SMS files from its FTP site";
    case MessageSource::kGprsFetch: return "GPRS files from its FTP site";
    case MessageSource::kFolderImport: return "the import of its message folder";
    case MessageSource::kServerFetch: return "messages from the data server";
    case MessageSource::kUpload: return "the upload of messages to the FTP sites";
    case MessageSource::kPost: return "the post of messages";
  }
  return "a message source";
}

}  // namespace

SourceTurnHold::~SourceTurnHold() { Pass(); }

void SourceTurnHold::Pass() {
  if (std::exchange(passed_, true)) return;
  Turn& t = TheTurn();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.holder != this) return;
  t.holder = nullptr;
  t.holderName.clear();
  PostStartLocked(t);
}

std::string SourceWaitText(const std::string& holderName, MessageSource holder) {
  return StrPrintf("Waiting for %s: %s", holderName.c_str(), SourceName(holder));
}

void TakeSourceTurn(ICommsChannel& channel, MessageSource source, std::function<void(SourceTurn)> start) {
  Turn& t = TheTurn();
  SourceTurn hold;
  std::string waitText;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    // Free, and nobody asked before: this run goes at once, as it always did.
    if (!t.holder && t.waiting.empty()) {
      hold = std::make_shared<SourceTurnHold>();
      t.holder = hold.get();
      t.holderName = PanelName(channel);
      t.holderSource = source;
    } else {
      t.waiting.push_back(
          Waiter{channel.MessageState().alive, &channel, source, std::move(start), std::weak_ptr<PostedQueue>(Ctx().posted)});
      if (t.holder) waitText = SourceWaitText(t.holderName, t.holderSource);
      PostStartLocked(t);
    }
  }
  if (hold) return start(std::move(hold));
  if (!waitText.empty()) channel.ShowStatusText(waitText);
}

void TakeSourceTurn(ICommsChannel& channel, MessageSource source, MessageSteps::StepDone done, SourceBody body) {
  // Only an Abort given while it waits counts (the source takes back one given before).
  const bool waits = SourceTurnHeld() || SourcesWaiting() > 0;
  if (waits) channel.SetStopRequest(0);
  TakeSourceTurn(channel, source, [&channel, waits, done = std::move(done), body = std::move(body)](SourceTurn turn) mutable {
    // The operator's Abort while the port waited ends its run before it starts (the source
    // itself would take the request back as it starts).
    if (waits && channel.StopRequest() != 0) {
      channel.SetStopRequest(0);
      turn->Pass();
      if (done) done();
      return;
    }
    body(channel, [turn = std::move(turn), done = std::move(done)]() {
      turn->Pass();
      if (done) done();
    });
  });
}

bool SourceTurnHeld() {
  Turn& t = TheTurn();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.holder != nullptr;
}

size_t SourcesWaiting() {
  Turn& t = TheTurn();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.waiting.size();
}

}  // namespace dh
