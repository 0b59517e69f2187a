/*
 * Lets the operator write an SMS text and queue it to typed numbers, phone-book entries or loggers
 * of the main list, at once or at a chosen time. The choosers and the command list fill the
 * dialog's text fields, and sending reads those fields back, so what stands in them is what goes
 * out. Sending runs in a fixed order: check, confirm, work out the time, queue, report problems.
 * Each dialog takes its controls from a template or, if one is missing, builds them by hand, and
 * then sets labels and handlers the same way for both.
 */
#include "dialogs/ui/send_sms_dlg.h"

#include <wx/choicdlg.h>
#include <wx/xrc/xmlres.h>

#include "core/config.h"
#include "core/language_text.h"
#include "core/phone_book.h"
#include "core/ui/dialog_helpers.h"
#include "dialogs/ui/window_pieces.h"
#include "shell/call_list.h"

namespace dh {

namespace {

// Offers the phone-book entries that hold a number. Entries without one are left out of the list,
// so a row's position differs from its book index and has to be translated back.
class CPhoneBookPicker : public IPhoneBookPicker {
 public:
  explicit CPhoneBookPicker(const std::string& dataFolder) : book_(dataFolder) {}
  int Pick(wxWindow* parent, const CUserRights*) override {
    wxArrayString names;
    std::vector<int> indices;
    // The scan covers indices 0 to 199. AnyNumber uses the same bound, so that the button it
    // enables finds something to list here; change both together.
    for (int i = 0; i < 200; ++i) {
      if (book_.Number(i).empty()) continue;
      names.Add(FromStoredText(book_.Name(i) + "  " + book_.Number(i)));
      // Keeps the book index beside each listed row. If entries 0 and 5 hold numbers, the list has
      // two rows, and choosing the second gives selection 1 and so indices[1], which is 5.
      indices.push_back(i);
    }
    // An empty list gives the same -1 as a cancelled choice, and no window opens.
    if (names.empty()) return -1;
    wxSingleChoiceDialog chooser(parent, "", WordText(1100), names);
    if (chooser.ShowModal() != wxID_OK || chooser.GetSelection() < 0) return -1;
    return indices[size_t(chooser.GetSelection())];
  }
  std::string Number(int index) override { return book_.Number(index); }
  bool AnyNumber() override {
    for (int i = 0; i < 200; ++i)
      if (!book_.Number(i).empty()) return true;
    return false;
  }

 private:
  CPhoneBook book_;
};

// Offers the loggers of the main list for multiple choice. The list is read afresh on each call,
// and a null list counts as one without loggers.
class CLocationSelector : public ILocationSelector {
 public:
  explicit CLocationSelector(const CCallList* list) : list_(list) {}
  int Select(wxWindow* parent, const wxString& title, wxImageList*, int& result, std::string texts[4]) override {
    // The chooser's selections are positions in this same array, so it must stay unchanged until
    // they have been turned into identities below.
    const wxArrayString ids = Choices();
    wxMultiChoiceDialog chooser(parent, "", title, ids);
    // The empty test comes first, so that an empty chooser is never shown.
    if (ids.empty() || chooser.ShowModal() != wxID_OK) return 0;
    std::string joined;
    // The identity is cut back out of the row's text, which Choices builds as identity, two spaces
    // and name. This works because every listed identity has exactly kLoggerIdLength characters.
    // Two chosen rows give the two identities with one ';' between them.
    for (int i : chooser.GetSelections())
      joined += (joined.empty() ? "" : ";") + ToStoredText(ids[size_t(i)]).substr(0, kLoggerIdLength);
    texts[0] = joined;
    texts[2].clear();
    // The count goes out through result, while the return value says whether anything was chosen:
    // OK with no row ticked returns 0.
    result = int(chooser.GetSelections().size());
    return joined.empty() ? 0 : 1;
  }
  bool AnyLogger() override { return !Choices().empty(); }

 private:
  wxArrayString Choices() const {
    wxArrayString ids;
    // Entries whose identity has another length are skipped, since Select could not cut them back
    // out of the row text.
    if (list_)
      for (const auto& e : list_->MainList())
        if (e->LoggerId.size() == kLoggerIdLength) ids.Add(FromStoredText(e->LoggerId + "  " + e->LoggerName));
    return ids;
  }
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
  wxButton *ok = nullptr, *cancel = nullptr;
  wxStaticText* heading = nullptr;
  if (LoadDialogFromTemplate(this, parent, 267)) {
    heading = XRCCTRL(*this, "heading", wxStaticText);
    list_ = TemplateControl<wxListCtrl>(this, 1153);
    ok = TemplateControl<wxButton>(this, 1);
    cancel = TemplateControl<wxButton>(this, 2);
  }
  // One missing control is enough to build the window by hand, so the code below can use all the
  // pointers without testing them.
  fromTemplate_ = heading && list_ && ok && cancel;
  if (!fromTemplate_) {
    CreateDialogByHand(this, parent, 0, 0, wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER);
    auto* top = new wxBoxSizer(wxVERTICAL);
    heading = new wxStaticText(this, wxID_ANY, "");
    top->Add(heading, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
    list_ = new wxListCtrl(this, 1153, wxDefaultPosition, wxSize(520, 260), wxLC_REPORT | wxLC_SINGLE_SEL);
    top->Add(list_, 1, wxEXPAND | wxALL, 6);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    ok = new wxButton(this, 1, "");
    cancel = new wxButton(this, 2, "");
    buttons->AddStretchSpacer();
    buttons->Add(ok, 0, wxALL, 4);
    buttons->Add(cancel, 0, wxALL, 4);
    top->Add(buttons, 0, wxEXPAND);
    SetSizerAndFit(top);
  }
  SetTitle(WordText(1104));
  // The list names itself inside the window too: opened over the Send SMS window, its top
  // edge would otherwise meet that window's hint, which then reads as this list's.
  heading->SetLabel(WordText(1104));
  heading->SetFont(heading->GetFont().Bold());
  // Choose reads just the first selected row, so a list from the template is held to single
  // selection like the hand-built one.
  list_->SetSingleStyle(wxLC_SINGLE_SEL, true);
  // The widths share the client width as 3 to 20 parts of 23: at 460 pixels the command gets 60
  // and the description 400.
  const int w = list_->GetClientSize().x;
  list_->InsertColumn(0, WordText(1106), wxLIST_FORMAT_LEFT, 3 * w / 23);
  list_->InsertColumn(1, WordText(1107), wxLIST_FORMAT_LEFT, 20 * w / 23);
  commands_ = LoadSmsCommands(path);
  // Rows go in by the order of commands_, and Choose uses the row number as an index into it.
  // Sorting one without the other would return the wrong command.
  for (size_t i = 0; i < commands_.size(); ++i) {
    const long row = list_->InsertItem(long(i), FromStoredText(commands_[i].command));
    list_->SetItem(row, 1, FromStoredText(commands_[i].description));
  }
  SetUpOkCancel(this, ok, cancel);
  // The 1 given to EndModal is what the Send SMS window compares with before it takes the command.
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (Choose()) EndModal(1);
  });
  // OK takes the selected command: without one it cannot act.
  ok->Enable(false);
  for (const auto type : {wxEVT_LIST_ITEM_SELECTED, wxEVT_LIST_ITEM_DESELECTED})
    list_->Bind(type, [this, ok](wxListEvent& e) {
      e.Skip();
      // The state comes from the selection count rather than the event's type, so one handler
      // serves both selecting and deselecting.
      ok->Enable(list_->GetSelectedItemCount() > 0);
    });
  // Activating a row, by double click or Enter, takes the same way out as OK.
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) {
    if (Choose()) EndModal(1);
  });
}

// Copies the selected command into command_, where the caller reads it after the window has
// closed. Without a valid selection command_ keeps its value and the result is false.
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
  wxTextCtrl* header = nullptr;
  wxStaticText* label = nullptr;
  wxStaticBox* when = nullptr;
  wxButton *command = nullptr, *toNumbers = nullptr, *toLoggers = nullptr, *test = nullptr, *send = nullptr,
           *cancel = nullptr;
  if (LoadDialogFromTemplate(this, parent, 225)) {
    header = TemplateControl<wxTextCtrl>(this, 1162);
    label = TemplateControl<wxStaticText>(this, 1086);
    message = TemplateControl<wxTextCtrl>(this, 1055);
    command = TemplateControl<wxButton>(this, 1148);
    toNumbers = TemplateControl<wxButton>(this, 1044);
    numbers = TemplateControl<wxTextCtrl>(this, 1080);
    toLoggers = TemplateControl<wxButton>(this, 1051);
    loggers = TemplateControl<wxTextCtrl>(this, 1082);
    when = TemplateControl<wxStaticBox>(this, 1154);
    atOnce = TemplateControl<wxRadioButton>(this, 1155);
    waitUntil = TemplateControl<wxRadioButton>(this, 1156);
    date = TemplateControl<wxDatePickerCtrl>(this, 1158);
    time = TemplateControl<wxTimePickerCtrl>(this, 1157);
    test = TemplateControl<wxButton>(this, 1159);
    send = TemplateControl<wxButton>(this, 1);
    cancel = TemplateControl<wxButton>(this, 2);
  }
  // The hand-built branch replaces all the controls, not just the missing ones, so every pointer
  // is set from here on.
  fromTemplate_ = header && label && message && command && toNumbers && numbers && toLoggers && loggers && when &&
                  atOnce && waitUntil && date && time && test && send && cancel;
  if (!fromTemplate_) {
    CreateDialogByHand(this, parent, 0, 0, wxCAPTION | wxSYSTEM_MENU);
    auto* top = new wxBoxSizer(wxVERTICAL);
    header = new wxTextCtrl(this, 1162, "", wxDefaultPosition, wxSize(-1, 34),
                            wxTE_READONLY | wxTE_MULTILINE | wxBORDER_NONE);
    top->Add(header, 0, wxEXPAND | wxALL, 6);
    label = new wxStaticText(this, 1086, "");
    top->Add(label, 0, wxLEFT | wxRIGHT, 6);
    message = new wxTextCtrl(this, 1055, "", wxDefaultPosition, wxSize(440, 70), wxTE_MULTILINE);
    top->Add(message, 0, wxEXPAND | wxALL, 6);
    command = new wxButton(this, 1148, "");
    top->Add(command, 0, wxLEFT, 6);

    auto* grid = new wxFlexGridSizer(2, 4, 4);
    grid->AddGrowableCol(1);
    toNumbers = new wxButton(this, 1044, "");
    numbers = new wxTextCtrl(this, 1080, "");
    toLoggers = new wxButton(this, 1051, "");
    loggers = new wxTextCtrl(this, 1082, "");
    grid->Add(toNumbers, 0, wxEXPAND);
    grid->Add(numbers, 1, wxEXPAND);
    grid->Add(toLoggers, 0, wxEXPAND);
    grid->Add(loggers, 1, wxEXPAND);
    top->Add(grid, 0, wxEXPAND | wxALL, 6);

    // The static box is created inside the call because the radio buttons and pickers below need
    // it as their parent.
    auto* box = new wxStaticBoxSizer(when = new wxStaticBox(this, 1154, ""), wxHORIZONTAL);
    // wxRB_GROUP starts the group and the next radio button joins it, which makes the two exclude
    // each other.
    atOnce = new wxRadioButton(when, 1155, "", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    waitUntil = new wxRadioButton(when, 1156, "");
    date = new wxDatePickerCtrl(when, 1158);
    time = new wxTimePickerCtrl(when, 1157);
    for (wxWindow* w : std::initializer_list<wxWindow*>{atOnce, waitUntil, date, time}) box->Add(w, 0, wxALL, 3);
    top->Add(box, 0, wxEXPAND | wxALL, 6);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    test = new wxButton(this, 1159, "");
    send = new wxButton(this, 1, "");
    cancel = new wxButton(this, 2, "");
    buttons->Add(test, 0, wxALL, 4);
    buttons->AddStretchSpacer();
    buttons->Add(send, 0, wxALL, 4);
    buttons->Add(cancel, 0, wxALL, 4);
    top->Add(buttons, 0, wxEXPAND);
    SetSizer(top);
  }
  SetTitle(WordText(988));
  header->ChangeValue(WordText(1121));
  label->SetLabel(WordText(991));
  command->SetLabel(WordText(1105));
  toNumbers->SetLabel(WordText(1100));
  toLoggers->SetLabel(WordText(1101));
  when->SetLabel(WordText(1108));
  atOnce->SetLabel(WordText(1109));
  waitUntil->SetLabel(WordText(1038));
  test->SetLabel(WordText(1112));
  send->SetLabel(WordText(989));
  cancel->SetLabel(WordText(1));
  numbers->ChangeValue(FromStoredText(replyTo));
  // The hand-built controls were created without labels, so the window can be measured only now
  // that their texts are set.
  if (!fromTemplate_) GetSizer()->SetSizeHints(this);
  SetAffirmativeId(1);
  // Cancel gets no handler in this constructor; naming 2 as the escape id is what lets that button
  // and the Esc key close the dialog.
  SetEscapeId(2);

  // No test in the remote viewer, nor for a reply.
  test->Show(host_.runMode != 1 && replyTo.empty());
  // A reply goes to the number it was opened with, so neither destination field can be edited.
  if (!replyTo.empty()) {
    for (wxWindow* w : std::initializer_list<wxWindow*>{numbers, loggers}) w->Disable();
  }
  {
    // The choosers are needed here just to ask whether they have anything to offer. The host's own
    // are used when given; otherwise temporary ones are made, and the unique_ptr declared outside
    // the if keeps each alive until the block ends.
    std::unique_ptr<IPhoneBookPicker> ownPicker;
    IPhoneBookPicker* picker = host_.phoneBook;
    if (!picker) picker = (ownPicker = MakePhoneBookPicker(Config().GetDataFolder())).get();
    std::unique_ptr<ILocationSelector> ownSelector;
    ILocationSelector* selector = host_.locations;
    if (!selector) selector = (ownSelector = MakeLocationSelector(callList_)).get();
    const SendSmsChoosers choosers = SendSmsChooserStates(!replyTo.empty(), picker->AnyNumber(), selector->AnyLogger());
    toNumbers->Enable(choosers.toNumbers);
    toLoggers->Enable(choosers.toLoggers);
  }
  // One moment fills both pickers: its time of day goes into one and its day into the other, and
  // Send adds the two parts together again.
  const int64_t sendTime = DefaultSendTime(Config().GetTimeStamp());
  SetDatePickerFromSeconds(sendTime, time, true);
  SetDatePickerFromSeconds(sendTime, date, false);
  SetWait(0);
  Layout();
  // The operator opens the dialog to write a message: the cursor waits in its box, not in
  // the read-only hint above it.
  message->SetFocus();
  Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& e) {
    e.Skip();
    message->SetFocus();
  });
  atOnce->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SetWait(0); });
  waitUntil->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SetWait(1); });
  toNumbers->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToNumbers(); });
  toLoggers->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToLoggers(); });
  test->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ModemTest(); });
  command->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    CSMSLoggerCommandListDlg list(this);
    // In front of this window's top part, over its hint, so that no text of this window
    // stands at the list's edge as if it were the list's.
    const wxRect mine = GetScreenRect();
    // Centred across this window and level with its top: with this window at x 100 and 600 wide, a
    // list 540 wide goes to x 130.
    list.Move(mine.x + (mine.width - list.GetSize().x) / 2, mine.y);
    // The chosen command replaces the whole message and is not appended to it.
    if (list.ShowModal() == 1) message->ChangeValue(FromStoredText(list.Command()));
  });
  // The event is not skipped, so wxWidgets' default handling of the affirmative button does not
  // close the dialog when Send returns false.
  send->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    const bool done = Send([this] {
      return wxMessageBox(WordText(1103), WordText(988), wxOK | wxCANCEL | wxICON_WARNING, this) == wxOK;
    });
    if (done) EndModal(1);
  });
}

// Keeps wait_, the radio buttons and the pickers in step. Send looks at wait_, not at the buttons,
// so a change of mode has to go through here. Setting a radio button from code sends no event, so
// this does not call itself again.
void CSendSMSDlg::SetWait(int wait) {
  wait_ = wait;
  (wait == 1 ? waitUntil : atOnce)->SetValue(true);
  time->Enable(wait == 1);
  date->Enable(wait == 1);
}

// Appends the chosen entry's number to the field: "111" followed by a pick of "222" becomes
// "111;222". A cancelled pick leaves the field as it was.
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

// Appends the chosen identities to those already in the field, with a ';' before them if it is not
// empty. The count in result is not used; a zero return leaves the field alone.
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

// Fills in the test numbers and text, replacing what was typed, but sends nothing: the operator
// still has to press Send. Without a host function for the own numbers, each slot counts as having
// an empty one.
void CSendSMSDlg::ModemTest() {
  if (host_.runMode == 1 || !callList_) return;
  numbers->ChangeValue(FromStoredText(ModemTestNumbers(*callList_, host_.ownNumber ? host_.ownNumber
                                                                                  : [](int) { return std::string(); })));
  message->ChangeValue(FromStoredText(ModemTestText()));
}

// Returns false, leaving the fields untouched, when the check finds a problem or the operator
// declines. The question comes after the check, so nobody is asked to confirm a text that would be
// refused.
bool CSendSMSDlg::Send(const std::function<bool()>& confirm) {
  const std::string text = ToStoredText(message->GetValue());
  const std::string numberText = ToStoredText(numbers->GetValue());
  const std::string problem = CheckSmsToSend(text, numberText);
  if (!problem.empty()) {
    ShowErrorText(this, problem);
    return false;
  }
  if (!confirm()) return false;
  // Waiting adds the time of day to the start of the chosen day, so 14:30 adds 52200 seconds.
  // Sending at once reads the clock here, after the confirmation, and not when the dialog opened.
  const int64_t sendTime =
      wait_ == 1 ? DatePickerToDayStart(date) + DatePickerToSecondsOfDay(time) : Config().GetTimeStamp();
  const LoggerSmsNumber lookup = host_.loggerNumber ? host_.loggerNumber : LoggerDbSmsNumbers(Config().GetDataFolder());
  const SendSmsResult result =
      SendSms({callList_, host_.runMode, host_.remote}, numberText, ToStoredText(loggers->GetValue()), text, sendTime,
              lookup);
  const std::string problems = SendSmsProblems(result);
  // Problems are reported, yet the result stays true: SendSms has already run, and a dialog left
  // open would invite sending the same text twice.
  if (!problems.empty()) ShowErrorText(this, problems);
  return true;
}

}  // namespace dh
