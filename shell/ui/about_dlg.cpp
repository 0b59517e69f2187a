/*
 * Builds the technical support dialog from a resource template or, when a needed control is
 * missing, from controls laid out in code. The constructor loads the support text and the logo,
 * then fills the labels and links the same way whichever layout it got. The title and the logo are
 * painted straight onto the dialog, placed by the text box and the logo frame. The functions at
 * the end supply the texts and run the box modally.
 */
#include "shell/ui/about_dlg.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "comms/ui/port_status_bar.h"
#include "core/language_text.h"
#include "dialogs/ui/cp1252.h"
#include "dialogs/ui/url_static.h"
#include "dialogs/ui/window_pieces.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "shell/splash_texts.h"
#include "shell/tech_support.h"

namespace dh {

CAboutDlg::CAboutDlg(const std::string& title, const std::string& webLabel, const std::string& helpLabel,
                     const std::string& salesLabel, const std::string& webAddress, const std::string& helpAddress,
                     const std::string& salesAddress, wxWindow* parent)
    : title_(title) {
  titleFont_ = wxFont(wxFontInfo(wxSize(0, 30)).FaceName("Arial").Bold());
  supportText_ = ReadSupportText(JoinPath(Ctx().programFolder, "techsprt.txt"));
  logo_.LoadFile(JoinPath(Ctx().programFolder, "splash.bmp"));
  if (LoadDialogFromTemplate(this, parent, 1040)) {
    logoFrame_ = XRCCTRL(*this, "1050", wxPanel);
    text_ = XRCCTRL(*this, "1043", wxTextCtrl);
    labels_[0] = XRCCTRL(*this, "1044", wxStaticText);
    labels_[1] = XRCCTRL(*this, "1045", wxStaticText);
    labels_[2] = XRCCTRL(*this, "1046", wxStaticText);
    footer_ = XRCCTRL(*this, "1042", wxStaticText);
    close_ = XRCCTRL(*this, "2", wxButton);
  }
  // One missing control is enough to give up the template's layout, because the rest of the class
  // uses these pointers without a check.
  if (!logoFrame_ || !text_ || !labels_[0] || !labels_[1] || !labels_[2] || !footer_ || !close_)
    BuildControlsByHand(parent);
  // The template leaves the caption empty: the box is named by the title it draws.
  SetTitle(FromCp1252(title_));
  Centre();
  const std::string labelTexts[3] = {webLabel, helpLabel, salesLabel};
  const std::string addresses[3] = {webAddress, helpAddress, salesAddress};
  const SupportLinks targets = SupportLinkTargets(webAddress, helpAddress, salesAddress);
  const std::string targetTexts[3] = {targets.web, targets.help, targets.sales};
  for (int i = 0; i < 3; ++i) {
    labels_[i]->SetLabel(FromCp1252(labelTexts[i]));
    // Each link starts 76 dialog units right of its label, so the gap follows the dialog's font.
    // In the layout made by hand that is 86 + 76 = 162, inside the box that spans 80 to 272.
    const wxPoint at = labels_[i]->GetPosition() + wxPoint(wxDLG_UNIT(this, wxSize(76, 0)).x, 0);
    links_[i] = new CUrlStatic(this, wxID_ANY, FromCp1252(addresses[i]), at);
    links_[i]->SetURL(targetTexts[i]);
  }
  text_->ChangeValue(FromCp1252(supportText_));
  // The logo is drawn where its frame stands: the frame itself is never shown, so that the
  // focus can never rest on it and leave the dialog deaf to its keys.
  if (logo_.IsOk()) logoFrame_->Hide();
  close_->SetDefault();
  // The one button has the focus from the start: Esc and Enter reach the dialog at once.
  close_->SetFocus();
  close_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  // Esc presses the one button, whose id is the template's 2, not the toolkit's own.
  SetEscapeId(2);
  Bind(wxEVT_PAINT, &CAboutDlg::OnPaint, this);
}

void CAboutDlg::BuildControlsByHand(wxWindow* parent) {
  // A template that loaded but lacked a control has already created the window, which must not be
  // created twice. Its children are then destroyed, and every control pointer is set anew below.
  if (!GetHandle()) Create(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU);
  DestroyChildren();
  auto at = [this](int x, int y) { return wxDLG_UNIT(this, wxPoint(x, y)); };
  auto size = [this](int w, int h) { return wxDLG_UNIT(this, wxSize(w, h)); };
  SetClientSize(size(280, 200));
  logoFrame_ = new wxPanel(this, wxID_ANY, at(4, 4), size(70, 70));
  text_ = new wxTextCtrl(this, wxID_ANY, "", at(80, 30), size(192, 70), wxTE_MULTILINE | wxTE_READONLY);
  new wxStaticBox(this, wxID_ANY, "", at(80, 104), size(192, 62));
  // The labels stand at heights 116, 132 and 148, each 9 high, so the last ends at 157, within the
  // box that ends at 166.
  for (int i = 0; i < 3; ++i) labels_[i] = new wxStaticText(this, wxID_ANY, "", at(86, 116 + 16 * i), size(70, 9));
  footer_ = new wxStaticText(this, wxID_ANY, "", at(4, 184), size(200, 9));
  // The id must stay 2, as in the template: the constructor names that id as the one Esc presses.
  close_ = new wxButton(this, 2, "OK", at(222, 180), size(50, 14));
}

void CAboutDlg::SetFooterText(const std::string& text) { footer_->SetLabel(FromCp1252(text)); }

void CAboutDlg::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  const int x = text_->GetPosition().x;
  dc.SetFont(titleFont_);
  // The white copy goes first, one pixel right of and below the black one, so that it shows as a
  // light edge behind the title.
  dc.SetTextForeground(*wxWHITE);
  dc.DrawText(FromCp1252(title_), x - 1, 6);
  dc.SetTextForeground(*wxBLACK);
  dc.DrawText(FromCp1252(title_), x - 2, 5);
  if (logo_.IsOk()) {
    // The hidden frame still has its position, so it can serve as the anchor; the logo is inset 16
    // pixels from it on both axes.
    const wxPoint origin = logoFrame_->GetPosition() + logoFrame_->GetClientAreaOrigin();
    dc.DrawBitmap(logo_.Bitmap(), origin.x + 16, origin.y + 16, false);
  }
}

// The box is returned without being shown and belongs to the caller, who must let it go before the
// parent is destroyed, since a wxWidgets parent deletes its children itself.
std::unique_ptr<CAboutDlg> MakeTechnicalSupport(wxWindow* parent) {
  using namespace splash_text;
  auto dlg = std::make_unique<CAboutDlg>(Txt(kSupportTitle), Txt(kSupportLabels[0]), Txt(kSupportLabels[1]),
                                         Txt(kSupportLabels[2]), Txt(kSupportAddresses[0]),
                                         Txt(kSupportAddresses[1]), Txt(kSupportAddresses[2]), parent);
  dlg->SetFooterText(Txt(kFooter));
  return dlg;
}

// The temporary pointer lives until ShowModal returns, and the dialog is destroyed right after.
void ShowTechnicalSupport(wxWindow* parent) { MakeTechnicalSupport(parent)->ShowModal(); }

}  // namespace dh
