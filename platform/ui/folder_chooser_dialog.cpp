#include "platform/ui/folder_chooser_dialog.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include <optional>

#include "platform/paths.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace dh {

namespace {

// A folder dialog starting in `initial` (the file system's bytes) when that is a folder;
// the chosen folder's bytes, or nothing when it was cancelled.
std::optional<std::string> AskFolder(wxWindow* parent, const std::string& title, const std::string& initial,
                                     long style) {
  // The folder may be stored as the configuration spells it ("DATA\smsarchive").
  const std::string mapped = initial.empty() ? std::string() : ResolvePath(initial);
  const wxString start = !mapped.empty() && IsFolder(initial) ? wxString(mapped.c_str(), wxConvFile) : wxString();
  wxDirDialog dialog(parent, wxString(title.c_str(), wxCSConv(wxFONTENCODING_CP1252)), start, style);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return ChosenPathBytes(dialog);
}

}  // namespace

bool WxFolderChooser::ChooseFolder(const std::string& title, std::string& folder) {
  std::optional<std::string> chosen = AskFolder(parent_, title, folder, wxDD_DEFAULT_STYLE);
  if (!chosen) return false;
  folder = std::move(*chosen);
  return true;
}

std::string ChosenPathBytes(wxDialog& dialog) {
#ifdef __WXGTK__
  // The chooser itself gives the file system's bytes.
  if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog.GetHandle()))) {
    std::string path = name;
    g_free(name);
    return path;
  }
#endif
  // A dialog whose chooser holds no name (one that was never shown answers from the folder
  // and name set on it).
  wxString path;
  if (auto* file = dynamic_cast<wxFileDialog*>(&dialog)) {
    path = file->GetPath();
    if (path.empty() && !file->GetFilename().empty())
      path = file->GetDirectory() + wxFILE_SEP_PATH + file->GetFilename();
  } else if (auto* folder = dynamic_cast<wxDirDialog*>(&dialog)) {
    path = folder->GetPath();
  }
  const wxCharBuffer bytes = path.mb_str(wxConvFile);
  return bytes.data() ? std::string(bytes.data()) : std::string();
}

BrowseOutcome WxFolderBrowser::Browse(const std::string& title, const std::string& initial, void* owner) {
  BrowseOutcome out;
  std::optional<std::string> chosen =
      AskFolder(static_cast<wxWindow*>(owner), title, initial, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (!chosen) return out;
  out.path = std::move(*chosen);
  out.kind = out.path.empty() ? BrowseOutcome::kNoPath : BrowseOutcome::kChosen;
  return out;
}

}  // namespace dh
