// Reprocess SMS Messages: the archive files of a folder with the logger each belongs to;
// the ticked files' messages go back into the message store.
#pragma once

#include <wx/wx.h>
#include <wx/listctrl.h>

#include <functional>
#include <memory>

#include "dialogs/sms_reprocess.h"
#include "platform/folder_chooser.h"

namespace dh {

class CCallList;

class CReprocessSMSSelectDlg : public wxDialog {
 public:
  // browser: the folder browser Browse shows (null: the toolkit's).
  CReprocessSMSSelectDlg(wxWindow* parent, wxImageList* images, CCallList* callList,
                         IFolderBrowser* browser = nullptr);
  wxListCtrl* List() const { return list_; }
  wxTextCtrl* Folder() const { return folder_; }
  wxCheckBox* AllowUpload() const { return allowUpload_; }
  const std::vector<ArchiveFileRow>& Rows() const { return rows_; }
  // True when the controls came from the dialog template, false when built by hand.
  bool FromTemplate() const { return fromTemplate_; }

  void FillList();
  void SortColumn(int column);
  void InvertSelection();
  // The folder browser, starting at the folder shown; a chosen folder is listed.
  void Browse();
  // OK: reprocesses the ticked files after the question; false when the dialog stays.
  bool Reprocess(const std::function<bool()>& confirm);

 private:
  void ShowRows();

  wxImageList* images_;
  CCallList* callList_;
  IFolderBrowser* browser_;
  bool fromTemplate_ = false;
  std::vector<ArchiveFileRow> rows_;
  int directions_[3] = {0, 0, 0};
  wxListCtrl* list_ = nullptr;
  wxTextCtrl* folder_ = nullptr;
  wxCheckBox* allowUpload_ = nullptr;
};

}  // namespace dh
