// Where a toolkit widget lies on the screen, for window tests that click widgets the wx
// layer does not wrap (menu items, the buttons of the toolkit's own dialogs).
#pragma once

#include <gtk/gtk.h>
#include <wx/gdicmn.h>

namespace dh::test {

// The middle of a toolkit widget on the screen.
inline wxPoint WidgetCentre(GtkWidget* widget) {
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, top, a.width / 2, a.height / 2, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return wxPoint(ox + x, oy + y);
}

}  // namespace dh::test
