// The wx side of the platform context: where the toolkit-free code's reports go and which
// timer host its window timers run on.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/ui/wx_timer_host.h"

class wxWindow;

namespace dh {

// A message box for the operator in the program; the wx log where nobody is there to
// close a box (window tests).
enum class ReportSinkKind { MessageBox, Log };

// Record and word-file texts are Windows-1252 bytes; wx wants them converted.
wxString FromWindowsText(const std::string& text);

// Points the context's report sink and timer host at wx. The timer host stays the
// caller's and must outlive the installation (UninstallWxPlatform before it goes).
// With MessageBox, what unattended work reports (see PlatformContext::InUnattendedWork),
// and everything once boxes are closed (CloseReportBoxes), goes to `unattended` and
// standard error instead of a box.
void InstallWxPlatform(PlatformContext& context, WxTimerHost& timers, ReportSinkKind kind,
                       std::function<void(const std::string&)> unattended = nullptr);
void UninstallWxPlatform(PlatformContext& context);

// The windows that the operator's input may reach while a wait on the window thread pumps
// (the Abort buttons that can stop the running work), asked at every pump; input aimed
// anywhere else is dropped while any is open. Without it, or while it names none, a pump
// lets the timers alone run; an empty function clears it.
void SetPumpInputTargets(std::function<std::vector<wxWindow*>()> targets);

// One pump of the window thread: the context's pump once InstallWxPlatform set it.
void PumpWindowThread();

// The program is stopping (a stop signal): every modal window still up is ended as its
// Cancel would end it, native message boxes included, and no report opens a box any more.
void CloseReportBoxes();

}  // namespace dh
