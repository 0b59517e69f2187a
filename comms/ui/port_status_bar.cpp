#include "comms/ui/port_status_bar.h"

#include <algorithm>
#include <set>
#include <vector>

#include <wx/xrc/xmlres.h>

#include "core/language_text.h"
#include "platform/context.h"
#include "platform/paths.h"

namespace dh {
namespace {

wxString Wx(const std::string& text) { return wxString(text.c_str(), wxCSConv(wxFONTENCODING_CP1252)); }
std::string Narrow(const wxString& text) {
  const wxCharBuffer b = text.mb_str(wxCSConv(wxFONTENCODING_CP1252));
  return b.data() ? std::string(b.data()) : std::string();
}

}  // namespace

bool LoadDialogTemplate(int number) {
  static std::set<int> loaded;
  if (loaded.count(number)) return true;
  wxXmlResource::Get()->InitAllHandlers();
  const std::string path = ResolvePath(JoinPath(Ctx().programFolder, std::to_string(number) + ".xrc"));
  if (!PathExists(path) || !wxXmlResource::Get()->Load(wxString::FromUTF8(path))) {
    Ctx().Report(ReportLevel::Error, "The window template " + path + " could not be loaded.");
    return false;
  }
  loaded.insert(number);
  return true;
}

CPortStatusBar::CPortStatusBar(wxWindow* parent, wxImageList* images, int slot, int portType,
                               const std::string& name, CPortStatusTable* table)
    : table_(table), slot_(slot) {
  if (!LoadDialogTemplate(131) || !wxXmlResource::Get()->LoadPanel(this, parent, "131")) {
    // Without its template the panel still works, with its controls laid out by hand.
    Create(parent, 131);
    portList_ = new wxListCtrl(this, 1004, wxDLG_UNIT(parent, wxPoint(6, 3)), wxDLG_UNIT(parent, wxSize(275, 13)),
                               wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL);
    statusList_ = new wxListCtrl(this, 1005, wxDLG_UNIT(parent, wxPoint(6, 18)),
                                 wxDLG_UNIT(parent, wxSize(329, 13)), wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL);
    abort_ = new wxButton(this, 1006, "", wxDLG_UNIT(parent, wxPoint(342, 18)), wxDLG_UNIT(parent, wxSize(50, 12)));
  } else {
    portList_ = XRCCTRL(*this, "1004", wxListCtrl);
    statusList_ = XRCCTRL(*this, "1005", wxListCtrl);
    abort_ = XRCCTRL(*this, "1006", wxButton);
  }
  SetToolTip(Wx(name));
  for (wxListCtrl* list : {portList_, statusList_}) {
    list->SetImageList(images, wxIMAGE_LIST_SMALL);
    // One row each, its columns cut to the list's width: a scroll bar would only take the
    // height of that row (and leave the list no whole line to move its keys over).
    list->ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_NEVER);
  }
  for (int c = 0; c < 3; ++c) portList_->InsertColumn(c, "");
  for (int c = 0; c < 2; ++c) statusList_->InsertColumn(c, "");
  LayOutColumns();

  const PortLabel label = PortLabelFor(portType, slot, name);
  portList_->InsertItem(0, Wx(label.name), label.image);
  if (table_) table_->SetName(slot_, label.name);
  LayOutColumns();
  SetStatusLine("", kImageStatusLine);
  SetActivityText("");
  SetCount(0);
  SetStateText("", 0);
  // The bar goes 430 pixels from the left, beside the port row; where the toolkit's dialog
  // units make that row reach further, it goes after the row, or the row would cover it.
  const int barLeft = std::max(430, portList_->GetRect().GetRight() + 9);
  bar_ = new CStepProgressBar(this, wxID_ANY, wxPoint(barLeft, 5), wxSize(160, 20));
  abort_->SetLabel(Wx(Txt(519)));
  abort_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { abortPressed_ = true; });
  // The press lasts while the button keeps the focus it took, as the operator sees it.
  abort_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    abortPressed_ = false;
    e.Skip();
  });
  // The places the template gives, kept for laying the panel out again at other widths.
  fullWidth_ = std::max({GetSize().x, abort_->GetRect().GetRight() + 1, bar_->GetRect().GetRight() + 1});
  portRect_ = portList_->GetRect();
  statusRect_ = statusList_->GetRect();
  abortRect_ = abort_->GetRect();
  barRect_ = bar_->GetRect();
  // Narrower than its template (the help panel beside it), the panel keeps the step bar
  // and Abort in view: the bar gives up to half its width, the lists the rest. Without a
  // minimum of its own the window's sizer would keep the panel as wide as its controls
  // reach and cut them off at the right.
  const int giveable = std::max(0, std::min(statusRect_.width - kMinListWidth,
                                            portRect_.width - kMinListWidth + barRect_.width / 2));
  SetMinSize(wxSize(fullWidth_ - giveable, GetSize().y));
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    LayOutControls(e.GetSize().x);
    e.Skip();
  });
  Show(true);
}

void CPortStatusBar::LayOutControls(int width) {
  const int shift = std::clamp(fullWidth_ - width, 0, fullWidth_ - GetMinSize().x);
  const int barGives = std::min(shift, barRect_.width / 2);
  const int portGives = shift - barGives;
  portList_->SetSize(portRect_.x, portRect_.y, portRect_.width - portGives, portRect_.height);
  statusList_->SetSize(statusRect_.x, statusRect_.y, statusRect_.width - shift, statusRect_.height);
  bar_->SetSize(barRect_.x - portGives, barRect_.y, barRect_.width - barGives, barRect_.height);
  bar_->Refresh(false);
  abort_->Move(abortRect_.x - shift, abortRect_.y);
  LayOutColumns();
}

CPortStatusBar::~CPortStatusBar() = default;  // the bar and the lists are child windows

// What a cell's text needs to show whole: its text, the image before it in the first column,
// and the margins the list keeps around them.
int CPortStatusBar::CellNeeds(wxListCtrl* list, int column) const {
  if (list->GetItemCount() == 0) return 0;
  const wxString text = list->GetItemText(0, column);
  if (text.empty()) return 0;
  constexpr int kMargins = 12;
  int image = 0;
  if (column == 0 && list->GetImageList(wxIMAGE_LIST_SMALL)) {
    int h = 0;
    list->GetImageList(wxIMAGE_LIST_SMALL)->GetSize(0, image, h);
    image += 4;
  }
  return image + list->GetTextExtent(text).x + kMargins;
}

void CPortStatusBar::LayOutColumns() {
  const auto apply = [this](wxListCtrl* list, const int* shares, int count) {
    std::vector<int> needs;
    for (int c = 0; c < count; ++c) needs.push_back(CellNeeds(list, c));
    const int client = list->GetClientSize().x;
    const std::vector<int> widths = FitFirstColumn(std::vector<int>(shares, shares + count), needs, client);
    for (int c = 0; c < count; ++c)
      if (list->GetColumnWidth(c) != widths[size_t(c)]) list->SetColumnWidth(c, widths[size_t(c)]);
  };
  const PanelColumnWidths w1 = PanelColumnWidthsFor(portList_->GetClientSize().x);
  apply(portList_, w1.first, 3);
  const PanelColumnWidths w2 = PanelColumnWidthsFor(statusList_->GetClientSize().x);
  apply(statusList_, w2.second, 2);
}

void CPortStatusBar::SetCount(long count) {
  const std::string text = count > 0 ? std::to_string(count) + " " + Txt(922) : std::string();
  portList_->SetItem(0, 1, Wx(text));
  if (table_) table_->SetCountText(slot_, text);
  LayOutColumns();
}

void CPortStatusBar::SetStateText(const std::string& text, int image) {
  portList_->SetItem(0, 2, Wx(text));
  if (table_) table_->SetStateText(slot_, text, image);
  LayOutColumns();
}

void CPortStatusBar::HideAbort() {
  abort_->Hide();
  bar_->Hide();
}

void CPortStatusBar::SetColumn0(const std::string& text) {
  portList_->SetItem(0, 0, Wx(text));
  LayOutColumns();
}
void CPortStatusBar::SetColumn1(const std::string& text) {
  portList_->SetItem(0, 1, Wx(text));
  LayOutColumns();
}

void CPortStatusBar::SetStatusLine(const std::string& text, int image) {
  if (!statusRowInserted_) {
    statusList_->InsertItem(0, "");
    statusRowInserted_ = true;
  }
  if (image >= 0 && image != statusImage_) {
    statusImage_ = image;
    statusList_->SetItem(0, 0, Wx(text), image);
  } else {
    statusList_->SetItem(0, 0, Wx(text));
  }
  if (table_) table_->SetStatusLine(slot_, text, statusImage_);
  LayOutColumns();
}

void CPortStatusBar::SetActivityText(const std::string& text) {
  statusList_->SetItem(0, 1, Wx(text));
  if (table_) table_->SetActivityText(slot_, text);
  LayOutColumns();
  statusList_->RefreshItem(0);
  statusList_->Update();
}

void CPortStatusBar::AppendDetail(const std::string& text) {
  const std::string old = Narrow(statusList_->GetItemText(0, 1));
  if (old.find(text) != std::string::npos) return;
  statusList_->SetItem(0, 1, Wx(text + " (" + old + ")"));
  LayOutColumns();
  statusList_->RefreshItem(0);
  statusList_->Update();
}

void CPortStatusBar::SetListColour(const wxColour& colour) {
  for (wxListCtrl* list : {portList_, statusList_}) {
    list->SetTextColour(colour);
    for (int c = 0; c < list->GetColumnCount(); ++c) {
      wxListItem item;
      item.SetId(0);
      item.SetColumn(c);
      item.SetMask(wxLIST_MASK_TEXT);
      if (list->GetItem(item)) list->SetItemTextColour(0, colour);
    }
    list->Refresh();
  }
}

void CPortStatusBar::ShowFailed() {
  wxListItem item;
  item.SetId(0);
  item.SetColumn(0);
  item.SetMask(wxLIST_MASK_TEXT);
  portList_->GetItem(item);
  portList_->SetItem(0, 0, item.GetText(), kImageFailed);
  SetListColour(*wxRED);
  HideAbort();
  if (table_) table_->SetFailed(slot_);
}

void CPortStatusBar::ResetWithCaption() {
  SetListColour(*wxRED);
  abort_->SetLabel(Wx(Txt(1158)));
  if (table_) table_->SetModeByte(slot_);
}

void CPortStatusBar::ResetWithOtherCaption() {
  SetListColour(*wxBLACK);
  abort_->SetLabel(Wx(Txt(519)));
  if (table_) table_->ClearModeByte(slot_);
}

}  // namespace dh
