// A top-level window's first show under a window manager that reports the size of its
// frames: the toolkit holds the show back until the report arrives, and realises the
// window meanwhile at one pixel by one. Unless the window was given a size of its own by
// then, the first layout when the show goes ahead runs at that size, far below what a
// menu bar and a toolbar need, and the toolkit complains of both (a critical and a
// warning about one second after start, the time the report takes).
#pragma once

class wxTopLevelWindow;

namespace dh {

// Gives a window that was never shown the size the toolkit will ask the window manager
// for, so that it is realised at that size. Call it just before the first Show; it does
// nothing once the window is realised.
void GiveFirstShowItsSize(wxTopLevelWindow* window);

}  // namespace dh
