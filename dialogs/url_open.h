// What a link of the support box may open and how the opening is reported. Only web and
// mail addresses are links: anything else (a program path, "file:", an option) is refused
// before anything is started.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace dh {

// Results of OpenUrl above 32 mean the opener was started.
constexpr int kLinkStarted = 33;
// The "association incomplete or invalid" code, also given to a refused target.
constexpr int kLinkRefused = 27;

// The target as it is handed to the opener, or nothing when it is no link: "http://" and
// "https://" addresses as they are, "www." ones with "http://" before them, and "mailto:" with
// one plain address (no '?', '&', ',', ';', blank or control character).
std::optional<std::string> CheckLinkTarget(const std::string& text);

// Starts the desktop's opener for the target (one argument, no shell); for web addresses a
// browser when the opener is missing. kLinkStarted and the opener's pid, else an error code:
// 27 refused target, 2 no opener, 5 not allowed, 8 no memory, else the negated errno.
int OpenUrl(const std::string& target, pid_t* pid);

// The error code for the opener's exit status: 0 none; 2 the target was not found; 3 and 4
// nothing handles it (31); any other failure 27.
int OpenerExitToError(int exitStatus);

// "Unable to open hyperlink:" and the text of the code.
std::string OpenErrorText(int code);

// A control's rectangle, in its parent's coordinates.
struct LinkRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
enum class LinkAlign { kLeft, kCentre, kRight };
// The rectangle of a control fitted to its text: the needed size is the text's extent plus the
// control's border (window minus client size); vertically centred controls grow or shrink
// evenly, others keep their top; horizontally by the alignment.
LinkRect FitToTextRect(const LinkRect& window, int clientWidth, int clientHeight, int textWidth, int textHeight,
                       LinkAlign align, bool centreVertically);

}  // namespace dh
