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

BrowseOutcome WxFolderBrowser::Browse(const std::string& title, const std::string& initial, void* owner) {
  const wxString start = !initial.empty() && wxDirExists(wxString(initial.c_str(), wxConvFile))
                             ? wxString(initial.c_str(), wxConvFile)
                             : wxString();
  wxDirDialog dialog(static_cast<wxWindow*>(owner), wxString(title.c_str(), wxCSConv(wxFONTENCODING_CP1252)), start,
                     wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  BrowseOutcome out;
  if (dialog.ShowModal() != wxID_OK) return out;
  const wxString path = dialog.GetPath();
  // GTK gives no path for a pick outside the local file system.
  if (path.empty()) {
    out.kind = BrowseOutcome::kNoPath;
    return out;
  }
  const wxCharBuffer bytes = path.mb_str(wxConvFile);
  out.path = bytes.data() ? std::string(bytes.data()) : std::string();
  out.kind = out.path.empty() ? BrowseOutcome::kNoPath : BrowseOutcome::kChosen;
  return out;
}

}  // namespace dh
