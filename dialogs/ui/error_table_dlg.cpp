/*
 * Shows the recorded errors in a notebook of report lists and lets the operator view, delete,
 * print or export them. The window owns the error table. A page keeps its index, fills its list
 * from the table and stores each row's position as the item's data, which leads from a selection
 * back to a row. Reload and deletion refill all pages, a column click its own. Events can arrive
 * while the table is at work, so handlers ask whether it is busy before they start. Each dialog
 * comes from a numbered template, or is laid out in code where a control is missing.
 */
#include "dialogs/ui/error_table_dlg.h"
#include "dialogs/ui/chooser_box.h"

#include <wx/filedlg.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include "archive/text_printer.h"
#include "archive/ui/wx_print_surface.h"
#include "comms/ui/port_status_bar.h"
#include "core/config.h"
#include "core/language_text.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/context.h"
#include "shell/entry_archive.h"
#include "shell/logger_image_table.h"

namespace dh {

namespace {

constexpr int kHelpContext = 2;
// A report list's margins round a cell's text, and a row's picture beside its label.
constexpr int kCellPadding = 12;
constexpr int kImageWidth = 20;
constexpr int kWindowIcon = 209;
constexpr int kSiteImage = 17;
constexpr size_t kPageSetupPos = 15678;  // configuration field 34

// Read from the configuration at each call: the window hands the order to its table once, in the
// constructor, while a detail dialog asks again as it opens.
int ShownDateOrder() { return Config().GetRecord().U8(cfg::kDateOrder); }

// No image list, a negative index or one past the end gives an empty bitmap, so a chooser entry
// can still be added with its text alone.
wxBitmap ImageOf(wxImageList* images, int index) {
  return images && index >= 0 && index < images->GetImageCount() ? images->GetBitmap(index) : wxBitmap();
}

// The mask names the image alone, so the column's heading and width stay as they were.
void SetHeaderImage(wxListCtrl* list, int column, int image) {
  wxListItem item;
  item.SetMask(wxLIST_MASK_IMAGE);
  item.SetImage(image);
  list->SetColumn(column, item);
}

// Called inside the print callbacks, so the page setup is that of the moment of drawing, not of
// the moment the job was prepared.
ByteRecord PageSetup() {
  const ConfigRecord& r = Config().GetRecord();
  return ByteRecord(r.data() + kPageSetupPos, kPageSetupSize);
}

}  // namespace

// ---- a page --------------------------------------------------------------------------------

CErrorTableTabPage::CErrorTableTabPage(CErrorTableDlg* owner, wxWindow* parent, int index, int unit)
    : owner_(owner), index_(index) {
  if (LoadDialogTemplate(190) && wxXmlResource::Get()->LoadPanel(this, parent, "190"))
    list_ = dynamic_cast<wxListCtrl*>(FindWindow("1013"));
  if (!list_) {
    // The template may have created the panel and still lack the list. A window must not be
    // created twice, so Create runs only where there is no handle yet, and whatever the template
    // did bring is removed before the plain list goes in.
    if (!GetHandle()) Create(parent, wxID_ANY);
    DestroyChildren();
    list_ = new wxListCtrl(this, 1013, wxPoint(0, 0), parent->GetClientSize(), wxLC_REPORT);
  }
  // SetImageList leaves the ownership with the caller, as it must here: the pages share one image
  // list.
  list_->SetImageList(owner_->Images(), wxIMAGE_LIST_SMALL);
  list_->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) { OnColumnClick(e.GetColumn()); });
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { owner_->OnView(); });
  // Bound to both events, because taking a row out of the selection can change the first selected
  // row, or leave none, just as adding one can.
  auto onSelection = [this](wxListEvent& e) {
    e.Skip();
    owner_->UpdateViewButton();
  };
  list_->Bind(wxEVT_LIST_ITEM_SELECTED, onSelection);
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, onSelection);
  // A notebook page has no real size until the notebook lays it out: the list is fitted
  // and anchored at the first real size.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    const wxSize s = GetClientSize();
    if (!anchor_) {
      // Both sides must exceed 40 pixels: a page of 300 by 40 is passed over and one of 300 by 41
      // is fitted. Until then there is no anchor, and the next size event tries again.
      if (s.x <= 40 || s.y <= 40) return;
      list_->SetSize(0, 0, s.x, s.y);
      anchor_ = std::make_unique<CControlAnchor>(list_, this, 3, 3);
      return;
    }
    anchor_->Apply();
    Refresh(false);
  });
  SetColumns(unit);
}

CErrorTableTabPage::~CErrorTableTabPage() = default;

// The unit is a twelfth of the notebook's width, and the columns add up to 25.5 units, so the list
// scrolls sideways from the start. With a unit of 50 they are 100, 150, 150, 75, 300 and 500
// pixels wide. The fourth multiplies before it divides, so a unit of 11 gives 16 and not 11.
void CErrorTableTabPage::SetColumns(int u) {
  struct Column {
    int text;
    int width;
  };
  const Column columns[kErrorColumns] = {{872, 2 * u}, {866, 3 * u}, {1006, 3 * u}, {1044, u * 3 / 2},
                                         {867, 6 * u}, {220, 10 * u}};
  for (const Column& c : columns) list_->AppendColumn(WordText(c.text), wxLIST_FORMAT_LEFT, c.width);
}

// Rebuilds the list from the table's page, so it must run after each change to the rows or their
// order; until then the item data points at old positions. Deleting the items also drops the
// selection.
void CErrorTableTabPage::ShowRows() {
  wxBusyCursor busy;
  const CErrorTablePage& page = owner_->Table().Page(index_);
  // Holds back the drawing while the rows are replaced and the columns measured. It needs the
  // matching Thaw below, so a return put in between would leave the list frozen.
  list_->Freeze();
  list_->DeleteAllItems();
  for (size_t i = 0; i < page.Size(); ++i) {
    const ErrorRow& row = page.Row(i);
    const ShownErrorRow shown = owner_->Table().Shown(row);
    const long item = list_->InsertItem(long(i), FromStoredText(shown.texts[0]), row.node->image);
    // The position in the page, not in the whole table: SelectedRows and FirstSelectedRow hand it
    // back as the row number.
    list_->SetItemData(item, long(i));
    for (int c = 1; c < kErrorColumns; ++c) list_->SetItem(item, c, FromStoredText(shown.texts[size_t(c)]));
    list_->SetItemColumnImage(item, 1, row.timeImage);
  }
  for (int c = 0; c < kErrorColumns; ++c) SetHeaderImage(list_, c, page.HeaderImage(c));
  // A column is widened to its longest text (the error's description above all), never
  // narrowed: the list scrolls sideways rather than cut a text short.
  for (int c = 0; c < kErrorColumns; ++c) {
    // Measures the cells, not the heading. The first two columns carry a picture, so a text of 130
    // pixels there needs 130 + 20 + 12 = 162, and the column grows if it is narrower than that. An
    // empty list leaves the widths alone.
    int widest = 0;
    for (long item = 0; item < list_->GetItemCount(); ++item)
      widest = std::max(widest, list_->GetTextExtent(list_->GetItemText(item, c)).x + (c <= 1 ? kImageWidth : 0));
    if (widest + kCellPadding > list_->GetColumnWidth(c)) list_->SetColumnWidth(c, widest + kCellPadding);
  }
  list_->Thaw();
  list_->Refresh(true);
  // The rows shown again are none of them selected.
  owner_->UpdateViewButton();
}

void CErrorTableTabPage::OnColumnClick(int column) {
  // A click can come without a valid column, and the table's page is asked with a checked one
  // only.
  if (owner_->Table().Busy() || column < 0 || column >= kErrorColumns) return;
  // The page takes the click first and the list is refilled after it, because the order of the
  // rows and the header pictures are both read from the page.
  owner_->Table().Page(index_).OnColumnClick(column);
  ShowRows();
}

// One flag for each row of the page, in page order: with five rows and the second and fourth
// selected, the result is false, true, false, true, false. No selection gives flags that are all
// false, not an empty vector.
std::vector<bool> CErrorTableTabPage::SelectedRows() const {
  std::vector<bool> selected(owner_->Table().Page(index_).Size(), false);
  // GetNextItem looks after the item it is given, so -1 starts at the top, and -1 comes back when
  // no selected item is left.
  for (long item = -1; (item = list_->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;) {
    const size_t i = size_t(list_->GetItemData(item));
    if (i < selected.size()) selected[i] = true;
  }
  return selected;
}

// Gives -1 where nothing is selected, and callers pass that on to the table as it is.
int CErrorTableTabPage::FirstSelectedRow() const {
  const long item = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  return item < 0 ? -1 : int(list_->GetItemData(item));
}

// ---- the window ------------------------------------------------------------------------------

CErrorTableDlg::CErrorTableDlg(wxWindow* parent, wxImageList* images, ErrorTableHost host)
    : images_(images),
      host_(std::move(host)),
      table_(host_.officeNames, host_.dataFolder, host_.latest ? host_.latest : LatestDataReader(GetLatestDataTime)) {
  if (LoadDialogFromTemplate(this, parent, 189)) {
    tabs_ = TemplateControl<wxNotebook>(this, 1011);
    label_ = TemplateControl<wxStaticText>(this, 1075);
    chooserImages_ = TemplateControl<wxBitmapComboBox>(this, 1009);
    chooserPlain_ = TemplateControl<wxChoice>(this, 1064);
    delete_ = TemplateControl<wxButton>(this, 1019);
    print_ = TemplateControl<wxButton>(this, 1018);
    export_ = TemplateControl<wxButton>(this, 1017);
    view_ = TemplateControl<wxButton>(this, 1024);
    help_ = TemplateControl<wxButton>(this, 1015);
    close_ = TemplateControl<wxButton>(this, 2);
  }
  if (!tabs_ || !label_ || !chooserImages_ || !chooserPlain_ || !delete_ || !print_ || !export_ || !view_ || !help_ ||
      !close_)
    BuildByHand(parent);

  const std::string icon = IconFilePath(Ctx().programFolder, kWindowIcon);
  if (wxFileExists(wxString::FromUTF8(icon))) SetIcon(wxIcon(wxString::FromUTF8(icon), wxBITMAP_TYPE_PNG));
  SetTitle(WordText(871));
  label_->SetLabel(WordText(489));
  delete_->SetLabel(WordText(114));
  // With no rights callback the button is enabled; with one, an answer of exactly 1 is needed.
  delete_->Enable(!host_.getRight || host_.getRight(4, 2) == 1);
  print_->SetLabel(WordText(464));
  export_->SetLabel(WordText(861));
  view_->SetLabel(WordText(862));
  help_->SetLabel(WordText(2));
  close_->SetLabel(WordText(1));
  SetEscapeId(2);

  // Date order and identity go in before the chooser is filled and before the first Reload, as
  // both of those use them.
  table_.SetDateOrder(ShownDateOrder());
  table_.SetComputerIdentity(host_.ownIdentity);
  // The service-named program shows the plain chooser with the same items.
  const bool plain = host_.runMode == 2;
  chooserImages_->Show(!plain);
  chooserImages_->Enable(!plain);
  chooserPlain_->Show(plain);
  chooserPlain_->Enable(plain);
  // Both choosers get the same items in the same order, so an index means the same identity
  // whichever of them is shown.
  for (const std::string& id : CErrorTable::IdentityChoices(host_.siteList, table_.Identity())) {
    chooserImages_->Append(FromStoredText(id), ImageOf(images_, kSiteImage));
    chooserPlain_->Append(FromStoredText(id));
  }
  // Setting a selection in code sends no event, so this loads nothing; the first load is the
  // Reload below.
  chooserImages_->SetSelection(0);
  chooserPlain_->SetSelection(0);

  // The floor of 120 keeps the unit at 10 or more when the notebook has no useful width yet: 840
  // pixels give 70, and 60 pixels give 10.
  const int unit = std::max(tabs_->GetClientSize().x, 120) / 12;
  // Page index, tab position and error category are one number throughout, so the tabs must be
  // added in this order.
  for (int p = 0; p < kErrorPages; ++p) {
    pages_[size_t(p)] = new CErrorTableTabPage(this, tabs_, p, unit);
    tabs_->AddPage(pages_[size_t(p)], FromStoredText(GetErrorCategoryText(p).value_or("")), p == 0);
  }
  // Needs all the pages in place, since it fills each of them and then asks the current one for
  // its selection. The tab handler is bound later, so adding the pages cannot reach it.
  Reload();

  anchors_.push_back(std::make_unique<CControlAnchor>(tabs_, this, 3, 3));
  for (wxWindow* w : std::initializer_list<wxWindow*>{delete_, print_, export_, view_, help_, close_})
    anchors_.push_back(std::make_unique<CControlAnchor>(w, this, 5, 5));

  auto onIdentity = [this](wxCommandEvent& e) { OnIdentityChanged(e.GetSelection()); };
  chooserImages_->Bind(wxEVT_COMBOBOX, onIdentity);
  chooserPlain_->Bind(wxEVT_CHOICE, onIdentity);
  tabs_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
    e.Skip();
    table_.SetTab(e.GetSelection());
    UpdateViewButton();
  });
  view_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnView(); });
  delete_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelectAndRun(0); });
  print_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelectAndRun(1); });
  export_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelectAndRun(2); });
  help_->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { ShowHelpContext(kHelpContext); });
  BindHelpKey(this, kHelpContext);
  HideInsteadOfClosing(this, close_);
  Bind(wxEVT_SIZE, &CErrorTableDlg::OnSize, this);
}

CErrorTableDlg::~CErrorTableDlg() = default;

// Uses the template's control ids, which Control relies on. The dialog must be created first,
// because the conversion from dialog units depends on it. The labels stay empty here and are set
// by the constructor for both layouts. The two choosers share one place, as one of them is hidden.
void CErrorTableDlg::BuildByHand(wxWindow* parent) {
  CreateDialogByHand(this, parent, 420, 216, wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX);
  auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
  auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
  label_ = new wxStaticText(this, 1075, "", at(7, 9), size(40, 10));
  chooserImages_ = new CChooserBitmapComboBox(this, 1009, at(50, 7), size(120, 14));
  chooserPlain_ = new wxChoice(this, 1064, at(50, 7), size(120, 14));
  tabs_ = new wxNotebook(this, 1011, at(7, 26), size(406, 160));
  delete_ = new wxButton(this, 1019, "", at(7, 194), size(50, 14));
  print_ = new wxButton(this, 1018, "", at(61, 194), size(50, 14));
  export_ = new wxButton(this, 1017, "", at(115, 194), size(50, 14));
  view_ = new wxButton(this, 1024, "", at(169, 194), size(50, 14));
  help_ = new wxButton(this, 1015, "", at(309, 194), size(50, 14));
  close_ = new wxButton(this, 2, "", at(363, 194), size(50, 14));
}

void CErrorTableDlg::OnSize(wxSizeEvent& event) {
  event.Skip();
  if (anchors_.empty()) return;
  for (auto& a : anchors_) a->Apply();
  Refresh(false);
}

// Asks the known controls by id first, because those built by hand have no number for a name. The
// search by name then covers the template's other controls.
wxWindow* CErrorTableDlg::Control(int id) const {
  for (wxWindow* w : std::initializer_list<wxWindow*>{tabs_, label_, chooserImages_, chooserPlain_, delete_, print_,
                                                      export_, view_, help_, close_})
    if (w && w->GetId() == id) return w;
  return FindWindow(wxString::Format("%d", id));
}

wxControlWithItems* CErrorTableDlg::IdentityChooser() const {
  return host_.runMode == 2 ? static_cast<wxControlWithItems*>(chooserPlain_)
                            : static_cast<wxControlWithItems*>(chooserImages_);
}

// Returns false if the table is busy or the read fails. The pages then keep the rows they showed.
bool CErrorTableDlg::Reload() {
  if (table_.Busy()) return false;
  {
    // Reading the file lets events through: no input reaches any window meanwhile, and
    // whatever else arrives finds the table busy.
    wxWindowDisabler disabler;
    wxBusyCursor busy;
    if (table_.Reload() < 0) return false;
  }
  for (CErrorTableTabPage* p : pages_) p->ShowRows();
  return true;
}

void CErrorTableDlg::OnIdentityChanged(int index) {
  if (table_.Busy() || index < 0) return;
  const wxControlWithItems* chooser = IdentityChooser();
  if (index >= int(chooser->GetCount())) return;
  chooserImages_->Enable(false);
  // The table is read again only if SetComputerIdentity returns true.
  if (table_.SetComputerIdentity(ToStoredText(chooser->GetString(unsigned(index))))) Reload();
  // In run mode 2 this chooser is the hidden one and has to stay disabled.
  chooserImages_->Enable(host_.runMode != 2);
}

// Follows the tab in view, whichever page called: refilling a page in the background does not make
// the button depend on that page's rows.
void CErrorTableDlg::UpdateViewButton() {
  const int tab = table_.Tab();
  const CErrorTableTabPage* page = pages_[size_t(tab)];
  if (view_ && page) view_->Enable(table_.CanView(tab, page->FirstSelectedRow()));
}

void CErrorTableDlg::OnView() {
  // Activating a row in the list comes here as well, past the View button and its enabled state,
  // so the table decides again below.
  if (table_.Busy()) return;
  const int tab = table_.Tab();
  const int row = pages_[size_t(tab)]->FirstSelectedRow();
  switch (table_.View(tab, row)) {
    case ViewDecision::kNothing: return;
    case ViewDecision::kNotViewable:
      wxMessageBox(WordText(975), GetTitle(), wxOK | wxICON_ERROR, this);
      return;
    case ViewDecision::kDetail: {
      const ErrorRow& r = table_.Page(tab).Row(size_t(row));
      // The record keeps the due time the error met; the Call List has the call since
      // planned (a retry), for this installation's own loggers.
      std::optional<int64_t> nextCall;
      if (host_.nextCall && table_.Identity() == host_.ownIdentity)
        nextCall = host_.nextCall(ErrorIdentityOf(r.node->record));
      // The dialog reads the node in its constructor and keeps the finished rows, so the reference
      // into the table is not needed while the dialog is open. Text 4 is the fifth column of the
      // list.
      CErrorDetailDlg detail(this, images_, *r.node, table_.Shown(r).texts[4], host_.dataFolder, nextCall);
      detail.ShowModal();
      return;
    }
  }
}

std::vector<bool> CErrorTableDlg::Selected(int category) const {
  // A category without a page gives an empty vector instead of an index past the pages.
  if (category < 0 || category >= kErrorPages) return {};
  return pages_[size_t(category)]->SelectedRows();
}

// The mode is 0 for delete, 1 for print and 2 for export, and the selection dialog takes its texts
// from the same number. The current tab is just the starting category; the operator may pick
// another, so the category is read back from the dialog.
void CErrorTableDlg::OnSelectAndRun(int mode) {
  if (table_.Busy()) return;
  CErrorSelectDlg select(this, mode, table_.Tab());
  const int outcome = select.ShowModal();
  if (outcome == CErrorSelectDlg::kCancel) return;
  // The dialog has closed: the operation acts on the window as it is now.
  if (mode == 0) DeleteErrors(select.Selection(), select.Category());
  if (mode == 1) PrintErrors(select.Selection(), select.Category(), outcome == CErrorSelectDlg::kPreview);
  if (mode == 2) ExportErrors(select.Selection(), select.Category());
}

void CErrorTableDlg::DeleteErrors(int selection, int category) {
  // Asked again although OnSelectAndRun has asked: the selection dialog ran its own event loop in
  // between.
  if (table_.Busy()) return;
  long current = -1;
  {
    wxWindowDisabler disabler;
    wxBusyCursor busy;
    current = table_.DeleteErrors(selection, category, Selected(category));
  }
  // A negative result leaves lists and pending count untouched. Otherwise every page is refilled,
  // and the count goes to the host only while this installation's own errors are shown, so that
  // another computer's number does not replace it.
  if (current < 0) return;
  for (CErrorTableTabPage* p : pages_) p->ShowRows();
  if (table_.Identity() == host_.ownIdentity && host_.setPendingCount) host_.setPendingCount(current);
}

void CErrorTableDlg::ExportErrors(int selection, int category) {
  const std::string path = ChooseExportPath(this, WordText(910), "Tarvik Dialhome Errors (*.csv)|*.csv", ".csv");
  // An empty path means there is no file to write, and the export ends without a message.
  if (path.empty()) return;
  const OperationResult r = table_.ExportErrors(selection, category, Selected(category), path);
  if (!r.ok) wxMessageBox(wxString(r.error.c_str(), wxConvFile), WordText(910), wxOK | wxICON_ERROR, this);
}

// The window title is cut to 99 bytes, the identity is not: a title of 120 bytes gives 99, then
// the dash and the identity in full. With nothing selected the title ends after the dash.
std::string CErrorTableDlg::PrintTitle() const {
  const wxControlWithItems* chooser = IdentityChooser();
  const int at = chooser->GetSelection();
  return ToStoredText(GetTitle()).substr(0, 99) + " - " +
         (at >= 0 ? ToStoredText(chooser->GetString(unsigned(at))) : std::string());
}

void CErrorTableDlg::PreparePrint(int selection, int category) {
  // The rows are copied now: a preview drawn later prints what was chosen here.
  table_.PreparePrintRows(selection, category, Selected(category));
  const std::string title = PrintTitle();
  // The callback outlives this function, so it holds its own copy of the title. It reaches the
  // table through the window, which therefore has to exist for as long as the job can be drawn.
  printJob_.Set(title, [this, title](CTextPrinter& p, IPrintSurface* surface, int mode, int page) {
    table_.Print(p, surface, mode, page, title, PageSetup());
  });
}

void CErrorTableDlg::PrintErrors(int selection, int category, bool preview) {
  // Comes first on both ways, since printing and preview draw the job that is set here. Without a
  // preview callback a preview request prepares the job and shows nothing.
  PreparePrint(selection, category);
  if (!preview) Print(nullptr, kPrintAll, 0);
  else if (host_.printPreview) host_.printPreview();
}

// ---- the selection dialog ----------------------------------------------------------------

CErrorSelectDlg::CErrorSelectDlg(wxWindow* parent, int mode, int category) : mode_(mode) {
  const bool loaded = LoadDialogFromTemplate(this, parent, 193);
  // One missing control is enough to have the whole dialog laid out in code. The controls are
  // looked up after that, so the rest of the constructor is the same for both layouts.
  bool complete = loaded;
  for (int id : {1, 2, 1073, 1020, 1021, 1022, 1023, 1074, 1003, 1025})
    complete = complete && FindWindow(wxString::Format("%d", id));
  if (!complete) BuildByHand(parent);
  auto control = [this](int id) { return FindWindow(wxString::Format("%d", id)); };
  auto* ok = dynamic_cast<wxButton*>(control(1));
  auto* cancel = dynamic_cast<wxButton*>(control(2));
  auto* preview = dynamic_cast<wxButton*>(control(1003));
  auto* chooser = dynamic_cast<wxChoice*>(control(1025));
  SetUpOkCancel(this, ok, cancel);

  const ErrorSelectTexts t = ErrorSelectModeTexts(mode_);
  SetTitle(WordText(t.caption));
  ok->SetLabel(WordText(t.okText));
  preview->Show(t.previewShown);
  preview->SetLabel(WordText(518));
  // Set from the mode's texts before the radios, because SetValue sends no event and would not set
  // it.
  selection_ = t.initialSelection;
  control(1074)->SetLabel(WordText(925));
  control(1073)->SetLabel(WordText(926));
  // Ids, texts and selection values run in step: radio 1022 shows text 929 and stands for
  // selection 2.
  for (int i = 0; i < 4; ++i) {
    auto* radio = dynamic_cast<wxRadioButton*>(control(1020 + i));
    radio->SetLabel(WordText(927 + i));
    radio->SetValue(i == selection_);
    radio->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) { selection_ = i; });
  }
  for (int c = 0; c < kErrorPages; ++c) chooser->Append(FromStoredText(GetErrorCategoryText(c).value_or("")));
  // The page the operator is looking at, so a selection acts on the rows in view.
  category_ = category >= 0 && category < kErrorPages ? category : 0;
  chooser->SetSelection(category_);
  // No selection is reported as -1 and becomes category 0, which keeps the value a valid page
  // index.
  chooser->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { category_ = std::max(e.GetSelection(), 0); });
  // EndModal closes the dialog but does not destroy it, so the caller can still read selection and
  // category afterwards.
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kOk); });
  preview->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kPreview); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kCancel); });
  Centre();
}

void CErrorSelectDlg::BuildByHand(wxWindow* parent) {
  CreateDialogByHand(this, parent, 200, 130, wxCAPTION | wxSYSTEM_MENU);
  auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
  auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
  // The constructor finds its controls by name, so each one built here must carry its number as
  // its name as well as its id.
  auto named = [](wxWindow* w, int id) { w->SetName(wxString::Format("%d", id)); };
  named(new wxStaticText(this, 1074, "", at(7, 9), size(40, 10)), 1074);
  named(new wxChoice(this, 1025, at(50, 7), size(140, 14)), 1025);
  named(new wxStaticBox(this, 1073, "", at(7, 26), size(186, 72)), 1073);
  // Only the first radio opens a group, which makes the four exclude one another. They stand at
  // 38, 52, 66 and 80, so the last ends at 92, inside the box that ends at 98.
  for (int i = 0; i < 4; ++i)
    named(new wxRadioButton(this, 1020 + i, "", at(15, 38 + 14 * i), size(170, 12), i == 0 ? wxRB_GROUP : 0), 1020 + i);
  named(new wxButton(this, 1, "", at(7, 108), size(56, 14)), 1);
  named(new wxButton(this, 1003, "", at(72, 108), size(56, 14)), 1003);
  named(new wxButton(this, 2, "", at(137, 108), size(56, 14)), 2);
}

// ---- the detail dialog -------------------------------------------------------------------

CErrorDetailDlg::CErrorDetailDlg(wxWindow* parent, wxImageList* images, const ErrorNode& node,
                                 const std::string& errorText, const std::string& dataFolder,
                                 std::optional<int64_t> nextCall) {
  if (LoadDialogFromTemplate(this, parent, 196)) {
    list_ = TemplateControl<wxListCtrl>(this, 1033);
    group_ = TemplateControl<wxStaticBox>(this, 1072);
    remedy_ = TemplateControl<wxTextCtrl>(this, 1039);
    print_ = TemplateControl<wxButton>(this, 1042);
    help_ = TemplateControl<wxButton>(this, 1050);
    close_ = TemplateControl<wxButton>(this, 2);
  }
  if (!list_ || !group_ || !remedy_ || !print_ || !help_ || !close_) BuildByHand(parent);
  SetTitle(WordText(873));
  group_->SetLabel(WordText(924));
  print_->SetLabel(WordText(464));
  help_->SetLabel(WordText(2));
  close_->SetLabel(WordText(1));
  SetEscapeId(2);

  const int client = list_->GetClientSize().x;
  const int u = client / 12;
  list_->AppendColumn(WordText(192), wxLIST_FORMAT_LEFT, 4 * u);
  // 4 and 7.8 units leave a little of the 12 free, so the columns fit without scrolling: a client
  // width of 480 gives a unit of 40 and columns of 160 and 312, with 8 pixels over.
  list_->AppendColumn("", wxLIST_FORMAT_LEFT, int(7.8 * u));
  list_->SetImageList(images, wxIMAGE_LIST_SMALL);
  // Kept in a member so that printing uses the very rows shown.
  rows_ = ErrorDetailRows(node, errorText, ReadDetailNames(ErrorIdentityOf(node.record), dataFolder),
                          ShownDateOrder(), nextCall);
  int labels = list_->GetTextExtent(WordText(192)).x, values = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const long item = list_->InsertItem(long(i), WordText(rows_[i].label), rows_[i].image);
    list_->SetItem(item, 1, FromStoredText(rows_[i].value));
    labels = std::max(labels, list_->GetTextExtent(WordText(rows_[i].label)).x + kImageWidth);
    values = std::max(values, list_->GetTextExtent(FromStoredText(rows_[i].value)).x);
  }
  // The error text is what the operator opened the window for: where the values need more
  // than their share, the labels keep only the room they use, and only a value longer
  // than the rest of the list leaves it to scroll.
  if (values + kCellPadding > list_->GetColumnWidth(1)) {
    const int labelWidth = labels + kCellPadding;
    list_->SetColumnWidth(0, labelWidth);
    // With a client width of 480 and labels of 120 pixels, the first column becomes 132 and leaves
    // 348. Values of 320 need 332, so the column takes 348 and the list is filled exactly; values
    // of 500 need 512, and the list scrolls.
    list_->SetColumnWidth(1, std::max(client - labelWidth, values + kCellPadding));
  }
  // Zero means there is no remedy text for the error code, and the box stays empty.
  const int remedy = RemedyText(ErrorCodeOf(node.record));
  remedy_->ChangeValue(remedy ? WordText(remedy) : wxString());
  list_->Refresh();

  print_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnPrint(); });
  help_->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { ShowHelpContext(3); });
  BindHelpKey(this, 3);
  close_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(2); });
  Centre();
}

void CErrorDetailDlg::BuildByHand(wxWindow* parent) {
  CreateDialogByHand(this, parent, 300, 210, wxCAPTION | wxSYSTEM_MENU);
  auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
  auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
  list_ = new wxListCtrl(this, 1033, at(7, 7), size(286, 110), wxLC_REPORT);
  group_ = new wxStaticBox(this, 1072, "", at(7, 121), size(286, 60));
  remedy_ = new wxTextCtrl(this, 1039, "", at(13, 133), size(274, 42), wxTE_MULTILINE | wxTE_READONLY);
  print_ = new wxButton(this, 1042, "", at(7, 188), size(50, 14));
  help_ = new wxButton(this, 1050, "", at(189, 188), size(50, 14));
  close_ = new wxButton(this, 2, "", at(243, 188), size(50, 14));
}

void CErrorDetailDlg::OnPrint() {
  const std::string title = ToStoredText(GetTitle()).substr(0, 99);
  // Title and rows are captured as copies, so drawing does not reach back into the dialog.
  WxPrintDialogRunner dialog(this, [title, rows = rows_](CTextPrinter& p, IPrintSurface* surface, int mode, int page) {
    PrintErrorDetail(p, surface, mode, page, title, rows, PageSetup());
  });
  dialog.PrintWithDialog(title);
}

}  // namespace dh
