/*
 * Shows a help document in a side panel, with a contents list, a word search and a formatted text
 * view. The constructor takes the controls from a template or builds them, then LoadHelpFile
 * parses the file into doc_ and fills the text and the contents. Positions in doc_ serve directly
 * as character positions in the text control, so a click in either list becomes a range for
 * HighlightRange, which marks it and scrolls to it. Dragging the left edge or toggling the expand
 * button changes width_ and reports it through widthChanged_; the panel does not resize itself
 * there.
 */
#include "dialogs/ui/help_bar.h"

#include <wx/bmpbuttn.h>
#include <wx/dcclient.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xh_richtext.h>
#include <wx/xrc/xmlres.h>

#include "comms/ui/port_status_bar.h"
#include "core/language_text.h"
#include "dialogs/ui/cp1252.h"
#include "dialogs/ui/dib_bitmap.h"
#include "dialogs/ui/icon_bitmap.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/paths.h"

#include <algorithm>

namespace dh {

namespace {
const wxColour kListBack(222, 239, 255);
const wxColour kPlainText(0, 60, 181);
const wxColour kNoticeText(128, 128, 128);
// 32 MiB, the limit handed to ReadWholeFile; when the read fails the help stays empty.
constexpr size_t kMaxHelpBytes = 32u << 20;

wxBitmap Icon(int resource) { return LoadIconBitmap(Ctx().programFolder, resource); }
}  // namespace

CHelpBar::CHelpBar(wxWindow* owner, const std::string& title, const std::string& baseName,
                   const std::string& contentsCaption, const std::string& searchCaption,
                   const std::string& searchLabel, const std::string& searchNotice, const std::string& noMatch)
    : title_(title), noMatch_(noMatch), owner_(owner) {
  titleFont_ = wxFont(wxFontInfo(wxSize(0, 30)).FaceName("Arial").Bold());
  // The resource system is shared by the whole program, so the handler is added for the first bar
  // only. It must be there before LoadPanel, which needs it to create the rich text control.
  static bool richHandler = false;
  if (!richHandler) {
    wxXmlResource::Get()->AddHandler(new wxRichTextCtrlXmlHandler);
    richHandler = true;
  }
  // Every main window has the panel: without its template it is laid out by hand, quietly.
  if (PathExists(ResolvePath(JoinPath(Ctx().programFolder, "255.xrc"))) && LoadDialogTemplate(255) &&
      wxXmlResource::Get()->LoadPanel(this, owner, "255")) {
    logo_ = XRCCTRL(*this, "logo", wxStaticBitmap);
    // The expand button shares its number with the template, so it is looked for among the
    // panel's children only.
    for (wxWindow* child : GetChildren())
      if (child->GetId() == XRCID("255")) expand_ = dynamic_cast<wxBitmapButton*>(child);
    close_ = XRCCTRL(*this, "248", wxBitmapButton);
    label_ = XRCCTRL(*this, "250", wxStaticText);
    search_ = XRCCTRL(*this, "251", wxTextCtrl);
    searchButton_ = XRCCTRL(*this, "252", wxBitmapButton);
    tabs_ = XRCCTRL(*this, "247", wxNotebook);
    contents_ = XRCCTRL(*this, "253", wxListCtrl);
    results_ = XRCCTRL(*this, "254", wxListCtrl);
    text_ = XRCCTRL(*this, "249", wxRichTextCtrl);
    // The template's reader knows no multi-line flag for this control: it is set here.
    if (text_) text_->SetWindowStyleFlag(text_->GetWindowStyleFlag() | wxRE_MULTILINE);
  }
  // A partly filled template is not repaired: BuildControlsByHand destroys what was loaded and
  // sets all ten pointers again.
  if (!logo_ || !expand_ || !close_ || !label_ || !search_ || !searchButton_ || !tabs_ || !contents_ || !results_ ||
      !text_)
    BuildControlsByHand();
  // Taken before any dragging, as the base width that width_.Drag measures against.
  templateWidth_ = GetSize().x;

  text_->SetEditable(false);
  close_->SetBitmap(Icon(251));
  expand_->SetBitmap(Icon(250));
  searchButton_->SetBitmap(Icon(253));
  label_->SetLabel(FromCp1252(searchLabel));
  tabs_->SetPageText(0, FromCp1252(contentsCaption));
  tabs_->SetPageText(1, FromCp1252(searchCaption));
  for (wxListCtrl* list : {contents_, results_}) {
    list->SetBackgroundColour(kListBack);
    // The division comes first: a client width of 245 gives 20 * 11 = 220, which leaves some room
    // at the right edge.
    list->InsertColumn(0, "", wxLIST_FORMAT_LEFT, list->GetClientSize().x / 12 * 11);
    // The lists fill their tab pages.
    list->GetParent()->Bind(wxEVT_SIZE, [list](wxSizeEvent& e) {
      e.Skip();
      list->SetSize(list->GetParent()->GetClientSize());
      list->SetColumnWidth(0, list->GetClientSize().x / 12 * 11);
    });
  }
  LoadHelpFile(baseName);
  ShowSearchNotice(searchNotice);
  CDib logo;
  // If the file cannot be loaded, the logo control keeps the bitmap it has.
  if (logo.LoadFile(JoinPath(Ctx().programFolder, "helpbarlogo.bmp"))) logo_->SetBitmap(logo.Bitmap());

  contents_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) { OpenContentsEntry(e.GetIndex()); });
  results_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& e) { OpenResult(e.GetIndex()); });
  searchButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSearch(); });
  search_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { OnSearch(); });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    LayOut();
  });
  Bind(wxEVT_PAINT, &CHelpBar::OnPaint, this);
  // The left 16 pixels drag the bar wider or narrower.
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    // The mouse is captured only when Press accepts the position as the start of a drag, so that
    // the drag goes on outside the panel.
    if (width_.Press(e.GetX())) {
      SetCursor(wxCursor(wxCURSOR_SIZEWE));
      CaptureMouse();
    }
  });
  Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
    if (!width_.Dragging()) {
      SetCursor(e.GetX() <= 15 ? wxCursor(wxCURSOR_SIZEWE) : wxNullCursor);
      return;
    }
    // The button may have been released without this window hearing of it; the drag then ends at
    // the next movement.
    if (!e.LeftIsDown()) {
      width_.EndDrag();
      if (HasCapture()) ReleaseMouse();
      return;
    }
    const int frameWidth = GetParent() ? GetParent()->GetClientSize().x : 0;
    const int before = width_.Extra();
    width_.Drag(e.GetX(), frameWidth, templateWidth_);
    // The callback runs only when the width really changed, not for each mouse movement at a
    // limit.
    if (width_.Extra() != before && widthChanged_) widthChanged_();
  });
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
    width_.EndDrag();
    if (HasCapture()) ReleaseMouse();
  });
  // wxWidgets expects a window that captures the mouse to handle this event. The capture is
  // already gone, so there is no ReleaseMouse here.
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { width_.EndDrag(); });
}

void CHelpBar::BuildControlsByHand() {
  // The window exists already if the template was loaded but lacked a control; then only its
  // children are replaced. Otherwise it is created now, before the dialog units below are
  // converted with its font.
  if (!GetHandle()) Create(owner_, wxID_ANY);
  DestroyChildren();
  auto at = [this](int x, int y) { return wxDLG_UNIT(this, wxPoint(x, y)); };
  auto size = [this](int w, int h) { return wxDLG_UNIT(this, wxSize(w, h)); };
  SetSize(size(150, 300));
  logo_ = new wxStaticBitmap(this, wxID_ANY, wxNullBitmap, at(2, 2), size(24, 24));
  expand_ = new wxBitmapButton(this, wxID_ANY, Icon(250), at(118, 2), size(14, 12));
  close_ = new wxBitmapButton(this, wxID_ANY, Icon(251), at(133, 2), size(14, 12));
  label_ = new wxStaticText(this, wxID_ANY, "", at(4, 32), size(26, 9));
  // Without wxTE_PROCESS_ENTER the control sends no wxEVT_TEXT_ENTER, and Enter would not start
  // the search.
  search_ = new wxTextCtrl(this, wxID_ANY, "", at(32, 30), size(96, 12), wxTE_PROCESS_ENTER);
  searchButton_ = new wxBitmapButton(this, wxID_ANY, Icon(253), at(130, 30), size(16, 12));
  tabs_ = new wxNotebook(this, wxID_ANY, at(2, 46), size(146, 96));
  auto* page0 = new wxPanel(tabs_);
  auto* page1 = new wxPanel(tabs_);
  contents_ = new wxListCtrl(page0, wxID_ANY, wxPoint(0, 0), size(140, 78), wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL);
  results_ = new wxListCtrl(page1, wxID_ANY, wxPoint(0, 0), size(140, 78), wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL);
  // The order is fixed: page 0 is the contents and page 1 the search, as the captions and OnSearch
  // assume.
  tabs_->AddPage(page0, "");
  tabs_->AddPage(page1, "");
  text_ = new wxRichTextCtrl(this, wxID_ANY, "", at(2, 144), size(146, 154), wxRE_READONLY | wxRE_MULTILINE);
}

void CHelpBar::LoadHelpFile(const std::string& baseName) {
  std::string language, extension;
  CLanguageText lookup;
  lookup.programFileFolder = Ctx().programFolder;
  // Without a readable language file the help file is chosen with an empty extension.
  if (!lookup.ReadLanguageFile(language, extension)) extension.clear();
  const std::string path = ChooseHelpFile(Ctx().programFolder, baseName, extension);
  std::string bytes;
  // Emptied first, so a missing or unreadable file leaves no text and no contents rather than
  // those of an earlier load.
  doc_ = HelpDocument{};
  if (!path.empty() && ReadWholeFile(path, kMaxHelpBytes, bytes) == kCauseNone) doc_ = ParseHelp(bytes);

  text_->Freeze();
  text_->Clear();
  contents_->DeleteAllItems();
  const wxFont base = text_->GetFont();
  // 13 pixels stand in when the font reports no usable height. From 13, integer arithmetic gives
  // titles 13 * 3 / 2 = 19 pixels and other text 13 * 10 / 9 = 14.
  const int baseHeight = base.GetPixelSize().y > 0 ? base.GetPixelSize().y : 13;
  for (const HelpParagraph& p : doc_.paragraphs) {
    wxRichTextAttr attr;
    const bool title = p.format == HelpFormat::kTitle;
    attr.SetFontFaceName("Arial");
    attr.SetFontPixelSize(title ? baseHeight * 3 / 2 : baseHeight * 10 / 9);
    attr.SetFontWeight(title || p.format == HelpFormat::kBold || p.format == HelpFormat::kBoldItalic
                           ? wxFONTWEIGHT_BOLD
                           : wxFONTWEIGHT_NORMAL);
    attr.SetFontStyle(p.format == HelpFormat::kItalic || p.format == HelpFormat::kBoldItalic ? wxFONTSTYLE_ITALIC
                                                                                              : wxFONTSTYLE_NORMAL);
    // ClearHighlight repeats this colour rule to restore the text, so the two must be changed
    // together.
    attr.SetTextColour(p.format == HelpFormat::kPlain ? kPlainText : *wxBLACK);
    text_->SetDefaultStyle(attr);
    text_->SetInsertionPointEnd();
    // Code page 1252 has one byte per character, so the byte offsets in doc_ match positions in
    // the control. Adding or dropping characters here would shift the highlights that follow.
    text_->WriteText(FromCp1252(p.text));
  }
  for (const HelpContentsEntry& e : doc_.contents) {
    // Rows are added in document order, because OpenContentsEntry uses the row number as the index
    // into doc_.contents.
    const long i = contents_->InsertItem(contents_->GetItemCount(), FromCp1252(e.text));
    contents_->SetItemData(i, long(e.position));
  }
  text_->SetBackgroundColour(kListBack);
  text_->Thaw();
  text_->ShowPosition(0);
}

void CHelpBar::ShowSearchNotice(const std::string& text) {
  // While hits_ is false OpenResult ignores clicks, so the notice row cannot be opened like a
  // result.
  hits_ = false;
  lines_.clear();
  results_->DeleteAllItems();
  results_->InsertItem(0, FromCp1252(text));
  results_->SetItemData(0, 0);
  results_->SetTextColour(kNoticeText);
}

void CHelpBar::OnSearch() {
  tabs_->SetSelection(1);
  hits_ = true;
  // Undoes the grey that ShowSearchNotice gave the list.
  results_->SetTextColour(*wxBLACK);
  const std::string word = ToCp1252(search_->GetValue());
  // Kept from the moment of the search: OpenResult marks this many characters, even if the search
  // box has been edited since.
  wordLength_ = word.size();
  results_->DeleteAllItems();
  lines_ = SearchHelp(doc_, word);
  if (lines_.empty()) {
    ShowSearchNotice(noMatch_);
    ClearHighlight();
    return;
  }
  for (size_t i = 0; i < lines_.size(); ++i) results_->InsertItem(long(i), FromCp1252(lines_[i].text));
  results_->SetItemState(1, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  // The second line is opened at once. If there is only one, the range check in OpenResult makes
  // this do nothing.
  OpenResult(1);
}

void CHelpBar::OpenContentsEntry(long item) {
  if (item < 0 || size_t(item) >= doc_.contents.size()) return;
  const HelpContentsEntry& e = doc_.contents[size_t(item)];
  HighlightRange(long(e.position), long(e.position + int64_t(e.text.size())), false);
}

// A topic line marks its whole text, any other result just the word: a hit at 500 for a six-letter
// word marks 500 up to, but not including, 506. A kMore line has no target and is ignored.
void CHelpBar::OpenResult(long item) {
  if (!hits_ || item < 0 || size_t(item) >= lines_.size()) return;
  const HelpResultLine& line = lines_[size_t(item)];
  if (line.kind == HelpResultLine::kMore) return;
  if (line.kind == HelpResultLine::kTopic)
    HighlightRange(long(line.position), long(line.position + int64_t(line.text.size())), false);
  else
    HighlightRange(long(line.position), long(line.position + int64_t(wordLength_)), true);
}

void CHelpBar::HighlightRange(long first, long last, bool hitLine) {
  // The old range must be restored before highFirst_ and highLast_ are overwritten, or its red
  // underlined text would stay.
  ClearHighlight();
  highFirst_ = first;
  highLast_ = last;
  wxRichTextAttr attr;
  attr.SetTextColour(wxColour(255, 0, 0));
  attr.SetFontUnderlined(true);
  text_->SetStyleEx(wxRichTextRange(first, last), attr, wxRICHTEXT_SETSTYLE_OPTIMIZE | wxRICHTEXT_SETSTYLE_CHARACTERS_ONLY);
  // The range's line becomes the first one shown; a hit keeps some lines above it.
  long column = 0, line = 0;
  text_->PositionToXY(first, &column, &line);
  const int64_t target = ResultScrollLines(line, hitLine, text_->GetScrollRange(wxVERTICAL), 0,
                                           text_->GetScrollThumb(wxVERTICAL));
  int y = 0;
  // If no laid-out line is found for the position, y stays 0 and the view goes to the top.
  if (wxRichTextLine* l = text_->GetBuffer().GetLineAtPosition(first)) {
    const int lineHeight = std::max(1, l->GetSize().y);
    y = std::max<int64_t>(0, l->GetAbsolutePosition().y - (line - target) * lineHeight);
  }
  int ppx = 1, ppy = 1;
  text_->GetScrollPixelsPerUnit(&ppx, &ppy);
  // Scroll takes scroll units, not pixels: 940 at 5 pixels per unit becomes 188. A unit of 0 would
  // divide by zero, so it scrolls to the top instead.
  text_->Scroll(0, ppy > 0 ? y / ppy : 0);
  text_->Refresh();
}

void CHelpBar::ClearHighlight() {
  // A negative start means that nothing is highlighted.
  if (highFirst_ < 0) return;
  // Every paragraph's own format is given back.
  for (const HelpParagraph& p : doc_.paragraphs) {
    const long a = long(p.start), b = long(p.start + int64_t(p.text.size()));
    // Ends are exclusive, so a paragraph that merely touches the range is skipped. For a highlight
    // from 140 to 160, a paragraph from 100 to 150 gets 140 to 150 back and the next one the rest.
    if (b <= highFirst_ || a >= highLast_) continue;
    wxRichTextAttr attr;
    attr.SetTextColour(p.format == HelpFormat::kPlain ? kPlainText : *wxBLACK);
    // Colour and underline are all that HighlightRange sets; font, size and weight need no
    // restoring.
    attr.SetFontUnderlined(false);
    text_->SetStyleEx(wxRichTextRange(std::max(a, highFirst_), std::min(b, highLast_)), attr,
                      wxRICHTEXT_SETSTYLE_OPTIMIZE | wxRICHTEXT_SETSTYLE_CHARACTERS_ONLY);
  }
  highFirst_ = highLast_ = -1;
}

// Returns 1 when the bar is now expanded and 0 when it is not. The new width takes effect through
// the callback, which runs after width_ has changed.
int CHelpBar::ToggleExpanded() {
  const int frameWidth = GetParent() ? GetParent()->GetClientSize().x : 0;
  const bool expanded = width_.ToggleExpanded(frameWidth);
  expand_->SetBitmap(Icon(expanded ? 252 : 250));
  if (widthChanged_) widthChanged_();
  return expanded ? 1 : 0;
}

void CHelpBar::LayOut() {
  const wxSize client = GetClientSize();
  const wxRect tabs = tabs_->GetRect();
  // The text takes the space below the tabs. In a client area of 300 by 600 with the tabs' bottom
  // at 199, it starts at y 200 and is 298 wide and 398 high; max keeps a very small bar from
  // giving negative sizes.
  text_->SetSize(2, tabs.GetBottom() + 1, std::max(0, client.x - 2), std::max(0, client.y - 2 - (tabs.GetBottom() + 1)));
  const wxSize closeSize = close_->GetSize();
  close_->SetPosition(wxPoint(client.x - 4 - closeSize.x, 2));
  const wxSize expandSize = expand_->GetSize();
  // Leaves 4 pixels between the buttons and 4 at the edge. With a width of 300 and buttons of 20,
  // close sits at 276 and expand at 252.
  expand_->SetPosition(wxPoint(client.x - 8 - expandSize.x - closeSize.x, 2));
}

void CHelpBar::OnPaint(wxPaintEvent&) {
  // Created even if nothing gets drawn, because a paint handler must have a wxPaintDC to mark the
  // area as painted.
  wxPaintDC dc(this);
  if (!logo_) return;
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetFont(titleFont_);
  const wxRect r = logo_->GetRect();
  const int x = r.GetRight() + 1 + 10, y = r.GetTop();
  dc.SetTextForeground(*wxWHITE);
  // The white copy is the shadow and must come first: the black one, a pixel up and to the left,
  // is drawn over it.
  dc.DrawText(FromCp1252(title_), x, y);
  dc.SetTextForeground(*wxBLACK);
  dc.DrawText(FromCp1252(title_), x - 1, y - 1);
}

}  // namespace dh
