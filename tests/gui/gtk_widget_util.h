// Where a toolkit widget lies on the screen, for window tests that click widgets the wx
// layer does not wrap (menu items, the buttons of the toolkit's own dialogs), and the
// clicks on menu items.
#pragma once

#include <gtk/gtk.h>
#include <wx/gdicmn.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include "shell/frame_commands.h"
#include "tests/gui/gui_util.h"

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

// Opens the item's menu by a click on its title in the menu bar, then clicks the item.
inline void ClickMenuItem(wxUIActionSimulator& sim, wxFrame* frame, int command) {
  wxMenu* menu = nullptr;
  wxMenuItem* item = frame->GetMenuBar()->FindItem(WxCommandId(command), &menu);
  ASSERT_NE(item, nullptr) << command;
  ClickAt(sim, WidgetCentre(menu->m_owner));
  for (int i = 0; i < 100 && !gtk_widget_get_mapped(item->GetMenuItem()); ++i) PumpEvents(1);
  ASSERT_TRUE(gtk_widget_get_mapped(item->GetMenuItem())) << "menu of " << command << " did not open";
  ClickAt(sim, WidgetCentre(item->GetMenuItem()));
}

}  // namespace dh::test
