// A 32 KiB memory read from the simulated logger over a pseudo-terminal whose far end
// sends at the pace of a 115,200 or 9,600 baud 8N1 line: the acknowledged Intel-HEX
// records of a .VOK10 logger and the SYN blocks of a binary-frame logger, through the
// engine with its 100 ms tick. Each run prints the payload rate beside the limit the
// framing leaves of the line (payload share of the bytes sent x baud / 10).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "comms/serial_comms_wnd.h"
#include "platform/context.h"
#include "tests/comms/comms_real_time.h"
#include "tools/sim_logger/sim_logger.h"

namespace {

using namespace dh;

constexpr uint32_t kPayloadBytes = 32768;

class Link : public CSerialCommsWnd {
 public:
  Link(uint8_t kind) : CSerialCommsWnd(0, kind) {}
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
[[noreturn]] void RunLogger(int master, int model, double bytesPerSecond, std::atomic<uint64_t>* sent) {
  simlog::LoggerConfig cfg;
  cfg.model = model;
  cfg.memory.resize(kPayloadBytes);
  for (size_t i = 0; i < cfg.memory.size(); ++i) cfg.memory[i] = uint8_t(i * 13 + 5);
  simlog::SimLogger logger(cfg);
  std::string out;
  double credit = 0;
  int64_t last = NowMs();
  const int64_t end = last + 600000;
  while (NowMs() < end) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 2) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      logger.Feed(std::string_view(buf, size_t(n)), NowMs());
    }
    logger.Tick(NowMs());
    out += logger.TakeOutput();
    const int64_t now = NowMs();
    credit = std::min(credit + double(now - last) * bytesPerSecond / 1000.0, 4096.0);
    last = now;
    const size_t due = std::min(out.size(), size_t(credit));
    if (due > 0) {
      const ssize_t w = write(master, out.data(), due);
      if (w > 0) {
        out.erase(0, size_t(w));
        credit -= double(w);
        sent->fetch_add(uint64_t(w));
      }
    }
  }
  _exit(0);
}

void BM_LoggerDownload(benchmark::State& state) {
  const int model = int(state.range(0));
  const int baud = int(state.range(1));
  const double lineLimit = baud / 10.0;
  for (auto _ : state) {
    state.PauseTiming();
    int master = -1, slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    void* shared = mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      state.SkipWithError("no shared memory");
      return;
    }
    auto* lineSent = new (shared) std::atomic<uint64_t>(0);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench_download_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "devices");
    std::filesystem::remove(folder / "devices/com1");
    std::filesystem::create_symlink(name, folder / "devices/com1");
    const pid_t peer = fork();
    if (peer < 0) {
      state.SkipWithError("no peer process");
      return;
    }
    if (peer == 0) {
      close(slave);
      RunLogger(master, model, lineLimit, lineSent);
    }
    test::RealTimeContext ctx;
    ScopedContext scope(ctx);
    ctx.programFolder = folder.string();
    Link link(1);
    if (link.OpenPort(0, baud) != kPortOk) {
      state.SkipWithError("port did not open");
      return;
    }
    link.SetTimerPeriod(100);
    const std::vector<uint8_t> header(426, 0);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    bool started = false;
    if (model == 1) {
      const uint8_t params[4] = {0, 0, uint8_t(kPayloadBytes), uint8_t(kPayloadBytes >> 8)};
      started = link.SendCommand10('w', params, 4, 1, header);
    } else {
      started = link.SendBscRequest('w', nullptr, 0, 0, 0, kPayloadBytes, header, 50);
    }
    const bool done = started && ctx.RunUntil([&] { return link.ended; }, 600000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    kill(peer, SIGTERM);
    waitpid(peer, nullptr, 0);
    const uint64_t lineBytes = lineSent->load();
    munmap(shared, sizeof(std::atomic<uint64_t>));
    close(master);
    close(slave);
    std::filesystem::remove_all(folder);
    if (!done || link.Result() != 0 || link.ByteTotal() < int32_t(kPayloadBytes) || lineBytes == 0) {
      const std::string why = "download incomplete: result " + std::to_string(link.Result()) + ", " +
                              std::to_string(link.ByteTotal()) + " bytes, " + std::to_string(lineBytes) +
                              " on the line";
      state.SkipWithError(why.c_str());
      return;
    }
    const double rate = kPayloadBytes / seconds;
    const double framingLimit = lineLimit * kPayloadBytes / double(lineBytes);
    state.counters["payload_per_s"] = rate;
    state.counters["framing_limit"] = framingLimit;
    state.counters["of_limit"] = rate / framingLimit;
    std::printf("%s %6d baud: %u payload bytes (%llu on the line) in %.1f s = %.0f B/s; framing limit %.0f B/s (%.0f%%)\n",
                model == 1 ? "acked .VOK10 " : "SYN blocks   ", baud, kPayloadBytes,
                static_cast<unsigned long long>(lineBytes), seconds, rate, framingLimit, 100.0 * rate / framingLimit);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_LoggerDownload)
    ->Args({56, 115200})
    ->Args({1, 115200})
    ->Args({56, 9600})
    ->Args({1, 9600})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
