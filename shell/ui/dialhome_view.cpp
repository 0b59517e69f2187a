#include "shell/ui/dialhome_view.h"

#include <wx/dcbuffer.h>

#include "platform/paths.h"

namespace dh {

CDialhomeView::CDialhomeView(wxWindow* parent, const std::string& logoPath) : wxPanel(parent, wxID_ANY) {
  if (PathExists(logoPath) && !IsFolder(logoPath)) {
    // A damaged file is no reason for a box: the area simply stays empty.
    wxLogNull quiet;
    wxImage image;
    if (image.LoadFile(wxString(ResolvePath(logoPath).c_str(), wxConvFile), wxBITMAP_TYPE_BMP) && image.IsOk()) logo_ = wxBitmap(image);
  }
  Bind(wxEVT_PAINT, &CDialhomeView::OnPaint, this);
  // The logo stays anchored to the corner: a resize redraws all of it.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    Refresh();
  });
}

wxPoint CDialhomeView::LogoOrigin(const wxSize& client, const wxSize& logo) {
  return wxPoint(client.x - logo.x, client.y - logo.y);
}

void CDialhomeView::PaintLogo(wxDC& dc, const wxSize& client) const {
  if (!logo_.IsOk()) return;
  dc.DrawBitmap(logo_, LogoOrigin(client, logo_.GetSize()), false);
}

void CDialhomeView::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  PaintLogo(dc, GetClientSize());
}

}  // namespace dh
