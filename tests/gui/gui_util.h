// Helpers for window tests: let pending events and paints run, and grab what a window shows.
#pragma once

#include <wx/wx.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/uiaction.h>

namespace dh::test {

inline void PumpEvents(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    wxMilliSleep(10);
    wxYield();
  }
}

// The client area of a shown window as an image.
inline wxImage GrabClient(wxWindow* w) {
  wxClientDC dc(w);
  wxSize size = w->GetClientSize();
  wxBitmap bmp(size.x, size.y);
  wxMemoryDC mem(bmp);
  mem.Blit(0, 0, size.x, size.y, &dc, 0, 0);
  mem.SelectObject(wxNullBitmap);
  return bmp.ConvertToImage();
}

// The operator's pointer: moved onto a point of the screen and clicked there, each step
// given time to arrive as the toolkit's own events. Clicks are kept apart by more than the
// double-click time, so that two of them on one place are two clicks, not a double click.
inline void ClickAt(wxUIActionSimulator& sim, wxPoint screen, int button = wxMOUSE_BTN_LEFT) {
  static wxLongLong lastClick = 0;
  const wxLongLong apart = lastClick + 600 - wxGetLocalTimeMillis();
  if (apart > 0) wxMilliSleep(unsigned(apart.ToLong()));
  sim.MouseMove(screen);
  PumpEvents(3);
  sim.MouseClick(button);
  lastClick = wxGetLocalTimeMillis();
  PumpEvents(5);
}

// A click in the middle of a control, or at a point of its client area.
inline void ClickOn(wxUIActionSimulator& sim, wxWindow* w, wxPoint client = wxDefaultPosition) {
  if (client == wxDefaultPosition) client = wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2);
  ClickAt(sim, w->ClientToScreen(client));
}

// Keys typed into a control after it took the focus with its text selected, as an operator
// replaces what an edit holds.
inline void TypeInto(wxUIActionSimulator& sim, wxWindow* w, const char* text) {
  w->SetFocus();
  if (auto* edit = dynamic_cast<wxTextEntry*>(w)) edit->SelectAll();
  PumpEvents(3);
  sim.Text(text);
  PumpEvents(3);
}

}  // namespace dh::test
