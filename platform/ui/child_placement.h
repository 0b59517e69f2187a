// A control shown into a container while the toolkit is in the middle of a layout pass (a
// loaded machine under a window manager makes that likely: the frame's size arrives just
// then, or the container scrolls to show the control's cell) can have its request for room
// dropped for good. It then stays at one pixel by one in the container's corner: its place
// shows nothing and a click there reaches nothing.
#pragma once

class wxWindow;

namespace dh {

// Gives a shown control the place and size it was given, where the toolkit has not laid it
// out there. Does nothing for a control that stands where it was put, or is not shown.
void PlaceWhereItWasPut(wxWindow* control);

}  // namespace dh
