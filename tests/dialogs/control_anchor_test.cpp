/*
 * Runs ComputeAnchor over a table of controls, parents and modes. The input rectangles are in
 * screen coordinates and the results in the parent's client area: with the parent at (100, 200), a
 * button at (400, 450) starts from (300, 250).
 */
#include "dialogs/control_anchor.h"

#include <gtest/gtest.h>

namespace dh {
namespace {

// A 400 x 300 client area at (100, 200) on the screen.
constexpr AnchorRect kParent{100, 200, 500, 500};
// A button near the bottom-right corner: 80 x 20 at (300, 250) in the client area.
constexpr AnchorRect kButton{400, 450, 480, 470};
// A list filling the window but for a 10-pixel margin.
constexpr AnchorRect kList{110, 210, 490, 490};

// h and v are the horizontal and vertical modes, and the new size is that of the client area.
// extraHeight stands before extraWidth: 7 and 3 move the bottom edge from 270 to 277 and the right
// edge from 380 to 383.
struct AnchorCase {
  const char* what;
  AnchorRect control;
  AnchorRect parent;
  uint32_t h, v;
  int32_t newWidth, newHeight, extraHeight, extraWidth;
  AnchorRect expected;
};

// Mode 5 adds the growth to both edges: from 400 to 500 wide, 300 becomes 400 and 380 becomes 480.
// Mode 0 multiplies by new over old width: at 133, 300 * 133 / 400 is 99.75 and gives 99. Mode 2
// scales the left edge to 600 at width 800 but keeps the right distance of 20, giving 780.
TEST(ControlAnchor, PlacesByModes) {
  const AnchorCase cases[] = {
      {"(5,5) keeps its distance to the bottom-right corner", kButton, kParent, 5, 5, 500, 350, 0, 0,
       {400, 300, 480, 320}},
      {"(5,5) when the window shrinks", kButton, kParent, 5, 5, 350, 280, 0, 0, {250, 230, 330, 250}},
      {"modes above 5 act as 5", kButton, kParent, 9, 9, 500, 350, 0, 0, {400, 300, 480, 320}},
      {"(4,5) keeps its left side and follows the bottom", kButton, kParent, 4, 5, 500, 350, 0, 0,
       {300, 300, 380, 320}},
      {"(3,3) grows by the parent's growth", kList, kParent, 3, 3, 500, 350, 0, 0, {10, 10, 490, 340}},
      {"(3,4) stretches sideways, stays at the top", kList, kParent, 3, 4, 500, 350, 0, 0, {10, 10, 490, 290}},
      {"mode 0 at double width doubles both edges", kButton, kParent, 0, 0, 800, 300, 0, 0, {600, 250, 760, 270}},
      {"mode 1 scales the right edge only", kButton, kParent, 1, 4, 800, 300, 0, 0, {300, 250, 760, 270}},
      {"mode 2 scales the left edge, keeps the right distance", kButton, kParent, 2, 4, 800, 300, 0, 0,
       {600, 250, 780, 270}},
      {"vertical 1 and 2 mirror the horizontal modes", kButton, kParent, 4, 1, 400, 600, 0, 0,
       {300, 250, 380, 540}},
      {"scaled edges are truncated toward zero", kButton, kParent, 0, 4, 133, 300, 0, 0, {99, 250, 126, 270}},
      {"back at the first size every mode returns to the template", kButton, kParent, 0, 0, 400, 300, 0, 0,
       {300, 250, 380, 270}},
      {"extras go onto the right and bottom edges", kButton, kParent, 4, 4, 500, 350, 7, 3, {300, 250, 383, 277}},
      {"squeezed past nothing: width 0, not negative", kList, kParent, 3, 3, 5, 8, 0, 0, {10, 10, 10, 10}},
      {"a parent without width leaves a scaling mode alone", kButton, {100, 200, 100, 500}, 0, 4, 300, 300, 0, 0,
       {300, 250, 380, 270}},
  };
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ComputeAnchor(c.control, c.parent, c.h, c.v, c.newWidth, c.newHeight, c.extraHeight, c.extraWidth),
              c.expected);
  }
}

}  // namespace
}  // namespace dh
