#include "shell/ui/main_frame_window.h"

#include <wx/artprov.h>

#include <cstring>

#include "comms/ui/port_status_bar.h"
#include "dialogs/ui/call_list_dlg.h"
#include "dialogs/ui/download_log_dlg.h"
#include "dialogs/ui/error_table_dlg.h"
#include "dialogs/ui/missing_data_report_dlg.h"
#include "dialogs/ui/sms_reprocess_dlg.h"
#include "dialogs/ui/stored_sms_dlg.h"
#include "core/config.h"
#include "core/language_text.h"
#include "messages/ui/brennark_status_dlg.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "platform/ui/first_show.h"
#include "platform/ui/wx_report_sink.h"
#include "shell/document_opener.h"
#include "shell/instance_status_file.h"
#include "shell/logger_image_table.h"
#include "dialogs/ui/help_bar.h"
#include "shell/ui/about_dlg.h"
#include "shell/ui/dialhome_view.h"
#include "shell/ui/logger_image_list.h"
#include "shell/ui/opening_ports_dlg.h"
#include "shell/ui/status_monitor_dlg.h"
#include "shell/companion_programs.h"
#include "shell/frame_commands.h"
#include "shell/startup.h"
#include "shell/status_monitor.h"
#include "core/user_rights.h"
#include "platform/textformat.h"
#include "platform/unattended.h"

namespace dh {

namespace {

wxString U(const std::string& s) { return wxString(s.c_str(), wxCSConv(wxFONTENCODING_CP1252)); }
wxString T(int number) { return U(Txt(number)); }

constexpr int kStatusPendingId = 101;
static_assert(CPortStatusTable::kSize == kStatusBlockSize);

}  // namespace

CMainFrameWindow::CMainFrameWindow()
    : wxFrame(nullptr, wxID_ANY, "", wxDefaultPosition, wxSize(800, 560)), timer_(this, CMainFrame::kTimerId) {
  Init(Ctx().programPath, nullptr, nullptr);
}

CMainFrameWindow::CMainFrameWindow(const std::string& programPath, const CommsChannelFactory& channels,
                                   const ErrorFileFactory& errorFiles)
    : wxFrame(nullptr, wxID_ANY, "", wxDefaultPosition, wxSize(800, 560)), timer_(this, CMainFrame::kTimerId) {
  Init(programPath, channels, errorFiles);
}

CMainFrameWindow::~CMainFrameWindow() {
  SetPumpInputTargets(nullptr);
  timer_.Stop();
  if (core_) core_->RemoveHeartbeat();
  // Closed first: it holds the other windows disabled and prints through this frame.
  if (previewFrame_) previewFrame_->Close(true);
  if (openingPortsDlg_) openingPortsDlg_->Detach();
  if (callListDlg_) {
    callListDlg_->Destroy();
    callListDlg_ = nullptr;
  }
  if (errorTableDlg_) {
    errorTableDlg_->Destroy();
    errorTableDlg_ = nullptr;
  }
  // The panels are child windows destroyed with the frame: detach them from the channels
  // before the core (and its channels) go.
  core_->DetachPanels();
  panels_.clear();
  panelSlots_.clear();
  core_.reset();
}

bool CMainFrameWindow::Show(bool show) {
  // Its menu bar and toolbar are laid out at the first show: at the window's size, not at
  // the size a window manager's held-back show would leave it.
  if (show) GiveFirstShowItsSize(this);
  return wxFrame::Show(show);
}

void CMainFrameWindow::Init(const std::string& programPath, const CommsChannelFactory& channels,
                            const ErrorFileFactory& errorFiles) {
  core_ = std::make_unique<CMainFrame>(programPath);
  errorFiles_ = errorFiles;
  const std::string folder = Ctx().programFolder;
  for (int i = 0; i < kStateIconCount; ++i) stateIcons_[size_t(i)] = LoadIconBitmap(folder, kStateIconFirst + i);
  loggerImages_ = std::make_unique<CLoggerImageList>(folder);

  CreateToolbar();
  CreateStatusPanes();
  {
    wxIcon icon;
    icon.CopyFromBitmap(LoadIconBitmap(folder, kFrameIcon));
    SetIcon(icon);
  }
  SetFrameTitle();

  view_ = new CDialhomeView(this, JoinPath(folder, "mainlogo.bmp"));
  panelArea_ = view_;
  panelArea_->SetBackgroundColour(*wxWHITE);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  panelSizer_ = new wxBoxSizer(wxVERTICAL);
  row->Add(panelSizer_, 1, wxEXPAND);
  panelArea_->SetSizer(row);
  // The help panel docks at the right, its width its own (dragged or expanded).
  {
    const bool viewer = core_->GetRunMode() == kRunRemoteViewer;
    helpBar_ = new CHelpBar(this, Txt(viewer ? 792 : 791), "Dialhome Help", Txt(723), Txt(724), Txt(725), Txt(726),
                            Txt(729));
    auto* frameRow = new wxBoxSizer(wxHORIZONTAL);
    frameRow->Add(panelArea_, 1, wxEXPAND);
    frameRow->Add(helpBar_, 0, wxEXPAND);
    SetSizer(frameRow);
    helpBar_->SetMinSize(wxSize(helpBar_->BarWidth(), -1));
    helpBar_->SetWidthChanged([this] {
      helpBar_->SetMinSize(wxSize(helpBar_->BarWidth(), -1));
      Layout();
    });
    helpBar_->CloseButton()->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowHelpBar(false); });
    helpBar_->ExpandButton()->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { helpBar_->ToggleExpanded(); });
    // Shown once the menu is there to carry its tick (ShowHelpBar).
    helpBar_->Hide();
  }

  core_->Create(channels, errorFiles);
  FrameView view;
  view.setClockPane = [this](const std::string& text) { SetStatusText(wxString(text.c_str(), wxConvLibc), kPaneClock); };
  view.redrawPending = [this] { UpdatePendingPane(); };
  view.openingPortsChanged = [this](COpeningPorts* model) { OnOpeningPortsChanged(model); };
  view.openDocument = [](const std::string& name) { OpenDocument(JoinPath(Ctx().programFolder, name)); };
  // Every close of the window goes through the frame (OnCloseWindow): it comes back here
  // once the modem ports are reset.
  view.closeFrame = [this] {
    timer_.Stop();
    core_->RemoveHeartbeat();
    Destroy();
  };
  // The hourly rebuild waits while the Call List shows; a hidden one goes first, since its
  // rows point into the list being rebuilt.
  view.callListVisible = [this] {
    if (!callListDlg_) return false;
    if (callListDlg_->IsShown() || PreviewOpen()) return true;
    callListDlg_->Destroy();
    callListDlg_ = nullptr;
    return false;
  };
  view.setCallListTitle = [this](const std::string& title) {
    if (callListDlg_) callListDlg_->SetTitle(U(title));
  };
  view.destroyListWindows = [this] {
    if (callListDlg_) callListDlg_->Destroy();
    callListDlg_ = nullptr;
    if (errorTableDlg_) errorTableDlg_->Destroy();
    errorTableDlg_ = nullptr;
  };
  view.showErrorTable = [this] { OpenErrorTable(); };
  view.rebuildViewerPanels = [this] { BuildPanelsFromStatus(true); };
  // Message processing switches the option off and the hourly reload on again.
  view.processUnprocessedChanged = [this](int on) { SetProcessUnprocessed(on); };
  // What the panels show goes into the file this installation writes, with each write;
  // the viewer's block is the serving installation's, read from its file.
  if (!IsViewer())
    view.fillStatusBlock = [this](uint8_t* block) {
      std::memcpy(block, portTable_.Bytes().data(), CPortStatusTable::kSize);
    };
  core_->SetView(std::move(view));
  // While a folder or data-server import runs inside the tick, the tick stands still and
  // the waits' pumps are all that runs: each one brings the Abort buttons up to date, and
  // theirs is the only input the operator can give meanwhile.
  SetPumpInputTargets([this] { return LiveAbortButtons(); });
  timer_.Start(CMainFrame::kTimerMs);
  // Waits on the window thread pump: the instance state is written in them too.
  if (!IsViewer()) core_->InstallHeartbeat();
  Bind(wxEVT_TIMER, &CMainFrameWindow::OnTimer, this, CMainFrame::kTimerId);
  Bind(wxEVT_CLOSE_WINDOW, &CMainFrameWindow::OnCloseWindow, this);
  UpdatePendingPane();
  UpdateStateIcons();
  if (IsViewer()) {
    // The viewer mirrors the serving installation's panels and is running at once; its
    // call list is built after the service requests were raised from those panels.
    BuildPanelsFromStatus(false);
    core_->EnterRunningState();
  } else {
    BuildPanels(false);
  }
  Centre();
  CreateMenus();
  // Shown as the configuration says, with the menu's tick and the tool to match.
  ShowHelpBar(Config().GetRecord().U8(shellcfg::kHelpPanelShown) != 0);
  SetProcessUnprocessed(1);

  Bind(wxEVT_ICONIZE, &CMainFrameWindow::OnIconize, this);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    CallAfter([this] { PlaceStatusChildren(); });
  });
}

void CMainFrameWindow::CreateToolbar() {
  wxToolBar* bar = CreateToolBar(wxTB_FLAT | wxTB_HORIZONTAL);
  bar->SetToolBitmapSize(wxSize(16, 16));
  // The tool tip and, while the pointer rests on a tool, status pane 0 show its text.
  auto tool = [bar](int command, int label, const wxArtID& art, wxItemKind kind) {
    const wxString tip = T(CMainFrame::ToolTipText(command, false, false));
    bar->AddTool(WxCommandId(command), T(label), wxArtProvider::GetBitmap(art, wxART_TOOLBAR, wxSize(16, 16)),
                 wxNullBitmap, kind, tip, tip);
  };
  tool(cmd::kToolCallList, 796, wxART_REPORT_VIEW, wxITEM_NORMAL);
  tool(cmd::kToolErrorTable, 798, wxART_WARNING, wxITEM_NORMAL);
  bar->AddSeparator();
  // Pressed in while the help panel shows.
  tool(cmd::kHelpPanel, 14, wxART_HELP, wxITEM_CHECK);
  bar->Realize();
}

void CMainFrameWindow::CreateStatusPanes() {
  wxStatusBar* bar = CreateStatusBar(kPaneCount);
  auto width = [bar](const wxString& sample) { return bar->GetTextExtent(sample).x + 8; };
  const wxString mode = U(core_->ModePaneText());
  int widths[kPaneCount] = {-1,
                            width(T(923)),
                            width(" 0000 "),
                            width(mode),
                            width(" 00//00//0000  00:00:00 "),
                            2 * 16 + 6,
                            width(" CAP "),
                            width(" NUM "),
                            width(" SCRL ")};
  bar->SetStatusWidths(kPaneCount, widths);
  int styles[kPaneCount] = {wxSB_NORMAL, wxSB_FLAT, wxSB_NORMAL, wxSB_FLAT, wxSB_NORMAL,
                            wxSB_NORMAL, wxSB_NORMAL, wxSB_NORMAL, wxSB_NORMAL};
  bar->SetStatusStyles(kPaneCount, styles);
  SetStatusText(T(923), kPaneText);
  SetStatusText(mode, kPaneMode);
  pendingPane_ = new wxStaticText(bar, kStatusPendingId, "", wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
  callingIcon_ = new wxStaticBitmap(bar, wxID_ANY, stateIcons_[kIconCallingOff]);
  directIcon_ = new wxStaticBitmap(bar, wxID_ANY, stateIcons_[kIconDirectOff]);
  PlaceStatusChildren();
}

void CMainFrameWindow::PlaceStatusChildren() {
  wxStatusBar* bar = GetStatusBar();
  if (!bar || !pendingPane_) return;
  wxRect r;
  if (bar->GetFieldRect(kPanePending, r)) {
    pendingPane_->SetSize(r.Deflate(1));
  }
  if (bar->GetFieldRect(kPaneStateIcons, r)) {
    const int y = r.y + (r.height - 16) / 2;
    callingIcon_->SetSize(r.x + 1, y, 16, 16);
    directIcon_->SetSize(r.x + 1 + 16 + 2, y, 16, 16);
  }
}

void CMainFrameWindow::CreateMenus() {
  auto* bar = new wxMenuBar;
  // Items with a picture beside their text.
  const std::string folder = Ctx().programFolder;
  auto pictured = [&folder](wxMenu* menu, int command, int text, int bitmap) {
    auto* item = new wxMenuItem(menu, WxCommandId(command), T(text));
    const wxBitmap picture = LoadIconBitmap(folder, bitmap);
    if (picture.IsOk()) item->SetBitmap(picture);
    menu->Append(item);
  };
  auto* file = new wxMenu;
  file->Append(WxCommandId(cmd::kExit), T(8));
  auto* options = new wxMenu;
  pictured(options, cmd::kCallList, 796, 293);
  pictured(options, cmd::kErrorTable, 798, 294);
  options->AppendSeparator();
  pictured(options, cmd::kSmsList, 986, 295);
  options->AppendCheckItem(WxCommandId(cmd::kProcessUnprocessed), T(1254));
  options->Append(WxCommandId(cmd::kReprocessSms), T(1076));
  options->Append(WxCommandId(cmd::kRequestMissingSmsData), T(1125));
  options->AppendSeparator();
  options->Append(WxCommandId(cmd::kStatusMonitor), T(1054));
  options->Append(WxCommandId(cmd::kDataServerStatus), T(1213));
  options->Append(WxCommandId(cmd::kDownloadedDataLog), T(1068));
  options->AppendSeparator();
  options->Append(WxCommandId(cmd::kAbortAllForcedCalls), T(797));
  auto* configure = new wxMenu;
  pictured(configure, cmd::kConfiguration, 700, 296);
  configure->Append(WxCommandId(cmd::kAdvancedConfiguration), T(701));
  auto* start = new wxMenu;
  for (int command : StartMenuCommands()) start->Append(WxCommandId(command), T(CompanionKeyOfCommand(command)));
  auto* help = new wxMenu;
  // F1 is the item's own key: the window answers it wherever it is active, whether or not
  // one of its controls has the focus (after a click on the empty area none has).
  help->AppendCheckItem(WxCommandId(cmd::kHelpTopics), T(9) + "\tF1");
  help->Append(WxCommandId(cmd::kTechnicalSupport), T(11));
  help->Append(WxCommandId(cmd::kAbout), T(794));
  const auto& top = CMainFrame::TopMenuTexts();
  bar->Append(file, T(top[0]));
  bar->Append(options, T(top[1]));
  bar->Append(configure, T(top[2]));
  bar->Append(start, T(top[3]));
  bar->Append(help, T(top[4]));
  SetMenuBar(bar);
  Bind(wxEVT_MENU, &CMainFrameWindow::OnCommand, this);
  UpdateCommandStates();
}

void CMainFrameWindow::UpdateCommandStates() {
  wxMenuBar* bar = GetMenuBar();
  if (!bar) return;
  wxToolBar* tools = GetToolBar();
  for (int command : FrameCommands()) {
    // A companion program is offered only when it is there.
    const bool enabled = CompanionKeyOfCommand(command) != 0
                             ? FindCompanionProgram(CompanionKeyOfCommand(command), false, rights_) == 1
                             : IsCommandEnabled(command, reprocessRight_, abortRight_);
    const int id = WxCommandId(command);
    if (bar->FindItem(id)) bar->Enable(id, enabled);
    if (tools && tools->FindById(id)) tools->EnableTool(id, enabled);
  }
}

void CMainFrameWindow::OnCommand(wxCommandEvent& event) {
  const int command = CommandOfWxId(event.GetId());
  if (const int key = CompanionKeyOfCommand(command); key != 0) {
    FindCompanionProgram(key, true, rights_);
    return;
  }
  switch (command) {
    case cmd::kExit:
      Close();
      break;
    case cmd::kHelpPanel:
    case cmd::kHelpTopics:
    case cmd::kHelpKey:
      ShowHelpBar(!helpBar_->IsShown());
      break;
    case cmd::kTechnicalSupport:
      ShowTechnicalSupport(this);
      break;
    case cmd::kCallList:
    case cmd::kToolCallList:
      OnCallListCommand();
      break;
    case cmd::kErrorTable:
    case cmd::kToolErrorTable:
      OnErrorTableCommand();
      break;
    case cmd::kDownloadedDataLog:
      OpenDownloadLog();
      break;
    case cmd::kAbout:
      if (wxTheApp) {
        wxCommandEvent about(wxEVT_MENU, WxCommandId(cmd::kAbout));
        wxTheApp->ProcessEvent(about);
      }
      break;
    case cmd::kConfiguration:
    case cmd::kAdvancedConfiguration:
      OnConfiguration(command == cmd::kAdvancedConfiguration);
      break;
    case cmd::kStatusMonitor:
      OpenStatusMonitor();
      break;
    case cmd::kRequestMissingSmsData:
      OpenMissingDataReport();
      break;
    case cmd::kSmsList:
      OpenStoredSms();
      break;
    case cmd::kReprocessSms: {
      if (!IsCommandEnabled(cmd::kReprocessSms, reprocessRight_, abortRight_) || !core_->CallList()) return;
      CReprocessSMSSelectDlg dialog(this, loggerImages_.get(), core_->CallList());
      dialog.Centre();
      dialog.ShowModal();
      break;
    }
    case cmd::kDataServerStatus: {
      CBrennarkStatusDlg dialog(this);
      dialog.Centre();
      dialog.DoModal();
      break;
    }
    case cmd::kAbortAllForcedCalls: {
      if (!IsCommandEnabled(cmd::kAbortAllForcedCalls, reprocessRight_, abortRight_)) return;
      const wxString text = T(808) + " " + T(809);
      if (wxMessageBox(text, T(807), wxOK | wxCANCEL | wxICON_WARNING, this) == wxOK) core_->RequestAbortAll();
      break;
    }
    case cmd::kProcessUnprocessed:
      // Not while messages are being processed: the switch is read along the way.
      if (!core_->Schedule().processingRunning) SetProcessUnprocessed(core_->GetProcessUnprocessed() ? 0 : 1);
      else SetProcessUnprocessed(core_->GetProcessUnprocessed());
      break;
    default:
      event.Skip();
  }
}

void CMainFrameWindow::OpenStatusMonitor() {
  const ConfigRecord& r = Config().GetRecord();
  const std::string mirror = r.U8(cfg::kMirror) != 0 ? Config().GetMirrorFolder() : std::string();
  if (!stateImages_) {
    stateImages_ = std::make_unique<wxImageList>(16, 16, true, kStateIconCount);
    for (const wxBitmap& b : stateIcons_) stateImages_->Add(b.IsOk() ? b : wxBitmap(16, 16));
  }
  CStatusMonitorDlg dialog(this, stateImages_.get(), std::make_unique<CStatusMonitor>(Config().GetDataFolder(), mirror));
  dialog.Centre();
  dialog.ShowModal();
}

void CMainFrameWindow::OpenMissingDataReport() {
  // The report reads the call list's entries: not while the list is being rebuilt.
  if (!core_->CallList() || core_->Schedule().reloadRunning) return;
  MissingDataReportHost host;
  host.runMode = core_->GetRunMode();
  host.getRight = [this](int module, int item) { return core_->GetRight(module, item); };
  host.remote = &remoteSink_;
  CSMSAlllMissingDataReportDlg dialog(this, core_->CallList(), loggerImages_.get(), host);
  dialog.Centre();
  dialog.ShowModal();
}

void CMainFrameWindow::OpenStoredSms() {
  SendSmsHost host;
  host.runMode = core_->GetRunMode();
  host.rights = rights_;
  host.remote = &remoteSink_;
  // The ports' own numbers as the configuration holds them now.
  host.ownNumber = [](int slot) { return OwnSmsNumber(Config().GetRecord(), slot); };
  CUnprocessedSMSMessagesDlg dialog(this, loggerImages_.get(), core_->CallList(), host,
                                    [this](int module, int item) { return core_->GetRight(module, item); });
  dialog.Centre();
  dialog.ShowModal();
}

void CMainFrameWindow::SetUserRights(const CUserRights* rights) {
  rights_ = rights;
  UpdateCommandStates();
}

void CMainFrameWindow::OnCallListCommand() {
  // Only once the ports are open, and one list window at a time.
  if (!IsRunningOrViewer() || creatingErrorTable_) return;
  CloseModelessWindows();
  OpenCallList();
}

void CMainFrameWindow::OnErrorTableCommand() {
  if (creatingErrorTable_) return;
  // While the ports open it shows beside the Opening Ports window.
  if (IsRunningOrViewer()) CloseModelessWindows();
  OpenErrorTable();
}

void CMainFrameWindow::OpenCallList() {
  if (!core_->CallList()) return;
  // A window kept from before may list entries that have gone since: each command makes
  // a fresh one.
  if (callListDlg_) callListDlg_->Destroy();
  CallListHost host;
  host.runMode = core_->GetRunMode();
  host.findOpenChannelOfType = [this](int type) { return core_->FindOpenChannelOfType(type); };
  host.channelBaudRate = [this](int slot) { return core_->GetChannelBaudRate(slot); };
  host.getRight = [this](int module, int item) { return core_->GetRight(module, item); };
  host.remote = &remoteSink_;
  host.printPreview = [this] { PrintPreview(PreviewSource::kCallList); };
  callListDlg_ = new CCallListDlg(this, loggerImages_.get(), core_->CallList(), &core_->GetRunSettings(), host);
  callListDlg_->Show();
}

void CMainFrameWindow::OpenErrorTable() {
  // Shown again with its file read again: errors may have come or gone meanwhile.
  if (errorTableDlg_) {
    errorTableDlg_->Show();
    errorTableDlg_->Raise();
    errorTableDlg_->Reload();
    return;
  }
  ErrorTableHost host;
  host.runMode = core_->GetRunMode();
  host.getRight = [this](int module, int item) { return core_->GetRight(module, item); };
  if (core_->CallList()) host.siteList = core_->CallList()->SiteList();
  host.ownIdentity = Config().GetRecord().Text(cfg::kSiteIdentity, 20);
  host.dataFolder = Config().GetDataFolder();
  host.officeNames = core_->OfficeNames();
  host.setPendingCount = [this](long current) {
    core_->SetPendingCount(current);
    UpdatePendingPane();
  };
  host.printPreview = [this] { PrintPreview(PreviewSource::kErrorTable); };
  host.nextCall = [this](const std::string& loggerId) -> std::optional<int64_t> {
    if (!core_->CallList()) return std::nullopt;
    return ScheduledNextCall(*core_->CallList(), loggerId);
  };
  // Making the window reads the file and may let other events in meanwhile.
  creatingErrorTable_ = true;
  errorTableDlg_ = new CErrorTableDlg(this, loggerImages_.get(), std::move(host));
  creatingErrorTable_ = false;
  errorTableDlg_->Centre();
  errorTableDlg_->Show();
}

void CMainFrameWindow::OpenDownloadLog() {
  CDownloadedDataLogDlg dialog(this, loggerImages_.get());
  dialog.ShowModal();
}

void CMainFrameWindow::ApplyMenuRights(bool reprocessSms, bool abortAllForcedCalls) {
  reprocessRight_ = reprocessSms;
  abortRight_ = abortAllForcedCalls;
  UpdateCommandStates();
}

void CMainFrameWindow::SetProcessUnprocessed(int on) {
  core_->SetProcessUnprocessed(on);
  if (GetMenuBar() && GetMenuBar()->FindItem(WxCommandId(cmd::kProcessUnprocessed)))
    GetMenuBar()->Check(WxCommandId(cmd::kProcessUnprocessed), on != 0);
}

void CMainFrameWindow::ShowHelpBar(bool show) {
  helpBar_->Show(show);
  if (GetMenuBar() && GetMenuBar()->FindItem(WxCommandId(cmd::kHelpTopics)))
    GetMenuBar()->Check(WxCommandId(cmd::kHelpTopics), show);
  if (GetToolBar()) GetToolBar()->ToggleTool(WxCommandId(cmd::kHelpPanel), show);
  Layout();
}

void CMainFrameWindow::SetFrameTitle() { SetTitle(U(core_->FrameTitle())); }

void CMainFrameWindow::UpdatePendingPane() {
  pendingPane_->SetLabel(U(core_->UpdatePendingPane()));
  if (core_->PendingPaneAlert()) {
    pendingPane_->SetBackgroundColour(*wxRED);
    pendingPane_->SetForegroundColour(*wxWHITE);
  } else {
    pendingPane_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    pendingPane_->SetForegroundColour(*wxBLACK);
  }
  pendingPane_->Refresh();
}

wxString CMainFrameWindow::PendingPaneText() const { return pendingPane_->GetLabel(); }
wxColour CMainFrameWindow::PendingPaneBackground() const { return pendingPane_->GetBackgroundColour(); }

void CMainFrameWindow::UpdateStateIcons() {
  callingIcon_->SetBitmap(stateIcons_[size_t(core_->CallingIcon())]);
  directIcon_->SetBitmap(stateIcons_[size_t(core_->DirectCallingIcon())]);
}

void CMainFrameWindow::BuildPanels(bool relayout) {
  const std::vector<int> slots = core_->PanelSlots();
  if (slots.size() > 1) AddScrollBar(int(slots.size()));
  const ConfigRecord& config = Config().GetRecord();
  for (int slot : slots) {
    const int portType = config.U8(cfg::kPortTable + 3 * size_t(slot) + 2);
    auto* panel = new CPortStatusBar(panelArea_, loggerImages_.get(), slot, portType, "", &portTable_);
    panelSizer_->Add(panel, 0, wxEXPAND | wxALL, 2);
    panels_.push_back(panel);
    panelSlots_.push_back(slot);
    core_->AttachPanel(slot, panel);
    if (ICommsChannel* channel = core_->Channel(slot)) channel->SetProgressBar(panel->ProgressBar());
    if (wxButton* abort = panel->AbortButton()) {
      abort->Enable(core_->IsAbortLive(slot));
      // At once: an import being stopped runs on, pumping only for its waits, and looks
      // for the stop between its messages.
      abort->Bind(wxEVT_BUTTON, [this, slot](wxCommandEvent& e) {
        e.Skip();  // the panel marks itself as the one pressed
        core_->AbortPort(slot);
      });
    }
  }
  if (relayout) panelArea_->Layout();
  SendSizeEvent();
}

void CMainFrameWindow::AddScrollBar(int count) {
  if (scrollBar_) return;
  scrollBar_ = new wxScrollBar(panelArea_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL);
  panelArea_->GetSizer()->Add(scrollBar_, 0, wxEXPAND | wxTOP | wxBOTTOM, 2);
  scrollBar_->SetScrollbar(0, 1, count, 1);
  scrollBar_->Bind(wxEVT_SCROLL_CHANGED, &CMainFrameWindow::OnScroll, this);
  scrollBar_->Bind(wxEVT_SCROLL_THUMBTRACK, &CMainFrameWindow::OnScroll, this);
  scrollBar_->Bind(wxEVT_SCROLL_LINEUP, &CMainFrameWindow::OnScroll, this);
  scrollBar_->Bind(wxEVT_SCROLL_LINEDOWN, &CMainFrameWindow::OnScroll, this);
  scrollBar_->Bind(wxEVT_SCROLL_PAGEUP, &CMainFrameWindow::OnScroll, this);
  scrollBar_->Bind(wxEVT_SCROLL_PAGEDOWN, &CMainFrameWindow::OnScroll, this);
  scrollBar_->Bind(wxEVT_SCROLL_TOP, &CMainFrameWindow::OnScroll, this);
  scrollBar_->Bind(wxEVT_SCROLL_BOTTOM, &CMainFrameWindow::OnScroll, this);
}

void CMainFrameWindow::BuildPanelsFromStatus(bool relayout) {
  DeletePanels();
  core_->LoadViewerStatus();
  const std::vector<int> slots = core_->ViewerPanelSlots();
  if (slots.size() > 1) AddScrollBar(int(slots.size()));
  const uint8_t* block = core_->OwnStatusFile()->Block();
  for (int slot : slots) {
    const int portType = block[kPortStatusRecordSize * size_t(slot) + portrec::kPortType];
    // The viewer's panels write nothing: the file they mirror is the serving installation's.
    auto* panel = new CPortStatusBar(panelArea_, loggerImages_.get(), slot, portType, "", nullptr);
    panelSizer_->Add(panel, 0, wxEXPAND | wxALL, 2);
    panels_.push_back(panel);
    panelSlots_.push_back(slot);
    core_->AttachViewerPanel(slot, panel);
  }
  core_->RefreshFromStatusFile(false);
  if (relayout) panelArea_->Layout();
  SendSizeEvent();
}

void CMainFrameWindow::DeletePanels() {
  core_->DetachPanels();
  for (CPortStatusBar* p : panels_) p->Destroy();
  panels_.clear();
  panelSlots_.clear();
  if (scrollBar_) {
    panelArea_->GetSizer()->Detach(scrollBar_);
    scrollBar_->Destroy();
    scrollBar_ = nullptr;
  }
  panelSizer_->Clear(false);
}

void CMainFrameWindow::ShowPanelsFrom(int position) {
  const std::vector<int> shown = core_->PanelSlotsShownFrom(position);
  for (size_t i = 0; i < panels_.size(); ++i)
    panels_[i]->Show(std::find(shown.begin(), shown.end(), panelSlots_[i]) != shown.end());
  panelArea_->Layout();
}

void CMainFrameWindow::OnScroll(wxScrollEvent& event) {
  if (!scrollBar_) return;
  const int last = scrollBar_->GetRange() - 1;
  const int position = std::clamp(event.GetPosition(), 0, std::max(0, last));
  scrollBar_->SetThumbPosition(position);
  ShowPanelsFrom(position);
}

void CMainFrameWindow::OnIconize(wxIconizeEvent& event) {
  event.Skip();
  if (event.IsIconized()) {
    if (!minimised_) {
      DeletePanels();
      minimised_ = true;
    }
  } else if (minimised_) {
    if (IsViewer()) BuildPanelsFromStatus(true);
    else BuildPanels(true);
    minimised_ = false;
  }
}

void CMainFrameWindow::OnTimer(wxTimerEvent& event) {
  {
    // The tick's work (calls, collection, failover) is no operator's.
    const ScopedUnattendedWork unattended;
    core_->OnTimer(event.GetId());
  }
  if (IsViewer()) {
    const wxString title = U(core_->FrameTitle());
    if (title != GetTitle()) SetTitle(title);
  }
  UpdatePendingPane();
  UpdateStateIcons();
  LiveAbortButtons();
  // A tick the toolkit turned by itself while its command was held back (the menu's key
  // pressed during an import) shows the state again.
  if (wxMenuBar* bar = GetMenuBar(); bar && bar->FindItem(WxCommandId(cmd::kProcessUnprocessed))) {
    bar->Check(WxCommandId(cmd::kProcessUnprocessed), core_->GetProcessUnprocessed() != 0);
    bar->Check(WxCommandId(cmd::kHelpTopics), helpBar_->IsShown());
  }
}

std::vector<wxWindow*> CMainFrameWindow::LiveAbortButtons() {
  std::vector<wxWindow*> live;
  for (size_t i = 0; i < panels_.size(); ++i) {
    wxButton* abort = panels_[i]->AbortButton();
    if (!abort) continue;
    const bool on = core_->IsAbortLive(panelSlots_[i]);
    abort->Enable(on);
    if (on && abort->IsShown()) live.push_back(abort);
  }
  return live;
}

void CMainFrameWindow::OnCloseWindow(wxCloseEvent& event) {
  if (!event.CanVeto()) {
    // Nothing waits for the modem ports now: each channel sends its reset as it goes.
    timer_.Stop();
    core_->RemoveHeartbeat();
    Destroy();
    return;
  }
  // File > Exit, the title bar, a stop signal, the desktop's log-off: the frame resets the
  // modem ports while the window goes on, then destroys it (view.closeFrame).
  event.Veto();
  core_->CloseWhenIdle();
}

void CMainFrameWindow::OnConfiguration(bool advanced) {
  if (!IsRunningOrViewer()) return;
  CloseModelessWindows();
  size_t size = 0;
  const uint8_t* rights = rights_ ? rights_->GetRightsBlock(&size) : nullptr;
  if (DisplayConfiguration(IsViewer(), advanced, Config(), rights) != 0) OnConfigurationChanged();
}

void CMainFrameWindow::OnConfigurationChanged() {
  if (IsViewer()) {
    // The viewer takes every change in place.
    DeletePanels();
    core_->RebuildViewerInPlace(errorFiles_);
    BuildPanelsFromStatus(true);
    UpdatePendingPane();
    SetFrameTitle();
    return;
  }
  if (core_->OnConfigurationChanged() == 1) {
    RestartAfterConfigChange(true);
    return;
  }
  UpdateStateIcons();
}

void CMainFrameWindow::RestartAfterConfigChange(bool mayCancel) {
  const long buttons = (mayCancel ? wxOK | wxCANCEL : wxOK) | wxICON_WARNING;
  if (wxMessageBox(T(1029), T(1030), buttons, this) != wxOK) {
    wxMessageBox(T(1032), T(1030), wxOK | wxICON_WARNING, this);
    return;
  }
  // Checked now, started once this program has closed its ports.
  const std::string path = core_->RestartProgramPath();
  if (path.empty()) {
    wxMessageBox(U(FormatText(Txt(1031), core_->ProgramFileName())), T(1030), wxOK | wxICON_ERROR, this);
  } else if (restartHandler_) {
    restartHandler_(path);
  }
  core_->OnClose();
}

void CMainFrameWindow::CloseModelessWindows() {
  if (openingPortsDlg_) openingPortsDlg_->Detach();
  openingPortsDlg_ = nullptr;
  // Both list windows point into the frame's call list, error file and office names.
  if (callListDlg_) callListDlg_->Destroy();
  callListDlg_ = nullptr;
  if (errorTableDlg_) errorTableDlg_->Destroy();
  errorTableDlg_ = nullptr;
}

void CMainFrameWindow::OnOpeningPortsChanged(COpeningPorts* model) {
  if (!model) {
    if (openingPortsDlg_) openingPortsDlg_->Detach();
    openingPortsDlg_ = nullptr;
    return;
  }
  if (openingPortsDlg_) {
    openingPortsDlg_->UpdateFromModel();
    return;
  }
  OpeningPortsActions actions;
  actions.onContinue = [this] { core_->OnOpeningPortsContinue(); };
  actions.onAbort = [this] { core_->OnOpeningPortsAbort(); };
  actions.onSettingsChanged = [this] { UpdateStateIcons(); };
  actions.onErrors = [this] {
    wxCommandEvent show(wxEVT_MENU, WxCommandId(cmd::kErrorTable));
    ProcessWindowEvent(show);
  };
  actions.openDocument = [](const std::string& name) { OpenDocument(JoinPath(Ctx().programFolder, name)); };
  openingPortsDlg_ = new COpeningPortsDlg(this, loggerImages_.get(), model, std::move(actions));
}

}  // namespace dh
