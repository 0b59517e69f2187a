#include "platform/ui/child_placement.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace dh {

void PlaceWhereItWasPut(wxWindow* control) {
  if (!control || !control->IsShownOnScreen()) return;
  GtkWidget* widget = control->GetHandle();
  GtkWidget* parent = widget ? gtk_widget_get_parent(widget) : nullptr;
  // A mirrored container places its children itself.
  if (!parent || gtk_widget_get_direction(parent) == GTK_TEXT_DIR_RTL) return;
  // Where the container puts the control: its place in the container's client area, less
  // what the container has scrolled by, which is what the window layer reports.
  const wxPoint at = control->GetPosition();
  const wxSize size = control->GetSize();
  if (size.x <= 0 || size.y <= 0) return;
  GtkAllocation now;
  gtk_widget_get_allocation(widget, &now);
  if (now.x == at.x && now.y == at.y && now.width == size.x && now.height == size.y) return;
  // The toolkit lays out only what was asked for its size first.
  GtkRequisition least;
  gtk_widget_get_preferred_size(widget, &least, nullptr);
  GtkAllocation place{at.x, at.y, size.x, size.y};
  gtk_widget_size_allocate(widget, &place);
}

}  // namespace dh
