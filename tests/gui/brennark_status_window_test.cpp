// The data-server status window over a request-state file of its own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <wx/datectrl.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/language_text.h"
#include "messages/data_server_state.h"
#include "messages/ui/brennark_status_dlg.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

using Dlg = CBrennarkStatusDlg;

// Runs the status window over a request-state file in a temporary folder and checks both what its
// controls show and what reaches the file. A test usually writes a record with Store, opens the
// window with Open, works the controls by events handed straight to their handlers, and reads the
// record back with Stored. Store comes before Open wherever the window is to show that record. The
// window's questions go to a callback that notes them in asked_ and replies with answer_, so no
// box waits for a person. One test runs the window modally and closes it with a simulated click
// instead.
std::string Str(const wxString& s) { return std::string(s.mb_str(wxCSConv(wxFONTENCODING_CP1252))); }

class BrennarkStatusWindow : public test::ShellTest {
 protected:
  BrennarkStatusWindow() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    // SetTexts keeps a pointer to this fixture's texts, so they are set before a window is built
    // and taken back in the destructor, after the window has gone.
    SetTexts(&texts_);
    Record().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data_.path());
  }
  // Destroy puts off the deletion of a top-level window to idle time. The pump lets that happen
  // while texts_ and the fixture captured by the question callback still exist.
  ~BrennarkStatusWindow() override {
    if (dlg_) dlg_->Destroy();
    test::PumpEvents(2);
    SetTexts(nullptr);
  }
  // The lower id defaults to 7 so that the -1 which OK and Remove write shows up as a change. A
  // failed write leaves this helper but not the calling test, as ASSERT returns from its own
  // function.
  void Store(int64_t last, uint8_t mode = 0, int64_t block = 0, int64_t lower = 7) {
    BrennarkRequestRecord r;
    r.Mode = mode;
    r.LastMessageId = last;
    r.BlockStartId = block;
    r.LowerMessageId = lower;
    ASSERT_TRUE(CBrennarkRequestState(false).Write(r));
  }
  BrennarkRequestRecord Stored() {
    BrennarkRequestRecord r;
    EXPECT_TRUE(CBrennarkRequestState(false).Read(r));
    return r;
  }
  // Replaces the window of an earlier Open, so a test can reopen it to see what the file now
  // holds. The toolkit owns the window; dlg_ is a plain pointer that is never deleted here.
  Dlg& Open() {
    if (dlg_) dlg_->Destroy();
    // answer_ is read when the question comes, not when the window opens, so a test can refuse and
    // then accept in the same window.
    dlg_ = new Dlg(nullptr, [this](const wxString& text, const wxString& caption) {
      asked_.push_back(Str(caption) + ": " + Str(text));
      return answer_;
    });
    dlg_->Show();
    test::PumpEvents(3);
    return *dlg_;
  }
  // Gives null for an id that is not in the window and for a control of another class, so W has to
  // fit the control asked for.
  template <class W = wxWindow>
  W* Child(int id) {
    return dynamic_cast<W*>(dlg_->FindWindow(id));
  }
  // What the window shows, for a person to look at.
  void Shot(const std::string& path) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    test::PumpEvents(10);
    EXPECT_TRUE(test::GrabClient(dlg_).SaveFile(path, wxBITMAP_TYPE_PNG)) << path;
  }
  std::string LastIdShown() { return Str(Child<wxStaticText>(Dlg::kLastIdLabel)->GetLabel()); }
  // The handler runs before this returns, so checks can follow at once. The event also reaches a
  // disabled button, which is why the tests look at IsEnabled separately.
  void Click(int id) {
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(Child(id));
    Child(id)->GetEventHandler()->ProcessEvent(e);
  }
  // SetValue sends no event, so one is sent by hand. The box is set, not toggled: Check with true
  // on a ticked box still runs the handler.
  void Check(int id, bool on) {
    auto* box = Child<wxCheckBox>(id);
    box->SetValue(on);
    wxCommandEvent e(wxEVT_CHECKBOX, id);
    e.SetEventObject(box);
    e.SetInt(on);
    box->GetEventHandler()->ProcessEvent(e);
  }
  void Radio(int id) {
    auto* r = Child<wxRadioButton>(id);
    r->SetValue(true);
    wxCommandEvent e(wxEVT_RADIOBUTTON, id);
    e.SetEventObject(r);
    r->GetEventHandler()->ProcessEvent(e);
  }
  // Stands for typing and then leaving the box: ChangeValue is silent, and the window takes the
  // number over on the loss of focus. Focus events do not travel up to the parent, so the event
  // goes to the edit itself.
  void Type(int id, const std::string& text) {
    auto* edit = Child<wxTextCtrl>(id);
    edit->ChangeValue(text);
    wxFocusEvent e(wxEVT_KILL_FOCUS, id);
    e.SetEventObject(edit);
    edit->GetEventHandler()->ProcessEvent(e);
  }

  test::TempDir data_;
  CLanguageText texts_;
  Dlg* dlg_ = nullptr;
  bool answer_ = true;
  std::vector<std::string> asked_;
};

// The case without a file has to come first, since each later Store leaves a file behind. It shows
// the largest 64-bit id, while a stored -1 is shown with a text after it and mode 4 brings out the
// remove button.
TEST_F(BrennarkStatusWindow, ShowsThePosition) {
  struct Case {
    bool file;
    int64_t last;
    uint8_t mode;
    std::string shown;
    bool removeShown;
  } cases[] = {
      {false, 0, 0, "9223372036854775807", false},
      {true, -1, 0, "-1 (" + std::string(Txt(1220)) + ")", false},
      {true, 1234, 4, "1234", true},
  };
  for (const Case& c : cases) {
    if (c.file) Store(c.last, c.mode);
    Open();
    EXPECT_EQ(LastIdShown(), c.shown);
    EXPECT_EQ(Child(Dlg::kRemoveRequest)->IsShown(), c.removeShown) << c.shown;
    EXPECT_TRUE(Child(wxID_OK)->IsEnabled());
    EXPECT_FALSE(Child(Dlg::kDateRangeBox)->IsEnabled());
    EXPECT_TRUE(Child<wxRadioButton>(Dlg::kResetToId)->GetValue());
    EXPECT_EQ(Str(dlg_->GetTitle()), Txt(1214));
  }
  Shot("/tmp/s26_status.png");
}

// Opened modally over the main window, as its menu command does: the window has its
// template's size (267 x 281 dialog units) and the operator closes it with a click.
TEST_F(BrennarkStatusWindow, OpensModallyAtItsTemplateSize) {
  Store(1234);
  wxFrame frame(nullptr, wxID_ANY, "main", wxDefaultPosition, wxSize(800, 600));
  frame.Show();
  test::PumpEvents(3);
  wxSize shown, templ;
  wxUIActionSimulator sim;
  // Set up before DoModal, which does not return until the window closes; the work runs inside
  // that modal loop and the sizes it notes are checked afterwards.
  test::WorkModal<Dlg> work({[&](Dlg& d) {
    test::PumpEvents(10);
    shown = d.GetClientSize();
    // Dialog units depend on the dialog's font, so the expected pixels are worked out from the
    // open window and not written down as numbers.
    templ = d.ConvertDialogToPixels(wxSize(267, 281));
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    // Each id box shows the longest id whole, inside the group round it.
    for (const int id : {Dlg::kResetIdEdit, Dlg::kBlockIdEdit}) {
      auto* edit = dynamic_cast<wxTextCtrl*>(d.FindWindow(id));
      ASSERT_NE(edit, nullptr);
      edit->ChangeValue("9223372036854775807");
      test::PumpEvents(3);
      GtkEntry* entry = GTK_ENTRY(edit->m_widget);
      GdkRectangle area;
      gtk_entry_get_text_area(entry, &area);
      int textWidth = 0;
      // The layout measures the whole text, also the part that would be scrolled out of view, so
      // comparing it with the text area shows whether a digit is cut.
      pango_layout_get_pixel_size(gtk_entry_get_layout(entry), &textWidth, nullptr);
      EXPECT_LE(textWidth, area.width) << "id box " << id << " shows " << area.width << " of " << textWidth << " px";
      const wxWindow* group = d.FindWindow(id == Dlg::kResetIdEdit ? int(Dlg::kResetGroup) : 1194);
      ASSERT_NE(group, nullptr);
      EXPECT_TRUE(group->GetRect().Contains(edit->GetRect())) << "id box " << id << " runs out of its group";
    }
    test::GrabClient(&d).SaveFile(std::string(DH_BINARY_DIR) + "/data_server_status.png", wxBITMAP_TYPE_PNG);
    test::ClickOn(sim, d.FindWindow(wxID_CANCEL));
  }});
  Dlg dialog(&frame);
  dialog.Centre();
  EXPECT_EQ(dialog.DoModal(), wxID_CANCEL);
  EXPECT_EQ(work.shown, 1);
  EXPECT_GE(shown.x, templ.x);
  EXPECT_GE(shown.y, templ.y);
}

TEST_F(BrennarkStatusWindow, ApplyMovesOnlyTheLastId) {
  Store(500, 3, 9000);
  Open();
  // Back to the start means last id -1. The first Apply is refused and leaves 500; the second is
  // accepted and writes -1.
  Radio(Dlg::kResetToStart);
  EXPECT_FALSE(Child(Dlg::kResetIdEdit)->IsEnabled());
  answer_ = false;
  Click(Dlg::kApply);
  EXPECT_EQ(Stored().LastMessageId, 500) << "Cancel in the question changes nothing";
  answer_ = true;
  Click(Dlg::kApply);
  EXPECT_EQ(Stored().LastMessageId, -1);
  EXPECT_EQ(LastIdShown(), "-1 (" + std::string(Txt(1220)) + ")");

  Radio(Dlg::kResetToId);
  // The blanks round the number are dropped: " 777 " is stored as 777.
  Type(Dlg::kResetIdEdit, " 777 ");
  Click(Dlg::kApply);
  const BrennarkRequestRecord r = Stored();
  EXPECT_EQ(r.LastMessageId, 777);
  EXPECT_EQ(r.Mode, 3) << "an active request stays";
  EXPECT_EQ(r.BlockStartId, 9000);
  EXPECT_EQ(LastIdShown(), "777");
  // Three clicks on Apply gave three questions, the refused one included, so index 2 is the one
  // for 777. A percent sign left in it would mean a placeholder that was not filled in.
  ASSERT_EQ(asked_.size(), 3u);
  EXPECT_NE(asked_[2].find("777"), std::string::npos) << asked_[2];
  EXPECT_EQ(asked_[2].find("%"), std::string::npos) << asked_[2];
}

TEST_F(BrennarkStatusWindow, EditsRefuseWhatIsNoId) {
  Store(500);
  Open();
  struct Case {
    const char* typed;
    // The cases build on each other in one window: 42 is taken, then the empty text and the 24
    // digits, too long for 64 bits, both fall back to 42. The last is the largest value that fits.
    int64_t value;
  } cases[] = {{"42", 42}, {"", 42}, {"123456789012345678901234", 42}, {"9223372036854775807", INT64_MAX}};
  for (const Case& c : cases) {
    Type(Dlg::kResetIdEdit, c.typed);
    EXPECT_EQ(dlg_->resetId, c.value) << c.typed;
    EXPECT_EQ(Str(Child<wxTextCtrl>(Dlg::kResetIdEdit)->GetValue()), std::to_string(c.value)) << c.typed;
  }
}

TEST_F(BrennarkStatusWindow, OkPlacesTheRequest) {
  Store(100, 0, 0);
  Open();
  EXPECT_EQ(Str(Child<wxTextCtrl>(Dlg::kBlockIdEdit)->GetValue()), "100") << "no block start yet: the last id";
  EXPECT_FALSE(Child(Dlg::kBlockIdEdit)->IsEnabled());
  EXPECT_FALSE(Child(Dlg::kContinueBox)->IsEnabled());
  Check(Dlg::kBlockBox, true);
  EXPECT_TRUE(Child(Dlg::kBlockIdEdit)->IsEnabled());
  Check(Dlg::kContinueBox, true);
  Type(Dlg::kBlockIdEdit, "5000");
  // The end date is stored as the day after the one picked, 10 May becoming day 11, while the
  // start date is stored as picked. Years are kept in two digits, 2019 as 19.
  Child<wxDatePickerCtrl>(Dlg::kEndPicker)->SetValue(wxDateTime(10, wxDateTime::May, 2019));
  Child<wxDatePickerCtrl>(Dlg::kStartPicker)->SetValue(wxDateTime(31, wxDateTime::Dec, 2018));
  Click(wxID_OK);
  BrennarkRequestRecord r = Stored();
  EXPECT_EQ(r.Mode, 4);
  EXPECT_EQ(r.BlockStartId, 5000);
  EXPECT_EQ(r.LowerMessageId, -1);
  EXPECT_EQ(r.LastMessageId, 100);
  EXPECT_EQ(std::vector<int>({r.EndDay, r.EndMonth, r.EndYear}), std::vector<int>({11, 5, 19}));
  EXPECT_EQ(std::vector<int>({r.BeginDay, r.BeginMonth, r.BeginYear}), std::vector<int>({31, 12, 18}));

  // Opened again: the request is active, its block start shown, the end date one day back.
  Open();
  EXPECT_TRUE(Child(Dlg::kRemoveRequest)->IsShown());
  EXPECT_EQ(Str(Child<wxTextCtrl>(Dlg::kBlockIdEdit)->GetValue()), "5000");
  EXPECT_EQ(Child<wxDatePickerCtrl>(Dlg::kEndPicker)->GetValue().FormatISODate(), "2019-05-10");

  // Ticking the block box again clears the continue option.
  Check(Dlg::kContinueBox, true);
  Check(Dlg::kBlockBox, true);
  EXPECT_FALSE(Child<wxCheckBox>(Dlg::kContinueBox)->GetValue());

  // Remove the request: mode 0, no lower id, the button goes.
  answer_ = false;
  Click(Dlg::kRemoveRequest);
  EXPECT_EQ(Stored().Mode, 4);
  answer_ = true;
  Click(Dlg::kRemoveRequest);
  EXPECT_NE(asked_.back().find("Remove the active request?"), std::string::npos) << asked_.back();
  r = Stored();
  EXPECT_EQ(r.Mode, 0);
  EXPECT_EQ(r.LowerMessageId, -1);
  EXPECT_FALSE(Child(Dlg::kRemoveRequest)->IsShown());

  // OK with no option set also ends a request.
  Store(100, 3, 5000);
  Open();
  Click(wxID_OK);
  EXPECT_EQ(Stored().Mode, 0);
}

TEST_F(BrennarkStatusWindow, UnreadableStateOpensReadOnly) {
  struct Case {
    const char* what;
    bool lock;
  } cases[] = {{"30 bytes", false}, {"locked", true}};
  for (const Case& c : cases) {
    const std::string file = CBrennarkRequestState(false).GetFileName();
    int fd = -1;
    if (c.lock) {
      // Puts a whole record back after the 30-byte case, so that the lock alone keeps the window
      // from reading it.
      Store(100);
      fd = ::open(file.c_str(), O_RDWR);
      // An flock lock belongs to this one opening of the file, so it also holds off another
      // opening within the same process.
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    } else {
      test::WriteFileBytes(file, std::string(30, '\x01'));
    }
    Open();
    EXPECT_EQ(LastIdShown(), Txt(1239)) << c.what;
    EXPECT_EQ(Str(dlg_->GetTitle()), std::string(Txt(1214)) + " : " + Txt(1239)) << c.what;
    // The casts give the list one element type; wxID_OK and the window's own ids are of different
    // enums, and the loop could not deduce a type from the mix.
    for (int id : {int(wxID_OK), int(Dlg::kApply), int(Dlg::kResetIdEdit), int(Dlg::kResetToStart), int(Dlg::kResetToId),
                   int(Dlg::kResetGroup)})
      EXPECT_FALSE(Child(id)->IsEnabled()) << c.what << " " << id;
    EXPECT_FALSE(Child(Dlg::kRemoveRequest)->IsShown());
    EXPECT_TRUE(Child(wxID_CANCEL)->IsEnabled());
    Shot(std::string("/tmp/s26_status_") + (c.lock ? "locked" : "short") + ".png");
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace
}  // namespace dh
