/*
 * Drives CFolderDialog through a scripted browser instead of a real one. Each test queues
 * outcomes, runs DoModal and then checks the returned code, the path the dialog keeps and the
 * arguments the browser recorded. The script must be filled before DoModal runs, because each
 * showing takes one answer from its front.
 */
#include "dialogs/folder_dialog.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "tests/test_util.h"

namespace dh {
namespace {

// Answers each showing of the browser from a script and keeps what it was shown with.
class ScriptedBrowser : public IFolderBrowser {
 public:
  BrowseOutcome Browse(const std::string& title, const std::string& initial, void* owner) override {
    shownAt.push_back(initial);
    titles.push_back(title);
    owners.push_back(owner);
    // An exhausted script returns a default outcome, which the dialog treats as a cancel: the
    // second test gets -1 from DoModal without queuing an answer.
    if (answers.empty()) return {};
    BrowseOutcome out = answers.front();
    answers.pop_front();
    return out;
  }
  std::deque<BrowseOutcome> answers;
  std::vector<std::string> shownAt, titles;
  std::vector<void*> owners;
};

TEST(FolderDialog, Outcomes) {
  test::TempDir dir;
  const std::string existing = dir.path();
  const std::string gone = dir / "gone";
  struct Case {
    std::vector<BrowseOutcome> answers;
    // Yes gives up with -1 after one showing. No shows the browser again, so the last case needs a
    // second answer and counts two showings.
    std::vector<bool> questionAnswers;  // Yes / No to "not valid"
    int result;
    std::string path;  // the chosen path afterwards
    size_t showings;
  } cases[] = {
      {{{BrowseOutcome::kChosen, existing}}, {}, 1, existing, 1},
      {{{BrowseOutcome::kCancelled, ""}}, {}, -1, "", 1},
      {{{BrowseOutcome::kNoPath, ""}}, {}, 2, "", 1},
      {{{BrowseOutcome::kChosen, gone}}, {true}, -1, "", 1},
      {{{BrowseOutcome::kChosen, gone}, {BrowseOutcome::kChosen, existing}}, {false}, 1, existing, 2},
  };
  for (const Case& c : cases) {
    ScriptedBrowser browser;
    browser.answers.assign(c.answers.begin(), c.answers.end());
    size_t asked = 0;
    std::string question;
    // Only the address of owner matters: it lets the test check that the pointer reaches the
    // browser unchanged.
    int owner = 0;
    CFolderDialog dialog(browser, "Pick", existing, &owner, [&](const std::string& q) {
      question = q;
      return asked < c.questionAnswers.size() ? bool(c.questionAnswers[asked++]) : false;
    });
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_EQ(dialog.ChosenPath(), c.path);
    EXPECT_EQ(browser.shownAt.size(), c.showings);
    EXPECT_EQ(browser.shownAt[0], existing);
    EXPECT_EQ(browser.owners[0], &owner);
    EXPECT_EQ(asked, c.questionAnswers.size());
    if (asked) EXPECT_EQ(question, "The path entered is not valid! Continue ?");
  }
}

TEST(FolderDialog, InitialFolderOnlyWhenItIsOne) {
  test::TempDir dir;
  ScriptedBrowser browser;
  for (const std::string& initial : {std::string(), dir / "missing"}) {
    // The question callback can be null here, as none of the answers carries a path that fails the
    // check.
    CFolderDialog dialog(browser, "Pick", initial, nullptr, nullptr);
    EXPECT_EQ(dialog.OnInitialized(), "");
    EXPECT_EQ(dialog.DoModal(), -1);
  }
  // A cancelled pick after a good one keeps the path already chosen.
  CFolderDialog dialog(browser, "Pick", dir.path(), nullptr, nullptr);
  browser.answers = {{BrowseOutcome::kChosen, dir.path()}, {BrowseOutcome::kCancelled, ""}};
  EXPECT_EQ(dialog.DoModal(), 1);
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_EQ(dialog.ChosenPath(), dir.path());
}

}  // namespace
}  // namespace dh
