/*
 * Gathers what the dialogs share: conversion between stored CP1252 text and wxString, anchoring of
 * controls on resize, checked number input, F1 help, and creation of dialogs from a template or by
 * hand. An anchor keeps the rectangles it started with and computes each new position from them.
 * The help handler is a single one for the whole program.
 */
#include "dialogs/ui/window_pieces.h"

#include "core/language_text.h"
#include "core/ui/dialog_helpers.h"
#include "dialogs/list_compare.h"
#include "platform/ui/fit_to_text.h"

namespace dh {

wxString FromStoredText(const std::string& text) {
  return wxString(text.c_str(), wxCSConv(wxFONTENCODING_CP1252));
}

std::string ToStoredText(const wxString& text) {
  const wxScopedCharBuffer bytes = text.mb_str(wxCSConv(wxFONTENCODING_CP1252));
  // A failed conversion can leave no data, and a std::string must not be built from a null
  // pointer; the result is then empty.
  return bytes.data() ? std::string(bytes.data(), bytes.length()) : std::string();
}

wxString WordText(int number) { return FromStoredText(Txt(number)); }


// Apply may switch parent_ to another window, so boundTo_ remembers the one the handler was bound
// to. That window must outlive the anchor, whose destructor unbinds from it.
CControlAnchor::CControlAnchor(wxWindow* control, wxWindow* parent, uint32_t hMode, uint32_t vMode)
    : control_(control), parent_(parent), boundTo_(parent), hMode_(hMode), vMode_(vMode) {
  TakeRects(parent->GetClientSize());
  parent->Bind(DH_EVT_FITTED_TO_TEXT, &CControlAnchor::OnFitted, this);
}

CControlAnchor::~CControlAnchor() { boundTo_->Unbind(DH_EVT_FITTED_TO_TEXT, &CControlAnchor::OnFitted, this); }

void CControlAnchor::TakeRects(wxSize parentClient) {
  const wxPoint o = parent_->GetClientAreaOrigin();
  p_ = {o.x, o.y, o.x + parentClient.x, o.y + parentClient.y};
  const wxRect r = control_->GetRect();
  // Both rectangles are in the same coordinates, shifted by the client origin. With origin (0, 5),
  // a control at (10, 20) sized 100 by 30 becomes 10, 25, 110, 55.
  c_ = {p_.left + r.x, p_.top + r.y, p_.left + r.x + r.width, p_.top + r.y + r.height};
}

void CControlAnchor::OnFitted(wxCommandEvent& e) {
  e.Skip();  // every anchor of the window takes its rectangles again
  // Fitting the window to its text makes the old rectangles stale. The event describes the window
  // bound at the start, so an anchor since moved to another parent ignores it.
  if (parent_ == boundTo_) TakeRects(FittedClientSize(e));
}

void CControlAnchor::Apply(wxWindow* control, wxWindow* parent, int extraHeight, int extraWidth) {
  control_ = control;
  parent_ = parent;
  const wxSize now = parent->GetClientSize();
  // c_ and p_ are not updated here, so rounding does not add up over many resizes.
  const AnchorRect r = ComputeAnchor(c_, p_, hMode_, vMode_, now.x, now.y, extraHeight, extraWidth);
  // A moved window keeps its visibility; -1 is a position here, not "unchanged".
  control->SetSize(r.left, r.top, r.Width(), r.Height(), wxSIZE_ALLOW_MINUS_ONE);
}

bool ValidateNumberEdit(wxTextCtrl* edit, long maximum, long minimum, bool zeroAllowed, bool restoreOnFailure,
                        int& value, const std::string& message, const std::string* label) {
  const NumberCheck check =
      CheckNumberText(ToStoredText(edit->GetValue()), maximum, minimum, zeroAllowed, value, message, label);
  if (check.accepted) return true;
  // ChangeValue, unlike SetValue, sends no text event, so putting the number back does not trigger
  // the edit's change handlers.
  if (restoreOnFailure) edit->ChangeValue(wxString::Format("%d", value));
  ShowErrorText(edit->GetParent(), check.errorText);
  return false;
}

namespace {
std::function<void(int)>& HelpHandler() {
  // A local static is created on first use, so a handler can be set at any point of start-up.
  static std::function<void(int)> handler;
  return handler;
}
}  // namespace

void ShowHelpContext(int context) {
  if (HelpHandler()) HelpHandler()(context);
}

void SetHelpContextHandler(std::function<void(int)> handler) { HelpHandler() = std::move(handler); }

void BindHelpKey(wxWindow* window, int context) {
  // GTK sends no help event for F1: the key is caught before the focused control sees it.
  window->Bind(wxEVT_CHAR_HOOK, [context](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_F1 && !e.HasAnyModifiers()) {
      ShowHelpContext(context);
      return;
    }
    e.Skip();
  });
}

void OpenWithFocusOn(wxDialog* dialog, wxWindow* control) {
  control->SetFocus();
  // Focus is set again when the dialog initialises, as showing it can move the focus. The control
  // must live as long as the dialog.
  dialog->Bind(wxEVT_INIT_DIALOG, [control](wxInitDialogEvent& e) {
    e.Skip();
    control->SetFocus();
  });
}

void HideInsteadOfClosing(wxDialog* dialog, wxButton* close) {
  close->Bind(wxEVT_BUTTON, [dialog](wxCommandEvent&) { dialog->Hide(); });
  dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent& e) {
    // A close that cannot be refused, such as a forced one, goes on to the default handling;
    // otherwise the dialog is kept for showing again.
    if (e.CanVeto()) {
      dialog->Hide();
      e.Veto();
    } else {
      e.Skip();
    }
  });
}

}  // namespace dh

#include <wx/xrc/xmlres.h>

#include <wx/filedlg.h>

#include "comms/ui/port_status_bar.h"
#include "dialogs/error_table.h"
#include "platform/ui/folder_chooser_dialog.h"

namespace dh {

bool LoadDialogFromTemplate(wxDialog* dialog, wxWindow* parent, int number) {
  if (!LoadDialogTemplate(number) || !wxXmlResource::Get()->LoadDialog(dialog, parent, wxString::Format("%d", number)))
    return false;
  FitToTextWhenShown(dialog);
  return true;
}

void SetUpOkCancel(wxDialog* dialog, wxButton* ok, wxButton* cancel) {
  if (ok) ok->SetLabel(wxGetStockLabel(wxID_OK));
  if (cancel) cancel->SetLabel(WordText(1));
  // The buttons use ids 1 and 2 instead of wxID_OK and wxID_CANCEL, so the dialog has to be told
  // which is which.
  dialog->SetAffirmativeId(1);
  dialog->SetEscapeId(2);
}

void CreateDialogByHand(wxDialog* dialog, wxWindow* parent, int width, int height, long style) {
  // A dialog left over from a template keeps its window and its style; the style argument counts
  // only for a new one.
  if (!dialog->GetHandle())
    dialog->Create(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, style);
  dialog->DestroyChildren();
  dialog->SetClientSize(dialog->ConvertDialogToPixels(wxSize(width, height)));
}

std::string ChooseExportPath(wxWindow* parent, const wxString& title, const wxString& filter,
                             const std::string& extension) {
  wxFileDialog save(parent, title, "", "", filter, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  // Cancelling and a choice without a path both give an empty string, which callers take as "do
  // not export".
  if (save.ShowModal() != wxID_OK) return {};
  const std::string chosen = ChosenPathBytes(save);
  if (chosen.empty()) return {};
  return WithDefaultExtension(chosen, extension);
}

}  // namespace dh
