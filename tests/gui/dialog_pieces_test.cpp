// The operator windows' shared pieces and small choosers, on a real display.
#include <gtest/gtest.h>
#include <wx/wx.h>
#include <wx/testing.h>

#include <filesystem>
#include <functional>

#include "core/setup_file.h"
#include "dialogs/ui/choice_dialogs.h"
#include "dialogs/ui/window_pieces.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// Checks small dialogs and window helpers by running the real controls. The fixture loads the
// texts, copies dialog layouts into a temporary folder and turns wx assertions into test failures.
// Tests then drive controls with events built in code: Press and Choose call a control's handlers
// directly, and RunModal queues such steps so that they run inside the dialog's own modal loop.
// Results are read from the dialog's getters and its return code once the loop has ended. The
// texts, the assertion handler and the log target are set process-wide, so the destructor puts
// them back before the members go.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "wx assertion at " << file << ":" << line << " " << cond << " " << msg;
}

// A made-up event does not change the control itself, so a radio button is set first; a handler
// that reads GetValue would otherwise see the old state. ProcessEvent is synchronous: the handlers
// have finished when this returns.
void Press(wxWindow* control, wxEventType type = wxEVT_BUTTON) {
  wxCommandEvent e(type, control->GetId());
  e.SetEventObject(control);
  if (auto* radio = dynamic_cast<wxRadioButton*>(control)) radio->SetValue(true);
  control->GetEventHandler()->ProcessEvent(e);
}

void Choose(wxChoice* choice, int index) {
  // SetSelection sends no event, so one is built by hand, carrying the index both in the control
  // and in the event.
  choice->SetSelection(index);
  wxCommandEvent e(wxEVT_CHOICE, choice->GetId());
  e.SetEventObject(choice);
  e.SetInt(index);
  choice->GetEventHandler()->ProcessEvent(e);
}

// Runs the dialog modally with the actions done from inside its loop. Whatever leaves the
// dialog open at the end is cancelled, so a test never hangs.
int RunModal(wxDialog& dialog, std::function<void()> act) {
  // The queued call runs once ShowModal's loop handles pending events, which is why it is queued
  // before ShowModal. If act has closed the dialog, IsModal is false and its own result stands;
  // otherwise the result is -1.
  dialog.CallAfter([&dialog, act] {
    act();
    if (dialog.IsModal()) dialog.EndModal(-1);
  });
  return dialog.ShowModal();
}

class DialogPieces : public test::ShellTest {
 protected:
  DialogPieces() {
    oldAssert_ = wxSetAssertHandler(FailOnAssert);
    // Whatever wx logs goes to the test's output, not into a box that waits for a click.
    oldLog_ = wxLog::SetActiveTarget(&log_);
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    for (const char* t : {"243.xrc", "246.xrc", "300.xrc"})
      fs::copy_file(fs::path(DH_RUN_DIR) / t, fs::path(dir_.path()) / t);
  }
  ~DialogPieces() override {
    SetTexts(nullptr);
    wxSetAssertHandler(oldAssert_);
    wxLog::SetActiveTarget(oldLog_);
  }
  wxAssertHandler_t oldAssert_ = nullptr;
  wxLogStderr log_;
  wxLog* oldLog_ = nullptr;
  CLanguageText texts_;
};

TEST_F(DialogPieces, AnchorsFollowTheParent) {
  wxFrame frame(nullptr, wxID_ANY, "anchors", wxDefaultPosition, wxSize(400, 300));
  wxPanel* panel = new wxPanel(&frame);
  frame.Show();
  // Events are pumped so that the frame has stretched its only child before the panel is measured;
  // the positions below are all worked out from that size.
  test::PumpEvents();
  const wxSize first = panel->GetClientSize();
  wxButton* corner = new wxButton(panel, wxID_ANY, "OK", wxPoint(first.x - 90, first.y - 30), wxSize(80, 24));
  wxListCtrl* list = new wxListCtrl(panel, wxID_ANY, wxPoint(10, 10), wxSize(first.x - 20, first.y - 50), wxLC_REPORT);
  wxButton* hidden = new wxButton(panel, wxID_ANY, "hidden", wxPoint(10, first.y - 30), wxSize(80, 24));
  hidden->Hide();
  // The two numbers are the horizontal and vertical rule. With the parent 120 wider and 80 taller,
  // 5 moves a control by the whole growth, 3 stretches it by that growth and 4 leaves it where it
  // was.
  CControlAnchor a(corner, panel, 5, 5), b(list, panel, 3, 3), c(hidden, panel, 4, 5);
  const wxRect c0 = corner->GetRect(), l0 = list->GetRect(), h0 = hidden->GetRect();
  panel->SetSize(first.x + 120, first.y + 80);
  for (CControlAnchor* x : {&a, &b, &c}) x->Apply();
  EXPECT_EQ(corner->GetRect(), wxRect(c0.x + 120, c0.y + 80, c0.width, c0.height));
  EXPECT_EQ(list->GetRect(), wxRect(l0.x, l0.y, l0.width + 120, l0.height + 80));
  EXPECT_EQ(hidden->GetRect(), wxRect(h0.x, h0.y + 80, h0.width, h0.height));
  EXPECT_FALSE(hidden->IsShown());
  // Going back to the first size has to give exactly the starting rectangles, so Apply may not
  // accumulate any drift, even for a hidden control.
  panel->SetSize(first);
  for (CControlAnchor* x : {&a, &b, &c}) x->Apply();
  EXPECT_EQ(corner->GetRect(), c0);
  EXPECT_EQ(list->GetRect(), l0);
  EXPECT_EQ(hidden->GetRect(), h0);
}

TEST_F(DialogPieces, NumberEditRefusesAndRestores) {
  wxFrame frame(nullptr, wxID_ANY, "edit");
  wxTextCtrl* edit = new wxTextCtrl(&frame, wxID_ANY, "ab");
  int value = 24;
  const std::string label = "Duration (100%)";
  bool ok = true;
  // The refusal is a modal box, so the call is wrapped to have it answered. The text "ab" leaves
  // value at 24, and that number is written back into the field.
  wxTEST_DIALOG(ok = ValidateNumberEdit(edit, 999999, 1, false, true, value, Txt(547), &label),
                wxExpectModal<wxMessageDialog>(wxID_OK).Describe("the refusal"));
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, 24);
  EXPECT_EQ(edit->GetValue(), "24");
  // Blanks around the number are accepted, and the parsed 90 reaches value through the reference.
  edit->ChangeValue(" 90 ");
  EXPECT_TRUE(ValidateNumberEdit(edit, 999999, 1, false, true, value, Txt(547), &label));
  EXPECT_EQ(value, 90);
}

TEST_F(DialogPieces, HelpKeyAsksForTheContext) {
  std::vector<int> asked;
  // The handler holds a reference to the local vector, so it is taken out again before the test
  // returns.
  SetHelpContextHandler([&asked](int c) { asked.push_back(c); });
  wxFrame frame(nullptr, wxID_ANY, "help");
  BindHelpKey(&frame, 5);
  wxKeyEvent f1(wxEVT_CHAR_HOOK);
  f1.m_keyCode = WXK_F1;
  frame.GetEventHandler()->ProcessEvent(f1);
  EXPECT_EQ(asked, std::vector<int>{5});
  SetHelpContextHandler(nullptr);
}

TEST_F(DialogPieces, RadioLinkFamily) {
  struct Case {
    std::vector<char> clicks;
    char expected;
  } cases[] = {{{}, '8'}, {{'1'}, '1'}, {{'1', '8'}, '8'}};
  // The dialog starts on '8', and the last click decides: '1' then '8' ends on '8'. Button 1
  // closes with 1.
  for (const Case& c : cases) {
    CBlockDownloadConfirmDlg dlg(nullptr);
    EXPECT_TRUE(dlg.Radio('8')->GetValue());
    const int rc = RunModal(dlg, [&] {
      for (char f : c.clicks) Press(dlg.Radio(f), wxEVT_RADIOBUTTON);
      Press(dlg.FindWindow(1));
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(dlg.SubModel(), c.expected);
  }
  CBlockDownloadConfirmDlg cancelled(nullptr);
  EXPECT_NE(RunModal(cancelled, [&] { Press(cancelled.FindWindow(2)); }), 1);
}

TEST_F(DialogPieces, RealTimeRequest) {
  CRealTimeDataRequestDlg dlg(nullptr);
  EXPECT_EQ(dlg.Duration(), 15);
  EXPECT_EQ(dlg.Frequency(), 1);
  EXPECT_EQ(dlg.Durations()->GetCount(), 15u);
  ASSERT_EQ(dlg.Channels()->GetItemCount(), 4);
  EXPECT_TRUE(dlg.Channels()->IsItemChecked(0));
  EXPECT_FALSE(dlg.Channels()->IsItemChecked(1));
  // The index is one less than the minutes: 9 means 10 minutes. Choosing a duration of 5 then cuts
  // the frequency list to 5 entries and lowers the chosen 10 to 5.
  Choose(dlg.Frequencies(), 9);  // 10 minutes
  EXPECT_EQ(dlg.Frequency(), 10);
  Choose(dlg.Durations(), 4);  // 5 minutes: the frequency comes down with it
  EXPECT_EQ(dlg.Frequency(), 5);
  EXPECT_EQ(dlg.Frequencies()->GetCount(), 5u);
  const int rc = RunModal(dlg, [&] {
    dlg.Channels()->CheckItem(0, false);
    dlg.Channels()->CheckItem(1, true);
    dlg.Channels()->CheckItem(3, true);
    Press(dlg.FindWindow(1));
  });
  EXPECT_EQ(rc, 1);
  // Channel index n contributes bit n, so indexes 1 and 3 give 2 + 8 = 10.
  EXPECT_EQ(dlg.ChannelMask(), 10);
  CRealTimeDataRequestDlg none(nullptr);
  RunModal(none, [&] {
    none.Channels()->CheckItem(0, false);
    Press(none.FindWindow(1));
  });
  EXPECT_EQ(none.ChannelMask(), 0);
}

TEST_F(DialogPieces, PowerWindows) {
  ByteRecord setup;
  InitLoggerSetupRecord(setup);
  // Fills one 6-byte window entry. The minute comes before the hour in both times, and byte 1 is
  // left as the record was initialised.
  auto window = [&](int i, uint8_t enabled, uint8_t sh, uint8_t sm, uint8_t eh, uint8_t em) {
    uint8_t* b = setup.data() + srec::kMainWindow + 6 * i;
    b[0] = enabled;
    b[2] = sm;
    b[3] = sh;
    b[4] = em;
    b[5] = eh;
  };
  window(0, 1, 6, 30, 7, 0);
  window(1, 0, 8, 0, 9, 0);
  window(2, 1, 200, 0, 9, 0);
  // The file must exist before the dialog is made, because the list is already filled when the
  // constructor returns.
  ASSERT_TRUE(WriteLoggerSetupFile(&setup, "1234001", 63, nullptr));
  CPowerWindowsDlg dlg(nullptr, nullptr, "1234001", 63);
  ASSERT_EQ(dlg.List()->GetItemCount(), 4);
  EXPECT_EQ(dlg.List()->GetItemText(0, 1), "06:30:00");
  EXPECT_EQ(dlg.List()->GetItemText(0, 2), "07:00:00");
  EXPECT_EQ(dlg.List()->GetItemText(3, 0), "04");
  bool stayed = false;
  const int rc = RunModal(dlg, [&] {
    for (long row : {1L, 2L}) {  // disabled, and a window at hour 200
      dlg.List()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      wxTEST_DIALOG(Press(dlg.FindWindow(1)), wxExpectModal<wxMessageDialog>(wxID_OK));
    }
    stayed = dlg.IsModal();
    // Activating a row acts as a double click: it takes the row from the event's index and closes
    // the dialog with 1, without the OK button.
    wxListEvent twice(wxEVT_LIST_ITEM_ACTIVATED, dlg.List()->GetId());
    twice.m_itemIndex = 0;
    dlg.List()->GetEventHandler()->ProcessEvent(twice);
  });
  EXPECT_TRUE(stayed);
  EXPECT_EQ(rc, 1);
  ASSERT_TRUE(dlg.Chosen());
  // The window starts at 06:30, and the wait time is one minute later, 06:31, in seconds: 23460.
  EXPECT_EQ(PowerWindowWaitTime(*dlg.Chosen()), 6 * 3600 + 31 * 60);
}

}  // namespace
}  // namespace dh
