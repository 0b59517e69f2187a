// A 32 KiB memory read from the simulated logger over pseudo-terminals whose far ends
// send at the pace of a 115,200 or 9,600 baud 8N1 line (never more than one character
// ahead of it, and saving nothing up while they wait for an answer): the acknowledged
// Intel-HEX records of a .VOK10 logger, the Intel-HEX text of a .VOK40 logger (records
// one after another, nothing answered), and the SYN blocks of binary-frame loggers,
// acknowledged one by one or sent straight through, by the engine woken by the bytes, on
// one port or on 16 at once in this process. Each run prints the payload rate as a ratio
// of the limit the framing leaves of the line (payload share of the bytes sent x baud /
// 10), the share of the time the (window) thread was busy and its longest single turn,
// beside their goals.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "comms/serial_comms_wnd.h"
#include "platform/context.h"
#include "tests/comms/comms_real_time.h"
#include "tools/sim_logger/sim_logger.h"

namespace {

using namespace dh;

constexpr uint32_t kPayloadBytes = 32768;

class Link : public CSerialCommsWnd {
 public:
  Link(uint8_t kind, int slot) : CSerialCommsWnd(slot, kind) {}
  bool ended = false;

 protected:
  void OnScriptEnd() override {
    ended = true;
    CSerialCommsWnd::OnScriptEnd();
  }
};

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The logger's side of the line: what it hears goes to the simulated logger, what it says
// leaves at the line's pace. Keeps the count of bytes it sent in memory shared with the
// benchmark: a report that could block (a pipe nobody reads until the end fills after
// 8,192 small paced writes) would stall the logger in mid-transfer.
// What a far end shares with the benchmark: the bytes it sent and when it sent the first.
struct LineCount {
  std::atomic<uint64_t> sent{0};
  std::atomic<int64_t> firstMs{-1};
};

// The header a whole-memory read of a .VOK40 logger is sized from: the memory runs from
// 0 (bytes 64-65) to the payload's end (bytes 68-69).
std::vector<uint8_t> WholeMemoryHeader() {
  std::vector<uint8_t> h(224, 0);
  h[68] = uint8_t(kPayloadBytes);
  h[69] = uint8_t(kPayloadBytes >> 8);
  return h;
}

// The framings measured, by the model of the logger that speaks them.
enum Framing { kAckedHex = 1, kHexText = 53, kAckedSyn = 56, kPlainSyn = 58 };

const char* FramingName(int model) {
  switch (model) {
    case kAckedHex: return "acked Intel-HEX";
    case kHexText: return "Intel-HEX text ";
    case kAckedSyn: return "acked SYN      ";
    default: return "unacked SYN    ";
  }
}

// Milliseconds on the steady clock, to the nanosecond.
double PreciseMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How often a far end writes while it has a long run of output: the characters due since
// the last write go together, each no sooner than it is due. The last character of what
// the logger has to say goes exactly when it is due, as a line would deliver it.
constexpr double kWriteEveryMs = 1.0;
// How far the line's pace may fall behind the clock (a far end woken late by a busy
// machine) and still be made up: a longer stall starts the pace afresh, never a burst.
constexpr double kMostLateMs = kWriteEveryMs + 2.0;
// How long a far end with nothing to say sleeps between looks at the logger's own clock
// (it resends what went unanswered after seconds of silence).
constexpr double kIdleLookMs = 50.0;

[[noreturn]] void RunLogger(int master, int model, double bytesPerSecond, LineCount* count) {
  simlog::LoggerConfig cfg;
  cfg.model = model;
  if (model == kHexText) cfg.header = WholeMemoryHeader();
  cfg.memory.resize(kPayloadBytes);
  for (size_t i = 0; i < cfg.memory.size(); ++i) cfg.memory[i] = uint8_t(i * 13 + 5);
  simlog::SimLogger logger(cfg);
  // A line is hardware: its pace does not suffer from a busy machine. The far end wakes
  // when asked, not up to the default 50 us later, and ahead of ordinary processes where
  // the system allows it (otherwise it runs as it is).
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const sched_param realTime = {1};
  sched_setscheduler(0, SCHED_FIFO, &realTime);
  std::string out;
  // When the line is next free to start a character, in ms. A character is written no
  // sooner than it would start on the line (one character time before the line would have
  // delivered it), and a line saves nothing up while it is idle.
  const double charMs = 1000.0 / bytesPerSecond;
  double lineFreeAt = 0;
  const double end = PreciseMs() + 600000;
  for (;;) {
    double now = PreciseMs();
    if (now >= end) break;
    // Sleep until what is due to go next can go, or until the logger hears something.
    double wakeAt = now + kIdleLookMs;
    if (!out.empty()) {
      const double lastDue = lineFreeAt + double(out.size() - 1) * charMs;
      wakeAt = std::min(lastDue, std::max(lineFreeAt, now) + kWriteEveryMs);
    }
    const double sleepMs = std::max(0.0, wakeAt - now);
    const timespec wait = {time_t(sleepMs / 1000), long(std::fmod(sleepMs, 1000.0) * 1e6)};
    pollfd p = {master, POLLIN, 0};
    if (ppoll(&p, 1, &wait, nullptr) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      logger.Feed(std::string_view(buf, size_t(n)), NowMs());
    }
    logger.Tick(NowMs());
    const bool waiting = !out.empty();
    out += logger.TakeOutput();
    if (out.empty()) continue;
    now = PreciseMs();
    // The line was idle (nothing to send) until now: no credit for that time.
    if (!waiting && lineFreeAt < now) lineFreeAt = now;
    lineFreeAt = std::max(lineFreeAt, now - kMostLateMs);
    // A microsecond of slack: a wake at the very moment a character is due sends it.
    if (now + 0.001 < lineFreeAt) continue;
    const size_t due = std::min(out.size(), size_t((now + 0.001 - lineFreeAt) / charMs) + 1);
    const ssize_t w = write(master, out.data(), due);
    if (w > 0) {
      out.erase(0, size_t(w));
      lineFreeAt += double(w) * charMs;
      if (count->firstMs.load() < 0) count->firstMs = NowMs();
      count->sent.fetch_add(uint64_t(w));
    }
  }
  _exit(0);
}

// One port's far end and engine.
struct Port {
  int master = -1, slave = -1;
  pid_t peer = -1;
  LineCount* lineSent = nullptr;
  std::unique_ptr<Link> link;
  double seconds = 0;
};

// Arguments: the logger model (a Framing), the baud rate and the number of ports
// downloading at once in this process.
void BM_LoggerDownload(benchmark::State& state) {
  const int model = int(state.range(0));
  const int baud = int(state.range(1));
  const int ports = int(state.range(2));
  const double lineLimit = baud / 10.0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench_download_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "devices");
    void* shared = mmap(nullptr, sizeof(LineCount) * size_t(ports), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      state.SkipWithError("no shared memory");
      return;
    }
    test::RealTimeContext ctx;
    ScopedContext scope(ctx);
    ctx.programFolder = folder.string();
    std::vector<Port> line(static_cast<size_t>(ports));
    bool ready = true;
    for (int i = 0; i < ports && ready; ++i) {
      Port& p = line[size_t(i)];
      char name[128];
      if (openpty(&p.master, &p.slave, name, nullptr, nullptr) != 0) {
        ready = false;
        break;
      }
      p.lineSent = new (static_cast<LineCount*>(shared) + i) LineCount();
      const std::string com = "devices/com" + std::to_string(i + 1);
      std::filesystem::remove(folder / com);
      std::filesystem::create_symlink(name, folder / com);
      p.peer = fork();
      if (p.peer < 0) {
        ready = false;
        break;
      }
      if (p.peer == 0) {
        close(p.slave);
        RunLogger(p.master, model, lineLimit, p.lineSent);
      }
      p.link = std::make_unique<Link>(1, i);
      if (p.link->OpenPort(i, baud) != kPortOk) ready = false;
      p.link->SetTimerPeriod(100);
    }
    const std::vector<uint8_t> header = model == kHexText ? WholeMemoryHeader() : std::vector<uint8_t>(426, 0);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    bool started = ready;
    for (Port& p : line) {
      if (!started) break;
      switch (model) {
        case kAckedHex: {
          const uint8_t params[4] = {0, 0, uint8_t(kPayloadBytes), uint8_t(kPayloadBytes >> 8)};
          started = p.link->SendCommand10('w', params, 4, 1, header);
          break;
        }
        case kHexText: started = p.link->SendCommand40('c', nullptr, 0, header, 50); break;
        case kAckedSyn: started = p.link->SendBscRequest('w', nullptr, 0, 0, 0, kPayloadBytes, header, 50); break;
        default: started = p.link->SendBscAckRequestB('w', 0, nullptr, 0, 0, kPayloadBytes, header, false); break;
      }
    }
    // Each port's time runs from the logger's first byte (the data flowing) to the end.
    const auto allEnded = [&] {
      bool all = true;
      for (Port& p : line) {
        if (p.link->ended && p.seconds == 0) {
          const int64_t first = p.lineSent->firstMs.load();
          p.seconds = first >= 0 ? double(NowMs() - first) / 1000.0 : -1;
        }
        all = all && p.link->ended;
      }
      return all;
    };
    const bool done = started && ctx.RunUntil(allEnded, 600000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    std::string why;
    double worstOfLimit = 1e9, sumOfLimit = 0;
    for (Port& p : line) {
      if (p.peer > 0) {
        kill(p.peer, SIGTERM);
        waitpid(p.peer, nullptr, 0);
      }
      const uint64_t lineBytes = p.lineSent ? p.lineSent->sent.load() : 0;
      if (!p.link || !done || p.link->Result() != 0 || p.link->ByteTotal() < int32_t(kPayloadBytes) ||
          lineBytes == 0 || p.seconds <= 0) {
        if (why.empty())
          why = "download incomplete: result " + std::to_string(p.link ? p.link->Result() : -1) + ", " +
                std::to_string(p.link ? p.link->ByteTotal() : 0) + " bytes, " + std::to_string(lineBytes) +
                " on the line";
      } else {
        // The line's limit for this framing: the payload's share of the bytes sent.
        const double framingLimit = lineLimit * kPayloadBytes / double(lineBytes);
        const double ofLimit = kPayloadBytes / p.seconds / framingLimit;
        worstOfLimit = std::min(worstOfLimit, ofLimit);
        sumOfLimit += ofLimit;
      }
      p.link.reset();
      if (p.master >= 0) close(p.master);
      if (p.slave >= 0) close(p.slave);
    }
    munmap(shared, sizeof(LineCount) * size_t(ports));
    std::filesystem::remove_all(folder);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
    const double busy = seconds > 0 ? ctx.busyMs / 1000.0 / seconds : 0;
    state.counters["ratio"] = sumOfLimit / ports;
    state.counters["ratio_worst_port"] = worstOfLimit;
    state.counters["goal_ratio"] = 0.95;
    state.counters["busy"] = busy;
    state.counters["goal_busy"] = 0.25;
    state.counters["longest_tick_ms"] = ctx.longestCallMs;
    state.counters["goal_longest_tick_ms"] = 50;
    // The same two in the thread's processor time: the engine's own cost, apart from the
    // time a loaded machine gave to other processes in the middle of a turn.
    const double busyCpu = seconds > 0 ? ctx.busyCpuMs / 1000.0 / seconds : 0;
    state.counters["busy_cpu"] = busyCpu;
    state.counters["longest_tick_cpu_ms"] = ctx.longestCallCpuMs;
    std::printf("%s %6d baud, %2d port(s): ratio=%.2f (worst port %.2f, goal=0.95) busy=%.2f (cpu %.2f, goal=0.25) "
                "longest tick %.1f ms (cpu %.1f, goal=50)\n",
                FramingName(model), baud, ports, sumOfLimit / ports, worstOfLimit,
                busy, busyCpu, ctx.longestCallMs, ctx.longestCallCpuMs);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_LoggerDownload)
    ->ArgsProduct({{kAckedSyn, kAckedHex, kHexText, kPlainSyn}, {115200, 9600}, {1}})
    ->ArgsProduct({{kAckedSyn, kAckedHex, kHexText, kPlainSyn}, {115200}, {16}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
