#include "platform/ui/wx_report_sink.h"
#include "platform/unattended.h"

#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/strconv.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>

namespace dh {

wxString FromWindowsText(const std::string& text) {
  static const wxCSConv cp1252(wxFONTENCODING_CP1252);
  return wxString(text.data(), cp1252, text.size());
}

namespace {

bool boxesClosed = false;

std::function<std::vector<wxWindow*>()> inputTargets;

// While a pump lets input in: the pointer, the keys and the menus act only on the open
// windows. Swallowed here, a press or key never reaches the toolkit's own handling either.
class InputOnlyFor : public wxEventFilter {
 public:
  explicit InputOnlyFor(std::vector<wxWindow*> open) : open_(std::move(open)) { wxEvtHandler::AddFilter(this); }
  ~InputOnlyFor() override { wxEvtHandler::RemoveFilter(this); }
  InputOnlyFor(const InputOnlyFor&) = delete;
  InputOnlyFor& operator=(const InputOnlyFor&) = delete;

  int FilterEvent(wxEvent& event) override {
    const bool input = dynamic_cast<wxMouseEvent*>(&event) || dynamic_cast<wxKeyEvent*>(&event) ||
                       event.GetEventType() == wxEVT_MENU || event.GetEventType() == wxEVT_CONTEXT_MENU ||
                       event.GetEventType() == wxEVT_BUTTON;
    if (!input) return Event_Skip;
    const bool open = std::find(open_.begin(), open_.end(), event.GetEventObject()) != open_.end();
    return open ? Event_Skip : Event_Processed;
  }

 private:
  std::vector<wxWindow*> open_;
};

}  // namespace

void SetPumpInputTargets(std::function<std::vector<wxWindow*>()> targets) { inputTargets = std::move(targets); }

// A wait on the window thread lets the timers run (the other ports, the frame's
// heartbeat), never the operator's input: nothing a click starts can cut into the wait.
// The one exception is what stops the waiting work, which the work looks for between its
// steps.
void PumpWindowThread() {
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (!loop) return;
  std::vector<wxWindow*> open = inputTargets ? inputTargets() : std::vector<wxWindow*>{};
  if (open.empty()) {
    loop->YieldFor(wxEVT_CATEGORY_TIMER);
    return;
  }
  const InputOnlyFor only(std::move(open));
  loop->YieldFor(wxEVT_CATEGORY_TIMER | wxEVT_CATEGORY_USER_INPUT | wxEVT_CATEGORY_UI);
}


void CloseReportBoxes() {
  boxesClosed = true;
  // The toolkit's own dialogs run a loop of their own that EndModal leaves.
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
  // A message box is a native dialog in a loop of its own (gtk_dialog_run): its answer
  // ends it.
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next)
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
  g_list_free(windows);
}

namespace {

// Work posted to the window thread runs from the main loop: an idle source added from the
// posting thread (GLib's sources may be added from any thread). Inside a handler (a timer's
// work, or a wait nested in it) it is put off a little and tried again, never run there.
gboolean DeliverPostedWork(gpointer) {
  const ScopedUnattendedWork unattended;
  if (Ctx().DeliverPosted() < 0) g_timeout_add(10, DeliverPostedWork, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

void InstallWxPlatform(PlatformContext& context, WxTimerHost& timers, ReportSinkKind kind,
                       std::function<void(const std::string&)> unattended) {
  context.timerHost = &timers;
  context.pump = [] { PumpWindowThread(); };
  context.posted->SetWake([] { g_idle_add(DeliverPostedWork, nullptr); });
  if (!context.posted->Empty()) g_idle_add(DeliverPostedWork, nullptr);
  if (kind == ReportSinkKind::Log) {
    context.report = [](ReportLevel level, const std::string& text) {
      const wxString message = FromWindowsText(text);
      switch (level) {
        case ReportLevel::Error: wxLogError("%s", message); break;
        case ReportLevel::Warning: wxLogWarning("%s", message); break;
        case ReportLevel::Info: wxLogMessage("%s", message); break;
      }
    };
    return;
  }
  boxesClosed = false;
  context.report = [unattended](ReportLevel level, const std::string& text) {
    if (boxesClosed || InUnattendedWork()) {
      // Nobody asked for the work, or nobody is left to answer: a box would hold the
      // window thread (and the heartbeat with it) until someone came.
      std::fprintf(stderr, "%s\n", FromWindowsText(text).utf8_str().data());
      if (unattended) unattended(text);
      return;
    }
    const long icon = level == ReportLevel::Error     ? wxICON_ERROR
                      : level == ReportLevel::Warning ? wxICON_WARNING
                                                      : wxICON_INFORMATION;
    wxMessageBox(FromWindowsText(text), wxString::FromUTF8("Dialhome"), wxOK | icon);
  };
}

void UninstallWxPlatform(PlatformContext& context) {
  context.posted->SetWake(nullptr);
  context.report = nullptr;
  context.pump = nullptr;
  context.timerHost = nullptr;
}

}  // namespace dh
