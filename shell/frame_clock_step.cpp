// A step of the computer's clock seen by the tick: the schedule follows the wall clock, so
// a clock set back would leave every logger waiting for as long as the step.
#include <cstdlib>

#include "core/config.h"
#include "shell/main_frame.h"

namespace dh {

int64_t CMainFrame::FollowClockStep() {
  const int64_t utc = Ctx().UtcNow();
  const int64_t boot = Ctx().BootMs();
  const int64_t lastUtc = sched_.lastTickUtc, lastBoot = sched_.lastTickBootMs;
  sched_.lastTickUtc = utc;
  sched_.lastTickBootMs = boot;
  if (lastUtc < 0 || runMode_.mode == kRunRemoteViewer) return 0;
  // The boot clock runs on through a suspend as the wall clock does: only a step of the
  // wall clock itself (an operator, a time service that steps) makes the two part.
  const int64_t apartMs = (utc - lastUtc) * 1000 - (boot - lastBoot);
  if (std::llabs(apartMs) < kClockStepMs) return 0;
  // In whole seconds toward zero: the wall clock is read in whole seconds, and a due time
  // moved a second too far back would come before its slot, and the slot be called again.
  const int64_t step = apartMs / 1000;
  if (step > 0) return step;
  // Set back: what was due in a minute is due in a minute still.
  const int64_t now = Config().GetTimeStamp(nullptr);
  if (callList_) {
    callList_->MoveDueTimes(step);
    callList_->MoveComeBaseTimes(step, now - step, now);
    // Only the instance that calls keeps the schedule-state files (its partner's copies
    // are in the mirror): a standby that wrote them would put its schedule over the
    // active one's. A standby reads them again when it takes over.
    if (run_.calling == kCallingActive || !partnerStatus_) {
      for (const auto& e : callList_->MainList())
        if (e->JobType == kJobLoggerCall) sched_.movedStatesToSave.push_back(e->LoggerId);
    }
  }
  // The wall-clock marks of the tick's other work move with it.
  if (sched_.lastReload > 0) sched_.lastReload += step;
  if (sched_.standbyWaitUntil >= 0) sched_.standbyWaitUntil += step;
  if (sched_.nextHour > now + 3600) sched_.nextHour = (now / 3600 + 1) * 3600;
  return step;
}

void CMainFrame::SaveMovedStates() {
  if (sched_.movedStatesToSave.empty()) return;
  // Dropped to standby meanwhile: the files are the partner's to keep now.
  if (!callList_ || (run_.calling != kCallingActive && partnerStatus_)) {
    sched_.movedStatesToSave.clear();
    return;
  }
  // A large list is written over several ticks, so that the tick and failover run between.
  const int64_t until = Ctx().SteadyMs() + kMovedStatesSliceMs;
  size_t done = 0;
  auto& ids = sched_.movedStatesToSave;
  while (done < ids.size() && (done == 0 || Ctx().SteadyMs() < until)) {
    // An entry gone from the list meanwhile (a reload) has nothing to write.
    if (const CallEntry* e = CCallList::FindEntryById(callList_->MainList(), ids[done]))
      callList_->WriteCallState(*e);
    ++done;
  }
  ids.erase(ids.begin(), ids.begin() + long(done));
}

}  // namespace dh
