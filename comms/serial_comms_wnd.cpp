/*
 * Passes the host's tick timer, one-shot wake and readable notices on to the engine as OnTick,
 * OnWake and OnBytesReady, but only while gate_ is open. Enabling and disabling polling just moves
 * that gate: the tick timer itself keeps running, and the first enabling starts it unless
 * StartTimer was called earlier. Tick and wake are told apart by id, so portSlot 2 ticks as 12 and
 * wakes as 1012.
 */
#include "comms/serial_comms_wnd.h"

namespace dh {

CSerialCommsWnd::CSerialCommsWnd(int portSlot, uint8_t portKind) : CLoggerLink(portKind), timerId_(portSlot + 10) {}

CSerialCommsWnd::~CSerialCommsWnd() {
  if (ITimerHost* host = Ctx().timerHost) {
    if (timerRunning_) host->KillTimer(this, timerId_);
    if (wakeSet_) host->KillTimer(this, WakeId());
    host->UnwatchFd(this, timerId_);
  }
}

void CSerialCommsWnd::ScheduleWake(int ms) {
  ITimerHost* host = Ctx().timerHost;
  if (!host) return;  // the tick alone drives the engine
  wakeSet_ = host->SetTimer(this, WakeId(), ms > 0 ? ms : 1);
}

void CSerialCommsWnd::CancelWake() {
  if (wakeSet_ && Ctx().timerHost) Ctx().timerHost->KillTimer(this, WakeId());
  wakeSet_ = false;
}

bool CSerialCommsWnd::WatchInput(int fd) {
  ITimerHost* host = Ctx().timerHost;
  return host && host->WatchFd(this, timerId_, fd);
}

void CSerialCommsWnd::UnwatchInput() {
  if (Ctx().timerHost) Ctx().timerHost->UnwatchFd(this, timerId_);
}

void CSerialCommsWnd::OnReadable(int id) {
  if (id != timerId_) return;
  if (gate_) {
    OnBytesReady();
  } else {
    // Polling is suspended: the bytes wait for the tick that resumes it.
    UnwatchInput();
    watching_ = false;
  }
}

void CSerialCommsWnd::StartTimer(int ms) {
  // Set before the attempt, so a failed start is warned of once and EnablePolling does not try
  // again.
  timerStarted_ = true;
  ITimerHost* host = Ctx().timerHost;
  if (!host || !host->SetTimer(this, timerId_, ms)) {
    Ctx().Report(ReportLevel::Warning, std::string(kNoTimerCaption) + ": " + kNoTimerWarning);
    return;
  }
  timerRunning_ = true;
  periodMs_ = ms;
}

void CSerialCommsWnd::StopTimer() {
  if (Ctx().timerHost) Ctx().timerHost->KillTimer(this, timerId_);
  timerRunning_ = false;
  gate_ = false;
}

void CSerialCommsWnd::EnablePolling() {
  gate_ = true;
  if (!timerStarted_) StartTimer(1000);
}

void CSerialCommsWnd::DisablePolling() { gate_ = false; }

void CSerialCommsWnd::SetTimerPeriod(int ms) {
  if (ms == periodMs_) return;
  // StopTimer closes the gate, so its state is carried across the restart.
  const bool gate = gate_;
  StopTimer();
  StartTimer(ms);
  gate_ = gate;
}

void CSerialCommsWnd::SuspendPolling() {
  // Holds one level only: a second suspend before the resume would save the closed gate, and
  // polling would stay off.
  savedGate_ = gate_;
  DisablePolling();
}

void CSerialCommsWnd::ResumePolling() {
  if (savedGate_) EnablePolling();
}

void CSerialCommsWnd::OnTimer(int id) {
  if (id == WakeId()) {
    // Cleared before OnWake runs, so a wake that OnWake schedules is not cancelled here.
    CancelWake();  // one-shot
    if (gate_)
      OnWake();
    else
      RaiseDtrWhenDue();  // a DTR pause ends even while nothing runs
    return;
  }
  if (id != timerId_) return;  // not this window's timer
  if (gate_) OnTick();
}

void CSerialCommsWnd::ProgressBegin(int total) {
  if (bar_) bar_->Reset(total, nullptr);
}

void CSerialCommsWnd::ProgressStep(int colour) {
  if (bar_) bar_->AppendStep(colour, nullptr);
}

void CSerialCommsWnd::ProgressFill(int colour, int count) {
  if (bar_) bar_->FillTo(colour, count, false, nullptr);
}

}  // namespace dh
