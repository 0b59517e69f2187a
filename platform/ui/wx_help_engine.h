// The help book "Dialhome.hhp" in the program folder's "help" folder, shown by the
// toolkit's HTML help viewer. Each topic of the book's contents carries its context number
// as its ID.
#pragma once

#include <memory>
#include <string>

#include "platform/help_engine.h"

class wxHtmlHelpController;

namespace dh {

class WxHelpEngine : public IHelpEngine {
 public:
  explicit WxHelpEngine(std::string programFolder);
  ~WxHelpEngine() override;
  void ShowContext(int context) override;
  // The book was found and read.
  bool Open();
  static std::string BookPath(const std::string& programFolder);

 private:
  std::string folder_;
  std::unique_ptr<wxHtmlHelpController> controller_;
  bool tried_ = false;
  bool loaded_ = false;
};

}  // namespace dh
