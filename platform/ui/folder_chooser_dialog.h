// The folder chooser as a wx directory dialog.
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

}  // namespace dh
