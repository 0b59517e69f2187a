/*
 * Runs the folder browser in a loop until the operator cancels, picks something without a path,
 * picks an existing folder, or answers Yes to the question about an invalid pick. Only an existing
 * folder is stored as the chosen path.
 */
#include "dialogs/folder_dialog.h"

#include "platform/paths.h"

namespace dh {

CFolderDialog::CFolderDialog(IFolderBrowser& browser, std::string title, std::string initial, void* owner,
                             std::function<bool(const std::string&)> ask)
    : browser_(browser), title_(std::move(title)), initial_(std::move(initial)), owner_(owner), ask_(std::move(ask)) {}

std::string CFolderDialog::OnInitialized() const {
  return !initial_.empty() && IsFolder(initial_) ? initial_ : std::string();
}

int CFolderDialog::OnValidateFailed(const std::string&) {
  // Without a question box the answer counts as No, so the browser is shown again, opened at the
  // initial folder and not at the rejected path.
  const bool yes = ask_ && ask_("The path entered is not valid! Continue ?");
  return yes ? 0 : 1;
}

int CFolderDialog::DoModal() {
  for (;;) {
    const BrowseOutcome out = browser_.Browse(title_, OnInitialized(), owner_);
    switch (out.kind) {
      case BrowseOutcome::kCancelled: return -1;
      case BrowseOutcome::kNoPath: return 2;
      case BrowseOutcome::kChosen:
        if (IsFolder(out.path)) {
          path_ = out.path;
          return 1;
        }
        // Gone or never a folder: Yes closes the browser with nothing chosen, No shows
        // it again.
        if (OnValidateFailed(out.path) == 0) return -1;
        break;
    }
  }
}

}  // namespace dh
