// The Call List window: seven tabbed pages over the call list, the active jobs or the
// remote requests, with forced downloads, transfers from a direct port, printing and help.
// What it decides lives in dialogs/call_list_view.h; this side moves it into controls.
#pragma once

#include <wx/wx.h>
#include <wx/bmpcbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "dialogs/call_list_view.h"
#include "dialogs/remote_request_sink.h"
#include "dialogs/ui/list_print.h"
#include "shell/run_settings.h"

namespace dh {

class CCallList;
class CControlAnchor;
class CCallListDlg;

// What the window needs of the main frame.
struct CallListHost {
  int runMode = 0;
  std::function<int(int portType)> findOpenChannelOfType;  // slot, or below 0
  std::function<int(int slot)> channelBaudRate;
  std::function<int(int module, int item)> getRight;       // 1 granted
  IRemoteRequestSink* remote = nullptr;
  LatestDataReader latest;  // the newest archived data of a logger
  // The main frame's print preview, which prints this window's list.
  std::function<void()> printPreview;
};

class CCallListTabPage : public wxPanel {
 public:
  CCallListTabPage(CCallListDlg* owner, wxWindow* parent, int page, int listType, bool newestData, int unit);
  ~CCallListTabPage() override;
  void SetColumns(int listType);
  void SetListType(int listType) { listType_ = listType; }
  void SetSiteIndex(int site) { siteIndex_ = site; }
  int SiteIndex() const { return siteIndex_; }
  void Fill();
  void OnColumnClick(int column);
  // The selected rows' entries with their images, in the shown order.
  std::vector<std::pair<CallEntry*, int>> SelectedEntries() const;
  // Each row's column texts in the shown order.
  std::vector<std::vector<std::string>> ShownRows() const;
  wxListCtrl* List() const { return list_; }
  const SortStates& States() const { return states_; }
  int PageIndex() const { return page_; }

 private:
  void ShowRows(const std::vector<const CallEntry*>& selected);
  void SortBy(int column, bool keepSelection);

  CCallListDlg* owner_;
  int page_;
  int listType_;
  int siteIndex_ = 0;
  bool newest_;
  int unit_;
  SortStates states_{};
  std::vector<CallListRow> rows_;
  wxListCtrl* list_ = nullptr;
  std::unique_ptr<CControlAnchor> anchor_;
};

class CCallListDlg : public wxDialog, public IPrintableList {
 public:
  CCallListDlg(wxWindow* parent, wxImageList* images, CCallList* callList, const RunSettings* run, CallListHost host);
  ~CCallListDlg() override;

  // The call list changed since the pages were filled: says so, refills every page and
  // answers true (the command that asked is dropped).
  bool RefreshIfChanged();
  void SetListType(int listType, bool force = false);
  void UpdateButtons();
  // What the window shows now, as printed; taken when printing starts.
  PrintTable PrintSnapshot() const;
  // Copies what the window shows for printing; the print and the preview print that copy.
  void PreparePrint();
  int Print(IPrintSurface* surface, int mode, int page) override { return printJob_.Print(surface, mode, page); }

  CCallList* GetCallList() const { return callList_; }
  wxImageList* Images() const { return images_; }
  const CallListHost& Host() const { return host_; }
  NewestTimeCache& NewestCache() { return newestCache_; }
  int ListType() const { return listType_; }
  int CurrentTab() const { return currentTab_; }
  bool NewestData() const { return newest_; }
  CCallListTabPage* Page(int i) const { return pages_[size_t(i)]; }
  wxNotebook* Tabs() const { return tabs_; }
  wxWindow* Control(int id) const;
  wxControlWithItems* ListTypeChooser() const;
  wxControlWithItems* SiteChooser() const;
  void ChooseSite(int index);
  void FillAllPages();

 private:
  void BuildByHand(wxWindow* parent);
  void PlaceAnchors();
  void OnSize(wxSizeEvent& event);
  void OnForceDownload();
  void OnTransfer(bool radio);
  void OnPrint();
  void OnPreview();

  wxImageList* images_;
  CCallList* callList_;
  CallListHost host_;
  ListStamp stamp_;
  int listType_ = kListSchedule;
  int currentTab_ = 0;
  bool newest_ = false;
  NewestTimeCache newestCache_;
  std::array<CCallListTabPage*, kCallListPages> pages_{};
  std::vector<std::unique_ptr<CControlAnchor>> anchors_;
  wxNotebook* tabs_ = nullptr;
  CListPrintJob printJob_{this};
  wxBitmapComboBox* typeImages_ = nullptr;
  wxChoice* typePlain_ = nullptr;
  wxBitmapComboBox* siteImages_ = nullptr;
  wxChoice* sitePlain_ = nullptr;
  wxStaticText* typeLabel_ = nullptr;
  wxStaticText* siteLabel_ = nullptr;
  wxStaticBox* group_ = nullptr;
  wxButton *force_ = nullptr, *handheld_ = nullptr, *radio_ = nullptr, *print_ = nullptr, *preview_ = nullptr,
           *help_ = nullptr, *close_ = nullptr;
};

}  // namespace dh
