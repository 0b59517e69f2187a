// The help panel beside a window: contents, search, highlight, dragging and expanding.
#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <filesystem>

#include "dialogs/ui/help_bar.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// A wx assertion becomes a non-fatal test failure, so the test runs on and reports what follows as
// well.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "wx assertion at " << file << ":" << line << " " << cond << " " << msg;
}
// wxSetAssertHandler returns the handler it replaces; keeping that lets the destructor put it
// back, so the change lasts no longer than the object.
struct AssertsFail {
  AssertsFail() : old(wxSetAssertHandler(FailOnAssert)) {}
  ~AssertsFail() { wxSetAssertHandler(old); }
  wxAssertHandler_t old;
};

class HelpBarWindow : public test::ShellTest {
 protected:
  // As a member it is built before the constructor body and destroyed after the destructor body,
  // so assertions raised while the window is made or torn down fail the test too.
  AssertsFail asserts_;
  HelpBarWindow() {
    fs::copy_file(fs::path(DH_RUN_DIR) / "255.xrc", fs::path(dir_.path()) / "255.xrc");
    // Two topics, each with 80 filler lines: those before "Valves" push it below the first
    // screenful, and those after it leave enough text to scroll its title to the very top.
    std::string help = "<SELVOR HELP FILE>\r\n<T>Introduction\r\n";
    for (int i = 0; i < 80; ++i) help += "Line " + std::to_string(i) + " of the introduction.\r\n";
    help += "<T>Valves\r\nA valve. The valve is shut.\r\n";
    for (int i = 0; i < 80; ++i) help += "More " + std::to_string(i) + " about pipes.\r\n";
    test::WriteFileBytes(Path("Dialhome Help.eng"), help);

    frame_ = new wxFrame(nullptr, wxID_ANY, "help", wxDefaultPosition, wxSize(900, 600));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxPanel(frame_), 1, wxEXPAND);
    bar_ = new CHelpBar(frame_, "Base Station", "Dialhome Help", "Contents", "Search", "Find:", "Type a word",
                        "Not found");
    row->Add(bar_, 0, wxEXPAND);
    frame_->SetSizer(row);
    // The row gives the bar no share of spare width (proportion 0), so its minimum size decides
    // its width. Each change must set that and lay the frame out again.
    bar_->SetWidthChanged([this] {
      bar_->SetMinSize(wxSize(bar_->BarWidth(), -1));
      frame_->Layout();
    });
    bar_->SetMinSize(wxSize(bar_->BarWidth(), -1));
    frame_->Show();
    frame_->Layout();
    test::PumpEvents(10);
  }
  // Destroy only schedules a top-level window for deletion; the pumping lets it happen before the
  // next test. The bar goes with its parent frame.
  ~HelpBarWindow() override { frame_->Destroy(); test::PumpEvents(3); }

  bool RedUnderlined(long pos) {
    wxRichTextAttr attr;
    bar_->Text()->GetStyle(pos, attr);
    return attr.GetTextColour() == wxColour(255, 0, 0) && attr.GetFontUnderlined();
  }
  wxFrame* frame_ = nullptr;
  CHelpBar* bar_ = nullptr;
};

TEST_F(HelpBarWindow, ContentsOpenTheirTopicHighlightedAtTheTop) {
  ASSERT_EQ(bar_->Contents()->GetItemCount(), 2);
  EXPECT_EQ(bar_->Contents()->GetItemText(1), "Valves");
  // The topic's position in the document serves directly as a character position in the text
  // control.
  const long valves = long(bar_->Document().contents[1].position);
  bar_->OpenContentsEntry(1);
  test::PumpEvents(10);
  EXPECT_TRUE(RedUnderlined(valves));
  EXPECT_EQ(bar_->Text()->GetFirstVisiblePosition(), valves);
  // Opening another gives the first one its own format back.
  bar_->OpenContentsEntry(0);
  test::PumpEvents(5);
  EXPECT_FALSE(RedUnderlined(valves));
  EXPECT_TRUE(RedUnderlined(0));
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  test::GrabClient(bar_).SaveFile(wxString::FromUTF8(std::string(DH_BINARY_DIR) + "/help_bar.png"),
                                  wxBITMAP_TYPE_PNG);
}

TEST_F(HelpBarWindow, SearchSelectsTheFirstHitAndHiddenDoubleClicksAreHarmless) {
  bar_->SearchField()->ChangeValue("valve");
  // ChangeValue sends no event, so Enter is built by hand and run through the field's handlers at
  // once.
  wxCommandEvent enter(wxEVT_TEXT_ENTER, bar_->SearchField()->GetId());
  enter.SetEventObject(bar_->SearchField());
  bar_->SearchField()->GetEventHandler()->ProcessEvent(enter);
  test::PumpEvents(5);
  EXPECT_TRUE(bar_->HasHits());
  EXPECT_EQ(bar_->Tabs()->GetSelection(), 1);
  EXPECT_EQ(bar_->Results()->GetItemText(0), "Valves");
  // Row 0 holds the topic's title and row 1 its first hit, so the selection is expected on 1, not
  // 0.
  EXPECT_EQ(bar_->Results()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 1);
  // The first hit is the title's own word.
  EXPECT_TRUE(RedUnderlined(long(bar_->Document().contents[1].position)));

  bar_->SearchField()->ChangeValue("zebra");
  bar_->OnSearch();
  EXPECT_FALSE(bar_->HasHits());
  EXPECT_EQ(bar_->Results()->GetItemText(0), "Not found");
  EXPECT_EQ(bar_->Highlight().first, -1);
  bar_->SearchField()->ChangeValue("");
  bar_->OnSearch();
  EXPECT_EQ(bar_->Results()->GetItemText(0), "Not found");

  bar_->SearchField()->ChangeValue("pipes");
  bar_->OnSearch();
  // With the bar hidden, a result row, a large row number and contents entry 7 of only two are
  // opened. Nothing is compared afterwards: the test passes if no call crashes or raises a wx
  // assertion.
  bar_->Hide();
  frame_->Layout();
  test::PumpEvents(3);
  bar_->OpenResult(3);
  bar_->OpenResult(99);
  bar_->OpenContentsEntry(7);
  test::PumpEvents(3);
}

TEST_F(HelpBarWindow, DraggingTheLeftEdgeWidensExpandingAndBackRestores) {
  const int before = bar_->GetSize().x;
  wxUIActionSimulator sim;
  // The bar's own left strip, beside the text it holds.
  const wxPoint edge = bar_->ClientToScreen(wxPoint(1, bar_->GetClientSize().y / 2));
  sim.MouseMove(edge);
  test::PumpEvents(3);
  sim.MouseDown();
  test::PumpEvents(3);
  // Ten steps of 10 pixels move the pointer 100 to the left, hence the expected width of before +
  // 100. Points are counted from the starting edge, as the bar itself moves during the drag.
  for (int step = 1; step <= 10; ++step) {
    sim.MouseMove(edge.x - 10 * step, edge.y);
    test::PumpEvents(2);
  }
  sim.MouseUp();
  test::PumpEvents(5);
  EXPECT_EQ(bar_->GetSize().x, before + 100);
  const int dragged = bar_->GetSize().x;

  EXPECT_EQ(bar_->ToggleExpanded(), 1);
  test::PumpEvents(3);
  EXPECT_GT(bar_->BarWidth(), frame_->GetClientSize().x);
  EXPECT_EQ(bar_->ToggleExpanded(), 0);
  test::PumpEvents(3);
  // Collapsing must return to the dragged width, not to the one the bar started with.
  EXPECT_EQ(bar_->GetSize().x, dragged);
}

}  // namespace
}  // namespace dh
