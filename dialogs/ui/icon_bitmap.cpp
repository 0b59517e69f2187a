/*
 * Loads a numbered PNG icon as a 16 x 16 bitmap, with a grey-outlined white square in its place
 * when the file is absent or cannot be read.
 */
#include "dialogs/ui/icon_bitmap.h"

#include <wx/dcmemory.h>
#include <wx/filefn.h>
#include <wx/image.h>

#include "shell/logger_image_table.h"

namespace dh {

namespace {

wxBitmap Placeholder() {
  wxBitmap bmp(16, 16);
  wxMemoryDC dc(bmp);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetPen(*wxGREY_PEN);
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(1, 1, 14, 14);
  // The bitmap is released from the device context before it is returned, since it must not stay
  // selected while others use it.
  dc.SelectObject(wxNullBitmap);
  return bmp;
}

}  // namespace

wxBitmap LoadIconBitmap(const std::string& programFolder, int resource, bool* loaded) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxImage image;
  const wxString path = wxString::FromUTF8(IconFilePath(programFolder, resource));
  const bool ok = wxFileExists(path) && image.LoadFile(path, wxBITMAP_TYPE_PNG) && image.IsOk();
  if (loaded) *loaded = ok;
  if (!ok) return Placeholder();
  if (image.GetWidth() != 16 || image.GetHeight() != 16) image.Rescale(16, 16);
  return wxBitmap(image);
}

}  // namespace dh
