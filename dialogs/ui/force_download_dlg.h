// The Force Download Confirmation: the loggers selected in the Call List with what to
// download and when; OK queues it all (or, from the job lists, cancels the selected job).
#pragma once

#include <wx/wx.h>
#include <wx/listctrl.h>

#include <array>
#include <functional>
#include <vector>

#include "dialogs/call_list_view.h"
#include "dialogs/forced_download.h"

namespace dh {

class CCallList;
class CCallListDlg;

struct ForceDownloadHost {
  int runMode = 0;
  std::function<int(int module, int item)> getRight;
  IRemoteRequestSink* remote = nullptr;
};

class CForceDownloadDlg : public wxDialog {
 public:
  CForceDownloadDlg(CCallListDlg* owner, wxImageList* images, CCallList* callList, int listType, int tabIndex,
                    ListStamp saved, ForceDownloadHost host);
  // The call list changed under the dialog: it ended as cancelled and the Call List refills.
  bool ListChanged() const { return listChanged_; }
  bool JobsRemoved() const { return removed_; }

  void Fill();
  void OnColumnClick(int column);
  void OnDownloadType();
  void OnOk();
  wxListCtrl* List() const { return list_; }
  const std::vector<ForcedDownloadRequest>& Records() const { return records_; }
  // The records in the shown order.
  const std::vector<ForcedDownloadRequest*>& Shown() const { return shown_; }

 private:
  void UpdateTypeButton();
  bool StampChanged();
  void ShowRows();
  std::vector<ForcedDownloadRequest*> Selected() const;

  CCallList* callList_;
  int listType_;
  ListStamp saved_;
  ForceDownloadHost host_;
  wxImageList* images_;
  std::vector<ForcedDownloadRequest> records_;
  std::vector<ForcedDownloadRequest*> shown_;
  std::array<int, 4> states_{};
  wxListCtrl* list_ = nullptr;
  wxButton* type_ = nullptr;
  bool listChanged_ = false;
  bool removed_ = false;
};

}  // namespace dh
