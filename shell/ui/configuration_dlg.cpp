#include "shell/ui/configuration_dlg.h"
#include "dialogs/ui/chooser_box.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/logger_types.h"
#include "platform/ui/child_placement.h"
#include "shell/main_frame.h"
#include "shell/startup.h"

namespace dh {

namespace {

wxString U(const std::string& s) { return wxString(s.c_str(), wxCSConv(wxFONTENCODING_CP1252)); }
std::string Narrow(const wxString& s) {
  const wxCharBuffer b = s.mb_str(wxCSConv(wxFONTENCODING_CP1252));
  return b.data() ? std::string(b.data()) : std::string();
}

enum PortColumn : int { kColOn = 0, kColBaud, kColType, kColInit, kColOwnNumber };
constexpr int kSiteWidth = 20;
constexpr int kFolderWidth = 128;

size_t PortField(int slot, size_t field) { return cfg::kPortTable + 3 * size_t(slot) + field; }
size_t InitField(int slot) { return cfg::kModemTable + cfg::kModemEntrySize * size_t(slot) + cfg::kModemInitText; }

// A text field is written only when its text was changed, so that the bytes after its end
// stay as the file had them.
void SetTextIfChanged(ConfigRecord& r, size_t pos, size_t width, const std::string& text) {
  const std::string cut = text.substr(0, width - 1);
  if (r.Text(pos, width) != cut) r.SetText(pos, width, cut);
}

// Baud codes run from 1 to 9; every other code is 300 bit/s, shown for code 0.
constexpr int kLastBaudCode = 9;
wxString BaudName(int code) { return wxString::Format("%d", BaudCodeToRate(code)); }

// The choices of a port's baud rate and port type: the names of the codes, and the name of
// the stored code when it is none of them.
wxArrayString Names(int last, uint8_t stored, const std::function<wxString(int)>& nameOf) {
  wxArrayString names;
  for (int code = 0; code <= last; ++code)
    if (names.Index(nameOf(code)) == wxNOT_FOUND) names.Add(nameOf(code));
  if (names.Index(nameOf(stored)) == wxNOT_FOUND) names.Add(nameOf(stored));
  return names;
}

// The code of the chosen name: the stored code while its name is chosen (two codes may
// share a name, and an unknown code keeps its value), else the first code of that name.
uint8_t CodeOf(const wxString& chosen, int last, uint8_t stored, const std::function<wxString(int)>& nameOf) {
  if (chosen == nameOf(stored)) return stored;
  for (int code = 0; code <= last; ++code)
    if (chosen == nameOf(code)) return uint8_t(code);
  return stored;
}

// Makes a column edited by a chooser as wide as its longest entry at the grid's font, and as
// wide as the chooser that shows that entry: the toolkit draws no chooser narrower than its
// longest entry, and one wider than its cell spills over the cells beside it.
void FitChooserColumn(wxGrid* grid, int col, const std::vector<wxArrayString>& namesByRow) {
  const wxFont font = grid->GetDefaultCellFont();
  wxString longest;
  int widest = 0;
  for (const wxArrayString& names : namesByRow)
    for (const wxString& name : names) {
      int w = 0;
      grid->GetTextExtent(name, &w, nullptr, nullptr, nullptr, &font);
      if (w > widest) {
        widest = w;
        longest = name;
      }
    }
  // The grid keeps a few pixels at each side of a cell's text.
  constexpr int kCellMargins = 8;
  int width = std::max(grid->GetColSize(col), widest + kCellMargins);
  if (!longest.empty()) {
    // The same kind of chooser as the cell's editor, holding the longest entry alone.
    auto* probe = new CChooserComboBox(grid->GetGridWindow(), wxID_ANY, wxArrayString(1, &longest));
    probe->SetFont(font);
    width = std::max(width, probe->GetBestSize().x);
    probe->Destroy();
  }
  grid->SetColSize(col, width);
}

}  // namespace

CConfigurationDlg::CConfigurationDlg(wxWindow* parent, const CConfig& config, bool advanced, bool remoteViewer)
    : wxDialog(parent, wxID_ANY, advanced ? "Advanced Configuration" : "Configuration", wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      edit_(config.GetProgramFolder()),
      advanced_(advanced) {
  // What the file holds now; the running configuration may be older than it.
  edit_.SetDefaultsAndLoad();
  const ConfigRecord& r = edit_.GetRecord();

  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* fields = new wxFlexGridSizer(2, wxSize(8, 6));
  fields->AddGrowableCol(1);
  auto text = [&](const char* label, const std::string& value, int width) {
    fields->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTRE_VERTICAL);
    auto* edit = new wxTextCtrl(this, wxID_ANY, U(value), wxDefaultPosition, wxSize(360, -1));
    edit->SetMaxLength(width);
    fields->Add(edit, 1, wxEXPAND);
    return edit;
  };
  site_ = text("Site identity", r.Text(cfg::kSiteIdentity, kSiteWidth), kSiteWidth);
  data_ = text("Data folder", r.Text(cfg::kDataFolder, cfg::kDataFolderWidth), kFolderWidth);
  fields->Add(new wxStaticText(this, wxID_ANY, ""));
  mirrorOn_ = new wxCheckBox(this, wxID_ANY, "Mirror to the partner installation's folder");
  mirrorOn_->SetValue(r.U8(cfg::kMirror) != 0);
  fields->Add(mirrorOn_);
  mirror_ = text("Mirror folder", r.Text(cfg::kMirror + 1, kFolderWidth), kFolderWidth);
  top->Add(fields, 0, wxEXPAND | wxALL, 10);

  if (!remoteViewer) {
    ports_ = new wxGrid(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 300));
    ports_->CreateGrid(cfg::kPortSlots, advanced ? 5 : 3);
    ports_->SetColLabelValue(kColOn, "On");
    ports_->SetColLabelValue(kColBaud, "Baud rate");
    ports_->SetColLabelValue(kColType, "Port type");
    if (advanced) {
      ports_->SetColLabelValue(kColInit, "Modem initialisation");
      ports_->SetColLabelValue(kColOwnNumber, "Own SMS number");
    }
    std::vector<wxArrayString> baudNames, typeNames;
    for (int s = 0; s < cfg::kPortSlots; ++s) {
      ports_->SetRowLabelValue(s, wxString::Format("Port %d", s + 1));
      ports_->SetCellEditor(s, kColOn, new wxGridCellBoolEditor);
      ports_->SetCellRenderer(s, kColOn, new wxGridCellBoolRenderer);
      ports_->SetCellValue(s, kColOn, r.U8(PortField(s, 0)) == 1 ? "1" : "");
      const uint8_t baud = r.U8(PortField(s, 1)), type = r.U8(PortField(s, 2));
      storedBaud_.push_back(baud);
      storedType_.push_back(type);
      baudNames.push_back(Names(kLastBaudCode, baud, BaudName));
      typeNames.push_back(Names(kLastPortType, type, TypeNames(s)));
      ports_->SetCellEditor(s, kColBaud, new CGridChooserEditor(baudNames.back()));
      ports_->SetCellValue(s, kColBaud, BaudName(baud));
      ports_->SetCellEditor(s, kColType, new CGridChooserEditor(typeNames.back()));
      ports_->SetCellValue(s, kColType, TypeNames(s)(type));
      if (advanced) {
        ports_->SetCellEditor(s, kColInit, new wxGridCellTextEditor(cfg::kModemInitWidth - 1));
        ports_->SetCellValue(s, kColInit, U(r.Text(InitField(s), cfg::kModemInitWidth)));
        ports_->SetCellEditor(s, kColOwnNumber, new wxGridCellTextEditor(cfg::kOwnSmsNumberWidth - 1));
        ports_->SetCellValue(s, kColOwnNumber, U(OwnSmsNumber(r, s)));
      }
    }
    ports_->AutoSizeColumns();
    FitChooserColumn(ports_, kColBaud, baudNames);
    FitChooserColumn(ports_, kColType, typeNames);
    // A cell's editor keeps its control in the grid, hidden, once the cell was edited; a
    // scroll moves every child of the grid's window, and the toolkit refuses (and reports)
    // each hidden one it is asked to move. So the control goes when its edit has ended: the
    // grid makes it again for the cell's next edit.
    ports_->Bind(wxEVT_GRID_EDITOR_HIDDEN, [this](wxGridEvent& e) {
      e.Skip();
      const int row = e.GetRow(), col = e.GetCol();
      CallAfter([this, row, col] { DropEditorControl(row, col); });
    });
    // A cell's control is shown in the middle of the click that opens it; where the toolkit
    // was laying out the window just then, it can leave the control unplaced (nothing in the
    // cell, and a click there opens nothing). Once the show is done, the control is placed.
    ports_->Bind(wxEVT_GRID_EDITOR_SHOWN, [this](wxGridEvent& e) {
      e.Skip();
      const int row = e.GetRow(), col = e.GetCol();
      CallAfter([this, row, col] {
        if (!ports_->IsCellEditControlShown() || ports_->GetGridCursorRow() != row || ports_->GetGridCursorCol() != col)
          return;
        wxGridCellEditor* editor = ports_->GetCellEditor(row, col);
        if (editor->IsCreated()) PlaceWhereItWasPut(editor->GetControl());
        editor->DecRef();
      });
    });
    // "On" ticks at the click that reaches it, current cell or not; the toolkit would first
    // only make the cell current.
    ports_->Bind(wxEVT_GRID_CELL_LEFT_CLICK, [this](wxGridEvent& e) {
      if (e.GetCol() != kColOn || e.GetRow() < 0 || e.AltDown() || e.ControlDown() || e.ShiftDown() || e.MetaDown()) {
        e.Skip();
        return;
      }
      const int row = e.GetRow();
      ports_->SetGridCursor(row, kColOn);
      ports_->MakeCellVisible(row, kColOn);
      ports_->GetGridWindow()->SetFocus();
      const wxString on = ports_->GetCellValue(row, kColOn);
      ports_->SetCellValue(row, kColOn, !on.empty() && on != "0" ? "" : "1");
    });
    top->Add(ports_, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
  }
  top->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(top);
}

void CConfigurationDlg::DropEditorControl(int row, int col) {
  // Still (or again) being edited: it stays.
  if (ports_->IsCellEditControlEnabled() && ports_->GetGridCursorRow() == row && ports_->GetGridCursorCol() == col)
    return;
  wxGridCellEditor* editor = ports_->GetCellEditor(row, col);
  if (editor->IsCreated()) {
    // A pick in a chooser ends its edit with the keyboard focus in the chooser's list or the
    // chooser itself, which goes now: the focus comes back to the grid, so that the keys
    // (Esc that closes the window among them) work at once. A focus the operator took
    // elsewhere stays there.
    wxWindow* focus = wxWindow::FindFocus();
    wxWindow* control = editor->GetControl();
    if (!focus || (control && (focus == control || control->IsDescendant(focus)))) ports_->GetGridWindow()->SetFocus();
    editor->Destroy();
  }
  editor->DecRef();
}

int CConfigurationDlg::Save() {
  if (ports_) ports_->SaveEditControlValue();
  ConfigRecord& r = edit_.GetRecord();
  r.SetText(cfg::kSiteIdentity, kSiteWidth, Narrow(site_->GetValue()));
  r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, Narrow(data_->GetValue()));
  r.SetU8(cfg::kMirror, mirrorOn_->GetValue() ? 1 : 0);
  r.SetText(cfg::kMirror + 1, kFolderWidth, Narrow(mirror_->GetValue()));
  if (ports_) {
    for (int s = 0; s < cfg::kPortSlots; ++s) {
      const wxString on = ports_->GetCellValue(s, kColOn);
      r.SetU8(PortField(s, 0), !on.empty() && on != "0" ? 1 : 0);
      r.SetU8(PortField(s, 1), CodeOf(ports_->GetCellValue(s, kColBaud), kLastBaudCode, storedBaud_[size_t(s)], BaudName));
      r.SetU8(PortField(s, 2),
              CodeOf(ports_->GetCellValue(s, kColType), kLastPortType, storedType_[size_t(s)], TypeNames(s)));
      if (advanced_) {
        SetTextIfChanged(r, InitField(s), cfg::kModemInitWidth, Narrow(ports_->GetCellValue(s, kColInit)));
        SetTextIfChanged(r, OwnSmsNumberPos(s), cfg::kOwnSmsNumberWidth,
                         Narrow(ports_->GetCellValue(s, kColOwnNumber)));
      }
    }
  }
  return edit_.Serialize(true);
}

std::function<wxString(int)> CConfigurationDlg::TypeNames(int slot) const {
  return [this, slot](int type) { return U(PortTypeName(edit_.GetRecord(), type, slot)); };
}

int ShowConfigurationDialog(wxWindow* parent, int display, CConfig& config) {
  const bool remote = display == kConfigRemoteSimple || display == kConfigRemoteAdvanced;
  const bool advanced = display == kConfigAdvanced || display == kConfigRemoteAdvanced;
  CConfigurationDlg dialog(parent, config, advanced, remote);
  dialog.Centre();
  if (dialog.ShowModal() != wxID_OK) return 0;
  return dialog.Save();
}

}  // namespace dh
