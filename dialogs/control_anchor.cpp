#include "dialogs/control_anchor.h"

#include <cmath>

namespace dh {

namespace {

int32_t Scale(int64_t distance, int32_t oldSize, int32_t newSize) {
  return int32_t(std::trunc(double(distance) / double(oldSize) * double(newSize)));
}

// One direction: near and far edges of the control, near and far edges of the parent,
// the parent's old and new size. Modes as the horizontal table.
void Place(int32_t cNear, int32_t cFar, int32_t pNear, int32_t pFar, uint32_t mode, int32_t newSize, int32_t& outNear,
           int32_t& outFar) {
  const int32_t oldSize = pFar - pNear;
  // A scaling mode over a parent that had no size would divide by zero: leave it alone.
  if (mode <= 2 && oldSize == 0) mode = 4;
  switch (mode) {
    case 0:
      outNear = Scale(cNear - pNear, oldSize, newSize);
      outFar = Scale(cFar - pNear, oldSize, newSize);
      break;
    case 1:
      outNear = cNear - pNear;
      outFar = Scale(cFar - pNear, oldSize, newSize);
      break;
    case 2:
      outNear = Scale(cNear - pNear, oldSize, newSize);
      outFar = newSize - (pFar - cFar);
      break;
    case 3:
      outNear = cNear - pNear;
      outFar = newSize - (pFar - cFar);
      break;
    case 4:
      outNear = cNear - pNear;
      outFar = cFar - pNear;
      break;
    default:
      outNear = newSize - (pFar - cNear);
      outFar = newSize - (pFar - cFar);
      break;
  }
}

}  // namespace

AnchorRect ComputeAnchor(const AnchorRect& c, const AnchorRect& p, uint32_t hMode, uint32_t vMode, int32_t newWidth,
                         int32_t newHeight, int32_t extraHeight, int32_t extraWidth) {
  AnchorRect out;
  if (newWidth == p.Width() && newHeight == p.Height()) {
    out = {c.left - p.left, c.top - p.top, c.right - p.left, c.bottom - p.top};
  } else {
    Place(c.left, c.right, p.left, p.right, hMode, newWidth, out.left, out.right);
    // Vertically 0 keeps the distance to the bottom, as 5 does; 1 and 2 work as across.
    const uint32_t v = vMode == 0 ? 5 : vMode;
    Place(c.top, c.bottom, p.top, p.bottom, v, newHeight, out.top, out.bottom);
  }
  out.right += extraWidth;
  out.bottom += extraHeight;
  // wx reads a size of -1 as "the best size": a control squeezed past nothing gets none.
  if (out.right < out.left) out.right = out.left;
  if (out.bottom < out.top) out.bottom = out.top;
  return out;
}

}  // namespace dh
