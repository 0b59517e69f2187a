// The technical support box: the product title over the logo, the support text of
// "techsprt.txt" in the program folder, and three links (web page, help and sales by e-mail).
#pragma once

#include <wx/dialog.h>
#include <wx/font.h>

#include <memory>
#include <string>

#include "dialogs/ui/dib_bitmap.h"

class wxButton;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

namespace dh {

class CUrlStatic;

class CAboutDlg : public wxDialog {
 public:
  CAboutDlg(const std::string& title, const std::string& webLabel, const std::string& helpLabel,
            const std::string& salesLabel, const std::string& webAddress, const std::string& helpAddress,
            const std::string& salesAddress, wxWindow* parent = nullptr);
  void SetFooterText(const std::string& text);
  const std::string& SupportText() const { return supportText_; }
  CUrlStatic* Link(int i) const { return links_[i]; }
  wxTextCtrl* TextBox() const { return text_; }

 private:
  void BuildControlsByHand(wxWindow* parent);
  void OnPaint(wxPaintEvent&);

  std::string title_, supportText_;
  wxFont titleFont_;
  CDib logo_;
  wxPanel* logoFrame_ = nullptr;
  wxTextCtrl* text_ = nullptr;
  wxStaticText* labels_[3] = {};
  wxStaticText* footer_ = nullptr;
  wxButton* close_ = nullptr;
  CUrlStatic* links_[3] = {};
};

// The box with the technical-support command's texts, and the command: that box run
// modally.
std::unique_ptr<CAboutDlg> MakeTechnicalSupport(wxWindow* parent);
void ShowTechnicalSupport(wxWindow* parent);

}  // namespace dh
