// The main frame's logic without the window: run mode, run settings, the 32 channel and
// panel slots, the call list, the call error file, the instance status files, the pending
// count, and the texts of the title, panes, menus and tool tips. shell/ui's window drives
// it and draws what it says.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comms/call_services.h"
#include "comms/channel_surface.h"
#include "core/config_record.h"
#include "messages/message_service.h"
#include "shell/call_list.h"
#include "shell/instance_status_file.h"
#include "shell/run_settings.h"
#include "shell/frame_schedule.h"

namespace dh {

class COfficeNames;

enum RunMode : int { kRunNormal = 0, kRunRemoteViewer = 1, kRunServiceNamed = 2 };

struct RunModeChoice {
  int mode = kRunNormal;
  std::string programFileName = "dialhome.exe";  // used to start the program again
  bool databaseStress = false;
};
// The run mode from the program's own file path, compared in lower case.
RunModeChoice ChooseRunMode(const std::string& programPath);

// The call error file as the frame uses it: the channels' error interface and the count
// of current records for the pending pane.
class IFrameErrorFile : public IErrorFile {
 public:
  virtual long CountCurrent() = 0;
  // After a good call, and the daily purge: the current records left.
  virtual long ClearLoggerErrors(const std::string& loggerId, int keepSameTime, int32_t callTime) { return 0; }
  virtual long PurgeOld(int64_t now, int days) { return 0; }
  // The call list that alarm SMS messages are queued on.
  virtual void SetAlarmCallList(CCallList* list) {}
};
// What the frame uses until the call error file arrives: it records nothing and counts 0.
class CErrorFileStandIn : public IFrameErrorFile {
 public:
  int AddError(const CallEntry&, int, const ErrorArgs&) override { return 0; }
  long CountCurrent() override { return 0; }
};
using ErrorFileFactory = std::function<std::unique_ptr<IFrameErrorFile>(
    const std::string& siteIdentity, const std::string& dataFolder, const COfficeNames* officeNames)>;

// The state icons of status pane 5.
enum StateIcon : int { kIconCallingActive = 0, kIconStandby, kIconCallingOff, kIconDirectOn, kIconDirectOff };

// Command ids of the menus and the toolbar.
namespace cmd {
constexpr int kHelpPanel = 32771, kTechnicalSupport = 32772, kCallList = 32773, kErrorTable = 32774;
constexpr int kToolCallList = 32775, kToolErrorTable = 32776, kAbortAllForcedCalls = 32780;
constexpr int kSmsList = 32801, kConfiguration = 32802, kAdvancedConfiguration = 32803, kStatusMonitor = 32804;
constexpr int kDownloadedDataLog = 32806, kRequestMissingSmsData = 32810, kDataServerStatus = 32812;
constexpr int kProcessUnprocessed = 32815, kReprocessSms = 32816;
constexpr int kAbout = 57664, kExit = 57665, kHelpTopics = 57667;
}  // namespace cmd

// The display name of a port type for a port slot (the FTP, data-server and folder types
// name the slot's site or folder as the configuration gives it); "?" for an unknown type.
std::string PortTypeName(const ConfigRecord& r, int portType, int slot);
// Port types run from 0 to this.
constexpr int kLastPortType = 21;

class CMainFrame : public IPendingCount {
 public:
  static constexpr int kSlots = 32;
  static constexpr int kTimerId = 1;
  static constexpr int kTimerMs = 500;

  // Construction: run mode, flags, run settings all 0, no channels, panels or files.
  explicit CMainFrame(const std::string& programPath);
  // Writes state 0 into the own status file (not in the remote viewer).
  ~CMainFrame() override;
  CMainFrame(const CMainFrame&) = delete;
  CMainFrame& operator=(const CMainFrame&) = delete;

  // The toolkit-free part of the window's creation, in its order: status files and run
  // settings, office names (remote viewer), call list and error file, the channels of the
  // enabled port slots (none in the remote viewer), the pending count.
  void Create(const CommsChannelFactory& channelFactory, const ErrorFileFactory& errorFileFactory);

  // ---- mode and texts ----------------------------------------------------------------------
  int GetRunMode() const { return runMode_.mode; }
  bool IsDatabaseStress() const { return runMode_.databaseStress; }
  const std::string& ProgramFileName() const { return runMode_.programFileName; }
  std::string FrameTitle() const;
  // " %s  %H:%M:%S" with the configured date format, for strftime.
  const std::string& ClockPaneFormat() const { return clockFormat_; }
  std::string ModePaneText() const;
  std::string TextPaneText() const;
  // The pending pane's text; a negative count is set to 0 first.
  std::string UpdatePendingPane();
  bool PendingPaneAlert() const { return pending_ > 0; }
  int CallingIcon() const;
  int DirectCallingIcon() const;
  std::string GetPortTypeName(int portType, int slot) const;
  // {command id, text number} of the menu items that take a text.
  static const std::vector<std::pair<int, int>>& MenuTexts();
  // Texts of the five top-level menus by position.
  static const std::array<int, 5>& TopMenuTexts();
  // The tool-tip text number of a control, 0 when the frame has none for it.
  static int ToolTipText(int id, bool hasHelpPanel, bool helpExpanded);

  // ---- settings and start ------------------------------------------------------------------
  // (Re)creates the status files and the run settings from the configuration. After a
  // configuration change applied in place, previousCallingOff is the calling-off byte the
  // program ran with (-1 at start-up).
  void OpenStatusFiles(int previousCallingOff = -1);

  // ---- configuration changes (frame_config.cpp) ---------------------------------------------
  // The configuration file changed: 1 when the change needs the program started again (data
  // folder, site identity or, outside the remote viewer, the port table differ); otherwise
  // the configuration is reloaded and the run settings and status files made again (0).
  int OnConfigurationChanged();
  // The remote viewer takes any change in place: call list, call error file and office
  // names made again over the (new) data folder.
  void RebuildViewerInPlace(const ErrorFileFactory& errorFileFactory);
  // The program's own file, as it was started, when it can be started again; else empty.
  std::string RestartProgramPath() const;
  // Replaces the run settings; a change of the calling byte takes every merely assigned
  // entry back from its channel, whose panel shows the idle line.
  void SetRunSettings(const RunSettings& settings);
  const RunSettings& GetRunSettings() const { return run_; }
  RunSettings& RunSettingsRef() { return run_; }
  // The rights of the logged-on user into the run settings: without right (4,0) calling is
  // off. Returns whether the two greyed menu items (32816, 32780) are allowed.
  struct MenuRights {
    bool reprocessSms = true;
    bool abortAllForcedCalls = true;
  };
  MenuRights ApplyRights(const std::function<int(int module, int item)>& getRight);
  // A right of the logged-on user as ApplyRights was given it; 1 before any logon.
  int GetRight(int module, int item) const { return getRight_ ? getRight_(module, item) : 1; }
  void SetProcessUnprocessed(int on) { processUnprocessed_ = on; }
  int GetProcessUnprocessed() const { return processUnprocessed_; }
  // Start-up is settled: the ports may be opened (not in the remote viewer). Always 1.
  int ReleaseForStart();
  bool IsOpenPortsRequested() const { return openPortsRequest_; }
  int GetPortState() const { return portState_; }

  // ---- pending count -----------------------------------------------------------------------
  void IncrementPendingCount() override { ++pending_; }
  void SetPendingCount(long n) { pending_ = n; }
  long GetPendingCount() const { return pending_; }

  // ---- channels and panels -----------------------------------------------------------------
  ICommsChannel* Channel(int slot) const;
  ICommsChannel* const* ChannelSlots() const { return channelPtrs_.data(); }
  // The enabled port slots, in slot order: each gets a panel (none in the remote viewer).
  std::vector<int> PanelSlots() const;
  bool NeedsPanelScrollBar() const { return PanelSlots().size() > 1; }
  // Binds a panel to a slot: count column, state text, channel attachment, failed mark.
  void AttachPanel(int slot, IPortPanel* panel);
  // Detaches every panel from its channel (the panels are being deleted).
  void DetachPanels();
  IPortPanel* Panel(int slot) const;
  // The slots whose panels show for a scroll position: the highest ones, as many as
  // (count - 1) - position + 1.
  std::vector<int> PanelSlotsShownFrom(int position) const;

  // ---- owned parts -------------------------------------------------------------------------
  CDialhomeCallList* CallList() const { return callList_.get(); }
  IFrameErrorFile* ErrorFile() const { return errorFile_.get(); }
  CInstanceStatusFile* OwnStatusFile() const { return ownStatus_.get(); }
  CInstanceStatusFile* PartnerStatusFile() const { return partnerStatus_.get(); }
  const COfficeNames* OfficeNames() const { return officeNames_.get(); }

  // ---- tick, port opening, failover, scheduler pass, collection ------------------------------
  // (frame_tick.cpp, frame_scheduler.cpp, frame_collect.cpp)
  void SetView(FrameView view) { view_ = std::move(view); }
  // Starts the 500 ms timer on the context's timer host.
  void StartTimer();
  void StopTimer();
  // The heartbeat in the context's pump hook, for a window that drives OnTimer from a
  // timer of its own (StartTimer installs it too).
  void InstallHeartbeat();
  void RemoveHeartbeat();
  void OnTimer(int id);
  int RunPortOpening(bool dayChanged);
  void EnterRunningState();
  // The call list's own SMS number from the configuration of the open ports.
  void SetOwnSmsNumber();
  void OnClose() { sched_.closeRequested = true; }
  void CloseWhenIdle();
  // True when the last second the tick or the heartbeat kept lies so far back that the
  // process must have been stopped meanwhile, long enough for a partner to take over.
  bool StalledSinceLastBeat() const;
  // The computer's clock stepped since the last tick (the wall clock's advance against the
  // boot clock's, by at least kClockStepMs): a step back moves the schedule with it, so no
  // logger waits past its interval; a step forward leaves it, each overdue call is made
  // once and is next due at its next slot. Returns the step in seconds (0: none).
  int64_t FollowClockStep();
  // The schedule-state files of the loggers a step moved, written a slice at a time.
  void SaveMovedStates();
  // Jitter of the tick and of the whole-second wall clock stays well below this.
  static constexpr int64_t kClockStepMs = 5000;
  // How long one tick spends writing moved schedule states.
  static constexpr int64_t kMovedStatesSliceMs = 100;
  // How long the frame waits at close for the modem ports' resets (one that escapes from
  // a call first takes about five seconds).
  static constexpr int64_t kClosingResetBoundMs = 6500;
  // The result a call cut short by the close is recorded with: stopped, as by the Abort button.
  static constexpr int16_t kCutCallResult = 5;
  void ComputeMidnight();
  std::string FormatPortOpenFailure(int slot) const;
  COpeningPorts* OpeningPorts() const { return openingPorts_.get(); }
  // The dialog's buttons and check boxes.
  void OnOpeningPortsContinue();
  void OnOpeningPortsAbort();

  int RunSchedulerPass(bool dayChanged);
  void AssignDueEntries();
  bool IsEntryDueSoon(const CallEntry& entry) const;
  int IsDuplicateOfChannelEntry(CallEntry& entry);
  int CheckDueAndPort(CallEntry& entry);
  int AssignEntryToChannel(CallEntry& entry);
  int StartAssignedCalls();
  void ResetChannelCallStates();
  void ListenOnIdlePorts();
  int CheckHourlyReload();
  void ReloadCallList();
  void ReloadAndResetChannels();
  void MarkModemUnavailable(int slot);
  void RetryUnavailableModem(int slot);
  void OnPortAbort();
  // The Abort of the slot's panel: what OnPortAbort does once it found the slot.
  void AbortPort(int slot);
  // Whether the panel's Abort has something to stop on the slot: a call or an import
  // running on a ready channel, or a modem that stopped answering.
  bool IsAbortLive(int slot) const;
  int FindOpenChannelOfType(int portType) const;
  bool AnyDialOutChannelOpen() const;
  int GetChannelBaudRate(int slot) const;
  void StartAllPorts();
  void RequestAbortAll() { sched_.abortAll = true; }

  void CollectFinishedCalls();
  // A message port's job: its run starts here and may go on beside the window thread; the
  // port's collection ends when the run does.
  void StartMessageCollection(int slot, CallEntry& entry);
  // The entry's schedule and error record after its run.
  void FinishMessageJob(int slot, CallEntry* entry);
  // The port back to idle after its collection: the line set back, the entry handed back.
  void ReleaseCollectedSlot(int slot, int64_t now);
  void FinishCall(int slot);
  int RescheduleAfterFailure(int slot);
  void SaveEntryState(int slot);
  void RunDailyJob();

  // ---- remote viewer (frame_viewer.cpp) ----------------------------------------------------
  // Reads the serving installation's status file into the own status object's block and
  // raises the call list's service requests from its port types.
  void LoadViewerStatus();
  // The slots whose records name a panel (a non-empty first column).
  std::vector<int> ViewerPanelSlots() const;
  // Binds a viewer panel to its slot; the viewer's panels have no Abort.
  void AttachViewerPanel(int slot, IPortPanel* panel);
  void FillPanelsFromStatus(const uint8_t* block);
  // The once-a-second mirror: the title's read problem, the instance state into every
  // panel, the panels filled, or rebuilt through the view when the set of ports changed
  // (not while a rebuild runs). 1 when rebuilt.
  int RefreshFromStatusFile(bool mayRebuild = true);
  bool IsViewerFileUnreadable() const { return viewerUnreadable_; }
  int ViewerLastState() const { return viewerLastState_; }

  const FrameSchedule& Schedule() const { return sched_; }
  FrameSchedule& ScheduleRef() { return sched_; }

 private:
  // At close: true while the modem ports' resets hold the frame open, and once it has
  // closed (the tick does nothing else); closes it once they are done or the bound has
  // passed.
  bool ClosingStep();
  void RecordCutCalls();
  void FinishClose();
  // Office names (remote viewer), call list, call error file and the message side.
  void CreateListsAndFiles(const ErrorFileFactory& errorFileFactory);
  // Whether a job-0 entry may be called under the current run settings.
  bool LoggerCallAllowed(const CallEntry& entry) const;
  // Whether a channel holds the entry already (a walk must not hand it to a second one).
  bool IsHeldByAChannel(const CallEntry& entry) const;
  void FailoverStep();
  // The instance state and the clock pane of a second.
  void WriteOwnState();
  void ShowClock(const uint8_t packed[6]);
  // What a wait on the window thread does each time it pumps: a second that began
  // meanwhile still gets its state write and clock, as a tick would give it.
  void Heartbeat();
  void AddErrorCounted(const CallEntry& entry, int slot, bool current = true);
  void ShowIdleLine(int slot);
  // The channel gives back the entry it holds and its panel shows the idle line.
  void ReleaseHeldEntry(int slot);
  void ShowNextCall(int slot, const CallEntry& entry);
  int64_t Now() const { return sched_.lastSecond; }
  void RedrawPending() {
    if (view_.redrawPending) view_.redrawPending();
  }

  FrameSchedule sched_;
  FrameView view_;
  std::unique_ptr<COpeningPorts> openingPorts_;
  FrameTimerClient timerClient_{this};
  // The pump hook the frame's heartbeat was put in front of, and the context it is in.
  std::function<void()> outerPump_;
  PlatformContext* pumpContext_ = nullptr;

  RunModeChoice runMode_;
  int viewerLastState_ = -1;
  bool viewerUnreadable_ = false;
  std::function<int(int, int)> getRight_;
  std::string clockFormat_;
  RunSettings run_;
  int processUnprocessed_ = 1;
  bool openPortsRequest_ = false;
  int portState_ = 0;
  long pending_ = 0;
  std::array<std::unique_ptr<ICommsChannel>, kSlots> channels_;
  std::array<ICommsChannel*, kSlots> channelPtrs_{};
  std::array<IPortPanel*, kSlots> panels_{};
  std::unique_ptr<COfficeNames> officeNames_;
  std::unique_ptr<CDialhomeCallList> callList_;
  std::unique_ptr<IFrameErrorFile> errorFile_;
  std::unique_ptr<CInstanceStatusFile> ownStatus_;
  std::unique_ptr<CInstanceStatusFile> partnerStatus_;
  // The message side of the channels (SMS encoder, listing hooks) and its view of the call
  // list; made before the channels, which use them for the whole run.
  std::unique_ptr<IMessageCallList> messageCalls_;
  std::unique_ptr<CMessageService> messages_;
};

}  // namespace dh
