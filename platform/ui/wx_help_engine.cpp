#include "platform/ui/wx_help_engine.h"

#include <wx/wx.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>

#include "platform/context.h"
#include "platform/paths.h"

namespace dh {

WxHelpEngine::WxHelpEngine(std::string programFolder) : folder_(std::move(programFolder)) {}

WxHelpEngine::~WxHelpEngine() = default;

std::string WxHelpEngine::BookPath(const std::string& programFolder) {
  return JoinPath(JoinPath(programFolder, "help"), "Dialhome.hhp");
}

bool WxHelpEngine::Open() {
  if (tried_) return loaded_;
  tried_ = true;
  const std::string book = MapStoredPath(BookPath(folder_));
  controller_ = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE);
  loaded_ = wxFileExists(wxString(book.c_str(), wxConvFile)) && controller_->AddBook(wxFileName(wxString(book.c_str(), wxConvFile)));
  // Said once: every later request would only repeat it.
  if (!loaded_) Ctx().Report(ReportLevel::Warning, "The help book " + book + " could not be opened.");
  return loaded_;
}

void WxHelpEngine::ShowContext(int context) {
  if (Open()) controller_->Display(context);
}

}  // namespace dh
