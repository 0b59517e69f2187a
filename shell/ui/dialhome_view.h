// The main window's client area under the port panels: it shows the program's logo,
// "mainlogo.bmp" from the program folder, unscaled in the bottom-right corner.
#pragma once

#include <wx/wx.h>

#include <string>

namespace dh {

class CDialhomeView : public wxPanel {
 public:
  // A logo that cannot be read leaves the area empty.
  CDialhomeView(wxWindow* parent, const std::string& logoPath);

  bool HasLogo() const { return logo_.IsOk(); }
  // Where the logo's top-left corner goes so that its bottom-right corner meets the
  // client area's.
  static wxPoint LogoOrigin(const wxSize& client, const wxSize& logo);
  // Draws the logo for a client area of the given size.
  void PaintLogo(wxDC& dc, const wxSize& client) const;

 private:
  void OnPaint(wxPaintEvent& event);

  wxBitmap logo_;
};

}  // namespace dh
