// The engine's host: the timer whose every tick drives the engine, the gate that lets a
// tick through, and the step progress bar the engine's progress goes to. The timer comes
// from the platform context's timer host (wxTimer in the program, virtual timers in
// tests). The call session and the comms channel derive from it.
#pragma once

#include "comms/logger_link.h"
#include "comms/step_progress.h"
#include "platform/context.h"

namespace dh {

class CSerialCommsWnd : public CLoggerLink, public ITimerClient {
 public:
  CSerialCommsWnd(int portSlot, uint8_t portKind);
  ~CSerialCommsWnd() override;

  void SetProgressBar(IStepProgress* bar) { bar_ = bar; }
  IStepProgress* ProgressBar() const { return bar_; }
  // Brackets the main window's collection of finished calls.
  void SuspendPolling();
  void ResumePolling();

  // Fills the bar up to count steps with a colour.
  virtual void ProgressFill(int colour, int count);

  void OnTimer(int id) override;
  void OnReadable(int id) override;

  int TimerId() const { return timerId_; }
  bool TickGate() const { return gate_; }
  bool TimerStarted() const { return timerStarted_; }
  int TimerPeriod() const { return periodMs_; }

  void StartTimer(int ms) override;
  void StopTimer() override;
  void EnablePolling() override;
  void DisablePolling() override;
  void SetTimerPeriod(int ms) override;

 protected:
  void ProgressBegin(int total) override;
  void ProgressStep(int colour) override;
  int GetProgressPosition() override { return bar_ ? bar_->FilledCount() : 1; }
  int GetProgressTotal() override { return bar_ ? bar_->StepCount() : 1; }
  void ScheduleWake(int ms) override;
  void CancelWake() override;
  bool WatchInput(int fd) override;
  void UnwatchInput() override;

 private:
  IStepProgress* bar_ = nullptr;
  int timerId_;
  // The engine's one-shot wake: a timer of its own beside the tick.
  int WakeId() const { return timerId_ + 1000; }
  bool wakeSet_ = false;
  bool gate_ = false;
  bool timerStarted_ = false;
  bool timerRunning_ = false;
  int periodMs_ = 0;
  bool savedGate_ = false;
};

// The warning shown when no timer can be had.
constexpr const char kNoTimerWarning[] = "Not enough timers available for this window.";
constexpr const char kNoTimerCaption[] = "SerialComms";

}  // namespace dh
