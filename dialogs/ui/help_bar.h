// The help panel docked at the main window's right: logo and title, the help file in a rich
// text view, its contents, and a search listing every place a word occurs under its topic.
// Its left edge drags it wider; it expands over the window and back. What it reads and finds
// is dialogs/help_text; this class shows it.
#pragma once

#include <wx/font.h>
#include <wx/panel.h>

#include <functional>

#include <string>

#include "dialogs/help_text.h"

class wxBitmapButton;
class wxListCtrl;
class wxNotebook;
class wxRichTextCtrl;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;

namespace dh {

class CHelpBar : public wxPanel {
 public:
  // The frame lays the bar out again when its width changes (onWidthChanged).
  CHelpBar(wxWindow* owner, const std::string& title, const std::string& baseName, const std::string& contentsCaption,
           const std::string& searchCaption, const std::string& searchLabel, const std::string& searchNotice,
           const std::string& noMatch);

  void LoadHelpFile(const std::string& baseName);
  void OnSearch();
  int ToggleExpanded();
  // The width the frame gives the bar: its template's and the extra.
  int BarWidth() const { return templateWidth_ + width_.Extra(); }
  void SetWidthChanged(std::function<void()> f) { widthChanged_ = std::move(f); }

  // What a double click in the lists does (tests call them too).
  void OpenContentsEntry(long item);
  void OpenResult(long item);

  const HelpDocument& Document() const { return doc_; }
  wxRichTextCtrl* Text() const { return text_; }
  wxListCtrl* Contents() const { return contents_; }
  wxListCtrl* Results() const { return results_; }
  wxTextCtrl* SearchField() const { return search_; }
  wxBitmapButton* CloseButton() const { return close_; }
  wxBitmapButton* ExpandButton() const { return expand_; }
  wxBitmapButton* SearchButton() const { return searchButton_; }
  wxNotebook* Tabs() const { return tabs_; }
  bool HasHits() const { return hits_; }
  std::pair<long, long> Highlight() const { return {highFirst_, highLast_}; }

 private:
  void BuildControlsByHand();
  void ShowSearchNotice(const std::string& text);
  void HighlightRange(long first, long last, bool hitLine);
  void ClearHighlight();
  void LayOut();
  void OnPaint(wxPaintEvent&);

  std::string title_, noMatch_;
  HelpDocument doc_;
  std::vector<HelpResultLine> lines_;
  CHelpWidth width_;
  int templateWidth_ = 0;
  bool hits_ = false;
  long highFirst_ = -1, highLast_ = -1;
  size_t wordLength_ = 0;
  wxFont titleFont_;
  std::function<void()> widthChanged_;
  wxWindow* owner_ = nullptr;

  wxStaticBitmap* logo_ = nullptr;
  wxBitmapButton* close_ = nullptr;
  wxBitmapButton* expand_ = nullptr;
  wxBitmapButton* searchButton_ = nullptr;
  wxStaticText* label_ = nullptr;
  wxTextCtrl* search_ = nullptr;
  wxNotebook* tabs_ = nullptr;
  wxListCtrl* contents_ = nullptr;
  wxListCtrl* results_ = nullptr;
  wxRichTextCtrl* text_ = nullptr;
};

}  // namespace dh
