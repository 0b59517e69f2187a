#include "comms/serial_comms_wnd.h"

namespace dh {

CSerialCommsWnd::CSerialCommsWnd(int portSlot, uint8_t portKind) : CLoggerLink(portKind), timerId_(portSlot + 10) {}

CSerialCommsWnd::~CSerialCommsWnd() {
  if (timerRunning_ && Ctx().timerHost) Ctx().timerHost->KillTimer(this, timerId_);
}

void CSerialCommsWnd::StartTimer(int ms) {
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
  const bool gate = gate_;
  StopTimer();
  StartTimer(ms);
  gate_ = gate;
}

void CSerialCommsWnd::SuspendPolling() {
  savedGate_ = gate_;
  DisablePolling();
}

void CSerialCommsWnd::ResumePolling() {
  if (savedGate_) EnablePolling();
}

void CSerialCommsWnd::OnTimer(int id) {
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
