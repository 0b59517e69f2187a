#include "platform/ui/first_show.h"

#include <gtk/gtk.h>
#include <wx/toplevel.h>

namespace dh {

void GiveFirstShowItsSize(wxTopLevelWindow* window) {
  GtkWidget* widget = window ? window->GetHandle() : nullptr;
  if (!widget || !GTK_IS_WINDOW(widget) || gtk_widget_get_realized(widget)) return;
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  // Anything but the toolkit's 1 x 1 of a window never laid out is a size of its own.
  if (allocation.width > 1 || allocation.height > 1) return;
  int width = 0, height = 0;
  // Before the window is on the screen: the size it will ask the window manager for.
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  if (width <= 1 || height <= 1) return;
  allocation.x = 0;
  allocation.y = 0;
  allocation.width = width;
  allocation.height = height;
  gtk_widget_set_allocation(widget, &allocation);
}

}  // namespace dh
