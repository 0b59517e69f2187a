// The folder browser over the real directory dialog: the chosen folder comes back in the
// file system's own bytes, even where its name is no UTF-8, and a cancel is a cancel. The
// dialog is answered from inside its own modal loop with the response its buttons and the
// Escape key give it; a watchdog ends the program should the dialog ever stay open.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/dirdlg.h>
#include <wx/modalhook.h>
#include <wx/wx.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ui/folder_chooser_dialog.h"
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

// Answers every directory dialog shown while it lives with one GTK response, sent once the
// dialog's modal loop runs.
class AnswerDirDialogs : public wxModalDialogHook {
 public:
  explicit AnswerDirDialogs(int response) : response_(response) { Register(); }
  ~AnswerDirDialogs() override { Unregister(); }
  int shown = 0;

 protected:
  int Enter(wxDialog* dialog) override {
    if (wxDirDialog* dir = wxDynamicCast(dialog, wxDirDialog)) {
      ++shown;
      const int response = response_;
      dir->CallAfter([dir, response] { gtk_dialog_response(GTK_DIALOG(dir->GetHandle()), response); });
    }
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}

 private:
  int response_;
};

TEST(FolderBrowserWindow, RealDialogGivesBackTheFolderBytes) {
  test::TempDir dir;
  // "café" with the é as one Latin-1 byte: a name that is no UTF-8.
  const std::string folder = dir / "caf\xE9";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string plain = dir / "plain";
  ASSERT_TRUE(std::filesystem::create_directory(plain));
  struct {
    const char* name;
    int response;  // as the dialog's buttons or the Escape key give it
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
    AnswerDirDialogs answer(c.response);
    WxFolderBrowser browser;
    const BrowseOutcome out = browser.Browse("Choose the folder", c.path.empty() ? folder : c.path, nullptr);
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.path, c.path);
  }
}

}  // namespace
}  // namespace dh
