// The scheduler pass: which channel holds which call-list entry, when held entries start,
// when ended calls are collected, and the hourly and remote reloads around it.
#include <algorithm>
#include <ctime>

#include "core/config.h"
#include "core/datetime.h"
#include "core/language_text.h"
#include "core/logger_types.h"
#include "platform/textformat.h"
#include "shell/frame_slots.h"
#include "shell/main_frame.h"

namespace dh {

using namespace frameslots;

namespace {

// One channel in any of these states keeps a pass out of its idle branch. kCallAssigned is absent
// on purpose of the test: a channel that merely holds an entry still counts as idle.
constexpr int kBusyOrEnded[] = {kCallInProgress, kCallPacketBusy, kCallEnded, kCallCollecting};

// A folder or data-server import runs inside the collection of its port (call state 4),
// looking for the stop request between messages.
bool IsStoppableImport(const ICommsChannel* c) {
  return (c->PortKind() == 21 || c->PortKind() == 19) && c->GetCallState() == kCallCollecting;
}

}  // namespace

// Port types 1 and 13 follow the direct-calling switch alone, even while calling is not active.
// The other types need active calling and a CallInClass other than 1 and 3. ScheduledCalling 0
// rules a logger out in both cases.
bool CMainFrame::LoggerCallAllowed(const CallEntry& e) const {
  if (e.ScheduledCalling == 0) return false;
  const bool direct = e.PortType == 1 || e.PortType == 13;
  if (run_.calling == kCallingActive && !direct && e.CallInClass != 1 && e.CallInClass != 3) return true;
  return run_.directCalling == 1 && direct;
}

// Compares addresses, not contents: channels point at entries that the call list owns.
bool CMainFrame::IsHeldByAChannel(const CallEntry& e) const {
  for (const ICommsChannel* c : channelPtrs_)
    if (c && c->GetCurrentCall() == &e) return true;
  return false;
}

void CMainFrame::ShowIdleLine(int slot) {
  if (IPortPanel* p = Panel(slot)) {
    p->SetStatusLine("", kIdleStatusImage);
    p->SetActivityText(Txt(kIdleActivityText));
  }
}

// Only the channel's side is cleared. The entry stays in its list, so AssignDueEntries can place
// it again on this or another port.
void CMainFrame::ReleaseHeldEntry(int slot) {
  ICommsChannel* c = Channel(slot);
  if (!c) return;
  c->SetCallState(kCallNone);
  c->SetCurrentCall(nullptr);
  ShowIdleLine(slot);
}

// One pass surveys the channels, does the idle work if no call is running or waiting for
// collection, starts held entries, then collects ended calls. It returns 1 only when the day
// changed and the channels are idle, and then it leaves before assigning or starting anything;
// otherwise it returns 0.
int CMainFrame::RunSchedulerPass(bool dayChanged) {
  ++sched_.passes;
  const int64_t now = Now();
  bool assigned = false, busy = false, ended = false, allIdle = true;
  for (int s = 0; s < kSlots; ++s) {
    ICommsChannel* c = channelPtrs_[size_t(s)];
    if (!IsReady(c)) continue;
    // ListenOnIdlePorts sets this flag, so the listening text appears one pass later. In an idle
    // pass ShowNextCall runs after this block and writes over it for a port that holds an entry.
    if (sched_.panelRefresh[size_t(s)]) {
      sched_.panelRefresh[size_t(s)] = false;
      if (IPortPanel* p = panels_[size_t(s)]) {
        const int kind = c->PortKind();
        if (!PortTypeUsesNoSerialPort(kind)) {
          bool listening = true;
          if (kind == 0 || kind == 17) listening = run_.answerIncoming == 1;
          if (kind == 11 || kind == 12 || kind == 13) listening = false;
          p->SetStatusLine("", listening ? kListenStatusImage : kIdleStatusImage);
          p->SetActivityText(Txt(listening ? kListenActivityText : kIdleActivityText));
        }
      }
    }
    const uint8_t cs = c->GetCallState();
    if (cs == kCallAssigned) assigned = true;
    if (cs == kCallInProgress || cs == kCallPacketBusy) busy = true;
    if (cs == kCallEnded || cs == kCallCollecting) ended = true;
    if (std::find(std::begin(kBusyOrEnded), std::end(kBusyOrEnded), cs) != std::end(kBusyOrEnded)) allIdle = false;
  }

  if (allIdle) {
    for (int s = 0; s < kSlots; ++s) {
      ICommsChannel* c = channelPtrs_[size_t(s)];
      if (!IsReady(c) || c->PortKind() != 0) continue;
      // A modem with eight or more unanswered calls is taken out of use until the hour turns. It
      // comes back with a count of 6 rather than 0, so it is taken out again once the count
      // reaches 8.
      if (c->Available() && c->GetNoReplyCount() > 7) {
        MarkModemUnavailable(s);
      } else if (!c->Available() && now > sched_.nextHour) {
        RetryUnavailableModem(s);
        c->SetNoReplyCount(6);
      }
    }
    // Moved on only after the loop, so that every unavailable modem sees the same expired hour.
    // With now = 7300 the next hour is (2 + 1) * 3600 = 10800.
    if (now > sched_.nextHour) sched_.nextHour = (now / 3600 + 1) * 3600;
    if (sched_.abortAll) {
      if (callList_) callList_->FreeActiveJobs();
      sched_.abortAll = false;
    }
    // A reload has made the channels give their held entries back, so the flag from the survey
    // above no longer holds. Clearing it sends the pass into a fresh assignment instead of a start
    // with nothing held.
    if (CheckHourlyReload()) assigned = false;
    // Held entries are given back before the remote requests are loaded again, because a channel
    // may point at an entry of the list that changes.
    if (callList_ && callList_->IsRemoteQueueChanged()) {
      ResetChannelCallStates();
      callList_->LoadRemoteRequests();
      assigned = false;
    }
    if (dayChanged) return 1;
    // Entries assigned here do not start in this pass: it returns, and a later pass finds them
    // held and goes on to StartAssignedCalls.
    if (!assigned) {
      AssignDueEntries();
      ListenOnIdlePorts();
      return 0;
    }
    // Held entries stay held until they start (an idle port's listen no longer drops
    // them), so the walk runs again here: a forced call that fell due meanwhile still
    // displaces a later held entry instead of waiting for the next collection.
    AssignDueEntries();
  }
  // Held entries start only when no call is running and none waits for collection, so calls start
  // in batches. An entry assigned while others are under way waits for the whole batch to be
  // collected.
  if (assigned && !busy && !ended) {
    if (StartAssignedCalls() == 0) {
      ListenOnIdlePorts();
      return 0;
    }
    // A result of 1 means that a call was started which may already have changed its channel's
    // state, so both flags are read again and a call that has ended can be collected in this same
    // pass.
    busy = ended = false;
    for (int s = 0; s < kSlots; ++s) {
      ICommsChannel* c = channelPtrs_[size_t(s)];
      if (!IsReady(c)) continue;
      const uint8_t cs = c->GetCallState();
      if (cs == kCallInProgress || cs == kCallPacketBusy) busy = true;
      if (cs == kCallEnded || cs == kCallCollecting) ended = true;
    }
  }
  // An ended call waits here while another channel is still busy; collection runs for the batch
  // once the last one has stopped.
  if (ended && !busy) CollectFinishedCalls();
  ListenOnIdlePorts();
  return 0;
}

// Offers each entry that no channel holds to the ports. The order of the lists matters: active
// jobs come first, then remote requests, then the main list, and a free port goes to the first
// entry that fits, even one whose time is still ahead.
void CMainFrame::AssignDueEntries() {
  if (!callList_) return;
  const EntryList* lists[] = {&callList_->ActiveJobs(), &callList_->RemoteJobs(), &callList_->MainList()};
  for (const EntryList* list : lists) {
    for (const auto& owned : *list) {
      CallEntry& e = *owned;
      // An interval of zero or less is replaced by one day, in the entry itself.
      if (e.Interval <= 0) e.Interval = 86400;
      if (e.JobType == kJobLoggerCall && !LoggerCallAllowed(e)) continue;
      if (IsHeldByAChannel(e)) continue;
      // Both checks answer 1 for "go on": the first when no other channel holds the same telephone
      // number, the second when no port was chosen or ruled out yet. On 0 the entry is either
      // already placed or left for a later pass.
      if (IsDuplicateOfChannelEntry(e) == 1 && CheckDueAndPort(e) == 1) AssignEntryToChannel(e);
    }
  }
  for (int s = 0; s < kSlots; ++s) {
    ICommsChannel* c = channelPtrs_[size_t(s)];
    if (!c || !c->GetCurrentCall()) continue;
    ShowNextCall(s, *c->GetCurrentCall());
  }
}

void CMainFrame::ShowNextCall(int slot, const CallEntry& e) {
  IPortPanel* p = Panel(slot);
  if (!p) return;
  std::string time, date;
  FormatTimeHMS(e.DueTime, time);
  FormatDateForDisplay(e.DueTime, date, Rec().U8(cfg::kDateOrder));
  auto timed = [&](int text) { return FormatText(Txt(text), time, date); };
  std::string activity, status;
  // Stays in force for the message jobs below that set no image of their own.
  int image = 73;
  switch (e.JobType) {
    case 2: activity = Txt(823), status = Txt(828), image = 15; break;
    case 4:
    case 5: activity = timed(825), status = "KLT", image = 17; break;
    case 7: activity = Txt(824), status = Txt(829), image = 15; break;
    case 8:
    case 9:
    case 17:
    case 20: activity = timed(977), status = "SMS"; break;
    case 10:
    case 12: activity = timed(978), status = "SMS"; break;
    case 11: activity = timed(979), status = "SMS"; break;
    case 15: activity = timed(1084), status = "SMS"; break;
    case 16: activity = timed(1094), status = "SMS"; break;
    case 18: activity = timed(1206), status = "SMS"; break;
    case 19: activity = timed(1209), status = "Brennark", image = 153; break;
    case 21: activity = timed(1237), status = "GPRS", image = 58; break;
    default:
      activity = FormatText(Txt(826), e.LoggerId, time, date);
      status = e.LoggerId;
      image = LoggerTypeImageIndex(e.ModelCode, true);
      break;
  }
  p->SetActivityText(activity);
  p->SetStatusLine(status, image);
}

// Tells whether an entry may push others aside and is itself protected from being pushed. Overdue
// entries count as well. With now = 1000, a job 5 due at 1090 qualifies and one due at 1091 does
// not; job 11 always qualifies, and job types not named here never do.
bool CMainFrame::IsEntryDueSoon(const CallEntry& e) const {
  const int64_t now = Now();
  switch (e.JobType) {
    case 1:
    case 5:
    case 6: return e.DueTime <= now + 90;
    case 9:
    case 10:
    case 12: return e.DueTime <= now + Rec().I32(shellcfg::kMessageLead);
    case 11: return true;
    case 13:
    case 14: return e.DueTime <= now;
    default: return false;
  }
}

// Keeps one telephone number from being held by two ports; only port types 0 and 17 are compared.
// The result reads against the name: 1 means no duplicate, 0 means another channel holds the
// number. If that entry is only held and is due at 600 while this one is due at 500, this one
// takes over the channel, and the result is still 0 because nothing is left to assign.
int CMainFrame::IsDuplicateOfChannelEntry(CallEntry& e) {
  if (e.PortType != 0 && e.PortType != 17) return 1;
  int result = 1;
  for (int s = 0; s < kSlots; ++s) {
    ICommsChannel* c = channelPtrs_[size_t(s)];
    if (!c) continue;
    CallEntry* held = c->GetCurrentCall();
    if (!held || held == &e || (held->PortType != 0 && held->PortType != 17)) continue;
    if (held->TelephoneNumber != e.TelephoneNumber) continue;
    result = 0;
    // Only an entry merely held can be swapped; one in a call stays.
    if (e.DueTime < held->DueTime && c->GetCallState() == kCallAssigned) c->AssignCall(&e);
  }
  return result;
}

int CMainFrame::CheckDueAndPort(CallEntry& e) {
  // Holds -1 for "let AssignEntryToChannel search", -2 for "not in this pass", or the slot of the
  // port to use.
  int r = -1;
  if (e.PortType == 9) {
    ICommsChannel* pinned = Channel(e.PinnedPort);
    if (!pinned) {
      r = (e.JobType == 10 || e.JobType == 12) ? -1 : -2;
    } else if (!IsReady(pinned)) {
      r = -1;
    } else {
      const bool gsm = IsGsmPortType(pinned->PortKind());
      CallEntry* held = pinned->GetCurrentCall();
      // On a GSM port these jobs may compete for the place of a held entry, unless that entry is
      // due soon; then they wait for a later pass.
      if (gsm && held &&
          (e.JobType == 8 || e.JobType == 11 || e.JobType == 17 || e.JobType == 20))
        r = IsEntryDueSoon(*held) ? -2 : -1;
    }
  }
  // Jobs 10 and 12 take the first ready port of kind 9 that does not already hold a job of these
  // two types. Any other held entry there is displaced and remains in its list.
  if ((e.JobType == 10 || e.JobType == 12) && r == -1) {
    for (int s = 0; s < kSlots; ++s) {
      ICommsChannel* c = channelPtrs_[size_t(s)];
      if (!IsReady(c) || c->PortKind() != 9) continue;
      const CallEntry* held = c->GetCurrentCall();
      if (!held || (held->JobType != 10 && held->JobType != 12)) {
        r = s;
        break;
      }
    }
  }
  if (r == -2) return 0;
  if (r == -1) return 1;
  ICommsChannel* c = Channel(r);
  // Relies on the numeric order of the call states: those up to kCallAssigned have no call under
  // way. If the port is busy the entry is not assigned, and 0 still ends the search for this pass.
  if (c && c->GetCallState() <= kCallAssigned) c->AssignCall(&e);
  return 0;
}

// Takes the first free port that fits. Failing that, it looks for a held entry to displace, which
// stays in its list and can be assigned again. Returns 0 when a channel took the entry and 1 when
// it remains unassigned.
int CMainFrame::AssignEntryToChannel(CallEntry& e) {
  const bool dueSoon = IsEntryDueSoon(e);
  auto qualifies = [&](int s) {
    ICommsChannel* c = channelPtrs_[size_t(s)];
    return IsReady(c) && c->PortKind() == e.PortType && c->Available() && (e.PinnedPort < 0 || e.PinnedPort == s);
  };
  int best = -1;
  for (int s = 0; s < kSlots; ++s) {
    if (!qualifies(s)) continue;
    ICommsChannel* c = channelPtrs_[size_t(s)];
    if (c->GetCallState() == kCallNone && !c->GetCurrentCall()) {
      c->AssignCall(&e);
      return 0;
    }
    CallEntry* held = c->GetCurrentCall();
    if (!held || c->GetCallState() != kCallAssigned) continue;
    // Among the entries that may be displaced, the one due last gives way. An entry due at 500
    // that meets ports holding 700 and 900, neither due soon, takes the port of the 900 one.
    if ((e.DueTime < held->DueTime && !IsEntryDueSoon(*held)) || dueSoon) {
      if (best < 0 || held->DueTime > channelPtrs_[size_t(best)]->GetCurrentCall()->DueTime) best = s;
    }
  }
  if (best < 0 && dueSoon) {
    int16_t bar = e.Priority;
    for (int s = 0; s < kSlots; ++s) {
      if (!qualifies(s)) continue;
      ICommsChannel* c = channelPtrs_[size_t(s)];
      CallEntry* held = c->GetCurrentCall();
      if (!held || c->GetCallState() != kCallAssigned || !IsEntryDueSoon(*held)) continue;
      if (held->Priority < bar) {
        best = s;
        bar = held->Priority;
      }
    }
  }
  // A pinned entry goes to its own port whatever type that port works as (a GSM port of
  // type 20 runs the job-20 entry of port type 9), but only when the port could run it: a
  // closed or busy port would keep it where no pass starts or collects it.
  const int chosen = e.PinnedPort >= 0 ? e.PinnedPort : best;
  ICommsChannel* c = Channel(chosen);
  if (!IsReady(c) || c->GetCallState() > kCallAssigned) return 1;
  c->AssignCall(&e);
  return 0;
}

// Tries every held entry in slot order. The result is 1 when at least one entry got past
// StartDueCall on a port without a serial line or for model code 64, which makes the pass read the
// channel states again.
int CMainFrame::StartAssignedCalls() {
  int result = 0;
  const int64_t now = Now();
  for (int s = 0; s < kSlots; ++s) {
    ICommsChannel* c = channelPtrs_[size_t(s)];
    if (!IsReady(c) || c->GetCallState() != kCallAssigned || !c->GetCurrentCall()) continue;
    CallEntry* e = c->GetCurrentCall();
    // A logger call held from before a drop to standby, or a change of the calling
    // switch, goes back instead of starting.
    if (e->JobType == kJobLoggerCall && !LoggerCallAllowed(*e)) {
      ReleaseHeldEntry(s);
      continue;
    }
    const uint8_t r = c->StartDueCall(now, run_.updateLoggerTime);
    // 255 is the failed start. An outstation job gets its next due time before the error is
    // recorded, and its channel is released only if the list removed the job; other jobs go
    // through RescheduleAfterFailure and always leave the channel.
    if (r == 255) {
      if (e->JobType == kJobOutstationCall || e->JobType == kJobOutstationCallNow) {
        e->DueTime = int32_t(CCallList::NextOutstationTime(*e, now, sched_.midnight));
        e->ResultCode = 75;
        AddErrorCounted(*e, s);
        if (callList_ && callList_->RemoveJob(e, false, -1)) {
          c->SetCallState(kCallNone);
          c->SetCurrentCall(nullptr);
        }
      } else {
        e->ResultCode = 78;
        // Copied first because the entry may no longer exist after the rescheduling; from there on
        // e may be compared as a pointer but not read until the current call is known to be e.
        const uint8_t job = e->JobType;
        RescheduleAfterFailure(s);
        RedrawPending();
        // Jobs 2 and 7 may have been removed (and freed) by the rescheduling already.
        if (job != kJobHandheldTransfer && job != kJobRadioLinkTransfer && c->GetCurrentCall() == e && callList_)
          callList_->RemoveJob(e, false, -1);
        // Cleared whatever the rescheduling did, so the channel keeps no pointer to an entry that
        // may have been freed.
        c->SetCallState(kCallNone);
        c->SetCurrentCall(nullptr);
      }
      continue;
    }
    if (e->ModelCode == 64 || PortTypeUsesNoSerialPort(c->PortKind())) result = 1;
    // Only a channel that really went into a call changes its panel; the others keep the line that
    // ShowNextCall wrote.
    if (c->GetCallState() == kCallInProgress) {
      if (IPortPanel* p = Panel(s)) {
        p->SetCount(e->BaudRate);
        switch (e->JobType) {
          case 2: p->SetStatusLine(Txt(828), 15); break;
          case 4:
          case 5: p->SetStatusLine("KLT", 17); break;
          case 7: p->SetStatusLine(Txt(829), 15); break;
          default: p->SetStatusLine(e->LoggerId, LoggerTypeImageIndex(e->ModelCode, true)); break;
        }
      }
    }
  }
  return result;
}

void CMainFrame::ResetChannelCallStates() {
  for (int s = 0; s < kSlots; ++s) {
    ICommsChannel* c = channelPtrs_[size_t(s)];
    if (!IsReady(c)) continue;
    // A channel in a call keeps its entry; only held entries go back.
    const uint8_t cs = c->GetCallState();
    if (cs == kCallNone || cs == kCallAssigned) ReleaseHeldEntry(s);
  }
}

void CMainFrame::ListenOnIdlePorts() {
  for (int s = 0; s < kSlots; ++s) {
    ICommsChannel* c = channelPtrs_[size_t(s)];
    if (!IsReady(c) || c->EngineStep() != 4) continue;
    if (PortTypeNeverListens(c->ConfiguredPortType())) continue;
    // A channel that holds an entry listens too (a logger may call in while its port
    // waits for the next call): the end of a listen leaves the entry where it is.
    const uint8_t cs = c->GetCallState();
    if (cs != kCallNone && cs != kCallAssigned) continue;
    c->ClearScript();
    c->StartListen(5);
    sched_.panelRefresh[size_t(s)] = true;
  }
}

// Reloads when more than 3600 seconds have passed and the database has changed. A nonzero result
// tells the pass that held entries were given back and must be assigned afresh.
int CMainFrame::CheckHourlyReload() {
  if (!callList_) return 0;
  if (Ctx().UtcNow() - sched_.lastReload <= 3600 || Rec().U8(shellcfg::kNoHourlyReload) != 0) return 0;
  const int changed = callList_->IsDatabaseChanged();
  if (!changed) return 0;
  // While the Call List window is visible only its title changes. lastReload stays as it was, so
  // the next idle pass asks again and the reload follows soon after the window is hidden.
  if (view_.callListVisible && view_.callListVisible()) {
    if (view_.setCallListTitle) view_.setCallListTitle(Txt(1089));
    return 0;
  }
  sched_.lastReload = Ctx().UtcNow();
  ReloadAndResetChannels();
  if (!sched_.processingRunning) {
    SetProcessUnprocessed(1);
    if (view_.processUnprocessedChanged) view_.processUnprocessedChanged(1);
  }
  return changed;
}

void CMainFrame::ReloadCallList() {
  if (!callList_) return;
  sched_.reloadRunning = true;
  // The availability marks are set after the rebuild, from the kinds of the ports that are ready
  // now. The remote viewer marks everything instead and skips the port loop.
  callList_->BuildFromDatabase(AnyDialOutChannelOpen());
  callList_->LoadRemoteRequests();
  sched_.reloadRunning = false;
  if (runMode_.mode == kRunRemoteViewer) {
    callList_->MarkAllAvailable();
    return;
  }
  for (int s = 0; s < kSlots; ++s) {
    ICommsChannel* c = channelPtrs_[size_t(s)];
    if (IsReady(c)) callList_->MarkPortTypeAvailable(c->PortKind());
  }
}

void CMainFrame::ReloadAndResetChannels() {
  // Channels give their held entries back before the list they point into is rebuilt;
  // entries in a call stay lent and are parked by the list until collected.
  ResetChannelCallStates();
  for (int s = 0; s < kSlots; ++s)
    if (IsReady(channelPtrs_[size_t(s)]))
      if (IPortPanel* p = panels_[size_t(s)]) p->SetActivityText(Txt(821));
  ReloadCallList();
  // Puts the idle line back over the text shown during the rebuild, for the channels without a
  // call.
  ResetChannelCallStates();
}

// AssignEntryToChannel passes over an unavailable port. RetryUnavailableModem undoes this, either
// at the turn of the hour or when the user presses abort.
void CMainFrame::MarkModemUnavailable(int slot) {
  ICommsChannel* c = Channel(slot);
  if (!c) return;
  c->SetAvailable(0);
  if (IPortPanel* p = Panel(slot)) {
    const int type = c->ConfiguredPortType();
    p->SetStateText(GetPortTypeName(type, slot) + " - " + Txt(762), type);
    p->ResetWithCaption();
  }
}

void CMainFrame::RetryUnavailableModem(int slot) {
  ICommsChannel* c = Channel(slot);
  if (!c) return;
  c->SetAvailable(1);
  if (IPortPanel* p = Panel(slot)) {
    const int type = c->ConfiguredPortType();
    p->SetStateText(GetPortTypeName(type, slot), type);
    p->ResetWithOtherCaption();
  }
}

// If several buttons are pressed, the highest slot is the one acted on. With none pressed the slot
// stays -1 and AbortPort finds no channel.
void CMainFrame::OnPortAbort() {
  int slot = -1;
  for (int s = 0; s < kSlots; ++s)
    if (panels_[size_t(s)] && panels_[size_t(s)]->IsAbortPressed()) slot = s;
  AbortPort(slot);
}

void CMainFrame::AbortPort(int slot) {
  ICommsChannel* c = Channel(slot);
  if (!IsReady(c)) return;
  if (c->PortKind() == 21 || c->PortKind() == 19) c->SetStopRequest(1);
  // A message job's work beside the window thread ends early; its run goes on with what
  // it has.
  if (sched_.messageWorkOut[size_t(slot)]) c->MessageState().work.Stop();
  if (c->GetCallState() == kCallInProgress) {
    c->RequestTransferAbort();
    if (IPortPanel* p = Panel(slot)) p->SetActivityText(Txt(832));
  } else if (c->GetNoReplyCount() > 7 && !c->Available()) {
    RetryUnavailableModem(slot);
    c->SetNoReplyCount(6);
  }
}

bool CMainFrame::IsAbortLive(int slot) const {
  const ICommsChannel* c = Channel(slot);
  if (!IsReady(c)) return false;
  // The same conditions OnPortAbort acts on.
  return IsStoppableImport(c) || sched_.messageWorkOut[size_t(slot)] || c->GetCallState() == kCallInProgress ||
         (c->GetNoReplyCount() > 7 && !c->Available());
}

// Searches downwards, so the highest matching slot wins; -1 when no ready port has this kind.
int CMainFrame::FindOpenChannelOfType(int portType) const {
  for (int s = kSlots - 1; s >= 0; --s)
    if (IsReady(channelPtrs_[size_t(s)]) && channelPtrs_[size_t(s)]->PortKind() == portType) return s;
  return -1;
}

// ReloadCallList hands this to the list's rebuild. Kinds 9, 14 to 16 and 18 to 21 do not count, so
// a system with only such ports open gets false.
bool CMainFrame::AnyDialOutChannelOpen() const {
  for (int s = 0; s < kSlots; ++s) {
    const ICommsChannel* c = channelPtrs_[size_t(s)];
    if (!IsReady(c)) continue;
    const int t = c->PortKind();
    if ((t >= 0 && t <= 8) || (t >= 10 && t <= 13) || t == 17 || t == 22) return true;
  }
  return false;
}

int CMainFrame::GetChannelBaudRate(int slot) const {
  const ICommsChannel* c = Channel(slot);
  return IsReady(c) ? c->GetBaudRate() : 0;
}

// Takes every channel that exists, without the IsReady test used by the loops of the pass.
void CMainFrame::StartAllPorts() {
  for (int s = 0; s < kSlots; ++s)
    if (ICommsChannel* c = channelPtrs_[size_t(s)]) c->StartCall();
}

}  // namespace dh
