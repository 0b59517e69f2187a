// The application object and its main window.
#pragma once

#include <wx/wx.h>

#include <memory>
#include <vector>

#include "core/config.h"
#include "core/language_text.h"
#include "shell/ui/dialhome_start.h"
#include "shell/ui/main_frame_window.h"
#include "platform/help_engine.h"
#include "platform/ui/wx_timer_host.h"

namespace dh {

class CDialhomeApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;
  // A command-line request of the remote viewer runs no main loop: its exit code.
  int OnRun() override;
  void OnAppAbout(wxCommandEvent& event);
  // A stop signal or the desktop's log-off: the main window closes as File > Exit does.
  void RequestClose();

 private:
  void OnQueryEndSession(wxCloseEvent& event);
  CMainFrameWindow* LiveFrame() const;

  std::unique_ptr<WxTimerHost> timers_;
  std::unique_ptr<CLanguageText> texts_;
  std::unique_ptr<IHelpEngine> help_;
  std::unique_ptr<CConfig> config_;
  DialhomeSession session_;
  // The main-loop sources that watch SIGTERM and SIGHUP.
  std::vector<unsigned> signalSources_;
  // The program to start once this one has ended (a configuration change), or empty.
  std::string restartPath_;
};

}  // namespace dh
