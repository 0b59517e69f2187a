// Window templates are laid out in dialog units for the font they were drawn with; the
// toolkit's default font is wider, so a label, a button or a picker of a template can be
// too narrow for what it shows. The pass here widens every such control to its text,
// moves what stands to its right on the same line along (a wide edit next to it gives up
// the room instead), lets group boxes grow round what they hold, widens report-list
// columns to their header texts, and grows the window to hold it all. No control is left
// below the toolkit's own least size for it (a check box's mark and label, a picker's
// spin buttons), where the toolkit would complain and draw it squeezed.
#pragma once

#include <wx/event.h>
#include <wx/gdicmn.h>

class wxWindow;
class wxDialog;

namespace dh {

// The width a control needs to show its text whole at its font; 0 for a control that the
// pass leaves as it is.
int TextWidthNeeded(wxWindow* control);

// Where a control stands and the width it was given (which the toolkit may have widened
// on the screen).
wxRect AskedRect(wxWindow* control);

// The pass over a window's children (and the children of its plain panels). Returns true
// when something moved or grew.
bool FitToText(wxWindow* top);

// Runs the pass each time the dialog is shown, after its texts were set, before it is
// drawn.
void FitToTextWhenShown(wxDialog* dialog);

// Sent (not queued) to a window after the pass moved its children, with the window's new
// client size; whatever keeps the children's places (control anchors) takes them again.
wxDECLARE_EVENT(DH_EVT_FITTED_TO_TEXT, wxCommandEvent);
wxSize FittedClientSize(const wxCommandEvent& event);

}  // namespace dh
