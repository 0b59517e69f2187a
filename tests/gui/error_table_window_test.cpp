// The Error Table window over a hand-written error file, its selection and detail dialogs,
// and the Downloaded Data Log.
#include <gtest/gtest.h>
#include <wx/wx.h>
#include <wx/filedlg.h>
#include <wx/testing.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>

#include "comms/download_log.h"
#include "dialogs/call_list_view.h"
#include "dialogs/ui/download_log_dlg.h"
#include "dialogs/ui/error_table_dlg.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/bytes.h"
#include "shell/ui/logger_image_list.h"
#include "tests/dialogs/csv_reader.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// Runs the Error Table window and the Downloaded Data Log against files written by the tests, and
// checks what the lists, buttons and dialogs then hold. The fixture writes binary error records
// for the computers "North" and "South", and its host callbacks supply the rights and collect the
// pending counts. A file must be written before Open, or before its computer is chosen, since that
// is when it is read. Input comes either as simulated mouse and key actions or as events sent
// directly with Press. Modal dialogs are answered by expectation classes that stand in for
// ShowModal, or by WorkModal steps that operate the dialog on the screen.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "wx assertion at " << file << ":" << line << " " << cond << " " << msg;
}

// The radio button is switched before its event goes out, because sending the event alone would
// leave its value unchanged for the handler to read.
void Press(wxWindow* control, wxEventType type = wxEVT_BUTTON) {
  wxCommandEvent e(type, control->GetId());
  e.SetEventObject(control);
  if (auto* radio = dynamic_cast<wxRadioButton*>(control)) radio->SetValue(true);
  control->GetEventHandler()->ProcessEvent(e);
}

// wxComboBox and wxChoice report a choice with different event types, so the type follows the
// control's class; a handler bound to one would not run for the other.
void ChooseItem(wxControlWithItems* chooser, int index) {
  chooser->SetSelection(index);
  wxCommandEvent e(dynamic_cast<wxComboBox*>(chooser) ? wxEVT_COMBOBOX : wxEVT_CHOICE, chooser->GetId());
  e.SetEventObject(chooser);
  e.SetInt(index);
  chooser->GetEventHandler()->ProcessEvent(e);
}

std::string Cell(wxListCtrl* list, long row, int column) { return ToStoredText(list->GetItemText(row, column)); }

// GetColumn fills in just the fields named by the mask, so the image has to be asked for. A column
// without a sort arrow gives -1.
int HeaderImage(wxListCtrl* list, int column) {
  wxListItem item;
  item.SetMask(wxLIST_MASK_IMAGE);
  list->GetColumn(column, item);
  return item.GetImage();
}

// The row and column in the item select the cell, and the mask limits the query to its image. All
// three must be set before GetItem.
int CellImage(wxListCtrl* list, long row, int column) {
  wxListItem item;
  item.SetId(row);
  item.SetColumn(column);
  item.SetMask(wxLIST_MASK_IMAGE);
  list->GetItem(item);
  return item.GetImage();
}

// Lists the codes in the page's row order with a blank after each one, so a comparison checks the
// sorting as well as the contents, and expected strings end in a blank.
std::string Codes(const CErrorTable& table, int page) {
  std::string s;
  for (size_t i = 0; i < table.Page(page).Size(); ++i) s += std::to_string(table.Page(page).Row(i).code) + " ";
  return s;
}

// Answers the selection dialog: a selection, a category, and the button.
class AnswerSelection : public wxModalExpectation {
 public:
  AnswerSelection(int selection, int category, int button, int* shownCategory = nullptr)
      : selection_(selection), category_(category), button_(button), shownCategory_(shownCategory) {}
  // wx calls this in place of showing the dialog, and the value returned becomes ShowModal's
  // result. The preset category is read first, since the choice below replaces it. EXPECT with an
  // explicit return is used because ASSERT does not compile in a function that returns a value.
  int Invoke(wxDialog* dialog) const override {
    auto* select = dynamic_cast<CErrorSelectDlg*>(dialog);
    EXPECT_NE(select, nullptr);
    if (!select) return wxID_CANCEL;
    if (shownCategory_) *shownCategory_ = select->Category();
    // The four radio buttons have consecutive ids, so selection 0 to 3 maps to 1020 to 1023.
    Press(select->Control(1020 + selection_), wxEVT_RADIOBUTTON);
    ChooseItem(dynamic_cast<wxChoice*>(select->Control(1025)), category_);
    return button_;
  }

 protected:
  wxString GetDefaultDescription() const override { return "the error selection"; }

 private:
  int selection_, category_, button_;
  int* shownCategory_;
};

// The values of one error record that the tests vary. Slots count from 0 while the window counts
// ports from 1: slot 0 is shown as "Comm1" and slot 2 as "Comm3".
struct Rec {
  std::string id;
  int code;
  int32_t lastCall;
  bool current = true;
  int slot = 0;
};

// Holds everything a window under test refers to. A window made by Open is a local of the test, so
// it is destroyed before the images, texts and callbacks kept here.
class ErrorTableWindow : public test::ShellTest {
 protected:
  ErrorTableWindow() {
    oldAssert_ = wxSetAssertHandler(FailOnAssert);
    oldLog_ = wxLog::SetActiveTarget(&log_);
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    for (const char* t : {"189.xrc", "190.xrc", "193.xrc", "196.xrc", "262.xrc"})
      fs::copy_file(fs::path(DH_RUN_DIR) / t, fs::path(dir_.path()) / t);
    // Without the recursive option this copies the files directly in the folder and no subfolders.
    // It comes before the image list, which is built from the same temporary folder.
    fs::copy(fs::path(DH_RUN_DIR) / "icons", fs::path(dir_.path()) / "icons");
    images_ = std::make_unique<CLoggerImageList>(dir_.path());
    Record().SetU8(cfg::kDateOrder, 0);
    Record().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, Folder());
    fs::create_directories(Folder());
    // About a dozen records over every category; two cleared.
    WriteFile({{"A000001", 3, 1000},        {"A000002", 10, 2000, true, 1}, {"A000003", 57, 3000},
               {"A000004", 58, 4000, false}, {"A000005", 89, 5000},         {"A000006", 52, 6000, true, 2},
               {"A000007", 70, 7000},        {"A000008", 1100, 8000},       {"A000009", 1255, 9000},
               {"A000010", 61, 10000, false}, {"A000011", 16, 11000},       {"A000012", 87, 12000}});
    // This matches WriteFile's default site, so a file written without naming a site belongs to
    // this computer, and "South" stands for another one.
    host_.ownIdentity = "North";
    host_.dataFolder = Folder();
    host_.siteList = {"North", "South"};
    // Refuses a single right, module 4 item 2, and only while mayDelete_ is false. The flag is
    // read at the time of the call, so a test can change it after the fixture is built.
    host_.getRight = [this](int module, int item) { return module == 4 && item == 2 && !mayDelete_ ? 0 : 1; };
    // Keeps each reported count in order, so a test can check both the number and that no further
    // report came.
    host_.setPendingCount = [this](long n) { pending_.push_back(n); };
    host_.latest = [](const std::string&) { return int64_t(0); };
  }
  ~ErrorTableWindow() override {
    SetTexts(nullptr);
    wxSetAssertHandler(oldAssert_);
    wxLog::SetActiveTarget(oldLog_);
  }
  std::string Folder() const { return dir_ / "data"; }
  // Replaces the site's whole file; nothing is appended. Fields not set here stay zero, which
  // later tests rely on for times that were never recorded.
  void WriteFile(const std::vector<Rec>& recs, const std::string& site = "North") {
    std::ofstream out(Folder() + "/AUTO" + site + ".ERR", std::ios::binary | std::ios::trunc);
    for (const Rec& r : recs) {
      ErrorRecord b{};
      b[errrec::kCurrent] = r.current ? 1 : 0;
      PutI16(b.data() + errrec::kPortSlot, int16_t(r.slot));
      PutI32(b.data() + errrec::kBaudRate, 9600);
      // At most 7 bytes are copied, so a longer identity is cut and a shorter one is followed by
      // zero bytes.
      std::memcpy(b.data() + errrec::kIdentity, r.id.data(), std::min<size_t>(r.id.size(), 7));
      PutI32(b.data() + errrec::kLastCallTime, r.lastCall);
      PutI16(b.data() + errrec::kCode, int16_t(r.code));
      PutI16(b.data() + errrec::kUnitId, int16_t(0x8000));
      out.write(reinterpret_cast<const char*>(b.data()), b.size());
    }
  }
  // Shows the window without a modal loop and lets it lay itself out, so that simulated clicks
  // find the controls in their final places. The caller owns it.
  std::unique_ptr<CErrorTableDlg> Open() {
    auto dlg = std::make_unique<CErrorTableDlg>(nullptr, images_.get(), host_);
    dlg->Show();
    test::PumpEvents(5);
    return dlg;
  }

  wxAssertHandler_t oldAssert_ = nullptr;
  wxLogStderr log_;
  wxLog* oldLog_ = nullptr;
  CLanguageText texts_;
  std::unique_ptr<CLoggerImageList> images_;
  ErrorTableHost host_;
  bool mayDelete_ = true;
  std::vector<long> pending_;
};

TEST_F(ErrorTableWindow, PagesRowsAndHeaders) {
  auto dlg = Open();
  ASSERT_EQ(dlg->Tabs()->GetPageCount(), 5u);
  // Page 0 holds all 12 records; the other four hold 3 each, so every record falls into exactly
  // one category.
  const size_t perPage[5] = {12, 3, 3, 3, 3};
  for (int p = 0; p < 5; ++p) {
    wxListCtrl* list = dlg->Page(p)->List();
    EXPECT_EQ(size_t(list->GetItemCount()), perPage[p]) << p;
    EXPECT_EQ(list->GetColumnCount(), kErrorColumns);
    EXPECT_EQ(HeaderImage(list, 1), kSortDownImage);
    EXPECT_EQ(ToStoredText(dlg->Tabs()->GetPageText(size_t(p))), *GetErrorCategoryText(p));
  }
  wxListCtrl* all = dlg->Page(0)->List();
  EXPECT_EQ(Cell(all, 0, 0), "A000012");  // newest first
  // The record's last call is 12000 seconds, which is 3 hours 20 minutes after the start of 1970.
  EXPECT_EQ(Cell(all, 0, 1), "01/01/70  03:20:00");
  EXPECT_EQ(Cell(all, 0, 3), "Comm1");
  EXPECT_EQ(Cell(all, 0, 4), CErrorFile::GetDescription(dlg->Table().Page(0).Row(0).node->record));
  EXPECT_EQ(Cell(all, 0, 5), Txt(860));  // no logger database: the unknown logger
  EXPECT_EQ(CellImage(all, 0, 1), kErrorCurrentImage);
  EXPECT_EQ(CellImage(all, 2, 1), kErrorClearedImage);  // A000010
  // Newest first within the category: the last calls are 11000, 9000 and 2000.
  EXPECT_EQ(Codes(dlg->Table(), 4), "16 1255 10 ");
  EXPECT_EQ(Codes(dlg->Table(), 1), "61 1100 3 ");
  // No text is cut short: each column is at least as wide as its longest text.
  for (int c = 0; c < kErrorColumns; ++c)
    for (long item = 0; item < all->GetItemCount(); ++item)
      EXPECT_GE(all->GetColumnWidth(c), all->GetTextExtent(all->GetItemText(item, c)).x) << c << " " << item;

  // The operator's clicks on the port column's header: ascending, then descending.
  wxUIActionSimulator sim;
  // Sorting by another column moves the arrow there and starts ascending, which puts the one
  // record on slot 2 in the last row, 11. A second click reverses the order and brings it to row
  // 0.
  test::ClickHeader(sim, all, 3);
  EXPECT_EQ(HeaderImage(all, 3), kSortUpImage);
  EXPECT_EQ(HeaderImage(all, 1), -1);
  EXPECT_EQ(Cell(all, 11, 3), "Comm3");
  test::ClickHeader(sim, all, 3);
  EXPECT_EQ(HeaderImage(all, 3), kSortDownImage);
  EXPECT_EQ(Cell(all, 0, 3), "Comm3");

  test::GrabClient(dlg.get()).SaveFile(std::string(DH_BINARY_DIR) + "/error_table_page0.png", wxBITMAP_TYPE_PNG);
  test::ClickAt(sim, test::TabPoint(dlg->Tabs(), 2));
  EXPECT_EQ(dlg->Tabs()->GetSelection(), 2);
  // The tab control and the table model each keep the current page, so both are checked after the
  // click.
  EXPECT_EQ(dlg->Table().Tab(), 2);
  test::GrabClient(dlg.get()).SaveFile(std::string(DH_BINARY_DIR) + "/error_table_page2.png", wxBITMAP_TYPE_PNG);
}

TEST_F(ErrorTableWindow, RightsServiceModeHelpAndIdentity) {
  // Set before the window opens, because its buttons are examined straight afterwards: without
  // this right, the delete button 1019 is disabled.
  mayDelete_ = false;
  host_.runMode = 2;
  std::vector<int> asked;
  SetHelpContextHandler([&asked](int c) { asked.push_back(c); });
  auto dlg = Open();
  EXPECT_FALSE(dlg->Control(1019)->IsEnabled());
  EXPECT_TRUE(dlg->Control(1064)->IsShown());
  EXPECT_FALSE(dlg->Control(1009)->IsShown());
  // The help button, then F1 with the list in front.
  wxUIActionSimulator sim;
  test::ClickOn(sim, dlg->Control(1015));
  test::PressKey(sim, dlg->Page(0)->List(), WXK_F1);
  EXPECT_EQ(asked, (std::vector<int>{2, 2}));
  SetHelpContextHandler(nullptr);

  // The other computer's file; then the own one again, which is read again.
  WriteFile({{"S000001", 3, 1000}}, "South");
  ASSERT_TRUE(test::ChooseByKeys(sim, dlg->IdentityChooser(), 1));
  EXPECT_EQ(dlg->Table().Identity(), "South");
  EXPECT_EQ(dlg->Page(0)->List()->GetItemCount(), 1);
  // The own file shrinks from 12 records to 1 while the other computer is on show. Seeing one row
  // after switching back proves that the file was read again and not kept from before.
  WriteFile({{"A000001", 3, 1000}});
  ASSERT_TRUE(test::ChooseByKeys(sim, dlg->IdentityChooser(), 0));
  EXPECT_EQ(dlg->Page(0)->List()->GetItemCount(), 1);
  EXPECT_EQ(Cell(dlg->Page(0)->List(), 0, 0), "A000001");
  // Closing hides.
  test::ClickOn(sim, dlg->Control(2));
  // The window is hidden, not destroyed; the unique_ptr still owns it.
  EXPECT_FALSE(dlg->IsShown());
}

TEST_F(ErrorTableWindow, DeleteByCategoryAndSelection) {
  auto dlg = Open();
  // The selection starts at the page shown. The operator picks "current errors" of the
  // alarm page and presses OK, all in the dialog on the screen.
  wxUIActionSimulator sim;
  // Page 3 is brought to the front so that the first step below can see whether the dialog starts
  // with that page's category.
  test::ClickAt(sim, test::TabPoint(dlg->Tabs(), 3));
  int shown = -1;
  {
    test::WorkModal<CErrorSelectDlg> work({
        [&](CErrorSelectDlg& d) { shown = d.Category(); },
        [&](CErrorSelectDlg& d) { test::ClickOn(sim, d.Control(1021)); },
        [&](CErrorSelectDlg& d) { EXPECT_TRUE(test::ChooseByKeys(sim, dynamic_cast<wxChoice*>(d.Control(1025)), 2)); },
        [&](CErrorSelectDlg& d) {
          EXPECT_EQ(d.Selection(), 1);
          EXPECT_EQ(d.Category(), 2);
          test::ClickOn(sim, d.Control(1));
        },
    });
    // This click opens the modal dialog and does not return until it closes, so the steps have to
    // be in place beforehand.
    test::ClickOn(sim, dlg->Control(1019));
    test::PumpEvents(5);
    EXPECT_EQ(work.shown, 1);
  }
  EXPECT_EQ(shown, 3);
  // Only the current channel alarms went: 57 and 89; 58 was cleared.
  EXPECT_EQ(Codes(dlg->Table(), 2), "58 ");
  EXPECT_EQ(dlg->Page(2)->List()->GetItemCount(), 1);
  EXPECT_EQ(dlg->Page(0)->List()->GetItemCount(), 10);
  // The pending count covers current errors alone: 12 records less 2 cleared and 2 deleted gives
  // 8, while the list still shows 10 rows because it includes the cleared ones.
  EXPECT_EQ(pending_, (std::vector<long>{8}));

  // Cancelled: nothing.
  {
    // The dialog is left by button 2 after a selection has been made, which shows that the
    // selection alone deletes nothing.
    test::WorkModal<CErrorSelectDlg> work({
        [&](CErrorSelectDlg& d) { test::ClickOn(sim, d.Control(1023)); },
        [&](CErrorSelectDlg& d) { test::ClickOn(sim, d.Control(2)); },
    });
    test::ClickOn(sim, dlg->Control(1019));
    test::PumpEvents(5);
    EXPECT_EQ(work.shown, 1);
  }
  EXPECT_EQ(dlg->Page(0)->List()->GetItemCount(), 10);

  // Another computer's file never touches the pending count.
  WriteFile({{"S000001", 3, 1000}}, "South");
  ASSERT_TRUE(test::ChooseByKeys(sim, dlg->IdentityChooser(), 1));
  EXPECT_EQ(dlg->Table().Identity(), "South");
  // Selection 3 with category 0 empties the whole file. The size check below shows that no second
  // count was reported.
  wxTEST_DIALOG(Press(dlg->Control(1019)), AnswerSelection(3, 0, CErrorSelectDlg::kOk));
  EXPECT_EQ(dlg->Page(0)->List()->GetItemCount(), 0);
  EXPECT_EQ(pending_.size(), 1u);
}

TEST_F(ErrorTableWindow, SelectionDialogByMode) {
  // For each mode: the text numbers of the title and OK button, whether control 1003 is shown, and
  // which radio button is on at the start. The category passed in is preselected whatever the
  // mode.
  struct Case {
    int mode;
    int caption, ok;
    bool preview;
    int radioOn;
  } cases[] = {{0, 908, 114, false, 1020}, {1, 909, 517, true, 1023}, {2, 910, 861, false, 1023}};
  for (const Case& c : cases) {
    CErrorSelectDlg select(nullptr, c.mode, 2);
    EXPECT_EQ(ToStoredText(select.GetTitle()), Txt(c.caption));
    EXPECT_EQ(ToStoredText(select.Control(1)->GetLabel()), Txt(c.ok));
    EXPECT_EQ(select.Control(1003)->IsShown(), c.preview);
    EXPECT_TRUE(dynamic_cast<wxRadioButton*>(select.Control(c.radioOn))->GetValue());
    EXPECT_EQ(dynamic_cast<wxChoice*>(select.Control(1025))->GetSelection(), 2);
    EXPECT_EQ(select.Category(), 2);
  }
}

TEST_F(ErrorTableWindow, ExportThroughTheSaveDialog) {
  auto dlg = Open();
  const std::string chosen = dir_ / "errors";  // no extension: ".csv" is added
  // The two expectations are used in the order the dialogs appear: first the selection, then the
  // file name.
  wxTEST_DIALOG(Press(dlg->Control(1017)), AnswerSelection(3, 2, CErrorSelectDlg::kOk),
                wxExpectModal<wxFileDialog>(wxString::FromUTF8(chosen)));
  const std::string csv = test::ReadCsvWithPython(chosen + ".csv");
  std::vector<std::string> lines;
  // Counts a line only when a newline ends it, so an unfinished last line would make the count
  // below fail.
  for (size_t at = 0, nl; (nl = csv.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(csv.substr(at, nl - at));
  // Category 2 has the codes 57, 58 and 89. All three are exported, the cleared 58 included, with
  // no heading line, and the newest, A000005, comes first.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 8), "A000005|");
  EXPECT_NE(lines[0].find("|" + std::string(Txt(860)) + "|"), std::string::npos);

  // A folder that cannot take the file: the box names the path; nothing is written.
  const std::string bad = dir_ / "missing/errors.csv";
  // The third expectation answers the box that reports the failed write. Without that box the
  // macro would fail the test for an expected dialog that did not appear.
  wxTEST_DIALOG(Press(dlg->Control(1017)), AnswerSelection(3, 2, CErrorSelectDlg::kOk),
                wxExpectModal<wxFileDialog>(wxString::FromUTF8(bad)), wxExpectModal<wxMessageDialog>(wxOK));
  EXPECT_FALSE(fs::exists(bad));
}

// Shows the detail dialog, keeps a picture of it and closes it.
class LookAtDetails : public wxModalExpectation {
 public:
  explicit LookAtDetails(std::vector<DetailRow>* rows, std::string* remedy) : rows_(rows), remedy_(remedy) {}
  // Takes the place of ShowModal and hands its findings out through the two pointers, whose
  // targets belong to the test and outlive the dialog. It returns 2, the id of the closing button.
  int Invoke(wxDialog* dialog) const override {
    auto* detail = dynamic_cast<CErrorDetailDlg*>(dialog);
    EXPECT_NE(detail, nullptr);
    if (!detail) return 2;
    *rows_ = detail->Rows();
    *remedy_ = ToStoredText(detail->Remedy()->GetValue());
    EXPECT_EQ(detail->List()->GetItemCount(), int(rows_->size()));
    // The dialog is not on the screen during an expectation, so it is shown and given time to
    // paint before the picture is taken.
    detail->Show();
    test::PumpEvents(5);
    test::GrabClient(detail).SaveFile(std::string(DH_BINARY_DIR) + "/error_detail_57.png", wxBITMAP_TYPE_PNG);
    detail->Hide();
    return 2;
  }

 protected:
  wxString GetDefaultDescription() const override { return "the error details"; }

 private:
  std::vector<DetailRow>* rows_;
  std::string* remedy_;
};

TEST_F(ErrorTableWindow, ViewingAnError) {
  // The last calls 3000 and 2000 fix the order: row 0 is the ordinary logger, and row 1 the one
  // whose identity is text 828, for which View brings a message box in place of details.
  WriteFile({{"A000003", 57, 3000}, {Txt(828), 3, 2000}});
  auto dlg = Open();
  wxListCtrl* list = dlg->Page(0)->List();
  wxUIActionSimulator sim;
  // Clicks inside the row's rectangle as the list reports it, then confirms the selection. A
  // failed ASSERT leaves just this lambda, and the test goes on.
  auto clickRow = [&](long row) {
    wxRect r;
    ASSERT_TRUE(list->GetItemRect(row, r));
    test::ClickOn(sim, list, wxPoint(r.x + 10, r.y + r.height / 2));
    EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), row);
  };
  // View has nothing to act on until a row is selected, on the page shown.
  wxWindow* view = dlg->Control(1024);
  EXPECT_FALSE(view->IsEnabled()) << "View enabled with no row selected";
  test::ClickOn(sim, view);  // nothing happens
  clickRow(0);
  EXPECT_TRUE(view->IsEnabled());
  dlg->Tabs()->SetSelection(1);
  test::PumpEvents(3);
  EXPECT_FALSE(view->IsEnabled()) << "View enabled on a page with no row selected";
  // Coming back enables View again without a new click, so page 0 has kept its selected row while
  // another page was in front.
  dlg->Tabs()->SetSelection(0);
  test::PumpEvents(3);
  EXPECT_TRUE(view->IsEnabled());
  list->SetItemState(0, 0, wxLIST_STATE_SELECTED);
  test::PumpEvents(3);
  EXPECT_FALSE(view->IsEnabled()) << "View enabled once the row was deselected";
  clickRow(0);
  std::vector<DetailRow> rows;
  std::string remedy;
  wxTEST_DIALOG(test::ClickOn(sim, dlg->Control(1024)), LookAtDetails(&rows, &remedy));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[5].label, 880);
  EXPECT_EQ(remedy, Txt(1166));
  clickRow(1);
  wxTEST_DIALOG(test::ClickOn(sim, dlg->Control(1024)), wxExpectModal<wxMessageDialog>(wxOK).Describe("no details"));
}

// The details of loggers no call ever reached, opened as the operator opens them: every
// label and value whole in its column without scrolling, the longest error texts
// included, and no made-up date for the good call and the due time they never had.
TEST_F(ErrorTableWindow, DetailsOfLoggersNeverReached) {
  WriteFile({{"A000001", 10, 3000}, {"A000002", 81, 4000}});  // the two longest error texts
  auto dlg = Open();
  wxListCtrl* list = dlg->Page(0)->List();
  ASSERT_EQ(list->GetItemCount(), 2);
  wxUIActionSimulator sim;
  for (long row = 0; row < list->GetItemCount(); ++row) {
    const std::string error = Cell(list, row, 4);
    SCOPED_TRACE(error);
    wxRect r;
    ASSERT_TRUE(list->GetItemRect(row, r));
    test::ClickOn(sim, list, wxPoint(r.x + 10, r.y + r.height / 2));
    std::map<int, std::string> values;  // by label
    // The dialog really runs on the screen here, so the column widths measured are those of the
    // finished layout. The last step closes it, which lets the click that opened it return.
    test::WorkModal<CErrorDetailDlg> work({[&](CErrorDetailDlg& d) {
      wxListCtrl* rows = d.List();
      const int columns = rows->GetColumnWidth(0) + rows->GetColumnWidth(1);
      // Both columns together must fit the visible width, otherwise the list would have to scroll
      // sideways.
      EXPECT_LE(columns, rows->GetClientSize().x) << "the columns run past the list";
      for (long i = 0; i < rows->GetItemCount(); ++i) {
        const wxString label = rows->GetItemText(i, 0), value = rows->GetItemText(i, 1);
        values[d.Rows()[size_t(i)].label] = ToStoredText(value);
        EXPECT_GE(rows->GetColumnWidth(0), rows->GetTextExtent(label).x + 16) << "label " << label;
        EXPECT_GE(rows->GetColumnWidth(1), rows->GetTextExtent(value).x) << "value " << value;
      }
      test::GrabClient(&d).SaveFile(std::string(DH_BINARY_DIR) + "/error_detail_never_reached_" +
                                        std::to_string(row) + ".png",
                                    wxBITMAP_TYPE_PNG);
      test::ClickOn(sim, d.FindWindow(2));
    }});
    test::ClickOn(sim, dlg->Control(1024));
    // Stops here if the dialog did not appear, since the map lookups below would create empty
    // strings and hide the real cause.
    ASSERT_EQ(work.shown, 1);
    EXPECT_EQ(values[879], error) << "the error text whole";
    // WriteFile leaves these times at zero and the host's latest callback returns 0, so both must
    // read as the list's text for no time.
    EXPECT_EQ(values[882], ListTimeText(0, 0)) << "no last good call, as the Call List shows it";
    EXPECT_EQ(values[883], ListTimeText(0, 0)) << "no due time";
  }
}

TEST_F(ErrorTableWindow, DownloadedDataLogShowsTheChosenDay) {
  const std::string logFolder = Folder() + "/DownloadLog";
  fs::create_directories(logFolder);
  // Entries 0 and 2 are set and the rest are zero; the window numbers channels from 1 and shows
  // "1, 3".
  uint8_t flags[kDownloadLogChannels] = {1, 0, 1};
  const int64_t first = 1706660000;
  const int32_t interval = 900;
  // The later day is written first, so finding 240101 at the top of the chooser shows that its
  // order does not come from the order of writing.
  for (const auto& [name, id] : {std::pair{"240131KXDnld.log", "B000001"}, std::pair{"240101KXDnld.log", "A000001"}}) {
    CDownloadLog log(false);
    log.SetFileName(name, logFolder.c_str());
    const auto r = CDownloadLog::BuildRecord(1706670000, id, &first, &interval, 96, flags, 'A', 1);
    ASSERT_EQ(log.AddOrReplace(r.data(), kDownloadLogRecordSize, true), 1);
    log.Close();
  }
  CDownloadedDataLogDlg dlg(nullptr, images_.get());
  dlg.Show();
  test::PumpEvents(5);
  ASSERT_EQ(dlg.Days()->GetCount(), 2u);
  // The name is listed in capitals although the file was created with lower-case letters. The
  // earliest day is already selected, so its record is in the list before any choice is made.
  EXPECT_EQ(ToStoredText(dlg.Days()->GetString(0)), "240101KXDNLD.LOG");
  EXPECT_EQ(Cell(dlg.List(), 0, 1), "A000001");
  wxUIActionSimulator sim;
  ASSERT_TRUE(test::ChooseByKeys(sim, dlg.Days(), 1));
  EXPECT_EQ(dlg.Days()->GetSelection(), 1);
  ASSERT_EQ(dlg.List()->GetItemCount(), 1);
  EXPECT_EQ(Cell(dlg.List(), 0, 1), "B000001");
  EXPECT_EQ(Cell(dlg.List(), 0, 4), "1, 3");
  EXPECT_EQ(Cell(dlg.List(), 0, 6), "0");
  test::GrabClient(&dlg).SaveFile(std::string(DH_BINARY_DIR) + "/download_log.png", wxBITMAP_TYPE_PNG);

  const std::string chosen = dir_ / "log";
  // The chosen name has no extension, and the export adds ".txt".
  wxTEST_DIALOG(Press(dlg.ExportButton()), wxExpectModal<wxFileDialog>(wxString::FromUTF8(chosen)));
  const std::string csv = test::ReadCsvWithPython(chosen + ".txt");
  EXPECT_NE(csv.find("B000001|"), std::string::npos) << csv;
  // A search backwards from position 0 can match only at the start, so this checks that the file
  // begins with the two column titles.
  EXPECT_EQ(csv.rfind(std::string(Txt(1071)) + "|" + Txt(119) + "|", 0), 0u) << csv;
  dlg.Hide();
}

}  // namespace
}  // namespace dh
