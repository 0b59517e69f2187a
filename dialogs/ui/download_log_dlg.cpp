/*
 * Shows one day of the download log in a list and saves that list as text. The constructor fills
 * the day chooser from the log folder, one item for each entry of dayFiles_ in the same order,
 * then sets up the columns and loads the first day; choosing another day reloads the rows. Export
 * reads the rows back from the list control, so it writes what the list shows and needs no second
 * load. The anchors re-place the list and the two buttons when the window is resized.
 */
#include "dialogs/ui/download_log_dlg.h"

#include <wx/filedlg.h>

#include "comms/download_log.h"
#include "core/config.h"
#include "core/language_text.h"
#include "dialogs/ui/error_table_dlg.h"
#include "dialogs/ui/window_pieces.h"

namespace dh {

CDownloadedDataLogDlg::CDownloadedDataLogDlg(wxWindow* parent, wxImageList*) {
  if (LoadDialogFromTemplate(this, parent, 262)) {
    label_ = TemplateControl<wxStaticText>(this, 1143);
    days_ = TemplateControl<wxChoice>(this, 1147);
    list_ = TemplateControl<wxListCtrl>(this, 1146);
    export_ = TemplateControl<wxButton>(this, 1041);
    close_ = TemplateControl<wxButton>(this, 2);
  }
  // One missing control rebuilds them all, so the code below needs no null tests.
  if (!label_ || !days_ || !list_ || !export_ || !close_) BuildByHand(parent);
  SetTitle(WordText(1069));
  label_->SetLabel(WordText(1070));
  close_->SetLabel(WordText(1));
  export_->SetLabel(WordText(667));
  SetEscapeId(2);
  anchors_.push_back(std::make_unique<CControlAnchor>(list_, this, 3, 3));
  anchors_.push_back(std::make_unique<CControlAnchor>(export_, this, 4, 5));
  anchors_.push_back(std::make_unique<CControlAnchor>(close_, this, 5, 5));

  // The chooser shows the upper-cased names; each item opens its own file.
  CDownloadLog log(false);
  dayFiles_ = ListDownloadLogDays(log.GetFolder());
  for (const DownloadLogDay& d : dayFiles_) days_->Append(FromStoredText(d.shownName));
  // SetSelection raises no event, so FillList is called by hand below; with no log days nothing is
  // selected and the list stays empty.
  if (!dayFiles_.empty()) days_->SetSelection(0);
  SetColumns();
  FillList();

  days_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { FillList(); });
  export_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ExportList(); });
  close_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(2); });
  Bind(wxEVT_SIZE, &CDownloadedDataLogDlg::OnSize, this);
  Centre();
}

CDownloadedDataLogDlg::~CDownloadedDataLogDlg() = default;

void CDownloadedDataLogDlg::BuildByHand(wxWindow* parent) {
  CreateDialogByHand(this, parent, 420, 220, wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxMAXIMIZE_BOX);
  auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
  auto size = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
  label_ = new wxStaticText(this, 1143, "", at(7, 9), size(30, 10));
  days_ = new wxChoice(this, 1147, at(40, 7), size(120, 14));
  list_ = new wxListCtrl(this, 1146, at(7, 26), size(406, 164), wxLC_REPORT);
  export_ = new wxButton(this, 1041, "", at(7, 198), size(56, 14));
  close_ = new wxButton(this, 2, "", at(357, 198), size(56, 14));
}

void CDownloadedDataLogDlg::SetColumns() {
  // The widths add up to 18 units of a twelfth: a client width of 600 gives u = 50 and 900 pixels
  // in all, so the list scrolls sideways.
  const int u = list_->GetClientSize().x / 12;
  // Display order: call time, logger, first sample, count, channels, interval, word.
  const int widths[kDownloadLogColumns] = {3 * u, 2 * u, 3 * u, 2 * u, 3 * u, 3 * u, 2 * u};
  const auto& texts = DownloadLogColumnTexts();
  for (int c = 0; c < kDownloadLogColumns; ++c)
    list_->InsertColumn(c, WordText(texts[size_t(c)]), wxLIST_FORMAT_LEFT, widths[c]);
}

void CDownloadedDataLogDlg::FillList() {
  wxBusyCursor busy;
  list_->Freeze();
  list_->DeleteAllItems();
  const int at = days_->GetSelection();
  // An empty chooser answers -1; the test keeps that from being used as an index.
  if (at >= 0 && size_t(at) < dayFiles_.size()) {
    const std::vector<DownloadLogRow> rows =
        LoadDownloadLogDay(dayFiles_[size_t(at)].realName, Config().GetRecord().U8(cfg::kDateOrder));
    for (size_t i = 0; i < rows.size(); ++i) {
      const long item = list_->InsertItem(long(i), FromStoredText(rows[i][0]));
      for (int c = 1; c < kDownloadLogColumns; ++c) list_->SetItem(item, c, FromStoredText(rows[i][size_t(c)]));
    }
  }
  list_->Thaw();
}

OperationResult CDownloadedDataLogDlg::ExportTo(const std::string& path) const {
  std::vector<std::string> titles;
  for (int c = 0; c < list_->GetColumnCount(); ++c) {
    wxListItem column;
    // GetColumn fills only the parts the mask names, so the text has to be asked for before the
    // titles are read.
    column.SetMask(wxLIST_MASK_TEXT);
    list_->GetColumn(c, column);
    titles.push_back(ToStoredText(column.GetText()));
  }
  std::vector<DownloadLogRow> rows;
  for (long item = 0; item < list_->GetItemCount(); ++item) {
    DownloadLogRow row;
    // Turns the display text back into the stored form that FillList started from.
    for (int c = 0; c < kDownloadLogColumns; ++c) row[size_t(c)] = ToStoredText(list_->GetItemText(item, c));
    rows.push_back(std::move(row));
  }
  return WriteExportFile(path, DownloadLogExportText(titles, rows));
}

void CDownloadedDataLogDlg::ExportList() {
  const std::string path = ChooseExportPath(this, WordText(667), "Text Files (*.txt)|*.txt", ".txt");
  // An empty path means nothing is written. Success is silent; only a failed write shows a box.
  if (path.empty()) return;
  const OperationResult r = ExportTo(path);
  if (!r.ok) wxMessageBox(wxString(r.error.c_str(), wxConvFile), WordText(1069), wxOK | wxICON_ERROR, this);
}

void CDownloadedDataLogDlg::OnSize(wxSizeEvent& event) {
  // Skip lets the dialog's own size handling run as well.
  event.Skip();
  if (anchors_.size() < 3) return;
  for (auto& a : anchors_) a->Apply();
  Refresh(false);
}

}  // namespace dh
