// The help panel's reading of the program's help file and its search, kept apart from the
// window: which file is shown, how its lines become paragraphs with their formats and
// contents entries, where a word occurs and under which topic, and the panel's width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dh {

constexpr const char* kHelpFileMarker = "<SELVOR HELP FILE>";
// A line is read as at most this many characters; a longer one is taken as several.
constexpr size_t kHelpLineMax = 998;
// A search lists at most this many hits, then a line "...".
constexpr size_t kHelpMaxHits = 5000;

enum class HelpFormat { kPlain, kTitle, kBold, kItalic, kBoldItalic };

struct HelpParagraph {
  std::string text;  // after the tags were removed, with its line break when the file had one
  HelpFormat format = HelpFormat::kPlain;
  int64_t start = 0;  // character position of its first character
};

struct HelpContentsEntry {
  std::string text;  // the title without trailing white space
  int64_t position = 0;
};

struct HelpDocument {
  std::vector<HelpParagraph> paragraphs;
  std::vector<HelpContentsEntry> contents;
  std::string text;  // every paragraph in order: what the panel shows, positions index it
};

// The help file shown for the base name in the folder: "<base>.<ext>" when its first line holds
// the marker (or it has no line), else "<base>.eng" by the same rule; empty when neither.
std::string ChooseHelpFile(const std::string& folder, const std::string& baseName, const std::string& extension);

// Splits the file's bytes into paragraphs (CR LF and LF alike), skipping the marker line.
HelpDocument ParseHelp(const std::string& bytes);

// The topic a position lies under: the last contents entry at or before it; an empty topic at
// position 0 before the first title.
HelpContentsEntry TopicAt(const std::vector<HelpContentsEntry>& contents, int64_t position);

struct HelpResultLine {
  enum Kind { kTopic, kHit, kMore } kind = kHit;
  std::string text;
  int64_t position = 0;  // the topic's or the hit's position
};
// Every place the word occurs (case ignored over the Windows-1252 letters, also inside longer
// words), each under its topic line. Empty for an empty word or no hit.
std::vector<HelpResultLine> SearchHelp(const HelpDocument& doc, const std::string& word);

// The lines to scroll down to show a result: the line of its first position, for a hit less a
// third of the scroll range's pages, never below 0.
int64_t ResultScrollLines(int64_t line, bool isHit, int64_t scrollMax, int64_t scrollMin, int64_t pageSize);

// The panel's width beyond its template's: dragged by its left edge, expanded over the frame.
class CHelpWidth {
 public:
  int Extra() const { return extra_; }
  bool Expanded() const { return expanded_; }
  bool Dragging() const { return dragging_; }
  // A press in the left 16 pixels starts a drag.
  bool Press(int x);
  // A move while dragging: the width grows by how far the edge moved left, never below the
  // template's width nor past the frame's client width. False when no drag is running.
  bool Drag(int x, int frameClientWidth, int templateWidth);
  void EndDrag() { dragging_ = false; }
  // Expands over the frame or restores the width it had before; the new expanded state.
  bool ToggleExpanded(int frameClientWidth);

 private:
  int extra_ = 0;
  int saved_ = 0;
  bool expanded_ = false;
  bool dragging_ = false;
  int startX_ = 0;
};

}  // namespace dh
