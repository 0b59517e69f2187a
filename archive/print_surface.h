// What the report printer draws on: a page device with its size in millimetres and
// pixels, fonts by pixel height, text drawn from its top-left corner, lines, and the page
// and document calls of a print job. The program's surface is a wx device context
// (archive/ui); tests use the recording surface, which keeps every call.
#pragma once

#include <string>
#include <vector>

namespace dh {

struct PrintFont {
  std::string face = "Arial";
  int height = 0;  // pixels
  int weight = 400;
  bool underline = false;
};

class IPrintSurface {
 public:
  virtual ~IPrintSurface() = default;
  virtual int HorzSizeMm() = 0;
  virtual int VertSizeMm() = 0;
  virtual int HorzRes() = 0;
  virtual int VertRes() = 0;
  // Selects the font; null goes back to the device's default font.
  virtual void SelectFont(const PrintFont* font) = 0;
  virtual void TextExtent(const std::string& text, int* width, int* height) = 0;
  // Texts are Windows-1252 bytes.
  virtual void DrawText(int x, int y, const std::string& text) = 0;
  virtual void DrawLine(int x1, int y1, int x2, int y2) = 0;
  virtual void SetTransparentBackground() = 0;
  // Page and document calls: a positive result is success, a negative one a spooler code.
  virtual int StartPage() = 0;
  virtual int EndPage() = 0;
  virtual int EndDoc() = 0;
  virtual int AbortDoc() = 0;
};

// A surface that keeps every call as a line of text. Characters are half as wide as the
// font is high, so widths can be worked out by hand.
class RecordingSurface : public IPrintSurface {
 public:
  // A4 at 600 dots per inch by default.
  RecordingSurface(int horzMm = 210, int vertMm = 297, int horzRes = 4960, int vertRes = 7016)
      : horzMm_(horzMm), vertMm_(vertMm), horzRes_(horzRes), vertRes_(vertRes) {}

  int HorzSizeMm() override { return horzMm_; }
  int VertSizeMm() override { return vertMm_; }
  int HorzRes() override { return horzRes_; }
  int VertRes() override { return vertRes_; }
  void SelectFont(const PrintFont* font) override;
  void TextExtent(const std::string& text, int* width, int* height) override;
  void DrawText(int x, int y, const std::string& text) override;
  void DrawLine(int x1, int y1, int x2, int y2) override;
  void SetTransparentBackground() override { calls.push_back("transparent"); }
  int StartPage() override;
  int EndPage() override;
  int EndDoc() override;
  int AbortDoc() override;

  // The calls so far: "text X Y <text>", "line X1 Y1 X2 Y2", "font H W U" or "font -",
  // "startpage", "endpage", "enddoc", "abortdoc", "transparent".
  std::vector<std::string> calls;
  // Only the "text" lines, without the "text " prefix.
  std::vector<std::string> Texts() const;
  int CountOf(const std::string& prefix) const;
  // The result EndPage gives for each page (by EndPage call), 1 after the list ends.
  std::vector<int> endPageResults;
  int defaultFontHeight = 40;

 private:
  int horzMm_, vertMm_, horzRes_, vertRes_;
  int fontHeight_ = 40;
  size_t endPages_ = 0;
};

}  // namespace dh
