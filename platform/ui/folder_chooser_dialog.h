// The folder chooser as a wx directory dialog, and the path a file or folder dialog was
// answered with.
#pragma once

#include <wx/wx.h>

#include "platform/folder_chooser.h"

namespace dh {

class WxFolderChooser : public IFolderChooser {
 public:
  explicit WxFolderChooser(wxWindow* parent = nullptr) : parent_(parent) {}
  bool ChooseFolder(const std::string& title, std::string& folder) override;

 private:
  wxWindow* parent_;
};

// The folder browser as a wx directory dialog: only an existing folder can be chosen, the
// initial folder is selected when it is one, and paths pass in the file system's own bytes
// (a name that is no UTF-8 keeps its bytes).
class WxFolderBrowser : public IFolderBrowser {
 public:
  BrowseOutcome Browse(const std::string& title, const std::string& initial, void* owner) override;
};

// The path a file or folder dialog was answered with, in the file system's own bytes: the
// dialog's own path text is the toolkit's name read as UTF-8, which empties a name that is
// no UTF-8. Empty for none (a pick outside the local file system gives none).
std::string ChosenPathBytes(wxDialog& dialog);

}  // namespace dh
