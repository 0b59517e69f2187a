// The stored SMS messages window, sending SMS, the logger command list and reprocessing.
#include <gtest/gtest.h>
#include <wx/wx.h>
#include <wx/testing.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <map>

#include "dialogs/sms_commands.h"
#include "dialogs/ui/send_sms_dlg.h"
#include "dialogs/ui/sms_reprocess_dlg.h"
#include "dialogs/ui/stored_sms_dlg.h"
#include "dialogs/ui/window_pieces.h"
#include "messages/sms_store.h"
#include "platform/textformat.h"
#include "shell/call_list.h"
#include "shell/ui/logger_image_list.h"
#include "tests/gui/gui_util.h"
#include "tests/gui/screen_shot.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// Turns a wx assertion into an ordinary non-fatal test failure, so the run goes on and reports it
// instead of stopping at wx's own assertion box. Its signature must stay that of a
// wxAssertHandler_t, which is why func is taken and not printed.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "wx assertion at " << file << ":" << line << " " << cond << " " << msg;
}

// Builds a record in memory; nothing is stored until Store or AddOrReplace gets its bytes. The
// length is passed beside the pointer, so the text needs no terminator. The time is six two-digit
// groups, and the records of one test differ in the fourth: 10, 11 and 12 decide the order the
// lists must show.
SmsRecord Text(const std::string& sender, const std::string& text, const char* time) {
  SmsRecord r;
  r.SetSender(sender);
  r.SetTimeText(time);
  r.SetData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return r;
}

class StoredSmsWindow : public test::ShellTest {
 protected:
  // The order matters: the assertion handler and log target go in first so that they cover the
  // rest of the setup, texts_ is loaded before it is made current, and the icons are copied before
  // images_ is built from that folder.
  StoredSmsWindow() {
    oldAssert_ = wxSetAssertHandler(FailOnAssert);
    oldLog_ = wxLog::SetActiveTarget(&log_);
    fs::create_directories(config_->GetDataFolder());
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    fs::copy(fs::path(DH_RUN_DIR) / "icons", fs::path(dir_.path()) / "icons");
    images_ = std::make_unique<CLoggerImageList>(dir_.path());
    // Reads rights_ at the time of the call and gives the same answer for every right asked, so a
    // test sets rights_ before it builds the dialog.
    getRight_ = [this](int, int) { return rights_; };
    // Every id gets a number made from itself: "1234001" becomes "07701234001". The tests can
    // therefore tell from a job's number which logger it was queued for.
    sendHost_.loggerNumber = [](const std::string& id, std::string* n) {
      *n = "0770" + id;
      return true;
    };
  }
  // The current texts and the log target point at members of this object. They are put back here
  // because the body runs before the members are destroyed; left in place, they would dangle into
  // the next test.
  ~StoredSmsWindow() override {
    SetTexts(nullptr);
    wxLog::SetActiveTarget(oldLog_);
    wxSetAssertHandler(oldAssert_);
  }
  // Returns void because ASSERT_EQ needs it; a failure there leaves this helper but not the
  // calling test. The store object is gone on return, so a dialog opened afterwards does not share
  // it.
  void Store(const std::vector<SmsRecord>& records) {
    CSmsStore store(kSmsPendingStoreName, config_->GetDataFolder());
    for (const SmsRecord& r : records) ASSERT_EQ(store.AddOrReplace(r.Bytes(), SmsRecord::Size(), true), 1);
  }
  // Joins a column from top to bottom with a space after each entry, the last included. One
  // comparison thus checks contents, order and row count together: "two three one " is three rows,
  // and an empty list gives "".
  static std::string Column(wxListCtrl* list, int column) {
    std::string s;
    for (long i = 0; i < list->GetItemCount(); ++i) s += ToStoredText(list->GetItemText(i, column)) + " ";
    return s;
  }

  wxAssertHandler_t oldAssert_ = nullptr;
  wxLogStderr log_;
  wxLog* oldLog_ = nullptr;
  CLanguageText texts_;
  // Must stay above list_, whose initializer takes its address: members are constructed in the
  // order they are declared.
  RunSettings run_;
  CCallList list_{config_->GetDataFolder(), &run_, nullptr};
  std::unique_ptr<CLoggerImageList> images_;
  std::function<int(int, int)> getRight_;
  SendSmsHost sendHost_;
  int rights_ = 1;
};

// Calls the dialog's methods directly, with lambdas in place of the confirmation question;
// WorkedByTheOperator covers the same sorting and deleting through real clicks.
TEST_F(StoredSmsWindow, PagesSortDeleteAndExport) {
  Store({Text("0770", "one", "23 11 14 10 00 00"), Text("0771", "two", "23 11 14 12 00 00"),
         Text("0770", "three", "23 11 14 11 00 00")});
  CUnprocessedSMSMessagesDlg dlg(nullptr, images_.get(), &list_, sendHost_, getRight_);
  dlg.Show();
  test::PumpEvents(3);
  wxListCtrl* texts = dlg.Page(4)->List();
  // Column 2 must hold the same text, 1083, in each of the three rows.
  EXPECT_EQ(Column(texts, 2), std::string(Txt(1083)) + " " + Txt(1083) + " " + Txt(1083) + " ");
  dlg.ShowPage(4);
  EXPECT_EQ(Column(texts, 3), "two three one ");  // newest first
  // The three values are the messages on this page, their different senders and all stored
  // messages. Here 0770 sent two and 0771 one: 3, 2, 3.
  EXPECT_EQ(ToStoredText(dlg.StatusText()), FormatText(Txt(1231), 3, 2, 3));
  // The order becomes 10, 11, 12 o'clock, the reverse of the start. The row numbers used below
  // refer to this order.
  dlg.SortColumn(1);
  EXPECT_EQ(Column(texts, 3), "one three two ");
  test::GrabClient(&dlg).SaveFile(std::string(DH_BINARY_DIR) + "/stored_sms_window.png", wxBITMAP_TYPE_PNG);

  // Delete: nothing without a selection or with Cancel, the selected row after OK.
  EXPECT_EQ(dlg.Delete([] { return true; }), 0);
  // Row 0 is now "one". The two calls that follow differ just in the answer to the question, and
  // the return value is the number of messages deleted.
  texts->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  EXPECT_EQ(dlg.Delete([] { return false; }), 0);
  EXPECT_EQ(dlg.Delete([] { return true; }), 1);
  EXPECT_EQ(texts->GetItemCount(), 2);

  const std::string table = Path("summary.txt");
  ASSERT_TRUE(dlg.SummaryExport(table, true, {true, true, true, true, true}));
  // Two messages are left after the delete, at 700 bytes each: 1400 bytes. Deleting more or fewer
  // above changes this figure.
  EXPECT_EQ(test::ReadFileBytes(table).size(), 2u * 700);
  EXPECT_TRUE(fs::exists(Path("summaryFTP2.txt")));
  // The folder "none" does not exist, so the file cannot be created. The export must say so in one
  // message box and return false; wxTEST_DIALOG fails if that box does not come up.
  wxTEST_DIALOG(EXPECT_FALSE(dlg.SummaryExport(Path("none/summary.txt"), true, {true, true, true, true, true})),
                wxExpectModal<wxMessageDialog>(wxID_OK).Describe("cannot write"));
}

// With every right refused, three controls go grey, Delete (1084) among them, while 1148 stays
// usable.
TEST_F(StoredSmsWindow, RightsAndExportType) {
  rights_ = 0;
  CUnprocessedSMSMessagesDlg dlg(nullptr, images_.get(), &list_, sendHost_, getRight_);
  for (int id : {1043, 1083, 1084}) EXPECT_FALSE(dlg.Control(id)->IsEnabled()) << id;
  EXPECT_TRUE(dlg.Control(1148)->IsEnabled());

  CUnprocessedSMSExportTypeDlg type(nullptr);
  // Unticks every category first, so that the refusal does not depend on which ones the dialog
  // ticks at the start.
  for (wxCheckBox* c : type.categories) c->SetValue(false);
  EXPECT_FALSE(type.Accept());  // a table of nothing cannot be confirmed
  // With the diagnostic choice set, the window can be confirmed though no category is ticked, and
  // the result is then no table export.
  type.diagnostic->SetValue(true);
  EXPECT_TRUE(type.Accept());
  EXPECT_FALSE(type.TableExport());
}

TEST_F(StoredSmsWindow, SendChecksAndQueues) {
  {
    // A reply: the sender shown and fixed, no modem test.
    CSendSMSDlg reply(nullptr, images_.get(), &list_, sendHost_, "07700900123");
    EXPECT_EQ(reply.numbers->GetValue(), "07700900123");
    EXPECT_FALSE(reply.numbers->IsEnabled());
    EXPECT_FALSE(reply.Control(1159)->IsShown());
  }
  CSendSMSDlg dlg(nullptr, images_.get(), &list_, sendHost_);
  EXPECT_TRUE(dlg.Control(1159)->IsShown());
  // The lambda would say yes to the question, so the false result can come only from the check of
  // the fields, which shows its own box.
  wxTEST_DIALOG(EXPECT_FALSE(dlg.Send([] { return true; })), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("no text"));
  dlg.message->SetValue("T1");
  // The first number is good and the second holds a '*'. One bad entry refuses the whole list: not
  // even 0123 is queued.
  dlg.numbers->SetValue("0123;07700*9");
  wxTEST_DIALOG(EXPECT_FALSE(dlg.Send([] { return true; })), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("bad number"));
  EXPECT_TRUE(list_.ActiveJobs().empty());
  dlg.numbers->SetValue(" 0123 ; 0456");
  dlg.loggers->SetValue("1234001;12345");
  EXPECT_FALSE(dlg.Send([] { return false; }));  // Cancel at the question
  EXPECT_TRUE(list_.ActiveJobs().empty());
  EXPECT_TRUE(dlg.Send([] { return true; }));
  // Two numbers and one logger make three jobs. Logger 12345 adds none, although loggerNumber
  // would answer for it. The numbers come before the loggers, so index 2 is the logger's job.
  ASSERT_EQ(list_.ActiveJobs().size(), 3u);
  EXPECT_EQ(list_.ActiveJobs()[2]->SmsNumber, "07701234001");
  EXPECT_EQ(list_.ActiveJobs()[0]->SmsText, "T1");

  list_.RequestSmsService(2);
  // The slot is appended to the number, so "+44770090002" shows that slot 2, the one requested
  // above, was asked. The host is changed before the new dialog is built from it.
  sendHost_.ownNumber = [](int slot) { return "+4477009000" + std::to_string(slot); };
  CSendSMSDlg test(nullptr, images_.get(), &list_, sendHost_);
  test.ModemTest();
  EXPECT_EQ(test.numbers->GetValue(), "+44770090002");
}

TEST_F(StoredSmsWindow, CommandListPicksACommand) {
  // The part before the semicolon is the command, the part after it the description. The second
  // line has no command and still counts as a row.
  test::WriteFileBytes(Path("smscommands.txt"), "T1;Send data\r\n;Reset\r\n");
  CSMSLoggerCommandListDlg dlg(nullptr, Path("smscommands.txt"));
  ASSERT_EQ(dlg.List()->GetItemCount(), 2);
  EXPECT_FALSE(dlg.Choose());  // nothing selected
  dlg.List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  EXPECT_TRUE(dlg.Choose());
  EXPECT_EQ(dlg.Command(), "T1");
}

// The command list as the operator opens it from the Send SMS window, both on their
// templates: its own name inside it, its column titles and commands, none of the Send SMS
// window's texts, and that window's hint covered rather than standing at the list's top
// edge as if it were the list's; the command picked by a click and OK becomes the message.
TEST_F(StoredSmsWindow, CommandListFromSendShowsItsOwnTexts) {
  // The templates must be in the test's folder before either window is constructed, since that is
  // when they are loaded.
  for (const char* t : {"225.xrc", "267.xrc"}) fs::copy_file(fs::path(DH_RUN_DIR) / t, Path(t));
  test::WriteFileBytes(SmsCommandsPath(), "T1;Send the data now\r\nRST;Restart the logger\r\n");
  CSendSMSDlg send(nullptr, images_.get(), &list_, sendHost_);
  wxUIActionSimulator sim;
  std::vector<std::string> texts;  // every text the command list shows inside it
  bool hintCovered = false;
  // These steps run while the command list is open on top of the Send SMS window, so they have to
  // be set up before ShowModal blocks below.
  test::WorkModal<CSMSLoggerCommandListDlg> work({[&](CSMSLoggerCommandListDlg& d) {
    hintCovered = d.GetScreenRect().Contains(send.Control(1162)->GetScreenRect());
    // A lambda cannot name itself, so it is handed in as self to walk the children at every depth.
    // The return type is written out because the recursive call comes before it could be deduced.
    auto collect = [&texts](wxWindow* w, auto& self) -> void {
      for (wxWindow* c : w->GetChildren()) {
        if (auto* control = dynamic_cast<wxControl*>(c); control && !control->GetLabel().empty())
          texts.push_back(ToStoredText(control->GetLabel()));
        if (auto* edit = dynamic_cast<wxTextCtrl*>(c)) texts.push_back(ToStoredText(edit->GetValue()));
        self(c, self);
      }
    };
    collect(&d, collect);
    wxListCtrl* list = d.List();
    // Column titles are not labels of child controls, so the walk above does not reach them. The
    // mask tells GetColumn to fill in the text.
    for (int c = 0; c < list->GetColumnCount(); ++c) {
      wxListItem item;
      item.SetMask(wxLIST_MASK_TEXT);
      list->GetColumn(c, item);
      texts.push_back(ToStoredText(item.GetText()));
    }
    // Each row is joined with a semicolon as in the command file, so it can be compared with the
    // line that was written there.
    for (long r = 0; r < list->GetItemCount(); ++r)
      texts.push_back(ToStoredText(list->GetItemText(r, 0)) + ";" + ToStoredText(list->GetItemText(r, 1)));
    test::PumpEvents(5);
    // The screen as the operator sees it, the Send SMS window behind.
    test::SaveScreenArea(send.GetScreenRect().Union(d.GetScreenRect()),
                         std::string(DH_BINARY_DIR) + "/logger_command_messages.png");
    // Row 1 is the second command, RST, which is what the message must hold at the end.
    wxRect row;
    ASSERT_TRUE(list->GetItemRect(1, row));
    test::ClickOn(sim, list, wxPoint(row.x + 10, row.y + row.height / 2));
    test::ClickOn(sim, d.FindWindow(1));
  }});
  // Queued before ShowModal, which does not return until the dialog ends, and run from its event
  // loop. The click on 1148 opens the command list; the click on 2 then ends the Send SMS window.
  send.CallAfter([&] {
    test::PumpEvents(5);
    test::ClickOn(sim, send.Control(1148));
    test::ClickOn(sim, send.Control(2));
  });
  send.ShowModal();
  ASSERT_EQ(work.shown, 1);
  EXPECT_TRUE(hintCovered) << "the Send SMS window's hint at the list's edge";
  for (const std::string& t : texts) {
    EXPECT_NE(t, Txt(1121)) << "the Send SMS window's hint";
    EXPECT_EQ(t.find('<'), std::string::npos) << "a template placeholder: " << t;
  }
  // Without these expected texts the loop above would also pass if nothing had been collected.
  for (const std::string& own : {std::string(Txt(1104)), std::string(Txt(1106)), std::string(Txt(1107)),
                                std::string("T1;Send the data now"), std::string("RST;Restart the logger")})
    EXPECT_NE(std::find(texts.begin(), texts.end(), own), texts.end()) << own;
  EXPECT_EQ(send.message->GetValue(), "RST");
}

// Takes the place of the folder picker: whatever it is asked, it reports answer as the chosen
// folder. A test sets answer before the dialog browses.
class ScriptedFolder : public IFolderBrowser {
 public:
  BrowseOutcome Browse(const std::string&, const std::string&, void*) override {
    return {BrowseOutcome::kChosen, answer};
  }
  std::string answer;
};

TEST_F(StoredSmsWindow, ReprocessTickedFiles) {
  const std::string archive = Path("old");
  fs::create_directory(archive);
  {
    // Both archive files hold the same message. The inner block ends the two stores before the
    // dialog lists the folder.
    CSmsStore a("0770.sms", archive), b("0771.sms", archive);
    const SmsRecord m = Text("0770", "again", "23 11 14 10 00 00");
    ASSERT_EQ(a.AddOrReplace(m.Bytes(), SmsRecord::Size(), true), 1);
    ASSERT_EQ(b.AddOrReplace(m.Bytes(), SmsRecord::Size(), true), 1);
  }
  ScriptedFolder chooser;
  chooser.answer = archive;
  CReprocessSMSSelectDlg dlg(nullptr, images_.get(), &list_, &chooser);
  EXPECT_EQ(dlg.List()->GetItemCount(), 0);  // the data folder's archive has none
  EXPECT_FALSE(dlg.AllowUpload()->IsShown());
  dlg.Browse();
  ASSERT_EQ(dlg.List()->GetItemCount(), 2);
  EXPECT_FALSE(dlg.Reprocess([] { return true; }));  // nothing ticked
  // Nothing is ticked yet, so inverting ticks both rows; unticking row 1 leaves just row 0 to be
  // reprocessed.
  dlg.InvertSelection();
  dlg.List()->CheckItem(1, false);
  EXPECT_TRUE(dlg.List()->IsItemChecked(0));
  EXPECT_TRUE(dlg.Reprocess([] { return true; }));
  CSmsStore pending(kSmsPendingStoreName, config_->GetDataFolder());
  SmsRecord r;
  int n = 0;
  // The reads give a position, and a negative one ends the loop. With one record found, r still
  // holds it for the check of its source below.
  for (int64_t p = pending.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); p >= 0;
       p = pending.ReadNext(r.Bytes(), SmsRecord::Size()))
    ++n;
  EXPECT_EQ(n, 1);
  // Masked, so that other bits in the source do not matter.
  EXPECT_EQ(r.Source() & kSmsSourceReprocessed, kSmsSourceReprocessed);
}

// The windows built from their templates: every control found, and the stored messages'
// window keeps its controls in place as it is resized.
TEST_F(StoredSmsWindow, TemplatesAndResize) {
  for (const char* t : {"224.xrc", "290.xrc", "292.xrc", "225.xrc", "267.xrc", "263.xrc"})
    fs::copy_file(fs::path(DH_RUN_DIR) / t, fs::path(dir_.path()) / t);
  Store({Text("0770", "one", "23 11 14 10 00 00")});
  CUnprocessedSMSMessagesDlg dlg(nullptr, images_.get(), &list_, sendHost_, getRight_);
  ASSERT_TRUE(dlg.FromTemplate());
  EXPECT_TRUE(dlg.Page(0)->FromTemplate());
  EXPECT_EQ(ToStoredText(dlg.Control(1096)->GetLabel()), Txt(1014));
  dlg.Show();
  dlg.ShowPage(4);
  dlg.Tabs()->SetSelection(4);
  test::PumpEvents(5);
  wxListCtrl* texts = dlg.Page(4)->List();
  EXPECT_EQ(texts->GetItemCount(), 1);
  const wxSize first = dlg.GetSize();
  std::map<int, wxRect> before;
  // The rectangles at the first size, by control id; they serve as the base for the enlarged
  // window and again for the return to the first size.
  for (int id : {1176, 1043, 1084, 1096, 2, 1134, 1161}) before[id] = dlg.Control(id)->GetRect();
  const wxSize list0 = texts->GetSize();
  dlg.SetSize(first.x + 120, first.y + 80);
  test::PumpEvents(5);
  // Shifts a rectangle by dx, dy and grows it by dw, dh. The window gets 120 wider and 80 higher,
  // so a control tied to the bottom right corner moves by 120, 80 and keeps its size, while one
  // that fills the window stays put and grows by as much.
  auto moved = [](wxRect r, int dx, int dy, int dw, int dh) { return wxRect(r.x + dx, r.y + dy, r.width + dw, r.height + dh); };
  EXPECT_EQ(dlg.Control(1176)->GetRect(), moved(before[1176], 0, 0, 120, 80));
  for (int id : {1043, 1084}) EXPECT_EQ(dlg.Control(id)->GetRect(), moved(before[id], 0, 80, 0, 0)) << id;
  for (int id : {1096, 2}) EXPECT_EQ(dlg.Control(id)->GetRect(), moved(before[id], 120, 80, 0, 0)) << id;
  EXPECT_EQ(dlg.Control(1134)->GetRect(), moved(before[1134], 0, 80, 120, 0));
  EXPECT_EQ(dlg.Control(1161)->GetRect(), moved(before[1161], 0, 0, 120, 0));
  EXPECT_EQ(texts->GetSize(), wxSize(list0.x + 120, list0.y + 80));  // the page's list fills the page
  test::GrabClient(&dlg).SaveFile(std::string(DH_BINARY_DIR) + "/stored_sms_window_large.png",
                                  wxBITMAP_TYPE_PNG);
  // Going back must restore each rectangle exactly; an offset that built up from one resize to the
  // next would show here.
  dlg.SetSize(first);
  test::PumpEvents(5);
  for (const auto& [id, rect] : before) EXPECT_EQ(dlg.Control(id)->GetRect(), rect) << id;

  CUnprocessedSMSExportTypeDlg type(&dlg);
  EXPECT_TRUE(type.FromTemplate());
  EXPECT_EQ(ToStoredText(type.categories[3]->GetLabel()), Txt(1152));
  CSendSMSDlg send(&dlg, images_.get(), &list_, sendHost_, "0770");
  EXPECT_TRUE(send.FromTemplate());
  EXPECT_EQ(send.numbers->GetValue(), "0770");
  EXPECT_FALSE(send.time->IsEnabled());
  test::WriteFileBytes(Path("smscommands.txt"), "T1;Send data\r\n");
  CSMSLoggerCommandListDlg commands(&dlg, Path("smscommands.txt"));
  EXPECT_TRUE(commands.FromTemplate());
  EXPECT_EQ(commands.List()->GetItemCount(), 1);
  CReprocessSMSSelectDlg reprocess(&dlg, images_.get(), &list_);
  EXPECT_TRUE(reprocess.FromTemplate());
  EXPECT_EQ(reprocess.List()->GetColumnCount(), 3);
}

// A point on a notebook's tab for a page, in screen coordinates.
using test::TabPoint;

// The window worked by the operator's own clicks: column 1's header twice turns the order
// over and back, with the arrow in the header; a tab chosen shows that page's counts in
// the status line; Delete asks first and deletes the selected message only after OK.
TEST_F(StoredSmsWindow, WorkedByTheOperator) {
  Store({Text("0770", "one", "23 11 14 10 00 00"), Text("0771", "two", "23 11 14 12 00 00"),
         Text("0770", "three", "23 11 14 11 00 00")});
  CUnprocessedSMSMessagesDlg dlg(nullptr, images_.get(), &list_, sendHost_, getRight_);
  dlg.SetSize(900, 500);
  // The simulated clicks go to a place on the screen, so the window must be shown, raised and laid
  // out before the first one.
  dlg.Show();
  dlg.Raise();
  test::PumpEvents(5);
  wxUIActionSimulator sim;
  // Texts: three from two senders; data messages: none; of three stored in all.
  const std::pair<int, std::string> pages[2] = {{4, FormatText(Txt(1231), 3, 2, 3)}, {0, FormatText(Txt(1231), 0, 0, 3)}};
  for (const auto& [page, status] : pages) {
    test::ClickAt(sim, TabPoint(dlg.Tabs(), page));
    EXPECT_EQ(dlg.Tabs()->GetSelection(), page);
    EXPECT_EQ(ToStoredText(dlg.StatusText()), status) << page;
  }
  test::ClickAt(sim, TabPoint(dlg.Tabs(), 4));
  wxListCtrl* texts = dlg.Page(4)->List();
  // Aims at the middle of a header: the widths of the columns to its left plus half its own, 6
  // pixels down. For column 1 that is the width of column 0 plus half of column 1.
  auto clickHeader = [&](int column) {
    int x = 0;
    for (int c = 0; c < column; ++c) x += texts->GetColumnWidth(c);
    test::ClickOn(sim, texts, wxPoint(x + texts->GetColumnWidth(column) / 2, 6));
  };
  // The image number in a column's header, or -1 for none. Below, 30 goes with the order one,
  // three, two and 31 with its reverse.
  auto arrow = [&](int column) {
    wxListItem item;
    item.SetMask(wxLIST_MASK_IMAGE);
    texts->GetColumn(column, item);
    return item.GetImage();
  };
  EXPECT_EQ(Column(texts, 3), "two three one ");  // newest first at the start
  clickHeader(1);
  EXPECT_EQ(Column(texts, 3), "one three two ");
  EXPECT_EQ(arrow(1), 30);
  clickHeader(1);
  EXPECT_EQ(Column(texts, 3), "two three one ");
  EXPECT_EQ(arrow(1), 31);
  EXPECT_EQ(arrow(0), -1);

  // The second row ("three") clicked, then Delete: Cancel keeps it, OK deletes it.
  wxRect row;
  ASSERT_TRUE(texts->GetItemRect(1, row));
  test::ClickOn(sim, texts, wxPoint(row.x + 10, row.y + row.height / 2));
  ASSERT_EQ(texts->GetSelectedItemCount(), 1);
  wxTEST_DIALOG(test::ClickOn(sim, dlg.Control(1084)), wxExpectModal<wxMessageDialog>(wxID_CANCEL).Describe("Cancel"));
  EXPECT_EQ(Column(texts, 3), "two three one ");
  wxTEST_DIALOG(test::ClickOn(sim, dlg.Control(1084)), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("OK"));
  EXPECT_EQ(Column(texts, 3), "two one ");
  // "one" from 0770 and "two" from 0771 are left: two messages, still two senders, two stored in
  // all.
  EXPECT_EQ(ToStoredText(dlg.StatusText()), FormatText(Txt(1231), 2, 2, 2));
  test::GrabClient(&dlg).SaveFile(std::string(DH_BINARY_DIR) + "/stored_sms_worked.png", wxBITMAP_TYPE_PNG);
}

// A phone book that opens no window: Pick returns 0, which the dialog takes as a choice made, and
// whatever index is asked the number is 0456.
class ScriptedPhoneBook : public IPhoneBookPicker {
 public:
  int Pick(wxWindow*, const CUserRights*) override { return 0; }
  std::string Number(int) override { return "0456"; }
  bool AnyNumber() override { return true; }
};

// The Send SMS dialog worked by its buttons and typed text: each refusal is one box and
// the dialog stays; Cancel at the question queues nothing; OK queues a text per number
// and logger and closes the dialog.
TEST_F(StoredSmsWindow, SendDialogWorkedByTheOperator) {
  list_.RequestSmsService(2);
  sendHost_.ownNumber = [](int slot) { return "+4477009000" + std::to_string(slot); };
  // Declared before the dialog, so it outlives it; the host holds just a pointer to it.
  ScriptedPhoneBook book;
  sendHost_.phoneBook = &book;
  CSendSMSDlg dlg(nullptr, images_.get(), &list_, sendHost_);
  wxUIActionSimulator sim;
  dlg.CallAfter([&] {
    dlg.Raise();
    test::PumpEvents(5);
    wxTEST_DIALOG(test::ClickOn(sim, dlg.Control(1)), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("no text"));
    EXPECT_TRUE(dlg.IsModal());
    // The modem test fills in the own numbers of the ports and its message.
    test::ClickOn(sim, dlg.Control(1159));
    EXPECT_EQ(dlg.numbers->GetValue(), "+44770090002");
    EXPECT_EQ(ToStoredText(dlg.message->GetValue()), ModemTestText());

    // Typing replaces what the field held, so nothing of the modem test's message may remain.
    test::TypeInto(sim, dlg.message, "T1");
    EXPECT_EQ(dlg.message->GetValue(), "T1");
    test::TypeInto(sim, dlg.numbers, "0123;07700*9");
    wxTEST_DIALOG(test::ClickOn(sim, dlg.Control(1)),
                  wxExpectModal<wxMessageDialog>(wxID_OK).Describe("bad number"));
    EXPECT_TRUE(list_.ActiveJobs().empty());
    test::TypeInto(sim, dlg.numbers, " 0123 ");
    test::ClickOn(sim, dlg.Control(1044));  // a number from the phone book goes after it
    EXPECT_EQ(dlg.numbers->GetValue(), " 0123 ;0456");
    test::TypeInto(sim, dlg.loggers, "1234001;12345");
    // Wait until: the date and time become editable.
    test::ClickOn(sim, dlg.waitUntil);
    EXPECT_TRUE(dlg.time->IsEnabled());
    test::ClickOn(sim, dlg.atOnce);
    EXPECT_FALSE(dlg.time->IsEnabled());
    wxTEST_DIALOG(test::ClickOn(sim, dlg.Control(1)), wxExpectModal<wxMessageDialog>(wxID_CANCEL).Describe("Cancel"));
    EXPECT_TRUE(list_.ActiveJobs().empty());
    EXPECT_TRUE(dlg.IsModal());
    test::GrabClient(&dlg).SaveFile(std::string(DH_BINARY_DIR) + "/send_sms_worked.png", wxBITMAP_TYPE_PNG);
    // This has to be the last step, because OK ends the dialog and lets ShowModal return.
    wxTEST_DIALOG(test::ClickOn(sim, dlg.Control(1)), wxExpectModal<wxMessageDialog>(wxID_OK).Describe("OK"));
  });
  // The result is 1, the id of the button that was clicked. The jobs follow as 0123, 0456 from the
  // phone book and then the logger's number.
  EXPECT_EQ(dlg.ShowModal(), 1);
  ASSERT_EQ(list_.ActiveJobs().size(), 3u);
  EXPECT_EQ(list_.ActiveJobs()[1]->SmsNumber, "0456");
  EXPECT_EQ(list_.ActiveJobs()[2]->SmsNumber, "07701234001");
  EXPECT_EQ(list_.ActiveJobs()[0]->SmsText, "T1");
}

}  // namespace
}  // namespace dh
