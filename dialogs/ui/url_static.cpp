/*
 * Draws a label as a link and opens its target on a click. Click starts the opener and marks the
 * link visited, then a timer polls the opener's process. Failures at the start and those found by
 * the timer both end in Failed, which takes the visited mark back and calls the reporter. The
 * colour follows from the hovering_ and visited_ flags whenever Paint runs.
 */
#include "dialogs/ui/url_static.h"

#include <wx/dcclient.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "dialogs/ui/cp1252.h"
#include "dialogs/url_open.h"
#include "shell/document_opener.h"

namespace dh {

const wxColour CUrlStatic::kLinkColour(0, 0, 140);
const wxColour CUrlStatic::kVisitedColour(85, 26, 139);
const wxColour CUrlStatic::kHoverColour(255, 0, 0);

namespace {
// The opener's end is looked for every 100 ms for 5 s; later it counts as opened.
constexpr int kWatchMs = 100;
constexpr int kWatchTicks = 50;
}  // namespace

CUrlStatic::CUrlStatic(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                       const wxSize& size, long style)
    : wxGenericStaticText(parent, id, label, pos, size, style), watch_(this) {
  // Both fonts are derived once from the font the control has now; entering and leaving switch
  // between these two.
  normal_ = GetFont();
  underlined_ = normal_.Underlined();
  SetForegroundColour(kLinkColour);
  SetCursor(wxCursor(wxCURSOR_HAND));
  report_ = [this](int code) {
    wxBell();
    wxMessageBox(FromCp1252(OpenErrorText(code)), "", wxOK | wxICON_EXCLAMATION, this);
  };
  Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
    hovering_ = true;
    if (underline_ == -1) SetFont(underlined_);
    Paint();
    e.Skip();
  });
  Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
    hovering_ = false;
    if (underline_ != 1) SetFont(normal_);
    Paint();
    e.Skip();
  });
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { Click(); });
  Bind(wxEVT_TIMER, &CUrlStatic::OnTimer, this);
}

CUrlStatic::~CUrlStatic() { watch_.Stop(); }

void CUrlStatic::SetURL(const std::string& target) {
  target_ = target;
  // The order matters: an empty label first takes the target, then an empty target takes the
  // label. If both are empty, both stay so.
  if (GetLabel().empty()) SetLabel(FromCp1252(target_));
  if (target_.empty()) target_ = ToCp1252(GetLabel());
  SetToolTip(FromCp1252(target_));
  FitToText();
}

void CUrlStatic::FitToText() {
  if (!GetParent()) return;
  const wxRect w = GetRect();
  const wxSize client = GetClientSize();
  wxClientDC dc(this);
  // Measured in the underlined font, so the control need not change size when the pointer enters.
  dc.SetFont(underlined_);
  const wxSize text = dc.GetMultiLineTextExtent(GetLabel());
  const long style = GetWindowStyle();
  const LinkAlign align = (style & wxALIGN_CENTRE_HORIZONTAL) ? LinkAlign::kCentre
                          : (style & wxALIGN_RIGHT)           ? LinkAlign::kRight
                                                              : LinkAlign::kLeft;
  // The helper works with edges, not sizes: x 10 and width 50 go in as 10 and 60, and the result
  // is turned back into a width below.
  const LinkRect r = FitToTextRect({w.x, w.y, w.x + w.width, w.y + w.height}, client.x, client.y, text.x, text.y,
                                   align, false);
  SetSize(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void CUrlStatic::Paint() {
  SetForegroundColour(hovering_ ? kHoverColour : visited_ ? kVisitedColour : kLinkColour);
  Refresh();
}

void CUrlStatic::Click() {
  // The pointer is still over the link, but clearing the flag lets the visited colour show at
  // once.
  hovering_ = false;
  pid_t pid = 0;
  const int result = OpenUrl(target_, &pid);
  // Results up to 32 are error codes, as with ShellExecute.
  if (result <= 32) return Failed(result);
  visited_ = true;
  Paint();
  // A second click replaces the watched process and restarts the count, so an earlier opener is no
  // longer followed.
  watchedPid_ = int(pid);
  watchTicks_ = 0;
  watch_.Start(kWatchMs);
}

void CUrlStatic::OnTimer(wxTimerEvent&) {
  if (const auto status = ChildExitStatus(pid_t(watchedPid_))) {
    watch_.Stop();
    if (const int code = OpenerExitToError(*status)) Failed(code);
    return;
  }
  if (++watchTicks_ >= kWatchTicks) watch_.Stop();
}

void CUrlStatic::Failed(int code) {
  visited_ = false;
  Paint();
  if (report_) report_(code);
}

}  // namespace dh
