#include "platform/ui/fit_to_text.h"

#include <wx/bmpcbox.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/dcclient.h>
#include <wx/grid.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/timectrl.h>
#include <wx/wx.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace dh {

wxDEFINE_EVENT(DH_EVT_FITTED_TO_TEXT, wxCommandEvent);

namespace {

// Room round a button's text and round a group box's caption, and what an edit keeps when
// it gives up room to the label before it.
constexpr int kButtonPadding = 20;
constexpr int kBoxCaptionPadding = 24;
constexpr int kHeaderPadding = 16;
constexpr int kSmallestEdit = 40;
constexpr int kIndicatorRoom = 26;  // a check box's or radio button's mark and the gap after it
constexpr int kLabelPadding = 2;
constexpr int kCheckRoom = 40;       // a check list's check mark and margins
constexpr int kListBorder = 6;
constexpr int kGridLabelPadding = 8;
constexpr int kPictureGap = 4;       // between a bitmap combo's picture and its text
// A control counts as standing to the right of another when it starts no more than this
// before the other's right edge (templates let neighbours touch).
constexpr int kTouch = 2;

int LabelExtent(wxWindow* w) {
  auto* control = dynamic_cast<wxControl*>(w);
  if (!control) return 0;
  const wxString text = control->GetLabelText();
  if (text.empty()) return 0;
  int widest = 0;
  for (const wxString& line : wxSplit(text, '\n', '\0')) widest = std::max(widest, w->GetTextExtent(line).x);
  return widest;
}

// The least size the toolkit itself asks for the control as it is now (its text, its
// theme), whatever size its template gave it.
wxSize ToolkitLeastSize(wxWindow* w) {
  const wxSize asked = w->GetMinSize();
  w->SetMinSize(wxDefaultSize);
  w->InvalidateBestSize();
  const wxSize least = w->GetBestSize();
  w->SetMinSize(asked);
  w->InvalidateBestSize();
  return least;
}

// A time picker is an edit and spin buttons that it gives its own height: below the spin
// buttons' least height the toolkit warns and draws them squeezed.
int PickerHeightNeeded(wxWindow* w) {
  if (!dynamic_cast<wxDatePickerCtrlBase*>(w) && !dynamic_cast<wxTimePickerCtrlBase*>(w)) return 0;
  int tallest = 0;
  for (wxWindow* part : w->GetChildren())
    if (dynamic_cast<wxSpinButton*>(part)) tallest = std::max(tallest, ToolkitLeastSize(part).y);
  return tallest;
}

// The column width a one-column report list without header needs for its widest entry;
// 0 for other lists.
int CheckListColumnWidth(wxListCtrl* list) {
  if (!list->InReportView() || !list->HasFlag(wxLC_NO_HEADER) || list->GetColumnCount() != 1) return 0;
  int widest = 0;
  for (long i = 0; i < list->GetItemCount(); ++i)
    widest = std::max(widest, list->GetTextExtent(list->GetItemText(i)).x);
  return widest > 0 ? widest + kCheckRoom : 0;
}

// Grids: every column at least as wide as its title.
void FitColumns(wxGrid* grid) {
  wxClientDC dc(grid->GetGridColLabelWindow());
  dc.SetFont(grid->GetLabelFont());
  for (int c = 0; c < grid->GetNumberCols(); ++c) {
    const int need = dc.GetTextExtent(grid->GetColLabelValue(c)).x + kGridLabelPadding;
    if (grid->GetColSize(c) < need) grid->SetColSize(c, need);
  }
}

bool IsStaticBox(wxWindow* w) { return dynamic_cast<wxStaticBox*>(w) != nullptr; }

// An edit or a list that can give a label before it some of its width.
bool Yields(wxWindow* w) {
  return dynamic_cast<wxTextCtrl*>(w) || dynamic_cast<wxListCtrl*>(w) || dynamic_cast<wxComboBox*>(w) ||
         dynamic_cast<wxChoice*>(w);
}

}  // namespace

wxRect AskedRect(wxWindow* w) {
  // The toolkit gives a label the width of its text even where the template made it
  // narrower (its text then runs under the control beside it): the width asked for is the
  // control's smallest size, which the template set.
  wxRect r = w->GetRect();
  if (const int asked = w->GetMinSize().x; asked > 0) r.width = asked;
  return r;
}

namespace {

struct Item {
  wxWindow* w;
  wxRect original;
  wxRect r;
};

bool RowsOverlap(const wxRect& a, const wxRect& b) { return a.y < b.y + b.height && b.y < a.y + a.height; }
bool Inside(const wxRect& inner, const wxRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.GetRight() <= outer.GetRight() &&
         inner.GetBottom() <= outer.GetBottom();
}

class Layout {
 public:
  explicit Layout(wxWindow* parent) {
    for (wxWindow* w : parent->GetChildren()) {
      if (w->IsTopLevel()) continue;
      items_.push_back({w, AskedRect(w), AskedRect(w)});
    }
  }

  bool Fit() {
    std::vector<size_t> order(items_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return items_[a].original.x < items_[b].original.x; });
    for (size_t i : order) {
      const int need = TextWidthNeeded(items_[i].w);
      if (need > items_[i].r.width) Widen(i, need - items_[i].r.width);
    }
    // A picker too low for its parts grows about its middle, so that it stays on the line
    // of the label or radio button beside it.
    for (Item& it : items_) {
      const int grow = PickerHeightNeeded(it.w) - it.r.height;
      if (grow <= 0) continue;
      it.r.y -= grow / 2;
      it.r.height += grow;
    }
    bool moved = false;
    for (Item& it : items_) {
      if (it.r == it.original) continue;
      if (it.r.width != it.original.width || it.r.height != it.original.height)
        it.w->SetMinSize(wxSize(it.r.width, it.r.height != it.original.height ? it.r.height : it.w->GetMinSize().y));
      it.w->SetSize(it.r, wxSIZE_ALLOW_MINUS_ONE);
      moved = true;
    }
    return moved;
  }

  // The right edge of the rightmost child, before and after the pass.
  int OriginalRight() const {
    int right = 0;
    for (const Item& it : items_) right = std::max(right, it.original.x + it.original.width);
    return right;
  }
  int Right() const {
    int right = 0;
    for (const Item& it : items_) right = std::max(right, it.r.x + it.r.width);
    return right;
  }

 private:
  void Widen(size_t i, int d) {
    Item& item = items_[i];
    const int oldRight = item.r.x + item.r.width;
    item.r.width += d;
    // The nearest control to the right on the same line.
    size_t nearest = items_.size();
    for (size_t j = 0; j < items_.size(); ++j) {
      if (j == i || !RightOf(j, i, oldRight) || Contains(j, i)) continue;
      if (nearest == items_.size() || items_[j].r.x < items_[nearest].r.x) nearest = j;
    }
    // The nearest control and any that share its place (alternatives of which one is shown).
    std::vector<size_t> twins;
    bool yields = nearest < items_.size();
    for (size_t j = 0; yields && j < items_.size(); ++j) {
      if (items_[j].original != items_[nearest].original) continue;
      twins.push_back(j);
      yields = Yields(items_[j].w) && items_[j].r.width - d >= std::max(kSmallestEdit, items_[j].original.width / 2);
    }
    if (yields) {
      for (size_t j : twins) {
        items_[j].r.x += d;
        items_[j].r.width -= d;
      }
    } else {
      Shift(i, oldRight, d);
    }
    // A group box grows round what it holds.
    for (size_t b = 0; b < items_.size(); ++b) {
      if (b == i || !IsStaticBox(items_[b].w) || !Contains(b, i)) continue;
      const int margin = std::max(4, items_[b].original.GetRight() - item.original.GetRight());
      const int want = item.r.x + item.r.width + margin - (items_[b].r.x + items_[b].r.width);
      if (want > 0) Widen(b, want);
    }
  }

  // Everything to the right of item i on its lines moves right by d: a moved group box
  // takes what it holds along, and what stands to the right of a moved control moves too.
  void Shift(size_t i, int fromX, int d) {
    std::set<size_t> moving;
    std::vector<size_t> work;
    auto add = [&](size_t j) {
      if (j != i && !Contains(j, i) && moving.insert(j).second) work.push_back(j);
    };
    for (size_t j = 0; j < items_.size(); ++j)
      if (RightOf(j, i, fromX)) add(j);
    while (!work.empty()) {
      const size_t j = work.back();
      work.pop_back();
      for (size_t k = 0; k < items_.size(); ++k) {
        if (k == j) continue;
        if ((IsStaticBox(items_[j].w) && Contains(j, k)) || RightOf(k, j, items_[j].r.x + items_[j].r.width)) add(k);
      }
    }
    for (size_t j : moving) items_[j].r.x += d;
  }

  bool RightOf(size_t j, size_t i, int fromX) const {
    return items_[j].r.x >= fromX - kTouch && RowsOverlap(items_[j].r, items_[i].r);
  }
  bool Contains(size_t box, size_t j) const {
    return IsStaticBox(items_[box].w) && box != j && Inside(items_[j].original, items_[box].original);
  }

  std::vector<Item> items_;
};

// Report lists: every column at least as wide as its header's text; a check list without
// header (one column) as wide as its widest entry.
void FitColumns(wxListCtrl* list) {
  if (const int checks = CheckListColumnWidth(list); checks > 0) {
    if (list->GetColumnWidth(0) < checks) list->SetColumnWidth(0, checks);
    return;
  }
  if (!list->InReportView() || list->HasFlag(wxLC_NO_HEADER)) return;
  for (int c = 0; c < list->GetColumnCount(); ++c) {
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT);
    if (!list->GetColumn(c, item) || item.GetText().empty()) continue;
    const int need = list->GetTextExtent(item.GetText()).x + kHeaderPadding;
    if (list->GetColumnWidth(c) < need) list->SetColumnWidth(c, need);
  }
}

bool FitChildren(wxWindow* parent) {
  Layout layout(parent);
  bool moved = layout.Fit();
  for (wxWindow* w : parent->GetChildren()) {
    if (w->IsTopLevel()) continue;
    if (auto* list = dynamic_cast<wxListCtrl*>(w)) FitColumns(list);
    if (auto* grid = dynamic_cast<wxGrid*>(w)) FitColumns(grid);
    if (auto* book = dynamic_cast<wxNotebook*>(w)) {
      for (size_t p = 0; p < book->GetPageCount(); ++p) moved |= FitToText(book->GetPage(p));
    } else if (dynamic_cast<wxPanel*>(w) && !dynamic_cast<wxControl*>(w)) {
      moved |= FitToText(w);
    }
  }
  return moved;
}

}  // namespace

int TextWidthNeeded(wxWindow* w) {
  if (dynamic_cast<wxDatePickerCtrlBase*>(w) || dynamic_cast<wxTimePickerCtrlBase*>(w)) {
    w->InvalidateBestSize();
    return w->GetBestSize().x;
  }
  if (auto* list = dynamic_cast<wxListCtrl*>(w)) {
    const int column = CheckListColumnWidth(list);
    return column > 0 ? column + kListBorder : 0;
  }
  // A choice or combo box (the toolkit makes both of one kind) shows its entries one at a
  // time: the widest of them, with a bitmap combo's picture, inside the toolkit's own frame
  // and arrow.
  if (auto* chooser = dynamic_cast<wxChoice*>(w)) {
    int widest = 0;
    for (unsigned i = 0; i < chooser->GetCount(); ++i)
      widest = std::max(widest, w->GetTextExtent(chooser->GetString(i)).x);
    if (auto* combo = dynamic_cast<wxComboBox*>(w)) widest = std::max(widest, w->GetTextExtent(combo->GetValue()).x);
    if (widest == 0) return 0;
    if (auto* pictured = dynamic_cast<wxBitmapComboBox*>(w)) widest += pictured->GetBitmapSize().x + kPictureGap;
    return chooser->GetSizeFromTextSize(widest).x;
  }
  // The toolkit's own best size of a control made at a given size is at least that size:
  // the text is measured here.
  const int text = LabelExtent(w);
  if (text == 0) return 0;
  if (IsStaticBox(w)) return text + kBoxCaptionPadding;
  if (dynamic_cast<wxButton*>(w)) return text + kButtonPadding;
  // The toolkit lays a check box's or radio button's mark and label out by its own theme:
  // given less than its least width it fails an assertion and draws the label cut.
  if (dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w))
    return std::max(text + kIndicatorRoom, ToolkitLeastSize(w).x);
  if (dynamic_cast<wxStaticText*>(w)) return text + kLabelPadding;
  return 0;
}

bool FitToText(wxWindow* top) {
  const int originalRight = Layout(top).OriginalRight();
  std::map<wxWindow*, wxRect> before;
  for (wxWindow* w : top->GetChildren()) before[w] = AskedRect(w);
  if (!FitChildren(top)) return false;
  wxSize fitted = top->GetClientSize();
  if (top->IsTopLevel()) {
    // The window keeps the margin it had at the right of its controls.
    const int margin = std::max(top->ConvertDialogToPixels(wxSize(7, 0)).x, fitted.x - originalRight);
    fitted.x = std::max(fitted.x, Layout(top).Right() + margin);
    // What spans the window from its left part to its right edge (a header, a rule, a list
    // or grid) spans the wider window too.
    const int growth = fitted.x - top->GetClientSize().x;
    for (wxWindow* w : top->GetChildren()) {
      if (growth <= 0 || w->IsTopLevel()) continue;
      const wxRect r = AskedRect(w);
      if (r != before[w] || r.x >= top->GetClientSize().x / 3 || r.x + r.width < originalRight - kTouch) continue;
      if (w->GetMinSize().x > 0) w->SetMinSize(wxSize(r.width + growth, w->GetMinSize().y));
      w->SetSize(r.x, r.y, r.width + growth, r.height, wxSIZE_ALLOW_MINUS_ONE);
    }
  }
  // Told before the window grows: growing sends the size event on which anchored controls
  // move, and they move from their new places.
  wxCommandEvent done(DH_EVT_FITTED_TO_TEXT);
  done.SetEventObject(top);
  done.SetExtraLong(fitted.x);
  done.SetInt(fitted.y);
  done.StopPropagation();  // for this window's own children only
  top->GetEventHandler()->ProcessEvent(done);
  if (fitted != top->GetClientSize()) top->SetClientSize(fitted);
  return true;
}

wxSize FittedClientSize(const wxCommandEvent& event) { return wxSize(int(event.GetExtraLong()), event.GetInt()); }

namespace {

// The dialog's own Show asks its layout adapter before the toolkit shows the window, and
// the toolkit gives the controls their sizes while showing it: fitted then, no control is
// ever given less room than its text needs (which the toolkit reports as a critical
// fault). The dialogs made by other code keep the adapter they had.
class FitBeforeShowing : public wxDialogLayoutAdapter {
 public:
  explicit FitBeforeShowing(wxDialogLayoutAdapter* previous) : previous_(previous) {}
  ~FitBeforeShowing() override { delete previous_; }
  bool CanDoLayoutAdaptation(wxDialog* dialog) override {
    return Fitted(dialog) || (previous_ && previous_->CanDoLayoutAdaptation(dialog));
  }
  bool DoLayoutAdaptation(wxDialog* dialog) override {
    if (!Fitted(dialog)) return previous_ && previous_->DoLayoutAdaptation(dialog);
    FitToText(dialog);
    return true;
  }
  // The dialogs given to FitToTextWhenShown, which switches adaptation on for them alone.
  static bool Fitted(wxDialog* dialog) {
    return dialog->GetLayoutAdaptationMode() == wxDIALOG_ADAPTATION_MODE_ENABLED;
  }

 private:
  wxDialogLayoutAdapter* previous_;
};

}  // namespace

void FitToTextWhenShown(wxDialog* dialog) {
  static const bool installed = [] {
    wxDialog::SetLayoutAdapter(new FitBeforeShowing(wxDialog::SetLayoutAdapter(nullptr)));
    return true;
  }();
  (void)installed;
  dialog->SetLayoutAdaptationMode(wxDIALOG_ADAPTATION_MODE_ENABLED);
  // Once more when the dialog is initialised, for a Show that asked no adapter; the pass
  // changes nothing where it has run.
  dialog->Bind(wxEVT_INIT_DIALOG, [dialog](wxInitDialogEvent& e) {
    FitToText(dialog);
    e.Skip();
  });
}

}  // namespace dh
