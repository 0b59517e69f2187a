/*
 * Runs one window in three forms: a timed splash, a logon, and an About box. The caller sets the
 * texts and options first, then RunSplash or ShowModal leads to InitDialog, which reads them,
 * picks the form and shows the controls that belong to it. In the splash form the timer ends the
 * dialog; in the logon form OnOK passes the typed name and password to TryLogon and closes the
 * window only when they are accepted. logonRequired_ is the state the handlers share: it decides
 * what OK does and whether Cancel counts as a refusal.
 */
#include "shell/ui/splash_dlg.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

#include "comms/ui/port_status_bar.h"
#include "core/language_text.h"
#include "dialogs/ui/cp1252.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "shell/splash_logon.h"
#include "shell/splash_texts.h"
#include "shell/startup.h"

namespace dh {

namespace {
// The limits apply twice: to what the fields let the user type, and in OnOK to the converted name
// and password.
constexpr int kNameMax = 42, kPasswordMax = 50, kPathMax = 260;
}

CSplashDlg::CSplashDlg(const std::string& title, const std::string& secondLine, const std::string& thirdLine,
                       wxWindow* parent)
    : title_(title), second_(secondLine), third_(thirdLine), timer_(this) {
  // "Arial" is Liberation Sans here; heights in pixels as the headings were drawn.
  titleFont_ = wxFont(wxFontInfo(wxSize(0, 30)).FaceName("Arial").Bold());
  secondFont_ = wxFont(wxFontInfo(wxSize(0, 18)).FaceName("Arial"));
  thirdFont_ = wxFont(wxFontInfo(wxSize(0, 16)).FaceName("Arial"));
  logo_.LoadFile(JoinPath(Ctx().programFolder, "splash.bmp"));
  // The default error box is a modal message over this dialog; SetErrorBox replaces it.
  errorBox_ = [this](const std::string& text) { wxMessageBox(FromCp1252(text), "", wxOK | wxICON_ERROR, this); };
  Build(parent);
}

CSplashDlg::~CSplashDlg() {
  timer_.Stop();
  // Overwrites this object's copy of the preset password before the string gives up its memory.
  std::fill(presetPassword_.begin(), presetPassword_.end(), '\0');
}

void CSplashDlg::Build(wxWindow* parent) {
  if (LoadDialogFromTemplate(this, parent, 118)) {
    logoFrame_ = XRCCTRL(*this, "1052", wxPanel);
    anchor_ = XRCCTRL(*this, "1086", wxStaticText);
    nameLabel_ = XRCCTRL(*this, "1091", wxStaticText);
    passwordLabel_ = XRCCTRL(*this, "1092", wxStaticText);
    pathLabel_ = XRCCTRL(*this, "1093", wxStaticText);
    footerText_ = XRCCTRL(*this, "1085", wxStaticText);
    name_ = XRCCTRL(*this, "1082", wxTextCtrl);
    password_ = XRCCTRL(*this, "1083", wxTextCtrl);
    path_ = XRCCTRL(*this, "1084", wxTextCtrl);
    versions_ = XRCCTRL(*this, "1043", wxTextCtrl);
    ok_ = XRCCTRL(*this, "1", wxButton);
    cancel_ = XRCCTRL(*this, "2", wxButton);
  }
  // One missing control is enough to give up the template's whole set. After this every control
  // pointer is set, so the other methods use them without a null test.
  if (!logoFrame_ || !anchor_ || !nameLabel_ || !passwordLabel_ || !pathLabel_ || !footerText_ || !name_ ||
      !password_ || !path_ || !versions_ || !ok_ || !cancel_)
    BuildControlsByHand(parent);
  ok_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
  cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); });
  // Escape and the close box cancel; Enter in a field is OK.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnCancel(); });
  // The hook sees a key before the focused control does. Enter is taken only while the OK button
  // is shown; otherwise it is passed on, as are all other keys, or typing would stop working.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE) return OnCancel();
    if ((e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) && ok_->IsShown()) return OnOK();
    e.Skip();
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent& e) {
    if (&e.GetTimer() != &timer_) return e.Skip();
    // The timer can fire when the modal loop is not running, and EndModal is valid only inside it.
    if (IsModal()) EndModal(wxID_OK);
  });
  Bind(wxEVT_PAINT, &CSplashDlg::OnPaint, this);
}

void CSplashDlg::BuildControlsByHand(wxWindow* parent) {
  // The window may already exist when the template loaded but lacked a control; it is then kept
  // and only emptied. DestroyChildren leaves the pointers taken from the template dangling, so
  // each of the twelve must be assigned again below.
  if (!GetHandle())
    Create(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU);
  DestroyChildren();
  // Dialog units are scaled by this window's font, so the window must exist before they are
  // converted.
  auto at = [this](int x, int y) { return wxDLG_UNIT(this, wxPoint(x, y)); };
  auto size = [this](int w, int h) { return wxDLG_UNIT(this, wxSize(w, h)); };
  SetClientSize(size(260, 176));
  logoFrame_ = new wxPanel(this, wxID_ANY, at(4, 4), size(70, 70));
  anchor_ = new wxStaticText(this, wxID_ANY, "", at(80, 4), size(1, 1));
  nameLabel_ = new wxStaticText(this, wxID_ANY, "", at(80, 82), size(58, 9));
  name_ = new wxTextCtrl(this, wxID_ANY, "", at(140, 80), size(112, 12));
  passwordLabel_ = new wxStaticText(this, wxID_ANY, "", at(80, 98), size(58, 9));
  password_ = new wxTextCtrl(this, wxID_ANY, "", at(140, 96), size(112, 12), wxTE_PASSWORD);
  pathLabel_ = new wxStaticText(this, wxID_ANY, "", at(80, 114), size(58, 9));
  path_ = new wxTextCtrl(this, wxID_ANY, "", at(140, 112), size(112, 12), wxTE_READONLY);
  // The version list covers the same area as the name, password and path rows. InitDialog shows
  // what the current form needs.
  versions_ = new wxTextCtrl(this, wxID_ANY, "", at(80, 80), size(172, 46), wxTE_MULTILINE | wxTE_READONLY);
  footerText_ = new wxStaticText(this, wxID_ANY, "", at(4, 160), size(140, 9));
  ok_ = new wxButton(this, wxID_ANY, "OK", at(150, 156), size(50, 14));
  cancel_ = new wxButton(this, wxID_ANY, "Cancel", at(204, 156), size(50, 14));
}

void CSplashDlg::SetErrorText(int answer, const std::string& text) {
  // kUserNoFile goes to slot 0 and the following answers to the next slots. An answer outside the
  // range is ignored, which keeps the index inside the array.
  if (answer >= kUserNoFile && answer <= kUserNotFound) errorTexts_[answer - kUserNoFile] = text;
}

void CSplashDlg::SetLogon(CUserRights* rights, const std::string& presetName, const std::string& presetPassword) {
  // Only the pointer is kept, so the rights object must outlive the dialog.
  rights_ = rights;
  presetName_ = presetName;
  presetPassword_ = presetPassword;
}

void CSplashDlg::AddVersionLine(const std::string& name, const std::string& version) {
  versionLines_.emplace_back(name, version);
}

int CSplashDlg::RunSplash() {
  // Must be set before ShowModal, because InitDialog checks the user file only in splash mode.
  splashMode_ = true;
  return ShowModal() == wxID_OK ? wxID_OK : wxID_CANCEL;
}

int CSplashDlg::ShowModal() {
  // The form is chosen and filled before the modal loop starts.
  if (!initialised_) InitDialog();
  return wxDialog::ShowModal();
}

void CSplashDlg::InitDialog() {
  initialised_ = true;
  Centre();
  footerText_->SetLabel(FromCp1252(footer_));
  nameLabel_->SetLabel(FromCp1252(labels_[0]));
  passwordLabel_->SetLabel(FromCp1252(labels_[1]));
  pathLabel_->SetLabel(FromCp1252(labels_[2]));
  // Without a rights object no logon is asked for. When the user file does ask for one,
  // splashMode_ is cleared, so the timer below is not started and the window waits for the
  // operator.
  if (splashMode_) {
    std::string why;
    logonRequired_ = rights_ && IsLogonRequiredByUserFile(logonPath_, &why);
    if (!why.empty()) Ctx().Report(ReportLevel::Warning, why);
    if (rights_) rights_->SetMode(logonRequired_ ? 1 : 0);
    if (logonRequired_) splashMode_ = false;
  }
  if (splashMode_) timer_.StartOnce(displayMs_);

  const bool fields = logonRequired_;
  // The list's type is written out because the pointers are of different classes and a bare brace
  // list could not deduce a common one.
  for (wxWindow* w : std::initializer_list<wxWindow*>{nameLabel_, passwordLabel_, pathLabel_, name_, password_, path_})
    w->Show(fields);
  name_->SetMaxLength(kNameMax);
  password_->SetMaxLength(kPasswordMax);
  path_->SetMaxLength(kPathMax);
  path_->ChangeValue(FromCp1252(logonPath_));
  const bool showOk = fields && !aboutMode_;
  ok_->Show(showOk);
  if (showOk) {
    ok_->SetDefault();
    name_->SetFocus();
    // Keeps the toolkit from closing the dialog by itself on its standard OK id; OnOK must decide,
    // since a refused logon leaves the window open.
    SetAffirmativeId(wxID_NONE);
  } else {
    // The keys go where the focus is: with no field to type in, the one button holds it,
    // so that Esc closes the box from the moment it opens.
    cancel_->SetDefault();
    cancel_->SetFocus();
  }
  SetEscapeId(wxID_NONE);

  if (aboutMode_ && !versionLines_.empty()) {
    std::string text;
    for (const auto& [name, version] : versionLines_) {
      text += name;
      // A line without a version gets no tab, and for the same reason it is left out when the
      // widest name is measured.
      if (!version.empty()) text += "\t" + version;
      text += "\r\n";
    }
    versions_->ChangeValue(FromCp1252(text));
    // The versions stand in one column past the longest name: the toolkit's own tab stops
    // are a few characters apart, so names of different lengths put them at different places.
    int widest = 0;
    for (const auto& [name, version] : versionLines_)
      if (!version.empty()) widest = std::max(widest, versions_->GetTextExtent(FromCp1252(name)).x);
    if (widest > 0) {
      const wxSize pixels = wxGetDisplaySize(), mm = wxGetDisplaySizeMM();
      // Tab stops are given in tenths of a millimetre.
      const double tenthsPerPixel = mm.x > 0 ? 10.0 * mm.x / pixels.x : 10.0 * 25.4 / 96;
      wxArrayInt tabs;
      // The stop lies two character widths past the widest name. On a display 1920 pixels and 508
      // mm wide the factor is 2.646, so a name of 100 pixels with 8-pixel characters gives 116 *
      // 2.646 + 0.5, cut to 307, or 30.7 mm. The fallback of 96 dots per inch has the same factor.
      tabs.Add(int((widest + versions_->GetCharWidth() * 2) * tenthsPerPixel + 0.5));
      wxTextAttr column;
      column.SetTabs(tabs);
      // The style covers the text already present, so it must follow ChangeValue.
      versions_->SetStyle(0, versions_->GetLastPosition(), column);
    }
    versions_->Show(true);
  } else {
    versions_->Show(false);
  }
  // An unattended start logs on with what it was given, once the dialog runs.
  if (fields && !aboutMode_ && (!presetName_.empty() || !presetPassword_.empty())) {
    name_->ChangeValue(FromCp1252(presetName_));
    password_->ChangeValue(FromCp1252(presetPassword_));
    // With only one of the two given, the field is filled in and the operator completes the rest.
    // The call is queued because OnOK closes the dialog only while it is modal, and the modal loop
    // has not started here.
    if (!presetName_.empty() && !presetPassword_.empty()) CallAfter([this] { OnOK(); });
  }
  wxDialog::InitDialog();  // and what every dialog does as it opens
}

void CSplashDlg::ShowError(const std::string& text) {
  if (errorBox_) errorBox_(text);
}

// Without a required logon OK just closes the window. Otherwise an empty name or password does
// nothing, and a refused logon shows its message and leaves the window open for another try.
void CSplashDlg::OnOK() {
  if (!logonRequired_) {
    if (IsModal()) EndModal(wxID_OK);
    return;
  }
  const std::string name = ToCp1252(name_->GetValue()).substr(0, kNameMax);
  std::string password = ToCp1252(password_->GetValue()).substr(0, kPasswordMax);
  if (name.empty() || password.empty() || !rights_) return;
  const LogonTry t = TryLogon(*rights_, logonPath_, name, password);
  // The local copy of the password is cleared before any message box can hold this method up.
  std::fill(password.begin(), password.end(), '\0');
  // Stored after each try, refused ones included.
  rightsNumber_ = t.rightsNumber;
  switch (t.answer) {
    case LogonAnswer::kAccepted:
      password_->ChangeValue("");
      if (IsModal()) EndModal(wxID_OK);
      break;
    case LogonAnswer::kWrongPassword:
      ShowError(wrongPassword_);
      break;
    case LogonAnswer::kUserFileAnswer:
      // The index holds for answers from kUserNoFile to kUserNotFound, the range SetErrorText
      // accepts.
      ShowError(errorTexts_[t.userFileAnswer - kUserNoFile]);
      break;
    case LogonAnswer::kNothing:
      break;
  }
}

void CSplashDlg::OnCancel() {
  timer_.Stop();
  // Dismissing a plain splash or the About box is not a refusal, so it ends with wxID_OK. Only a
  // required logon can be cancelled.
  if (IsModal()) EndModal(logonRequired_ ? wxID_CANCEL : wxID_OK);
}

void CSplashDlg::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // The anchor is an empty text that lends only its x position to the three headings; their
  // heights are fixed here.
  const int x = anchor_->GetPosition().x;
  dc.SetFont(titleFont_);
  // The title is drawn twice, white one pixel lower and then black on top, which gives it a light
  // lower edge.
  dc.SetTextForeground(*wxWHITE);
  dc.DrawText(FromCp1252(title_), x, 6);
  dc.SetTextForeground(*wxBLACK);
  dc.DrawText(FromCp1252(title_), x, 5);
  dc.SetFont(secondFont_);
  dc.DrawText(FromCp1252(second_), x, 35);
  dc.SetFont(thirdFont_);
  dc.DrawText(FromCp1252(third_), x, 55);
  if (logo_.IsOk()) {
    // The bitmap is painted on the dialog itself, where the frame, a child window, would cover it.
    // The hidden frame still gives the position.
    logoFrame_->Hide();
    const wxPoint origin = logoFrame_->GetPosition() + logoFrame_->GetClientAreaOrigin();
    dc.DrawBitmap(logo_.Bitmap(), origin.x + 16, origin.y + 16, false);
  }
}

// All settings must be made before RunSplash, which reads them as the dialog opens. The results
// are read while dlg still exists; the rights number stays 0 if no logon was tried.
SplashOutcome RunStartupSplash(const SplashRequest& request, CUserRights& rights) {
  using namespace splash_text;
  CSplashDlg dlg(Txt(ProductText(request.runMode)), Txt(TitleText(request.runMode)), Txt(kThirdHeading));
  dlg.SetDisplayTime(request.displayMs);
  dlg.SetFooterText(Txt(kFooter));
  dlg.SetNameLabel(Txt(kNameLabel));
  dlg.SetPasswordLabel(Txt(kPasswordLabel));
  dlg.SetPathLabel(Txt(kPathLabel));
  dlg.SetLogonPath(request.logonFolder);
  dlg.SetWrongPasswordText(Txt(kWrongPassword));
  for (int i = 0; i < 5; ++i) dlg.SetErrorText(kUserNoFile + i, Txt(kUserFileAnswers[i]));
  dlg.SetLogon(&rights, request.presetName, request.presetPassword);
  SplashOutcome out;
  out.ok = dlg.RunSplash() == wxID_OK;
  out.required = dlg.IsLogonRequired();
  out.rightsNumber = dlg.GetRightsNumber();
  return out;
}

namespace {
constexpr int kAboutCommandText = 794;  // the About command's menu text
}  // namespace

void ShowAboutBox(wxWindow* parent, int runMode, const std::string& programFolder) {
  using namespace splash_text;
  // No rights object is passed and RunSplash is not used, so this form neither reads the user file
  // nor starts the timer.
  CSplashDlg dlg(Txt(ProductText(runMode)), Txt(TitleText(runMode)), Txt(kThirdHeading), parent);
  dlg.SetFooterText(Txt(kFooter));
  dlg.SetNameLabel(Txt(kNameLabel));
  dlg.SetPasswordLabel(Txt(kPasswordLabel));
  dlg.SetAboutMode();
  // The caption is the About command's own text ("About", without its key mark and dots)
  // and the product's name.
  wxString about = wxStripMenuCodes(FromCp1252(Txt(kAboutCommandText)));
  while (about.EndsWith(".")) about.RemoveLast();
  dlg.SetTitle(about + " " + FromCp1252(Txt(ProductText(runMode))));
  // The folder stands alone on the first line and an empty pair makes a blank line. Having no
  // version, neither moves the version column.
  dlg.AddVersionLine(programFolder, "");
  dlg.AddVersionLine("", "");
  dlg.AddVersionLine("Tuneboard.DLL", TuneboardDLLGetVersion());
  dlg.AddVersionLine("Pickwell.DLL", PickwellDLLGetVersion());
  dlg.ShowModal();
}

}  // namespace dh
