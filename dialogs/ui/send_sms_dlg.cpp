#include "dialogs/ui/send_sms_dlg.h"

#include <wx/choicdlg.h>

#include "core/config.h"
#include "core/language_text.h"
#include "core/phone_book.h"
#include "core/ui/dialog_helpers.h"
#include "dialogs/ui/window_pieces.h"
#include "shell/call_list.h"

namespace dh {

namespace {

class CPhoneBookPicker : public IPhoneBookPicker {
 public:
  explicit CPhoneBookPicker(const std::string& dataFolder) : book_(dataFolder) {}
  int Pick(wxWindow* parent, const CUserRights*) override {
    wxArrayString names;
    std::vector<int> indices;
    for (int i = 0; i < 200; ++i) {
      if (book_.Number(i).empty()) continue;
      names.Add(FromStoredText(book_.Name(i) + "  " + book_.Number(i)));
      indices.push_back(i);
    }
    if (names.empty()) return -1;
    wxSingleChoiceDialog chooser(parent, "", WordText(1100), names);
    if (chooser.ShowModal() != wxID_OK || chooser.GetSelection() < 0) return -1;
    return indices[size_t(chooser.GetSelection())];
  }
  std::string Number(int index) override { return book_.Number(index); }

 private:
  CPhoneBook book_;
};

class CLocationSelector : public ILocationSelector {
 public:
  explicit CLocationSelector(const CCallList* list) : list_(list) {}
  int Select(wxWindow* parent, const wxString& title, wxImageList*, int& result, std::string texts[4]) override {
    wxArrayString ids;
    if (list_)
      for (const auto& e : list_->MainList())
        if (e->LoggerId.size() == kLoggerIdLength) ids.Add(FromStoredText(e->LoggerId + "  " + e->LoggerName));
    wxMultiChoiceDialog chooser(parent, "", title, ids);
    if (ids.empty() || chooser.ShowModal() != wxID_OK) return 0;
    std::string joined;
    for (int i : chooser.GetSelections())
      joined += (joined.empty() ? "" : ";") + ToStoredText(ids[size_t(i)]).substr(0, kLoggerIdLength);
    texts[0] = joined;
    texts[2].clear();
    result = int(chooser.GetSelections().size());
    return joined.empty() ? 0 : 1;
  }

 private:
  const CCallList* list_;
};

}  // namespace

std::unique_ptr<IPhoneBookPicker> MakePhoneBookPicker(const std::string& dataFolder) {
  return std::make_unique<CPhoneBookPicker>(dataFolder);
}
std::unique_ptr<ILocationSelector> MakeLocationSelector(const CCallList* list) {
  return std::make_unique<CLocationSelector>(list);
}

// ---- logger commands -----------------------------------------------------------------------

CSMSLoggerCommandListDlg::CSMSLoggerCommandListDlg(wxWindow* parent, const std::string& path) {
  Create(parent, wxID_ANY, WordText(1104), wxDefaultPosition, wxDefaultSize,
         wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER);
  auto* top = new wxBoxSizer(wxVERTICAL);
  list_ = new wxListCtrl(this, 1153, wxDefaultPosition, wxSize(520, 260), wxLC_REPORT | wxLC_SINGLE_SEL);
  const int w = list_->GetClientSize().x;
  list_->InsertColumn(0, WordText(1106), wxLIST_FORMAT_LEFT, 3 * w / 23);
  list_->InsertColumn(1, WordText(1107), wxLIST_FORMAT_LEFT, 20 * w / 23);
  commands_ = LoadSmsCommands(path);
  for (size_t i = 0; i < commands_.size(); ++i) {
    const long row = list_->InsertItem(long(i), FromStoredText(commands_[i].command));
    list_->SetItem(row, 1, FromStoredText(commands_[i].description));
  }
  top->Add(list_, 1, wxEXPAND | wxALL, 6);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(this, 1, "");
  auto* cancel = new wxButton(this, 2, "");
  buttons->AddStretchSpacer();
  buttons->Add(ok, 0, wxALL, 4);
  buttons->Add(cancel, 0, wxALL, 4);
  top->Add(buttons, 0, wxEXPAND);
  SetSizerAndFit(top);
  SetUpOkCancel(this, ok, cancel);
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (Choose()) EndModal(1);
  });
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) {
    if (Choose()) EndModal(1);
  });
}

bool CSMSLoggerCommandListDlg::Choose() {
  const long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row < 0 || size_t(row) >= commands_.size()) return false;
  command_ = commands_[size_t(row)].command;
  return true;
}

// ---- Send SMS ------------------------------------------------------------------------------

CSendSMSDlg::CSendSMSDlg(wxWindow* parent, wxImageList* images, CCallList* callList, SendSmsHost host,
                         const std::string& replyTo)
    : images_(images), callList_(callList), host_(std::move(host)) {
  Create(parent, wxID_ANY, WordText(988), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxTextCtrl(this, 1162, WordText(1121), wxDefaultPosition, wxSize(-1, 34),
                          wxTE_READONLY | wxTE_MULTILINE | wxBORDER_NONE),
           0, wxEXPAND | wxALL, 6);
  top->Add(new wxStaticText(this, 1086, WordText(991)), 0, wxLEFT | wxRIGHT, 6);
  message = new wxTextCtrl(this, 1055, "", wxDefaultPosition, wxSize(440, 70), wxTE_MULTILINE);
  top->Add(message, 0, wxEXPAND | wxALL, 6);
  auto* command = new wxButton(this, 1148, WordText(1105));
  top->Add(command, 0, wxLEFT, 6);

  auto* grid = new wxFlexGridSizer(2, 4, 4);
  grid->AddGrowableCol(1);
  auto* toNumbers = new wxButton(this, 1044, WordText(1100));
  numbers = new wxTextCtrl(this, 1080, FromStoredText(replyTo));
  auto* toLoggers = new wxButton(this, 1051, WordText(1101));
  loggers = new wxTextCtrl(this, 1082, "");
  grid->Add(toNumbers, 0, wxEXPAND);
  grid->Add(numbers, 1, wxEXPAND);
  grid->Add(toLoggers, 0, wxEXPAND);
  grid->Add(loggers, 1, wxEXPAND);
  top->Add(grid, 0, wxEXPAND | wxALL, 6);

  auto* when = new wxStaticBoxSizer(new wxStaticBox(this, 1154, WordText(1108)), wxHORIZONTAL);
  wxWindow* wb = when->GetStaticBox();
  atOnce = new wxRadioButton(wb, 1155, WordText(1109), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  waitUntil = new wxRadioButton(wb, 1156, WordText(1038));
  date = new wxDatePickerCtrl(wb, 1158);
  time = new wxTimePickerCtrl(wb, 1157);
  for (wxWindow* w : std::initializer_list<wxWindow*>{atOnce, waitUntil, date, time}) when->Add(w, 0, wxALL, 3);
  top->Add(when, 0, wxEXPAND | wxALL, 6);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* test = new wxButton(this, 1159, WordText(1112));
  auto* send = new wxButton(this, 1, WordText(989));
  auto* cancel = new wxButton(this, 2, WordText(1));
  buttons->Add(test, 0, wxALL, 4);
  buttons->AddStretchSpacer();
  buttons->Add(send, 0, wxALL, 4);
  buttons->Add(cancel, 0, wxALL, 4);
  top->Add(buttons, 0, wxEXPAND);
  SetSizerAndFit(top);
  SetAffirmativeId(1);
  SetEscapeId(2);

  // No test in the remote viewer, nor for a reply.
  test->Show(host_.runMode != 1 && replyTo.empty());
  if (!replyTo.empty()) {
    for (wxWindow* w : std::initializer_list<wxWindow*>{numbers, toLoggers, loggers, toNumbers}) w->Disable();
  }
  const int64_t sendTime = DefaultSendTime(Config().GetTimeStamp());
  SetDatePickerFromSeconds(sendTime, time, true);
  SetDatePickerFromSeconds(sendTime, date, false);
  SetWait(0);
  Layout();

  atOnce->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SetWait(0); });
  waitUntil->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SetWait(1); });
  toNumbers->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToNumbers(); });
  toLoggers->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToLoggers(); });
  test->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ModemTest(); });
  command->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    CSMSLoggerCommandListDlg list(this);
    list.Centre();
    if (list.ShowModal() == 1) message->ChangeValue(FromStoredText(list.Command()));
  });
  send->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    const bool done = Send([this] {
      return wxMessageBox(WordText(1103), WordText(988), wxOK | wxCANCEL | wxICON_WARNING, this) == wxOK;
    });
    if (done) EndModal(1);
  });
}

void CSendSMSDlg::SetWait(int wait) {
  wait_ = wait;
  (wait == 1 ? waitUntil : atOnce)->SetValue(true);
  time->Enable(wait == 1);
  date->Enable(wait == 1);
}

void CSendSMSDlg::ToNumbers() {
  std::unique_ptr<IPhoneBookPicker> own;
  IPhoneBookPicker* picker = host_.phoneBook;
  if (!picker) picker = (own = MakePhoneBookPicker(Config().GetDataFolder())).get();
  const int index = picker->Pick(this, host_.rights);
  if (index < 0) return;
  std::string text = ToStoredText(numbers->GetValue());
  if (!text.empty()) text += ';';
  numbers->ChangeValue(FromStoredText(text + picker->Number(index)));
}

void CSendSMSDlg::ToLoggers() {
  std::unique_ptr<ILocationSelector> own;
  ILocationSelector* selector = host_.locations;
  if (!selector) selector = (own = MakeLocationSelector(callList_)).get();
  int result = 0;
  std::string texts[4];
  if (!selector->Select(this, WordText(118), images_, result, texts)) return;
  std::string text = ToStoredText(loggers->GetValue());
  if (!text.empty()) text += ';';
  loggers->ChangeValue(FromStoredText(text + texts[0] + texts[2]));
}

void CSendSMSDlg::ModemTest() {
  if (host_.runMode == 1 || !callList_) return;
  numbers->ChangeValue(FromStoredText(ModemTestNumbers(*callList_, host_.ownNumber ? host_.ownNumber
                                                                                  : [](int) { return std::string(); })));
  message->ChangeValue(FromStoredText(ModemTestText()));
}

bool CSendSMSDlg::Send(const std::function<bool()>& confirm) {
  const std::string text = ToStoredText(message->GetValue());
  const std::string numberText = ToStoredText(numbers->GetValue());
  const std::string problem = CheckSmsToSend(text, numberText);
  if (!problem.empty()) {
    ShowErrorText(this, problem);
    return false;
  }
  if (!confirm()) return false;
  const int64_t sendTime =
      wait_ == 1 ? DatePickerToDayStart(date) + DatePickerToSecondsOfDay(time) : Config().GetTimeStamp();
  const LoggerSmsNumber lookup = host_.loggerNumber ? host_.loggerNumber : LoggerDbSmsNumbers(Config().GetDataFolder());
  const SendSmsResult result =
      SendSms({callList_, host_.runMode, host_.remote}, numberText, ToStoredText(loggers->GetValue()), text, sendTime,
              lookup);
  const std::string problems = SendSmsProblems(result);
  if (!problems.empty()) ShowErrorText(this, problems);
  return true;
}

}  // namespace dh
