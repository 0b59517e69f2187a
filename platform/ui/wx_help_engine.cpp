#include "platform/ui/wx_help_engine.h"

#include <wx/wx.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/html/htmlfilt.h>
#include <wx/html/htmlpars.h>
#include <wx/html/htmlwin.h>

#include <string>

#include "platform/context.h"
#include "platform/paths.h"

namespace dh {

namespace {

// The book's pages are HTML by their names. The toolkit takes a page's type from the
// desktop's file-type database, which on a machine without a web browser names ".htm"
// XHTML; the viewer then showed the page's markup as plain text.
class PageByNameFilter : public wxHtmlFilter {
 public:
  bool CanRead(const wxFSFile& file) const override {
    const wxString name = file.GetLocation().BeforeFirst('#').Lower();
    return name.EndsWith(".htm") || name.EndsWith(".html");
  }
  // In the character set the page names, else Windows-1252.
  wxString ReadFile(const wxFSFile& file) const override {
    wxInputStream* in = file.GetStream();
    if (!in) return wxString();
    std::string bytes;
    char buffer[4096];
    do {
      in->Read(buffer, sizeof buffer);
      bytes.append(buffer, in->LastRead());
    } while (in->LastRead() > 0);
    const wxString charset =
        wxHtmlParser::ExtractCharsetInformation(wxString(bytes.data(), wxConvISO8859_1, bytes.size()));
    const wxCSConv conv = charset.empty() ? wxCSConv(wxFONTENCODING_CP1252) : wxCSConv(charset);
    return wxString(bytes.data(), conv, bytes.size());
  }
};

}  // namespace

WxHelpEngine::WxHelpEngine(std::string programFolder) : folder_(std::move(programFolder)) {}

WxHelpEngine::~WxHelpEngine() = default;

std::string WxHelpEngine::BookPath(const std::string& programFolder) {
  return JoinPath(JoinPath(programFolder, "help"), "Dialhome.hhp");
}

bool WxHelpEngine::Open() {
  if (tried_) return loaded_;
  tried_ = true;
  // Once for every viewer of the program; the toolkit owns and frees its filters.
  wxHtmlWindow::AddFilter(new PageByNameFilter);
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
