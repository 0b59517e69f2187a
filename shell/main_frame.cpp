/*
 * Builds and takes down the objects behind the main window and works out the texts, icons and slot
 * lists it shows. The program path fixes the run mode; Create then opens the status files, builds
 * the call list, error file and message service, and last makes a channel for each enabled slot,
 * since each stage hands pointers to the next. A remote viewer gets no channels and can be rebuilt
 * in place. Panels are attached to slots separately and must be detached before the channels or
 * lists they work with go.
 */
#include "shell/main_frame.h"

#include <algorithm>
#include <cctype>

#include "core/config.h"
#include "core/datetime.h"
#include "core/language_text.h"
#include "core/logger_types.h"
#include "core/office_names.h"
#include "platform/shown_address.h"
#include "platform/textformat.h"
#include "shell/event_log.h"
#include "shell/frame_slots.h"
#include "shell/inert_channel.h"
#include "shell/message_calls.h"

namespace dh {

namespace {

constexpr size_t kImportFolders = 69498;  // field 124: 32 records of 456 bytes
constexpr size_t kImportFolderSize = 456;
// Just the first 260 bytes of a 456-byte record are read, as the folder text; slot 2's record
// starts at 69498 + 2 * 456 = 70410.
constexpr size_t kImportFolderWidth = 260;
using namespace frameslots;

std::string SiteIdentity() { return Rec().Text(cfg::kSiteIdentity, 20); }

}  // namespace

// The lower-cased path is searched as a whole, with the viewer's name tested before the service's;
// a path with neither gives the normal mode. The databaseStress flag is set independently of the
// mode.
RunModeChoice ChooseRunMode(const std::string& programPath) {
  std::string lower = programPath;
  // Taking the character as unsigned char matters: tolower is undefined for the negative values
  // that bytes above 127 have where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  RunModeChoice c;
  c.databaseStress = lower.find("quorvex.exe") != std::string::npos;
  if (lower.find("remotedialhome.exe") != std::string::npos) {
    c.mode = kRunRemoteViewer;
    c.programFileName = "remotedialhome.exe";
  } else if (lower.find("dialhomeservice.exe") != std::string::npos) {
    c.mode = kRunServiceNamed;
    c.programFileName = "dialhomeservice.exe";
  } else {
    c.mode = kRunNormal;
    c.programFileName = "dialhome.exe";
  }
  return c;
}

CMainFrame::CMainFrame(const std::string& programPath) : runMode_(ChooseRunMode(programPath)) {
  clockFormat_ = std::string(" ") + Config().GetDateFormat() + "  %H:%M:%S";
}

// Panels are detached while the channels still exist, because DetachPanels reaches them through
// channelPtrs_.
CMainFrame::~CMainFrame() {
  StopTimer();
  DetachPanels();
  // The channels go before the call list whose entries they may still hold.
  for (int s = 0; s < kSlots; ++s) {
    // The bare pointer is cleared before its channel is destroyed, so the array that the call list
    // was given does not name a dead channel.
    channelPtrs_[size_t(s)] = nullptr;
    channels_[size_t(s)].reset();
  }
  callList_.reset();
  // Writing the stopped state lets a partner's GetState answer 0 at its next look instead of
  // waiting 90 s over a file that stands still. A viewer must not write it, as it does not run the
  // installation.
  if (runMode_.mode != kRunRemoteViewer && ownStatus_) ownStatus_->WriteState(kInstanceStopped);
}

// Creation order follows the pointers: office names go into the call list and error file, the call
// list into messageCalls_, and that into messages_. Outside the viewer officeNames_ stays null and
// null is passed on.
void CMainFrame::CreateListsAndFiles(const ErrorFileFactory& errorFileFactory) {
  const std::string dataFolder = Config().GetDataFolder();
  if (runMode_.mode == kRunRemoteViewer) officeNames_ = std::make_unique<COfficeNames>(dataFolder);
  callList_ = std::make_unique<CDialhomeCallList>(dataFolder, &run_, officeNames_.get(), channelPtrs_.data());
  if (errorFileFactory) errorFile_ = errorFileFactory(SiteIdentity(), dataFolder, officeNames_.get());
  if (!errorFile_) errorFile_ = std::make_unique<CErrorFileStandIn>();
  errorFile_->SetAlarmCallList(callList_.get());
  messageCalls_ = std::make_unique<CCallListMessageCalls>(*callList_);
  messages_ = std::make_unique<CMessageService>(*messageCalls_);
}

void CMainFrame::RebuildViewerInPlace(const ErrorFileFactory& errorFileFactory) {
  if (runMode_.mode != kRunRemoteViewer) return;
  // Parts that point into the call list go before it.
  DetachPanels();
  messages_.reset();
  messageCalls_.reset();
  errorFile_.reset();
  callList_.reset();
  officeNames_.reset();
  // The configuration is loaded before the next two calls because they take the site identity and
  // data folder from it.
  Config().SetDefaultsAndLoad();
  OpenStatusFiles();
  CreateListsAndFiles(errorFileFactory);
  const std::string dataFolder = Config().GetDataFolder();
  // The service entries of the serving installation before the list is built.
  LoadViewerStatus();
  ReloadCallList();
  SetPendingCount(errorFile_->CountCurrent());
  RedrawPending();
}

void CMainFrame::Create(const CommsChannelFactory& channelFactory, const ErrorFileFactory& errorFileFactory) {
  OpenStatusFiles();
  CreateListsAndFiles(errorFileFactory);
  const std::string dataFolder = Config().GetDataFolder();

  if (runMode_.mode != kRunRemoteViewer) {
    // Runs before the loop so that the port types read there come from the record as this call
    // leaves it.
    TreatOlderGsmPortsAsCurrent(Config().GetRecord());
    for (int s = 0; s < kSlots; ++s) {
      if (!SlotEnabled(s)) continue;
      CommsChannelSettings cs;
      cs.portSlot = s;
      cs.portType = SlotPortType(s);
      cs.baudRate = SlotBaudRate(s);
      const size_t modem = ModemEntry(s);
      cs.pulseDialling = Rec().U8(modem);
      cs.initText = Rec().Text(modem + 1, 39);
      cs.dataFolder = dataFolder;
      cs.autoAnswer = run_.answerIncoming;
      // The settings carry bare pointers to the error file, this frame and parts of messages_, so
      // these must outlive the channel; the destructor therefore resets the channels first.
      cs.errorFile = errorFile_.get();
      cs.pendingCount = this;
      cs.smsEncoder = messages_->Encoder();
      cs.listingHooks = messages_->ListingHooks();
      std::unique_ptr<ICommsChannel> channel = channelFactory ? channelFactory(cs) : nullptr;
      if (!channel) channel = std::make_unique<CInertChannel>(cs);
      // The bare pointer is taken before the move, which leaves the local pointer empty.
      channelPtrs_[size_t(s)] = channel.get();
      channels_[size_t(s)] = std::move(channel);
    }
  }
  SetPendingCount(errorFile_->CountCurrent());
}

std::string CMainFrame::FrameTitle() const {
  // Without ownStatus_ there is no path to show, so the normal title is used.
  if (runMode_.mode == kRunRemoteViewer && viewerUnreadable_ && ownStatus_)
    return "ERROR: UNABLE TO READ - " + ownStatus_->GetPath();
  std::string product = Txt(788);
  if (runMode_.mode == kRunRemoteViewer) product = runMode_.databaseStress ? "Quorvex" : Txt(789);
  return product + " " + GetSoftwareVersion() + " - " + SiteIdentity() + " (" + Config().GetDataFolder() + ")";
}

std::string CMainFrame::ModePaneText() const {
  return std::string("  ") + Txt(Rec().U8(shellcfg::kModePaneText) != 0 ? 301 : 459);
}

std::string CMainFrame::TextPaneText() const { return Txt(923); }

// The clamp changes the member as well as the text: a count of -1 becomes 0, and later changes
// start from there.
std::string CMainFrame::UpdatePendingPane() {
  if (pending_ < 0) pending_ = 0;
  return StrPrintf("%ld", pending_);
}

int CMainFrame::CallingIcon() const {
  if (run_.calling == kCallingActive) return kIconCallingActive;
  if (run_.calling == kCallingStandby) return kIconStandby;
  return kIconCallingOff;
}

int CMainFrame::DirectCallingIcon() const { return run_.directCalling ? kIconDirectOn : kIconDirectOff; }

std::string CMainFrame::GetPortTypeName(int portType, int slot) const { return PortTypeName(Rec(), portType, slot); }

// The name goes onto the port panels, into the status file that partners and viewers read,
// and into the configuration grid: the addresses in it are shown without their logins.
std::string PortTypeName(const ConfigRecord& r, int portType, int slot) {
  // The slot indexes per-slot records in the configuration, so a slot out of range must not reach
  // the address arithmetic; such names get empty braces instead.
  const bool slotOk = slot >= 0 && slot < cfg::kPortSlots;
  auto ftpSite = [&]() {
    if (!slotOk) return std::string(" {}");
    const uint8_t* site = r.data() + cfg::kFtpSites + cfg::kFtpSiteSize * size_t(slot);
    return " {" + WithoutUserInfo(FieldText(site, 201)) + "\\" + GetFtpFolderName(site) + "}";
  };
  // Port type 11 becomes text 51 followed by text 652 in brackets.
  auto with652 = [](int text) { return std::string(Txt(text)) + " (" + Txt(652) + ")"; };
  switch (portType) {
    case 0: return Txt(51);
    case 1: return Txt(52);
    case 2: return Txt(53);
    case 3: return Txt(34);
    case 4: return Txt(35);
    case 5: return Txt(36);
    case 6: return Txt(37);
    case 7: return Txt(32);
    case 8: return Txt(54);
    case 9: return Txt(596);
    case 10: return Txt(598);
    case 11: return with652(51);
    case 12: return with652(54);
    case 13: return with652(52);
    case 14: return Txt(1086);
    case 15: return Txt(1093) + ftpSite();
    case 16: return Txt(1095);
    case 17: return Txt(749);
    case 18: return Txt(1205) + ftpSite();
    case 19:
      return std::string(Txt(1208)) + " {" +
             (slotOk ? WithoutUserInfo(r.Text(cfg::kServers + cfg::kServerRecordSize * size_t(slot), 201))
                     : std::string()) +
             "}";
    case 20: return Txt(1225);
    case 21:
      return std::string(Txt(1236)) + " {" +
             (slotOk ? r.Text(kImportFolders + kImportFolderSize * size_t(slot), kImportFolderWidth) : std::string()) +
             "}";
    default: return "?";
  }
}

// Pairs of command id and language text number, built at the first call and returned by reference.
const std::vector<std::pair<int, int>>& CMainFrame::MenuTexts() {
  static const std::vector<std::pair<int, int>> texts = {
      {cmd::kExit, 8},
      {cmd::kCallList, 796},
      {cmd::kErrorTable, 798},
      {cmd::kAbortAllForcedCalls, 797},
      {cmd::kSmsList, 986},
      {cmd::kProcessUnprocessed, 1254},
      {cmd::kReprocessSms, 1076},
      {cmd::kRequestMissingSmsData, 1125},
      {cmd::kStatusMonitor, 1054},
      {cmd::kDataServerStatus, 1213},
      {cmd::kDownloadedDataLog, 1068},
      {cmd::kConfiguration, 700},
      {cmd::kAdvancedConfiguration, 701},
      {cmd::kHelpTopics, 9},
      {cmd::kTechnicalSupport, 11},
      {cmd::kAbout, 794},
  };
  return texts;
}

const std::array<int, 5>& CMainFrame::TopMenuTexts() {
  static const std::array<int, 5> texts = {5, 13, 699, 6, 7};
  return texts;
}

// 0 means no tooltip text. Id 255 has one just when there is a help panel, and it depends on
// whether that is expanded.
int CMainFrame::ToolTipText(int id, bool hasHelpPanel, bool helpExpanded) {
  switch (id) {
    case 247: return 730;
    case 248: return 728;
    case 251: return 726;
    case 252: return 727;
    case 255: return hasHelpPanel ? (helpExpanded ? 732 : 731) : 0;
    case cmd::kHelpPanel: return 14;
    case cmd::kToolCallList: return 801;
    case cmd::kToolErrorTable: return 802;
    default: return 0;
  }
}

// A negative previousCallingOff marks a start, where calling begins off or standing by. Otherwise
// it is the former value of the switch: with 0 before and 0 now, a running active installation
// stays active; with 1 now, it goes to off.
void CMainFrame::OpenStatusFiles(int previousCallingOff) {
  const ConfigRecord& r = Rec();
  // Working on a copy keeps the fields not set below, such as mayChangeCalling, and leaves run_
  // unchanged for SetRunSettings to compare with.
  RunSettings s = run_;
  s.calling = r.U8(shellcfg::kCallingOffAtStart) != 0 ? kCallingOff : kCallingStandby;
  if (previousCallingOff >= 0) {
    // A change applied while running: an active installation stays active (standing by
    // would hand calling to the partner) unless the calling switch itself changed, and
    // the user's right still decides.
    if (portState_ == 3 && previousCallingOff == r.U8(shellcfg::kCallingOffAtStart)) s.calling = run_.calling;
    if (GetRight(4, 0) != 1) s.calling = kCallingOff;
  }
  s.updateLoggerTime = r.U8(shellcfg::kUpdateLoggerTime);
  s.answerIncoming = AnswerIncomingCalls(r) ? 1 : 0;
  s.newestData = r.U8(shellcfg::kNewestDataColumn);
  s.directCalling = r.U8(shellcfg::kDirectCalling) != 0 ? 1 : 0;

  // A new object starts with a zeroed port block and no write history, so the panels' records must
  // be filled again.
  ownStatus_ = std::make_unique<CInstanceStatusFile>(SiteIdentity(), Config().GetDataFolder());
  partnerStatus_.reset();
  if (r.U8(cfg::kMirror) != 0)
    partnerStatus_ = std::make_unique<CInstanceStatusFile>(SiteIdentity(), Config().GetMirrorFolder());

  // With the port state at 3, channels may hold assigned calls, so the change goes through
  // SetRunSettings, which releases them if the calling mode differs.
  if (portState_ == 3) {
    SetRunSettings(s);
  } else {
    run_ = s;
  }
}

void CMainFrame::SetRunSettings(const RunSettings& settings) {
  // Compared before run_ is overwritten, or the change could not be seen.
  const bool callingChanged = settings.calling != run_.calling;
  run_ = settings;
  if (!callingChanged) return;
  for (int s = 0; s < kSlots; ++s) {
    ICommsChannel* c = channelPtrs_[size_t(s)];
    // Calls in any other state are left alone.
    if (c && c->GetCallState() == kCallAssigned) ReleaseHeldEntry(s);
  }
}

// A right counts as granted when its value is exactly 1. Two are kept in run_, and the other two
// are returned for the menu.
CMainFrame::MenuRights CMainFrame::ApplyRights(const std::function<int(int, int)>& getRight) {
  getRight_ = getRight;
  run_.mayChangeCalling = uint8_t(getRight(4, 0));
  run_.mayChangeLoggerTime = uint8_t(getRight(4, 1));
  if (run_.mayChangeCalling != 1) run_.calling = kCallingOff;
  MenuRights m;
  m.reprocessSms = getRight(4, 7) == 1;
  m.abortAllForcedCalls = getRight(4, 9) == 1;
  return m;
}

// Sets a request flag and opens nothing itself; the viewer, which has no ports, also gets 1.
int CMainFrame::ReleaseForStart() {
  if (runMode_.mode != kRunRemoteViewer) openPortsRequest_ = true;
  return 1;
}

ICommsChannel* CMainFrame::Channel(int slot) const {
  return (slot >= 0 && slot < kSlots) ? channelPtrs_[size_t(slot)] : nullptr;
}

IPortPanel* CMainFrame::Panel(int slot) const { return (slot >= 0 && slot < kSlots) ? panels_[size_t(slot)] : nullptr; }

std::vector<int> CMainFrame::PanelSlots() const {
  if (runMode_.mode == kRunRemoteViewer) return ViewerPanelSlots();
  std::vector<int> slots;
  for (int s = 0; s < kSlots; ++s)
    if (SlotEnabled(s)) slots.push_back(s);
  return slots;
}

// The frame keeps a bare pointer, which DetachPanels clears without deleting the panel. The
// configured baud rate is shown first and replaced by the channel's where the slot has one.
void CMainFrame::AttachPanel(int slot, IPortPanel* panel) {
  if (slot < 0 || slot >= kSlots || !panel) return;
  panels_[size_t(slot)] = panel;
  const uint8_t type = SlotPortType(slot);
  panel->SetCount(SlotBaudRate(slot));
  if (ICommsChannel* c = channelPtrs_[size_t(slot)]) {
    panel->SetCount(c->GetBaudRate());
    c->SetStatusBar(panel);
    if (portState_ == 3 && c->GetChannelState() != kChannelReady) panel->ShowFailed();
  }
  panel->SetStateText(GetPortTypeName(type, slot), type);
}

void CMainFrame::DetachPanels() {
  for (int s = 0; s < kSlots; ++s) {
    if (ICommsChannel* c = channelPtrs_[size_t(s)]) {
      c->SetStatusBar(nullptr);
      c->SetProgressBar(nullptr);
    }
    panels_[size_t(s)] = nullptr;
  }
}

std::vector<int> CMainFrame::PanelSlotsShownFrom(int position) const {
  const std::vector<int> all = PanelSlots();
  const int count = int(all.size());
  // Leaves before the clamp, whose upper bound would be -1 and below its lower one, which
  // std::clamp does not allow.
  if (count == 0) return {};
  position = std::clamp(position, 0, count - 1);
  // With 5 panels and position 2 this is 4 - 2 + 1 = 3, so the last three slots are returned;
  // position 9 is clamped to 4 and gives the last one.
  const int shown = (count - 1) - position + 1;
  return std::vector<int>(all.end() - shown, all.end());
}

}  // namespace dh
