// Printing the list windows through the main window: its preview hides the port panels
// and the list windows and brings back what it hid, prints the rows of the window that
// asked, and the preview's printout puts every row of the error list on paper.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "archive/text_printer.h"
#include "comms/ui/port_status_bar.h"
#include "dialogs/ui/call_list_dlg.h"
#include "dialogs/ui/error_table_dlg.h"
#include "dialogs/ui/list_print.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/bytes.h"
#include "platform/textformat.h"
#include "shell/error_file.h"
#include "shell/ui/main_frame_window.h"
#include "tests/gui/gui_util.h"
#include "tests/gui/print_to_pdf.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "wx assertion at " << file << ":" << line << " " << cond << " " << msg;
}

std::string NoBlanks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

void PressPreview(CCallListDlg* calls) {
  wxWindow* button = calls->Control(1002);
  wxCommandEvent press(wxEVT_BUTTON, button->GetId());
  press.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(press);
}

class ListPrintWindow : public test::ShellTest {
 protected:
  static constexpr int kRows = 60;

  ListPrintWindow() {
    oldAssert_ = wxSetAssertHandler(FailOnAssert);
    oldLog_ = wxLog::SetActiveTarget(&log_);
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    for (const char* t : {"134.xrc", "135.xrc", "136.xrc", "189.xrc", "190.xrc", "193.xrc"})
      if (fs::exists(fs::path(DH_RUN_DIR) / t)) fs::copy_file(fs::path(DH_RUN_DIR) / t, fs::path(dir_.path()) / t);
    fs::copy(fs::path(DH_RUN_DIR) / "icons", fs::path(dir_.path()) / "icons");
    Record().SetU8(cfg::kDateOrder, 0);
    Record().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, Folder());
    Record().SetText(cfg::kSiteIdentity, 20, "North");
    fs::create_directories(Folder());
    // Two ports: two panels and the scroll bar between them.
    for (int slot : {2, 4}) {
      Record().SetU8(cfg::kPortTable + 3 * size_t(slot), 1);
      Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 1, 4);
      Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 2, 14);
    }
    // Sixty errors over several categories and texts, each logger once.
    const int codes[] = {3, 10, 57, 58, 89, 52, 70, 61, 16, 87};
    std::ofstream out(Folder() + "/AUTONorth.ERR", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < kRows; ++i) {
      ErrorRecord b{};
      b[errrec::kCurrent] = i % 3 == 0 ? 0 : 1;
      PutI16(b.data() + errrec::kPortSlot, 2);
      PutI32(b.data() + errrec::kBaudRate, 9600);
      const std::string id = StrPrintf("B%06d", 100 + i);
      std::memcpy(b.data() + errrec::kIdentity, id.data(), 7);
      PutI32(b.data() + errrec::kLastCallTime, 1700000000 + 600 * i);
      PutI16(b.data() + errrec::kCode, int16_t(codes[i % 10]));
      PutI16(b.data() + errrec::kUnitId, int16_t(0x8000));
      out.write(reinterpret_cast<const char*>(b.data()), b.size());
    }
  }
  ~ListPrintWindow() override {
    if (frame_) {
      frame_->Destroy();
      test::PumpEvents(3);
    }
    SetTexts(nullptr);
    wxSetAssertHandler(oldAssert_);
    wxLog::SetActiveTarget(oldLog_);
  }
  std::string Folder() const { return dir_ / "data"; }

  // The main window with both list windows open and the first panel scrolled out of view.
  void OpenFrame() {
    frame_ = new CMainFrameWindow(Path("dialhome"), nullptr, nullptr);
    frame_->Show();
    test::PumpEvents(3);
    ASSERT_EQ(frame_->Panels().size(), 2u);
    ASSERT_NE(frame_->PanelScrollBar(), nullptr);
    frame_->ShowPanelsFrom(1);
    frame_->OpenErrorTable();
    frame_->OpenCallList();
    test::PumpEvents(3);
    ASSERT_NE(frame_->ErrorTableWindow(), nullptr);
    ASSERT_NE(frame_->CallListWindow(), nullptr);
    ASSERT_EQ(frame_->ErrorTableWindow()->Table().Page(0).Size(), size_t(kRows));
  }
  void ClosePreview() {
    ASSERT_NE(frame_->PreviewWindow(), nullptr);
    frame_->PreviewWindow()->Close();
    test::PumpEvents(5);
  }

  wxAssertHandler_t oldAssert_ = nullptr;
  wxLogStderr log_;
  wxLog* oldLog_ = nullptr;
  CLanguageText texts_;
  CMainFrameWindow* frame_ = nullptr;
};

TEST_F(ListPrintWindow, PreviewHidesPanelsAndListsPrintsTheAskingWindowAndRestores) {
  OpenFrame();
  CErrorTableDlg* errors = frame_->ErrorTableWindow();
  CCallListDlg* calls = frame_->CallListWindow();
  // The windows' own counts on one surface: the long error list takes several pages, the
  // empty call list one.
  errors->PreparePrint(3, 0);
  calls->PreparePrint();
  RecordingSurface a4;
  const int errorPages = errors->Print(&a4, kPrintMeasure, 0);
  const int callPages = calls->Print(&a4, kPrintMeasure, 0);
  ASSERT_GE(errorPages, 2);
  ASSERT_EQ(callPages, 1);

  struct Case {
    const char* name;
    bool errorTableShown;  // before the preview
    bool fromErrorTable;
    int pages;
  };
  const Case cases[] = {
      {"error table asks, both shown", true, true, errorPages},
      // The error table exists but was closed: the call list's rows print, and the
      // error table stays closed afterwards.
      {"call list asks, error table closed", false, false, callPages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors->Show(c.errorTableShown);
    calls->Show();
    test::PumpEvents(2);
    if (c.fromErrorTable) {
      errors->PrintErrors(3, 0, true);
    } else {
      PressPreview(calls);
    }
    test::PumpEvents(3);
    ASSERT_TRUE(frame_->PreviewOpen());
    ASSERT_NE(frame_->PreviewWindow(), nullptr);
    EXPECT_TRUE(frame_->PreviewWindow()->IsShown());
    if (c.fromErrorTable) {
      frame_->PreviewWindow()->SetClientSize(700, 800);
      test::PumpEvents(5);
      test::GrabClient(frame_->PreviewWindow()).SaveFile(std::string(DH_BINARY_DIR) + "/list_preview.png",
                                                         wxBITMAP_TYPE_PNG);
    }
    for (CPortStatusBar* p : frame_->Panels()) EXPECT_FALSE(p->IsShown());
    EXPECT_FALSE(frame_->PanelScrollBar()->IsShown());
    EXPECT_FALSE(errors->IsShown());
    EXPECT_FALSE(calls->IsShown());

    // The frame counts and prints the asking window's rows, whichever else exists.
    RecordingSurface counted;
    EXPECT_EQ(frame_->GetPageCount(&counted), c.pages);
    // The screen's fonts lay out a little differently, but the long list still takes more
    // than one page and the short one a single page.
    const int previewPages = frame_->PreviewWindow()->Preview()->GetMaxPage();
    if (c.fromErrorTable) EXPECT_GE(previewPages, 2);
    else EXPECT_EQ(previewPages, 1);
    RecordingSurface page1;
    frame_->PrintPage(&page1, 1);
    const std::string drawn = [&] {
      std::string s;
      for (const std::string& t : page1.Texts()) s += t + "\n";
      return s;
    }();
    EXPECT_EQ(drawn.find("B0001") != std::string::npos, c.fromErrorTable) << drawn;

    ClosePreview();
    EXPECT_FALSE(frame_->PreviewOpen());
    EXPECT_FALSE(frame_->Panels()[0]->IsShown()) << "scrolled out of view before";
    EXPECT_TRUE(frame_->Panels()[1]->IsShown());
    EXPECT_TRUE(frame_->PanelScrollBar()->IsShown());
    EXPECT_TRUE(calls->IsShown());
    EXPECT_EQ(errors->IsShown(), c.errorTableShown);
  }
}

TEST_F(ListPrintWindow, WindowGoneDuringThePreviewPrintsNothing) {
  OpenFrame();
  // The error table has rows ready to print from before.
  frame_->ErrorTableWindow()->PreparePrint(3, 0);
  PressPreview(frame_->CallListWindow());
  test::PumpEvents(3);
  ASSERT_TRUE(frame_->PreviewOpen());
  // The list windows close meanwhile (as before a configuration change): the error table,
  // which had rows ready, does not stand in for the Call List, and closing the preview
  // brings back only what is still there.
  frame_->CloseModelessWindows();
  test::PumpEvents(3);
  ASSERT_EQ(frame_->CallListWindow(), nullptr);
  ASSERT_EQ(frame_->ErrorTableWindow(), nullptr);
  RecordingSurface counted;
  EXPECT_EQ(frame_->GetPageCount(&counted), 0);
  RecordingSurface page;
  frame_->PrintPage(&page, 1);
  EXPECT_TRUE(page.Texts().empty());
  ClosePreview();
  EXPECT_TRUE(frame_->Panels()[1]->IsShown());
}

TEST_F(ListPrintWindow, ErrorListPrintsEveryRowOnTheCountedPages) {
  OpenFrame();
  CErrorTableDlg* errors = frame_->ErrorTableWindow();
  errors->PrintErrors(3, 0, true);
  test::PumpEvents(3);
  ASSERT_NE(frame_->PreviewWindow(), nullptr);
  wxPrintPreview* preview = frame_->PreviewWindow()->Preview();
  const int counted = preview->GetMaxPage();
  ASSERT_GE(counted, 2);

  // The preview's own printout, as its print button would print it.
  const std::string pdf = dir_ / "errors.pdf";
  std::string error;
  ASSERT_TRUE(test::PrintToPdf(*preview->GetPrintoutForPrinting(), pdf, &error)) << error;
  const std::string info = test::RunCommand("pdfinfo " + pdf);
  const size_t pagesAt = info.find("Pages:");
  ASSERT_NE(pagesAt, std::string::npos) << info;
  EXPECT_EQ(std::atoi(info.c_str() + pagesAt + 6), counted) << info;

  // Every row once, on one page, in the order of the pages; each page has rows.
  const std::vector<ErrorPrintRow>& rows = errors->Table().PrintRows();
  ASSERT_EQ(rows.size(), size_t(kRows));
  std::map<std::string, int> pageOf;
  std::string all;
  for (int page = 1; page <= counted; ++page) {
    const std::string text =
        test::RunCommand(StrPrintf("pdftotext -layout -f %d -l %d %s -", page, page, pdf.c_str()));
    all += NoBlanks(text);
    int onPage = 0;
    for (const ErrorPrintRow& r : rows) {
      const std::string& id = r.cells[0];
      const size_t at = text.find(id);
      if (at == std::string::npos) continue;
      ++onPage;
      EXPECT_EQ(pageOf.count(id), 0u) << id << " printed twice";
      pageOf[id] = page;
      EXPECT_EQ(text.find(id, at + 1), std::string::npos) << id << " twice on page " << page;
    }
    EXPECT_GT(onPage, 0) << "page " << page;
  }
  int lastPage = 1;
  for (const ErrorPrintRow& r : rows) {
    SCOPED_TRACE(r.cells[0]);
    ASSERT_EQ(pageOf.count(r.cells[0]), 1u);
    EXPECT_GE(pageOf[r.cells[0]], lastPage);
    lastPage = pageOf[r.cells[0]];
    // The row's texts: the time cell and the error text, which may run onto a third line.
    EXPECT_NE(all.find(NoBlanks(r.cells[1])), std::string::npos);
    EXPECT_NE(all.find(NoBlanks(r.cells[0] + r.cells[1])), std::string::npos);
    EXPECT_NE(all.find(NoBlanks(r.error)), std::string::npos) << r.error;
  }
  EXPECT_EQ(lastPage, counted);
  ClosePreview();
}

}  // namespace
}  // namespace dh
