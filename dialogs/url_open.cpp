#include "dialogs/url_open.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "shell/document_opener.h"

namespace dh {

namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

bool HasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool IsWebAddress(const std::string& s) { return StartsWithNoCase(s, "http://") || StartsWithNoCase(s, "https://"); }

}  // namespace

std::optional<std::string> CheckLinkTarget(const std::string& text) {
  if (text.empty() || HasControl(text)) return std::nullopt;
  if (IsWebAddress(text)) return text;
  if (StartsWithNoCase(text, "www.")) return "http://" + text;
  if (StartsWithNoCase(text, "mailto:")) {
    const std::string address = text.substr(7);
    // One plain address: anything that adds headers, recipients or attachments is refused.
    if (address.empty() || address.find_first_of("?&,; \"<>") != std::string::npos) return std::nullopt;
    const size_t at = address.find('@');
    if (at == 0 || at == std::string::npos || at + 1 == address.size() || address.find('@', at + 1) != std::string::npos)
      return std::nullopt;
    return text;
  }
  return std::nullopt;
}

int OpenUrl(const std::string& target, pid_t* pid) {
  const auto checked = CheckLinkTarget(target);
  if (!checked) return kLinkRefused;
  int rc = SpawnTracked({"xdg-open", *checked}, pid);
  if (rc == ENOENT && IsWebAddress(*checked)) rc = SpawnTracked({"x-www-browser", *checked}, pid);
  switch (rc) {
    case 0:
      return kLinkStarted;
    case ENOENT:
      return 2;
    case EACCES:
      return 5;
    case ENOMEM:
      return 8;
    default:
      return -rc;
  }
}

int OpenerExitToError(int exitStatus) {
  if (exitStatus == 0) return 0;
  if (exitStatus == 2) return 2;
  if (exitStatus == 3 || exitStatus == 4) return 31;
  return kLinkRefused;
}

std::string OpenErrorText(int code) {
  const char* text = nullptr;
  switch (code) {
    case 0: text = "The operating system is out\nof memory or resources."; break;
    case 2: text = "The specified file was not found."; break;
    case 3: text = "The specified path was not found."; break;
    case 5: text = "The operating system denied\naccess to the specified file."; break;
    case 8: text = "There was not enough memory to complete the operation."; break;
    case 11: text = "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."; break;
    case 26: text = "A sharing violation occurred. "; break;
    case 27: text = "The filename association is\nincomplete or invalid."; break;
    case 28: text = "The DDE transaction could not\nbe completed because the request timed out."; break;
    case 29: text = "The DDE transaction failed."; break;
    case 30:
      text = "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed.";
      break;
    case 31: text = "There is no application associated\nwith the given filename extension."; break;
    case 32: text = "The specified dynamic-link library was not found."; break;
    default: break;
  }
  std::string out = "Unable to open hyperlink:\n\n";
  if (text) return out + text;
  return out + "Unknown Error (" + std::to_string(code) + ") occurred.";
}

LinkRect FitToTextRect(const LinkRect& window, int clientWidth, int clientHeight, int textWidth, int textHeight,
                       LinkAlign align, bool centreVertically) {
  const int needW = textWidth + (window.right - window.left - clientWidth);
  const int needH = textHeight + (window.bottom - window.top - clientHeight);
  LinkRect r = window;
  if (centreVertically) {
    const int d = (needH - (r.bottom - r.top)) / 2;
    r.top -= d;
    r.bottom += d;
  } else {
    r.bottom = r.top + needH;
  }
  if (align == LinkAlign::kCentre) {
    const int d = (needW - (r.right - r.left)) / 2;
    r.left -= d;
    r.right += d;
  } else if (align == LinkAlign::kRight) {
    r.left = r.right - needW;
  } else {
    r.right = r.left + needW;
  }
  return r;
}

}  // namespace dh
