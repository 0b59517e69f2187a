// A port's status panel as the comms channel and the main window drive it: state, columns,
// status line, activity text and count, the failed mark and the Abort button. The panel
// window implements it; without a panel the channel's texts and numbers are dropped.
#pragma once

#include <string>

namespace dh {

class IPortPanel {
 public:
  virtual ~IPortPanel() = default;
  // The count column: "%ld %s"; empty at 0 or less.
  virtual void SetCount(long count) = 0;
  virtual void SetStateText(const std::string& text, int portType) = 0;
  virtual void HideAbort() = 0;
  virtual void SetColumn0(const std::string& text) = 0;
  virtual void SetColumn1(const std::string& text) = 0;
  virtual void SetStatusLine(const std::string& text, int image) = 0;
  virtual void SetActivityText(const std::string& text) = 0;
  virtual void ShowFailed() = 0;
  // The caption becomes the first or the second mode text.
  virtual void ResetWithCaption() = 0;
  virtual void ResetWithOtherCaption() = 0;
  virtual bool IsAbortPressed() const = 0;
  // The activity column becomes "%s (%s)" of the new and the old text, unless the old one
  // holds the new one already.
  virtual void AppendDetail(const std::string& text) = 0;
};

}  // namespace dh
