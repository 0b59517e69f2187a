// Helpers for window tests: let pending events and paints run, and grab what a window shows.
#pragma once

#include <wx/wx.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>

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

}  // namespace dh::test
