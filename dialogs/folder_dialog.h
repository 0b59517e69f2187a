// Lets the operator pick a folder through the folder browser. 1 with the chosen path, 2
// when the pick has no folder path, -1 when cancelled; the caller takes anything but 1 as
// no folder chosen.
#pragma once

#include <functional>
#include <string>

#include "platform/folder_chooser.h"

namespace dh {

class CFolderDialog {
 public:
  // ask: the question box for a pick that is no folder; true for Yes.
  CFolderDialog(IFolderBrowser& browser, std::string title, std::string initial, void* owner,
                std::function<bool(const std::string& question)> ask);

  int DoModal();
  const std::string& ChosenPath() const { return path_; }

  // The folder the browser opens at: the initial folder when it is one, else none.
  std::string OnInitialized() const;
  // A pick that is no folder: 0 closes the browser (Yes), 1 keeps it open (No).
  int OnValidateFailed(const std::string& name);

 private:
  IFolderBrowser& browser_;
  std::string title_, initial_, path_;
  void* owner_;
  std::function<bool(const std::string&)> ask_;
};

}  // namespace dh
