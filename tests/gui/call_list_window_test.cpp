// The Call List window over a call list, its Force Download Confirmation and choosers.
#include <gtest/gtest.h>
#include <wx/wx.h>
#include <wx/testing.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <functional>

#include "archive/ui/wx_print_surface.h"
#include "dialogs/ui/call_list_dlg.h"
#include "dialogs/ui/choice_dialogs.h"
#include "dialogs/ui/download_type_dlg.h"
#include "dialogs/ui/force_download_dlg.h"
#include "dialogs/ui/window_pieces.h"
#include "shell/call_list.h"
#include "shell/ui/logger_image_list.h"
#include "tests/gui/gui_util.h"
#include "tests/gui/print_to_pdf.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// Works the Call List window, its force-download confirmation and its download-type choosers over
// a small call list, and checks the rows, buttons, queued jobs and printed text that result. The
// fixture owns the list, the images and the host callbacks, and Open builds a window on top of
// them, so they have to outlive it. Most tests hand events straight to the controls, while the
// last one uses simulated keys and clicks. Message boxes are answered by wxTEST_DIALOG, and modal
// dialogs are worked by calls queued before they open. An assertion inside wx is turned into a
// test failure here instead of a box.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "wx assertion at " << file << ":" << line << " " << cond << " " << msg;
}

// Changes the control before sending the event, because SetValue sends none and a handler may read
// the control. A radio button is switched on but a check box is flipped, so pressing a box twice
// puts it back. The caller passes the event type that fits the control.
void Press(wxWindow* control, wxEventType type = wxEVT_BUTTON) {
  wxCommandEvent e(type, control->GetId());
  e.SetEventObject(control);
  if (auto* radio = dynamic_cast<wxRadioButton*>(control)) radio->SetValue(true);
  if (auto* box = dynamic_cast<wxCheckBox*>(control)) {
    box->SetValue(!box->GetValue());
    e.SetInt(box->GetValue());
  }
  control->GetEventHandler()->ProcessEvent(e);
}

void ClickColumn(wxListCtrl* list, int column) {
  wxListEvent e(wxEVT_LIST_COL_CLICK, list->GetId());
  e.SetEventObject(list);
  e.m_col = column;
  list->GetEventHandler()->ProcessEvent(e);
}

// SetSelection is silent, so the event is sent by hand. A combo box and a choice announce a pick
// with different event types, hence the look at the class.
void ChooseItem(wxControlWithItems* chooser, int index) {
  chooser->SetSelection(index);
  wxCommandEvent e(dynamic_cast<wxComboBox*>(chooser) ? wxEVT_COMBOBOX : wxEVT_CHOICE, chooser->GetId());
  e.SetEventObject(chooser);
  e.SetInt(index);
  chooser->GetEventHandler()->ProcessEvent(e);
}

// Joins the first column from top to bottom with a blank after each row, so expected strings end
// in a blank and an empty list gives an empty string.
std::string Ids(wxListCtrl* list) {
  std::string s;
  for (long i = 0; i < list->GetItemCount(); ++i) s += ToStoredText(list->GetItemText(i)) + " ";
  return s;
}

// GetColumn fills in just the fields named in the mask; without the image bit the result would
// stay at -1, which also stands for a header with no arrow.
int HeaderImage(wxListCtrl* list, int column) {
  wxListItem item;
  item.SetMask(wxLIST_MASK_IMAGE);
  list->GetColumn(column, item);
  return item.GetImage();
}

void SelectAll(wxListCtrl* list) {
  for (long i = 0; i < list->GetItemCount(); ++i) list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// The real-time dialog, answered Cancel without being shown.
class CancelRealTime : public wxModalExpectation {
 public:
  // Called in place of showing the dialog, and what it returns becomes the result of ShowModal.
  // The cast checks that the dialog which came up is the expected one.
  int Invoke(wxDialog* dialog) const override {
    EXPECT_NE(dynamic_cast<CRealTimeDataRequestDlg*>(dialog), nullptr);
    return wxID_CANCEL;
  }

 protected:
  wxString GetDefaultDescription() const override { return "the real-time dialog"; }
};

// InitEntry comes first, so the fields set after it are not overwritten. The due time lies 86400
// seconds, one day, after the last good call.
CallEntry Logger(const std::string& id, uint8_t port, int inClass = 0, const std::string& sms = "") {
  CallEntry e;
  InitEntry(e);
  e.LoggerId = id;
  e.LoggerName = "Name " + id;
  e.PortType = port;
  e.CallInClass = inClass;
  e.SmsNumber = sms;
  e.LastGoodCallTime = 1704844800;
  e.DueTime = 1704931200;
  return e;
}

class CallListWindow : public test::ShellTest {
 protected:
  CallListWindow() {
    oldAssert_ = wxSetAssertHandler(FailOnAssert);
    // Whatever wx logs goes to the test's output, not into a box that waits for a click.
    oldLog_ = wxLog::SetActiveTarget(&log_);
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    for (const char* t : {"134.xrc", "135.xrc", "194.xrc", "229.xrc", "230.xrc", "243.xrc", "246.xrc", "300.xrc"})
      fs::copy_file(fs::path(DH_RUN_DIR) / t, fs::path(dir_.path()) / t);
    // Without the recursive option this copies the files directly inside the folder and no
    // subfolders. The copies have to be in place before the image list is built from the same
    // folder.
    fs::copy(fs::path(DH_RUN_DIR) / "icons", fs::path(dir_.path()) / "icons");
    images_ = std::make_unique<CLoggerImageList>(dir_.path());
    // These three ids tell the window's order from plain byte order: bytes would give A001, AB01,
    // A_01, while the window puts the underscore first, as A_01, A001, AB01.
    list_.AppendEntry(Logger("A_01", 0));
    list_.AppendEntry(Logger("AB01", 0));
    list_.AppendEntry(Logger("A001", 0));
    CallEntry unscheduled = Logger("A002", 0);
    // By its id this one would stand next to A001. Not being scheduled keeps it at the bottom in
    // either sort direction, which the sorting tests rely on.
    unscheduled.ScheduledCalling = 0;
    list_.AppendEntry(unscheduled);
    list_.AppendEntry(Logger("P001", 2, 3));  // pages 3 and 4
    list_.AppendEntry(Logger("S001", 9, 0, "0771"));
    list_.AppendEntry(Logger("S002", 9, 0, "0772"));
    list_.AppendEntry(Logger("S003", 9, 0, "0773"));
    list_.SetOwnId("0123");
    // The lambdas read directOpen_ and rights_ through the fixture, so a test can switch them
    // while a window is open. Slot 3 is the one open channel, of type 1, and -1 means none.
    host_.findOpenChannelOfType = [this](int type) { return type == 1 && directOpen_ ? 3 : -1; };
    host_.channelBaudRate = [](int slot) { return slot == 3 ? 19200 : 0; };
    host_.getRight = [this](int m, int i) { return rights_ ? 1 : 0; };
    host_.latest = [](const std::string&) { return int64_t(-1); };
  }
  ~CallListWindow() override {
    SetTexts(nullptr);
    wxSetAssertHandler(oldAssert_);
    // log_ goes away with the fixture, so wx must be given its former target back before that, or
    // it would log into a destroyed object.
    wxLog::SetActiveTarget(oldLog_);
  }
  wxAssertHandler_t oldAssert_ = nullptr;
  wxLogStderr log_;
  wxLog* oldLog_ = nullptr;

  // The caller's pointer deletes the window at the end of the test body, before the fixture's list
  // and images go. The window is given their addresses, so that order matters.
  std::unique_ptr<CCallListDlg> Open() {
    auto dlg = std::make_unique<CCallListDlg>(nullptr, images_.get(), &list_, &run_, host_);
    dlg->Show();
    test::PumpEvents(5);
    return dlg;
  }
  wxButton* Button(CCallListDlg& d, int id) { return dynamic_cast<wxButton*>(d.Control(id)); }

  CLanguageText texts_;
  RunSettings run_;
  // Takes the address of run_, so run_ is declared above it: it is then built earlier and
  // destroyed later than the list.
  CCallList list_{config_->GetDataFolder(), &run_, nullptr};
  std::unique_ptr<CLoggerImageList> images_;
  CallListHost host_;
  bool directOpen_ = true;
  bool rights_ = true;
};

TEST_F(CallListWindow, PagesRowsAndSorting) {
  auto dlg = Open();
  EXPECT_EQ(dlg->Tabs()->GetPageCount(), 7u);
  EXPECT_EQ(ToStoredText(dlg->Tabs()->GetPageText(3)), Txt(892));
  wxListCtrl* page0 = dlg->Page(0)->List();
  EXPECT_EQ(Ids(page0), "A_01 A001 AB01 A002 ");
  EXPECT_EQ(ToStoredText(page0->GetItemText(3, 1)), Txt(1035));
  EXPECT_EQ(HeaderImage(page0, 0), kSortUpImage);
  EXPECT_EQ(Ids(dlg->Page(3)->List()), "P001 ");
  EXPECT_EQ(Ids(dlg->Page(4)->List()), "P001 S001 S002 S003 ");
  // The page is already sorted by this column, so the click turns the direction round. A click on
  // another column starts ascending and takes the arrow with it.
  ClickColumn(page0, 0);
  EXPECT_EQ(Ids(page0), "AB01 A001 A_01 A002 ");  // the unscheduled one stays last
  EXPECT_EQ(HeaderImage(page0, 0), kSortDownImage);
  ClickColumn(page0, 2);
  EXPECT_EQ(HeaderImage(page0, 0), -1);
  EXPECT_EQ(HeaderImage(page0, 2), kSortUpImage);
  // The selection follows the entries through a sort.
  page0->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  // Compares the entry's address, not the row number: sorting moves the rows about while the
  // entries stay where they are.
  const CallEntry* chosen = dlg->Page(0)->SelectedEntries().at(0).first;
  ClickColumn(page0, 0);
  ASSERT_EQ(dlg->Page(0)->SelectedEntries().size(), 1u);
  EXPECT_EQ(dlg->Page(0)->SelectedEntries()[0].first, chosen);
}

TEST_F(CallListWindow, ButtonsByListTypeAndRights) {
  auto dlg = Open();
  ChooseItem(dlg->ListTypeChooser(), 1);
  EXPECT_EQ(ToStoredText(Button(*dlg, 1030)->GetLabel()), Txt(915));
  EXPECT_FALSE(Button(*dlg, 1057)->IsEnabled());
  EXPECT_FALSE(Button(*dlg, 1070)->IsEnabled());
  ChooseItem(dlg->ListTypeChooser(), 0);
  EXPECT_EQ(ToStoredText(Button(*dlg, 1030)->GetLabel()), Txt(895));
  EXPECT_TRUE(Button(*dlg, 1057)->IsEnabled());
  rights_ = false;
  // Changing the flag tells the window nothing, so the buttons have to be worked out anew before
  // they are checked.
  dlg->UpdateButtons();
  EXPECT_FALSE(Button(*dlg, 1030)->IsEnabled());
  EXPECT_FALSE(Button(*dlg, 1070)->IsEnabled());
  // Set before Open, so the mode is judged by the newly opened window; the windows opened earlier
  // stay up but are not checked again.
  host_.runMode = 1;
  auto viewer = Open();
  EXPECT_FALSE(viewer->Control(1057)->IsShown());
  host_.runMode = 2;
  auto plain = Open();
  EXPECT_FALSE(plain->Control(1053)->IsShown());
  EXPECT_TRUE(plain->Control(1062)->IsShown());
  EXPECT_EQ(plain->ListTypeChooser()->GetCount(), 3u);
}

TEST_F(CallListWindow, ChangedListIsRefilledNotActedOn) {
  auto dlg = Open();
  wxListCtrl* page0 = dlg->Page(0)->List();
  ClickColumn(page0, 0);  // descending
  // A job is collected and freed: the database stamp stays, the entries are gone.
  list_.QueueJob(*list_.MainList()[0], 'A', 1704844800, 0, nullptr, nullptr, 0);
  list_.FreeActiveJobs();
  // The first click after the change is used up by the refill: the page goes back to ascending
  // order by its first column, and column 2 gets no arrow until it is clicked again.
  wxTEST_DIALOG(ClickColumn(page0, 2), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("the list changed"));
  EXPECT_EQ(Ids(page0), "A_01 A001 AB01 A002 ");  // refilled, by column 0
  EXPECT_EQ(HeaderImage(page0, 2), -1);
  ClickColumn(page0, 2);  // now it acts
  EXPECT_EQ(HeaderImage(page0, 2), kSortUpImage);
}

TEST_F(CallListWindow, HandHeldTransferUsesTheDirectPortsRate) {
  auto dlg = Open();
  // The rate comes by way of two host callbacks: the search for an open channel of type 1 gives
  // slot 3, and slot 3 reports 19200.
  wxTEST_DIALOG(Press(Button(*dlg, 1057)), wxExpectModal<wxMessageDialog>(wxOK));
  const CallEntry& e = *list_.MainList().back();
  EXPECT_EQ(e.JobType, kJobHandheldTransfer);
  EXPECT_EQ(e.BaudRate, 19200);
  const size_t count = list_.MainList().size();
  // A second one while the first waits is refused.
  wxTEST_DIALOG(Press(Button(*dlg, 1057)), wxExpectModal<wxMessageDialog>(wxOK));
  // The box comes up this time as well, so it is the unchanged count that shows nothing was added.
  EXPECT_EQ(list_.MainList().size(), count);
}

TEST_F(CallListWindow, HelpAndResize) {
  std::vector<int> asked;
  // The handler writes into a local vector, so it is taken out again below before the vector goes
  // out of scope.
  SetHelpContextHandler([&asked](int c) { asked.push_back(c); });
  auto dlg = Open();
  Press(Button(*dlg, 1038));
  wxKeyEvent f1(wxEVT_CHAR_HOOK);
  f1.m_keyCode = WXK_F1;
  dlg->GetEventHandler()->ProcessEvent(f1);
  EXPECT_EQ(asked, (std::vector<int>{5, 5}));
  SetHelpContextHandler(nullptr);

  const wxSize first = dlg->GetSize();
  const wxRect close0 = dlg->Control(2)->GetRect(), tabs0 = dlg->Tabs()->GetRect();
  // Hidden before the resize to show that laying out the window anew does not bring a hidden
  // control back.
  dlg->Control(1057)->Hide();
  dlg->SetSize(first.x + 120, first.y + 80);
  test::PumpEvents(5);
  // The button keeps its size and moves with the bottom right corner, by 120 and 80, while the
  // tabs keep their corner and grow by the same amounts. Going back to the first size has to
  // restore both exactly, with no drift.
  EXPECT_EQ(dlg->Control(2)->GetRect(), wxRect(close0.x + 120, close0.y + 80, close0.width, close0.height));
  EXPECT_EQ(dlg->Tabs()->GetRect(), wxRect(tabs0.x, tabs0.y, tabs0.width + 120, tabs0.height + 80));
  EXPECT_FALSE(dlg->Control(1057)->IsShown());
  test::GrabClient(dlg.get()).SaveFile("/tmp/s28_calllist_large.png", wxBITMAP_TYPE_PNG);
  dlg->SetSize(first);
  test::PumpEvents(5);
  EXPECT_EQ(dlg->Control(2)->GetRect(), close0);
  EXPECT_EQ(dlg->Tabs()->GetRect(), tabs0);
  test::GrabClient(dlg.get()).SaveFile("/tmp/s28_calllist.png", wxBITMAP_TYPE_PNG);
}

TEST_F(CallListWindow, ForceDownloadOfThreeSmsLoggers) {
  auto dlg = Open();
  dlg->Tabs()->SetSelection(4);
  test::PumpEvents(3);
  SelectAll(dlg->Page(4)->List());
  bool asked = false;
  // The confirmation runs modally: it is worked from inside its own loop.
  auto work = [&] {
    auto* force = dynamic_cast<CForceDownloadDlg*>(wxGetActiveWindow());
    if (!force) {
      // The active window can be another one or none, depending on where the display puts the
      // focus, so the dialog is then looked for among the top-level windows.
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* f = dynamic_cast<CForceDownloadDlg*>(w)) force = f;
    }
    ASSERT_NE(force, nullptr);
    EXPECT_EQ(force->Records().size(), 4u);  // P001 and the three SMS loggers
    // The question counts the three SMS loggers and leaves out P001. Answered No, it queues
    // nothing and keeps the dialog open, so OnOk can be called a second time.
    wxTEST_DIALOG(force->OnOk(), wxExpectModal<wxMessageDialog>(wxNO).Describe("send 3?"));
    EXPECT_TRUE(list_.ActiveJobs().empty());
    asked = true;
    wxTEST_DIALOG(force->OnOk(), wxExpectModal<wxMessageDialog>(wxYES).Describe("send 3?"));
  };
  // Queued before the press, because Press does not return until the confirmation has closed. The
  // queued call runs inside that modal loop, while the locals it refers to still exist.
  dlg->CallAfter(work);
  Press(Button(*dlg, 1030));
  EXPECT_TRUE(asked);
  // Four loggers were selected and each gives one job: a message for each of S001 to S003 and a
  // forced call for P001.
  size_t sms = 0, calls = 0;
  for (const auto& j : list_.ActiveJobs()) {
    if (j->JobType == kJobSendBinarySms) ++sms;
    if (j->JobType == kJobForcedCall) ++calls;
  }
  EXPECT_EQ(sms, 3u);
  EXPECT_EQ(calls, 1u);
}

TEST_F(CallListWindow, PrintsWhatItShows) {
  auto dlg = Open();
  // Turns the order to descending, so the printed order AB01, A001, A_01 can come just from the
  // window and not from the default sorting.
  ClickColumn(dlg->Page(0)->List(), 0);
  const PrintTable table = dlg->PrintSnapshot();
  ReportPrintout printout(table.title, [&table](CTextPrinter& p, IPrintSurface* s, int mode, int page) {
    ByteRecord setup(kPageSetupSize);
    PrintCallListTable(p, s, mode, page, table, setup);
  });
  const std::string pdf = dir_ / "calllist.pdf";
  std::string error;
  ASSERT_TRUE(test::PrintToPdf(printout, pdf, &error)) << error;
  // The print is checked as text, so the machine needs pdftotext. With the layout kept, a row
  // higher on the page is found earlier in the text.
  const std::string text = test::RunCommand("pdftotext -layout " + pdf + " -");
  EXPECT_NE(text.find(Txt(894)), std::string::npos) << text;
  EXPECT_NE(text.find(Txt(889)), std::string::npos);
  EXPECT_NE(text.find(Txt(892)), std::string::npos);
  const size_t ab = text.find("AB01"), a001 = text.find("A001"), a_01 = text.find("A_01");
  ASSERT_NE(ab, std::string::npos);
  EXPECT_LT(ab, a001);
  EXPECT_LT(a001, a_01);
}

TEST_F(CallListWindow, DownloadTypeChoosers) {
  CallEntry call = Logger("A001", 0);
  ForcedDownloadRequest r = MakeDefaultRequest(call, 1, 0, 1704844800);
  r.duration = 5400;
  {
    CSelectDownloadTypeDlg dlg(nullptr, &r, images_.get(), 0);
    // The request holds seconds and the box shows them in the unit chosen beside it: 5400 seconds
    // are 90 minutes, at index 1.
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(dlg.Control(1056))->GetValue(), "90");
    EXPECT_EQ(dynamic_cast<wxChoice*>(dlg.Control(1118))->GetSelection(), 1);
    // Queued before ShowModal so that it runs inside the modal loop. The press on control 1 ends
    // that loop with result 1, and the 12 hours arrive in the request as 43200 seconds.
    dlg.CallAfter([&] {
      Press(dlg.Control(1028), wxEVT_RADIOBUTTON);
      ChooseItem(dlg.PeriodChooser(), 2);  // 12 hours
      Press(dlg.Control(1));
    });
    EXPECT_EQ(dlg.ShowModal(), 1);
    EXPECT_EQ(r.type, kDownloadManualFile);
    EXPECT_EQ(r.length, 43200);
  }
  {
    // Leaving the duration edit with a word in it: one box, and the old number back.
    CSelectDownloadTypeDlg dlg(nullptr, &r, images_.get(), 2);
    auto* edit = dynamic_cast<wxTextCtrl*>(dlg.Control(1056));
    Press(dlg.Control(1110), wxEVT_CHECKBOX);
    edit->ChangeValue("ab");
    wxTEST_DIALOG(EXPECT_FALSE(dlg.CheckEdit(edit)), wxExpectModal<wxMessageDialog>(wxID_OK));
    EXPECT_EQ(edit->GetValue(), "90");
    // Leaving it (and the focus leaving again as the box takes it) gives exactly one box.
    edit->ChangeValue("0");
    // One box is expected, so a second one raised by the repeated loss of focus would fail the
    // test. The pump stays inside the macro to catch a box that is put off until later.
    wxTEST_DIALOG(
        {
          for (int i = 0; i < 2; ++i) {
            wxFocusEvent leave(wxEVT_KILL_FOCUS, edit->GetId());
            leave.SetEventObject(edit);
            edit->GetEventHandler()->ProcessEvent(leave);
          }
          test::PumpEvents(5);
        },
        wxExpectModal<wxMessageDialog>(wxID_OK).Describe("one refusal"));
    EXPECT_EQ(edit->GetValue(), "90");
    edit->ChangeValue("999999");
    dynamic_cast<wxChoice*>(dlg.Control(1118))->SetSelection(2);
    // SetSelection alone does not tell the dialog of the new unit, so the event follows by hand
    // before the large number is checked against that unit.
    wxCommandEvent unit(wxEVT_CHOICE, dlg.Control(1118)->GetId());
    unit.SetInt(2);
    dlg.Control(1118)->GetEventHandler()->ProcessEvent(unit);
    wxTEST_DIALOG(EXPECT_FALSE(dlg.CheckEdit(edit)), wxExpectModal<wxMessageDialog>(wxID_OK));
  }
  CallEntry sms = Logger("S001", 9, 0, "0771");
  sms.DataType = 8;
  ForcedDownloadRequest s = MakeDefaultRequest(sms, 1, 0, 1704844800);
  {
    CSelectSmsDownloadTypeDlg dlg(nullptr, &s, images_.get(), false, 0);
    EXPECT_FALSE(dlg.Control(1095)->IsEnabled());  // no day request for data type 8
    EXPECT_TRUE(dlg.Control(1102)->IsEnabled());
    dlg.CallAfter([&] {
      Press(dlg.Control(1184), wxEVT_RADIOBUTTON);
      // The real-time dialog opens from OK; cancelled, the chooser stays and nothing changes.
      wxTEST_DIALOG(Press(dlg.Control(1)), CancelRealTime());
      EXPECT_TRUE(dlg.IsModal());
      dlg.EndModal(2);
    });
    dlg.ShowModal();
    EXPECT_EQ(s.type, kDownloadSmsUpdate);
  }
  {
    // The same request with the flag set: control 1102, open in the block before, is now closed
    // along with the others.
    CSelectSmsDownloadTypeDlg dlg(nullptr, &s, images_.get(), true, 0);
    EXPECT_FALSE(dlg.Control(1095)->IsEnabled());
    EXPECT_FALSE(dlg.Control(1102)->IsEnabled());
    EXPECT_FALSE(dlg.Control(1126)->IsEnabled());
  }
}

// The same windows worked as an operator works them: keys typed into the focused control,
// clicks on the list's header, a list type chosen from the chooser.
TEST_F(CallListWindow, TypedClickedAndChosenByTheOperator) {
  wxUIActionSimulator sim;
  auto clickAt = [&sim](wxPoint p) { test::ClickAt(sim, p); };
  {
    // A word, then a zero, typed into the duration and left with Tab: one box each time,
    // and the number it held before comes back.
    CallEntry call = Logger("A001", 0);
    ForcedDownloadRequest r = MakeDefaultRequest(call, 1, 0, 1704844800);
    r.duration = 5400;
    CSelectDownloadTypeDlg dlg(nullptr, &r, images_.get(), 2);
    dlg.Show();
    dlg.Raise();
    test::PumpEvents(5);
    Press(dlg.Control(1110), wxEVT_CHECKBOX);
    auto* edit = dynamic_cast<wxTextCtrl*>(dlg.Control(1056));
    for (const char* typed : {"ab", "0"}) {
      SCOPED_TRACE(typed);
      edit->SetFocus();
      // Everything is selected so that the typed keys replace the number in the box and are not
      // added to it.
      edit->SelectAll();
      test::PumpEvents(3);
      sim.Text(typed);
      test::PumpEvents(3);
      // Makes sure the keys have arrived before Tab is sent; otherwise the old number would be
      // left in place and no box would come.
      ASSERT_EQ(edit->GetValue(), typed);
      // Simulated keys are handled when events are pumped, so the pump belongs inside the macro:
      // the box comes up there and not at the Char call.
      wxTEST_DIALOG(
          {
            sim.Char(WXK_TAB);
            test::PumpEvents(10);
          },
          wxExpectModal<wxMessageDialog>(wxID_OK).Describe("one refusal"));
      EXPECT_EQ(edit->GetValue(), "90");
    }
    dlg.Hide();
  }

  auto dlg = Open();
  dlg->Raise();
  test::PumpEvents(5);
  wxListCtrl* page0 = dlg->Page(0)->List();
  // A click on the identity's header turns the order round; the unscheduled one stays last.
  const wxRect list = page0->GetScreenRect();
  // Half the column's width across and 6 pixels down from the list's top edge lands on the first
  // header and clear of the borders where a column is resized.
  clickAt({list.x + page0->GetColumnWidth(0) / 2, list.y + 6});
  EXPECT_EQ(Ids(page0), "AB01 A001 A_01 A002 ");
  EXPECT_EQ(HeaderImage(page0, 0), kSortDownImage);
  // A click on a row selects its entry.
  wxRect row;
  // Row 1 holds A001 because the click on the header has just made the order descending.
  ASSERT_TRUE(page0->GetItemRect(1, row));
  clickAt(page0->ClientToScreen(wxPoint(row.x + 10, row.y + row.height / 2)));
  ASSERT_EQ(dlg->Page(0)->SelectedEntries().size(), 1u);
  EXPECT_EQ(dlg->Page(0)->SelectedEntries()[0].first->LoggerId, "A001");
  // The active jobs chosen from the chooser: the buttons follow.
  dlg->ListTypeChooser()->SetFocus();
  test::PumpEvents(3);
  // Select works on the control that has the focus, which is why the chooser is focused and events
  // are pumped first.
  ASSERT_TRUE(sim.Select(dlg->ListTypeChooser()->GetString(1)));
  test::PumpEvents(5);
  EXPECT_EQ(ToStoredText(Button(*dlg, 1030)->GetLabel()), Txt(915));
  EXPECT_FALSE(Button(*dlg, 1057)->IsEnabled());
}

}  // namespace
}  // namespace dh
