// The splash and logon window, the technical support box and the link control, driven as an
// operator would: keys typed, links clicked, pixels looked at.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/textctrl.h>
#include <wx/wx.h>

#include <chrono>
#include <filesystem>

#include "core/language_text.h"
#include "dialogs/ui/url_static.h"
#include "platform/bytes.h"
#include "shell/ui/about_dlg.h"
#include "shell/ui/splash_dlg.h"
#include "tests/gui/gui_util.h"
#include "tests/machine_pace.h"
#include "tests/shell/shell_test_util.h"
#include "tools/userfiles/user_rights_files.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// Turns a wx assertion into a test failure and lets the run go on, where the default handler could
// put up a dialog and wait for an answer.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "wx assertion at " << file << ":" << line << " " << cond << " " << msg;
}
// Installs the failing handler for its own lifetime and puts the former one back at the end.
struct AssertsFail {
  AssertsFail() : old(wxSetAssertHandler(FailOnAssert)) {}
  ~AssertsFail() { wxSetAssertHandler(old); }
  wxAssertHandler_t old;
};

// A 24-bit bitmap file of one colour.
std::string SolidBmp(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  // Rows of a bitmap file are padded to a multiple of four bytes: a width of 5 needs 15 bytes and
  // takes 16, a width of 40 takes exactly 120.
  const int stride = (w * 3 + 3) / 4 * 4;
  // The 54 bytes are the 14-byte file header and the 40-byte info header; a 40 by 20 bitmap makes
  // 54 + 120 * 20 = 2454 bytes.
  std::string f(54 + size_t(stride) * size_t(h), '\0');
  auto* p = reinterpret_cast<uint8_t*>(f.data());
  p[0] = 'B', p[1] = 'M';
  // The file size stands at 2 and the offset of the pixels at 10. The info header follows at 14
  // with its own size, the width and height, one plane and 24 bits a pixel; its fields left at
  // zero mean uncompressed pixels.
  PutU32(p + 2, uint32_t(f.size()));
  PutU32(p + 10, 54);
  PutU32(p + 14, 40);
  PutI32(p + 18, w);
  PutI32(p + 22, h);
  PutU16(p + 26, 1);
  PutU16(p + 28, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p + 54 + size_t(y) * size_t(stride) + size_t(x) * 3;
      // The file format stores a pixel as blue, green, red.
      px[0] = b, px[1] = g, px[2] = r;
    }
  return f;
}

// Gives each test a logon dialog that works on the test's own folder, with the standard texts
// loaded and its error box replaced by the list boxes_, so that no message waits for a click.
class SplashWindow : public test::ShellTest {
 protected:
  // Declared first, so assertions already count as failures when the constructor's body runs and
  // until the other members here are destroyed.
  AssertsFail asserts_;
  SplashWindow() {
    // The dialogs here are top-level windows of their own; closing one must not end the run.
    wxTheApp->SetExitOnFrameDelete(false);
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    for (const char* t : {"118.xrc", "1040.xrc"}) fs::copy_file(fs::path(DH_RUN_DIR) / t, fs::path(dir_.path()) / t);
  }
  ~SplashWindow() override {
    // A guarded dialog is a local of the test body and is gone by now, so the timer must not fire
    // at it any more.
    guard_.Stop();
    // The texts were handed over as a pointer to texts_, which is withdrawn while the member still
    // exists.
    SetTexts(nullptr);
  }
  void Users(bool logon) {
    // The file holds one user, ann, and the flag says whether a logon is demanded. A failed write
    // is reported, but the assertion leaves only this function and the test goes on.
    ASSERT_TRUE(WriteUserFile(Path("tarvik.pwd"), {{"ann", "Ann", "", "secret1", 0, 0, 1, false}}, {}, logon));
  }
  std::unique_ptr<CSplashDlg> Make() {
    auto dlg = std::make_unique<CSplashDlg>("Dialhome", "Base Station", "Third line");
    dlg->SetLogonPath(dir_.path());
    dlg->SetWrongPasswordText("wrong password");
    // Each code from 251 to 255 gets a text with its own number, so a test can tell from boxes_
    // which answer was given.
    for (int a = 251; a <= 255; ++a) dlg->SetErrorText(a, "answer " + std::to_string(a));
    dlg->SetErrorBox([this](const std::string& text) { boxes_.push_back(text); });
    dlg->SetLogon(&rights_, "", "");
    return dlg;
  }
  // Ends a modal run that the keys did not end, so a failing test cannot hang.
  void Guard(wxDialog* dlg, int ms) {
    guard_.SetOwner(dlg);
    dlg->Bind(wxEVT_TIMER, [dlg](wxTimerEvent& e) {
      // The handler is bound for every timer event of the dialog; the number 7777 picks out the
      // guard's, and the others are skipped on to the dialog's own handlers.
      if (e.GetTimer().GetId() != 7777) return e.Skip();
      // EndModal is allowed only during a modal run; the test may have ended it just before the
      // guard fires.
      if (dlg->IsModal()) dlg->EndModal(wxID_ABORT);
    });
    guard_.SetOwner(dlg, 7777);
    guard_.StartOnce(ms);
  }
  CLanguageText texts_;
  CUserRights rights_;
  std::vector<std::string> boxes_;
  wxTimer guard_;
};

TEST_F(SplashWindow, ShortSplashEndsByItselfWithoutALogon) {
  Users(false);
  auto dlg = Make();
  dlg->SetDisplayTime(400);
  Guard(dlg.get(), 5000);
  const auto start = std::chrono::steady_clock::now();
  // The queue waits are running totals, so they are read before and after the run and only the
  // difference is taken off.
  const double waited0 = test::OwnRunQueueWaitMs() + test::XServerRunQueueWaitMs();
  EXPECT_EQ(dlg->RunSplash(), wxID_OK);
  // Less the time the machine kept this thread or the X server from a core.
  const double waited = test::OwnRunQueueWaitMs() + test::XServerRunQueueWaitMs() - waited0;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // The limit lies well above the 400 ms display time and below the 5000 ms guard, which tells a
  // splash that closed itself from one the guard had to end.
  EXPECT_LT(ms - waited, 2000);
  EXPECT_FALSE(dlg->IsLogonRequired());
  EXPECT_FALSE(dlg->NameField()->IsShown());
}

// Enter as the keyboard gives it to the window.
void PressEnter(wxDialog* dlg) {
  // The event is processed before the call returns, so the caller can look at boxes_ and the
  // dialog's state straight afterwards.
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = WXK_RETURN;
  key.SetEventObject(dlg);
  dlg->GetEventHandler()->ProcessEvent(key);
}

TEST_F(SplashWindow, TypedLogonWrongThenRight) {
  Users(true);
  auto dlg = Make();
  dlg->SetDisplayTime(100);  // a logon keeps the window open whatever the time
  Guard(dlg.get(), 20000);
  bool stayedOpen = false, pathReadOnly = false;
  // Queued before the dialog runs and carried out by the modal loop inside RunSplash; the locals
  // it refers to outlive that loop.
  dlg->CallAfter([&] {
    dlg->NameField()->WriteText("ann");
    dlg->PasswordField()->WriteText("wrong");
    PressEnter(dlg.get());
    stayedOpen = dlg->IsModal() && boxes_.size() == 1;
    // The logon folder is shown, not taken from the keyboard.
    pathReadOnly = !dlg->PathField()->IsEditable() && dlg->PathField()->GetValue() == wxString::FromUTF8(dir_.path());
    // WriteText inserts at the caret, so the selection makes the second password replace any text
    // still there instead of being joined to it.
    dlg->PasswordField()->SelectAll();
    dlg->PasswordField()->WriteText("secret1");
    PressEnter(dlg.get());
  });
  EXPECT_EQ(dlg->RunSplash(), wxID_OK);
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(pathReadOnly);
  // Exactly one message: the wrong password caused it and the right one added none.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "wrong password");
  EXPECT_TRUE(dlg->IsLogonRequired());
  EXPECT_EQ(dlg->GetRightsNumber(), 1);
  EXPECT_STREQ(rights_.GetName(), "ann");
  // The password left no copy in the window.
  EXPECT_TRUE(dlg->PasswordField()->GetValue().empty());
}

TEST_F(SplashWindow, AUserOfAnotherFolderCannotLogOnAndCancelEnds) {
  Users(true);
  test::TempDir other;
  // The user eve exists only in this other folder, while the dialog's logon path stays the test's
  // own.
  ASSERT_TRUE(WriteUserFile(other / "tarvik.pwd", {{"eve", "", "", "evil", 0, 0, 1, false}}, {}, false));
  auto dlg = Make();
  Guard(dlg.get(), 10000);
  dlg->CallAfter([&] {
    dlg->NameField()->ChangeValue("eve");
    dlg->PasswordField()->ChangeValue("evil");
    // Two tries in a row show that a refusal leaves the window open for another; each must add its
    // own message before the cancel ends the run.
    dlg->OnOK();
    dlg->OnOK();
    dlg->OnCancel();
  });
  EXPECT_EQ(dlg->RunSplash(), wxID_CANCEL);
  EXPECT_EQ(boxes_, (std::vector<std::string>{"answer 255", "answer 255"}));
  EXPECT_EQ(rights_.GetName(), nullptr);
}

TEST_F(SplashWindow, UnattendedStartLogsOnByItself) {
  Users(true);
  auto dlg = Make();
  // Replaces the logon given in Make and must come before RunSplash. Nothing is typed in this
  // test, so the OK result can come only from this name and password.
  dlg->SetLogon(&rights_, "ann", "secret1");
  Guard(dlg.get(), 10000);
  EXPECT_EQ(dlg->RunSplash(), wxID_OK);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_STREQ(rights_.GetName(), "ann");
}

// Where the toolkit draws a character of a line of a multi-line text control.
int DrawnX(wxTextCtrl* text, int line, int offset) {
  // The handle of a multi-line control is its scrolled window; the text view that draws the
  // characters is the child inside it.
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(text->GetHandle()));
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_line_offset(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), &at, line, offset);
  GdkRectangle r;
  // The rectangle is in buffer coordinates, so scrolling does not change it and positions on
  // different lines can be compared.
  gtk_text_view_get_iter_location(GTK_TEXT_VIEW(view), &at, &r);
  return r.x;
}

TEST_F(SplashWindow, AboutListsTheVersionLines) {
  Users(false);
  auto dlg = Make();
  dlg->SetAboutMode();
  // Names longer than the toolkit's own tab stops are apart, and of different lengths.
  dlg->AddVersionLine("Tuneboard.DLL", "V1");
  dlg->AddVersionLine("Pickwell.DLL", "V2");
  Guard(dlg.get(), 10000);
  wxString list;
  bool okShown = true;
  int firstVersion = 0, secondVersion = 0;
  dlg->CallAfter([&] {
    test::PumpEvents(5);
    list = dlg->VersionList()->GetValue();
    okShown = dlg->OkButton()->IsShown();
    // Offsets count characters: "Tuneboard.DLL" has 13 and its tab is at 13, so V1 starts at 14.
    // "Pickwell.DLL" has 12, so V2 starts at 13.
    firstVersion = DrawnX(dlg->VersionList(), 0, 14);
    secondVersion = DrawnX(dlg->VersionList(), 1, 13);
    dlg->OnCancel();
  });
  dlg->ShowModal();
  EXPECT_EQ(list, "Tuneboard.DLL\tV1\r\nPickwell.DLL\tV2\r\n");
  EXPECT_FALSE(okShown);
  // The versions stand in one column.
  EXPECT_GT(firstVersion, 0);
  EXPECT_EQ(firstVersion, secondVersion);
}

TEST_F(SplashWindow, LogoBesideTheDrawnTitle) {
  Users(false);
  // Pure green, so the logo cannot be mistaken for the black letters searched for further down.
  test::WriteFileBytes(Path("splash.bmp"), SolidBmp(40, 20, 0, 255, 0));
  auto dlg = Make();
  dlg->SetAboutMode();
  dlg->Show();
  test::PumpEvents(20);
  dlg->Refresh();
  dlg->Update();
  test::PumpEvents(10);
  const wxImage shot = test::GrabClient(dlg.get());
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  // The picture is kept for a person to look at; the result of saving is not checked, so a failure
  // here does not fail the test.
  shot.SaveFile(wxString::FromUTF8(std::string(DH_BINARY_DIR) + "/splash_window.png"), wxBITMAP_TYPE_PNG);
  // The point lies 21 pixels right of and below the frame's corner. The bitmap is only 20 high, so
  // the point is green only if the logo is set in from that corner.
  const wxPoint at = dlg->LogoFrame()->GetPosition() + wxPoint(16 + 5, 16 + 5);
  EXPECT_EQ(shot.GetRed(at.x, at.y), 0);
  EXPECT_EQ(shot.GetGreen(at.x, at.y), 255);
  // Some pixel of the title band is black.
  bool black = false;
  // Looks at rows 5 to 34 to the right of the logo and stops at the first dark pixel. Values below
  // 40 count as black, which leaves room for smoothed letter edges.
  for (int y = 5; y < 35 && !black; ++y)
    for (int x = dlg->LogoFrame()->GetRect().GetRight() + 4; x < shot.GetWidth() && !black; ++x)
      black = shot.GetRed(x, y) < 40 && shot.GetGreen(x, y) < 40 && shot.GetBlue(x, y) < 40;
  EXPECT_TRUE(black);
  dlg->Hide();
}

// A stand-in opener first on the PATH: it writes its arguments and exits as told.
class LinkWindow : public SplashWindow {
 protected:
  LinkWindow() {
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    bin_ = dir_ / "bin";
    fs::create_directory(bin_);
    // The script writes its own path and then each argument on a line of its own, and exits with
    // FAKE_OPENER_EXIT, or 0 when that is not set.
    test::WriteFileBytes(bin_ + "/xdg-open", "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                                 dir_.path() + "/argv.txt\"\nexit ${FAKE_OPENER_EXIT:-0}\n");
    chmod((bin_ + "/xdg-open").c_str(), 0755);
    setenv("PATH", (bin_ + ":" + oldPath_).c_str(), 1);
  }
  ~LinkWindow() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("FAKE_OPENER_EXIT");
  }
  void WaitFor(const std::function<bool()>& done) {
    // Gives up after 300 rounds without reporting it, so callers check the result themselves
    // afterwards.
    for (int i = 0; i < 300 && !done(); ++i) test::PumpEvents(1);
  }
  std::string oldPath_, bin_;
};

TEST_F(LinkWindow, OpenedLinksTurnVisitedFailedOnesReport) {
  wxFrame frame(nullptr, wxID_ANY, "links");
  auto* link = new CUrlStatic(&frame, wxID_ANY, "mail us", wxPoint(10, 10));
  std::vector<int> codes;
  link->SetErrorReporter([&](int code) { codes.push_back(code); });
  link->SetURL("mailto:help@example.org");
  frame.Show();
  test::PumpEvents(5);
  link->Click();
  WaitFor([&] { return fs::exists(dir_ / "argv.txt"); });
  // The file can appear while the script is still running; these rounds let its end reach the
  // link.
  test::PumpEvents(20);
  EXPECT_TRUE(link->Visited());
  EXPECT_EQ(link->GetForegroundColour(), CUrlStatic::kVisitedColour);
  EXPECT_EQ(test::ReadFileBytes(dir_ / "argv.txt"), bin_ + "/xdg-open\nmailto:help@example.org\n");
  EXPECT_TRUE(codes.empty());

  setenv("FAKE_OPENER_EXIT", "3", 1);
  auto* other = new CUrlStatic(&frame, wxID_ANY, "", wxPoint(10, 40));
  other->SetErrorReporter([&](int code) { codes.push_back(code); });
  other->SetURL("http://www.example.org/");
  EXPECT_EQ(other->GetLabel(), "http://www.example.org/");  // an empty text shows its target
  other->Click();
  WaitFor([&] { return !codes.empty(); });
  EXPECT_EQ(codes, std::vector<int>{31});
  EXPECT_FALSE(other->Visited());

  codes.clear();
  auto* refused = new CUrlStatic(&frame, wxID_ANY, "file:///bin/sh", wxPoint(10, 70));
  refused->SetErrorReporter([&](int code) { codes.push_back(code); });
  refused->SetURL("");
  refused->Click();
  // There is no waiting here: the refusal must be reported before Click returns.
  EXPECT_EQ(codes, std::vector<int>{27});

  codes.clear();
  setenv("PATH", bin_.c_str(), 1);
  fs::remove(bin_ + "/xdg-open");
  link->Click();
  EXPECT_EQ(codes, std::vector<int>{2});
}

TEST_F(LinkWindow, SupportBoxShowsTheTextAndItsHelpLinkMailsTheHelpAddress) {
  test::WriteFileBytes(Path("techsprt.txt"), "Call us\nweekdays\r\n");
  CAboutDlg dlg("Support", "Web", "Help", "Sales", "http://www.example.org", "help@example.org", "sales@example.org");
  dlg.Show();
  test::PumpEvents(5);
  // The file mixes both kinds of line end; the bare one gains a carriage return and the complete
  // one is not doubled.
  EXPECT_EQ(dlg.TextBox()->GetValue(), "Call us\r\nweekdays\r\n");
  // The dialog was given the bare address; the link carries it with the mailto scheme in front.
  EXPECT_EQ(dlg.Link(1)->GetURL(), "mailto:help@example.org");
  dlg.Link(1)->Click();
  // The shell creates the file before the script writes into it, so the wait also asks for some
  // content.
  WaitFor([&] { return fs::exists(dir_ / "argv.txt") && !test::ReadFileBytes(dir_ / "argv.txt").empty(); });
  EXPECT_EQ(test::ReadFileBytes(dir_ / "argv.txt"), bin_ + "/xdg-open\nmailto:help@example.org\n");
  dlg.Hide();
}

}  // namespace
}  // namespace dh
