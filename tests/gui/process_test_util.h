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

// The captions the Opening Ports window takes once every port has opened or failed, when
// its Continue button becomes live, as a pattern for xdotool's window search.
inline std::string SettledOpeningPortsCaptions() {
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
  return "^(" + quoted(texts.GetTextString(815)) + "|" + quoted(texts.GetTextString(814)) + ")$";
}

// Waits (at most `seconds`) for the Opening Ports window of the process to say its ports
// have settled, then gives it the keyboard and presses Return, which works its default
// button, Continue. True once the window has gone; a key that arrived before the window
// could take it is pressed again.
inline bool PressOpeningPortsContinue(pid_t pid, int seconds) {
  const std::string pattern = SettledOpeningPortsCaptions();
  const std::vector<std::string> search = {"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                           std::to_string(pid), "--name", pattern};
  std::vector<std::string> waitFor = search;
  waitFor.insert(waitFor.begin() + 2, "--sync");
  // xdotool's search gives up with an X error when a window of the tree it walks goes in
  // the middle of the walk (the program's windows come and go while it starts): search again
  // for what is left of the time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  sim::RunResult found;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    found = sim::RunProgram(waitFor, int(std::max<int64_t>(left.count(), 1)));
    if (found.status == 0) break;
    if (found.output.find("X Error") == std::string::npos || std::chrono::steady_clock::now() >= end) {
      std::fprintf(stderr, "no settled Opening Ports window of process %d: %s\n", int(pid), found.output.c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string window = found.output.substr(0, found.output.find('\n'));
  for (int attempt = 0; attempt < 5; ++attempt) {
    sim::RunProgram({"xdotool", "windowfocus", "--sync", window, "key", "Return"}, 5000);
    for (int look = 0; look < 10; ++look) {
      if (sim::RunProgram(search, 5000).status != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  return false;
}

}  // namespace dh::test
