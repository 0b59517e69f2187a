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

}  // namespace dh
