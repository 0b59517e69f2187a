// The data-server import under load: 1,500 and 15,000 messages of one reply imported into
// empty stores beside a plain XML walk over the same file that reads every value. "ratio"
// is import time over walk time; a linear import keeps the ratio of the two sizes close,
// anything that grows with the store (sorted inserts, looking up the n-th message, a store
// read per add) shows as a ratio that grows with the reply.
//
// BM_WholeFetch is the fetch as the program runs it: a 20,000-message reply (about 4.5 MB)
// from a loopback server, its request, parse and id scan beside the window thread, the
// import of the batch of 15,000 into the stores on the window thread in slices, the port's
// status texts, then the saving of the position after the syncs of those stores, on the
// real clocks. This thread plays the window's loop: it starts the fetch, then runs what
// the work posts back. "ratio" is the whole fetch over a plain parse and walk of the same
// reply ("goal" 10); "block_ms" the longest stretch of the window thread before it was
// back in its loop ("goal_block_ms" 100), "block_cpu_ms" the longest such stretch in the
// thread's own processor time (the rest was the machine's), "block_at_return" the return
// to the loop that ended the longest; "status_texts" and "returns" how often the fetch
// repainted the port's row and gave the loop back; "kept_mb" the memory the process still
// held after the fetch beyond what it held before.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <pugixml.hpp>
#include <string>
#include <thread>

#include "bench/bench_folder.h"
#include "bench/bench_quiet_port.h"
#include "core/config.h"
#include "messages/data_server.h"
#include "messages/data_server_state.h"
#include "platform/context.h"
#include "shell/inert_channel.h"

namespace {

using dh::bench::QuietChannel;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Reply(int n) {
  std::string xml = "<accounts><account><loggers><logger><messages>";
  char one[400];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(one, sizeof one,
                  "<message><id>%d</id><number>+4477009%05d</number><dateReceived>2019-05-%02d %02d:%02d:%02d.0"
                  "</dateReceived><message>Level high %d</message><batteryCondition>80</batteryCondition>"
                  "<signalStrength>20</signalStrength></message>",
                  i, i % 100, 1 + i % 28, i / 3600 % 24, i / 60 % 60, i % 60, i);
    xml += one;
  }
  return xml + "</messages></logger></loggers></account></accounts>";
}

void BM_ImportReply(benchmark::State& state) {
  const int n = int(state.range(0));
  double import = 0, walk = 0;
  for (auto _ : state) {
    dh::bench::Folder folder;
    dh::VirtualContext ctx;
    ctx.programFolder = folder.path();
    dh::ScopedContext scope(ctx);
    dh::CConfig config(folder.path());
    config.SetDefaults();
    config.GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, folder.path());
    dh::SetConfig(&config);
    const std::string file = folder.path() + "/reply.xml";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    const std::string xml = Reply(n);
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);

    QuietChannel channel(19);
    dh::BrennarkRequestRecord request;
    int64_t taken = -1;
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        dh::ImportBrennarkXml(channel, file, request, -1, std::numeric_limits<int64_t>::max(), taken));
    import += Seconds(std::chrono::steady_clock::now() - t0);

    t0 = std::chrono::steady_clock::now();
    pugi::xml_document doc;
    doc.load_file(file.c_str());
    size_t bytes = 0;
    const pugi::xml_node loggers = doc.document_element().child("account").child("loggers");
    for (pugi::xml_node l = loggers.child("logger"); l; l = l.next_sibling("logger"))
      for (pugi::xml_node m = l.child("messages").child("message"); m; m = m.next_sibling("message"))
        for (const char* name : {"id", "number", "dateReceived", "message", "batteryCondition", "signalStrength"})
          bytes += std::strlen(m.child(name).text().get());
    benchmark::DoNotOptimize(bytes);
    walk += Seconds(std::chrono::steady_clock::now() - t0);
    dh::SetConfig(nullptr);
  }
  state.counters["import_ms"] = import * 1e3 / double(state.iterations());
  state.counters["walk_ms"] = walk * 1e3 / double(state.iterations());
  state.counters["ratio"] = walk > 0 ? import / walk : 0;
}
BENCHMARK(BM_ImportReply)->Arg(1500)->Arg(15000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Answers one HTTP request on a loopback port with the body given.
class OneReplyServer {
 public:
  explicit OneReplyServer(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      ssize_t got;
      while (request.find("\r\n\r\n") == std::string::npos && (got = ::read(c, buf, sizeof buf)) > 0)
        request.append(buf, size_t(got));
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      for (size_t at = 0; at < reply.size();) {
        const ssize_t w = ::write(c, reply.data() + at, reply.size() - at);
        if (w <= 0) break;
        at += size_t(w);
      }
      ::close(c);
    });
  }
  ~OneReplyServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  std::string body_;
  int fd_ = -1, port_ = 0;
  std::thread thread_;
};

// The thread's own processor time in ms: a stretch long on the clock but short here was
// the machine's (other processes ran), not the fetch's work.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
  return -1;
}

void BM_WholeFetch(benchmark::State& state) {
  constexpr int kMessages = 20000;
  const std::string xml = Reply(kMessages);
  double fetch = 0, plain = 0, longest = 0, longestCpu = 0, keptMb = 0;
  long texts = 0, pumps = 0, blockAt = 0;
  for (auto _ : state) {
    dh::bench::Folder folder;
    dh::SystemContext ctx;
    ctx.programFolder = folder.path();
    dh::ScopedContext scope(ctx);
    dh::CConfig config(folder.path());
    config.SetDefaults();
    dh::ConfigRecord& r = config.GetRecord();
    r.SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, folder.path());
    r.SetText(dh::cfg::kSiteIdentity, 20, "BENCH");
    r.SetU8(dh::cfg::kPortTable, 1);
    r.SetU8(dh::cfg::kPortTable + 2, 19);
    dh::SetConfig(&config);
    dh::BrennarkRequestRecord position;
    position.LastMessageId = 0;
    position.LowerMessageId = -1;
    dh::CBrennarkRequestState(false).Write(position);
    OneReplyServer server(xml);
    r.SetText(dh::cfg::kServers, 201, "http://127.0.0.1:" + std::to_string(server.port()) + "/api");

    // The window thread's longest stretch before it was back in its loop, from the fetch's
    // start to the position's save.
    using Clock = std::chrono::steady_clock;
    double block = 0, blockCpu = 0;
    long returns = 0;
    auto stretch = [&](const std::function<void()>& run) {
      const Clock::time_point t0 = Clock::now();
      const double cpu0 = ThreadCpuMs();
      run();
      const double ms = Seconds(Clock::now() - t0) * 1e3;
      if (ms > block) blockAt = returns;
      block = std::max(block, ms);
      blockCpu = std::max(blockCpu, ThreadCpuMs() - cpu0);
      ++returns;
    };
    auto loopUntil = [&](const bool& done) {
      while (!done) {
        ctx.posted->WaitFor(100);
        stretch([&] { ctx.DeliverPosted(); });
      }
    };
    QuietChannel channel(19);
    const long before = StatusKb("VmRSS");
    const auto t0 = Clock::now();
    bool fetched = false, saved = false;
    stretch([&] { dh::FetchBrennarkMessages(channel, [&] { fetched = true; }); });
    loopUntil(fetched);
    const bool imported = channel.MessageState().serverPendingSet;
    stretch([&] { dh::CBrennarkRequestState(false).SavePending(channel.MessageState(), [&] { saved = true; }); });
    loopUntil(saved);
    const auto t1 = Clock::now();
    fetch += Seconds(t1 - t0);
    keptMb = std::max(keptMb, double(StatusKb("VmRSS") - before) / 1024);
    longest = std::max(longest, block);
    longestCpu = std::max(longestCpu, blockCpu);
    texts = channel.texts;
    pumps = returns;
    if (!imported) state.SkipWithError("nothing was imported");
    dh::BrennarkRequestRecord after;
    if (!dh::CBrennarkRequestState(false).Read(after) || after.LastMessageId <= 0)
      state.SkipWithError("the position did not move");

    const auto p0 = Clock::now();
    pugi::xml_document doc;
    doc.load_buffer(xml.data(), xml.size());
    size_t bytes = 0;
    const pugi::xml_node loggers = doc.document_element().child("account").child("loggers");
    for (pugi::xml_node l = loggers.child("logger"); l; l = l.next_sibling("logger"))
      for (pugi::xml_node m = l.child("messages").child("message"); m; m = m.next_sibling("message"))
        for (const char* name : {"id", "number", "dateReceived", "message", "batteryCondition", "signalStrength"})
          bytes += std::strlen(m.child(name).text().get());
    benchmark::DoNotOptimize(bytes);
    plain += Seconds(Clock::now() - p0);
    dh::SetConfig(nullptr);
  }
  const double n = double(state.iterations());
  state.counters["fetch_ms"] = fetch * 1e3 / n;
  state.counters["plain_ms"] = plain * 1e3 / n;
  state.counters["ratio"] = plain > 0 ? fetch / plain : 0;
  state.counters["goal"] = 10;
  state.counters["block_ms"] = longest;
  state.counters["goal_block_ms"] = 100;
  state.counters["block_cpu_ms"] = longestCpu;
  state.counters["block_at_return"] = double(blockAt);
  state.counters["status_texts"] = double(texts);
  state.counters["returns"] = double(pumps);
  state.counters["kept_mb"] = keptMb;
}
BENCHMARK(BM_WholeFetch)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
