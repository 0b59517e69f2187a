// A window manager on the test's own display, as the operator's desktop has one: windows
// get frames, are placed and given the keyboard focus by it, and their sizes are asked for
// by it, as they are not on a bare X server. Started when one is installed (./dev setup
// installs it); stopped with this object.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace dh::test {

class WindowManager {
 public:
  WindowManager() {
    const std::string program = "/usr/bin/openbox";
    if (::access(program.c_str(), X_OK) != 0) {
      problem_ = program + " is not installed (./dev setup installs it)";
      return;
    }
    std::vector<char*> argv = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Its own notes (a menu file it does not find) are not the program's complaints.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      problem_ = "the window manager did not start";
      return;
    }
    // Managing once it names itself on the root window; it is given ten seconds, the wait
    // ending as soon as it does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Managing()) {
      if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        problem_ = "the window manager did not take the display";
        Stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~WindowManager() { Stop(); }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool Running() const { return pid_ > 0; }
  const std::string& Problem() const { return problem_; }

 private:
  // The root window's _NET_SUPPORTING_WM_CHECK names a window that the manager keeps.
  static bool Managing() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &after, &data) == Success &&
                       type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    XCloseDisplay(d);
    return found;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string problem_;
};

}  // namespace dh::test
