// A scripted serial port for engine tests in virtual time: what the engine writes is kept,
// what the peer says is queued, and a hook lets the test answer each write. Like a real
// port it offers a descriptor that is readable while bytes wait, so the virtual clock's
// watch wakes the engine on them as it does on a pty.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comms/serial_comms_wnd.h"
#include "platform/context.h"
#include "platform/serial_port.h"
#include "tests/test_util.h"

namespace dh::test {

class FakePort : public ISerialPort {
 public:
  FakePort() : ready_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~FakePort() override {
    if (ready_ >= 0) ::close(ready_);
  }
  FakePort(const FakePort&) = delete;
  FakePort& operator=(const FakePort&) = delete;

  bool IsOpen() const override { return open; }
  int Configure(int baud, int frameType) override {
    lastBaud = baud;
    lastFrame = frameType;
    return configureResult;
  }
  void SetDtr(bool on) override { dtrChanges += on ? "1" : "0"; }
  long Read(uint8_t* buffer, size_t max) override {
    ++reads;
    if (incoming.empty()) {
      SyncReady();
      return 0;
    }
    std::string& front = incoming.front();
    const size_t n = std::min(max, front.size());
    std::copy(front.begin(), front.begin() + long(n), buffer);
    front.erase(0, n);
    if (front.empty()) incoming.pop_front();
    SyncReady();
    return long(n);
  }
  long BytesWaiting() override {
    size_t n = 0;
    for (const std::string& piece : incoming) n += piece.size();
    return long(n);
  }
  long Write(const uint8_t* data, size_t n) override {
    if (writeFails) return 0;
    written.append(reinterpret_cast<const char*>(data), n);
    writeTimes.push_back(Ctx().SteadyMs());
    if (onWrite) onWrite(*this);
    return long(n);
  }
  void ClearError() override {}
  void Purge() override {
    incoming.clear();
    SyncReady();
  }
  void Close() override { open = false; }
  // Readable while the queue holds bytes; -1 when the test asks for a port without one.
  int WatchableFd() const override {
    if (!watchable) return -1;
    SyncReady();
    return ready_;
  }

  void Say(const std::string& s) {
    incoming.push_back(s);
    SyncReady();
  }
  // Answers every command line (ending in CR) with the reply given for it.
  void AnswerLines(std::function<std::string(const std::string&)> reply) {
    onWrite = [reply, seen = size_t(0)](FakePort& p) mutable {
      size_t cr;
      while ((cr = p.written.find('\r', seen)) != std::string::npos) {
        const std::string line = p.written.substr(seen, cr - seen);
        seen = cr + 1;
        const std::string r = reply(line);
        if (!r.empty()) p.Say(r);
      }
    };
  }

  bool open = true;
  int configureResult = kPortOk;
  int lastBaud = 0, lastFrame = -1;
  std::string dtrChanges;
  std::deque<std::string> incoming;
  std::string written;
  std::vector<int64_t> writeTimes;  // steady ms of each write
  bool writeFails = false;
  int reads = 0;
  std::function<void(FakePort&)> onWrite;
  bool watchable = true;

 private:
  // The descriptor follows the queue: signalled while it holds a byte, drained once empty
  // (a queue emptied by the test directly is seen at the next read).
  void SyncReady() const {
    if (ready_ < 0) return;
    bool any = false;
    for (const std::string& piece : incoming) any = any || !piece.empty();
    if (any && !signalled_) {
      const uint64_t one = 1;
      signalled_ = ::write(ready_, &one, sizeof one) == sizeof one;
    } else if (!any && signalled_) {
      uint64_t count = 0;
      signalled_ = ::read(ready_, &count, sizeof count) != sizeof count;
    }
  }

  int ready_;
  mutable bool signalled_ = false;
};

// The engine's host with the script end recorded.
class TestLink : public CSerialCommsWnd {
 public:
  using CSerialCommsWnd::CSerialCommsWnd;
  int ends = 0;
  int endResult = -1;
  int64_t endMs = -1;
  int listenData = 0;
  bool flushOnListen = true;
  // The most reads one wake on bytes took from wakePort (when a test names it).
  const FakePort* wakePort = nullptr;
  int worstWakeReads = 0;

  void OnReadable(int id) override {
    const int before = wakePort ? wakePort->reads : 0;
    CSerialCommsWnd::OnReadable(id);
    if (wakePort) worstWakeReads = std::max(worstWakeReads, wakePort->reads - before);
  }

 protected:
  void OnScriptEnd() override {
    ++ends;
    endResult = Result();
    endMs = Ctx().SteadyMs();
    CSerialCommsWnd::OnScriptEnd();
  }
  void OnListenData() override {
    ++listenData;
    if (flushOnListen) CSerialCommsWnd::OnListenData();
  }
};

// Virtual time, a temporary program folder, and a link on a scripted port.
struct LinkHarness {
  explicit LinkHarness(uint8_t portKind = 2) : scope(ctx), link(0, portKind) {
    ctx.programFolder = dir.path();
    auto p = std::make_unique<FakePort>();
    port = p.get();
    link.AttachPort(std::move(p), 0);
    link.SetTimerPeriod(100);
  }
  // Advances virtual time until the script ends (or the limit); the time it took.
  int64_t RunToEnd(int64_t limitMs = 600000) {
    const int64_t start = ctx.SteadyMs();
    const int before = link.ends;
    while (link.ends == before && ctx.SteadyMs() - start < limitMs) ctx.Advance(10);
    return ctx.SteadyMs() - start;
  }
  size_t Count(const std::string& what) const {
    size_t n = 0;
    for (size_t at = port->written.find(what); at != std::string::npos; at = port->written.find(what, at + 1)) ++n;
    return n;
  }

  VirtualContext ctx;
  ScopedContext scope;
  TempDir dir;
  TestLink link;
  FakePort* port = nullptr;
};

}  // namespace dh::test
