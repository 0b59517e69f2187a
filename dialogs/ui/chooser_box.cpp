/*
 * Answers 0, meaning the input method did not take the key, when a chooser has no text entry, and
 * puts the chooser into grid cells.
 */
#include "dialogs/ui/chooser_box.h"

namespace dh {

// Lets the templates create these classes by name.
wxIMPLEMENT_DYNAMIC_CLASS(CChooserComboBox, wxComboBox);
wxIMPLEMENT_DYNAMIC_CLASS(CChooserBitmapComboBox, wxBitmapComboBox);

#ifdef __WXGTK__
int CChooserComboBox::GTKIMFilterKeypress(GdkEventKey* event) const {
  return GetEntry() ? wxComboBox::GTKIMFilterKeypress(event) : 0;
}
int CChooserBitmapComboBox::GTKIMFilterKeypress(GdkEventKey* event) const {
  return GetEntry() ? wxBitmapComboBox::GTKIMFilterKeypress(event) : 0;
}
#endif

void CGridChooserEditor::Create(wxWindow* parent, wxWindowID id, wxEvtHandler* evtHandler) {
  // What the toolkit's choice editor makes, a read-only combo box, as the quiet chooser.
  m_control = new CChooserComboBox(parent, id, m_choices,
                                   wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB | wxBORDER_NONE | wxCB_READONLY);
  // Runs last because the base uses m_control to attach evtHandler.
  wxGridCellEditor::Create(parent, id, evtHandler);
}

}  // namespace dh
