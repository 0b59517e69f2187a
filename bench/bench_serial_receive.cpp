// A 16 KiB download received through the engine (plain Intel-HEX receive) over a
// pseudo-terminal whose peer sends at the pace of a 115,200 or 9,600 baud 8N1 line, with
// the engine woken by the bytes beside its 100 ms tick. Each run is printed against the
// line's limit (11,520 and 960 bytes a second) as `ratio`, beside its goal.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/paced_line.h"
#include "comms/frame_codecs.h"
#include "comms/serial_comms_wnd.h"
#include "platform/context.h"
#include "tests/comms/comms_real_time.h"

namespace {

using namespace dh;

constexpr size_t kDownloadBytes = 16384;

// Lets the benchmark see from outside that the request has finished: the end of the script sets
// `ended`, which RunUntil polls, and the base handler still runs so that the engine's own ending
// is kept.
class Link : public CSerialCommsWnd {
 public:
  Link() : CSerialCommsWnd(0, 2) {}
  bool ended = false;

 protected:
  void OnScriptEnd() override {
    ended = true;
    CSerialCommsWnd::OnScriptEnd();
  }
};

std::string DownloadText() {
  std::vector<uint8_t> data(kDownloadBytes);
  // 13 is odd, so each run of 256 bytes takes every byte value once: i = 0 gives 5, i = 20 gives
  // 265, stored as 9.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 5);
  std::string text;
  for (const std::string& r : BuildHexRecordTexts(data.data(), data.size(), true, 0, 0, false)) text += r + "\r\n";
  return text;
}

// The logger side: waits for the request, then sends the text at bytesPerSecond.
void RunPeer(int master, const std::string& text, double bytesPerSecond) {
  std::string got;
  char buf[256];
  // The request may arrive split over several reads, so the search runs over all the text gathered
  // so far.
  while (got.find("DL") == std::string::npos) {
    struct pollfd p = {master, POLLIN, 0};
    // This runs in the forked child: it must leave by _exit, since a return would carry on into
    // the parent's half of the benchmark.
    if (poll(&p, 1, 10000) <= 0) _exit(1);
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) _exit(1);
    got.append(buf, size_t(n));
  }
  dh::bench::SendPacedAndExit(master, text, bytesPerSecond, 200000);
}

void BM_SerialReceive(benchmark::State& state) {
  const int baud = int(state.range(0));
  const double limit = baud / 10.0;  // 8N1: ten bits a byte
  const std::string text = DownloadText();
  for (auto _ : state) {
    state.PauseTiming();
    int master = -1, slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench_serial_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "devices");
    // create_symlink throws when the name already exists, so a link left in the folder has to go
    // first.
    std::filesystem::remove(folder / "devices/com1");
    std::filesystem::create_symlink(name, folder / "devices/com1");
    const pid_t peer = fork();
    if (peer == 0) {
      // The parent keeps its own slave descriptor open until the end; with no slave open at all,
      // the peer's read on the master would fail instead of waiting.
      close(slave);
      RunPeer(master, text, limit);
    }
    test::RealTimeContext ctx;
    ScopedContext scope(ctx);
    ctx.programFolder = folder.string();
    Link link;
    if (link.OpenPort(0, baud) != kPortOk) {
      state.SkipWithError("port did not open");
      return;
    }
    link.SetTimerPeriod(100);
    link.SetCrMode(1);
    RequestRecord r;
    r.type = 0;
    // Counts decoded data bytes, not characters on the line, and is what ByteTotal is checked
    // against below.
    r.expectedTotal = int32_t(kDownloadBytes);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    link.StartRequest("DL", 0, 0, r, 0, 10, -1, 0, 0, 0, 0, false, false);
    // Hex takes at least two characters a byte, so at 9,600 baud the text needs over 32,768 / 960
    // = 34 s; the 120 s limit leaves room for that.
    const bool done = ctx.RunUntil([&] { return link.ended; }, 120000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    // After a timeout the peer may still be sending, and waitpid would block until it finished.
    kill(peer, SIGTERM);
    waitpid(peer, nullptr, 0);
    close(master);
    close(slave);
    std::filesystem::remove_all(folder);
    if (!done || link.Result() != 0 || link.ByteTotal() != int32_t(kDownloadBytes)) {
      state.SkipWithError("download incomplete");
      return;
    }
    // Characters on the line, record framing included, so that the rate is in the same unit as
    // `limit`.
    const double rate = double(text.size()) / seconds;
    state.counters["line_bytes"] = double(text.size());
    state.counters["seconds"] = seconds;
    state.counters["bytes_per_s"] = rate;
    state.counters["line_limit"] = limit;
    state.counters["of_limit"] = rate / limit;
    state.counters["ratio"] = rate / limit;
    state.counters["goal_ratio"] = 0.95;
    std::printf("%6d baud: %zu data bytes (%zu on the line) in %.2f s = %.0f B/s, limit %.0f B/s (%.0f%%)\n", baud,
                kDownloadBytes, text.size(), seconds, rate, limit, 100.0 * rate / limit);
    state.ResumeTiming();
  }
}

// Real time, because the thread spends most of a paced download waiting and processor time would
// hardly show it.
BENCHMARK(BM_SerialReceive)->Arg(115200)->Arg(9600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
