// Small pieces the operator windows share: the control anchor, the numeric edit check, the
// help context, and moving stored (Windows-1252) texts in and out of the controls.
#pragma once

#include <wx/wx.h>

#include <cstdint>
#include <functional>
#include <string>

#include "dialogs/control_anchor.h"

namespace dh {

wxString FromStoredText(const std::string& text);
std::string ToStoredText(const wxString& text);
// A text of the text table for a control.
wxString WordText(int number);

// Keeps one control in place in its parent across resizes. The rectangles are taken when
// the anchor is made: make it once the window has its first size.
class CControlAnchor {
 public:
  // The rectangles are taken again when the parent's controls were fitted to their texts.
  CControlAnchor(wxWindow* control, wxWindow* parent, uint32_t hMode, uint32_t vMode);
  virtual ~CControlAnchor();
  CControlAnchor(const CControlAnchor&) = delete;
  CControlAnchor& operator=(const CControlAnchor&) = delete;
  // Moves and sizes the control for the parent's present client size; whether it is shown
  // does not change.
  void Apply(wxWindow* control, wxWindow* parent, int extraHeight = 0, int extraWidth = 0);
  void Apply() { Apply(control_, parent_); }
  wxWindow* Control() const { return control_; }

 private:
  void TakeRects(wxSize parentClient);
  void OnFitted(wxCommandEvent& e);

  wxWindow* control_;
  wxWindow* parent_;
  wxWindow* boundTo_;
  AnchorRect c_, p_;
  uint32_t hMode_, vMode_;
};

// Reads the number in the edit (at most 29 characters) and checks it against the range.
// Refused: with restore the edit shows the value again, and an error box explains (the
// message is a format for the typed text, the minimum and the maximum; the label, when
// given, goes before it as it stands). Accepted: value becomes the number.
bool ValidateNumberEdit(wxTextCtrl* edit, long maximum, long minimum, bool zeroAllowed, bool restoreOnFailure,
                        int& value, const std::string& message, const std::string* label);

// Help for a window's context number (the Call List is 5). The application hands the
// requests to its help engine; without a handler nothing is shown.
void ShowHelpContext(int context);
void SetHelpContextHandler(std::function<void(int)> handler);
// F1 on the window, or any control in it, asks for the context's help.
void BindHelpKey(wxWindow* window, int context);
// A list window the main frame keeps: its close button and the title bar's close only hide
// it; the frame shows it again or destroys it.
void HideInsteadOfClosing(wxDialog* dialog, wxButton* close);
// The control the operator's typing goes to when the dialog opens, rather than the
// read-only hint above it that the toolkit would pick first.
void OpenWithFocusOn(wxDialog* dialog, wxWindow* control);

}  // namespace dh

namespace dh {

// Loads dialog template <number>.xrc from the program folder into the dialog. False when
// the template or one of its controls is missing: the caller builds the controls by hand.
// Each time the dialog is shown its controls are first fitted to their texts.
bool LoadDialogFromTemplate(wxDialog* dialog, wxWindow* parent, int number);
// A control of a loaded template by its number.
template <typename T>
T* TemplateControl(wxWindow* dialog, int number) {
  return dynamic_cast<T*>(dialog->FindWindow(wxString::Format("%d", number)));
}
// Modal dialogs end with 1 (OK) or 2 (Cancel): button 1 shows the stock OK label, button 2
// the given Cancel text.
void SetUpOkCancel(wxDialog* dialog, wxButton* ok, wxButton* cancel);
// Creates the dialog window itself when no template gave it one (size in dialog units).
void CreateDialogByHand(wxDialog* dialog, wxWindow* parent, int width, int height, long style);

// The save dialog of the exports, with an overwrite prompt: the chosen path in the file
// system's bytes (the default extension added to a name without one), or empty when
// cancelled or when no path came back.
std::string ChooseExportPath(wxWindow* parent, const wxString& title, const wxString& filter,
                             const std::string& extension);

}  // namespace dh
