// The splash screen at start-up, the logon when the user file asks for one, and the About box:
// one window on template 118. What it decides lives in shell/splash_logon; this class shows
// the fields and the answers.
#pragma once

#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/timer.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/user_rights.h"
#include "dialogs/ui/dib_bitmap.h"

class wxButton;
class wxStaticText;
class wxTextCtrl;
class wxPanel;

namespace dh {

class CSplashDlg : public wxDialog {
 public:
  CSplashDlg(const std::string& title, const std::string& secondLine, const std::string& thirdLine,
             wxWindow* parent = nullptr);
  ~CSplashDlg() override;

  void SetDisplayTime(int milliseconds) { displayMs_ = milliseconds; }
  void SetFooterText(const std::string& text) { footer_ = text; }
  void SetNameLabel(const std::string& text) { labels_[0] = text; }
  void SetPasswordLabel(const std::string& text) { labels_[1] = text; }
  void SetPathLabel(const std::string& text) { labels_[2] = text; }
  // The configured logon folder: shown, never editable, the only folder the logon reads.
  void SetLogonPath(const std::string& text) { logonPath_ = text; }
  void SetWrongPasswordText(const std::string& text) { wrongPassword_ = text; }
  // Texts of the user file's answers 251..255.
  void SetErrorText(int answer, const std::string& text);
  // The user the logon stores into, and the name and password given to an unattended start.
  void SetLogon(CUserRights* rights, const std::string& presetName, const std::string& presetPassword);
  // The error box; a test records instead.
  void SetErrorBox(std::function<void(const std::string&)> box) { errorBox_ = std::move(box); }

  int RunSplash();  // wxID_OK or wxID_CANCEL
  // Runs the dialog modally (the About box without RunSplash).
  int ShowModal() override;
  void SetAboutMode() { aboutMode_ = true; }
  void AddVersionLine(const std::string& name, const std::string& version);

  bool IsLogonRequired() const { return logonRequired_; }
  const std::string& GetLogonPath() const { return logonPath_; }
  int GetRightsNumber() const { return rightsNumber_; }

  // Used by tests and by the dialog itself.
  void OnOK();
  void OnCancel();
  wxTextCtrl* NameField() const { return name_; }
  wxTextCtrl* PasswordField() const { return password_; }
  wxTextCtrl* PathField() const { return path_; }
  wxTextCtrl* VersionList() const { return versions_; }
  wxPanel* LogoFrame() const { return logoFrame_; }
  wxButton* OkButton() const { return ok_; }

 private:
  void Build(wxWindow* parent);
  void BuildControlsByHand(wxWindow* parent);
  void InitDialog() override;
  void OnPaint(wxPaintEvent& e);
  void ShowError(const std::string& text);

  std::string title_, second_, third_;
  int displayMs_ = 3000;
  bool splashMode_ = false, logonRequired_ = false, aboutMode_ = false, initialised_ = false;
  std::string footer_, labels_[3], logonPath_, wrongPassword_, errorTexts_[5];
  CUserRights* rights_ = nullptr;
  std::string presetName_, presetPassword_;
  std::vector<std::pair<std::string, std::string>> versionLines_;
  int rightsNumber_ = 0;
  CDib logo_;
  wxFont titleFont_, secondFont_, thirdFont_;
  wxTimer timer_;
  std::function<void(const std::string&)> errorBox_;

  wxPanel* logoFrame_ = nullptr;
  wxStaticText* anchor_ = nullptr;
  wxStaticText* nameLabel_ = nullptr;
  wxStaticText* passwordLabel_ = nullptr;
  wxStaticText* pathLabel_ = nullptr;
  wxStaticText* footerText_ = nullptr;
  wxTextCtrl* name_ = nullptr;
  wxTextCtrl* password_ = nullptr;
  wxTextCtrl* path_ = nullptr;
  wxTextCtrl* versions_ = nullptr;
  wxButton* ok_ = nullptr;
  wxButton* cancel_ = nullptr;
};

struct SplashRequest;
struct SplashOutcome;
// Start-up's splash and logon (the texts of the run mode and the splash texts' table).
SplashOutcome RunStartupSplash(const SplashRequest& request, CUserRights& rights);
// The About command: the splash window in its information form with the versions.
void ShowAboutBox(wxWindow* parent, int runMode, const std::string& programFolder);

}  // namespace dh
