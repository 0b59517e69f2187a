// The application object and its main window.
#pragma once

#include <wx/wx.h>

#include <memory>

#include "core/config.h"
#include "core/language_text.h"

namespace dh {

class CDialhomeApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;

 private:
  std::unique_ptr<CLanguageText> texts_;
  std::unique_ptr<CConfig> config_;
};

class CMainFrameWindow : public wxFrame {
 public:
  CMainFrameWindow();
};

}  // namespace dh
