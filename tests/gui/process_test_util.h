// Helpers for tests that start the real program: starting it in its folder with its output
// in a log, and pressing Continue in its Opening Ports window as an operator would, through
// the X server it shows its windows on (xdotool), instead of waiting for the window to go
// on by itself.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/language_text.h"
#include "tools/sim_common/sim_harness.h"

extern char** environ;

namespace dh::test {

// Starts a program with its working folder set, standard input from /dev/null and both
// output streams appended to a log; extra environment entries ("NAME=value") go before
// the test's own. The process id, or -1 when it could not be started.
inline pid_t StartInFolder(const std::string& program, std::vector<std::string> args, const std::string& folder,
                           const std::string& log, const std::vector<std::string>& extraEnvironment = {}) {
  args.insert(args.begin(), program);
  std::vector<char*> argv = sim::ArgvOf(args);
  std::vector<std::string> env = extraEnvironment;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp = sim::ArgvOf(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Programs run as another user must lie where that user can reach them: a build in a
// clone under a home folder of mode 700 is out of its reach. Copies the named programs into
// `folder` (made reachable by everyone) and gives the environment entries such a run needs:
// the leak checker's suppressions file is copied too, since the test's own setting names it
// in the build's tree. False when a copy failed.
struct ProgramsForAnotherUser {
  std::string folder;
  std::vector<std::string> environment;
};
inline bool CopyProgramsForAnotherUser(const std::vector<std::string>& programs, const std::string& folder,
                                       ProgramsForAnotherUser* out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::permissions(folder, fs::perms(0755), ec);
  for (const std::string& p : programs) {
    fs::copy_file(p, folder + "/" + fs::path(p).filename().string(), fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  out->folder = folder;
  out->environment.clear();
  const char* lsan = std::getenv("LSAN_OPTIONS");
  std::string options = lsan ? lsan : "";
  const std::string key = "suppressions=";
  const size_t at = options.find(key);
  if (at != std::string::npos) {
    const size_t end = options.find(':', at);
    const std::string from = options.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    const std::string to = folder + "/lsan.supp";
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    options.replace(at + key.size(), from.size(), to);
    out->environment.push_back("LSAN_OPTIONS=" + options);
  }
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) fs::permissions(e.path(), fs::perms(0755), ec);
  return true;
}

// A pattern for xdotool's window search that matches any of the numbered texts exactly.
inline std::string CaptionsPattern(const std::vector<int>& textNumbers) {
  CLanguageText texts;
  texts.programFileFolder = DH_RUN_DIR;
  texts.LoadStandard();
  auto quoted = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
      out += c;
    }
    return out;
  };
  std::string alternatives;
  for (int number : textNumbers) alternatives += (alternatives.empty() ? "" : "|") + quoted(texts.GetTextString(number));
  return "^(" + alternatives + ")$";
}

// The captions the Opening Ports window takes once every port has opened or failed, when
// its Continue button becomes live.
inline std::string SettledOpeningPortsCaptions() { return CaptionsPattern({815, 814}); }
// Any caption of the Opening Ports window, from its first (the ports being opened) on: the
// window of a program that has been released to open its ports.
inline std::string OpeningPortsCaptions() { return CaptionsPattern({811, 815, 814}); }

// One look at the windows of a running program through xdotool's window search.
struct WindowLook {
  bool whole = false;                // a walk of the window tree that ended cleanly
  std::vector<std::string> windows;  // the X window ids it found, in xdotool's order
  std::string output;                // xdotool's last output, for a failure's message
};

// The visible windows of process `pid` whose title matches `pattern` (an extended regular
// expression). Both must hold (--all): xdotool's default takes a window that meets either.
// xdotool's walk of the window tree gives up with an X error when a window goes in the
// middle of it (a program's windows come and go as it starts, shows a box or closes one), and
// a run can fail or be cut at its limit on a loaded machine: such a look is done again until
// `ms` have passed. With `untilFound` it also looks again while nothing matches. A look that
// never ended cleanly in time has `whole` false, so no caller takes it for "no window".
inline WindowLook LookForWindows(pid_t pid, const std::string& pattern, int ms, bool untilFound) {
  const std::vector<std::string> search = {"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                           std::to_string(pid), "--name", pattern};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  WindowLook look;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Every look gets a whole run's time, the last one too.
    const sim::RunResult run = sim::RunProgram(search, int(std::max<int64_t>(left.count(), 5000)));
    look = WindowLook{};
    look.output = run.output;
    // Status 0 with ids, or 1 with nothing at all: any other line (an X error) or status
    // means the walk did not end as it should.
    bool idsOnly = true;
    for (size_t at = 0; at < run.output.size();) {
      const size_t stop = std::min(run.output.find('\n', at), run.output.size());
      const std::string line = run.output.substr(at, stop - at);
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
        look.windows.push_back(line);
      else if (!line.empty())
        idsOnly = false;
      at = stop + 1;
    }
    look.whole = idsOnly && ((run.status == 0 && !look.windows.empty()) || (run.status == 1 && look.windows.empty()));
    if (!look.whole) look.windows.clear();
    if (look.whole && (!untilFound || !look.windows.empty())) return look;
    if (std::chrono::steady_clock::now() >= end) return look;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// The first visible window of the process whose title matches `pattern`, waited for at most
// `ms`; empty when none came in time.
inline std::string WaitForWindow(pid_t pid, const std::string& pattern, int ms) {
  const WindowLook look = LookForWindows(pid, pattern, ms, true);
  return look.windows.empty() ? std::string() : look.windows.front();
}

// Waits (at most `seconds`) for a visible window of the process whose title matches
// `pattern`, then gives it the keyboard and presses Return, which works its default button.
// True once no such window is left; a key that arrived before the window could take it is
// pressed again.
inline bool PressReturnOn(pid_t pid, const std::string& pattern, int seconds) {
  const WindowLook shown = LookForWindows(pid, pattern, seconds * 1000, true);
  if (shown.windows.empty()) {
    std::fprintf(stderr, "no window '%s' of process %d: %s\n", pattern.c_str(), int(pid), shown.output.c_str());
    return false;
  }
  const std::string window = shown.windows.front();
  for (int attempt = 0; attempt < 5; ++attempt) {
    sim::RunProgram({"xdotool", "windowfocus", "--sync", window, "key", "Return"}, 5000);
    for (int look = 0; look < 10; ++look) {
      // Gone only when a whole look finds none: a look cut by an X error says nothing.
      const WindowLook now = LookForWindows(pid, pattern, 5000, false);
      if (now.whole && now.windows.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  return false;
}

// Waits (at most `seconds`) for the Opening Ports window of the process to say its ports
// have settled, then presses its default button, Continue, as an operator would.
inline bool PressOpeningPortsContinue(pid_t pid, int seconds) {
  return PressReturnOn(pid, SettledOpeningPortsCaptions(), seconds);
}

}  // namespace dh::test
