/*
 * Picks a help file, turns its bytes into one long text with paragraphs and titles, and searches
 * that text. ReadLines serves both the marker check and ParseHelp, so both see the same line
 * pieces. ParseHelp records where each paragraph and title starts in the joined text; SearchHelp
 * finds hits in that same text, and TopicAt matches the two by position. CHelpWidth stands apart
 * and keeps only the panel's drag and expand state.
 */
#include "dialogs/help_text.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/paths.h"

namespace dh {

namespace {

// Help files are read whole; a larger one is not the program's help.
constexpr size_t kMaxHelpFileBytes = 32u << 20;

// The file's lines as the panel reads them: at most kHelpLineMax characters each, a longer
// line in pieces; CR LF as LF. Each piece keeps "\n" when the file's line ended there.
std::vector<std::string> ReadLines(const std::string& bytes, size_t maxLines = SIZE_MAX) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < bytes.size() && lines.size() < maxLines) {
    size_t end = bytes.find('\n', i);
    const bool hasBreak = end != std::string::npos;
    if (!hasBreak) end = bytes.size();
    size_t stop = end;
    // The test against i keeps the look back inside this line; for an empty line the byte before
    // belongs to the previous line or lies before the text.
    if (hasBreak && stop > i && bytes[stop - 1] == '\r') --stop;
    std::string line = bytes.substr(i, stop - i);
    // The p == 0 case lets an empty line still give one piece. A line of 2,000 characters gives
    // pieces of 998, 998 and 4, and only the last gets the line break.
    for (size_t p = 0; p < line.size() || p == 0; p += kHelpLineMax) {
      std::string piece = line.substr(p, kHelpLineMax);
      const bool last = p + kHelpLineMax >= line.size();
      if (last && hasBreak) piece += '\n';
      lines.push_back(std::move(piece));
      if (last) break;
    }
    i = hasBreak ? end + 1 : bytes.size();
  }
  return lines;
}

// Only the first piece is searched, so the marker must lie within the first 998 characters. A file
// that can't be read is refused.
bool AcceptableHelpFile(const std::string& path) {
  std::string bytes;
  if (ReadWholeFile(path, kMaxHelpFileBytes, bytes) != kCauseNone) return false;
  const auto first = ReadLines(bytes, 1);
  return first.empty() || first[0].find(kHelpFileMarker) != std::string::npos;
}

bool RemoveFirst(std::string& line, const char* tag) {
  const size_t at = line.find(tag);
  if (at == std::string::npos) return false;
  line.erase(at, std::char_traits<char>::length(tag));
  return true;
}

// Case folding over the Windows-1252 letters.
unsigned char Fold(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no small form.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

// Returns the first match at or after from. The sum in the loop condition avoids an unsigned
// underflow and ends the loop at once when from is past the last possible match.
size_t FindNoCase(const std::string& text, const std::string& word, size_t from) {
  if (word.empty() || text.size() < word.size()) return std::string::npos;
  const unsigned char first = Fold(static_cast<unsigned char>(word[0]));
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    if (Fold(static_cast<unsigned char>(text[i])) != first) continue;
    size_t k = 1;
    while (k < word.size() &&
           Fold(static_cast<unsigned char>(text[i + k])) == Fold(static_cast<unsigned char>(word[k])))
      ++k;
    if (k == word.size()) return i;
  }
  return std::string::npos;
}

std::string BlankBreaks(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// Builds the one-row excerpt: up to 20 characters either side of the hit, the front cut after the
// last full stop or line break. For "Stop. Press the key now" and "key", h is 16, the cut falls
// after "Stop." and the row reads "Press the key now..." behind six blanks.
std::string HitLine(const std::string& text, size_t h, size_t wordLength) {
  const size_t from = h >= 20 ? h - 20 : 0;
  std::string before = text.substr(from, h - from);
  const size_t lastBreak = before.find_last_of('\n');
  const size_t lastStop = before.find_last_of('.');
  bool cut = false;
  size_t cutAt = 0;
  if (lastBreak != std::string::npos) cut = true, cutAt = lastBreak;
  if (lastStop != std::string::npos && (!cut || lastStop > cutAt)) cut = true, cutAt = lastStop;
  if (cut) before.erase(0, cutAt + 1);
  before.erase(0, before.find_first_not_of(" \t\r\n") == std::string::npos ? before.size()
                                                                          : before.find_first_not_of(" \t\r\n"));
  if (!cut) before = "..." + before;
  std::string after = text.substr(h, wordLength + 20);
  if (after.empty()) {
    after = "...";
  } else {
    const size_t br = after.find('\n');
    if (br != std::string::npos) after.erase(br);
    else after += "...";
  }
  return BlankBreaks("      " + before + after);
}

}  // namespace

std::string ChooseHelpFile(const std::string& folder, const std::string& baseName, const std::string& extension) {
  const std::string ext = extension.empty() ? std::string("eng") : extension.substr(0, 4);
  const std::string own = JoinPath(folder, baseName + "." + ext);
  if (AcceptableHelpFile(own)) return own;
  const std::string english = JoinPath(folder, baseName + ".eng");
  // When the extension is already "eng" both paths are equal, and the refused file is not read
  // again.
  if (english != own && AcceptableHelpFile(english)) return english;
  return "";
}

HelpDocument ParseHelp(const std::string& bytes) {
  HelpDocument doc;
  const auto lines = ReadLines(bytes);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    // The format follows the first tag of this order that the line carries.
    HelpFormat format = HelpFormat::kPlain;
    if (line.find("<T>") != std::string::npos) format = HelpFormat::kTitle;
    else if (line.find("<B>") != std::string::npos) format = HelpFormat::kBold;
    else if (line.find("<I>") != std::string::npos) format = HelpFormat::kItalic;
    else if (line.find("<BI>") != std::string::npos) format = HelpFormat::kBoldItalic;
    // Every kind of tag is removed, not just the one that set the format, but only its first
    // occurrence in the line.
    for (const char* tag : {"<T>", "<B>", "<BI>", "<I>"}) RemoveFirst(line, tag);
    const int64_t start = int64_t(doc.text.size());
    if (format == HelpFormat::kTitle) {
      std::string title = line;
      title.erase(title.find_last_not_of(" \t\r\n") == std::string::npos ? 0 : title.find_last_not_of(" \t\r\n") + 1);
      doc.contents.push_back({title, start});
    }
    // Must follow the taking of start and precede the move of line into the paragraph, or
    // positions and text would no longer agree.
    doc.text += line;
    doc.paragraphs.push_back({std::move(line), format, start});
  }
  return doc;
}

// Relies on contents being in ascending position, as ParseHelp appends them; the last match wins.
HelpContentsEntry TopicAt(const std::vector<HelpContentsEntry>& contents, int64_t position) {
  HelpContentsEntry topic;
  for (const HelpContentsEntry& e : contents)
    if (e.position <= position) topic = e;
  return topic;
}

std::vector<HelpResultLine> SearchHelp(const HelpDocument& doc, const std::string& word) {
  std::vector<HelpResultLine> out;
  if (word.empty()) return out;
  size_t hits = 0;
  bool haveTopic = false;
  int64_t lastTopic = 0;
  // The search resumes after the whole hit, so hits don't overlap: "aa" in "aaaa" is found at 0
  // and 2.
  for (size_t h = FindNoCase(doc.text, word, 0); h != std::string::npos;
       h = FindNoCase(doc.text, word, h + word.size())) {
    if (hits == kHelpMaxHits) {
      out.push_back({HelpResultLine::kMore, "...", 0});
      break;
    }
    const HelpContentsEntry topic = TopicAt(doc.contents, int64_t(h));
    // Without haveTopic, hits before the first title would get no topic line, since their empty
    // topic has position 0, the same as lastTopic's initial value.
    if (!haveTopic || topic.position != lastTopic) {
      out.push_back({HelpResultLine::kTopic, topic.text, topic.position});
      haveTopic = true;
      lastTopic = topic.position;
    }
    out.push_back({HelpResultLine::kHit, HitLine(doc.text, h, word.size()), int64_t(h)});
    ++hits;
  }
  return out;
}

int64_t ResultScrollLines(int64_t line, bool isHit, int64_t scrollMax, int64_t scrollMin, int64_t pageSize) {
  if (isHit && pageSize > 0) line -= ((scrollMax - scrollMin) / pageSize) / 3;
  return std::max<int64_t>(line, 0);
}

bool CHelpWidth::Press(int x) {
  if (x > 15) return false;
  dragging_ = true;
  startX_ = x;
  return true;
}

bool CHelpWidth::Drag(int x, int frameClientWidth, int templateWidth) {
  if (!dragging_) return false;
  const int cap = std::max(0, frameClientWidth - templateWidth);
  // startX_ stays fixed during the drag, so x must be measured from the panel's own left edge,
  // which moves as the panel widens. From 100, a start at 5 and a move to -15 give 120.
  extra_ = std::clamp(extra_ + (startX_ - x), 0, cap);
  return true;
}

bool CHelpWidth::ToggleExpanded(int frameClientWidth) {
  if (expanded_) {
    // Puts back the width from before expanding, so a drag made while expanded is dropped.
    extra_ = saved_;
    expanded_ = false;
  } else {
    saved_ = extra_;
    extra_ = frameClientWidth + extra_;
    expanded_ = true;
  }
  return expanded_;
}

}  // namespace dh
