#include "platform/ui/folder_chooser_dialog.h"

#include <wx/dirdlg.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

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
#ifdef __WXGTK__
  // The dialog's own path is the chooser's name converted as UTF-8, which empties a name
  // that is no UTF-8: the chooser itself gives the file system's bytes. It gives no name
  // for a pick outside the local file system.
  if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.GetHandle()))) {
    out.path = name;
    g_free(name);
  }
#else
  const wxCharBuffer bytes = dialog.GetPath().mb_str(wxConvFile);
  out.path = bytes.data() ? std::string(bytes.data()) : std::string();
#endif
  out.kind = out.path.empty() ? BrowseOutcome::kNoPath : BrowseOutcome::kChosen;
  return out;
}

}  // namespace dh
