// Collecting finished calls: archive writes, the next due time of each entry, error records
// and the daily job.
#include <memory>

#include "core/config.h"
#include "core/language_text.h"
#include "messages/text_log.h"
#include "platform/textformat.h"
#include "shell/frame_slots.h"
#include "shell/main_frame.h"

namespace dh {

using namespace frameslots;

namespace {

bool IsMessagePortJob(int job) { return job == 8 || job == 9 || (job >= 15 && job <= 21); }

int32_t NextDue(const CallEntry& e, int64_t now) {
  if (e.BaseTime > now) return e.BaseTime;
  return int32_t(CCallList::NextSlotTime(now, e.BaseTime, e.Interval));
}

}  // namespace

void CMainFrame::AddErrorCounted(const CallEntry& entry, int slot, bool current) {
  if (!errorFile_) return;
  // The scheduler's records carry no channel value: no unit (-1), so no unit is shown.
  ErrorArgs args;
  args.unitId = -1;
  const int added = errorFile_->AddError(entry, slot, args);
  if (added == 1) pending_ += 1;
  RedrawPending();
}

void CMainFrame::CollectFinishedCalls() {
  // A port whose message job is out stays as it is: its polling stays suspended and its
  // entry held until the job's outcome comes back (FinishMessageCollection).
  auto out = [this](int s) { return sched_.messageWorkOut[size_t(s)]; };
  for (int s = 0; s < kSlots; ++s)
    if (ICommsChannel* c = channelPtrs_[size_t(s)]; IsReady(c) && !out(s)) c->SuspendPolling();

  const int64_t now = Now();
  for (int s = 0; s < kSlots; ++s) {
    ICommsChannel* c = channelPtrs_[size_t(s)];
    if (!IsReady(c)) continue;
    if (c->GetCallState() != kCallEnded || !c->GetCurrentCall()) continue;
    c->SetCallState(kCallCollecting);
    Ctx().Pump();
    CallEntry* e = c->GetCurrentCall();
    if (!e) continue;
    switch (e->JobType) {
      case 0:
      case 1:
      case 13:
        FinishCall(s);
        SaveEntryState(s);
        break;
      case 2:
      case 7:
        FinishCall(s);
        if (c->GetCurrentCall() == e && e->ResultCode == 0) SaveEntryState(s);
        break;
      case 3: {
        FinishCall(s);
        SaveEntryState(s);
        if (callList_)
          if (CallEntry* m = CCallList::FindEntryById(callList_->MainList(), e->LoggerId)) {
            m->LastCallTime = e->LastCallTime;
            m->ResultCode = e->ResultCode;
            if (e->ResultCode == 0) m->LastGoodCallTime = e->LastGoodCallTime;
          }
        c->SendEscape(Rec().U8(ModemEntry(s) + 40) != 0);
        c->FreeOwnedCallEntry();
        break;
      }
      case 4:
      case 5: {
        const int8_t retries = int8_t(Rec().U8(shellcfg::kOutstationRetries));
        if (e->RetryCount < retries) {
          e->DueTime = e->LastCallTime + Rec().I32(shellcfg::kOutstationSpacing);
          ++e->RetryCount;
        } else {
          e->DueTime = int32_t(CCallList::NextOutstationTime(*e, now, sched_.midnight));
          e->RetryCount = 0;
          e->JobType = kJobOutstationCall;
        }
        if (e->ResultCode == 0) {
          e->LastGoodCallTime = e->LastCallTime;
        } else {
          e->ResultCode = 76;
          AddErrorCounted(*e, s);
        }
        break;
      }
      case 6:
      case 14: FinishCall(s); break;
      case 10:
      case 11:
      case 12: break;
      default:
        if (!IsMessagePortJob(e->JobType)) break;
        StartMessageCollection(s, *e);
        break;
    }
  }

  for (int s = 0; s < kSlots; ++s)
    if (!out(s)) ReleaseCollectedSlot(s, now);

  for (int s = 0; s < kSlots; ++s)
    if (ICommsChannel* c = channelPtrs_[size_t(s)]; IsReady(c) && !out(s)) c->ResumePolling();
}

void CMainFrame::StartMessageCollection(int slot, CallEntry& entry) {
  ICommsChannel* c = Channel(slot);
  if (IPortPanel* p = Panel(slot)) p->SetActivityText(Txt(1096));
  // Only the run that raised the mark walks the pending store, and only it clears it.
  bool raised = false;
  if (!sched_.processingRunning && processUnprocessed_) {
    sched_.processingRunning = true;
    raised = true;
    SetProcessUnprocessed(0);
    if (view_.processUnprocessedChanged) view_.processUnprocessedChanged(0);
  }
  if (!messages_) {
    if (raised) sched_.processingRunning = false;
    FinishMessageJob(slot, &entry);
    return;
  }
  // The run's waits (the sources' network exchanges, the syncs before a source's or the
  // inbox's deletes, the data server's GET and POST) go on beside the window thread
  // (platform/beside_work.h), and the run goes on from their outcomes. Meanwhile:
  //  - the tick runs in full: heartbeat, failover, clock, reloads, the scheduler pass; the
  //    operator's menus, windows and Abort buttons work as ever;
  //  - this port keeps its entry in collection (call state 4) with its polling suspended,
  //    and its Abort stops the run's work;
  //  - the other ports' calls that ended are collected as ever, and ports listening for
  //    calls answer them; but no new call starts on any port until this collection has
  //    ended, as when the run took the window thread (a pass starts calls only when none
  //    is ended or in collection);
  //  - the run's steps run from the loop under the timer-work flag, so a tick nested in a
  //    pump of theirs does only its heartbeat.
  sched_.messageWorkOut[size_t(slot)] = true;
  struct Start {
    bool inside = true;
    bool finishedAtOnce = false;
  };
  auto start = std::make_shared<Start>();
  CallEntry* e = &entry;
  messages_->ProcessMessageSources(*c, e->JobType, raised ? 1 : 0, [this, slot, e, raised, start] {
    if (raised) sched_.processingRunning = false;
    if (start->inside) {
      start->finishedAtOnce = true;
      return;
    }
    // From the loop, after the collection that started the run has returned.
    const bool wasTimerWork = sched_.timerWork;
    sched_.timerWork = true;
    sched_.messageWorkOut[size_t(slot)] = false;
    ICommsChannel* channel = Channel(slot);
    // The entry may have been handed back meanwhile (a reload frees what it replaces).
    if (channel && channel->GetCurrentCall() == e) FinishMessageJob(slot, e);
    ReleaseCollectedSlot(slot, Now());
    if (channel && IsReady(channel)) channel->ResumePolling();
    sched_.timerWork = wasTimerWork;
  });
  start->inside = false;
  if (start->finishedAtOnce) {
    sched_.messageWorkOut[size_t(slot)] = false;
    if (c->GetCurrentCall() == e) FinishMessageJob(slot, e);
  }
}

void CMainFrame::FinishMessageJob(int slot, CallEntry* e) {
  const int64_t now = Now();
  e->DueTime = int32_t(CCallList::NextSlotTime(now, sched_.midnight, e->Interval));
  e->RetryCount = 0;
  if (e->JobType == kJobSmsServiceNow) e->JobType = kJobSmsService;
  if (e->ResultCode == 0) {
    e->LastGoodCallTime = e->LastCallTime;
  } else {
    e->ResultCode = 83;
    AddErrorCounted(*e, slot);
  }
}

void CMainFrame::ReleaseCollectedSlot(int s, int64_t now) {
  ICommsChannel* c = channelPtrs_[size_t(s)];
  if (!IsReady(c)) return;
  c->SetCallState(kCallNone);
  CallEntry* e = c->GetCurrentCall();
  if (e && (e->JobType == kJobOutstationCall || e->JobType == kJobOutstationCallNow)) c->SetIdleCrMode(1);
  if (!PortTypeUsesNoSerialPort(c->PortKind())) {
    // A call that changed the line's rate or CR mode leaves it to be set back.
    if (c->GetBaudRate() != c->EngineBaudRate() || c->IdleCrMode() != c->EngineCrMode()) {
      c->SetPortParams(c->GetBaudRate(), c->IdleCrMode(), 0, false);
      if (c->PortKind() == 0 || c->PortKind() == 17) c->SendAT();
    }
  }
  if (IPortPanel* p = Panel(s)) p->SetCount(c->GetBaudRate());
  ShowIdleLine(s);
  c->SetCurrentCall(nullptr);
  if (e && callList_) {
    if (e->JobType == kJobSendSmsText) {
      CSentSmsLog("sentsms", false).WriteSentMessage(e->LoggerId, e->SmsNumber, e->SmsText, 0);
    } else if (e->JobType == kJobSendBinarySms) {
      const std::string bytes(e->SmsBinary.begin(), e->SmsBinary.end());
      CSentSmsLog("sentsms", false).WriteSentMessage(e->LoggerId, e->SmsNumber, bytes, e->SmsBinaryLength);
    }
    callList_->RemoveJob(e, false, (e->JobType == 10 || e->JobType == 12) ? -1 : now);
    callList_->HandBack(e);
  }
}

void CMainFrame::FinishCall(int slot) {
  ICommsChannel* c = Channel(slot);
  CallEntry* e = c ? c->GetCurrentCall() : nullptr;
  if (!e) return;
  if (IPortPanel* p = Panel(slot)) p->SetActivityText(FormatText(Txt(827), e->LoggerId));
  const int64_t now = Now();
  auto writeArchives = [&](int complete) {
    const int8_t r = c->WriteArchives(complete);
    if ((r == 0 || r == 1) && errorFile_) {
      pending_ = errorFile_->ClearLoggerErrors(e->LoggerId, r, e->LastCallTime);
    }
  };
  if (e->ResultCode == 0 && e->CallStarted == 1) {
    if (c->IsArchiveWritePending()) writeArchives(1);
    if (e->ResultCode == 0) {
      if (e->JobType != kJobHandheldTransfer) {
        e->LastGoodCallTime = e->LastCallTime;
        e->RetryCount = 0;
        if (e->Interval <= 0) e->Interval = 86400;
        e->DueTime = NextDue(*e, now);
      }
      RedrawPending();
      return;
    }
    RescheduleAfterFailure(slot);
  } else {
    if (c->IsArchiveWritePending()) {
      const int16_t code = e->ResultCode;
      e->ResultCode = 0;
      writeArchives(0);
      e->ResultCode = code;
    }
    RescheduleAfterFailure(slot);
  }
  RedrawPending();
}

int CMainFrame::RescheduleAfterFailure(int slot) {
  ICommsChannel* c = Channel(slot);
  CallEntry* e = c ? c->GetCurrentCall() : nullptr;
  if (!e) return 0;
  const int64_t now = Now();
  if (e->JobType == kJobHandheldTransfer || e->JobType == kJobRadioLinkTransfer) {
    e->LoggerId = Txt(e->JobType == kJobHandheldTransfer ? 828 : 829);
    if (e->ResultCode == 60 || e->ResultCode == 80) return 0;
    if (e->ResultCode != 59) AddErrorCounted(*e, slot);
    c->SetCurrentCall(nullptr);
    if (callList_) {
      callList_->RemoveMainEntry(e);
      callList_->HandBack(e);
    }
    return 1;
  }
  const int attempts = Rec().U8(cfg::kCallAttempts);
  if (e->Interval <= 0) e->Interval = 86400;
  if (e->RetryCount < attempts - 1 && e->JobType == kJobLoggerCall && e->Interval >= 180)
    e->DueTime = int32_t(now + 180);
  else
    e->DueTime = NextDue(*e, now);
  AddErrorCounted(*e, slot);
  if (e->RetryCount < attempts - 1 && e->DueTime != e->BaseTime)
    ++e->RetryCount;
  else
    e->RetryCount = 0;
  return 1;
}

void CMainFrame::SaveEntryState(int slot) {
  ICommsChannel* c = Channel(slot);
  if (c && c->GetCurrentCall() && callList_) callList_->WriteCallState(*c->GetCurrentCall());
}

void CMainFrame::RunDailyJob() {
  ++sched_.dailyJobs;
  const int64_t now = Now();
  if (callList_ && errorFile_) {
    for (const auto& owned : callList_->MainList()) {
      CallEntry& e = *owned;
      if (e.CallInClass == 0 || e.ResultCode == 67 || e.PortType != 0 || e.DailyCallInExpected != 1) continue;
      if (e.BaseTime < now - 86400 && e.LastCallTime < now - 86400) {
        const int32_t last = e.LastCallTime;
        e.LastCallTime = int32_t(now);
        e.ResultCode = 67;
        AddErrorCounted(e, 0);
        e.LastCallTime = last;
      }
    }
  }
  if (Rec().U8(cfg::kPurgeErrors) == 1 && errorFile_) {
    pending_ = errorFile_->PurgeOld(now, Rec().U16(cfg::kPurgeAgeDays));
    RedrawPending();
  }
}

}  // namespace dh
