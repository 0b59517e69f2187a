// Times how long a program's window thread keeps its windows waiting: pings a top-level
// window the way a window manager does (_NET_WM_PING, answered by the toolkit from its
// event handling, so from the window thread) again and again from a thread of its own,
// and keeps the longest time an answer took. Given the program's process, it also keeps how
// long the program itself held each answer: the time taken less the time the machine kept
// the program's window thread, and this thread, from a core meanwhile.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/machine_pace.h"

namespace dh::test {

class WindowPinger {
 public:
  explicit WindowPinger(unsigned long window, pid_t program = 0) : window_(window), program_(program) {
    thread_ = std::thread([this] { Run(); });
  }
  ~WindowPinger() { Stop(); }
  WindowPinger(const WindowPinger&) = delete;
  WindowPinger& operator=(const WindowPinger&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // After Stop: the longest wait for an answer, and how many pings were answered.
  double longestMs = 0;
  int answered = 0;
  int late = 0;  // answers that took more than 100 ms
  // With the program's process given: the same, less the machine's waits.
  double heldLongestMs = 0;
  int heldLate = 0;
  std::string problem;  // why no pings could be sent

 private:
  void Run() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
      problem = "no display";
      return;
    }
    const Window root = DefaultRootWindow(d);
    // The toolkit sends its answer to the root window, for whoever watches its children.
    XSelectInput(d, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    long serial = 1;
    while (!stop_) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window_;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = long(ping);
      e.xclient.data.l[1] = ++serial;
      e.xclient.data.l[2] = long(window_);
      const auto sent = std::chrono::steady_clock::now();
      const double machineBefore = MachineWaitMs();
      XSendEvent(d, window_, False, NoEventMask, &e);
      XFlush(d);
      bool answered = false;
      // A window that has gone answers nothing: the wait has a limit, and the time is kept.
      while (!answered && !stop_ && std::chrono::steady_clock::now() - sent < std::chrono::seconds(10)) {
        while (!answered && XPending(d) > 0) {
          XEvent r;
          XNextEvent(d, &r);
          answered = r.type == ClientMessage && r.xclient.message_type == protocols &&
                     Atom(r.xclient.data.l[0]) == ping && r.xclient.data.l[1] == serial;
        }
        if (answered) break;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, 10);
      }
      if (!answered) {
        if (!stop_) {
          longestMs = std::max(longestMs, 10000.0);
          problem = "a ping went unanswered for 10 s";
        }
        break;
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
      longestMs = std::max(longestMs, ms);
      late += ms > 100;
      if (program_ > 0) {
        const double held = std::max(0.0, ms - (MachineWaitMs() - machineBefore));
        heldLongestMs = std::max(heldLongestMs, held);
        heldLate += held > 100;
      }
      ++this->answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(d);
  }

  // The program's window thread, this thread and the X server that passes the ping on.
  double MachineWaitMs() const {
    if (program_ <= 0) return 0;
    return MainThreadRunQueueWaitMs(program_) + OwnRunQueueWaitMs() + XServerRunQueueWaitMs();
  }

  unsigned long window_;
  pid_t program_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dh::test
