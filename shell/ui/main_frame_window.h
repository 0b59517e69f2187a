// The main window: toolbar, menus, the nine-pane status bar, one panel per enabled port
// with a scroll bar from two panels on, and the 500 ms timer. Its logic is CMainFrame's.
#pragma once

#include <wx/wx.h>
#include <wx/weakref.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/port_status_table.h"
#include "shell/frame_commands.h"
#include "shell/main_frame.h"
#include "shell/printable_list.h"
#include "shell/ui/remote_queue_sink.h"

namespace dh {

class CCallListDlg;
class CErrorTableDlg;
class CDialhomeView;
class CLoggerImageList;
class CUserRights;
class COpeningPortsDlg;
class CPortStatusBar;

enum StatusPane : int {
  kPaneMessage = 0,
  kPaneText,
  kPanePending,
  kPaneMode,
  kPaneClock,
  kPaneStateIcons,
  kPaneCaps,
  kPaneNum,
  kPaneScroll,
  kPaneCount
};

class CHelpBar;
class CListPreviewFrame;

// The list window whose rows the main frame's print preview shows.
enum class PreviewSource : int { kCallList, kErrorTable };

class CMainFrameWindow : public wxFrame {
 public:
  // A frame for the running program (its own file path from the platform context).
  CMainFrameWindow();
  CMainFrameWindow(const std::string& programPath, const CommsChannelFactory& channels,
                   const ErrorFileFactory& errorFiles);
  ~CMainFrameWindow() override;
  // The first show is given the window's own size (see GiveFirstShowItsSize).
  bool Show(bool show = true) override;

  CMainFrame& Core() { return *core_; }
  CLoggerImageList* LoggerImages() { return loggerImages_.get(); }

  void SetFrameTitle();
  void BuildPanels(bool relayout);
  // Remote viewer: the panels of the serving installation's status file.
  void BuildPanelsFromStatus(bool relayout);
  void DeletePanels();
  void ShowPanelsFrom(int position);
  void UpdatePendingPane();
  void UpdateStateIcons();
  // Greys the two commands the user's rights may forbid (and those not built).
  void ApplyMenuRights(bool reprocessSms, bool abortAllForcedCalls);
  // The logged-on user, handed to the companion programs the Start menu starts.
  void SetUserRights(const CUserRights* rights);
  // Enables each menu item and tool by what is built, the rights and, for the Start
  // menu, whether the program is there.
  void UpdateCommandStates();
  // The Status Monitor, modal.
  void OpenStatusMonitor();
  void OpenMissingDataReport();
  void OpenStoredSms();
  void SetProcessUnprocessed(int on);
  // Closes the Opening Ports and both list windows (before another list window, the
  // configuration, or the end of the desktop session).
  void CloseModelessWindows();
  // The Configuration commands: the configuration component, then the change applied.
  void OnConfiguration(bool advanced);
  // The configuration file changed: applied in place, or the program asks to start again.
  void OnConfigurationChanged();
  void RestartAfterConfigChange(bool mayCancel);
  // Told the path of the program to start once this one has ended.
  void SetRestartHandler(std::function<void(const std::string&)> handler) { restartHandler_ = std::move(handler); }

  // What the window shows, for tests.
  const std::vector<CPortStatusBar*>& Panels() const { return panels_; }
  // The port slot of each panel, in the order of Panels().
  const std::vector<int>& PanelSlotOrder() const { return panelSlots_; }
  const CPortStatusTable& PortStatusTable() const { return portTable_; }
  wxScrollBar* PanelScrollBar() const { return scrollBar_; }
  wxString PendingPaneText() const;
  wxColour PendingPaneBackground() const;
  bool IsMinimisedFlag() const { return minimised_; }
  // The Opening Ports window while the ports open, else none.
  COpeningPortsDlg* OpeningPortsDialog() const { return openingPortsDlg_; }
  // The help panel at the right; shown or hidden as the configuration and the commands say.
  CHelpBar* HelpBar() const { return helpBar_; }
  void ShowHelpBar(bool show);
  // A fresh Call List window over the call list as it is now (the command's rules are
  // OnCallListCommand's).
  void OpenCallList();
  CCallListDlg* CallListWindow() const { return callListDlg_; }
  // The Error Table window, made or shown again with its file read again.
  void OpenErrorTable();
  CErrorTableDlg* ErrorTableWindow() const { return errorTableDlg_; }
  void OpenDownloadLog();
  // The client area under the panels, with the logo.
  CDialhomeView* View() const { return view_; }

  // Print preview of a list window: the frame comes forward, hides the list windows and
  // the port panels and previews the rows of the window that asked; closing the preview
  // brings back what it hid (RestoreAfterPreview).
  void PrintPreview(PreviewSource source);
  // The pages of the list being previewed, and one of them drawn; none when its window
  // has gone meanwhile.
  int GetPageCount(IPrintSurface* dc);
  void PrintPage(IPrintSurface* dc, int page);
  void RestoreAfterPreview();
  CListPreviewFrame* PreviewWindow() const;
  bool PreviewOpen() const { return previewFrame_.get() != nullptr; }

 private:
  void Init(const std::string& programPath, const CommsChannelFactory& channels, const ErrorFileFactory& errorFiles);
  void CreateToolbar();
  void CreateStatusPanes();
  void CreateMenus();
  void PlaceStatusChildren();
  void OnIconize(wxIconizeEvent& event);
  void OnScroll(wxScrollEvent& event);
  void OnTimer(wxTimerEvent& event);
  // Each panel's Abort enabled where there is something to stop; those enabled and shown.
  std::vector<wxWindow*> LiveAbortButtons();
  void OnCloseWindow(wxCloseEvent& event);
  void OnCommand(wxCommandEvent& event);
  // The Call List and Error Table commands: one list window replaces the other.
  void OnCallListCommand();
  void OnErrorTableCommand();
  void OnOpeningPortsChanged(COpeningPorts* model);
  void AddScrollBar(int count);
  bool IsViewer() const { return core_->GetRunMode() == kRunRemoteViewer; }
  bool IsRunningOrViewer() const { return core_->GetPortState() == 3 || IsViewer(); }

  std::unique_ptr<CMainFrame> core_;
  std::unique_ptr<CLoggerImageList> loggerImages_;
  std::array<wxBitmap, 5> stateIcons_;
  CDialhomeView* view_ = nullptr;
  wxPanel* panelArea_ = nullptr;
  CHelpBar* helpBar_ = nullptr;
  wxBoxSizer* panelSizer_ = nullptr;
  wxScrollBar* scrollBar_ = nullptr;
  std::vector<CPortStatusBar*> panels_;
  std::vector<int> panelSlots_;
  // What the panels show, copied into the own status file's port block before each tick
  // writes it, so that a viewer elsewhere sees the same panels.
  CPortStatusTable portTable_;
  wxStaticText* pendingPane_ = nullptr;
  wxStaticBitmap* callingIcon_ = nullptr;
  wxStaticBitmap* directIcon_ = nullptr;
  wxTimer timer_;
  bool minimised_ = false;
  COpeningPortsDlg* openingPortsDlg_ = nullptr;
  const CUserRights* rights_ = nullptr;
  bool reprocessRight_ = true;
  bool abortRight_ = true;
  std::unique_ptr<wxImageList> stateImages_;
  CCallListDlg* callListDlg_ = nullptr;
  CErrorTableDlg* errorTableDlg_ = nullptr;
  bool creatingErrorTable_ = false;
  // Where the windows' requests for the serving instance go.
  CRemoteQueueSink remoteSink_;
  ErrorFileFactory errorFiles_;
  std::function<void(const std::string&)> restartHandler_;
  // The print preview and what it hid.
  IPrintableList* PreviewedList() const;
  wxWeakRef<wxFrame> previewFrame_;
  PreviewSource previewSource_ = PreviewSource::kCallList;
  std::vector<wxWindow*> hiddenForPreview_;
};

}  // namespace dh
