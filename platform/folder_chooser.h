// The operator picks a folder: the shell's folder browser. The wx side (platform/ui) shows
// a dialog; tests answer with a script.
#pragma once

#include <string>

namespace dh {

class IFolderChooser {
 public:
  virtual ~IFolderChooser() = default;
  // Shows the chooser starting at `folder`; true with the chosen folder in `folder`, false
  // when the operator cancelled.
  virtual bool ChooseFolder(const std::string& title, std::string& folder) = 0;
};

// The folder browser as the folder dialog runs it: one showing of the browser.
struct BrowseOutcome {
  enum Kind { kChosen, kNoPath, kCancelled } kind = kCancelled;
  std::string path;  // kChosen: the chosen folder, as the file system names it
};

class IFolderBrowser {
 public:
  virtual ~IFolderBrowser() = default;
  // Shows the browser over the owner (a window of the caller's toolkit, or none) with the
  // initial folder selected (none when empty). kNoPath: the operator picked something
  // that is no local folder.
  virtual BrowseOutcome Browse(const std::string& title, const std::string& initial, void* owner) = 0;
};

}  // namespace dh
