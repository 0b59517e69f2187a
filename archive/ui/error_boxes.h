// The record saver's error boxes on the window side: captioned "Error", owned by a window.
#pragma once

#include "archive/logger_record_saver.h"

class wxWindow;

namespace dh {

class WxErrorBoxes : public IErrorBoxes {
 public:
  explicit WxErrorBoxes(wxWindow* owner) : owner_(owner) {}
  void ShowError(const std::string& text) override;

 private:
  wxWindow* owner_;
};

}  // namespace dh
