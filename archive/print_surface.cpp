/*
 * Turns the calls of a print job into lines of text in calls, in the order they were made, and
 * reads them back through Texts and CountOf. Selecting a font also sets the height that later text
 * measurements use.
 */
#include "archive/print_surface.h"

#include "platform/textformat.h"

namespace dh {

void RecordingSurface::SelectFont(const PrintFont* font) {
  if (!font) {
    fontHeight_ = defaultFontHeight;
    calls.push_back("font -");
    return;
  }
  fontHeight_ = font->height;
  calls.push_back(StrPrintf("font %d %d %d", font->height, font->weight, font->underline ? 1 : 0));
}

void RecordingSurface::TextExtent(const std::string& text, int* width, int* height) {
  // The half height is a whole number: at height 41 a character is 20 wide, so five take 100.
  if (width) *width = int(text.size()) * (fontHeight_ / 2);
  if (height) *height = fontHeight_;
}

void RecordingSurface::DrawText(int x, int y, const std::string& text) {
  calls.push_back(StrPrintf("text %d %d ", x, y) + text);
}

void RecordingSurface::DrawLine(int x1, int y1, int x2, int y2) {
  calls.push_back(StrPrintf("line %d %d %d %d", x1, y1, x2, y2));
}

int RecordingSurface::StartPage() {
  calls.push_back("startpage");
  return 1;
}

int RecordingSurface::EndPage() {
  calls.push_back("endpage");
  // Counts calls across the surface's life; with results {1, -1} the second call fails and the
  // third succeeds.
  const size_t n = endPages_++;
  return n < endPageResults.size() ? endPageResults[n] : 1;
}

int RecordingSurface::EndDoc() {
  calls.push_back("enddoc");
  return 1;
}

int RecordingSurface::AbortDoc() {
  calls.push_back("abortdoc");
  return 1;
}

// Each entry still starts with its coordinates, as in "10 20 Title".
std::vector<std::string> RecordingSurface::Texts() const {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c.rfind("text ", 0) == 0) out.push_back(c.substr(5));
  return out;
}

int RecordingSurface::CountOf(const std::string& prefix) const {
  int n = 0;
  for (const std::string& c : calls)
    if (c.rfind(prefix, 0) == 0) ++n;
  return n;
}

}  // namespace dh
