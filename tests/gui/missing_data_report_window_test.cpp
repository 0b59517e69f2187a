// The SMS missing-data report window: its grid, day cells, selections and requests.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/wx.h>
#include <wx/testing.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <cstring>
#include <map>

#include "dialogs/ui/missing_data_report_dlg.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/textformat.h"
#include "shell/call_list.h"
#include "shell/ui/logger_image_list.h"
#include "tests/gui/gui_util.h"
#include "tests/gui/print_to_pdf.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "wx assertion at " << file << ":" << line << " " << cond << " " << msg;
}
constexpr int64_t kDay = 86400;

GapNode Gap(int64_t start, int64_t end, int32_t interval) {
  GapNode g;
  g.start = start;
  g.end = end;
  g.interval = interval;
  return g;
}

class ConfirmWith : public wxModalExpectation {
 public:
  ConfirmWith(int answer, bool waitUntil) : answer_(answer), wait_(waitUntil) {}
  int Invoke(wxDialog* dialog) const override {
    auto* confirm = dynamic_cast<CSMSAlllMissingDataReportConfirmDlg*>(dialog);
    EXPECT_NE(confirm, nullptr);
    if (!confirm || answer_ != 1) return 2;
    wxCommandEvent radio(wxEVT_RADIOBUTTON, wait_ ? 1125 : 1124);
    (wait_ ? confirm->waitUntil : confirm->atOnce)->SetValue(true);
    (wait_ ? confirm->waitUntil : confirm->atOnce)->GetEventHandler()->ProcessEvent(radio);
    confirm->Accept();
    return 1;
  }

 protected:
  wxString GetDefaultDescription() const override { return "the request confirmation"; }

 private:
  int answer_;
  bool wait_;
};

class MissingDataReportWindow : public test::ShellTest {
 protected:
  MissingDataReportWindow() {
    oldAssert_ = wxSetAssertHandler(FailOnAssert);
    oldLog_ = wxLog::SetActiveTarget(&log_);
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    fs::copy(fs::path(DH_RUN_DIR) / "icons", fs::path(dir_.path()) / "icons");
    images_ = std::make_unique<CLoggerImageList>(dir_.path());
    ctx_.utc = today_ + 10 * 3600;
    list_.SetOwnId("0123");
    host_.getRight = [this](int, int) { return rights_; };
  }
  ~MissingDataReportWindow() override {
    SetTexts(nullptr);
    wxLog::SetActiveTarget(oldLog_);
    wxSetAssertHandler(oldAssert_);
  }

  std::unique_ptr<CSMSAlllMissingDataReportDlg> Open() {
    auto dlg = std::make_unique<CSMSAlllMissingDataReportDlg>(nullptr, &list_, images_.get(), host_);
    dlg->Show();
    test::PumpEvents(3);
    return dlg;
  }
  // Two loggers as a scan would give them: one missing the last evening, one complete.
  void Load(CSMSAlllMissingDataReportDlg& dlg) {
    LoggerCoverage gappy;
    gappy.entry.LoggerId = "1234001";
    gappy.entry.LoggerName = "North";
    gappy.entry.SmsNumber = "07700900001";
    gappy.entry.DataType = 8;
    gappy.start = today_ - 40 * kDay;
    gappy.sampleCount = 40 * 96;
    gappy.interval = 900;
    gappy.loggerNumber = 3;
    gappy.mapGaps = {Gap(today_ - kDay + 6 * 3600, today_ - kDay + 12 * 3600 - 900, 900)};
    gappy.readGaps = {Gap(today_ - kDay + 18 * 3600, today_ - 900, 900)};
    LoggerCoverage whole = gappy;
    whole.entry.LoggerId = "1234002";
    whole.mapGaps.clear();
    whole.readGaps.clear();
    dlg.Coverage() = {gappy, whole};
    dlg.Model().SetCoverage(&dlg.Coverage());
    dlg.Fill();
    dlg.ApplySelections();
  }

  const int64_t today_ = 1700000000 / kDay * kDay;
  wxAssertHandler_t oldAssert_ = nullptr;
  wxLogStderr log_;
  wxLog* oldLog_ = nullptr;
  CLanguageText texts_;
  RunSettings run_;
  CCallList list_{config_->GetDataFolder(), &run_, nullptr};
  std::unique_ptr<CLoggerImageList> images_;
  MissingDataReportHost host_;
  int rights_ = 1;
};

TEST_F(MissingDataReportWindow, GridShowsRowsAndDayBars) {
  auto dlg = Open();
  Load(*dlg);
  CSMSReportGridCtrl* grid = dlg->Grid();
  ASSERT_EQ(grid->GetNumberRows(), 2);
  ASSERT_EQ(grid->GetNumberCols(), 35);
  EXPECT_EQ(grid->GetCellValue(0, 1), "1234001");
  EXPECT_EQ(grid->GetColLabelValue(34), "14");
  EXPECT_EQ(grid->GetCellValue(0, 33), "6");  // yesterday: 6 hours missing
  EXPECT_EQ(dlg->Model().Record(1)->includeMark, 1);
  EXPECT_EQ(dlg->Model().Record(2)->includeMark, 0);

  // Yesterday's cell drawn alone: data in green, map-only in blue, missing in red, each
  // bright at the top and darker toward the bottom.
  wxBitmap bmp(96, 20);
  {
    wxMemoryDC dc(bmp);
    wxGridCellAttr* attr = grid->GetTable()->GetAttr(0, 33, wxGridCellAttr::Any);
    wxGridCellRenderer* renderer = attr->GetRenderer(grid, 0, 33);
    renderer->Draw(*grid, *attr, dc, wxRect(0, 0, 96, 20), 0, 33, false);
    renderer->DecRef();
    attr->DecRef();
  }
  const wxImage img = bmp.ConvertToImage();
  auto pixel = [&](int hour, int y) { return wxColour(img.GetRed(hour * 4, y), img.GetGreen(hour * 4, y), img.GetBlue(hour * 4, y)); };
  EXPECT_EQ(pixel(3, 0), wxColour(0, 255, 0));
  EXPECT_EQ(pixel(9, 0), wxColour(0, 0, 255));
  EXPECT_EQ(pixel(21, 0), wxColour(255, 0, 0));
  EXPECT_EQ(pixel(21, 19).Red(), GradientLevel(19, 20));  // toward 128 at the bottom
  EXPECT_LT(pixel(21, 19).Red(), 150);
  img.SaveFile(std::string(DH_BINARY_DIR) + "/missing_data_day_cell.png", wxBITMAP_TYPE_PNG);
  test::PumpEvents(5);
  test::GrabClient(dlg.get()).SaveFile(std::string(DH_BINARY_DIR) + "/missing_data_report.png",
                                       wxBITMAP_TYPE_PNG);
  // The same cell on the live grid, as the screen shows it (the window wide enough for
  // every column, at the left of the screen).
  dlg->SetSize(0, 0, 1280, 700);
  test::PumpEvents(5);
  // The main grid window shows the columns after the frozen ones, unscrolled here.
  wxRect cell = grid->CellToRect(0, 33);
  cell.x -= grid->CellToRect(0, grid->GetNumberFrozenCols()).x;
  const wxImage shown = test::GrabClient(grid->GetGridWindow());
  ASSERT_TRUE(wxRect(shown.GetSize()).Contains(cell)) << cell.x << "," << cell.y << " " << cell.width << "x" << cell.height << " in " << shown.GetWidth() << "x" << shown.GetHeight();
  auto live = [&](int hour, int y) {
    const int x = cell.x + (2 * hour + 1) * cell.width / 48;  // the middle of the hour
    return wxColour(shown.GetRed(x, y), shown.GetGreen(x, y), shown.GetBlue(x, y));
  };
  const int top = cell.y, bottom = cell.y + cell.height - 3;
  EXPECT_EQ(live(3, top).GetAsString(wxC2S_CSS_SYNTAX).ToStdString(), "rgb(0, 255, 0)");
  EXPECT_EQ(live(9, top).GetAsString(wxC2S_CSS_SYNTAX).ToStdString(), "rgb(0, 0, 255)");
  EXPECT_EQ(live(21, top).GetAsString(wxC2S_CSS_SYNTAX).ToStdString(), "rgb(255, 0, 0)");
  EXPECT_GT(live(21, bottom).Red(), 110);  // darker toward the bottom, about half
  EXPECT_LT(live(21, bottom).Red(), 170);
  shown.SaveFile(std::string(DH_BINARY_DIR) + "/missing_data_grid_window.png", wxBITMAP_TYPE_PNG);

  // A click on a fixed cell unticks the row; its echo within a second is ignored, a click
  // after it ticks the row again.
  wxUIActionSimulator sim;
  dlg->Raise();
  test::PumpEvents(5);
  LastToggle() = {};
  const wxRect fixed = grid->CellToRect(0, 1);
  auto clickFixedCell = [&] {
    test::ClickOn(sim, grid->GetFrozenColGridWindow(), wxPoint(fixed.x + fixed.width / 2, fixed.y + fixed.height / 2));
  };
  clickFixedCell();
  EXPECT_EQ(dlg->Model().Record(1)->includeMark, 0);
  clickFixedCell();
  EXPECT_EQ(dlg->Model().Record(1)->includeMark, 0);
  ctx_.Advance(2);
  clickFixedCell();
  EXPECT_EQ(dlg->Model().Record(1)->includeMark, 1);
  // Header clicks on the identity's column sort by it, descending then ascending.
  const wxPoint idLabel(grid->GetColSize(0) + grid->GetColSize(1) / 2, grid->GetColLabelSize() / 2);
  test::ClickAt(sim, grid->ClientToScreen(idLabel));
  EXPECT_EQ(grid->GetCellValue(0, 1), "1234002");
  test::ClickAt(sim, grid->ClientToScreen(idLabel));
  EXPECT_EQ(grid->GetCellValue(0, 1), "1234001");
  test::GrabClient(dlg.get()).SaveFile(std::string(DH_BINARY_DIR) + "/missing_data_report_worked.png",
                                       wxBITMAP_TYPE_PNG);
}

TEST_F(MissingDataReportWindow, DaysEditAndSelections) {
  auto dlg = Open();
  Load(*dlg);
  auto* days = dynamic_cast<wxTextCtrl*>(dlg->Control(1108));
  ASSERT_NE(days, nullptr);
  // Typed over by the operator.
  wxUIActionSimulator sim;
  dlg->Raise();
  test::PumpEvents(5);
  wxTEST_DIALOG(test::TypeInto(sim, days, "0"), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("days out of range"));
  EXPECT_EQ(days->GetValue(), "30");  // the last good value, shown again without a second box
  EXPECT_EQ(dlg->Grid()->GetNumberCols(), 35);
  test::TypeInto(sim, days, "5");
  EXPECT_EQ(days->GetValue(), "5");
  EXPECT_EQ(dlg->Grid()->GetNumberCols(), 10);
  EXPECT_EQ(dlg->Model().Record(1)->includeMark, 1);

  // The second rule marks none.
  auto* rule = dynamic_cast<wxChoice*>(dlg->Control(1166));
  rule->SetSelection(1);
  dlg->ApplySelections();
  EXPECT_EQ(dlg->Model().Record(1)->includeMark, 0);
}

// The headers are laid out again when the operator changes the days (30 to 7): each shows
// whole in its column, with room between neighbours, "Days Missing" and the day numbers
// alike.
TEST_F(MissingDataReportWindow, HeadersLaidOutAgainWhenTheDaysChange) {
  for (const bool fromTemplate : {false, true}) {
    SCOPED_TRACE(fromTemplate ? "template" : "by hand");
    if (fromTemplate)
      for (const char* t : {"274.xrc", "279.xrc"}) fs::copy_file(fs::path(DH_RUN_DIR) / t, fs::path(dir_.path()) / t);
    auto dlg = Open();
    Load(*dlg);
    auto* days = dynamic_cast<wxTextCtrl*>(dlg->Control(1108));
    ASSERT_NE(days, nullptr);
    wxUIActionSimulator sim;
    dlg->Raise();
    test::PumpEvents(5);
    CSMSReportGridCtrl* grid = dlg->Grid();
    for (const char* typed : {"30", "7"}) {
      SCOPED_TRACE(typed);
      test::TypeInto(sim, days, typed);
      test::PumpEvents(5);
      ASSERT_EQ(grid->GetNumberCols(), std::atoi(typed) + kGridInfoColumns);
      const wxFont font = grid->GetLabelFont();
      for (int c = 0; c < grid->GetNumberCols(); ++c) {
        const wxString label = grid->GetColLabelValue(c);
        int w = 0;
        grid->GetTextExtent(label, &w, nullptr, nullptr, nullptr, &font);
        EXPECT_GE(grid->GetColSize(c), w + 4) << "\"" << label << "\" cut in column " << c;
      }
    }
    test::GrabClient(dlg.get()).SaveFile(std::string(DH_BINARY_DIR) + "/missing_data_report_7_days_" +
                                             (fromTemplate ? "template" : "by_hand") + ".png",
                                         wxBITMAP_TYPE_PNG);
  }
}

TEST_F(MissingDataReportWindow, RequestsAreConfirmedThenQueued) {
  CallEntry e;
  InitEntry(e);
  auto dlg = Open();
  Load(*dlg);
  // Cancel in the confirmation queues nothing and keeps the report open.
  wxTEST_DIALOG(EXPECT_FALSE(dlg->Request([&](int count, int64_t* t) {
                  CSMSAlllMissingDataReportConfirmDlg confirm(dlg.get(), count);
                  if (confirm.ShowModal() != 1) return 0;
                  *t = confirm.ResultTime();
                  return 1;
                })),
                ConfirmWith(2, false));
  EXPECT_TRUE(list_.ActiveJobs().empty());
  // Immediate: the time OK is pressed.
  wxTEST_DIALOG(EXPECT_TRUE(dlg->Request([&](int count, int64_t* t) {
                  CSMSAlllMissingDataReportConfirmDlg confirm(dlg.get(), count);
                  if (confirm.ShowModal() != 1) return 0;
                  *t = confirm.ResultTime();
                  return 1;
                })),
                ConfirmWith(1, false));
  ASSERT_EQ(list_.ActiveJobs().size(), 1u);  // one range request for yesterday evening
  EXPECT_EQ(list_.ActiveJobs()[0]->SmsNumber, "07700900001");
  EXPECT_EQ(list_.ActiveJobs()[0]->DueTime, ctx_.utc);

  // Nothing marked: a warning, nothing asked.
  dlg->Model().Record(1)->includeMark = 0;
  wxTEST_DIALOG(EXPECT_FALSE(dlg->Request([](int, int64_t*) { return 1; })),
                wxExpectModal<wxMessageDialog>(wxID_OK).Describe("nothing to request"));
}

TEST_F(MissingDataReportWindow, ExportAndRights) {
  auto dlg = Open();
  Load(*dlg);
  fs::create_directory(Path("out"));
  const fs::path before = fs::current_path();
  ASSERT_TRUE(dlg->Export(Path("out/report.txt")));
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_TRUE(fs::exists(Path("out/report.txt")));
  dlg->Fill();  // the missing runs now go beside the export
  EXPECT_TRUE(fs::exists(Path("out/export_report.txt")));
  wxTEST_DIALOG(EXPECT_FALSE(dlg->Export(Path("none/report.txt"))),
                wxExpectModal<wxMessageDialog>(wxID_OK).Describe("cannot write"));

  rights_ = 0;
  auto limited = Open();
  EXPECT_FALSE(limited->Control(1)->IsEnabled());
}

// From its template the window keeps its controls in place as it is resized: the grid
// stretches, the buttons on the right follow the corner, the selection controls the bottom,
// and the days edit stays where it is.
TEST_F(MissingDataReportWindow, TemplateAnchorsFollowResize) {
  for (const char* t : {"274.xrc", "279.xrc"}) fs::copy_file(fs::path(DH_RUN_DIR) / t, fs::path(dir_.path()) / t);
  auto dlg = Open();
  ASSERT_TRUE(dlg->FromTemplate());
  EXPECT_FALSE(dlg->GetIcons().IsEmpty());  // the report's own icon
  EXPECT_FALSE(dlg->Control(1148)->IsShown());  // the grid's placeholder
  EXPECT_EQ(dlg->Grid()->GetId(), 257);
  EXPECT_EQ(ToStoredText(dlg->Control(1049)->GetLabel()), Txt(517));
  const wxSize first = dlg->GetSize();
  std::map<int, wxRect> before;
  for (int id : {257, 1, 2, 1049, 1041, 1169, 1171, 1153, 1166, 1167, 1108, 1164})
    before[id] = dlg->FindWindow(id)->GetRect();
  dlg->SetSize(first.x + 120, first.y + 80);
  test::PumpEvents(5);
  auto moved = [](wxRect r, int dx, int dy, int dw, int dh) { return wxRect(r.x + dx, r.y + dy, r.width + dw, r.height + dh); };
  EXPECT_EQ(dlg->FindWindow(257)->GetRect(), moved(before[257], 0, 0, 120, 80));
  for (int id : {1, 2, 1049, 1041}) EXPECT_EQ(dlg->FindWindow(id)->GetRect(), moved(before[id], 120, 80, 0, 0)) << id;
  for (int id : {1169, 1171, 1153, 1166, 1167})
    EXPECT_EQ(dlg->FindWindow(id)->GetRect(), moved(before[id], 0, 80, 0, 0)) << id;
  EXPECT_EQ(dlg->FindWindow(1108)->GetRect(), before[1108]);
  EXPECT_EQ(dlg->FindWindow(1164)->GetRect(), moved(before[1164], 0, 0, 120, 0));
  test::GrabClient(dlg.get()).SaveFile(std::string(DH_BINARY_DIR) + "/missing_data_report_large.png",
                                       wxBITMAP_TYPE_PNG);
  dlg->SetSize(first);
  test::PumpEvents(5);
  for (const auto& [id, rect] : before) EXPECT_EQ(dlg->FindWindow(id)->GetRect(), rect) << id;

  CSMSAlllMissingDataReportConfirmDlg confirm(dlg.get(), 4);
  EXPECT_EQ(confirm.FindWindow(1173)->GetLabel(), FromStoredText(FormatText(Txt(1116), 4)));
  EXPECT_EQ(confirm.FindWindow(1173)->GetParent(), &confirm);  // the template's, not a hand-built one
}

// Opened as the menu opens it, at its own size, over the loggers of the call list, from its
// template and built by hand: the grid lies inside the window and scrolls there, and the
// logger's mark, identity and name stay at the left while the days scroll under them to the
// last one.
TEST_F(MissingDataReportWindow, FixedColumnsStayWhileTheDaysScroll) {
  for (const char* id : {"1234001", "1234002", "1234003"}) {
    CallEntry e;
    InitEntry(e);
    e.LoggerId = id;
    e.LoggerName = std::string("Reservoir ") + id;
    e.SmsNumber = "07700900001";
    list_.AppendEntry(e);
  }
  struct Case {
    const char* name;
    bool fromTemplate;
  };
  for (const Case& c : {Case{"by_hand", false}, Case{"template", true}}) {
    SCOPED_TRACE(c.name);
    if (c.fromTemplate)
      for (const char* t : {"274.xrc", "279.xrc"}) fs::copy_file(fs::path(DH_RUN_DIR) / t, fs::path(dir_.path()) / t);
    auto dlg = Open();
    ASSERT_EQ(dlg->FromTemplate(), c.fromTemplate);
    dlg->Raise();
    test::PumpEvents(5);
    CSMSReportGridCtrl* grid = dlg->Grid();
    ASSERT_EQ(grid->GetNumberRows(), 3);
    EXPECT_EQ(grid->GetNumberFrozenCols(), 3);

    // The grid fits the window; its days do not fit the grid.
    const wxRect area(dlg->GetClientSize());
    EXPECT_TRUE(area.Contains(grid->GetRect())) << "grid at " << grid->GetRect().x << "," << grid->GetRect().y << " "
                                                << grid->GetSize().x << "x" << grid->GetSize().y << " in "
                                                << area.width << "x" << area.height;
    const int last = grid->GetNumberCols() - 1;
    EXPECT_FALSE(grid->IsVisible(0, last, true));
    wxWindow* fixed = grid->GetFrozenColGridWindow();
    ASSERT_NE(fixed, nullptr);
    int fixedWidth = 0;
    for (int col = 0; col < 3; ++col) fixedWidth += grid->GetColSize(col);
    wxWindow* days = grid->GetGridWindow();

    // What the fixed columns show of the loggers' rows.
    int rowsHeight = 0;
    for (int row = 0; row < grid->GetNumberRows(); ++row) rowsHeight += grid->GetRowSize(row);
    const wxRect fixedOnDialog(dlg->ScreenToClient(fixed->GetScreenPosition()), wxSize(fixedWidth, rowsHeight));
    const wxImage before = test::GrabClient(dlg.get()).GetSubImage(fixedOnDialog);

    // The operator clicks a day of the first logger and presses End.
    wxUIActionSimulator sim;
    test::ClickOn(sim, days, wxPoint(days->GetClientSize().x / 2, grid->GetRowSize(0) / 2));
    ASSERT_EQ(grid->GetGridCursorRow(), 0);
    ASSERT_GE(grid->GetGridCursorCol(), 5);
    test::PressKey(sim, days, WXK_END);
    test::PumpEvents(5);
    EXPECT_EQ(grid->GetGridCursorCol(), last);
    EXPECT_TRUE(grid->IsVisible(0, last, true)) << "the last day is out of sight";
    int scrolledX = 0;
    grid->GetViewStart(&scrolledX, nullptr);
    EXPECT_GT(scrolledX, 0);

    // The fixed columns' window is on the screen at the grid's left, as wide as its three
    // columns, with the days beside it, and shows what it showed before the scroll.
    EXPECT_TRUE(fixed->IsShownOnScreen());
    EXPECT_TRUE(gtk_widget_get_mapped(fixed->m_widget));
    EXPECT_EQ(fixed->GetSize().x, fixedWidth);
    EXPECT_EQ(fixed->GetScreenPosition().x, grid->ClientToScreen(wxPoint(grid->GetRowLabelSize(), 0)).x);
    EXPECT_EQ(days->GetScreenPosition().x, fixed->GetScreenPosition().x + fixedWidth);
    const wxImage after = test::GrabClient(dlg.get()).GetSubImage(fixedOnDialog);
    EXPECT_TRUE(memcmp(before.GetData(), after.GetData(), size_t(before.GetWidth()) * before.GetHeight() * 3) == 0)
        << "the fixed columns changed on the screen as the days scrolled";
    test::GrabClient(dlg.get()).SaveFile(std::string(DH_BINARY_DIR) + "/missing_data_report_scrolled_" + c.name + ".png",
                                         wxBITMAP_TYPE_PNG);
    if (HasFailure()) {
      before.SaveFile(std::string(DH_BINARY_DIR) + "/missing_data_fixed_before_" + c.name + ".png", wxBITMAP_TYPE_PNG);
      after.SaveFile(std::string(DH_BINARY_DIR) + "/missing_data_fixed_after_" + c.name + ".png", wxBITMAP_TYPE_PNG);
    }
  }
}

// The grid printed: every logger once, over as many pages as the printout says, each page
// headed by the day labels.
TEST_F(MissingDataReportWindow, PrintsTheGridToPdf) {
  auto dlg = Open();
  Load(*dlg);
  std::vector<LoggerCoverage> many;
  for (int i = 0; i < 90; ++i) {
    LoggerCoverage c = dlg->Coverage()[size_t(i % 2)];
    c.entry.LoggerId = StrPrintf("77%05d", i);
    many.push_back(c);
  }
  dlg->Coverage() = many;
  dlg->Model().SetCoverage(&dlg->Coverage());
  dlg->Fill();
  ASSERT_EQ(dlg->Grid()->GetNumberRows(), 90);

  const std::string pdf = Path("report.pdf");
  CSMSReportPrintout printout(dlg->Grid());
  std::string error;
  ASSERT_TRUE(test::PrintToPdf(printout, pdf, &error)) << error;
  int minPage = 0, maxPage = 0, from = 0, to = 0;
  printout.GetPageInfo(&minPage, &maxPage, &from, &to);
  ASSERT_GE(maxPage, 2);
  fs::copy_file(pdf, fs::path(DH_BINARY_DIR) / "missing_data_report.pdf", fs::copy_options::overwrite_existing);
  const std::string text = test::RunCommand("pdftotext -layout " + pdf + " -");
  std::vector<std::string> pages;
  size_t start = 0;
  for (size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1) pages.push_back(text.substr(start, ff - start));
  ASSERT_EQ(int(pages.size()), maxPage) << text;
  for (const std::string& page : pages) {
    EXPECT_NE(page.find("N1"), std::string::npos);  // 1 November among the day labels
    EXPECT_NE(page.find(" 14"), std::string::npos);
  }
  for (int i = 0; i < 90; ++i) {
    const std::string id = StrPrintf("77%05d", i);
    size_t count = 0;
    for (size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << id;
  }
}

}  // namespace
}  // namespace dh
