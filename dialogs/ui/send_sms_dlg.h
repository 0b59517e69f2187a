// Sending SMS texts: the Send SMS dialog, the logger command list it picks texts from, and
// the two choosers it asks for numbers and loggers (replaceable: the suite's own components
// are not part of this program).
#pragma once

#include <wx/wx.h>
#include <wx/datectrl.h>
#include <wx/listctrl.h>
#include <wx/timectrl.h>

#include <functional>
#include <memory>
#include <string>

#include "dialogs/send_sms.h"
#include "dialogs/sms_commands.h"

namespace dh {

class CCallList;
class CUserRights;

// Picks a phone-book entry: its index, or -1 when nothing was chosen.
class IPhoneBookPicker {
 public:
  virtual ~IPhoneBookPicker() = default;
  virtual int Pick(wxWindow* parent, const CUserRights* rights) = 0;
  // The book holds a number to pick.
  virtual bool AnyNumber() = 0;
  // The number of an entry.
  virtual std::string Number(int index) = 0;
};
// Picks loggers of the main list: non-zero when chosen, with the identities ';'-joined in
// texts[0] (texts[2] is appended too and stays empty here).
class ILocationSelector {
 public:
  virtual ~ILocationSelector() = default;
  virtual int Select(wxWindow* parent, const wxString& title, wxImageList* images, int& result,
                     std::string texts[4]) = 0;
  // There is a logger to select.
  virtual bool AnyLogger() = 0;
};
std::unique_ptr<IPhoneBookPicker> MakePhoneBookPicker(const std::string& dataFolder);
std::unique_ptr<ILocationSelector> MakeLocationSelector(const CCallList* list);

class CSMSLoggerCommandListDlg : public wxDialog {
 public:
  CSMSLoggerCommandListDlg(wxWindow* parent, const std::string& path = SmsCommandsPath());
  const std::string& Command() const { return command_; }
  wxListCtrl* List() const { return list_; }
  // OK or a double click: the selected row's command; false (the dialog stays) without one.
  bool Choose();
  // True when the controls came from the dialog template, false when built by hand.
  bool FromTemplate() const { return fromTemplate_; }

 private:
  bool fromTemplate_ = false;
  wxListCtrl* list_ = nullptr;
  std::vector<SmsCommand> commands_;
  std::string command_;
};

struct SendSmsHost {
  int runMode = 0;
  IRemoteRequestSink* remote = nullptr;
  const CUserRights* rights = nullptr;
  std::function<std::string(int slot)> ownNumber;  // a port's configured own SMS number
  LoggerSmsNumber loggerNumber;                    // default: the logger database
  IPhoneBookPicker* phoneBook = nullptr;
  ILocationSelector* locations = nullptr;
};

class CSendSMSDlg : public wxDialog {
 public:
  // numbers: a reply's destination (shown, not editable), or empty.
  CSendSMSDlg(wxWindow* parent, wxImageList* images, CCallList* callList, SendSmsHost host,
              const std::string& numbers = "");
  wxWindow* Control(int id) const { return FindWindow(id); }
  bool FromTemplate() const { return fromTemplate_; }
  wxTextCtrl *message = nullptr, *numbers = nullptr, *loggers = nullptr;
  wxRadioButton *atOnce = nullptr, *waitUntil = nullptr;
  wxTimePickerCtrl* time = nullptr;
  wxDatePickerCtrl* date = nullptr;

  void ToNumbers();
  void ToLoggers();
  void ModemTest();
  // Send: checks, asks, queues; true when the dialog may end.
  bool Send(const std::function<bool()>& confirm);

 private:
  void SetWait(int wait);
  bool fromTemplate_ = false;
  wxImageList* images_;
  CCallList* callList_;
  SendSmsHost host_;
  int wait_ = 0;
};

}  // namespace dh
