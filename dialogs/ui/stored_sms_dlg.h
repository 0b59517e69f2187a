// The stored SMS messages window: the messages of the message store on five pages, with
// reply, new message, delete, refresh and the summary export with its type chooser.
#pragma once

#include <wx/wx.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "dialogs/stored_sms.h"
#include "dialogs/ui/send_sms_dlg.h"
#include "dialogs/ui/window_pieces.h"

namespace dh {

class CCallList;

class CUnprocessedSMSExportTypeDlg : public wxDialog {
 public:
  explicit CUnprocessedSMSExportTypeDlg(wxWindow* parent);
  bool TableExport() const { return table_; }
  std::array<bool, 5> Switches() const;
  // OK: refused (the dialog stays) for a table export with no category ticked.
  bool Accept();
  // True when the controls came from the dialog template, false when built by hand.
  bool FromTemplate() const { return fromTemplate_; }
  wxRadioButton *table = nullptr, *diagnostic = nullptr;
  std::array<wxCheckBox*, 5> categories{};

 private:
  void EnableCategories();
  bool table_ = true;
  bool fromTemplate_ = false;
};

class CUnprocessedSMSMessagesTabPage : public wxPanel {
 public:
  CUnprocessedSMSMessagesTabPage(wxWindow* parent, wxImageList* images);
  ~CUnprocessedSMSMessagesTabPage() override;
  wxListCtrl* List() const { return list_; }
  bool FromTemplate() const { return fromTemplate_; }

 private:
  wxListCtrl* list_ = nullptr;
  std::unique_ptr<CControlAnchor> anchor_;
  bool fromTemplate_ = false;
};

class CUnprocessedSMSMessagesDlg : public wxDialog {
 public:
  CUnprocessedSMSMessagesDlg(wxWindow* parent, wxImageList* images, CCallList* callList, SendSmsHost sendHost,
                             std::function<int(int module, int item)> getRight);
  CStoredSmsModel& Model() { return model_; }
  CUnprocessedSMSMessagesTabPage* Page(int i) const { return pages_[size_t(i)]; }
  wxNotebook* Tabs() const { return tabs_; }
  wxString StatusText() const { return status_->GetLabel(); }
  wxWindow* Control(int id) const { return FindWindow(id); }
  bool FromTemplate() const { return fromTemplate_; }

  void RefreshMessages();
  void ShowPage(int page);
  void SortColumn(int column);
  // Deletes the current page's selected messages after the question; the number deleted.
  int Delete(const std::function<bool()>& confirm);
  bool SummaryExport(const std::string& path, bool tableExport, const std::array<bool, 5>& switches);
  std::string SelectedSender() const;

 private:
  void FillLists();
  void UpdateButtons();
  void SetHeaderImages();

  wxImageList* images_;
  CCallList* callList_;
  SendSmsHost sendHost_;
  CStoredSmsModel model_;
  wxButton *reply_ = nullptr, *new_ = nullptr, *delete_ = nullptr;
  bool maySend_ = true, mayDelete_ = true;
  wxNotebook* tabs_ = nullptr;
  std::array<CUnprocessedSMSMessagesTabPage*, 5> pages_{};
  wxStaticText* status_ = nullptr;
  std::vector<std::unique_ptr<CControlAnchor>> anchors_;
  bool fromTemplate_ = false;
  int current_ = 0;
};

}  // namespace dh
