// The main frame's one-second tick: the clock pane, the instance state and the failover
// between two installations, the day change, the port opening and the deferred close.
#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "core/config.h"
#include "core/datetime.h"
#include "core/logger_types.h"
#include "core/language_text.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/stop_request.h"
#include "platform/textformat.h"
#include "shell/event_log.h"
#include "shell/frame_slots.h"
#include "shell/main_frame.h"

namespace dh {

using namespace frameslots;

void FrameTimerClient::OnTimer(int id) { frame_->OnTimer(id); }

void FrameTimerClient::Start(int id, int intervalMs) {
  Stop();
  host_ = Ctx().timerHost;
  id_ = id;
  if (host_ && !host_->SetTimer(this, id, intervalMs)) host_ = nullptr;
}

void FrameTimerClient::Stop() {
  if (host_) host_->KillTimer(this, id_);
  host_ = nullptr;
}

FailoverOutcome DecideFailover(const FailoverInput& in) {
  FailoverOutcome out;
  out.calling = in.calling;
  out.standbyWaitUntil = -1;
  if (in.calling == kCallingStandby) {
    if (!in.partnerConfigured) {
      out.calling = kCallingActive;
      return out;
    }
    switch (in.partnerState) {
      case -1:
      case 3: return out;
      case 4:
        out.markPartnerDead = in.partnerHeaderState != 4;
        out.calling = kCallingActive;
        out.reloadStates = true;
        return out;
      case 2:
        // Both standing by: whoever waits out its own random delay first rises, and the
        // other then sees it active. Without the wait two instances that dropped in the
        // same second would rise in the same second again, for ever.
        if (in.standbyWaitUntil < 0) {
          out.standbyWaitUntil = in.now + in.randomWait;
          return out;
        }
        if (in.now < in.standbyWaitUntil) {
          out.standbyWaitUntil = in.standbyWaitUntil;
          return out;
        }
        out.calling = kCallingActive;
        out.reloadStates = true;
        return out;
      default:
        out.calling = kCallingActive;
        out.reloadStates = true;
        return out;
    }
  }
  if (in.calling == kCallingActive && in.partnerConfigured && in.partnerState == 3) out.calling = kCallingStandby;
  return out;
}

bool MarkPartnerFileDead(const std::string& path) {
  // Only the state word changes, in place: the partner's folder may be read-only to us
  // while its file is not.
  struct stat st{};
  if (::stat(ResolvePath(path).c_str(), &st) != 0 || st.st_size < off_t(kStatusStateOffset + 2)) return false;
  uint8_t word[2];
  PutI16(word, kInstanceDead);
  return WriteStatusFileInPlace(path, kStatusStateOffset, word, sizeof word);
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  if (::stat(ResolvePath(a).c_str(), &sa) != 0 || ::stat(ResolvePath(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void CMainFrame::StartTimer() {
  timerClient_.Start(kTimerId, kTimerMs);
  InstallHeartbeat();
}

void CMainFrame::StopTimer() {
  timerClient_.Stop();
  RemoveHeartbeat();
}

void CMainFrame::InstallHeartbeat() {
  // A wait on the window thread (a retrying open, a reload) pumps; the heartbeat goes on
  // in it, or a partner would take over from an instance that is only busy.
  if (pumpContext_) return;
  pumpContext_ = &Ctx();
  outerPump_ = pumpContext_->pump;
  pumpContext_->pump = [this] {
    if (outerPump_) outerPump_();
    Heartbeat();
  };
}

void CMainFrame::RemoveHeartbeat() {
  if (!pumpContext_) return;
  pumpContext_->pump = outerPump_;
  pumpContext_ = nullptr;
  outerPump_ = nullptr;
}

void CMainFrame::WriteOwnState() {
  if (runMode_.mode == kRunRemoteViewer || !ownStatus_) return;
  const int state = run_.calling == kCallingStandby ? kInstanceStandby
                    : run_.calling == kCallingActive ? kInstanceActive
                                                     : kInstanceCallingOff;
  if (view_.fillStatusBlock) view_.fillStatusBlock(ownStatus_->Block());
  ownStatus_->WriteState(state);
}

void CMainFrame::ShowClock(const uint8_t packed[6]) {
  if (!view_.setClockPane) return;
  std::tm tm{};
  tm.tm_sec = packed[0], tm.tm_min = packed[1], tm.tm_hour = packed[2];
  tm.tm_mday = packed[3], tm.tm_mon = packed[4] - 1;
  tm.tm_year = packed[5] < 50 ? packed[5] + 100 : packed[5];
  char text[80] = {};
  if (std::strftime(text, sizeof text, clockFormat_.c_str(), &tm) > 0) view_.setClockPane(text);
}

namespace {

// A gap between two seconds kept this long means the process did not run (it was stopped,
// the machine slept): long enough for a partner to have judged it dead and taken over.
// The partner waits kPartnerDeadAfterMs from the last change it saw; a second or two of
// its looks and our clock steps go off that.
constexpr int64_t kStallMs = kPartnerDeadAfterMs - 2000;

}  // namespace

bool CMainFrame::StalledSinceLastBeat() const {
  // Measured on the boot clock: the steady clock stands still while the machine is
  // suspended, and a partner on another machine sees a suspended instance as a dead one.
  return sched_.lastBeatBootMs >= 0 && Ctx().BootMs() - sched_.lastBeatBootMs >= kStallMs;
}

void CMainFrame::Heartbeat() {
  uint8_t packed[6] = {};
  const int64_t now = Config().GetTimeStamp(packed);
  if (now == sched_.lastSecond || now == sched_.heartbeatSecond) return;
  // After a stall the tick decides first whether the partner took over meanwhile: a
  // heartbeat now would write "active" over the partner's mark before that is known.
  if (runMode_.mode != kRunRemoteViewer && portState_ == kPortsRunning && partnerStatus_ &&
      run_.calling == kCallingActive && StalledSinceLastBeat())
    return;
  sched_.heartbeatSecond = now;
  sched_.lastBeatBootMs = Ctx().BootMs();
  ++sched_.nestedHeartbeats;
  WriteOwnState();
  ShowClock(packed);
}

void CMainFrame::OnTimer(int id) {
  // Closing: nothing new starts while the modem ports are reset.
  if (id == kTimerId && ClosingStep()) return;
  const bool waitCursor = sched_.errorTableCreating;
  if (waitCursor && view_.waitCursor) view_.waitCursor(true);
  if (id == kTimerId) {
    // Not in a tick nested in the timer work's wait: a reload or a read of the schedule
    // states under way puts its own schedules in place at its end. The outer tick after it
    // still sees the step.
    if (!sched_.reloadRunning && !sched_.timerWork) FollowClockStep();
    uint8_t packed[6] = {};
    const int64_t now = Config().GetTimeStamp(packed);
    if (now != sched_.lastSecond) {
      sched_.lastSecond = now;
      if (runMode_.mode != kRunRemoteViewer && portState_ == kPortsRunning) FailoverStep();
      sched_.lastBeatBootMs = Ctx().BootMs();
      WriteOwnState();
      if (runMode_.mode == kRunRemoteViewer) RefreshFromStatusFile();
      ShowClock(packed);
      if (packed[3] != sched_.dayOfMonth) {
        sched_.dayOfMonth = packed[3];
        sched_.dayChanged = true;
        ComputeMidnight();
        if (CEventLog* log = TheEventLog()) log->Purge();
      }
      // A tick nested in a wait of the timer work (a network exchange, a retrying open)
      // does only the above: the work below would start jobs and reloads under the one
      // that waits (see CollectFinishedCalls).
      if (runMode_.mode != kRunRemoteViewer && !sched_.reloadRunning && !sched_.timerWork) {
        sched_.timerWork = true;
        if (sched_.callStatesToRead && callList_ &&
            callList_->ReadAllCallStates(sched_.lastSecond, AnyDialOutChannelOpen()) == 1)
          sched_.callStatesToRead = false;
        if (RunPortOpening(sched_.dayChanged) == 1 && sched_.dayChanged) {
          RunDailyJob();
          sched_.dayChanged = false;
        }
        SaveMovedStates();
        sched_.timerWork = false;
      }
    }
  }
  if (waitCursor && view_.waitCursor) view_.waitCursor(false);
  if (runMode_.databaseStress && !sched_.reloadRunning) {
    ReloadAndResetChannels();
    ++sched_.stressCount;
    if (view_.stressTitle) view_.stressTitle(StrPrintf("Quorvex: call list update count = %ld", sched_.stressCount));
  }
  if (sched_.closeRequested && !sched_.reloadRunning && !sched_.timerWork) CloseWhenIdle();
}

void CMainFrame::FailoverStep() {
  FailoverInput in;
  in.calling = run_.calling;
  in.now = sched_.lastSecond;
  in.standbyWaitUntil = sched_.standbyWaitUntil;
  in.partnerConfigured = partnerStatus_ != nullptr;
  if (in.partnerConfigured && SameFolder(Config().GetDataFolder(), Config().GetMirrorFolder())) {
    // Our own file read as the partner's would flip us between active and standby.
    in.partnerConfigured = false;
    if (!sched_.mirrorIsSelfReported) {
      sched_.mirrorIsSelfReported = true;
      Ctx().Report(ReportLevel::Warning,
                   "The mirror folder is the data folder itself; this installation runs without a partner.");
    }
  }
  StatusHeader header{};
  if (in.partnerConfigured && in.calling != kCallingOff) {
    in.partnerState = partnerStatus_->GetState(header.data());
    in.partnerHeaderState = GetI16(header.data() + kStatusStateOffset);
    // After a stall as long as the partner waits before it takes over, its file is taken
    // at its word at the first look: a partner that rose meanwhile is active now, and this
    // instance must not start a call from the list it held before the stall (the partner
    // may have made it already). A partner that only seems active drops us to standby,
    // and standing by sorts that out as usual.
    if (StalledSinceLastBeat() && in.partnerState == kInstanceUndecided && in.partnerHeaderState == kInstanceActive)
      in.partnerState = kInstanceActive;
  }
  in.randomWait = 1 + int(Ctx().Random() % 3);
  const FailoverOutcome out = DecideFailover(in);
  sched_.standbyWaitUntil = out.standbyWaitUntil;
  if (out.markPartnerDead) MarkPartnerFileDead(partnerStatus_->GetPath());
  const bool dropped = run_.calling == kCallingActive && out.calling == kCallingStandby;
  run_.calling = out.calling;
  if (out.reloadStates && callList_) sched_.callStatesToRead = true;
  if (dropped) {
    // The partner calls these loggers now: a channel that only holds a logger call gives
    // it back, or both instances would call it.
    for (int s = 0; s < kSlots; ++s) {
      ICommsChannel* c = channelPtrs_[size_t(s)];
      if (!c || c->GetCallState() != kCallAssigned) continue;
      CallEntry* e = c->GetCurrentCall();
      if (e && e->JobType == kJobLoggerCall) ReleaseHeldEntry(s);
    }
  }
}

void CMainFrame::ComputeMidnight() {
  int day = 0, month = 0, year = 0;
  SplitDate(sched_.lastSecond, &day, &month, &year);
  sched_.midnight = DateToDayStart(year, month, day);
}

void CMainFrame::CloseWhenIdle() {
  sched_.closeRequested = false;
  // Asked again while the resets run or after the close (a second Exit, a stop signal):
  // the close under way is not cut short.
  if (sched_.closingUntilMs >= 0 || sched_.closed) return;
  if (sched_.reloadRunning || sched_.timerWork) {
    sched_.closeRequested = true;
    return;
  }
  RecordCutCalls();
  // The modem ports are left reset before the frame goes. Each reset is a transaction of
  // its channel, so the window thread goes on meanwhile; the frame closes at the first
  // tick that finds them all done, or once the bound has passed.
  bool resetting = false;
  for (int s = 0; s < kSlots; ++s)
    if (ICommsChannel* c = channelPtrs_[size_t(s)]) resetting = c->StartClosingReset() || resetting;
  if (resetting) {
    sched_.closingUntilMs = Ctx().SteadyMs() + kClosingResetBoundMs;
    return;
  }
  FinishClose();
}

void CMainFrame::RecordCutCalls() {
  // A logger call the operator's close cuts short is never collected: it gets its call
  // error record here, as a call the operator stopped, so the error file shows it was not
  // finished. A stop asked from outside (a service manager's signal, the desktop's
  // log-off) is no one's doing at the logger: nothing is recorded against it, and with
  // its schedule state as it was the logger is called again once the program runs.
  if (ProgramStopRequested()) return;
  for (int s = 0; s < kSlots; ++s) {
    ICommsChannel* c = channelPtrs_[size_t(s)];
    if (!IsReady(c) || c->GetCallState() != kCallInProgress) continue;
    CallEntry* e = c->GetCurrentCall();
    if (!e) continue;
    switch (e->JobType) {
      case kJobLoggerCall:
      case kJobForcedCall:
      case kJobHandheldTransfer:
      case kJobIncomingCall:
      case kJobRadioLinkTransfer:
      case kJobRangeCall: break;
      default: continue;
    }
    e->ResultCode = kCutCallResult;
    if (e->LastCallTime == 0) e->LastCallTime = int32_t(Now());
    AddErrorCounted(*e, s);
  }
}

bool CMainFrame::ClosingStep() {
  if (sched_.closed) return true;
  if (sched_.closingUntilMs < 0) return false;
  bool running = false;
  for (int s = 0; s < kSlots; ++s)
    if (ICommsChannel* c = channelPtrs_[size_t(s)]) running = running || c->ClosingResetRunning();
  if (!running || Ctx().SteadyMs() >= sched_.closingUntilMs) FinishClose();
  return true;
}

void CMainFrame::FinishClose() {
  sched_.closingUntilMs = -1;
  sched_.closed = true;
  StopTimer();
  if (view_.closeFrame) view_.closeFrame();
}

std::string CMainFrame::FormatPortOpenFailure(int slot) const {
  ICommsChannel* c = Channel(slot);
  const int code = c ? c->OpenResult() : 0;
  int text = 563;
  if (code <= -2 && code >= -4) text = 560 + (-code - 2);
  if (code <= -5 && code >= -12) text = 552 + (-code - 5);
  return FormatText(Txt(text), StrPrintf("Comm%d", slot + 1));
}

int CMainFrame::RunPortOpening(bool dayChanged) {
  switch (portState_) {
    case kPortsWaiting: {
      if (!openPortsRequest_) return 0;
      openPortsRequest_ = false;
      openingPorts_ = std::make_unique<COpeningPorts>(&run_);
      for (int s = 0; s < kSlots; ++s) {
        ICommsChannel* c = channelPtrs_[size_t(s)];
        if (!c) continue;
        openingPorts_->SetRowBaud(s, SlotBaudRate(s));
        openingPorts_->SetRowStatus(s, GetPortTypeName(SlotPortType(s), s));
      }
      portState_ = kPortsOpening;
      if (view_.openingPortsChanged) view_.openingPortsChanged(openingPorts_.get());
      StartAllPorts();
      for (const std::string& doc : openingPorts_->Documents())
        if (view_.openDocument) view_.openDocument(doc);
      return 0;
    }
    case kPortsOpening: {
      int opening = 0, failed = 0, open = 0;
      for (int s = 0; s < kSlots; ++s) {
        ICommsChannel* c = channelPtrs_[size_t(s)];
        if (!c) continue;
        const uint8_t state = c->GetChannelState();
        IPortPanel* p = panels_[size_t(s)];
        if (state == kChannelNew || state == kChannelOpening) {
          ++opening;
        } else if (state == kChannelPortNotOpen) {
          ++failed;
          const std::string text = FormatPortOpenFailure(s);
          if (p) {
            p->SetActivityText(text);
            p->ShowFailed();
          }
          if (openingPorts_) {
            openingPorts_->SetRowStatus(s, text);
            openingPorts_->MarkRowFailed(s);
          }
        } else {
          ++open;
          if (p) {
            p->SetStatusLine("", kIdleStatusImage);
            p->SetActivityText(Txt(kIdleActivityText));
          }
          if (openingPorts_ && c->ConfiguredPortType() == 0 && c->GetNoReplyCount() > 0)
            openingPorts_->SetRowStatus(s, GetPortTypeName(0, s) + " - " + Txt(762));
        }
      }
      if (opening == 0) {
        portState_ = (failed == 0 && open > 0) ? kPortsAllOpen : kPortsFailed;
        if (openingPorts_) openingPorts_->UpdateForState(portState_);
      }
      if (view_.openingPortsChanged) view_.openingPortsChanged(openingPorts_.get());
      return 0;
    }
    case kPortsAllOpen:
    case kPortsFailed:
      if (openingPorts_) {
        const int before = openingPorts_->tickCounter++;
        if (before == 30) OnOpeningPortsContinue();
      }
      return 0;
    case kPortsRunning: return RunSchedulerPass(dayChanged);
    default: return 0;
  }
}

void CMainFrame::OnOpeningPortsContinue() {
  if (portState_ == kPortsRunning) return;
  if (openingPorts_) openingPorts_->continuePressed = true;
  EnterRunningState();
}

void CMainFrame::OnOpeningPortsAbort() {
  OnClose();
}

void CMainFrame::SetOwnSmsNumber() {
  // The configured number of the highest open GSM port, else of the highest open
  // data-server port; with neither the call list keeps what it had.
  if (!callList_) return;
  int slot = FindOpenChannelOfType(9);
  if (slot < 0) slot = FindOpenChannelOfType(19);
  if (slot >= 0) callList_->SetOwnId(OwnSmsNumber(Rec(), slot).c_str());
}

void CMainFrame::EnterRunningState() {
  portState_ = kPortsRunning;
  for (int s = 0; s < kSlots; ++s) {
    ICommsChannel* c = channelPtrs_[size_t(s)];
    if (!c || c->GetChannelState() != kChannelReady) continue;
    if (IPortPanel* p = panels_[size_t(s)]) p->SetActivityText(Txt(821));
    if (!callList_) continue;
    switch (c->PortKind()) {
      case 9: callList_->RequestSmsService(s); break;
      case 14: callList_->RequestLongMessageService(s); break;
      case 15: callList_->RequestFtpSmsFetch(s); break;
      case 18: callList_->RequestGprsFtpFetch(s); break;
      case 21: callList_->RequestFolderImport(s); break;
      case 19: callList_->RequestDataServerFetch(s); break;
      default: break;
    }
    if (c->ConfiguredPortType() == 16) callList_->RequestFtpUpload(s);
    if (c->ConfiguredPortType() == 20) callList_->RequestDataServerPost(s);
  }
  // The dialog's window goes after the handler that pressed Continue has returned: the
  // window only learns here that the model is gone, and destroys itself later.
  if (openingPorts_) {
    if (view_.openingPortsChanged) view_.openingPortsChanged(nullptr);
    openingPorts_.reset();
  }
  if (view_.destroyListWindows) view_.destroyListWindows();
  SetOwnSmsNumber();
  sched_.lastReload = Ctx().UtcNow();
  ReloadCallList();
}

}  // namespace dh
