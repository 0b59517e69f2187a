// Read-only choosers (a list to pick from, no text to type) that the keyboard works without
// a complaint from the toolkit. The toolkit's combo box hands every key pressed on it to the
// input method of its text entry, and a read-only chooser has no entry: each key (an arrow
// that moves the choice, Tab that leaves it) logged a critical. These pass keys to an input
// method only where there is an entry; everything else they do is the toolkit's own.
// The window templates name them as the subclass of their choosers.
#pragma once

#include <wx/wx.h>
#include <wx/bmpcbox.h>
#include <wx/grid.h>

namespace dh {

class CChooserComboBox : public wxComboBox {
 public:
  CChooserComboBox() = default;
  CChooserComboBox(wxWindow* parent, wxWindowID id, const wxArrayString& choices, long style = wxCB_READONLY,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize)
      : wxComboBox(parent, id, "", pos, size, choices, style) {}
#ifdef __WXGTK__
  int GTKIMFilterKeypress(GdkEventKey* event) const override;
#endif

 private:
  wxDECLARE_DYNAMIC_CLASS(CChooserComboBox);
};

class CChooserBitmapComboBox : public wxBitmapComboBox {
 public:
  CChooserBitmapComboBox() = default;
  CChooserBitmapComboBox(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                         long style = wxCB_READONLY)
      : wxBitmapComboBox(parent, id, "", pos, size, 0, nullptr, style) {}
#ifdef __WXGTK__
  int GTKIMFilterKeypress(GdkEventKey* event) const override;
#endif

 private:
  wxDECLARE_DYNAMIC_CLASS(CChooserBitmapComboBox);
};

// A grid cell edited by picking from a list, with the chooser above as its control.
class CGridChooserEditor : public wxGridCellChoiceEditor {
 public:
  explicit CGridChooserEditor(const wxArrayString& choices) : wxGridCellChoiceEditor(choices) {}
  void Create(wxWindow* parent, wxWindowID id, wxEvtHandler* evtHandler) override;
  wxGridCellEditor* Clone() const override { return new CGridChooserEditor(m_choices); }
};

}  // namespace dh
