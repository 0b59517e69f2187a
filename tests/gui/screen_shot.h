// What the X server shows in a part of the screen, saved as a PNG file for the eye of
// whoever reads the test's output. Read from the server itself (as a screenshot tool does):
// a drawing context on the screen misses the windows that a window manager has taken into
// frames of its own, and gives back whatever the root window held there instead.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <wx/image.h>
#include <wx/gdicmn.h>

#include <string>

namespace dh::test {

inline bool SaveScreenArea(wxRect area, const std::string& path) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const int screen = DefaultScreen(display);
  area.Intersect(wxRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)));
  bool saved = false;
  if (area.width > 0 && area.height > 0) {
    XImage* shot = XGetImage(display, RootWindow(display, screen), area.x, area.y, unsigned(area.width),
                             unsigned(area.height), AllPlanes, ZPixmap);
    if (shot) {
      wxImage image(area.width, area.height);
      for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
          const unsigned long pixel = XGetPixel(shot, x, y);
          image.SetRGB(x, y, (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
        }
      XDestroyImage(shot);
      if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
      saved = image.SaveFile(path, wxBITMAP_TYPE_PNG);
    }
  }
  XCloseDisplay(display);
  return saved;
}

}  // namespace dh::test
