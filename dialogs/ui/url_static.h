// A static text that is a link: link colours, underlined while the pointer is over it, the
// target as its tool tip, a hand cursor; a click opens the target through the desktop. The
// opener is not waited for: a started opener counts as opened, and when it ends in failure
// within a few seconds the link says so then.
#pragma once

#include <wx/generic/stattextg.h>
#include <wx/timer.h>

#include <functional>
#include <string>

namespace dh {

class CUrlStatic : public wxGenericStaticText {
 public:
  CUrlStatic(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = 0);
  ~CUrlStatic() override;

  static const wxColour kLinkColour, kVisitedColour, kHoverColour;

  // The target opened by a click; an empty label shows it, an empty target opens the label.
  void SetURL(const std::string& target);
  const std::string& GetURL() const { return target_; }
  bool Visited() const { return visited_; }
  bool Hovering() const { return hovering_; }

  // What happens on a failed open: a beep and a box by default; tests record.
  void SetErrorReporter(std::function<void(int code)> report) { report_ = std::move(report); }
  // A click, as the mouse gives it.
  void Click();

 private:
  void FitToText();
  void Paint();
  void OnTimer(wxTimerEvent&);
  void Failed(int code);

  std::string target_;
  bool visited_ = false;
  bool hovering_ = false;
  int underline_ = -1;  // -1 while hovering, 1 always, 0 never
  wxFont normal_, underlined_;
  wxTimer watch_;
  int watchedPid_ = 0;
  int watchTicks_ = 0;
  std::function<void(int)> report_;
};

}  // namespace dh
