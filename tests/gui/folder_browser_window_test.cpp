// The folder browser and the export's save dialog over the real toolkit dialogs: the chosen
// folder or file comes back in the file system's own bytes, even where a name is no UTF-8,
// and a cancel is a cancel. The
// dialog is worked from inside its own modal loop by clicks on its buttons and the Escape
// key; a watchdog ends the program should the dialog ever stay open.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/testing.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "dialogs/ui/error_table_dlg.h"
#include "dialogs/ui/sms_reprocess_dlg.h"
#include "messages/sms_store.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/ui/folder_chooser_dialog.h"
#include "tests/gui/gtk_widget_util.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"
#include "tests/test_util.h"

namespace dh {
namespace {

// Ends the test program when it is not destroyed within its time: a modal loop that
// nothing ends must fail the test, never hold the run.
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : thread_([this, seconds] {
          std::unique_lock<std::mutex> lock(m_);
          if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            std::fprintf(stderr, "the directory dialog was never ended\n");
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Works every toolkit file or folder dialog (type T) shown while it lives once its modal
// loop runs: what `prepare` sets in the chooser first, then a click on the button of the
// given response, or the Escape key. Should that not end the dialog, the response is given
// directly and the test fails.
template <class T>
class WorkChooser : public wxModalDialogHook {
 public:
  using Prepare = std::function<void(GtkFileChooser*)>;
  explicit WorkChooser(int response, Prepare prepare = {}) : response_(response), prepare_(std::move(prepare)) {
    Register();
  }
  ~WorkChooser() override { Unregister(); }
  int shown = 0;

 protected:
  int Enter(wxDialog* dialog) override {
    // The file dialog passes through here twice (its own modal call and its base's).
    if (T* chooser = dynamic_cast<T*>(dialog); chooser && chooser != last_) {
      last_ = chooser;
      ++shown;
      chooser->CallAfter([this, chooser] { Work(chooser); });
    }
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}

 private:
  // The pointer moved by the X server itself: the simulator's own move scales it by one of
  // the program's windows, and while only the toolkit's chooser is open there is none (it
  // asks the toolkit about a widget that is not there).
  static void MovePointer(wxPoint at) {
    const std::string move = "xdotool mousemove --sync " + std::to_string(at.x) + " " + std::to_string(at.y);
    EXPECT_EQ(std::system(move.c_str()), 0);
    test::PumpEvents(3);
  }
  void Work(T* dialog) {
    GtkWidget* window = dialog->GetHandle();
    for (int i = 0; i < 200 && !gtk_widget_get_mapped(window); ++i) test::PumpEvents(1);
    test::PumpEvents(10);
    if (prepare_) {
      prepare_(GTK_FILE_CHOOSER(window));
      // The chooser reads the folder in the background.
      test::PumpEvents(30);
    }
    wxUIActionSimulator sim;
    const bool modal = dialog->IsModal();
    if (response_ == GTK_RESPONSE_DELETE_EVENT) {
      // The pointer over the dialog: without a window manager the keys go where it is.
      MovePointer(test::WidgetCentre(window));
      sim.Char(WXK_ESCAPE);
    } else if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(window), response_)) {
      MovePointer(test::WidgetCentre(button));
      sim.MouseClick();
      test::PumpEvents(5);
    }
    for (int i = 0; i < 100 && modal && dialog->IsModal(); ++i) test::PumpEvents(1);
    if (modal && dialog->IsModal()) {
      ADD_FAILURE() << "the dialog did not answer the operator's input";
      gtk_dialog_response(GTK_DIALOG(window), response_);
    }
  }

  int response_;
  Prepare prepare_;
  T* last_ = nullptr;
};

// Two folders to answer a chooser in: "café" with the é as one Latin-1 byte (a name that is
// no UTF-8) and a plain one.
struct ChooserFolders {
  ChooserFolders() {
    EXPECT_TRUE(std::filesystem::create_directory(latin1));
    EXPECT_TRUE(std::filesystem::create_directory(plain));
  }
  test::TempDir dir;
  const std::string latin1 = dir / "caf\xE9";
  const std::string plain = dir / "plain";
};

TEST(FolderBrowserWindow, RealDialogGivesBackTheFolderBytes) {
  const ChooserFolders folders;
  const std::string& folder = folders.latin1;
  const std::string& plain = folders.plain;
  struct {
    const char* name;
    int response;  // the button clicked, or the Escape key
    BrowseOutcome::Kind kind;
    std::string path;
  } cases[] = {
      {"OK plain", GTK_RESPONSE_ACCEPT, BrowseOutcome::kChosen, plain},
      {"OK", GTK_RESPONSE_ACCEPT, BrowseOutcome::kChosen, folder},
      {"Cancel", GTK_RESPONSE_CANCEL, BrowseOutcome::kCancelled, ""},
      {"Escape", GTK_RESPONSE_DELETE_EVENT, BrowseOutcome::kCancelled, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog(60);
    WorkChooser<wxDirDialog> answer(c.response);
    WxFolderBrowser browser;
    const BrowseOutcome out = browser.Browse("Choose the folder", c.path.empty() ? folder : c.path, nullptr);
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.path, c.path);
  }
  // The start-up chooser of the data folder, starting in a stored folder, by the same rule.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("start-up chooser: ") + c.name);
    Watchdog watchdog(60);
    WorkChooser<wxDirDialog> answer(c.response);
    WxFolderChooser chooser;
    std::string chosen = c.path.empty() ? folder : c.path;
    EXPECT_EQ(chooser.ChooseFolder("Choose the data folder", chosen), c.kind == BrowseOutcome::kChosen);
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(chosen, c.path.empty() ? folder : c.path);
  }
}

}  // namespace
}  // namespace dh

namespace dh {
namespace {

// The export's save dialog: a file named in a folder whose name is no UTF-8 comes back in
// the file system's bytes, with the extension added; a cancel gives no path.
TEST(SaveDialogWindow, RealDialogGivesBackTheFileBytes) {
  const ChooserFolders folders;
  const std::string& folder = folders.latin1;
  const std::string& plain = folders.plain;
  struct {
    const char* name;
    std::string folder;
    int response;
    std::string path;
  } cases[] = {
      {"plain", plain, GTK_RESPONSE_ACCEPT, plain + "/errors.csv"},
      {"no UTF-8", folder, GTK_RESPONSE_ACCEPT, folder + "/errors.csv"},
      {"Cancel", folder, GTK_RESPONSE_CANCEL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog(60);
    WorkChooser<wxFileDialog> answer(c.response, [&c](GtkFileChooser* chooser) {
      gtk_file_chooser_set_current_folder(chooser, c.folder.c_str());
      gtk_file_chooser_set_current_name(chooser, "errors");
    });
    const std::string path = ChooseExportPath(nullptr, "Export", "Errors (*.csv)|*.csv", ".csv");
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(path, c.path);
  }
}

}  // namespace
}  // namespace dh

namespace dh {
namespace {

// Reprocess SMS Messages' Browse, clicked: the folder browser starts at the folder the
// window shows, and the folder comes back with its bytes (here the data folder's name is
// no UTF-8).
class ReprocessBrowse : public test::ShellTest {
 protected:
  ReprocessBrowse() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    std::filesystem::copy_file(std::filesystem::path(DH_RUN_DIR) / "263.xrc", Path("263.xrc"));
    Record().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, folders_.latin1);
    EXPECT_TRUE(std::filesystem::create_directory(archive_));
  }
  ~ReprocessBrowse() override { SetTexts(nullptr); }
  std::string Shown(CReprocessSMSSelectDlg& dlg) { return ToStoredText(dlg.Folder()->GetValue()); }
  void ClickBrowse(CReprocessSMSSelectDlg& dlg) {
    wxUIActionSimulator sim;
    test::ClickOn(sim, dlg.FindWindow(1046));
  }

  CLanguageText texts_;
  const ChooserFolders folders_;
  const std::string archive_ = folders_.latin1 + "/" + kSmsArchiveFolderName;
};

TEST_F(ReprocessBrowse, StartsAtTheShownFolderAndKeepsItsBytes) {
  CReprocessSMSSelectDlg dlg(nullptr, nullptr, nullptr);
  ASSERT_EQ(Shown(dlg), archive_);
  dlg.Show();
  test::PumpEvents(5);
  std::string startedAt;
  {
    Watchdog watchdog(60);
    WorkChooser<wxDirDialog> answer(GTK_RESPONSE_ACCEPT, [&startedAt](GtkFileChooser* chooser) {
      if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        startedAt = name;
        g_free(name);
      }
    });
    ClickBrowse(dlg);
    EXPECT_EQ(answer.shown, 1);
  }
  EXPECT_EQ(startedAt, archive_);
  EXPECT_EQ(Shown(dlg), archive_);
}

// A pick that is no folder (gone meanwhile) asks whether to go on: No shows the browser
// again, Yes closes it with nothing chosen.
TEST_F(ReprocessBrowse, PickThatIsNoFolderAsksTheQuestion) {
  class Script : public IFolderBrowser {
   public:
    BrowseOutcome Browse(const std::string&, const std::string& initial, void*) override {
      starts.push_back(initial);
      return {BrowseOutcome::kChosen, answers.at(starts.size() - 1)};
    }
    std::vector<std::string> answers, starts;
  };
  struct {
    int button;
    size_t browsed;
    std::string shown;
  } cases[] = {{wxNO, 2, folders_.plain}, {wxYES, 1, archive_}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    Script browser;
    browser.answers = {folders_.dir / "gone", folders_.plain};
    CReprocessSMSSelectDlg dlg(nullptr, nullptr, nullptr, &browser);
    dlg.Show();
    test::PumpEvents(3);
    wxTEST_DIALOG(ClickBrowse(dlg), wxExpectModal<wxMessageDialog>(c.button).Describe("not a valid path"));
    EXPECT_EQ(browser.starts.size(), c.browsed);
    EXPECT_EQ(browser.starts.front(), archive_);
    EXPECT_EQ(Shown(dlg), c.shown);
  }
}

}  // namespace
}  // namespace dh
