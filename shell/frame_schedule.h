// What the main frame keeps for its one-second tick, the port opening, the failover between
// two installations, the scheduler pass and the collection of finished calls, and what the
// window draws for them. The logic is CMainFrame's (frame_tick.cpp, frame_scheduler.cpp,
// frame_collect.cpp); this header holds the plain parts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "shell/opening_ports.h"

namespace dh {

class CMainFrame;

// What the window does for the tick; every hook may be empty (tests, no window).
struct FrameView {
  std::function<void(const std::string&)> setClockPane;  // status pane 4
  std::function<void()> redrawPending;                   // status pane 2
  std::function<void(bool)> waitCursor;                  // begin / end
  // The Opening Ports dialog was created, changed or is to be destroyed (none).
  std::function<void(COpeningPorts*)> openingPortsChanged;
  // The framework's frame close.
  std::function<void()> closeFrame;
  // The Call List window: visible (the hourly reload waits and its title says so), or
  // hidden (it is destroyed). Returns true while it is visible.
  std::function<bool()> callListVisible;
  std::function<void(const std::string&)> setCallListTitle;
  // Windows that entering the running state destroys.
  std::function<void()> destroyListWindows;
  std::function<void()> showErrorTable;
  // The database stress variant: menu off, toolbar hidden, the title.
  std::function<void(const std::string&)> stressTitle;
  // The process-unprocessed check mark.
  std::function<void(int)> processUnprocessedChanged;
  // Opens a document the way the desktop does (the former data-server notes).
  std::function<void(const std::string&)> openDocument;
  // Remote viewer: the serving installation's set of ports changed; the panels are
  // deleted and built again from the status file.
  std::function<void()> rebuildViewerPanels;
  // Copies what the port panels show into the own status file's block before each write,
  // so the file follows the panels through a long wait too, not only at a tick's start.
  std::function<void(uint8_t* block)> fillStatusBlock;
};

// The frame's 500 ms timer on the context's timer host.
class FrameTimerClient : public ITimerClient {
 public:
  explicit FrameTimerClient(CMainFrame* frame) : frame_(frame) {}
  // A frame that goes takes its timer with it: the host must not call a freed client.
  ~FrameTimerClient() override { Stop(); }
  FrameTimerClient(const FrameTimerClient&) = delete;
  FrameTimerClient& operator=(const FrameTimerClient&) = delete;
  void Start(int id, int intervalMs);
  void Stop();
  void OnTimer(int id) override;

 private:
  CMainFrame* frame_;
  ITimerHost* host_ = nullptr;
  int id_ = 0;
};

// Port states.
enum PortState : int {
  kPortsWaiting = 0,
  kPortsOpening = 1,
  kPortsAllOpen = 2,
  kPortsRunning = 3,
  kPortsFailed = 255,
};

// The failover decision of one second, pure: what the calling byte becomes, whether the
// partner's file is marked dead and whether the schedule states are read again.
struct FailoverInput {
  uint8_t calling = 0;
  bool partnerConfigured = false;
  int partnerState = -1;         // CInstanceStatusFile::GetState
  int partnerHeaderState = -1;   // the state word as stored, when read
  // A standby seeing its partner at 2 waits this long (1..3 s, drawn once) before it
  // takes over, and takes over only when it still reads 2 then.
  int64_t now = 0;
  int64_t standbyWaitUntil = -1;  // -1: not waiting
  int randomWait = 1;             // seconds to wait, should a wait start now
};
struct FailoverOutcome {
  uint8_t calling = 0;
  bool markPartnerDead = false;
  bool reloadStates = false;
  int64_t standbyWaitUntil = -1;
};
FailoverOutcome DecideFailover(const FailoverInput& in);

// Writes state 4 into a partner's status file, keeping the rest of it.
bool MarkPartnerFileDead(const std::string& path);

// True when the two folders are the same folder (so the "partner" file is our own).
bool SameFolder(const std::string& a, const std::string& b);

struct FrameSchedule {
  int64_t lastSecond = 0;
  // The last second a wait inside the tick kept the heartbeat for (the instance state and
  // the clock pane).
  int64_t heartbeatSecond = 0;
  long nestedHeartbeats = 0;
  // The boot-clock time (it runs on through a suspend) of the last second the tick or the
  // heartbeat kept; -1 before the first.
  int64_t lastBeatBootMs = -1;
  // The wall clock (UTC seconds) and the boot clock at the last tick: a wall clock that
  // moved otherwise than the boot clock since then was stepped; -1 before the first tick.
  int64_t lastTickUtc = -1;
  int64_t lastTickBootMs = -1;
  // Loggers whose due times a step of the clock moved and whose schedule-state files are
  // still to be written with them (a few at each tick).
  std::vector<std::string> movedStatesToSave;
  int64_t midnight = 0;
  int dayOfMonth = 0;
  bool dayChanged = false;
  int64_t nextHour = 0;
  bool reloadRunning = false;
  bool timerWork = false;
  bool closeRequested = false;
  // Become active: the call list's schedules are read again from the state files at the
  // next tick that may run the scheduler's work (not inside a reload or another tick's).
  bool callStatesToRead = false;
  // While the modem ports are reset at close: the steady time by which the frame closes
  // whether or not they are done; -1 otherwise.
  int64_t closingUntilMs = -1;
  // The frame has closed (its view was told); later close requests do nothing.
  bool closed = false;
  bool errorTableCreating = false;
  bool processingRunning = false;
  // A message port's job whose run goes on beside the window thread (a network exchange,
  // a sync): its collection ends when the run's outcome comes back.
  std::array<bool, 32> messageWorkOut{};
  bool abortAll = false;
  int64_t lastReload = 0;
  std::array<bool, 32> panelRefresh{};
  long stressCount = 0;
  // Failover.
  int64_t standbyWaitUntil = -1;
  bool mirrorIsSelfReported = false;
  // Counters the tests and the event log read.
  long passes = 0;
  long dailyJobs = 0;
};

}  // namespace dh
