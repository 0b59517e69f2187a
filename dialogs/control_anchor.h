// Where an anchored control goes when its parent is resized. A control remembers its
// rectangle C and its parent's client rectangle P (both in screen coordinates) from the
// moment the window was first laid out; after each resize it is placed by a horizontal and
// a vertical mode, relative to the parent's client area.
//
// Horizontal modes: 0 both edges scale, 1 left fixed and right scales, 2 left scales and
// right keeps its distance to the right side, 3 left fixed and stretches, 4 unchanged,
// 5 and above keeps its width and its distance to the right side. Vertical modes 3, 4 and
// 0/5+ work likewise on top and bottom (0 keeps the distance to the bottom); 1 and 2
// mirror the horizontal ones.
#pragma once

#include <cstdint>

namespace dh {

struct AnchorRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const AnchorRect&) const = default;
};

// The control's new rectangle in the parent's client coordinates for a parent client
// area of newWidth x newHeight. Back at the first size the control returns to its first
// place whatever the modes. A scaling mode over a parent that had no width (or height)
// when the anchor was taken leaves that direction unchanged, and a rectangle that would
// turn inside out keeps a width or height of 0.
AnchorRect ComputeAnchor(const AnchorRect& control, const AnchorRect& parent, uint32_t hMode, uint32_t vMode,
                         int32_t newWidth, int32_t newHeight, int32_t extraHeight, int32_t extraWidth);

}  // namespace dh
