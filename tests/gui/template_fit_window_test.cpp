// Every window template as it is shown at the toolkit's default font: no window smaller
// than its template and none opened by its code without a caption, every label, check box, radio button,
// button, group caption, picker, choice and combo box wide enough for its text, every
// report column wide enough for its title and its entries, nothing
// sticking out of its window, and no two controls run into each other that the template
// kept apart. The windows whose texts are set by their own code are opened as the program
// opens them; the others show their templates' own texts.
#include <gtest/gtest.h>
#include <wx/bmpcbox.h>
#include <wx/datectrl.h>
#include <wx/dcclient.h>
#include <wx/grid.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/statbox.h>
#include <wx/timectrl.h>
#include <wx/uiaction.h>
#include <wx/wx.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "comms/ui/port_status_bar.h"
#include "dialogs/forced_download.h"
#include "dialogs/ui/download_type_dlg.h"
#include "dialogs/ui/missing_data_report_dlg.h"
#include "dialogs/ui/sms_reprocess_dlg.h"
#include "dialogs/ui/stored_sms_dlg.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/ui/fit_to_text.h"
#include "shell/call_list.h"
#include "shell/main_frame.h"
#include "shell/ui/about_dlg.h"
#include "shell/ui/splash_dlg.h"
#include "shell/ui/logger_image_list.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// The template's own size in dialog units: the first "<size>w,hd</size>", which is its top
// object's (it comes before the controls).
wxSize TemplateSize(const std::string& path) {
  std::ifstream f(path);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t at = text.find("<size>");
  int w = 0, h = 0;
  if (at == std::string::npos || std::sscanf(text.c_str() + at, "<size>%d,%dd", &w, &h) != 2) return {};
  return {w, h};
}

std::string Name(wxWindow* w) {
  wxString label;
  if (auto* c = dynamic_cast<wxControl*>(w)) label = c->GetLabelText();
  return std::string(wxString(w->GetClassInfo()->GetClassName()).utf8_str()) + " " + std::to_string(w->GetId()) + " \"" +
         std::string(label.utf8_str()) + "\"";
}

std::string Rect(const wxRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// The least a control needs for its text: the text itself, with a check box's or radio
// button's mark (16 pixels) and a button's frame (8) beside it; a picker its own best size;
// a choice or combo box its widest entry (after a bitmap combo's picture) and its arrow (16).
int Needed(wxWindow* w) {
  if (dynamic_cast<wxDatePickerCtrlBase*>(w) || dynamic_cast<wxTimePickerCtrlBase*>(w)) return w->GetBestSize().x;
  if (auto* chooser = dynamic_cast<wxChoice*>(w)) {  // combo boxes are choices here
    int widest = 0;
    for (unsigned i = 0; i < chooser->GetCount(); ++i) widest = std::max(widest, w->GetTextExtent(chooser->GetString(i)).x);
    if (widest == 0) return 0;
    if (auto* pictured = dynamic_cast<wxBitmapComboBox*>(w)) widest += pictured->GetBitmapSize().x;
    return widest + 16;
  }
  auto* c = dynamic_cast<wxControl*>(w);
  if (!c || c->GetLabelText().empty()) return 0;
  const int text = w->GetTextExtent(c->GetLabelText()).x;
  if (dynamic_cast<wxStaticBox*>(w) || dynamic_cast<wxStaticText*>(w)) return text;
  if (dynamic_cast<wxButton*>(w)) return text + 8;
  if (dynamic_cast<wxCheckBox*>(w) || dynamic_cast<wxRadioButton*>(w)) return text + 16;
  return 0;
}

bool Composite(wxWindow* w) {
  return dynamic_cast<wxDatePickerCtrlBase*>(w) || dynamic_cast<wxTimePickerCtrlBase*>(w) ||
         dynamic_cast<wxListCtrl*>(w) || dynamic_cast<wxGrid*>(w) || dynamic_cast<wxControlWithItems*>(w) || dynamic_cast<wxTextCtrl*>(w);
}

// The checks over one container of the shown window; `before` holds the rectangles the
// template gave the container's children.
void CheckChildren(wxWindow* parent, const std::map<wxWindow*, wxRect>& before, const std::string& where) {
  const wxSize client = parent->GetClientSize();
  std::vector<wxWindow*> kids;
  for (wxWindow* w : parent->GetChildren())
    if (!w->IsTopLevel()) kids.push_back(w);
  for (wxWindow* w : kids) {
    const wxRect r = AskedRect(w);
    EXPECT_GE(r.width, Needed(w)) << where << ": " << Name(w) << " cuts its text";
    if (w->IsShown() && r.width > 0)
      EXPECT_LE(r.GetRight(), client.x + 1) << where << ": " << Name(w) << " sticks out of the window";
    if (auto* list = dynamic_cast<wxListCtrl*>(w); list && list->InReportView() && list->HasFlag(wxLC_NO_HEADER)) {
      if (list->GetColumnCount() == 1 && list->GetItemCount() > 0)
        EXPECT_GE(list->GetClientSize().x, list->GetColumnWidth(0)) << where << ": the entries of " << Name(w);
      for (long i = 0; list->GetColumnCount() == 1 && i < list->GetItemCount(); ++i)
        EXPECT_GE(list->GetColumnWidth(0), list->GetTextExtent(list->GetItemText(i)).x)
            << where << ": entry \"" << list->GetItemText(i) << "\" of " << Name(w);
    }
    if (auto* grid = dynamic_cast<wxGrid*>(w)) {
      wxClientDC dc(grid->GetGridColLabelWindow());
      dc.SetFont(grid->GetLabelFont());
      for (int c = 0; c < grid->GetNumberCols(); ++c)
        EXPECT_GE(grid->GetColSize(c), dc.GetTextExtent(grid->GetColLabelValue(c)).x)
            << where << ": grid column \"" << grid->GetColLabelValue(c) << "\"";
    }
    if (auto* list = dynamic_cast<wxListCtrl*>(w); list && list->InReportView() && !list->HasFlag(wxLC_NO_HEADER)) {
      for (int c = 0; c < list->GetColumnCount(); ++c) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(c, item);
        EXPECT_GE(list->GetColumnWidth(c), list->GetTextExtent(item.GetText()).x)
            << where << ": column " << c << " \"" << item.GetText() << "\" of " << Name(w);
        // Every entry whole beside its picture and, in the first column, its check box.
        for (long row = 0; row < list->GetItemCount(); ++row) {
          wxListItem cell;
          cell.SetId(row);
          cell.SetColumn(c);
          cell.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
          list->GetItem(cell);
          const int marks = (cell.GetImage() >= 0 ? 16 : 0) + (c == 0 && list->HasCheckBoxes() ? 16 : 0);
          EXPECT_GE(list->GetColumnWidth(c), list->GetTextExtent(cell.GetText()).x + marks)
              << where << ": entry \"" << cell.GetText() << "\" in column " << c << " of " << Name(w);
        }
      }
    }
    if (auto* book = dynamic_cast<wxNotebook*>(w))
      for (size_t p = 0; p < book->GetPageCount(); ++p) CheckChildren(book->GetPage(p), {}, where);
    else if (dynamic_cast<wxPanel*>(w) && !Composite(w))
      CheckChildren(w, {}, where);
  }
  // Controls the template kept apart stay apart (a group box holds what lies in it).
  for (size_t i = 0; i < kids.size(); ++i) {
    for (size_t j = i + 1; j < kids.size(); ++j) {
      wxWindow *a = kids[i], *b = kids[j];
      if (!a->IsShown() || !b->IsShown() || dynamic_cast<wxStaticBox*>(a) || dynamic_cast<wxStaticBox*>(b)) continue;
      const auto ba = before.find(a), bb = before.find(b);
      if (ba == before.end() || bb == before.end() || ba->second.Intersects(bb->second)) continue;
      EXPECT_FALSE(AskedRect(a).Intersects(AskedRect(b)))
          << where << ": " << Name(a) << " runs into " << Name(b) << " (" << Rect(AskedRect(a)) << " and "
          << Rect(AskedRect(b)) << ")";
    }
  }
}

class TemplateFitWindow : public test::ShellTest {
 protected:
  TemplateFitWindow() {
    for (const auto& e : fs::directory_iterator(DH_RUN_DIR))
      if (e.path().extension() == ".xrc") fs::copy_file(e.path(), fs::path(dir_.path()) / e.path().filename());
    fs::create_directories(config_->GetDataFolder());
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    fs::copy(fs::path(DH_RUN_DIR) / "icons", fs::path(dir_.path()) / "icons");
    images_ = std::make_unique<CLoggerImageList>(dir_.path());
    // An archive for the Reprocess window's list: a sender's whole number.
    fs::create_directories(fs::path(config_->GetDataFolder()) / "smsarchive");
    std::ofstream(fs::path(config_->GetDataFolder()) / "smsarchive" / "+447700900123.sms");
    call_.LoggerId = "A001";
    call_.LoggerName = "North reservoir";
    request_ = MakeDefaultRequest(call_, 1, 0, 1704844800);
  }
  ~TemplateFitWindow() override { SetTexts(nullptr); }

  // A template the program opens only inside another window, or whose texts are its own:
  // loaded into a plain dialog as it stands.
  std::unique_ptr<wxDialog> Plain(int number, bool panel) {
    auto d = std::make_unique<wxDialog>();
    if (panel) {
      d->Create(nullptr, wxID_ANY, "");
      EXPECT_TRUE(LoadDialogTemplate(number));
      wxPanel* p = wxXmlResource::Get()->LoadPanel(d.get(), wxString::Format("%d", number));
      EXPECT_NE(p, nullptr) << number;
      if (p) d->SetClientSize(p->GetSize());
      FitToTextWhenShown(d.get());  // as the window that holds the panel
    } else {
      EXPECT_TRUE(LoadDialogFromTemplate(d.get(), nullptr, number)) << number;
    }
    return d;
  }

  CLanguageText texts_;
  RunSettings run_;
  CCallList list_{config_->GetDataFolder(), &run_, nullptr};
  std::unique_ptr<CLoggerImageList> images_;
  CallEntry call_;
  ForcedDownloadRequest request_;
  SendSmsHost sendHost_;
  MissingDataReportHost reportHost_;
};

TEST_F(TemplateFitWindow, EveryTemplateShownWithItsTextsWhole) {
  using Open = std::function<std::unique_ptr<wxDialog>()>;
  // The windows named by the operators' reports, opened by their own code.
  const std::map<int, Open> opened = {
      {224, [&] { return std::make_unique<CUnprocessedSMSMessagesDlg>(nullptr, images_.get(), &list_, sendHost_,
                                                                      [](int, int) { return 1; }); }},
      {225, [&] { return std::make_unique<CSendSMSDlg>(nullptr, images_.get(), &list_, sendHost_); }},
      {229, [&] { return std::make_unique<CSelectDownloadTypeDlg>(nullptr, &request_, images_.get(), 0); }},
      {230, [&] { return std::make_unique<CSelectSmsDownloadTypeDlg>(nullptr, &request_, images_.get(), false, 0); }},
      {263, [&] { return std::make_unique<CReprocessSMSSelectDlg>(nullptr, images_.get(), &list_); }},
      {274, [&] { return std::make_unique<CSMSAlllMissingDataReportDlg>(nullptr, &list_, images_.get(), reportHost_); }},
      {279, [&] { return std::make_unique<CSMSAlllMissingDataReportConfirmDlg>(nullptr, 4); }},
      {292, [&] { return std::make_unique<CUnprocessedSMSExportTypeDlg>(nullptr); }},
      {1040, [&]() -> std::unique_ptr<wxDialog> { return MakeTechnicalSupport(nullptr); }},
  };
  const std::set<int> panels = {131, 135, 190, 255, 290};
  int checked = 0;
  for (const auto& e : fs::directory_iterator(DH_RUN_DIR)) {
    if (e.path().extension() != ".xrc") continue;
    const int number = std::stoi(e.path().stem().string());
    const std::string where = "template " + std::to_string(number);
    const auto open = opened.find(number);
    std::unique_ptr<wxDialog> d = open != opened.end() ? open->second() : Plain(number, panels.count(number) > 0);
    ASSERT_TRUE(d);
    std::map<wxWindow*, wxRect> before;
    for (wxWindow* w : d->GetChildren()) before[w] = AskedRect(w);
    d->Show();
    test::PumpEvents(5);
    if (open != opened.end()) EXPECT_FALSE(d->GetTitle().empty()) << where << " has no caption";
    const wxSize templ = d->ConvertDialogToPixels(TemplateSize(e.path().string()));
    EXPECT_GE(d->GetSize().x, templ.x) << where << " is narrower than its template";
    EXPECT_GE(d->GetSize().y, templ.y) << where << " is lower than its template";
    CheckChildren(d.get(), before, where);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    test::GrabClient(d.get()).SaveFile(std::string(DH_BINARY_DIR) + "/template_" + std::to_string(number) + ".png",
                                       wxBITMAP_TYPE_PNG);
    d->Hide();
    d.reset();
    test::PumpEvents(2);
    ++checked;
  }
  EXPECT_GE(checked, 27);
}

// The About box names itself in its caption.
TEST_F(TemplateFitWindow, AboutBoxHasACaption) {
  wxString caption;
  test::WorkModal<CSplashDlg> work({[&](CSplashDlg& d) {
    caption = d.GetTitle();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    test::GrabClient(&d).SaveFile(std::string(DH_BINARY_DIR) + "/about_box.png", wxBITMAP_TYPE_PNG);
    d.Close();  // the title bar's close: the box has no button of its own
  }});
  ShowAboutBox(nullptr, kRunNormal, dir_.path());
  EXPECT_EQ(work.shown, 1);
  EXPECT_TRUE(caption.StartsWith("About ")) << caption;
  EXPECT_GT(caption.size(), 6u);
}

}  // namespace
}  // namespace dh
