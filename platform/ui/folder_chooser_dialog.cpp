#include "platform/ui/folder_chooser_dialog.h"

#include <wx/dirdlg.h>

namespace dh {

bool WxFolderChooser::ChooseFolder(const std::string& title, std::string& folder) {
  wxDirDialog dialog(parent_, wxString(title.c_str(), wxCSConv(wxFONTENCODING_CP1252)), wxString::FromUTF8(folder),
                     wxDD_DEFAULT_STYLE);
  if (dialog.ShowModal() != wxID_OK) return false;
  folder = std::string(dialog.GetPath().utf8_str());
  return true;
}

}  // namespace dh
